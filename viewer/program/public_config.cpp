/*
 * Builds the dialog that edits the viewer's general settings, with small frames reused by the data
 * pages for automatic updating and chart style. The settings come from the main window:
 * LoadFromConfig copies them into the controls, once while the dialog is built and again whenever
 * it is shown, and Apply copies them back on OK. Apply checks the connection fields before it
 * changes a setting, then writes the settings and has the main window push them into the open view
 * windows. The way of connecting is not stored as such: an empty path means by alias and an empty
 * computer name means local, so loading and applying must keep to the same convention. Some
 * controls are hidden but still loaded and read back, which carries their settings through an OK
 * unchanged.
 */
#include "viewer/program/public_config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/notifier.h"
#include "viewer/arc_wrappers.h"
#include "viewer/program/main_window.h"
#include "viewer/viewer_settings.h"

namespace mavArc {

// ---------------------------------------------------------------------------------------------
// Frames

TfrPublicConfig::TfrPublicConfig(QWidget* Parent) : QWidget(Parent) {
  setObjectName("frPublicConfig");
  auto* layout = new QGridLayout(this);
  cbIsAutoUpdate = new QCheckBox(QStringLiteral("Автодочитывание данных"), this);
  lMinInterval = new QLabel(QStringLiteral("Минимальный период обновления"), this);
  seMinInterval = new QSpinBox(this);
  // A spin box allows only 0 to 99 by default, so the range has to be set before Load. The bounds
  // are one second and 366 days (31622400 seconds); a stored 0 would be shown as 1 and written
  // back as 1 on OK.
  seMinInterval->setRange(1, 86400 * 366);
  lSeconds = new QLabel(QStringLiteral("секунд"), this);
  layout->addWidget(cbIsAutoUpdate, 0, 0, 1, 3);
  layout->addWidget(lMinInterval, 1, 0);
  layout->addWidget(seMinInterval, 1, 1);
  layout->addWidget(lSeconds, 1, 2);
  connect(cbIsAutoUpdate, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  // A new check box starts unchecked and sends no toggled signal for it, so the interval controls
  // are greyed here by hand.
  UpdateEnabled();
}

// Fills the frame from one pair of settings. The explicit UpdateEnabled covers the case where the
// check box already had this state, since toggled is sent only on a change.
void TfrPublicConfig::Load(bool IsAutoUpdate, int MinInterval) {
  cbIsAutoUpdate->setChecked(IsAutoUpdate);
  seMinInterval->setValue(MinInterval);
  UpdateEnabled();
}

// Greys the interval with its captions while automatic updating is off. The number itself stays
// and Apply still reads it, so switching updating off does not lose the interval.
void TfrPublicConfig::UpdateEnabled() {
  const bool on = cbIsAutoUpdate->isChecked();
  lMinInterval->setEnabled(on);
  seMinInterval->setEnabled(on);
  lSeconds->setEnabled(on);
}

// A chart style chooser, one for the periodic analogs and one for the counters.
TfrPublicConfig2::TfrPublicConfig2(QWidget* Parent) : QWidget(Parent) {
  setObjectName("frPublicConfig2");
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Показывать графики в виде:"), this));
  cbTypeSeries = new QComboBox(this);
  // The position in this list is the stored value: 0 lines, 1 stairs, 2 columns. Reordering the
  // items or inserting one before the end would change the meaning of settings already saved.
  cbTypeSeries->addItems({QStringLiteral("Линий"), QStringLiteral("Лестницы"), QStringLiteral("Столбцов")});
  layout->addWidget(cbTypeSeries);
}

// ---------------------------------------------------------------------------------------------
// The dialog

namespace {

// Makes a check box and appends it to the layout. The caption is a plain UTF-8 literal, hence
// fromUtf8.
QCheckBox* Check(QWidget* parent, QLayout* layout, const char* caption) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  layout->addWidget(box);
  return box;
}

// Adds a labelled row for the number of decimal places and returns its spin box. The range 0 to 15
// also keeps the later cast to ushort in Apply lossless; a stored 20 would be shown as 15.
QSpinBox* Decimals(QWidget* parent, QVBoxLayout* layout) {
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(QStringLiteral("Количество знаков после запятой:"), parent));
  auto* spin = new QSpinBox(parent);
  spin->setRange(0, 15);
  row->addWidget(spin);
  row->addStretch();
  layout->addLayout(row);
  return spin;
}

// Colours of the background list: stored colour references and their names.
const std::pair<int32_t, const char*> kColors[] = {
    {kColorBtnFace, "Цвет кнопок"}, {0xFFFFFF, "Белый"},  {0x000000, "Чёрный"},
    {0xC0C0C0, "Серебристый"},      {0xC0DCC0, "Светло-зелёный"}, {0xF0CAA6, "Голубой"},
};

}  // namespace

