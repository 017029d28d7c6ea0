#include "view_control.h"

#include <QWidget>

#include "runtime/application_context.h"
#include "runtime/class_registry.h"
#include "runtime/handle_table.h"
#include "storage/ib_storage.h"
#include "storage_object.h"

namespace mav::mavarc {
namespace {

// Dispatch ids of the members the control answers itself.
namespace id {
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
  auto* object = dynamic_cast<TmavArcCustomStorageImpl*>(storage);
  if (!object) return nullptr;
  int32_t handle = 0;
  if (Failed(storage->get_VCLObject(&handle))) return nullptr;
  auto* core = HandleTable::Resolve<mavArc::TmavArcIBStorage>(handle, HandleKind::Storage);
  return core == &object->Core() ? core : nullptr;
}

}  // namespace

TmavArcCustomViewXImpl::TmavArcCustomViewXImpl()
    : CoClassObject(CLASS_mavArcCustomViewX),
      notify_(*this, IID_IPropertyNotifySink),
      widget_([] { return new QWidget(); }) {
  AddConnectionPoint(IID_IPropertyNotifySink, notify_);
}

TmavArcCustomViewXImpl::~TmavArcCustomViewXImpl() = default;

HRESULT TmavArcCustomViewXImpl::QueryInterface(const IID& iid, void** object) {
  auto* dual = static_cast<ImavArcViewX*>(this);
  return QueryInterfaceTable(iid, object,
                             {{IID_IUnknown, dual},
                              {IID_ImavArcViewX, dual},
                              {IID_IDispatch, dual},
                              {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)},
                              {IID_IControl, static_cast<IControl*>(this)}});
}

QWidget* TmavArcCustomViewXImpl::Widget() {
  if (!Affinity().IsOwner()) return nullptr;
  return widget_.Get();
}

HRESULT TmavArcCustomViewXImpl::GetPages(std::vector<CLSID>* pages) {
  return Member([&] {
    if (!pages) return E_POINTER;
    pages->clear();
    for (const auto& page : Mavarc_tlb::Pages) pages->push_back(page.Clsid);
    return S_OK;
  });
}

// Storage binding.

ImavArcStorage* TmavArcCustomViewXImpl::HostStorage() {
  if (host_ && !HandleTable::Resolve(hostHandle_, HandleKind::Storage)) {
    host_ = nullptr;
    hostHandle_ = 0;
  }
  return host_;
}

ComPtr<ImavArcStorage> TmavArcCustomViewXImpl::TakeStorage() {
  if (ImavArcStorage* host = HostStorage()) return ComPtr<ImavArcStorage>(host);
  if (!own_) {
    // Made by class, as any client makes it; when that fails the control has no storage.
    own_ = CreateObject<ImavArcStorage>(CLASS_mavArcCustomStorage);
    if (own_ && !OwnCoreOf(own_.Get())) own_.Reset();
  }
  if (own_) own_->put_IsAutoReloadObjects(VARIANT_TRUE);
  return own_;
}

mavArc::TmavArcIBStorage* TmavArcCustomViewXImpl::CoreStorage() {
  auto storage = TakeStorage();
  return storage ? OwnCoreOf(storage.Get()) : nullptr;
}

void TmavArcCustomViewXImpl::ReleaseOwnStorage() { own_.Reset(); }

HRESULT TmavArcCustomViewXImpl::get_IStorage(ImavArcStorage** Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = TakeStorage().Detach();
    return S_OK;
  });
}

HRESULT TmavArcCustomViewXImpl::set_IStorage(ImavArcStorage* Value) {
  return Member([&] {
    if (Value && Value == HostStorage()) return S_OK;
    if (!Value) {
      host_ = nullptr;
      hostHandle_ = 0;
      return S_OK;
    }
    // Only a storage object of this library in this process: its core is used directly.
    mavArc::TmavArcIBStorage* core = OwnCoreOf(Value);
    if (!core) throw mav::Exception("Хранилище не является объектом mavArc.mavArcStorage этого процесса");
    int32_t handle = 0;
    Value->get_VCLObject(&handle);
    host_ = Value;
    hostHandle_ = handle;
    ReleaseOwnStorage();
    return S_OK;
  });
}

HRESULT TmavArcCustomViewXImpl::get_AliasName(QString* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    Value->clear();
    if (auto storage = TakeStorage()) return storage->get_AliasName(Value);
    return S_OK;
  });
}

HRESULT TmavArcCustomViewXImpl::put_AliasName(const QString& Value) {
  return NotifiedMember(id::AliasName, [&] {
    if (Value.isEmpty()) {
      ReleaseOwnStorage();
    } else {
      host_ = nullptr;
      hostHandle_ = 0;
    }
    auto storage = TakeStorage();
    if (!storage) return;
    // The storage's own errors travel on as this member's.
    auto check = [](HRESULT hr) {
      if (Failed(hr)) {
        auto error = GetErrorInfo();
        throw mav::Exception(error ? error->Description.toStdString() : std::string("Ошибка хранилища"));
      }
    };
    check(storage->put_AliasName(Value));
    check(storage->put_Connected(Value.isEmpty() ? VARIANT_FALSE : VARIANT_TRUE));
  });
}

// Application window.

HRESULT TmavArcCustomViewXImpl::get_MainWindowHandle(int32_t* Value) {
  return Getter(Value, [] { return ApplicationContext::MainWindowHandle(); });
}

HRESULT TmavArcCustomViewXImpl::put_MainWindowHandle(int32_t Value) {
  return Member([&] {
    savedWindow_ = ApplicationContext::MainWindowHandle();
    ApplicationContext::SetMainWindowHandle(Value);
  });
}

HRESULT TmavArcCustomViewXImpl::RestoreMainWindowHandle() {
  return Member([&] { ApplicationContext::SetMainWindowHandle(savedWindow_); });
}

HRESULT TmavArcCustomViewXImpl::Export(TmavArcEnumFormatExport, const QString&, VARIANT_BOOL) {
  if (!Affinity().IsOwner()) return RPC_E_WRONG_THREAD;
  SetErrorInfo(std::nullopt);
  return com::E_FAIL;
}

HRESULT TmavArcCustomViewXImpl::get_FormatLabelAxisDateTime(QString* Value) {
  return Getter(Value, [] { return QString::fromUtf8(kFormatLabelAxisDateTime); });
}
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
#define MAV_VIEWX_NO_EFFECT_N(Name, Type, Zero)                                      \
  HRESULT TmavArcCustomViewXImpl::get_##Name(Type* Value) {                          \
    return Getter(Value, [] { return Zero; });                                       \
  }                                                                                  \
  HRESULT TmavArcCustomViewXImpl::put_##Name(Type) {                                 \
    return NotifiedMember(id::Name, [] {});                                          \
  }
#define MAV_VIEWX_NO_EFFECT_TEXT(Name)                                               \
  HRESULT TmavArcCustomViewXImpl::get_##Name(QString* Value) {                       \
    return Getter(Value, [] { return QString(); });                                  \
  }                                                                                  \
  HRESULT TmavArcCustomViewXImpl::put_##Name(const QString&) {                       \
    return NotifiedMember(id::Name, [] {});                                          \
  }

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

}  // namespace mav::mavarc
