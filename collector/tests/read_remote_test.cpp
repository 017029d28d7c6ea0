// The remote storage family against the real wtelvar, a scripted gateway (the simulator with
// exact request bytes) and a fresh local storage on the real server.
#include "collector/read_remote.h"
#include "collector/read_saver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <QProcess>

#include "app/general_helpers.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/read_config_stg.h"
#include "catalogue/read_last.h"
#include "collector_fixture.h"
#include "db/query.h"
#include "isolated_env.h"
#include "kernel/tests/kernel_fixture.h"
#include "mark_refusal.h"
#include "periodic_blob.h"
#include "reopening_writer.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_family.h"
#include "test_paths.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;
using mav::GlobalListTimerAlarm;

constexpr int32_t kLa = 7;

std::string HexOf(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

//! A gateway reply built field by field.
class Reply {
public:
  Reply& Byte(uint8_t b) { return packet_.AppendByte(b), *this; }
  Reply& Word(uint16_t w) { return Byte(static_cast<uint8_t>(w)).Byte(static_cast<uint8_t>(w >> 8)); }
  Reply& DWord(uint32_t d) { return Word(static_cast<uint16_t>(d)).Word(static_cast<uint16_t>(d >> 16)); }
  Reply& Double(double v) { return packet_.AppendDouble(v), *this; }
  Reply& Str(const std::string& s) { return packet_.AllocStringToData(s), *this; }
  //! An entry head: time, task, code, flag.
  Reply& Entry(mav::TDateTime t, uint8_t task, const std::string& code, uint8_t flag) {
    return Double(t).Byte(task).Str(code).Byte(flag);
  }
  std::string Hex() const { return mavArc::test::Hex(packet_.getData(), packet_.getSize()); }

private:
  TmavArcReadNetData packet_;
};

struct ParSpec {
  int32_t task;
  std::string code;
};

class RemoteReadTest : public ContextTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ContextTest::SetUp();
    Config().Reading = true;
    Config().QueryDataStart = true;
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    context->Storage = &storage;
  }
  void TearDown() override {
    context->ForgetObject = {};
    context->ErrorIndicator = {};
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
  //! A source with one archive; the archive configuration's Id.
  int AddConfig(int32_t la, const std::string& alias, const std::string& prefix, TmavArcEnumTypeArc kind,
                TmavArcEnumTypePeriod typePeriod, int32_t period, const std::vector<ParSpec>& pars,
                bool active = true) {
    auto* sources = storage.getListReadConfigStg();
    const int sourceId = sources->AddToStorage(la, alias, prefix);
    EXPECT_NE(sourceId, 0) << storage.LastErrorMessage;
    auto* arcs = sources->GetReadConfigStgOverId(sourceId)->getListReadConfigStgArc();
    const int arcId = arcs->AddToStorage(kind, typePeriod, period, "час_10мин_1час", active);
    EXPECT_NE(arcId, 0) << storage.LastErrorMessage;
    auto* list = arcs->GetReadConfigStgArcOverId(arcId)->getListReadConfigStgPar();
    for (const auto& p : pars) EXPECT_NE(list->AddToStorage(p.code, p.task), 0) << storage.LastErrorMessage;
    return arcId;
  }
  //! The books settle after their change notices; then writing starts (synchronously unless
  //! asked otherwise).
  void StartWriting(bool async = false) {
    mav::test::WaitFor([] { return false; }, 300);
    storage.getListReadConfigStg();
    storage.getListPar();
    storage.getListPeriodicArc();
    storage.getListNoPeriodicArc();
    storage.getListReadLastStg();
    storage.AutoReloadObjects = false;
    ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, async, false)) << storage.LastErrorMessage;
  }
  //! The daemon and the gateway of node 7 with the script's answers.
  void StartGateway(const std::string& script) {
    ASSERT_NE(daemon.Run(), 0) << daemon.AllOutput();
    ASSERT_TRUE(sim.Run(daemon.Socket(), "node 7\nserver 0x864C\n" + script)) << sim.AllOutput();
    ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
    shell = std::make_unique<mav::TMAVSessClient>();
    shell->Acquire();
    ASSERT_TRUE(mav::test::WaitFor([&] { return shell->IsStarted(); }, mav::test::kEventWaitMs));
  }
  void Load() {
    system = std::make_unique<TmavArcReadSystemStg>();
    system->LoadConfig();
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs = mav::test::kEventWaitMs) {
    return mav::test::WaitFor([&] {
      GlobalListTimerAlarm().CheckAllExecute();
      return done();
    }, timeoutMs);
  }
  static bool Has(TmavArcReadHistoryStateBase& h, const std::string& text) {
    const auto texts = Texts(h);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::string Dump() {
    std::string all;
    for (int s = 0; system && s < system->getCount(); ++s) {
      auto* server = system->Get(s);
      all += "--- server " + server->GetName() + ":\n";
      for (const auto& t : Texts(*server)) all += t + "\n";
      for (int a = 0; a < server->getCount(); ++a) {
        all += "--- archive " + std::to_string(a) + ":\n";
        for (const auto& t : Texts(*server->Get(a))) all += t + "\n";
      }
    }
    return all + "--- sim:\n" + sim.AllOutput();
  }
  TmavArcReadServerStg* Server(int i = 0) { return static_cast<TmavArcReadServerStg*>(system->Get(i)); }
  TmavArcReadArcStg* Arc(int i = 0, int server = 0) { return Server(server)->GetArcStg(i); }
  //! The connect answer of a gateway that opened (or not) its storage.
  static std::string ConnectAnswer(bool connected, const std::string& name = "GATE") {
    return Reply().Byte(2).Byte(connected ? 1 : 0).Str(name).Hex();
  }
  //! The names request of a list of remote parameters all still unconfirmed.
  static std::string NamesRequest(uint8_t kind, const std::vector<ParSpec>& pars) {
    TmavArcListNetPar list;
    for (const auto& p : pars) list.Add(new TmavArcNetPar(p.task, p.code));
    return HexOf(mavArcStgNamesRequest(kind, list));
  }
  //! The data requests the gateway saw, oldest first.
  std::vector<std::string> DataSeen() {
    std::vector<std::string> seen;
    std::string line;
    while (!(line = sim.WaitLine("data ", 200)).empty()) seen.push_back(line.substr(line.rfind(' ') + 1));
    return seen;
  }
  int32_t LocalParId(const std::string& code) {
    auto* par = storage.getListPar()->GetParOverCodeAndIdTask(code, mavArcStgLocalTask);
    return par ? par->Id : 0;
  }
  std::string Scalar(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }
  mav::TDateTime MarkOf(int arcConfigId, const std::string& code, int32_t task) {
    auto* source = storage.getListReadConfigStg()->Get(0);
    for (int s = 0; s < storage.getListReadConfigStg()->getCount(); ++s) {
      source = storage.getListReadConfigStg()->Get(s);
      if (auto* arc = source->getListReadConfigStgArc()->GetReadConfigStgArcOverId(arcConfigId)) {
        auto* par = arc->getListReadConfigStgPar()->GetReadConfigStgParOverCodeAndIdTask(code, task);
        if (!par) return -1;
        auto* mark = storage.getListReadLastStg()->GetReadLastStgOverIdReadConfigStgPar(par->Id);
        return mark ? mark->LastDateTime : 0;
      }
    }
    return -1;
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::test::Daemon daemon;
  mav::test::Simulator sim;
  std::unique_ptr<mav::TMAVSessClient> shell;
  std::unique_ptr<TmavArcReadSystemStg> system;
  // Where reading starts without a mark: five missing days before today (14.03.26).
  const mav::TDateTime firstRead = EncodeDateTime(2026, 3, 9, 0, 0, 0, 0);
};

TEST_F(RemoteReadTest, NamesCreateLocalParametersAndRecordsAreCopiedUntilNoMore) {
  // Task 1 code "23" and task 12 code "3" would have one joined key; they stay two parameters.
  const std::vector<ParSpec> pars = {{1, "23"}, {12, "3"}, {1, "MISS"}, {1, "LONG"}};
  const int arcId = AddConfig(kLa, "arc1", "Удал: ", taEvent, tpNone, 0, pars);
  StartWriting();
  const auto t1 = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0), t2 = EncodeDateTime(2026, 3, 14, 10, 5, 0, 0),
             t3 = EncodeDateTime(2026, 3, 14, 10, 7, 0, 0), minute = 1.0 / 1440;
  const std::string names = Reply()
                                .Byte(12).Str("3").Str("Три")
                                .Byte(1).Str("MISS").Str("")
                                .Byte(1).Str("LONG").Str(std::string(120, 'n'))  // too long for the book
                                .Byte(5).Str("ZZ").Str("Чужой")                  // never asked
                                .Byte(1).Str("23").Str("Двадцать три")
                                .Hex();
  // The first records request: both confirmed parameters from the first read time.
  TmavArcStgRecordsRequest first(taEvent, tpNone, 0);
  first.Add(firstRead, 12, "3");
  first.Add(firstRead, 1, "23");
  // A record and "no more" for "3"; a record and a cut for "23"; a record of a parameter not asked.
  const std::string reply1 = Reply()
                                 .Byte(3).Byte(2).Word(5)
                                 .Entry(t1, 12, "3", 1).Word(5).Word(192)
                                 .Entry(t1 + minute, 12, "3", 64)
                                 .Entry(t2, 1, "23", 1).Word(7).Word(0)
                                 .Entry(t2, 9, "X", 1).Word(1).Word(1)
                                 .Entry(t2, 1, "23", 0)
                                 .Hex();
  // The cut parameter alone, from where the cut left it.
  TmavArcStgRecordsRequest second(taEvent, tpNone, 0);
  second.Add(t2, 1, "23");
  const std::string reply2 = Reply().Byte(3).Byte(2).Word(2).Entry(t3, 1, "23", 1).Word(9).Word(192).Entry(t3 + minute, 1, "23", 64).Hex();
  StartGateway("connect answer " + ConnectAnswer(true) + "\n" +                 //
               "data " + NamesRequest(taEvent, pars) + " answer " + names + "\n" +  //
               "data " + HexOf(first.Finish()) + " answer " + reply1 + "\n" +       //
               "data " + HexOf(second.Finish()) + " answer " + reply2 + "\n");
  Load();
  ASSERT_EQ(system->getCount(), 1);
  ASSERT_EQ(Server()->getCount(), 1);
  EXPECT_EQ(Server()->Client->ServerID, 0x864C);
  auto& arc = *Arc();
  ASSERT_TRUE(Pump([&] { return Has(arc, "Получено 1 записей данных и 1 служебных") && !Server()->IsConnected(); }))
      << Dump();

  // The connect data: this computer's name and the alias.
  const std::string connect = sim.WaitLine("connect ");
  EXPECT_EQ(connect.substr(connect.rfind(' ') + 1), HexOf(mavArcStgConnectData(mav::GetComputerNameA(), "arc1")));
  EXPECT_EQ(DataSeen(), (std::vector<std::string>{NamesRequest(taEvent, pars), HexOf(first.Finish()), HexOf(second.Finish())}));
  EXPECT_EQ(Server()->RemoteComputerName, "GATE");
  EXPECT_TRUE(Has(*Server(), "Установлено соединение к хранилищу с псевдонимом \"arc1\" на компьютере \"GATE\""));

  const auto texts = Texts(arc);
  for (const std::string& text :
       {std::string("Инициализация: запрос имен параметров..."),
        std::string("Запрашиваемый параметр с кодом MISS не создан в удаленном хранилище"),
        "Ошибка добавления параметра в хранилище с именем \"Удал: " + std::string(120, 'n') + "\" и кодом \"S7:1:LONG\"",
        std::string("Получен незапрашиваемй параметр"), std::string("Запрос данных из 2 параметров. Сетевой обмен..."),
        std::string("Получены данные на незапрашиваемый параметр с кодом X"),
        std::string("Получено 2 записей данных и 3 служебных"), std::string("Запрос данных из 1 параметров. Сетевой обмен..."),
        std::string("Ожидание сетевого обмена до 14.03.26 12:10:00")})
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), text) != texts.end()) << text << "\n" << Dump();

  // Local parameters in task 3 with the prefix; none for the missing and the failed ones.
  const int32_t three = LocalParId("S7:12:3"), twentyThree = LocalParId("S7:1:23");
  ASSERT_NE(three, 0);
  ASSERT_NE(twentyThree, 0);
  EXPECT_EQ(storage.getListPar()->GetParOverId(three)->Name, "Удал: Три");
  EXPECT_EQ(storage.getListPar()->GetParOverId(twentyThree)->Name, "Удал: Двадцать три");
  EXPECT_EQ(LocalParId("S7:1:MISS"), 0);
  EXPECT_EQ(LocalParId("S7:1:LONG"), 0);
  auto& list = arc.getList();
  EXPECT_EQ(list.GetNetParOverCodeAndTask("MISS", 1)->NameState, 2);
  EXPECT_EQ(list.GetNetParOverCodeAndTask("LONG", 1)->NameState, 3);
  // Back to 255 once nothing was left to ask.
  EXPECT_EQ(list.GetNetParOverCodeAndTask("23", 1)->LastFlag, 255);

  // The records with their states and qualities, each under its own parameter.
  const std::string rows = "SELECT \"IdParBook\" || ':' || CAST(\"Value\" AS INTEGER) || ':' || \"Quality\" FROM \"mavD_EV_14_03_26\" ORDER BY \"DateTime\"";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_14_03_26\""), "3");
  EXPECT_EQ(Scalar(rows), std::to_string(three) + ":5:192");
  EXPECT_EQ(Scalar("SELECT LIST(\"IdParBook\" || ':' || CAST(\"Value\" AS INTEGER) || ':' || \"Quality\", ' ') FROM (SELECT * FROM \"mavD_EV_14_03_26\" ORDER BY \"DateTime\")"),
            std::to_string(three) + ":5:192 " + std::to_string(twentyThree) + ":7:0 " + std::to_string(twentyThree) + ":9:192");
  // Resume marks per parameter: where "no more" said the next read starts.
  EXPECT_NEAR(MarkOf(arcId, "3", 12), t1 + minute, 1e-9);
  EXPECT_NEAR(MarkOf(arcId, "23", 1), t3 + minute, 1e-9);
  EXPECT_EQ(MarkOf(arcId, "MISS", 1), 0);
  // The local event archive was made as the family makes it.
  auto* events = storage.getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->NumberMissingDay, 5);
}

