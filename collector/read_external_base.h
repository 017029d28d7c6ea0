#pragma once
// What the two families of external archives share: archives that a controller keeps beside its
// own (those of devices behind it and its own external archives). A server gathers the requests
// of its archives due at one moment into one data request; every entry of the answer is matched
// to its archive by kind, device, number and period, and its result code decides what follows.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/opc_quality.h"
#include "collector/read_base.h"
#include "storage/arc_list_int.h"

namespace mavArc {

class TmavArcReadArcExtBase;

//! One answer entry's header, as far as the family's layout carries it.
struct TmavArcReadExtEntry {
  uint8_t Command = 0;
  int32_t Device = 0;
  int32_t NArc = 0;
  uint8_t Result = 0;
  uint32_t Count = 0;
  //! The entry time in the storage's terms (after TimeFromNode where the family converts).
  mav::TDateTime Time = 0;
  TmavArcEnumTypePeriod TypePeriod = tpNone;
  int32_t Period = 0;
  //! The key of an event entry of the controllers' external archives; 0 otherwise.
  int32_t Key = 0;
  bool HasKey = false;
};

//! The system of an external family.
class TmavArcReadSystemExtBase : public TmavArcReadSystem {};

//! A controller of an external family: its requests gathered, its answers entry by entry.
class TmavArcReadServerExtBase : public TmavArcReadServerStickData {
public:
  using TmavArcReadServerStickData::TmavArcReadServerStickData;

  //! Every archive asks at once (an interval alarm of 0 ms).
  void HandleConnectAnswer(const uint8_t* data, int32_t length) override;
  //! The archive with exactly these five values, searched from the last; null when absent.
  TmavArcReadArcExtBase* FindArcForItem(TmavArcEnumTypeArc TypeArc, int32_t NArc, int32_t NDevice,
                                        TmavArcEnumTypePeriod TypePeriod, int32_t Period);
  //! The wire's period code is the period type less one; unknown codes give type 0.
  static TmavArcEnumTypePeriod PeriodCodeToType(uint8_t code);
  //! Type 0 and unknown types give code 0.
  static uint8_t PeriodTypeToCode(TmavArcEnumTypePeriod typePeriod);
  //! The answer loop over the entries, then the re-arming pass.
  void HandleStickAnswer(TmavArcReadNetData& answer) override;
  //! The family's match of an answer entry to its archive.
  virtual TmavArcReadArcExtBase* FindArc(uint8_t kind, int32_t device, int32_t NArc, TmavArcEnumTypePeriod typePeriod,
                                         int32_t period) = 0;
  //! The archive at the index.
  TmavArcReadArcExtBase* GetArcExt(int index) const;

protected:
  //! Reads the family's header behind the command byte into the entry; false when the entry ends
  //! the handling here (the family has written its entry).
  virtual bool ReadEntryHeader(TmavArcReadNetData& answer, TmavArcReadExtEntry& entry) = 0;
  //! The family's own result codes; true when the code was handled. endEarly drops the rest of
  //! the packet and skips the re-arming pass.
  virtual bool HandleFamilyResult(TmavArcReadArcExtBase* arc, const TmavArcReadExtEntry& entry, bool& endEarly) = 0;
  //! Whether an unknown command byte stops the server.
  virtual bool UnknownCommandStops() const = 0;
  //! The text after the entry time in the messages of results 1 and 64.
  virtual std::string KeyText(const TmavArcReadExtEntry& entry) const { return {}; }
  //! Of the archives that match an entry, first to last, the one whose request (current or
  //! superseded) comes first in the request being answered, as entries answer the requests of
  //! archives they cannot tell apart in turn; without one, the first that matches.
  TmavArcReadArcExtBase* PickArc(const std::function<bool(TmavArcReadArcExtBase&)>& matches);

private:
  //! Handles one entry's result; false when the rest of the packet is dropped.
  bool HandleResult(TmavArcReadArcExtBase* arc, TmavArcReadNetData& answer, const TmavArcReadExtEntry& entry,
                    bool& endEarly);
  //! The re-arming pass; stale: the handling stopped at an entry that answers no current request.
  void Rearm(bool stale);
  // The handling of an answer stopped at an entry the write cache had no room for.
  bool CutForRoom = false;
};

//! One external archive: kind, device, number, period and the parameter numbers to read.
class TmavArcReadArcExtBase : public TmavArcReadArc {
public:
  TmavArcReadArcExtBase(TmavArcReadServerExtBase* Server, TmavArcEnumTypeArc TypeArc, int32_t NArc, int32_t NDevice,
                        TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead,
                        int32_t IdConfig, std::unique_ptr<TmavArcListInt> ParList, bool Active);

