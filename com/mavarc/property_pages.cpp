/*
 * Builds the Qt property pages through which a user edits a view control, and moves the values
 * both ways. MakeWidget creates a page's widgets and wires their signals to Modified, ReadSettings
 * fills the widgets from the control or its storage, and WriteSettings puts them back. Reading and
 * writing use the widget pointers MakeWidget sets, so it has to run first. Failed calls on the
 * control turn into exceptions, while input the user must correct makes WriteSettings return
 * false. After a successful write the connection page has the view pages over the same control
 * reload themselves, since they show data that depends on the storage.
 */
#include "property_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/dialog_frame.h"
#include "platform/exceptions.h"
#include "automation/error_info.h"
#include "storage/ib_storage.h"
#include "viewcontrol/config_view_data.h"

namespace mav::mavarc {
namespace {

using com::VARIANT_BOOL;

// A failed call on the control raises its own error text.
void Check(com::HRESULT hr) {
  if (!com::Failed(hr)) return;
  if (auto info = com::GetErrorInfo(); info && !info->Description.isEmpty())
    throw mav::Exception(info->Description.toStdString());
  // Without a description the code itself becomes the text, padded to eight hex digits. The
  // unsigned cast keeps a negative code from being sign-extended: E_FAIL reads 0x80004005.
  throw mav::Exception(QStringLiteral("0x%1").arg(static_cast<uint32_t>(hr), 8, 16, QChar('0')).toStdString());
}

// VARIANT_TRUE is -1, all bits set, so a plain conversion of true, which gives 1, would not equal
// it.
VARIANT_BOOL VB(bool value) { return value ? com::VARIANT_TRUE : com::VARIANT_FALSE; }

// Takes the getter as a member pointer, so one helper serves all the flag properties read here. A
// failed call throws before the value is used.
bool GetBool(ImavArcViewX* control, com::HRESULT (ImavArcViewX::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL value = 0;
  Check((control->*get)(&value));
  // Any non-zero value counts as true, not just VARIANT_TRUE.
  return value != 0;
}

// A line edit with an ellipsis button.
QLineEdit* ButtonEdit(QWidget* parent, QLayout* layout, QToolButton*& button) {
  // Returns the edit and hands the button out through the reference, so that the caller can
  // connect its click. The edit has stretch 1 and takes the width the button leaves.
  auto* row = new QHBoxLayout();
  auto* edit = new QLineEdit(parent);
  button = new QToolButton(parent);
  button->setText(QStringLiteral("..."));
  row->addWidget(edit, 1);
  row->addWidget(button);
  // The cast is unchecked: the layout passed in must be a QBoxLayout, as the QVBoxLayouts of the
  // connection page are. addLayout also makes the row a child of that layout, which then owns it.
  static_cast<QBoxLayout*>(layout)->addLayout(row);
  return edit;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Data-kind pages

TmavArcDataKindPP::TmavArcDataKindPP(QString caption, BoolGet getAuto, BoolPut putAuto, IntGet getSign,
                                     IntPut putSign)
    : caption_(std::move(caption)), getAuto_(getAuto), putAuto_(putAuto), getSign_(getSign), putSign_(putSign) {}

// One builder for all the data kinds: the accessors given to the constructor decide the content.
// Without a getter for the number of digits no spin box is created, and seNumberSign must not be
// touched.
QWidget* TmavArcDataKindPP::MakeWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* common = new QWidget(page);
  common->setObjectName(QStringLiteral("frCommonPP"));
  auto* commonLayout = new QVBoxLayout(common);
  commonLayout->setContentsMargins(0, 0, 0, 0);
  cbAutoUpdate = new QCheckBox(QStringLiteral("Автообновление данных"), common);
  commonLayout->addWidget(cbAutoUpdate);
  layout->addWidget(common);
  // The page is the context object, so the connection ends when the page is destroyed.
  QObject::connect(cbAutoUpdate, &QCheckBox::toggled, page, [this] { Modified(); });
  if (getSign_) {
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Колличество знаков после запятой"), page));
    seNumberSign = new QSpinBox(page);
    seNumberSign->setRange(0, 16);
    row->addWidget(seNumberSign);
    row->addStretch();
    layout->addLayout(row);
    QObject::connect(seNumberSign, &QSpinBox::valueChanged, page, [this] { Modified(); });
  }
  layout->addStretch();
  return page;
}

void TmavArcDataKindPP::ReadSettings() {
  auto control = FirstObject<ImavArcViewX>();
  // With no control attached the widgets keep what they show.
  if (!control) return;
  cbAutoUpdate->setChecked(GetBool(control.Get(), getAuto_));
  if (getSign_) {
    int32_t sign = 0;
    Check((control.Get()->*getSign_)(&sign));
    // The spin box clamps to its range of 0 to 16, so a control value of 20 would show as 16.
    seNumberSign->setValue(sign);
  }
}

bool TmavArcDataKindPP::WriteSettings() {
  auto control = FirstObject<ImavArcViewX>();
  // Having nothing to write to counts as success; false is for input the user must correct.
  if (!control) return true;
  Check((control.Get()->*putAuto_)(VB(cbAutoUpdate->isChecked())));
  // Tests the putter, while the spin box exists only if there was a getter: a derived page must
  // pass both digit accessors or neither.
  if (putSign_) Check((control.Get()->*putSign_)(seNumberSign->value()));
  return true;
}

// Passes the digit accessors as well as the flag's, so this page gets the spin box.
TmavArcPeriodicAnalogPP::TmavArcPeriodicAnalogPP()
    : TmavArcDataKindPP(QStringLiteral("Аналоги"), &ImavArcViewX::get_IsAutoUpdatePeriodicAnalogs,
                        &ImavArcViewX::put_IsAutoUpdatePeriodicAnalogs, &ImavArcViewX::get_NumberSignPeriodicAnalog,
                        &ImavArcViewX::put_NumberSignPeriodicAnalog) {}
TmavArcPeriodicCounterPP::TmavArcPeriodicCounterPP()
    : TmavArcDataKindPP(QStringLiteral("Счетчики"), &ImavArcViewX::get_IsAutoUpdatePeriodicCounters,
                        &ImavArcViewX::put_IsAutoUpdatePeriodicCounters) {}
TmavArcEventPP::TmavArcEventPP()
    : TmavArcDataKindPP(QStringLiteral("События"), &ImavArcViewX::get_IsAutoUpdateEvents,
                        &ImavArcViewX::put_IsAutoUpdateEvents) {}
TmavArcNoPeriodicAnalogPP::TmavArcNoPeriodicAnalogPP()
    : TmavArcDataKindPP(QStringLiteral("Аналоги по изменению"), &ImavArcViewX::get_IsAutoUpdateNoPeriodicAnalogs,
                        &ImavArcViewX::put_IsAutoUpdateNoPeriodicAnalogs, &ImavArcViewX::get_NumberSignNoPeriodicAnalog,
                        &ImavArcViewX::put_NumberSignNoPeriodicAnalog) {}
TmavArcNoPeriodicCounterPP::TmavArcNoPeriodicCounterPP()
    : TmavArcDataKindPP(QStringLiteral("Счетчики по изменению"), &ImavArcViewX::get_IsAutoUpdateNoPeriodicCounters,
                        &ImavArcViewX::put_IsAutoUpdateNoPeriodicCounters) {}
TmavArcLogBookOGPP::TmavArcLogBookOGPP()
    : TmavArcDataKindPP(QStringLiteral("Оперативный журнал"), &ImavArcViewX::get_IsAutoUpdateLogBookOG,
                        &ImavArcViewX::put_IsAutoUpdateLogBookOG) {}

// ---------------------------------------------------------------------------------------------
// View page

QWidget* TmavArcViewPP::MakeWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  frConfigViewData = new mavArc::TfrConfigViewData(page);
  // While ReloadFromControl fills the frame, Loading is set and changes coming from the frame do
  // not mark the page as modified.
  frConfigViewData->OnModified = [this] {
    if (!Loading) Modified();
  };
  layout->addWidget(frConfigViewData);
  gbSort = new QGroupBox(QStringLiteral("Сортировка столбца \"Дата и время\""), page);
  auto* sortLayout = new QHBoxLayout(gbSort);
  rbSortDateTime = new QButtonGroup(page);
  // The ids follow the order of the captions: 0 ascending, 1 descending. WriteSettings casts the
  // id to TmavArcEnumSortOrder, so reordering the captions changes what is sent to the control.
  int id = 0;
  for (const char* caption : {"По возрастанию", "По убыванию"}) {
    auto* button = new QRadioButton(QString::fromUtf8(caption), gbSort);
    rbSortDateTime->addButton(button, id++);
    sortLayout->addWidget(button);
  }
  // Checked before the signal is connected below, so the initial choice does not count as a user's
  // change.
  rbSortDateTime->button(0)->setChecked(true);
  layout->addWidget(gbSort);
  cbActive = new QCheckBox(QStringLiteral("Запрашивать данные (IsActive)"), page);
  cbIsNoShiftDateTime = new QCheckBox(QStringLiteral("Показывать данные в зимнем времени"), page);
  cbGroupByBox = new QCheckBox(QStringLiteral("Панель группировки"), page);
  cbFilterPanel = new QCheckBox(QStringLiteral("Панель фильтрации"), page);
  for (QCheckBox* box : {cbActive, cbIsNoShiftDateTime, cbGroupByBox, cbFilterPanel}) {
    layout->addWidget(box);
    QObject::connect(box, &QCheckBox::toggled, page, [this] {
      if (!Loading) Modified();
    });
  }
  // A switch between the two buttons emits idToggled twice, for the one turned off and the one
  // turned on, so Modified must bear repeated calls.
  QObject::connect(rbSortDateTime, &QButtonGroup::idToggled, page, [this] {
    if (!Loading) Modified();
  });
  return page;
}

void TmavArcViewPP::ReadSettings() {
  auto control = Control();
  if (!control) return;
  // The frame is loaded only when the control has a storage; the flags below are read from the
  // control in either case.
  if (mavArc::mavArcViewStorage(control.Get())) frConfigViewData->LoadFromControl(control.Get());
  // The control offers no reading of the sort order.
  rbSortDateTime->button(0)->setChecked(true);
  cbActive->setChecked(GetBool(control.Get(), &ImavArcViewX::get_IsActive));
  // The check box means the opposite of the property: IsShiftDateTime false shows as checked.
  // WriteSettings inverts it back.
  cbIsNoShiftDateTime->setChecked(!GetBool(control.Get(), &ImavArcViewX::get_IsShiftDateTime));
  cbGroupByBox->setChecked(GetBool(control.Get(), &ImavArcViewX::get_IsShowGroupByBox));
  cbFilterPanel->setChecked(GetBool(control.Get(), &ImavArcViewX::get_IsShowFilterPanel));
}

bool TmavArcViewPP::WriteSettings() {
  auto control = Control();
  // Without a storage nothing is written, not even the flags that ReadSettings still shows.
  if (!control || !mavArc::mavArcViewStorage(control.Get())) return true;
  // Groups the changes below into one update. Each successful BeginUpdate needs its EndUpdate on
  // both the normal and the failing way out.
  Check(control->BeginUpdate());
  try {
    Check(control->put_IsActive(VB(cbActive->isChecked())));
    frConfigViewData->SaveToControl(control.Get());
    Check(control->put_IsShiftDateTime(VB(!cbIsNoShiftDateTime->isChecked())));
    // checkedId gives -1 when no button is checked; max turns that into 0, the ascending order.
    Check(control->put_SortOrderColumnDateTime(
        static_cast<Mavarc_tlb::TmavArcEnumSortOrder>(std::max(0, rbSortDateTime->checkedId()))));
    Check(control->put_IsShowGroupByBox(VB(cbGroupByBox->isChecked())));
    Check(control->put_IsShowFilterPanel(VB(cbFilterPanel->isChecked())));
  } catch (...) {
    // The result is ignored here so that the exception already under way, the real cause, reaches
    // the caller.
    control->EndUpdate();
    throw;
  }
  // Stays outside the try block: a failure raised here inside it would lead to a second EndUpdate.
  Check(control->EndUpdate());
  return true;
}

// Called by the connection page after it has changed the storage. Only the frame is reloaded; the
// check boxes and the sort order keep edits not yet applied.
void TmavArcViewPP::ReloadFromControl() {
  auto control = Control();
  if (!control || !frConfigViewData) return;
  Loading = true;
  try {
    frConfigViewData->LoadFromControl(control.Get());
  } catch (...) {
    // Loading must be cleared on failure too, or later edits would no longer mark the page as
    // modified.
    Loading = false;
    throw;
  }
  Loading = false;
}

// ---------------------------------------------------------------------------------------------
// Connection page

QWidget* TmavArcConnectPP::MakeWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);