TEST_F(RemoteReadTest, RequestsResumeFromTheMarksAndAReplyWithoutEntriesWaitsForTheNextRead) {
  const std::vector<ParSpec> pars = {{2, "A"}, {2, "B"}};
  const int arcId = AddConfig(kLa, "arc1", "", taNoPeriodicAnalog, tpNone, 0, pars);
  StartWriting();
  // "A" was read up to 09:00 before; "B" never.
  auto* configPars = storage.getListReadConfigStg()->Get(0)->getListReadConfigStgArc()->Get(0)->getListReadConfigStgPar();
  const auto mark = EncodeDateTime(2026, 3, 14, 9, 0, 0, 0);
  ASSERT_NE(storage.getListReadLastStg()->AddToStorage(configPars->GetReadConfigStgParOverCodeAndIdTask("A", 2)->Id, mark, nullptr), 0);
  const std::string names = Reply().Byte(2).Str("A").Str("a").Byte(2).Str("B").Str("b").Hex();
  TmavArcStgRecordsRequest request(taNoPeriodicAnalog, tpNone, 0);
  request.Add(firstRead, 2, "B");
  request.Add(mark, 2, "A");
  StartGateway("connect answer " + ConnectAnswer(true) + "\n" + "data " + NamesRequest(taNoPeriodicAnalog, pars) +
               " answer " + names + "\n" + "data " + HexOf(request.Finish()) + " answer " + Reply().Byte(4).Byte(2).Word(0).Hex() + "\n");
  Load();
  auto& arc = *Arc();
  ASSERT_TRUE(Pump([&] { return Has(arc, "Данных не получено") && !Server()->IsConnected(); })) << Dump();
  EXPECT_EQ(DataSeen(), (std::vector<std::string>{NamesRequest(taNoPeriodicAnalog, pars), HexOf(request.Finish())}));
  // No second request: the archive waits for its next read with every flag back to 255.
  EXPECT_TRUE(Has(arc, "Ожидание сетевого обмена до 14.03.26 12:10:00")) << Dump();
  EXPECT_EQ(arc.getList().GetNetParOverCodeAndTask("A", 2)->LastFlag, 255);
  EXPECT_EQ(arc.getList().GetNetParOverCodeAndTask("B", 2)->LastFlag, 255);
  EXPECT_EQ(arc.GetLastRecordTime(), 0);  // "B" has no mark yet
  EXPECT_EQ(MarkOf(arcId, "A", 2), mark);
}

