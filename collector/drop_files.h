#pragma once
// Drop files for another program: every value read from a controller archive is appended as a
// 32-byte record to "~DataSrv.DAD" in the archive's folder, which is handed over as "DataR.DAD"
// once the other program has taken the previous one. The layouts are byte-exact.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "storage/arc_common.h"

namespace mavArc {

inline constexpr char mavArcDropFileName[] = "~DataSrv.DAD";
inline constexpr char mavArcDropHandedName[] = "DataR.DAD";
inline constexpr size_t mavArcDropHeaderSize = 32;
inline constexpr size_t mavArcDropRecordSize = 32;

using TmavArcDropBlock = std::array<uint8_t, 32>;

//! The folder of an archive's drop files under root ("ArInt", "ArCount" or "ArEvent", then the
//! period folder); empty for a kind or period that has none.
std::string mavArcDropDir(const std::string& root, TmavArcEnumTypeArc kind, TmavArcEnumTypePeriod typePeriod,
                          int32_t period);

//! The file header of an archive's drop file.
TmavArcDropBlock mavArcDropHeader(TmavArcEnumTypeArc kind, TmavArcEnumTypePeriod typePeriod, int32_t period);

//! What the records carry besides the value.
struct TmavArcDropSource {
  uint16_t La = 0;
  uint8_t InstN = 0;
  uint32_t TimeCreate = 0;
};

TmavArcDropBlock mavArcDropAnalogRecord(const TmavArcDropSource& source, uint16_t number, uint32_t time, float sum,
                                        uint16_t count, mav::TDateTime written);
TmavArcDropBlock mavArcDropCounterRecord(const TmavArcDropSource& source, uint16_t number, uint32_t time,
                                         uint32_t value, mav::TDateTime written);
TmavArcDropBlock mavArcDropEventRecord(const TmavArcDropSource& source, uint16_t number, uint32_t time, uint16_t msec,
                                       uint16_t state, uint8_t narc, mav::TDateTime written);

//! The open "~DataSrv.DAD" of a folder, held with an exclusive advisory lock.
class TmavArcDropFile {
public:
  TmavArcDropFile() = default;
  ~TmavArcDropFile() { Close(); }
  TmavArcDropFile(const TmavArcDropFile&) = delete;
  TmavArcDropFile& operator=(const TmavArcDropFile&) = delete;

  //! Creates the folder as needed, opens the file at its end, or creates it with the header.
  //! Throws mav::Exception with the reason.
  void Open(const std::string& dir, const TmavArcDropBlock& header);
  //! Appends one block; throws mav::Exception with the reason.
  void Write(const uint8_t* bytes, size_t n);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  //! The size of the open file.
  int64_t Size() const;
  const std::string& Path() const { return path_; }

private:
  int fd_ = -1;
  std::string path_;
};

//! Renames the folder's "~DataSrv.DAD" to "DataR.DAD" without ever replacing an existing one;
//! false with errno set when it failed.
bool mavArcDropRename(const std::string& from, const std::string& to);

//! A drop file read back: the header fields and the records as blocks.
struct TmavArcDropContents {
  uint16_t HeaderLength = 0;
  uint16_t Kind = 0;
  uint16_t Version = 0;
  uint16_t RecordLength = 0;
  uint32_t PeriodSeconds = 0;
  uint16_t PeriodFlag = 0;
  std::vector<TmavArcDropBlock> Records;
};

//! Reads the bytes of a drop file; false when the header is short or inconsistent or the
//! records do not fill whole blocks.
bool mavArcDropParse(const std::vector<uint8_t>& bytes, TmavArcDropContents& contents);

}  // namespace mavArc
