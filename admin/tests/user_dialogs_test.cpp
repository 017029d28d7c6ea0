/*
 * Runs the storage administration dialogs against a live Firebird server: creating a user or
 * changing a password, the login prompts, the storage information window, garbage sweep and
 * reserve copy. The entry points block while their dialogs are open, so a test first queues driver
 * steps and message box answers in the order they will be needed, then makes the call and checks
 * that no step was left over. Server accounts outlive the temporary storage, so their names are
 * registered for deletion in TearDown. IsThrowError decides whether a failure ends up in
 * LastErrorMessage or reaches the caller as an exception.
 */
#include "admin/user_dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QMainWindow>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/login_forms.h"
#include "admin/storage_information.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/database.h"
#include "db/query.h"
#include "db/services.h"
#include "db/sql_log.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "modal_driver.h"
#include "platform/builtin_passwords.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, so a search sees exactly what was written. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class UserDialogsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Qt widgets can only be created once an application object exists, and the dialogs and the
    // driver depend on that.
    mav::test::EnsureApplication();
    mav::SetApplicationTitle("Хранилища");
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  }
  void TearDown() override {
    mav::SetApplicationTitle("");
    storage.Close();
    // Each deletion has its own try block: some registered names were never created on the server,
    // as in the cancelled runs, and one failure must not stop the remaining deletions.
    for (const std::string& user : created) {
      try {
        mav::db::SecurityService(std::string(), "SYSDBA", admin).DeleteUser(user);
      } catch (...) {
      }
    }
  }
  // Reading also empties the recorder, so the next call returns only the boxes shown since this
  // one.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    notifier.Clear();
    return texts;
  }
  //! A user name of this test run, deleted at the end.
  std::string NewUser(const std::string& tag) {
    // With tag A and process id 4321 the name is MAVTA4321, so test processes running side by side
    // do not share accounts. It is registered before the account exists, which lets TearDown clean
    // up even if the test stops halfway. The letters are upper case, the form Firebird gives to
    // unquoted names.
    created.push_back("MAVT" + tag + std::to_string(getpid()));
    return created.back();
  }
  // The address prefix makes this a network attach, so the server checks the password; Firebird's
  // embedded access to a plain path does not. False means only that the attach failed, whatever
  // the reason.
  bool CanLogIn(const std::string& user, const std::string& password) {
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + temp.Path(), mav::db::ConnectParams{user, password, "", "UTF8"});
      db.Detach();
      return true;
    } catch (...) {
      return false;
    }
  }
  void CreateUser(const std::string& user, const std::string& password) {
    mav::db::SecurityService(std::string(), "SYSDBA", admin).AddUser(user, password);
  }
  std::vector<std::string> ServerUsers() {
    return mav::db::SecurityService(std::string(), "SYSDBA", admin).ListUsers();
  }
  // Compares with exact letter case. The test with a lower-case account needs this to tell the two
  // spellings apart.
  bool ServerHas(const std::string& user) {
    const auto users = ServerUsers();
    return std::find(users.begin(), users.end(), user) != users.end();
  }
  // Each call opens its own connection and transaction and therefore sees rows committed up to
  // that moment, which lets the sweep test poll it. The newline keeps adjacent messages from
  // running together.
  std::string StorageLog() {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT \"Message\" FROM \"mavLogMessages\"");
    std::string all;
    while (q.Fetch()) all += q.Fields(0).AsString() + "\n";
    return all;
  }
  // Driver steps: the administrator's login accepted as given, and the user dialog filled in.
  void AcceptLogin() {
    driver.Then<TfrmLoginExtended>([](TfrmLoginExtended* login) { login->btnOK->click(); });
  }
  void FillUserDialog(const QString& caption, const QString& password) {
    // The step runs later, when the dialog appears, so caption and password are captured by value;
    // references to the parameters would dangle by then.
    driver.Then<TfrmAddNewUserServer>([caption, password](TfrmAddNewUserServer* dialog) {
      EXPECT_EQ(dialog->windowTitle(), caption);
      // A null password means leaving the fields as the dialog filled them, while an empty but
      // non-null string would be typed in.
      if (!password.isNull()) {
        dialog->cbDefaultPassword->setChecked(false);
        dialog->edtPassword1->setText(password);
        dialog->edtPassword2->setText(password);
      }
      dialog->btnOK->click();
    });
  }
  // Pending steps mean that an expected dialog did not open, and unexpected captions mean that an
  // extra one did. The message with front() is evaluated only when the check fails, so it is not
  // called on an empty list.
  void ExpectAllStepsRan() {
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(driver.Unexpected.empty()) << driver.Unexpected.front();
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  mavtest::ModalDriver driver;
  const std::string admin = mav::SysdbaPassword();
  std::vector<std::string> created;
};

}  // namespace

