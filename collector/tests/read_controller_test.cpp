// The controller archive family against the real wtelvar, a simulated controller and a fresh
// storage on the real server: learning, matching, records into the storage, marks and drop files.
#include "collector/read_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/read_configs.h"
#include "catalogue/type_arc_book.h"
#include "collector_fixture.h"
#include "db/query.h"
#include "isolated_env.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/result_codes.h"
#include "mark_refusal.h"
#include "periodic_blob.h"
#include "reopening_writer.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_family.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;
using mav::GlobalListTimerAlarm;

constexpr int32_t kLa = 12;

//! Little-endian hexadecimal text of a script.
struct H {
  std::string s;
  H& u8(uint8_t v) {
    char t[3];
    std::snprintf(t, sizeof t, "%02x", v);
    s += t;
    return *this;
  }
  H& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  H& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  H& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  H& hex(const std::string& text) { return s += text, *this; }
};

uint32_t Short(int h, int m, int s) { return PLC::DateTimeToTimeShort(EncodeDateTime(2026, 3, 14, h, m, s, 0)); }
// Where reading starts without a mark: the storage's three missing days before today.
const uint32_t kFirst = PLC::DateTimeToTimeShort(mav::EncodeDate(2026, 3, 11));

std::string Request13(uint8_t narc, int32_t key, uint32_t start, bool v2 = false) {
  H h;
  h.u8(13).u8(narc).u32(static_cast<uint32_t>(key));
  if (!v2) h.u32(start);
  return h.s;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ControllerReadTest : public ContextTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ContextTest::SetUp();
    Config().Reading = true;
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    storage.AutoReloadObjects = false;
    for (const char* code : {"12:A:1", "12:A:2_макс", "12:A:3", "12:C:1", "12:C:2", "12:D:101", "12:D:102", "12:D:7",
                             "START:12", "STOP:12", "TIME_CHANGE:12"})
      ASSERT_NE(storage.getListPar()->AddToStorage(code, code, 1, 0, 100, 0, false, ""), nullptr) << storage.LastErrorMessage;
    auto* periodic = storage.getListPeriodicArc();
    ASSERT_TRUE(periodic->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 3, "", 1, false, false, tprDay));
    ASSERT_TRUE(periodic->AddToStorage("", taPeriodicCounter, tpMinute, 1, 1100, 30, false, 3, "", 1, false, false, tprDay));
    if (WithEventArchive())
      ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 3, "", false, false, tprDay))
          << storage.LastErrorMessage;
    ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, false)) << storage.LastErrorMessage;
    context->Storage = &storage;
  }
  void TearDown() override {
    system.reset();
    shell.reset();
    mav::WdServ().SetActive(false);
    mav::WdServ().Disconnect();
    mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
    context->Storage = nullptr;
    storage.StopWriteData(mavArcGuidHulmServer);
    storage.Close();
    ContextTest::TearDown();
  }
  virtual bool WithEventArchive() { return true; }
  //! A read configuration of archive narc of a kind (Id).
  int Configure(TmavArcEnumTypeArc kind, int narc, int32_t serverClass = 0, int la = kLa) {
    const int id = storage.getListReadConfigStd()->AddToStorage(la, kind, 0, narc, "пер_5мин", serverClass, true);
    EXPECT_NE(id, 0) << storage.LastErrorMessage;
    return id;
  }
  //! The daemon and a controller of the kind's default class playing the script.
  void Start(TmavArcEnumTypeArc kind, const std::string& script) {
    storage.getListPar()->Reload();
    storage.getListPeriodicArc()->Reload();
    storage.getListNoPeriodicArc()->Reload();
    storage.getListReadConfigStd()->Reload();
    daemon.Settings({"\"RequestTimeout\"=i:3000"});
    ASSERT_NE(daemon.Run(), 0) << daemon.AllOutput();
    char head[64];
    std::snprintf(head, sizeof head, "node %d\nserver 0x%x\n", kLa, mavArcStdDefaultClass(kind));
    ASSERT_TRUE(sim.Run(daemon.Socket(), head + script)) << sim.AllOutput();
    ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
    shell = std::make_unique<mav::TMAVSessClient>();
    shell->Acquire();
    ASSERT_TRUE(mav::test::WaitFor([&] { return shell->IsStarted(); }, mav::test::kEventWaitMs));
    system = std::make_unique<TmavArcReadSystemStd>();
    system->LoadConfig();
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs = mav::test::kEventWaitMs) {
    return mav::test::WaitFor([&] {
      GlobalListTimerAlarm().CheckAllExecute();
      return done();
    }, timeoutMs);
  }
  TmavArcReadServerStd* Server(int i = 0) { return static_cast<TmavArcReadServerStd*>(system->GetServer(i)); }
  TmavArcReadArcStd* Arc(int narc) { return Server()->FindArcByNumber(static_cast<uint8_t>(narc)); }
  static bool Has(TmavArcReadHistoryStateBase& h, const std::string& text) {
    for (const auto& t : Texts(h))
      if (t == text) return true;
    return false;
  }
  //! Waits for an archive's text and the end of the exchange.
  bool WaitText(int narc, const std::string& text) {
    return Pump([&] { return Arc(narc) && Has(*Arc(narc), text) && !Server()->Waiting && Server()->ListNetReq.getCount() == 0; });
  }
  std::string Dump(int narc) {
    std::string all;
    for (const auto& t : Texts(*Server())) all += "S: " + t + "\n";
    if (Arc(narc))
      for (const auto& t : Texts(*Arc(narc))) all += "A: " + t + "\n";
    return all + "--- sim:\n" + sim.AllOutput();
  }
  //! The data requests the controller received, in order, once at least count of them are seen
  //! (its output comes through a pipe of its own).
  std::vector<std::string> Requests(size_t count = 0) {
    mav::test::WaitFor([&] { return AllRequests().size() >= count; }, mav::test::kEventWaitMs);
    return AllRequests();
  }
  std::vector<std::string> AllRequests() {
    std::vector<std::string> requests;
    std::istringstream in(sim.AllOutput());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("data ", 0) != 0) continue;
      requests.push_back(line.substr(line.rfind(' ') + 1));
    }
    return requests;
  }
  std::string Rows(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    std::string all;
    while (q.Fetch()) {
      for (int i = 0; i < q.FieldCount(); ++i) all += (i ? "|" : "") + q.Fields(i).AsString();
      all += ";";
    }
    return all;
  }
  std::string Mark(int id) {
    return Rows("SELECT \"NextKey\", \"LastRecordTime\", \"TimeCreate\", \"IdTypePeriod\", \"Period\" FROM \"mavReadLastStd\" "
                "WHERE \"IdReadConfigStd\" = " + std::to_string(id));
  }
  std::string Events() {
    if (Rows("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mavD_EV_14_03_26'").empty()) return "";
    return Rows("SELECT p.\"Code\", e.\"Value\", e.\"Quality\", CAST(e.\"DateTime\" AS VARCHAR(24)) FROM \"mavD_EV_14_03_26\" e "
                "JOIN \"mavParBook\" p ON p.\"Id\" = e.\"IdParBook\" ORDER BY e.\"DateTime\", p.\"Code\"");
  }
  std::string AnalogAt(const std::string& code, int minuteOfBlob) {
    auto* par = storage.getListPar()->GetParOverCodeAndIdTask(code, 1);
    std::string blob;
    try {
      if (par) blob = mav::test::StoredBlob(temp.Path(), "mavD_PA_00_01_00S14_03_26", 7, par->Id);
    } catch (const std::exception&) {
      // No table: nothing was written that day.
    }
    return blob.size() >= mav::test::AnalogOffset(minuteOfBlob + 1) ? blob.substr(mav::test::AnalogOffset(minuteOfBlob), mav::test::AnalogRecordSize) : "";
  }
  static std::string Analog(double value, DFilling filling) {
    return mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(value, filling));
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::test::Daemon daemon;
  mav::test::Simulator sim;
  std::unique_ptr<mav::TMAVSessClient> shell;
  std::unique_ptr<TmavArcReadSystemStd> system;
};

