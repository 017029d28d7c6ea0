/*
 * Turns a controller's archive answer into single values with time, parameter code and number.
 * mavArcStdCountRecords checks the answer's size and yields the record length and count that the
 * decoders take. mavArcStdDecodeValues then walks the records and passes each value to a callback,
 * while mavArcStdDecodeRecords gathers the same values in a vector. The remaining functions
 * translate codes, event states and measurement counts into the archive's own terms.
 */
#include "collector/controller_records.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace mavArc {

namespace {

std::string Format(const char* format, int32_t a, int32_t b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Start, stop and clock change: their codes and numbers.
void SystemEvent(int which, int32_t la, TmavArcStdValue& value) {
  // which must be 0, 1 or 2, as it indexes this table unchecked; the numbers become 0x8001 for
  // start, 0x8002 for stop and 0x8003 for a clock change.
  static const char* const codes[] = {"START:%d", "STOP:%d", "TIME_CHANGE:%d"};
  char text[64];
  std::snprintf(text, sizeof text, codes[which], la);
  value.Code = text;
  value.Number = static_cast<uint16_t>(0x8001 + which);
}

}  // namespace

TmavArcEnumTypePeriod mavArcStdPeriodOfCode(uint8_t code) {
  switch (code) {
    case 0: return tpSecond;
    case 1: return tpDay;
    case 2: return tpMonth;
    case 3: return tpMinute;
    case 4: return tpHour;
    default: return tpNone;
  }
}

int32_t mavArcStdRecordLength(TmavArcEnumTypeArc kind, int32_t version, int32_t parCount) {
  switch (kind) {
    // Four bytes of time, then a 4-byte sum and a 2-byte count per parameter: 10 parameters make
    // 64 bytes. A kind without a layout gives 0, which the decoder refuses.
    case taPeriodicAnalog: return 4 + 6 * parCount;
    case taPeriodicCounter: return 4 + 4 * parCount;
    case taEvent: return version == 2 ? 6 : 10;
    default: return 0;
  }
}

std::string mavArcStdAnalogCode(int32_t la, uint16_t number, uint8_t kind) {
  const char* suffix = nullptr;
  switch (kind) {
    case 1: suffix = ""; break;
    case 2: suffix = "_макс"; break;
    case 4: suffix = "_мин"; break;
    case 8: suffix = "_тек"; break;
    // An unknown kind gives an empty code. Otherwise La 3, number 12 and kind 2 give
    // "3:A:12_макс".
    default: return {};
  }
  return Format("%d:A:%d", la, number) + suffix;
}

bool mavArcStdCountRecords(TmavArcReadNetData& answer, int32_t expected, int32_t& length, int32_t& n,
                           std::string& error) {
  n = 0;
  length = answer.ReadWord();
  if (length == 0) {
    error = "Длина полученной записи равна 0";
    return false;
  }
  // Five of the bytes left do not belong to records; the rest must divide evenly. With a length of
  // 10 and 45 bytes left there are 4 records, and with 5 left there are none, which is still a
  // success.
  const int64_t left = answer.BytesLeft();
  if (left < 5 || (left - 5) % length != 0 || length < expected) {
    error = "Длина пакета полученных данных и длина записи не согласованы";
    return false;
  }
  n = static_cast<int32_t>((left - 5) / length);
  return true;
}

void mavArcStdDecodeValues(const TmavArcStdLayout& layout, TmavArcReadNetData& packet, int32_t n,
                           int32_t recordLength, uint32_t base, uint32_t& firstTime,
                           const std::function<void(const TmavArcStdValue&)>& take) {
  firstTime = 0;
  const int32_t known = mavArcStdRecordLength(layout.Kind, layout.Version, static_cast<int32_t>(layout.Pars.size()));
  // Longer records are accepted and their tail is skipped; shorter ones would make the reads below
  // run past the record.
  if (known == 0 || recordLength < known) throw mav::Exception("Длина пакета полученных данных и длина записи не согласованы");
  // The codes of the record's parameters, formatted once for the packet.
  std::vector<std::string> codes;
  if (layout.Kind == taPeriodicAnalog || layout.Kind == taPeriodicCounter) {
    codes.reserve(layout.Pars.size());
    for (const auto& par : layout.Pars)
      codes.push_back(layout.Kind == taPeriodicAnalog
                          ? mavArcStdAnalogCode(layout.La, par.Number, layout.Version == 2 ? 1 : par.Kind)
                          : Format("%d:C:%d", layout.La, par.Number));
  }
  for (int32_t r = 0; r < n; ++r) {
    const uint8_t* p = packet.Skip(recordLength);
    TmavArcStdValue value;
    value.Record = r;
    if (layout.Kind == taPeriodicAnalog || layout.Kind == taPeriodicCounter) {
      const uint32_t time = mavArcLe32(p);
      // Taken before the cells are looked at, so it is set even if the first record has no
      // measurements.
      if (r == 0) firstTime = time;
      for (size_t i = 0; i < layout.Pars.size(); ++i) {
        value.Time = time;
        value.Number = layout.Pars[i].Number;
        value.Slot = static_cast<uint16_t>(i);
        if (layout.Kind == taPeriodicAnalog) {
          const uint8_t* cell = p + 4 + 6 * i;
          value.Count = mavArcLe16(cell + 4);
          // A cell without measurements produces no value, so Slot, not the order of the calls,
          // tells the parameter's position.
          if (value.Count == 0) continue;
          std::memcpy(&value.Sum, cell, 4);
          value.Kind = svAnalog;
        } else {
          value.Counter = mavArcLe32(p + 4 + 4 * i);
          value.Kind = svCounter;
        }
        value.Code = codes[i];
        take(value);
      }
      continue;
    }
    value.Kind = svEvent;
    if (layout.Version == 2) {
      // Version 2 events carry no full time: they count from a running base cut down to the
      // minute, 125 becoming 120.
      base -= base % 60;
      const uint8_t type = p[0] & 0xF0;
      value.MSec = mavArcLe16(p + 1);
      value.State = mavArcLe16(p + 4);
      // The low bit places the event in the minute before the base, 120 giving 60; the check keeps
      // the unsigned time from wrapping below zero.
      value.Time = (p[0] & 1) ? (base >= 60 ? base - 60 : 0) : base;
      if (type == 0x10) {
        base = mavArcLe32(p + 1);
        // A time mark moves the base for the records after it. The event fields filled in above
        // mean nothing here, so the value starts afresh.
        value = TmavArcStdValue{};
        value.Kind = svTimeMark;
        value.Record = r;
        value.Time = base;
      } else if (type == 0x20) {
        const uint8_t index = p[3];
        if (index < layout.EventPars.size()) {
          value.Number = layout.EventPars[index];
          value.Code = Format("%d:D:%d", layout.La, value.Number);
        } else {
          // An index outside the layout is still passed on, with the index in Type, so the
          // receiver can report it.
          value.Kind = svBadIndex;
          value.Type = index;
        }
      } else if (type == 0x30) {
        if (p[3] >= 1 && p[3] <= 3) SystemEvent(p[3] - 1, layout.La, value);
      } else {
        value.Kind = svUnknownType;
        value.Type = type;
      }
    } else {
      const uint16_t number = mavArcLe16(p);
      value.Time = mavArcLe32(p + 2);
      value.MSec = mavArcLe16(p + 6);
      value.State = mavArcLe16(p + 8);
      if (number >= 65533) {
        // The top three numbers are system events counted downwards: 65535 is start, 65534 stop
        // and 65533 a clock change.
        SystemEvent(65535 - number, layout.La, value);
      } else {
        value.Number = number;
        value.Code = Format("%d:D:%d", layout.La, number);
      }
    }
    if (r == 0) firstTime = value.Time;
    take(value);
  }
}

void mavArcStdDecodeRecords(const TmavArcStdLayout& layout, TmavArcReadNetData& packet, int32_t n,
                            int32_t recordLength, uint32_t base, std::vector<TmavArcStdValue>& values,
                            uint32_t& firstTime) {
  if ((layout.Kind == taPeriodicAnalog || layout.Kind == taPeriodicCounter) && recordLength > 0) {
    // No more than the packet can hold: n comes from the caller.
    const int64_t fit = std::min<int64_t>(std::max(n, 0), packet.BytesLeft() / recordLength);
    values.reserve(values.size() + static_cast<size_t>(std::max<int64_t>(fit, 0)) * layout.Pars.size());
  }
  // Values are appended; what the vector already held stays.
  mavArcStdDecodeValues(layout, packet, n, recordLength, base, firstTime,
                        [&values](const TmavArcStdValue& value) { values.push_back(value); });
}

TmavOPCQuality mavArcStdEventQuality(uint16_t state, uint16_t& cleared) {
  TmavOPCQuality quality;
  quality.SetGood();
  // The two flags that become quality are removed from the state and the other bits are kept:
  // 0xC005 leaves 0x0005.
  cleared = state;
  if (state & 0x4000) {
    quality.SetBitAlarmed(true);
    cleared &= static_cast<uint16_t>(~0x4000);
  }
  if (state & 0x8000) {
    quality.SetBad();
    cleared &= static_cast<uint16_t>(~0x8000);
  }
  return quality;
}

uint16_t mavArcStdFilling(uint16_t count, int64_t periodSeconds) {
  if (periodSeconds <= 0) return 0;
  // A percentage rounded down: 1800 measurements in an hour give 50. Short periods can exceed 16
  // bits, 700 in one second making 70000, so the result is capped.
  const int64_t filling = static_cast<int64_t>(count) * 100 / periodSeconds;
  return static_cast<uint16_t>(filling > 0xFFFF ? 0xFFFF : filling);
}

}  // namespace mavArc
