#include "storage/view_read.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "catalogue_fixture.h"
#include "db/query.h"
#include "db/transaction.h"
#include "event_loop.h"
#include "platform/clock.h"
#include "storage/arc_base.h"
#include "storage/ib_storage.h"

using namespace mavArc;

namespace {

using Log = std::vector<std::string>;

// An archive that hands out no rows but notes how it was asked.
class TestArc : public TmavArcBase {
public:
  TestArc(TmavArcIBStorage* storage, TmavArcEnumTypeArc type, Log& log)
      : TmavArcBase(storage, 1, "test", type, 30, false, 5, "", false, false, tprDay), log(log) {}
  TmavArcListTables* getListTables() override { return nullptr; }
  std::string GetNameTable(mav::TDateTime, bool) override { return ""; }
  bool CreateTableDDL(mav::TDateTime) override { return true; }
  std::string getStrPeriod() override { return ""; }
  void WriteCachedData(const bool) override {}
  void RestoreConnect() override {}
  void ReadData(TmavArcViewRead* view, int64_t& lastIdEdit) override {
    log.push_back("read");
    lastIdEdit = highestEdit;
    if (auto own = view->NewFilterReadTransaction()) {
      // A read with a filter runs where nothing can be written.
      mav::db::Query query(*own);
      try {
        query.ExecQuery("INSERT INTO \"mavTaskBook\" (\"Id\", \"Name\") VALUES (999, 'Фильтр')");
        filterWritable = true;
      } catch (const std::exception&) {
        filterWritable = false;
      }
    }
  }
  void UpdateData(TmavArcViewRead* view, int64_t& lastIdEdit, bool& changed) override {
    log.push_back("update from " + std::to_string(lastIdEdit));
    if (fallBack) {
      fallBack = false;
      view->ReadData();
      return;
    }
    changed = newRows > 0;
    lastIdEdit += newRows;
    highestEdit = lastIdEdit;
    newRows = 0;
  }

  Log& log;
  int highestEdit = 10;
  int newRows = 0;
  bool fallBack = false;
  bool filterWritable = true;
};

// A reader kind whose archive is the test archive while its storage is set (and connected, when
// asked); its rows are not kept, only noted.
class TestViewRead : public TmavArcViewRead {
public:
  TestViewRead(TmavArcIBStorage* storage, TmavArcViewGroupRead* group, TmavArcEnumTypeArc type, int interval,
               bool autoUpdate, Log& log, TestArc* arc)
      : TmavArcViewRead(storage, group, type, interval, autoUpdate), log(log), arc(arc) {
    OnBeforeUpdate = [this](TmavArcViewRead*, bool& allow) {
      this->log.push_back("before");
      allow = this->allow;
    };
    OnReload = [this](TmavArcViewRead*) { this->log.push_back("reload"); };
    OnUpdate = [this](TmavArcViewRead*) { this->log.push_back("update"); };
    OnAfterUpdate = [this](TmavArcViewRead*) { this->log.push_back("after"); };
    OnRefresh = [this](TmavArcViewRead*) { this->log.push_back("refresh"); };
  }
  TmavArcBase* getArc() override {
    if (!getStorage() || (needsConnection && !getStorage()->getConnected())) return nullptr;
    return arc;
  }
  void Clear() override { log.push_back("clear"); }

  Log& log;
  TestArc* arc;
  bool allow = true;
  bool needsConnection = false;
};

// Readers on a storage object that is never opened, with the process clock in a test's hand.
class ViewReadTest : public ::testing::Test {
protected:
  void SetUp() override { mav::test::EnsureApplication(); }
  // What happened since the last call.
  Log Take() { return std::exchange(log, {}); }
  std::unique_ptr<TestViewRead> Reader(TmavArcEnumTypeArc type, int interval, bool autoUpdate,
                                       TmavArcIBStorage* on = nullptr) {
    return std::make_unique<TestViewRead>(on ? on : &storage, nullptr, type, interval, autoUpdate, log, &arc);
  }
  // Lets the alarm list see the clock moved on.
  void Advance(uint32_t ms) {
    clock.Advance(ms);
    mav::GlobalListTimerAlarm().CheckAllExecute();
  }
  int Alarms() { return mav::GlobalListTimerAlarm().getCount(); }

