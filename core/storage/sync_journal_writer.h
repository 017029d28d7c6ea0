#pragma once
// The synchronisation journal of a writer program: records of every change appended to "~.dat"
// in <storage dir>/sync/<writer GUID>, closed every minute into numbered files "XXXXXXXX.dat"
// that the storage manager replays into a second storage. Texts are Windows-1251 in the files,
// integers little-endian, date-times the 8-byte OLE date.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/datetime.h"

class QTimer;

namespace mavArc {

//! Record types of a journal file (the first byte of each record).
enum class TmavArcSyncRecord : uint8_t {
  AppendPar = 1,
  MarkRemovePars = 2,
  AppendPeriodicArc = 3,
  AppendNoPeriodicArc = 4,
  PeriodicAnalog = 5,
  PeriodicCounter = 6,
  Event = 7,
  NoPeriodicAnalog = 8,
  NoPeriodicCounter = 9,
  AppendLogRecOG = 10,
  KvitLogRecOG = 11,
  StartTransaction = 12,
  Commit = 13,
  Rollback = 14,
  FullCommit = 15,
  AppendEventGroupState = 16,
  AppendEventRefState = 17,
};

//! Name of the current file of a journal directory.
inline constexpr char mavArcSyncCurrentFile[] = "~.dat";
//! Milliseconds between two closings of the current file.
inline constexpr int mavArcSyncChangeInterval = 60000;
//! Bytes of records a writer holds at most before its directory is known.
inline constexpr size_t mavArcSyncHeldLimit = 64u << 20;

//! The journal directory of a writer: the directory of the database file (a leading
//! "localhost:" or "localhost/port:" removed) joined with "sync" and the GUID. Raises for a GUID
//! that is not one plain file name.
std::string mavArcGetSyncDir(std::string_view databaseName, std::string_view guid);

//! A journal file held open and locked against other writers for the life of the object.
class mavArcSwapFilesStream {
public:
  enum TOpenMode {
    //! Creates the file when missing; an existing one keeps its contents.
    fmCreate,
    //! Opens an existing file.
    fmOpenWrite,
  };
  //! Opens for appending; raises when the file cannot be opened or another writer holds it.
  mavArcSwapFilesStream(const std::string& FileName, TOpenMode Mode);
  ~mavArcSwapFilesStream();
  mavArcSwapFilesStream(const mavArcSwapFilesStream&) = delete;
  mavArcSwapFilesStream& operator=(const mavArcSwapFilesStream&) = delete;

  //! Appends the bytes whole; on failure the file is cut back to its former size and false returned.
  bool Write(std::string_view bytes);
  int64_t getSize() const { return Size; }
  const std::string& getFileName() const { return FileName; }

private:
  std::string FileName;
  int Handle = -1;
  int64_t Size = 0;
};

//! The journal writer of a storage.
class mavArcSyncWriteSwapData {
public:
  //! Takes a "~.dat" left in the directory, closes it into a numbered file when it holds
  //! records and opens the current file; the change timer runs from here on.
  mavArcSyncWriteSwapData(const std::string& Directory, int32_t BufferDays);
  //! A writer whose directory is not known yet (the storage's server name is not answered): it
  //! holds its records in memory, up to mavArcSyncHeldLimit bytes, until Settle names it.
  explicit mavArcSyncWriteSwapData(int32_t BufferDays);
  //! Closes a current file that holds records into a numbered file.
  virtual ~mavArcSyncWriteSwapData();
  mavArcSyncWriteSwapData(const mavArcSyncWriteSwapData&) = delete;
  mavArcSyncWriteSwapData& operator=(const mavArcSyncWriteSwapData&) = delete;

  //! The change timer's handler.
  void checkChangeFile();
  //! Closes a current file that holds records into the next numbered file and, unless final,
  //! opens a new current file. A failed rename keeps the records in "~.dat" and the file in use.
  void changeFile(bool Final);
  //! The highest number among the closed files; deletes those older than the buffer days.
  uint32_t getNFile();
  //! Gives a holding writer its directory: opens it as the other constructor does and appends the
  //! records held, in their order. Raises as a write does.
  void Settle(const std::string& Directory);
  //! Holding its records until Settle.
  bool IsHeld() const { return Held; }
  //! Records held so far, and those left out past the bound.
  int getHeldCount() const { return HeldCount; }
  int getHeldDropped() const { return HeldDropped; }

