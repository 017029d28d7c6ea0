#include "viewer/arc_wrappers.h"

#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "storage/arc_program.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QWidget>

#include <dlfcn.h>

#include <mutex>

#include "automation/class_registry.h"
#include "automation/connection_point.h"
#include "automation/control.h"
#include "automation/error_info.h"
#include "automation/task_allocator.h"

namespace mavArc {

using namespace mav::com;
using namespace Mavarc_tlb;

const char* const kErrorLibraryNotFound = "Библиотека доступа к архивному хранилищу не найдена";

namespace {

// The library of the storage components, loaded once per process and never released.
struct LibraryState {
  std::mutex mutex;
  void* handle = nullptr;
};
LibraryState& Library() {
  static LibraryState state;
  return state;
}

QString ErrorText(HRESULT Result, const EXCEPINFO* Exception = nullptr) {
  if (Exception && !Exception->bstrDescription.isEmpty()) return Exception->bstrDescription;
  if (auto error = GetErrorInfo(); error && !error->Description.isEmpty()) return error->Description;
  return QStringLiteral("Ошибка вызова объекта (0x%1)").arg(static_cast<uint32_t>(Result), 8, 16, QLatin1Char('0'));
}

// The failure of a class that is not registered says how to register its library; one whose
// registry cannot be read says why.
QString CreateErrorText(HRESULT Result) {
  QString text = ErrorText(Result);
  if (Result == REGDB_E_CLASSNOTREG) {
    std::string library = "<корень программ>/Bin/libmavArc.so";
    try {
      library = mav::JoinPath(mavArc::mavArcGetArcDir(), "Bin", "libmavArc.so");
    } catch (...) {
      // The text names the library's place in general terms.
    }
    text += QStringLiteral(
                "\nБиблиотека объектов архива не зарегистрирована: выполните mavarc-regsvr %1 "
                "(это делает установка, scripts/install.sh)")
                .arg(QString::fromStdString(library));
  }
  mav::DebugLog(text.toStdString());
  return text;
}

QString ExecutableDir() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

VARIANT_BOOL ToBool(bool Value) { return Value ? VARIANT_TRUE : VARIANT_FALSE; }

using CreateStorageFn = HRESULT (*)(const IID&, void**);

// Any value as a boolean: non-zero is true; what does not convert is false.
bool IsTrue(const Variant& Value) {
  Variant converted;
  return Succeeded(Value.ChangeType(VT_I4, converted)) && converted.AsI4() != 0;
}
int32_t AsInt(const Variant& Value) {
  Variant converted;
  return Succeeded(Value.ChangeType(VT_I4, converted)) ? converted.AsI4() : 0;
}

}  // namespace

void OleCheck(HRESULT Result) {
  if (Failed(Result)) throw EOleException(ErrorText(Result), Result);
}

std::string MavArcLibraryPath(const QString& DLLName, const QString& ExecutableDirectory) {
  QString name = DLLName;
  QFileInfo info(name);
  QString file = info.fileName();
  if (file.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive)) file = "lib" + file.chopped(4) + ".so";
  const bool hasFolder = name.contains(u'/');
  const QString folder = hasFolder ? info.path() : ExecutableDirectory;
  return QFileInfo(folder + "/" + file).absoluteFilePath().toStdString();
}

void* LoadedMavArcLibrary() {
  std::lock_guard lock(Library().mutex);
  return Library().handle;
}

// ---------------------------------------------------------------------------------------------
// TmavArcStorage

TmavArcStorage::TmavArcStorage(QObject* Owner) : QObject(Owner) {}

TmavArcStorage::~TmavArcStorage() {
  // Views first: they must not keep an object that is going away.
  const auto views = views_;
  for (const auto& view : views)
    if (view && view->Storage() == this) {
      try {
        view->SetStorage(nullptr);
      } catch (...) {
        mav::log::Caught("Отключение просмотра от хранилища");
      }
    }
  views_.clear();
  if (intf_ && windowHandlePut_) intf_->RestoreMainWindowHandle();
  Disconnect();
}

void TmavArcStorage::setUsemavArcDLL(bool Value) {
  if (Value == useDll_) return;
  Disconnect();
  useDll_ = Value;
}

void TmavArcStorage::CreateServer() {
  if (!useDll_) {
    HRESULT hr = E_FAIL;
    intf_ = CreateObject<ImavArcStorage>(CLASS_mavArcCustomStorage, &hr);
    if (!intf_) throw EOleException(CreateErrorText(hr), hr);
    return;
  }
  void* library = nullptr;
  {
    std::lock_guard lock(Library().mutex);
    if (!Library().handle) {
      const std::string path = MavArcLibraryPath(dllName_, ExecutableDir());
      Library().handle = LoadServerLibrary(path);
    }
    library = Library().handle;
  }
  if (!library) throw EOleException(QString::fromUtf8(kErrorLibraryNotFound), E_FAIL);
  if (auto create = reinterpret_cast<CreateStorageFn>(dlsym(library, "CreateStorage")))
    create(IID_ImavArcStorage, intf_.PutVoid());
}

