/*
 * Exposes the archive view form to automation clients: property and method calls go through
 * wrappers such as Member, Getter and PutMember to the form, and the form's callbacks go back to
 * the clients as numbered events. The form is made on demand and asks for its storage through a
 * hook, which yields either a storage set by the host or one the control creates for itself. Both
 * bindings share one rule: the form must drop its storage before the control lets that storage go
 * or replaces it. A group of properties is accepted but has no effect, and the report members work
 * through a short-lived export dialog built over the form.
 */
#include "view_control.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include "report/exports.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "automation/application_context.h"
#include "automation/class_registry.h"
#include "automation/font.h"
#include "automation/handle_table.h"
#include "automation/task_allocator.h"
#include "storage/ib_storage.h"
#include "storage_dialogs.h"
#include "storage_object.h"
#include "viewcontrol/config_view_data.h"
#include "viewcontrol/export_form.h"
#include "viewcontrol/periods_list.h"
#include "viewcontrol/view_form.h"

namespace mav::mavarc {
namespace {

// Dispatch ids of the members the control answers itself.
namespace id {
// Each constant must be spelled exactly like its member, because the no-effect macros below build
// id::Name from the member's name. A renamed constant breaks the build of the member that uses it.
constexpr DISPID AliasName = 227;
constexpr DISPID FormatLabelAxisDateTime = 248;
constexpr DISPID GraphicsTypeSeriesPeriodicAnalog = 280;
constexpr DISPID GraphicsTypeSeriesPeriodicCounter = 281;
constexpr DISPID ColorBackGraphics = 284;
constexpr DISPID ColumnsHiddenEvents = 292;
constexpr DISPID ColumnsGroupingEvents = 293;
constexpr DISPID ColumnsHiddenNoPeriodicAnalogs = 294;
constexpr DISPID ColumnsGroupingNoPeriodicAnalogs = 295;
constexpr DISPID ColumnsHiddenNoPeriodicCounters = 296;
constexpr DISPID ColumnsGroupingNoPeriodicCounters = 297;
constexpr DISPID ColumnsHiddenLogBookOG = 298;
constexpr DISPID ColumnsGroupingLogBookOG = 299;
constexpr DISPID ColumnsOrderEvents = 300;
constexpr DISPID ColumnsOrderNoPeriodicAnalogs = 301;
constexpr DISPID ColumnsOrderNoPeriodicCounters = 302;
constexpr DISPID ColumnsOrderLogBookOG = 303;
constexpr DISPID ColumnsConfigEvents = 304;
constexpr DISPID ColumnsConfigNoPeriodicAnalogs = 305;
constexpr DISPID ColumnsConfigNoPeriodicCounters = 306;
constexpr DISPID ColumnsConfigLogBookOG = 307;
}  // namespace id

//! The axis label format the control reports (two blanks).
constexpr char kFormatLabelAxisDateTime[] = "dd.mm.yy  hh:mm:ss";

//! The core storage of a storage object of this library, or null for any other object.
mavArc::TmavArcIBStorage* OwnCoreOf(ImavArcStorage* storage) {
  // A storage implemented by another class, or a null pointer, gives null here, so callers need no
  // null test of their own before calling.
  auto* object = dynamic_cast<TmavArcCustomStorageImpl*>(storage);
  if (!object) return nullptr;
  int32_t handle = 0;
  // The core is reached by its number: the storage reports a handle, and the table turns it back
  // into a pointer only if it is registered under the Storage kind.
  if (Failed(storage->get_VCLObject(&handle))) return nullptr;
  auto* core = HandleTable::Resolve<mavArc::TmavArcIBStorage>(handle, HandleKind::Storage);
  // The handle must lead to the core of this very object. A handle that resolves to some other
  // storage counts as no core at all.
  return core == &object->Core() ? core : nullptr;
}

}  // namespace

// The form is not built here: widget_ only receives the factory, so a control that is created and
// never shown or asked for form data needs no window. The property-change sink is registered in
// the body, after notify_ exists.
TmavArcCustomViewXImpl::TmavArcCustomViewXImpl()
    : CoClassObject(CLASS_mavArcCustomViewX),
      notify_(*this, IID_IPropertyNotifySink),
      widget_([this] { return MakeForm(); }) {
  AddConnectionPoint(IID_IPropertyNotifySink, notify_);
}

// Deleting in the body matters because members such as own_ are destroyed only after it ends. The
// form's destroyed handler also writes formHandle_ through this, so the control must still be
// whole when the form dies.
TmavArcCustomViewXImpl::~TmavArcCustomViewXImpl() {
  // The form goes first, while the storages it reads still live.
  delete widget_.Existing();
}

// Builds the form, joins its callbacks to the control's events and registers its handle. The
// numbers given to Raise are event ids, a separate set from the property ids further down: 201 is
// the activate event here and the id of Visible there.
QWidget* TmavArcCustomViewXImpl::MakeForm() {
  auto* form = new mavArc::TmavArcView();
  // The hook runs CoreStorage at the moment the form asks, so the choice between the host's
  // storage and the control's own follows the binding of that moment, not the one at creation.
  form->setStorageHook([this] { return CoreStorage(); });
  form->OnActivate = [this] { Raise(201); };
  form->OnClick = [this] { Raise(202); };
  form->OnCreate = [this] { Raise(203); };
  form->OnDblClick = [this] { Raise(204); };
  form->OnDestroy = [this] { Raise(205); };
  form->OnDeactivate = [this] { Raise(206); };
  // The sinks may change the key through the reference; its low byte is kept by the form.
  form->OnKeyPress = [this](int16_t& key) { Raise(207, {Variant::ByRefI2(&key)}); };
  form->OnMouseEnter = [this] { Raise(208); };
  form->OnMouseLeave = [this] { Raise(209); };
  form->OnPaint = [this] { Raise(210); };
  // The current value of allow goes in as the default answer and is replaced by what the sinks
  // decide, so a client can stop a page change.
  form->OnPageChanging = [this](TmavArcEnumPageViewData page, bool& allow) {
    allow = RaiseAsking(211, {Variant::I4(page)}, allow);
  };
  form->OnColumnPosChanged = [this](TmavArcEnumPageViewData page) { Raise(212, {Variant::I4(page)}); };
  // The view serves as both arguments of the dialog. Only an accepted dialog counts as xmrOk;
  // closing or rejecting it gives xmrCancel.
  form->OnShowExportForm = [](mavArc::TmavArcView& view) {
    mavArc::TfrmExportData dialog(&view, &view);
    return dialog.exec() == QDialog::Accepted ? xmrOk : xmrCancel;
  };
  // The form is registered so that get_VCLObject can hand it out as a plain number instead of a
  // pointer.
  const int32_t handle = HandleTable::Add(form, HandleKind::ViewForm);
  formHandle_ = handle;
  // The form can also be destroyed by Qt, for example along with its parent widget, so the handle
  // is withdrawn on the signal and not in the destructor of the control. The handle is captured by
  // value and compared: if form 5 dies when formHandle_ is already 8, entry 5 is removed and 8
  // stays.
  QObject::connect(form, &QObject::destroyed, [this, handle] {
    HandleTable::Remove(handle);
    if (formHandle_ == handle) formHandle_ = 0;
  });
  return form;
}

// Asking for the form creates it if there is none yet. The static cast holds because MakeForm is
// the only factory given to widget_ and it returns this type.
mavArc::TmavArcView& TmavArcCustomViewXImpl::Form() { return *static_cast<mavArc::TmavArcView*>(widget_.Get()); }

// Uses the existing form only, since creating a window just to make it forget a storage would be
// pointless. Call it while the old storage is still alive, before host_ or own_ changes.
void TmavArcCustomViewXImpl::DropFormStorage() {
  if (auto* form = static_cast<mavArc::TmavArcView*>(widget_.Existing())) form->DropStorage();
}

// IUnknown, IDispatch and the control's own interface are all answered with the same base pointer.
// The class inherits several interfaces, each with its own IUnknown part, and COM compares objects
// by that pointer, so it must be the same on each query.
HRESULT TmavArcCustomViewXImpl::QueryInterface(const IID& iid, void** object) {
  auto* dual = static_cast<ImavArcViewX*>(this);
  return QueryInterfaceTable(iid, object,
                             {{IID_IUnknown, dual},
                              {IID_ImavArcViewX, dual},
                              {IID_IDispatch, dual},
                              {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)},
                              {IID_IControl, static_cast<IControl*>(this)}});
}