TEST_F(UserDialogsTest, AddsAUserWhoThenConnectsAndLeavesNoPasswordBehind) {
  const std::string user = NewUser("A");
  // The process id makes the text peculiar to this run, so finding it in a log can only mean that
  // this run wrote it there.
  const std::string password = "Pw-" + std::to_string(getpid()) + "-fresh";
  mavtest::TempDir logDir;
  mav::db::SqlLog sqlLog;
  ASSERT_TRUE(sqlLog.Open((logDir.path() / "sql.log").string()));
  // The SQL log, debug mode and the stderr capture are all switched on before the call, so
  // whatever the flow writes to them is collected for the search at the end.
  storage.GetIBDatabase()->SetSqlLog(&sqlLog);
  mavtest::ScopedEnv debug{"MAV_DEBUG", "1"};
  testing::internal::CaptureStderr();

  driver.Then<TfrmLoginExtended>([this](TfrmLoginExtended* login) {
    EXPECT_EQ(login->edtUserName->text(), "SYSDBA");
    EXPECT_FALSE(login->edtUserName->isEnabled());
    EXPECT_TRUE(login->cbDefaultPassword->isChecked());
    EXPECT_EQ(login->edtPassword->text().toStdString(), admin);
    login->btnOK->click();
  });
  driver.Then<TfrmAddNewUserServer>([&](TfrmAddNewUserServer* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Добавление пользователя");
    EXPECT_EQ(dialog->edtUserName->text().toStdString(), user);
    EXPECT_FALSE(dialog->edtUserName->isEnabled());
    EXPECT_EQ(dialog->edtPassword1->text().toStdString(), password);
    dialog->btnOK->click();
  });
  // Shows both queued dialogs in turn and returns when the flow is over. The given password must
  // arrive in the second dialog already filled in.
  User_AddNewUser(&storage, "SYSDBA", admin, user, password);
  const std::string debugOutput = testing::internal::GetCapturedStderr();
  // The database holds a pointer to this local log, and the storage outlives the test body, so the
  // pointer is taken away before the log is closed and destroyed.
  storage.GetIBDatabase()->SetSqlLog(nullptr);
  sqlLog.Close();
  ExpectAllStepsRan();

  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Пользователь \"" + user + "\" успешно создан");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Information);
  EXPECT_EQ(messages[0].caption, "Хранилища");
  EXPECT_TRUE(CanLogIn(user, password));
  // The same name with one more character must be refused, which shows that the successful login
  // above depended on the password.
  EXPECT_FALSE(CanLogIn(user, password + "x"));

  // The passwords are in no log, no debug output and no registry file.
  std::vector<std::string> secrets = {password};
  // A very short password could occur in unrelated text by chance and would then give a false hit,
  // so it is searched for only from six characters up.
  if (admin.size() >= 6) secrets.push_back(admin);
  std::vector<std::pair<std::string, std::string>> places = {
      {"storage log", StorageLog()}, {"SQL log", ReadAll(logDir.path() / "sql.log")}, {"debug output", debugOutput}};
  // Walks the whole registry directory, so a file added there later is searched too.
  // MAV_REGISTRY_DIR must be set, because a path cannot be built from a null pointer.
  for (const auto& entry : fs::recursive_directory_iterator(getenv("MAV_REGISTRY_DIR")))
    if (entry.is_regular_file()) places.emplace_back(entry.path().string(), ReadAll(entry.path()));
  // A failure prints the name of the place and the offset of the hit, not the password itself.
  for (const auto& [place, text] : places)
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << place;
}