void TmavArcStorage::Connect() {
  if (intf_) return;
  CreateServer();
  if (!intf_) return;
  sink_ = DispatchSink::Create(IID_ImavArcStorageEvents);
  sink_->On(1, [this](EventArgs&) {
    if (OnAfterConnect) OnAfterConnect(this);
  });
  sink_->On(2, [this](EventArgs& a) {
    if (!OnBeforeConnect) return;
    bool flag = IsTrue(a.Value(0));
    OnBeforeConnect(this, flag);
    a.SetBool(0, flag);
  });
  sink_->On(3, [this](EventArgs&) {
    if (OnAfterDisconnect) OnAfterDisconnect(this);
  });
  sink_->On(4, [this](EventArgs& a) {
    if (!OnBeforeDisconnect) return;
    bool flag = IsTrue(a.Value(0));
    OnBeforeDisconnect(this, flag);
    a.SetBool(0, flag);
  });
  sink_->On(5, [this](EventArgs& a) {
    if (!OnErrorConnect) return;
    Variant text;
    a.Value(0).ChangeType(VT_BSTR, text);
    bool done = a.Count() > 1 && IsTrue(a.Value(1));
    OnErrorConnect(this, text.Type() == VT_BSTR ? text.AsBstr() : QString(), done);
    if (a.Count() > 1) a.SetBool(1, done);
  });
  sink_->On(201, [this](EventArgs&) {
    if (OnLostConnect) OnLostConnect(this);
  });
  sink_->On(202, [this](EventArgs&) {
    if (OnAfterRestoreConnect) OnAfterRestoreConnect(this);
  });
  if (auto container = intf_.As<IConnectionPointContainer>()) {
    ComPtr<IConnectionPoint> point;
    if (Succeeded(container->FindConnectionPoint(IID_ImavArcStorageEvents, point.Put())) && point)
      point->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_);
  }
}

void TmavArcStorage::Disconnect() {
  if (intf_ && cookie_) {
    if (auto container = intf_.As<IConnectionPointContainer>()) {
      ComPtr<IConnectionPoint> point;
      if (Succeeded(container->FindConnectionPoint(IID_ImavArcStorageEvents, point.Put())) && point)
        point->Unadvise(cookie_);
    }
  }
  cookie_ = 0;
  sink_.Reset();
  intf_.Reset();
  windowHandlePut_ = false;
}

ImavArcStorage* TmavArcStorage::DefaultInterface() {
  Connect();
  if (!intf_) throw EOleException(QStringLiteral("Объект хранилища не создан"), E_NOINTERFACE);
  return intf_.Get();
}

