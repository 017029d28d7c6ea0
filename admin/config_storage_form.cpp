/*
 * Lets the user edit an open storage's settings on three pages: general, reserve copies and
 * replication. The constructor builds and wires the widgets, the first show fills them from the
 * configuration items, and each later edit enables the apply button. OK, apply and "start now" go
 * through CheckSetData, which validates the fields before Store writes them in one transaction.
 * The archive picker changes reserve periods on the storage's own archive objects, so a snapshot
 * taken at filling and after each save lets the destructor undo what was not saved.
 */
#include "admin/config_storage_form.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>

#include "admin/select_pickers.h"
#include "admin/user_dialogs.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "platform/log.h"
#include "platform/server_files.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Takes the time of day from the fraction of the value and drops the date. For 45000.25 the
// fraction is 0.25, which gives 21600000 ms, shown as 06:00. Floor keeps the fraction positive
// below zero too: -0.25 gives 0.75, or 18:00. A fraction that rounds up to the full 86400000 ms
// becomes 0, midnight.
QTime ToQTime(mav::TDateTime value) {
  const double day = value - std::floor(value);
  const int msecs = static_cast<int>(std::llround(day * 86400000.0)) % 86400000;
  return QTime(0, 0).addMSecs(msecs);
}

// The reverse of ToQTime, with no date part: 06:00 is 21600000 ms and gives 0.25. The divisor is a
// floating-point number because integer division would turn every time of day into 0.
mav::TDateTime FromQTime(const QTime& time) { return time.msecsSinceStartOfDay() / 86400000.0; }

QTimeEdit* NewTimeEdit(QWidget* parent) {
  auto* edit = new QTimeEdit(parent);
  edit->setDisplayFormat(QStringLiteral("HH:mm"));
  return edit;
}

}  // namespace

// The question is put before the base class sees the press, so a refused press leaves the current
// page alone. A press beside the tabs (index -1) or on the current tab asks nothing, and an empty
// Allow permits every page.
void TmavVetoTabBar::mousePressEvent(QMouseEvent* event) {
  const int index = tabAt(event->position().toPoint());
  if (index >= 0 && index != currentIndex() && Allow && !Allow(index)) return event->accept();
  QTabBar::mousePressEvent(event);
}

// Works out which page the base class would move to and asks about that one; the move itself is
// left to the base class. Left on the first page gives -1, which is out of range, so nothing is
// asked and the base class handles the key.
void TmavVetoTabBar::keyPressEvent(QKeyEvent* event) {
  int index = currentIndex();
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up) --index;
  else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down) ++index;
  else if (event->key() == Qt::Key_Home) index = 0;
  else if (event->key() == Qt::Key_End) index = count() - 1;
  if (index != currentIndex() && index >= 0 && index < count() && Allow && !Allow(index)) return event->accept();
  QTabBar::keyPressEvent(event);
}

// Swallows the wheel, since the base class could otherwise change the page by scrolling without
// asking Allow.
void TmavVetoTabBar::wheelEvent(QWheelEvent* event) { event->accept(); }

namespace {

// A tab widget whose bar is the refusing one and whose Ctrl+Tab asks it too.
class VetoTabWidget : public QTabWidget {
public:
  // setTabBar is protected in QTabWidget, hence a derived class. It has to run before the first
  // page is added, and the tab widget then owns the bar, so Bar stays valid as long as this object
  // does.
  explicit VetoTabWidget(TmavVetoTabBar* bar, QWidget* parent) : QTabWidget(parent), Bar(bar) { setTabBar(bar); }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
      // Shift+Tab normally arrives as Key_Backtab, but a plain Key_Tab with the Shift modifier
      // counts as backwards too.
      const int step = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) ? -1 : 1;
      // Adding count() keeps the left side of the remainder from going negative: with three pages,
      // going back from page 0 gives (0 - 1 + 3) % 3 = 2, the last page.
      const int index = (currentIndex() + step + count()) % count();
      // Without Ctrl the key moves the focus and not the page, so Allow is not asked.
      if ((event->modifiers() & Qt::ControlModifier) && Bar->Allow && !Bar->Allow(index)) return event->accept();
    }
    QTabWidget::keyPressEvent(event);
  }