// The frame is the Qt parent, so the dialog is deleted together with it. The controls are built
// first, then the signals are connected, then the values are loaded, so that the enabled states
// follow the radio buttons from the first load on.
TfrmPublicConfig::TfrmPublicConfig(TfrmMain& Main)
    : QDialog(&Main), main_(Main), config_(Main.Config()) {
  setObjectName("frmPublicConfig");
  setWindowTitle(QStringLiteral("Общие настройки"));
  auto* layout = new QVBoxLayout(this);
  pcPages = new QTabWidget(this);
  // Every tab caption stays in view: the dialog is as wide as its tab row.
  pcPages->setUsesScrollButtons(false);
  layout->addWidget(pcPages);

  // "Обшие"
  auto* general = new QWidget(pcPages);
  auto* gl = new QVBoxLayout(general);
  cbRunShowConfigViewData = Check(general, gl, "При старте показывать окно параметров просмотра данных");
  // Radio buttons exclude one another among those with the same parent. Each pair in this dialog
  // therefore gets a group box of its own; buttons moved to a shared parent would start clearing
  // each other.
  auto* sort = new QGroupBox(QStringLiteral("Сортировка столбца \"Дата и время\""), general);
  auto* sl = new QHBoxLayout(sort);
  rbSortAscending = new QRadioButton(QStringLiteral("По возрастанию"), sort);
  rbSortDescending = new QRadioButton(QStringLiteral("По убыванию"), sort);
  sl->addWidget(rbSortAscending);
  sl->addWidget(rbSortDescending);
  gl->addWidget(sort);
  auto* connection = new QGroupBox(QStringLiteral("Соединение с хранилищем для нового окна просмотра"), general);
  auto* cl = new QVBoxLayout(connection);
  auto* kind = new QGroupBox(QStringLiteral("Тип хранилища"), connection);
  auto* kl = new QHBoxLayout(kind);
  rbMainStorage = new QRadioButton(QStringLiteral("Основное"), kind);
  rbReserveStorage = new QRadioButton(QStringLiteral("Резервное"), kind);
  kl->addWidget(rbMainStorage);
  kl->addWidget(rbReserveStorage);
  cl->addWidget(kind);
  auto* way = new QGroupBox(QStringLiteral("Способ соединения"), connection);
  auto* wl = new QGridLayout(way);
  rbByAlias = new QRadioButton(QStringLiteral("По псевдониму"), way);
  edAliasName = new QLineEdit(way);
  edAliasName->setObjectName("edAliasName");
  btnAliasName = new QToolButton(way);
  btnAliasName->setText(QStringLiteral("..."));
  wl->addWidget(rbByAlias, 0, 0);
  wl->addWidget(edAliasName, 0, 1);
  wl->addWidget(btnAliasName, 0, 2);
  // Shares the parent "way" with rbByAlias, which is what makes the two exclusive although other
  // widgets stand between them.
  rbByPath = new QRadioButton(QStringLiteral("По расположению"), way);
  wl->addWidget(rbByPath, 1, 0, 1, 3);
  lDatabaseNamePath = new QLabel(QStringLiteral("Путь к файлам хранилища:"), way);
  edDatabaseNamePath = new QLineEdit(way);
  edDatabaseNamePath->setObjectName("edDatabaseNamePath");
  btnDatabaseNamePath = new QToolButton(way);
  btnDatabaseNamePath->setText(QStringLiteral("..."));
  wl->addWidget(lDatabaseNamePath, 2, 0);
  wl->addWidget(edDatabaseNamePath, 2, 1);
  wl->addWidget(btnDatabaseNamePath, 2, 2);
  // A nested group box, so that choosing local or remote does not clear the choice between alias
  // and path made in the outer box.
  gbConnectionKind = new QGroupBox(QStringLiteral("Тип соединения"), way);
  auto* tl = new QHBoxLayout(gbConnectionKind);
  rbLocal = new QRadioButton(QStringLiteral("Локальное"), gbConnectionKind);
  rbRemote = new QRadioButton(QStringLiteral("Удалённое"), gbConnectionKind);
  tl->addWidget(rbLocal);
  tl->addWidget(rbRemote);
  wl->addWidget(gbConnectionKind, 3, 0, 1, 3);
  lComputerName = new QLabel(QStringLiteral("Имя компьютера:"), way);
  edComputerName = new QLineEdit(way);
  edComputerName->setObjectName("edComputerName");
  btnComputerName = new QToolButton(way);
  btnComputerName->setText(QStringLiteral("..."));
  wl->addWidget(lComputerName, 4, 0);
  wl->addWidget(edComputerName, 4, 1);
  wl->addWidget(btnComputerName, 4, 2);
  cl->addWidget(way);
  gl->addWidget(connection);
  cbWinterTime = Check(general, gl, "Показывать данные в зимнем времени");
  // Hidden, but LoadFromConfig still sets it and Apply still reads it, so the stored value comes
  // back unchanged. Removing the box means removing both uses as well.
  cbWinterTime->setVisible(false);
  cbIsReadBufferData = Check(general, gl, "Читать данные из буфера в памяти");
  gl->addStretch();
  pcPages->addTab(general, QStringLiteral("Обшие"));

  // Adds a tab with an empty vertical layout and returns both, so that each block below can fill
  // its page. Tabs appear in the order of these calls.
  auto page = [this](const char* caption) {
    auto* widget = new QWidget(pcPages);
    auto* l = new QVBoxLayout(widget);
    pcPages->addTab(widget, QString::fromUtf8(caption));
    return std::make_pair(widget, l);
  };
  {
    auto [w, l] = page("Аналоги");
    seNumberSignPeriodicAnalog = Decimals(w, l);
    frPeriodicAnalogs = new TfrPublicConfig(w);
    l->addWidget(frPeriodicAnalogs);
    fr2PeriodicAnalogs = new TfrPublicConfig2(w);
    // The style chooser is hidden but keeps its loaded index, which Apply writes back. The
    // counters page does the same.
    fr2PeriodicAnalogs->setVisible(false);
    l->addWidget(fr2PeriodicAnalogs);
    cbIsHidePeriodicAnalogNoDataRow = Check(w, l, "Скрывать пустые строки данных (пропуски)");
    cbIsShowPeriodicAnalogCodePar = Check(w, l, "В заголовке столбца показывать код параметра");
    l->addStretch();
  }
  {
    auto [w, l] = page("Счетчики");
    frPeriodicCounters = new TfrPublicConfig(w);
    l->addWidget(frPeriodicCounters);
    fr2PeriodicCounters = new TfrPublicConfig2(w);
    fr2PeriodicCounters->setVisible(false);
    l->addWidget(fr2PeriodicCounters);
    cbIsHidePeriodicCounterNoDataRow = Check(w, l, "Скрывать пустые строки данных (пропуски)");
    cbIsPeriodicCounterNullUndef = Check(w, l, "Значение 0 считать неопределенным значением");
    cbIsShowPeriodicCounterCodePar = Check(w, l, "В заголовке столбца показывать код параметра");
    l->addStretch();
  }
  {
    auto [w, l] = page("Дискреты");
    frEvents = new TfrPublicConfig(w);
    l->addWidget(frEvents);
    cbIsShowLastRecordEvent = Check(w, l, "Показывать значение параметра в таблице за предыдущие дни");
    l->addStretch();
  }
  {
    auto [w, l] = page("Аналоги по изменению");
    seNumberSignNoPeriodicAnalog = Decimals(w, l);
    frNoPeriodicAnalogs = new TfrPublicConfig(w);
    l->addWidget(frNoPeriodicAnalogs);
    cbIsShowLastRecordNoPeriodicAnalog = Check(w, l, "Показывать значение параметра в таблице за предыдущие дни");
    l->addStretch();
  }
  {
    auto [w, l] = page("Счетчики по изменению");
    frNoPeriodicCounters = new TfrPublicConfig(w);
    l->addWidget(frNoPeriodicCounters);
    cbIsShowLastRecordNoPeriodicCounter = Check(w, l, "Показывать значение параметра в таблице за предыдущие дни");
    l->addStretch();
  }
  {
    auto [w, l] = page("Оперативный журнал");
    frLogBookOG = new TfrPublicConfig(w);
    l->addWidget(frLogBookOG);
    l->addStretch();
  }
  {
    // "Графики": kept hidden, its settings are still edited through it.
    auto* w = new QWidget(pcPages);
    auto* l = new QVBoxLayout(w);
    auto* axis = new QGroupBox(QStringLiteral("Ось времени"), w);
    auto* al = new QHBoxLayout(axis);
    al->addWidget(new QLabel(QStringLiteral("Формат меток:"), axis));
    cbFormatLabelAxisDateTime = new QComboBox(axis);
    // Editable, so a format outside the list can be typed, and a stored one outside the list can
    // be shown: setCurrentText on a fixed list would ignore a text it does not find.
    cbFormatLabelAxisDateTime->setEditable(true);
    cbFormatLabelAxisDateTime->addItems({"dd.mm", "dd.mm hh:mm", "hh:mm:ss", "hh:mm", "dd.mm.yy", "dd.mm.yy hh:mm:ss"});
    al->addWidget(cbFormatLabelAxisDateTime);
    l->addWidget(axis);
    auto* lines = new QGroupBox(QStringLiteral("Линии графиков"), w);
    auto* ll = new QGridLayout(lines);
    ll->addWidget(new QLabel(QStringLiteral("Ширина:"), lines), 0, 0);
    seWidthLineGraphic = new QSpinBox(lines);
    seWidthLineGraphic->setRange(1, 100);
    ll->addWidget(seWidthLineGraphic, 0, 1);
    l->addWidget(lines);
    auto* colorRow = new QHBoxLayout();
    colorRow->addWidget(new QLabel(QStringLiteral("Цвет фона:"), w));
    cbColorBackGraphics = new QComboBox(w);
    // The colour travels as the item's data and the name is only for display. SetColor finds an
    // item by this data and Apply reads it back, so the order of the colours is free to change.
    for (const auto& [color, name] : kColors) cbColorBackGraphics->addItem(QString::fromUtf8(name), color);
    colorRow->addWidget(cbColorBackGraphics);
    l->addLayout(colorRow);
    auto* gridRow = new QHBoxLayout();
    gridRow->addWidget(new QLabel(QStringLiteral("Сетка графика:"), w));
    cbShowGraphicsGrid = new QComboBox(w);
    // As with the chart style, the position is the stored value: 0 none, 1 vertical, 2 horizontal,
    // 3 both. The order must stay.
    cbShowGraphicsGrid->addItems({QStringLiteral("не показывать"), QStringLiteral("вертикальная"),
                                  QStringLiteral("горизонтальная"), QStringLiteral("вертикальная и горизонтальная")});
    gridRow->addWidget(cbShowGraphicsGrid);
    l->addLayout(gridRow);
    l->addStretch();
    const int index = pcPages->addTab(w, QStringLiteral("Графики"));
    pcPages->setTabVisible(index, false);
  }

  // Placed in the dialog's own layout below the tabs, so it stays in view whichever page is open.
  cbIsExportFRX = new QCheckBox(QStringLiteral("Экспортировать данные по шаблону"), this);
  layout->addWidget(cbIsExportFRX);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("btnCancel");
  layout->addWidget(buttons);
  // The dialog closes only when Apply returns true. After a refused connection it stays open with
  // the user's entries intact.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (Apply()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Switching a pair sends toggled from both of its buttons, so the handler runs twice. That does
  // no harm, because it works out all states afresh from what is checked.
  for (QRadioButton* button : {rbByAlias, rbByPath, rbLocal, rbRemote})
    connect(button, &QRadioButton::toggled, this, [this] { UpdateConnectionEnabled(); });
  connect(btnAliasName, &QToolButton::clicked, this, [this] { ChooseAlias(); });
  connect(btnDatabaseNamePath, &QToolButton::clicked, this, [this] {
    // The folder dialog opens at the path already entered, or at the root when there is none.
    // Cancelling gives an empty string, which leaves the field as it was.
    const QString start = edDatabaseNamePath->text().isEmpty() ? QStringLiteral("/") : edDatabaseNamePath->text();
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Папка расположения файлов хранилища"), start);
    if (!folder.isEmpty()) edDatabaseNamePath->setText(folder);
  });
  connect(btnComputerName, &QToolButton::clicked, this, [this] {
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Имя сервера хранилища"),
                                               QStringLiteral("Имя компьютера:"), QLineEdit::Normal,
                                               edComputerName->text(), &ok);
    // Both a cancelled prompt and an empty name keep the old computer name.
    if (ok && !name.isEmpty()) edComputerName->setText(name);
  });

  // The alias is filled in here and not in LoadFromConfig. Applying a path stores an empty alias,
  // and this way the field still offers the last one when the user goes back to connecting by
  // alias.
  edAliasName->setText(config_.AliasName);
  pcPages->setCurrentIndex(0);
  LoadFromConfig();
  // The size is fixed last, since the size hint takes in the pages and the full tab row only once
  // they exist.
  setFixedSize(sizeHint());
}

