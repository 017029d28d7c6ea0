// Reserve copies against the real server: a storage opened as "localhost:" copies its changed days
// into reserve databases under a temporary reserve directory; a clock of the test fixes "today".
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "db/query.h"
#include "db/transaction.h"
#include "event_loop.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "storage/ib_storage.h"
#include "storage/storage_reserve.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

constexpr char kGuid[] = "{00000000-0000-0000-0000-000000000033}";

// Rows of a table of a database, -1 when it cannot be read (no such table or database).
long long Rows(const fs::path& database, const std::string& table, const std::string& host = "127.0.0.1") {
  try {
    mav::db::Database db;
    db.Attach(host + ":" + database.string(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT COUNT(*) FROM \"" + table + "\"");
    return q.Fetch() ? q.Fields(0).AsInt64() : -1;
  } catch (...) {
    return -1;
  }
}

class ReserveTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    mav::SetClock(&clock);
    fs::permissions(reserveRoot, fs::perms::all);
    // The server's file functions take it as a root only while it is the server's own alone.
    if (const passwd* server = getpwnam("firebird"); server && geteuid() == 0) {
      (void)!chown(reserveRoot.c_str(), server->pw_uid, server->pw_gid);
      fs::permissions(reserveRoot, fs::perms::owner_all);
    }
    ASSERT_TRUE(Open(storage)) << storage.LastErrorMessage;
    TmavArcConfigStorage* config = storage.getConfigStorage();
    ASSERT_TRUE(config->setNameStorage("Цех"));
    ASSERT_TRUE(config->setRsrvPathStorage(reserveRoot.string()));
    ASSERT_TRUE(config->setRsrvIsBuild(true));  // writers set the marks
    par = storage.getListPar()->AddToStorage("Параметр", "P1", 1, 0, 0, 0, false, "");
    ASSERT_NE(par, nullptr);
  }
  void TearDown() override {
    if (writing) storage.StopWriteData(kGuid);
    storage.Close();
    mav::SetClock(nullptr);
  }
  virtual bool Open(TmavArcIBStorage& s) { return s.Open("", temp.Dir(), "", "", ""); }

  TmavArcNoPeriodicArc* AddArc(TmavArcEnumTypeArc type, bool reserve, TmavArcEnumTypePeriodRsrv period,
                               int numberMissingDay = 0) {
    return storage.getListNoPeriodicArc()->AddToStorage("", type, 0, false, numberMissingDay, "", reserve, false,
                                                        period);
  }
  void Write(TmavArcNoPeriodicArc* arc, mav::TDateTime time, int value) {
    if (!writing) writing = storage.StartWriteData(kGuid, false, false);
    const int32_t result = arc->getEnumTypeArc() == taEvent
                               ? arc->AddRecordEvent(par, time, 0, value, TmavOPCQuality(), time, 0, false, false)
                               : arc->AddRecordAnalog(par, time, 0, value, TmavOPCQuality(), time, 0, false, false);
    ASSERT_EQ(result, 0) << storage.LastErrorMessage;
  }
  // Runs the copy over the tables as the storage manager does; whether a day was copied.
  bool Run(bool expectSuccess = true) {
    bool isEmpty = true;
    const bool done = storage.ReserveDataStorage(true, 0, 0, true, isEmpty);
    EXPECT_EQ(done, expectSuccess) << storage.LastErrorMessage;
    EXPECT_EQ(storage.TransactionCount, 0);
    EXPECT_TRUE(storage.AutoReloadObjects);
    return !isEmpty;
  }
  fs::path DayFile(mav::TDateTime day, const char* ext = ".gdb") {
    return reserveRoot / "Сутки" / std::to_string(Year(day)) /
           TmavArcIBStorage::GetRsrvGDBName(tprDay, day, ext);
  }
  static int Year(mav::TDateTime day) {
    int y = 0, m = 0, d = 0;
    mav::DecodeDate(day, y, m, d);
    return y;
  }
  // Packs a reserve database once the server has let go of it after its last connection (polled
  // without the event loop, which would let the books reload under the test's archive pointers).
  bool Pack(const fs::path& gdb) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!storage.PackFile(gdb.parent_path().string(), gdb.filename().string())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The reserve mark of a day: -1 none, 0 copied, 1 modified.
  int Mark(TmavArcBase* arc, mav::TDateTime day) {
    arc->getListRsrvModified()->Reload();
    TmavArcRsrvModified* mark = arc->getListRsrvModified()->GetRsrvModifiedOverDate(day);
    return mark ? (mark->Modified ? 1 : 0) : -1;
  }

  const mav::TDateTime today = mav::EncodeDate(2009, 3, 20);
  mav::ManualClock clock{today + 0.5};
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ServerWritableDir reserveDir;
  fs::path reserveRoot = fs::path(reserveDir.Path()) / "reserve";
  bool made = fs::create_directories(reserveRoot);
  TmavArcIBStorage storage;
  TmavArcPar* par = nullptr;
  bool writing = false;
};

}  // namespace