// A caller that is not the owner gets null before widget_ is touched, which keeps the form from
// being created on a foreign thread; Qt widgets belong to the GUI thread.
QWidget* TmavArcCustomViewXImpl::Widget() {
  if (!Affinity().IsOwner()) return nullptr;
  return widget_.Get();
}

HRESULT TmavArcCustomViewXImpl::GetPages(std::vector<CLSID>* pages) {
  return Member([&] {
    if (!pages) return E_POINTER;
    // Clearing first keeps a vector that is used twice from collecting the page list twice.
    pages->clear();
    for (const auto& page : Mavarc_tlb::Pages) pages->push_back(page.Clsid);
    return S_OK;
  });
}

// Storage binding.

ImavArcStorage* TmavArcCustomViewXImpl::HostStorage() {
  // The host's storage can go away without telling the control, so host_ is used only while its
  // handle still resolves. The test does not touch the object itself. A dead binding is cleared
  // here, and callers then see null as if no host storage had been set.
  if (host_ && !HandleTable::Resolve(hostHandle_, HandleKind::Storage)) {
    DropFormStorage();
    host_ = nullptr;
    hostHandle_ = 0;
  }
  return host_;
}

// Picks the storage to work with: the host's first, otherwise the control's own, created at the
// first need and kept in own_ for later calls. The result can be null, so each caller has to test
// it.
ComPtr<ImavArcStorage> TmavArcCustomViewXImpl::TakeStorage() {
  if (ImavArcStorage* host = HostStorage()) return ComPtr<ImavArcStorage>(host);
  if (!own_) {
    // Made by class, as any client makes it; when that fails the control has no storage.
    own_ = CreateObject<ImavArcStorage>(CLASS_mavArcCustomStorage);
    // A storage whose core cannot be reached is of no use to the form, so it is discarded at once
    // and creation is tried again on the next call.
    if (own_ && !OwnCoreOf(own_.Get())) own_.Reset();
  }
  // Set on each use of the control's own storage, so a client that switched it off finds it on
  // again. A host's storage returns earlier and keeps its own setting.
  if (own_) own_->put_IsAutoReloadObjects(VARIANT_TRUE);
  return own_;
}

// The returned pointer carries no ownership. The local reference ends with this function, so the
// core lives only as long as the storage object is held elsewhere, by own_ or by the host.
mavArc::TmavArcIBStorage* TmavArcCustomViewXImpl::CoreStorage() {
  auto storage = TakeStorage();
  return storage ? OwnCoreOf(storage.Get()) : nullptr;
}

// The form lets go first, because the reset may give up the last reference. Without an own storage
// nothing happens, which leaves a form working on the host's storage undisturbed.
void TmavArcCustomViewXImpl::ReleaseOwnStorage() {
  if (!own_) return;
  DropFormStorage();
  own_.Reset();
}

// Detach passes one reference to the caller, who has to release it. Reading this property may
// create the control's own storage, and the result is null with S_OK when none could be made.
HRESULT TmavArcCustomViewXImpl::get_IStorage(ImavArcStorage** Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = TakeStorage().Detach();
    return S_OK;
  });
}

