#pragma once
// The OPC HDA interfaces the server publishes, as abstract classes over the automation runtime,
// with the standard's identifiers, result codes, attribute ids, browse kinds and quality words.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "runtime/guid.h"
#include "runtime/hresult.h"
#include "runtime/unknown.h"

namespace mav::hda {

using mav::com::HRESULT;

inline constexpr HRESULT OPC_E_INVALIDHANDLE = mav::com::MakeHResult(0xC0040001u);
inline constexpr HRESULT OPC_E_INVALIDATTRID = mav::com::MakeHResult(0xC004100Cu);
inline constexpr HRESULT OPC_S_NODATA = mav::com::MakeHResult(0x40041002u);
inline constexpr HRESULT OPC_S_CURRENTVALUE = mav::com::MakeHResult(0x40041005u);
inline constexpr HRESULT OPC_W_NOFILTER = mav::com::MakeHResult(0x8004100Au);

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

}  // namespace mav::hda