// The main window keeps one dialog and shows it again, so the controls may still hold entries from
// a cancelled session. Reloading before the base handler replaces them with the current settings.
void TfrmPublicConfig::showEvent(QShowEvent* Event) {
  LoadFromConfig();
  QDialog::showEvent(Event);
}

// Selects a background colour by value. One that is not in the list gets an item of its own, since
// otherwise OK would replace it with another colour; later calls find that item and do not add it
// twice.
void TfrmPublicConfig::SetColor(int Color) {
  int index = cbColorBackGraphics->findData(Color);
  if (index < 0) {
    // The name is "$" and eight hexadecimal digits: 255 becomes "$000000ff". The cast to unsigned
    // shows a negative value as its bit pattern, so -1 becomes "$ffffffff".
    cbColorBackGraphics->addItem(QStringLiteral("$%1").arg(static_cast<uint32_t>(Color), 8, 16, QLatin1Char('0')),
                                 Color);
    index = cbColorBackGraphics->count() - 1;
  }
  cbColorBackGraphics->setCurrentIndex(index);
}

// Copies the settings into the controls and derives the connection choices from which strings are
// empty. A path "/data" with computer "srv" checks by path and remote; with both empty it checks
// by alias and local. Checking one button of a pair clears the other. A sort order other than 1
// counts as ascending.
void TfrmPublicConfig::LoadFromConfig() {
  const TConfigProgramView& c = config_;
  cbRunShowConfigViewData->setChecked(c.RunShowConfigViewData);
  (c.SortOrderDateTime == 1 ? rbSortDescending : rbSortAscending)->setChecked(true);
  (c.IsConnectToMainStorage ? rbMainStorage : rbReserveStorage)->setChecked(true);
  (c.DatabaseNamePath.isEmpty() ? rbByAlias : rbByPath)->setChecked(true);
  edDatabaseNamePath->setText(c.DatabaseNamePath);
  (c.ComputerName.isEmpty() ? rbLocal : rbRemote)->setChecked(true);
  edComputerName->setText(c.ComputerName);
  // The box has the opposite sense of the setting, and Apply negates it again. Both negations must
  // stay together.
  cbWinterTime->setChecked(!c.IsShiftDateTime);
  cbIsReadBufferData->setChecked(c.IsReadBufferData);
  seNumberSignPeriodicAnalog->setValue(c.NumberSignAfteCommaPeriodicAnalog);
  seNumberSignNoPeriodicAnalog->setValue(c.NumberSignAfteCommaNoPeriodicAnalog);
  frPeriodicAnalogs->Load(c.IsAutoUpdatePeriodicAnalogs, c.MinIntervalUpdatePeriodicAnalogs);
  frPeriodicCounters->Load(c.IsAutoUpdatePeriodicCounters, c.MinIntervalUpdatePeriodicCounters);
  frEvents->Load(c.IsAutoUpdateEvents, c.MinIntervalUpdateEvents);
  frNoPeriodicAnalogs->Load(c.IsAutoUpdateNoPeriodicAnalogs, c.MinIntervalUpdateNoPeriodicAnalogs);
  frNoPeriodicCounters->Load(c.IsAutoUpdateNoPeriodicCounters, c.MinIntervalUpdateNoPeriodicCounters);
  frLogBookOG->Load(c.IsAutoUpdateLogBookOG, c.MinIntervalUpdateLogBookOG);
  fr2PeriodicAnalogs->cbTypeSeries->setCurrentIndex(static_cast<int>(c.GraphicsTypeSeriesPeriodicAnalog));
  fr2PeriodicCounters->cbTypeSeries->setCurrentIndex(static_cast<int>(c.GraphicsTypeSeriesPeriodicCounter));
  cbIsHidePeriodicAnalogNoDataRow->setChecked(c.IsHidePeriodicAnalogNoDataRow);
  cbIsShowPeriodicAnalogCodePar->setChecked(c.IsShowPeriodicAnalogCodePar);
  cbIsHidePeriodicCounterNoDataRow->setChecked(c.IsHidePeriodicCounterNoDataRow);
  cbIsPeriodicCounterNullUndef->setChecked(c.IsPeriodicCounterNullUndef);
  cbIsShowPeriodicCounterCodePar->setChecked(c.IsShowPeriodicCounterCodePar);
  cbIsShowLastRecordEvent->setChecked(c.IsShowLastRecordEvent);
  cbIsShowLastRecordNoPeriodicAnalog->setChecked(c.IsShowLastRecordNoPeriodicAnalog);
  cbIsShowLastRecordNoPeriodicCounter->setChecked(c.IsShowLastRecordNoPeriodicCounter);
  cbFormatLabelAxisDateTime->setCurrentText(c.FormatLabelAxisDateTime);
  seWidthLineGraphic->setValue(c.WidthLineGraphic);
  SetColor(c.ColorBackGraphics);
  cbShowGraphicsGrid->setCurrentIndex(static_cast<int>(c.ShowGraphicsGrid));
  cbIsExportFRX->setChecked(c.IsExportFRX);
  // Needed even though the radio buttons are connected: when the loaded choices equal those
  // already checked, no toggled signal is sent.
  UpdateConnectionEnabled();
}

