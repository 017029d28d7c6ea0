/*
 * Drives the login, extended login and add-user dialogs through their own widgets and checks what
 * reaches the variables they were built over. Each dialog takes references to the caller's texts,
 * and the tests compare those after an accepted OK, a refused OK and a Cancel. Most tests call the
 * OK handler on a dialog that is never shown and read ModalResult directly; only the Cancel check
 * enters a modal loop. Error boxes land in a recording notifier, and built-in passwords are read
 * from a registry folder that belongs to the test.
 */
#include "admin/login_forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include "platform/builtin_passwords.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"

using namespace mavArc;

namespace {

// Isolates the dialogs from the machine they run on: a temporary registry folder, no password
// variables in the environment, and recorded messages in place of boxes.
class LoginFormsTest : public ::testing::Test {
protected:
  void SetUp() override { mav::SetApplicationTitle("Вход"); }
  void TearDown() override { mav::SetApplicationTitle(""); }
  // Reading also empties the recorder, so each call returns only what was said since the last one
  // and can be compared as a whole list.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    notifier.Clear();
    return texts;
  }
  //! The built-in users' passwords as an installation sets them.
  void SetInstalledPasswords() {
    // Written under the machine's root, not the user's. The two values differ, so a mix-up between
    // the built-in users would show.
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArcRegistryKey, true);
    key->WriteString(mav::kSysmavPasswordValue, "inst-mav");
    key->WriteString(mav::kSysdbaPasswordValue, "inst-dba");
  }

  mavtest::TempDir registryDir;
  // Needs registryDir's path, so it must stay declared after it.
  mavtest::ScopedEnv registryEnv{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  // Null in place of a value: the default passwords under test have to come from the registry key,
  // not from the environment.
  mavtest::ScopedEnv noSysmav{"MAV_SYSMAV_PASSWORD", nullptr};
  mavtest::ScopedEnv noSysdba{"MAV_SYSDBA_PASSWORD", nullptr};
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
};

// Types text into a field as key presses (Cyrillic too).
void Type(QWidget* edit, const QString& text) {
  for (const QChar ch : text) {
    // The key code is 0 and only the text is filled in, so the field inserts the character
    // whatever the keyboard layout. Sending the event straight to the widget needs neither focus
    // nor a visible window.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &press);
  }
}

}  // namespace

