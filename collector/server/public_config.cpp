/*
 * Builds the settings dialog in code, loads its controls from the settings object once at the end
 * of construction, and copies them back when OK passes its check. Between those two points the
 * methods here leave the settings object alone, so edits live only in the controls. The storage is
 * different: it is shared and live, so its state at the opening is remembered and the Cancel
 * button reopens the former alias if something changed. Two update methods keep the enabled state
 * of dependent controls in step with their boxes and radio buttons, driven by Qt signals that are
 * connected before the loading.
 */
#include "collector/server/public_config.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/alias_forms.h"
#include "app/general_helpers.h"
#include "collector/config_program_server.h"
#include "platform/notifier.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

constexpr char kNoAlias[] = "<не установлено>";

QCheckBox* Check(const char* caption, QWidget* parent) { return new QCheckBox(QString::fromUtf8(caption), parent); }

// The range also acts on loading: QSpinBox pulls a value outside it to the nearest bound. A saved
// 0 in a box made with 2 to 65535 shows as 2, and OK then saves 2.
QSpinBox* Spin(int low, int high, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(low, high);
  return spin;
}

//! A line edit with a button for a folder.
QWidget* PathRow(QWidget* parent, QLineEdit*& edit, QToolButton*& button) {
  // Both controls are handed back through the references, because the caller keeps them as
  // members. Their parent is the box, which belongs to the given parent, so Qt deletes them with
  // the dialog.
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  // Without the zero margins the row would sit inset against its neighbours in the grid.
  row->setContentsMargins(0, 0, 0, 0);
  edit = new QLineEdit(box);
  button = new QToolButton(box);
  button->setText("...");
  row->addWidget(edit, 1);
  row->addWidget(button);
  return box;
}

// Compares with the computer's own name, ignoring case, so "SERVER1" matches "server1". An empty
// host matches nothing. Fill and OkClicked both use this, so a host that means this machine is
// neither shown nor saved as a remote one.
bool IsThisComputer(const QString& host) {
  const QString self = QString::fromStdString(mav::GetComputerNameA());
  return !host.isEmpty() && host.compare(self, Qt::CaseInsensitive) == 0;
}

}  // namespace

