#pragma once
// The family "Внешние архивы Телвара": external archives that a controller keeps itself (remote
// component version 1). Periodic archives go by device and period; event archives by archive
// number and a key that the controller hands out with every answer. Node times travel unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "collector/read_external_base.h"

namespace mavArc {

//! "Внешние архивы Телвара".
class TmavArcReadSystemExt2 : public TmavArcReadSystemExtBase {
public:
  TmavArcReadSystemExt2();
  uint8_t GetKind() override { return 2; }
  //! The storage's book of the controllers' external read configurations.
  void LoadConfig() override;
  //! One configuration item; an item without parameters creates nothing unless it is of events.
  void AddArc(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc, int32_t NDevice,
              TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead, int32_t ServerClass,
              int32_t Id, std::unique_ptr<TmavArcListInt> ParList, bool Active);
};

class TmavArcReadServerExt2 : public TmavArcReadServerExtBase {
public:
  using TmavArcReadServerExtBase::TmavArcReadServerExtBase;
  //! Version 1 only.
  bool IsVersionSupported() override { return RemoteVersion == 1; }
  //! Node times are summer-shifted storage times, whatever the version.
  mav::TDateTime TimeFromNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeToNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeFromStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeToStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  //! Events by archive number only; periodic archives by kind, device and period.
  TmavArcReadArcExtBase* FindArc(uint8_t kind, int32_t device, int32_t NArc, TmavArcEnumTypePeriod typePeriod,
                                 int32_t period) override;

protected:
  bool ReadEntryHeader(TmavArcReadNetData& answer, TmavArcReadExtEntry& entry) override;
  bool HandleFamilyResult(TmavArcReadArcExtBase* arc, const TmavArcReadExtEntry& entry, bool& endEarly) override;
  bool UnknownCommandStops() const override { return false; }
  std::string KeyText(const TmavArcReadExtEntry& entry) const override;
};

//! The marks of the family carry a key besides the time.
class TmavArcReadArcExt2 : public TmavArcReadArcExtBase {
public:
  using TmavArcReadArcExtBase::TmavArcReadArcExtBase;
  void SetSelectiveRead(bool value) override;
  //! The user's read time into the mark.
  void SetLastReadTime(mav::TDateTime t) override;
  //! The active flag into the read configuration.
  void SaveActive() override;
  //! The position of this run, else the mark's time, else the first read time.
  mav::TDateTime GetLastRecordTime() override;
  void SaveLastRecordTime(mav::TDateTime t) override;

  //! The key of the read position: of the last event entry handled (0 for periodic entries).
  int32_t NextKey = 0;
  //! The user set the read time; cleared by an event entry with records.
  bool PositionSetByUser = false;

protected:
  bool HasConfig() override;
  std::function<void(TmavArcBase* archive)> MarkWrite(int32_t IdConfig, mav::TDateTime t, int32_t key) override;
  void KeepKey(int32_t key) override { NextKey = key; }
};

class TmavArcReadPeriodicArcExt2 : public TmavArcReadArcExt2 {
public:
  using TmavArcReadArcExt2::TmavArcReadArcExt2;
  TmavArcBase* GetArchive() override;
  //! 14 + n bytes, the start time unchanged and the bare period code.
  bool BuildRequest(mav::TDateTime start, std::vector<uint8_t>& request) override;
  std::string GetKindText() override { return KindText(true); }
};

class TmavArcReadPeriodicAnalogArcExt2 : public TmavArcReadPeriodicArcExt2 {
public:
  using TmavArcReadPeriodicArcExt2::TmavArcReadPeriodicArcExt2;
  void ReadRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t) override;
};

class TmavArcReadPeriodicCounterArcExt2 : public TmavArcReadPeriodicArcExt2 {
public:
  using TmavArcReadPeriodicArcExt2::TmavArcReadPeriodicArcExt2;
  void ReadRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t) override;
};

class TmavArcReadNoPeriodicArcExt2 : public TmavArcReadArcExt2 {
public:
  using TmavArcReadArcExt2::TmavArcReadArcExt2;
  TmavArcBase* GetArchive() override;
  //! Always 14 bytes: the archive number, the key and the start time.
  bool BuildRequest(mav::TDateTime start, std::vector<uint8_t>& request) override;
  std::string GetKindText() override { return KindText(false); }

  //! The key of the next request (set with its start time).
  int32_t RequestKey = 0;

protected:
  mav::TDateTime ChooseStart(std::string& keyText) override;
};

class TmavArcReadEventArcExt2 : public TmavArcReadNoPeriodicArcExt2 {
public:
  using TmavArcReadNoPeriodicArcExt2::TmavArcReadNoPeriodicArcExt2;
  //! 10-byte records with their own time and device.
  void ReadRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t) override;
};

}  // namespace mavArc
