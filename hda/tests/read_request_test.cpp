// Read requests over the fake model: attributes, raw values and qualities by kind, the delivered
// times of a request and repeated reads. Runs in UTC.
#include "hda/read_request.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <thread>

#include "hda/hda_time.h"
#include "hda_test_model.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "read_all.h"

using namespace mav::hda;
using mav::EncodeDateTime;
using mav::TDateTime;
using mav::com::E_FAIL;
using mav::com::S_FALSE;
using mav::com::S_OK;
using mav::com::Variant;
using nsArch::tReadPars;
using nsArch::tValue;

namespace {

TDateTime At(int hour, int minute, int second = 0) { return EncodeDateTime(2024, 6, 12, hour, minute, second, 0); }

// The file time of a UTC date-time, through Qt.
uint64_t Ticks(TDateTime utc) {
  const QDateTime t = QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).addMSecs(std::llround(utc * 86400000.0));
  return (static_cast<uint64_t>(t.toMSecsSinceEpoch()) + 11644473600000ull) * 10000ull;
}

// Rows of the sample storage's archives by index: 0 events, 2 non-periodic analog, 3 counter,
// 4 periodic analog, 5 periodic counter.
constexpr int kEvents = 0, kAnalog = 2, kCounter = 3, kPeriodicAnalog = 4, kPeriodicCounter = 5;

class ReadRequestTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto storage = test::SampleStorage();
    storage.Rows[{kEvents, 1}] = {{At(10, 0), true, 0, 1, 192}, {At(10, 0), true, 0, 2, 192}, {At(10, 1), true, 0, 65535, 0x1C0}};
    storage.Rows[{kAnalog, 1}] = {{At(10, 0), true, 1.25, 0, 192}, {At(10, 2), true, -3.5, 0, 0x8000}};
    storage.Rows[{kCounter, 1}] = {{At(10, 0), true, 0, -7, 0}};
    storage.Rows[{kPeriodicAnalog, 1}] = {{At(10, 0), true, 2.5, 0, 0}, {At(11, 0), false, 0, 0, 0}};
    storage.Rows[{kPeriodicCounter, 1}] = {{At(10, 0), false, 0, 0, 0}, {At(10, 5), true, 0, 42, 0}};
    auto model = std::make_unique<FakeArchiveModel>();
    model->Storages["main"] = storage;
    fake = model.get();
    server = std::make_unique<nsArch::tServer>(std::move(model));
    server->Connect("main");
    server->BuildAddressSpace();
  }
  tValue Item(const char* id, uint32_t attribute = 0) {
    tValue value;
    value.AttrId = attribute;
    if (auto item = server->FindItem(QString::fromUtf8(id))) {
      value.Archive = item->Archive;
      value.Parameter = item->Parameter;
    }
    return value;
  }
  tReadPars Raw(std::vector<tValue> values, TDateTime start = At(0, 0), TDateTime end = At(23, 0)) {
    tReadPars request;
    request.Start = start;
    request.End = end;
    request.Values = std::move(values);
    return request;
  }

  mav::ManualClock clock{At(12, 0)};
  mav::ScopedClock scopedClock{clock};
  FakeArchiveModel* fake = nullptr;
  std::unique_ptr<nsArch::tServer> server;
};

std::vector<TDateTime> Times(const tValue& value) {
  std::vector<TDateTime> out;
  for (const auto& t : value.Timestamps) out.push_back(nsSupHDA::FileTimeToDateTime(t));
  return out;
}

}  // namespace