  auto* type = new QGroupBox(QStringLiteral("Тип хранилища"), page);
  auto* typeLayout = new QHBoxLayout(type);
  // These two need no button group: radio buttons with the same parent exclude each other.
  rbMain = new QRadioButton(QStringLiteral("Основное"), type);
  rbReserve = new QRadioButton(QStringLiteral("Резервное"), type);
  rbMain->setChecked(true);
  typeLayout->addWidget(rbMain);
  typeLayout->addWidget(rbReserve);
  layout->addWidget(type);

  auto* way = new QGroupBox(QStringLiteral("Способ соединения"), page);
  auto* wayLayout = new QVBoxLayout(way);
  auto* wayButtons = new QButtonGroup(way);
  rbFromAlias = new QRadioButton(QStringLiteral("По псевдониму"), way);
  rbFromPath = new QRadioButton(QStringLiteral("По расположению"), way);
  wayButtons->addButton(rbFromAlias);
  wayButtons->addButton(rbFromPath);
  rbFromAlias->setChecked(true);
  wayLayout->addWidget(rbFromAlias);
  edtAliasName = ButtonEdit(way, wayLayout, btnAliasName);
  wayLayout->addWidget(rbFromPath);
  lDatabaseNamePath = new QLabel(QStringLiteral("Путь к файлам хранилища:"), way);
  wayLayout->addWidget(lDatabaseNamePath);
  edtDatabaseNamePath = ButtonEdit(way, wayLayout, btnDatabaseNamePath);
  gbTypeConnect = new QGroupBox(QStringLiteral("Тип соединения"), way);
  auto* connectLayout = new QVBoxLayout(gbTypeConnect);
  auto* connectButtons = new QButtonGroup(gbTypeConnect);
  rbLocal = new QRadioButton(QStringLiteral("Локальное"), gbTypeConnect);
  rbRemote = new QRadioButton(QStringLiteral("Удалённое"), gbTypeConnect);
  connectButtons->addButton(rbLocal);
  connectButtons->addButton(rbRemote);
  rbLocal->setChecked(true);
  rbLocal->setEnabled(false);
  rbRemote->setEnabled(false);
  connectLayout->addWidget(rbLocal);
  connectLayout->addWidget(rbRemote);
  lComputerName = new QLabel(QStringLiteral("Имя компьютера:"), gbTypeConnect);
  connectLayout->addWidget(lComputerName);
  edtComputerName = ButtonEdit(gbTypeConnect, connectLayout, btnComputerName);
  edtComputerName->setEnabled(false);
  btnComputerName->setEnabled(false);
  wayLayout->addWidget(gbTypeConnect);
  layout->addWidget(way);
  layout->addStretch();

