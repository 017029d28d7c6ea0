#pragma once
// The packets between the remote storage read family and the storage read gateway, and the list
// of the remote parameters an archive asks for. Requests carry no leading command byte; strings
// are the packet strings of the read side (Windows-1251 on the wire), times 8-byte date-times.
#include <cstdint>
#include <string>
#include <vector>

#include "collector/read_net_data.h"
#include "platform/datetime.h"
#include "storage/arc_common.h"
#include "storage/list_template2.h"

namespace mavArc {

//! Commands of the gateway protocol.
inline constexpr uint8_t mavArcStgCommandNames = 1;
inline constexpr uint8_t mavArcStgCommandRecords = 2;
//! Flags of a records reply entry.
inline constexpr uint8_t mavArcStgFlagClosed = 0;
inline constexpr uint8_t mavArcStgFlagRecord = 1;
inline constexpr uint8_t mavArcStgFlagNoMore = 64;
//! The last entry flag before any reply.
inline constexpr uint8_t mavArcStgFlagNone = 255;
//! Requests stop taking parameters once they pass this size.
inline constexpr uint32_t mavArcStgRequestLimit = 2048;
//! The only gateway version the family speaks.
inline constexpr int32_t mavArcStgVersion = 2;

//! One remote parameter of an archive.
class TmavArcNetPar {
public:
  TmavArcNetPar(int32_t Task, std::string Code) : Task(Task), Code(std::move(Code)) {}

  //! The parameter's task in the remote storage.
  int32_t Task;
  std::string Code;
  //! 0 name not yet confirmed, 1 confirmed and present locally, 2 missing in the remote storage,
  //! 3 could not be created locally.
  uint8_t NameState = 0;
  //! The flag of the parameter's last reply entry; 255 before any.
  uint8_t LastFlag = mavArcStgFlagNone;
  //! Where the replies of this session left the parameter; 0 until one did (the mark rules).
  mav::TDateTime ResumeTime = 0;
  //! ResumeTime was reached in a selective read.
  bool ResumeSelective = false;
};

//! The remote parameters of an archive (owned), sorted by the task as it travels (its low 8
//! bits), then the code (Latin letters folded), then the whole task.
class TmavArcListNetPar : public mavListTemplate2::TmavListTemplate2<TmavArcNetPar> {
public:
  TmavArcListNetPar();
  //! The parameter of a code and a task as the reply carries it (low 8 bits), or null.
  TmavArcNetPar* GetNetParOverCodeAndTask(const std::string& Code, int32_t Task);
  //! Every last entry flag back to 255.
  void ResetLastFlags();

  static int CompareItems(TmavArcNetPar* Item1, TmavArcNetPar* Item2);
};

//! The code of a remote parameter in the local storage: "S<La>:<task>:<code>".
std::string mavArcStgLocalCode(int32_t La, int32_t Task, const std::string& Code);

//! The connect data: this computer's name and the alias.
std::vector<uint8_t> mavArcStgConnectData(const std::string& ComputerName, const std::string& Alias);

//! The connect answer behind its version byte.
struct TmavArcStgConnectAnswer {
  bool Connected = false;
  std::string ComputerName;
};
TmavArcStgConnectAnswer mavArcStgReadConnectAnswer(TmavArcReadNetData& Answer);

//! A names request of the parameters in name state 0, walked from the last; empty when none is
//! left. Asked (when given) receives the parameters put in.
std::vector<uint8_t> mavArcStgNamesRequest(uint8_t Kind, TmavArcListNetPar& List,
                                           std::vector<TmavArcNetPar*>* Asked = nullptr);

//! One entry of a names reply.
struct TmavArcStgNameEntry {
  uint8_t Task = 0;
  std::string Code;
  //! Empty when the remote storage has no such parameter.
  std::string Name;
};
//! The next entry of a names reply (the packet must not be at its end).
TmavArcStgNameEntry mavArcStgReadNameEntry(TmavArcReadNetData& Reply);

//! A records request being built: the header first, then the parameters.
class TmavArcStgRecordsRequest {
public:
  //! The period fields travel only when the unit is not tpNone.
  TmavArcStgRecordsRequest(uint8_t Kind, TmavArcEnumTypePeriod TypePeriod, int32_t Period);
  //! Adds a parameter; false once the packet has passed the limit (nothing more may be added).
  void Add(mav::TDateTime Start, int32_t Task, const std::string& Code);
  bool IsFull() const { return Packet.getSize() > mavArcStgRequestLimit; }
  int Count() const { return count_; }
  //! The bytes with N written into its place.
  std::vector<uint8_t> Finish() const;

private:
  TmavArcReadNetData Packet;
  int count_ = 0;
};

//! The header of a reply to a request of an archive.
struct TmavArcStgReplyHead {
  uint8_t Kind = 0;
  uint8_t Command = 0;
  TmavArcEnumTypePeriod TypePeriod = tpNone;
  int32_t Period = 0;
};
//! Kind and command, and for kinds 1 and 2 the period unit and length.
TmavArcStgReplyHead mavArcStgReadReplyHead(TmavArcReadNetData& Reply);

//! One entry of a records reply.
struct TmavArcStgRecordEntry {
  mav::TDateTime Time = 0;
  uint8_t Task = 0;
  std::string Code;
  uint8_t Flag = 0;
  //! With flag 1: the value (analog kinds), the counter value, or the event state.
  double Value = 0;
  uint32_t Counter = 0;
  uint16_t State = 0;
  //! The filling mark (periodic kinds) or the quality.
  uint16_t Mark = 0;
};
//! The next entry of a records reply of an archive kind. A time that is no date-time of the
//! storage's range raises, as reading past the end does.
TmavArcStgRecordEntry mavArcStgReadRecordEntry(TmavArcReadNetData& Reply, uint8_t Kind);

}  // namespace mavArc