// An analog archive of version 3: one minute, created at 0x55, parameters 1 (plain) and 2 (maximum).
std::string AnalogV3Script(uint32_t stamp) {
  H connect;
  connect.u8(3).u32(stamp).u8(1).u8(3).u16(1).u32(0x55);
  H pars;
  pars.u8(1).u16(1).u8(1).u16(2).u8(2);
  H records;
  records.u8(1).u16(16);
  records.u32(Short(11, 0, 0)).f32(30.0f).u16(60).f32(1.5f).u16(1);
  records.u32(Short(11, 1, 0)).f32(0).u16(0).f32(9.0f).u16(3);
  records.u32(2).u8(1);
  H empty;
  empty.u8(1).u16(16).u32(2).u8(1);
  return "connect answer " + connect.s + "\ndata 0c answer " + pars.s + "\ndata " + Request13(1, -1, kFirst) +
         " answer " + records.s + "\ndata " + Request13(1, 2, Short(11, 1, 0)) + " answer " + empty.s + "\ndata " +
         Request13(1, -1, Short(10, 0, 0)) + " answer " + empty.s + "\n";
}

TEST_F(ControllerReadTest, AnalogVersion3LearnsOnceWritesValuesAndKeepsTheMark) {
  const int id = Configure(taPeriodicAnalog, 1);
  Start(taPeriodicAnalog, AnalogV3Script(0x11));
  ASSERT_TRUE(WaitText(1, "Полученo 3 записей с 14.03.26 11:00:00 по 14.03.26 11:01:00")) << Dump(1);
  EXPECT_EQ(system->Name, "Aрхивы Телвара");
  EXPECT_EQ(Requests(2), (std::vector<std::string>{"0c", Request13(1, -1, kFirst)}));
  EXPECT_TRUE(Has(*Arc(1), "Запрос данных с датой 11.03.26 00:00:00 и ключем -1. Сетевой обмен...")) << Dump(1);
  EXPECT_EQ(Arc(1)->TypePeriod, tpMinute);
  EXPECT_EQ(Arc(1)->TimeCreate, 0x55u);
  EXPECT_EQ(Arc(1)->GetKindText().find(" c периодом "), Arc(1)->GetKindText().find(' '));
  // Value sum / count, filling count * 100 / 60 seconds.
  EXPECT_EQ(AnalogAt("12:A:1", 60), Analog(0.5, 100));
  EXPECT_EQ(AnalogAt("12:A:2_макс", 60), Analog(1.5, 1));
  EXPECT_EQ(AnalogAt("12:A:2_макс", 61), Analog(3.0, 5));
  EXPECT_EQ(Mark(id), "2|" + std::to_string(Short(11, 1, 0)) + "|85|2|1;");

  // The next connection with the same stamp asks for no list and goes on from the mark.
  Server()->ResetWait();
  ASSERT_TRUE(WaitText(1, "Данных не получено")) << Dump(1);
  EXPECT_EQ(Requests(3), (std::vector<std::string>{"0c", Request13(1, -1, kFirst), Request13(1, 2, Short(11, 1, 0))}));
  EXPECT_EQ(Mark(id), "2|" + std::to_string(Short(11, 1, 0)) + "|85|2|1;");

  // The user moves the position back: the mark loses its key and the next request goes by time.
  Arc(1)->SetLastReadTime(EncodeDateTime(2026, 3, 14, 10, 0, 0, 0));
  EXPECT_EQ(Mark(id), "-1|" + std::to_string(Short(10, 0, 0)) + "|85|2|1;");
  EXPECT_TRUE(Arc(1)->PositionSet);
  const size_t before = Texts(*Arc(1)).size();
  Server()->ResetWait();
  ASSERT_TRUE(Pump([&] { return Texts(*Arc(1)).size() > before && Has(*Arc(1), "Запрос данных с датой 14.03.26 10:00:00 и ключем -1. Сетевой обмен..."); }))
      << Dump(1);
  ASSERT_TRUE(Pump([&] { return AllRequests().size() == 4 && !Server()->Waiting && Server()->ListNetReq.getCount() == 0; })) << Dump(1);
  EXPECT_EQ(AllRequests().back(), Request13(1, -1, Short(10, 0, 0)));
}

