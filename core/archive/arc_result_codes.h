#pragma once
// Result codes of archive writes, in the COM style that callers and peers see. The storage's
// text of each code keys on its low word (TmavArcIBStorage::GetStringErrorOverHResultCode).
#include <cstdint>

#include "platform/com_result.h"

namespace mavArc::ArcWriteResult {

inline constexpr int32_t Ok = 0;
//! Record kind does not match the archive, or the record could not be placed.
inline constexpr int32_t Fail = mav::E_FAIL;
//! No connection to the storage.
inline constexpr int32_t NoConnection = static_cast<int32_t>(0x80040200u);
//! The storage could not add or change the data.
inline constexpr int32_t Write = static_cast<int32_t>(0x80040201u);
//! The arrays of an array write differ in size, or an element is no number: the write error.
inline constexpr int32_t ArraySize = Write;
//! A value that is no finite number: refused with the write error, which callers expect.
inline constexpr int32_t NotFinite = Write;
//! The write cache of a periodic analog archive overflowed.
inline constexpr int32_t OverflowPeriodic = static_cast<int32_t>(0x80040202u);
//! The write cache of a periodic counter archive overflowed.
inline constexpr int32_t OverflowPeriodicCounter = static_cast<int32_t>(0x80040203u);
//! The write cache of a non-periodic archive overflowed.
inline constexpr int32_t OverflowNoPeriodic = static_cast<int32_t>(0x80040204u);
//! The write cache of a non-periodic analog archive overflowed.
inline constexpr int32_t OverflowNoPeriodicAnalog = static_cast<int32_t>(0x80040205u);
//! The write cache of a non-periodic counter archive overflowed.
inline constexpr int32_t OverflowNoPeriodicCounter = static_cast<int32_t>(0x80040206u);
//! No parameter with that identifier.
inline constexpr int32_t NoPar = static_cast<int32_t>(0x80040207u);
//! The time lies outside the accepted window.
inline constexpr int32_t OutOfWindow = static_cast<int32_t>(0x80040208u);
//! The data table for the time is missing and could not be created.
inline constexpr int32_t NoTable = static_cast<int32_t>(0x80040209u);
//! The storage or the archive is not writing.
inline constexpr int32_t NotWriting = static_cast<int32_t>(0x8004020Au);

//! The low word of a code, which its text keys on.
constexpr uint32_t LowWord(int32_t code) { return static_cast<uint32_t>(code) & 0xFFFFu; }

//! Codes that tell of the target's own state (not writing, a cache full): the write may be
//! tried again later, unlike a refusal of the record.
constexpr bool IsTargetState(int32_t code) {
  return code == NotWriting || code == OverflowPeriodic || code == OverflowNoPeriodic;
}

}  // namespace mavArc::ArcWriteResult
