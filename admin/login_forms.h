#pragma once
// Credentials of a database user: "Вход в систему" asks for a user name and a password (the
// extended one also for the server), and the user dialog of the server's users asks for a user
// and a new password twice. The caller's texts change only on OK.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>

#include "admin/dialog_frame.h"

class QVBoxLayout;

namespace mavArc {

//! Turns what is typed into the field to upper case (Cyrillic too), keeping the cursor.
void mavArcUpperCaseInput(QLineEdit* Edit);

class TfrmLogin : public TmavArcDialog {
  Q_OBJECT
public:
  //! A given user name is shown locked; a given password checks "Пароль по умолчанию" and stays
  //! in the (locked, masked) password field.
  TfrmLogin(std::string& UserName, std::string& Password, QWidget* parent = nullptr);
  //! The checks; on success the caller's texts are written and the dialog closes with OK.
  void btnOKClick();
  //! The password field is editable exactly while the box is cleared; checking it fills in the
  //! user's default password.
  void cbDefaultPasswordPropertiesChange();

  QLineEdit* edtUserName;
  QLineEdit* edtPassword;
  QCheckBox* cbDefaultPassword;
  QPushButton* btnOK;
  QPushButton* btnCancel;

protected:
  //! Further checks of a derived dialog; false after it said why.
  virtual bool CheckMore() { return true; }
  //! Writes the caller's texts.
  virtual void WriteBack();
  //! The column the controls stand in (buttons last).
  QVBoxLayout* Body;

private:
  std::string& UserName;
  std::string& Password;
};

class TfrmLoginExtended : public TfrmLogin {
  Q_OBJECT
public:
  //! Starts with "Локальный" and an empty server field whatever the caller passed.
  TfrmLoginExtended(std::string& UserName, std::string& Password, bool& LocalServer, std::string& ServerName,
                    QWidget* parent = nullptr);
  //! The server field is enabled exactly while the named server is chosen.
  void rgServerNamePropertiesChange();

  QGroupBox* rgServerName;
  QRadioButton* rbLocalServer;
  QRadioButton* rbNamedServer;
  QLineEdit* edtComputerName;
  QPushButton* btnComputerName;

protected:
  bool CheckMore() override;
  void WriteBack() override;

private:
  bool& LocalServer;
  std::string& ServerName;
};

//! A server user's name and new password (entered twice); the caption is the caller's.
class TfrmAddNewUserServer : public TmavArcDialog {
  Q_OBJECT
public:
  TfrmAddNewUserServer(const QString& Caption, std::string& UserName, std::string& Password, QWidget* parent = nullptr);
  void btnOKClick();
  void cbDefaultPasswordPropertiesChange();

  QLineEdit* edtUserName;
  QLineEdit* edtPassword1;
  QLineEdit* edtPassword2;
  QCheckBox* cbDefaultPassword;
  QPushButton* btnOK;
  QPushButton* btnCancel;

private:
  std::string& UserName;
  std::string& Password;
};

}  // namespace mavArc
