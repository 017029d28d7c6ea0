#pragma once
// Starting other programs (always from an argument list, never through a shell), and what this
// computer shows of processes and the connections they hold.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mav {

//! Starts the program argv[0] with the arguments argv[1..] in a session of its own and returns
//! without waiting; no zombie is left behind. The environment and current directory are the
//! caller's; its standard streams are /dev/null and no other descriptor is passed on. False when
//! it did not start, also when /dev/null could not be opened.
bool StartDetachedProcess(const std::vector<std::string>& argv);

//! How StartDetachedProcess works; tests take the ways of systems without close_range or /dev/null.
struct DetachedStartOptions {
  //! The file of the program's standard streams; the start fails when it cannot be opened.
  std::string nullDevice = "/dev/null";
  //! Whether the caller's descriptors are left through close_range. Without it (kernels before 5.9)
  //! a copy of the table is made and each descriptor listed in descriptorFolder is closed, or each
  //! number below the descriptor limit when that folder cannot be read.
  bool closeRange = true;
  std::string descriptorFolder = "/proc/self/fd";
  //! A descriptor of the caller (3 or above) that becomes the program's standard error, the only
  //! one passed on; -1: the null device.
  int errorDescriptor = -1;
};

//! StartDetachedProcess the given way; the starter of SetProcessStarter is not asked.
bool StartDetachedProcess(const std::vector<std::string>& argv, const DetachedStartOptions& options);

//! The program a name stands for: a name with a "/" as it is, else the first executable file of
//! that name in the folders of PATH; empty when there is none.
std::string FindProgramInPath(const std::string& name);

//! The file of the program this process runs (/proc/self/exe); empty when it cannot be read.
std::string OwnProgramFile();

//! Whether no process of this number exists on this computer (any more).
bool ProcessGone(int64_t pid);

//! Seconds since the process of this number started; none when there is no such process or its
//! start cannot be read.
std::optional<double> ProcessAge(int64_t pid);

//! An open TCP socket of this computer's network that some process may hold.
struct TcpSocket {
  uint64_t inode = 0;
  uint32_t uid = 0;
};

//! The open TCP sockets (not listening, not orphaned) whose own end is this address and port; an
//! IPv4-mapped IPv6 address counts as the IPv4 one. None when the tables cannot be read or the
//! address is not one.
std::optional<std::vector<TcpSocket>> TcpSocketsAt(const std::string& address, int port);

//! A process holding a socket.
struct SocketHolder {
  int64_t pid = 0;
  bool thisPidNamespace = false;  //!< in the PID namespace of this process
  std::string program;            //!< its program file
};

//! The processes that hold the socket; none when a process of the socket's user could not be
//! looked at (it might hold it). Processes of other PID namespaces show only where /proc shows them.
std::optional<std::vector<SocketHolder>> SocketHolders(const TcpSocket& socket);

//! Replaces how StartDetachedProcess starts programs (tests); nullptr restores it.
using ProcessStarter = std::function<bool(const std::vector<std::string>& argv)>;
void SetProcessStarter(ProcessStarter starter);

}  // namespace mav