TEST_F(UserDialogsTest, AnExistingUserGetsANewPassword) {
  // The server lists names in its own letter case; the name asked for is compared with it upper-cased.
  const std::string user = NewUser("B");
  CreateUser(user, "old-pass");
  // Answers the question that comes between the login and the password dialog. It is queued in the
  // notifier and not in the driver, because message boxes do not pass through the driver.
  notifier.QueueAnswer(mav::IDYES);
  AcceptLogin();
  driver.Then<TfrmAddNewUserServer>([](TfrmAddNewUserServer* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Изменение пароля");
    // The given password is dropped: the fields start empty, the default box cleared.
    EXPECT_EQ(dialog->edtPassword1->text(), "");
    EXPECT_FALSE(dialog->cbDefaultPassword->isChecked());
    dialog->edtPassword1->setText("new-pass");
    dialog->edtPassword2->setText("new-pass");
    dialog->btnOK->click();
  });
  // The password argument has a value here only to show that it is not carried into the dialog for
  // an existing user.
  User_AddNewUser(&storage, "SYSDBA", admin, user, "ignored");
  ExpectAllStepsRan();
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Пользователь \"" + user + "\" уже создан. Изменить пароль пользователя ?");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Warning);
  EXPECT_EQ(messages[0].buttons, mav::MB_YESNO);
  EXPECT_EQ(messages[1].text, "Пароль пользователя \"" + user + "\" успешно изменён");
  EXPECT_TRUE(CanLogIn(user, "new-pass"));
  EXPECT_FALSE(CanLogIn(user, "old-pass"));
  notifier.Clear();

  // A name the server keeps in lower case (made by SQL) counts as existing once upper-cased; the
  // service cannot change it, which the flow says in its error box.
  const std::string upper = NewUser("F");
  // Only the lower-case spelling will exist on the server. Asking for the upper-case one must
  // still lead to the question about an existing user.
  const std::string lower = QString::fromStdString(upper).toLower().toStdString();
  {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::db::ConnectParams{"SYSDBA", admin, "", "UTF8"});
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    // The quotes keep the lower case, since Firebird turns an unquoted name into upper case. The
    // account appears on the server when the transaction commits.
    q.ExecQuery("CREATE USER \"" + lower + "\" PASSWORD 'low-pass' USING PLUGIN Srp");
    tr.Commit();
  }
  // Removes the lower-case account even when an ASSERT leaves the test early, since TearDown knows
  // only the upper-case name. The destructor swallows exceptions because one escaping from it
  // would end the program. It runs before the fixture is torn down, so the database path and the
  // password it captures are still there.
  struct DropLower {
    std::function<void()> drop;
    ~DropLower() {
      try {
        drop();
      } catch (...) {
      }
    }
  } dropLower{[&] {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::db::ConnectParams{"SYSDBA", admin, "", "UTF8"});
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    q.ExecQuery("DROP USER \"" + lower + "\" USING PLUGIN Srp");
    tr.Commit();
  }};
  ASSERT_TRUE(ServerHas(lower));
  // With throwing off, the failed change returns normally and leaves its reason in
  // LastErrorMessage, which is checked below.
  storage.IsThrowError = false;
  notifier.QueueAnswer(mav::IDYES);
  AcceptLogin();
  FillUserDialog(QStringLiteral("Изменение пароля"), QStringLiteral("other-pass"));
  User_AddNewUser(&storage, "SYSDBA", admin, upper, "");
  ExpectAllStepsRan();
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"Пользователь \"" + upper + "\" уже создан. Изменить пароль пользователя ?",
                                      "Ошибка изменения пароля пользователя \"" + upper + "\""}));
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  // The failed change must not have created a second account under the upper-case name.
  EXPECT_FALSE(ServerHas(upper));
}