TfrmPublicConfig::TfrmPublicConfig(TConfigProgramServer& config, TmavArcIBStorage& storage, QWidget* parent)
    : QDialog(parent), config_(config), storage_(storage) {
  setObjectName("frmPublicConfig");
  setWindowTitle("Настройки");
  // The folder buttons call this member at each click and hold no copy of it, so an owner can put
  // another chooser here after construction and it takes effect at once.
  ChooseFolder = [this](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(this, title, start);
  };
  pcPages = new QTabWidget(this);

  // "Общие"
  auto* general = new QWidget(pcPages);
  auto* g = new QGridLayout(general);
  // The grid row moves on only with the last widget of a line: cbWDHost is placed at row and
  // edtWDHost at row++, so the two share a line. A new line must keep to this, or widgets will
  // overlap.
  int row = 0;
  g->addWidget(new QLabel("Текущее соединение с хранилищем :", general), row++, 0, 1, 3);
  edtAliasName = new TmavArcAliasPopupEdit(general);
  edtAliasName->setTextNoSet(kNoAlias);
  edtAliasName->ConnectProcess = true;
  edtAliasName->IsGoConnect = true;
  edtAliasName->ReadOnlyProcess = false;
  g->addWidget(edtAliasName, row++, 0, 1, 3);
  btnBooksStorage = new QPushButton("Конфигурация сбора архивов", general);
  g->addWidget(btnBooksStorage, row++, 0, 1, 3);
  cbWDHost = Check("Удалённый сбор с компьютера", general);
  edtWDHost = new QLineEdit(general);
  edtWDHost->setPlaceholderText("Машина контроллера WinTelvar");
  g->addWidget(cbWDHost, row, 0);
  g->addWidget(edtWDHost, row++, 1, 1, 2);
  cbAutoRun = Check("Автозапуск программы при старте системы", general);
  g->addWidget(cbAutoRun, row++, 0, 1, 3);
  cbAutoStartRead = Check("Автостарт сбора архивов с задержкой:", general);
  // The upper bound 65535 is the largest ushort, the type OkClicked casts this value to, so the
  // cast loses nothing.
  edtDeleayStartRead = Spin(0, 65535, general);
  g->addWidget(cbAutoStartRead, row, 0);
  g->addWidget(edtDeleayStartRead, row, 1);
  g->addWidget(new QLabel("секунд", general), row++, 2);
  cbHideMainWindow = Check("Скрыть главное окно  в трей при запуске", general);
  g->addWidget(cbHideMainWindow, row++, 0, 1, 3);
  cbCheckDataRecordTime = Check("Предупреждать о нарастании времени данных более чем на", general);
  edtCheckDataRecordTime = Spin(2, 65535, general);
  g->addWidget(cbCheckDataRecordTime, row, 0);
  g->addWidget(edtCheckDataRecordTime, row, 1);
  g->addWidget(new QLabel("минут", general), row++, 2);
  cbQueryDataStart = Check("Запрашивать данные при старте вычитывания", general);
  g->addWidget(cbQueryDataStart, row++, 0, 1, 3);
  cbIsSaveActiveReadArc = Check("Сохранять настройки запуска для архивов в хранилище", general);
  g->addWidget(cbIsSaveActiveReadArc, row++, 0, 1, 3);
  edtTryCountConnect = Spin(2, 65535, general);
  g->addWidget(new QLabel("Количество попыток соединения с контроллером:", general), row, 0);
  g->addWidget(edtTryCountConnect, row++, 1);
  cbIsNotCheckGoReadNext = Check("Производить запрос данных всегда, не анализируя периодичность архива", general);
  g->addWidget(cbIsNotCheckGoReadNext, row++, 0, 1, 3);
  cbIsAsyncWriteData = Check("Кэшировать запись данных", general);
  cbIsAsyncWriteData->setToolTip("Будет производиться асинхронная запись данных в хранилище");
  g->addWidget(cbIsAsyncWriteData, row++, 0, 1, 3);
  // After the last row++ this names the empty row below the controls; it takes the spare height
  // and keeps the lines together at the top.
  g->setRowStretch(row, 1);
  pcPages->addTab(general, "Общие");

  // "SRV-файлы"
  auto* srv = new QWidget(pcPages);
  auto* s = new QGridLayout(srv);
  cbCreateSRVFile = Check("Создавать SRV файлы в ", srv);
  s->addWidget(cbCreateSRVFile, 0, 0);
  s->addWidget(PathRow(srv, edtSRVPath, btnSRVPath), 0, 1);
  cbSRVWriteToStorage = Check("Писать также данные в хранилище", srv);
  cbIsSRVWritePeriodicAnalogs = Check("Сохранять периодичные аналоги", srv);
  cbIsSRVWritePeriodicCounters = Check("Сохранять периодичные счетчики", srv);
  cbIsSRVWriteEvents = Check("Сохранять дискреты", srv);
  s->addWidget(cbSRVWriteToStorage, 1, 0, 1, 2);
  s->addWidget(cbIsSRVWritePeriodicAnalogs, 2, 0, 1, 2);
  s->addWidget(cbIsSRVWritePeriodicCounters, 3, 0, 1, 2);
  s->addWidget(cbIsSRVWriteEvents, 4, 0, 1, 2);
  s->setRowStretch(5, 1);
  pcPages->addTab(srv, "SRV-файлы");

  // "Журнал работы"
  auto* log = new QWidget(pcPages);
  auto* l = new QVBoxLayout(log);
  auto* limits = new QGroupBox("Ограничение сообщений в программе для сервера/архива", log);
  auto* lg = new QGridLayout(limits);
  rbLogLimitType = new QButtonGroup(this);
  rbLogNoLimit = new QRadioButton("Нет ограничений", limits);
  rbLogByTime = new QRadioButton("По времени", limits);
  rbLogByCount = new QRadioButton("По количеству", limits);
  // The ids double as the values of the log limit setting: Fill casts the setting to an id,
  // OkClicked casts the id back, and UpdateLogLimit tests for 1 and 2. Renumbering a button
  // changes what is saved.
  rbLogLimitType->addButton(rbLogNoLimit, 0);
  rbLogLimitType->addButton(rbLogByTime, 1);
  rbLogLimitType->addButton(rbLogByCount, 2);
  seLogPeriod = Spin(1, 65535, limits);
  cbLogTypePeriod = new QComboBox(limits);
  // The position in this list is the saved value: 0 for hours, 1 for days. New units go at the
  // end, or stored settings change their meaning.
  cbLogTypePeriod->addItems({"часа(ов)", "дня(ей)"});
  seLogCountRecord = Spin(1, 1000000, limits);
  seLogCountRecord->setSingleStep(10);
  lblLogCountRecord = new QLabel("записей", limits);
  lg->addWidget(rbLogNoLimit, 0, 0);
  lg->addWidget(rbLogByTime, 1, 0);
  lg->addWidget(seLogPeriod, 1, 1);
  lg->addWidget(cbLogTypePeriod, 1, 2);
  lg->addWidget(rbLogByCount, 2, 0);
  lg->addWidget(seLogCountRecord, 2, 1);
  lg->addWidget(lblLogCountRecord, 2, 2);
  l->addWidget(limits);
  auto* saving = new QGroupBox("Запись журнала работы", log);
  auto* sg = new QGridLayout(saving);
  cbLogSave = Check("Сохранять журнал работы в папку", saving);
  sg->addWidget(cbLogSave, 0, 0);
  sg->addWidget(PathRow(saving, edtLogPath, btnLogPath), 0, 1, 1, 3);
  lblLogSave = new QLabel("Сохранять:", saving);
  cbLogSaveErrors = Check("Ошибки", saving);
  // Errors are always written.
  cbLogSaveErrors->setTristate(true);
  cbLogSaveErrors->setCheckState(Qt::PartiallyChecked);
  // With the mouse passing through and no keyboard focus, the user cannot change the box, while it
  // still looks enabled next to its neighbours. It has no setting behind it: neither Fill nor
  // OkClicked touches its state.
  cbLogSaveErrors->setAttribute(Qt::WA_TransparentForMouseEvents);
  cbLogSaveErrors->setFocusPolicy(Qt::NoFocus);
  cbLogSaveWarnings = Check("Предупреждения", saving);
  cbLogSaveMessages = Check("Сообщения", saving);
  sg->addWidget(lblLogSave, 1, 0);
  sg->addWidget(cbLogSaveErrors, 1, 1);
  sg->addWidget(cbLogSaveWarnings, 1, 2);
  sg->addWidget(cbLogSaveMessages, 1, 3);
  l->addWidget(saving);
  l->addStretch(1);
  pcPages->addTab(log, "Журнал работы");

  auto* buttons = new QDialogButtonBox(this);
  btnOk = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  btnOk->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pcPages);
  layout->addWidget(buttons);

  // The button box's own accepted signal is left unconnected, so OkClicked alone decides whether
  // the dialog closes. Connecting it to accept as well would close the dialog even after a refused
  // check.
  connect(btnOk, &QPushButton::clicked, this, &TfrmPublicConfig::OkClicked);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmPublicConfig::CancelClicked);
  connect(btnBooksStorage, &QPushButton::clicked, this, [this] {
    // The callback is set from outside after construction and may be empty; calling an empty
    // std::function throws. The connection is asked for again because it can be lost after the
    // button was enabled.
    if (ViewBooksStorage && storage_.getConnected()) ViewBooksStorage(storage_);
  });
  // The edit's own handler opens the list first; this one follows it.
  connect(edtAliasName->Button, &QPushButton::clicked, this, &TfrmPublicConfig::AliasChanged);
  // These five boxes each switch other controls on or off. Any of them refreshes all the dependent
  // controls, so a new dependency needs its box in this list and a line in UpdateDependent.
  for (QCheckBox* box : {cbWDHost, cbAutoStartRead, cbCheckDataRecordTime, cbCreateSRVFile, cbLogSave})
    connect(box, &QCheckBox::toggled, this, [this] { UpdateDependent(); });
  // Unticking drops the typed host at once, so ticking the box again starts from an empty edit.
  connect(cbWDHost, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) edtWDHost->clear();
  });
  // With no SRV files the storage is the remaining place for the data, so writing to it is ticked
  // again. The box is disabled at that moment, and the user could not tick it himself.
  connect(cbCreateSRVFile, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) cbSRVWriteToStorage->setChecked(true);
  });
  connect(rbLogLimitType, &QButtonGroup::idToggled, this, [this] { UpdateLogLimit(); });
  connect(btnSRVPath, &QToolButton::clicked, this, [this] {
    const QString folder = ChooseFolder("Папка расположения SRV файлов", edtSRVPath->text());
    // An empty answer means the choice was cancelled, and the path already in the edit stays.
    if (!folder.isEmpty()) edtSRVPath->setText(folder);
  });
  connect(btnLogPath, &QToolButton::clicked, this, [this] {
    const QString folder = ChooseFolder("Папка расположения файлов журнала работы", edtLogPath->text());
    if (!folder.isEmpty()) edtLogPath->setText(folder);
  });
  // Loading comes last, since it needs every control to exist; the handlers connected above
  // already run while it sets the boxes.
  Fill();
}

