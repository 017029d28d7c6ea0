#include "storage/ib_storage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "archive/no_periodic_arc.h"
#include "db/query.h"
#include "platform/notifier.h"
#include "storage/main_dm.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;
using mav::test::ProgramRootFixture;
using mav::test::TempStorage;

namespace {

class StorageTest : public ::testing::Test {
protected:
  ProgramRootFixture root;
  TempStorage temp;
  TmavArcIBStorage storage;

  bool OpenLocal() { return storage.Open("", temp.Dir(), "", "", ""); }

  // Reads one value over a connection of its own.
  std::string Scalar(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }
  int LogRows() { return std::stoi(Scalar("SELECT COUNT(*) FROM \"mavLogMessages\"")); }
};

}  // namespace

TEST_F(StorageTest, OpensAndClosesByArgumentsAndByPath) {
  int after = 0, disconnected = 0;
  storage.OnAfterConnect = [&](TmavArcIBStorage*) { ++after; };
  storage.OnAfterDisconnect = [&](TmavArcIBStorage*) { ++disconnected; };
  ASSERT_TRUE(OpenLocal()) << storage.LastErrorMessage;
  EXPECT_TRUE(storage.getConnected());
  EXPECT_EQ(storage.GetIBDatabase()->Name(), "localhost:" + temp.Path());
  EXPECT_FALSE(storage.IsRemoteConnect());
  EXPECT_EQ(storage.WriteTimeLimit, 100);
  EXPECT_EQ(storage.MinorVersion, 2);
  EXPECT_EQ(storage.CountRecordBufferOverflow, 1000000);
  storage.setConnected(true);  // already open: nothing
  EXPECT_EQ(after, 1);
  storage.Close();
  EXPECT_FALSE(storage.getConnected());
  EXPECT_EQ(disconnected, 1);
  storage.Close();
  EXPECT_EQ(disconnected, 1);

  storage.setDatabaseNamePath(temp.Dir());
  EXPECT_TRUE(storage.Open());
  EXPECT_EQ(after, 2);
  storage.setDatabaseNamePath(temp.Dir());  // the same text keeps it open
  EXPECT_TRUE(storage.getConnected());
  storage.setComputerName("127.0.0.1");  // another text closes it
  EXPECT_FALSE(storage.getConnected());
  EXPECT_TRUE(storage.Open());
  EXPECT_TRUE(storage.IsRemoteConnect());
  storage.Close();
  EXPECT_EQ(disconnected, 3);
  storage.OnAfterConnect = nullptr;
  storage.OnAfterDisconnect = nullptr;
}

// A path may name the storage's server as a database name does: "host/port:folder" of another
// server, "host:folder", or a folder of the local server. With the other server gone, nothing else
// answers for its path.
TEST_F(StorageTest, APathNamesTheStoragesServer) {
  mav::test::ForwardedServer server("127.0.0.27");
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {server.Host() + ":" + temp.Dir(), server.Host() + ":" + temp.Path()},
      {"127.0.0.1:" + temp.Dir(), "127.0.0.1:" + temp.Path()},
      {temp.Dir(), "localhost:" + temp.Path()},
  };
  storage.IsThrowError = false;
  for (const auto& c : cases) {
    storage.setDatabaseNamePath(c.path);
    EXPECT_TRUE(storage.Open()) << c.path << ": " << storage.LastErrorMessage;
    EXPECT_EQ(storage.GetIBDatabase()->Name(), c.name);
    storage.Close();
  }
  server.Stop();
  storage.setDatabaseNamePath(cases[0].path);
  EXPECT_FALSE(storage.Open());
  EXPECT_NE(storage.LastErrorMessage.find("хоста " + server.Host() + " в сети"), std::string::npos)
      << storage.LastErrorMessage;
}

