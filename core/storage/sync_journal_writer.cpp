/*
 * Appends binary records of storage changes to a locked current file and, on a timer, turns that
 * file into a numbered one for a reader to take. Each public write call builds its record whole in
 * memory and hands it to one common routine, which appends it to the open file or, while the
 * directory is unknown, to a bounded buffer. Construction, settling, timer ticks and destruction
 * share one closing routine, which releases the file, numbers it above the highest present and
 * renames it without replacing anything. The writer's state has no mutex, so writes and ticks
 * belong on one thread.
 */
#include "storage/sync_journal_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "storage/server_name.h"

namespace mavArc {
namespace {

// Journal directories and files are for the writer and the archive programs' group only.
constexpr mode_t kDirMode = 0770;
constexpr mode_t kFileMode = 0660;

// Replaces only the first "%s". The value goes in as plain data, so a percent sign in a file name
// is not read as a format.
std::string Format1(const char* pattern, const std::string& value) {
  std::string text = pattern;
  if (auto pos = text.find("%s"); pos != std::string::npos) text.replace(pos, 2, value);
  return text;
}

// One record, built whole before it is appended.
class Record {
public:
  // The type byte tells the reader which fields follow. A record has no length and no separator,
  // so the order of the calls in each write method is the file format: changing one breaks the
  // reading of everything after it.
  explicit Record(TmavArcSyncRecord type) { bytes_.push_back(static_cast<char>(type)); }
  Record& Byte(uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
  }
  Record& Bool(bool value) { return Byte(value ? 1 : 0); }
  // The cast to the unsigned type of the same width keeps the two's complement bits: -2 is stored
  // as FE FF.
  Record& Int16(int16_t value) { return Little(static_cast<uint16_t>(value), 2); }
  Record& UInt16(uint16_t value) { return Little(value, 2); }
  Record& Int32(int32_t value) { return Little(static_cast<uint32_t>(value), 4); }
  Record& UInt32(uint32_t value) { return Little(value, 4); }
  // Takes the bit pattern and stores it low byte first like an integer, so 1.0 (3FF0000000000000)
  // ends with the bytes F0 3F.
  Record& Double(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Little(bits, 8);
  }
  // Windows-1251 and a zero byte; a zero inside the text would end it for the reader, so it ends it here.
  Record& Text(const std::string& value) {
    // Without a zero byte find gives npos and min picks the full size; with one, only the part
    // before it is converted.
    const std::string_view text(value.data(), std::min(value.size(), value.find('\0')));
    bytes_ += mav::cp1251::FromUtf8(text);
    bytes_.push_back('\0');
    return *this;
  }
  // The reference points into the builder, which in the write methods is a temporary that lives
  // until the end of the full expression. WriteRecord must therefore write or copy the bytes
  // before it returns.
  const std::string& Bytes() const { return bytes_; }

private:
  // Shifting gives the same bytes on any host byte order: 258 in four bytes becomes 02 01 00 00.
  Record& Little(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string bytes_;
};

// Creates the directory and its missing parents, each for owner and group only.
void CreateDirectories(const std::string& directory) {
  // The search starts at 1 so that a leading slash is not taken for a component. For "/a/b" the
  // passes see "/a" and then, with end at npos, the whole path.
  for (size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
    const std::string path = directory.substr(0, end);
    struct stat st{};
    // The umask can take bits from mkdir's mode, so chmod sets them in full, but only on a
    // directory created here. A failure is not reported at this point; it shows when the file
    // inside is opened.
    if (!path.empty() && stat(path.c_str(), &st) != 0 && mkdir(path.c_str(), kDirMode) == 0)
      chmod(path.c_str(), kDirMode);
    if (end == std::string::npos) break;
  }
}

// The number of a closed file's name "XXXXXXXX.dat" (hexadecimal digits), or false.
bool NumberOfName(const std::string& name, uint32_t& number) {
  // Eight digits, a dot and a three-letter extension in either case. "~.dat" fails this test, so
  // getNFile neither counts nor deletes the current file.
  if (name.size() != 12 || name[8] != '.') return false;
  for (int i = 9; i < 12; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != "dat"[i - 9]) return false;
  number = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = name[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    // Eight digits of four bits fill the 32 bits exactly: "0000001F.dat" gives 31.
    number = number << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

// The inverse of NumberOfName: 31 gives "0000001F.dat". The zero padding keeps the length at the
// twelve characters that NumberOfName demands.
std::string NumberedName(uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X.dat", number);
  return name;
}

}  // namespace

// For example, "localhost:/data/base.fdb" leads to "/data/sync/" and the GUID. A file directly
// under the root keeps "/" as its directory, where a plain cut at the slash would leave an empty
// text.
std::string mavArcGetSyncDir(std::string_view databaseName, std::string_view guid) {
  // A database of this computer's server is a file here, whatever port the server has.
  const TmavArcServerName server = mavArcSplitServerName(databaseName);
  std::string file = server.IsOnThisComputer() ? server.Path : std::string(databaseName);
  std::replace(file.begin(), file.end(), '\\', '/');
  const auto slash = file.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : slash == 0 ? "/" : file.substr(0, slash);
  // The GUID becomes one path component: a slash or ".." would lead into another directory, and a
  // zero byte would end the path early in system calls. The explicit length 3 is what puts the
  // zero byte into the searched set.
  const bool plainName = !guid.empty() && guid != "." && guid != ".." &&
                         guid.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plainName) throw mav::Exception(Format1("Недопустимый идентификатор программы записи: \"%s\"", std::string(guid)));
  return mav::JoinPath(directory, "sync", guid);
}

// ---------------------------------------------------------------------------------------------
// mavArcSwapFilesStream

mavArcSwapFilesStream::mavArcSwapFilesStream(const std::string& FileName, TOpenMode Mode) : FileName(FileName) {
  // Neither mode truncates, so records already in the file survive the opening, and O_APPEND puts
  // each write at the end. Without O_CREAT a missing file is an error.
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (Mode == fmCreate ? O_CREAT : 0);
  Handle = open(FileName.c_str(), flags, kFileMode);
  const char* failure = Mode == fmCreate ? "Cannot create file \"%s\". " : "Cannot open file \"%s\". ";
  if (Handle < 0) throw mav::Exception(Format1(failure, FileName) + std::strerror(errno));
  // Another writer of the same journal holds the file: refuse, as a share mode would.
  if (flock(Handle, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, so it is saved first. The destructor does not run for an object
    // whose constructor throws, so the handle has to be closed here.
    const int error = errno;
    close(Handle);
    Handle = -1;
    throw mav::Exception(Format1(failure, FileName) + std::strerror(error));
  }
  struct stat st{};
  if (fstat(Handle, &st) == 0) {
    // Starts at the existing length, because Write cuts back to Size after a failure and
    // changeFile reads it to see whether there are records to close.
    Size = st.st_size;
    // The umask may have reduced the mode given to open. A file that already has contents keeps
    // its permissions.
    if (Mode == fmCreate && st.st_size == 0) fchmod(Handle, kFileMode);
  }
}

mavArcSwapFilesStream::~mavArcSwapFilesStream() {
  // Closing also gives up the flock lock, which lets the next stream open the same file.
  if (Handle >= 0) close(Handle);
}

// Size moves only after the last byte, so during the loop it marks where this record began. A
// short write goes on from done: if 20 of 31 bytes are taken, the next call gets the other 11.
bool mavArcSwapFilesStream::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(Handle, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A partial record would shift every later record for the reader.
      if (done > 0 && ftruncate(Handle, Size) != 0) Size += static_cast<int64_t>(done);
      // Size matches the file in both cases: after a successful cut it was never moved, and after
      // a failed one it has been raised by the bytes left behind.
      return false;
    }
    done += static_cast<size_t>(n);
  }
  Size += static_cast<int64_t>(done);
  return true;
}

// ---------------------------------------------------------------------------------------------
// mavArcSyncWriteSwapData

mavArcSyncWriteSwapData::mavArcSyncWriteSwapData(const std::string& Directory, int32_t BufferDays)
    : ChangeTimer(std::make_unique<QTimer>()), Directory(Directory), BufferDays(BufferDays) {
  Begin();
}

// The timer exists but does not run and no file is opened; both wait for Settle, which calls
// Begin.
mavArcSyncWriteSwapData::mavArcSyncWriteSwapData(int32_t BufferDays)
    : ChangeTimer(std::make_unique<QTimer>()), BufferDays(BufferDays), Held(true) {}

void mavArcSyncWriteSwapData::Begin() {
  while (Directory.size() > 1 && Directory.back() == '/') Directory.pop_back();
  ChangeTimer->setInterval(mavArcSyncChangeInterval);
  // With the timer as context object the connection ends with the timer, so the captured pointer
  // is not used after the destructor has dropped it. Ticks need a running Qt event loop.
  QObject::connect(ChangeTimer.get(), &QTimer::timeout, ChangeTimer.get(), [this] { checkChangeFile(); });
  ChangeTimer->start();
  struct stat st{};
  // A leftover file is opened first so that changeFile treats it like any current file: with
  // records it gets a number, when empty it stays in use. Without a leftover, CurrentFile is null
  // and changeFile goes straight to opening a new one.
  if (stat(CurrentPath().c_str(), &st) == 0)
    CurrentFile = std::make_unique<mavArcSwapFilesStream>(CurrentPath(), mavArcSwapFilesStream::fmOpenWrite);
  changeFile(false);
}

void mavArcSyncWriteSwapData::Settle(const std::string& Directory) {
  if (!Held) return;
  // Has to be cleared before Begin: while it is set, changeFile returns at once and no file would
  // be opened.
  Held = false;
  this->Directory = Directory;
  // Runs before the held records are written, so records from an earlier run go into a numbered
  // file of their own or, if the rename fails, stay ahead of them in "~.dat".
  Begin();
  // One write: the session's records before the settling stand or fall together.
  std::string records = std::move(HeldRecords);
  // A moved-from string has unspecified contents, so it is emptied explicitly. The two counters
  // are not reset and can still be read after settling.
  HeldRecords.clear();
  if (!records.empty()) WriteRecord(records);
}

mavArcSyncWriteSwapData::~mavArcSyncWriteSwapData() {
  // The timer goes first so that no tick can reach a writer that is being taken apart.
  ChangeTimer.reset();
  try {
    // During destruction, as during construction, the virtual RenameFile resolves to this class's
    // version; an override in a derived class is not called.
    changeFile(true);
  } catch (...) {
    // Records left in "~.dat" are closed by the next writer of this journal.
  }
  // Still set when the current file was empty, since changeFile then returns early. The empty
  // "~.dat" stays in the directory for the next writer.
  CurrentFile.reset();
}

std::string mavArcSyncWriteSwapData::CurrentPath() const { return mav::JoinPath(Directory, mavArcSyncCurrentFile); }

void mavArcSyncWriteSwapData::checkChangeFile() {
  try {
    changeFile(false);
  } catch (...) {
    // A tick never raises; without a current file the next tick opens one and writes report.
  }
}

void mavArcSyncWriteSwapData::changeFile(bool Final) {
  if (Held) return;
  if (CurrentFile) {
    // An empty file stays current, so idle minutes produce no empty numbered files.
    if (CurrentFile->getSize() <= 0) return;
    // Closed before the rename, so a file with a number is no longer written here. The reopening
    // after a failed rename depends on this too: flock treats a second open of the same file as a
    // rival, even within one process.
    CurrentFile.reset();
    // With "0000001F.dat" as the highest, the target is "00000020.dat". When no closed file is
    // left, for instance because a reader has deleted them all, numbering starts again at 1.
    const std::string target = mav::JoinPath(Directory, NumberedName(getNFile() + 1));
    if (!RenameFile(CurrentPath(), target)) {
      // The records stay in "~.dat": keep writing there and try again at the next tick.
      if (!Final) CurrentFile = std::make_unique<mavArcSwapFilesStream>(CurrentPath(), mavArcSwapFilesStream::fmCreate);
      return;
    }
  }
  // Reached after a successful rename, and also when there was no current file, which is how a
  // later tick recovers from a failed opening. If opening raises, CurrentFile stays null and
  // writes raise until then.
  if (!Final) OpenCurrentFile();
}

void mavArcSyncWriteSwapData::OpenCurrentFile() {
  // Done at each opening, so a directory removed in the meantime is made again.
  CreateDirectories(Directory);
  // Never emptied: a "~.dat" found here still holds records and stays the current file.
  CurrentFile = std::make_unique<mavArcSwapFilesStream>(CurrentPath(), mavArcSwapFilesStream::fmCreate);
}

bool mavArcSyncWriteSwapData::RenameFile(const std::string& From, const std::string& To) {
  // A plain rename would replace an existing target and lose its records; with this flag it fails
  // instead.
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors say that the flag or the call is not supported. Others, such as a taken name,
  // are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a link fails as well when the name is taken.
  if (link(From.c_str(), To.c_str()) != 0) return false;
  // Linking before unlinking means the records have a name at every moment.
  unlink(From.c_str());
  return true;
}

uint32_t mavArcSyncWriteSwapData::getNFile() {
  uint32_t highest = 0;
  // Counts whole days back from the start of today: with 3 buffer days on the 10th, files last
  // written before the 7th at 00:00 are deleted.
  const mav::TDateTime limit = mav::DateOf(mav::Now()) - BufferDays;
  std::error_code ec;
  // The error_code forms do not raise. A missing directory gives 0, and an error midway ends the
  // scan with the highest number found so far.
  for (std::filesystem::directory_iterator it(Directory, ec), end; !ec && it != end; it.increment(ec)) {
    uint32_t number;
    const std::string name = it->path().filename().string();
    if (!NumberOfName(name, number)) continue;
    struct stat st{};
    const std::string path = it->path().string();
    // The reader may delete a file between the listing and this call. A directory with a matching
    // name is not counted.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Counted before the age test, so the next number lies above even a file deleted in this same
    // pass.
    if (number > highest) highest = number;
    const mav::TDateTime written =
        mav::UnixToLocalDateTime(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000));
    // Age alone decides, whether or not the file has been replayed. Renaming leaves the
    // modification time as it is, so age runs from the last append.
    if (written < limit) unlink(path.c_str());
  }
  return highest;
}

void mavArcSyncWriteSwapData::WriteRecord(const std::string& record) {
  // The sum is tested before appending: a record that brings the buffer to exactly 67108864 bytes
  // is held, one byte more is not.
  if (Held) {
    // Past the bound a record is left out and counted; the settling tells how many.
    if (HeldRecords.size() + record.size() > mavArcSyncHeldLimit) {
      // A smaller record may still fit after a larger one was left out, so the records held need
      // not be an unbroken run.
      ++HeldDropped;
      return;
    }
    HeldRecords += record;
    ++HeldCount;
    return;
  }
  // The caller of the write method gets the exception. A stream whose append failed stays in use,
  // and the next record is tried on it.
  if (!CurrentFile || !CurrentFile->Write(record))
    throw mav::Exception(Format1("Ошибка записи в файл %s", CurrentPath()));
}

// With three empty texts the record takes 29 bytes, as each text still costs its closing zero.
void mavArcSyncWriteSwapData::writeAppendPar(const std::string& Name, const std::string& Code, int32_t IdTaskBook,
                                             int32_t IdEventStates, double MaxValue, double MinValue,
                                             bool DeleteRecord, const std::string& Unit) {
  WriteRecord(Record(TmavArcSyncRecord::AppendPar)
                  .Text(Name)
                  .Text(Code)
                  .Int32(IdTaskBook)
                  .Int32(IdEventStates)
                  .Double(MaxValue)
                  .Double(MinValue)
                  .Bool(DeleteRecord)
                  .Text(Unit)
                  .Bytes());
}

// For 258 the five bytes are 02 02 01 00 00: the type, then the number.
void mavArcSyncWriteSwapData::writeMarkRemovePars(int32_t IdTaskBook) {
  WriteRecord(Record(TmavArcSyncRecord::MarkRemovePars).Int32(IdTaskBook).Bytes());
}

// Everything but the two texts takes 27 bytes.
void mavArcSyncWriteSwapData::writeAppendPeriodicArc(const std::string& Name, uint8_t TypeArc, uint8_t TypePeriod,
                                                     int32_t Period, int32_t SizeDataField, int32_t PeriodStorage,
                                                     bool DeleteRecord, int32_t NumberMissingDay,
                                                     const std::string& DateTimeFormat,
                                                     uint32_t IntervalFlushBuffers, bool Reserve, bool AsyncWrite,
                                                     uint8_t IdTypePeriodRsrv) {
  WriteRecord(Record(TmavArcSyncRecord::AppendPeriodicArc)
                  .Text(Name)
                  .Byte(TypeArc)
                  .Byte(TypePeriod)
                  .Int32(Period)
                  .Int32(SizeDataField)
                  .Int32(PeriodStorage)
                  .Bool(DeleteRecord)
                  .Int32(NumberMissingDay)
                  .Text(DateTimeFormat)
                  .UInt32(IntervalFlushBuffers)
                  .Bool(Reserve)
                  .Bool(AsyncWrite)
                  .Byte(IdTypePeriodRsrv)
                  .Bytes());
}

// The periodic layout without TypePeriod, Period, SizeDataField and IntervalFlushBuffers, which
// leaves 14 bytes besides the texts.
void mavArcSyncWriteSwapData::writeAppendNoPeriodicArc(const std::string& Name, uint8_t TypeArc,
                                                       int32_t PeriodStorage, bool DeleteRecord,
                                                       int32_t NumberMissingDay, const std::string& DateTimeFormat,
                                                       bool Reserve, bool AsyncWrite, uint8_t IdTypePeriodRsrv) {
  WriteRecord(Record(TmavArcSyncRecord::AppendNoPeriodicArc)
                  .Text(Name)
                  .Byte(TypeArc)
                  .Int32(PeriodStorage)
                  .Bool(DeleteRecord)
                  .Int32(NumberMissingDay)
                  .Text(DateTimeFormat)
                  .Bool(Reserve)
                  .Bool(AsyncWrite)
                  .Byte(IdTypePeriodRsrv)
                  .Bytes());
}

// With the code "A1" this is 31 bytes: 1 for the type, 1 and 4 for the period, 3 for the text,
// then 4, 8, 8 and 2.
void mavArcSyncWriteSwapData::writePeriodicAnalog(uint8_t TypePeriod, int32_t Period, const std::string& Code,
                                                  int32_t IdTask, mav::TDateTime DateTime, double Value,
                                                  uint16_t Filling) {
  WriteRecord(Record(TmavArcSyncRecord::PeriodicAnalog)
                  .Byte(TypePeriod)
                  .Int32(Period)
                  .Text(Code)
                  .Int32(IdTask)
                  .Double(DateTime)
                  .Double(Value)
                  .UInt16(Filling)
                  .Bytes());
}

// Differs from the analog record in its type byte and a 4-byte value, so "A1" gives 27 bytes.
// Reading one as the other would shift all that follows.
void mavArcSyncWriteSwapData::writePeriodicCounter(uint8_t TypePeriod, int32_t Period, const std::string& Code,
                                                   int32_t IdTask, mav::TDateTime DateTime, uint32_t Value,
                                                   uint16_t Filling) {
  WriteRecord(Record(TmavArcSyncRecord::PeriodicCounter)
                  .Byte(TypePeriod)
                  .Int32(Period)
                  .Text(Code)
                  .Int32(IdTask)
                  .Double(DateTime)
                  .UInt32(Value)
                  .UInt16(Filling)
                  .Bytes());
}

// Value has 16 bits here, against 32 in the counter records; "A1" gives 20 bytes.
void mavArcSyncWriteSwapData::writeEvent(const std::string& Code, int32_t IdTask, mav::TDateTime DateTime,
                                         uint16_t Value, uint16_t Quality) {
  WriteRecord(Record(TmavArcSyncRecord::Event)
                  .Text(Code)
                  .Int32(IdTask)
                  .Double(DateTime)
                  .UInt16(Value)
                  .UInt16(Quality)
                  .Bytes());
}

void mavArcSyncWriteSwapData::writeNoPeriodicAnalog(const std::string& Code, int32_t IdTask, mav::TDateTime DateTime,
                                                    double Value, uint16_t Quality) {
  WriteRecord(Record(TmavArcSyncRecord::NoPeriodicAnalog)
                  .Text(Code)
                  .Int32(IdTask)
                  .Double(DateTime)
                  .Double(Value)
                  .UInt16(Quality)
                  .Bytes());
}

void mavArcSyncWriteSwapData::writeNoPeriodicCounter(const std::string& Code, int32_t IdTask,
                                                     mav::TDateTime DateTime, uint32_t Value, uint16_t Quality) {
  WriteRecord(Record(TmavArcSyncRecord::NoPeriodicCounter)
                  .Text(Code)
                  .Int32(IdTask)
                  .Double(DateTime)
                  .UInt32(Value)
                  .UInt16(Quality)
                  .Bytes());
}

// An empty text still writes its zero byte, so the fields after it keep their places.
void mavArcSyncWriteSwapData::writeAppendLogRecOG(mav::TDateTime DateTime, int32_t Kind, const std::string& Action,
                                                  const std::string& Object, const std::string& Disp,
                                                  const std::string& Comment, int16_t Category,
                                                  const std::string& OPCName) {
  WriteRecord(Record(TmavArcSyncRecord::AppendLogRecOG)
                  .Double(DateTime)
                  .Int32(Kind)
                  .Text(Action)
                  .Text(Object)
                  .Text(Disp)
                  .Text(Comment)
                  .Int16(Category)
                  .Text(OPCName)
                  .Bytes());
}

void mavArcSyncWriteSwapData::writeKvitLogRecOG(mav::TDateTime DateTime, const std::string& OPCName,
                                                mav::TDateTime KvitDateTime, const std::string& KvitDisp) {
  WriteRecord(Record(TmavArcSyncRecord::KvitLogRecOG)
                  .Double(DateTime)
                  .Text(OPCName)
                  .Double(KvitDateTime)
                  .Text(KvitDisp)
                  .Bytes());
}

// A single byte, 12, whose meaning lies in its place among the other records. changeFile takes no
// account of open transactions, so a start and its commit can land in different numbered files.
void mavArcSyncWriteSwapData::writeStartTransaction() {
  WriteRecord(Record(TmavArcSyncRecord::StartTransaction).Bytes());
}

void mavArcSyncWriteSwapData::writeCommit() { WriteRecord(Record(TmavArcSyncRecord::Commit).Bytes()); }

void mavArcSyncWriteSwapData::writeRollback() { WriteRecord(Record(TmavArcSyncRecord::Rollback).Bytes()); }

void mavArcSyncWriteSwapData::writeFullCommit() { WriteRecord(Record(TmavArcSyncRecord::FullCommit).Bytes()); }

void mavArcSyncWriteSwapData::writeAppendEventGroupState(const std::string& Name, int32_t Id) {
  WriteRecord(Record(TmavArcSyncRecord::AppendEventGroupState).Text(Name).Int32(Id).Bytes());
}

// The group is given by its name, not by the Id that writeAppendEventGroupState records.
void mavArcSyncWriteSwapData::writeAppendEventRefState(const std::string& GroupName, const std::string& RefName,
                                                       int32_t Value) {
  WriteRecord(Record(TmavArcSyncRecord::AppendEventRefState).Text(GroupName).Text(RefName).Int32(Value).Bytes());
}

}  // namespace mavArc
