#pragma once
// The controller archive read family: the periodic analog, periodic counter and event archives
// that the controllers keep themselves. A server per controller, instance and service class learns
// the controller's archive and parameter lists, matches them with the read configuration and the
// storage, and its archives ask for records from their last-read marks portion by portion; the
// values go to the storage and, when the settings ask, to the drop files.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collector/controller_records.h"
#include "collector/drop_files.h"
#include "collector/read_base.h"

namespace mavArc {

class TmavArcReadArcStd;
class TmavArcReadLastStd;

//! Default service classes of the archive kinds.
inline constexpr int32_t mavArcStdClassAnalog = 33285;
inline constexpr int32_t mavArcStdClassCounter = 33292;
inline constexpr int32_t mavArcStdClassEvent = 33282;
//! The default service class of a kind; 0 for a kind the family does not read.
int32_t mavArcStdDefaultClass(TmavArcEnumTypeArc kind);

class TmavArcReadSystemStd : public TmavArcReadSystem {
public:
  TmavArcReadSystemStd();
  uint8_t GetKind() override { return 0; }
  void LoadConfig() override;
  //! The server of La, instance and the kind's default service class, or null.
  class TmavArcReadServerStd* FindServerOfKind(int32_t La, int32_t InstN, TmavArcEnumTypeArc kind);
};

class TmavArcReadServerStd : public TmavArcReadServer {
public:
  TmavArcReadServerStd(TmavArcReadSystem* system, TmavArcEnumTypeArc typeArc, int32_t LADest, int32_t InstN,
                       int32_t ServerClass);

  bool IsVersionSupported() override;
  void OnDataRecv(const uint8_t* data, int32_t length) override;
  std::string GetName() override;
  mav::TDateTime TimeFromNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeToNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeFromStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeToStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;

  //! Matching of versions 3 and 4, and of version 2.
  virtual void MatchArchives() = 0;
  virtual void MatchArchivesV2() = 0;
  virtual void OnArchiveDetails(TmavArcReadNetData& answer) = 0;
  virtual void OnParamListV2(TmavArcReadNetData& answer) = 0;
  //! The archive's decoding layout.
  virtual TmavArcStdLayout GetLayout();

  //! The archive of that number (from the last), or null.
  TmavArcReadArcStd* FindArcByNumber(uint8_t number);
  TmavArcReadArcStd* GetArcStd(int index) const;
  //! The name of the server's archive kind in the storage.
  std::string TypeArcName();

  uint32_t ArcListStamp = 0;
  bool Shift = true;
  TmavArcEnumTypeArc TypeArc;

protected:
  //! Starts an archive's read with its period and creation stamp.
  void StartArc(TmavArcReadArcStd* arc, TmavArcEnumTypePeriod typePeriod, int32_t period, uint32_t timeCreate);
  //! A new session: every archive waits to be matched with its lists again.
  void ForgetMatching();
  //! List answers still awaited in this connection: matching waits for the last of them. The
  //! stamps are kept once their lists came.
  int PendingLists = 0;
  uint32_t NewArcListStamp = 0;
  uint32_t NewParListStamp = 0;
};

class TmavArcReadServerPeriodicStd : public TmavArcReadServerStd {
public:
  using TmavArcReadServerStd::TmavArcReadServerStd;
  void HandleConnectAnswer(const uint8_t* data, int32_t length) override;
  void MatchArchives() override;
  virtual void OnParamList(TmavArcReadNetData& answer) = 0;