TEST_F(RemoteReadTest, AReplyWhoseCommitFailsIsRolledBackReportedAndAskedAgainFromTheStoredMark) {
  const std::vector<ParSpec> pars = {{2, "A"}};
  const int arcId = AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, pars);
  // The next commit of a transaction that moved a mark is refused by the server (a sequence, so
  // that the refusal is counted even though its transaction fails).
  {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteWait);
    mav::db::Query q(tr);
    for (const char* sql : {"CREATE EXCEPTION \"TestRefused\" 'commit refused'", "CREATE SEQUENCE \"TestRefusals\"",
                            "CREATE TRIGGER \"TestMarkMoved\" FOR \"mavReadLastStg\" AFTER INSERT OR UPDATE AS BEGIN "
                            "RDB$SET_CONTEXT('USER_TRANSACTION', 'TestMarkMoved', '1'); END",
                            "CREATE TRIGGER \"TestRefuseCommit\" ON TRANSACTION COMMIT AS BEGIN "
                            "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'TestMarkMoved') = '1') THEN "
                            "IF (GEN_ID(\"TestRefusals\", -1) >= 0) THEN EXCEPTION \"TestRefused\"; END",
                            "ALTER SEQUENCE \"TestRefusals\" RESTART WITH 1"}) {
      q.ExecQuery(sql);
      q.Close();
      tr.CommitRetaining();
    }
    tr.Commit();
  }
  // An attachment takes the database's triggers when it is made.
  storage.Close();
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  StartWriting();
  const auto t1 = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0), minute = 1.0 / 1440;
  TmavArcStgRecordsRequest request(taEvent, tpNone, 0);
  request.Add(firstRead, 2, "A");
  const std::string reply =
      Reply().Byte(3).Byte(2).Word(2).Entry(t1, 2, "A", 1).Word(5).Word(192).Entry(t1 + minute, 2, "A", 64).Hex();
  StartGateway("connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taEvent, pars) + " answer " +
               Reply().Byte(2).Str("A").Str("a").Hex() + "\ndata " + HexOf(request.Finish()) + " answer " + reply +
               "\n");
  Load();
  auto& arc = *Arc();
  const auto refused = [&] {
    for (const auto& text : Texts(arc))
      if (text.find("Ошибка фиксации данных в хранилище") != std::string::npos &&
          text.find("commit refused") != std::string::npos &&
          text.find("Данные будут запрошены повторно") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(Pump([&] { return refused() && !Server()->IsConnected(); })) << Dump();
  // Nothing of the reply stayed, and nothing was asked at once: the archive waits for its time.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_14_03_26\""), "0");
  EXPECT_EQ(MarkOf(arcId, "A", 2), 0);
  EXPECT_EQ(DataSeen(), (std::vector<std::string>{NamesRequest(taEvent, pars), HexOf(request.Finish())}));
  EXPECT_NE(storage.LastErrorMessage.find("commit refused"), std::string::npos) << storage.LastErrorMessage;

  // Then the same request from the stored mark (none: the first read time) stores the reply once.
  Server()->ResetWait();
  ASSERT_TRUE(Pump([&] { return std::abs(MarkOf(arcId, "A", 2) - (t1 + minute)) < 1e-9; })) << Dump();
  EXPECT_EQ(DataSeen(), (std::vector<std::string>{NamesRequest(taEvent, pars), HexOf(request.Finish())}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_14_03_26\""), "1");
}

TEST_F(RemoteReadTest, EveryKindWritesItsValueWithItsFillingOrQuality) {
  // One gateway, five archives of one parameter each.
  struct Kind {
    TmavArcEnumTypeArc kind;
    TmavArcEnumTypePeriod typePeriod;
    int32_t period;
    std::string value;  // the value bytes of flag 1
  };
  const std::vector<Kind> kinds = {
      {taPeriodicAnalog, tpMinute, 1, Reply().Double(12.5).Word(100).Hex()},
      {taPeriodicCounter, tpMinute, 1, Reply().DWord(42).Word(50).Hex()},
      {taEvent, tpNone, 0, Reply().Word(3).Word(192).Hex()},
      {taNoPeriodicAnalog, tpNone, 0, Reply().Double(1.5).Word(0).Hex()},
      {taNoPeriodicCounter, tpNone, 0, Reply().DWord(7).Word(192).Hex()},
  };
  const std::vector<ParSpec> pars = {{2, "P"}};
  const auto t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  std::string script = "connect answer " + ConnectAnswer(true) + "\n";
  for (const auto& k : kinds) {
    AddConfig(kLa, "arc1", "", k.kind, k.typePeriod, k.period, pars);
    script += "data " + NamesRequest(k.kind, pars) + " answer " + Reply().Byte(2).Str("P").Str("Пар").Hex() + "\n";
    TmavArcStgRecordsRequest request(k.kind, k.typePeriod, k.period);
    request.Add(firstRead, 2, "P");
    Reply reply;
    reply.Byte(k.kind).Byte(2);
    if (k.typePeriod != tpNone) reply.Byte(k.typePeriod).Word(static_cast<uint16_t>(k.period));
    reply.Word(2).Entry(t, 2, "P", 1);
    script += "data " + HexOf(request.Finish()) + " answer " + reply.Hex() + k.value +
              Reply().Entry(t + 1.0 / 1440, 2, "P", 64).Hex() + "\n";
  }
  StartWriting();
  StartGateway(script);
  Load();
  // Five sources with the same La and alias share one server; each archive keeps its own source.
  ASSERT_EQ(system->getCount(), 1);
  ASSERT_EQ(Server()->getCount(), 5);
  ASSERT_TRUE(Pump([&] {
    for (int i = 0; i < Server()->getCount(); ++i)
      if (!Has(*Arc(i), "Получено 1 записей данных и 1 служебных")) return false;
    return !Server()->IsConnected();
  })) << Dump();
  for (int i = 0; i < Server()->getCount(); ++i)
    EXPECT_FALSE(Has(*Arc(i), "Нет конфигурации вычитывания архива")) << i;
  const int32_t par = LocalParId("S7:2:P");
  ASSERT_NE(par, 0);
  // The periodic record in its blob and slot.
  auto stored = [&](TmavArcEnumTypeArc kind, const std::string& table, size_t size) {
    auto* archive = storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(kind, tpMinute, 1);
    if (!archive) return std::string("no archive");
    uint16_t blob = 0, record = 0;
    archive->GetNumberFieldAndRecord(t, blob, record);
    const std::string bytes = mav::test::StoredBlob(temp.Path(), table, blob, par);
    return bytes.size() < (record + 1u) * size ? std::string("short blob") : bytes.substr(record * size, size);
  };
  EXPECT_EQ(stored(taPeriodicAnalog, "mavD_PA_00_01_00S14_03_26", 11),
            mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(12.5, 100)));
  EXPECT_EQ(stored(taPeriodicCounter, "mavD_PC_00_01_00S14_03_26", 7),
            mav::test::RecordBytes(TmavArcPeriodicCounterDataRecord(42, 50)));
  EXPECT_EQ(Scalar("SELECT CAST(\"Value\" AS INTEGER) || ':' || \"Quality\" FROM \"mavD_EV_14_03_26\""), "3:192");
  EXPECT_EQ(Scalar("SELECT CAST(\"Value\" * 10 AS INTEGER) || ':' || \"Quality\" FROM \"mavD_NA_14_03_26\""), "15:0");
  EXPECT_EQ(Scalar("SELECT CAST(\"Value\" AS INTEGER) || ':' || \"Quality\" FROM \"mavD_NC_14_03_26\""), "7:192");
  // The periodic archives were made with the family's values.
  auto* analog = storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1);
  ASSERT_NE(analog, nullptr);
  EXPECT_EQ(analog->NumberMissingDay, 5);
  EXPECT_EQ(analog->IntervalFlushBuffers, 300u);
}

TEST_F(RemoteReadTest, ARefusedAliasIsAnErrorWithAlarmAndNothingIsAsked) {
  AddConfig(kLa, "nothere", "", taEvent, tpNone, 0, {{1, "A"}});
  StartWriting();
  StartGateway("connect answer " + ConnectAnswer(false, "GATE") + "\ndata * answer 00\n");
  int lit = 0;
  context->ErrorIndicator = [&] { ++lit; };
  Load();
  const std::string text = "Невозможно установить соединение к хранилищу с псевдонимом \"nothere\" на компьютере \"GATE\"";
  ASSERT_TRUE(Pump([&] { return Has(*Server(), text) && !Server()->IsConnected(); })) << Dump();
  EXPECT_EQ(DataSeen(), std::vector<std::string>{});
  const auto& history = Server()->getListHistory();
  bool alarmed = false;
  for (int i = 0; i < history.getCount(); ++i)
    if (history.Get(i)->Text == text) alarmed = history.Get(i)->Alarm && history.Get(i)->Type == esError;
  EXPECT_TRUE(alarmed);
  EXPECT_GE(lit, 1);
  EXPECT_FALSE(Has(*Server(), "Остановлен. Рассоединение [" + text + "]"));  // no stop
}

