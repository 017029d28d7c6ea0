/*
 * Builds the 32-byte blocks of drop files, appends them to a locked file and reads them back.
 * Folder, header and records must agree for one archive: mavArcDropDir and mavArcDropHeader take
 * the same kind and period, and TmavArcDropFile puts the header only into a file that is still
 * empty. Numbers go out byte by byte, low byte first, whatever the host's byte order. Each block
 * starts zeroed, so bytes that its layout doesn't fill stay 0. mavArcDropParse undoes the framing
 * but leaves the record fields undecoded.
 */
#include "collector/drop_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/paths.h"

namespace mavArc {

namespace {

// Low byte first: 0x0120 becomes 20 01. The index is not checked, so at + 1 must stay below 32.
void Put16(TmavArcDropBlock& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(TmavArcDropBlock& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies the bit pattern with memcpy, since reading a double through an integer pointer is
// undefined behaviour.
void PutDouble(TmavArcDropBlock& b, size_t at, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

std::string SystemText(int error) { return std::generic_category().message(error); }

}  // namespace

std::string mavArcDropDir(const std::string& root, TmavArcEnumTypeArc kind, TmavArcEnumTypePeriod typePeriod,
                          int32_t period) {
  if (root.empty()) return {};
  // Events ignore the period arguments; mavArcDropHeader likewise forces 30 seconds for them, so
  // change both together.
  if (kind == taEvent) return mav::JoinPath(root, "ArEvent", "00_00_30");
  const char* kindDir = kind == taPeriodicAnalog ? "ArInt" : kind == taPeriodicCounter ? "ArCount" : nullptr;
  if (!kindDir) return {};
  std::string periodDir;
  if (typePeriod == tpSecond || typePeriod == tpMinute || typePeriod == tpHour) {
    const int64_t seconds = mavArcGetPeriodInSec(typePeriod, period);
    // A time of day: a whole day or more would fold onto a shorter period's folder.
    if (seconds <= 0 || seconds >= mav::SecsPerDay) return {};
    // Below one day the longest text is "23_59_59", which fits with its end mark. 5400 seconds
    // give "01_30_00".
    char text[16];
    std::snprintf(text, sizeof text, "%02d_%02d_%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    periodDir = text;
  } else if (typePeriod == tpDay && period == 1) {
    periodDir = "Day";
  } else if (typePeriod == tpMonth && period == 1) {
    periodDir = "Month";
  } else {
    return {};
  }
  return mav::JoinPath(root, kindDir, periodDir);
}

TmavArcDropBlock mavArcDropHeader(TmavArcEnumTypeArc kind, TmavArcEnumTypePeriod typePeriod, int32_t period) {
  TmavArcDropBlock b{};
  Put16(b, 0, 32);
  const uint16_t letter = kind == taPeriodicAnalog ? 0x49 : kind == taPeriodicCounter ? 0x43 : kind == taEvent ? 0x45 : 0;
  // A kind without a letter gets record length 0, and mavArcDropParse refuses such a header.
  Put16(b, 2, letter);
  Put16(b, 4, 1);
  Put16(b, 6, letter ? 32 : 0);
  if (kind == taEvent) {
    typePeriod = tpSecond;
    period = 30;
  }
  // Depends on the enum's order: tpMonth and anything declared after it are written as period 1
  // with flag 2 instead of a length in seconds.
  const bool longPeriod = typePeriod >= tpMonth;
  Put32(b, 8, longPeriod ? 1u : static_cast<uint32_t>(mavArcGetPeriodInSec(typePeriod, period)));
  Put16(b, 12, longPeriod ? 2 : 0);
  return b;
}

// The fields are packed without padding, so 32-bit and 64-bit values start at odd offsets such as
// 15 and 23. The last field ends at byte 30, leaving one zero byte.
TmavArcDropBlock mavArcDropAnalogRecord(const TmavArcDropSource& source, uint16_t number, uint32_t time, float sum,
                                        uint16_t count, mav::TDateTime written) {
  TmavArcDropBlock b{};
  Put16(b, 0, source.La);
  Put16(b, 2, number);
  Put32(b, 4, time);
  uint32_t bits;
  std::memcpy(&bits, &sum, 4);
  Put32(b, 8, bits);
  Put16(b, 12, count);
  b[14] = source.InstN;
  Put32(b, 15, source.TimeCreate);
  PutDouble(b, 23, written);
  return b;
}

// Without a sample count, everything from InstN on sits two bytes earlier than in an analog
// record.
TmavArcDropBlock mavArcDropCounterRecord(const TmavArcDropSource& source, uint16_t number, uint32_t time,
                                         uint32_t value, mav::TDateTime written) {
  TmavArcDropBlock b{};
  Put16(b, 0, source.La);
  Put16(b, 2, number);
  Put32(b, 4, time);
  Put32(b, 8, value);
  b[12] = source.InstN;
  Put32(b, 13, source.TimeCreate);
  PutDouble(b, 21, written);
  return b;
}

TmavArcDropBlock mavArcDropEventRecord(const TmavArcDropSource& source, uint16_t number, uint32_t time, uint16_t msec,
                                       uint16_t state, uint8_t narc, mav::TDateTime written) {
  TmavArcDropBlock b{};
  Put16(b, 0, source.La);
  Put16(b, 2, number);
  Put32(b, 4, time);
  Put16(b, 8, msec);
  Put16(b, 10, state);
  b[12] = source.InstN;
  Put32(b, 13, source.TimeCreate);
  // The archive number comes between the creation time and the write time, which moves the latter
  // to 22.
  b[21] = narc;
  PutDouble(b, 22, written);
  return b;
}

// fd_ is set only once the lock is held, so a failed Open leaves the object closed, though Path()
// already names the file that was tried.
void TmavArcDropFile::Open(const std::string& dir, const TmavArcDropBlock& header) {
  Close();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  path_ = mav::JoinPath(dir, mavArcDropFileName);
  if (error) throw mav::Exception(error.message());
  // O_APPEND sends each write to the current end. O_CLOEXEC keeps a started program from
  // inheriting the descriptor and, with it, the lock.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw mav::Exception(SystemText(errno));
  // Other writers are shut out while the file is open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept before close, which may overwrite errno.
    const int e = errno;
    ::close(fd);
    throw mav::Exception(SystemText(e));
  }
  fd_ = fd;
  // Checked under the lock, so two writers can't both find the file empty and both write a header.
  if (Size() == 0) {
    try {
      Write(header.data(), header.size());
    } catch (...) {
      Close();
      throw;
    }
  }
}

void TmavArcDropFile::Write(const uint8_t* bytes, size_t n) {
  if (fd_ < 0) throw mav::Exception("файл не открыт");
  const ssize_t written = ::write(fd_, bytes, n);
  if (written < 0) throw mav::Exception(SystemText(errno));
  if (static_cast<size_t>(written) != n) {
    // A part of a block would spoil every later record: take it back.
    const int64_t size = Size();
    // The partial bytes are the last ones in the file. With 96 bytes before and 10 of 32 written,
    // the size is 106 and is cut back to 96.
    if (size >= written) (void)::ftruncate(fd_, size - written);
    // A short write sets no errno, so it is reported as a full disk.
    throw mav::Exception(SystemText(ENOSPC));
  }
}

void TmavArcDropFile::Close() {
  if (fd_ >= 0) ::close(fd_);  // also lets the lock go
  fd_ = -1;
}

int64_t TmavArcDropFile::Size() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool mavArcDropRename(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Other errors, an existing target among them, are final; errno is left for the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Records are filled only after all checks pass, so on false they are empty, while header fields
// may already be set.
bool mavArcDropParse(const std::vector<uint8_t>& bytes, TmavArcDropContents& contents) {
  contents = {};
  if (bytes.size() < mavArcDropHeaderSize) return false;
  auto le16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  contents.HeaderLength = le16(0);
  contents.Kind = le16(2);
  contents.Version = le16(4);
  contents.RecordLength = le16(6);
  contents.PeriodSeconds = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 |
                           uint32_t(bytes[11]) << 24;
  contents.PeriodFlag = le16(12);
  if (contents.HeaderLength != mavArcDropHeaderSize || contents.RecordLength != mavArcDropRecordSize) return false;
  const size_t body = bytes.size() - mavArcDropHeaderSize;
  // 96 bytes hold the header and two records; 100 bytes leave a remainder of 4 and are refused.
  if (body % mavArcDropRecordSize != 0) return false;
  for (size_t at = mavArcDropHeaderSize; at < bytes.size(); at += mavArcDropRecordSize) {
    TmavArcDropBlock b;
    std::memcpy(b.data(), bytes.data() + at, b.size());
    contents.Records.push_back(b);
  }
  return true;
}

}  // namespace mavArc