TEST_F(UserDialogsTest, CancelAtAnyStepChangesNothingOnTheServer) {
  const std::string existing = NewUser("C");
  CreateUser(existing, "kept-pass");
  const std::string fresh = NewUser("D");
  // The points at which the operator can back out, in the order the flow reaches them. The
  // question appears only for an existing user, so AtQuestion is paired with that one alone.
  enum Step { AtLogin, AtQuestion, AtUserDialog };
  struct Case {
    Step step;
    const std::string* user;
  };
  for (const Case c : {Case{AtLogin, &fresh}, Case{AtQuestion, &existing}, Case{AtUserDialog, &fresh},
                       Case{AtUserDialog, &existing}}) {
    SCOPED_TRACE(std::to_string(c.step) + " " + *c.user);
    if (c.step == AtLogin) {
      driver.Then<TfrmLoginExtended>([](TfrmLoginExtended* login) { login->btnCancel->click(); });
    } else {
      AcceptLogin();
      // A No ends the flow at the question, while a Yes is needed to get as far as the password
      // dialog. Nothing is queued for the fresh user, who is asked nothing.
      if (c.user == &existing) notifier.QueueAnswer(c.step == AtQuestion ? mav::IDNO : mav::IDYES);
      if (c.step == AtUserDialog)
        driver.Then<TfrmAddNewUserServer>([](TfrmAddNewUserServer* dialog) {
          // The fields are filled before cancelling, so there is a usable new password that the
          // dialog has to discard. In the AtQuestion case no dialog step is queued, and a dialog
          // opening anyway would be reported as unexpected.
          dialog->edtPassword1->setText("other-pass");
          dialog->edtPassword2->setText("other-pass");
          dialog->btnCancel->click();
        });
    }
    User_AddNewUser(&storage, "SYSDBA", admin, *c.user, "new-pass");
    ExpectAllStepsRan();
    notifier.Clear();
    // Both accounts are checked after each case, whichever one it was about.
    EXPECT_FALSE(ServerHas(fresh));
    EXPECT_TRUE(CanLogIn(existing, "kept-pass"));
  }
}