TEST_F(StorageTest, RefusalsOfOpen) {
  storage.IsThrowError = false;
  struct Case {
    std::function<bool()> open;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[&] { return storage.Open("127.0.0.3", temp.Dir(), "", "", ""); },
       "Невозможно установить соединение с хранилищем. Проверьте доступность хоста 127.0.0.3 в сети и сервера "
       "Firebird"},
      {[&] { return storage.Open("", temp.Dir(), "SYSMAV", "wrong", ""); }, "Your user name and password"},
      {[&] { return storage.Open("", temp.Dir() + "/none", "", "", ""); }, "none/mavArcStorage.gdb"},
      {[&] {
         storage.setDatabaseNamePath("");
         return storage.Open();
       },
       "Имя псевдонима или путь к хранилищу не заданы. Выберите псевдоним хранилиша или укажите путь к нему."},
  };
  for (const auto& c : cases) {
    storage.LastErrorMessage.clear();
    EXPECT_FALSE(c.open());
    EXPECT_NE(storage.LastErrorMessage.find(c.text), std::string::npos) << storage.LastErrorMessage;
    EXPECT_FALSE(storage.getConnected());
  }
  storage.IsThrowError = true;
  EXPECT_THROW(storage.Open("", temp.Dir() + "/none", "", "", ""), mav::Exception);

  // Cancelled by the program: true, nothing open.
  storage.OnBeforeConnect = [](TmavArcIBStorage*, bool& allow) { allow = false; };
  EXPECT_TRUE(OpenLocal());
  EXPECT_FALSE(storage.getConnected());
  storage.setDatabaseNamePath(temp.Dir());
  EXPECT_FALSE(storage.Open());
}

TEST_F(StorageTest, ForeignFormatIsShownAndClosed) {
  temp.Execute("UPDATE \"mavConfigStorage\" SET \"Data\" = '6.20' WHERE \"Id\" = 1;");
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scoped(notifier);
  EXPECT_FALSE(OpenLocal());
  EXPECT_FALSE(storage.getConnected());
  const std::string text = "Формат хранилища(localhost:" + temp.Path() +
                           "). не поддерживется данной версией ПО \"Хронолит\". Требуется обновление ПО.";
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, text);
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
  EXPECT_EQ(storage.LastErrorMessage, text);
}

TEST_F(StorageTest, OldFormatsAreNotConvertedRemotelyNorWithoutScripts) {
  temp.Execute("UPDATE \"mavConfigStorage\" SET \"Data\" = '6.05' WHERE \"Id\" = 1;");
  storage.IsThrowError = false;
  EXPECT_FALSE(storage.Open("127.0.0.1", temp.Dir(), "", "", ""));
  EXPECT_EQ(storage.LastErrorMessage, "Невозможно произвести удаленную конвертацию хранилища");
  EXPECT_FALSE(storage.getConnected());
  // The shipped scripts for formats before 6.15 refuse: the storage stays closed.
  EXPECT_FALSE(OpenLocal());
  EXPECT_EQ(storage.LastErrorMessage, "Ошибка конвертации хранилища до версии 6.06");
  EXPECT_FALSE(storage.getConnected());
}

TEST_F(StorageTest, ConversionChainRunsInOrder) {
  // A program root whose conversion scripts record themselves and step the version on.
  mavtest::TempDir programRoot;
  std::filesystem::copy_file(mav::test::SqlDir() + "/mavArcScriptStorageConv6.16.sql",
                             programRoot / "mavArcScriptStorageConv6.16.sql");
  std::filesystem::copy_file(mav::test::SqlDir() + "/mavArcScriptStorageConv6.17.sql",
                             programRoot / "mavArcScriptStorageConv6.17.sql");
  for (int minor = 6; minor <= 15; ++minor) {
    char name[64], next[8];
    std::snprintf(name, sizeof name, "mavArcScriptStorageConv6.%02d.sql", minor);
    std::snprintf(next, sizeof next, "6.%02d", minor);
    std::ofstream(programRoot / name) << "-- step " << next << "\n"
                                      << "INSERT INTO \"ConvLog\" VALUES ('" << next << "');\n"
                                      << "UPDATE \"mavConfigStorage\" SET \"Data\" = '" << next
                                      << "' WHERE \"Id\" = 1;\n";
  }
  root.SetRoot(programRoot.path().string());
  temp.Execute(
      "CREATE TABLE \"ConvLog\" (\"Step\" VARCHAR(10));\n"
      "COMMIT;\n"
      "UPDATE \"mavConfigStorage\" SET \"Data\" = '6.09' WHERE \"Id\" = 1;");
  ASSERT_TRUE(OpenLocal()) << storage.LastErrorMessage;
  EXPECT_EQ(storage.getConfigStorage()->getVersion(), "6.15");
  storage.Close();
  EXPECT_EQ(Scalar("SELECT LIST(\"Step\", ' ') FROM \"ConvLog\""), "6.10 6.11 6.12 6.13 6.14 6.15");
}

