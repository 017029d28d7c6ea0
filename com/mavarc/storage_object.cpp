/*
 * Exposes one core storage to COM clients, translating strings, booleans, enums and errors at the
 * boundary. Each object owns its core, forwards the core's callbacks as COM events and hands out
 * child objects that hold a link to the storage, not ownership of it. Calls to the core mostly run
 * inside Member, with out pointers tested before they are written. Dialogs go through the service
 * that StorageDialogs returns, while the main window and the default help context belong to the
 * process and are shared by all storage objects.
 */
#include "storage_object.h"

#include <atomic>

#include "catalogue/aliases.h"
#include "platform/builtin_passwords.h"
#include "automation/application_context.h"
#include "storage/arc_common.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage_dialogs.h"

namespace mav::mavarc {
namespace {

// VARIANT_TRUE is -1, so a plain conversion of true, which gives 1, would fail a client's
// comparison with it. In the other direction the methods test for non-zero and accept both.
VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
// Both overloads convert by way of UTF-8, so Cyrillic names pass between Qt and the core
// unchanged.
std::string Text(const QString& value) { return value.toStdString(); }
QString Text(const std::string& value) { return QString::fromStdString(value); }

// The default help context of the process (the viewer opens the help itself).
std::atomic<int32_t>& HelpContext() {
  // One value for the process: what a client sets through one storage object is read back through
  // any other.
  static std::atomic<int32_t> context{0};
  return context;
}

// Configuration items below this one belong to the storage itself.
constexpr int32_t kFirstClientConfigItem = 1000;

// Reads the context at the moment a dialog is opened, so a main window handle set after this
// object was created is still respected.
DialogPlace Place() { return {ApplicationContext::DialogParent(), ApplicationContext::Title()}; }

}  // namespace

// The handle and the anchor are both made from core_.get(), so core_ has to be declared before
// them in the class: members are initialised in declaration order. That order also destroys the
// anchor before the storage, as StorageAnchor requires.
TmavArcCustomStorageImpl::TmavArcCustomStorageImpl()
    : CoClassObject(CLASS_mavArcCustomStorage),
      core_(std::make_unique<mavArc::TmavArcIBStorage>()),
      handle_(core_.get(), HandleKind::Storage),
      anchor_(core_.get()) {
  // Automatic reloading starts switched off; a client turns it on through put_IsAutoReloadObjects.
  core_->setAutoReloadObjects(false);
  HookNotifications(true);
}

TmavArcCustomStorageImpl::~TmavArcCustomStorageImpl() {
  // The storage closes as it goes: no events into a half-destroyed object.
  HookNotifications(false);
}

// The callbacks capture this without holding a reference, so they must not outlive the object. Any
// callback added to the second half needs a matching reset in the first, or the core could call
// into a destroyed object while it closes.
void TmavArcCustomStorageImpl::HookNotifications(bool on) {
  auto& core = *core_;
  if (!on) {
    core.OnAfterConnect = nullptr;
    core.OnBeforeConnect = nullptr;
    core.OnAfterDisconnect = nullptr;
    core.OnBeforeDisconnect = nullptr;
    core.OnErrorConnect = nullptr;
    core.OnLostConnect = nullptr;
    core.OnAfterRestoreConnect = nullptr;
    return;
  }
  // The number given to Raise selects the event the client receives; changing one would break
  // clients already listening for it.
  core.OnAfterConnect = [this](mavArc::TmavArcIBStorage*) { Raise(1); };
  // The core's current answer goes in as the default and the client's answer is written back
  // through the reference, which is how a handler can forbid the connection. The disconnect
  // question below works the same way.
  core.OnBeforeConnect = [this](mavArc::TmavArcIBStorage*, bool& allow) { allow = RaiseAsking(2, {}, allow); };
  core.OnAfterDisconnect = [this](mavArc::TmavArcIBStorage*) { Raise(3); };
  core.OnBeforeDisconnect = [this](mavArc::TmavArcIBStorage*, bool& allow) { allow = RaiseAsking(4, {}, allow); };
  // The handler gets the message text and may mark the error as handled; without a change from it
  // the core's own value stands.
  core.OnErrorConnect = [this](mavArc::TmavArcIBStorage*, const std::string& message, bool& handled) {
    handled = RaiseAsking(5, {Variant::Bstr(Text(message))}, handled);
  };
  core.OnLostConnect = [this](mavArc::TmavArcIBStorage*) { Raise(201); };
  core.OnAfterRestoreConnect = [this](mavArc::TmavArcIBStorage*) { Raise(202); };
}

template <class I>
HRESULT TmavArcCustomStorageImpl::Child(const CLSID& clsid, I** value) {
  return Member([&] {
    if (!value) return E_POINTER;
    ChildHandover handover;
    // The constructor's anchor has registered core_, so the link is bound. A child that outlives
    // this object then gets null from the link instead of a dangling pointer.
    handover.Storage = StorageLink::Of(core_.get());
    return CreateChild(clsid, std::move(handover), value);
  });
}

// Copies an alias into a newly allocated record for the client. An empty name, a missing alias
// list and an unknown name all give null, so callers can pass a cancelled dialog's result straight
// in.
Mavarc_tlb::TmavArcAlias* TmavArcCustomStorageImpl::AliasRecord(const QString& name) {
  if (name.isEmpty()) return nullptr;
  mavArc::TmavArcListAliases* aliases = core_->getListAliases();
  mavArc::TmavArcAlias* alias = aliases ? aliases->GetAliasOverName(Text(name)) : nullptr;
  if (!alias) return nullptr;
  auto* record = TaskNew<Mavarc_tlb::TmavArcAlias>();
  record->Name = Text(alias->getName());
  record->ComputerName = Text(alias->getComputerName());
  record->DatabaseNamePath = Text(alias->getDatabaseNamePath());
  return record;
}

// Both page notifications are accepted and ignored; nothing is kept from the argument.
HRESULT TmavArcCustomStorageImpl::OnStartPage(IUnknown*) { return S_OK; }
HRESULT TmavArcCustomStorageImpl::OnEndPage() { return S_OK; }

// A cancelled dialog is not an error: the client gets S_OK with a null alias, and so has to test
// the pointer as well as the result.
HRESULT TmavArcCustomStorageImpl::User_CreateNewStorage(Mavarc_tlb::TmavArcAlias** Alias) {
  return Member([&] {
    if (!Alias) return E_POINTER;
    *Alias = nullptr;
    QString name = StorageDialogs().CreateNewStorage(Place());
    *Alias = AliasRecord(name);
    return S_OK;
  });
}

// The core takes the parameters as a single byte, so only the low eight bits arrive: 3 stays 3,
// while 256 would become 0.
HRESULT TmavArcCustomStorageImpl::StartTransaction(TmavArcEnumTRParams EnumTRParams) {
  return Member([&] { core_->StartTransaction(static_cast<uint8_t>(EnumTRParams), false); });
}
HRESULT TmavArcCustomStorageImpl::Commit() {
  return Member([&] { core_->Commit(false); });
}
HRESULT TmavArcCustomStorageImpl::Rollback() {
  return Member([&] { core_->Rollback(false); });
}

// The pattern of the property getters here: a null out pointer gives E_POINTER before the core is
// asked, and the value is written only after the core has answered.
HRESULT TmavArcCustomStorageImpl::get_AliasName(QString* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = Text(core_->getAliasName());
    return S_OK;
  });
}
HRESULT TmavArcCustomStorageImpl::put_AliasName(const QString& Value) {
  return Member([&] { core_->setAliasName(Text(Value)); });
}

