#pragma once
// A blob column of a periodic data table, as the periodic archives describe it when they read.
#include <cstdint>
#include <string>

namespace mavArc {

class TmavArcBlob {
public:
  //! The blob of a number; its data column is "Data" followed by the number.
  explicit TmavArcBlob(int16_t NBlob) : NBlob(NBlob), NameData("Data" + std::to_string(NBlob)) {}
  TmavArcBlob(int16_t NBlob, std::string NameData) : NBlob(NBlob), NameData(std::move(NameData)) {}

  //! Number of the blob, counted from the first blob column of the row.
  int16_t NBlob;
  //! Name of the blob's data column.
  std::string NameData;
};

}  // namespace mavArc