QString TmavArcStorage::AliasName() {
  QString value;
  OleCheck(DefaultInterface()->get_AliasName(&value));
  return value;
}
void TmavArcStorage::setAliasName(const QString& Value) { OleCheck(DefaultInterface()->put_AliasName(Value)); }
void TmavArcStorage::Close() { OleCheck(DefaultInterface()->Close()); }
bool TmavArcStorage::Connected() {
  VARIANT_BOOL value = 0;
  OleCheck(DefaultInterface()->get_Connected(&value));
  return value != 0;
}
QString TmavArcStorage::LastErrorMessage() {
  QString value;
  if (intf_) OleCheck(intf_->get_LastErrorMessage(&value));
  return value;
}
void TmavArcStorage::setConnected(bool Value) { OleCheck(DefaultInterface()->put_Connected(ToBool(Value))); }
void TmavArcStorage::setMainWindowHandle(int32_t Value) {
  OleCheck(DefaultInterface()->put_MainWindowHandle(Value));
  windowHandlePut_ = true;
}
bool TmavArcStorage::IsAutoReloadObjects() {
  VARIANT_BOOL value = 0;
  OleCheck(DefaultInterface()->get_IsAutoReloadObjects(&value));
  return value != 0;
}
void TmavArcStorage::setIsAutoReloadObjects(bool Value) {
  OleCheck(DefaultInterface()->put_IsAutoReloadObjects(ToBool(Value)));
}
bool TmavArcStorage::IsThrowError() {
  VARIANT_BOOL value = 0;
  OleCheck(DefaultInterface()->get_IsThrowError(&value));
  return value != 0;
}
void TmavArcStorage::setIsThrowError(bool Value) { OleCheck(DefaultInterface()->put_IsThrowError(ToBool(Value))); }
bool TmavArcStorage::IsConnectToMainStorage() {
  VARIANT_BOOL value = 0;
  OleCheck(DefaultInterface()->get_IsConnectToMainStorage(&value));
  return value != 0;
}
void TmavArcStorage::setIsConnectToMainStorage(bool Value) {
  OleCheck(DefaultInterface()->put_IsConnectToMainStorage(ToBool(Value)));
}
void TmavArcStorage::setDatabaseNamePath(const QString& Value) {
  OleCheck(DefaultInterface()->put_DatabaseNamePath(Value));
}
void TmavArcStorage::setComputerName(const QString& Value) { OleCheck(DefaultInterface()->put_ComputerName(Value)); }
void TmavArcStorage::setDefaultHelpContext(int32_t Value) {
  OleCheck(DefaultInterface()->put_DefaultHelpContext(Value));
}
int32_t TmavArcStorage::RsrvTypePeriod() {
  TmavArcEnumTypePeriodRsrv value{};
  OleCheck(DefaultInterface()->get_RsrvTypePeriod(&value));
  return static_cast<int32_t>(value);
}
void TmavArcStorage::setRsrvTypePeriod(int32_t Value) {
  OleCheck(DefaultInterface()->put_RsrvTypePeriod(static_cast<TmavArcEnumTypePeriodRsrv>(Value)));
}
void TmavArcStorage::setIsSaveStateToRegistry(bool Value) {
  OleCheck(DefaultInterface()->put_IsSaveStateToRegistry(ToBool(Value)));
}
void TmavArcStorage::setIsReadBufferData(bool Value) {
  OleCheck(DefaultInterface()->put_IsReadBufferData(ToBool(Value)));
}
TmavArcAlias* TmavArcStorage::User_ShowListAliases(bool Connect, bool IsGoConnect, bool ReadOnly) {
  TmavArcAlias* alias = nullptr;
  OleCheck(DefaultInterface()->User_ShowListAliases(ToBool(Connect), ToBool(IsGoConnect), ToBool(ReadOnly), &alias));
  return alias;
}
QString TmavArcStorage::User_ShowListGroups(bool aIsEnableEditViewGroup, bool aShowAsSelected, bool aShowGroupAllPar) {
  QString name;
  OleCheck(DefaultInterface()->User_ShowListGroups(ToBool(aIsEnableEditViewGroup), ToBool(aShowAsSelected),
                                                   ToBool(aShowGroupAllPar), &name));
  return name;
}
bool TmavArcStorage::HasViewGroup(const QString& Name) {
  mav::com::ComPtr<ImavArcListViewGroup> groups;
  OleCheck(DefaultInterface()->get_ListViewGroup(groups.Put()));
  TmavArcViewGroup* group = nullptr;
  OleCheck(groups->FindByName(Name, &group));
  const bool found = group != nullptr;
  FreeTmavArcViewGroup(group);
  return found;
}

void TmavArcStorage::FreeAliasRecord(TmavArcAlias* Alias) {
  if (!Alias) return;
  TaskDelete(Alias);
}

void TmavArcStorage::AddFreeNotification(TmavArcViewX* View) {
  for (const auto& view : views_)
    if (view == View) return;
  views_.emplace_back(View);
}
void TmavArcStorage::RemoveFreeNotification(TmavArcViewX* View) {
  std::erase_if(views_, [View](const QPointer<TmavArcViewX>& view) { return !view || view == View; });
}

// ---------------------------------------------------------------------------------------------
// TmavArcViewX

TmavArcViewX::TmavArcViewX(QObject* Owner) : QObject(Owner) {
  HRESULT hr = E_FAIL;
  intf_ = CreateObject<ImavArcViewX>(CLASS_mavArcCustomViewX, &hr);
  if (!intf_) throw EOleException(CreateErrorText(hr), hr);
  sink_ = DispatchSink::Create(IID_ImavArcViewXEvents);
  sink_->On(viewdispid::OnPageChanging, [this](EventArgs& a) {
    if (!OnPageChanging || a.Count() < 1) return;
    const int page = AsInt(a.Value(0));
    bool allow = a.Count() > 1 && !a.Raw(1).IsEmpty() ? IsTrue(a.Value(1)) : true;
    OnPageChanging(this, page, allow);
    if (a.Count() > 1) a.SetBool(1, allow);
  });
  if (auto container = intf_.As<IConnectionPointContainer>()) {
    ComPtr<IConnectionPoint> point;
    if (Succeeded(container->FindConnectionPoint(IID_ImavArcViewXEvents, point.Put())) && point)
      point->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_);
  }
}

