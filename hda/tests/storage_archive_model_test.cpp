// The archive model over a real storage: opened by alias, browsed, and read back through
// ExecuteRead after the core wrote the rows. Runs in a zone five hours east of UTC without
// summer time, so stored local times and UTC file times differ.
#include "hda/storage_archive_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "archive/arc_result_codes.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "catalogue_fixture.h"
#include "hda/application.h"
#include "hda/browser.h"
#include "hda/hda_time.h"
#include "hda/read_request.h"
#include "hda/remote_front.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "read_all.h"
#include "recording_sink.h"
#include "tcp_forwarder.h"
#include "test_paths.h"

using namespace mavArc;
using namespace mav::hda;
using mav::TDateTime;

namespace {

// SetUp starts writing under this string and TearDown stops it with the same one, so the two calls
// must keep sharing it.
constexpr char kGuid[] = "{6C1D9A8F-4E3B-4F72-8D58-1B2C3D4E5F60}";
const char* const kAlias = "Архив HDA";
// Local standard time of the test's zone, east of UTC.
constexpr int kZoneHours = 5;

// All the rows lie on this one day, which lets UtcTicks treat a local time as a plain fraction of
// a day past At(0, 0).
TDateTime At(int hour, int minute, int second = 0) { return mav::EncodeDateTime(2024, 6, 12, hour, minute, second, 0); }

// The file time of a local time of the zone.
uint64_t UtcTicks(TDateTime local) {
  // TDateTime counts days in a double, so the difference from midnight is scaled to milliseconds
  // and rounded to drop the binary error. For 10:00:01 that gives 36001000 ms, and five hours less
  // is 05:00:01 UTC.
  const QDateTime utc = QDateTime(QDate(2024, 6, 12), QTime(0, 0), Qt::UTC)
                            .addMSecs(std::llround((local - At(0, 0)) * 86400000.0))
                            .addSecs(-kZoneHours * 3600);
  // File times count 100 ns steps from 1601: the offset moves the Unix epoch of 1970 there in
  // milliseconds, and 10000 steps make one millisecond.
  return (static_cast<uint64_t>(utc.toMSecsSinceEpoch()) + 11644473600000ull) * 10000ull;
}

// Two storage objects meet on one database here: the inherited storage writes the rows, and the
// model inside the server opens its own by alias and reads them. A row therefore has to be
// committed by the first before the second can return it.
class StorageArchiveModelTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    // The bias is in days and is added to local time to get UTC, so it is negative east of
    // Greenwich: -5/24. Every expected time below depends on it; a fatal failure here keeps the
    // test body from running.
    ASSERT_EQ(nsSupHDA::TimeZoneBias(), -kZoneHours / 24.0) << "the test runs with TZ=Asia/Yekaterinburg";
    // The list is local to SetUp, yet Connect finds the alias by name later, so the entry has to
    // outlive this object.
    TmavArcListAliases aliases(nullptr);
    aliases.Add(new TmavArcAlias(nullptr, kAlias, temp.Dir(), ""));
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    // With throwing off, failures show in the results of the calls below, which is why they are
    // asserted one by one with LastErrorMessage.
    storage.IsThrowError = false;
    // The backslash makes a path: the part before it becomes a branch when browsing and the part
    // after it a leaf. The short name, P1, takes the place of the whole path in item ids when
    // UseParName is off.
    p1 = storage.getListPar()->AddToStorage("Котёл\\Давление", "P1", 1, 0, 0, 0, false, "МПа");
    p2 = storage.getListPar()->AddToStorage("Котёл\\Уровень", "P2", 1, 0, 0, 0, false, "м");
    ASSERT_TRUE(p1 && p2) << storage.LastErrorMessage;
    auto* periodic = storage.getListPeriodicArc();
    // The archives are created without a name; the address space shows them by kind and period,
    // this one as "A 1 min" and the next as "C 1 hour".
    minutes = periodic->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "", 300, false, false, tprDay);
    hours = periodic->AddToStorage("", taPeriodicCounter, tpHour, 1, 1100, 30, false, 0, "", 300, false, false, tprDay);
    ASSERT_TRUE(minutes && hours) << storage.LastErrorMessage;
    auto* book = storage.getListNoPeriodicArc();
    // One archive of each kind, so that Arc can find it by its type alone. The log book is here to
    // show that it is not published: BrowseByAlias expects the other three and the two periodic
    // ones.
    for (auto kind : {taEvent, taNoPeriodicAnalog, taNoPeriodicCounter, taLogBookOG})
      ASSERT_TRUE(book->AddToStorage("", kind, 0, false, 30, "", false, false, tprDay)) << storage.LastErrorMessage;
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
  }
  void TearDown() override {
    // The server owns the model and with it a second open storage on the same database, so it goes
    // before the writer stops and the base class cleans up. After this the model pointer dangles.
    server.reset();
    storage.StopWriteData(kGuid);
    TwoStoragesTest::TearDown();
  }
  TmavArcNoPeriodicArc* Arc(TmavArcEnumTypeArc type) { return storage.getListNoPeriodicArc()->GetArcOverType(type); }
  //! Stores what the periodic archives hold in their buffers.
  void StorePeriodic() {
    // A fatal assertion in a helper leaves only the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The flush moves buffered rows to the
    // database and the commit shows them to the model's storage.
    for (TmavArcPeriodicArc* arc : {minutes, hours}) {
      ASSERT_TRUE(arc->FlushBuffers()) << storage.LastErrorMessage;
      arc->Commit();
    }
  }
  void Connect(const char* Alias = kAlias) {
    auto owned = std::make_unique<StorageArchiveModel>();
    // The raw pointer has to be taken before the move, since owned is null afterwards.
    model = owned.get();
    server = std::make_unique<nsArch::tServer>(std::move(owned));
    server->Connect(QString::fromUtf8(Alias));
    // A failed opening shows as a null storage, and the reason is then read from the model.
    // BuildAddressSpace has to follow a successful Connect, because FindItem looks ids up in what
    // it builds.
    ASSERT_NE(server->getStorage(), nullptr) << model->getStorage().LastErrorMessage;
    server->BuildAddressSpace();
  }
  // Turns an id into the archive and parameter pair that a read request needs. An unknown id fails
  // the test without ending it and gives a value with neither set.
  nsArch::tValue Item(const QString& id) {
    nsArch::tValue value;
    auto item = server->FindItem(id);
    EXPECT_TRUE(item) << id.toStdString();
    if (item) {
      value.Archive = item->Archive;
      value.Parameter = item->Parameter;
    }
    return value;
  }

  // Time stands still at noon, no earlier than the latest row of the tests. The clock is declared
  // before the scope that installs it, so it is destroyed after that scope.
  mav::ManualClock clock{At(12, 0)};
  mav::ScopedClock scopedClock{clock};
  TmavArcPar* p1 = nullptr;
  TmavArcPar* p2 = nullptr;
  TmavArcPeriodicArc* minutes = nullptr;
  TmavArcPeriodicArc* hours = nullptr;
  // Not owned: valid from Connect until server is reset or replaced.
  StorageArchiveModel* model = nullptr;
  std::unique_ptr<nsArch::tServer> server;
};

}  // namespace