// An empty database path means opening with what the core is already set to, and the other four
// arguments are then not used, even if filled in. With a path, the alias name is replaced first,
// so one set earlier through put_AliasName does not survive the call.
HRESULT TmavArcCustomStorageImpl::Open(const QString& ComputerName, const QString& DatabaseNamePath,
                                       const QString& UserName, const QString& Password,
                                       const QString& DatabaseNameFile) {
  return Member([&] {
    if (DatabaseNamePath.isEmpty()) {
      core_->Open();
      return;
    }
    core_->setAliasName("");
    core_->Open(Text(ComputerName), Text(DatabaseNamePath), Text(UserName), Text(Password), Text(DatabaseNameFile));
  });
}

// The same core call as put_Connected with a zero value, so both ways of disconnecting behave
// alike.
HRESULT TmavArcCustomStorageImpl::Close() {
  return Member([&] { core_->setConnected(false); });
}
HRESULT TmavArcCustomStorageImpl::get_Connected(VARIANT_BOOL* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = Bool(core_->getConnected());
    return S_OK;
  });
}
// Any non-zero value connects, so clients passing 1 instead of VARIANT_TRUE are understood.
HRESULT TmavArcCustomStorageImpl::put_Connected(VARIANT_BOOL Value) {
  return Member([&] { core_->setConnected(Value != 0); });
}

