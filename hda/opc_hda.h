#pragma once
// The OPC HDA interfaces the server publishes, as abstract classes over the automation runtime,
// with the standard's identifiers, result codes, attribute ids, browse kinds and quality words.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "automation/guid.h"
#include "automation/hresult.h"
#include "automation/unknown.h"
#include "automation/variant.h"

namespace mav::hda {

using mav::com::HRESULT;

inline constexpr HRESULT OPC_E_INVALIDHANDLE = mav::com::MakeHResult(0xC0040001u);
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = mav::com::MakeHResult(0xC0040007u);
inline constexpr HRESULT OPC_E_MAXEXCEEDED = mav::com::MakeHResult(0xC0041001u);
inline constexpr HRESULT OPC_S_NODATA = mav::com::MakeHResult(0x40041002u);
inline constexpr HRESULT OPC_S_MOREDATA = mav::com::MakeHResult(0x40041003u);
inline constexpr HRESULT OPC_E_INVALIDAGGREGATE = mav::com::MakeHResult(0xC0041004u);
inline constexpr HRESULT OPC_S_CURRENTVALUE = mav::com::MakeHResult(0x40041005u);
inline constexpr HRESULT OPC_S_EXTRADATA = mav::com::MakeHResult(0x40041006u);
inline constexpr HRESULT OPC_W_NOFILTER = mav::com::MakeHResult(0x80041007u);
inline constexpr HRESULT OPC_E_UNKNOWNATTRID = mav::com::MakeHResult(0xC0041008u);
inline constexpr HRESULT OPC_E_NOT_AVAIL = mav::com::MakeHResult(0xC0041009u);
inline constexpr HRESULT OPC_E_INVALIDDATATYPE = mav::com::MakeHResult(0xC004100Au);
inline constexpr HRESULT OPC_E_DATAEXISTS = mav::com::MakeHResult(0xC004100Bu);
inline constexpr HRESULT OPC_E_INVALIDATTRID = mav::com::MakeHResult(0xC004100Cu);
inline constexpr HRESULT OPC_E_NODATAEXISTS = mav::com::MakeHResult(0xC004100Du);
inline constexpr HRESULT OPC_S_INSERTED = mav::com::MakeHResult(0x4004100Eu);
inline constexpr HRESULT OPC_S_REPLACED = mav::com::MakeHResult(0x4004100Fu);
//! A callback's client is gone.
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = mav::com::MakeHResult(0x800706BAu);
inline constexpr HRESULT RPC_S_CALL_FAILED = mav::com::MakeHResult(0x800706BEu);

// Item attributes.
inline constexpr uint32_t OPCHDA_DATA_TYPE = 1;
inline constexpr uint32_t OPCHDA_DESCRIPTION = 2;
inline constexpr uint32_t OPCHDA_ENG_UNITS = 3;

// Quality words of values.
inline constexpr uint32_t OPC_QUALITY_BAD = 0x00;
inline constexpr uint32_t OPC_QUALITY_GOOD = 0xC0;

enum OPCHDA_BROWSETYPE : int32_t { OPCHDA_BRANCH = 1, OPCHDA_LEAF = 2, OPCHDA_FLAT = 3, OPCHDA_ITEMS = 4 };
enum OPCHDA_BROWSEDIRECTION : int32_t { OPCHDA_BROWSE_UP = 1, OPCHDA_BROWSE_DOWN = 2, OPCHDA_BROWSE_DIRECT = 3 };

inline constexpr mav::com::IID IID_IOPCHDA_Server = mav::com::MakeGuid("{1F1217B0-DEE0-11D2-A5E5-000086339399}");
inline constexpr mav::com::IID IID_IOPCHDA_Browser = mav::com::MakeGuid("{1F1217B1-DEE0-11D2-A5E5-000086339399}");
inline constexpr mav::com::IID IID_IOPCHDA_SyncRead = mav::com::MakeGuid("{1F1217B2-DEE0-11D2-A5E5-000086339399}");
inline constexpr mav::com::IID IID_IOPCHDA_AsyncRead = mav::com::MakeGuid("{1F1217B5-DEE0-11D2-A5E5-000086339399}");
inline constexpr mav::com::IID IID_IOPCHDA_DataCallback =
    mav::com::MakeGuid("{1F1217B9-DEE0-11D2-A5E5-000086339399}");
inline constexpr mav::com::IID IID_IOPCCommon = mav::com::MakeGuid("{F31DFDE2-07B6-11D2-B2D8-0060083BA1FB}");
inline constexpr mav::com::IID IID_IOPCShutdown = mav::com::MakeGuid("{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}");
//! The component category of OPC HDA servers.
inline constexpr mav::com::GUID CATID_OPCHDAServer10 = mav::com::MakeGuid("{7DE5B060-E089-11D2-A5E6-000086339399}");

//! A file time: 100 ns ticks since 1 January 1601 (UTC).
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
  uint64_t Ticks() const { return (uint64_t(dwHighDateTime) << 32) | dwLowDateTime; }
  static FILETIME FromTicks(uint64_t ticks) {
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
  }
  bool operator==(const FILETIME&) const = default;
};