// Enables only the fields that belong to the chosen way of connecting. By path and local, for
// example, the path row and the connection type are usable, while the computer name and its button
// stay grey. Texts are not cleared, so switching back and forth loses nothing; Apply leaves out
// the fields not in use by the same conditions.
void TfrmPublicConfig::UpdateConnectionEnabled() {
  const bool byAlias = rbByAlias->isChecked();
  const bool byPath = rbByPath->isChecked();
  edAliasName->setEnabled(byAlias);
  btnAliasName->setEnabled(byAlias);
  for (QWidget* widget : std::initializer_list<QWidget*>{lDatabaseNamePath, edDatabaseNamePath, btnDatabaseNamePath,
                                                          gbConnectionKind, lComputerName})
    widget->setEnabled(byPath);
  edComputerName->setEnabled(byPath && rbRemote->isChecked());
  btnComputerName->setEnabled(byPath && rbRemote->isChecked());
}

void TfrmPublicConfig::ErrorBox(const QString& Text) {
  mav::NotifyMessage message;
  message.text = Text.toStdString();
  message.caption = mav::ApplicationTitle();
  message.kind = mav::MessageKind::Error;
  message.owner = static_cast<QWidget*>(this);
  mav::ShowMessage(message);
}

// Returns false only for an incomplete connection, after a message and with the focus put in the
// field to fill. A failure to save is also shown but still returns true.
bool TfrmPublicConfig::Apply() {
  // The connection is checked first: a refused OK changes nothing.
  const bool byAlias = rbByAlias->isChecked();
  const bool byPath = rbByPath->isChecked();
  const bool remote = byPath && rbRemote->isChecked();
  // Values of the way not chosen are taken as empty, whatever their fields show. By path "/data"
  // and local, with "srv" left in the grey computer field, this gives alias "", path "/data" and
  // computer "". LoadFromConfig relies on this to find the choice again.
  const QString alias = byAlias ? edAliasName->text() : QString();
  const QString path = byPath ? edDatabaseNamePath->text() : QString();
  const QString computer = remote ? edComputerName->text() : QString();
  const bool main = rbMainStorage->isChecked();
  // These checks test for emptiness only; whether the storage can be reached is not tried here.
  if (byAlias && alias.isEmpty()) {
    ErrorBox(QStringLiteral("Псевдоним хранилища не задан"));
    edAliasName->setFocus();
    return false;
  }
  if (byPath && path.isEmpty()) {
    ErrorBox(QStringLiteral("Путь к файла хранилища не задан"));
    edDatabaseNamePath->setFocus();
    return false;
  }
  if (remote && computer.isEmpty()) {
    ErrorBox(QStringLiteral("Имя компьютера не задано"));
    edComputerName->setFocus();
    return false;
  }

  // From here on nothing refuses the input, and the settings are changed in memory before they are
  // written.
  TConfigProgramView& c = config_;
  c.IsShiftDateTime = !cbWinterTime->isChecked();
  c.FormatLabelAxisDateTime = cbFormatLabelAxisDateTime->currentText();
  c.RunShowConfigViewData = cbRunShowConfigViewData->isChecked();
  // Stored as 1 for descending and 0 for ascending, the same reading as in LoadFromConfig.
  c.SortOrderDateTime = rbSortDescending->isChecked() ? 1 : 0;
  c.IsAutoUpdatePeriodicAnalogs = frPeriodicAnalogs->cbIsAutoUpdate->isChecked();
  c.IsAutoUpdatePeriodicCounters = frPeriodicCounters->cbIsAutoUpdate->isChecked();
  c.IsAutoUpdateEvents = frEvents->cbIsAutoUpdate->isChecked();
  c.IsAutoUpdateNoPeriodicAnalogs = frNoPeriodicAnalogs->cbIsAutoUpdate->isChecked();
  c.IsAutoUpdateNoPeriodicCounters = frNoPeriodicCounters->cbIsAutoUpdate->isChecked();
  c.IsAutoUpdateLogBookOG = frLogBookOG->cbIsAutoUpdate->isChecked();
  c.MinIntervalUpdatePeriodicAnalogs = frPeriodicAnalogs->seMinInterval->value();
  c.MinIntervalUpdatePeriodicCounters = frPeriodicCounters->seMinInterval->value();
  c.MinIntervalUpdateEvents = frEvents->seMinInterval->value();
  c.MinIntervalUpdateNoPeriodicAnalogs = frNoPeriodicAnalogs->seMinInterval->value();
  c.MinIntervalUpdateNoPeriodicCounters = frNoPeriodicCounters->seMinInterval->value();
  c.MinIntervalUpdateLogBookOG = frLogBookOG->seMinInterval->value();
  // The casts here and for the line width lose nothing, because the spin boxes limit the values to
  // 0 to 15 and 1 to 100.
  c.NumberSignAfteCommaPeriodicAnalog = static_cast<ushort>(seNumberSignPeriodicAnalog->value());
  c.NumberSignAfteCommaNoPeriodicAnalog = static_cast<ushort>(seNumberSignNoPeriodicAnalog->value());
  c.WidthLineGraphic = static_cast<short>(seWidthLineGraphic->value());
  c.GraphicsTypeSeriesPeriodicAnalog = static_cast<uint>(fr2PeriodicAnalogs->cbTypeSeries->currentIndex());
  c.GraphicsTypeSeriesPeriodicCounter = static_cast<uint>(fr2PeriodicCounters->cbTypeSeries->currentIndex());
  c.ColorBackGraphics = cbColorBackGraphics->currentData().toInt();
  c.ShowGraphicsGrid = static_cast<uint>(cbShowGraphicsGrid->currentIndex());
  c.IsHidePeriodicAnalogNoDataRow = cbIsHidePeriodicAnalogNoDataRow->isChecked();
  c.IsHidePeriodicCounterNoDataRow = cbIsHidePeriodicCounterNoDataRow->isChecked();
  c.IsShowLastRecordNoPeriodicAnalog = cbIsShowLastRecordNoPeriodicAnalog->isChecked();
  c.IsShowLastRecordNoPeriodicCounter = cbIsShowLastRecordNoPeriodicCounter->isChecked();
  c.IsShowLastRecordEvent = cbIsShowLastRecordEvent->isChecked();
  c.IsPeriodicCounterNullUndef = cbIsPeriodicCounterNullUndef->isChecked();
  c.IsShowPeriodicAnalogCodePar = cbIsShowPeriodicAnalogCodePar->isChecked();
  c.IsShowPeriodicCounterCodePar = cbIsShowPeriodicCounterCodePar->isChecked();
  c.IsExportFRX = cbIsExportFRX->isChecked();
  c.IsReadBufferData = cbIsReadBufferData->isChecked();
  // The four connection values are replaced together as soon as one differs, so the stored
  // connection is not a mix of two choices.
  if (c.AliasName != alias || c.IsConnectToMainStorage != main || c.DatabaseNamePath != path ||
      c.ComputerName != computer) {
    c.AliasName = alias;
    c.IsConnectToMainStorage = main;
    c.DatabaseNamePath = path;
    c.ComputerName = computer;
  }
  try {
    // Written before being pushed to the windows. If writing throws, the open windows are not
    // updated, although the settings in memory already hold the new values.
    c.Write();
    main_.ApplySettingsToAllViews();
  } catch (const std::exception& e) {
    ErrorBox(QString::fromUtf8(e.what()));
  }
  return true;
}

// Lets the user pick an alias from the storage component's own list. With no record returned the
// field keeps its text, and an exception is shown instead of leaving the click handler.
void TfrmPublicConfig::ChooseAlias() {
  try {
    // A storage object for this call alone, so the storages of the open view windows are not
    // involved.
    TmavArcStorage storage;
    Mavarc_tlb::TmavArcAlias* alias = storage.User_ShowListAliases(true, false, false);
    if (alias) edAliasName->setText(alias->Name);
    // The record is released here through the component's own function, after its name has been
    // put into the field; it must not be used below this point.
    TmavArcStorage::FreeAliasRecord(alias);
  } catch (const std::exception& e) {
    ErrorBox(QString::fromUtf8(e.what()));
  }
}

}  // namespace mavArc