// The alias opens, the archives and parameters are published; a wrong alias opens nothing.
TEST_F(StorageArchiveModelTest, BrowseByAlias) {
  Connect();
  nsSrv::tBrowser browser(*server);
  QStringList names;
  EXPECT_EQ(browser.GetEnum(OPCHDA_BRANCH, names), mav::com::S_OK);
  // The order is part of the expectation: periodic archives come first, then the event kinds. Six
  // archives exist and five are listed, as the log book is left out.
  EXPECT_EQ(names, (QStringList{"C 1 hour", "A 1 min", "CE", "AE", "E"}));
  EXPECT_EQ(browser.GetEnum(OPCHDA_FLAT, names), mav::com::S_OK);
  // Five published archives times two parameters.
  EXPECT_EQ(names.size(), 10);
  EXPECT_EQ(names.front(), "C 1 hour\\Котёл\\Давление");
  // A direct move takes the full path from the root, while the leaves listed afterwards carry just
  // the last part of their names.
  ASSERT_EQ(browser.ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, "AE\\Котёл"), mav::com::S_OK);
  EXPECT_EQ(browser.GetEnum(OPCHDA_LEAF, names), mav::com::S_OK);
  EXPECT_EQ(names, (QStringList{"Давление", "Уровень"}));

  // The flag takes effect when the address space is built, so it is rebuilt. Ids then hold the
  // short name right under the archive, with no "Котёл" branch between.
  server->UseParName = false;
  server->BuildAddressSpace();
  EXPECT_TRUE(server->FindItem("E\\P2"));

  // The server still has a storage open from the first Connect. A failed one must drop it, and the
  // rebuild must then leave no archives of the old storage behind.
  server->Connect("Нет такого");
  server->BuildAddressSpace();
  EXPECT_EQ(server->getStorage(), nullptr);
  EXPECT_TRUE(server->getArchives().empty());
}