TEST_F(StorageTest, NestedSharedTransaction) {
  ASSERT_TRUE(OpenLocal());
  auto* tr = storage.GetIBTransaction();
  storage.StartTransaction(trpRead);
  storage.StartTransaction(trpWriteNoWait);
  EXPECT_EQ(storage.TransactionCount, 2);
  // The kind of the outermost start holds: the transaction is read-only.
  mav::db::Query* q = storage.getQuery();
  q->Prepare("UPDATE \"mavConfigStorage\" SET \"Data\" = 'x' WHERE \"Id\" = 3");
  EXPECT_THROW(q->Execute(), mav::db::DbError);
  storage.Commit();
  EXPECT_TRUE(tr->Active());
  storage.Commit();
  EXPECT_FALSE(tr->Active());
  EXPECT_EQ(storage.TransactionCount, 0);

  // Commit at 0 commits an active transaction and leaves the count at 0.
  tr->Start(mav::db::trRead);
  storage.Commit();
  EXPECT_FALSE(tr->Active());
  EXPECT_EQ(storage.TransactionCount, 0);

  // Rollback ends every level; the outer Commit then finds nothing.
  storage.StartTransaction(trpWriteWait);
  storage.StartTransaction(trpWriteWait);
  storage.Rollback();
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_FALSE(tr->Active());
  storage.Commit();
  EXPECT_EQ(storage.TransactionCount, 0);

  // FullCommit at count 0 leaves a transaction started outside the count alone.
  tr->Start(mav::db::trRead);
  storage.FullCommit();
  EXPECT_TRUE(tr->Active());
  storage.StartTransaction(trpRead);
  storage.StartTransaction(trpRead);
  storage.FullCommit();
  EXPECT_FALSE(tr->Active());
  EXPECT_EQ(storage.TransactionCount, 0);
}

TEST_F(StorageTest, SetErrorFlags) {
  ASSERT_TRUE(OpenLocal());
  struct Case {
    bool throwError;
    bool rollback;
  };
  int rows = LogRows();
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    storage.IsThrowError = c.throwError;
    storage.IsRollbackOnError = c.rollback;
    storage.StartTransaction(trpWriteWait);
    const std::string text = "Сбой " + std::to_string(rows);
    if (c.throwError) {
      try {
        storage.SetError(text);
        ADD_FAILURE() << "no exception";
      } catch (const mav::Exception& e) {
        EXPECT_EQ(e.Message(), text);
      }
    } else {
      storage.SetError(text);
    }
    EXPECT_EQ(storage.LastErrorMessage, text);
    EXPECT_EQ(storage.getInTransaction(), !c.rollback);
    storage.FullCommit();
    storage.Rollback();
    EXPECT_EQ(LogRows(), ++rows);
  }
  EXPECT_EQ(Scalar("SELECT FIRST 1 \"Source\" || ':' || \"IsError\" FROM \"mavLogMessages\" ORDER BY \"Id\" DESC"),
            "TmavArcIBStorage:1");
  storage.Close();
  storage.IsThrowError = true;
  EXPECT_THROW(storage.SetError("закрыто"), mav::Exception);
  EXPECT_EQ(storage.LastErrorMessage, "закрыто");
  EXPECT_EQ(LogRows(), rows);
}

TEST_F(StorageTest, FailedLogWriteUndoesOnlyItsOwnStep) {
  ASSERT_TRUE(OpenLocal());
  const std::string tooLong(40000, 'x');
  EXPECT_FALSE(storage.AddLogMessage("test", tooLong, false));
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_FALSE(storage.getInTransaction());
  storage.StartTransaction(trpWriteWait);
  EXPECT_FALSE(storage.AddLogMessage("test", tooLong, false));
  EXPECT_EQ(storage.TransactionCount, 1);
  EXPECT_TRUE(storage.AddLogMessage("test", "ok", false));
  EXPECT_EQ(storage.TransactionCount, 1);
  storage.Commit();
  EXPECT_FALSE(storage.getInTransaction());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavLogMessages\" WHERE \"Message\" = 'ok'"), "1");
}