  mav::ManualClock clock{45000.5, 1000};
  mav::ScopedClock scopedClock{clock};
  Log log;
  TmavArcIBStorage storage;
  TestArc arc{&storage, taEvent, log};
};

const Log kFullRead = {"before", "clear", "read", "reload", "update", "after"};

}  // namespace

TEST_F(ViewReadTest, ReadersJoinTheirStorageAndMoveBetweenStorages) {
  auto events = Reader(taEvent, 0, true);
  auto analog = Reader(taPeriodicAnalog, 0, true);
  TmavArcClientsViewRead* clients = storage.getClientsViewRead();
  ASSERT_EQ(clients->getCount(), 2);

  TmavArcViewGroupRead group("", nullptr);
  auto other = std::make_unique<TmavArcIBStorage>();
  TestViewRead moving(nullptr, &group, taEvent, 0, true, log, &arc);
  EXPECT_EQ(clients->getCount(), 2);
  moving.setStorage(&storage);
  EXPECT_EQ(clients->getCount(), 3);
  EXPECT_EQ(group.getStorage(), &storage);
  Log moved = {"before", "clear", "update", "after"};  // what it held goes first
  moved.insert(moved.end(), kFullRead.begin(), kFullRead.end());
  EXPECT_EQ(Take(), moved);  // then it reads there
  moving.setStorage(other.get());
  EXPECT_EQ(clients->getCount(), 2);
  EXPECT_EQ(other->getClientsViewRead()->IndexOf(&moving), 0);
  EXPECT_EQ(group.getStorage(), other.get());
  analog.reset();
  EXPECT_EQ(clients->getCount(), 1);

  // A storage going away leaves its readers without storage; they empty first.
  Take();
  other.reset();
  EXPECT_EQ(moving.getStorage(), nullptr);
  EXPECT_EQ(group.getStorage(), nullptr);
  EXPECT_EQ(Take(), (Log{"before", "clear", "update", "after"}));
}

TEST_F(ViewReadTest, FullReadsHappenWhenAskedAndActive) {
  auto reader = Reader(taEvent, 0, false);
  reader->ReadBetweenDateTime(45000, 45001);
  EXPECT_EQ(Take(), kFullRead);
  EXPECT_EQ(reader->getTypeRead(), vtrBetweenDateTime);
  EXPECT_EQ(reader->getEndDate(), 45001);
  EXPECT_EQ(reader->LastIdEdit, 10);
  EXPECT_EQ(reader->LastDateTimeRead, 45000.5);
  EXPECT_FALSE(reader->getIsModified());
  EXPECT_TRUE(reader->getIsReadFull());

  // Setters read only for a value that differs (date-times by more than a millisecond).
  reader->setBeginDate(45000);
  reader->setBeginDate(45000 + 0.5 / mav::MSecsPerDay);
  EXPECT_TRUE(Take().empty());
  reader->setBeginDate(44999);
  EXPECT_EQ(Take(), kFullRead);
  reader->setLastCount(0);
  reader->setSQLFilter("");
  EXPECT_TRUE(Take().empty());
  reader->ReadLastCount(50);
  EXPECT_EQ(reader->getTypeRead(), vtrLastCount);
  EXPECT_EQ(reader->getLastCount(), 50);
  reader->ReadLastDateTime(1.5);
  EXPECT_EQ(reader->getLastDate(), 1.5);
  reader->ReadNowDateTime();
  EXPECT_EQ(reader->getTypeRead(), vtrNowDateTime);
  EXPECT_EQ(Take().size(), 3 * kFullRead.size());

  // Inactive, a request waits; activating performs it.
  reader->setIsActive(false);
  reader->ReadBetweenDateTime(1, 2);
  EXPECT_TRUE(Take().empty());
  reader->setIsActive(true);
  EXPECT_EQ(Take(), kFullRead);

  // Without automatic update a connection or an alarm reads nothing unless a request waits.
  reader->DoConnect();
  reader->ReadData();
  EXPECT_TRUE(Take().empty());
  auto follower = Reader(taEvent, 0, true);
  follower->DoConnect();
  EXPECT_EQ(Take(), kFullRead);

  // A refusing OnBeforeUpdate stops the read and uses the request up.
  reader->allow = false;
  reader->ReadBetweenDateTime(3, 4);
  EXPECT_EQ(Take(), (Log{"before"}));
  EXPECT_FALSE(reader->getIsNeedRead());
  reader->allow = true;
  reader->ReadData();
  EXPECT_TRUE(Take().empty());

  // The quiet update only lets the archive add rows; it empties a reader without connection.
  arc.newRows = 2;
  clock.SetNow(45001);
  reader->UpdateData();
  EXPECT_EQ(Take(), (Log{"clear", "update from 10"}));
  EXPECT_EQ(reader->LastIdEdit, 12);
  EXPECT_EQ(reader->LastDateTimeRead, 45001);
}