  // Switching a pair toggles both buttons; reacting only to the one turned on gives one call per
  // switch.
  for (QRadioButton* b : {rbMain, rbReserve})
    QObject::connect(b, &QRadioButton::toggled, page, [this](bool on) {
      if (on) Modified();
    });
  for (QRadioButton* b : {rbFromAlias, rbFromPath})
    QObject::connect(b, &QRadioButton::toggled, page, [this](bool on) {
      if (on) rbFromAliasClick();
    });
  for (QRadioButton* b : {rbLocal, rbRemote})
    QObject::connect(b, &QRadioButton::toggled, page, [this](bool on) {
      if (on) rbLocalClick();
    });
  // textChanged also fires for setText, so a folder or computer picked in a chooser marks the page
  // as modified without further code.
  for (QLineEdit* e : {edtAliasName, edtDatabaseNamePath, edtComputerName})
    QObject::connect(e, &QLineEdit::textChanged, page, [this] { Modified(); });
  QObject::connect(btnAliasName, &QToolButton::clicked, page, [this] { edtAliasNamePropertiesButtonClick(); });
  QObject::connect(btnDatabaseNamePath, &QToolButton::clicked, page,
                   [this] { edtDatabaseNamePathPropertiesButtonClick(); });
  QObject::connect(btnComputerName, &QToolButton::clicked, page, [this] { edtComputerNamePropertiesButtonClick(); });
  // The default choices were made before the signals were connected, so the enabled states have to
  // be set once by hand.
  UpdateEnabled();
  return page;
}