TEST_F(StorageTest, LogEntriesReachTheTableAndTheSinksAProgramAdds) {
  ASSERT_TRUE(OpenLocal());
  std::vector<std::string> seen;
  auto sink = std::make_shared<mav::log::HookSink>([&seen](const mav::log::Entry& e) {
    seen.push_back(std::string(e.source) + "|" + mav::log::LevelName(e.level) + "|" + std::string(e.text));
    return true;
  });
  storage.getLog().AddSink(sink, mav::log::Level::Warning);
  EXPECT_TRUE(storage.AddLogMessage("Источник", "сообщение", false));
  EXPECT_TRUE(storage.AddLogMessage("Источник", "ошибка", true));
  EXPECT_EQ(seen, std::vector<std::string>{"Источник|error|ошибка"});
  EXPECT_EQ(Scalar("SELECT LIST(\"Source\" || ':' || \"IsError\" || ':' || \"Message\", '|') FROM "
                   "(SELECT * FROM \"mavLogMessages\" WHERE \"Source\" = 'Источник' ORDER BY \"Id\")"),
            "Источник:0:сообщение|Источник:1:ошибка");
  // Closed, the table refuses the entry; the other sinks still get it.
  storage.Close();
  EXPECT_FALSE(storage.AddLogMessage("Источник", "закрыто", true));
  EXPECT_EQ(seen.back(), "Источник|error|закрыто");
  storage.getLog().RemoveSink(sink.get());
}

