/*
 * Moves view settings between an ImavArcViewX control and Qt widgets, in a frame that a modal
 * dialog can host. LoadFromControl chooses the interval frame by the kind of storage, fills the
 * widgets and then disables the data kinds for which the storage lists no archive. Edits stay in
 * the widgets and in TypePeriod and Period until SaveToControl writes them back. The popup forms
 * for groups and periods are built when first opened and then reused. In the dialog, OK checks the
 * connection, then the filter, and saves last; a failed write raises an exception and the dialog
 * does not accept.
 */
#include "config_view_data.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <optional>

#include "admin/dialog_frame.h"
#include "admin/view_group_forms.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "automation/application_context.h"
#include "automation/error_info.h"
#include "automation/handle_table.h"
#include "periods_list.h"
#include "platform/exceptions.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "popup_edit.h"
#include "storage/ib_storage.h"

namespace tlb = Mavarc_tlb;
using mav::com::ComPtr;
using mav::com::HRESULT;

namespace mavArc {
namespace {

// The spaces are part of the separator when names are joined and when they are split: "A || B" is
// two names, "A||B" is one.
const QString kSeparator = QStringLiteral(" || ");
// Must equal the length of the Pickers and Remembered arrays, which the loops index up to this
// count. It also serves as the grid row below the pickers, where the period goes.
constexpr int kPickerCount = 5;

// A failed call on the control raises its error text.
void Check(HRESULT hr) {
  if (!mav::com::Failed(hr)) return;
  if (auto info = mav::com::GetErrorInfo(); info && !info->Description.isEmpty())
    throw mav::Exception(info->Description.toStdString());
  // Used when no error text is available. The cast yields exactly the 32 bits of the code and the
  // zero fill keeps eight digits, so E_FAIL reads 0x80004005.
  throw mav::Exception(QStringLiteral("0x%1").arg(static_cast<uint32_t>(hr), 8, 16, QChar('0')).toStdString());
}

// Calls a getter that takes one out pointer and returns the value. The value starts zeroed, and a
// failed call throws through Check, so callers never see a half-read result. The control is
// dereferenced at once and must not be null.
template <class T, class F>
T Get(tlb::ImavArcViewX* c, F member) {
  T value{};
  Check((c->*member)(&value));
  return value;
}

template <class F>
bool GetBool(tlb::ImavArcViewX* c, F member) {
  // VARIANT_TRUE is -1, so the test is against zero and not against 1 or true.
  return Get<mav::com::VARIANT_BOOL>(c, member) != 0;
}

// A plain conversion of true would give 1, which is not VARIANT_TRUE (-1).
mav::com::VARIANT_BOOL VB(bool value) { return value ? mav::com::VARIANT_TRUE : mav::com::VARIANT_FALSE; }

// True for text that names no particular group. "Все параметры" counts as well, so ClearPicker
// does not move it up into an earlier picker.
bool IsPlaceholder(const QString& text) {
  const QString t = text.trimmed();
  return t.isEmpty() || t == kAllParameters || t == kNotChosenGroup;
}

// The application title as one key name, or "" when it cannot be one.
QString TitleKey() {
  const QString title = mav::com::ApplicationContext::Title();
  // A backslash separates registry keys, so the title "A\B" would address a key B below A instead
  // of one key.
  if (title.trimmed().isEmpty() || title.contains(u'\\') || title.contains(u'/')) return {};
  return title;
}

// Quiet counterpart of Get: a null control or any result other than S_OK gives an empty pointer,
// and nothing is thrown. Callers must test it.
ComPtr<tlb::ImavArcStorage> StorageIntf(tlb::ImavArcViewX* Control) {
  ComPtr<tlb::ImavArcStorage> storage;
  if (!Control || Control->get_IStorage(storage.Put()) != mav::com::S_OK) return {};
  return storage;
}

}  // namespace

QString mavArcNotConnectedText(const QString& Reason) {
  const QString reason = Reason.trimmed();
  return reason.isEmpty() ? kNotConnected : kNotConnected + u'\n' + reason;
}

QString mavArcNotConnectedText(const TmavArcIBStorage* Storage) {
  return mavArcNotConnectedText(Storage ? QString::fromStdString(Storage->getConnectionFailureReason()) : QString());
}

void mavArcViewError(QWidget* Owner, const QString& Text) {
  mavArcMessageBox(Owner, Text, mav::MessageKind::Error, mav::MB_OK, 0, true, mav::com::ApplicationContext::Title());
}

// The interface hands out an integer handle, and the handle table turns it into the object,
// provided it is registered as a Storage. The interface reference taken here is released on
// return, so the raw pointer does not keep the storage alive.
TmavArcIBStorage* mavArcViewStorage(tlb::ImavArcViewX* Control) {
  ComPtr<tlb::ImavArcStorage> storage = StorageIntf(Control);
  int32_t handle = 0;
  if (!storage || storage->get_VCLObject(&handle) != mav::com::S_OK) return nullptr;
  return mav::com::HandleTable::Resolve<TmavArcIBStorage>(handle, mav::com::HandleKind::Storage);
}

// ---------------------------------------------------------------------------------------------
// TConfig

TConfig::TConfig()
    : TmavAppRegistryStorage(QStringLiteral("Software\\MAV\\ArcProgram"), TitleKey(), mav::AutoRunPolicy::NotAllowed),
      Stored(!Section().isEmpty()) {}

void TConfig::Read() {
  if (Stored) TmavAppRegistryStorage::Read();
}

void TConfig::Write() {
  if (Stored) TmavAppRegistryStorage::Write();
}

// ---------------------------------------------------------------------------------------------
// The settings frame

TfrConfigViewData::TfrConfigViewData(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frConfigViewData"));
  Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(4, 4, 4, 4);

  gbFilter = new QGroupBox(QStringLiteral("Фильтр просмотра"), this);
  auto* filter = new QGridLayout(gbFilter);
  const auto box = [this](const char* caption, bool ticked) {
    auto* b = new QCheckBox(QString::fromUtf8(caption), gbFilter);
    b->setChecked(ticked);
    return b;
  };
  cbShowPeriodicAnalogs = box("Аналоги", true);
  cbShowPeriodicCounters = box("Счётчики", true);
  cbShowEvents = box("Дискреты", true);
  cbShowNoPeriodicAnalogs = box("Аналоги по изменению", true);
  cbShowNoPeriodicCounters = box("Счётчики по изменению", true);
  cbShowLogBookOG = box("Оперативный журнал", true);
  cbShowGraphics = box("Графики", true);
  cbIsSetViewGroupFilterOverObjectForLogBookOG = box("Фильтр по группе для поля \"Объект\"", false);
  filter->addWidget(cbShowPeriodicAnalogs, 0, 0);
  filter->addWidget(cbShowPeriodicCounters, 1, 0);
  filter->addWidget(cbShowEvents, 2, 0);
  filter->addWidget(cbShowNoPeriodicAnalogs, 0, 1);
  filter->addWidget(cbShowNoPeriodicCounters, 1, 1);
  filter->addWidget(cbShowGraphics, 2, 1);
  filter->addWidget(cbShowLogBookOG, 0, 2);
  filter->addWidget(cbIsSetViewGroupFilterOverObjectForLogBookOG, 1, 2);

  gbGroupPeriod = new QGroupBox(QStringLiteral("Группа и период данных"), this);
  auto* groups = new QGridLayout(gbGroupPeriod);
  lGroups = new QLabel(QStringLiteral("Группы параметров :"), gbGroupPeriod);
  groups->addWidget(lGroups, 0, 0, Qt::AlignTop);
  for (int i = 0; i < kPickerCount; ++i) {
    auto* picker = new PopupEdit(false, gbGroupPeriod);
    // The tag is the picker's index in Pickers and Remembered; DeleteKey, GroupEdited and
    // GroupChosen all rely on it.
    picker->Tag = i;
    picker->setObjectName(i == 0 ? QStringLiteral("peListGroupPar") : QStringLiteral("peListGroupPar%1").arg(i));
    picker->setText(kNotChosenGroup);
    picker->setPopupSize(QSize(400, 300));
    picker->OnDeleteKey = [this](PopupEdit* p, int key, Qt::KeyboardModifiers m) { return DeleteKey(p, key, m); };
    picker->OnInitPopup = [this](PopupEdit* p) { InitGroupsPopup(p); };
    picker->OnPopup = [this](PopupEdit* p) {
      // GroupChosen gets no argument, so the picker that opened last is noted here as the one to
      // receive the name.
      CurrentPicker = p;
      if (ViewGroups) {
        // The five pickers share one groups form, so its panel has to be handed to whichever of
        // them is opening.
        p->setPopupControl(ViewGroups->ContentPanel());
        ViewGroups->SelectTreeListGroup();
      }
    };
    connect(picker, &PopupEdit::valueChanged, this, [this, picker] { GroupEdited(picker); });
    groups->addWidget(picker, i, 1);
    Pickers[i] = picker;
  }
  peListGroupPar = Pickers[0];
  peListGroupPar1 = Pickers[1];
  peListGroupPar2 = Pickers[2];
  peListGroupPar3 = Pickers[3];
  peListGroupPar4 = Pickers[4];
  lPeriod = new QLabel(QStringLiteral("Период данных :"), gbGroupPeriod);
  peListArcPeriods = new PopupEdit(true, gbGroupPeriod);
  peListArcPeriods->setObjectName(QStringLiteral("peListArcPeriods"));
  peListArcPeriods->setText(kNotChosenPeriod);
  peListArcPeriods->setPopupSize(QSize(400, 300));
  peListArcPeriods->OnInitPopup = [this](PopupEdit*) { InitPeriodsPopup(); };
  groups->addWidget(lPeriod, kPickerCount, 0);
  groups->addWidget(peListArcPeriods, kPickerCount, 1);

  Layout->addWidget(gbFilter);
  Layout->addWidget(gbGroupPeriod);
  Layout->addStretch();

  // setChecked emits toggled whenever it changes the tick, so LoadFromControl also reaches
  // Modified through these connections. A host that sets OnModified before loading is told about
  // those changes too.
  for (QCheckBox* b : {cbShowPeriodicAnalogs, cbShowPeriodicCounters, cbShowEvents, cbShowNoPeriodicAnalogs,
                       cbShowNoPeriodicCounters, cbShowLogBookOG, cbShowGraphics,
                       cbIsSetViewGroupFilterOverObjectForLogBookOG})
    connect(b, &QCheckBox::toggled, this, [this] { Modified(); });
  connect(cbShowLogBookOG, &QCheckBox::toggled, this, [this] { UpdateLogBookFilter(); });
}

TfrConfigViewData::~TfrConfigViewData() {
  // The popup contents go back to their forms before the forms go.
  if (ViewGroups && ViewGroups->ContentPanel()) ViewGroups->ContentPanel()->setParent(ViewGroups.get());
  ViewGroups.reset();
  // Both forms are created on first use, so either may still be null here.
  if (Periods && Periods->pBackground) Periods->pBackground->setParent(Periods.get());
  Periods.reset();
}

TmavArcIBStorage* TfrConfigViewData::GetStorage() const { return mavArcViewStorage(ControlIntf); }

// A cast that does not match gives null, and so does an empty Interval. Callers use this to find
// out which of the two interval frames is in place.
TfrViewOverPeriodDate* TfrConfigViewData::MainInterval() const {
  return qobject_cast<TfrViewOverPeriodDate*>(Interval);
}

TfrViewOverDate* TfrConfigViewData::ReserveInterval() const { return qobject_cast<TfrViewOverDate*>(Interval); }

void TfrConfigViewData::Modified() {
  if (OnModified) OnModified();
}

// Deleting the widget also takes it out of the layout. The pointer must be cleared, since
// MainInterval and ReserveInterval cast whatever it holds.
void TfrConfigViewData::FreeInterval() {
  delete Interval;
  Interval = nullptr;
}

// A missing control or a failed call counts as inactive. The popups use this to decide whether a
// lost connection deserves a message.
bool TfrConfigViewData::IsActiveControl() const {
  mav::com::VARIANT_BOOL active = 0;
  return ControlIntf && ControlIntf->get_IsActive(&active) == mav::com::S_OK && active != 0;
}

// Keeps the control as a raw pointer without adding a reference, so the control must outlive its
// use by the frame. Without a storage the old interval frame is gone, no new one is made and the
// other widgets keep their values. A failing getter throws and leaves the widgets partly loaded.
void TfrConfigViewData::LoadFromControl(tlb::ImavArcViewX* Control) {
  ControlIntf = Control;
  FreeInterval();
  TmavArcIBStorage* storage = GetStorage();
  if (!storage) return;
  if (storage->getIsConnectToMainStorage()) {
    auto* frame = new TfrViewOverPeriodDate(this, this);
    Interval = frame;
    Layout->insertWidget(0, frame);
    // The numbers given to SelectKind are the ones SaveToControl switches on through Kind(): 1 is
    // a range, 2 the last periods, 3 a month of a year. Both switches have to change together.
    switch (Get<tlb::TmavArcEnumTypeQueryDateTime>(Control, &tlb::ImavArcViewX::get_TypeQueryDateTime)) {
      case tlb::tqdRangeTime: {
        frame->SelectKind(1);
        const double begin = Get<double>(Control, &tlb::ImavArcViewX::get_BeginDateViewRead);
        const double end = Get<double>(Control, &tlb::ImavArcViewX::get_EndDateViewRead);
        // The end first, so that the begin's rule does not move it.
        frame->SetEndDate(DateTimeToShiftDateTime(end, tpNone, true));
        frame->SetBeginDate(DateTimeToShiftDateTime(begin, tpNone, true));
        // Repeated so that the end holds the control's value even if setting the begin has shifted
        // it.
        frame->SetEndDate(DateTimeToShiftDateTime(end, tpNone, true));
        break;
      }
      case tlb::tqdLastTime:
        frame->SelectKind(2);
        frame->seCountLastPeriod->setValue(Get<int32_t>(Control, &tlb::ImavArcViewX::get_LastCountTime));
        // Combo rows count from 0 and the enum from 1, so value 3 selects row 2 and SaveToControl
        // adds the 1 back. Value 0 becomes -1, which selects nothing and is saved as 0 again.
        frame->cbTypeLastPeriod->setCurrentIndex(
            static_cast<int>(Get<tlb::TmavArcEnumTypePeriod>(Control, &tlb::ImavArcViewX::get_LastTypeTime)) - 1);
        break;
      default:
        frame->SelectKind(3);
        // Months are 1 to 12 in the control and rows 0 to 11 here: December, 12, selects row 11.
        frame->cbMonth->setCurrentIndex(Get<int16_t>(Control, &tlb::ImavArcViewX::get_LastMonth) - 1);
        frame->edtYear->setValue(Get<int16_t>(Control, &tlb::ImavArcViewX::get_LastYear));
        break;
    }
  } else {
    auto* frame = new TfrViewOverDate(this, this);
    Interval = frame;
    Layout->insertWidget(0, frame);
    frame->Lock();
    // The getters below can throw, so the catch block unlocks before passing the exception on;
    // otherwise the frame would stay locked.
    try {
      frame->SetPeriodIndex(static_cast<int>(storage->RsrvTypePeriod) - 1);
      frame->SetEndDate(DateTimeToShiftDateTime(Get<double>(Control, &tlb::ImavArcViewX::get_EndDateViewRead), tpNone, true));
      frame->SetBeginDate(
          DateTimeToShiftDateTime(Get<double>(Control, &tlb::ImavArcViewX::get_BeginDateViewRead), tpNone, true));
    } catch (...) {
      frame->Unlock();
      throw;
    }
    frame->Unlock();
  }
  SetNameViewGroup(Get<QString>(Control, &tlb::ImavArcViewX::get_NameViewGroup));
  cbShowPeriodicAnalogs->setChecked(GetBool(Control, &tlb::ImavArcViewX::get_IsShowPeriodicAnalogs));
  cbShowPeriodicCounters->setChecked(GetBool(Control, &tlb::ImavArcViewX::get_IsShowPeriodicCounters));
  cbShowEvents->setChecked(GetBool(Control, &tlb::ImavArcViewX::get_IsShowEvents));
  cbShowNoPeriodicAnalogs->setChecked(GetBool(Control, &tlb::ImavArcViewX::get_IsShowNoPeriodicAnalogs));
  cbShowNoPeriodicCounters->setChecked(GetBool(Control, &tlb::ImavArcViewX::get_IsShowNoPeriodicCounters));
  cbShowLogBookOG->setChecked(GetBool(Control, &tlb::ImavArcViewX::get_IsShowLogBookOG));
  cbShowGraphics->setChecked(GetBool(Control, &tlb::ImavArcViewX::get_IsShowGraphics));
  cbIsSetViewGroupFilterOverObjectForLogBookOG->setChecked(
      GetBool(Control, &tlb::ImavArcViewX::get_IsSetViewGroupFilterOverObjectForLogBookOG));
  TypePeriod = static_cast<TmavArcEnumTypePeriod>(Get<tlb::TmavArcEnumTypePeriod>(Control, &tlb::ImavArcViewX::get_TypePeriod));
  Period = Get<int32_t>(Control, &tlb::ImavArcViewX::get_Period);
  // Has to come after TypePeriod and Period are read, because the periodic archives are looked up
  // by them.
  UpdateKindAvailability();
}

// Returns without writing when there is no control or no storage. The settings go out one call at
// a time, so an exception midway leaves the earlier ones already changed in the control.
void TfrConfigViewData::SaveToControl(tlb::ImavArcViewX* Control) {
  if (!Control || !mavArcViewStorage(Control)) return;
  if (TfrViewOverPeriodDate* frame = MainInterval()) {
    switch (frame->Kind()) {
      case 1:
        Check(Control->put_TypeQueryDateTime(tlb::tqdRangeTime));
        Check(Control->put_BeginDate(frame->BeginDate()));
        Check(Control->put_EndDate(frame->EndDate()));
        break;
      case 2:
        Check(Control->put_TypeQueryDateTime(tlb::tqdLastTime));
        Check(Control->put_LastCountTime(frame->seCountLastPeriod->value()));
        Check(Control->put_LastTypeTime(static_cast<tlb::TmavArcEnumTypePeriod>(frame->cbTypeLastPeriod->currentIndex() + 1)));
        break;
      default:
        Check(Control->put_TypeQueryDateTime(tlb::tqdLastMonth));
        Check(Control->put_LastMonth(static_cast<int16_t>(frame->cbMonth->currentIndex() + 1)));
        Check(Control->put_LastYear(static_cast<int16_t>(frame->edtYear->value())));
        break;
    }
  } else if (TfrViewOverDate* reserve = ReserveInterval()) {
    Check(Control->put_BeginDate(reserve->BeginDate()));
    Check(Control->put_EndDate(reserve->EndDate()));
  }
  Check(Control->put_NameViewGroup(GetNameViewGroup()));
  Check(Control->put_TypePeriod(static_cast<tlb::TmavArcEnumTypePeriod>(TypePeriod)));
  Check(Control->put_Period(Period));
  // A kind that is ticked but disabled is saved as not shown, for example events when the storage
  // has no event archive. isEnabledTo(this) ignores a disabled parent above the frame, which would
  // otherwise turn every kind off.
  const auto shown = [this](QCheckBox* b) { return VB(b->isEnabledTo(this) && b->isChecked()); };
  Check(Control->put_IsShowPeriodicAnalogs(shown(cbShowPeriodicAnalogs)));
  Check(Control->put_IsShowPeriodicCounters(shown(cbShowPeriodicCounters)));
  Check(Control->put_IsShowNoPeriodicAnalogs(shown(cbShowNoPeriodicAnalogs)));
  Check(Control->put_IsShowNoPeriodicCounters(shown(cbShowNoPeriodicCounters)));
  Check(Control->put_IsShowEvents(shown(cbShowEvents)));
  Check(Control->put_IsShowLogBookOG(shown(cbShowLogBookOG)));
  Check(Control->put_IsShowGraphics(shown(cbShowGraphics)));
  // Saved by its tick alone. The box is disabled while the log book is unticked, and the choice
  // made earlier should survive that.
  Check(Control->put_IsSetViewGroupFilterOverObjectForLogBookOG(VB(cbIsSetViewGroupFilterOverObjectForLogBookOG->isChecked())));
  // Comes last, so an active control reloads once with the complete set of settings. An inactive
  // one is only given the values.
  if (GetBool(Control, &tlb::ImavArcViewX::get_IsActive)) Check(Control->Reload());
}

// The graphics box is left out of the list, as it stands for no archive: a tick there alone does
// not pass.
bool TfrConfigViewData::CheckFilter() {
  for (QCheckBox* b : {cbShowPeriodicAnalogs, cbShowPeriodicCounters, cbShowEvents, cbShowNoPeriodicAnalogs,
                       cbShowNoPeriodicCounters, cbShowLogBookOG})
    if (b->isChecked()) return true;
  mavArcViewError(mav::com::ApplicationContext::DialogParent(), kBadFilter);
  return false;
}

// Joins the names of the enabled pickers in order and skips blanks and placeholders, so "A", "<не
// выбранa>", "B" gives "A || B". The result is empty when no enabled picker holds a name.
QString TfrConfigViewData::GetNameViewGroup() const {
  QString gathered;
  for (PopupEdit* picker : Pickers) {
    if (!picker->isEnabledTo(const_cast<TfrConfigViewData*>(this))) continue;
    const QString text = picker->text().trimmed();
    if (text.isEmpty() || text == kNotChosenGroup) continue;
    // Overrides names already gathered: "A" in the first picker and "Все параметры" in the second
    // gives just "Все параметры".
    if (text == kAllParameters) return text;
    gathered = gathered.isEmpty() ? text : gathered + kSeparator + text;
  }
  return gathered;
}

// Reverse of GetNameViewGroup: "A || B" fills the first two pickers and puts "<не выбранa>" in the
// other three. Empty text splits into one empty part, so the first picker then shows "Все
// параметры".
void TfrConfigViewData::SetNameViewGroup(const QString& Text) {
  // The first five names; what follows a fifth separator is dropped.
  const QStringList parts = Text.trimmed().split(kSeparator);
  for (int i = 0; i < kPickerCount; ++i) {
    const QString part = i < parts.size() ? parts[i] : QString();
    Pickers[i]->setText(!part.isEmpty() ? part : i == 0 ? kAllParameters : kNotChosenGroup);
    // For an unused picker this stores the empty part and not the placeholder on show, so the two
    // differ when DeleteKey compares them.
    Remembered[i] = part;
  }
}

// Goes by the ticks only, whether or not a box is enabled. The graphics box has no archive type
// and adds nothing.
std::set<TmavArcEnumTypeArc> TfrConfigViewData::GetShownKinds() const {
  std::set<TmavArcEnumTypeArc> kinds;
  const std::pair<QCheckBox*, TmavArcEnumTypeArc> boxes[] = {
      {cbShowPeriodicAnalogs, taPeriodicAnalog},     {cbShowPeriodicCounters, taPeriodicCounter},
      {cbShowEvents, taEvent},                       {cbShowNoPeriodicAnalogs, taNoPeriodicAnalog},
      {cbShowNoPeriodicCounters, taNoPeriodicCounter}, {cbShowLogBookOG, taLogBookOG}};
  for (const auto& [box, kind] : boxes)
    if (box->isChecked()) kinds.insert(kind);
  return kinds;
}

// Changes only the enabled state and never a tick, so a choice comes back when its archive becomes
// available again. Without a storage nothing changes; with a storage that is not connected, the
// six kinds stay disabled.
void TfrConfigViewData::UpdateKindAvailability() {
  TmavArcIBStorage* storage = GetStorage();
  if (!storage) return;
  for (QCheckBox* b : {cbShowPeriodicAnalogs, cbShowPeriodicCounters, cbShowEvents, cbShowNoPeriodicAnalogs,
                       cbShowNoPeriodicCounters, cbShowLogBookOG})
    b->setEnabled(false);
  if (!storage->getConnected()) return;
  TmavArcListPeriodicArc* periodic = storage->getListPeriodicArc();
  const bool analogs = periodic && periodic->GetArcOverTypeAndPeriod(taPeriodicAnalog, TypePeriod, Period);
  const bool counters = periodic && periodic->GetArcOverTypeAndPeriod(taPeriodicCounter, TypePeriod, Period);
  cbShowPeriodicAnalogs->setEnabled(analogs);
  cbShowPeriodicCounters->setEnabled(counters);
  // One matching archive is enough: if only counters exist for this period, its name is still
  // shown. With neither, the text is "не задается".
  peListArcPeriods->setText(analogs || counters ? QString::fromStdString(mavArcGetStrPeriod(TypePeriod, Period))
                                                : kNoPeriod);
  TmavArcListNoPeriodicArc* noPeriodic = storage->getListNoPeriodicArc();
  const std::pair<QCheckBox*, TmavArcEnumTypeArc> boxes[] = {{cbShowEvents, taEvent},
                                                             {cbShowNoPeriodicAnalogs, taNoPeriodicAnalog},
                                                             {cbShowNoPeriodicCounters, taNoPeriodicCounter},
                                                             {cbShowLogBookOG, taLogBookOG}};
  // These kinds are looked up by type alone, so changing the period does not affect them.
  for (const auto& [box, kind] : boxes) box->setEnabled(noPeriodic && noPeriodic->GetArcOverType(kind));
}

// Enables the kinds without asking whether their archives exist, so a caller that passes true must
// follow with UpdateKindAvailability.
void TfrConfigViewData::SetControlsEnabled(bool State) {
  for (PopupEdit* picker : Pickers) picker->setEnabled(State);
  peListArcPeriods->setEnabled(State);
  for (QCheckBox* b : {cbShowPeriodicAnalogs, cbShowPeriodicCounters, cbShowEvents, cbShowNoPeriodicAnalogs,
                       cbShowNoPeriodicCounters, cbShowLogBookOG, cbShowGraphics})
    b->setEnabled(State);
}

void TfrConfigViewData::ReserveReopened(bool Connected) {
  if (!InDialog) return;
  // The order matters: this call enables or disables everything alike, and the next one then
  // narrows the kinds to those the storage has.
  SetControlsEnabled(Connected);
  UpdateKindAvailability();
}

// Takes the next real name from a later picker, then clears the place it came from by recursion.
// With A, B, C, clearing 0 moves B to 0 and C to 1, and picker 2 gets the placeholder. The
// recursion ends because each call starts at a higher index. If no name is left, picker 0 falls
// back to "Все параметры".
void TfrConfigViewData::ClearPicker(int Tag) {
  for (int j = Tag + 1; j < kPickerCount; ++j) {
    const QString text = Pickers[j]->text();
    if (IsPlaceholder(text)) continue;
    Pickers[Tag]->setText(text);
    Remembered[Tag] = text;
    ClearPicker(j);
    return;
  }
  Pickers[Tag]->setText(Tag == 0 ? kAllParameters : kNotChosenGroup);
  Remembered[Tag].clear();
}

bool TfrConfigViewData::DeleteKey(PopupEdit* Picker, int Key, Qt::KeyboardModifiers Modifiers) {
  const QString text = Picker->text();
  // Untouched means the text is as last remembered and the cursor stands at its end, where a plain
  // Delete has nothing to erase.
  const bool untouched =
      text == Remembered[Picker->Tag] && Picker->lineEdit()->cursorPosition() == static_cast<int>(text.size());
  const bool modifier = Modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // With "Group 1" (7 characters) and the cursor at 7, Delete clears the picker; with the cursor
  // at 3 it does so only together with a modifier. Text that is already empty clears on any key
  // passed in.
  if (text.isEmpty() || (Key == Qt::Key_Delete && (modifier || untouched))) {
    ClearPicker(Picker->Tag);
    Modified();
    if (OnGroupChanged) OnGroupChanged();
    return false;
  }
  // False for the two placeholders, true for a real name that may be edited.
  return text != kAllParameters && text != kNotChosenGroup;
}

void TfrConfigViewData::GroupEdited(PopupEdit* Picker) {
  Remembered[Picker->Tag] = Picker->text();
  if (Picker->Tag == 1 || Picker->Tag == 2) UpdateLogBookFilter();
  Modified();
  if (OnGroupChanged) OnGroupChanged();
}

void TfrConfigViewData::UpdateLogBookFilter() {
  cbIsSetViewGroupFilterOverObjectForLogBookOG->setEnabled(cbShowLogBookOG->isChecked());
}

void TfrConfigViewData::InitGroupsPopup(PopupEdit* Picker) {
  TmavArcIBStorage* storage = GetStorage();
  if (!storage) return;
  if (!storage->getConnected()) {
    if (IsActiveControl()) mavArcViewError(mav::com::ApplicationContext::DialogParent(), mavArcNotConnectedText(storage));
    return;
  }
  if (!ViewGroups) {
    mav::com::VARIANT_BOOL remember = 0;
    // Failures of the two direct calls in this block are ignored: the state is then not
    // remembered, or the name stays empty.
    if (ControlIntf) ControlIntf->get_IsSaveStateToRegistry(&remember);
    ViewGroups = std::make_unique<TfrmViewGroups>(storage, storage->getListViewGroup(), true,
                                                  [this] { GroupChosen(); }, remember != 0, IsEnableEditViewGroup);
    QString name;
    // The group selected at first comes from the control and not from the pickers, so edits not
    // yet saved do not affect it.
    if (ControlIntf) ControlIntf->get_NameViewGroup(&name);
    ViewGroups->setSelectedNameGroup(name);
  }
  Picker->setPopupControl(ViewGroups->ContentPanel());
}

// Called by the groups form. With no picker noted or nothing selected it returns early, and the
// popup stays open.
void TfrConfigViewData::GroupChosen() {
  if (!CurrentPicker || !ViewGroups) return;
  const QString name = ViewGroups->GetSelectedNameGroup();
  if (name.isEmpty()) return;
  CurrentPicker->setText(name);
  Remembered[CurrentPicker->Tag] = name;
  CurrentPicker->ClosePopup();
  Modified();
  if (OnGroupChanged) OnGroupChanged();
}

void TfrConfigViewData::InitPeriodsPopup() {
  TmavArcIBStorage* storage = GetStorage();
  if (!storage) return;
  if (!storage->getConnected()) {
    if (IsActiveControl()) mavArcViewError(mav::com::ApplicationContext::DialogParent(), mavArcNotConnectedText(storage));
    return;
  }
  if (!Periods) {
    // The form receives the addresses of TypePeriod and Period, so it must not outlive the frame;
    // the destructor resets it for that. The callback ignores its argument and refreshes from the
    // two fields.
    Periods = std::make_unique<TfrmListArcPeriods>(
        storage,
        [this](void*) {
          peListArcPeriods->ClosePopup();
          UpdateKindAvailability();
          Modified();
        },
        this, &TypePeriod, &Period);
  }
  peListArcPeriods->setPopupControl(Periods->pBackground);
}

// ---------------------------------------------------------------------------------------------
// The dialog

TfrmConfigViewData::TfrmConfigViewData(tlb::ImavArcViewX* Control, bool IsEnableEditViewGroup, bool ShowFilter,
                                       bool ShowPeriod, QWidget* parent)
    : TmavArcDialog(parent), ControlIntf(Control), Config(std::make_unique<TConfig>()) {
  setObjectName(QStringLiteral("frmConfigViewData"));
  setWindowTitle(QStringLiteral("Параметры просмотра данных"));
  auto* layout = new QVBoxLayout(this);
  frConfigViewData = new TfrConfigViewData(this);
  frConfigViewData->InDialog = true;
  layout->addWidget(frConfigViewData);
  auto* buttons = new QHBoxLayout();
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });

  // The saved position, under the store's key and the dialog's name again.
  std::optional<QPoint> stored;
  // Reads through the control directly, so the dialog cannot be built with a null one. A failed
  // call throws out of the constructor.
  if (GetBool(Control, &tlb::ImavArcViewX::get_IsSaveStateToRegistry)) {
    const QString title = TitleKey();
    if (!title.isEmpty()) {
      // Set even if the key does not exist yet: the destructor takes a non-empty path as the sign
      // that the position is to be saved.
      LayoutPath = ("Software\\MAV\\ArcProgram\\" + title + "\\frmConfigViewData").toStdString();
      try {
        // One of the two values is enough, and the missing one counts as 0: Left 200 without Top
        // gives the point (200, 0).
        if (auto key =
                mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, LayoutPath + "\\frmConfigViewData");
            key && (key->ValueExists("Left") || key->ValueExists("Top")))
          stored = QPoint(key->ReadInteger("Left", 0), key->ReadInteger("Top", 0));
      } catch (...) {
        // Settings that cannot be read keep no place: the dialog opens centred.
        mav::log::Caught("Положение окна параметров просмотра не прочитано");
      }
    }
  }

  frConfigViewData->OnGroupChanged = [this] { btnOK->setEnabled(true); };
  frConfigViewData->LoadFromControl(Control);
  // Read when the groups popup first opens, so setting it after the load is still in time.
  frConfigViewData->IsEnableEditViewGroup = IsEnableEditViewGroup;
  // Relies on the load above. On the main storage OK stays disabled until OnGroupChanged reports a
  // group.
  if (frConfigViewData->GetNameViewGroup().isEmpty()) {
    mav::com::VARIANT_BOOL main = 0;
    if (auto storage = StorageIntf(Control); storage && storage->get_IsConnectToMainStorage(&main) == mav::com::S_OK &&
                                                main != 0)
      btnOK->setEnabled(false);
  }

  try {
    Config->Read();
  } catch (...) {
    // Settings that cannot be read leave the pickers' sizes at their defaults.
    mav::log::Caught("Размеры списков групп не прочитаны");
  }
  // The five pickers share one stored size; the destructor takes it back from picker 0.
  for (int i = 0; i < 5; ++i)
    frConfigViewData->Picker(i)->setPopupSize(QSize(Config->PopupViewGroupsWidth, Config->PopupViewGroupsHeight));

  // Sizes: the full dialog, less what the hidden boxes take.
  adjustSize();
  // Taken while everything is still visible, because the amounts below are subtracted from the
  // full height. A height of 500 becomes 380 with both parts hidden.
  QSize size = sizeHint().expandedTo(minimumSizeHint());
  if (!ShowFilter) {
    frConfigViewData->gbFilter->hide();
    size.rheight() -= 100;
  }
  if (!ShowPeriod) {
    frConfigViewData->lPeriod->hide();
    frConfigViewData->peListArcPeriods->hide();
    frConfigViewData->gbGroupPeriod->setTitle(QString());
    size.rheight() -= 20;
  }
  // Must precede the placing, since both branches below work with the window's final size.
  setFixedSize(size);
  if (stored) {
    mavArcPlaceWindow(this, stored->x(), stored->y(), width(), height());
  } else if (QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

// Runs after Cancel as well as after OK, so sizes and position are kept either way. The frame is a
// child widget and still exists at this point. Nothing may leave the destructor, since an
// exception escaping it would end the program. All writes share one try block, so a failure on the
// popup size skips the position too.
TfrmConfigViewData::~TfrmConfigViewData() {
  try {
    const QSize popup = frConfigViewData->Picker(0)->popupSize();
    Config->PopupViewGroupsWidth = popup.width();
    Config->PopupViewGroupsHeight = popup.height();
    Config->Write();
    if (!LayoutPath.empty()) {
      auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, LayoutPath + "\\frmConfigViewData", true);
      const QRect place = mavArcWindowPlace(this);
      key->WriteInteger("Left", place.x());
      key->WriteInteger("Top", place.y());
    }
  } catch (...) {
    mav::log::Caught("Настройки просмотра не сохранены");
  }
}

