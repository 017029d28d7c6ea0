#pragma once
// The remote storage read family: copies archive records of a storage on another computer into
// the local storage through the storage read gateway there (service class 34380), one session
// per node address and alias. Names of the configured parameters are asked first and the
// parameters made locally in task 3; then records are asked per parameter from its own resume
// mark, as long as replies are cut, until every parameter has no more for this period.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "collector/read_base.h"
#include "collector/read_remote_packets.h"

namespace mavArc {

class TmavArcReadConfigStg;
class TmavArcReadConfigStgArc;
class TmavArcReadConfigStgPar;
class TmavArcReadArcStg;

//! The gateway's service class.
inline constexpr int32_t mavArcStgServerClass = 34380;
//! The task of the parameters made from remote ones.
inline constexpr int32_t mavArcStgLocalTask = 3;

class TmavArcReadSystemStg : public TmavArcReadSystem {
public:
  TmavArcReadSystemStg();
  uint8_t GetKind() override { return 3; }
  //! Reads the remote-storage read configurations of the storage and makes the servers and
  //! archives (and the archives of the local storage) they name.
  void LoadConfig() override;
};

//! One gateway session: a node address and an alias.
class TmavArcReadServerStg : public TmavArcReadServer {
public:
  TmavArcReadServerStg(TmavArcReadSystem* system, int32_t LADest, std::string Alias, std::string PrefixNamePar,
                       int32_t IdConfigStg);

  void GetConnectData(std::vector<uint8_t>& data) override;
  bool IsVersionSupported() override { return RemoteVersion == mavArcStgVersion; }
  void HandleConnectAnswer(const uint8_t* data, int32_t length) override;
  mav::TDateTime TimeFromNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeToNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeFromStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  mav::TDateTime TimeToStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) override;
  //! The answer to every records request (and a names reply that comes that way).
  virtual void ReadAnswer(TmavArcReadNetData& reply);

  //! The archive of a kind and period, or null.
  TmavArcReadArcStg* FindArc(uint8_t kind, TmavArcEnumTypePeriod typePeriod, int32_t period);
  TmavArcReadArcStg* GetArcStg(int index) const;

  std::string Alias;
  //! The gateway computer's name from the connect answer.
  std::string RemoteComputerName;
  //! The configuration the server was made for.
  int32_t IdConfigStg;
  std::string PrefixNamePar;
};

//! One archive read from a gateway.
class TmavArcReadArcStg : public TmavArcReadArc {
public:
  TmavArcReadArcStg(uint8_t Kind, TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead,
                    TmavArcReadServerStg* Server, int32_t IdConfig, std::unique_ptr<TmavArcListNetPar> List,
                    bool Active);

  void ReadNow(mav::TDateTime fireTime) override;
  void SetSelectiveRead(bool value) override;
  void SetLastReadTime(mav::TDateTime t) override;
  void SaveActive() override;
  TmavArcEnumTypeArc GetTypeArc() override { return TypeArcOfNumberChecked(Kind); }
  TmavArcBase* GetArchive() override;
  mav::TDateTime GetFirstReadTime() override;
  mav::TDateTime GetLastRecordTime() override;
  void SaveLastRecordTime(mav::TDateTime) override {}
  //! "%s TypeArc=%s PeriodArc=%s PeriodRead=%s".
  std::string GetName() override;
  std::string GetKindText() override;

  //! The names request of the parameters not yet confirmed, or the records when none is left.
  void SendNamesRequest();
  //! The answer to a names request.
  void ReadNames(TmavArcReadNetData& reply);
  //! The entries of a records reply; true when the parameters not yet finished are to be asked
  //! again at once (once these records are committed).
  virtual bool ReadRecords(TmavArcReadNetData& reply, int count);
  //! Forgets where the last replies left the parameters: the next request starts at the marks.
  void ForgetPosition() override;
  //! The records of the last reply did not reach the storage: says why, and asks again from the
  //! stored marks at the next read time.
  void ReadAgainFromMarks(const std::string& why);
  //! Writes the value of a record entry through the record saver of the kind.
  virtual void WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) = 0;
  //! The parameter's resume point moves to t; its mark is written when the configuration holds.
  void MoveResumePoint(TmavArcNetPar* par, mav::TDateTime t);
  //! The archive's configuration in the storage (through its own source), or null.
  TmavArcReadConfigStgArc* GetConfig();
  //! The configuration parameter of a remote parameter, or null.
  TmavArcReadConfigStgPar* GetConfigPar(const TmavArcNetPar& par);
  TmavArcListNetPar& getList() { return *List; }
  void SetList(std::unique_ptr<TmavArcListNetPar> list) { List = std::move(list); }
  TmavArcReadServerStg* getServerStg() const { return static_cast<TmavArcReadServerStg*>(Server); }

  //! 1 periodic analog, 2 periodic counter, 3 events, 4 non-periodic analog, 5 non-periodic counter.
  uint8_t Kind;
  //! Where the last reply moved a parameter to.
  mav::TDateTime ResumeTime = 0;
  //! The source configuration and name prefix the archive was loaded from.
  int32_t IdConfigStg = 0;
  std::string PrefixNamePar;

private:
  std::unique_ptr<TmavArcListNetPar> List;
  // The number of its last names request.
  uint32_t NamesRequest = 0;
};

class TmavArcReadPeriodicArcStg : public TmavArcReadArcStg {
public:
  using TmavArcReadArcStg::TmavArcReadArcStg;
  //! "%s c периодом %s", "???" for the period when it has no text.
  std::string GetKindText() override;
};

class TmavArcReadPeriodicAnalogArcStg : public TmavArcReadPeriodicArcStg {
public:
  using TmavArcReadPeriodicArcStg::TmavArcReadPeriodicArcStg;
  void WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) override;
};

class TmavArcReadPeriodicCounterArcStg : public TmavArcReadPeriodicArcStg {
public:
  using TmavArcReadPeriodicArcStg::TmavArcReadPeriodicArcStg;
  void WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) override;
};

class TmavArcReadNoPeriodicArcStg : public TmavArcReadArcStg {
public:
  using TmavArcReadArcStg::TmavArcReadArcStg;
};

class TmavArcReadNoPeriodicAnalogArcStg : public TmavArcReadNoPeriodicArcStg {
public:
  using TmavArcReadNoPeriodicArcStg::TmavArcReadNoPeriodicArcStg;
  void WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) override;
};

class TmavArcReadNoPeriodicCounterArcStg : public TmavArcReadNoPeriodicArcStg {
public:
  using TmavArcReadNoPeriodicArcStg::TmavArcReadNoPeriodicArcStg;
  void WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) override;
};

class TmavArcReadEventArcStg : public TmavArcReadNoPeriodicArcStg {
public:
  using TmavArcReadNoPeriodicArcStg::TmavArcReadNoPeriodicArcStg;
  void WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) override;
};

}  // namespace mavArc
