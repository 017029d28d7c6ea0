#pragma once
// The conversion dialog: the folder of an old storage, the user "SA", and the run that converts it
// into a new storage made through the create-storage dialog.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "db/database.h"
#include "platform/notifier.h"
#include "storage/ib_storage.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace mavArc {

class TfrmArcConvert : public QDialog {
  Q_OBJECT
public:
  explicit TfrmArcConvert(QWidget* parent = nullptr);
  ~TfrmArcConvert() override;

  //! The checkpoint of a run: progress, pending events, and the question after a stop request.
  bool CheckStopConvert(double Position);
  bool isConverting() const { return IsConverting; }
  bool isStopRequested() const { return IsStopRequested; }
  TmavArcIBStorage* storage() { return Storage.get(); }

  QLabel* cxLabel1;
  QLabel* cxLabel2;
  QLineEdit* edtDatabaseNamePath;
  QToolButton* edtDatabaseNamePathButton;
  QPushButton* btnCreateUserSA;
  QProgressBar* ProgressBar;
  QLabel* Label1;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  //! The create-storage dialog (the alias it made, empty when cancelled).
  std::function<std::string()> CreateNewStorage;
  //! The add-user dialog.
  std::function<void(TmavArcIBStorage*, const std::string& AdminUser, const std::string& AdminPassword,
                     const std::string& User, const std::string& Password)>
      AddNewUser;
  //! Connection parameters of the old database.
  std::function<mav::db::ConnectParams()> OldDatabaseParams;
  //! The server part of the old database's name ("localhost:").
  std::string OldDatabaseHost = "localhost:";
  //! Called at every checkpoint with its position, before pending events are processed.
  std::function<void(double Position)> OnCheckpoint;

public slots:
  void edtDatabaseNamePathPropertiesButtonClick();
  void btnCreateUserSAClick();
  void btnOKClick();
  void btnCancelClick();

protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

private:
  // Steps 7 on: true when the run finished, false when it was stopped; raises on failure.
  bool ConvertRun();
  void BeginRun();
  void EndRun();
  void FailRun(const std::string& Cause);
  int Box(const std::string& Text, mav::MessageKind Kind, int Buttons, QWidget* Owner = nullptr);

  std::unique_ptr<TmavArcIBStorage> Storage;
  mav::db::Database OldDatabase;
  bool IsConverting = false;
  bool IsStopRequested = false;
  bool InCheckpoint = false;
  std::string AliasName;
};

//! Opens the conversion dialog modally; its result (QDialog::Accepted after a finished run).
int ShowArcConvert(QWidget* Parent = nullptr);

}  // namespace mavArc
