#pragma once
// The viewer's components over mavArc: TmavArcStorage over one storage object (members through
// its interface table, events through a sink by dispatch id) and TmavArcViewX over one view
// control (properties by dispatch id, methods through its interface table) bound to a storage.
// A failed call raises EOleException with the object's error text.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "automation/event_sink.h"
#include "automation/unknown.h"
#include "automation/typelib/mavarc_tlb.h"

class QWidget;

namespace mavArc {

//! A failed automation call: the object's error text and the result code.
class EOleException : public mav::Exception {
public:
  EOleException(const QString& Text, mav::com::HRESULT Code)
      : mav::Exception(Text.toStdString()), ErrorCode(Code) {}
  const mav::com::HRESULT ErrorCode;
};

//! "Библиотека доступа к архивному хранилищу не найдена".
extern const char* const kErrorLibraryNotFound;
//! The default library name of the storage component.
inline constexpr char kDefaultMavArcDLLName[] = "mavArc.dll";

//! The file the library name stands for: a name ending ".dll" is "lib<name>.so"; a name without
//! a folder lies in the executable's folder.
std::string MavArcLibraryPath(const QString& DLLName, const QString& ExecutableDir);
//! The library loaded for the storage components of this process (nullptr before the first load).
void* LoadedMavArcLibrary();

//! Raises EOleException for a failed result, with the calling thread's error text when there is one.
void OleCheck(mav::com::HRESULT Result);

class TmavArcViewX;

class TmavArcStorage : public QObject {
  Q_OBJECT

public:
  explicit TmavArcStorage(QObject* Owner = nullptr);
  //! Unbinds the views bound to it, gives mavArc back its previous application window when this
  //! component changed it, then releases the object; never creates an object.
  ~TmavArcStorage() override;

  QString mavArcDLLName() const { return dllName_; }
  void setmavArcDLLName(const QString& Name) { dllName_ = Name; }
  bool UsemavArcDLL() const { return useDll_; }
  //! A change disconnects the component.
  void setUsemavArcDLL(bool Value);

  //! The object's interface, connecting first; raises when there is none after that.
  Mavarc_tlb::ImavArcStorage* DefaultInterface();
  //! Whether the component holds an object.
  bool HasObject() const { return bool(intf_); }
  //! Obtains the object and advises the event sink; nothing when connected.
  void Connect();
  //! Unadvises and releases the object.
  void Disconnect();

  QString AliasName();
  void setAliasName(const QString& Value);
  void Close();
  bool Connected();
  void setConnected(bool Value);
  //! The storage's last error text ("" without an object).
  QString LastErrorMessage();
  void setMainWindowHandle(int32_t Value);
  bool IsAutoReloadObjects();
  void setIsAutoReloadObjects(bool Value);
  bool IsThrowError();
  void setIsThrowError(bool Value);
  bool IsConnectToMainStorage();
  void setIsConnectToMainStorage(bool Value);
  void setDatabaseNamePath(const QString& Value);
  void setComputerName(const QString& Value);
  void setDefaultHelpContext(int32_t Value);
  int32_t RsrvTypePeriod();
  void setRsrvTypePeriod(int32_t Value);
  void setIsSaveStateToRegistry(bool Value);
  void setIsReadBufferData(bool Value);
  //! The alias chosen, or nullptr; release it with FreeAliasRecord.
  Mavarc_tlb::TmavArcAlias* User_ShowListAliases(bool Connect, bool IsGoConnect, bool ReadOnly);
  //! The group chosen.
  QString User_ShowListGroups(bool aIsEnableEditViewGroup, bool aShowAsSelected, bool aShowGroupAllPar);
  //! Whether the storage's view-group book holds a group of that name.
  bool HasViewGroup(const QString& Name);
  //! Releases an alias record of the storage object (its strings and the record); null is ignored.
  static void FreeAliasRecord(Mavarc_tlb::TmavArcAlias* Alias);