TEST_F(RemoteReadTest, AGatewayThatMakesNoProgressIsNotAskedForEver) {
  // Names: the reply answers neither parameter asked, so both count as missing; records of
  // another archive: a cut at the same time twice ends the period instead of a tight loop.
  const std::vector<ParSpec> silent = {{1, "A"}, {1, "B"}};
  const std::vector<ParSpec> stuck = {{1, "C"}};
  AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, silent);
  AddConfig(kLa, "arc1", "", taNoPeriodicCounter, tpNone, 0, stuck);
  StartWriting();
  const auto cut = EncodeDateTime(2026, 3, 14, 8, 0, 0, 0);
  TmavArcStgRecordsRequest first(taNoPeriodicCounter, tpNone, 0), again(taNoPeriodicCounter, tpNone, 0);
  first.Add(firstRead, 1, "C");
  again.Add(cut, 1, "C");
  const std::string cutReply = Reply().Byte(5).Byte(2).Word(1).Entry(cut, 1, "C", 0).Hex();
  StartGateway("connect answer " + ConnectAnswer(true) + "\n" +                                                //
               "data " + NamesRequest(taEvent, silent) + " answer " + Reply().Byte(9).Str("Z").Str("z").Hex() + "\n" +  //
               "data " + NamesRequest(taNoPeriodicCounter, stuck) + " answer " + Reply().Byte(1).Str("C").Str("c").Hex() + "\n" +
               "data " + HexOf(first.Finish()) + " answer " + cutReply + "\n" +  //
               "data " + HexOf(again.Finish()) + " answer " + cutReply + "\n");
  Load();
  ASSERT_EQ(Server()->getCount(), 2);
  auto* events = Server()->FindArc(taEvent, tpNone, 0);
  auto* counters = Server()->FindArc(taNoPeriodicCounter, tpNone, 0);
  ASSERT_TRUE(Pump([&] {
    return Has(*events, "Ожидание сетевого обмена до 14.03.26 12:10:00") &&
           Has(*counters, "Ожидание сетевого обмена до 14.03.26 12:10:00") && !Server()->IsConnected();
  })) << Dump();
  EXPECT_EQ(DataSeen().size(), 4u) << Dump();
  EXPECT_EQ(events->getList().GetNetParOverCodeAndTask("A", 1)->NameState, 2);
  EXPECT_EQ(events->getList().GetNetParOverCodeAndTask("B", 1)->NameState, 2);
  EXPECT_TRUE(Has(*events, "Запрашиваемый параметр с кодом A не создан в удаленном хранилище"));
  EXPECT_TRUE(Has(*events, "Получен незапрашиваемй параметр")) << Dump();
  EXPECT_EQ(counters->getList().GetNetParOverCodeAndTask("C", 1)->LastFlag, 255);
  // Each waits for its next read once: the wait is armed for that time, not for now.
  for (auto* arc : {events, counters}) {
    const auto texts = Texts(*arc);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Ожидание сетевого обмена до 14.03.26 12:10:00"), 1) << Dump();
  }
}

TEST_F(RemoteReadTest, AWideTaskTravelsAsItsLowByteAndAnUnconfiguredParameterIsLeftOut) {
  const std::vector<ParSpec> pars = {{2, "A"}, {259, "X"}, {2, "B"}};
  AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, pars);
  StartWriting();
  Load();  // no kernel yet: nothing is asked
  // "B" leaves the configuration without a reload: it is no longer asked for records.
  auto* configPars = storage.getListReadConfigStg()->Get(0)->getListReadConfigStgArc()->Get(0)->getListReadConfigStgPar();
  int index = 0;
  ASSERT_NE(configPars->GetReadConfigStgParOverCodeAndIdTask("B", 2, index), nullptr);
  configPars->Delete(index);
  const std::string names = Reply().Byte(2).Str("A").Str("a").Byte(3).Str("X").Str("x").Byte(2).Str("B").Str("b").Hex();
  TmavArcStgRecordsRequest request(taEvent, tpNone, 0);
  request.Add(firstRead, 259, "X");  // travels as 3
  request.Add(firstRead, 2, "A");
  const auto t = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  const std::string reply = Reply().Byte(3).Byte(2).Word(2).Entry(t, 3, "X", 1).Word(4).Word(192).Entry(t, 2, "A", 64).Hex();
  TmavArcStgRecordsRequest next(taEvent, tpNone, 0);
  next.Add(t, 259, "X");
  StartGateway("connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taEvent, pars) + " answer " + names +
               "\ndata " + HexOf(request.Finish()) + " answer " + reply + "\ndata " + HexOf(next.Finish()) +
               " answer " + Reply().Byte(3).Byte(2).Word(1).Entry(t, 3, "X", 64).Hex() + "\n");
  ASSERT_TRUE(Pump([&] { return Has(*Arc(), "Получено 1 служебных записей") && !Server()->IsConnected(); })) << Dump();
  EXPECT_EQ(NamesRequest(taEvent, pars).substr(4, 2), "03");  // the first one asked is task 259
  EXPECT_EQ(DataSeen(), (std::vector<std::string>{NamesRequest(taEvent, pars), HexOf(request.Finish()), HexOf(next.Finish())}));
  const int32_t x = LocalParId("S7:259:X");
  ASSERT_NE(x, 0);
  EXPECT_NE(LocalParId("S7:2:B"), 0);  // its name was still confirmed
  EXPECT_EQ(Scalar("SELECT \"IdParBook\" || ':' || CAST(\"Value\" AS INTEGER) FROM \"mavD_EV_14_03_26\""),
            std::to_string(x) + ":4");
}

TEST_F(RemoteReadTest, AReloadKeepsServersAndArchivesAndDropsWhatWentAway) {
  const int first = AddConfig(kLa, "arc1", "Pre ", taPeriodicAnalog, tpMinute, 1, {{1, "A"}});
  AddConfig(kLa, "arc2", "", taEvent, tpNone, 0, {{1, "B"}});
  AddConfig(kLa + 1, "arc1", "", taEvent, tpNone, 0, {});  // no parameters: skipped
  // The storage's own event archive keeps its settings; the missing minute archive is made.
  ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 30, "", false, false, tprDay), nullptr);
  StartWriting();
  Load();
  EXPECT_EQ(storage.getListNoPeriodicArc()->GetArcOverType(taEvent)->NumberMissingDay, 30);
  EXPECT_EQ(Scalar("SELECT LIST(\"NumberMissingDay\") FROM \"mavNoPeriodicArcBook\" WHERE \"IdTypeArc\" = 3"), "30");
  ASSERT_NE(storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1), nullptr);
  ASSERT_EQ(system->getCount(), 2);  // one per La and alias
  auto* server = static_cast<TmavArcReadServerStg*>(system->Get(0));
  auto* other = static_cast<TmavArcReadServerStg*>(system->Get(1));
  if (server->Alias != "arc1") std::swap(server, other);
  EXPECT_EQ(server->PrefixNamePar, "Pre ");
  ASSERT_EQ(server->getCount(), 1);
  auto* arc = server->GetArcStg(0);
  EXPECT_EQ(arc->IdConfig, first);
  EXPECT_EQ(arc->GetName(), server->GetName() + " TypeArc=" + GetStringEnumTypeArc(taPeriodicAnalog) +
                                " PeriodArc=" + mavArcGetStrPeriod(tpMinute, 1) + " PeriodRead=час_10мин_1час");
  EXPECT_NE(arc->GetKindText().find(" c периодом "), std::string::npos) << arc->GetKindText();  // Latin c
  EXPECT_EQ(other->GetArcStg(0)->GetKindText(), storage.getListTypeArc()->GetNameTypeArc(taEvent));
  // The second source goes away: its server goes; the first one's server and archive stay.
  auto* sources = storage.getListReadConfigStg();
  for (int i = sources->getCount() - 1; i >= 0; --i)
    if (sources->Get(i)->Alias == "arc2") sources->Delete(i);
  system->LoadConfig();
  ASSERT_EQ(system->getCount(), 1);
  EXPECT_EQ(system->Get(0), server);
  EXPECT_EQ(server->GetArcStg(0), arc);
  EXPECT_EQ(arc->getList().getCount(), 1);
}

TEST_F(RemoteReadTest, ASelectiveReadStartsAtItsBeginningAndLeavesTheMarksAlone) {
  const std::vector<ParSpec> pars = {{1, "A"}, {1, "B"}};
  const int arcId = AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, pars, false);
  StartWriting();
  Config().SelectiveFrom = EncodeDateTime(2026, 3, 14, 8, 0, 0, 0);
  Config().SelectiveTo = mavArcMaxDateTime;
  const auto from = Config().SelectiveFrom, t = EncodeDateTime(2026, 3, 14, 9, 0, 0, 0),
             end = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  TmavArcStgRecordsRequest first(taEvent, tpNone, 0);
  first.Add(from, 1, "B");
  first.Add(from, 1, "A");
  // "A" is cut at its record; "B" has no more. The next request asks "A" from its own point.
  const std::string reply1 = Reply().Byte(3).Byte(2).Word(3).Entry(t, 1, "A", 1).Word(2).Word(192).Entry(t, 1, "A", 0).Entry(end, 1, "B", 64).Hex();
  TmavArcStgRecordsRequest second(taEvent, tpNone, 0);
  second.Add(t, 1, "A");
  StartGateway("connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taEvent, pars) + " answer " +
               Reply().Byte(1).Str("A").Str("a").Byte(1).Str("B").Str("b").Hex() + "\ndata " + HexOf(first.Finish()) +
               " answer " + reply1 + "\ndata " + HexOf(second.Finish()) + " answer " +
               Reply().Byte(3).Byte(2).Word(1).Entry(end, 1, "A", 64).Hex() + "\n");
  Load();
  auto& arc = *Arc();
  EXPECT_FALSE(Server()->IsActive());
  arc.SetSelectiveRead(true);
  ASSERT_TRUE(arc.Selective);
  ASSERT_TRUE(Pump([&] { return Has(arc, "Получено 1 служебных записей") && !Server()->IsConnected(); })) << Dump();
  EXPECT_EQ(DataSeen(), (std::vector<std::string>{NamesRequest(taEvent, pars), HexOf(first.Finish()), HexOf(second.Finish())}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_14_03_26\""), "1");
  EXPECT_EQ(MarkOf(arcId, "A", 1), 0);  // a selective read writes no marks
  EXPECT_EQ(MarkOf(arcId, "B", 1), 0);
}

