/*
 * Replays binary journal files from a directory into a TmavArcIBStorage, lowest number first. One
 * Qt timer retries the connection until it holds and another looks for files at a fixed interval;
 * both lead to read, which hands each file to ReplayFile. That locks the file, decodes one record
 * at a time with mavArcReadSyncRecord, passes it to Apply and saves the offset reached in a .pos
 * file, so that a later pass resumes there. A false from Apply keeps the file for another try,
 * while a Bad record or an exception renames it to .bad.
 */
#include "storage/sync_journal_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "db/database.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "archive/arc_result_codes.h"
#include "catalogue/table_book.h"
#include "db/query.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

namespace fs = std::filesystem;

constexpr char kSource[] = "mavArcSyncReadSwapData";
// One read at a time in a process, whichever reader.
bool gReading = false;

// Reads little-endian fields and zero-ended Windows-1251 texts; false at the end of the bytes.
class Cursor {
public:
  // Only a view is kept, so the bytes must outlive the cursor.
  Cursor(std::string_view bytes, size_t offset) : bytes_(bytes), pos_(offset) {}
  bool Byte(uint8_t& value) {
    if (pos_ + 1 > bytes_.size()) return false;
    value = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }
  // A byte above 1 sets bad but still returns true, so the remaining fields are read, and a record
  // that also ends early comes out as Truncated, not Bad. Nothing here clears bad; the caller
  // starts it at false.
  bool Bool(bool& value, bool& bad) {
    uint8_t b = 0;
    if (!Byte(b)) return false;
    if (b > 1) bad = true;
    value = b != 0;
    return true;
  }
  template <class T>
  bool Little(T& value) {
    if (pos_ + sizeof(T) > bytes_.size()) return false;
    uint64_t bits = 0;
    // Shifting byte by byte gives the same value whatever the host's byte order: 34 12 becomes
    // 0x34 | 0x12 << 8 = 0x1234.
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
    pos_ += sizeof(T);
    // Eight-byte types take the bit pattern, since a cast would turn a double's bits into a number
    // of that size. Shorter types go through a cast, so they must be integers.
    if constexpr (sizeof(T) == 8) std::memcpy(&value, &bits, 8);
    else value = static_cast<T>(bits);
    return true;
  }
  bool Double(double& value) { return Little(value); }
  bool Text(std::string& value) {
    // With "AB" and its zero at position 10, end is 12, two bytes are converted and reading goes
    // on at 13. An empty text still takes one byte.
    const size_t end = bytes_.find('\0', pos_);
    if (end == std::string_view::npos) return false;
    value = mav::cp1251::ToUtf8(bytes_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return true;
  }
  size_t Position() const { return pos_; }

private:
  std::string_view bytes_;
  size_t pos_;
};

// Reads the fields of a record's type; false when the bytes end first.
bool ReadFields(Cursor& c, TmavArcSyncRecordData& r, bool& bad) {
  using R = TmavArcSyncRecord;
  // The order of the calls in each case is the byte layout of that record. The chains run left to
  // right and stop at the first field that does not fit, so reordering them changes the format
  // that is read.
  switch (r.Type) {
    case R::AppendPar:
      return c.Text(r.Name) && c.Text(r.Code) && c.Little(r.IdTask) && c.Little(r.IdEventStates) &&
             c.Double(r.MaxValue) && c.Double(r.MinValue) && c.Bool(r.DeleteRecord, bad) && c.Text(r.Unit);
    case R::MarkRemovePars: return c.Little(r.IdTask);
    case R::AppendPeriodicArc:
      return c.Text(r.Name) && c.Byte(r.TypeArc) && c.Byte(r.TypePeriod) && c.Little(r.Period) &&
             c.Little(r.SizeDataField) && c.Little(r.PeriodStorage) && c.Bool(r.DeleteRecord, bad) &&
             c.Little(r.NumberMissingDay) && c.Text(r.DateTimeFormat) && c.Little(r.IntervalFlushBuffers) &&
             c.Bool(r.Reserve, bad) && c.Bool(r.AsyncWrite, bad) && c.Byte(r.IdTypePeriodRsrv);
    case R::AppendNoPeriodicArc:
      return c.Text(r.Name) && c.Byte(r.TypeArc) && c.Little(r.PeriodStorage) && c.Bool(r.DeleteRecord, bad) &&
             c.Little(r.NumberMissingDay) && c.Text(r.DateTimeFormat) && c.Bool(r.Reserve, bad) &&
             c.Bool(r.AsyncWrite, bad) && c.Byte(r.IdTypePeriodRsrv);
    case R::PeriodicAnalog:
      return c.Byte(r.TypePeriod) && c.Little(r.Period) && c.Text(r.Code) && c.Little(r.IdTask) &&
             c.Double(r.DateTime) && c.Double(r.Value) && c.Little(r.Filling);
    case R::PeriodicCounter:
      return c.Byte(r.TypePeriod) && c.Little(r.Period) && c.Text(r.Code) && c.Little(r.IdTask) &&
             c.Double(r.DateTime) && c.Little(r.UValue) && c.Little(r.Filling);
    case R::Event: {
      // An event's value takes two bytes in the journal. Little takes its byte count from the type
      // it is given, hence the 16-bit local.
      uint16_t value = 0;
      const bool ok = c.Text(r.Code) && c.Little(r.IdTask) && c.Double(r.DateTime) && c.Little(value) &&
                      c.Little(r.Quality);
      r.UValue = value;
      return ok;
    }
    case R::NoPeriodicAnalog:
      return c.Text(r.Code) && c.Little(r.IdTask) && c.Double(r.DateTime) && c.Double(r.Value) && c.Little(r.Quality);
    case R::NoPeriodicCounter:
      return c.Text(r.Code) && c.Little(r.IdTask) && c.Double(r.DateTime) && c.Little(r.UValue) && c.Little(r.Quality);
    case R::AppendLogRecOG:
      return c.Double(r.DateTime) && c.Little(r.Kind) && c.Text(r.Action) && c.Text(r.Object) && c.Text(r.Disp) &&
             c.Text(r.Comment) && c.Little(r.Category) && c.Text(r.OPCName);
    case R::KvitLogRecOG:
      return c.Double(r.DateTime) && c.Text(r.OPCName) && c.Double(r.KvitDateTime) && c.Text(r.KvitDisp);
    // These four are the type byte alone: from offset 40 the next record starts at 41.
    case R::StartTransaction:
    case R::Commit:
    case R::Rollback:
    case R::FullCommit: return true;
    case R::AppendEventGroupState: return c.Text(r.Name) && c.Little(r.Id);
    case R::AppendEventRefState: return c.Text(r.GroupName) && c.Text(r.RefName) && c.Little(r.Id);
  }
  // Reached only by a type without a case above. Returning true with bad set makes the caller
  // report Bad instead of Truncated.
  bad = true;
  return true;
}

// Values no writer writes.
bool OutOfRange(const TmavArcSyncRecordData& r) {
  using R = TmavArcSyncRecord;
  // Apply turns these numbers into enums, so they are checked first. The comparisons lean on the
  // order of the enumerators: tpYear is taken as the highest period, and the range from taEvent to
  // taLogBookOG as the non-periodic types.
  switch (r.Type) {
    case R::AppendPeriodicArc:
      return (r.TypeArc != taPeriodicAnalog && r.TypeArc != taPeriodicCounter) || r.TypePeriod > tpYear;
    case R::AppendNoPeriodicArc: return r.TypeArc < taEvent || r.TypeArc > taLogBookOG;
    case R::PeriodicAnalog:
    case R::PeriodicCounter: return r.TypePeriod > tpYear;
    default: return false;
  }
}

// The cast prints a negative code as its 32-bit pattern: -1 gives 0xFFFFFFFF.
std::string Hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(value));
  return text;
}

