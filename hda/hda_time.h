#pragma once
// Times of the server: UTC against the archive's local standard time, file times, and the OPC
// HDA relative time texts ("NOW-1D", "MONTH+2MO -3H").
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "hda/opc_hda.h"
#include "platform/datetime.h"

namespace nsSupHDA {

//! A parsed relative time: a keyword and offsets applied in order.
class tTime {
public:
  enum tKeyword { tkNow, tkSecond, tkMinute, tkHour, tkDay, tkWeek, tkMonth, tkYear };
  enum tUnit { tuYear, tuMonth, tuWeek, tuDay, tuHour, tuMinute, tuSecond };
  struct tOffset {
    tUnit Unit;
    int64_t Count;
  };

  //! Parses a relative time text; false (and nothing kept) when it does not parse.
  bool Parse(const QString& Text);
  //! The time from a UTC "now"; nullopt when the result leaves the date range.
  std::optional<mav::TDateTime> Evaluate(mav::TDateTime NowUtc) const;

  tKeyword Keyword = tkNow;
  std::vector<tOffset> Offsets;
};

//! The current UTC time, from the process clock.
mav::TDateTime NowUtc();
//! The standard (never the summer) offset of the current zone as the archive's bias, in days:
//! UTC = local + bias. Read anew at each call.
double TimeZoneBias();
mav::TDateTime UtcToLocal(mav::TDateTime Utc);
mav::TDateTime LocalToUtc(mav::TDateTime Local);
//! Exact to the millisecond; a time before 1601 or not a number gives 0.
mav::hda::FILETIME DateTimeToFileTime(mav::TDateTime Value);
//! Exact to the millisecond; a file time beyond the year 9999 gives 0.
mav::TDateTime FileTimeToDateTime(const mav::hda::FILETIME& Value);
//! The UTC time of an OPC HDA time; a text is evaluated (0 when it does not parse) and its
//! result written back into ftTime (zero ticks for 0).
mav::TDateTime ParseHdaTime(mav::hda::OPCHDA_TIME& Time);

}  // namespace nsSupHDA