// The clock in place, with ticks that move on one millisecond each time they are read: a write
// pass's budget then runs out after a fixed number of steps.
class SteppingClock : public mav::Clock {
public:
  mav::TDateTime Now() const override { return now_; }
  uint32_t TickCount() const override { return ticks_++; }

private:
  mav::TDateTime now_ = mav::Now();
  mutable uint32_t ticks_ = mav::GetTickCount();
};

TEST_F(RemoteReadTest, WhateverPartOfAReplyIsStoredTheStoredMarkResumesAfterIt) {
  // "A": a value every second; "B": one value, then pairs of values sharing a time. Written
  // asynchronously in passes of about 50 rows, so that passes end inside the reply. The gateway
  // serves from a request's start on, that time included: a collector restarted at any moment
  // asks from the stored mark, so no stored row of a parameter may lie at or after its mark.
  const std::vector<ParSpec> pars = {{2, "A"}, {2, "B"}};
  const int arcId = AddConfig(kLa, "arc1", "", taNoPeriodicAnalog, tpNone, 0, pars);
  StartWriting(true);
  SteppingClock stepping;
  mav::ScopedClock steppingClock{stepping};
  storage.WriteTimeLimit = 2;
  const auto t0 = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0), tb = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  const mav::TDateTime second = 1.0 / mav::SecsPerDay, ms = second / 1000;
  constexpr int kA = 60, kPairs = 30;
  Reply entries;
  for (int i = 0; i < kA; ++i) entries.Entry(t0 + i * second, 2, "A", 1).Double(i).Word(192);
  const mav::TDateTime endA = t0 + (kA - 1) * second + ms;
  entries.Entry(endA, 2, "A", 64);
  entries.Entry(tb, 2, "B", 1).Double(1000).Word(192);
  for (int k = 1; k <= kPairs; ++k)
    for (int j = 0; j < 2; ++j) entries.Entry(tb + k * second, 2, "B", 1).Double(1000 + 2 * k + j).Word(192);
  const mav::TDateTime endB = tb + kPairs * second + ms;
  entries.Entry(endB, 2, "B", 64);
  const int rows = kA + 1 + 2 * kPairs;
  TmavArcStgRecordsRequest request(taNoPeriodicAnalog, tpNone, 0);
  request.Add(firstRead, 2, "B");
  request.Add(firstRead, 2, "A");
  StartGateway("connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taNoPeriodicAnalog, pars) +
               " answer " + Reply().Byte(2).Str("A").Str("a").Byte(2).Str("B").Str("b").Hex() + "\ndata " +
               HexOf(request.Finish()) + " answer " + Reply().Byte(4).Byte(2).Word(rows + 2).Hex() + entries.Hex() +
               "\n");
  auto* configPars =
      storage.getListReadConfigStg()->Get(0)->getListReadConfigStgArc()->Get(0)->getListReadConfigStgPar();
  const int markA = configPars->GetReadConfigStgParOverCodeAndIdTask("A", 2)->Id;
  const int markB = configPars->GetReadConfigStgParOverCodeAndIdTask("B", 2)->Id;
  Load();
  // Each look: the rows stored, and per parameter its mark and its rows at or after it.
  std::string seen;
  int stored = 0, looks = 0, partLooks = 0, wrongLooks = 0;
  const auto look = [&] {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.StartWithParams("read\nconcurrency");
    const auto scalar = [&](const std::string& sql) {
      mav::db::Query q(tr);
      q.ExecQuery(sql);
      return q.Fetch() && !q.Fields(0).IsNull() ? q.Fields(0).AsString() : std::string();
    };
    if (scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mavD_NA_14_03_26'") == "0") return;
    ++looks;
    stored = std::stoi(scalar("SELECT COUNT(*) FROM \"mavD_NA_14_03_26\""));
    if (stored > 0 && stored < rows) ++partLooks;
    bool wrong = false;
    std::string state = std::to_string(stored) + " rows;";
    for (const auto& [code, id] : {std::pair<std::string, int>{"A", markA}, {"B", markB}}) {
      const std::string mark =
          "(SELECT \"LastDateTime\" FROM \"mavReadLastStg\" WHERE \"IdReadConfigStgPar\" = " + std::to_string(id) + ")";
      const std::string after = scalar("SELECT COUNT(*) FROM \"mavD_NA_14_03_26\" WHERE \"IdParBook\" = " +
                                       std::to_string(LocalParId("S7:2:" + code)) + " AND (" + mark +
                                       " IS NULL OR \"DateTime\" >= " + mark + ")");
      state += " " + code + " mark " + scalar("SELECT CAST(" + mark + " AS VARCHAR(30)) FROM RDB$DATABASE") + ", " +
               after + " at or after it;";
      wrong = wrong || after != "0";
    }
    if (wrong) {
      ++wrongLooks;
      seen += state + "\n";
    }
  };
  // Done once every row is stored and each mark is where "no more" put it.
  ASSERT_TRUE(Pump([&] {
    look();
    return stored == rows && std::abs(MarkOf(arcId, "A", 2) - endA) < 1e-9 &&
           std::abs(MarkOf(arcId, "B", 2) - endB) < 1e-9;
  })) << stored
      << " rows\n"
      << seen << Dump();
  EXPECT_EQ(wrongLooks, 0) << "of " << looks << " looks:\n" << seen;
  // The reply was stored in parts, and some look saw one.
  EXPECT_GE(partLooks, 1);
  EXPECT_EQ(
      Scalar(
          "SELECT COUNT(DISTINCT \"IdParBook\" || '@' || \"DateTime\" || '=' || \"Value\") FROM \"mavD_NA_14_03_26\""),
      std::to_string(rows));
}

TEST_F(RemoteReadTest, ARefusedMarkHoldsItsRecordsAndAFullCacheLeavesTheReplyToBeAskedAgain) {
  // The marks' table refuses writes: the records wait in the write cache with their marks, pass
  // after pass. The cache is bounded at 5: the first reply (20 records, then a cut) goes into the
  // empty cache whole; the second finds it full and is left untaken. Healed, the records and their
  // marks go in, the second reply is asked again and taken, and a reader started anew asks from
  // after the last record: every record stored once.
  const std::vector<ParSpec> pars = {{2, "A"}};
  const int arcId = AddConfig(kLa, "arc1", "", taNoPeriodicAnalog, tpNone, 0, pars);
  // The first mark, before any record waits, is written at once: only those behind records wait.
  mav::test::MarkRefusal refusal(temp.Path(), "mavReadLastStg",
                                 "NEW.\"LastDateTime\" > CAST('2026-03-14 10:00:00' AS TIMESTAMP)");
  refusal.Set(true);
  StartWriting(true);
  storage.CountRecordBufferOverflow = 5;
  RunningTicks ticks(mav::Now());
  mav::ScopedClock running{ticks};
  const auto t0 = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  const mav::TDateTime second = 1.0 / mav::SecsPerDay;
  constexpr int kFirst = 20, kSecond = 10;
  Reply reply1;
  reply1.Byte(4).Byte(2).Word(kFirst + 1);
  for (int i = 0; i < kFirst; ++i) reply1.Entry(t0 + i * second, 2, "A", 1).Double(i).Word(192);
  reply1.Entry(t0 + kFirst * second, 2, "A", 0);
  Reply reply2;
  reply2.Byte(4).Byte(2).Word(kSecond + 1);
  for (int i = kFirst; i < kFirst + kSecond; ++i) reply2.Entry(t0 + i * second, 2, "A", 1).Double(i).Word(192);
  const mav::TDateTime end = t0 + (kFirst + kSecond) * second;
  reply2.Entry(end, 2, "A", 64);
  TmavArcStgRecordsRequest request1(taNoPeriodicAnalog, tpNone, 0), request2(taNoPeriodicAnalog, tpNone, 0),
      request3(taNoPeriodicAnalog, tpNone, 0);
  request1.Add(firstRead, 2, "A");
  request2.Add(t0 + kFirst * second, 2, "A");
  request3.Add(end, 2, "A");
  StartGateway("connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taNoPeriodicAnalog, pars) +
               " answer " + Reply().Byte(2).Str("A").Str("a").Hex() + "\ndata " + HexOf(request1.Finish()) +
               " answer " + reply1.Hex() + "\ndata " + HexOf(request2.Finish()) + " answer " + reply2.Hex() +
               "\ndata " + HexOf(request3.Finish()) + " answer " +
               Reply().Byte(4).Byte(2).Word(1).Entry(end, 2, "A", 64).Hex() + "\n");
  Load();
  auto& arc = *Arc();
  const std::string full = "Кэш записи хранилища заполнен: полученные данные (" + std::to_string(kSecond + 1) +
                           " записей) не приняты и будут запрошены снова, когда в кэше освободится место";
  const auto tenPasses = [&] {
    return mav::test::LogRows("127.0.0.1", temp.Path(), "не записываются после 10 попыток подряд");
  };
  ASSERT_TRUE(Pump([&] { return Has(arc, full) && tenPasses() >= 1; })) << Dump();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mavD_NA_14_03_26'") == "0"
                ? "0"
                : Scalar("SELECT COUNT(*) FROM \"mavD_NA_14_03_26\""),
            "0")
      << "records committed without their marks";
  EXPECT_TRUE(Server()->IsConnected()) << "the session is kept while the reply waits for room";
  const auto texts = Texts(arc);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Отметка последнего вычитывания не записывается в хранилище: \"", 0) == 0 &&
           t.find("the mark is refused") != std::string::npos;
  })) << Dump();
  EXPECT_GE(mav::test::LogRows("127.0.0.1", temp.Path(), "не записываются после 3 попыток подряд"), 1);

  refusal.Set(false);
  ASSERT_TRUE(Pump([&] { return std::abs(MarkOf(arcId, "A", 2) - end) < 1e-9 && !Server()->IsConnected(); })) << Dump();
  EXPECT_TRUE(Has(arc, "Отметка последнего вычитывания записана в хранилище")) << Dump();
  EXPECT_EQ(DataSeen(), (std::vector<std::string>{NamesRequest(taNoPeriodicAnalog, pars), HexOf(request1.Finish()),
                                                  HexOf(request2.Finish()), HexOf(request2.Finish())}));

  // Started anew (as after a restart), the reader asks from its stored mark.
  system.reset();
  storage.StopWriteData(mavArcGuidHulmServer);
  StartWriting(true);
  Load();
  ASSERT_TRUE(Pump([&] { return Has(*Arc(), "Получено 1 служебных записей") && !Server()->IsConnected(); })) << Dump();
  EXPECT_EQ(DataSeen(), (std::vector<std::string>{NamesRequest(taNoPeriodicAnalog, pars), HexOf(request3.Finish())}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_NA_14_03_26\""), std::to_string(kFirst + kSecond));
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT \"DateTime\") FROM \"mavD_NA_14_03_26\""), std::to_string(kFirst + kSecond));
}