  uint32_t ParListStamp = 0;
  //! Archive descriptions of versions 3 and 4.
  TmavArcReadCfgContainer<8> Descriptions;
  //! Archive creation stamps of version 2.
  TmavArcReadCfgContainer<5> CreateStamps;

protected:
  //! Version-2 matching with the period of an archive number (false: no such item); ready tells
  //! that every list of the version is there.
  void MatchV2(const std::function<bool(uint8_t, TmavArcEnumTypePeriod&, int32_t&)>& period, bool ready);
};

class TmavArcReadServerAnalogStd : public TmavArcReadServerPeriodicStd {
public:
  TmavArcReadServerAnalogStd(TmavArcReadSystem* system, int32_t LADest, int32_t InstN, int32_t ServerClass)
      : TmavArcReadServerPeriodicStd(system, taPeriodicAnalog, LADest, InstN, ServerClass) {}
  void MatchArchivesV2() override;
  void OnArchiveDetails(TmavArcReadNetData& answer) override;
  void OnParamListV2(TmavArcReadNetData& answer) override;
  void OnParamList(TmavArcReadNetData& answer) override;
  TmavArcStdLayout GetLayout() override;

  TmavArcReadCfgContainer<3> Pars;
  TmavArcReadCfgContainer<2> ParsV2;
  TmavArcReadCfgContainer<5> PeriodsV2;
};

class TmavArcReadServerCountStd : public TmavArcReadServerPeriodicStd {
public:
  TmavArcReadServerCountStd(TmavArcReadSystem* system, int32_t LADest, int32_t InstN, int32_t ServerClass)
      : TmavArcReadServerPeriodicStd(system, taPeriodicCounter, LADest, InstN, ServerClass) {}
  void MatchArchivesV2() override;
  void OnArchiveDetails(TmavArcReadNetData& answer) override;
  void OnParamListV2(TmavArcReadNetData& answer) override;
  void OnParamList(TmavArcReadNetData& answer) override;
  TmavArcStdLayout GetLayout() override;

  TmavArcReadCfgContainer<2> Pars;
  TmavArcReadCfgContainer<2> ParsV2;
  TmavArcReadCfgContainer<6> PeriodsV2;
};

class TmavArcReadServerNoPeriodicStd : public TmavArcReadServerStd {
public:
  using TmavArcReadServerStd::TmavArcReadServerStd;
  void HandleConnectAnswer(const uint8_t* data, int32_t length) override;
  void MatchArchives() override;

  //! Archive items of versions 3 and 4, and of version 2.
  TmavArcReadCfgContainer<5> Items;
  TmavArcReadCfgContainer<9> ItemsV2;
};

class TmavArcReadServerEventStd : public TmavArcReadServerNoPeriodicStd {
public:
  TmavArcReadServerEventStd(TmavArcReadSystem* system, int32_t LADest, int32_t InstN, int32_t ServerClass)
      : TmavArcReadServerNoPeriodicStd(system, taEvent, LADest, InstN, ServerClass) {}
  void MatchArchivesV2() override;
  void OnArchiveDetails(TmavArcReadNetData& answer) override;
  void OnParamListV2(TmavArcReadNetData&) override {}

  TmavArcReadCfgContainer<5> Details;
};

class TmavArcReadArcStd : public TmavArcReadArc {
public:
  TmavArcReadArcStd(const std::string& PeriodRead, uint8_t NArc, int32_t IdConfig, TmavArcReadServerStd* Server,
                    bool Active);
  ~TmavArcReadArcStd() override;
  void ForgetPosition() override {
    PosValid = false;
    TmavArcReadArc::ForgetPosition();
  }

  void ReadNow(mav::TDateTime fireTime) override;
  void SetSelectiveRead(bool value) override;
  void SetLastReadTime(mav::TDateTime t) override;
  void SaveActive() override;
  TmavArcEnumTypeArc GetTypeArc() override { return StdServer()->TypeArc; }
  mav::TDateTime GetLastRecordTime() override;
  void SaveLastRecordTime(mav::TDateTime t) override;
  std::string GetName() override;
  void SetReading(bool value) override;
  void SystemTimeChanged() override;

  //! Decodes and writes n records of length recordLength; firstTime takes the time of the record
  //! read first.
  virtual void ReadRecords(TmavArcReadNetData& packet, int32_t n, int32_t recordLength, mav::TDateTime& firstTime) = 0;