// A new password that some program could not send is refused with the reason before the server
// changes; one of Cyrillic letters and signs, 255 bytes long, is taken and logs in.
TEST_F(UserDialogsTest, APasswordTheProgramsCannotSendIsRefusedBeforeTheServerChanges) {
  const std::string existing = NewUser("G"), fresh = NewUser("H");
  CreateUser(existing, "kept-pass");
  // The starting text takes 24 bytes in UTF-8. The loop adds the two-byte letter 115 times, which
  // gives 254 bytes; another would make 256, so a one-byte sign completes the 255. The text mixes
  // Cyrillic with a space, quotes, a backslash and signs that a connection string might treat
  // specially.
  std::string at255 = "пароль Ж'\"\\ ё=#;";
  while (at255.size() < 255) at255 += at255.size() + 2 <= 255 ? "ж" : "!";
  ASSERT_EQ(at255.size(), 255u);
  // One byte over the limit, a control character, and exactly the limit. The accepted password has
  // to come last, because the checks after the refused cases rely on the old one still working.
  const struct {
    const std::string* user;
    std::string password;
    std::string said;
  } cases[] = {
      {&existing, at255 + "!",
       "Пароль пользователя \"" + existing +
           "\" не изменён: пароль длиннее 255 байт (256 байт в UTF-8): столько программы серверу баз данных не "
           "передают"},
      {&fresh, "tab\there", "Пользователь \"" + fresh + "\" не создан: в пароле управляющий символ"},
      {&existing, at255, "Пароль пользователя \"" + existing + "\" успешно изменён"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    AcceptLogin();
    if (c.user == &existing) notifier.QueueAnswer(mav::IDYES);
    FillUserDialog(c.user == &existing ? QStringLiteral("Изменение пароля") : QStringLiteral("Добавление пользователя"),
                   QString::fromStdString(c.password));
    User_AddNewUser(&storage, "SYSDBA", admin, *c.user, "");
    ExpectAllStepsRan();
    // For an existing user the question is recorded first, so the outcome is the last text and not
    // the only one.
    EXPECT_EQ(Texts().back(), c.said);
    if (c.password != at255) EXPECT_TRUE(CanLogIn(existing, "kept-pass"));
  }
  EXPECT_FALSE(ServerHas(fresh));
  EXPECT_TRUE(CanLogIn(existing, at255));
  EXPECT_FALSE(CanLogIn(existing, "kept-pass"));
}

TEST_F(UserDialogsTest, AWrongAdministratorPasswordEndsInTheErrorSlot) {
  const std::string user = NewUser("E");
  // The failure is to be left in LastErrorMessage, with neither an exception nor a box.
  storage.IsThrowError = false;
  // The default password box is cleared and a wrong password typed; no step for the user dialog is
  // queued, so the flow has to stop at the login.
  driver.Then<TfrmLoginExtended>([](TfrmLoginExtended* login) {
    login->cbDefaultPassword->setChecked(false);
    login->edtPassword->setText("not-the-password");
    login->btnOK->click();
  });
  User_AddNewUser(&storage, "SYSDBA", admin, user, "pass");
  ExpectAllStepsRan();
  EXPECT_TRUE(Texts().empty());
  // The refusal is said in the operator's language and names the password, not a missing login.
  EXPECT_EQ(storage.LastErrorMessage,
            "Сервер баз данных \"localhost\" не принял имя или пароль администратора \"SYSDBA\"");
  EXPECT_FALSE(ServerHas(user));
  // A storage that raises its errors passes the failure to the caller.
  storage.IsThrowError = true;
  driver.Then<TfrmLoginExtended>([](TfrmLoginExtended* login) {
    // The .invalid domain is reserved and does not resolve, so the connection fails without
    // depending on a real host.
    login->rbNamedServer->setChecked(true);
    login->edtComputerName->setText("no-such-host.invalid");
    login->btnOK->click();
  });
  try {
    User_AddNewUser(&storage, "SYSDBA", admin, user, "pass");
    // Reached only when the call returned normally, which would mean the failure was swallowed.
    ADD_FAILURE() << "no error raised";
  } catch (const std::exception& e) {
    // rfind with position 0 tests for a prefix: the message must begin with this text, and any
    // detail may follow it.
    EXPECT_EQ(std::string(e.what()).rfind("Нет связи с сервером баз данных \"no-such-host.invalid\"", 0), 0u)
        << e.what();
  }
  ExpectAllStepsRan();
  EXPECT_TRUE(Texts().empty());
}

TEST_F(UserDialogsTest, LoginEntryPointsAnswerTrueOnlyForOk) {
  // The server name and the local flag start with values that differ from the expected results,
  // which shows that the extended login overwrites both.
  std::string user, password = "", server = "из-вызова";
  bool local = false;
  driver.Then<TfrmLogin>([](TfrmLogin* login) {
    login->edtUserName->setText("ИВАНОВ");
    login->edtPassword->setText("pw");
    login->btnOK->click();
  });
  EXPECT_TRUE(User_GetLogin(user, password));
  EXPECT_EQ(user, "ИВАНОВ");
  EXPECT_EQ(password, "pw");
  driver.Then<TfrmLogin>([](TfrmLogin* login) {
    // This prompt already has its user name and offers it locked, unlike the previous call, where
    // the name was typed in.
    EXPECT_FALSE(login->edtUserName->isEnabled());
    login->reject();
  });
  EXPECT_FALSE(User_LoginPromptExecute(user, password));
  driver.Then<TfrmLoginExtended>([](TfrmLoginExtended* login) {
    // The dialog opens on the local server with an empty computer name, although the caller passed
    // local as false and a server name. The values passed in are not shown.
    EXPECT_TRUE(login->rbLocalServer->isChecked());
    EXPECT_EQ(login->edtComputerName->text(), "");
    login->btnOK->click();
  });
  EXPECT_TRUE(User_GetLoginExtended(user, password, local, server));
  EXPECT_TRUE(local);
  EXPECT_EQ(server, "");
  ExpectAllStepsRan();
}

TEST_F(UserDialogsTest, InformationWindowShowsTheFreshStorage) {
  std::vector<QStringList> shown;
  driver.Then<TfrmStorageInformation>([&](TfrmStorageInformation* window) {
    // The lines are copied out while the window is open, since they are compared only after the
    // call has returned.
    shown.push_back(window->Lines());
    EXPECT_EQ(window->windowTitle(), "Информация о хранилище");
    EXPECT_EQ(window->lbInformation->topLevelItemCount(), 12);
    EXPECT_EQ(window->lbInformation->topLevelItem(7)->text(1), "mavArcStorage.gdb");
    window->reject();
  });
  // The result is mrOk although the step closes the window with reject.
  EXPECT_EQ(User_ShowInormationStorage(&storage), mrOk);
  ExpectAllStepsRan();
  ASSERT_EQ(shown.size(), 1u);
  const QStringList& lines = shown[0];
  ASSERT_EQ(lines.size(), 12);
  std::string dir, file;
  mavArcSplitDatabaseName(storage.GetIBDatabase()->Name(), dir, file);
  EXPECT_EQ(lines[0], "Имя;");
  EXPECT_EQ(lines[1], QString::fromStdString("Версия;" + storage.getConfigStorage()->getVersion()));
  EXPECT_TRUE(lines[2].startsWith("Дата создания;"));
  EXPECT_EQ(lines[3], "SQL диалект;3");
  EXPECT_TRUE(lines[4].startsWith("Версия сервера;") && lines[4].contains("Firebird")) << lines[4].toStdString();
  EXPECT_TRUE(lines[5].startsWith("Версия ОДС;12.")) << lines[5].toStdString();
  EXPECT_EQ(lines[6], QString::fromStdString("Расположение хранилища;" + storage.getPathToStorage()));
  EXPECT_TRUE(lines[6].endsWith(QString::fromStdString(temp.Dir()))) << lines[6].toStdString();
  EXPECT_EQ(lines[7], "Файлы хранилища;mavArcStorage.gdb");
  EXPECT_EQ(lines[8], "Размер страницы;16384");
  // Takes the number after the semicolon. The exact page count depends on the server, so it is
  // only required to be plausible, and the size line is then recomputed from it.
  const int64_t pages = lines[9].section(';', 1).toLongLong();
  EXPECT_GT(pages, 10);
  EXPECT_EQ(lines[10], mavArcDatabaseSizeLine(16384, pages, QLocale()));
  EXPECT_TRUE(lines[11].startsWith("Клиентская библиотека;libfbclient.so")) << lines[11].toStdString();

  // A storage without its database: the request raises and no window opens.
  storage.Close();
  EXPECT_THROW(User_ShowInormationStorage(&storage), std::exception);
  // Still one caption, the one from the successful call, so the failed request opened no window.
  EXPECT_TRUE(driver.Captions.size() == 1);
}

// The creation date reads as the other dates of the windows, whatever the machine's language.
TEST_F(UserDialogsTest, InformationWindowShowsTheCreationDateInRussianForm) {
  const QLocale before;
  // The window is built while the US locale is the default and the old default returns right
  // after, so later tests are not affected. A date formatted by the default locale would differ
  // from the expected text.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Day 15 cannot be a month, so a swapped order of day and month would show, and the single-digit
  // hour, minute and second show the padding: 9:05:07 becomes 09:05:07.
  ASSERT_TRUE(storage.getConfigStorage()->setDateTimeCreate(mav::EncodeDateTime(2026, 12, 15, 9, 5, 7, 0)));
  TfrmStorageInformation window(&storage);
  QLocale::setDefault(before);
  EXPECT_EQ(window.Lines().value(2).toStdString(), "Дата создания;15.12.2026 09:05:07");
  EXPECT_EQ(window.lbInformation->topLevelItem(2)->text(1).toStdString(), "15.12.2026 09:05:07");
}

TEST(StorageInformationLines, DatabaseNamesSplitAtTheLastSeparator) {
  struct Case {
    const char* name;
    const char* dir;
    const char* file;
  };
  // Both slash and backslash count as separators, and the last of either kind wins; a colon does
  // not split. For srv7/3051:d:\db/x\a.gdb the cut falls at the final backslash and leaves the
  // mixed slashes before it untouched. The separator itself is dropped, so /a.gdb has an empty
  // directory and /var/db/ an empty file name.
  const Case cases[] = {
      {"mavArcStorage.gdb", "", "mavArcStorage.gdb"},
      {"127.0.0.1:mavArcStorage.gdb", "", "127.0.0.1:mavArcStorage.gdb"},
      {"/var/db/mavArcStorage.gdb", "/var/db", "mavArcStorage.gdb"},
      {"localhost:/var/db/a.gdb", "localhost:/var/db", "a.gdb"},
      {"srv7:C:\\Арх\\Хранилище\\a.gdb", "srv7:C:\\Арх\\Хранилище", "a.gdb"},
      {"srv7/3051:d:\\db/x\\a.gdb", "srv7/3051:d:\\db/x", "a.gdb"},
      {"/a.gdb", "", "a.gdb"},
      {"/var/db/", "/var/db", ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that both results are overwritten even when the answer is empty.
    std::string dir = "old", file = "old";
    mavArcSplitDatabaseName(c.name, dir, file);
    EXPECT_EQ(dir, c.dir) << c.name;
    EXPECT_EQ(file, c.file) << c.name;
  }
}

TEST(StorageInformationLines, SizeLineFollowsTheLocale) {
  struct Case {
    QLocale locale;
    int pageSize;
    int64_t pages;
    const char* line;
  };
  // The size is pages times page size in units of 1048576 bytes, with one decimal: 100 pages of
  // 16384 are 1638400 bytes, or 1.5625, shown as 1.6. A million such pages exceed 32 bits, so the
  // product must be formed in 64. The locale chooses the decimal sign, but no thousands separator
  // appears, even for US English.
  const Case cases[] = {
      {QLocale::c(), 4096, 2048, "Размер файла БД;8.0 МБ"},
      {QLocale(QLocale::Russian, QLocale::Russia), 4096, 2048, "Размер файла БД;8,0 МБ"},
      {QLocale::c(), 16384, 100, "Размер файла БД;1.6 МБ"},
      {QLocale(QLocale::Russian, QLocale::Russia), 16384, 1000000, "Размер файла БД;15625,0 МБ"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 16384, 1000000, "Размер файла БД;15625.0 МБ"},
      {QLocale::c(), 16384, 0, "Размер файла БД;0.0 МБ"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mavArcDatabaseSizeLine(c.pageSize, c.pages, c.locale).toStdString(), c.line)
        << c.locale.name().toStdString();
}

TEST_F(UserDialogsTest, SweepSaysWhetherItStarted) {
  // A visible main window is needed because the message box is expected to take it as its owner.
  QMainWindow main;
  main.show();
  User_SweepDataStorage(&storage);
  auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "\"Сбока мусора\" запущена");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Information);
  EXPECT_EQ(messages[0].owner, &main);
  EXPECT_TRUE(messages[0].taskModal);
  // It really runs: its outcome reaches the storage's log.
  EXPECT_TRUE(mav::test::WaitFor(
      [&] { return StorageLog().find("Сборка мусора хранилища завершена") != std::string::npos; }, 20000));
  notifier.Clear();

  // The server refuses the archive user: only the error box.
  mavtest::ScopedEnv wrong{"MAV_SYSMAV_PASSWORD", "not-the-password"};
  storage.IsThrowError = false;
  User_SweepDataStorage(&storage);
  messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Ошибка запуска \"Сбоки мусора\"");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  EXPECT_EQ(messages[0].owner, &main);
}