private:
  TmavVetoTabBar* Bar;
};

}  // namespace

TfrmConfigStorage::TfrmConfigStorage(TmavArcIBStorage* Storage_, QWidget* parent)
    : TmavArcDialog(parent), Storage(Storage_) {
  // Checked before the first use of Storage. An exception here leaves the object unconstructed, so
  // the destructor, which uses Storage as well, does not run.
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
  setWindowTitle(QStringLiteral("Настройки хранилища"));
  // Auto reload stays off while the dialog lives, the time in which its lists and snapshot hold
  // plain pointers to archives. The call hands back the earlier setting, which the destructor
  // restores.
  PreviousAutoReload = Storage->setAutoReloadObjects(false);

  TabBar = new TmavVetoTabBar;
  // Mouse and keyboard page changes come through here. A setCurrentIndex call from code, as in
  // Fail, does not ask.
  TabBar->Allow = [this](int index) { return PageControlPageChanging(index); };
  PageControl = new VetoTabWidget(TabBar, this);

  auto* common = new QWidget;
  auto* commonLayout = new QGridLayout(common);
  edtName = new QLineEdit;
  cbClearStorage = new QCheckBox(QStringLiteral("Очищать хранилище в"));
  teClearStorage = NewTimeEdit(common);
  cbSweepData = new QCheckBox(QStringLiteral("Проводить \"cборку мусора\" в"));
  teSweepData = NewTimeEdit(common);
  commonLayout->addWidget(new QLabel(QStringLiteral("Имя")), 0, 0);
  commonLayout->addWidget(edtName, 0, 1);
  commonLayout->addWidget(cbClearStorage, 1, 0);
  commonLayout->addWidget(teClearStorage, 1, 1);
  commonLayout->addWidget(cbSweepData, 2, 0);
  commonLayout->addWidget(teSweepData, 2, 1);
  commonLayout->setRowStretch(3, 1);
  PageControl->addTab(common, QStringLiteral("Общие"));

  auto* reserve = new QWidget;
  auto* reserveLayout = new QVBoxLayout(reserve);
  auto* buildRow = new QHBoxLayout;
  cbRsrvIsBuild = new QCheckBox(QStringLiteral("Проводить резервное копирование данных в"));
  teRsrvTimeBuild = NewTimeEdit(reserve);
  teRsrvTimeBuild->setEnabled(false);
  buildRow->addWidget(cbRsrvIsBuild);
  buildRow->addWidget(teRsrvTimeBuild);
  buildRow->addStretch();
  reserveLayout->addLayout(buildRow);
  auto* connection = new QGroupBox(QStringLiteral("Соединение с резервным хранилищем"));
  auto* connectionLayout = new QGridLayout(connection);
  auto* typeBox = new QGroupBox(QStringLiteral("Тип соединения"));
  auto* typeLayout = new QVBoxLayout(typeBox);
  rbLocal = new QRadioButton(QStringLiteral("Локальное"));
  rbRemote = new QRadioButton(QStringLiteral("Удалённое"));
  rbLocal->setChecked(true);
  typeLayout->addWidget(rbLocal);
  typeLayout->addWidget(rbRemote);
  connectionLayout->addWidget(typeBox, 0, 0, 2, 1);
  edtDatabaseNamePath = new QLineEdit;
  btnDatabaseNamePath = new QPushButton(QStringLiteral("..."));
  connectionLayout->addWidget(new QLabel(QStringLiteral("Путь к файлам хранилища :")), 0, 1);
  connectionLayout->addWidget(edtDatabaseNamePath, 0, 2);
  connectionLayout->addWidget(btnDatabaseNamePath, 0, 3);
  lComputerName = new QLabel(QStringLiteral("Имя сервера :"));
  edtComputerName = new QLineEdit;
  btnComputerName = new QPushButton(QStringLiteral("..."));
  edtComputerName->setEnabled(false);
  btnComputerName->setEnabled(false);
  connectionLayout->addWidget(lComputerName, 1, 1);
  connectionLayout->addWidget(edtComputerName, 1, 2);
  connectionLayout->addWidget(btnComputerName, 1, 3);
  reserveLayout->addWidget(connection);
  cbRsrvIsPackFiles = new QCheckBox(QStringLiteral("Проводить упаковку архивных файлов согласно актуальности данных"));
  reserveLayout->addWidget(cbRsrvIsPackFiles);
  auto* reserveButtons = new QHBoxLayout;
  btnRsrvSelectArc = new QPushButton(QStringLiteral("Выбрать архивы..."));
  btnStartRsrvNow = new QPushButton(QStringLiteral("Запустить сейчас..."));
  reserveButtons->addWidget(btnRsrvSelectArc);
  reserveButtons->addStretch();
  reserveButtons->addWidget(btnStartRsrvNow);
  reserveLayout->addLayout(reserveButtons);
  reserveLayout->addStretch();
  PageControl->addTab(reserve, QStringLiteral("Резервирование"));

  auto* sync = new QWidget;
  auto* syncLayout = new QGridLayout(sync);
  cbIsSynchronise = new QCheckBox(QStringLiteral("Проводить репликацию данных в хранилище:"));
  lSynAliasName = new QLabel(QStringLiteral("Псевдоним хранилища:"));
  edtSyncAliasName = new TmavArcAliasPopupEdit;
  edtSyncAliasName->setTextNoSet(QStringLiteral("<не установлено>"));
  edtSyncAliasName->ConnectProcess = false;
  edtSyncAliasName->IsGoConnect = false;
  edtSyncAliasName->setMinimumWidth(300);
  lSyncBuffer = new QLabel(QStringLiteral("Буфер репликации за последние:"));
  seSyncBufferDay = new QSpinBox;
  // The spin box clamps what it is given, so a stored value of 0 would be shown, and saved again,
  // as 1.
  seSyncBufferDay->setRange(1, 100000);
  lSyncDays = new QLabel(QStringLiteral("дней"));
  syncLayout->addWidget(cbIsSynchronise, 0, 0, 1, 3);
  syncLayout->addWidget(lSynAliasName, 1, 0);
  syncLayout->addWidget(edtSyncAliasName, 1, 1, 1, 2);
  syncLayout->addWidget(lSyncBuffer, 2, 0);
  syncLayout->addWidget(seSyncBufferDay, 2, 1);
  syncLayout->addWidget(lSyncDays, 2, 2);
  syncLayout->setRowStretch(3, 1);
  // Matches the unchecked replication box: toggled is sent on a change of state, so nothing else
  // would disable these fields at the start.
  for (QWidget* w : {static_cast<QWidget*>(lSynAliasName), static_cast<QWidget*>(edtSyncAliasName),
                     static_cast<QWidget*>(lSyncBuffer), static_cast<QWidget*>(seSyncBufferDay),
                     static_cast<QWidget*>(lSyncDays)})
    w->setEnabled(false);
  PageControl->addTab(sync, QStringLiteral("Репликация"));
  PageControl->setCurrentIndex(pgCommon);

  btnOK = new QPushButton(QStringLiteral("OK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"));
  btnApply = new QPushButton(QStringLiteral("Применить"));
  btnApply->setEnabled(false);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  bottom->addWidget(btnApply);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl);
  layout->addLayout(bottom);
  // Keeps the dialog at the size its layout asks for; the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Done before the connections below, so a text this call may put into the editor does not count
  // as a user's edit.
  edtSyncAliasName->setStorage(Storage);

  connect(cbClearStorage, &QCheckBox::toggled, teClearStorage, &QWidget::setEnabled);
  connect(cbSweepData, &QCheckBox::toggled, teSweepData, &QWidget::setEnabled);
  connect(cbRsrvIsBuild, &QCheckBox::toggled, teRsrvTimeBuild, &QWidget::setEnabled);
  // Watching one of the two buttons is enough: they share a parent and exclude each other, so
  // choosing the local one also toggles rbRemote.
  connect(rbRemote, &QRadioButton::toggled, this, [this](bool on) {
    edtComputerName->setEnabled(on);
    btnComputerName->setEnabled(on);
  });
  connect(cbIsSynchronise, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget* w : {static_cast<QWidget*>(lSynAliasName), static_cast<QWidget*>(edtSyncAliasName),
                       static_cast<QWidget*>(lSyncBuffer), static_cast<QWidget*>(seSyncBufferDay),
                       static_cast<QWidget*>(lSyncDays)})
      w->setEnabled(on);
  });
  const auto apply = [this] { ApplyChange(); };
  connect(edtName, &QLineEdit::textChanged, this, apply);
  for (QCheckBox* box : {cbClearStorage, cbSweepData, cbRsrvIsBuild, cbRsrvIsPackFiles, cbIsSynchronise})
    connect(box, &QCheckBox::toggled, this, apply);
  for (QTimeEdit* edit : {teClearStorage, teSweepData, teRsrvTimeBuild})
    connect(edit, &QTimeEdit::timeChanged, this, apply);
  connect(rbRemote, &QRadioButton::toggled, this, apply);
  connect(edtDatabaseNamePath, &QLineEdit::textChanged, this, apply);
  connect(edtComputerName, &QLineEdit::textChanged, this, apply);
  connect(edtSyncAliasName->Edit, &QLineEdit::textChanged, this, apply);

  // Starts at "/" when no path is entered. If no folder comes back the text stays as it was; a new
  // one reaches ApplyChange through textChanged.
  connect(btnDatabaseNamePath, &QPushButton::clicked, this, [this] {
    const QString start = edtDatabaseNamePath->text().trimmed();
    if (auto folder = GetChooser().ChooseFolder(this, QStringLiteral("Папка расположения файлов хранилища"),
                                                start.isEmpty() ? QStringLiteral("/") : start))
      edtDatabaseNamePath->setText(*folder);
  });
  connect(btnComputerName, &QPushButton::clicked, this, [this] {
    if (auto name = GetChooser().ChooseComputer(this, QStringLiteral("Имя сервера хранилища"), edtComputerName->text()))
      edtComputerName->setText(*name);
  });
  connect(btnRsrvSelectArc, &QPushButton::clicked, this, [this] { btnRsrvSelectArcClick(); });
  connect(btnStartRsrvNow, &QPushButton::clicked, this, [this] { btnStartRsrvNowClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
  // Nothing is undone here; the destructor puts the unsaved reserve periods back.
  connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

// Writes through the archive pointers in the snapshot and then uses Storage, so both must outlive
// the dialog. After a successful save the snapshot holds the saved periods and restoring changes
// nothing.
TfrmConfigStorage::~TfrmConfigStorage() {
  RestoreSnapshot();
  Storage->setAutoReloadObjects(PreviousAutoReload);
}

// Fills the fields on the first show alone, so hiding and showing the dialog again keeps what the
// user has typed. A direct call of FormShow beforehand counts as that filling.
void TfrmConfigStorage::showEvent(QShowEvent* event) {
  if (!Filled) FormShow();
  TmavArcDialog::showEvent(event);
}

std::vector<TmavArcBase*> TfrmConfigStorage::AllArcs() const {
  std::vector<TmavArcBase*> arcs;
  TmavArcListPeriodicArc* periodic = Storage->getListPeriodicArc();
  for (int i = periodic->getCount() - 1; i >= 0; --i) arcs.push_back(periodic->Get(i));
  TmavArcListNoPeriodicArc* noPeriodic = Storage->getListNoPeriodicArc();
  for (int i = noPeriodic->getCount() - 1; i >= 0; --i) arcs.push_back(noPeriodic->Get(i));
  return arcs;
}

// Covers the archives of both lists, so every archive must be in one of them by now. The Reserve
// flags are not included: Store keeps and restores those itself.
void TfrmConfigStorage::TakeSnapshot() {
  Snapshot.clear();
  for (int i = 0; i < ListRsrv.getCount(); ++i)
    Snapshot.emplace_back(ListRsrv.Get(i), ListRsrv.Get(i)->IdTypePeriodRsrv, ListRsrv.Get(i)->PickerTypePeriodRsrv);
  for (int i = 0; i < ListNoRsrv.getCount(); ++i)
    Snapshot.emplace_back(ListNoRsrv.Get(i), ListNoRsrv.Get(i)->IdTypePeriodRsrv,
                          ListNoRsrv.Get(i)->PickerTypePeriodRsrv);
}

// Changes the objects in memory and not the database. The snapshot is kept, so a second call gives
// the same result.
void TfrmConfigStorage::RestoreSnapshot() {
  for (auto& [arc, stored, picker] : Snapshot) {
    arc->IdTypePeriodRsrv = stored;
    arc->PickerTypePeriodRsrv = picker;
  }
}

void TfrmConfigStorage::FormShow() {
  Filled = true;
  // Setting the widgets below sends the same signals as a user's edit; while this flag is on,
  // ApplyChange ignores them and the apply button stays disabled.
  IsLoading = true;
  TmavArcConfigStorage* config = Storage->getConfigStorage();
  // Tells a missing item from a stored one, so that each field can get its own default: clearing
  // on at 01:00, sweeping off at 02:00, reserve copying off at 03:00, and a replication buffer of
  // 30 days.
  const auto has = [config](int id) { return config->GetConfigItemOverId(id) != nullptr; };
  edtName->setText(has(ciNameStorage) ? Q(config->getNameStorage()) : QString());
  cbClearStorage->setChecked(has(ciClearStorage) ? config->getClearStorage() : true);
  teClearStorage->setTime(has(ciTimeClear) ? ToQTime(config->getTimeClear()) : QTime(1, 0));
  // Set by hand because toggled is silent when the box already has the stored state. With clearing
  // stored as off, the unchecked box does not change and the time field would stay enabled.
  teClearStorage->setEnabled(cbClearStorage->isChecked());
  cbSweepData->setChecked(has(ciSweepStorage) ? config->getSweepStorage() : false);
  teSweepData->setTime(has(ciTimeSweep) ? ToQTime(config->getTimeSweep()) : QTime(2, 0));
  teSweepData->setEnabled(cbSweepData->isChecked());
  cbRsrvIsBuild->setChecked(has(ciRsrvIsBuild) ? config->getRsrvIsBuild() : false);
  teRsrvTimeBuild->setTime(has(ciRsrvTimeBuild) ? ToQTime(config->getRsrvTimeBuild()) : QTime(3, 0));
  teRsrvTimeBuild->setEnabled(cbRsrvIsBuild->isChecked());
  edtDatabaseNamePath->setText(has(ciRsrvPathStorage) ? Q(config->getRsrvPathStorage()) : QString());
  // The connection type has no item of its own: an empty server name means local, any other text
  // means remote. CheckSetData keeps to this by passing an empty name for a local connection.
  const QString server = has(ciRsrvComputerName) ? Q(config->getRsrvComputerName()) : QString();
  edtComputerName->setText(server);
  (server.isEmpty() ? rbLocal : rbRemote)->setChecked(true);
  edtComputerName->setEnabled(rbRemote->isChecked());
  btnComputerName->setEnabled(rbRemote->isChecked());
  cbRsrvIsPackFiles->setChecked(has(ciRsrvIsPackFiles) ? config->getRsrvIsPackFiles() : false);

  ListRsrv.Clear();
  ListNoRsrv.Clear();
  for (TmavArcBase* arc : AllArcs()) {
    // The picker's period starts equal to the stored one, so accepting the picker without changes
    // copies back the same value.
    arc->PickerTypePeriodRsrv = arc->IdTypePeriodRsrv;
    (arc->Reserve ? ListRsrv : ListNoRsrv).Add(arc);
  }
  TakeSnapshot();

  const bool sync = has(ciSyncIsBuild) ? config->getSyncIsBuild() : false;
  cbIsSynchronise->setChecked(sync);
  // With replication off the editor keeps its placeholder and the stored alias is not shown; Store
  // then leaves that alias untouched.
  if (sync) edtSyncAliasName->Edit->setText(has(ciSyncAliasName) ? Q(config->getSyncAliasName()) : QString());
  seSyncBufferDay->setValue(has(ciSyncBufferDay) ? config->getSyncBufferDay() : 30);
  IsLoading = false;
  // Remembers whether a server name was stored when the dialog was filled. CheckSetData uses it to
  // decide whether a changed reserve location needs a question.
  RemoteAtOpening = !edtComputerName->text().isEmpty();
}

void TfrmConfigStorage::ApplyChange() {
  if (!IsLoading) btnApply->setEnabled(true);
}

// Counts the storage's archives anew at each attempt. One archive of either kind is enough to open
// the reserve page; the other two pages are open without conditions.
bool TfrmConfigStorage::PageControlPageChanging(int Index) {
  if (Index != pgReserve) return true;
  if (Storage->getListPeriodicArc()->getCount() == 0 && Storage->getListNoPeriodicArc()->getCount() == 0) {
    mavArcShowWarning(this, QStringLiteral(
                                "В хранилище не создано ни одного архива. Настройка резервирования архивов невозможна"));
    return false;
  }
  return true;
}

// When ok comes back false the picker is not shown and nothing changes. Accepting it copies the
// chosen periods to all archives in memory; the destructor takes them back unless a save follows.
// The apply button is enabled after the picker closes, even if it was cancelled.
void TfrmConfigStorage::btnRsrvSelectArcClick() {
  bool ok = false;
  auto picker = std::make_unique<TfrmSelectArc>(&ListNoRsrv, &ListRsrv, true, ok, this);
  if (!ok) return;
  if (picker->ShowModal() == mrOk)
    for (TmavArcBase* arc : AllArcs()) arc->IdTypePeriodRsrv = arc->PickerTypePeriodRsrv;
  picker.reset();
  ApplyChange();
}

void TfrmConfigStorage::btnOKClick() {
  if (CheckSetData(false)) SetModalResult(mrOk);
}

void TfrmConfigStorage::btnApplyClick() { CheckSetData(false); }

// Force demands complete reserve settings even when scheduled copying is off. The copy starts only
// after they have been stored.
void TfrmConfigStorage::btnStartRsrvNowClick() {
  if (CheckSetData(true)) User_ReserveDataStorage(Storage, true);
}

// Turns to the page first so that the focused field can be seen behind the message. The result is
// false in every case, which lets a caller report and leave with one return.
bool TfrmConfigStorage::Fail(int PageIndex, QWidget* Focus, const QString& Text) {
  PageControl->setCurrentIndex(PageIndex);
  if (Focus) Focus->setFocus();
  mavArcMessageBox(this, Text, mav::MessageKind::Error, mav::MB_OK, 0, false);
  return false;
}

// Stops at the first failed check, and no setting is written until all have passed. A folder
// created on the way stays even if a later check fails.
bool TfrmConfigStorage::CheckSetData(bool Force) {
  const QString path = edtDatabaseNamePath->text().trimmed();
  if (edtName->text().isEmpty()) {
    Fail(pgCommon, edtName, QStringLiteral("Имя хранилища не задано"));
    edtName->clear();
    return false;
  }
  // With scheduled copying off and no Force, the path, server and archive choice may stay empty.
  if (cbRsrvIsBuild->isChecked() || Force) {
    if (path.isEmpty()) {
      Fail(pgReserve, edtDatabaseNamePath, QStringLiteral("Путь к файлам хранилища не задан"));
      edtDatabaseNamePath->clear();
      return false;
    }
    if (rbLocal->isChecked()) {
      std::error_code ec;
      const std::filesystem::path dir = path.toStdString();
      // With an error code the call does not throw; a path that cannot be examined counts as no
      // directory and leads to the attempt to create it.
      if (!std::filesystem::is_directory(dir, ec)) {
        bool made = true;
        QString reason;
        try {
          mav::CreateServerDirectories(dir);
        } catch (const mav::FolderRefused& e) {
          // A refusal carries a text worth showing, so it goes on a second line of the message.
          // Other exceptions give the general message alone.
          made = false;
          reason = u'\n' + QString::fromUtf8(e.what());
        } catch (...) {
          made = false;
        }
        if (!made || !std::filesystem::is_directory(dir, ec))
          return Fail(pgReserve, edtDatabaseNamePath,
                      QStringLiteral("Невозможно создать директорию \"%1\"").arg(path) + reason);
      }
    }
    // For a remote connection the name is required but the folder is not looked up, because the
    // path belongs to the other computer.
    if (rbRemote->isChecked() && edtComputerName->text().trimmed().isEmpty()) {
      Fail(pgReserve, edtComputerName, QStringLiteral("Имя сервера не задано"));
      edtComputerName->clear();
      return false;
    }
    // The picker opens right after the message, yet the result is still false: once archives are
    // chosen, the user has to press the button again.
    if (ListRsrv.getCount() == 0) {
      Fail(pgReserve, nullptr, QStringLiteral("Не выбраны архивы. Выберите архивы для резервирования"));
      btnRsrvSelectArcClick();
      return false;
    }
  }
  // A name left in the disabled field after a switch to local is dropped. If "srv" was typed and
  // then local chosen, an empty name is stored and the next opening selects local.
  const QString server = rbRemote->isChecked() ? edtComputerName->text().trimmed() : QString();
  TmavArcConfigStorage* config = Storage->getConfigStorage();
  // Compares the new location with the stored one, so it must come before Store overwrites the
  // items. A change of either path or server is enough to ask. Answering no goes on with the save.
  if (RemoteAtOpening && !path.isEmpty() &&
      (config->getRsrvPathStorage() != path.toStdString() || config->getRsrvComputerName() != server.toStdString())) {
    if (mavArcMessageBox(this,
                         QStringLiteral("Произошло изменение места расположения файлов резервного хранилища.\n"
                                        "Начать резервирование архивов сначала ?"),
                         mav::MessageKind::Question, mav::MB_YESNO, 0, false) == mav::IDYES) {
      Storage->ClearToDatabaseListRsrvModified();
    }
  }
  const QString alias = edtSyncAliasName->text().trimmed();
  if (cbIsSynchronise->isChecked()) {
    if (alias.isEmpty())
      return Fail(pgSync, edtSyncAliasName->Edit, QStringLiteral("Псевдоним хранилища для репликации не задан"));
    TmavArcAlias* found = Storage->getListAliases()->GetAliasOverName(alias.toStdString());
    if (!found)
      return Fail(pgSync, edtSyncAliasName->Edit,
                  QStringLiteral("Псевдоним хранилища с именем \"%1\" не найден").arg(alias));
    // Both path and computer must match for the target to be this same storage; an equal path on
    // another computer is accepted.
    if (found->getDatabaseNamePath() == Storage->getDatabaseNamePath() &&
        found->getComputerName() == Storage->getComputerName())
      return Fail(pgSync, edtSyncAliasName->Edit,
                  QStringLiteral("Репликация данных не может производиться в тоже хранилище"));
  }
  if (!Store(path.toStdString(), server.toStdString())) return false;
  btnApply->setEnabled(false);
  // From here on the saved periods are the ones the destructor restores, so closing the dialog
  // does not undo them.
  TakeSnapshot();
  return true;
}

bool TfrmConfigStorage::Store(const std::string& Path, const std::string& Server) {
  TmavArcConfigStorage* config = Storage->getConfigStorage();
  // Marking changes Reserve on the archive objects, which a database rollback does not reach, so
  // the old flags are noted before anything is written.
  std::vector<std::pair<TmavArcBase*, bool>> flags;
  for (TmavArcListArcTemplate* list : {&ListNoRsrv, &ListRsrv})
    for (int i = 0; i < list->getCount(); ++i) flags.emplace_back(list->Get(i), list->Get(i)->Reserve);
  std::string error;
  bool started = false;
  try {
    Storage->StartTransactionNoReport(trpWriteNoWait);
    started = true;
    // Turns a setter's false into an exception, so one failed write ends the whole save. The empty
    // text leaves error empty, and the storage's own last message is shown instead.
    const auto check = [](bool written) {
      if (!written) throw mav::Exception(std::string());
    };
    check(config->setNameStorage(edtName->text().trimmed().toStdString()));
    check(config->setTimeClear(FromQTime(teClearStorage->time())));
    check(config->setClearStorage(cbClearStorage->isChecked()));
    check(config->setTimeSweep(FromQTime(teSweepData->time())));
    check(config->setSweepStorage(cbSweepData->isChecked()));
    check(config->setRsrvIsBuild(cbRsrvIsBuild->isChecked()));
    check(config->setRsrvTimeBuild(FromQTime(teRsrvTimeBuild->time())));
    check(config->setRsrvPathStorage(Path));
    check(config->setRsrvComputerName(Server));
    check(config->setRsrvIsPackFiles(cbRsrvIsPackFiles->isChecked()));
    check(config->setSyncIsBuild(cbIsSynchronise->isChecked()));
    // The placeholder of an empty editor is no alias: with replication off the stored name stays.
    if (cbIsSynchronise->isChecked()) check(config->setSyncAliasName(edtSyncAliasName->text().toStdString()));
    check(config->setSyncBufferDay(seSyncBufferDay->value()));
    const auto mark = [&](TmavArcListArcTemplate& list, bool reserve) {
      for (int i = list.getCount() - 1; i >= 0; --i) {
        TmavArcBase* arc = list.Get(i);
        arc->SetIsReserveToDatabase(reserve);
        // The call's success is judged by the flag on the object: a value other than the requested
        // one fails the save.
        check(arc->Reserve == reserve);
      }
    };
    mark(ListNoRsrv, false);
    mark(ListRsrv, true);
    Storage->CommitNoReport();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    // Shown below with the storage's last error or a general text.
  }
  // If starting the transaction threw, there is nothing to roll back. The inner test covers a
  // failure that has already ended the transaction.
  if (started) {
    try {
      if (Storage->getInTransaction()) Storage->Rollback();
    } catch (...) {
      // The save's own failure is shown below.
    }
  }
  for (auto& [arc, reserve] : flags) arc->Reserve = reserve;
  // The items written before the failure are read again as the database holds them.
  try {
    config->Reload();
  } catch (...) {
    // A failed reload goes to the log alone, so the user still sees the error that stopped the
    // save.
    mav::log::Caught("Настройки хранилища не перечитаны");
  }
  // The text is chosen in order: the exception's own, then the storage's last error, then a
  // general sentence, so the message box is not left empty.
  if (error.empty()) error = Storage->LastErrorMessage;
  if (error.empty()) error = "Ошибка сохранения настроек хранилища";
  mavArcMessageBox(this, Q(error), mav::MessageKind::Error, mav::MB_OK, 0, false);
  return false;
}

}  // namespace mavArc
