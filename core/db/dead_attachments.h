#pragma once
// Attachments left behind by earlier runs of this program that died (killed, crashed). The
// database server normally ends such an attachment when its socket closes, but now and then it
// keeps one with an open transaction, and every later write to the rows it holds waits for ever.

#include <cstdint>
#include <string>
#include <vector>

namespace mav::db {

class Database;

//! An attachment of the database as the monitoring tables show it.
struct AttachmentInfo {
  int64_t id = 0;
  int64_t pid = 0;
  std::string host;
  std::string process;
};

//! Whether an attachment belongs to an earlier run of a program on this computer that is gone:
//! the same program file, this computer's name, a process that no longer exists, not this one.
bool IsDeadRunOf(const AttachmentInfo& attachment, const std::string& program, const std::string& host,
                 int64_t ownPid);

//! Ends the attachments of the database left by dead runs of the program this process runs;
//! returns the process numbers whose attachments were ended. Errors are thrown.
std::vector<int64_t> EndDeadAttachmentsOfThisProgram(Database& db);

}  // namespace mav::db
