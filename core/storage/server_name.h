#pragma once
// The server part of a database name or of a storage path, read in one place.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavArc {

//! A database name or storage path split at its server: "host:", "host/port:", "[IPv6]:" or
//! "[IPv6]/port:" before an absolute path ("/", "\" or a drive letter) name a server, and so do
//! "inet://", "inet4://" and "inet6://" followed by "host", "host:port", "[IPv6]" or "[IPv6]:port"
//! and "/" before the path; anything else ("/a:b", "C:\a", "data:2024/st", "srv:rel/a") is a path
//! of this computer as written.
struct TmavArcServerName {
  //! The server as a database name writes it, port kept ("srv/3051", "[fe80::1]"); "" for none.
  //! A server written as "inet://host:port/" reads "host/port".
  std::string Server;
  //! The server's host without brackets and port ("srv", "fe80::1").
  std::string Host;
  //! The port or service after "/", "" for the server's own.
  std::string Port;
  //! The path on the server; the whole text when no server is named.
  std::string Path;

  //! The server runs on this computer, on whatever port: no server, or a host of this computer
  //! (mavArcIsThisComputerName). Its folders are this computer's: the storage's manager, its
  //! journal and its key go by this alone.
  bool IsOnThisComputer() const;
  //! IsOnThisComputer, with nothing while the resolver has not answered what the answer needs
  //! (mavArcJudgeThisComputerName).
  std::optional<bool> JudgeOnThisComputer(bool NoWait = false) const;
  //! JudgeOnThisComputer, waiting WaitMs at most for the lookups that run (mavArcAwaitThisComputerName).
  std::optional<bool> AwaitOnThisComputer(int WaitMs) const;
};

//! Splits a database name or a storage path at its server; an IPv6 address without brackets is
//! taken as bracketed ("fe80::1/3050:/a" is "[fe80::1]/3050").
TmavArcServerName mavArcSplitServerName(std::string_view Name);

//! Whether a host names this computer: a loopback address in any form ("127.1", "::1"), the
//! any-address ("0.0.0.0", "::") or an address of one of its interfaces (IPv4-mapped too);
//! "localhost"; its host name, the first label of it, that label cut as a computer name is, or the
//! canonical name the resolver gives the host name, letters a-z in either case; or a name whose
//! every resolved address is one of these ("localhost6"). Names are resolved on threads of their
//! own, the name's lookup and the host name's together: the first ask of a name waits 1 s at most
//! for them (unanswered, it is another computer), later asks take the answers known and never wait;
//! answers are renewed in the background.
bool mavArcIsThisComputerName(std::string_view Host);

//! mavArcIsThisComputerName, telling a name not answered yet apart: nothing while a lookup the
//! answer needs has not come, and while the name's own lookups failed (a failure is no answer: the
//! name is looked up again at later asks). A first ask waits as there unless NoWait; asked again
//! (without waiting) once the resolver has answered, a name gets its answer.
std::optional<bool> mavArcJudgeThisComputerName(std::string_view Host, bool NoWait = false);
//! mavArcJudgeThisComputerName, waiting WaitMs at most for every lookup the answer needs that runs,
//! first asked or not, and ending as soon as they have answered.
std::optional<bool> mavArcAwaitThisComputerName(std::string_view Host, int WaitMs);

//! The addresses a host's name stands for, in the order to try them ("10.0.0.5", "fe80::1"): an
//! address as written, else the resolver's answer (looked up on a thread of its own, as
//! mavArcIsThisComputerName does), waiting WaitMs at most while its lookup runs; nothing while the
//! name has no answer (its lookup runs, or failed: it is tried again at a later ask).
std::optional<std::vector<std::string>> mavArcHostAddresses(std::string_view Host, int WaitMs);

//! Whether a port names the database server's own: none, "gds_db" or the number 3050 however
//! written ("03050").
bool mavArcIsServerOwnPort(std::string_view Port);

//! One text per storage however its database name or storage path is written: this computer's
//! server on its own port ("3050", "gds_db") under any of its names or loopback addresses is one
//! server, and the folder is made canonical (on this computer through its links; elsewhere
//! lexically, with letters a-z in either case); trailing separators do not count.
std::string mavArcStorageKey(std::string_view Name);
//! mavArcStorageKey, and whether it stands: Settled is false while the key takes the server's host
//! for another computer's only because the resolver has not answered its name yet; asked again
//! later, the key may be this computer's.
std::string mavArcStorageKey(std::string_view Name, bool& Settled);

}  // namespace mavArc