TEST_F(ViewReadTest, UpdatesRunOnTheAlarmOfTheInjectedClock) {
  const int baseline = Alarms();
  auto reader = Reader(taPeriodicAnalog, 60, true);
  reader->ReadData();
  Take();
  EXPECT_EQ(Alarms(), baseline + 1);

  // New data only marks the reader; the alarm updates it.
  reader->DoUpdateData();
  EXPECT_TRUE(reader->getIsModified());
  Advance(59999);
  EXPECT_TRUE(Take().empty());
  Advance(1);
  EXPECT_EQ(Take(), (Log{"before", "update from 10", "after"}));  // no rows: no OnUpdate
  EXPECT_EQ(Alarms(), baseline + 1);                              // armed again

  arc.newRows = 3;
  reader->DoUpdateData();
  Advance(60000);
  EXPECT_EQ(Take(), (Log{"before", "update from 10", "update", "after"}));
  EXPECT_EQ(reader->LastIdEdit, 13);

  // An archive that falls back to a full read: only the full read's events.
  arc.fallBack = true;
  reader->DoUpdateData();
  Advance(60000);
  EXPECT_EQ(Take(), (Log{"before", "update from 13", "before", "clear", "read", "reload", "update", "after"}));

  // The alarm keeps cycling while inactive or idle, and also past a failing archive.
  reader->setIsActive(false);
  Advance(60000);
  Advance(60000);
  EXPECT_EQ(Alarms(), baseline + 1);
  reader->setIsActive(true);
  Take();
  reader->OnBeforeUpdate = [](TmavArcViewRead*, bool&) { throw mav::Exception("сбой"); };
  reader->DoUpdateData();
  mav::SetTimerAlarmExceptionHandler([](std::exception_ptr) {});
  Advance(60000);
  mav::SetTimerAlarmExceptionHandler({});
  EXPECT_EQ(Alarms(), baseline + 1);

  // From 60 to 0: one step at once; the pending alarm fires once more and is not re-armed.
  reader->OnBeforeUpdate = nullptr;
  reader->DoUpdateData();
  reader->setMinIntervalUpdate(0);
  EXPECT_EQ(Take(), (Log{"update from 13", "after"}));
  EXPECT_EQ(Alarms(), baseline + 1);
  reader->DoUpdateData();  // with interval 0 the update runs at once
  EXPECT_EQ(Take(), (Log{"update from 13", "after"}));
  Advance(60000);
  EXPECT_EQ(Alarms(), baseline);

  // Below 0 new data waits for a reload request, which updates at once from the first row.
  reader->setMinIntervalUpdate(-1);
  reader->DoUpdateData();
  EXPECT_TRUE(Take().empty());
  reader->DoReloadData();
  EXPECT_EQ(Take(), (Log{"update from 0", "after"}));

  // A reader gone takes its alarm with it.
  reader->setMinIntervalUpdate(30);
  EXPECT_EQ(Alarms(), baseline + 1);
  reader.reset();
  Advance(30000);
  EXPECT_EQ(Alarms(), baseline);
}

TEST_F(ViewReadTest, TheClientListReachesReadersByKindAndSurvivesHandlersThatRemoveReaders) {
  auto periodic = Reader(taPeriodicAnalog, 0, true);
  auto event1 = Reader(taEvent, 0, true);
  auto event2 = Reader(taEvent, 0, true);
  event1->ReadData();
  event2->ReadData();
  Take();
  TmavArcClientsViewRead* clients = storage.getClientsViewRead();
  clients->DoUpdateData(taEvent);
  EXPECT_EQ(Take(), (Log{"before", "update from 10", "after", "before", "update from 10", "after"}));
  EXPECT_FALSE(periodic->getIsModified());
  clients->DoUpdateData(0);
  EXPECT_EQ(Take().size(), 9u);

  // An archive asks for its kind to be read again.
  EXPECT_FALSE(event1->getIsNeedRead());
  arc.DoReloadData();
  EXPECT_EQ(Take(), (Log{"before", "update from 0", "after", "before", "update from 0", "after"}));
  EXPECT_TRUE(event1->getIsNeedRead());

  // A handler that destroys a reader not yet visited.
  event1->OnRefresh = [&](TmavArcViewRead*) {
    log.push_back("refresh");
    periodic.reset();
  };
  clients->DoRefresh();
  EXPECT_EQ(Take(), (Log{"refresh", "refresh"}));
  EXPECT_EQ(clients->getCount(), 2);
}