TEST_F(ControllerReadTest, ARecordedArchiveIsReadInPortionsFromMarkToMark) {
  const int id = Configure(taPeriodicAnalog, 1);
  H connect;
  connect.u8(3).u32(0x11).u8(1).u8(3).u16(1).u32(0x55);
  std::string script = "connect answer " + connect.s + "\ndata 0c answer 01010001020002\nportion 10\n";
  for (int r = 0; r < 25; ++r) {
    H record;
    record.u32(Short(10, r, 0)).f32(2.0f * r).u16(2).f32(1.0f).u16(r % 2 ? 0 : 60);
    script += "record 1 " + std::to_string(Short(10, r, 0)) + " " + record.s + "\n";
  }
  Start(taPeriodicAnalog, script);
  ASSERT_TRUE(WaitText(1, "Полученo 8 записей с 14.03.26 10:20:00 по 14.03.26 10:24:00")) << Dump(1);
  EXPECT_TRUE(Has(*Arc(1), "Полученo 15 записей с 14.03.26 10:00:00 по 14.03.26 10:09:00"));
  EXPECT_TRUE(Has(*Arc(1), "Полученo 15 записей с 14.03.26 10:10:00 по 14.03.26 10:19:00"));
  EXPECT_EQ(Requests(4), (std::vector<std::string>{"0c", Request13(1, -1, kFirst), Request13(1, 10, Short(10, 9, 0)),
                                                   Request13(1, 20, Short(10, 19, 0))}));
  for (int r : {0, 9, 13, 24}) {
    EXPECT_EQ(AnalogAt("12:A:1", r), Analog(r, 3)) << r;
    const auto none = mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord());  // an empty cell writes nothing
    EXPECT_EQ(AnalogAt("12:A:2_макс", r), r % 2 ? none : Analog(1.0 / 60, 100)) << r;
  }
  EXPECT_EQ(Mark(id), "25|" + std::to_string(Short(10, 24, 0)) + "|85|2|1;");
  EXPECT_FALSE(Has(*Arc(1), "Данных не получено"));

  Server()->ResetWait();
  ASSERT_TRUE(WaitText(1, "Данных не получено")) << Dump(1);
  EXPECT_EQ(Requests(5).back(), Request13(1, 25, Short(10, 24, 0)));
  EXPECT_EQ(Mark(id), "25|" + std::to_string(Short(10, 24, 0)) + "|85|2|1;");
}

TEST_F(ControllerReadTest, AnArchiveListStampOfZeroIsNeverMatched) {
  Configure(taPeriodicAnalog, 1);
  Start(taPeriodicAnalog, AnalogV3Script(0));
  ASSERT_TRUE(Pump([&] { return Has(*Server(), "Соединение установлено"); })) << Dump(1);
  // Matching runs inside the connect answer: had it matched, a request would be on its way.
  EXPECT_EQ(Server()->ListNetReq.getCount(), 0);
  EXPECT_FALSE(Server()->Waiting);
  EXPECT_EQ(Texts(*Arc(1)), std::vector<std::string>{});
  EXPECT_EQ(Requests(), std::vector<std::string>{});
}

// A controller of analog archives of version 2 with the shift bit: archive 1 of a minute's period,
// parameter 3, one record at 11:00 (key 9), then no more.
std::string AnalogVersion2Script() {
  H lists;
  lists.u8(1).u32(0x21).u32(0x22).u8(1).u32(0x66);
  H periods;
  periods.u8(1).u8(1).u16(60).u16(0);
  H pars;
  pars.u8(1).u16(3);
  H records;
  records.u8(1).u16(10).u32(Short(11, 0, 0)).f32(12.0f).u16(30).u32(9).u8(1);
  return "connect answer 82\ndata 0a answer " + lists.s + "\ndata 0b answer " + periods.s + "\ndata 0c answer " +
         pars.s + "\ndata " + Request13(1, -1, 0, true) + " answer " + records.s + "\ndata " +
         Request13(1, 9, 0, true) + " answer 010a000900000001\n";
}

TEST_F(ControllerReadTest, AnalogVersion2LearnsItsListsInThreeRequestsWithTheShiftBit) {
  const int id = Configure(taPeriodicAnalog, 1);
  Start(taPeriodicAnalog, AnalogVersion2Script());
  ASSERT_TRUE(WaitText(1, "Полученo 1 записей с 14.03.26 11:00:00 по 14.03.26 11:00:00")) << Dump(1);
  EXPECT_EQ(Server()->RemoteVersion, 2);
  EXPECT_TRUE(Server()->Shift);
  // Matching waited for both lists: one request of records, six bytes long.
  EXPECT_EQ(Requests(4), (std::vector<std::string>{"0a", "0b", "0c", "0d01ffffffff"}));
  EXPECT_EQ(AnalogAt("12:A:3", 60), Analog(0.4, 50));
  EXPECT_EQ(Mark(id), "9|" + std::to_string(Short(11, 0, 0)) + "|102|2|1;");
  EXPECT_EQ(Server()->ArcListStamp, 0x21u);

  // Unchanged stamps: only the archive list, then records from the mark's key.
  Server()->ResetWait();
  ASSERT_TRUE(WaitText(1, "Данных не получено")) << Dump(1);
  EXPECT_EQ(Requests(6), (std::vector<std::string>{"0a", "0b", "0c", "0d01ffffffff", "0a", "0d0109000000"}));
}