// Rows written through the core come back with their values, qualities and UTC file times;
// the temporary view group stays in memory.
TEST_F(StorageArchiveModelTest, RawReadsAndAttributes) {
  const TmavOPCQuality good;
  // The high bit is set on purpose: it shows how a 16-bit quality is widened to the 32 bits that a
  // client gets.
  const TmavOPCQuality alarmed = TmavOPCQuality(0x80C0);
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 0, 0), 0, 1, good, At(10, 0), 0, false), 0);
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 0, 1), 1, 2, alarmed, At(10, 0), 0, false), 0);
  // An event of the other parameter inside the same time range: it must stay out of the first
  // item's result, and the last read of this test looks for it.
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p2->Id, At(10, 0, 2), 0, 7, good, At(10, 0), 0, false), 0);
  ASSERT_EQ(Arc(taNoPeriodicAnalog)->AddRecordAnalog_(p1->Id, At(10, 5), 0, 1.5, alarmed, At(10, 5), 0, false), 0);
  // Above the signed 32-bit maximum of 2147483647, so the value survives only if its bits are
  // passed on unchanged.
  ASSERT_EQ(Arc(taNoPeriodicCounter)->AddRecordCounter_(p1->Id, At(10, 6), 0, 4000000000u, good, At(10, 6), 0, false), 0);
  for (auto kind : {taEvent, taNoPeriodicAnalog, taNoPeriodicCounter}) Arc(kind)->Commit();
  // Minute 2 is left out to make a gap between two stored values.
  for (int minute : {0, 1, 3})
    ASSERT_EQ(minutes->AddRecordAnalog(p1, At(10, minute), 2.5 + minute, 1, false, false), ArcWriteResult::Ok);
  ASSERT_TRUE(minutes->FlushBuffers());
  minutes->Commit();

  Connect();
  nsArch::tReadPars request;
  // Request bounds are UTC times in days, so 10:00 local is asked for as 05:00.
  request.Start = At(10, 0) - kZoneHours / 24.0;
  request.End = At(11, 0) - kZoneHours / 24.0;
  // The checks below go by position: these ids take indexes 0 to 5 and the units value added after
  // them takes 6. The last two items have no rows.
  for (const char* id : {"E\\Котёл\\Давление", "AE\\Котёл\\Давление", "CE\\Котёл\\Давление",
                         "A 1 min\\Котёл\\Давление", "C 1 hour\\Котёл\\Давление", "AE\\Котёл\\Уровень"})
    request.Values.push_back(Item(QString::fromUtf8(id)));
  nsArch::tValue units = Item("E\\Котёл\\Давление");
  // An attribute id turns this entry into a read of the parameter's property instead of its
  // history, within the same request.
  units.AttrId = OPCHDA_ENG_UNITS;
  request.Values.push_back(units);
  nsArch::ExecuteRead(*server, request);
  ASSERT_TRUE(request.Done);
  // Items without data do not spoil the whole request: two entries end as OPC_S_NODATA and the
  // status is still S_OK.
  EXPECT_EQ(request.Status, mav::com::S_OK) << model->getStorage().LastErrorMessage;

  const auto& events = request.Values[0];
  ASSERT_EQ(events.getCount(), 2) << model->getStorage().LastErrorMessage;
  EXPECT_EQ(events.Values[0].AsI2(), 1);
  EXPECT_EQ(events.Values[1].AsI2(), 2);
  EXPECT_EQ(events.Qualities[0], 192u);
  // The 16-bit quality is widened with its sign: 0x80C0 is negative as a signed number, so the
  // upper half fills with ones.
  EXPECT_EQ(events.Qualities[1], 0xFFFF80C0u);
  EXPECT_EQ(events.Timestamps[0].Ticks(), UtcTicks(At(10, 0, 0)));
  EXPECT_EQ(events.Timestamps[1].Ticks(), UtcTicks(At(10, 0, 1)));

  const auto& analog = request.Values[1];
  ASSERT_EQ(analog.getCount(), 1);
  EXPECT_EQ(analog.Values[0].AsR8(), 1.5);
  EXPECT_EQ(analog.Qualities[0], 0xFFFF80C0u);
  EXPECT_EQ(analog.Timestamps[0].Ticks(), UtcTicks(At(10, 5)));

  const auto& counter = request.Values[2];
  ASSERT_EQ(counter.getCount(), 1);
  // The counter travels as a signed VT_I4, where 4000000000 reads as -294967296; the cast back
  // restores it.
  EXPECT_EQ(static_cast<uint32_t>(counter.Values[0].AsI4()), 4000000000u);
  EXPECT_EQ(counter.Timestamps[0].Ticks(), UtcTicks(At(10, 6)));

  const auto& periodic = request.Values[3];
  // Three rows give four slots: 10:02 comes back as an empty value with quality 0. Nothing follows
  // 10:03, as no later value closes a gap there.
  ASSERT_EQ(periodic.getCount(), 4);
  const double values[] = {2.5, 3.5, 0, 5.5};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(periodic.Timestamps[i].Ticks(), UtcTicks(At(10, i)));
    if (i == 2) {
      EXPECT_TRUE(periodic.Values[i].IsEmpty());
      EXPECT_EQ(periodic.Qualities[i], 0u);
    } else {
      EXPECT_EQ(periodic.Values[i].AsR8(), values[i]);
      EXPECT_EQ(periodic.Qualities[i], 192u);
    }
  }
  EXPECT_EQ(request.Values[4].Result, OPC_S_NODATA);
  EXPECT_EQ(request.Values[5].Result, OPC_S_NODATA);
  EXPECT_EQ(request.Values[6].Values[0].AsBstr(), "МПа");

  // The next read takes the group over for its own parameter.
  nsArch::tReadPars second;
  second.Start = request.Start;
  second.End = request.End;
  second.Values.push_back(Item("E\\Котёл\\Уровень"));
  nsArch::ExecuteRead(*server, second);
  ASSERT_EQ(second.Values[0].getCount(), 1);
  EXPECT_EQ(second.Values[0].Values[0].AsI2(), 7);
  EXPECT_EQ(second.Values[0].Timestamps[0].Ticks(), UtcTicks(At(10, 0, 2)));

  // One temporary group in the model's book, none in the storage; the book is read where it lives.
  int temporary = 0;
  bool saved = true;
  // The book belongs to the model's storage and is used on the server's thread. Invoke returns
  // after the lambda has run, so the locals it fills by reference can be checked next.
  server->Thread().Invoke([&] {
    TmavArcListViewGroup* book = model->getStorage().getListViewGroup();
    for (int i = 0; i < book->getCount(); ++i)
      temporary += book->Get(i)->Name == TemporaryViewGroupName.toStdString() ? 1 : 0;
    saved = book->GetViewGroupOverName(TemporaryViewGroupName.toStdString())->SaveToDatabase;
  });
  // Two requests have run by now, so a count of one shows that the second reused the group and did
  // not add another.
  EXPECT_EQ(temporary, 1);
  EXPECT_FALSE(saved);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavViewGroups\""), "0");
  // The writer's own book is read again from the database first; without that its list in memory
  // would prove nothing about what was saved.
  storage.getListViewGroup()->Reload();
  EXPECT_EQ(storage.getListViewGroup()->GetViewGroupOverName(TemporaryViewGroupName.toStdString()), nullptr);
}