TEST_F(UserDialogsTest, ReserveCopySaysItsOutcome) {
  struct Case {
    bool clearFirst;
    bool result;
    bool copied;
    const char* text;
    mav::MessageKind kind;
  };
  // A false result is an error even when something was copied. With a true result the noData flag
  // decides between the warning and the success message.
  const Case cases[] = {
      {false, false, false, "Ошибка при резервировании данных хранилища", mav::MessageKind::Error},
      {false, false, true, "Ошибка при резервировании данных хранилища", mav::MessageKind::Error},
      {true, true, false, "Нет данных для резервного копирования", mav::MessageKind::Warning},
      {false, true, true, "Резервирование данных хранилища успешно выполнено", mav::MessageKind::Information},
  };
  QMainWindow main;
  main.show();
  // The operations are shared by the whole process. The call returns the previous set, which is
  // put back at the end.
  const TmavArcReserveOperations before = SetReserveOperations({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> calls;
    TmavArcReserveOperations operations;
    operations.ClearToDatabaseListRsrvModified = [&](TmavArcIBStorage* s) {
      EXPECT_EQ(s, &storage);
      calls.push_back("clear");
    };
    // noData comes in as true, so an operation that copies nothing need not touch it, and one that
    // copied something must clear it. Both dates are passed as zero.
    operations.ReserveDataStorage = [&](TmavArcIBStorage* s, bool byTables, mav::TDateTime from, mav::TDateTime to,
                                        bool clearOld, bool& noData) {
      EXPECT_EQ(s, &storage);
      EXPECT_TRUE(byTables);
      EXPECT_EQ(from, 0);
      EXPECT_EQ(to, 0);
      EXPECT_TRUE(clearOld);
      EXPECT_TRUE(noData);
      calls.push_back("reserve");
      if (c.copied) noData = false;
      return c.result;
    };
    SetReserveOperations(operations);
    User_ReserveDataStorage(&storage, c.clearFirst);
    const std::vector<std::string> expected =
        c.clearFirst ? std::vector<std::string>{"clear", "reserve"} : std::vector<std::string>{"reserve"};
    // Clearing must come before the copy, and it must not happen unless it was asked for.
    EXPECT_EQ(calls, expected);
    const auto messages = notifier.Messages();
    notifier.Clear();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, c.text);
    EXPECT_EQ(messages[0].kind, c.kind);
    // Unlike the sweep, this box has no owner although a main window is visible.
    EXPECT_EQ(messages[0].owner, nullptr);
    EXPECT_EQ(messages[0].caption, "Хранилища");
  }
  // Without the storage's reserve operations the copy fails.
  SetReserveOperations({});
  User_ReserveDataStorage(&storage, true);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Ошибка при резервировании данных хранилища"});
  SetReserveOperations(before);
}