TmavArcViewX::~TmavArcViewX() {
  if (storage_) storage_->RemoveFreeNotification(this);
  storage_ = nullptr;
  if (intf_ && cookie_) {
    if (auto container = intf_.As<IConnectionPointContainer>()) {
      ComPtr<IConnectionPoint> point;
      if (Succeeded(container->FindConnectionPoint(IID_ImavArcViewXEvents, point.Put())) && point)
        point->Unadvise(cookie_);
    }
  }
  sink_.Reset();
  intf_.Reset();
}

QWidget* TmavArcViewX::Widget() {
  auto control = intf_.As<IControl>();
  return control ? control->Widget() : nullptr;
}

Variant TmavArcViewX::GetProperty(DISPID Id) {
  Variant result;
  EXCEPINFO exception;
  DISPPARAMS none;
  const HRESULT hr =
      intf_->Invoke(Id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, &exception, nullptr);
  if (Failed(hr)) throw EOleException(ErrorText(hr, &exception), hr);
  return result;
}

void TmavArcViewX::SetProperty(DISPID Id, const Variant& Value) {
  EXCEPINFO exception;
  DispArgs call = DispArgs::Put(Value);
  const HRESULT hr = intf_->Invoke(Id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYPUT, call.Params(), nullptr,
                                   &exception, nullptr);
  if (Failed(hr)) throw EOleException(ErrorText(hr, &exception), hr);
}

bool TmavArcViewX::GetBool(DISPID Id) {
  return IsTrue(GetProperty(Id));
}
int32_t TmavArcViewX::GetInt(DISPID Id) {
  const Variant value = GetProperty(Id);
  Variant converted;
  OleCheck(value.ChangeType(VT_I4, converted));
  return converted.AsI4();
}
QString TmavArcViewX::GetString(DISPID Id) {
  const Variant value = GetProperty(Id);
  Variant converted;
  OleCheck(value.ChangeType(VT_BSTR, converted));
  return converted.AsBstr();
}
void TmavArcViewX::SetBool(DISPID Id, bool Value) { SetProperty(Id, Variant::Bool(Value)); }
void TmavArcViewX::SetInt(DISPID Id, int32_t Value) { SetProperty(Id, Variant::I4(Value)); }
void TmavArcViewX::SetShort(DISPID Id, int16_t Value) { SetProperty(Id, Variant::I2(Value)); }
void TmavArcViewX::SetString(DISPID Id, const QString& Value) { SetProperty(Id, Variant::Bstr(Value)); }
void TmavArcViewX::SetDate(DISPID Id, double Value) { SetProperty(Id, Variant::Date(Value)); }

void TmavArcViewX::SetStorage(TmavArcStorage* Value) {
  if (Value != storage_) {
    if (storage_) storage_->RemoveFreeNotification(this);
    storage_ = Value;
  }
  if (storage_) {
    storage_->AddFreeNotification(this);
    OleCheck(intf_->set_IStorage(storage_->DefaultInterface()));
  } else {
    OleCheck(intf_->set_IStorage(nullptr));
  }
}

int TmavArcViewX::User_EditConfigViewData(bool aIsEnableEditViewGroup) {
  TxModalResult result = xmrCancel;
  OleCheck(intf_->User_EditConfigViewData(ToBool(aIsEnableEditViewGroup), &result));
  return result;
}
int TmavArcViewX::User_EditConfigViewData2(bool aIsEnableEditViewGroup, bool aVisibleFiltrView,
                                           bool aVisiblePeriodData) {
  TxModalResult result = xmrCancel;
  OleCheck(intf_->User_EditConfigViewData2(ToBool(aIsEnableEditViewGroup), &result, ToBool(aVisibleFiltrView),
                                           ToBool(aVisiblePeriodData)));
  return result;
}
int TmavArcViewX::User_Export(bool& OpenFileAfterExport) {
  VARIANT_BOOL open = ToBool(OpenFileAfterExport);
  TxModalResult result = xmrCancel;
  OleCheck(intf_->User_Export(&open, &result));
  OpenFileAfterExport = open != 0;
  return result;
}
int TmavArcViewX::User_ExportFRX() {
  TxModalResult result = xmrCancel;
  OleCheck(intf_->User_ExportFRX(&result));
  return result;
}
void TmavArcViewX::User_Print() { OleCheck(intf_->User_Print()); }
void TmavArcViewX::User_PrintPreview() { OleCheck(intf_->User_PrintPreview()); }
void TmavArcViewX::Refresh() { OleCheck(intf_->Refresh()); }

}  // namespace mavArc