void TfrmPublicConfig::Fill() {
  pcPages->setCurrentIndex(0);
  // The two opening values are what CancelClicked compares the storage with, so they are taken
  // before the user can reach the alias edit.
  openingAlias_ = config_.AliasName;
  openingConnected_ = storage_.getConnected();
  edtAliasName->setStorage(&storage_);
  edtAliasName->SetText();
  btnBooksStorage->setEnabled(storage_.getConnected());
  // A saved host that is this computer counts as local: the box stays unticked and the edit empty,
  // just as for no host at all.
  const bool remote = !config_.WDHost.isEmpty() && !IsThisComputer(config_.WDHost);
  cbWDHost->setChecked(remote);
  edtWDHost->setText(remote ? config_.WDHost : QString());
  cbAutoRun->setChecked(config_.AutoRun);
  cbAutoStartRead->setChecked(config_.AutoStartRead);
  edtDeleayStartRead->setValue(config_.DelayStartRead);
  cbHideMainWindow->setChecked(config_.HideMainWindow);
  cbCheckDataRecordTime->setChecked(config_.IsCheckDataRecordTime);
  edtCheckDataRecordTime->setValue(config_.CheckDataRecordMinutes);
  cbQueryDataStart->setChecked(config_.QueryDataStart);
  cbIsSaveActiveReadArc->setChecked(config_.IsSaveActiveReadArc);
  edtTryCountConnect->setValue(static_cast<int>(config_.TryCountConnect));
  // The caption says "do not check" while the setting says "check", so the value is inverted here
  // and inverted back in OkClicked. IsCheckGoReadNext true gives an unticked box.
  cbIsNotCheckGoReadNext->setChecked(!config_.IsCheckGoReadNext);
  cbIsAsyncWriteData->setChecked(config_.IsAsyncWriteData);

  cbCreateSRVFile->setChecked(config_.CreateSRVFile);
  edtSRVPath->setText(config_.SRVPath);
  // Must follow cbCreateSRVFile: unticking that box forces this one on, and the saved value has to
  // be the last word.
  cbSRVWriteToStorage->setChecked(config_.SRVWriteToStorage);
  cbIsSRVWritePeriodicAnalogs->setChecked(config_.IsSRVWritePeriodicAnalogs);
  cbIsSRVWritePeriodicCounters->setChecked(config_.IsSRVWritePeriodicCounters);
  cbIsSRVWriteEvents->setChecked(config_.IsSRVWriteEvents);

  // A saved value with no button of that id gives null, and then no radio button is selected;
  // OkClicked turns that into 0.
  if (QAbstractButton* limit = rbLogLimitType->button(static_cast<int>(config_.LogLimitType))) limit->setChecked(true);
  seLogPeriod->setValue(config_.LogPeriod);
  cbLogTypePeriod->setCurrentIndex(static_cast<int>(config_.LogTypePeriod));
  seLogCountRecord->setValue(config_.LogCountRecord);
  cbLogSave->setChecked(config_.IsLogSave);
  edtLogPath->setText(config_.LogPath);
  cbLogSaveWarnings->setChecked(config_.IsLogSaveWarnings);
  cbLogSaveMessages->setChecked(config_.IsLogSaveMessages);
  // Both updates are called outright because setChecked sends no signal when the state does not
  // change. If every saved flag is false, no toggled arrives, and the dependent edits would be
  // left enabled.
  UpdateDependent();
  UpdateLogLimit();
}