// "Data Type" and "Eng Units" by kind, stamped now; other attributes fail the item only.
TEST_F(ReadRequestTest, Attributes) {
  struct Case {
    const char* id;
    int16_t dataType;
  } cases[] = {{"A 1 hour\\Уровень", 5}, {"AE\\Уровень", 5}, {"E\\Уровень", 2}, {"C 5 min\\Уровень", 3},
               {"CE\\Уровень", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    tReadPars request;
    request.AttributeRead = true;
    request.Values = {Item(c.id, OPCHDA_DATA_TYPE), Item(c.id, OPCHDA_ENG_UNITS), Item(c.id, OPCHDA_DESCRIPTION),
                      Item(c.id, 0x4001)};
    nsArch::ExecuteRead(*server, request);
    EXPECT_TRUE(request.Done);
    EXPECT_EQ(request.Count, 4);
    EXPECT_EQ(request.Status, S_FALSE);
    const auto& type = request.Values[0];
    EXPECT_EQ(type.Result, OPC_S_CURRENTVALUE);
    ASSERT_EQ(type.getCount(), 1);
    EXPECT_EQ(type.Values[0].Type(), mav::com::VT_I2);
    EXPECT_EQ(type.Values[0].AsI2(), c.dataType);
    EXPECT_TRUE(type.Qualities.empty());
    EXPECT_EQ(type.Timestamps[0].Ticks(), Ticks(At(12, 0)));
    const auto& units = request.Values[1];
    EXPECT_EQ(units.Result, OPC_S_CURRENTVALUE);
    ASSERT_EQ(units.getCount(), 1);
    EXPECT_EQ(units.Values[0].AsBstr(), "м");
    for (int i : {2, 3}) {
      EXPECT_EQ(request.Values[i].Result, OPC_E_INVALIDATTRID);
      EXPECT_EQ(request.Values[i].getCount(), 0);
    }
  }
  EXPECT_EQ(fake->ViewReadsMade, 0);
  for (int kind : {0, 6, 7}) EXPECT_EQ(nsArch::DataTypeOfKind(kind), 0);
}

// Values and qualities by kind: empty periodic slots, signed qualities, the first of equal times.
TEST_F(ReadRequestTest, RawValuesByKind) {
  auto request = Raw({Item("E\\Котёл\\Давление"), Item("AE\\Котёл\\Давление"), Item("CE\\Котёл\\Давление"),
                      Item("A 1 hour\\Котёл\\Давление"), Item("C 5 min\\Котёл\\Давление")});
  nsArch::ExecuteRead(*server, request);
  ASSERT_TRUE(request.Done);
  EXPECT_EQ(request.Status, S_OK);
  EXPECT_EQ(request.Count, 5);
  EXPECT_EQ(fake->GroupName, TemporaryViewGroupName);
  EXPECT_EQ(fake->GroupPar, 1);

  struct Expected {
    mav::com::VARTYPE type;
    double value;
    uint32_t quality;
    TDateTime time;
  };
  const std::vector<std::vector<Expected>> expected = {
      {{mav::com::VT_I2, 1, 192, At(10, 0)}, {mav::com::VT_I2, -1, 0x1C0, At(10, 1)}},
      {{mav::com::VT_R8, 1.25, 192, At(10, 0)}, {mav::com::VT_R8, -3.5, 0xFFFF8000u, At(10, 2)}},
      {{mav::com::VT_I4, -7, 0, At(10, 0)}},
      {{mav::com::VT_R8, 2.5, 192, At(10, 0)}, {mav::com::VT_EMPTY, 0, 0, At(11, 0)}},
      {{mav::com::VT_EMPTY, 0, 0, At(10, 0)}, {mav::com::VT_I4, 42, 192, At(10, 5)}},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const tValue& value = request.Values[i];
    EXPECT_EQ(value.Result, S_OK);
    ASSERT_EQ(value.getCount(), static_cast<int32_t>(expected[i].size()));
    ASSERT_EQ(value.Qualities.size(), expected[i].size());
    ASSERT_EQ(value.Timestamps.size(), expected[i].size());
    for (size_t r = 0; r < expected[i].size(); ++r) {
      const Variant& v = value.Values[r];
      ASSERT_EQ(v.Type(), expected[i][r].type);
      if (v.Type() == mav::com::VT_I2) {
        EXPECT_EQ(v.AsI2(), expected[i][r].value);
      }
      if (v.Type() == mav::com::VT_I4) {
        EXPECT_EQ(v.AsI4(), expected[i][r].value);
      }
      if (v.Type() == mav::com::VT_R8) {
        EXPECT_EQ(v.AsR8(), expected[i][r].value);
      }
      EXPECT_EQ(value.Qualities[r], expected[i][r].quality);
      EXPECT_EQ(value.Timestamps[r].Ticks(), Ticks(expected[i][r].time));
    }
  }
}

// Items that fail: an invalid handle, an item of an older address space, no rows; done and
// cancelled requests and dropped items are left alone.
TEST_F(ReadRequestTest, ItemResults) {
  auto request = Raw({Item("E\\Котёл\\Давление"), Item("E\\Нет"), Item("E\\Котёл\\Температура"),
                      Item("E\\Котёл\\Давление")});
  request.Values[3].Dropped = true;
  nsArch::ExecuteRead(*server, request);
  EXPECT_EQ(request.Status, S_FALSE);
  EXPECT_EQ(request.Count, 3);
  EXPECT_EQ(request.Values[0].Result, S_OK);
  EXPECT_EQ(request.Values[1].Result, OPC_E_INVALIDHANDLE);
  EXPECT_EQ(request.Values[1].getCount(), 0);
  EXPECT_EQ(request.Values[2].Result, OPC_S_NODATA);
  EXPECT_EQ(request.Values[2].getCount(), 0);
  EXPECT_EQ(request.Values[3].getCount(), 0);

  // No rows in the span: no data, and the status stays good.
  auto empty = Raw({Item("E\\Котёл\\Давление")}, At(11, 0), At(11, 30));
  nsArch::ExecuteRead(*server, empty);
  EXPECT_EQ(empty.Status, S_OK);
  EXPECT_EQ(empty.Values[0].Result, OPC_S_NODATA);

  // Done or cancelled: nothing runs.
  auto done = Raw({Item("E\\Котёл\\Давление")});
  done.Done = true;
  auto cancelled = Raw({Item("E\\Котёл\\Давление")});
  cancelled.Cancelled = true;
  for (tReadPars* r : {&done, &cancelled}) {
    nsArch::ExecuteRead(*server, *r);
    EXPECT_EQ(r->Values[0].getCount(), 0);
    EXPECT_EQ(r->Count, 0);
  }

  // After a rebuild an item of the old tree is no longer served, raw or attribute.
  auto old = Raw({Item("E\\Котёл\\Давление"), Item("E\\Котёл\\Давление", OPCHDA_ENG_UNITS)});
  server->BuildAddressSpace();
  nsArch::ExecuteRead(*server, old);
  EXPECT_EQ(old.Status, S_FALSE);
  for (const auto& value : old.Values) {
    EXPECT_EQ(value.Result, OPC_E_INVALIDHANDLE);
    EXPECT_EQ(value.getCount(), 0);
  }
  // A kind the model cannot read, and a closed storage, give no rows.
  fake->UnreadableKinds = {mavArc::taEvent};
  auto unreadable = Raw({Item("E\\Котёл\\Давление")});
  nsArch::ExecuteRead(*server, unreadable);
  EXPECT_EQ(unreadable.Values[0].Result, OPC_S_NODATA);
  fake->UnreadableKinds.clear();
  // A reader that raises: the item's error (not "no data"), and the other items are read.
  fake->ThrowOnRead = true;
  auto raising = Raw({Item("E\\Котёл\\Давление"), Item("E\\Котёл\\Давление", OPCHDA_ENG_UNITS)});
  nsArch::ExecuteRead(*server, raising);
  EXPECT_TRUE(raising.Done);
  EXPECT_EQ(raising.Status, S_FALSE);
  EXPECT_EQ(raising.Values[0].Result, E_FAIL);
  EXPECT_EQ(raising.Values[0].getCount(), 0);
  EXPECT_EQ(raising.Values[1].Result, OPC_S_CURRENTVALUE);
  fake->ThrowOnRead = false;
  auto held = Raw({Item("E\\Котёл\\Давление")});
  server->Connect("");
  nsArch::ExecuteRead(*server, held);
  EXPECT_EQ(held.Values[0].Result, OPC_S_NODATA);
}

// A repeated read waits for its end, then delivers only rows it has not delivered; its list of
// delivered times stays short however long it runs.
TEST_F(ReadRequestTest, RepeatedReadsStayBounded) {
  auto storage = test::SampleStorage();
  auto& rows = storage.Rows[{kEvents, 1}];
  for (int minute = 0; minute < 60; ++minute) rows.push_back({At(10, minute), true, 0, minute, 192});
  fake->Storages["many"] = storage;
  server->Connect("many");
  server->BuildAddressSpace();

  const double interval = 10.0 / mav::MinsPerDay;
  auto request = Raw({Item("E\\Котёл\\Давление")}, At(10, 0), At(10, 10));
  request.UpdateInterval = interval;
  clock.SetNow(At(10, 9, 59));
  nsArch::ExecuteRead(*server, request);
  EXPECT_FALSE(request.Done);
  EXPECT_EQ(request.Values[0].getCount(), 0);

  std::vector<TDateTime> delivered;
  for (int round = 0; round < 7; ++round) {
    SCOPED_TRACE(round);
    clock.SetNow(request.End);
    nsArch::ExecuteRead(*server, request);
    ASSERT_TRUE(request.Done);
    const auto times = Times(request.Values[0]);
    delivered.insert(delivered.end(), times.begin(), times.end());
    EXPECT_EQ(request.Values[0].Result, round < 6 ? S_OK : OPC_S_NODATA);
    EXPECT_LE(request.Values[0].DeliveredTimes.size(), 1u);
    request.Done = false;
    request.End += interval;
  }
  ASSERT_EQ(delivered.size(), 60u);
  for (int minute = 0; minute < 60; ++minute) EXPECT_TRUE(mav::SameDateTime(delivered[minute], At(10, minute)));
}

// A raw read runs on the storage's thread, where the storage lives, whichever thread asks for it (the
// main thread too, which never waits on a storage itself); an attribute read runs where it is asked.
TEST_F(ReadRequestTest, RawReadsRunOnTheStorageThread) {
  auto raw = Raw({Item("E\\Котёл\\Давление")});
  auto attribute = Raw({Item("E\\Котёл\\Давление", OPCHDA_ENG_UNITS)});
  std::atomic<bool> done = false;
  std::thread::id worker;
  std::thread thread([&] {
    worker = std::this_thread::get_id();
    nsArch::ExecuteRead(*server, attribute);
    nsArch::ExecuteRead(*server, raw);
    done = true;
  });
  EXPECT_TRUE(mav::MainThread::WaitUntil([&] { return done.load(); }, 10000));
  thread.join();
  EXPECT_EQ(raw.Values[0].getCount(), 2);
  std::thread::id storage;
  server->Thread().Invoke([&] { storage = std::this_thread::get_id(); });
  EXPECT_EQ(fake->ReadThread, storage);
  EXPECT_NE(fake->ReadThread, worker);
  EXPECT_EQ(attribute.Values[0].Result, OPC_S_CURRENTVALUE);
  // From this thread as well.
  auto again = Raw({Item("E\\Котёл\\Давление")});
  fake->ReadThread = {};
  nsArch::ExecuteRead(*server, again);
  EXPECT_EQ(again.Values[0].getCount(), 2);
  EXPECT_EQ(fake->ReadThread, storage);
}

// Items of one periodic archive in one request are read through one reader of all their
// parameters; every item's answer is the one a request of that item alone gets: values,
// qualities, times and results, also beside failing items, attributes and repeated parameters.
TEST_F(ReadRequestTest, ItemsOfOneArchiveReadTogether) {
  auto storage = test::SampleStorage();
  storage.Rows = {};
  storage.Rows[{kPeriodicAnalog, 1}] = {
      {At(10, 0), true, 2.5, 0, 0}, {At(11, 0), false, 0, 0, 0}, {At(12, 0), true, 3, 0, 0}};
  storage.Rows[{kPeriodicAnalog, 2}] = {{At(10, 0), false, 0, 0, 0}, {At(11, 0), true, -1, 0, 0}};
  storage.Rows[{kPeriodicAnalog, 5}] = {{At(9, 0), true, 7, 0, 0}};
  storage.Rows[{kPeriodicCounter, 1}] = {{At(10, 5), true, 0, 42, 0}};
  storage.Rows[{kEvents, 2}] = {{At(10, 0), true, 0, 1, 192}};
  fake->Storages["together"] = storage;
  server->Connect("together");
  server->BuildAddressSpace();
  fake->AlonePars = {5};

  const std::vector<std::pair<const char*, uint32_t>> items = {{"A 1 hour\\Котёл\\Давление", 0},
                                                               {"A 1 hour\\Котёл\\Температура", 0},
                                                               {"E\\Нет", 0},
                                                               {"A 1 hour\\Насос\\Ток", 0},
                                                               {"C 5 min\\Котёл\\Давление", 0},
                                                               {"A 1 hour\\Котёл\\Давление", 0},
                                                               {"A 1 hour\\Котёл\\Температура", OPCHDA_ENG_UNITS},
                                                               {"A 1 hour\\Уровень", 0},
                                                               {"E\\Котёл\\Температура", 0},
                                                               {"A 1 hour\\Котёл\\Температура", 0x4001}};
  // Each item alone first.
  std::vector<tValue> alone;
  for (const auto& [id, attribute] : items) {
    auto request = Raw({Item(id, attribute)});
    nsArch::ExecuteRead(*server, request);
    alone.push_back(request.Values[0]);
  }
  fake->ViewReadsMade = 0;
  fake->GroupsOfMany = 0;
  std::vector<tValue> values;
  for (const auto& [id, attribute] : items) values.push_back(Item(id, attribute));
  auto request = Raw(values);
  nsArch::ExecuteRead(*server, request);
  EXPECT_EQ(request.Status, S_FALSE);
  EXPECT_EQ(request.Count, static_cast<int32_t>(items.size()));
  // One reader for the five items of the hour's archive, another for the parameter it cannot
  // answer for, and one each for the counter and the events.
  EXPECT_EQ(fake->GroupsOfMany, 1);
  EXPECT_EQ(fake->ViewReadsMade, 4);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].first);
    const tValue& got = request.Values[i];
    const tValue& want = alone[i];
    EXPECT_EQ(got.Result, want.Result);
    ASSERT_EQ(got.getCount(), want.getCount());
    EXPECT_EQ(Times(got), Times(want));
    EXPECT_EQ(got.Qualities, want.Qualities);
    for (int r = 0; r < got.getCount(); ++r) {
      ASSERT_EQ(got.Values[r].Type(), want.Values[r].Type());
      if (got.Values[r].Type() == mav::com::VT_R8) EXPECT_EQ(got.Values[r].AsR8(), want.Values[r].AsR8());
      if (got.Values[r].Type() == mav::com::VT_I4) EXPECT_EQ(got.Values[r].AsI4(), want.Values[r].AsI4());
    }
  }
  EXPECT_EQ(request.Values[0].getCount(), 3);
  EXPECT_EQ(request.Values[2].Result, OPC_E_INVALIDHANDLE);
  EXPECT_EQ(request.Values[3].Result, OPC_S_NODATA);
  EXPECT_EQ(request.Values[7].getCount(), 1);
  EXPECT_EQ(request.Values[9].Result, OPC_E_INVALIDATTRID);

  // Over a span of centuries of hours a reader of several would hold too many records: each
  // item is read alone.
  const int groups = fake->GroupsOfMany;
  auto centuries =
      Raw({Item("A 1 hour\\Котёл\\Давление"), Item("A 1 hour\\Котёл\\Температура")}, At(0, 0) - 100000, At(23, 0));
  nsArch::ExecuteRead(*server, centuries);
  EXPECT_EQ(fake->GroupsOfMany, groups);
  EXPECT_EQ(centuries.Values[0].getCount(), 3);
  EXPECT_EQ(centuries.Values[1].getCount(), 2);

  // A reader that raises reads each item alone: each gets its error, not "no data".
  fake->ThrowOnRead = true;
  auto raising = Raw({Item("A 1 hour\\Котёл\\Давление"), Item("A 1 hour\\Котёл\\Температура")});
  nsArch::ExecuteRead(*server, raising);
  EXPECT_EQ(raising.Status, S_FALSE);
  for (const auto& value : raising.Values) EXPECT_EQ(value.Result, E_FAIL);
  fake->ThrowOnRead = false;
  // A kind the model cannot read gives no values.
  fake->UnreadableKinds = {mavArc::taPeriodicAnalog};
  auto unreadable = Raw({Item("A 1 hour\\Котёл\\Давление"), Item("A 1 hour\\Котёл\\Температура")});
  nsArch::ExecuteRead(*server, unreadable);
  for (const auto& value : unreadable.Values) EXPECT_EQ(value.Result, OPC_S_NODATA);
}

