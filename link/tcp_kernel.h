#pragma once
// The kernel object over TCP: one connection per process to the daemon wtelvar, frames of
// kernel_frames.h, synchronous calls answered within a bounded wait without a nested event loop
// (kernel messages arriving meanwhile are delivered after the call returns). A lost connection
// counts as the kernel's state 0 followed by its shutdown.
#include <cstdint>
#include <memory>
#include <string>

#include "link/wd_itf.h"

namespace mav {

//! Default TCP port of the daemon.
inline constexpr uint16_t kDefaultKernelPort = 3057;
//! The local daemon's port: MAV_KERNEL_PORT, else the local machine's "Software\MAV\WTelvar"
//! value "Port", else the default.
uint16_t KernelPort();
//! Milliseconds a synchronous call waits for its answer.
inline constexpr int kKernelCallWait = 5000;
//! Milliseconds for connecting and the hello.
inline constexpr int kKernelConnectWait = 1000;

//! Connects to the daemon of this computer (host "") and says hello; raises EWDError with the
//! reason when it cannot.
std::shared_ptr<IWdServer> CreateTcpKernel(const std::string& host);

}  // namespace mav