HRESULT TmavArcCustomViewXImpl::set_IStorage(ImavArcStorage* Value) {
  return Member([&] {
    // Setting the storage already bound changes nothing, so the form keeps its data. HostStorage
    // also clears a dead host on the way, so for a non-null Value the code below sees either a
    // live host or none.
    if (Value && Value == HostStorage()) return S_OK;
    // Null removes the host only. The next TakeStorage falls back to the control's own storage.
    if (!Value) {
      if (host_) DropFormStorage();
      host_ = nullptr;
      hostHandle_ = 0;
      return S_OK;
    }
    // Only a storage object of this library in this process: its core is used directly.
    mavArc::TmavArcIBStorage* core = OwnCoreOf(Value);
    // Thrown before anything is changed, so a refused storage leaves the previous binding and the
    // form's data as they were.
    if (!core) throw mav::Exception("Хранилище не является объектом mavArc.mavArcStorage этого процесса");
    int32_t handle = 0;
    // The result needs no check: OwnCoreOf has just made the same call on the same object and
    // succeeded.
    Value->get_VCLObject(&handle);
    // The form drops the old host's storage before the new one takes its place, and only then is
    // the control's own storage released. A client that sets back the storage it read from
    // get_IStorage turns it into the host's, and own_ gives up its reference.
    if (host_) DropFormStorage();
    host_ = Value;
    hostHandle_ = handle;
    ReleaseOwnStorage();
    return S_OK;
  });
}

HRESULT TmavArcCustomViewXImpl::get_AliasName(QString* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    // Cleared first, so that without a storage the caller reads an empty name and not the old
    // contents of its variable.
    Value->clear();
    if (auto storage = TakeStorage()) return storage->get_AliasName(Value);
    return S_OK;
  });
}

// The name decides which storage is used. With a host storage bound, a name such as "Arc1" unbinds
// the host and goes to the control's own storage, which is then connected. An empty name releases
// the own storage but keeps the host, so the host's storage gets the empty name and is
// disconnected.
HRESULT TmavArcCustomViewXImpl::put_AliasName(const QString& Value) {
  return NotifiedMember(id::AliasName, [&] {
    if (Value.isEmpty()) {
      ReleaseOwnStorage();
    } else if (host_) {
      DropFormStorage();
      host_ = nullptr;
      hostHandle_ = 0;
    }
    auto storage = TakeStorage();
    if (!storage) return;
    // The storage's own errors travel on as this member's.
    auto check = [](HRESULT hr) {
      // The error details are read straight after the failed call, before another call can replace
      // them. The fixed text is used only when there are none.
      if (Failed(hr)) {
        auto error = GetErrorInfo();
        throw mav::Exception(error ? error->Description.toStdString() : std::string("Ошибка хранилища"));
      }
    };
    // The name goes in before the connection is switched, so connecting works with the new name.
    // If the name is refused, check throws and the connection state is not touched.
    check(storage->put_AliasName(Value));
    check(storage->put_Connected(Value.isEmpty() ? VARIANT_FALSE : VARIANT_TRUE));
  });
}

// Application window.

HRESULT TmavArcCustomViewXImpl::get_MainWindowHandle(int32_t* Value) {
  return Getter(Value, [] { return ApplicationContext::MainWindowHandle(); });
}

// Keeps one earlier value only. With window 100 current, putting 200 and then 300 leaves 200
// saved, so RestoreMainWindowHandle returns to 200 and not to 100. The window belongs to the
// ApplicationContext, so the change is seen by its other users too.
HRESULT TmavArcCustomViewXImpl::put_MainWindowHandle(int32_t Value) {
  return Member([&] {
    savedWindow_ = ApplicationContext::MainWindowHandle();
    ApplicationContext::SetMainWindowHandle(Value);
  });
}

HRESULT TmavArcCustomViewXImpl::RestoreMainWindowHandle() {
  return Member([&] { ApplicationContext::SetMainWindowHandle(savedWindow_); });
}

// Does no work whatever the arguments are; it ends in a refusal whose text points the client to
// the members that do export.
HRESULT TmavArcCustomViewXImpl::Export(TmavArcEnumFormatExport, const QString&, VARIANT_BOOL) {
  return Refuse(QStringLiteral("Метод Export ничего не экспортирует: используйте ExportToXLS или User_Export"));
}

HRESULT TmavArcCustomViewXImpl::get_FormatLabelAxisDateTime(QString* Value) {
  return Getter(Value, [] { return QString::fromUtf8(kFormatLabelAxisDateTime); });
}
// The given format is discarded, yet the call succeeds and passes through NotifiedMember, so
// clients that set the property keep working while the getter stays at the fixed text.
HRESULT TmavArcCustomViewXImpl::put_FormatLabelAxisDateTime(const QString&) {
  return NotifiedMember(id::FormatLabelAxisDateTime, [] {});
}

// Members without effect.

#define MAV_VIEWX_NO_EFFECT(Name, Type, Zero)                                        \
  HRESULT TmavArcCustomViewXImpl::get_##Name(Type* Value) {                          \
    return Getter(Value, [] { return Zero; });                                       \
  }                                                                                  \
  HRESULT TmavArcCustomViewXImpl::put_##Name(Type) {                                 \
    return Member([] {});                                                            \
  }
// Differs from the macro above only in the setter, which goes through NotifiedMember and therefore
// needs a constant in the id namespace with the member's name.
#define MAV_VIEWX_NO_EFFECT_N(Name, Type, Zero)                                      \
  HRESULT TmavArcCustomViewXImpl::get_##Name(Type* Value) {                          \
    return Getter(Value, [] { return Zero; });                                       \
  }                                                                                  \
  HRESULT TmavArcCustomViewXImpl::put_##Name(Type) {                                 \
    return NotifiedMember(id::Name, [] {});                                          \
  }