// A request returns at most its limit of values, shared by its items; an item with more answers
// OPC_S_MOREDATA with its earliest values, ending at a value, and a client that goes on from the
// time of the last value it got gathers exactly what one unbounded request gives: across empty
// slots of periodic archives, equal times of events, windows of reading and items named twice.
TEST_F(ReadRequestTest, ValuesPastTheLimitComeInLaterRequests) {
  auto storage = test::SampleStorage();
  storage.Rows = {};
  // Events every minute from 10:00, two at some minutes (the first of those is the one answered).
  auto& events = storage.Rows[{kEvents, 1}];
  for (int minute = 0; minute < 40; ++minute) {
    events.push_back({At(10, minute), true, 0, minute, 192});
    if (minute % 7 == 3) events.push_back({At(10, minute), true, 0, 1000 + minute, 192});
  }
  for (int minute = 0; minute < 25; ++minute)
    storage.Rows[{kAnalog, 1}].push_back({At(11, minute, 30), true, minute / 4.0, 0, 192});
  // Hours as the core gives them: each value followed by an empty slot where the next has none,
  // none after the last.
  auto& hours = storage.Rows[{kPeriodicAnalog, 1}];
  const std::vector<int> valued = {0, 1, 2, 5, 6, 9, 10, 11, 12, 20, 22};
  for (size_t i = 0; i < valued.size(); ++i) {
    hours.push_back({At(valued[i], 0), true, 0.5 * valued[i], 0, 0});
    if (i + 1 < valued.size() && valued[i + 1] != valued[i] + 1)
      hours.push_back({At(valued[i] + 1, 0), false, 0, 0, 0});
  }
  auto& fives = storage.Rows[{kPeriodicCounter, 2}];
  for (int slot = 0; slot < 60; ++slot)
    if (slot % 9 != 4) {
      fives.push_back({At(9, 0) + slot * 5.0 / mav::MinsPerDay, true, 0, slot, 0});
      if (slot % 9 == 3) fives.push_back({At(9, 0) + (slot + 1) * 5.0 / mav::MinsPerDay, false, 0, 0, 0});
    }
  fake->Storages["long"] = storage;
  server->Connect("long");
  server->BuildAddressSpace();
  fake->DropEmptyTail = true;

  const std::vector<const char*> ids = {"E\\Котёл\\Давление",
                                        "A 1 hour\\Котёл\\Давление",
                                        "C 5 min\\Котёл\\Температура",
                                        "AE\\Котёл\\Давление",
                                        "E\\Нет",
                                        "A 1 hour\\Котёл\\Давление",
                                        "E\\Котёл\\Температура"};
  std::vector<tValue> items;
  for (const char* id : ids) items.push_back(Item(id));
  const auto whole = test::ReadAll(*server, items, At(0, 0), At(23, 0), UINT32_MAX);
  const std::vector<size_t> counts = {40, 15, 60, 25, 0, 15, 0};
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(whole[i].Ticks.size(), counts[i]) << ids[i];
    EXPECT_EQ(whole[i].Cut, 0) << ids[i];
  }
  EXPECT_EQ(whole[4].Result, OPC_E_INVALIDHANDLE);
  EXPECT_EQ(whole[6].Result, OPC_S_NODATA);

  for (uint32_t most : {1u, 7u, 20u, 50u, 160u}) {
    SCOPED_TRACE(most);
    int requests = 0;
    const auto parts = test::ReadAll(*server, items, At(0, 0), At(23, 0), most, &requests);
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i]);
      test::ExpectSame(parts[i], whole[i]);
      EXPECT_EQ(parts[i].Result, whole[i].Result);
    }
    EXPECT_GT(parts[0].Cut, 0);
    EXPECT_GT(requests, 1);
  }

  // The first answer: every item within its share, the status good.
  auto request = Raw(items, At(0, 0), At(23, 0));
  request.MostValues = 21;
  nsArch::ExecuteRead(*server, request);
  EXPECT_EQ(request.Status, S_FALSE);
  for (size_t i : {0, 1, 2, 3, 5}) {
    EXPECT_EQ(request.Values[i].Result, OPC_S_MOREDATA) << ids[i];
    EXPECT_LE(request.Values[i].getCount(), 3) << ids[i];
    EXPECT_FALSE(request.Values[i].Values.back().IsEmpty()) << ids[i];
  }
  EXPECT_EQ(request.Values[6].Result, OPC_S_NODATA);

  // A repeated read cut at its limit goes on by itself at its next deliveries, each value once.
  auto advise = Raw({Item("E\\Котёл\\Давление")}, At(0, 0), At(23, 0));
  advise.UpdateInterval = 1.0 / 24;
  advise.MostValues = 7;
  std::vector<uint64_t> delivered;
  for (int round = 0; round < 10 && (delivered.empty() || advise.Values[0].Result == OPC_S_MOREDATA); ++round) {
    clock.SetNow(advise.End);
    nsArch::ExecuteRead(*server, advise);
    ASSERT_TRUE(advise.Done);
    EXPECT_LE(advise.Values[0].getCount(), 7);
    for (const auto& t : advise.Values[0].Timestamps) delivered.push_back(t.Ticks());
    advise.Done = false;
    advise.End += advise.UpdateInterval;
  }
  EXPECT_EQ(delivered, whole[0].Ticks);
}