// Items of the minutes' archive read in one request give what each item's own request gives:
// values with their gaps, parameters with no values, beside an unknown item and other archives.
TEST_F(StorageArchiveModelTest, ItemsOfOneArchiveAsEachAlone) {
  // This parameter gets no rows. It is added before Connect, because the address space built there
  // is where its id will be looked up.
  TmavArcPar* p3 = storage.getListPar()->AddToStorage("Котёл\\Расход", "P3", 1, 0, 0, 0, false, "т/ч");
  ASSERT_TRUE(p3) << storage.LastErrorMessage;
  for (int minute : {0, 1, 3, 10})
    ASSERT_EQ(minutes->AddRecordAnalog(p1, At(10, minute), 1.5 + minute, 1, false, false), ArcWriteResult::Ok);
  for (int minute : {2, 3, 7, 8, 30})
    ASSERT_EQ(minutes->AddRecordAnalog(p2, At(10, minute), -minute, 1, false, false), ArcWriteResult::Ok);
  ASSERT_TRUE(minutes->FlushBuffers());
  minutes->Commit();
  ASSERT_EQ(hours->AddRecordCounter(p1, At(10, 0), 5, 1, false, false), ArcWriteResult::Ok);
  ASSERT_TRUE(hours->FlushBuffers());
  hours->Commit();

  Connect();
  // The list mixes what could disturb a shared read: a repeated item at both ends, an unknown id,
  // a parameter without values and an item of another archive in between.
  const std::vector<QString> ids = {
      "A 1 min\\Котёл\\Давление", "A 1 min\\Котёл\\Уровень",   "A 1 min\\Нет",
      "A 1 min\\Котёл\\Расход",   "C 1 hour\\Котёл\\Давление", "A 1 min\\Котёл\\Давление"};
  // Item would report the unknown id as a test failure, so ids are resolved here and an unknown
  // one leaves its archive and parameter unset.
  auto request = [&](const std::vector<QString>& items, TDateTime from, TDateTime to) {
    nsArch::tReadPars r;
    r.Start = from - kZoneHours / 24.0;
    r.End = to - kZoneHours / 24.0;
    for (const QString& id : items) {
      nsArch::tValue value;
      if (auto item = server->FindItem(id)) {
        value.Archive = item->Archive;
        value.Parameter = item->Parameter;
      }
      r.Values.push_back(value);
    }
    nsArch::ExecuteRead(*server, r);
    return r;
  };
  // The second range starts at p1's empty minute 10:02 and ends at p2's row of 10:08, so both
  // edges of a range are tried against gaps and values.
  for (const auto& [from, to] : {std::pair{At(9, 0), At(11, 0)}, std::pair{At(10, 2), At(10, 8)}}) {
    SCOPED_TRACE(mav::FormatDateTime("hh:nn", from));
    const nsArch::tReadPars together = request(ids, from, to);
    // The unknown item alone accounts for S_FALSE; having no data would leave S_OK.
    EXPECT_EQ(together.Status, mav::com::S_FALSE);
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i].toStdString());
      const nsArch::tReadPars alone = request({ids[i]}, from, to);
      const nsArch::tValue& got = together.Values[i];
      const nsArch::tValue& want = alone.Values[0];
      EXPECT_EQ(got.Result, want.Result);
      ASSERT_EQ(got.getCount(), want.getCount());
      for (int r = 0; r < got.getCount(); ++r) {
        EXPECT_EQ(got.Timestamps[r].Ticks(), want.Timestamps[r].Ticks());
        EXPECT_EQ(got.Qualities[r], want.Qualities[r]);
        // Types are matched before the contents are read, so an empty slot is compared by type
        // alone and never through a numeric accessor.
        ASSERT_EQ(got.Values[r].Type(), want.Values[r].Type());
        if (got.Values[r].Type() == mav::com::VT_R8) EXPECT_EQ(got.Values[r].AsR8(), want.Values[r].AsR8());
        if (got.Values[r].Type() == mav::com::VT_I4) EXPECT_EQ(got.Values[r].AsI4(), want.Values[r].AsI4());
      }
    }
  }
  // Over the hour: p1's values and the empty minutes after 10:01 and 10:03, not the minutes
  // after p2's values; p3 has none.
  const nsArch::tReadPars together = request(ids, At(9, 0), At(11, 0));
  const nsArch::tValue& first = together.Values[0];
  std::vector<uint64_t> times;
  for (const auto& t : first.Timestamps) times.push_back(t.Ticks());
  // p1 has rows at minutes 0, 1, 3 and 10. The gap after 1 gives a slot at 2; the one from 4 to 9
  // gives just its first minute, 4, although p2 has rows at 7 and 8. No slot follows the last row.
  EXPECT_EQ(times, (std::vector<uint64_t>{UtcTicks(At(10, 0)), UtcTicks(At(10, 1)), UtcTicks(At(10, 2)),
                                          UtcTicks(At(10, 3)), UtcTicks(At(10, 4)), UtcTicks(At(10, 10))}));
  // Five rows of p2, at minutes 2, 3, 7, 8 and 30, and the first empty minutes after 3 and 8.
  EXPECT_EQ(together.Values[1].getCount(), 5 + 2);
  EXPECT_EQ(together.Values[2].Result, OPC_E_INVALIDHANDLE);
  EXPECT_EQ(together.Values[3].Result, OPC_S_NODATA);
  EXPECT_EQ(together.Values[4].getCount(), 1);
}

