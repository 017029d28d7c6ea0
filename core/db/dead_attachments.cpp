#include "db/dead_attachments.h"

#include <climits>

#include <unistd.h>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "platform/process.h"

namespace mav::db {

bool IsDeadRunOf(const AttachmentInfo& attachment, const std::string& program, const std::string& host,
                 int64_t ownPid) {
  if (program.empty() || attachment.process != program || attachment.host != host) return false;
  return attachment.pid != ownPid && ProcessGone(attachment.pid);
}

std::vector<int64_t> EndDeadAttachmentsOfThisProgram(Database& db) {
  const std::string program = OwnProgramFile();
  char name[HOST_NAME_MAX + 1] = {};
  if (program.empty() || ::gethostname(name, sizeof name) != 0) return {};
  const std::string host = name;

  Transaction tr(db);
  tr.Start(trWriteNoWait);
  std::vector<int64_t> ended;
  std::vector<AttachmentInfo> dead;
  {
    Query q(tr);
    q.Prepare("SELECT MON$ATTACHMENT_ID, MON$REMOTE_PID, TRIM(MON$REMOTE_HOST), TRIM(MON$REMOTE_PROCESS) "
              "FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$REMOTE_PROCESS = ?",
              false);
    q.Params(0).SetString(program);
    q.Execute();
    while (q.Fetch()) {
      AttachmentInfo a;
      a.id = q.Fields(0).AsInt64();
      a.pid = q.Fields(1).IsNull() ? 0 : q.Fields(1).AsInt64();
      a.host = q.Fields(2).IsNull() ? std::string() : q.Fields(2).AsString();
      a.process = q.Fields(3).IsNull() ? std::string() : q.Fields(3).AsString();
      if (IsDeadRunOf(a, program, host, ::getpid())) dead.push_back(a);
    }
  }
  for (const AttachmentInfo& a : dead) {
    Query q(tr);
    q.Prepare("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?", false);
    q.Params(0).SetInt(a.id);
    q.Execute();
    ended.push_back(a.pid);
  }
  tr.Commit();
  return ended;
}

}  // namespace mav::db