// Text needs its own form, because the setter takes a const reference and the getter gives back an
// empty string.
#define MAV_VIEWX_NO_EFFECT_TEXT(Name)                                               \
  HRESULT TmavArcCustomViewXImpl::get_##Name(QString* Value) {                       \
    return Getter(Value, [] { return QString(); });                                  \
  }                                                                                  \
  HRESULT TmavArcCustomViewXImpl::put_##Name(const QString&) {                       \
    return NotifiedMember(id::Name, [] {});                                          \
  }

// Putting 3 into WidthLineGraphic succeeds and the next read still gives 0. The third argument is
// written with its type because the getter's lambda deduces its result from it: int16_t{0} yields
// int16_t where a bare 0 would yield int.
MAV_VIEWX_NO_EFFECT(IsShowFilterPanel, VARIANT_BOOL, VARIANT_BOOL{VARIANT_FALSE})
MAV_VIEWX_NO_EFFECT(IsShowGroupByBox, VARIANT_BOOL, VARIANT_BOOL{VARIANT_FALSE})
MAV_VIEWX_NO_EFFECT(WidthLineGraphic, int16_t, int16_t{0})
MAV_VIEWX_NO_EFFECT(ShowGraphicsGrid, TmavArcEnumShowGraphicsGrid, sggNone)
MAV_VIEWX_NO_EFFECT(IsShowGraphicsAxisCaption, VARIANT_BOOL, VARIANT_BOOL{VARIANT_FALSE})
MAV_VIEWX_NO_EFFECT_N(GraphicsTypeSeriesPeriodicAnalog, TmavArcEnumGraphicsTypeSeries, gtsLine)
MAV_VIEWX_NO_EFFECT_N(GraphicsTypeSeriesPeriodicCounter, TmavArcEnumGraphicsTypeSeries, gtsLine)
MAV_VIEWX_NO_EFFECT_N(ColorBackGraphics, int32_t, int32_t{0})
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsGroupingEvents)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsGroupingNoPeriodicAnalogs)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsGroupingNoPeriodicCounters)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsGroupingLogBookOG)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsOrderEvents)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsOrderNoPeriodicAnalogs)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsOrderNoPeriodicCounters)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsOrderLogBookOG)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsHiddenEvents)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsHiddenNoPeriodicAnalogs)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsHiddenNoPeriodicCounters)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsHiddenLogBookOG)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsConfigEvents)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsConfigNoPeriodicAnalogs)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsConfigNoPeriodicCounters)
MAV_VIEWX_NO_EFFECT_TEXT(ColumnsConfigLogBookOG)

#undef MAV_VIEWX_NO_EFFECT
#undef MAV_VIEWX_NO_EFFECT_N
#undef MAV_VIEWX_NO_EFFECT_TEXT

// Reports.

namespace {

//! A name of a file inside a folder: path separators, "..", characters not allowed in file names,
//! control characters, double quotes and apostrophes become "_".
QString SafeFileName(QString name) {
  // The pairs of dots go first, then the single characters: "..\a:b" becomes "_\a:b" and then
  // "__a_b". A lone dot stays, so "v1.2" is unchanged. The name is taken by value, so the caller's
  // string is not edited.
  name.replace(QStringLiteral(".."), QStringLiteral("_"));
  for (QChar& c : name) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || QStringView(u"/\\:*?\"<>|'").contains(c)) c = u'_';
  }
  return name;
}

}  // namespace

// The current user's registry setting wins. If the key cannot be opened or the value is empty, the
// folder is "Templates" under the export dialog's own template folder.
QString TmavArcCustomViewXImpl::TemplatesFolderASUTPPS() {
  if (auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, kTemplatesFolderKey)) {
    const std::string folder = key->ReadString(kTemplatesFolderValue);
    if (!folder.empty()) return QString::fromStdString(folder);
  }
  return QDir(mavArc::TfrmExportData::TemplateFolder()).filePath(QStringLiteral("Templates"));
}

HRESULT TmavArcCustomViewXImpl::DesignReport(const QString& templateFileName) {
  return Member([&] {
    // The dialog serves here as a worker on the stack and is not run with exec. It lives for this
    // call only, so the template name has to be given each time.
    mavArc::TfrmExportData dialog(&Form(), &Form());
    dialog.SetTemplateName(templateFileName);
    dialog.DesignReport();
  });
}

HRESULT TmavArcCustomViewXImpl::BuildReport(const QString& templateFileName) {
  return Member([&] {
    mavArc::TfrmExportData dialog(&Form(), &Form());
    dialog.SetTemplateName(templateFileName);
    dialog.BuildReport();
  });
}

// Common path of ExportToXLS and ExportToXLS_Tobrinsk. If there is no template, or it cannot be
// loaded or prepared, the user gets the dialog's report page and the member ends without an error;
// only a failed write of the file throws.
void TmavArcCustomViewXImpl::ExportXls(const QString& fileName, const XlsFlags& flags, int oneFileMode) {
  mavArc::TfrmExportData dialog(&Form(), &Form());
  if (dialog.TemplateName().isEmpty()) {
    dialog.ShowModalReportPage();
    return;
  }
  // Taken by reference on purpose: the settings must land in the dialog's own exporter, not in a
  // copy.
  auto& options = dialog.frxXLSExport1();
  options.fileName = fileName;
  options.pictures = flags.pictures;
  options.pageBreaks = flags.pageBreaks;
  options.wysiwyg = flags.wysiwyg;
  options.asText = flags.asText;
  options.background = flags.background;
  options.showProgress = true;
  options.oneFileMode = oneFileMode;
  options.openAfterExport = flags.openAfterExport;
  // The order counts: the report is prepared only after its template has loaded, and the first
  // failure skips the rest.
  if (!dialog.LoadReportTemplate(false) || !dialog.PrepareReport(true)) {
    dialog.ShowModalReportPage();
    return;
  }
  // A file that could not be written is a failure of the member, not a success.
  if (!mav::report::ExportXlsx(dialog.Report().PreparedPages(), options))
    throw mav::Exception("Не удалось записать файл \"" + fileName.toStdString() + "\"");
}