// The resume offset kept beside a journal file.
std::string PosName(const std::string& file) { return file + ".pos"; }

size_t ReadPos(const std::string& file, size_t size) {
  std::ifstream in(PosName(file));
  unsigned long long pos = 0;
  // A missing or unreadable number, or one past the end of the journal, means starting from 0. A
  // number equal to the size is accepted and means that no records are left. The stream reads
  // decimal, so the leading zeros do no harm: 00000000000000000128 is 128.
  if (!(in >> pos) || pos > size) return 0;
  return static_cast<size_t>(pos);
}

// Written in place, fixed width, so that it never holds a half-written number longer than before.
void WritePos(int& fd, const std::string& file, size_t pos) {
  // Opened at the first save and kept in the caller's variable, so a file with many records opens
  // its .pos once. The caller closes it.
  if (fd < 0) fd = open(PosName(file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return;
  char text[24];
  // The largest 64-bit number has 20 digits, so each save covers exactly the bytes of the one
  // before.
  const int n = std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(pos));
  if (pwrite(fd, text, static_cast<size_t>(n), 0) != n) return;
}

// The logbook entries of a time (within a millisecond) and OPC name, the last written first.
std::vector<std::pair<int32_t, mav::TDateTime>> FindLogRecords(TmavArcIBStorage& storage, TmavArcNoPeriodicArc& arc,
                                                                mav::TDateTime time, const std::string& opcName) {
  std::vector<std::pair<int32_t, mav::TDateTime>> found;
  const std::string table = arc.GetNameTable(time, false);
  // No table for that time means there are no entries to find, and a query on it would fail.
  if (!arc.getListTables()->GetTableOverName(table)) return found;
  mav::db::Transaction tr(*storage.GetIBDatabase());
  tr.Start(mav::db::trRead);
  auto query = storage.GetNewQuery(&tr);
  std::string quoted = "\"";
  // A quote inside a quoted SQL identifier is written twice. The table name cannot be a query
  // parameter, so it is built into the text; the values below are bound.
  for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  query->Prepare("SELECT \"Id\", \"DateTime\" FROM " + quoted +
                 " WHERE \"DateTime\" BETWEEN :TimeFrom AND :TimeTo AND \"OPCName\" = :OPCName ORDER BY \"Id\" DESC");
  // Times count in days, and a day has 24 * 3600 * 1000 = 86400000 milliseconds. Testing for
  // equality could miss a stored time that differs by rounding.
  constexpr double kMillisecond = 1.0 / 86400000.0;
  query->ParamByName("TimeFrom").SetDateTime(time - kMillisecond);
  query->ParamByName("TimeTo").SetDateTime(time + kMillisecond);
  query->ParamByName("OPCName").SetString(opcName);
  query->Execute();
  while (query->Fetch())
    found.emplace_back(query->FieldByName("Id").AsInt(), query->FieldByName("DateTime").AsDateTime());
  query->Close();
  tr.Commit();
  return found;
}

}  // namespace