  void writeAppendPar(const std::string& Name, const std::string& Code, int32_t IdTaskBook, int32_t IdEventStates,
                      double MaxValue, double MinValue, bool DeleteRecord, const std::string& Unit);
  void writeMarkRemovePars(int32_t IdTaskBook);
  void writeAppendPeriodicArc(const std::string& Name, uint8_t TypeArc, uint8_t TypePeriod, int32_t Period,
                              int32_t SizeDataField, int32_t PeriodStorage, bool DeleteRecord,
                              int32_t NumberMissingDay, const std::string& DateTimeFormat,
                              uint32_t IntervalFlushBuffers, bool Reserve, bool AsyncWrite,
                              uint8_t IdTypePeriodRsrv);
  void writeAppendNoPeriodicArc(const std::string& Name, uint8_t TypeArc, int32_t PeriodStorage, bool DeleteRecord,
                                int32_t NumberMissingDay, const std::string& DateTimeFormat, bool Reserve,
                                bool AsyncWrite, uint8_t IdTypePeriodRsrv);
  void writePeriodicAnalog(uint8_t TypePeriod, int32_t Period, const std::string& Code, int32_t IdTask,
                           mav::TDateTime DateTime, double Value, uint16_t Filling);
  void writePeriodicCounter(uint8_t TypePeriod, int32_t Period, const std::string& Code, int32_t IdTask,
                            mav::TDateTime DateTime, uint32_t Value, uint16_t Filling);
  void writeEvent(const std::string& Code, int32_t IdTask, mav::TDateTime DateTime, uint16_t Value, uint16_t Quality);
  void writeNoPeriodicAnalog(const std::string& Code, int32_t IdTask, mav::TDateTime DateTime, double Value,
                             uint16_t Quality);
  void writeNoPeriodicCounter(const std::string& Code, int32_t IdTask, mav::TDateTime DateTime, uint32_t Value,
                              uint16_t Quality);
  void writeAppendLogRecOG(mav::TDateTime DateTime, int32_t Kind, const std::string& Action,
                           const std::string& Object, const std::string& Disp, const std::string& Comment,
                           int16_t Category, const std::string& OPCName);
  void writeKvitLogRecOG(mav::TDateTime DateTime, const std::string& OPCName, mav::TDateTime KvitDateTime,
                         const std::string& KvitDisp);
  void writeStartTransaction();
  void writeCommit();
  void writeRollback();
  void writeFullCommit();
  void writeAppendEventGroupState(const std::string& Name, int32_t Id);
  void writeAppendEventRefState(const std::string& GroupName, const std::string& RefName, int32_t Value);

  const std::string& getDirectory() const { return Directory; }
  int32_t getBufferDays() const { return BufferDays; }
  //! The open "~.dat", or null.
  mavArcSwapFilesStream* getCurrentFile() const { return CurrentFile.get(); }
  QTimer* getChangeTimer() const { return ChangeTimer.get(); }

protected:
  //! Renames a closed current file to its numbered name; false when the name is taken or the
  //! rename fails.
  virtual bool RenameFile(const std::string& From, const std::string& To);

private:
  std::string CurrentPath() const;
  //! Starts the change timer, takes a "~.dat" left and opens the current file.
  void Begin();
  //! Opens "~.dat" as the current file, creating it and the directory when missing.
  void OpenCurrentFile();
  void WriteRecord(const std::string& record);

  std::unique_ptr<QTimer> ChangeTimer;
  std::string Directory;
  std::unique_ptr<mavArcSwapFilesStream> CurrentFile;
  int32_t BufferDays;
  bool Held = false;
  std::string HeldRecords;
  int HeldCount = 0;
  int HeldDropped = 0;
};

}  // namespace mavArc
