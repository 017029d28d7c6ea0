#include "db/dead_attachments.h"

#include <climits>
#include <limits>
#include <utility>

#include <unistd.h>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"

namespace mav::db {

namespace {

// How far the server's clock and this computer's may disagree on how long ago something began.
constexpr double kClockSlack = 1.0;

// The address and port of "address/port"; none when the text is not so.
std::optional<std::pair<std::string, int>> SplitAddress(const std::string& text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  try {
    size_t used = 0;
    const int port = std::stoi(text.substr(slash + 1), &used);
    if (used != text.size() - slash - 1 || port <= 0 || port > 65535) return std::nullopt;
    return std::pair{text.substr(0, slash), port};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Who holds the client's end of a connection on this computer (see ClientTraces::holders).
std::optional<std::vector<SocketHolder>> ClientEndHolders(const std::string& address) {
  const auto end = SplitAddress(address);
  if (!end) return std::nullopt;
  const auto sockets = TcpSocketsAt(end->first, end->second);
  if (!sockets) return std::nullopt;
  std::vector<SocketHolder> all;
  for (const TcpSocket& socket : *sockets) {
    const auto holders = SocketHolders(socket);
    // An open socket that no process in sight holds belongs to one out of sight.
    if (!holders || holders->empty()) return std::nullopt;
    all.insert(all.end(), holders->begin(), holders->end());
  }
  return all;
}

}  // namespace

bool IsDeadRunOf(const AttachmentInfo& attachment, const OwnRun& self, const ClientTraces& traces) {
  if (self.program.empty() || attachment.process != self.program || attachment.host != self.host ||
      attachment.pid <= 0 || attachment.pid == self.pid)
    return false;
  // Only a client with this run's own address, which is not translated on the way, has its end of
  // the connection in this computer's tables: another computer of the same name has not.
  const auto own = SplitAddress(self.address), its = SplitAddress(attachment.address);
  if (!self.addressHere || !own || !its || own->first != its->first) return false;
  // The process of its number here may be the client, unless it began after the attachment.
  if (traces.processAge && *traces.processAge + kClockSlack >= attachment.age) return false;
  // A container sharing this computer's name and network, with a PID namespace of its own, shows
  // numbers that may be free here: its live client still holds its end, seen from here in another
  // namespace or not at all. A dead run's end is closed, or kept open only by its own forks.
  if (!traces.holders) return false;
  for (const SocketHolder& holder : *traces.holders)
    if (!holder.thisPidNamespace || holder.program != self.program || holder.pid == attachment.pid) return false;
  return true;
}

std::vector<int64_t> EndDeadAttachmentsOfThisProgram(Database& db) {
  OwnRun self;
  self.program = OwnProgramFile();
  self.pid = ::getpid();
  char name[HOST_NAME_MAX + 1] = {};
  if (self.program.empty() || ::gethostname(name, sizeof name) != 0) return {};
  self.host = name;

  Transaction tr(db);
  tr.Start(trWriteNoWait);
  std::vector<AttachmentInfo> candidates;
  {
    Query q(tr);
    q.Prepare("SELECT MON$ATTACHMENT_ID, MON$REMOTE_PID, TRIM(MON$REMOTE_HOST), TRIM(MON$REMOTE_PROCESS), "
              "TRIM(MON$REMOTE_ADDRESS), DATEDIFF(MILLISECOND FROM MON$TIMESTAMP TO CURRENT_TIMESTAMP), "
              "IIF(MON$ATTACHMENT_ID = CURRENT_CONNECTION, 1, 0) "
              "FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION OR MON$REMOTE_PROCESS = ?",
              false);
    q.Params(0).SetString(self.program);
    q.Execute();
    const auto text = [&q](int i) { return q.Fields(i).IsNull() ? std::string() : q.Fields(i).AsString(); };
    while (q.Fetch()) {
      AttachmentInfo a;
      a.id = q.Fields(0).AsInt64();
      a.pid = q.Fields(1).IsNull() ? 0 : q.Fields(1).AsInt64();
      a.host = text(2);
      a.process = text(3);
      a.address = text(4);
      a.age = q.Fields(5).IsNull() ? 0 : q.Fields(5).AsInt64() / 1000.0;
      if (q.Fields(6).AsInt64() == 1)
        self.address = a.address;
      else
        candidates.push_back(a);
    }
  }
  if (!candidates.empty())
    if (const auto own = ClientEndHolders(self.address))
      for (const SocketHolder& holder : *own) self.addressHere = self.addressHere || holder.pid == self.pid;

  std::vector<AttachmentInfo> dead;
  for (const AttachmentInfo& a : candidates) {
    ClientTraces traces;
    if (!ProcessGone(a.pid)) traces.processAge = ProcessAge(a.pid).value_or(std::numeric_limits<double>::infinity());
    traces.holders = ClientEndHolders(a.address);
    if (IsDeadRunOf(a, self, traces)) dead.push_back(a);
  }
  std::vector<int64_t> ended;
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
