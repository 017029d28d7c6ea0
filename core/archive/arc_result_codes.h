#pragma once
// Result codes of archive writes, in the COM style that callers and peers see.
#include <cstdint>

namespace mavArc::ArcWriteResult {

inline constexpr int32_t Ok = 0;
//! Record kind does not match the archive, or the record could not be placed.
inline constexpr int32_t Fail = static_cast<int32_t>(0x80004005u);
//! The arrays of an array write differ in size, or an element is no number.
inline constexpr int32_t ArraySize = static_cast<int32_t>(0x80040201u);
//! The write cache of a periodic archive overflowed.
inline constexpr int32_t OverflowPeriodic = static_cast<int32_t>(0x80040202u);
//! No parameter with that identifier.
inline constexpr int32_t NoPar = static_cast<int32_t>(0x80040207u);
//! The time lies outside the accepted window.
inline constexpr int32_t OutOfWindow = static_cast<int32_t>(0x80040208u);
//! The data table for the time is missing and could not be created.
inline constexpr int32_t NoTable = static_cast<int32_t>(0x80040209u);
//! The storage or the archive is not writing.
inline constexpr int32_t NotWriting = static_cast<int32_t>(0x8004020Au);

}  // namespace mavArc::ArcWriteResult