TEST(ViewReadIdsTest, PairsAreFoundByIdAndByIndex) {
  TmavArcListReadId ids;
  for (int id : {5, 2, 5, 9}) ids.Add(id);
  ASSERT_EQ(ids.getCount(), 3);
  EXPECT_EQ(ids.GetReadIdOverId(5)->Index, -1);
  EXPECT_EQ(ids.GetReadIdOverId(2)->Index, 0);
  EXPECT_EQ(ids.GetReadIdOverIndex(1)->Id, 9);
  EXPECT_EQ(ids.Get(0)->Id, 5);  // now in index order
  int position = -1;
  EXPECT_EQ(ids.GetReadIdOverId(7, position), nullptr);
  EXPECT_EQ(position, 2);
  EXPECT_THROW(ids.set_TypeSort(2), mav::Exception);
}

// Readers of a real storage: told of its opening, closing and lost-connection recovery.
class ViewReadStorageTest : public mav::test::TwoStoragesTest {
protected:
  Log Take() { return std::exchange(log, {}); }
  Log log;
};

TEST_F(ViewReadStorageTest, ReadersHearOfConnectDisconnectAndReload) {
  TestArc arc(&storage, taEvent, log);
  TmavArcViewGroupRead group("Все параметры", &storage);
  TestViewRead reader(&storage, &group, taEvent, 0, true, log, &arc);
  reader.needsConnection = true;
  reader.ReadData();
  EXPECT_TRUE(Take().empty());  // no connection, no archive

  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  EXPECT_EQ(Take(), kFullRead);
  EXPECT_EQ(reader.getCaption(), "События");
  EXPECT_TRUE(reader.getReadAllPar());
  ASSERT_NE(reader.getViewGroup(), nullptr);  // a new selection replays once
  EXPECT_FALSE(group.Modified);
  EXPECT_EQ(group.getListRefParRead()->getCount(), storage.getListPar()->getCount());

  // The parameters reload: the selection replays at its next use.
  storage.getListPar()->NeedsLoad = true;
  storage.getListPar();
  EXPECT_TRUE(group.Modified);
  reader.getViewGroup();
  EXPECT_FALSE(group.Modified);

  storage.Close();
  EXPECT_EQ(Take(), (Log{"before", "clear", "update", "after"}));
  EXPECT_TRUE(reader.getIsActive());
  EXPECT_TRUE(group.Modified);

  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  EXPECT_EQ(Take(), kFullRead);
  storage.RestoreConnect();
  EXPECT_EQ(Take(), (Log{"before", "update from 0", "after"}));
}

TEST_F(ViewReadStorageTest, FiltersAreCheckedAndReadInAReadOnlyTransaction) {
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  TestArc arc(&storage, taEvent, log);
  TestViewRead reader(&storage, nullptr, taEvent, 0, false, log, &arc);
  for (const char* bad : {"1=1; DELETE FROM \"mavParBook\"", "1=1 -- x", "1=1 /* x", "x */"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(reader.setSQLFilter(bad), mav::Exception);
    EXPECT_EQ(reader.getSQLFilter(), "");
  }
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(reader.GetSQLFilterCondition(), "");
  EXPECT_EQ(reader.NewFilterReadTransaction(), nullptr);

  reader.setSQLFilter("\"IdParBook\" > 0 OR \"IdParBook\" < 0");
  EXPECT_EQ(Take(), kFullRead);
  EXPECT_FALSE(arc.filterWritable);
  EXPECT_EQ(reader.GetSQLFilterCondition(), " AND (\"IdParBook\" > 0 OR \"IdParBook\" < 0)");
}