// Values past a request's limit come in later requests: a client going on from the time of the
// last value it got gathers what one unbounded request gives, items alone and together, across
// the empty minutes of the storage's own reads and events of equal times.
TEST_F(StorageArchiveModelTest, ValuesPastTheLimitComeInLaterRequests) {
  const TmavOPCQuality good;
  for (int i = 0; i < 30; ++i) {
    // Neighbouring rows are written against time order: i = 0 falls on 10:00:30 and i = 1 on
    // 10:00:00, so the order of writing is not the order of time.
    const TDateTime at = At(10, i / 2, i % 2 ? 0 : 30);
    ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, at, 0, int16_t(i), good, at, 0, false), 0);
    // For i = 2, 7, 12, 17, 22 and 27 a second event gets the same time, so a cut may fall between
    // rows that their time cannot tell apart.
    if (i % 5 == 2) {
      ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, at, 0, int16_t(100 + i), good, at, 0, false), 0);
    }
  }
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(
        Arc(taNoPeriodicAnalog)->AddRecordAnalog_(p2->Id, At(10, 5 * i), 0, 0.5 * i, good, At(10, 5 * i), 0, false), 0);
  for (auto kind : {taEvent, taNoPeriodicAnalog}) Arc(kind)->Commit();
  // The minutes of two hours: the first parameter with gaps, the second at every minute.
  for (int minute = 0; minute < 120; ++minute) {
    const TDateTime at = At(10 + minute / 60, minute % 60);
    // The two remainders make gaps of different lengths: minute 3 is missing alone, minutes 6 to
    // 10 together.
    if (minute % 11 < 6 && minute % 17 != 3) {
      ASSERT_EQ(minutes->AddRecordAnalog(p1, at, 0.25 * minute, 1, false, false), ArcWriteResult::Ok);
    }
    ASSERT_EQ(minutes->AddRecordAnalog(p2, at, -minute, 1, false, false), ArcWriteResult::Ok);
  }
  // Hour 11 is missing, so the counter item gives four slots: 9, 10, an empty 11, and 12.
  for (int hour : {9, 10, 12})
    ASSERT_EQ(hours->AddRecordCounter(p1, At(hour, 0), hour, 1, false, false), ArcWriteResult::Ok);
  ASSERT_NO_FATAL_FAILURE(StorePeriodic());

  Connect();
  const std::vector<QString> ids = {"A 1 min\\Котёл\\Давление", "A 1 min\\Котёл\\Уровень", "E\\Котёл\\Давление",
                                    "A 1 min\\Котёл\\Давление", "AE\\Котёл\\Уровень",      "C 1 hour\\Котёл\\Давление"};
  std::vector<nsArch::tValue> items;
  for (const QString& id : ids) items.push_back(Item(id));
  const TDateTime start = At(9, 0) - kZoneHours / 24.0, end = At(13, 0) - kZoneHours / 24.0;
  // With the largest limit nothing is cut, which makes this result the reference for the limited
  // reads below.
  const auto whole = test::ReadAll(*server, items, start, end, UINT32_MAX);
  // A zero means that the count is not compared; it stands at both places of the parameter with
  // gaps.
  const std::vector<size_t> counts = {0, 120, 30, 0, 12, 4};
  for (size_t i = 0; i < ids.size(); ++i) {
    if (counts[i] > 0) {
      EXPECT_EQ(whole[i].Ticks.size(), counts[i]) << ids[i].toStdString();
    }
    EXPECT_EQ(whole[i].Cut, 0);
  }
  // Values with gaps: each gap's first minute is an empty slot.
  EXPECT_GT(whole[0].Ticks.size(), 60u);
  EXPECT_TRUE(std::any_of(whole[0].Values.begin(), whole[0].Values.end(), [](auto& v) { return v.IsEmpty(); }));
  for (uint32_t most : {1u, 10u, 45u}) {
    SCOPED_TRACE(most);
    int requests = 0;
    const auto parts = test::ReadAll(*server, items, start, end, most, &requests);
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i].toStdString());
      test::ExpectSame(parts[i], whole[i]);
      EXPECT_EQ(parts[i].Result, whole[i].Result);
      // More than the first request's share is cut.
      if (whole[i].Ticks.size() > std::max<size_t>(most / items.size(), nsArch::kLeastItemValues)) {
        EXPECT_GT(parts[i].Cut, 0);
      }
    }
    EXPECT_GT(requests, 3);
  }
}

