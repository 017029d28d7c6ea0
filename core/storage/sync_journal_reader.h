#pragma once
// Replay of a writer program's synchronisation journal into a second storage: the closed journal
// files "XXXXXXXX.dat", lowest number first, through the ordinary operations of the second
// storage's books and archives, each file deleted once applied.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "storage/sync_journal_writer.h"

class QTimer;

namespace mavArc {

class TmavArcIBStorage;

//! One decoded journal record: the fields its type uses, in the writer's order.
struct TmavArcSyncRecordData {
  TmavArcSyncRecord Type{};
  // Texts (UTF-8).
  std::string Name, Code, Unit, DateTimeFormat, Action, Object, Disp, Comment, OPCName, KvitDisp, GroupName, RefName;
  int32_t IdTask = 0;
  int32_t IdEventStates = 0;
  double MaxValue = 0;
  double MinValue = 0;
  bool DeleteRecord = false;
  uint8_t TypeArc = 0;
  uint8_t TypePeriod = 0;
  int32_t Period = 0;
  int32_t SizeDataField = 0;
  int32_t PeriodStorage = 0;
  int32_t NumberMissingDay = 0;
  uint32_t IntervalFlushBuffers = 0;
  bool Reserve = false;
  bool AsyncWrite = false;
  uint8_t IdTypePeriodRsrv = 0;
  mav::TDateTime DateTime = 0;
  double Value = 0;
  uint32_t UValue = 0;
  uint16_t Filling = 0;
  uint16_t Quality = 0;
  int32_t Kind = 0;
  int16_t Category = 0;
  mav::TDateTime KvitDateTime = 0;
  int32_t Id = 0;
};

//! The outcome of reading one record.
enum class TmavArcSyncReadResult {
  //! A whole record was read.
  Record,
  //! The bytes end exactly where the last record ended.
  End,
  //! The bytes end inside a record (a tail the writer had not finished).
  Truncated,
  //! A type outside 1 to 17, or a field that no writer writes.
  Bad,
};

//! Reads the record that starts at Offset; on Record, Offset moves past it. Never raises.
TmavArcSyncReadResult mavArcReadSyncRecord(std::string_view Bytes, size_t& Offset, TmavArcSyncRecordData& Record);

//! The journal directories of a storage to replay: every writer directory under its "sync"
//! directory but the storage manager's own.
std::vector<std::string> mavArcSyncReadDirectories(std::string_view DatabaseName);

//! The journal reader of one writer program's directory, replaying into the storage of an alias.
class mavArcSyncReadSwapData {
public:
  //! Intervals in milliseconds (tests shorten them).
  struct Timing {
    int Check = 3000;
    int FirstConnect = 30000;
    int Connect = 60000;
  };

  //! Creates the target storage object (throwing off, no automatic reloads) and the timers.
  mavArcSyncReadSwapData(const std::string& AliasName, const std::string& Directory, Timing Times);
  mavArcSyncReadSwapData(const std::string& AliasName, const std::string& Directory);
  //! Stops the storage's writing and frees it.
  ~mavArcSyncReadSwapData();
  mavArcSyncReadSwapData(const mavArcSyncReadSwapData&) = delete;
  mavArcSyncReadSwapData& operator=(const mavArcSyncReadSwapData&) = delete;

  //! Opens the storage; once connected starts its writing and replays; else tries again later.
  void tryConnectToStorage();
  //! The check timer's handler: replays.
  void checkChangeFile();
  //! The closed journal file with the lowest number, or "" when there is none.
  std::string getNextFileName() const;
  //! Replays every closed file present (never twice at once in one process).
  void read();

  TmavArcIBStorage* getStorage() const { return Storage.get(); }
  const std::string& getDirectory() const { return Directory; }
  QTimer* getCheckTimer() const { return CheckTimer.get(); }
  QTimer* getConnectTimer() const { return ConnectTimer.get(); }

private:
  enum class FileOutcome { Done, Keep, Bad, Locked };
  FileOutcome ReplayFile(const std::string& FileName);
  //! Applies one record: false stops the pass (the file stays for later).
  bool Apply(const TmavArcSyncRecordData& Record);
  //! A negative archive result: false only for a failure of the target (connection lost, storage
  //! not writing, a full cache); a refusal of the record itself is logged and skipped.
  bool ArchiveResult(int32_t Result, const TmavArcSyncRecordData& Record);
  //! A record the target cannot take: logged with its file and offset; the pass goes on.
  bool Skip(const std::string& Why, const TmavArcSyncRecordData& Record);
  void Log(const std::string& Text, bool IsError);

  std::unique_ptr<TmavArcIBStorage> Storage;
  std::string Directory;
  Timing Times;
  std::unique_ptr<QTimer> CheckTimer;
  std::unique_ptr<QTimer> ConnectTimer;
  bool Writing = false;
  // The file and offset of the record being applied.
  std::string CurrentFile;
  size_t CurrentOffset = 0;
};

}  // namespace mavArc
