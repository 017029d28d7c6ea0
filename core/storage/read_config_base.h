#pragma once
// The base of every read configuration: the read-period text ("пер_5мин", "час_10мин_1час", ...),
// its parsed schedule and the next read time on the process clock, in local time.
#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace mavArc {

using mav::TDateTime;

//! A parsed read period.
struct TmavArcPeriodReadTime {
  //! 0 periodic, 2 every second, 3 hour-, 4 day-, 5 month-, 7 year-aligned; others behave as 2.
  int8_t kind = 2;
  //! Seconds after the start of the hour, day, month or year; 0 for the periodic kind.
  int32_t offset = 0;
  //! Seconds between reads.
  int32_t period = 1;
};

class TmavArcReadConfigBase {
public:
  //! Stores both and parses the text.
  TmavArcReadConfigBase(const std::string& PeriodRead, bool Active);
  virtual ~TmavArcReadConfigBase() = default;

  //! The read-period text as stored in the column "PeriodRead" (UTF-8).
  const std::string& getPeriodRead() const { return PeriodRead; }
  //! Stores and parses a text that differs from the present one; an equal text changes nothing.
  void setPeriodRead(const std::string& Value);

  //! The schedule parsed from the text.
  const TmavArcPeriodReadTime& getTimer() const { return timer; }

  //! CalcReadTime on this configuration's schedule.
  int8_t GetReadTime(TDateTime& next, uint32_t& seconds) const;
  //! The next read after now: 0 means a read every `seconds` seconds (`next` then only for
  //! display); any other kind means a read at the local time `next`, `seconds` from now.
  static int8_t CalcReadTime(const TmavArcPeriodReadTime& timer, TDateTime& next, uint32_t& seconds);

  //! Parses PeriodRead into the schedule; a faulty text shows the parse message and keeps the
  //! fields set before the fault.
  void StripPeriodRead();

  //! The configuration is to be read (column "Active").
  bool Active;

private:
  std::string PeriodRead;
  TmavArcPeriodReadTime timer;
};

}  // namespace mavArc