// Disabling only greys the controls out. Their values stay, and OkClicked saves them whether they
// are enabled or not.
void TfrmPublicConfig::UpdateDependent() {
  edtDeleayStartRead->setEnabled(cbAutoStartRead->isChecked());
  edtWDHost->setEnabled(cbWDHost->isChecked());
  edtCheckDataRecordTime->setEnabled(cbCheckDataRecordTime->isChecked());
  const bool srv = cbCreateSRVFile->isChecked();
  // The list type is spelled out because the pointers are of different widget classes, and a bare
  // braced list would have no common type to deduce.
  for (QWidget* w : std::initializer_list<QWidget*>{edtSRVPath, btnSRVPath, cbSRVWriteToStorage, cbIsSRVWritePeriodicAnalogs,
                                                   cbIsSRVWritePeriodicCounters, cbIsSRVWriteEvents})
    w->setEnabled(srv);
  const bool log = cbLogSave->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{edtLogPath, btnLogPath, lblLogSave, cbLogSaveErrors, cbLogSaveWarnings,
                                                   cbLogSaveMessages})
    w->setEnabled(log);
}

void TfrmPublicConfig::UpdateLogLimit() {
  // The id is -1 while nothing is selected, which disables both limits just as 0 does.
  const int limit = rbLogLimitType->checkedId();
  seLogPeriod->setEnabled(limit == 1);
  cbLogTypePeriod->setEnabled(limit == 1);
  seLogCountRecord->setEnabled(limit == 2);
  lblLogCountRecord->setEnabled(limit == 2);
}

