#pragma once
// The family "Архивы внешних устройств": periodic and event archives of the devices attached to a
// controller (remote component versions 1 to 3), read by device, archive number and period.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "collector/read_external_base.h"

namespace mavArc {

//! "Архивы внешних устройств".
class TmavArcReadSystemExt : public TmavArcReadSystemExtBase {
public:
  TmavArcReadSystemExt();
  uint8_t GetKind() override { return 1; }
  //! The storage's book of external read configurations.
  void LoadConfig() override;
  //! One configuration item; an item without parameters creates nothing.
  void AddArc(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc, int32_t NDevice,
              TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead, int32_t ServerClass,
              int32_t Id, std::unique_ptr<TmavArcListInt> ParList, bool Active);
};

class TmavArcReadServerExt : public TmavArcReadServerExtBase {
public:
  using TmavArcReadServerExtBase::TmavArcReadServerExtBase;
  //! Versions 1 to 3.
  bool IsVersionSupported() override;
  //! Versions 0 and 1 keep summer-shifted times on the node, 2 and 3 in the storage.
  mav::TDateTime TimeFromNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeToNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeFromStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeToStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  //! Events by device and number; periodic archives by kind, device, number and period (the
  //! number only from version 3, below which it does not travel).
  TmavArcReadArcExtBase* FindArc(uint8_t kind, int32_t device, int32_t NArc, TmavArcEnumTypePeriod typePeriod,
                                 int32_t period) override;

  //! The entry being read has controller time zero (its event records carry their own time).
  bool EntryTimeZero = false;

protected:
  bool ReadEntryHeader(TmavArcReadNetData& answer, TmavArcReadExtEntry& entry) override;
  bool HandleFamilyResult(TmavArcReadArcExtBase* arc, const TmavArcReadExtEntry& entry, bool& endEarly) override;
  bool UnknownCommandStops() const override { return true; }
};

//! The marks of the family carry a time.
class TmavArcReadArcExt : public TmavArcReadArcExtBase {
public:
  using TmavArcReadArcExtBase::TmavArcReadArcExtBase;
  //! The user's read time into the mark.
  void SetLastReadTime(mav::TDateTime t) override;
  //! The active flag into the read configuration.
  void SaveActive() override;
  //! The position of this run, else the mark's time, else the first read time.
  mav::TDateTime GetLastRecordTime() override;
  void SaveLastRecordTime(mav::TDateTime t) override;

protected:
  bool HasConfig() override;
  std::function<void(TmavArcBase* archive)> MarkWrite(int32_t IdConfig, mav::TDateTime t, int32_t key) override;
};

class TmavArcReadPeriodicArcExt : public TmavArcReadArcExt {
public:
  using TmavArcReadArcExt::TmavArcReadArcExt;
  TmavArcBase* GetArchive() override;
  //! 14 + n bytes; the archive number in the period byte's high nibble from version 3.
  bool BuildRequest(mav::TDateTime start, std::vector<uint8_t>& request) override;
  std::string GetKindText() override { return KindText(true); }
};

class TmavArcReadPeriodicAnalogArcExt : public TmavArcReadPeriodicArcExt {
public:
  using TmavArcReadPeriodicArcExt::TmavArcReadPeriodicArcExt;
  void ReadRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t) override;
};

class TmavArcReadPeriodicCounterArcExt : public TmavArcReadPeriodicArcExt {
public:
  using TmavArcReadPeriodicArcExt::TmavArcReadPeriodicArcExt;
  void ReadRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t) override;
};

class TmavArcReadNoPeriodicArcExt : public TmavArcReadArcExt {
public:
  using TmavArcReadArcExt::TmavArcReadArcExt;
  TmavArcBase* GetArchive() override;
  //! 12 + n bytes.
  bool BuildRequest(mav::TDateTime start, std::vector<uint8_t>& request) override;
  std::string GetKindText() override { return KindText(false); }
};

class TmavArcReadEventArcExt : public TmavArcReadNoPeriodicArcExt {
public:
  using TmavArcReadNoPeriodicArcExt::TmavArcReadNoPeriodicArcExt;
  //! 3-byte records, or 9-byte records with their own time when the entry time is zero.
  void ReadRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t) override;
};

}  // namespace mavArc