TEST_F(RemoteReadTest, AWaitingMarkWhoseConfigurationIsDeletedIsLetGoAndItsRecordsGoIn) {
  // A mark waits with its records (its table refuses writes); its read configuration is deleted
  // meanwhile, so that the mark can never go in: it is let go and the records are written.
  const std::vector<ParSpec> pars = {{2, "A"}};
  const int arcId = AddConfig(kLa, "arc1", "", taNoPeriodicAnalog, tpNone, 0, pars);
  mav::test::MarkRefusal refusal(temp.Path(), "mavReadLastStg",
                                 "NEW.\"LastDateTime\" > CAST('2026-03-14 10:00:00' AS TIMESTAMP)");
  refusal.Set(true);
  StartWriting(true);
  RunningTicks ticks(mav::Now());
  mav::ScopedClock running{ticks};
  const auto t0 = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  const mav::TDateTime second = 1.0 / mav::SecsPerDay;
  Reply reply;
  reply.Byte(4).Byte(2).Word(6);
  for (int i = 0; i < 5; ++i) reply.Entry(t0 + i * second, 2, "A", 1).Double(i).Word(192);
  reply.Entry(t0 + 5 * second, 2, "A", 64);
  TmavArcStgRecordsRequest request(taNoPeriodicAnalog, tpNone, 0);
  request.Add(firstRead, 2, "A");
  StartGateway("connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taNoPeriodicAnalog, pars) +
               " answer " + Reply().Byte(2).Str("A").Str("a").Hex() + "\ndata " + HexOf(request.Finish()) + " answer " +
               reply.Hex() + "\n");
  const int parId = storage.getListReadConfigStg()
                        ->Get(0)
                        ->getListReadConfigStgArc()
                        ->GetReadConfigStgArcOverId(arcId)
                        ->getListReadConfigStgPar()
                        ->GetReadConfigStgParOverCodeAndIdTask("A", 2)
                        ->Id;
  Load();
  const auto logged = [&](const std::string& text) { return mav::test::LogRows("127.0.0.1", temp.Path(), text); };
  ASSERT_TRUE(Pump([&] { return logged("не записываются после 3 попыток подряд") >= 1; })) << Dump();
  temp.Execute("DELETE FROM \"mavReadConfigStgPar\" WHERE \"Id\" = " + std::to_string(parId));
  refusal.Set(false);
  ASSERT_TRUE(Pump([&] {
    return logged("Отметка последнего вычитывания отброшена: её конфигурация вычитывания (\"mavReadConfigStgPar\", " +
                  std::to_string(parId) + ") удалена") >= 1 &&
           Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mavD_NA_14_03_26'") == "1" &&
           Scalar("SELECT COUNT(*) FROM \"mavD_NA_14_03_26\"") == "5";
  })) << Dump();
}

class RemoteBrokenReplyTest : public RemoteReadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RemoteBrokenReplyTest, AReplyEndingInsideItsEntriesLeavesEachRecordStoredOnce) {
  // The reply declares five records and "no more" and ends inside the fourth record: the server
  // stops on it. Started again, the gateway serves from the start asked, that time included.
  const std::vector<ParSpec> pars = {{2, "A"}};
  const int arcId = AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, pars);
  StartWriting(GetParam());
  const auto t0 = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  const mav::TDateTime second = 1.0 / mav::SecsPerDay, minute = 1.0 / mav::MinsPerDay;
  constexpr int kRecords = 5;
  const auto timeOf = [&](int i) { return t0 + i * second; };
  const mav::TDateTime end = timeOf(kRecords - 1) + minute;
  // The gateway's reply to a request from a start: the records from that time on, then "no more".
  const auto served = [&](mav::TDateTime start) {
    Reply entries;
    uint16_t count = 1;
    for (int i = 0; i < kRecords; ++i) {
      if (timeOf(i) < start) continue;
      entries.Entry(timeOf(i), 2, "A", 1).Word(static_cast<uint16_t>(i + 1)).Word(192);
      ++count;
    }
    entries.Entry(end, 2, "A", 64);
    return Reply().Byte(taEvent).Byte(2).Word(count).Hex() + entries.Hex();
  };
  const auto requestFrom = [](mav::TDateTime start) {
    TmavArcStgRecordsRequest request(taEvent, tpNone, 0);
    request.Add(start, 2, "A");
    return HexOf(request.Finish());
  };
  const std::string whole = served(firstRead);
  // The head, three whole records, and the fourth without its quality.
  const size_t head = Reply().Byte(taEvent).Byte(2).Word(0).Hex().size();
  const size_t record = Reply().Entry(t0, 2, "A", 1).Word(1).Word(192).Hex().size();
  const std::string broken = whole.substr(0, head + 4 * record - 4);
  const std::string names = "connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taEvent, pars) +
                            " answer " + Reply().Byte(2).Str("A").Str("a").Hex() + "\n";
  StartGateway(names + "data " + requestFrom(firstRead) + " answer " + broken + "\n");
  Load();
  const std::string outOfData = "Ошибка приема данных: \"TmavArcReadNetData::Skip: Out of Data\"";
  ASSERT_TRUE(Pump([&] { return Has(*Server(), outOfData) && !Server()->IsConnected(); })) << Dump();

  sim.Kill();
  mav::test::Simulator gateway;
  std::string script = "node 7\nserver 0x864C\n" + names + "data " + requestFrom(firstRead) + " answer " + whole + "\n";
  for (int i = 0; i < kRecords; ++i) script += "data " + requestFrom(timeOf(i)) + " answer " + served(timeOf(i)) + "\n";
  ASSERT_TRUE(gateway.Run(daemon.Socket(), script)) << gateway.AllOutput();
  Server()->Start("Общий запуск");
  // Once the last mark is in, so are the records before it.
  ASSERT_TRUE(Pump([&] {
    return std::abs(MarkOf(arcId, "A", 2) - end) < 1e-9 && mavArcReadPendingMarks() == 0 && !Server()->IsConnected();
  })) << Dump()
      << gateway.AllOutput();
  const std::string rows = Scalar("SELECT COUNT(*) FROM \"mavD_EV_14_03_26\"");
  const std::string distinct = Scalar(
      "SELECT COUNT(DISTINCT \"IdParBook\" || '@' || \"DateTime\" || '=' || \"Value\") FROM \"mavD_EV_14_03_26\"");
  EXPECT_EQ(rows + " rows, " + distinct + " distinct", "5 rows, 5 distinct") << gateway.AllOutput();
}