// Runs after the alias edit's own handler, when the storage may be connected, switched or
// disconnected. The text and the reference-books button are brought in line with it, and the
// dialog is raised again after the list.
void TfrmPublicConfig::AliasChanged() {
  edtAliasName->SetText();
  btnBooksStorage->setEnabled(storage_.getConnected());
  raise();
  activateWindow();
}

void TfrmPublicConfig::OkClicked() {
  // The check comes before the first assignment, so a refusal leaves every setting as it was.
  // Blanks alone count as no folder; a path that passes is stored as typed.
  if (cbCreateSRVFile->isChecked() && edtSRVPath->text().trimmed().isEmpty()) {
    mav::NotifyMessage message;
    message.text = "Директория для SRV-файлов не задана";
    message.caption = mav::ApplicationTitle();
    message.kind = mav::MessageKind::Error;
    message.taskModal = true;
    message.owner = this;
    mav::ShowMessage(message);
    // Index 1 is the SRV page by the order of the addTab calls. The page is brought up first, as
    // the edit cannot take the focus on a hidden one.
    pcPages->setCurrentIndex(1);
    edtSRVPath->setFocus();
    return;
  }
  // An unticked box gives an empty host, which Fill reads as local collection.
  QString host = cbWDHost->isChecked() ? edtWDHost->text().trimmed() : QString();
  // This computer is no remote host.
  if (IsThisComputer(host)) host.clear();
  config_.WDHost = host;
  config_.AutoRun = cbAutoRun->isChecked();
  config_.AutoStartRead = cbAutoStartRead->isChecked();
  config_.DelayStartRead = static_cast<ushort>(edtDeleayStartRead->value());
  config_.HideMainWindow = cbHideMainWindow->isChecked();
  config_.IsCheckDataRecordTime = cbCheckDataRecordTime->isChecked();
  config_.CheckDataRecordMinutes = edtCheckDataRecordTime->value();
  config_.QueryDataStart = cbQueryDataStart->isChecked();
  config_.IsSaveActiveReadArc = cbIsSaveActiveReadArc->isChecked();
  config_.TryCountConnect = static_cast<uint>(edtTryCountConnect->value());
  config_.IsCheckGoReadNext = !cbIsNotCheckGoReadNext->isChecked();
  config_.IsAsyncWriteData = cbIsAsyncWriteData->isChecked();
  config_.CreateSRVFile = cbCreateSRVFile->isChecked();
  config_.SRVPath = edtSRVPath->text();
  config_.SRVWriteToStorage = cbSRVWriteToStorage->isChecked();
  config_.IsSRVWritePeriodicAnalogs = cbIsSRVWritePeriodicAnalogs->isChecked();
  config_.IsSRVWritePeriodicCounters = cbIsSRVWritePeriodicCounters->isChecked();
  config_.IsSRVWriteEvents = cbIsSRVWriteEvents->isChecked();
  // With no button selected checkedId gives -1, and max makes it 0, the id of "no limit".
  config_.LogLimitType = static_cast<TmavArcReadLogLimit>(std::max(0, rbLogLimitType->checkedId()));
  config_.LogPeriod = seLogPeriod->value();
  config_.LogTypePeriod = static_cast<TmavArcReadLogTypePeriod>(cbLogTypePeriod->currentIndex());
  config_.LogCountRecord = seLogCountRecord->value();
  config_.IsLogSave = cbLogSave->isChecked();
  config_.LogPath = edtLogPath->text();
  config_.IsLogSaveWarnings = cbLogSaveWarnings->isChecked();
  config_.IsLogSaveMessages = cbLogSaveMessages->isChecked();
  // Saves only once all the fields are set, and before accept, so the settings are already written
  // when the dialog's caller continues.
  config_.Write();
  accept();
}

void TfrmPublicConfig::CancelClicked() {
  // Reconnecting stops reading: only a storage that was changed goes back.
  const bool changed = storage_.getConnected() != openingConnected_ ||
                       QString::fromStdString(storage_.getAliasName()) != openingAlias_;
  // If the opening alias was "A" and "B" was picked, the names differ and "A" is opened again. If
  // "A" is still connected, nothing is reopened and reading goes on.
  if (changed && !openingAlias_.isEmpty()) storage_.Open(openingAlias_.toStdString());
  reject();
}

}  // namespace mavArc