//! A time of a read: a relative time text when bString, else the file time.
struct OPCHDA_TIME {
  bool bString = false;
  QString szTime;
  FILETIME ftTime;
};

//! Walks the server's address space for a client.
struct IOPCHDA_Browser : mav::com::IUnknown {
  static constexpr const mav::com::IID& Iid = IID_IOPCHDA_Browser;
  //! Names of the kind at the current position; S_FALSE when there are none.
  virtual HRESULT GetEnum(OPCHDA_BROWSETYPE BrowseType, QStringList& Names) = 0;
  //! Moves up, down to a branch or directly to a path.
  virtual HRESULT ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION BrowseDirection, const QString& String) = 0;
  //! The item identifier of a leaf at the current position.
  virtual HRESULT GetItemID(const QString& Node, QString& ItemID) = 0;
  //! The current position.
  virtual HRESULT GetBranchPosition(QString& BranchPos) = 0;

protected:
  ~IOPCHDA_Browser() = default;
};

//! The values of one item of a raw read.
struct OPCHDA_ITEM {
  uint32_t hClient = 0;
  uint32_t haAggregate = 0;
  int32_t dwCount = 0;
  std::vector<FILETIME> pftTimeStamps;
  std::vector<uint32_t> pdwQualities;
  std::vector<mav::com::Variant> pvDataValues;
};

//! The values of one attribute of an item.
struct OPCHDA_ATTRIBUTE {
  uint32_t hClient = 0;
  int32_t dwNumValues = 0;
  uint32_t dwAttributeID = 0;
  std::vector<FILETIME> ftTimeStamps;
  std::vector<mav::com::Variant> vAttributeValues;
};

//! An attribute the server offers.
struct OPCHDA_ITEMATTR {
  uint32_t dwAttrID = 0;
  QString szAttrName;
  QString szAttrDesc;
  uint16_t vtAttrDataType = 0;
};

enum OPCHDA_SERVERSTATUS : int32_t { OPCHDA_UP = 1, OPCHDA_DOWN = 2, OPCHDA_INDETERMINATE = 3 };

struct OPCHDA_STATUS {
  OPCHDA_SERVERSTATUS wStatus = OPCHDA_INDETERMINATE;
  FILETIME ftCurrentTime;
  FILETIME ftStartTime;
  uint16_t wMajorVersion = 0;
  uint16_t wMinorVersion = 0;
  uint16_t wBuildNumber = 0;
  uint32_t dwMaxReturnValues = 0;
  QString szStatusString;
  QString szVendorInfo;
};

//! Common members of OPC servers. Outputs are pointers: a null one is refused.
struct IOPCCommon : mav::com::IUnknown {
  static constexpr const mav::com::IID& Iid = IID_IOPCCommon;
  virtual HRESULT SetLocaleID(mav::com::LCID Locale) = 0;
  virtual HRESULT GetLocaleID(mav::com::LCID* Locale) = 0;
  virtual HRESULT QueryAvailableLocaleIDs(std::vector<mav::com::LCID>* Locales) = 0;
  virtual HRESULT GetErrorString(HRESULT Error, QString* Text) = 0;
  virtual HRESULT SetClientName(const QString* Name) = 0;

protected:
  ~IOPCCommon() = default;
};