INSTANTIATE_TEST_SUITE_P(WriteModes, RemoteBrokenReplyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WriteCache" : "AtOnce");
                         });

struct FaultCase {
  std::string name;
  std::string reply;  // the reply to the records request
  std::string text;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class RemoteReadFaultTest : public RemoteReadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RemoteReadFaultTest, AFaultyReplyStopsTheServerWithItsText) {
  const auto& c = GetParam();
  const std::vector<ParSpec> pars = {{1, "A"}};
  AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, pars);
  StartWriting();
  TmavArcStgRecordsRequest request(taEvent, tpNone, 0);
  request.Add(firstRead, 1, "A");
  StartGateway("connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taEvent, pars) + " answer " +
               Reply().Byte(1).Str("A").Str("a").Hex() + "\ndata " + HexOf(request.Finish()) + " answer " + c.reply +
               "\n");
  Load();
  ASSERT_TRUE(Pump([&] { return Has(*Server(), c.text) && !Server()->IsConnected(); })) << Dump();
  EXPECT_TRUE(Has(*Server(), "Остановлен. Рассоединение [" + c.text + "]")) << Dump();
  EXPECT_EQ(DataSeen().size(), 2u);  // nothing asked after it
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RemoteReadFaultTest,
    ::testing::Values(
        FaultCase{"UnknownCommand", Reply().Byte(3).Byte(0x7F).Hex(), "Неизвестный код команды : 0x7F"},
        FaultCase{"ArchiveNotHeld", Reply().Byte(4).Byte(2).Word(0).Hex(), "Получены данные на не поддерживаемый архив"},
        FaultCase{"CutShort", Reply().Byte(3).Byte(2).Word(3).Entry(46095.0, 1, "A", 1).Hex(),
                  "Ошибка приема данных: \"TmavArcReadNetData::Skip: Out of Data\""},
        FaultCase{"TimeOutOfRange", Reply().Byte(3).Byte(2).Word(1).Entry(-5, 1, "A", 64).Hex(),
                  "Ошибка приема данных: \"Недопустимое время записи: -5\""}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(RemoteReadTest, ARemovedConfigurationStopsTheArchive) {
  const std::vector<ParSpec> pars = {{1, "A"}};
  AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, pars);
  StartWriting();
  Load();  // no kernel yet: nothing is asked
  ASSERT_TRUE(storage.getListReadConfigStg()->DeleteFromStorage()) << storage.LastErrorMessage;
  StartGateway("connect answer " + ConnectAnswer(true) + "\ndata " + NamesRequest(taEvent, pars) + " answer " +
               Reply().Byte(1).Str("A").Str("a").Hex() + "\ndata * answer 03020000\n");
  ASSERT_TRUE(Pump([&] { return Has(*Arc(), "Нет конфигурации вычитывания архива") && !Server()->IsConnected(); }))
      << Dump();
  EXPECT_FALSE(Arc()->Reading);
  EXPECT_TRUE(Has(*Arc(), "Остановлен: Нет конфигурации вычитывания архива"));
  EXPECT_EQ(DataSeen().size(), 1u);  // the names only
}

// An archive of 100 parameters asks for their names in two requests. Stopped and started while the
// second travels (a second archive keeps the session), the archive lets that request's reply come:
// every name is confirmed in this session, and its records are asked for with all of them.
TEST_F(RemoteReadTest, AStartWhileANamesRequestTravelsLeavesItToItsReply) {
  std::vector<ParSpec> pars;
  for (int i = 0; i < 100; ++i) pars.push_back({1, "P" + std::to_string(100 + i) + std::string(16, 'z')});
  AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, pars);
  // The second archive's one parameter is missing at the gateway: it asks for nothing more.
  const std::vector<ParSpec> missing = {{1, "NONE"}};
  AddConfig(kLa, "arc1", "", taNoPeriodicAnalog, tpNone, 0, missing);
  StartWriting();
  // The names requests as the archive sends them: the names of the first confirmed for the second.
  TmavArcListNetPar list;
  for (const auto& p : pars) list.Add(new TmavArcNetPar(p.task, p.code));
  std::string script = "connect answer " + ConnectAnswer(true) + "\n" + "data " +
                       NamesRequest(taNoPeriodicAnalog, missing) + " answer " +
                       Reply().Byte(1).Str("NONE").Str("").Hex() + "\n";
  int names = 0;
  for (std::vector<TmavArcNetPar*> asked; names < 3; ++names, asked.clear()) {
    const auto request = mavArcStgNamesRequest(taEvent, list, &asked);
    if (request.empty()) break;
    Reply reply;
    for (auto* par : asked) {
      reply.Byte(static_cast<uint8_t>(par->Task)).Str(par->Code).Str("N" + par->Code);
      par->NameState = 1;
    }
    script += "data " + HexOf(request) + " answer " + reply.Hex() + "\n";
  }
  ASSERT_EQ(names, 2);
  // Records: none, for whatever is asked.
  script += "data * answer " + Reply().Byte(taEvent).Byte(2).Word(0).Hex() + "\n";
  StartGateway(script);
  Load();
  ASSERT_EQ(system->getCount(), 1);
  ASSERT_EQ(Server()->getCount(), 2);
  auto* events = Server()->FindArc(taEvent, tpNone, 0);
  ASSERT_NE(events, nullptr);
  const std::string namesAsked = "Инициализация: запрос имен параметров...";
  const auto asks = [&] {
    const auto texts = Texts(*events);
    return std::count(texts.begin(), texts.end(), namesAsked);
  };
  AfterAnswer(
      *Server(), [&] { return asks() == 1; },
      [&] {
        ASSERT_EQ(asks(), 2);  // the second names request is on its way
        Act(UserAction::Restart, *system, *events);
      });
  ASSERT_TRUE(Pump([&] { return Has(*events, "Данных не получено") && !Server()->IsConnected(); })) << Dump();
  int confirmed = 0;
  for (int i = 0; i < events->getList().getCount(); ++i) confirmed += events->getList().Get(i)->NameState == 1;
  std::printf("names confirmed in the session: %d of %zu\n", confirmed, pars.size());
  EXPECT_EQ(confirmed, 100) << Dump();
  EXPECT_FALSE(Has(*events, mavArcReadDroppedAnswer)) << Dump();
  // The records request carries as many parameters as fit, taken from all of them.
  EXPECT_TRUE(Has(*events, "Запрос данных из 66 параметров. Сетевой обмен...")) << Dump();
}

// The configuration of an event archive is deleted and reloaded while its records request
// travels: the reply to the archive that went is dropped, and the gateway's other archive goes on
// being read rather than its server stopping for a reply to an archive it never asked about.
TEST_F(RemoteReadTest, AnArchiveDeletedWhileItsRequestTravelsLeavesItsServerReading) {
  const std::vector<ParSpec> pars = {{1, "E"}};
  const int gone = AddConfig(kLa, "arc1", "", taEvent, tpNone, 0, pars);
  // The other archive's one parameter is missing at the gateway: it asks for nothing more.
  const std::vector<ParSpec> missing = {{1, "NONE"}};
  AddConfig(kLa, "arc1", "", taNoPeriodicAnalog, tpNone, 0, missing);
  StartWriting();
  StartGateway("connect answer " + ConnectAnswer(true) + "\n" +                                                       //
               "data " + NamesRequest(taEvent, pars) + " answer " + Reply().Byte(1).Str("E").Str("e").Hex() + "\n" +  //
               "data " + NamesRequest(taNoPeriodicAnalog, missing) + " answer " +
               Reply().Byte(1).Str("NONE").Str("").Hex() + "\n" +  //
               "data * answer " + Reply().Byte(taEvent).Byte(2).Word(0).Hex() + "\n");
  Load();
  ASSERT_EQ(Server()->getCount(), 2);
  auto* events = Server()->FindArc(taEvent, tpNone, 0);
  auto* other = Server()->FindArc(taNoPeriodicAnalog, tpNone, 0);
  ASSERT_TRUE(events && other);
  BeforeAnswer(
      *Server(), [&] { return Has(*events, "Запрос данных из 1 параметров. Сетевой обмен..."); },
      [&] {
        temp.Execute("DELETE FROM \"mavReadConfigStgPar\" WHERE \"IdReadConfigStgArc\" = " + std::to_string(gone) +
                     ";\nDELETE FROM \"mavReadConfigStgArc\" WHERE \"Id\" = " + std::to_string(gone) + ";");
        storage.getListReadConfigStg()->Reload();
        system->LoadConfig();
        ASSERT_EQ(Server()->getCount(), 1);
      });
  ASSERT_TRUE(Pump([&] { return Server()->getCount() == 1 && !Server()->IsConnected(); })) << Dump();
  EXPECT_FALSE(Has(*Server(), "Получены данные на не поддерживаемый архив")) << Dump();
  EXPECT_TRUE(Has(*Server(), "Рассоединение: По требованию")) << Dump();
  EXPECT_TRUE(other->Reading) << Dump();
  EXPECT_FALSE(other->ErrorMark) << Dump();
  // It waits for the next read time to connect again.
  EXPECT_NE(Server()->AlarmId, -1) << Dump();
}