// A storage reached through a link that is then cut: every item, alone or with others of its
// archive, answers E_FAIL (not "no data") and the request S_FALSE, while the storage meets the
// broken connection and once it shows itself disconnected; the failure is logged once. Once the
// link is back the storage reconnects by itself and the same request reads the values again.
TEST_F(StorageArchiveModelTest, ACutStorageFailsItsItemsUntilItIsBack) {
  const TmavOPCQuality good;
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 0, 0), 0, 1, good, At(10, 0), 0, false), 0);
  Arc(taEvent)->Commit();
  for (int minute : {0, 1, 2}) {
    ASSERT_EQ(minutes->AddRecordAnalog(p1, At(10, minute), 1.5 + minute, 1, false, false), ArcWriteResult::Ok);
    ASSERT_EQ(minutes->AddRecordAnalog(p2, At(10, minute), -minute, 1, false, false), ArcWriteResult::Ok);
  }
  ASSERT_EQ(hours->AddRecordCounter(p1, At(10, 0), 5, 1, false, false), ArcWriteResult::Ok);
  ASSERT_NO_FATAL_FAILURE(StorePeriodic());

  // Only the model's connection runs through this link. The alias names the link's host for the
  // same directory, so cutting it leaves the fixture's own storage connected.
  mav::test::ForwardedServer link("127.0.0.61");
  const char* const remote = "Архив HDA по сети";
  TmavArcListAliases aliases(nullptr);
  aliases.Add(new TmavArcAlias(nullptr, remote, temp.Dir(), link.Host()));
  QStringList log;
  nsApp::SetLogHook([&](const QString& line) { log.append(line); });
  ASSERT_NO_FATAL_FAILURE(Connect(remote));
  // Its watch looks at the connection often, so that the test does not wait long for it.
  server->Thread().Invoke([&] { model->getStorage().setTestConnectInterval(500); });

  // An event item alone, an hour's counter alone, two items of the minutes' archive together.
  const std::vector<std::pair<const char*, int>> items = {{"E\\Котёл\\Давление", 1},
                                                          {"C 1 hour\\Котёл\\Давление", 1},
                                                          {"A 1 min\\Котёл\\Давление", 3},
                                                          {"A 1 min\\Котёл\\Уровень", 3}};
  // Items are looked up again for each read, also during the cut, so the address space has to
  // outlast the lost connection.
  auto read = [&] {
    nsArch::tReadPars request;
    request.Start = At(9, 0) - kZoneHours / 24.0;
    request.End = At(11, 0) - kZoneHours / 24.0;
    for (const auto& item : items) request.Values.push_back(Item(QString::fromUtf8(item.first)));
    nsArch::ExecuteRead(*server, request);
    return request;
  };
  auto expectValues = [&](const nsArch::tReadPars& request) {
    EXPECT_EQ(request.Status, mav::com::S_OK) << model->getStorage().LastErrorMessage;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(request.Values[i].Result, mav::com::S_OK) << items[i].first;
      EXPECT_EQ(request.Values[i].getCount(), items[i].second) << items[i].first;
    }
  };
  auto expectFailed = [&](const nsArch::tReadPars& request) {
    EXPECT_EQ(request.Status, mav::com::S_FALSE);
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(request.Values[i].Result, mav::com::E_FAIL) << items[i].first;
      EXPECT_EQ(request.Values[i].getCount(), 0) << items[i].first;
    }
  };
  expectValues(read());
  EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();

  link.Stop();
  {
    SCOPED_TRACE("right after the cut");
    // The storage need not have noticed the loss yet: this read may be the one that runs into the
    // broken connection, and it must still end as a failure and not as missing data.
    expectFailed(read());
  }
  ASSERT_TRUE(mav::test::WaitFor([&] { return !model->Connected(); }, mav::test::kEventWaitMs));
  {
    SCOPED_TRACE("disconnected");
    expectFailed(read());
    // Repeated so that the log check below has something to catch: three failed requests of four
    // items must leave one line.
    expectFailed(read());
  }
  const QString failed = QStringLiteral("Архив не прочитан: ");
  EXPECT_EQ(log.filter(failed).size(), 1) << log.join('\n').toStdString();

  link.Start();
  // Connect is not called again; the wait passes only if the model's storage restores its
  // connection itself.
  ASSERT_TRUE(mav::test::WaitFor([&] { return model->Connected(); }, mav::test::kEventWaitMs))
      << model->getStorage().LastErrorMessage;
  expectValues(read());
  EXPECT_EQ(log.filter(failed).size(), 1) << log.join('\n').toStdString();
  // The hook holds a reference to the local list, while the server lives on until TearDown and may
  // still log.
  nsApp::SetLogHook({});
}