HRESULT TmavArcCustomViewXImpl::ExportToXLS(const QString& fileName, VARIANT_BOOL Pictures, VARIANT_BOOL PageBreaks,
                                            VARIANT_BOOL WYSIWYG, VARIANT_BOOL AsText, VARIANT_BOOL Background,
                                            VARIANT_BOOL OpenExcelAfterExport) {
  return Member([&] {
    // The braces fill XlsFlags by position, and two bools swapped by mistake would still compile,
    // so keep the order of its fields. Comparing with 0 takes any non-zero VARIANT_BOOL as true,
    // including VARIANT_TRUE, which is -1.
    ExportXls(fileName, {Pictures != 0, PageBreaks != 0, WYSIWYG != 0, AsText != 0, Background != 0,
                         OpenExcelAfterExport != 0}, 0);
  });
}

HRESULT TmavArcCustomViewXImpl::ExportToXLS_Tobrinsk(const QString& fileName, VARIANT_BOOL Pictures,
                                                     VARIANT_BOOL PageBreaks, VARIANT_BOOL WYSIWYG, VARIANT_BOOL AsText,
                                                     VARIANT_BOOL Background, VARIANT_BOOL OpenExcelAfterExport) {
  return Member([&] {
    // The closing 1 is the one-file mode and the only difference from ExportToXLS, which passes 0.
    ExportXls(fileName, {Pictures != 0, PageBreaks != 0, WYSIWYG != 0, AsText != 0, Background != 0,
                         OpenExcelAfterExport != 0}, 1);
  });
}

// Chooses the template by the active page instead of taking the dialog's, then opens a preview. No
// file is written directly by this method.
HRESULT TmavArcCustomViewXImpl::ExportToXLS_ASUTPPS(const QString& fileName, VARIANT_BOOL Pictures,
                                                    VARIANT_BOOL PageBreaks, VARIANT_BOOL WYSIWYG, VARIANT_BOOL AsText,
                                                    VARIANT_BOOL Background, VARIANT_BOOL OpenExcelAfterExport) {
  return Member([&] {
    QString name;
    // For periodic analogs the template is named after the view group, cleaned for use as a file
    // name: the group "Pump/1" gives "Pump_1.fr3". Events and non-periodic analogs have fixed
    // names, and on the remaining pages the call ends without doing anything.
    switch (Form().getActivePageViewData()) {
      case pvdPeriodicAnalogs:
        name = SafeFileName(QString::fromStdString(Form().getNameViewGroup())) + QStringLiteral(".fr3");
        break;
      case pvdEvents: name = QStringLiteral("EventArc.fr3"); break;
      case pvdNoPeriodicAnalogs: name = QStringLiteral("NoPeriodicAnalogArc.fr3"); break;
      default: return;
    }
    // Both paths are made absolute and cleaned so that they can be compared as text. The slash
    // added to the folder in the test matters: with the folder "C:/T", the path "C:/T/a.fr3"
    // passes, while "C:/T2/a.fr3" would pass only if the slash were missing.
    const QString folder = QDir::cleanPath(QDir(TemplatesFolderASUTPPS()).absolutePath());
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
    if (!path.startsWith(folder + u'/'))
      throw mav::Exception("Шаблон \"" + name.toStdString() + "\" лежит вне папки шаблонов");

    mavArc::TfrmExportData dialog(&Form(), &Form());
    // These settings stay in the dialog's exporter and wait there for the export started from the
    // preview, so they must be set before the report is shown.
    auto& options = dialog.frxXLSExport1();
    options.fileName = fileName;
    options.pictures = Pictures != 0;
    options.pageBreaks = PageBreaks != 0;
    options.wysiwyg = WYSIWYG != 0;
    options.asText = AsText != 0;
    options.background = Background != 0;
    options.showProgress = true;
    dialog.SetTemplateName(path);
    if (!dialog.LoadReportTemplate(false)) return;
    options.oneFileMode = 0;
    options.openAfterExport = OpenExcelAfterExport != 0;
    // The user exports from the preview.
    dialog.ShowReport(true);
  });
}

HRESULT TmavArcCustomViewXImpl::User_ExportFRX(TxModalResult* Result) {
  return Member([&] {
    const TxModalResult result = Form().ShowExportForm();
    // The result is optional: a null pointer still shows the form, and only the answer is lost.
    if (Result) *Result = result;
  });
}

// Members of the view form.

namespace {
// Automation's true is -1, not 1, so a plain cast of a C++ bool would fail a client's comparison
// with VARIANT_TRUE.
VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
// The two overloads convert in opposite directions and are chosen by argument type, which lets the
// text macro use one name for reading and writing. Both go through UTF-8, so Cyrillic text
// survives.
QString Text(const std::string& value) { return QString::fromStdString(value); }
std::string Text(const QString& value) { return value.toStdString(); }
}  // namespace

// Expr is pasted into the lambda and runs only when Getter calls it. As it usually contains
// Form(), even reading a property can create the form.
#define MAV_VIEWX_GET(Name, Type, Expr)                                              \
  HRESULT TmavArcCustomViewXImpl::get_##Name(Type* Value) {                          \
    return Getter(Value, [&] { return Expr; });                                      \
  }
// Stmt refers to the setter's argument as Value, so that parameter name is part of the contract
// with the lines that use the macro. Id is the dispatch id handed to PutMember.
#define MAV_VIEWX_PUT(Name, Type, Id, Stmt)                                          \
  HRESULT TmavArcCustomViewXImpl::put_##Name(Type Value) {                           \
    return PutMember(Id, [&] { Stmt; });                                             \
  }