TEST_F(ReserveTest, DailyAndMonthlyArchivesProduceTheirFilesAndCopyOnlyChangedDays) {
  TmavArcNoPeriodicArc* events = AddArc(taEvent, true, tprDay);
  TmavArcNoPeriodicArc* analog = AddArc(taNoPeriodicAnalog, true, tprMonth);
  ASSERT_TRUE(events && analog);
  const mav::TDateTime d17 = today - 3, d18 = today - 2;
  Write(events, d17 + 0.25, 1);
  Write(events, d17 + 0.5, 2);
  Write(events, d18 + 0.5, 3);
  Write(events, today + 0.1, 4);  // today is never copied
  Write(analog, d18 + 0.5, 7);

  EXPECT_TRUE(Run());
  const fs::path file17 = DayFile(d17), file18 = DayFile(d18);
  const fs::path month = reserveRoot / "Месяц" / "2009" / "09-03.gdb";
  EXPECT_EQ(file17.filename(), "09-03-17.gdb");
  EXPECT_EQ(Rows(file17, events->GetNameTable(d17, false)), 2);
  EXPECT_EQ(Rows(file18, events->GetNameTable(d18, false)), 1);
  EXPECT_FALSE(fs::exists(DayFile(today)));
  EXPECT_EQ(Rows(month, analog->GetNameTable(d18, false)), 1);
  EXPECT_EQ(Rows(month, events->GetNameTable(d18, false)), -1);  // a monthly database holds only its archives
  EXPECT_EQ(Mark(events, d17), 0);
  EXPECT_EQ(Mark(events, d18), 0);

  // The reserve database is a storage of its own, named after the main one and writing no marks.
  {
    TmavArcIBStorage copy;
    ASSERT_TRUE(copy.Open("", file17.parent_path().string(), "", "", file17.filename().string()))
        << copy.LastErrorMessage;
    EXPECT_EQ(copy.getConfigStorage()->getNameStorage(), "Цех [Резерв]");
    EXPECT_FALSE(copy.getConfigStorage()->getRsrvIsBuild());
    copy.Close();
  }

  // Nothing changed: nothing is copied.
  EXPECT_FALSE(Run());

  // A write after the run is copied by the next one, and only its day.
  Write(events, d17 + 0.75, 5);
  EXPECT_EQ(Mark(events, d17), 1);
  const auto before18 = fs::last_write_time(file18);
  EXPECT_TRUE(Run());
  EXPECT_EQ(Rows(file17, events->GetNameTable(d17, false)), 3);
  EXPECT_EQ(fs::last_write_time(file18), before18);
  EXPECT_FALSE(Run());

  // Without marks every day is copied again.
  storage.ClearToDatabaseListRsrvModified();
  EXPECT_EQ(Mark(events, d17), -1);
  EXPECT_TRUE(Run());
  EXPECT_EQ(Rows(file17, events->GetNameTable(d17, false)), 3);
  EXPECT_EQ(Rows(file18, events->GetNameTable(d18, false)), 1);
  EXPECT_EQ(Rows(month, analog->GetNameTable(d18, false)), 1);
}

TEST_F(ReserveTest, AWriteBetweenTheMarkAndTheReadIsCopiedByTheNextRun) {
  TmavArcNoPeriodicArc* events = AddArc(taEvent, true, tprDay);
  ASSERT_NE(events, nullptr);
  const mav::TDateTime day = today - 1;
  Write(events, day + 0.25, 1);
  bool wrote = false;
  storage.OnReserveDayMarked = [&](TmavArcBase*, mav::TDateTime) {
    if (wrote) return;
    wrote = true;
    Write(events, day + 0.5, 2);
  };
  EXPECT_TRUE(Run());
  EXPECT_TRUE(wrote);
  EXPECT_EQ(Mark(events, day), 1);
  EXPECT_TRUE(Run());
  EXPECT_EQ(Rows(DayFile(day), events->GetNameTable(day, false)), 2);
  EXPECT_EQ(Mark(events, day), 0);
  EXPECT_FALSE(Run());
}

