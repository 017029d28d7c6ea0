/*
 * Builds the dialogs that ask for a user name and a password, one of them also for a server, and
 * hands the result back through references to the caller's variables. Each constructor connects
 * its signals before it fills in the passed values, since filling them in relies on the handlers.
 * OK runs the checks, then the write-back, then closes; Cancel closes without writing. The
 * extended login joins that path by overriding CheckMore and WriteBack, which the base OK handler
 * calls.
 */
#include "admin/login_forms.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "storage/arc_common.h"

namespace mavArc {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString DefaultPassword(const QLineEdit* user) { return Q(GetDefaultPasswordOverUserName(user->text().toStdString())); }

QLineEdit* PasswordEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// "OK" (default) and "Отмена" at the right.
QHBoxLayout* Buttons(TmavArcDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
  ok = new QPushButton(QStringLiteral("OK"), dialog);
  ok->setDefault(true);
  cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->SetModalResult(mrCancel); });
  return row;
}

}  // namespace

void mavArcUpperCaseInput(QLineEdit* Edit) {
  // textEdited fires for user edits but not for setText, so the setText below can't call this
  // handler again; for the same reason a name set by code keeps its case.
  QObject::connect(Edit, &QLineEdit::textEdited, Edit, [Edit](const QString& text) {
    const QString upper = text.toUpper();
    if (upper == text) return;
    // setText moves the cursor to the end, so the position is saved first. Typing "a" into "IVN"
    // after the V gives "IVaN" with the cursor at 3; the text becomes "IVAN" and the cursor
    // returns to 3 instead of 4.
    const int cursor = Edit->cursorPosition();
    Edit->setText(upper);
    Edit->setCursorPosition(std::min(cursor, static_cast<int>(upper.size())));
  });
}

// ---------------------------------------------------------------------------------------------
// Login

