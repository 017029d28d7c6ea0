/*
 * Drives the conversion of an old storage from a modal dialog, with the whole run executing
 * synchronously inside btnOKClick. That slot checks the folder, has a new storage created and
 * opened, attaches the old database, and then calls BeginRun, ConvertRun and EndRun in that order,
 * with FailRun last when something was raised. The window stays responsive because the run calls
 * CheckStopConvert, which processes pending events, so clicks arrive in the middle of the
 * conversion. IsConverting makes the cancel and close handlers keep the dialog open during that
 * time, and IsStopRequested carries the user's wish to the next checkpoint.
 */
#include "manager/convert/arc_convert_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <filesystem>

#include "admin/dialog_frame.h"
#include "admin/user_dialogs.h"
#include "catalogue/aliases.h"
#include "manager/convert/old_storage.h"
#include "platform/builtin_passwords.h"
#include "platform/exceptions.h"
#include "platform/log.h"

namespace mavArc {

TfrmArcConvert::TfrmArcConvert(QWidget* parent)
    : QDialog(parent), Storage(std::make_unique<TmavArcIBStorage>()) {
  setWindowTitle(QStringLiteral("Конвертирование хранилища"));
  // The children are placed by absolute coordinates, not by a layout, so the window must not be
  // resized.
  setFixedSize(307, 203);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // The fixed layout is measured for a small dialog font.
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);

  cxLabel1 = new QLabel(QStringLiteral("Требуется, чтобы нa cервере был создан \n"
                                       "пользователь \"SA\", если он не создан создайте его."),
                        this);
  cxLabel1->setGeometry(8, 2, 297, 30);
  QFont hint = small;
  hint.setPointSizeF(7.5);
  cxLabel1->setFont(hint);
  btnCreateUserSA = new QPushButton(QStringLiteral("Создать пользователя \"SA\"..."), this);
  btnCreateUserSA->setGeometry(136, 35, 163, 25);
  cxLabel2 = new QLabel(QStringLiteral("Путь к старой версии хранилища :"), this);
  cxLabel2->setGeometry(8, 72, 285, 16);
  auto* pathBox = new QWidget(this);
  pathBox->setGeometry(8, 90, 285, 21);
  auto* pathLayout = new QHBoxLayout(pathBox);
  pathLayout->setContentsMargins(0, 0, 0, 0);
  pathLayout->setSpacing(0);
  edtDatabaseNamePath = new QLineEdit(pathBox);
  edtDatabaseNamePathButton = new QToolButton(pathBox);
  edtDatabaseNamePathButton->setText(QStringLiteral("…"));
  pathLayout->addWidget(edtDatabaseNamePath);
  pathLayout->addWidget(edtDatabaseNamePathButton);
  Label1 = new QLabel(QStringLiteral("Пожалуйста, ждите идет конвертация хранилища..."), this);
  Label1->setGeometry(10, 120, 289, 16);
  Label1->hide();
  ProgressBar = new QProgressBar(this);
  ProgressBar->setGeometry(10, 140, 289, 17);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setGeometry(131, 173, 75, 23);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  btnCancel->setGeometry(219, 173, 75, 23);

  connect(edtDatabaseNamePathButton, &QToolButton::clicked, this, &TfrmArcConvert::edtDatabaseNamePathPropertiesButtonClick);
  connect(btnCreateUserSA, &QPushButton::clicked, this, &TfrmArcConvert::btnCreateUserSAClick);
  connect(btnOK, &QPushButton::clicked, this, &TfrmArcConvert::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmArcConvert::btnCancelClick);

  // The three hooks get their default dialogs and parameters here. They are read at the click, so
  // a caller may replace them after construction. An alias left empty is how a cancelled creation
  // reaches btnOKClick.
  CreateNewStorage = [] {
    std::string alias;
    User_CreateNewStorage(alias);
    return alias;
  };
  AddNewUser = [](TmavArcIBStorage* storage, const std::string& adminUser, const std::string& adminPassword,
                  const std::string& user, const std::string& password) {
    User_AddNewUser(storage, adminUser, adminPassword, user, password);
  };
  OldDatabaseParams = [] { return OldStorageConnectParams(); };