// Asks through the storage interface; a missing storage or a failed call counts as not connected.
bool TfrmConfigViewData::StorageConnected() const {
  auto storage = StorageIntf(ControlIntf);
  mav::com::VARIANT_BOOL connected = 0;
  return storage && storage->get_Connected(&connected) == mav::com::S_OK && connected != 0;
}

void TfrmConfigViewData::btnOKClick() {
  // Enter can press the default button while an editor still has the focus. Moving the focus makes
  // that editor finish its input before the values are read.
  btnOK->setFocus();
  if (!StorageConnected()) {
    mavArcViewError(nullptr, mavArcNotConnectedText(mavArcViewStorage(ControlIntf)));
    return;
  }
  if (!frConfigViewData->CheckFilter()) return;
  // SetModalResult is reached only if the save did not throw, so after a failure the dialog stays
  // open with the entries intact.
  mavArcRunGuarded(this, [this] {
    frConfigViewData->SaveToControl(ControlIntf);
    SetModalResult(mrOk);
  });
}

int mavArcEditConfigViewData(tlb::ImavArcViewX* Control, bool IsEnableEditViewGroup, bool ShowFilter,
                             bool ShowPeriod) {
  TfrmConfigViewData dialog(Control, IsEnableEditViewGroup, ShowFilter, ShowPeriod,
                            mav::com::ApplicationContext::DialogParent());
  // Any result other than mrOk, such as closing the window, is reported as mrCancel.
  return dialog.ShowModal() == mrOk ? mrOk : mrCancel;
}

}  // namespace mavArc
