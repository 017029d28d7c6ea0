#pragma once
// Attachments left behind by earlier runs of this program that died (killed, crashed). The
// database server normally ends such an attachment when its socket closes, but now and then it
// keeps one with an open transaction, and every later write to the rows it holds waits for ever.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mav::db {

class Database;

//! An attachment of the database as the monitoring tables show it.
struct AttachmentInfo {
  int64_t id = 0;
  int64_t pid = 0;
  std::string host;
  std::string process;
  std::string address;  //!< the client's address and port as the server writes them ("127.0.0.1/40312")
  double age = 0;       //!< seconds since it began, by the server's clock
};

//! This run as the database server sees it.
struct OwnRun {
  std::string program;
  std::string host;
  int64_t pid = 0;
  std::string address;       //!< the client address of this run's own attachment
  bool addressHere = false;  //!< that address and port are this process's socket in this computer's tables
};

//! What this computer shows of an attachment's client.
struct ClientTraces {
  std::optional<double> processAge;  //!< seconds the process of its number has run here; none: no such process
  //! The processes holding the client's end of the connection; empty when it is closed, none when
  //! it is open but who holds it cannot be seen.
  std::optional<std::vector<SocketHolder>> holders;
};

//! Whether an attachment is an earlier run of this program on this computer that is gone: the
//! same program file, computer name and client address as this run's, the process of its number
//! gone (or started after it), and its connection closed or held only by forks of that run.
bool IsDeadRunOf(const AttachmentInfo& attachment, const OwnRun& self, const ClientTraces& traces);

//! Ends the attachments of the database left by dead runs of the program this process runs;
//! returns the process numbers whose attachments were ended. Errors are thrown.
std::vector<int64_t> EndDeadAttachmentsOfThisProgram(Database& db);

}  // namespace mav::db