  // Subtracting the dialog's own centre gives its top left corner: an available area of 1920x1040
  // has the centre (959, 519), the dialog (153, 101), so it moves to (806, 418).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TfrmArcConvert::~TfrmArcConvert() { OldDatabase.Detach(); }

int TfrmArcConvert::Box(const std::string& Text, mav::MessageKind Kind, int Buttons, QWidget* Owner) {
  mav::NotifyMessage message;
  message.text = Text;
  message.caption = mav::ApplicationTitle();
  message.kind = Kind;
  message.buttons = Buttons;
  message.owner = Owner;
  message.taskModal = true;
  return mav::ShowMessage(message);
}

void TfrmArcConvert::edtDatabaseNamePathPropertiesButtonClick() {
  const QString start = edtDatabaseNamePath->text().isEmpty() ? QStringLiteral("/") : edtDatabaseNamePath->text();
  if (auto folder = GetChooser().ChooseFolder(this, QStringLiteral("Папка расположения стaрой версии хранилища"), start))
    edtDatabaseNamePath->setText(*folder);
}

// The old database is attached as "SA" (see OldStorageConnectParams), so this user has to exist on
// the server before a conversion is started.
void TfrmArcConvert::btnCreateUserSAClick() {
  AddNewUser(Storage.get(), "SYSDBA", mav::SysdbaPassword(), "SA", mav::SaPassword());
}

// During a run this slot is entered from processEvents inside CheckStopConvert. Closing here would
// end the dialog while the conversion is still on the call stack, so only the flag is set.
void TfrmArcConvert::btnCancelClick() {
  if (IsConverting)
    IsStopRequested = true;
  else
    QDialog::reject();
}

void TfrmArcConvert::reject() {
  // Escape and the close button: during a run only a stop request.
  if (IsConverting)
    IsStopRequested = true;
  else
    QDialog::reject();
}

// During a run the close is refused without a stop request, because QDialog::closeEvent, which
// would call reject(), is not reached.
void TfrmArcConvert::closeEvent(QCloseEvent* event) {
  if (IsConverting)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

bool TfrmArcConvert::CheckStopConvert(double Position) {
  // The fraction is cut off, so a position of 78.5 shows as 78.
  ProgressBar->setValue(static_cast<int>(Position));
  if (OnCheckpoint) OnCheckpoint(Position);
  // A handler run by processEvents may lead back here. The flag keeps such a nested call from
  // processing events again.
  if (!InCheckpoint) {
    InCheckpoint = true;
    QApplication::processEvents();
    InCheckpoint = false;
  }
  // Tested after the events were processed, so a click on cancel handled just above already counts
  // at this checkpoint.
  if (!IsStopRequested) return false;
  if (Box("Вы действительно хотите остановить процесс конвертации хранилища ?", mav::MessageKind::Question,
          mav::MB_YESNO) == mav::IDYES)
    return true;
  // Without the reset every later checkpoint would ask the same question again; a new click sets
  // the flag anew.
  IsStopRequested = false;
  return false;
}

void TfrmArcConvert::BeginRun() {
  // Synchronous writes: the count is raised without writer threads or the manager.
  ++Storage->WriteDataCount;
  // Events are processed during the run, so everything that could start a second action is
  // disabled. btnCancel stays enabled as the way to request a stop.
  btnOK->setEnabled(false);
  edtDatabaseNamePath->setEnabled(false);
  edtDatabaseNamePathButton->setEnabled(false);
  btnCreateUserSA->setEnabled(false);
  IsConverting = true;
  IsStopRequested = false;
  Label1->show();
}

// Undoes BeginRun after a finished, a stopped and a failed run alike. The conversion object is
// local to ConvertRun, so its transaction is gone before the database is detached here.
void TfrmArcConvert::EndRun() {
  if (Storage->WriteDataCount > 0) --Storage->WriteDataCount;
  // A later run may read another folder.
  OldDatabase.Detach();
  btnOK->setEnabled(true);
  edtDatabaseNamePath->setEnabled(true);
  edtDatabaseNamePathButton->setEnabled(true);
  btnCreateUserSA->setEnabled(true);
  IsConverting = false;
  Label1->hide();
}

bool TfrmArcConvert::ConvertRun() {
  TmavArcConvertRun run(OldDatabase, Storage.get());
  run.CheckStopConvert = [this](double position) { return CheckStopConvert(position); };
  int version = 0;
  try {
    version = run.ReadVersion();
  } catch (const std::exception& e) {
    // Any failure to read the version is shown as an unsupported storage; the rethrow takes
    // btnOKClick to FailRun.
    Box("Старая версия хранилища не поддерживается", mav::MessageKind::Error, mav::MB_OK);
    throw;
  }
  if (version != 2 && version != 3) {
    Box("Старая версия хранилища не поддерживается", mav::MessageKind::Error, mav::MB_OK);
    throw mav::Exception("Unsupported old storage version " + std::to_string(version));
  }
  const bool finished = run.Run();
  // Refused records do not fail the run. They are logged per table, after a stop as well.
  for (const auto& [table, count] : run.RefusedRecords())
    mav::log::Process().Write(mav::log::Level::Warning,
                              "Conversion: table " + table + ", " + std::to_string(count) + " records not written");
  return finished;
}

// Cleans up after a raised run: open transactions are rolled back first, then the new storage is
// dropped, then its alias is removed. Each step has its own try block, so one that raises does not
// keep the next from being attempted.
void TfrmArcConvert::FailRun(const std::string& Cause) {
  mav::log::Process().Write(mav::log::Level::Error, "Conversion failed: " + Cause);
  try {
    while (Storage->getInTransaction()) Storage->Rollback(true);
  } catch (...) {
    // The failure is logged above and the new storage is dropped below.
  }
  Box("Ошибка конвертации хранилища", mav::MessageKind::Error, mav::MB_OK);
  try {
    Storage->DropStorage();
  } catch (const std::exception& e) {
    mav::log::Process().Write(mav::log::Level::Warning,
                              std::string("Conversion: the new storage was not dropped: ") + e.what());
  }
  try {
    TmavArcListAliases* aliases = Storage->getListAliases();
    if (TmavArcAlias* alias = aliases->GetAliasOverName(AliasName)) aliases->Remove(alias);
  } catch (const std::exception& e) {
    mav::log::Process().Write(mav::log::Level::Warning,
                              std::string("Conversion: the alias was not removed: ") + e.what());
  }
  done(QDialog::Rejected);
}

void TfrmArcConvert::btnOKClick() {
  // The slot is public and can be called even while the button is disabled.
  if (IsConverting) return;
  const std::string path = edtDatabaseNamePath->text().toStdString();
  if (path.empty()) {
    Box("Путь к старой версии хранилища не указан", mav::MessageKind::Error, mav::MB_OK);
    edtDatabaseNamePath->setFocus();
    return;
  }
  const std::string file = (std::filesystem::path(path) / mavArcOldDatabaseFile).string();
  std::error_code ec;
  // The error_code overload does not throw, so an unreadable path is reported like a missing file.
  // The check uses the local file system, while Attach below puts OldDatabaseHost in front of the
  // same path, so the server must see the file under that path too.
  if (!std::filesystem::is_regular_file(file, ec)) {
    Box("Хранилище старой версии не найдено в директории " + path, mav::MessageKind::Error, mav::MB_OK);
    edtDatabaseNamePath->setFocus();
    return;
  }
  Box("Создайте хранилище, в которое будет произведена конвертация данных", mav::MessageKind::Information,
      mav::MB_OK);
  const std::string alias = CreateNewStorage();
  if (alias.empty()) {
    Box("Хранилище-приемник не было создано", mav::MessageKind::Error, mav::MB_OK);
    return;
  }
  // Kept for FailRun, which looks up the alias by this name.
  AliasName = alias;
  bool opened = false;
  if (!mavArcRunGuarded(this, [&] {
        Storage->Close();
        Storage->setAliasName(alias);
        opened = Storage->Open() && Storage->getConnected();
      }) ||
      !opened)
    return;
  const std::string question =
      std::string("Данные в новом формате хранятся только в зимнем времени. ") +
      (GetIsSystemShiftDateTimeA()
           ? "В системе установлено: \"Автоматический переход на летнее время и обратно\". Будет произведен пересчет "
             "времени в зимнее. Продолжить ?"
           : "В системе не установлено: \"Автоматический переход на летнее время и обратно\". Пересчет времени в "
             "зимнее не будет осуществлен. Продолжить ?");
  if (Box(question, mav::MessageKind::Warning, mav::MB_YESNO, this) != mav::IDYES) return;
  // Drops an attachment left from an earlier attempt, which may have used another folder.
  OldDatabase.Detach();
  if (!mavArcRunGuarded(this, [&] { OldDatabase.Attach(OldDatabaseHost + file, OldDatabaseParams()); }) ||
      !OldDatabase.IsAttached())
    return;

  BeginRun();
  bool finished = false;
  std::string cause;
  bool failed = false;
  // Exceptions are held in cause instead of leaving the slot, so that EndRun is reached in each
  // case and FailRun starts with the controls restored.
  try {
    finished = ConvertRun();
  } catch (const std::exception& e) {
    failed = true;
    cause = e.what();
  } catch (...) {
    failed = true;
    cause = "unknown error";
  }
  EndRun();
  if (failed) {
    FailRun(cause);
    return;
  }
  // After a confirmed stop the dialog stays open and what was already written remains in the new
  // storage.
  if (!finished) return;
  ProgressBar->hide();
  Box("Конвертация данных успешно завершена", mav::MessageKind::Information, mav::MB_OK);
  done(QDialog::Accepted);
}

int ShowArcConvert(QWidget* Parent) {
  TfrmArcConvert form(Parent);
  return form.exec();
}

}  // namespace mavArc