// The user asks to read now while a first connection learns the controller's lists: the archive,
// not matched with them yet, asks for nothing (an answer read with no parameter list would move
// its mark past records never stored); matching asks for its records once.
TEST_F(ControllerReadTest, ReadNowWhileTheListsAreLearntWaitsForTheMatching) {
  const int id = Configure(taPeriodicAnalog, 1);
  Start(taPeriodicAnalog, AnalogVersion2Script());
  // Before the archive list's answer is handled.
  BeforeAnswer(
      *Server(), [] { return true; }, [&] { Act(UserAction::ReadNow, *system, *Arc(1)); });
  ASSERT_TRUE(WaitText(1, "Полученo 1 записей с 14.03.26 11:00:00 по 14.03.26 11:00:00")) << Dump(1);
  EXPECT_EQ(Requests(4), (std::vector<std::string>{"0a", "0b", "0c", "0d01ffffffff"})) << Dump(1);
  EXPECT_EQ(AnalogAt("12:A:3", 60), Analog(0.4, 50));
  EXPECT_EQ(Mark(id), "9|" + std::to_string(Short(11, 0, 0)) + "|102|2|1;");
}

TEST_F(ControllerReadTest, CountersOfVersion2TakeTheirPeriodFromTheDetails) {
  const int id = Configure(taPeriodicCounter, 3);
  H lists;
  lists.u8(1).u32(0x51).u32(0x52).u8(3).u32(0x44);
  H periods;
  periods.u8(1).u8(3).u8(1).u16(1).u16(0);  // unit minus 1: minutes
  H pars;
  pars.u8(1).u16(2);
  H records;
  records.u8(1).u16(8).u32(Short(11, 2, 0)).u32(77).u32(1).u8(1);
  Start(taPeriodicCounter, "connect answer 02\ndata 0a answer " + lists.s + "\ndata 0b answer " + periods.s +
                               "\ndata 0c answer " + pars.s + "\ndata " + Request13(3, -1, 0, true) + " answer " +
                               records.s + "\n");
  ASSERT_TRUE(WaitText(3, "Полученo 1 записей с 14.03.26 11:02:00 по 14.03.26 11:02:00")) << Dump(3);
  EXPECT_FALSE(Server()->Shift);
  EXPECT_EQ(Arc(3)->TypePeriod, tpMinute);
  EXPECT_EQ(Arc(3)->Period, 1);
  EXPECT_EQ(Mark(id), "1|" + std::to_string(Short(11, 2, 0)) + "|68|2|1;");
}

TEST_F(ControllerReadTest, EventsOfVersion3ComeInPortionsWithStatesQualitiesAndTheLostRecordsWarning) {
  mavtest::TempDir srv;
  Config().CreateSRVFile = true;
  Config().SRVPath = QString::fromStdString(srv.path().string());
  const int id = Configure(taEvent, 1);
  H items;
  items.u8(3).u8(1).u32(0x77);
  H first;
  first.u8(1).u16(10);
  first.u16(65535).u32(Short(11, 0, 5)).u16(250).u16(0);
  first.u16(7).u32(Short(11, 0, 6)).u16(0).u16(0x4001);
  first.u32(3).u8(0);
  H second;
  second.u8(1).u16(10);
  second.u16(65534).u32(Short(11, 5, 0)).u16(0).u16(0x8000);
  second.u16(65533).u32(Short(11, 6, 0)).u16(0).u16(0xC002);
  second.u32(6).u8(1);
  Start(taEvent, "connect answer " + items.s + "\ndata " + Request13(1, -1, kFirst) + " answer " + first.s +
                     "\ndata " + Request13(1, 3, kFirst) + " answer " + second.s + "\n");
  ASSERT_TRUE(WaitText(1, "Полученo 2 записей с 14.03.26 11:05:00 по 14.03.26 11:06:00")) << Dump(1);
  EXPECT_TRUE(Has(*Arc(1), "Полученo 2 записей с 14.03.26 11:00:05 по 14.03.26 11:00:06")) << Dump(1);
  EXPECT_TRUE(Has(*Arc(1), "Перед полученными данными с временем 14.03.26 11:05:00 есть потерянные записи в архиве контроллера"))
      << Dump(1);
  EXPECT_EQ(Events(), "START:12|0|192|2026-03-14 11:00:05.2500;"
                      "12:D:7|1|448|2026-03-14 11:00:06.0000;"
                      "STOP:12|0|0|2026-03-14 11:05:00.0000;"
                      "TIME_CHANGE:12|2|0|2026-03-14 11:06:00.0000;");
  EXPECT_EQ(Mark(id), "6|" + std::to_string(Short(11, 6, 0)) + "|119|0|0;");
  // The drop file keeps the states as received.
  const TmavArcDropSource source{kLa, 0, 0x77};
  const double now = mav::Now();
  std::vector<uint8_t> expected;
  for (const auto& block : {mavArcDropHeader(taEvent, tpNone, 0),
                            mavArcDropEventRecord(source, 32769, Short(11, 0, 5), 250, 0, 1, now),
                            mavArcDropEventRecord(source, 7, Short(11, 0, 6), 0, 0x4001, 1, now),
                            mavArcDropEventRecord(source, 32770, Short(11, 5, 0), 0, 0x8000, 1, now),
                            mavArcDropEventRecord(source, 32771, Short(11, 6, 0), 0, 0xC002, 1, now)})
    expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(ReadAll(mavArcDropDir(srv.path().string(), taEvent, tpNone, 0) + "/" + mavArcDropFileName), expected);
}

