#pragma once
// How a program's heap treats the memory of large messages.

namespace mav {

//! Keeps the memory of freed large blocks in the heap for the next ones, within bounds, instead
//! of giving it back to the system at each free: a program that passes answers of a hundred
//! kilobytes or more one after another otherwise maps, faults in and unmaps the same pages for
//! each of them. Called once at the start of main, before any thread starts.
void KeepHeapForLargeMessages();

}  // namespace mav