namespace {

// A client connection on its own thread reads the storage: asynchronously through the main
// timer and synchronously through the main thread, where the storage's objects live.
TEST_F(StorageArchiveModelTest, ClientConnectionReads) {
  const TmavOPCQuality good;
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 0, 0), 0, 1, good, At(10, 0), 0, false), 0);
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 0, 1), 0, 2, good, At(10, 0), 0, false), 0);
  Arc(taEvent)->Commit();

  test::RecordingSink sink;
  {
    // The application owns its own model here and the fixture's server stays unused. The inner
    // scope ends it before the sink's references are counted.
    nsApp::tApplication app(std::make_unique<StorageArchiveModel>(), 20);
    app.SetArchName(QString::fromUtf8(kAlias), true);
    ASSERT_NE(app.getArchive().getStorage(), nullptr);
    nsApp::tApartment* client = app.CreateInstance();
    ASSERT_NE(client, nullptr);
    std::vector<mav::com::HRESULT> errors;
    // The leading false says that the time is given as a file time and not as a string such as
    // NOW.
    OPCHDA_TIME start{false, {}, FILETIME::FromTicks(UtcTicks(At(9, 0)))};
    OPCHDA_TIME end{false, {}, FILETIME::FromTicks(UtcTicks(At(11, 0)))};
    uint32_t cancel = 0;
    std::vector<OPCHDA_ITEM> items;
    // The lambda runs on the client's thread and fills these locals by reference; they are read
    // after Call has returned. A fatal assertion inside leaves only the lambda.
    ASSERT_TRUE(client->Call([&](nsSrv::tServer& server) {
      mav::com::IConnectionPoint* point = nullptr;
      uint32_t cookie = 0;
      server.FindConnectionPoint(IID_IOPCHDA_DataCallback, &point);
      // The sink is connected before the asynchronous read is started, since the result has no
      // other way to reach the client.
      point->Advise(sink.Unknown(), &cookie);
      std::vector<uint32_t> handles;
      // The client gives 5 as its own handle for the item and must get the same number back with
      // the data.
      ASSERT_EQ(server.GetItemHandles({QStringLiteral("E\\Котёл\\Давление")}, {5}, &handles, &errors), mav::com::S_OK);
      void* p = nullptr;
      server.QueryInterface(IID_IOPCHDA_AsyncRead, &p);
      EXPECT_EQ(static_cast<IOPCHDA_AsyncRead*>(p)->ReadRaw(1, &start, &end, 0, false, handles, &cancel, &errors),
                mav::com::S_OK);
      server.QueryInterface(IID_IOPCHDA_SyncRead, &p);
      EXPECT_EQ(static_cast<IOPCHDA_SyncRead*>(p)->ReadRaw(&start, &end, 0, false, handles, &items, &errors),
                mav::com::S_OK);
    }));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].dwCount, 2);
    EXPECT_EQ(items[0].hClient, 5u);
    ASSERT_TRUE(mav::MainThread::WaitUntil(
        [&] {
          // The asynchronous read moves on when this step is run, so the condition drives it by
          // hand between checks.
          app.AsyncTimerStep();
          return sink.Count(test::RecordingSink::Delivery::ReadComplete) == 1;
        },
        20000));
    const auto delivery = sink.Deliveries().at(0);
    ASSERT_EQ(delivery.Items.size(), 1u);
    EXPECT_EQ(delivery.Items[0].dwCount, 2);
    EXPECT_EQ(delivery.Items[0].pftTimeStamps.at(1).Ticks(), UtcTicks(At(10, 0, 1)));
    EXPECT_EQ(delivery.Items[0].pvDataValues.at(1).AsI2(), 2);
  }
  // The application is gone by now, so the connection point must have given back the reference it
  // took in Advise.
  EXPECT_EQ(sink.refs, 0);
}