TEST_F(ReserveTest, AFailedCopyKeepsTheOldReserveTableAndTheModifiedMark) {
  TmavArcNoPeriodicArc* events = AddArc(taEvent, true, tprDay);
  ASSERT_NE(events, nullptr);
  const mav::TDateTime day = today - 1;
  Write(events, day + 0.25, 1);
  EXPECT_TRUE(Run());
  Write(events, day + 0.5, 2);

  storage.OnReserveDayMarked = [](TmavArcBase*, mav::TDateTime) { throw std::runtime_error("read cut"); };
  storage.IsThrowError = false;
  EXPECT_FALSE(Run(false));
  EXPECT_EQ(storage.LastErrorMessage, "read cut");
  EXPECT_EQ(Rows(DayFile(day), events->GetNameTable(day, false)), 1);
  EXPECT_EQ(Mark(events, day), 1);

  // Raised to a caller that wants exceptions, with the same cleanups.
  storage.IsThrowError = true;
  bool isEmpty = true;
  EXPECT_THROW(storage.ReserveDataStorage(true, 0, 0, true, isEmpty), std::exception);
  EXPECT_TRUE(storage.AutoReloadObjects);
  EXPECT_EQ(Mark(events, day), 1);

  storage.OnReserveDayMarked = nullptr;
  EXPECT_TRUE(Run());
  EXPECT_EQ(Rows(DayFile(day), events->GetNameTable(day, false)), 2);
}

TEST_F(ReserveTest, ArchivesWithoutReserveOrWithoutTablesAreLeftAlone) {
  TmavArcNoPeriodicArc* plain = AddArc(taEvent, false, tprDay);
  TmavArcNoPeriodicArc* empty = AddArc(taNoPeriodicAnalog, true, tprDay);
  ASSERT_TRUE(plain && empty);
  Write(plain, today - 1 + 0.5, 1);
  EXPECT_FALSE(Run());
  EXPECT_TRUE(fs::is_empty(reserveRoot));

  // Without a reserve directory nothing is copied anywhere.
  ASSERT_TRUE(storage.getConfigStorage()->setRsrvPathStorage(""));
  Write(empty, today - 1 + 0.5, 1);
  storage.IsThrowError = false;
  EXPECT_FALSE(Run(false));
  EXPECT_EQ(storage.LastErrorMessage, "Не задан путь к файлам резервного хранилища");
  EXPECT_EQ(Mark(empty, today - 1), 1);
}

TEST_F(ReserveTest, DaysOfARangeAndOfTheMissingDays) {
  TmavArcNoPeriodicArc* events = AddArc(taEvent, true, tprDay);
  ASSERT_NE(events, nullptr);
  for (int back = 1; back <= 5; ++back) Write(events, today - back + 0.5, back);
  events->NumberMissingDay = 2;  // set after the writes, which it would refuse
  // By tables: only today - NumberMissingDay and later.
  EXPECT_TRUE(Run());
  for (int back = 1; back <= 5; ++back) EXPECT_EQ(fs::exists(DayFile(today - back)), back <= 2) << back;
  // A range: its days with tables, whatever NumberMissingDay says.
  bool isEmpty = true;
  EXPECT_TRUE(storage.ReserveDataStorage(false, today - 4 + 0.7, today - 4 + 0.2, true, isEmpty));
  EXPECT_FALSE(isEmpty);
  EXPECT_TRUE(fs::exists(DayFile(today - 4)));
  EXPECT_FALSE(fs::exists(DayFile(today - 5)));
}

TEST_F(ReserveTest, APackedDatabaseIsUnpackedAndWritten) {
  TmavArcNoPeriodicArc* events = AddArc(taEvent, true, tprDay);
  ASSERT_NE(events, nullptr);
  const mav::TDateTime day = today - 1;
  Write(events, day + 0.25, 1);
  EXPECT_TRUE(Run());
  const fs::path gdb = DayFile(day);
  ASSERT_TRUE(Pack(gdb)) << storage.LastErrorMessage;
  ASSERT_FALSE(fs::exists(gdb));
  ASSERT_TRUE(fs::exists(DayFile(day, ".zip")));

  Write(events, day + 0.5, 2);
  EXPECT_TRUE(Run());
  EXPECT_FALSE(fs::exists(DayFile(day, ".zip")));
  EXPECT_EQ(Rows(gdb, events->GetNameTable(day, false)), 2);
}

