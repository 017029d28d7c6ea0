/*
 * Scans a directory tree of controller archive files and copies their records into the storage.
 * LoadPath builds one server per controller folder; the server opens its files, reads parameter
 * configurations before archive headers, then the name tables and the time setting. ReadFiles
 * later walks the same objects: each archive decodes its fixed-size records and hands the values
 * to the saver, which finds or creates the target archive and parameter. The files opened by the
 * scan stay open in the server and serve the later read. The Reading flag is shared by all levels,
 * and clearing it from a state callback stops the read.
 */
#include "collector/file_archive_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/type_arc_book.h"
#include "collector/controller_records.h"
#include "collector/read_base.h"
#include "collector/read_context.h"
#include "collector/read_controller.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters and nothing else, so Cyrillic bytes in a name must match exactly and the
// result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && mavArcFilesSameName(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && mavArcFilesSameName(text.substr(text.size() - suffix.size()), suffix);
}

// Lower-case digits are refused, and digit keeps its old value on failure. The hexadecimal part of
// an archive name is therefore case-sensitive, although its extension is not.
bool UpperHex(char c, int& digit) {
  if (c >= '0' && c <= '9') digit = c - '0';
  else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
  else return false;
  return true;
}

int32_t Le32s(const uint8_t* p) { return static_cast<int32_t>(mavArcLe32(p)); }

// A fixed-length name field up to its first zero byte, from Windows-1251.
std::string NameField(const uint8_t* p, size_t n) {
  // A name that fills the whole field has no terminator; the length is then n, so nothing beyond
  // the field is read.
  const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, n));
  const size_t length = end ? static_cast<size_t>(end - p) : n;
  return mav::cp1251::ToUtf8(std::string_view(reinterpret_cast<const char*>(p), length));
}

// The cast matters where char is signed: Windows-1251 letters from 0x80 up would be negative and
// count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// An integer as the settings list writes it (decimal, or hexadecimal after "$" or "0x"); none for
// anything else.
bool ParseInt(std::string_view s, long long& value) {
  // One sign may precede the base prefix: "-0x10" gives -16 and "$1F" gives 31. On failure value
  // is left alone, so the caller can put its own default there.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // The length limit also rules out overflow: fifteen hexadecimal digits stay below 2^60, which
  // fits a signed 64-bit number.
  if (s.empty() || s.size() > 15) return false;
  long long v = 0;
  for (const char c : s) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') digit = Lower(c) - 'a' + 10;
    else return false;
    v = v * base + digit;
  }
  value = negative ? -v : v;
  return true;
}