TfrmLogin::TfrmLogin(std::string& UserName, std::string& Password, QWidget* parent)
    : TmavArcDialog(parent), UserName(UserName), Password(Password) {
  setWindowTitle(QStringLiteral("Вход в систему"));
  edtUserName = new QLineEdit(this);
  edtUserName->setObjectName("edtUserName");
  mavArcUpperCaseInput(edtUserName);
  edtPassword = PasswordEdit(this, "edtPassword");
  cbDefaultPassword = new QCheckBox(QStringLiteral("Пароль по умолчанию"), this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Пользователь"), edtUserName);
  form->addRow(QStringLiteral("Пароль"), edtPassword);
  form->addRow(QString(), cbDefaultPassword);
  Body = new QVBoxLayout(this);
  Body->setSizeConstraint(QLayout::SetFixedSize);
  Body->addLayout(form);
  // The button row has to stay the last item of Body: TfrmLoginExtended inserts its group relative
  // to it.
  Body->addLayout(Buttons(this, btnOK, btnCancel));
  setMinimumWidth(300);

  connect(cbDefaultPassword, &QCheckBox::toggled, this, [this] { cbDefaultPasswordPropertiesChange(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { btnOKClick(); }); });

  if (!UserName.empty()) {
    edtUserName->setText(Q(UserName));
    edtUserName->setEnabled(false);
  }
  if (!Password.empty()) {
    // The order counts: setChecked runs the handler, which locks the field and writes the default
    // password, and the next line replaces that text with the password passed in.
    cbDefaultPassword->setChecked(true);
    edtPassword->setText(Q(Password));
  }
}

void TfrmLogin::cbDefaultPasswordPropertiesChange() {
  const bool byDefault = cbDefaultPassword->isChecked();
  // A disabled field still returns its text, so btnOKClick reads the password the same way in both
  // states. Clearing the box only unlocks the field and leaves its text.
  edtPassword->setEnabled(!byDefault);
  if (byDefault) edtPassword->setText(DefaultPassword(edtUserName));
}

void TfrmLogin::btnOKClick() {
  if (edtUserName->text().isEmpty()) return mavArcShowError(this, QStringLiteral("Имя пользователя не задано"));
  if (edtPassword->text().isEmpty()) return mavArcShowError(this, QStringLiteral("Пароль не задан"));
  // Virtual, and run after the common checks; it reports its own error, so a false only has to
  // keep the dialog open with nothing written yet.
  if (!CheckMore()) return;
  WriteBack();
  SetModalResult(mrOk);
}

void TfrmLogin::WriteBack() {
  UserName = edtUserName->text().toStdString();
  Password = edtPassword->text().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Login with the server

TfrmLoginExtended::TfrmLoginExtended(std::string& UserName, std::string& Password, bool& LocalServer,
                                     std::string& ServerName, QWidget* parent)
    : TfrmLogin(UserName, Password, parent), LocalServer(LocalServer), ServerName(ServerName) {
  rgServerName = new QGroupBox(QStringLiteral("Сервер"), this);
  // Radio buttons under one parent exclude each other, so rgServerName as the parent of both makes
  // them a pair.
  rbLocalServer = new QRadioButton(QStringLiteral("Локальный"), rgServerName);
  rbNamedServer = new QRadioButton(rgServerName);
  edtComputerName = new QLineEdit(rgServerName);
  edtComputerName->setObjectName("edtComputerName");
  btnComputerName = new QPushButton(QStringLiteral("..."), rgServerName);
  btnComputerName->setFixedWidth(28);
  auto* named = new QHBoxLayout;
  named->addWidget(rbNamedServer);
  named->addWidget(edtComputerName, 1);
  named->addWidget(btnComputerName);
  auto* group = new QVBoxLayout(rgServerName);
  group->addWidget(rbLocalServer);
  group->addLayout(named);
  // Body holds the form at 0 and the buttons at 1, so count() - 1 is 1 and the group lands between
  // them.
  Body->insertWidget(Body->count() - 1, rgServerName);

  // One connection is enough: choosing the local server also unchecks rbNamedServer and so toggles
  // it.
  connect(rbNamedServer, &QRadioButton::toggled, this, [this] { rgServerNamePropertiesChange(); });
  connect(btnComputerName, &QPushButton::clicked, this, [this] {
    if (auto host = GetChooser().ChooseComputer(this, QStringLiteral("Имя сервера хранилища"), edtComputerName->text()))
      edtComputerName->setText(*host);
  });
  rbLocalServer->setChecked(true);
  // Called by hand because rbNamedServer starts unchecked: checking the other button doesn't
  // toggle it, so the handler wouldn't run and the server field would stay enabled.
  rgServerNamePropertiesChange();
}

void TfrmLoginExtended::rgServerNamePropertiesChange() {
  const bool named = rbNamedServer->isChecked();
  edtComputerName->setEnabled(named);
  btnComputerName->setEnabled(named);
}

bool TfrmLoginExtended::CheckMore() {
  if (rbNamedServer->isChecked() && edtComputerName->text().isEmpty()) {
    mavArcShowError(this, QStringLiteral("Имя сервера не задано"));
    return false;
  }
  return true;
}

void TfrmLoginExtended::WriteBack() {
  TfrmLogin::WriteBack();
  LocalServer = rbLocalServer->isChecked();
  // The server field's text also goes back with the local server chosen.
  ServerName = edtComputerName->text().toStdString();
}

// ---------------------------------------------------------------------------------------------
// A server user

TfrmAddNewUserServer::TfrmAddNewUserServer(const QString& Caption, std::string& UserName, std::string& Password,
                                           QWidget* parent)
    : TmavArcDialog(parent), UserName(UserName), Password(Password) {
  setWindowTitle(Caption);
  edtUserName = new QLineEdit(this);
  edtUserName->setObjectName("edtUserName");
  mavArcUpperCaseInput(edtUserName);
  edtPassword1 = PasswordEdit(this, "edtPassword1");
  edtPassword2 = PasswordEdit(this, "edtPassword2");
  cbDefaultPassword = new QCheckBox(QStringLiteral("Пароль по умолчанию"), this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Пользователь"), edtUserName);
  form->addRow(QStringLiteral("Пароль"), edtPassword1);
  form->addRow(QStringLiteral("Пароль ещё раз"), edtPassword2);
  form->addRow(QString(), cbDefaultPassword);
  auto* body = new QVBoxLayout(this);
  body->setSizeConstraint(QLayout::SetFixedSize);
  body->addLayout(form);
  body->addLayout(Buttons(this, btnOK, btnCancel));
  setMinimumWidth(300);

  connect(cbDefaultPassword, &QCheckBox::toggled, this, [this] { cbDefaultPasswordPropertiesChange(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { btnOKClick(); }); });

  if (!UserName.empty()) {
    edtUserName->setText(Q(UserName));
    edtUserName->setEnabled(false);
  }
  if (!Password.empty()) {
    // As in TfrmLogin, checking the box writes the default password first. The passed one then
    // goes into both fields, so that an untouched dialog passes the comparison in btnOKClick.
    cbDefaultPassword->setChecked(true);
    edtPassword1->setText(Q(Password));
    edtPassword2->setText(Q(Password));
  }
}

void TfrmAddNewUserServer::cbDefaultPasswordPropertiesChange() {
  const bool byDefault = cbDefaultPassword->isChecked();
  edtPassword1->setEnabled(!byDefault);
  edtPassword2->setEnabled(!byDefault);
  if (byDefault) {
    edtPassword1->setText(DefaultPassword(edtUserName));
    edtPassword2->setText(edtPassword1->text());
  }
}

void TfrmAddNewUserServer::btnOKClick() {
  // Compared before anything is written: after a mismatch the caller's variables are unchanged and
  // the dialog stays open for another try.
  if (edtPassword1->text() != edtPassword2->text()) {
    mavArcShowError(this, QStringLiteral("Пароли не совпадают. Введите пароль еще раз"));
    edtPassword1->setFocus();
    return;
  }
  UserName = edtUserName->text().toStdString();
  Password = edtPassword1->text().toStdString();
  SetModalResult(mrOk);
}

}  // namespace mavArc