// Offset moves only when a whole, valid record was read; for the other results it stays on the
// type byte. Record may be partly filled after Truncated or Bad and must not be used then.
TmavArcSyncReadResult mavArcReadSyncRecord(std::string_view Bytes, size_t& Offset, TmavArcSyncRecordData& Record) {
  if (Offset >= Bytes.size()) return TmavArcSyncReadResult::End;
  const auto type = static_cast<uint8_t>(Bytes[Offset]);
  if (type < 1 || type > 17) return TmavArcSyncReadResult::Bad;
  // Clears what an earlier record left, so fields that this type does not carry hold their
  // defaults.
  Record = TmavArcSyncRecordData{};
  Record.Type = static_cast<TmavArcSyncRecord>(type);
  Cursor cursor(Bytes, Offset + 1);
  bool bad = false;
  // Tested before bad: running out of bytes takes precedence over a wrong value.
  if (!ReadFields(cursor, Record, bad)) return TmavArcSyncReadResult::Truncated;
  if (bad || OutOfRange(Record)) return TmavArcSyncReadResult::Bad;
  Offset = cursor.Position();
  return TmavArcSyncReadResult::Record;
}

std::vector<std::string> mavArcSyncReadDirectories(std::string_view DatabaseName) {
  // The journal directory of any writer, less its last part.
  const fs::path sync = fs::path(mavArcGetSyncDir(DatabaseName, "x")).parent_path();
  std::vector<std::string> result;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(sync, ec)) {
    if (!entry.is_directory(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (strcasecmp(name.c_str(), mavArcGuidManager) == 0) continue;
    result.push_back(entry.path().string());
  }
  // Directory iteration has no defined order; sorting makes the result repeatable.
  std::sort(result.begin(), result.end());
  return result;
}

// ---------------------------------------------------------------------------------------------

mavArcSyncReadSwapData::mavArcSyncReadSwapData(const std::string& AliasName, const std::string& Directory)
    : mavArcSyncReadSwapData(AliasName, Directory, Timing{}) {}

// The timers fire only from a Qt event loop on the thread that creates this object, so no callback
// runs before the constructor returns to that loop. File checks that come before the connection is
// up end in read without replaying anything.
mavArcSyncReadSwapData::mavArcSyncReadSwapData(const std::string& AliasName, const std::string& Directory,
                                               Timing Times)
    : Storage(std::make_unique<TmavArcIBStorage>()), Directory(Directory), Times(Times) {
  CheckTimer = std::make_unique<QTimer>();
  CheckTimer->setInterval(Times.Check);
  QObject::connect(CheckTimer.get(), &QTimer::timeout, [this] { checkChangeFile(); });
  CheckTimer->start();
  ConnectTimer = std::make_unique<QTimer>();
  // Single shot, so a slow attempt is never overlapped by the next tick; tryConnectToStorage
  // starts it again after a failure.
  ConnectTimer->setSingleShot(true);
  QObject::connect(ConnectTimer.get(), &QTimer::timeout, [this] { tryConnectToStorage(); });
  Storage->setAliasName(AliasName);
  Storage->setAutoReloadObjects(false);
  Storage->IsThrowError = false;
  ConnectTimer->start(Times.FirstConnect);
}

mavArcSyncReadSwapData::~mavArcSyncReadSwapData() {
  // Stopped first, so no new replay can start while writing is being shut down.
  CheckTimer.reset();
  try {
    // An exception leaving a destructor would end the process, so it is caught and logged.
    if (Writing) Storage->StopWriteData(mavArcGuidSync);
  } catch (...) {
    mav::log::Caught("Остановка записи синхронизации", mav::log::Level::Error);
  }
  // Its callback uses Storage, so the timer has to go before it.
  ConnectTimer.reset();
  Storage.reset();
}

void mavArcSyncReadSwapData::tryConnectToStorage() {
  try {
    Storage->Open();
  } catch (...) {
    // The storage has logged why; the timer below tries again.
  }
  if (Storage->getConnected()) {
    ConnectTimer->stop();
    // Writing keeps this to one successful start, which the destructor matches with StopWriteData.
    // It comes before read, which adds records.
    if (!Writing) Writing = Storage->StartWriteData(mavArcGuidSync, false, false);
    read();
  } else {
    ConnectTimer->start(Times.Connect);
  }
}

void mavArcSyncReadSwapData::checkChangeFile() { read(); }

// Returns the path of the journal with the lowest number, or an empty string when there is none.
// The directory is scanned afresh on each call, so files added or removed between calls are taken
// into account.
std::string mavArcSyncReadSwapData::getNextFileName() const {
  uint32_t lowest = 0xFFFFFFFFu;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Directory, ec)) {
    const std::string name = entry.path().filename().string();
    // Eight digits plus ".dat" make 12 characters. The length test also leaves out the companions:
    // 0000001A.dat.pos and 0000001A.dat.bad have 16.
    if (name.size() != 12 || name.compare(8, 4, ".dat") != 0) continue;
    uint32_t number = 0;
    bool hex = true;
    for (int i = 0; i < 8 && hex; ++i) {
      const char c = name[i];
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                    : -1;
      // Each digit shifts the number by four bits: 0000001A gives 1, then 1 * 16 + 10 = 26. One
      // wrong character rejects the name.
      if (digit < 0) hex = false;
      else number = number << 4 | static_cast<uint32_t>(digit);
    }
    if (hex && number < lowest) lowest = number;
  }
  // The starting value doubles as the mark for nothing found.
  if (lowest == 0xFFFFFFFFu) return {};
  char name[16];
  std::snprintf(name, sizeof name, "%08X.dat", lowest);
  const std::string path = mav::JoinPath(Directory, name);
  if (fs::exists(path)) return path;
  // Named in lower case by another writer: take the name as it is on disk.
  for (const auto& entry : fs::directory_iterator(Directory, ec))
    if (strcasecmp(entry.path().filename().c_str(), name) == 0) return entry.path().string();
  return {};
}

