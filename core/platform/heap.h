#pragma once
// How a program's heap treats large blocks.

namespace mav {

//! Keeps the memory of freed large blocks in the heap for the next ones, within bounds, instead
//! of giving it back to the system at each free: a program that passes answers of a hundred
//! kilobytes or reads of megabytes one after another otherwise maps, faults in and unmaps the
//! same pages for each of them. Called once at the start of main, before any thread starts.
void KeepFreedLargeBlocks();

}  // namespace mav
