/*
 * Puts a COM-style interface over one core storage: calls arrive as interface methods, results
 * leave through out-parameters and outcomes as HRESULT codes. A client opens the storage, takes
 * lists, archives and configuration from it as separate child objects, and has to start writing
 * before it adds archive data. The children work on this object's core without keeping it alive,
 * so a child used after the storage's last release answers with an error. The core, its handle and
 * the anchor therefore share one lifetime, fixed by the order of the private members.
 */
#pragma once
// The storage object: owns one core storage, passes its connection notifications on as events and
// hands its books to child objects.
#include <memory>

#include "object_base.h"
#include "automation/handle_table.h"

namespace mav::mavarc {

// The interface methods are marked override, so a signature that drifts from the base stops the
// build instead of becoming a new method that interface callers never reach.
class TmavArcCustomStorageImpl final : public CoClassObject<ImavArcStorage, ImavArcStorageDefaults> {
public:
  // The core exists before Open is called: on a new object the handle already resolves and flags
  // such as IsThrowError can be read.
  TmavArcCustomStorageImpl();
  ~TmavArcCustomStorageImpl() override;

  //! The core storage (owned).
  mavArc::TmavArcIBStorage& Core() const { return *core_; }

  HRESULT OnStartPage(IUnknown* AScriptingContext) override;
  HRESULT OnEndPage() override;
  HRESULT User_CreateNewStorage(TmavArcAlias** Alias) override;
  HRESULT StartTransaction(TmavArcEnumTRParams EnumTRParams) override;
  HRESULT Commit() override;
  HRESULT Rollback() override;
  HRESULT get_AliasName(QString* Value) override;
  HRESULT put_AliasName(const QString& Value) override;
  // Empty strings are accepted for the computer, user, password and file name; the test fixture
  // opens its database from the directory path alone.
  HRESULT Open(const QString& ComputerName, const QString& DatabaseNamePath, const QString& UserName,
               const QString& Password, const QString& DatabaseNameFile) override;
  HRESULT Close() override;
  HRESULT get_Connected(VARIANT_BOOL* Value) override;
  HRESULT put_Connected(VARIANT_BOOL Value) override;
  // A list obtained here is bound to this storage. One of the same class that a client creates
  // itself is unbound: it counts 0 items and answers SortById with E_FAIL.
  HRESULT get_ListPar(ImavArcListPar** value) override;
  //! A handle of the core storage, for in-process users.
  HRESULT get_VCLObject(int32_t* value) override;
  HRESULT get_ListNoPeriodicArc(ImavArcListNoPeriodicArc** value) override;
  HRESULT get_MainWindowHandle(int32_t* Value) override;
  HRESULT put_MainWindowHandle(int32_t Value) override;
  HRESULT get_ListEventStates(ImavArcListEventStates** value) override;
  HRESULT get_ListTasks(ImavArcListTasks** value) override;
  HRESULT get_ListReadConfigStd(ImavArcListReadConfigStd** value) override;
  HRESULT get_ListReadConfigExt(ImavArcListReadConfigExt** value) override;
  HRESULT get_ListPeriodicArc(ImavArcListPeriodicArc** value) override;
  HRESULT get_ListAliases(ImavArcListAliases** value) override;
  // Has to succeed before the archive objects accept additions; until then they answer 0x8004020A,
  // even with IsThrowError on.
  HRESULT StartWriteData(const QString& GuidProgram, VARIANT_BOOL IsAsyncWriteData) override;
  // Takes the identifier that was given to StartWriteData; the fixture calls it before releasing
  // the storage.
  HRESULT StopWriteData(const QString& GuidProgram) override;
  HRESULT User_ViewBooksStorage(TmavArcEnumViewBooks ViewBook) override;
  HRESULT User_AddNewUser() override;
  HRESULT get_ListReadConfigExt2(ImavArcListReadConfigExt2** value) override;
  HRESULT get_ListReadConfigStg(ImavArcListReadConfigStg** value) override;
  HRESULT get_IsAutoReloadObjects(VARIANT_BOOL* Value) override;
  HRESULT put_IsAutoReloadObjects(VARIANT_BOOL Value) override;
  HRESULT GetStringErrorOverHResultCode(int32_t HResult, QString* StrError) override;
  HRESULT get_ListViewGroup(ImavArcListViewGroup** value) override;
  HRESULT User_ShowListAliases(VARIANT_BOOL Connect, VARIANT_BOOL IsGoConnect, VARIANT_BOOL ReadOnly,
                               TmavArcAlias** Alias) override;
  HRESULT DateTimeToShiftDateTime(double DateTime, TmavArcEnumTypePeriod TypePeriod, VARIANT_BOOL IsCheckSystemShift,
                                  double* ShiftDateTime) override;
  HRESULT ShiftDateTimeToDateTime(double ShiftDateTime, TmavArcEnumTypePeriod TypePeriod,
                                  VARIANT_BOOL IsCheckSystemShift, double* DateTime) override;
  HRESULT User_ShowListGroups(VARIANT_BOOL aIsEnableEditViewGroup, VARIANT_BOOL aShowAsSelected,
                              VARIANT_BOOL aShowGroupAllPar, QString* aSelectedNameGroup) override;
  HRESULT get_ListCategoryLogBookOG(ImavArcListCategoryLogBookOG** value) override;
  HRESULT CreateNewStorage(const QString& FilesPath, const QString& ComputerName, const QString& Name,
                           const QString& AliasName, TmavArcAlias** Alias) override;
  HRESULT get_LastErrorMessage(QString* value) override;
  HRESULT get_IsThrowError(VARIANT_BOOL* value) override;
  // Any non-zero value counts as true and reads back as VARIANT_TRUE, so 2 is stored as true.
  // While on, which is the initial state, an archive's refusal of a wrong kind comes back as
  // DISP_E_EXCEPTION; while off, as a plain code.
  HRESULT put_IsThrowError(VARIANT_BOOL value) override;
  HRESULT get_ListCodeError(ImavArcListCodeError** value) override;
  HRESULT get_IsConnectToMainStorage(VARIANT_BOOL* Value) override;
  HRESULT put_IsConnectToMainStorage(VARIANT_BOOL Value) override;
  HRESULT get_ConfigStorage(ImavArcConfigStorage** value) override;
  HRESULT get_DatabaseNamePath(QString* Value) override;
  HRESULT put_DatabaseNamePath(const QString& Value) override;
  HRESULT get_ComputerName(QString* Value) override;
  HRESULT put_ComputerName(const QString& Value) override;
  HRESULT get_RsrvBeginDate(double* Value) override;
  HRESULT put_RsrvBeginDate(double Value) override;
  HRESULT get_DefaultHelpContext(int32_t* Value) override;
  HRESULT put_DefaultHelpContext(int32_t Value) override;
  HRESULT get_RsrvTypePeriod(TmavArcEnumTypePeriodRsrv* Value) override;
  HRESULT put_RsrvTypePeriod(TmavArcEnumTypePeriodRsrv Value) override;
  HRESULT get_RsrvEndDate(double* Value) override;
  HRESULT put_RsrvEndDate(double Value) override;
  HRESULT GetConfigItem(int32_t Index, QString* Value) override;
  // Not interchangeable with the configuration object's WriteConfigItem: item 5 is refused here
  // with E_FAIL but written there.
  HRESULT SetConfigItem(int32_t Index, const QString& Value) override;
  HRESULT get_IsSaveStateToRegistry(VARIANT_BOOL* Value) override;
  HRESULT put_IsSaveStateToRegistry(VARIANT_BOOL Value) override;
  HRESULT AddNewUser() override;
  HRESULT RestoreMainWindowHandle() override;
  HRESULT get_IsMultiThread(VARIANT_BOOL* Value) override;
  HRESULT put_IsMultiThread(VARIANT_BOOL Value) override;
  HRESULT get_IsReadBufferData(VARIANT_BOOL* Value) override;
  HRESULT put_IsReadBufferData(VARIANT_BOOL Value) override;

private:
  //! A child of the class over the core storage.
  template <class I>
  HRESULT Child(const CLSID& clsid, I** value);
  //! Connects the core's notifications to the events (or, with false, disconnects them).
  void HookNotifications(bool on);
  //! The record of the alias of that name in the storage's alias list, or null.
  Mavarc_tlb::TmavArcAlias* AliasRecord(const QString& name);

  // Destroyed in reverse: links and the handle go before the storage does.
  std::unique_ptr<mavArc::TmavArcIBStorage> core_;
  // Ties the number given to in-process users to this object's life: after the last release it no
  // longer resolves in the handle table.
  HandleRegistration handle_;
  // Declared last of the three, so it is destroyed first, then handle_, then core_. A new member
  // that refers to the core belongs below core_, or it would outlive what it points to.
  StorageAnchor anchor_;
  bool saveStateToRegistry_ = false;
};

}  // namespace mav::mavarc