// Name is pasted into get and set, so the form needs both methods under exactly that name. Where
// one half is absent or spelled differently, as with Caption or SetRecorderMode, the members below
// use the GET and PUT macros directly.
#define MAV_VIEWX_BOOL(Name, Id)                                                     \
  MAV_VIEWX_GET(Name, VARIANT_BOOL, Bool(Form().get##Name()))                        \
  MAV_VIEWX_PUT(Name, VARIANT_BOOL, Id, Form().set##Name(Value != 0))
#define MAV_VIEWX_INT(Name, Type, Id)                                                \
  MAV_VIEWX_GET(Name, Type, static_cast<Type>(Form().get##Name()))                   \
  MAV_VIEWX_PUT(Name, Type, Id, Form().set##Name(Value))
// Unlike the integer macro this one also casts on writing, because the interface and the form may
// declare separate enum types, as for TypePeriod. The cast changes the type and not the number, so
// both enums must keep equal values.
#define MAV_VIEWX_ENUM(Name, Type, FormType, Id)                                     \
  MAV_VIEWX_GET(Name, Type, static_cast<Type>(Form().get##Name()))                   \
  MAV_VIEWX_PUT(Name, Type, Id, Form().set##Name(static_cast<FormType>(Value)))
#define MAV_VIEWX_TEXT(Name, Id)                                                     \
  MAV_VIEWX_GET(Name, QString, Text(Form().get##Name()))                             \
  MAV_VIEWX_PUT(Name, const QString&, Id, Form().set##Name(Text(Value)))
// Dates cross as plain doubles, with no conversion in either direction.
#define MAV_VIEWX_DATE(Name, Id)                                                     \
  MAV_VIEWX_GET(Name, double, Form().get##Name())                                    \
  MAV_VIEWX_PUT(Name, double, Id, Form().set##Name(Value))

// Standard window members: all watched.
MAV_VIEWX_BOOL(Visible, 201)
MAV_VIEWX_BOOL(AutoScroll, 202)
MAV_VIEWX_BOOL(AutoSize, 203)
MAV_VIEWX_ENUM(AxBorderStyle, TxActiveFormBorderStyle, TxActiveFormBorderStyle, 204)
MAV_VIEWX_INT(BorderWidth, int32_t, 205)
MAV_VIEWX_GET(Caption, QString, Text(Form().GetCaption()))
MAV_VIEWX_GET(Color, int32_t, static_cast<int32_t>(Form().getColor()))
MAV_VIEWX_PUT(Color, int32_t, -501, Form().setColor(static_cast<mav::TColor>(Value)))
HRESULT TmavArcCustomViewXImpl::get_Font(IFontDisp** Value) {
  // Detach hands the new font object's reference to the caller, who has to release it.
  return Getter(Value, [&] { return CreateFontDisp(Form().getFont()).Detach(); });
}
HRESULT TmavArcCustomViewXImpl::put_Font(IFontDisp* Value) {
  return PutMember(-512, [&] { Form().setFont(FontFromDisp(Value, Form().getFont())); });
}
// Assigning by reference takes the same path as assigning by value, so both spellings of the
// assignment behave alike for a client.
HRESULT TmavArcCustomViewXImpl::putref_Font(IFontDisp* Value) { return put_Font(Value); }
MAV_VIEWX_BOOL(KeyPreview, 206)
MAV_VIEWX_INT(PixelsPerInch, int32_t, 207)
MAV_VIEWX_ENUM(PrintScale, TxPrintScale, TxPrintScale, 208)
MAV_VIEWX_BOOL(Scaled, 209)
MAV_VIEWX_GET(Active, VARIANT_BOOL, Bool(Form().getActive()))
MAV_VIEWX_BOOL(DropTarget, 211)
MAV_VIEWX_TEXT(HelpFile, 212)
MAV_VIEWX_ENUM(PopupMode, TxPopupMode, TxPopupMode, 213)
MAV_VIEWX_BOOL(ScreenSnap, 214)
MAV_VIEWX_INT(SnapBuffer, int32_t, 215)
MAV_VIEWX_BOOL(DockSite, 216)
MAV_VIEWX_BOOL(DoubleBuffered, 217)
MAV_VIEWX_GET(AlignDisabled, VARIANT_BOOL, Bool(Form().getAlignDisabled()))
MAV_VIEWX_GET(MouseInClient, VARIANT_BOOL, Bool(Form().getMouseInClient()))
MAV_VIEWX_GET(VisibleDockClientCount, int32_t, Form().getVisibleDockClientCount())
MAV_VIEWX_BOOL(UseDockManager, 221)
MAV_VIEWX_BOOL(Enabled, -514)
MAV_VIEWX_GET(ExplicitLeft, int32_t, Form().getExplicitLeft())
MAV_VIEWX_GET(ExplicitTop, int32_t, Form().getExplicitTop())
MAV_VIEWX_GET(ExplicitWidth, int32_t, Form().getExplicitWidth())
MAV_VIEWX_GET(ExplicitHeight, int32_t, Form().getExplicitHeight())
MAV_VIEWX_BOOL(AlignWithMargins, 226)

HRESULT TmavArcCustomViewXImpl::AboutBox() {
  return Member([] { mavArc::mavArcViewAboutBox(); });
}

// View members.
MAV_VIEWX_ENUM(TypeQueryDateTime, TmavArcEnumTypeQueryDateTime, TmavArcEnumTypeQueryDateTime, 228)
MAV_VIEWX_TEXT(NameViewGroup, 229)
MAV_VIEWX_ENUM(TypePeriod, TmavArcEnumTypePeriod, mavArc::TmavArcEnumTypePeriod, 230)
MAV_VIEWX_INT(Period, int32_t, 231)
MAV_VIEWX_BOOL(IsShowPeriodicAnalogs, 232)
MAV_VIEWX_BOOL(IsShowPeriodicCounters, 233)
MAV_VIEWX_BOOL(IsShowNoPeriodicAnalogs, 234)
MAV_VIEWX_BOOL(IsShowNoPeriodicCounters, 235)
MAV_VIEWX_BOOL(IsShowEvents, 236)
MAV_VIEWX_BOOL(IsShowLogBookOG, 237)
MAV_VIEWX_BOOL(IsShowGraphics, 238)

HRESULT TmavArcCustomViewXImpl::BeginUpdate() {
  return Member([&] { Form().BeginUpdate(); });
}
HRESULT TmavArcCustomViewXImpl::EndUpdate() {
  return Member([&] { Form().EndUpdate(); });
}
HRESULT TmavArcCustomViewXImpl::Reload() {
  return Member([&] { Form().Reload(false); });
}
// Reload and Refresh lead to the same method of the form and differ only in the flag, false there
// and true here, so a change to the form's Reload touches both.
HRESULT TmavArcCustomViewXImpl::Refresh() {
  return Member([&] { Form().Reload(true); });
}

MAV_VIEWX_DATE(BeginDate, 242)
MAV_VIEWX_DATE(EndDate, 243)
MAV_VIEWX_BOOL(IsShiftDateTime, 244)
MAV_VIEWX_INT(NumberSignPeriodicAnalog, int32_t, 245)
MAV_VIEWX_INT(NumberSignNoPeriodicAnalog, int32_t, 246)
MAV_VIEWX_PUT(SortOrderColumnDateTime, TmavArcEnumSortOrder, 247, Form().setSortOrderColumnDateTime(Value))
MAV_VIEWX_BOOL(IsAutoUpdatePeriodicAnalogs, 249)
MAV_VIEWX_BOOL(IsAutoUpdatePeriodicCounters, 250)
MAV_VIEWX_BOOL(IsAutoUpdateEvents, 251)
MAV_VIEWX_BOOL(IsAutoUpdateNoPeriodicAnalogs, 252)
MAV_VIEWX_BOOL(IsAutoUpdateNoPeriodicCounters, 253)
MAV_VIEWX_BOOL(IsAutoUpdateLogBookOG, 254)
MAV_VIEWX_INT(LastCountTime, int32_t, 255)
MAV_VIEWX_ENUM(LastTypeTime, TmavArcEnumTypePeriod, mavArc::TmavArcEnumTypePeriod, 256)
MAV_VIEWX_INT(LastMonth, int16_t, 257)
MAV_VIEWX_INT(LastYear, int16_t, 258)

HRESULT TmavArcCustomViewXImpl::get_VCLObject(int32_t* aVCLObject) {
  // The call to Form() looks idle but is needed: building the form is what fills formHandle_.
  // Without it, a client that asks for the handle first would read it before any form is
  // registered.
  return Getter(aVCLObject, [&] {
    Form();
    return formHandle_;
  });
}

MAV_VIEWX_BOOL(IsActive, 261)

HRESULT TmavArcCustomViewXImpl::User_Export(VARIANT_BOOL*, TxModalResult*) {
  // Both output parameters are unnamed and are left as the caller passed them; the outcome is told
  // by the member's success or failure.
  return Member([&] {
    auto& form = Form();
    // With no active table there is nothing to write, and the call succeeds without a message.
    if (!form.GetActiveTable()) return;
    // A table that could not be written is a failure, not a silent success.
    const std::string written = form.ExportActiveTable();
    // An empty string is the form's sign of failure, so the error text has to take the name from
    // ExportFileName instead of from the result.
    if (written.empty()) throw mav::Exception("Не удалось записать файл \"" + form.ExportFileName() + "\"");
    // The user is told where the file went: the working folder is nothing the window shows.
    mav::NotifyMessage done;
    // A relative name is completed with the current working folder: "data.csv" written while
    // working in "C:/Work" is shown as "C:/Work/data.csv".
    done.text = "Данные сохранены в файл \"" + QFileInfo(QString::fromStdString(written)).absoluteFilePath().toStdString() + "\"";
    done.caption = ApplicationContext::Title().toStdString();
    done.kind = mav::MessageKind::Information;
    done.owner = ApplicationContext::DialogParent();
    mav::ShowMessage(done);
  });
}

HRESULT TmavArcCustomViewXImpl::User_ShowListGroups(VARIANT_BOOL aIsEnableEditViewGroup, VARIANT_BOOL aShowAsSelected,
                                                    VARIANT_BOOL aShowGroupAllPar, QString* aSelectedNameGroup) {
  return Member([&] {
    // The flags go to the dialog in another order than this method receives them, with the form's
    // save-state setting among them. As they are all bools, a mix-up would compile. CoreStorage
    // can be null here when the control has no storage.
    const QString name =
        StorageDialogs().ShowListGroups({ApplicationContext::DialogParent(), ApplicationContext::Title()},
                                        CoreStorage(), aShowAsSelected != 0, Form().getIsSaveStateToRegistry(),
                                        aShowGroupAllPar != 0, aIsEnableEditViewGroup != 0);
    if (aSelectedNameGroup) *aSelectedNameGroup = name;
  });
}

HRESULT TmavArcCustomViewXImpl::User_EditConfigViewData(VARIANT_BOOL aIsEnableEditViewGroup, TxModalResult* Result) {
  // The older member is the newer one with both optional parts shown, so changes belong in
  // User_EditConfigViewData2.
  return User_EditConfigViewData2(aIsEnableEditViewGroup, Result, VARIANT_TRUE, VARIANT_TRUE);
}

HRESULT TmavArcCustomViewXImpl::User_EditConfigViewData2(VARIANT_BOOL aIsEnableEditViewGroup, TxModalResult* Result,
                                                         VARIANT_BOOL aVisibleFiltrView,
                                                         VARIANT_BOOL aVisiblePeriodData) {
  return Member([&] {
    // The editor receives the control's own interface and so works on the view as a client would,
    // through the properties above. The cast selects that one base among the several the class
    // has.
    const int result = mavArc::mavArcEditConfigViewData(static_cast<ImavArcViewX*>(this), aIsEnableEditViewGroup != 0,
                                                        aVisibleFiltrView != 0, aVisiblePeriodData != 0);
    if (Result) *Result = static_cast<TxModalResult>(result);
  });
}

HRESULT TmavArcCustomViewXImpl::User_Print() {
  return Member([&] { Form().PrintActivePage(); });
}
// Preview and Print share the path of User_Print, so all three end in the form's PrintActivePage.
HRESULT TmavArcCustomViewXImpl::User_PrintPreview() { return User_Print(); }
HRESULT TmavArcCustomViewXImpl::Print() { return User_Print(); }

// The ids are written by hand and do not follow the order of the lines: 287 stands after 291. When
// adding a member, check the whole list for a free number, not just the neighbouring lines.
MAV_VIEWX_INT(MinIntervalUpdatePeriodicAnalogs, int32_t, 271)
MAV_VIEWX_INT(MinIntervalUpdatePeriodicCounters, int32_t, 272)
MAV_VIEWX_INT(MinIntervalUpdateEvents, int32_t, 273)
MAV_VIEWX_INT(MinIntervalUpdateNoPeriodicAnalogs, int32_t, 274)
MAV_VIEWX_INT(MinIntervalUpdateNoPeriodicCounters, int32_t, 275)
MAV_VIEWX_INT(MinIntervalUpdateLogBookOG, int32_t, 276)
MAV_VIEWX_ENUM(RecalculationValuePeriodicAnalog, TmavArcEnumRecalculationValue,
               mavArc::TmavArcEnumRecalculationValue, 278)
MAV_VIEWX_ENUM(RecalculationValuePeriodicCounter, TmavArcEnumRecalculationValue,
               mavArc::TmavArcEnumRecalculationValue, 279)
MAV_VIEWX_ENUM(ActivePageViewData, TmavArcEnumPageViewData, TmavArcEnumPageViewData, 282)
MAV_VIEWX_BOOL(IsHideTabs, 286)
MAV_VIEWX_DATE(BeginDateViewRead, 289)
MAV_VIEWX_DATE(EndDateViewRead, 290)
MAV_VIEWX_BOOL(IsSetViewGroupFilterOverObjectForLogBookOG, 291)
MAV_VIEWX_BOOL(IsSaveStateToRegistry, 287)
MAV_VIEWX_TEXT(BeginDateStr, 308)
MAV_VIEWX_TEXT(EndDateStr, 309)
MAV_VIEWX_BOOL(IsHidePeriodicAnalogNoDataRow, 310)
MAV_VIEWX_BOOL(IsHidePeriodicCounterNoDataRow, 311)
MAV_VIEWX_BOOL(IsShowLastRecordNoPeriodicAnalog, 312)
MAV_VIEWX_BOOL(IsShowLastRecordNoPeriodicCounter, 313)
MAV_VIEWX_BOOL(IsShowLastRecordEvent, 314)
MAV_VIEWX_BOOL(IsPeriodicCounterNullUndef, 315)

HRESULT TmavArcCustomViewXImpl::GetPeriodsList(TmavArcPeriod** a_ppArcPeriods, int32_t* a_pCount) {
  // The caller's list pointer and count go to the form by address, here and in FreePeriodsList, so
  // the form can change both variables. The control keeps no copy of the list.
  return Member([&] { Form().GetPeriodsList(a_ppArcPeriods, a_pCount); });
}
HRESULT TmavArcCustomViewXImpl::FreePeriodsList(TmavArcPeriod** a_ppArcPeriods, int32_t* a_pCount) {
  return Member([&] { Form().FreePeriodsList(a_ppArcPeriods, a_pCount); });
}
HRESULT TmavArcCustomViewXImpl::Charts_SetShowOnOnePlot(TmavArcEnumTypeArc chartType, VARIANT_BOOL show) {
  return Member([&] {
    // A number that matches no archive kind is ignored: the call succeeds and no plot setting
    // changes.
    if (const auto kind = mavArc::TypeArcOfNumber(chartType)) Form().SetShowOnOnePlot(*kind, show != 0);
  });
}

MAV_VIEWX_GET(RecorderMode, VARIANT_BOOL, Bool(Form().getRecorderMode()))
MAV_VIEWX_PUT(RecorderMode, VARIANT_BOOL, 0, Form().SetRecorderMode(Value != 0))
MAV_VIEWX_BOOL(ShowCustomBgColors, 0)

HRESULT TmavArcCustomViewXImpl::SetTableCaption(const QString& NewCaption, int32_t TableType) {
  return Member([&] { Form().SetTableCaption(Text(NewCaption), TableType); });
}
HRESULT TmavArcCustomViewXImpl::SetShortInfoText(const QString& Value) {
  return Member([&] { Form().SetShortInfoText(Text(Value)); });
}
HRESULT TmavArcCustomViewXImpl::SetUserInfoText(const QString& Value) {
  return Member([&] { Form().SetUserInfoText(Text(Value)); });
}

MAV_VIEWX_ENUM(CustomTypePeriod, TmavArcEnumTypePeriod, mavArc::TmavArcEnumTypePeriod, 0)
MAV_VIEWX_INT(CustomPeriod, int32_t, 0)
MAV_VIEWX_BOOL(IsShowPeriodicAnalogCodePar, 0)
MAV_VIEWX_BOOL(IsShowPeriodicCounterCodePar, 0)

#undef MAV_VIEWX_GET
#undef MAV_VIEWX_PUT
#undef MAV_VIEWX_BOOL
#undef MAV_VIEWX_INT
#undef MAV_VIEWX_ENUM
#undef MAV_VIEWX_TEXT
#undef MAV_VIEWX_DATE

}  // namespace mav::mavarc
