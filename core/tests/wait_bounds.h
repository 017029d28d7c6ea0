#pragma once
// How long tests wait for what another party does.

namespace mav::test {

//! The bound of a wait for a database event, another process or a server's answer: what a loaded
//! machine (parallel tests and builds beside the server) needs. Waits poll and end as soon as their
//! condition holds, so a passing test takes no longer for it.
inline constexpr int kEventWaitMs = 60000;

}  // namespace mav::test
