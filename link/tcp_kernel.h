#pragma once
// The kernel object: one connection per process to the daemon wtelvar (its local socket, or a
// loopback TCP port when asked for, or another computer's peer port over the encrypted channel),
// frames of kernel_frames.h, synchronous calls answered within a bounded wait without a nested
// event loop (kernel messages arriving meanwhile are delivered after the call returns). A lost
// connection counts as the kernel's state 0 followed by its shutdown.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "link/wd_itf.h"
#include "link/wd_part.h"

#include <QHostAddress>

class QIODevice;

namespace mav {

//! Default TCP port of the daemon (its peer port is the next one).
inline constexpr uint16_t kDefaultKernelPort = 3057;
//! The daemon's local socket: MAV_KERNEL_SOCKET, else the local machine's
//! "Software\MAV\WTelvar" value "LocalSocket", else "/run/mav/wtelvar".
std::string KernelSocketPath();
//! Milliseconds a synchronous call waits for its answer.
inline constexpr int kKernelCallWait = 5000;
//! Milliseconds for connecting and the hello.
inline constexpr int kKernelConnectWait = 1000;

//! Connects to the daemon of this computer (host ""): its local socket, or its loopback TCP
//! program port when MAV_KERNEL_PORT names one (servers cannot register there); or over the
//! encrypted channel to the peer port of another computer's daemon ("host" or "host:port"; the
//! key file and the default peer port are the local machine's "Software\MAV\WTelvar" values
//! "KeyFile" and "PeerPort"); then says hello. Raises EWDKernelError with the reason when it
//! cannot.
std::shared_ptr<IWdServer> CreateKernel(const std::string& host);
//! Whether a daemon running as that user may serve this computer's local socket: root, this
//! process's user, the services' user, or the user named by the local machine's
//! "Software\MAV\WTelvar" value "DaemonUser".
bool KernelDaemonTrusted(uid_t uid);
//! Says hello over a connected socket (a QLocalSocket or a QAbstractSocket, taken over) and
//! makes it the kernel object; raises as above.
std::shared_ptr<IWdServer> CreateKernelOverSocket(QIODevice* socket, int waitMs, const std::string& where);

//! Why a kernel object could not be created: the session status that stands for it.
class EWDKernelError : public EWDError {
public:
  EWDKernelError(const std::string& text, int32_t status, bool notRunning = false)
      : EWDError(text), status_(status), notRunning_(notRunning) {}
  //! 794 unreachable, 812 wrong key, 814 refused.
  int32_t Status() const { return status_; }
  //! Whether no daemon of this computer listens (yet): its socket or port is missing or refuses.
  bool NotRunning() const { return notRunning_; }

private:
  int32_t status_;
  bool notRunning_;
};

}  // namespace mav