TEST_F(StorageTest, LostConnectionEndsErrorsWithoutLooping) {
  mav::test::ForwardedServer forwarder("127.0.0.5");
  const std::string host = forwarder.Host();
  int lost = 0;
  storage.OnLostConnect = [&](TmavArcIBStorage*) { ++lost; };
  ASSERT_TRUE(storage.Open(host, temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  storage.StartTransaction(trpWriteWait);
  forwarder.Stop();
  storage.IsThrowError = false;
  mav::db::Query* q = storage.getQuery();
  EXPECT_THROW(q->ExecQuery("SELECT 1 FROM RDB$DATABASE"), mav::db::DbError);
  // The rollback of SetError fails on the dead connection: reported once, no second rollback.
  storage.SetError("потеря");
  EXPECT_EQ(storage.LastErrorMessage, "потеря");
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_FALSE(storage.getInTransaction());
  EXPECT_FALSE(storage.getConnected());
  EXPECT_EQ(lost, 1);
  storage.OnLostConnect = nullptr;
}

TEST_F(StorageTest, QueryPoolHandsOutClosedQueries) {
  ASSERT_TRUE(OpenLocal());
  storage.StartTransaction(trpRead);
  mav::db::Query* first = storage.getQuery();
  first->Prepare("SELECT \"Id\" FROM \"mavConfigStorage\"");
  first->Execute();
  ASSERT_TRUE(first->Fetch());
  mav::db::Query* second = storage.getQuery();
  EXPECT_NE(first, second);
  first->Close();
  EXPECT_EQ(storage.getQuery(), second);
  storage.Commit();
  {
    mav::db::Transaction own(*storage.GetIBDatabase());
    own.Start(mav::db::trRead);
    mav::db::Query* bound = storage.getQuery(&own);
    EXPECT_EQ(&bound->GetTransaction(), &own);
  }
  // A query held for another live transaction is not taken over.
  {
    mav::db::Transaction own(*storage.GetIBDatabase());
    own.Start(mav::db::trRead);
    mav::db::Query* held = storage.getQuery(&own);
    storage.StartTransaction(trpRead);
    EXPECT_NE(storage.getQuery(), held);
    EXPECT_EQ(&held->GetTransaction(), &own);
    storage.Commit();
  }
  // The pool drops queries whose transaction is gone.
  mav::db::Query* after = storage.getQuery();
  EXPECT_EQ(&after->GetTransaction(), storage.GetIBTransaction());
}

TEST(StorageErrors, ResultCodeTexts) {
  TmavArcIBStorage storage;
  storage.LastErrorMessage = "последняя";
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0x80040208u, "Дата данных не актуальна"},
      {0x00000208u, "Дата данных не актуальна"},
      {0x80040200u, "Соединение с хранилищем не установлено"},
      {0x80040201u, "Ошибка добавления/изменени/ данных в хранилище"},
      {0x80040202u, "Переполнение буфера записи при добавлении данных в хранилище для периодичного архива аналогов"},
      {0x80040204u, "Переполнение буфера записи при добавлении данных в хранилище для архива дискретов"},
      {0x80040207u, "Параметр не определен в хранилище"},
      {0x8004020Au, "Запись в хранилище не инициализирована"},
      {0x80004005u, "Неизвестный код ошибки в HRESULT = 0x80004005 LastErrorMsg=\"последняя\""},
      {0x0000ABCDu, "Неизвестный код ошибки в HRESULT = 0x0000ABCD LastErrorMsg=\"последняя\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(storage.GetStringErrorOverHResultCode(static_cast<int32_t>(c.code)), c.text) << std::hex << c.code;
}

// Callers and peers see these numbers: each name keeps its number.
TEST(StorageErrors, NamedCodesKeepTheirNumbers) {
  namespace R = ArcWriteResult;
  struct Case {
    int32_t named;
    uint32_t number;
    bool targetState;
  };
  const Case cases[] = {
      {R::Ok, 0u, false},
      {R::Fail, 0x80004005u, false},
      {R::NoConnection, 0x80040200u, false},
      {R::Write, 0x80040201u, false},
      {R::ArraySize, 0x80040201u, false},
      {R::NotFinite, 0x80040201u, false},
      {R::OverflowPeriodic, 0x80040202u, true},
      {R::OverflowPeriodicCounter, 0x80040203u, false},
      {R::OverflowNoPeriodic, 0x80040204u, true},
      {R::OverflowNoPeriodicAnalog, 0x80040205u, false},
      {R::OverflowNoPeriodicCounter, 0x80040206u, false},
      {R::NoPar, 0x80040207u, false},
      {R::OutOfWindow, 0x80040208u, false},
      {R::NoTable, 0x80040209u, false},
      {R::NotWriting, 0x8004020Au, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(c.named), c.number) << std::hex << c.number;
    EXPECT_EQ(R::IsTargetState(c.named), c.targetState) << std::hex << c.number;
  }
}

TEST(StorageErrors, ReachabilityTest) {
  EXPECT_TRUE(TmavArcIBStorage::checkConnection("127.0.0.1"));
  EXPECT_TRUE(TmavArcIBStorage::checkConnection("localhost"));
  EXPECT_TRUE(TmavArcIBStorage::checkConnection("127.0.0.1/3050"));
  EXPECT_FALSE(TmavArcIBStorage::checkConnection("127.0.0.3"));
  EXPECT_FALSE(TmavArcIBStorage::checkConnection("no-such-host.invalid"));
  EXPECT_FALSE(TmavArcIBStorage::checkConnection(""));
  EXPECT_THROW(TfrmMainDM(nullptr), mav::Exception);
}

TEST_F(StorageTest, ConfigurationItems) {
  TmavArcConfigStorage* config = storage.getConfigStorage();
  EXPECT_EQ(config->getVersion(), "");  // closed
  EXPECT_FALSE(config->setNameStorage("x"));
  ASSERT_TRUE(OpenLocal());
  config = storage.getConfigStorage();
  EXPECT_EQ(config->getVersion(), "6.15");
  EXPECT_TRUE(config->getClearStorage());
  EXPECT_FALSE(config->getSweepStorage());
  EXPECT_EQ(config->getCountRecordBufferOverflow(), 1000000);
  EXPECT_EQ(config->getIntervalRunProcessMessages(), 500);
  EXPECT_EQ(config->getSyncBufferDay(), 30);
  EXPECT_TRUE(mav::SameDateTime(config->getTimeClear(), mav::EncodeTime(1, 0, 0, 0)));
  EXPECT_TRUE(mav::SameDateTime(config->getRsrvTimeBuild(), mav::EncodeTime(3, 0, 0, 0)));

  EXPECT_TRUE(config->setNameStorage("Хранилище цеха"));
  EXPECT_TRUE(config->setClearStorage(false));
  EXPECT_TRUE(config->setSweepStorage(true));
  EXPECT_TRUE(config->setTimeSweep(mav::EncodeTime(4, 30, 0, 0)));
  EXPECT_TRUE(config->setDateTimeCreate(mav::EncodeDateTime(2009, 3, 25, 14, 10, 5, 0)));
  EXPECT_TRUE(config->SetConfigItem(ciCountRecordBufferOverflow, "abc"));
  EXPECT_EQ(Scalar("SELECT \"Data\" FROM \"mavConfigStorage\" WHERE \"Id\" = 9"), "-1");

  TmavArcIBStorage other;
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", ""));
  TmavArcConfigStorage* fresh = other.getConfigStorage();
  EXPECT_EQ(fresh->getNameStorage(), "Хранилище цеха");
  EXPECT_FALSE(fresh->getClearStorage());
  EXPECT_TRUE(fresh->getSweepStorage());
  EXPECT_TRUE(mav::SameDateTime(fresh->getTimeSweep(), mav::EncodeTime(4, 30, 0, 0)));
  EXPECT_TRUE(mav::SameDateTime(fresh->getDateTimeCreate(), mav::EncodeDateTime(2009, 3, 25, 14, 10, 5, 0)));
  EXPECT_EQ(fresh->getCountRecordBufferOverflow(), 600000);

  // Closed: nothing changes in memory or in the database; the version reads empty.
  storage.Close();
  EXPECT_FALSE(config->SetConfigItem(ciNameStorage, "другое"));
  EXPECT_EQ(config->GetConfigItem(ciNameStorage), "Хранилище цеха");
  EXPECT_EQ(config->getVersion(), "");
}

TEST(ConfigTexts, Conversions) {
  using C = TmavArcConfigStorage;
  EXPECT_TRUE(C::TextToBool("-1", false));
  EXPECT_FALSE(C::TextToBool("0", true));
  EXPECT_TRUE(C::TextToBool("5", false));
  EXPECT_TRUE(C::TextToBool("TRUE", false));
  EXPECT_FALSE(C::TextToBool("false", true));
  EXPECT_TRUE(C::TextToBool("abc", true));
  EXPECT_TRUE(mav::SameDateTime(C::TextToTime("1:00:00", 0), mav::EncodeTime(1, 0, 0, 0)));
  EXPECT_TRUE(mav::SameDateTime(C::TextToTime("13:45", 0), mav::EncodeTime(13, 45, 0, 0)));
  EXPECT_EQ(C::TextToTime("25:00", 7), 7);
  EXPECT_TRUE(mav::SameDateTime(C::TextToDateTime("25.03.09", 0), mav::EncodeDate(2009, 3, 25)));
  EXPECT_TRUE(mav::SameDateTime(C::TextToDateTime("25.03.2009 14:10:05", 0),
                                mav::EncodeDateTime(2009, 3, 25, 14, 10, 5, 0)));
  EXPECT_EQ(C::TextToDateTime("", 0), 0);
  EXPECT_EQ(C::TextToDateTime("31.02.09", 0), 0);
}

TEST(StorageMediator, MediatorDatabaseSkipsTheStorageSteps) {
  ProgramRootFixture root;
  mav::test::TempDatabase mediator("MAVARCMEDIATOR.GDB");
  mediator.Db().Detach();
  TmavArcIBStorage storage;
  // A plain database: any conversion, format check or logbook step would fail on it.
  ASSERT_TRUE(storage.Open("", mediator.Dir(), "", "", "MAVARCMEDIATOR.GDB")) << storage.LastErrorMessage;
  EXPECT_TRUE(storage.getConnected());
  EXPECT_EQ(storage.MinorVersion, 0);
  EXPECT_EQ(storage.WriteTimeLimit, 500);
  storage.Close();
}