// Derives the enabled states from the radio buttons alone, so it can be called at any time and
// repeatedly once the widgets exist.
void TmavArcConnectPP::UpdateEnabled() {
  const bool byAlias = rbFromAlias->isChecked();
  edtAliasName->setEnabled(byAlias);
  btnAliasName->setEnabled(byAlias);
  for (QWidget* w : std::initializer_list<QWidget*>{edtDatabaseNamePath, btnDatabaseNamePath, rbLocal, rbRemote,
                                                    lComputerName, gbTypeConnect, lDatabaseNamePath})
    w->setEnabled(!byAlias);
  // The computer name needs both choices: with the alias selected it stays disabled even if
  // rbRemote is still checked from before.
  const bool computer = !byAlias && rbRemote->isChecked();
  edtComputerName->setEnabled(computer);
  btnComputerName->setEnabled(computer);
}

// Runs for either button of the pair, not only for the alias one.
void TmavArcConnectPP::rbFromAliasClick() {
  UpdateEnabled();
  Modified();
}

void TmavArcConnectPP::rbLocalClick() {
  UpdateEnabled();
  Modified();
}

// The storage keeps no explicit mode, so the buttons are derived: an empty path means by alias, an
// empty computer name means local. Path "/data" with no computer selects rbFromPath and rbLocal.
void TmavArcConnectPP::ReadSettings() {
  auto control = FirstObject<ImavArcViewX>();
  mavArc::TmavArcIBStorage* storage = mavArc::mavArcViewStorage(control.Get());
  if (!storage) return;
  edtAliasName->setText(QString::fromStdString(storage->getAliasName()));
  (storage->getIsConnectToMainStorage() ? rbMain : rbReserve)->setChecked(true);
  const QString path = QString::fromStdString(storage->getDatabaseNamePath());
  (path.isEmpty() ? rbFromAlias : rbFromPath)->setChecked(true);
  edtDatabaseNamePath->setText(path);
  const QString computer = QString::fromStdString(storage->getComputerName());
  if (computer.isEmpty()) {
    rbLocal->setChecked(true);
  } else {
    rbRemote->setChecked(true);
    edtComputerName->setText(computer);
  }
  UpdateEnabled();
}