  std::function<void(TmavArcStorage*)> OnAfterConnect;
  std::function<void(TmavArcStorage*, bool& DoConnect)> OnBeforeConnect;
  std::function<void(TmavArcStorage*)> OnAfterDisconnect;
  std::function<void(TmavArcStorage*, bool& DoDisconnect)> OnBeforeDisconnect;
  std::function<void(TmavArcStorage*, const QString& Error, bool& Done)> OnErrorConnect;
  std::function<void(TmavArcStorage*)> OnLostConnect;
  std::function<void(TmavArcStorage*)> OnAfterRestoreConnect;

private:
  friend class TmavArcViewX;
  void AddFreeNotification(TmavArcViewX* View);
  void RemoveFreeNotification(TmavArcViewX* View);
  void CreateServer();

  QString dllName_ = QString::fromLatin1(kDefaultMavArcDLLName);
  bool useDll_ = false;
  bool windowHandlePut_ = false;
  mav::com::ComPtr<Mavarc_tlb::ImavArcStorage> intf_;
  mav::com::ComPtr<mav::com::DispatchSink> sink_;
  uint32_t cookie_ = 0;
  std::vector<QPointer<TmavArcViewX>> views_;
};

class TmavArcViewX : public QObject {
  Q_OBJECT

public:
  //! Creates the view control of mavArc by its class; raises when it cannot be had.
  explicit TmavArcViewX(QObject* Owner = nullptr);
  ~TmavArcViewX() override;

  //! The control's widget (the host parents it); nullptr for a control without one.
  QWidget* Widget();
  //! The control's interface.
  Mavarc_tlb::ImavArcViewX* ControlInterface() const { return intf_.Get(); }

  //! Property get and put by dispatch id.
  mav::com::Variant GetProperty(mav::com::DISPID Id);
  void SetProperty(mav::com::DISPID Id, const mav::com::Variant& Value);
  bool GetBool(mav::com::DISPID Id);
  int32_t GetInt(mav::com::DISPID Id);
  QString GetString(mav::com::DISPID Id);
  void SetBool(mav::com::DISPID Id, bool Value);
  void SetInt(mav::com::DISPID Id, int32_t Value);
  void SetShort(mav::com::DISPID Id, int16_t Value);
  void SetString(mav::com::DISPID Id, const QString& Value);
  void SetDate(mav::com::DISPID Id, double Value);

  TmavArcStorage* Storage() const { return storage_; }
  //! Binds a storage component (or none) and hands its object to the control.
  void SetStorage(TmavArcStorage* Value);

  int User_EditConfigViewData(bool aIsEnableEditViewGroup);
  int User_EditConfigViewData2(bool aIsEnableEditViewGroup, bool aVisibleFiltrView, bool aVisiblePeriodData);
  int User_Export(bool& OpenFileAfterExport);
  int User_ExportFRX();
  void User_Print();
  void User_PrintPreview();
  void Refresh();