  //! 1 periodic analog, 2 periodic counter, 3 events.
  TmavArcEnumTypeArc GetTypeArc() override { return TypeArc; }
  //! The request's kind byte.
  uint8_t GetKindCode() const { return static_cast<uint8_t>(TypeArc); }
  //! "%d:%s%d:%s:%d": the server's node, the family letter, the device (NDevice for 0), the kind
  //! letter and the parameter number; empty for another kind.
  std::string MakeParCode(int32_t NPar, int32_t device, const std::string& letter);
  //! Takes the list, freeing the one held.
  void SetParList(std::unique_ptr<TmavArcListInt> list);
  const TmavArcListInt& GetParList() const { return *ParList; }
  //! The storage's missing-days window for the archive, or 1.1.1980.
  mav::TDateTime GetFirstReadTime() override;
  //! The server's name, the kind, the period, the device, the number and the read period.
  std::string GetName() override;
  //! Forgets the read position first.
  void SetSelectiveRead(bool value) override;
  //! The read alarm: checks, the start time, the request into the server's gathering.
  void ReadNow(mav::TDateTime fireTime) override;
  //! The family's records of an entry.
  virtual void ReadRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t) = 0;
  //! The family's request from a start time; false when the configuration cannot travel in the
  //! request's byte-wide fields.
  virtual bool BuildRequest(mav::TDateTime start, std::vector<uint8_t>& request) = 0;
  //! Keeps the read position and writes it into the family's marks (key for keyed entries).
  void SaveReadPosition(mav::TDateTime t, int32_t key);

  //! Set once an answer entry stored a read position since the archive started.
  bool PositionKnown() const { return FamilyFlag; }
  //! Forgets this run's position too.
  void ForgetPosition() override;

  //! The archive number on the device.
  int32_t NArc;
  //! The device behind the controller.
  int32_t NDevice;
  TmavArcEnumTypeArc TypeArc;
  //! The result of the entry handled last in the answer being read; 255 for none.
  uint8_t LastResult = 255;
  //! The time that the next answer should follow.
  mav::TDateTime NextTime = 0;
  //! NextTime (and the key) is where the records this run took got to, outside a selective read.
  //! Kept over a stop and start of the archive: its mark may still wait in the write cache.
  bool RunPosition = false;
  //! The latest own time of the records of an entry without a time of its own (0 for none): the
  //! read position follows it rather than the entry's zero time.
  mav::TDateTime RecordsOwnTime = 0;

protected:
  //! Whether the family's configuration book holds IdConfig.
  virtual bool HasConfig() = 0;
  //! The start time of the next request (before AdjustReadStart) and the text after it in the
  //! request message.
  virtual mav::TDateTime ChooseStart(std::string& keyText);
  //! The family's write of a mark inside the archive's transaction (its database errors
  //! swallowed); it holds nothing of this object.
  virtual std::function<void(TmavArcBase* archive)> MarkWrite(int32_t IdConfig, mav::TDateTime t, int32_t key) = 0;
  //! The key part of the read position (the controllers' external archives keep it).
  virtual void KeepKey(int32_t key) {}
  TmavArcReadServerExtBase* ServerExt() const { return static_cast<TmavArcReadServerExtBase*>(Server); }
  //! The periodic request of both families: the node's start time, the period byte with the
  //! archive number in its high nibble when packed; false when a field cannot travel.
  bool BuildPeriodicRequest(mav::TDateTime nodeTime, bool packNArc, std::vector<uint8_t>& request);
  //! Every parameter number fits its byte and their count the count byte.
  bool ParsFitBytes() const;
  //! The parameter numbers, a byte each.
  void AppendPars(std::vector<uint8_t>& request) const;
  //! The count message after the records.
  void RecordsMessage(uint32_t count, mav::TDateTime t);
  //! The storage's periodic archive of the kind and period; null without a storage.
  TmavArcBase* PeriodicArchive();
  //! The storage's non-periodic archive of the kind; null without a storage.
  TmavArcBase* NoPeriodicArchive();
  //! Periodic analog records (parameter, float value, filling) under the family letter, then
  //! the count message.
  void ReadAnalogRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t, const std::string& letter);
  //! Periodic counter records (parameter, 32-bit value, filling), likewise.
  void ReadCounterRecords(TmavArcReadNetData& answer, uint32_t count, mav::TDateTime t, const std::string& letter);
  //! The storage's kind name and the period ("???" without one), or the kind name alone.
  std::string KindText(bool periodic);

  std::unique_ptr<TmavArcListInt> ParList;
};

//! Controller time from the packet (6 bytes).
mav::TDateTime mavArcReadExtTime(TmavArcReadNetData& answer, bool* zero = nullptr);
//! Appends a controller time (6 bytes).
void mavArcReadExtPutTime(std::vector<uint8_t>& request, mav::TDateTime t);
//! The state word of an event: the state and the quality (bit 14 alarmed, bit 15 bad).
void mavArcReadExtSplitState(uint16_t word, uint16_t& state, TmavOPCQuality& quality);

}  // namespace mavArc