// ---------------------------------------------------------------------------------------------
// Through the storage read gateway, the program HulmServerStorage.

class RemoteGatewayTest : public RemoteReadTest, public ::testing::WithParamInterface<UserAction> {
protected:
  //! The kernel's own node, where the gateway serves.
  static constexpr int32_t kNode = 1;
  static constexpr char kSource[] = "Источник";
  static constexpr int kEvents = 300;

  void TearDown() override {
    if (gateway.state() != QProcess::NotRunning) {
      gateway.kill();
      gateway.waitForFinished(5000);
    }
    RemoteReadTest::TearDown();
  }
  //! The source storage under its alias: kEvents events of "E1", one a second from 10:00, and one
  //! value of "A1".
  void PrepareSource() {
    storage.getListAliases()->Add(new TmavArcAlias(nullptr, kSource, source.Dir(), ""));
    TmavArcIBStorage remote;
    ASSERT_TRUE(remote.Open("", source.Dir(), "", "", "")) << remote.LastErrorMessage;
    for (auto kind : {taEvent, taNoPeriodicAnalog})
      ASSERT_NE(remote.getListNoPeriodicArc()->AddToStorage("", kind, 0, false, 5, "", false, false, tprDay), nullptr)
          << remote.LastErrorMessage;
    auto* e1 = remote.getListPar()->AddToStorage("E1", "E1", 1, 0, 0, 0, false, "");
    auto* a1 = remote.getListPar()->AddToStorage("A1", "A1", 1, 0, 0, 0, false, "");
    ASSERT_TRUE(e1 && a1) << remote.LastErrorMessage;
    ASSERT_TRUE(remote.StartWriteData(mavArcGuidHulmServer, false, false)) << remote.LastErrorMessage;
    TmavOPCQuality good;
    auto* events = remote.getListNoPeriodicArc()->GetArcOverType(taEvent);
    for (int i = 0; i < kEvents; ++i) {
      const mav::TDateTime t = From() + i / double(mav::SecsPerDay);
      ASSERT_EQ(events->AddRecordEvent(e1, t, 0, static_cast<uint16_t>(i % 2), good, t, 0, false, false), 0);
    }
    auto* values = remote.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
    const mav::TDateTime t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
    ASSERT_EQ(values->AddRecordAnalog(a1, t, 0, 2.5, good, t, 0, false, false), 0);
    events->Commit();
    values->Commit();
    remote.StopWriteData(mavArcGuidHulmServer);
    remote.Close();
  }
  static mav::TDateTime From() { return EncodeDateTime(2026, 3, 14, 10, 0, 0, 0); }
  //! One source of this computer's gateway with an event archive of "E1" and an analog one of "A1".
  void Configure() {
    auto* sources = storage.getListReadConfigStg();
    const int sourceId = sources->AddToStorage(kNode, kSource, "R_");
    ASSERT_NE(sourceId, 0) << storage.LastErrorMessage;
    auto* arcs = sources->GetReadConfigStgOverId(sourceId)->getListReadConfigStgArc();
    for (auto [kind, code] : {std::pair{taEvent, "E1"}, std::pair{taNoPeriodicAnalog, "A1"}}) {
      const int arcId = arcs->AddToStorage(kind, tpNone, 0, "час_10мин_1час", true);
      ASSERT_NE(arcId, 0) << storage.LastErrorMessage;
      ASSERT_NE(arcs->GetReadConfigStgArcOverId(arcId)->getListReadConfigStgPar()->AddToStorage(code, 1), 0)
          << storage.LastErrorMessage;
    }
  }
  //! The kernel daemon and the gateway program; true once the gateway takes a session for the alias.
  bool StartGatewayProgram() {
    if (daemon.Run() == 0) return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(daemon.Socket()));
    env.insert("MAV_RUNTIME_DIR", QString::fromStdString(gatewayRuntime.path().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("MAV_DEBUG");
    gateway.setProcessEnvironment(env);
    gateway.start(MAV_HULM_SERVER_STORAGE, {});
    if (!gateway.waitForStarted(5000)) return false;
    ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
    shell = std::make_unique<mav::TMAVSessClient>();
    shell->Acquire();
    if (!mav::test::WaitFor([&] { return shell->IsStarted(); }, mav::test::kEventWaitMs)) return false;
    const auto data = mavArcStgConnectData("PROBE", kSource);
    return mav::test::WaitFor(
        [&] {
          mav::TMAVSessClient probe;
          probe.LADest = kNode;
          probe.ServerID = mavArcStgServerClass & 0x87FF;
          bool answered = false, refused = false;
          probe.OnConnect = [&](mav::TMAVSessClient*, const uint8_t*, int32_t) { answered = true; };
          probe.OnDisconnect = [&](mav::TMAVSessClient*) { refused = true; };
          probe.Acquire();
          if (!mav::test::WaitFor([&] { return probe.IsStarted(); }, 2000)) return false;
          probe.Connect(data.data(), static_cast<int32_t>(data.size()));
          mav::test::WaitFor([&] { return answered || refused; }, 3000);
          if (!answered) mav::test::WaitFor([] { return false; }, 200);
          return answered;
        },
        mav::test::kEventWaitMs);
  }
  //! The texts of an archive's requests (R), replies taken (A) and replies dropped (D), in order.
  static std::string Exchange(TmavArcReadHistoryStateBase& arc) {
    std::string steps;
    for (const auto& text : Texts(arc)) {
      if (text.rfind("Запрос данных из ", 0) == 0)
        steps += 'R';
      else if (text.rfind("Получено ", 0) == 0 || text == "Данных не получено")
        steps += 'A';
      else if (text.rfind("Ответ на прежний запрос", 0) == 0)
        steps += 'D';
    }
    return steps;
  }

  mav::test::TempStorage source;
  mavtest::TempDir gatewayRuntime;
  QProcess gateway;
};

// The records of an event archive come in replies the gateway closes after 2048 bytes. While the
// first reply travels the user asks to read now, or stops and starts the archive, whose new request
// goes out at once: one chain of requests reads every event once, the reply to a request that is no
// longer the archive's own dropped.
TEST_P(RemoteGatewayTest, AUserActionWhileARecordsReplyTravelsReadsEveryRecordOnceInOneChain) {
  ASSERT_NO_FATAL_FAILURE(PrepareSource());
  ASSERT_NO_FATAL_FAILURE(Configure());
  StartWriting(true);
  ASSERT_TRUE(StartGatewayProgram()) << daemon.AllOutput() << gateway.readAllStandardError().toStdString();
  Load();
  ASSERT_EQ(system->getCount(), 1);
  auto* events = Server()->FindArc(taEvent, tpNone, 0);
  ASSERT_NE(events, nullptr);
  const auto asked = [&] { return Exchange(*events).find('R') != std::string::npos; };
  BeforeAnswer(*Server(), asked, [&] { Act(GetParam(), *system, *events); });
  const auto waits = [&](TmavArcReadArc& arc) {
    for (const auto& text : Texts(arc))
      if (text.rfind("Ожидание сетевого обмена до ", 0) == 0) return true;
    return false;
  };
  // The session ends once nothing is left to ask.
  ASSERT_TRUE(Pump([&] {
    return waits(*events) && waits(*Server()->FindArc(taNoPeriodicAnalog, tpNone, 0)) && !Server()->IsConnected() &&
           mavArcReadPendingMarks() == 0;
  })) << Dump();
  const std::string rows = Scalar("SELECT COUNT(*) || '|' || COUNT(DISTINCT \"DateTime\") FROM \"mavD_EV_14_03_26\"");
  const std::string exchange = Exchange(*events);
  std::printf("%s while a reply travels: %s rows|distinct of %d events; requests R, replies taken A, dropped D: %s\n",
              ActionName(GetParam()), rows.c_str(), kEvents, exchange.c_str());
  EXPECT_EQ(rows, std::to_string(kEvents) + "|" + std::to_string(kEvents));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_NA_14_03_26\""), "1");
  // Each request's reply comes before the next request; stopped and started, the archive's first
  // request is overtaken by its new one, whose reply alone is taken.
  ASSERT_GE(exchange.size(), 6u) << "the replies were not cut: " << exchange;
  const std::string head = GetParam() == UserAction::ReadNow ? "RA" : "RRDA";
  EXPECT_EQ(exchange.substr(0, head.size()), head) << Dump();
  std::string rest = exchange.substr(head.size());
  for (size_t i = 0; i < rest.size(); i += 2) EXPECT_EQ(rest.substr(i, 2), "RA") << exchange;
}

INSTANTIATE_TEST_SUITE_P(WhileAnswered, RemoteGatewayTest, ::testing::Values(UserAction::ReadNow, UserAction::Restart),
                         [](const auto& info) { return std::string(ActionName(info.param)); });

}  // namespace
}  // namespace mavArc::test