// The most values a raw request may answer, which its charge is made of: each item its share of the
// limit, or the slots of its span in a periodic archive when fewer (a repeated read's from the latest
// time it delivered); what it answers stays within it.
TEST_F(ReadRequestTest, ValuesBoundHoldsWhatAReadAnswers) {
  const auto repeated = [&](const char* id, TDateTime from) {
    tReadPars request = Raw({Item(id)}, At(0, 0), At(23, 0));
    request.UpdateInterval = 1.0 / 24;
    request.Values[0].ReadFrom = from;
    return request;
  };
  const auto most = [&](tReadPars request, uint32_t values) {
    request.MostValues = values;
    return request;
  };
  tValue dropped = Item("E\\Котёл\\Давление");
  dropped.Dropped = true;
  const struct {
    const char* what;
    tReadPars request;
    uint64_t bound;
  } cases[] = {
      {"an hourly item over 23 hours", Raw({Item("A 1 hour\\Котёл\\Давление")}), 26},
      {"five-minute slots over an hour", Raw({Item("C 5 min\\Котёл\\Температура")}, At(10, 0), At(11, 0)), 15},
      {"events", most(Raw({Item("E\\Котёл\\Давление")}), 1000), 1000},
      {"events and hours sharing 20", most(Raw({Item("E\\Котёл\\Давление"), Item("A 1 hour\\Котёл\\Давление")}), 20),
       20},
      {"more items than a third of the limit", most(Raw({Item("E\\Котёл\\Давление"), Item("AE\\Котёл\\Давление")}), 4),
       6},
      {"a repeated read from its latest hour", repeated("A 1 hour\\Котёл\\Давление", At(22, 0)), 4},
      {"an item released", Raw({dropped}), 0},
      {"an unknown item", Raw({Item("E\\Нет")}), 0},
      {"an attribute", Raw({Item("E\\Котёл\\Давление", 3)}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nsArch::ValuesBound(c.request, server->getGeneration()), c.bound);
    tReadPars read = c.request;
    nsArch::ExecuteRead(*server, read);
    uint64_t answered = 0;
    for (const tValue& value : read.Values)
      if (value.AttrId == 0) answered += value.Values.size();
    EXPECT_LE(answered, c.bound);
  }
  // A rebuilt address space no longer answers for the items of the old one.
  const tReadPars old = Raw({Item("A 1 hour\\Котёл\\Давление")});
  server->BuildAddressSpace();
  EXPECT_EQ(nsArch::ValuesBound(old, server->getGeneration()), 0u);
}