// Formats that print only the first number still receive b, which snprintf ignores. Two integers
// with the short texts used here fit well into 64 characters.
std::string Printf(const char* format, int a, int b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The column of parameter names holds 100 characters.
std::string ParName(const std::string& name) {
  // Counts code points rather than bytes, so the cut never splits a multi-byte UTF-8 character. A
  // Cyrillic name may thus keep about 200 bytes.
  size_t pos = 0;
  for (int count = 0; pos < name.size() && count < 100; ++count) mav::cp1251::NextCodePoint(name, pos);
  return name.substr(0, pos);
}

[[noreturn]] void Incompatible(const std::string& path) {
  throw mav::Exception("Несовместимый формат файла " + path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names and bytes

bool mavArcFilesSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Accepts "LA_" in either case plus exactly five decimal digits: "LA_00012" gives 12. On refusal
// la is not touched.
bool mavArcFilesControllerDir(std::string_view name, int32_t& la) {
  if (name.size() != 8 || !StartsWithNoCase(name, "LA_")) return false;
  int32_t value = 0;
  for (const char c : name.substr(3)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  la = value;
  return true;
}

// The name is twelve upper-case hexadecimal digits and ".arx". The first four digits are only
// checked for form; the next four are the class word and the last four the archive number plus
// 0x1000. For "000008051003.arx" the class word is 0x0805: its low nibble 5 means periodic analog,
// bits 11 to 14 give instance 1, and the archive number is 3. An unknown nibble still returns
// true, with Kind taNone, so callers must check it.
bool mavArcFilesArcName(std::string_view name, TmavArcFilesName& out) {
  if (name.size() != 16 || !EndsWithNoCase(name, ".arx")) return false;
  int digits[12];
  for (int i = 0; i < 12; ++i)
    if (!UpperHex(name[static_cast<size_t>(i)], digits[i])) return false;
  auto word = [&](int from) {
    return static_cast<uint16_t>(digits[from] << 12 | digits[from + 1] << 8 | digits[from + 2] << 4 | digits[from + 3]);
  };
  out = TmavArcFilesName{};
  out.ClassWord = word(4);
  out.NArc = static_cast<int32_t>(word(8)) - 0x1000;
  switch (out.ClassWord & 0xF) {
    case 5: out.Kind = taPeriodicAnalog; break;
    case 12: out.Kind = taPeriodicCounter; break;
    case 2: out.Kind = taEvent; break;
    default: out.Kind = taNone; break;
  }
  out.InstN = (out.ClassWord >> 11) & 15;
  // 257 is what the digits "1101" yield: 0x1101 - 0x1000 = 0x101. Build sorts by that same text,
  // so the two tests must stay in step.
  out.Config = out.NArc == 257;
  return true;
}

// Parses into a local list and takes it over only when the whole table is consistent; after any
// early return the table is empty, never half filled. Version 1 has fixed-length names, version 2
// gives a length before each name.
void TmavArcReadListDirectoryPar::Load(const uint8_t* data, size_t size) {
  Items_.clear();
  if (size < 2) return;
  const uint16_t version = mavArcLe16(data);
  std::vector<TmavArcReadDirectoryPar> items;
  if (version == 1) {
    if (size < 8 || mavArcLe16(data + 2) != 2 || mavArcLe16(data + 4) != 4) return;
    const size_t length = mavArcLe16(data + 6);
    // A record is a four-byte number and the name field. With length 32 it takes 36 bytes, so a
    // table of ten names must be 8 + 360 bytes long. The four bytes also keep the divisor above
    // zero when length is 0.
    const size_t record = 4 + length;
    if ((size - 8) % record != 0) return;
    for (size_t pos = 8; pos < size; pos += record)
      items.push_back({Le32s(data + pos), NameField(data + pos + 4, length)});
  } else if (version == 2) {
    size_t pos = 4;
    if (size < pos) return;
    while (pos < size) {
      // A record cut short or a name length beyond the file: the table is inconsistent.
      if (size - pos < 8) return;
      const int32_t number = Le32s(data + pos);
      const int32_t n = Le32s(data + pos + 4);
      pos += 8;
      // The sign is tested first, because a negative length cast to size_t would become huge.
      // Comparing with the bytes left, instead of adding to pos, avoids any overflow.
      if (n < 0 || static_cast<size_t>(n) > size - pos) return;
      items.push_back({number, NameField(data + pos, static_cast<size_t>(n))});
      pos += static_cast<size_t>(n);
    }
  } else {
    return;
  }
  // Find needs this order for its binary search. The sort is stable, so among duplicate numbers
  // the first in the file is the one found.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.Number < b.Number; });
  Items_ = std::move(items);
}

// Returns a pointer into the table, or null for an unknown number. It is valid only until the
// table is loaded or cleared again.
const std::string* TmavArcReadListDirectoryPar::Find(int32_t number) const {
  const auto it = std::lower_bound(Items_.begin(), Items_.end(), number,
                                   [](const TmavArcReadDirectoryPar& item, int32_t n) { return item.Number < n; });
  return it != Items_.end() && it->Number == number ? &it->Name : nullptr;
}

// Skips a four-byte head, then takes a two-byte parameter number per entry; analog entries add one
// byte for the value kind, counters get the fixed kind 8. An analog file of 10 bytes holds (10 -
// 4) / 3 = 2 parameters. A bare head is valid and gives an empty list; events have no entry size
// and return false. The order of entries is the order of cells in each archive record.
bool mavArcFilesParseConfig(TmavArcEnumTypeArc kind, const uint8_t* data, size_t size,
                            std::vector<TmavArcReadFilesConfigNPar>& out) {
  out.clear();
  const size_t entry = kind == taPeriodicAnalog ? 3 : kind == taPeriodicCounter ? 4 : 0;
  if (entry == 0 || size < 4 || (size - 4) % entry != 0) return false;
  for (size_t pos = 4; pos < size; pos += entry)
    out.push_back({mavArcLe16(data + pos), kind == taPeriodicAnalog ? data[pos + 2] : uint8_t{8}});
  return true;
}

// Looks for the setting line that begins with "4118" and tells whether its value is non-zero. With
// no such line the answer is true, meaning stored times are used unshifted.
bool mavArcFilesTimeAsIs(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Searching from the end makes the last usable line win over earlier ones. Trimming also drops
  // the carriage return that splitting at '\n' leaves behind. A line with nothing after "=" is
  // passed over, while a value that is not a number counts as 1.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = Trimmed(*it);
    if (line.substr(0, 4) != "4118") continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq + 1 == line.size()) continue;
    long long value = 0;
    if (!ParseInt(Trimmed(line.substr(eq + 1)), value)) value = 1;
    return value != 0;
  }
  return true;
}

// Both periodic layouts have a four-byte time in front and a four-byte validity word at the end,
// hence the 8. Between them each analog parameter takes 6 bytes (a float and a count) and each
// counter 4, so ten analog parameters give 68 bytes. Unknown kinds give 0, which CheckSize
// refuses.
int64_t mavArcFilesRecordSize(TmavArcEnumTypeArc kind, int32_t n) {
  switch (kind) {
    case taPeriodicAnalog: return 6 * int64_t{n} + 8;
    case taPeriodicCounter: return 4 * int64_t{n} + 8;
    case taEvent: return 14;
    default: return 0;
  }
}

int32_t mavArcFilesHeaderRecords(TmavArcEnumTypeArc kind) { return kind == taPeriodicAnalog ? 2 : 1; }

// The caller must supply all header records of the kind. For analog archives the fields are in the
// second record, so the first is skipped.
TmavArcFilesHeader mavArcFilesParseHeader(TmavArcEnumTypeArc kind, const uint8_t* header, int64_t recordSize) {
  TmavArcFilesHeader h;
  if (kind == taEvent) {
    h.Version = header[9];
    h.TimeCreate = mavArcLe32(header + 10);
    return h;
  }
  const uint8_t* p = kind == taPeriodicAnalog ? header + recordSize : header;
  h.Period = mavArcLe16(p);
  h.TypePeriod = mavArcStdPeriodOfCode(p[2]);
  // Version and creation time are counted from the end of the record, whose length depends on the
  // parameter count. Even with no parameters the 8 bytes are enough: period in 0 and 1, its type
  // in 2, version in 3, time in 4 to 7.
  h.Version = p[recordSize - 5];
  h.TimeCreate = mavArcLe32(p + recordSize - 4);
  return h;
}

// Turns one raw record into a time and a list of values; p must hold a full record of the layout's
// size. A zero validity word at the end leaves Valid false and the list empty, and ReadRecords
// then skips the record.
void mavArcFilesDecodeRecord(const TmavArcFilesLayout& layout, const uint8_t* p, TmavArcFilesRecord& out) {
  out = TmavArcFilesRecord{};
  if (layout.Kind == taEvent) {
    const uint16_t code = mavArcLe16(p);
    out.Time = mavArcLe32(p + 2);
    out.MSec = mavArcLe16(p + 6);
    out.Valid = mavArcLe32(p + 10) != 0;
    if (!out.Valid) return;
    TmavArcFilesValue v;
    // The three top codes are events of the controller itself and get named codes. Others are
    // numbered inputs: controller 12 with code 7 gives "12:D:7". That text is also the name when
    // the table has no entry.
    switch (code) {
      case 0xFFFF: v.Code = Printf("START:%d", layout.La, 0); break;
      case 0xFFFE: v.Code = Printf("STOP:%d", layout.La, 0); break;
      case 0xFFFD: v.Code = Printf("TIME_CHANGE:%d", layout.La, 0); break;
      default: v.Code = Printf("%d:D:%d", layout.La, code); break;
    }
    v.Quality = mavArcStdEventQuality(mavArcLe16(p + 8), v.State);
    const std::string* name = layout.Names ? layout.Names->Find(code) : nullptr;
    v.Name = name ? *name : v.Code;
    out.Values.push_back(std::move(v));
    return;
  }
  static const std::vector<TmavArcReadFilesConfigNPar> none;
  const auto& config = layout.Config ? *layout.Config : none;
  const int64_t size = mavArcFilesRecordSize(layout.Kind, static_cast<int32_t>(config.size()));
  if (size == 0) return;
  out.Time = mavArcLe32(p);
  out.Valid = mavArcLe32(p + size - 4) != 0;
  if (!out.Valid) return;
  for (size_t k = 0; k < config.size(); ++k) {
    const auto number = static_cast<uint16_t>(config[k].NPar);
    const std::string* tableName = layout.Names ? layout.Names->Find(config[k].NPar) : nullptr;
    TmavArcFilesValue v;
    if (layout.Kind == taPeriodicAnalog) {
      // Cells follow the configuration order: parameter k starts 4 + 6 * k bytes into the record,
      // with its count or quality word after the float. A zero word marks a cell without a value,
      // which also keeps the division below from dividing by zero.
      const uint8_t* cell = p + 4 + 6 * k;
      const uint16_t q = mavArcLe16(cell + 4);
      if (q == 0) continue;
      // An unknown value kind has no code: nothing could be written under it.
      v.Code = mavArcStdAnalogCode(layout.La, number, config[k].Kind);
      if (v.Code.empty()) continue;
      float sum;
      // The cell may lie at any address, so the float is copied out instead of being read through
      // a cast pointer.
      std::memcpy(&sum, cell, 4);
      // Kind 1 stores a sum and its number of samples: 50.0 with q = 4 gives the mean 12.5, and
      // the filling follows from q and the period length. Other kinds store the value itself and
      // count as completely filled.
      if (config[k].Kind == 1) {
        v.Value = static_cast<double>(sum / static_cast<float>(q));
        v.Filling = mavArcStdFilling(q, layout.PeriodSeconds);
      } else {
        v.Value = static_cast<double>(sum);
        v.Filling = 100;
      }
      static const char* const suffixes[] = {"", "_макс", "_мин", "_тек"};
      const uint8_t kind = config[k].Kind;
      // Kind is a code, not an index: 1 has no suffix, 2 is the maximum, 4 the minimum, and
      // whatever else remains is treated as the current value.
      const char* tail = suffixes[kind == 1 ? 0 : kind == 2 ? 1 : kind == 4 ? 2 : 3];
      v.Name = tableName ? *tableName + tail : v.Code;
    } else {
      v.Counter = mavArcLe32(p + 4 + 4 * k);
      v.Code = Printf("%d:C:%d", layout.La, number);
      v.Name = tableName ? *tableName + "_тек" : v.Code;
      v.Filling = 100;
    }
    out.Values.push_back(std::move(v));
  }
}

// ---------------------------------------------------------------------------------------------
// Streams

TmavArcReadFilesStream::TmavArcReadFilesStream(const std::string& path) : Path_(path) {
  Handle_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Handle_ < 0) throw mav::Exception("Cannot open file \"" + path + "\". " + std::strerror(errno));
  // Writers that lock the file are kept out while it is held.
  if (flock(Handle_, LOCK_SH | LOCK_NB) != 0) {
    // close may overwrite errno, so the cause is saved first. The handle has to be closed here
    // because a destructor does not run for an object whose constructor throws.
    const int error = errno;
    close(Handle_);
    Handle_ = -1;
    throw mav::Exception("Cannot open file \"" + path + "\". " + std::strerror(error));
  }
}

TmavArcReadFilesStream::~TmavArcReadFilesStream() {
  if (Handle_ >= 0) close(Handle_);
}

// Asks the system each time, so the result is the present size and not the one at opening.
int64_t TmavArcReadFilesStream::Size() const {
  struct stat st{};
  if (fstat(Handle_, &st) != 0) throw mav::Exception("Ошибка чтения из файла " + Path_);
  return st.st_size;
}

// Fills the whole buffer or throws. pread may deliver less than asked, so the loop goes on from
// done, and a call interrupted by a signal is repeated. Reaching the end early counts as an error,
// for instance when the file has shrunk since its size was taken. The offset is passed with each
// call, so readers do not disturb one another's position.
void TmavArcReadFilesStream::ReadAt(int64_t offset, void* data, size_t n) const {
  auto* out = static_cast<char*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(Handle_, out + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw mav::Exception("Ошибка чтения из файла " + Path_);
    done += static_cast<size_t>(got);
  }
}

std::vector<uint8_t> TmavArcReadFilesStream::ReadAll() const {
  std::vector<uint8_t> bytes(static_cast<size_t>(Size()));
  if (!bytes.empty()) ReadAt(0, bytes.data(), bytes.size());
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Archive files

TmavArcReadFilesArc::TmavArcReadFilesArc(TmavArcReadFilesServer* server, int32_t instN, int32_t nArc,
                                         std::string path)
    : Server(server), InstN(instN), NArc(nArc), Path(std::move(path)) {}

std::string TmavArcReadFilesArc::FileName() const { return fs::path(Path).filename().string(); }

// The stream belongs to the server and is looked up by path; the archive itself owns no handle.
// Build must have opened the file first, otherwise this throws.
TmavArcReadFilesStream& TmavArcReadFilesArc::Stream() {
  auto* stream = Server->FindStream(Path);
  if (!stream) throw mav::Exception("Ошибка чтения из файла " + Path);
  return *stream;
}

// A file must consist of whole records of r bytes. An empty file passes, so header readers test
// for a minimum length separately.
void TmavArcReadFilesArc::CheckSize(int64_t r) {
  if (r <= 0 || Stream().Size() % r != 0) Incompatible(Path);
}

// Common loop for all archive kinds: reads the records after the headers one at a time, decodes
// them and passes each value with its time to save. It returns early, without an error, when
// Reading is cleared.
void TmavArcReadFilesArc::ReadRecords(int64_t r, int32_t headers, const TmavArcFilesLayout& layout,
                                      TmavArcEnumTypePeriod typePeriod,
                                      const std::function<void(const TmavArcFilesValue&, mav::TDateTime)>& save) {
  CheckSize(r);
  auto& stream = Stream();
  auto* system = Server->System;
  const int64_t m = std::max<int64_t>(0, stream.Size() / r - headers);
  // Progress moves about a hundred times or more per file, not once per record. With 250 records
  // step is 2 and ProgressSteps 125; below 100 records step is 0 and each record counts as one
  // step, so 50 records give 50 steps.
  const int64_t step = m / 100;
  ProgressSteps = static_cast<uint32_t>(step == 0 ? m : m / step);
  int64_t count = 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(r));
  TmavArcFilesRecord record;
  for (int64_t i = 0; i < m; ++i) {
    if (++count >= step) {
      // The callback may clear Reading, so the flag is tested right after it. Progress grows only
      // after the notification; the last step therefore becomes visible through the ChangeState
      // call behind the loop.
      system->ChangeState(false, false);
      ++Progress;
      count = 0;
      if (!system->Reading) return;
    }
    stream.ReadAt((headers + i) * r, bytes.data(), bytes.size());
    mavArcFilesDecodeRecord(layout, bytes.data(), record);
    if (!record.Valid) continue;
    const mav::TDateTime t = Server->RecordTime(record.Time, record.MSec, typePeriod);
    for (const auto& value : record.Values) save(value, t);
  }
  system->ChangeState(false, false);
}

TmavArcReadFilesConfigPar* TmavArcReadFilesPeriodicArc::Config() { return Server->FindConfig(InstN, GetTypeArc()); }

void TmavArcReadFilesPeriodicArc::ReadHeader() {
  auto* config = Config();
  // The record size depends on the number of configured parameters, so without a configuration the
  // header cannot be located. The archive stays in the list, but ReadData skips it for the same
  // reason.
  if (!config) return;
  const int64_t r = mavArcFilesRecordSize(GetTypeArc(), static_cast<int32_t>(config->Pars.size()));
  CheckSize(r);
  const int64_t headerSize = mavArcFilesHeaderRecords(GetTypeArc()) * r;
  if (Stream().Size() < headerSize) return;
  std::vector<uint8_t> header(static_cast<size_t>(headerSize));
  Stream().ReadAt(0, header.data(), header.size());
  const auto h = mavArcFilesParseHeader(GetTypeArc(), header.data(), r);
  Period = h.Period;
  TypePeriod = h.TypePeriod;
  Version = h.Version;
  // The settings list is read after the headers: the creation time is always taken as stored.
  TimeCreate = PLC::TimeShortToDateTime(h.TimeCreate);
}

std::string TmavArcReadFilesPeriodicArc::GetName() {
  auto* storage = Server->System->Storage();
  const std::string type =
      storage ? storage->getListTypeArc()->GetNameTypeArc(GetTypeArc()) : GetStringEnumTypeArc(GetTypeArc());
  // An archive whose header was not read still needs a readable name in the grid and in messages,
  // hence the placeholder for a missing period.
  std::string period = mavArcGetStrPeriod(TypePeriod, Period);
  if (period.empty() || period == mavArcStrNotSet) period = "???";
  return type + " c периодом " + period;
}

void TmavArcReadFilesPeriodicArc::ReadData() {
  auto* config = Config();
  if (!config) return;
  // Without a period neither the archive nor the filling is defined.
  if (Period == 0 || TypePeriod == tpNone) {
    Server->System->AddMessage(this, "Недопустимый период архива в файле " + Path);
    return;
  }
  const TmavArcEnumTypeArc kind = GetTypeArc();
  TmavArcFilesLayout layout;
  layout.Kind = kind;
  layout.La = Server->La;
  // The layout only points to the server's configuration and names. Both must stay unchanged until
  // ReadRecords returns, so a new scan must not run during a read.
  layout.Config = &config->Pars;
  layout.PeriodSeconds = mavArcGetPeriodInSec(TypePeriod, Period);
  layout.Names = &Server->Names(kind);
  auto& saver = Server->System->Saver();
  ReadRecords(mavArcFilesRecordSize(kind, static_cast<int32_t>(config->Pars.size())), mavArcFilesHeaderRecords(kind),
              layout, TypePeriod, [&](const TmavArcFilesValue& v, mav::TDateTime t) {
                if (kind == taPeriodicAnalog)
                  saver.SaveAnalog(this, v.Code, v.Name, 1, t, v.Value, v.Filling, true);
                else
                  saver.SaveCounter(this, v.Code, v.Name, 1, t, v.Counter, v.Filling, true);
              });
}

// Event records are always 14 bytes, so unlike the periodic kinds no configuration is needed. A
// file without even the header record is accepted and leaves the fields as they were.
void TmavArcReadFilesEventArc::ReadHeader() {
  CheckSize(14);
  if (Stream().Size() < 14) return;
  uint8_t header[14];
  Stream().ReadAt(0, header, sizeof header);
  const auto h = mavArcFilesParseHeader(taEvent, header, 14);
  Version = h.Version;
  TimeCreate = PLC::TimeShortToDateTime(h.TimeCreate);
}

std::string TmavArcReadFilesEventArc::GetName() {
  auto* storage = Server->System->Storage();
  return storage ? storage->getListTypeArc()->GetNameTypeArc(taEvent) : GetStringEnumTypeArc(taEvent);
}

void TmavArcReadFilesEventArc::ReadData() {
  TmavArcFilesLayout layout;
  layout.Kind = taEvent;
  layout.La = Server->La;
  layout.Names = &Server->EventNames;
  auto& saver = Server->System->Saver();
  ReadRecords(14, 1, layout, tpNone, [&](const TmavArcFilesValue& v, mav::TDateTime t) {
    saver.SaveEvent(this, v.Code, v.Name, 1, t, v.State, v.Quality, true);
  });
}

// ---------------------------------------------------------------------------------------------
// Servers

TmavArcReadFilesServer::TmavArcReadFilesServer(TmavArcReadFilesSystem* system, int32_t la) : La(la), System(system) {}

TmavArcReadFilesServer::~TmavArcReadFilesServer() = default;

// Sums up the marks of the files: 0 for none, 1 for all, 2 for some. Two marked files of five give
// 2; a server without files gives 0.
uint8_t TmavArcReadFilesServer::GetRead() {
  int marked = 0;
  for (const auto& arc : Arcs_) marked += arc->Read ? 1 : 0;
  if (marked == 0) return 0;
  return marked == static_cast<int>(Arcs_.size()) ? 1 : 2;
}

void TmavArcReadFilesServer::SetRead(bool value) {
  for (const auto& arc : Arcs_) arc->SetRead(value);
}

// The first match wins. Build adds configurations in reverse name order, so if two share instance
// and kind, the one with the later name is used.
TmavArcReadFilesConfigPar* TmavArcReadFilesServer::FindConfig(int32_t instN, TmavArcEnumTypeArc kind) {
  for (const auto& config : Configs)
    if (config->InstN == instN && config->Kind == kind) return config.get();
  return nullptr;
}

TmavArcReadFilesStream* TmavArcReadFilesServer::FindStream(const std::string& path) {
  const auto it = Streams_.find(path);
  return it == Streams_.end() ? nullptr : it->second.get();
}

const TmavArcReadListDirectoryPar& TmavArcReadFilesServer::Names(TmavArcEnumTypeArc kind) const {
  return kind == taPeriodicAnalog ? AnalogNames : kind == taPeriodicCounter ? CounterNames : EventNames;
}

// Milliseconds are added before the shift, so they survive it. Whether a shift is made at all is
// decided by the settings file read in Build.
mav::TDateTime TmavArcReadFilesServer::RecordTime(uint32_t time, uint16_t msec,
                                                  TmavArcEnumTypePeriod typePeriod) const {
  const mav::TDateTime t = PLC::TimeShortToDateTime(time) + msec * mav::OneMillisecond;
  return TimeAsIs ? t : ShiftDateTimeToDateTime(t, typePeriod, true);
}

// Each entry of names must already have passed mavArcFilesArcName, since the substr calls rely on
// its length. The steps depend on their order: open all files, then configurations, then headers,
// then name tables and settings.
void TmavArcReadFilesServer::Build(const std::string& dir, const std::vector<std::string>& names,
                                   const std::vector<std::string>& others) {
  // Configurations first (among themselves in reverse), so each is there before its archives.
  std::vector<std::string> ordered;
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    if (it->substr(8, 4) == "1101") ordered.push_back(*it);
  for (const auto& name : names)
    if (name.substr(8, 4) != "1101") ordered.push_back(name);

  // All files are opened before any is parsed, so one that cannot be opened or is locked by a
  // writer ends the build here with an exception. Later FindStream calls for these paths cannot
  // return null.
  for (const auto& name : ordered) {
    const std::string path = dir + "/" + name;
    Streams_[path] = std::make_unique<TmavArcReadFilesStream>(path);
  }
  for (const auto& name : ordered) {
    TmavArcFilesName parsed;
    if (!mavArcFilesArcName(name, parsed)) continue;
    const std::string path = dir + "/" + name;
    if (parsed.Config) {
      if (parsed.Kind == taNone) continue;
      auto config = std::make_unique<TmavArcReadFilesConfigPar>(this, parsed.Kind, parsed.InstN);
      auto* added = config.get();
      Configs.push_back(std::move(config));
      // Event records have a fixed layout, and the parser refuses this kind; the entry is kept
      // with an empty parameter list.
      if (parsed.Kind == taEvent) continue;
      const auto bytes = FindStream(path)->ReadAll();
      if (!mavArcFilesParseConfig(parsed.Kind, bytes.data(), bytes.size(), added->Pars)) Incompatible(path);
      continue;
    }
    std::unique_ptr<TmavArcReadFilesArc> arc;
    switch (parsed.Kind) {
      case taPeriodicAnalog: arc = std::make_unique<TmavArcReadFilesPeriodicAnalogArc>(this, parsed.InstN, parsed.NArc, path); break;
      case taPeriodicCounter: arc = std::make_unique<TmavArcReadFilesPeriodicCounterArc>(this, parsed.InstN, parsed.NArc, path); break;
      case taEvent: arc = std::make_unique<TmavArcReadFilesEventArc>(this, parsed.InstN, parsed.NArc, path); break;
      default: continue;
    }
    // The plain pointer is taken first because arc is null after the move. The list owns the
    // object from then on.
    auto* added = arc.get();
    Arcs_.push_back(std::move(arc));
    added->ReadHeader();
  }

  const std::pair<const char*, TmavArcReadListDirectoryPar*> tables[] = {
      {mavArcFilesEventNames, &EventNames}, {mavArcFilesAnalogNames, &AnalogNames}, {mavArcFilesCounterNames, &CounterNames}};
  for (const auto& [file, table] : tables) {
    table->Clear();
    for (const auto& name : names) {
      if (!mavArcFilesSameName(name, file)) continue;
      // A table that cannot be read stays empty: names then fall back to the codes.
      try {
        const auto bytes = FindStream(dir + "/" + name)->ReadAll();
        table->Load(bytes.data(), bytes.size());
      } catch (const std::exception&) {
        table->Clear();
      }
      break;
    }
  }

  // The default for a folder without a settings file is to take times as stored. The file comes
  // from the other names, not the archive names, and its stream is closed as soon as it has been
  // read.
  TimeAsIs = true;
  for (const auto& name : others) {
    if (!mavArcFilesSameName(name, mavArcFilesSettings)) continue;
    TmavArcReadFilesStream settings(dir + "/" + name);
    const auto bytes = settings.ReadAll();
    TimeAsIs = mavArcFilesTimeAsIs(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    break;
  }
}

// ---------------------------------------------------------------------------------------------
// The saver

TmavArcPar* TmavArcReadFilesSaver::GetPar(TmavArcReadFilesArc* arc, const std::string& code, const std::string& name,
                                          int32_t task, bool create) {
  auto* storage = System_.Storage();
  if (!storage) return nullptr;
  auto* list = storage->getListPar();
  if (auto* par = list->GetParOverCodeAndIdTask(code, task)) return par;
  if (!create) return nullptr;
  if (auto* par = list->AddToStorage(ParName(name), code, task, 0, 0, 0, false, "")) return par;
  // insert reports true only for a code not yet in the set, so a parameter that cannot be created
  // gives one message instead of one per record. Creation itself is tried again for each later
  // value.
  if (TmavArcReadContext::Current().FilesReportedCodes.insert(code).second)
    System_.AddMessage(arc, "Ошибка создания параметра с кодом \"" + code + "\" и названием \"" + name + "\"");
  return nullptr;
}

// Negative results are failures, zero and above success. A failure becomes a message with the
// record's date, and the read goes on with the next value.
void TmavArcReadFilesSaver::CheckResult(TmavArcReadFilesArc* arc, int32_t result, mav::TDateTime t) {
  if (result >= 0) return;
  auto* storage = System_.Storage();
  const std::string text = storage ? storage->GetStringErrorOverHResultCode(result) : std::to_string(result);
  System_.AddMessage(arc, "Ошибка записи данных в хранилище с датой " + mavArcReadFormatTime(t) + " : \"" + text + "\"");
}

namespace {

TmavArcPeriodicArc* PeriodicArchive(TmavArcReadFilesSystem& system, TmavArcReadFilesPeriodicArc* arc) {
  auto* storage = system.Storage();
  if (!storage) return nullptr;
  auto* list = storage->getListPeriodicArc();
  const TmavArcEnumTypeArc kind = arc->GetTypeArc();
  // The lookup comes before the failure flag, so an archive that exists by now is used even after
  // an earlier attempt to create it failed. ReadFiles clears the flag at the start of each read.
  if (auto* archive = list->GetArcOverTypeAndPeriod(kind, arc->TypePeriod, arc->Period)) return archive;
  // One report per file and read: every later value would fail the same way.
  if (arc->ArchiveFailed) return nullptr;
  if (auto* archive = list->AddToStorage("", kind, arc->TypePeriod, arc->Period, 0, 0, false, -1, "", 300, false,
                                         false, tprDay))
    return archive;
  arc->ArchiveFailed = true;
  system.AddMessage(arc, "Ошибка создания архива \"" + arc->GetName() + "\"");
  return nullptr;
}

TmavArcNoPeriodicArc* EventArchive(TmavArcReadFilesSystem& system, TmavArcReadFilesArc* arc) {
  auto* storage = system.Storage();
  if (!storage) return nullptr;
  auto* list = storage->getListNoPeriodicArc();
  if (auto* archive = list->GetArcOverType(taEvent)) return archive;
  if (arc->ArchiveFailed) return nullptr;
  if (auto* archive = list->AddToStorage("", taEvent, 0, false, -1, "", false, false, tprDay)) return archive;
  arc->ArchiveFailed = true;
  system.AddMessage(arc, "Ошибка создания архива \"" + arc->GetName() + "\"");
  return nullptr;
}

}  // namespace

// The archive is settled before the parameter, so no parameter is created in the storage for
// values that have no archive to go to. The counter and event versions keep the same order.
void TmavArcReadFilesSaver::SaveAnalog(TmavArcReadFilesPeriodicArc* arc, const std::string& code,
                                       const std::string& name, int32_t task, mav::TDateTime t, double value,
                                       uint16_t filling, bool create) {
  auto* archive = PeriodicArchive(System_, arc);
  if (!archive) return;
  auto* par = GetPar(arc, code, name, task, create);
  if (!par) return;
  CheckResult(arc, archive->AddRecordAnalog(par, t, value, filling, true, false), t);
}

void TmavArcReadFilesSaver::SaveCounter(TmavArcReadFilesPeriodicArc* arc, const std::string& code,
                                        const std::string& name, int32_t task, mav::TDateTime t, uint32_t value,
                                        uint16_t filling, bool create) {
  auto* archive = PeriodicArchive(System_, arc);
  if (!archive) return;
  auto* par = GetPar(arc, code, name, task, create);
  if (!par) return;
  CheckResult(arc, archive->AddRecordCounter(par, t, value, filling, true, false), t);
}

void TmavArcReadFilesSaver::SaveEvent(TmavArcReadFilesEventArc* arc, const std::string& code, const std::string& name,
                                      int32_t task, mav::TDateTime t, uint16_t state, TmavOPCQuality quality,
                                      bool create) {
  auto* archive = EventArchive(System_, arc);
  if (!archive) return;
  auto* par = GetPar(arc, code, name, task, create);
  if (!par) return;
  CheckResult(arc, archive->AddRecordEvent(par, t, 0, state, quality, t, 0, true, false), t);
}

// ---------------------------------------------------------------------------------------------
// The system

TmavArcReadFilesSystem::TmavArcReadFilesSystem(TmavArcReadSystemStd* family, TmavArcIBStorage* storage)
    : Family(family), Storage_(storage) {}

TmavArcReadFilesSystem::~TmavArcReadFilesSystem() = default;

// The storage given to the constructor takes precedence over that of the read context. Exists is
// asked before Current, and null is a possible answer that callers must handle.
TmavArcIBStorage* TmavArcReadFilesSystem::Storage() const {
  if (Storage_) return Storage_;
  return TmavArcReadContext::Exists() ? TmavArcReadContext::Current().Storage : nullptr;
}

void TmavArcReadFilesSystem::ChangeState(bool listChanged, bool deferred) {
  if (OnChangeState) OnChangeState(listChanged, deferred);
}

// Without an archive the message is a general one and its controller fields keep their defaults.
// Each message triggers the callback, if one is set.
void TmavArcReadFilesSystem::AddMessage(TmavArcReadFilesArc* arc, const std::string& text, uint8_t kind) {
  auto message = std::make_unique<TmavArcReadFilesMessage>();
  message->Kind = kind;
  if (arc) {
    message->La = arc->Server->La;
    message->NArc = arc->NArc;
    message->ArcName = arc->GetName();
    message->InstN = arc->InstN;
  }
  message->Text = text;
  message->Time = mav::Now();
  Messages_.push_back(std::move(message));
  if (OnChangeMessages) OnChangeMessages(true, true);
}

namespace {

// Whether a path lies inside the root once every link is resolved; its resolved form.
bool Inside(const std::string& root, const fs::path& path, fs::path& resolved) {
  // The character after the root must be a slash: for root "/data/arc" the path "/data/arc2/x"
  // shares the prefix but is refused. The root itself is refused too, being no longer than the
  // prefix. A path that cannot be resolved counts as outside.
  std::error_code ec;
  resolved = fs::canonical(path, ec);
  if (ec) return false;
  const std::string text = resolved.string();
  return text.size() > root.size() && text.compare(0, root.size(), root) == 0 && text[root.size()] == '/';
}

// Names of a directory in name order (as the original file system lists them).
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  // Errors are taken through ec instead of exceptions: an unreadable directory gives an empty
  // list. The sort makes the result independent of the order in which the system returns entries.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Replaces the previous scan completely. Clearing the servers destroys their archives and closes
// their files, so pointers taken from an earlier scan are invalid afterwards. An empty, missing or
// non-directory root is no error: the list stays empty and the views are notified.
void TmavArcReadFilesSystem::LoadPath(const std::string& root) {
  Messages_.clear();
  if (OnChangeMessages) OnChangeMessages(true, true);
  Servers_.clear();
  Root.clear();
  std::error_code ec;
  const fs::path canonicalRoot = root.empty() ? fs::path() : fs::canonical(root, ec);
  if (root.empty() || ec || !fs::is_directory(canonicalRoot, ec)) {
    ChangeState(true, false);
    return;
  }
  Root = canonicalRoot.string();
  if (Root.size() > 1 && Root.back() == '/') Root.pop_back();
  // Inside expects a root without a trailing slash. For "/" that is the empty text, so that the
  // slash test falls on the first character of the path.
  const std::string base = Root == "/" ? "" : Root;

  for (const auto& dirName : Listing(canonicalRoot)) {
    int32_t la = 0;
    fs::path resolved;
    if (!mavArcFilesControllerDir(dirName, la) || !Inside(base, canonicalRoot / dirName, resolved) ||
        !fs::is_directory(resolved, ec)) {
      continue;
    }
    fs::path archives;
    // The first subdirectory that matches the expected name in any case is used; later ones are
    // ignored.
    for (const auto& name : Listing(resolved)) {
      fs::path candidate;
      if (mavArcFilesSameName(name, mavArcFilesArchivesDir) && Inside(base, resolved / name, candidate) &&
          fs::is_directory(candidate, ec)) {
        archives = candidate;
        break;
      }
    }
    std::vector<std::string> names, others;
    if (!archives.empty()) {
      for (const auto& name : Listing(archives)) {
        fs::path file;
        if (!Inside(base, archives / name, file) || !fs::is_regular_file(file, ec)) continue;
        // Links inside the tree are taken under the name they have in the listing.
        TmavArcFilesName parsed;
        if (EndsWithNoCase(name, ".arx") && mavArcFilesArcName(name, parsed))
          names.push_back(name);
        else
          others.push_back(name);
      }
    }
    // A controller folder becomes a server only if it holds at least one well-formed archive name;
    // other files alone are not enough.
    if (!names.empty()) {
      Servers_.push_back(std::make_unique<TmavArcReadFilesServer>(this, la));
      Servers_.back()->Build(archives.string(), names, others);
    }
    // Run after each controller folder, so the views can show the growing list with its marks
    // already set.
    MarkPass();
    ChangeState(true, false);
  }
}

// Marks the files whose controller, instance, kind and archive number are known to the family. It
// only sets marks and never removes one.
void TmavArcReadFilesSystem::MarkPass() {
  if (!Family) return;
  for (const auto& server : Servers_) {
    for (int i = 0; i < server->getCount(); ++i) {
      auto* arc = server->Get(i);
      // The family's archive numbers are single bytes.
      if (arc->NArc < 0 || arc->NArc > 255) continue;
      auto* readServer = Family->FindServerOfKind(server->La, arc->InstN, arc->GetTypeArc());
      if (readServer && readServer->FindArcByNumber(static_cast<uint8_t>(arc->NArc))) arc->SetRead(true);
    }
  }
}

bool TmavArcReadFilesSystem::IsAnyMarked() {
  for (const auto& server : Servers_)
    if (server->GetRead() != 0) return true;
  return false;
}

// Returns true when the read ran to its end and false when it was stopped by clearing Reading;
// failures throw. An exception from one file, such as a size that does not fit its records, ends
// the whole read and not just that file.
bool TmavArcReadFilesSystem::ReadFiles(bool onlyMarked) {
  auto* storage = Storage();
  if (!storage) throw mav::Exception("Хранилище не подключено");
  // Must be set before the loops, since they and ReadRecords take a false value as a request to
  // stop.
  Reading = true;
  if (!storage->StartWriteData(mavArcGuidHulmServer, true, false)) {
    Reading = false;
    throw mav::Exception(storage->LastErrorMessage);
  }
  try {
    for (size_t s = 0; s < Servers_.size() && Reading; ++s) {
      auto* server = Servers_[s].get();
      for (int i = 0; i < server->getCount(); ++i) {
        auto* arc = server->Get(i);
        if (!onlyMarked || arc->Read) {
          // The files of a server are reset together before its first one is read, and the views
          // are told, so old progress does not show next to the new.
          arc->Progress = 0;
          arc->ProgressSteps = 0;
          arc->ArchiveFailed = false;
        }
      }
      ChangeState(false, false);
      for (int i = 0; i < server->getCount() && Reading; ++i) {
        auto* arc = server->Get(i);
        if (!onlyMarked || arc->Read) arc->ReadData();
      }
    }
  } catch (...) {
    // StartWriteData succeeded, so StopWriteData has to follow on this path as well before the
    // exception is passed on.
    storage->StopWriteData(mavArcGuidHulmServer);
    Reading = false;
    throw;
  }
  storage->StopWriteData(mavArcGuidHulmServer);
  // The flag is kept before it is reset, because it is the only trace of a stop requested during
  // the read.
  const bool ran = Reading;
  Reading = false;
  return ran;
}

}  // namespace mavArc