TEST_F(ControllerReadTest, AnAnswerAFullWriteCacheCannotTakeIsAskedForAgainOnceThereIsRoom) {
  // Written through a write cache bounded at 5 while the marks' table refuses writes: the first
  // portion (10 events) goes into the empty cache whole and waits there with its mark; the next
  // portion finds the cache full and is left untaken. Healed, the first goes in with its mark and
  // the second is asked for again with the same key: every event once.
  const int id = Configure(taEvent, 1);
  mav::test::MarkRefusal refusal(temp.Path(), "mavReadLastStd");
  refusal.Set(true);
  storage.StopWriteData(mavArcGuidHulmServer);
  ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, true, false)) << storage.LastErrorMessage;
  storage.CountRecordBufferOverflow = 5;
  RunningTicks ticks(mav::Now());
  mav::ScopedClock running{ticks};
  constexpr int kEvents = 25;
  H items;
  items.u8(3).u8(1).u32(0x77);
  std::string script = "connect answer " + items.s + "\nportion 10\n";
  for (int e = 0; e < kEvents; ++e) {
    H record;
    record.u16(static_cast<uint16_t>(e % 2 ? 101 : 102)).u32(Short(10, 0, e)).u16(0).u16(static_cast<uint16_t>(e % 2));
    script += "record 1 " + std::to_string(Short(10, 0, e)) + " " + record.s + "\n";
  }
  Start(taEvent, script);
  const std::string full =
      "Кэш записи хранилища заполнен: полученные данные (10 записей) не приняты и будут "
      "запрошены снова, когда в кэше освободится место";
  ASSERT_TRUE(Pump([&] {
    return Has(*Arc(1), full) &&
           mav::test::LogRows("127.0.0.1", temp.Path(), "не записываются после 3 попыток подряд") >= 1;
  })) << Dump(1);
  EXPECT_EQ(Events(), "") << "events committed without their mark";
  EXPECT_EQ(Requests(2), (std::vector<std::string>{Request13(1, -1, kFirst), Request13(1, 10, kFirst)}));

  refusal.Set(false);
  ASSERT_TRUE(Pump([&] { return Mark(id) == "25|" + std::to_string(Short(10, 0, kEvents - 1)) + "|119|0|0;"; }))
      << Dump(1) << Mark(id);
  // The portion left untaken is asked again with its key; so may the next be, when it comes before
  // the cache has room. No key is skipped or asked out of turn.
  auto requests = Requests(4);
  EXPECT_GE(std::count(requests.begin(), requests.end(), Request13(1, 10, kFirst)), 2);
  requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
  EXPECT_EQ(requests,
            (std::vector<std::string>{Request13(1, -1, kFirst), Request13(1, 10, kFirst), Request13(1, 20, kFirst)}));
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(DISTINCT \"DateTime\") FROM \"mavD_EV_14_03_26\""), "25|25;");
  EXPECT_FALSE(Has(
      *Arc(1), "Перед полученными данными с временем 14.03.26 10:00:10 есть потерянные записи в архиве контроллера"));
}

struct CatchUpCase {
  UserAction action;
  bool async;
};
void PrintTo(const CatchUpCase& c, std::ostream* out) {
  *out << ActionName(c.action) << (c.async ? ", async" : ", sync");
}

class CatchUpTest : public ControllerReadTest, public ::testing::WithParamInterface<CatchUpCase> {};