TEST_F(UserDialogsTest, ReserveCopyOfARealStorageWritesTheDayAndSaysSo) {
  mav::test::ServerWritableDir reserveDir;
  const fs::path reserveRoot = fs::path(reserveDir.Path()) / "reserve";
  fs::create_directories(reserveRoot);
  // The server's group's, as the folder it lies in: the server writes there, and nobody else may
  // change the way to the copies.
  fs::permissions(reserveRoot, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
  TmavArcConfigStorage* config = storage.getConfigStorage();
  ASSERT_TRUE(config->setRsrvPathStorage(reserveRoot.string()));
  ASSERT_TRUE(config->setRsrvIsBuild(true));
  TmavArcPar* par = storage.getListPar()->AddToStorage("Параметр", "P1", 1, 0, 0, 0, false, "");
  TmavArcNoPeriodicArc* events =
      storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 0, "", true, false, tprDay);
  ASSERT_TRUE(par && events);
  const char guid[] = "{00000000-0000-0000-0000-000000000043}";
  // The event is written between StartWriteData and StopWriteData, which must receive the same
  // identifier.
  ASSERT_TRUE(storage.StartWriteData(guid, false, false));
  // The whole part of a date value is the day and the fraction is the time. A moment in day 46000
  // gives 45999 here, and adding 0.5 below makes it noon of that day.
  const mav::TDateTime yesterday = static_cast<int>(mav::Now()) - 1;
  ASSERT_EQ(events->AddRecordEvent(par, yesterday + 0.5, 0, 1, TmavOPCQuality(), yesterday + 0.5, 0, false, false), 0)
      << storage.LastErrorMessage;
  storage.StopWriteData(guid);

  User_ReserveDataStorage(&storage, false);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Резервирование данных хранилища успешно выполнено"});
  int year = 0, month = 0, day = 0;
  mav::DecodeDate(yesterday, year, month, day);
  // A daily copy lies in the day folder, then in a folder named after the year, under a file name
  // derived from the date of the data and not from today's.
  EXPECT_TRUE(fs::exists(reserveRoot / "Сутки" / std::to_string(year) /
                         TmavArcIBStorage::GetRsrvGDBName(tprDay, yesterday, ".gdb")));

  // Nothing changed since: nothing to copy; after emptying the marks the day is copied again.
  User_ReserveDataStorage(&storage, false);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Нет данных для резервного копирования"});
  User_ReserveDataStorage(&storage, true);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Резервирование данных хранилища успешно выполнено"});
}