  TmavArcReadServerStd* StdServer() const { return static_cast<TmavArcReadServerStd*>(Server); }
  //! The configuration's last-read mark, or null.
  TmavArcReadLastStd* Mark();
  //! The read position: what this archive last wrote as its mark (the storage's write may still
  //! wait for its records), else the stored mark; false without either.
  bool Position(int32_t& nextKey, uint32_t& lastRecordTime);
  //! The answer to a records request.
  void OnRecords(TmavArcReadNetData& answer);

  uint8_t NArc;
  //! Matched with the lists the controller gave in this session: only then does it ask for
  //! records, whose layout those lists give.
  bool Matched = false;
  bool PositionSet = false;
  int32_t SelectiveNextKey = -1;
  uint32_t TimeCreate = 0;
  mav::TmavTimerAlarmHandle DropAlarmId;

protected:
  //! Opens the drop file for an answer; false when none is wanted or it failed.
  bool OpenDrop();
  void CloseDrop();
  //! Appends a record when the drop file is open and the time passes the saver's filter.
  void WriteDrop(const TmavArcDropBlock& block, mav::TDateTime t, bool eventText);
  //! Whether values also go to the storage.
  static bool WriteToStorage();
  //! Writes the mark of the archive with the records before it (TmavArcReadMarkError when the write
  //! fails and the records are written synchronously).
  void StoreMark(int32_t nextKey, uint32_t lastRecordTime);
  //! The drop files' hand-over alarm.
  void HandOver();
  //! The controller's numbers for the drop records.
  TmavArcDropSource DropSource() const;
  //! The history's "dd.mm.yy hh:mm:ss" of a controller time.
  std::string StorageText(mav::TDateTime t);
  //! The closing message or warning of an answer.
  void Report(int32_t count, mav::TDateTime first, mav::TDateTime last, bool any);

  std::unique_ptr<TmavArcDropFile> Drop;
  bool PosValid = false;
  int32_t PosNextKey = -1;
  uint32_t PosLastRecord = 0;
};

class TmavArcReadPeriodicArcStd : public TmavArcReadArcStd {
public:
  using TmavArcReadArcStd::TmavArcReadArcStd;
  TmavArcBase* GetArchive() override;
  mav::TDateTime GetFirstReadTime() override;
  std::string GetKindText() override;

protected:
  //! An answer's values as they are decoded, each handed to take with its storage time, between
  //! the opening of the drop file and the report of what was read.
  void TakeValues(TmavArcReadNetData& packet, int32_t n, int32_t recordLength, mav::TDateTime& firstTime,
                  const std::function<void(const TmavArcStdValue& value, mav::TDateTime t)>& take);
};

class TmavArcReadPeriodicAnalogArcStd : public TmavArcReadPeriodicArcStd {
public:
  using TmavArcReadPeriodicArcStd::TmavArcReadPeriodicArcStd;
  void ReadRecords(TmavArcReadNetData& packet, int32_t n, int32_t recordLength, mav::TDateTime& firstTime) override;
};

class TmavArcReadPeriodicCounterArcStd : public TmavArcReadPeriodicArcStd {
public:
  using TmavArcReadPeriodicArcStd::TmavArcReadPeriodicArcStd;
  void ReadRecords(TmavArcReadNetData& packet, int32_t n, int32_t recordLength, mav::TDateTime& firstTime) override;
};

class TmavArcReadNoPeriodicArcStd : public TmavArcReadArcStd {
public:
  using TmavArcReadArcStd::TmavArcReadArcStd;
  TmavArcBase* GetArchive() override;
  mav::TDateTime GetFirstReadTime() override;
};

class TmavArcReadEventArcStd : public TmavArcReadNoPeriodicArcStd {
public:
  using TmavArcReadNoPeriodicArcStd::TmavArcReadNoPeriodicArcStd;
  std::string GetKindText() override;
  void ReadRecords(TmavArcReadNetData& packet, int32_t n, int32_t recordLength, mav::TDateTime& firstTime) override;

  //! Event parameter numbers of version 2, and whether they were learned for TimeCreate.
  TmavArcReadCfgContainer<2> EventPars;
  bool EventParsKnown = false;
};

}  // namespace mavArc