// Replays files until none is left, one has to wait or the connection drops. Done files are
// removed and Bad ones renamed, which is what lets getNextFileName move on to the next number.
void mavArcSyncReadSwapData::read() {
  // A timer can fire again if a storage call runs an event loop; the flag turns that nested call
  // away. It is a plain bool, so all readers must live on one thread.
  if (gReading) return;
  gReading = true;
  // Clears the flag on every way out, exceptions included; left set, it would stop all further
  // reads in the process.
  struct Done {
    ~Done() { gReading = false; }
  } done;
  for (std::string name = getNextFileName(); !name.empty(); name = getNextFileName()) {
    if (!Storage->getConnected()) return;
    const FileOutcome outcome = ReplayFile(name);
    // Stops the pass instead of trying the next number, so that later records are not applied
    // ahead of those still waiting.
    if (outcome == FileOutcome::Keep || outcome == FileOutcome::Locked) return;
    if (!Storage->getConnected()) return;
  }
}

void mavArcSyncReadSwapData::Log(const std::string& Text, bool IsError) {
  Storage->LastErrorMessage = Text;
  Storage->AddLogMessage(kSource, Text, IsError);
}

// Replays one file from its saved offset. Keep and Locked leave it for another pass, Bad means it
// was set aside, and Done means it was removed.
mavArcSyncReadSwapData::FileOutcome mavArcSyncReadSwapData::ReplayFile(const std::string& FileName) {
  const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileOutcome::Keep;
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closeFile{fd};
  // Another process replaying this file keeps it locked: it is left for a later pass.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return FileOutcome::Locked;
  // Declared after the journal's descriptor and so closed before it: the lock is still held when
  // the offset file is closed.
  int posFd = -1;
  struct ClosePos {
    int& fd;
    ~ClosePos() {
      if (fd >= 0) close(fd);
    }
  } closePos{posFd};

  // The new ending takes the file out of getNextFileName's search while keeping its content. The
  // offset file goes too, since it no longer has a journal to belong to.
  const auto markBad = [&](const std::string& why) {
    std::error_code ec;
    fs::rename(FileName, FileName + ".bad", ec);
    fs::remove(PosName(FileName), ec);
    Log("Файл журнала синхронизации \"" + FileName + "\" не применён: " + why, true);
    return FileOutcome::Bad;
  };

  try {
    std::string bytes;
    {
      // Opening and closing the file a second time does not release a flock, which belongs to the
      // first descriptor; an fcntl lock would be lost here.
      std::ifstream in(FileName, std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      bytes = all.str();
    }
    size_t offset = ReadPos(FileName, bytes.size());
    bool truncated = false;
    for (;;) {
      if (!Storage->getConnected()) return FileOutcome::Keep;
      TmavArcSyncRecordData record;
      // A copy, so that offset still points at the start of the record for the messages and for a
      // retry.
      size_t next = offset;
      const TmavArcSyncReadResult result = mavArcReadSyncRecord(bytes, next, record);
      if (result == TmavArcSyncReadResult::End) break;
      if (result == TmavArcSyncReadResult::Truncated) {
        truncated = true;
        break;
      }
      if (result == TmavArcSyncReadResult::Bad)
        return markBad("запись неизвестного вида или с недопустимыми полями по смещению " + std::to_string(offset));
      // Skip has no access to this loop's variables and takes the place for its message from these
      // two.
      CurrentFile = FileName;
      CurrentOffset = offset;
      if (!Apply(record)) {
        // Points at the refused record itself, so the next pass begins by trying it again.
        WritePos(posFd, FileName, offset);
        return FileOutcome::Keep;
      }
      offset = next;
      // Saved only after Apply has accepted the record. A stop between the two repeats that record
      // on the next pass instead of losing it.
      WritePos(posFd, FileName, offset);
    }
    if (!truncated) {
      TmavArcListPeriodicArc* periodic = Storage->getListPeriodicArc();
      // A failed flush does not end the loop, so the other archives still get theirs. If the file
      // is then kept, its offset is already at the end, and the next pass reads no records and
      // only tries the flush again.
      bool saved = true;
      for (int i = periodic->getCount() - 1; i >= 0; --i)
        if (!periodic->Get(i)->FlushBuffers()) saved = false;
      if (!saved) return FileOutcome::Keep;
    }
  } catch (const std::exception& e) {
    // Any std::exception from reading the file or applying a record sets the whole file aside.
    return markBad(e.what());
  }
  std::error_code ec;
  // The journal goes first. In the other order a stop in between would leave it without its
  // offset, and it would be replayed from the start.
  fs::remove(FileName, ec);
  fs::remove(PosName(FileName), ec);
  return FileOutcome::Done;
}

// Turns an archive's result code into Apply's answer: zero and above is success, a lost connection
// or a target state gives false so that the file waits, and other failures are logged and passed
// over so that one record cannot block the journal.
bool mavArcSyncReadSwapData::ArchiveResult(int32_t Result, const TmavArcSyncRecordData& Record) {
  if (Result >= 0) return true;
  // The target's own state: the file waits for it.
  if (!Storage->getConnected() || ArcWriteResult::IsTargetState(Result)) return false;
  return Skip(Hex(Result) + ": " + Storage->GetStringErrorOverHResultCode(Result), Record);
}

// Always returns true, which counts the record as dealt with and lets the offset move past it.
bool mavArcSyncReadSwapData::Skip(const std::string& Why, const TmavArcSyncRecordData& Record) {
  Log("Запись журнала синхронизации пропущена (" + Why + "), код параметра \"" + Record.Code + "\", файл \"" +
          CurrentFile + "\", смещение " + std::to_string(CurrentOffset),
      true);
  return true;
}

// True means that the record is finished with, whether applied, not needed or skipped; false means
// that the file must be kept and this record tried again.
bool mavArcSyncReadSwapData::Apply(const TmavArcSyncRecordData& r) {
  using R = TmavArcSyncRecord;
  TmavArcListPar* pars = Storage->getListPar();
  // The parameter of a value record, made from its code when the storage lacks it.
  const auto parameter = [&]() -> TmavArcPar* {
    // A new parameter gets the code as its name as well, with zero limits and no unit.
    if (TmavArcPar* par = pars->GetParOverCodeAndIdTask(r.Code, r.IdTask)) return par;
    return pars->AddToStorage(r.Code, r.Code, r.IdTask, 0, 0, 0, false, "", false);
  };
  const auto noPeriodic = [&](TmavArcEnumTypeArc kind, bool create) -> TmavArcNoPeriodicArc* {
    TmavArcListNoPeriodicArc* book = Storage->getListNoPeriodicArc();
    if (TmavArcNoPeriodicArc* arc = book->GetArcOverType(kind)) return arc;
    // Callers that only look up pass false for create and must handle null.
    return create ? book->AddToStorage("", kind, 0, false, -1, "", false, false, tprDay, false) : nullptr;
  };
  switch (r.Type) {
    case R::AppendPar: {
      // A live parameter that already matches is left alone, so repeating the record writes
      // nothing. One marked as deleted goes through AddToStorage even when its fields are equal.
      TmavArcPar* par = pars->GetParOverCodeAndIdTask(r.Code, r.IdTask);
      if (par && !par->DeleteRecord && par->Name == r.Name && par->IdEventStates == r.IdEventStates &&
          par->MaxValue == r.MaxValue && par->MinValue == r.MinValue && par->Unit == r.Unit)
        return true;
      pars->AddToStorage(r.Name, r.Code, r.IdTask, r.IdEventStates, r.MaxValue, r.MinValue, r.DeleteRecord, r.Unit,
                         true);
      return true;
    }
    case R::MarkRemovePars: pars->MarkDeleteParsTaskToDatabase(r.IdTask, true); return true;
    case R::AppendPeriodicArc:
      Storage->getListPeriodicArc()->AddToStorage(r.Name, TypeArcOfNumberChecked(r.TypeArc),
                                                  static_cast<TmavArcEnumTypePeriod>(r.TypePeriod), r.Period,
                                                  r.SizeDataField, r.PeriodStorage, r.DeleteRecord, r.NumberMissingDay,
                                                  r.DateTimeFormat, r.IntervalFlushBuffers, r.Reserve, r.AsyncWrite,
                                                  static_cast<TmavArcEnumTypePeriodRsrv>(r.IdTypePeriodRsrv), true);
      return true;
    case R::AppendNoPeriodicArc:
      Storage->getListNoPeriodicArc()->AddToStorage(
          r.Name, TypeArcOfNumberChecked(r.TypeArc), r.PeriodStorage, r.DeleteRecord, r.NumberMissingDay,
          r.DateTimeFormat, r.Reserve, r.AsyncWrite, static_cast<TmavArcEnumTypePeriodRsrv>(r.IdTypePeriodRsrv), true);
      return true;
    case R::PeriodicAnalog:
    case R::PeriodicCounter: {
      const auto kind = r.Type == R::PeriodicAnalog ? taPeriodicAnalog : taPeriodicCounter;
      const auto typePeriod = static_cast<TmavArcEnumTypePeriod>(r.TypePeriod);
      TmavArcListPeriodicArc* book = Storage->getListPeriodicArc();
      TmavArcPeriodicArc* arc = book->GetArcOverTypeAndPeriod(kind, typePeriod, r.Period);
      // A value can arrive before any record that describes its archive, so one is made with the
      // record's own type and period and fixed settings, among them a flush interval of 300.
      if (!arc) arc = book->AddToStorage("", kind, typePeriod, r.Period, 0, 0, false, -1, "", 300, false, false, tprDay, false);
      TmavArcPar* par = parameter();
      // Must come before the null test: a null caused by a lost connection has to keep the file,
      // not skip the record.
      if (!Storage->getConnected()) return false;
      if (!arc || !par) return Skip(!arc ? "нет архива" : "нет параметра", r);
      const int32_t result = r.Type == R::PeriodicAnalog
                                 ? arc->AddRecordAnalog(par, r.DateTime, r.Value, r.Filling, false, true)
                                 : arc->AddRecordCounter(par, r.DateTime, r.UValue, r.Filling, false, true);
      return ArchiveResult(result, r);
    }
    case R::Event:
    case R::NoPeriodicAnalog:
    case R::NoPeriodicCounter: {
      const auto kind = r.Type == R::Event ? taEvent : r.Type == R::NoPeriodicAnalog ? taNoPeriodicAnalog : taNoPeriodicCounter;
      TmavArcNoPeriodicArc* arc = noPeriodic(kind, true);
      TmavArcPar* par = parameter();
      if (!Storage->getConnected()) return false;
      if (!arc || !par) return Skip(!arc ? "нет архива" : "нет параметра", r);
      const TmavOPCQuality quality(r.Quality);
      const mav::TDateTime now = mav::Now();
      int32_t result;
      if (r.Type == R::Event)
        result = arc->AddRecordEvent(par, r.DateTime, 0, static_cast<uint16_t>(r.UValue), quality, now, 0, false, true);
      else if (r.Type == R::NoPeriodicAnalog)
        result = arc->AddRecordAnalog(par, r.DateTime, 0, r.Value, quality, now, 0, false, true);
      else
        result = arc->AddRecordCounter(par, r.DateTime, 0, r.UValue, quality, now, 0, false, true);
      return ArchiveResult(result, r);
    }
    case R::AppendLogRecOG: {
      TmavArcNoPeriodicArc* arc = noPeriodic(taLogBookOG, true);
      // As for the values above, the connection is tested before a missing archive counts as a
      // reason to skip.
      if (!Storage->getConnected()) return false;
      if (!arc) return Skip("нет архива", r);
      TmavArcLogOG entry(0, r.DateTime, r.Kind, r.Action, r.Object, r.Disp, r.Comment, r.Category, r.OPCName, false, 0,
                         "", 0, 0, 0);
      return ArchiveResult(arc->AddRecordLog(entry, false, true), r);
    }
    case R::KvitLogRecOG: {
      // No archive is created here: without one there are no entries to update, and the record is
      // finished with.
      TmavArcNoPeriodicArc* arc = noPeriodic(taLogBookOG, false);
      if (!arc) return true;
      for (const auto& [id, time] : FindLogRecords(*Storage, *arc, r.DateTime, r.OPCName)) {
        TmavArcLogOG entry;
        entry.Id = id;
        // Takes the stored time, which may differ from the record's by up to a millisecond.
        entry.DateTime = time;
        entry.OPCName = r.OPCName;
        entry.KvitDateTime = r.KvitDateTime;
        entry.KvitDisp = r.KvitDisp;
        // Stops at the first entry that has to wait. The retry runs the search again and also
        // repeats the entries already updated.
        if (!ArchiveResult(arc->KvitRecordLog(entry, false, true), r)) return false;
      }
      // An empty search result counts as finished only while connected, since a lost connection
      // could also be the cause.
      return Storage->getConnected();
    }
    case R::StartTransaction:
    case R::Commit:
    case R::Rollback:
    case R::FullCommit: return true;
    case R::AppendEventGroupState: {
      // By name: the source's identifier may name another group here.
      TmavArcListEventStates* groups = Storage->getListEventStates();
      // An existing group is left as it is. A new one is added with 0 in place of the record's Id.
      if (!groups->GetEventStateOverName(r.Name)) groups->AddToStorageGroupState(r.Name, 0, true);
      return true;
    }
    case R::AppendEventRefState: {
      // The group must already be there, from the storage or an earlier record; without it nothing
      // is added and the replay goes on.
      if (TmavArcEventState* group = Storage->getListEventStates()->GetEventStateOverName(r.GroupName))
        group->getListEventRefStates()->AddToStorageRefState(r.RefName, r.Id, true);
      return true;
    }
  }
  return true;
}

}  // namespace mavArc