TEST_F(ReserveTest, OldReserveFilesArePackedByTheMissingDaysOfThisAndThePreviousYear) {
  clock.SetNow(mav::EncodeDate(2010, 6, 10) + 0.5);
  ASSERT_TRUE(storage.getConfigStorage()->setRsrvIsPackFiles(true));
  ASSERT_TRUE(AddArc(taEvent, true, tprDay, 3));
  ASSERT_TRUE(AddArc(taNoPeriodicAnalog, true, tprMonth, 3));
  ASSERT_TRUE(AddArc(taNoPeriodicCounter, true, tprYear, 3));
  // A period whose archives do not look back packs nothing.
  ASSERT_TRUE(AddArc(taLogBookOG, false, tprDay, 30));

  struct Case {
    const char* path;
    bool packed;
  };
  const Case cases[] = {
      {"Сутки/2010/10-06-05.gdb", true},   // before 10 June - 3 - 1 day
      {"Сутки/2010/10-06-06.gdb", false},  // that day itself
      {"Сутки/2010/10-06-09.gdb", false},
      {"Сутки/2009/09-12-31.gdb", true},
      {"Сутки/2008/08-01-01.gdb", false},  // older than the previous year: not looked at
      {"Месяц/2010/10-05.gdb", true},      // 1 May lies before 7 May
      {"Месяц/2010/10-06.gdb", false},
      {"Год/2009/09.gdb", true},           // 1 January 2009 lies before 7 June 2009
      {"Год/2010/10.gdb", false},
      {"Год/2010/notadate.gdb", false},
  };
  for (const Case& c : cases) {
    fs::create_directories((reserveRoot / c.path).parent_path());
    std::ofstream(reserveRoot / c.path) << "reserve " << c.path;
  }
  EXPECT_FALSE(Run());
  for (const Case& c : cases) {
    const fs::path file = reserveRoot / c.path;
    fs::path zip = file;
    zip.replace_extension(".zip");
    EXPECT_EQ(fs::exists(zip), c.packed) << c.path;
    EXPECT_EQ(fs::exists(file), !c.packed) << c.path;
  }
  EXPECT_EQ(storage.GetDateMissingArcRsrv(tprDay), mav::EncodeDate(2010, 6, 6));
  EXPECT_EQ(storage.GetDateMissingArcRsrv(tprMonth), mav::EncodeDate(2010, 5, 7));
  EXPECT_EQ(storage.GetDateMissingArcRsrv(tprYear), mav::EncodeDate(2009, 6, 7));

  // Without packing switched on nothing is touched.
  std::ofstream(reserveRoot / "Сутки/2010/10-06-01.gdb") << "x";
  ASSERT_TRUE(storage.getConfigStorage()->setRsrvIsPackFiles(false));
  EXPECT_FALSE(Run());
  EXPECT_TRUE(fs::exists(reserveRoot / "Сутки/2010/10-06-01.gdb"));
}