// Runs the same table through both dialogs. A refusal must leave every output alone, and an
// acceptance must return the fields character for character.
TEST_F(LoginFormsTest, OkChecksInOrderAndWritesTheFieldsUnchanged) {
  struct Case {
    const char* user;
    const char* password;
    // Whether the named server is selected; it matters to the extended dialog alone.
    bool named;
    const char* server;
    const char* message;  // empty: accepted
  };
  // The first failing check is the only one reported: the first row lacks both name and password
  // but complains of the name, and the third lacks password and server but complains of the
  // password. The last two rows show that blanks count as content and aren't trimmed.
  const Case cases[] = {
      {"", "", false, "", "Имя пользователя не задано"},
      {"", "x", true, "", "Имя пользователя не задано"},
      {"ИВАНОВ", "", true, "", "Пароль не задан"},
      {"ИВАНОВ", "x", true, "", "Имя сервера не задано"},
      {"  ", " ", false, "", ""},
      {" ИВАНОВ ", " пароль ", true, " srv ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "|" + c.password + "|" + c.server);
    for (bool extended : {false, true}) {
      // The plain dialog has no server choice, so it runs only the two rows without a named
      // server. With six rows for the extended one, that makes eight dialogs.
      if (!extended && c.named) continue;
      // server starts with a text of its own, so that a refused OK can be seen not to touch it.
      std::string user = "", password = "", server = "прежний";
      bool local = false;
      std::unique_ptr<TfrmLogin> dialog;
      if (extended) {
        // The raw pointer is kept for the fields that only the derived class has; dialog takes
        // ownership once they are set.
        auto* ext = new TfrmLoginExtended(user, password, local, server);
        ext->rbNamedServer->setChecked(c.named);
        ext->edtComputerName->setText(QString::fromUtf8(c.server));
        dialog.reset(ext);
      } else {
        dialog = std::make_unique<TfrmLogin>(user, password);
      }
      dialog->edtUserName->setText(QString::fromUtf8(c.user));
      dialog->edtPassword->setText(QString::fromUtf8(c.password));
      // A dialog that isn't shown still remembers which child was focused last, so the focus check
      // below works without a window on screen.
      dialog->edtPassword->setFocus();
      dialog->btnOKClick();
      if (*c.message) {
        EXPECT_EQ(dialog->ModalResult(), mrNone);
        EXPECT_EQ(Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(user, "");
        EXPECT_EQ(password, "");
        EXPECT_EQ(server, "прежний");
        // The focus stays where it was.
        EXPECT_EQ(dialog->focusWidget(), dialog->edtPassword);
      } else {
        EXPECT_EQ(dialog->ModalResult(), mrOk);
        EXPECT_TRUE(Texts().empty());
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
        if (extended) {
          // local started as false, so the rows without a named server prove that it is written.
          EXPECT_EQ(local, !c.named);
          EXPECT_EQ(server, c.server);
        }
      }
    }
  }
  // The error boxes: application title, the dialog as owner, error icon, task-modal.
  std::string user, password;
  // A fresh dialog with both fields empty, so exactly one message is expected, the one about the
  // name.
  TfrmLogin dialog(user, password);
  dialog.btnOKClick();
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "Вход");
  EXPECT_EQ(messages[0].owner, &dialog);
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  EXPECT_TRUE(messages[0].taskModal);
}

// A name given by the caller can't be edited, and a given password is treated as the default one:
// the box starts checked and the field locked.
TEST_F(LoginFormsTest, PrefilledNameIsLockedAndPrefilledPasswordMasked) {
  std::string user = "SYSDBA", password = "given";
  TfrmLogin dialog(user, password);
  EXPECT_EQ(dialog.windowTitle(), "Вход в систему");
  EXPECT_EQ(dialog.edtUserName->text(), "SYSDBA");
  EXPECT_FALSE(dialog.edtUserName->isEnabled());
  EXPECT_TRUE(dialog.cbDefaultPassword->isChecked());
  EXPECT_EQ(dialog.edtPassword->text(), "given");
  EXPECT_EQ(dialog.edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(dialog.edtPassword->isEnabled());
  // Unchecking only unlocks the field; the text and the masking stay.
  dialog.cbDefaultPassword->setChecked(false);
  EXPECT_TRUE(dialog.edtPassword->isEnabled());
  EXPECT_EQ(dialog.edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.edtPassword->text(), "given");
  // Cancel leaves the caller's texts as they were.
  dialog.edtPassword->setText("other");
  // Queued before ShowModal, which blocks: the click runs as soon as the dialog's event loop
  // starts, and without it the test would never return.
  QTimer::singleShot(0, &dialog, [&] { dialog.btnCancel->click(); });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_EQ(password, "given");

  // With nothing supplied by the caller, all fields start open and the default box unchecked.
  std::string empty, none;
  TfrmLogin fresh(empty, none);
  EXPECT_TRUE(fresh.edtUserName->isEnabled());
  EXPECT_TRUE(fresh.edtPassword->isEnabled());
  EXPECT_FALSE(fresh.cbDefaultPassword->isChecked());
}

TEST_F(LoginFormsTest, DefaultPasswordComesFromTheInstallationForBuiltInUsersOnly) {
  SetInstalledPasswords();
  struct Case {
    const char* user;
    const char* expected;
  };
  // Names are matched exactly, case included: "SYSDBA" finds its password, while "sysdba" gets an
  // empty one, just like a name that isn't built in.
  const Case cases[] = {{"SYSMAV", "inst-mav"}, {"SYSDBA", "inst-dba"}, {"ИВАНОВ", ""}, {"sysdba", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    std::string user, password;
    TfrmLogin dialog(user, password);
    dialog.edtUserName->setText(QString::fromUtf8(c.user));
    // Text already typed must give way when the box is checked, even if there is no default: for
    // "ИВАНОВ" the field goes from "typed" to empty.
    dialog.edtPassword->setText("typed");
    dialog.cbDefaultPassword->setChecked(true);
    EXPECT_EQ(dialog.edtPassword->text().toStdString(), c.expected);
    EXPECT_FALSE(dialog.edtPassword->isEnabled());
    std::string server;
    bool local = false;
    // user and password are still empty here, because OK was never pressed in the dialog above, so
    // this one starts with open fields too.
    TfrmAddNewUserServer users(QStringLiteral("Добавление пользователя"), user, password);
    users.edtUserName->setText(QString::fromUtf8(c.user));
    users.cbDefaultPassword->setChecked(true);
    EXPECT_EQ(users.edtPassword1->text().toStdString(), c.expected);
    EXPECT_EQ(users.edtPassword2->text().toStdString(), c.expected);
    EXPECT_FALSE(users.edtPassword1->isEnabled());
    EXPECT_FALSE(users.edtPassword2->isEnabled());
  }
  // A name without a default password: OK then reports the missing password.
  std::string user, password;
  TfrmLogin dialog(user, password);
  dialog.edtUserName->setText("ИВАНОВ");
  dialog.cbDefaultPassword->setChecked(true);
  dialog.btnOKClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Пароль не задан"});
}

TEST_F(LoginFormsTest, UserNameFieldsTypeInUpperCaseKeepingTheCursor) {
  std::string user, password;
  TfrmLogin dialog(user, password);
  TfrmAddNewUserServer users(QStringLiteral("Добавление пользователя"), user, password);
  // Traced: typing "иван" gives "ИВАН"; with the cursor at 2, "ov" goes in as "OV" between "ИВ"
  // and "АН", and the cursor ends at 4. Rewriting the whole text without restoring the cursor
  // would send it to the end.
  for (QLineEdit* edit : {dialog.edtUserName, users.edtUserName}) {
    Type(edit, QStringLiteral("иван"));
    edit->setCursorPosition(2);
    Type(edit, QStringLiteral("ov"));
    EXPECT_EQ(edit->text(), QStringLiteral("ИВOVАН"));
    EXPECT_EQ(edit->cursorPosition(), 4);
  }
  // Passwords keep their case.
  Type(dialog.edtPassword, QStringLiteral("Пар"));
  EXPECT_EQ(dialog.edtPassword->text(), QStringLiteral("Пар"));
}

// The incoming local and server values don't decide the starting state: false and "из-вызова" go
// in, yet the dialog opens on the local server with an empty name field.
TEST_F(LoginFormsTest, ExtendedLoginStartsLocalAndReturnsTheServerFieldAlways) {
  std::string user = "SYSDBA", password, server = "из-вызова";
  bool local = false;
  TfrmLoginExtended dialog(user, password, local, server);
  EXPECT_TRUE(dialog.rbLocalServer->isChecked());
  EXPECT_EQ(dialog.edtComputerName->text(), "");
  EXPECT_FALSE(dialog.edtComputerName->isEnabled());
  EXPECT_EQ(dialog.rgServerName->title(), "Сервер");

  dialog.rbNamedServer->setChecked(true);
  EXPECT_TRUE(dialog.edtComputerName->isEnabled());
  // The button asks the computer chooser.
  TmavRecordingChooser chooser;
  // Installs a pointer to an object on this test's stack, so it has to be taken back before the
  // test ends.
  SetChooser(&chooser);
  chooser.QueueAnswer(QStringLiteral("srv7"));
  dialog.btnComputerName->click();
  // An answer of nullopt stands for a chooser closed without a choice; the field must keep the
  // "srv7" from the first click.
  chooser.QueueAnswer(std::nullopt);
  dialog.btnComputerName->click();
  // Done before the ASSERT below, which could leave the test early with the chooser still
  // installed.
  SetChooser(nullptr);
  ASSERT_EQ(chooser.Requests.size(), 2u);
  EXPECT_TRUE(chooser.Requests[0].contains(QStringLiteral("Имя сервера хранилища")));
  EXPECT_EQ(dialog.edtComputerName->text(), "srv7");

  dialog.rbLocalServer->setChecked(true);
  EXPECT_FALSE(dialog.edtComputerName->isEnabled());
  dialog.edtPassword->setText("pw");
  dialog.btnOKClick();
  EXPECT_EQ(dialog.ModalResult(), mrOk);
  EXPECT_TRUE(local);
  // The name field is returned even though the local server is selected and the field is disabled,
  // so a caller has to look at local before using server.
  EXPECT_EQ(server, "srv7");
  EXPECT_EQ(user, "SYSDBA");
  EXPECT_EQ(password, "pw");
}

TEST_F(LoginFormsTest, UserDialogComparesPasswordsExactly) {
  std::string user = "ПЕТРОВ", password = "given";
  TfrmAddNewUserServer dialog(QStringLiteral("Изменение пароля"), user, password);
  EXPECT_EQ(dialog.windowTitle(), "Изменение пароля");
  EXPECT_FALSE(dialog.edtUserName->isEnabled());
  EXPECT_TRUE(dialog.cbDefaultPassword->isChecked());
  EXPECT_EQ(dialog.edtPassword1->text(), "given");
  EXPECT_EQ(dialog.edtPassword2->text(), "given");
  EXPECT_EQ(dialog.edtPassword1->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.edtPassword2->echoMode(), QLineEdit::Password);
  dialog.cbDefaultPassword->setChecked(false);
  dialog.edtPassword1->setText("abc");
  // A single trailing space makes the passwords differ: they are compared without trimming.
  dialog.edtPassword2->setText("abc ");
  // Focus is put on the second field on purpose, so that the move to the first one after the
  // refusal is visible.
  dialog.edtPassword2->setFocus();
  dialog.btnOKClick();
  EXPECT_EQ(dialog.ModalResult(), mrNone);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Пароли не совпадают. Введите пароль еще раз"});
  EXPECT_EQ(dialog.focusWidget(), dialog.edtPassword1);
  EXPECT_EQ(password, "given");
  // The same dialog is used again: after a mismatch the user can correct the field and press OK
  // once more.
  dialog.edtPassword2->setText("abc");
  dialog.btnOKClick();
  EXPECT_EQ(dialog.ModalResult(), mrOk);
  EXPECT_EQ(password, "abc");

  // Neither an empty name nor an empty password is refused; change mode starts with both empty.
  std::string noUser, noPassword = "x";
  // The given "x" would lock the password fields, so the box is unchecked before they are cleared.
  // OK then writes the empty text over "x", where TfrmLogin would have refused it.
  TfrmAddNewUserServer empty(QStringLiteral("Добавление пользователя"), noUser, noPassword);
  empty.cbDefaultPassword->setChecked(false);
  empty.edtPassword1->clear();
  empty.edtPassword2->clear();
  empty.btnOKClick();
  EXPECT_EQ(empty.ModalResult(), mrOk);
  EXPECT_EQ(noUser, "");
  EXPECT_EQ(noPassword, "");
  std::string cleared;
  // With a name but no password the default box stays unchecked, so a new password can be typed at
  // once.
  TfrmAddNewUserServer change(QStringLiteral("Изменение пароля"), user, cleared);
  EXPECT_FALSE(change.cbDefaultPassword->isChecked());
  EXPECT_TRUE(change.edtPassword1->isEnabled());
  EXPECT_EQ(change.edtPassword1->text(), "");
}