// Client processes against the server's remote front, which serves the real storage; the main
// thread runs its event loop meanwhile.
TEST_F(StorageArchiveModelTest, RemoteClientProcesses) {
  const TmavOPCQuality good;
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 0, 0), 0, 1, good, At(10, 0), 0, false), 0);
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 0, 1), 0, 2, good, At(10, 0), 0, false), 0);
  Arc(taEvent)->Commit();

  int argc = 1;
  char name[] = "hda_storage_tests";
  char* argv[] = {name, nullptr};
  // Needed for the event loops and processes below. It keeps references to argc and argv, so these
  // are locals that outlive it.
  QCoreApplication qt(argc, argv);
  QStringList log;
  std::mutex logLock;
  // Lines may come from other threads than the one that counts them, so both sides take the lock.
  nsApp::SetLogHook([&](const QString& line) {
    std::lock_guard lock(logLock);
    log.append(line);
  });
  auto logged = [&](const QString& line) {
    std::lock_guard lock(logLock);
    return log.count(line);
  };
  // Waits without blocking the main thread: a nested loop handles events for 10 ms, then the
  // condition is checked again. Returns false after 30 seconds.
  auto events = [&](const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > 30000) return false;
      QEventLoop loop;
      QTimer::singleShot(10, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return true;
  };
  {
    nsApp::tApplication app(std::make_unique<StorageArchiveModel>(), 20);
    app.SetArchName(QString::fromUtf8(kAlias), true);
    ASSERT_NE(app.getArchive().getStorage(), nullptr);
    nsApp::tRemoteFront front(app);
    // The process id in the name keeps test processes that run at the same time from sharing a
    // socket.
    const QString path = QDir::tempPath() + QStringLiteral("/hdagate-storage-%1.sock").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(front.Start(path, false));
    const QString item = QStringLiteral("E\\Котёл\\Давление");
    const QString start = QString::number(UtcTicks(At(9, 0)));
    const QString end = QString::number(UtcTicks(At(11, 0)));

    QProcess reader;
    reader.start(QString::fromUtf8(HDAGATE_CLIENT),
                 {path, "--raw", "--browse", "E\\Котёл", "--read", start, end, "--async", start, end, item});
    ASSERT_TRUE(events([&] { return reader.state() == QProcess::NotRunning; }));
    EXPECT_EQ(reader.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The second event as the client prints it: index 1, its file time, then quality 192 as 0xC0.
    const QString second = QStringLiteral("value 1 %1 0x000000C0 2 2").arg(UtcTicks(At(10, 0, 1)));
    for (const QString& expected : {QStringLiteral("leaf Давление"), QStringLiteral("leaf Уровень"),
                                    QStringLiteral("read 0x00000000"), QStringLiteral("OnReadComplete 1 0x00000000"),
                                    QStringLiteral("released 0")})
      EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << lines.join('\n').toStdString();
    // One client reads the same range twice, by --read and by --async, so the item line and the
    // value line appear twice each.
    EXPECT_EQ(lines.count(QStringLiteral("item 1 2 0x00000000")), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count(second), 2);

    // An advise held by a client that is then killed: its connection ends and the advise stops.
    QProcess holder;
    holder.start(QString::fromUtf8(HDAGATE_CLIENT), {path, "--advise", "NOW-1D", "50", "0", "--hold", item});
    QString held;
    ASSERT_TRUE(events([&] {
      // Output arrives in pieces that may split a word, so it is gathered and the whole text is
      // searched.
      held += QString::fromUtf8(holder.readAllStandardOutput());
      // The fixture's clock stands still: one delivery only.
      return held.count("OnDataChange") >= 1;
    })) << held.toStdString();
    // A killed process cannot unadvise or say goodbye; the server has to notice the closed
    // connection and end the apartment itself.
    holder.kill();
    holder.waitForFinished();
    ASSERT_TRUE(events([&] { return app.ApartmentCount() == 0; }));
    // One line for the reader that ended normally and one for the killed holder.
    EXPECT_EQ(logged(QStringLiteral("Клиент рассоединился.")), 2);
  }
  // Taken off after the application has gone, so lines logged while it shuts down still find the
  // list and its lock alive.
  nsApp::SetLogHook({});
}

}  // namespace