  //! The control's page is about to change: the page and the permission.
  std::function<void(TmavArcViewX*, int Page, bool& AllowChange)> OnPageChanging;

private:
  mav::com::ComPtr<Mavarc_tlb::ImavArcViewX> intf_;
  mav::com::ComPtr<mav::com::DispatchSink> sink_;
  uint32_t cookie_ = 0;
  QPointer<TmavArcStorage> storage_;
};

//! Dispatch ids of the view control the viewer uses.
namespace viewdispid {
inline constexpr mav::com::DISPID AxBorderStyle = 204;
inline constexpr mav::com::DISPID TypeQueryDateTime = 228;
inline constexpr mav::com::DISPID NameViewGroup = 229;
inline constexpr mav::com::DISPID TypePeriod = 230;
inline constexpr mav::com::DISPID Period = 231;
inline constexpr mav::com::DISPID IsShowPeriodicAnalogs = 232;
inline constexpr mav::com::DISPID IsShowPeriodicCounters = 233;
inline constexpr mav::com::DISPID IsShowNoPeriodicAnalogs = 234;
inline constexpr mav::com::DISPID IsShowNoPeriodicCounters = 235;
inline constexpr mav::com::DISPID IsShowEvents = 236;
inline constexpr mav::com::DISPID IsShowLogBookOG = 237;
inline constexpr mav::com::DISPID IsShowGraphics = 238;
inline constexpr mav::com::DISPID BeginDate = 242;
inline constexpr mav::com::DISPID EndDate = 243;
inline constexpr mav::com::DISPID IsShiftDateTime = 244;
inline constexpr mav::com::DISPID NumberSignPeriodicAnalog = 245;
inline constexpr mav::com::DISPID NumberSignNoPeriodicAnalog = 246;
inline constexpr mav::com::DISPID SortOrderColumnDateTime = 247;
inline constexpr mav::com::DISPID FormatLabelAxisDateTime = 248;
inline constexpr mav::com::DISPID IsAutoUpdatePeriodicAnalogs = 249;
inline constexpr mav::com::DISPID IsAutoUpdateLogBookOG = 254;
inline constexpr mav::com::DISPID LastCountTime = 255;
inline constexpr mav::com::DISPID LastTypeTime = 256;
inline constexpr mav::com::DISPID LastMonth = 257;
inline constexpr mav::com::DISPID LastYear = 258;
inline constexpr mav::com::DISPID IsActive = 261;
inline constexpr mav::com::DISPID IsShowFilterPanel = 262;
inline constexpr mav::com::DISPID IsShowGroupByBox = 263;
inline constexpr mav::com::DISPID MinIntervalUpdatePeriodicAnalogs = 271;
inline constexpr mav::com::DISPID MinIntervalUpdatePeriodicCounters = 272;
inline constexpr mav::com::DISPID MinIntervalUpdateEvents = 273;
inline constexpr mav::com::DISPID MinIntervalUpdateNoPeriodicAnalogs = 274;
inline constexpr mav::com::DISPID MinIntervalUpdateNoPeriodicCounters = 275;
inline constexpr mav::com::DISPID MinIntervalUpdateLogBookOG = 276;
inline constexpr mav::com::DISPID WidthLineGraphic = 277;
inline constexpr mav::com::DISPID RecalculationValuePeriodicAnalog = 278;
inline constexpr mav::com::DISPID RecalculationValuePeriodicCounter = 279;
inline constexpr mav::com::DISPID GraphicsTypeSeriesPeriodicAnalog = 280;
inline constexpr mav::com::DISPID GraphicsTypeSeriesPeriodicCounter = 281;
inline constexpr mav::com::DISPID ActivePageViewData = 282;
inline constexpr mav::com::DISPID ShowGraphicsGrid = 283;
inline constexpr mav::com::DISPID ColorBackGraphics = 284;
inline constexpr mav::com::DISPID IsSaveStateToRegistry = 287;
inline constexpr mav::com::DISPID BeginDateViewRead = 289;
inline constexpr mav::com::DISPID EndDateViewRead = 290;
inline constexpr mav::com::DISPID IsSetViewGroupFilterOverObjectForLogBookOG = 291;
inline constexpr mav::com::DISPID IsHidePeriodicAnalogNoDataRow = 310;
inline constexpr mav::com::DISPID IsHidePeriodicCounterNoDataRow = 311;
inline constexpr mav::com::DISPID IsShowLastRecordNoPeriodicAnalog = 312;
inline constexpr mav::com::DISPID IsShowLastRecordNoPeriodicCounter = 313;
inline constexpr mav::com::DISPID IsShowLastRecordEvent = 314;
inline constexpr mav::com::DISPID IsPeriodicCounterNullUndef = 315;
inline constexpr mav::com::DISPID RecorderMode = 328;
inline constexpr mav::com::DISPID IsShowPeriodicAnalogCodePar = 335;
inline constexpr mav::com::DISPID IsShowPeriodicCounterCodePar = 336;
inline constexpr mav::com::DISPID Caption = -518;
//! Events.
inline constexpr mav::com::DISPID OnPageChanging = 211;
}  // namespace viewdispid

}  // namespace mavArc