// This getter and the ones after it differ only in class id and interface; null checking and the
// link to the storage are in Child.
HRESULT TmavArcCustomStorageImpl::get_ListPar(ImavArcListPar** value) { return Child(CLASS_mavArcListPar, value); }
HRESULT TmavArcCustomStorageImpl::get_ListNoPeriodicArc(ImavArcListNoPeriodicArc** value) {
  return Child(CLASS_mavArcListNoPeriodicArc, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListEventStates(ImavArcListEventStates** value) {
  return Child(CLASS_mavArcListEventStates, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListTasks(ImavArcListTasks** value) {
  return Child(CLASS_mavArcListTasks, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListReadConfigStd(ImavArcListReadConfigStd** value) {
  return Child(CLASS_mavArcListReadConfigStd, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListReadConfigExt(ImavArcListReadConfigExt** value) {
  return Child(CLASS_mavArcListReadConfigExt, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListPeriodicArc(ImavArcListPeriodicArc** value) {
  return Child(CLASS_mavArcListPeriodicArc, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListAliases(ImavArcListAliases** value) {
  return Child(CLASS_mavArcListAliases, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListReadConfigExt2(ImavArcListReadConfigExt2** value) {
  return Child(CLASS_mavArcListReadConfigExt2, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListReadConfigStg(ImavArcListReadConfigStg** value) {
  return Child(CLASS_mavArcListReadConfigStg, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListViewGroup(ImavArcListViewGroup** value) {
  return Child(CLASS_mavArcListViewGroup, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListCategoryLogBookOG(ImavArcListCategoryLogBookOG** value) {
  return Child(CLASS_mavArcListCategoryLogBookOG, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListCodeError(ImavArcListCodeError** value) {
  return Child(CLASS_mavArcListCodeError, value);
}
// Gives the configuration as an object of its own, whereas GetConfigItem and SetConfigItem below
// reach the core's configuration directly.
HRESULT TmavArcCustomStorageImpl::get_ConfigStorage(ImavArcConfigStorage** value) {
  return Child(CLASS_mavArcConfigStorage, value);
}

// Answers with the number handle_ holds for the core storage, not with its address, which would
// not fit 32 bits in a 64-bit process.
HRESULT TmavArcCustomStorageImpl::get_VCLObject(int32_t* value) {
  return Member([&] {
    if (!value) return E_POINTER;
    *value = handle_.Handle();
    return S_OK;
  });
}

// The handle belongs to the application context and not to this storage, so setting or restoring
// it through one object also changes the owner of dialogs opened through another.
HRESULT TmavArcCustomStorageImpl::get_MainWindowHandle(int32_t* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = ApplicationContext::MainWindowHandle();
    return S_OK;
  });
}
HRESULT TmavArcCustomStorageImpl::put_MainWindowHandle(int32_t Value) {
  return Member([&] { ApplicationContext::SetMainWindowHandle(Value); });
}
HRESULT TmavArcCustomStorageImpl::RestoreMainWindowHandle() {
  return Member([&] { ApplicationContext::RestoreMainWindowHandle(); });
}

// The client chooses the program text and the asynchronous flag; the core's third argument is
// fixed at true.
HRESULT TmavArcCustomStorageImpl::StartWriteData(const QString& GuidProgram, VARIANT_BOOL IsAsyncWriteData) {
  return Member([&] { core_->StartWriteData(Text(GuidProgram), IsAsyncWriteData != 0, true); });
}
HRESULT TmavArcCustomStorageImpl::StopWriteData(const QString& GuidProgram) {
  return Member([&] { core_->StopWriteData(Text(GuidProgram)); });
}

// The cast to a byte happens before the service sees the number, so a book is in the range 0 to
// 255 there: a value of -1 would arrive as 255, not as a negative number.
HRESULT TmavArcCustomStorageImpl::User_ViewBooksStorage(TmavArcEnumViewBooks ViewBook) {
  return Member([&] { StorageDialogs().ViewBooks(Place(), core_.get(), static_cast<uint8_t>(ViewBook)); });
}

// Goes to the dialog service with an owner window and caption, while AddNewUser further down calls
// the core directly.
HRESULT TmavArcCustomStorageImpl::User_AddNewUser() {
  return Member([&] {
    StorageDialogs().AddNewUser(Place(), core_.get(), "SYSDBA", Text(SysdbaPassword()), "SYSMAV",
                                Text(SysmavPassword()));
  });
}

HRESULT TmavArcCustomStorageImpl::get_IsAutoReloadObjects(VARIANT_BOOL* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = Bool(core_->AutoReloadObjects);
    return S_OK;
  });
}
HRESULT TmavArcCustomStorageImpl::put_IsAutoReloadObjects(VARIANT_BOOL Value) {
  return Member([&] {
    // The setter runs only on a real change. Both sides are compared as bool, so with reloading
    // already on, neither 1 nor -1 triggers it again.
    if ((Value != 0) != core_->AutoReloadObjects) core_->setAutoReloadObjects(Value != 0);
  });
}

HRESULT TmavArcCustomStorageImpl::GetStringErrorOverHResultCode(int32_t HResult, QString* StrError) {
  return Member([&] {
    if (!StrError) return E_POINTER;
    *StrError = Text(core_->GetStringErrorOverHResultCode(HResult));
    return S_OK;
  });
}

// Alias is optional here, unlike in User_CreateNewStorage: a client may show the list just for its
// effect and pass null. When given, it is cleared before the dialog opens, so no stale pointer is
// left if nothing is chosen.
HRESULT TmavArcCustomStorageImpl::User_ShowListAliases(VARIANT_BOOL Connect, VARIANT_BOOL IsGoConnect,
                                                       VARIANT_BOOL ReadOnly, Mavarc_tlb::TmavArcAlias** Alias) {
  return Member([&] {
    if (Alias) *Alias = nullptr;
    QString name = StorageDialogs().ShowListAliases(Place(), core_.get(), Connect != 0, IsGoConnect != 0, ReadOnly != 0);
    if (Alias) *Alias = AliasRecord(name);
    return S_OK;
  });
}

// Uses a free function and not core_, so it needs no open connection. The period is cast by number
// between the COM enum and the core's enum, so the two must keep the same values.
HRESULT TmavArcCustomStorageImpl::DateTimeToShiftDateTime(double DateTime, TmavArcEnumTypePeriod TypePeriod,
                                                          VARIANT_BOOL IsCheckSystemShift, double* ShiftDateTime) {
  return Member([&] {
    if (!ShiftDateTime) return E_POINTER;
    *ShiftDateTime = mavArc::DateTimeToShiftDateTime(
        DateTime, static_cast<mavArc::TmavArcEnumTypePeriod>(TypePeriod), IsCheckSystemShift != 0);
    return S_OK;
  });
}
// The opposite conversion; a client must pass the same period type and system check as it did on
// the way in to get matching results.
HRESULT TmavArcCustomStorageImpl::ShiftDateTimeToDateTime(double ShiftDateTime, TmavArcEnumTypePeriod TypePeriod,
                                                          VARIANT_BOOL IsCheckSystemShift, double* DateTime) {
  return Member([&] {
    if (!DateTime) return E_POINTER;
    *DateTime = mavArc::ShiftDateTimeToDateTime(
        ShiftDateTime, static_cast<mavArc::TmavArcEnumTypePeriod>(TypePeriod), IsCheckSystemShift != 0);
    return S_OK;
  });
}

// The service takes these flags in another order than the client gives them. Called with edit
// true, selected false and all parameters false, the service gets select false, the remembered
// placement from saveStateToRegistry_, all parameters false and editing true last.
HRESULT TmavArcCustomStorageImpl::User_ShowListGroups(VARIANT_BOOL aIsEnableEditViewGroup, VARIANT_BOOL aShowAsSelected,
                                                      VARIANT_BOOL aShowGroupAllPar, QString* aSelectedNameGroup) {
  return Member([&] {
    QString name = StorageDialogs().ShowListGroups(Place(), core_.get(), aShowAsSelected != 0, saveStateToRegistry_,
                                                   aShowGroupAllPar != 0, aIsEnableEditViewGroup != 0);
    // The name is optional for the client; the dialog is shown either way.
    if (aSelectedNameGroup) *aSelectedNameGroup = name;
  });
}

HRESULT TmavArcCustomStorageImpl::CreateNewStorage(const QString& FilesPath, const QString& ComputerName,
                                                   const QString& Name, const QString& AliasName,
                                                   Mavarc_tlb::TmavArcAlias** Alias) {
  return Member([&] {
    if (Alias) *Alias = nullptr;
    // The first argument tells the core whether a computer was named, and the computer goes before
    // the path, the reverse of this method's own order. A false result still ends in S_OK with a
    // null alias, so success has to be read from Alias.
    const bool made = core_->CreateNewStorageAndAlias(!ComputerName.isEmpty(), Text(ComputerName), Text(FilesPath),
                                                      Text(Name), Text(AliasName), nullptr);
    // A failed creation never answers with an alias of that name made earlier for another storage.
    if (Alias && made) *Alias = AliasRecord(AliasName);
    return S_OK;
  });
}

HRESULT TmavArcCustomStorageImpl::get_LastErrorMessage(QString* value) {
  return Member([&] {
    if (!value) return E_POINTER;
    *value = Text(core_->LastErrorMessage);
    return S_OK;
  });
}

HRESULT TmavArcCustomStorageImpl::get_IsThrowError(VARIANT_BOOL* value) {
  return Member([&] {
    if (!value) return E_POINTER;
    *value = Bool(core_->IsThrowError);
    return S_OK;
  });
}
// Written straight to the core's field, so the change applies to this storage only.
HRESULT TmavArcCustomStorageImpl::put_IsThrowError(VARIANT_BOOL value) {
  return Member([&] { core_->IsThrowError = value != 0; });
}

HRESULT TmavArcCustomStorageImpl::get_IsConnectToMainStorage(VARIANT_BOOL* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = Bool(core_->getIsConnectToMainStorage());
    return S_OK;
  });
}
HRESULT TmavArcCustomStorageImpl::put_IsConnectToMainStorage(VARIANT_BOOL Value) {
  return Member([&] { core_->setIsConnectToMainStorage(Value != 0); });
}

HRESULT TmavArcCustomStorageImpl::get_DatabaseNamePath(QString* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = Text(core_->getDatabaseNamePath());
    return S_OK;
  });
}
HRESULT TmavArcCustomStorageImpl::put_DatabaseNamePath(const QString& Value) {
  return Member([&] { core_->setDatabaseNamePath(Text(Value)); });
}
HRESULT TmavArcCustomStorageImpl::get_ComputerName(QString* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = Text(core_->getComputerName());
    return S_OK;
  });
}
HRESULT TmavArcCustomStorageImpl::put_ComputerName(const QString& Value) {
  return Member([&] { core_->setComputerName(Text(Value)); });
}

HRESULT TmavArcCustomStorageImpl::get_RsrvBeginDate(double* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = core_->RsrvBeginDate;
    return S_OK;
  });
}
// The value is read from a field but written through the core's setter; assigning the field
// directly would skip whatever the setter does on a change. The end date and the period type
// follow the same rule.
HRESULT TmavArcCustomStorageImpl::put_RsrvBeginDate(double Value) {
  return Member([&] { core_->setRsrvBeginDate(Value); });
}
HRESULT TmavArcCustomStorageImpl::get_RsrvEndDate(double* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = core_->RsrvEndDate;
    return S_OK;
  });
}
HRESULT TmavArcCustomStorageImpl::put_RsrvEndDate(double Value) {
  return Member([&] { core_->setRsrvEndDate(Value); });
}
// The core's value passes through a signed byte so that negative enum values survive: a stored 255
// reaches the client as -1.
HRESULT TmavArcCustomStorageImpl::get_RsrvTypePeriod(TmavArcEnumTypePeriodRsrv* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = static_cast<TmavArcEnumTypePeriodRsrv>(static_cast<int8_t>(core_->RsrvTypePeriod));
    return S_OK;
  });
}
// The reverse of the getter: -1 becomes the byte 255, which the getter turns back into -1. Both
// casts have to change together.
HRESULT TmavArcCustomStorageImpl::put_RsrvTypePeriod(TmavArcEnumTypePeriodRsrv Value) {
  return Member([&] {
    core_->setRsrvTypePeriod(static_cast<mavArc::TmavArcEnumTypePeriodRsrv>(static_cast<uint8_t>(Value)));
  });
}

// Touches only the process-wide atomic, never the core, and therefore runs without Member.
HRESULT TmavArcCustomStorageImpl::get_DefaultHelpContext(int32_t* Value) {
  if (!Value) return E_POINTER;
  *Value = HelpContext().load();
  return S_OK;
}
HRESULT TmavArcCustomStorageImpl::put_DefaultHelpContext(int32_t Value) {
  HelpContext().store(Value);
  return S_OK;
}

// Reading has no lower limit: items below kFirstClientConfigItem can be read here although
// SetConfigItem refuses to write them.
HRESULT TmavArcCustomStorageImpl::GetConfigItem(int32_t Index, QString* Value) {
  return Member([&] {
    if (!Value) return E_POINTER;
    *Value = Text(core_->getConfigStorage()->GetConfigItem(Index));
    return S_OK;
  });
}
HRESULT TmavArcCustomStorageImpl::SetConfigItem(int32_t Index, const QString& Value) {
  // Tested before the core is reached, so a refused write changes nothing. Index 999 is refused,
  // as is any negative one, and 1000 is the first that goes through. The refusal text names both
  // the index and the limit.
  if (Index < kFirstClientConfigItem)
    return Refuse(QStringLiteral("Параметр конфигурации %1 не записывается: клиенту доступны параметры с номера %2")
                      .arg(Index)
                      .arg(kFirstClientConfigItem));
  return Member([&] { core_->getConfigStorage()->SetConfigItem(Index, Text(Value)); });
}

// Kept in this object and not in the core; User_ShowListGroups passes it on as the choice to
// remember the dialog's placement.
HRESULT TmavArcCustomStorageImpl::get_IsSaveStateToRegistry(VARIANT_BOOL* Value) {
  if (!Value) return E_POINTER;
  *Value = Bool(saveStateToRegistry_);
  return S_OK;
}
HRESULT TmavArcCustomStorageImpl::put_IsSaveStateToRegistry(VARIANT_BOOL Value) {
  saveStateToRegistry_ = Value != 0;
  return S_OK;
}

HRESULT TmavArcCustomStorageImpl::AddNewUser() {
  return Member([&] {
    const std::string adminPassword = SysdbaPassword();
    // Checked before the core is called, so a missing administrator password gives this message
    // instead of a failed login at the server.
    if (adminPassword.empty()) throw mav::Exception("Пароль администратора сервера баз данных не задан");
    core_->AddNewUser("SYSDBA", adminPassword, true, "localhost", "SYSMAV", SysmavPassword());
  });
}

HRESULT TmavArcCustomStorageImpl::get_IsMultiThread(VARIANT_BOOL* Value) {
  if (!Value) return E_POINTER;
  *Value = Bool(core_->IsMultiThread);
  return S_OK;
}
// A plain assignment to a core field with no setter behind it, which is why this flag and the
// buffer flag below need no Member. Neither write opens, closes or reloads anything by itself.
HRESULT TmavArcCustomStorageImpl::put_IsMultiThread(VARIANT_BOOL Value) {
  core_->IsMultiThread = Value != 0;
  return S_OK;
}
HRESULT TmavArcCustomStorageImpl::get_IsReadBufferData(VARIANT_BOOL* Value) {
  if (!Value) return E_POINTER;
  *Value = Bool(core_->IsReadBufferData);
  return S_OK;
}
HRESULT TmavArcCustomStorageImpl::put_IsReadBufferData(VARIANT_BOOL Value) {
  core_->IsReadBufferData = Value != 0;
  return S_OK;
}

}  // namespace mav::mavarc