// All input is checked before the storage is touched, so a refusal leaves it as it was. The fields
// of the way not chosen are written as empty strings, from which ReadSettings later recognises the
// mode: by path "/data", local, stores alias "", path "/data", computer "".
bool TmavArcConnectPP::WriteSettings() {
  const bool byAlias = rbFromAlias->isChecked();
  const QString alias = byAlias ? edtAliasName->text() : QString();
  if (byAlias && alias.isEmpty()) {
    mavArc::mavArcViewError(PageWidget(), QStringLiteral("Псевдоним хранилища не задан"));
    edtAliasName->setFocus();
    return false;
  }
  const bool main = rbMain->isChecked();
  const bool byPath = rbFromPath->isChecked();
  const QString path = byPath ? edtDatabaseNamePath->text() : QString();
  if (byPath && path.isEmpty()) {
    mavArc::mavArcViewError(PageWidget(), QStringLiteral("Путь к файла хранилища не задан"));
    edtDatabaseNamePath->setFocus();
    return false;
  }
  // rbRemote counts only together with a path; by alias, the computer name is neither required nor
  // kept.
  const bool remote = byPath && rbRemote->isChecked();
  const QString computer = remote ? edtComputerName->text() : QString();
  if (remote && computer.isEmpty()) {
    mavArc::mavArcViewError(PageWidget(), QStringLiteral("Имя компьютера не задано"));
    edtComputerName->setFocus();
    return false;
  }
  auto control = FirstObject<ImavArcViewX>();
  mavArc::TmavArcIBStorage* storage = mavArc::mavArcViewStorage(control.Get());
  if (!storage) return true;
  Check(control->BeginUpdate());
  try {
    // Must be read before the setters, which can close the connection; afterwards the earlier
    // state could not be told.
    const bool wasConnected = storage->getConnected();
    storage->setIsConnectToMainStorage(main);
    storage->setAliasName(alias.toStdString());
    storage->setDatabaseNamePath(path.toStdString());
    storage->setComputerName(computer.toStdString());
    // A main storage closed by a new alias or path is connected again, as it was before.
    if (main && wasConnected && !storage->getConnected()) storage->Open();
  } catch (...) {
    control->EndUpdate();
    throw;
  }
  Check(control->EndUpdate());
  // Comes after EndUpdate, so the view pages read the control once the whole change is applied.
  ReloadViewPage();
  return true;
}