TEST_F(ReserveTest, AStorageOpenedOnReserveCopiesFindsThemByDate) {
  TmavArcNoPeriodicArc* events = AddArc(taEvent, true, tprDay);
  ASSERT_NE(events, nullptr);
  const mav::TDateTime d18 = today - 2, d19 = today - 1;
  Write(events, d18 + 0.5, 1);
  Write(events, d19 + 0.5, 2);
  EXPECT_TRUE(Run());
  const fs::path file19 = DayFile(d19);
  ASSERT_TRUE(Pack(file19)) << storage.LastErrorMessage;

  auto* alias = new TmavArcAlias(nullptr, "ReserveMain", temp.Dir(), "");
  storage.getListAliases()->Add(alias);

  TmavArcIBStorage viewer;
  viewer.IsThrowError = false;
  viewer.setAliasName("ReserveMain");
  viewer.setRsrvBeginDate(d18 + 0.3);
  viewer.setIsConnectToMainStorage(false);
  ASSERT_TRUE(viewer.getConnected()) << viewer.LastErrorMessage;
  EXPECT_EQ(viewer.GetIBDatabase()->Name(), "localhost:" + DayFile(d18).string());
  EXPECT_EQ(viewer.getConfigStorage()->getNameStorage(), "Цех [Резерв]");

  // Another day closes the storage; only its zip file is there: it is unpacked and opened.
  viewer.setRsrvBeginDate(d19);
  EXPECT_FALSE(viewer.getConnected());
  EXPECT_TRUE(viewer.Open());
  EXPECT_TRUE(fs::exists(file19));
  EXPECT_FALSE(fs::exists(DayFile(d19, ".zip")));
  TmavArcNoPeriodicArc* copied = viewer.getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->getListTables()->GetTableOverDate(d19), nullptr);
  EXPECT_TRUE(viewer.IsHasStorageDataOverDate(d19, {taEvent}, tpNone, 0));
  EXPECT_FALSE(viewer.IsHasStorageDataOverDate(d18, {taEvent}, tpNone, 0));

  // A day without a copy, also without an alias (the path is then the reserve directory).
  viewer.setRsrvBeginDate(today - 10);
  EXPECT_FALSE(viewer.Open());
  EXPECT_EQ(viewer.LastErrorMessage, "Нет резервных данных для даты 10.03.09");
  TmavArcIBStorage byPath;
  byPath.IsThrowError = false;
  byPath.setDatabaseNamePath(reserveRoot.string());
  byPath.setRsrvBeginDate(d18);
  byPath.setIsConnectToMainStorage(false);
  EXPECT_TRUE(byPath.getConnected()) << byPath.LastErrorMessage;
  // With the main storage wanted again it opens the storage the path names.
  viewer.setIsConnectToMainStorage(true);
  EXPECT_EQ(viewer.GetIBDatabase()->Name(), "localhost:" + temp.Dir() + "/mavArcStorage.gdb");
  viewer.Close();
  byPath.Close();
}

TEST_F(ReserveTest, NamesPathsAndMissingDays) {
  EXPECT_EQ(TmavArcIBStorage::GetRsrvGDBName(tprDay, mav::EncodeDate(2009, 3, 17), ".gdb"), "09-03-17.gdb");
  EXPECT_EQ(TmavArcIBStorage::GetRsrvGDBName(tprMonth, mav::EncodeDate(2009, 3, 17), ".zip"), "09-03.zip");
  EXPECT_EQ(TmavArcIBStorage::GetRsrvGDBName(tprYear, mav::EncodeDate(2009, 3, 17), ".gdb"), "09.gdb");
  EXPECT_EQ(TmavArcIBStorage::GetRsrvGDBName(static_cast<TmavArcEnumTypePeriodRsrv>(4), today, ".gdb"), "");
  EXPECT_EQ(storage.GetRsrvPath(tprMonth, ""), (reserveRoot / "Месяц").string());
  EXPECT_EQ(storage.GetRsrvPath(tprYear, "/x"), "/x/Год");
  EXPECT_EQ(mavArcFindNameNoCase({"a.zip", "09-03-17.GDB"}, "09-03-17.gdb"), "09-03-17.GDB");

  ASSERT_TRUE(AddArc(taEvent, true, tprDay, 4));
  ASSERT_TRUE(AddArc(taNoPeriodicAnalog, true, tprDay, 0));
  EXPECT_EQ(storage.GetDateTimeMissingDay(taEvent, tpNone, 0), today - 4);
  EXPECT_EQ(storage.GetDateTimeMissingDay(taNoPeriodicAnalog, tpNone, 0), 0);
  EXPECT_EQ(storage.GetDateTimeMissingDay(taNoPeriodicCounter, tpNone, 0), 0);
  EXPECT_EQ(storage.GetDateTimeMissingDay(taPeriodicAnalog, tpMinute, 1), 0);
  EXPECT_EQ(storage.GetDateMissingArcRsrv(tprMonth), 0);

  // The mediator is the storage itself only for an empty name and "localhost" written so.
  EXPECT_EQ(storage.GetStorageMediator(""), &storage);
  EXPECT_EQ(storage.GetStorageMediator("localhost"), &storage);
}