// 30 events answered 10 at a time, each answer 600 ms on its way. While the first travels the user
// asks to read now ("Вычитать все, не ожидая"), or stops and starts the archive, whose new request
// goes out at once: the answer to the request that is no longer the archive's own is dropped, and
// one chain of requests reads every event once.
TEST_P(CatchUpTest, AUserActionWhileAnAnswerTravelsReadsEveryEventOnceInOneChain) {
  if (GetParam().async) {
    storage.StopWriteData(mavArcGuidHulmServer);
    ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, true, false)) << storage.LastErrorMessage;
  }
  RunningTicks ticks(mav::Now());
  mav::ScopedClock running{ticks};
  Config().QueryDataStart = true;
  const int id = Configure(taEvent, 1);
  Configure(taEvent, 2);
  constexpr int kEvents = 30;
  H items;
  items.u8(3).u8(1).u32(0x77).u8(2).u32(0x77);
  std::string script = "connect answer " + items.s + "\nportion 10\npace 600\n";
  for (int e = 0; e < kEvents; ++e) {
    H record;
    record.u16(static_cast<uint16_t>(e % 2 ? 101 : 102)).u32(Short(10, 0, e)).u16(0).u16(static_cast<uint16_t>(e % 2));
    script += "record 1 " + std::to_string(Short(10, 0, e)) + " " + record.s + "\n";
  }
  H other;
  other.u16(7).u32(Short(11, 0, 0)).u16(0).u16(1);
  script += "record 2 " + std::to_string(Short(11, 0, 0)) + " " + other.s + "\n";
  Start(taEvent, script);
  // The controller's first answer is archive 1's first portion; what the user's action sends goes
  // out before it is handled.
  BeforeAnswer(
      *Server(), [] { return true; }, [&] { Act(GetParam().action, *system, *Arc(1)); });
  const std::string last = Request13(1, 20, kFirst);
  ASSERT_TRUE(Pump([&] {
    const auto requests = AllRequests();
    return std::find(requests.begin(), requests.end(), last) != requests.end() && !Server()->Waiting &&
           Server()->ListNetReq.getCount() == 0 && mavArcReadPendingMarks() == 0;
  })) << Dump(1);
  const std::string rows = Rows("SELECT COUNT(*), COUNT(DISTINCT \"DateTime\") FROM \"mavD_EV_14_03_26\"");
  std::printf("%s while the first answer travels, %s writing: %s rows|distinct of %d events\n",
              ActionName(GetParam().action), GetParam().async ? "asynchronous" : "synchronous", rows.c_str(),
              kEvents + 1);
  EXPECT_EQ(rows, std::to_string(kEvents + 1) + "|" + std::to_string(kEvents + 1) + ";");
  std::vector<std::string> ofArchive1;
  for (const auto& r : AllRequests())
    if (r.rfind("0d01", 0) == 0) ofArchive1.push_back(r);
  // Stopped and started, the archive asks again from where it stood; the answer to its first
  // request is dropped.
  std::vector<std::string> chain = {Request13(1, -1, kFirst), Request13(1, 10, kFirst), last};
  if (GetParam().action == UserAction::Restart) chain.insert(chain.begin(), Request13(1, -1, kFirst));
  EXPECT_EQ(ofArchive1, chain) << Dump(1);
  EXPECT_EQ(Mark(id), "30|" + std::to_string(Short(10, 0, kEvents - 1)) + "|119|0|0;");
  for (const auto& text : Texts(*Arc(1))) EXPECT_EQ(text.find("есть потерянные записи"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(WhileAnswered, CatchUpTest,
                         ::testing::Values(CatchUpCase{UserAction::ReadNow, false},
                                           CatchUpCase{UserAction::ReadNow, true},
                                           CatchUpCase{UserAction::Restart, false},
                                           CatchUpCase{UserAction::Restart, true}),
                         [](const auto& info) {
                           return std::string(ActionName(info.param.action)) + (info.param.async ? "Async" : "Sync");
                         });

TEST_F(ControllerReadTest, EventsOfVersion2AskForTheirParametersAndFollowTimeMarks) {
  const int id = Configure(taEvent, 1);
  H items;
  items.u8(1).u32(0x31).u8(1).u32(0x88).u32(0);
  H details;
  details.u8(1).u8(1).u32(0);
  H pars;
  pars.u8(1).u16(101).u16(102);
  H records;
  records.u8(1).u16(6);
  records.u8(0x10).u32(Short(10, 30, 15)).u8(0);  // new base
  records.u8(0x20).u16(500).u8(1).u16(0);         // 102 at 10:30:00.500
  records.u8(0x31).u16(0).u8(1).u16(0x4000);      // start, the minute before
  records.u8(0x20).u16(0).u8(5).u16(0);           // no such index
  records.u32(4).u8(1);
  Start(taEvent, "connect answer 02\ndata 0a answer " + items.s + "\ndata 0b answer " + details.s +
                     "\ndata 1401 answer " + pars.s + "\ndata 0d01ffffffff answer " + records.s + "\n");
  ASSERT_TRUE(WaitText(1, "Полученo 4 записей с 14.03.26 10:30:15 по 14.03.26 10:30:00")) << Dump(1);
  EXPECT_EQ(Requests(4), (std::vector<std::string>{"0a", "0b", "1401", "0d01ffffffff"}));
  EXPECT_TRUE(Has(*Arc(1), "Нет параметра события с индексом 5")) << Dump(1);
  EXPECT_TRUE(Arc(1)->Reading);  // an error without stop
  EXPECT_EQ(Events(), "START:12|0|448|2026-03-14 10:29:00.0000;12:D:102|0|192|2026-03-14 10:30:00.5000;");
  EXPECT_EQ(Mark(id), "4|" + std::to_string(Short(10, 30, 0)) + "|136|0|0;");
}

TEST_F(ControllerReadTest, FaultyAnswersAndMissingArchivesStopOnlyTheirArchive) {
  for (int narc = 1; narc <= 6; ++narc) Configure(taPeriodicAnalog, narc);
  H connect;
  connect.u8(3).u32(0x11);
  for (int narc : {1, 2, 3, 6}) connect.u8(static_cast<uint8_t>(narc)).u8(3).u16(1).u32(0x55);
  connect.u8(5).u8(3).u16(7).u32(0x55);  // no such archive in the storage
  H pars;
  pars.u8(1).u16(1).u8(1).u16(2).u8(2);
  H longer;  // two bytes more per record than the layout
  longer.u8(1).u16(18).u32(Short(11, 0, 0)).f32(6.0f).u16(6).f32(1.0f).u16(1).u16(0xEEEE).u32(1).u8(1);
  std::string script = "connect answer " + connect.s + "\ndata 0c answer " + pars.s + "\n";
  script += "data " + Request13(1, -1, kFirst) + " answer 010a00010203\n";                             // short
  script += "data " + Request13(2, -1, kFirst) + " answer 0100000000000000\n";                         // L = 0
  script += "data " + Request13(3, -1, kFirst) + " answer 010a00" + std::string(20, 'a') + "0100000001\n";  // L < 16
  script += "data " + Request13(6, -1, kFirst) + " answer " + longer.s + "\n";
  Start(taPeriodicAnalog, script);
  ASSERT_TRUE(WaitText(6, "Полученo 2 записей с 14.03.26 11:00:00 по 14.03.26 11:00:00")) << Dump(6);
  const std::string name = storage.getListTypeArc()->GetNameTypeArc(taPeriodicAnalog);
  struct Case {
    int narc;
    std::string text;
  };
  for (const Case& c : {Case{1, "Длина пакета полученных данных и длина записи не согласованы"},
                        Case{2, "Длина полученной записи равна 0"},
                        Case{3, "Длина пакета полученных данных и длина записи не согласованы"},
                        Case{4, "Архив \"" + name + "\" с номером 4 не создан в контроллере"},
                        Case{5, "Архив с периодом " + mavArcGetStrPeriod(tpMinute, 7) + " не создан в хранилище"}}) {
    EXPECT_TRUE(Has(*Arc(c.narc), c.text)) << c.narc << "\n" << Dump(c.narc);
    EXPECT_FALSE(Arc(c.narc)->Reading) << c.narc;
    EXPECT_EQ(Mark(Arc(c.narc)->IdConfig), "") << c.narc;
  }
  EXPECT_TRUE(Arc(6)->Reading);
  EXPECT_EQ(AnalogAt("12:A:1", 60), Analog(1.0, 10));
  EXPECT_EQ(AnalogAt("12:A:2_макс", 60), Analog(1.0, 1));
}

TEST_F(ControllerReadTest, ConfigurationsOfAnotherKindOnTheSameServerMakeNoArchive) {
  Configure(taPeriodicAnalog, 1, 40000);
  Configure(taEvent, 2, 40000);
  Configure(taNoPeriodicAnalog, 3);
  Start(taPeriodicAnalog, "connect drop\n");
  ASSERT_EQ(system->getCount(), 1);
  EXPECT_EQ(Server()->TypeArc, taPeriodicAnalog);
  EXPECT_EQ(Server()->getCount(), 1);
  EXPECT_EQ(Server()->GetName(), "SystemArc=Aрхивы Телвара La=12 InstN=0 ServerClass=40000 TypeArc=" +
                                     GetStringEnumTypeArc(taPeriodicAnalog));
  EXPECT_EQ(system->FindServerOfKind(kLa, 0, taPeriodicAnalog), nullptr);  // not the default class
}

TEST_F(ControllerReadTest, CountersOfVersion4GoToTheStorageAndTheDropFile) {
  mavtest::TempDir srv;
  Config().CreateSRVFile = true;
  Config().SRVPath = QString::fromStdString(srv.path().string());
  const int id = Configure(taPeriodicCounter, 2);
  H connect;
  connect.u8(4).u32(0x41).u8(2).u8(3).u16(1).u32(0x99);
  H pars;
  pars.u8(1).u16(1).u16(2);
  H records;
  records.u8(1).u16(12);
  records.u32(Short(11, 0, 0)).u32(1000).u32(0xFFFFFFFF);
  records.u32(Short(11, 1, 0)).u32(1001).u32(7);
  records.u32(12).u8(1);
  Start(taPeriodicCounter, "connect answer " + connect.s + "\ndata 0c answer " + pars.s + "\ndata " +
                               Request13(2, -1, kFirst) + " answer " + records.s + "\n");
  ASSERT_TRUE(WaitText(2, "Полученo 4 записей с 14.03.26 11:00:00 по 14.03.26 11:01:00")) << Dump(2);
  // Blobs of 1100 bytes: minute m of the day lies in column m / per blob + 1.
  auto counterAt = [&](const std::string& code, int minute) {
    auto* par = storage.getListPar()->GetParOverCodeAndIdTask(code, 1);
    const size_t size = sizeof(TmavArcPeriodicCounterDataRecord), perBlob = 1100 / size;
    const size_t m = 11 * 60 + minute;
    const std::string blob = mav::test::StoredBlob(temp.Path(), "mavD_PC_00_01_00S14_03_26", static_cast<int>(m / perBlob + 1), par->Id);
    return blob.size() >= (m % perBlob + 1) * size ? blob.substr(m % perBlob * size, size) : "";
  };
  const auto counter = [](uint32_t v) { return mav::test::RecordBytes(TmavArcPeriodicCounterDataRecord(v, 100)); };
  EXPECT_EQ(counterAt("12:C:1", 0), counter(1000));
  EXPECT_EQ(counterAt("12:C:2", 0), counter(0xFFFFFFFF));
  EXPECT_EQ(counterAt("12:C:1", 1), counter(1001));
  EXPECT_EQ(counterAt("12:C:2", 1), counter(7));
  EXPECT_EQ(Mark(id), "12|" + std::to_string(Short(11, 1, 0)) + "|153|2|1;");
  const TmavArcDropSource source{kLa, 0, 0x99};
  const double now = mav::Now();
  std::vector<uint8_t> expected;
  for (const auto& block : {mavArcDropHeader(taPeriodicCounter, tpMinute, 1),
                            mavArcDropCounterRecord(source, 1, Short(11, 0, 0), 1000, now),
                            mavArcDropCounterRecord(source, 2, Short(11, 0, 0), 0xFFFFFFFF, now),
                            mavArcDropCounterRecord(source, 1, Short(11, 1, 0), 1001, now),
                            mavArcDropCounterRecord(source, 2, Short(11, 1, 0), 7, now)})
    expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(ReadAll(mavArcDropDir(srv.path().string(), taPeriodicCounter, tpMinute, 1) + "/" + mavArcDropFileName), expected);
}

TEST_F(ControllerReadTest, AFailedStatusStopsTheServer) {
  Configure(taEvent, 1);
  H items;
  items.u8(3).u8(1).u32(0x77);
  Start(taEvent, "connect answer " + items.s + "\ndata " + Request13(1, -1, kFirst) + " answer 020500\n");
  const std::string text = mav::GetStringResultCode(5);
  ASSERT_TRUE(Pump([&] { return Has(*Server(), text) && !Server()->IsConnected(); })) << Dump(1);
  EXPECT_FALSE(Arc(1)->Reading);
  EXPECT_EQ(Events(), "");
}

class NoEventArchiveTest : public ControllerReadTest {
protected:
  bool WithEventArchive() override { return false; }
};

TEST_F(NoEventArchiveTest, EventArchivesMissingHereOrThereAreNamed) {
  Configure(taEvent, 1);
  Configure(taEvent, 2);
  H items;
  items.u8(3).u8(1).u32(0x77);
  Start(taEvent, "connect answer " + items.s + "\n");
  const std::string name = storage.getListTypeArc()->GetNameTypeArc(taEvent);
  ASSERT_TRUE(Pump([&] { return Arc(2) && Has(*Arc(2), "Архив \"" + name + "\" с номером 2 не создан в контроллере"); })) << Dump(2);
  EXPECT_TRUE(Has(*Arc(1), "Архив \"" + name + "\" не создан в хранилище")) << Dump(1);
  EXPECT_EQ(Arc(1)->GetKindText(), name);
}

TEST_F(NoEventArchiveTest, VersionTwoEventArchivesMissingHereOrThereAreNamed) {
  Configure(taEvent, 1);
  Configure(taEvent, 2);
  H items;
  items.u8(1).u32(0x31).u8(1).u32(0x88).u32(0);
  H details;
  details.u8(1).u8(1).u32(0);
  Start(taEvent, "connect answer 02\ndata 0a answer " + items.s + "\ndata 0b answer " + details.s + "\n");
  const std::string name = storage.getListTypeArc()->GetNameTypeArc(taEvent);
  ASSERT_TRUE(Pump([&] { return Arc(2) && Has(*Arc(2), "Архив \"" + name + "\" не создан в контроллере"); })) << Dump(2);
  EXPECT_TRUE(Has(*Arc(1), "Архив дискретов не создан в хранилище")) << Dump(1);
  EXPECT_EQ(Requests(2), (std::vector<std::string>{"0a", "0b"}));
}

class DropFileReadTest : public ControllerReadTest {
protected:
  std::string Dir() { return mavArcDropDir(srv.path().string(), taPeriodicAnalog, tpMinute, 1); }
  mavtest::TempDir srv;
};

TEST_F(DropFileReadTest, ValuesGoOnlyToTheDropFileWhichWaitsForTheTakenOne) {
  Config().CreateSRVFile = true;
  Config().SRVWriteToStorage = false;
  Config().SRVPath = QString::fromStdString(srv.path().string());
  std::filesystem::create_directories(Dir());
  std::ofstream(Dir() + "/DataR.DAD") << "untaken";
  Configure(taPeriodicAnalog, 1);
  Start(taPeriodicAnalog, AnalogV3Script(0x11));
  ASSERT_TRUE(WaitText(1, "Полученo 3 записей с 14.03.26 11:00:00 по 14.03.26 11:01:00")) << Dump(1);
  const TmavArcDropSource source{kLa, 0, 0x55};
  const double now = mav::Now();
  std::vector<uint8_t> expected;
  for (const auto& block : {mavArcDropHeader(taPeriodicAnalog, tpMinute, 1),
                            mavArcDropAnalogRecord(source, 1, Short(11, 0, 0), 30.0f, 60, now),
                            mavArcDropAnalogRecord(source, 2, Short(11, 0, 0), 1.5f, 1, now),
                            mavArcDropAnalogRecord(source, 2, Short(11, 1, 0), 9.0f, 3, now)})
    expected.insert(expected.end(), block.begin(), block.end());
  const std::string filling = Dir() + "/" + mavArcDropFileName;
  EXPECT_EQ(ReadAll(filling), expected);
  EXPECT_EQ(AnalogAt("12:A:1", 60), "");  // nothing in the storage
  // Held back while the previous file is there.
  clock.Advance(1500);
  GlobalListTimerAlarm().CheckAllExecute();
  EXPECT_EQ(ReadAll(filling), expected);
  std::filesystem::remove(Dir() + "/DataR.DAD");
  ASSERT_TRUE(Pump([&] {
    clock.Advance(500);
    return std::filesystem::exists(Dir() + "/DataR.DAD");
  })) << Dump(1);
  EXPECT_EQ(ReadAll(Dir() + "/DataR.DAD"), expected);
  // A new file holds only its header and is never handed over.
  std::filesystem::remove(Dir() + "/DataR.DAD");
  ASSERT_TRUE(Pump([&] {
    clock.Advance(500);
    return std::filesystem::exists(filling);
  }));
  for (int i = 0; i < 4; ++i) {
    clock.Advance(1000);
    GlobalListTimerAlarm().CheckAllExecute();
  }
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/DataR.DAD"));
  EXPECT_EQ(ReadAll(filling).size(), 32u);
}

TEST_F(DropFileReadTest, WithStorageWritingOnValuesGoToBoth) {
  Config().CreateSRVFile = true;
  Config().SRVPath = QString::fromStdString(srv.path().string());
  std::filesystem::create_directories(Dir());
  std::ofstream(Dir() + "/DataR.DAD") << "untaken";
  Configure(taPeriodicAnalog, 1);
  Start(taPeriodicAnalog, AnalogV3Script(0x11));
  ASSERT_TRUE(WaitText(1, "Полученo 3 записей с 14.03.26 11:00:00 по 14.03.26 11:01:00")) << Dump(1);
  EXPECT_EQ(ReadAll(Dir() + "/" + mavArcDropFileName).size(), 32u * 4);
  EXPECT_EQ(AnalogAt("12:A:1", 60), Analog(0.5, 100));
}

TEST_F(DropFileReadTest, AFolderThatCannotBeMadeStopsTheArchive) {
  const std::string blocked = srv.path().string() + "/file";
  std::ofstream(blocked) << "x";
  Config().CreateSRVFile = true;
  Config().SRVPath = QString::fromStdString(blocked);
  const int id = Configure(taPeriodicAnalog, 1);
  Start(taPeriodicAnalog, AnalogV3Script(0x11));
  const std::string prefix = "Ошибка создания SRV файла: " + blocked + "/ArInt/00_01_00/~DataSrv.DAD [";
  ASSERT_TRUE(Pump([&] {
    if (!Arc(1)) return false;
    for (const auto& t : Texts(*Arc(1)))
      if (t.rfind(prefix, 0) == 0) return !Server()->Waiting;
    return false;
  })) << Dump(1);
  EXPECT_FALSE(Arc(1)->Reading);
  EXPECT_EQ(AnalogAt("12:A:1", 60), "");
  EXPECT_EQ(Mark(id), "");
}

}  // namespace
}  // namespace mavArc::test