void TmavArcConnectPP::ReloadViewPage() {
  QWidget* widget = PageWidget();
  // The sheet is found as the top-level window of the page. If the page is hosted in some other
  // window, the cast gives null and nothing is reloaded.
  auto* sheet = widget ? dynamic_cast<com::PropertySheet*>(widget->window()) : nullptr;
  if (!sheet) return;
  auto control = FirstObject<ImavArcViewX>();
  for (const auto& page : sheet->Pages()) {
    auto* view = dynamic_cast<TmavArcViewPP*>(page.Get());
    if (!view) continue;
    auto other = view->Control();
    // Interface pointers of one COM object may differ, and only its IUnknown identifies it, so
    // both sides are queried for that before comparing. View pages over another control are left
    // alone.
    if (other && control && other.As<com::IUnknown>().Get() == control.As<com::IUnknown>().Get())
      view->ReloadFromControl();
  }
}

void TmavArcConnectPP::edtAliasNamePropertiesButtonClick() {
  auto control = FirstObject<ImavArcViewX>();
  if (!control) return;
  com::ComPtr<Mavarc_tlb::ImavArcStorage> storage;
  if (control->get_IStorage(storage.Put()) != com::S_OK || !storage) return;
  Mavarc_tlb::TmavArcAlias* chosen = nullptr;
  // The list is shown by the storage itself, and the result code is not used: chosen stays null
  // when no alias is handed back.
  storage->User_ShowListAliases(com::VARIANT_TRUE, com::VARIANT_TRUE, com::VARIANT_FALSE, &chosen);
  // The returned structure belongs to the caller and is freed at once, because the name is read
  // from the storage below and not from it.
  if (chosen) Mavarc_tlb::FreeTmavArcAlias(chosen);
  if (mavArc::TmavArcIBStorage* core = mavArc::mavArcViewStorage(control.Get()))
    edtAliasName->setText(QString::fromStdString(core->getAliasName()));
}

void TmavArcConnectPP::edtDatabaseNamePathPropertiesButtonClick() {
  const QString text = edtDatabaseNamePath->text();
  // The chooser starts in the folder already entered, or in "/" when the field is empty. An empty
  // result leaves the field unchanged.
  if (auto folder = mavArc::GetChooser().ChooseFolder(PageWidget(), QStringLiteral("Папка расположения файлов хранилища"),
                                                      text.isEmpty() ? QStringLiteral("/") : text))
    edtDatabaseNamePath->setText(*folder);
}

void TmavArcConnectPP::edtComputerNamePropertiesButtonClick() {
  // The name already entered is passed in as the starting value; without a choice the field keeps
  // it.
  if (auto name = mavArc::GetChooser().ChooseComputer(PageWidget(), QStringLiteral("Имя сервера хранилища"),
                                                      edtComputerName->text()))
    edtComputerName->setText(*name);
}

}  // namespace mav::mavarc