// Through a "127.0.0.1:" database name the file work runs in the server's function library: on a
// mediator database of the run's own for a reserve computer, on the storage's procedures without one.
class RemoteReserveTest : public ReserveTest {
protected:
  void SetUp() override {
    if (!fs::exists("/usr/lib/x86_64-linux-gnu/firebird/3.0/UDF/mavArcUDF.so"))
      GTEST_SKIP() << "the server function library is not installed";
    rootsSet = true;
    SetServerRoots(reserveRoot.string());
    ReserveTest::SetUp();
  }
  void TearDown() override {
    ReserveTest::TearDown();
    if (rootsSet) SetServerRoots("");
  }
  bool rootsSet = false;
  bool Open(TmavArcIBStorage& s) override { return s.Open("127.0.0.1", temp.Dir(), "", "", ""); }
  // Adds this test's root to the folders the server's function library may touch, or removes it.
  void SetServerRoots(const std::string& add) {
    const char* dir = std::getenv("MAV_SERVER_REGISTRY_DIR");
    mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", dir && *dir ? dir : "/var/lib/mav-server-registry"};
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArcRegistryKey, true);
    std::string roots = key->ReadString("ServerFileRoots", ""), kept;
    for (size_t start = 0; start < roots.size();) {
      size_t end = roots.find('\n', start);
      if (end == std::string::npos) end = roots.size();
      const std::string line = roots.substr(start, end - start);
      if (!line.empty() && line != reserveRoot.string()) kept += line + "\n";
      start = end + 1;
    }
    key->WriteString("ServerFileRoots", kept + add);
  }
  std::set<std::string> Mediators() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(mavArcMediatorDirectory(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(std::string(mavArcMediatorName) + "-" + std::to_string(getpid()) + "-", 0) == 0)
        names.insert(name);
    }
    return names;
  }
};

TEST_F(RemoteReserveTest, ReserveComputerWorksThroughAMediatorOfTheRunsOwn) {
  ASSERT_TRUE(storage.IsRemoteConnect());
  TmavArcNoPeriodicArc* events = AddArc(taEvent, true, tprDay);
  ASSERT_NE(events, nullptr);
  const mav::TDateTime day = today - 1;
  Write(events, day + 0.5, 1);

  // Without a reserve computer: the storage's own procedures and its own host.
  EXPECT_TRUE(Run());
  EXPECT_EQ(Rows(DayFile(day), events->GetNameTable(day, false)), 1);

  ASSERT_TRUE(storage.getConfigStorage()->setRsrvComputerName("127.0.0.1"));
  ASSERT_TRUE(storage.getConfigStorage()->setRsrvIsPackFiles(true));
  Write(events, day + 0.6, 2);
  ASSERT_TRUE(Pack(DayFile(day))) << storage.LastErrorMessage;
  EXPECT_TRUE(fs::exists(DayFile(day, ".zip")));
  EXPECT_TRUE(Run());
  EXPECT_EQ(Rows(DayFile(day), events->GetNameTable(day, false)), 2);
  EXPECT_FALSE(fs::exists(DayFile(day, ".zip")));
  EXPECT_TRUE(Mediators().empty());

  // A mediator that cannot be made: the run copies nothing and says why.
  ASSERT_TRUE(storage.getConfigStorage()->setRsrvComputerName("127.0.0.1/1"));
  Write(events, day + 0.7, 3);
  storage.IsThrowError = false;
  EXPECT_FALSE(Run(false));
  EXPECT_EQ(storage.LastErrorMessage, "Ошибка соединения с хранилищем посредником");
  EXPECT_EQ(Mark(events, day), 1);
  EXPECT_TRUE(Mediators().empty());
}

TEST_F(RemoteReserveTest, ACapitalisedLocalhostMakesAMediatorThatIsDroppedAfterUse) {
  std::unique_ptr<TmavArcIBStorage> mediator(storage.GetStorageMediator("LOCALHOST"));
  ASSERT_NE(mediator, nullptr);
  ASSERT_NE(mediator.get(), &storage);
  EXPECT_TRUE(mediator->getConnected());
  EXPECT_EQ(Mediators().size(), 1u);
  const std::string dir = (reserveRoot / "Сутки" / "2009").string();
  EXPECT_TRUE(mediator->CreateDirectoryA(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  std::vector<std::string> list;
  std::ofstream(fs::path(dir) / "09-03-17.GDB") << "x";
  EXPECT_TRUE(mediator->GetListFiles(dir, 2009, "*.gdb", list));
  EXPECT_EQ(list, std::vector<std::string>{"09-03-17.gdb"});
  EXPECT_TRUE(mediator->DropStorage());
  EXPECT_TRUE(Mediators().empty());
}