struct IOPCHDA_Server : mav::com::IUnknown {
  static constexpr const mav::com::IID& Iid = IID_IOPCHDA_Server;
  virtual HRESULT GetItemAttributes(std::vector<OPCHDA_ITEMATTR>* Attributes) = 0;
  //! Aggregate ids, names and descriptions.
  virtual HRESULT GetAggregates(std::vector<uint32_t>* Ids, QStringList* Names, QStringList* Descriptions) = 0;
  virtual HRESULT GetHistorianStatus(OPCHDA_STATUS* Status) = 0;
  virtual HRESULT GetItemHandles(const QStringList& ItemIDs, const std::vector<uint32_t>& ClientHandles,
                                 std::vector<uint32_t>* ServerHandles, std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReleaseItemHandles(const std::vector<uint32_t>& ServerHandles, std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ValidateItemIDs(const QStringList& ItemIDs, std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT CreateBrowse(const std::vector<uint32_t>& AttrIDs, const std::vector<int32_t>& Operators,
                               const std::vector<mav::com::Variant>& Filters, IOPCHDA_Browser** Browser,
                               std::vector<HRESULT>* Errors) = 0;

protected:
  ~IOPCHDA_Server() = default;
};

struct IOPCHDA_SyncRead : mav::com::IUnknown {
  static constexpr const mav::com::IID& Iid = IID_IOPCHDA_SyncRead;
  virtual HRESULT ReadRaw(OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime, uint32_t NumValues, bool Bounds,
                          const std::vector<uint32_t>& ServerHandles, std::vector<OPCHDA_ITEM>* Items,
                          std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReadProcessed(OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime, FILETIME ResampleInterval,
                                const std::vector<uint32_t>& ServerHandles, const std::vector<uint32_t>& Aggregates,
                                std::vector<OPCHDA_ITEM>* Items, std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReadAtTime(const std::vector<FILETIME>& TimeStamps, const std::vector<uint32_t>& ServerHandles,
                             std::vector<OPCHDA_ITEM>* Items, std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReadModified(OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime, uint32_t NumValues,
                               const std::vector<uint32_t>& ServerHandles, std::vector<OPCHDA_ITEM>* Items,
                               std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReadAttribute(OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime, uint32_t ServerHandle,
                                const std::vector<uint32_t>& AttrIDs, std::vector<OPCHDA_ATTRIBUTE>* Values,
                                std::vector<HRESULT>* Errors) = 0;

protected:
  ~IOPCHDA_SyncRead() = default;
};

struct IOPCHDA_AsyncRead : mav::com::IUnknown {
  static constexpr const mav::com::IID& Iid = IID_IOPCHDA_AsyncRead;
  virtual HRESULT ReadRaw(uint32_t TransactionID, OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime, uint32_t NumValues,
                          bool Bounds, const std::vector<uint32_t>& ServerHandles, uint32_t* CancelID,
                          std::vector<HRESULT>* Errors) = 0;
  //! UpdateInterval: a signed count of 100 ns units.
  virtual HRESULT AdviseRaw(uint32_t TransactionID, OPCHDA_TIME* StartTime, FILETIME UpdateInterval,
                            const std::vector<uint32_t>& ServerHandles, uint32_t* CancelID,
                            std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReadProcessed(uint32_t TransactionID, OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime,
                                FILETIME ResampleInterval, const std::vector<uint32_t>& ServerHandles,
                                const std::vector<uint32_t>& Aggregates, uint32_t* CancelID,
                                std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT AdviseProcessed(uint32_t TransactionID, OPCHDA_TIME* StartTime, FILETIME ResampleInterval,
                                  const std::vector<uint32_t>& ServerHandles, const std::vector<uint32_t>& Aggregates,
                                  uint32_t NumIntervals, uint32_t* CancelID, std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReadAtTime(uint32_t TransactionID, const std::vector<FILETIME>& TimeStamps,
                             const std::vector<uint32_t>& ServerHandles, uint32_t* CancelID,
                             std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReadModified(uint32_t TransactionID, OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime,
                               uint32_t NumValues, const std::vector<uint32_t>& ServerHandles, uint32_t* CancelID,
                               std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT ReadAttribute(uint32_t TransactionID, OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime,
                                uint32_t ServerHandle, const std::vector<uint32_t>& AttrIDs, uint32_t* CancelID,
                                std::vector<HRESULT>* Errors) = 0;
  virtual HRESULT Cancel(uint32_t CancelID) = 0;

protected:
  ~IOPCHDA_AsyncRead() = default;
};

//! The client's sink of asynchronous results.
struct IOPCHDA_DataCallback : mav::com::IUnknown {
  static constexpr const mav::com::IID& Iid = IID_IOPCHDA_DataCallback;
  virtual HRESULT OnDataChange(uint32_t TransactionID, HRESULT Status, const std::vector<OPCHDA_ITEM>& Items,
                               const std::vector<HRESULT>& Errors) = 0;
  virtual HRESULT OnReadComplete(uint32_t TransactionID, HRESULT Status, const std::vector<OPCHDA_ITEM>& Items,
                                 const std::vector<HRESULT>& Errors) = 0;
  virtual HRESULT OnReadAttributeComplete(uint32_t TransactionID, HRESULT Status, uint32_t ClientHandle,
                                          const std::vector<OPCHDA_ATTRIBUTE>& Values,
                                          const std::vector<HRESULT>& Errors) = 0;
  virtual HRESULT OnCancelComplete(uint32_t CancelID) = 0;

protected:
  ~IOPCHDA_DataCallback() = default;
};

//! The client's sink of the server's shutdown.
struct IOPCShutdown : mav::com::IUnknown {
  static constexpr const mav::com::IID& Iid = IID_IOPCShutdown;
  virtual HRESULT ShutdownRequest(const QString& Reason) = 0;

protected:
  ~IOPCShutdown() = default;
};

}  // namespace mav::hda
