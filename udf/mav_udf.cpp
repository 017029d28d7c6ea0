#include "mav_udf.h"

#include <ib_util.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "refusal_log.h"
#include "storage/arc_program.h"
#include "storage/storage_files.h"

namespace {

constexpr char kArcProgramKey[] = "Software\\MAV\\ArcProgram";
// Folders under which the file functions may work, one a line; unset refuses every path.
constexpr char kServerFileRoots[] = "ServerFileRoots";
constexpr std::size_t kMaxArgument = 1024;
constexpr int64_t kLogLimit = 1 << 20;
// How long a manager request waits for the started manager to take its start or to say why it
// does not run, and how much of what it says is kept.
constexpr int kManagerWordMs = 3000;
constexpr std::size_t kManagerWordBytes = 4096;
// Enough of the log's end for a whole budget of the longest lines.
constexpr std::size_t kLogTail = 256 * 1024;

// The last bytes of a file ("" when it cannot be read), and whether they begin at its start.
std::pair<std::string, bool> Tail(const char* path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {"", true};
  const std::streamoff size = in.tellg();
  const bool whole = size <= static_cast<std::streamoff>(bytes);
  in.seekg(whole ? 0 : size - static_cast<std::streamoff>(bytes));
  return {std::string(std::istreambuf_iterator<char>(in), {}), whole};
}

// What the functions refuse goes to the file MAV_UDF_LOG names (the set-up script gives the
// server's log folder), else to the system journal; every line shows its text printable. The
// budget of refusal lines goes on from the file's last lines: the server loads the library anew
// whenever no database holds it. The log is never freed (a server thread may still call in while
// the process ends); when the library is unloaded its counts are written and its timer ends.
mav::udf::RefusalLog& Refusals() {
  static auto* refusals = [] {
    auto* log = new mav::log::Logger;
    const char* path = std::getenv("MAV_UDF_LOG");
    if (path && *path) {
      mav::log::FileSink::Options options;
      options.layout = mav::udf::FileLine;
      options.limit = kLogLimit;
      auto file = std::make_shared<mav::log::FileSink>(std::move(options));
      if (file->Open(path)) {
        log->SetSink(file, mav::log::Level::Info);
        auto* resumed = new mav::udf::RefusalLog(*log);
        const auto [tail, whole] = Tail(path, kLogTail);
        resumed->Resume(tail, whole);
        return resumed;
      }
    }
    log->SetSink(std::make_shared<mav::log::JournalSink>(
                     "mavArcUDF", mav::log::JournalSink::Facility::Daemon,
                     [](const mav::log::Entry& entry) { return mav::udf::Printable(entry.text); }),
                 mav::log::Level::Info);
    return new mav::udf::RefusalLog(*log);
  }();
  static const struct Closer {
    ~Closer() { refusals->Close(); }
  } closer;
  return *refusals;
}

// Inside a catch block: what failed, in the server's log. The server's registry is its own, not
// the operators': a refusal to read it keeps the system's words.
std::string FailureText() {
  try {
    throw;
  } catch (const mav::RegistryRefused& e) {
    return e.SystemText;
  } catch (...) {
    return mav::log::CaughtText();
  }
}

// A caller's word as a log line shows it: between quotes, escaped, cut at the bound.
std::string Shown(const char* text) {
  if (!text) return "(null)";
  return mav::udf::Printable(std::string_view(text, strnlen(text, kMaxArgument + 4)), true, kMaxArgument);
}

// kind names the reason, never the caller's words: a flood of one kind is counted, not written.
void Refused(const char* function, const char* kind, const std::string& why) {
  try {
    Refusals().Refuse(function, kind, why);
  } catch (...) {
    // A log that cannot write has nowhere to say so; the refusal stands.
  }
}

// A path that tries to leave the roots: never hidden (a repeat of the same within a minute is
// counted).
void RefusedOutside(const char* function, const char* kind, const std::string& why) {
  try {
    Refusals().RefuseOutside(function, kind, why);
  } catch (...) {
    // A log that cannot write has nowhere to say so; the refusal stands.
  }
}

std::string MachineRegistryFile() {
  try {
    return mav::Registry::FilePath(mav::RegistryRoot::LocalMachine);
  } catch (...) {
    return "the local machine's registry";
  }
}

// A word of a manager request: present, not too long, without control characters, and never
// what the manager would read as a switch ("-..." or "\\..." or "/name"; an absolute path such
// as a storage's "/data/a.gdb" holds a second "/").
bool ValidWord(const char* text) {
  if (!text) return false;
  const std::size_t length = strnlen(text, kMaxArgument + 1);
  if (length > kMaxArgument) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  if (length > 0 && (text[0] == '-' || text[0] == '\\')) return false;
  if (length > 0 && text[0] == '/' && std::string_view(text + 1, length - 1).find('/') == std::string_view::npos)
    return false;
  return true;
}

// Starts the manager with a pipe for its standard error and waits, at most kManagerWordMs, until
// the manager has closed it: after its start went through (or to the running copy) it has said
// nothing; a start that does not run has said why. What it said, without the line's end ("" when
// it said nothing within the bound); none when the program did not start.
std::optional<std::string> StartManager(const std::vector<std::string>& argv) {
  int pipe[2];
  // The program's standard error is taken from 3 and above (a server may have closed 0 to 2).
  const int writeEnd = ::pipe2(pipe, O_CLOEXEC) == 0 ? ::fcntl(pipe[1], F_DUPFD_CLOEXEC, 3) : -2;
  if (writeEnd != -2) ::close(pipe[1]);
  if (writeEnd < 0) {
    // Without a pipe the start is not heard.
    if (writeEnd == -1) ::close(pipe[0]);
    return mav::StartDetachedProcess(argv) ? std::optional<std::string>("") : std::nullopt;
  }
  mav::DetachedStartOptions options;
  options.errorDescriptor = writeEnd;
  const bool started = mav::StartDetachedProcess(argv, options);
  ::close(writeEnd);
  std::string said;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kManagerWordMs);
  for (bool open = started; open;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd wait{pipe[0], POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    open = n > 0;
    if (n > 0 && said.size() < kManagerWordBytes)
      said.append(buffer, std::min(static_cast<std::size_t>(n), kManagerWordBytes - said.size()));
  }
  ::close(pipe[0]);
  if (!started) return std::nullopt;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  return said;
}

int ManagerRequest(const char* function, const char* command, std::initializer_list<const char*> words) {
  try {
    for (const char* word : words)
      if (!ValidWord(word)) {
        Refused(function, "word",
                "refused the word \"" + Shown(word) +
                    "\" (missing, over 1024 bytes, with a control character or read as a switch)");
        return 0;
      }
    std::string root;
    try {
      root = mavArc::mavArcGetArcDir();
    } catch (const std::exception&) {
      std::string set;
      if (const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, kArcProgramKey))
        set = key->ReadString("RootPath", "");
      Refused(function, "root",
              set.empty()
                  ? "no program root: \"RootPath\" is not set in " + MachineRegistryFile()
                  : "the program root \"" + Shown(set.c_str()) + "\" of " + MachineRegistryFile() + " is not a folder");
      return 0;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::vector<std::string> argv{root + "/Bin/HulmManager/HulmManager", command};
    for (const char* word : words) argv.emplace_back(word);
    argv.emplace_back("-IB_SERVER");
    const std::optional<std::string> said = StartManager(argv);
    if (!said) {
      Refused(function, "start", "cannot start " + argv.front());
      return 0;
    }
    if (said->empty()) return 1;
    Refused(function, "manager", argv.front() + " did not start: " + mav::udf::Printable(*said));
    return 0;
  } catch (...) {
    Refused(function, "error", FailureText());
    return 0;
  }
}

// The configured root that holds the path, or "" (which refuses it, logged).
std::string RootOf(const char* function, const char* path) {
  // An administrator's folders: taken only while nobody but root can change them or their way.
  mavArc::mavSetOwnedRootsOnly(true);
  if (!path || strnlen(path, kMaxArgument + 1) > kMaxArgument) {
    Refused(function, "path", "refused the path \"" + Shown(path) + "\" (missing or over 1024 bytes)");
    return "";
  }
  std::string roots;
  try {
    if (const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, kArcProgramKey))
      roots = key->ReadString(kServerFileRoots, "");
  } catch (...) {
    Refused(function, "registry", FailureText() + "; every path is refused");
    return "";
  }
  if (roots.empty()) {
    Refused(function, "roots",
            "refused \"" + Shown(path) + "\": \"" + kServerFileRoots + "\" is not set in " + MachineRegistryFile());
    return "";
  }
  std::vector<std::string> list;
  for (std::size_t start = 0; start <= roots.size();) {
    std::size_t end = roots.find('\n', start);
    if (end == std::string::npos) end = roots.size();
    std::string root = roots.substr(start, end - start);
    if (!root.empty() && root.back() == '\r') root.pop_back();
    if (!root.empty()) list.push_back(std::move(root));
    start = end + 1;
  }
  // A root inside another is a folder of that one, which those who make folders there may replace
  // by a link: it is reached from the outer root, through no link, like any folder below it.
  const auto inside = [&list](const std::string& root) {
    return std::any_of(list.begin(), list.end(), [&root](const std::string& outer) {
      const auto below = mavArc::mavPathUnderRoot(outer, root);
      return below && !below->empty();
    });
  };
  for (const std::string& root : list)
    if (mavArc::mavPathUnderRoot(root, path) && !inside(root)) return root;
  RefusedOutside(function, "outside",
                 "refused \"" + Shown(path) + "\": it is under none of the folders of \"" + kServerFileRoots +
                     "\" in " + MachineRegistryFile());
  return "";
}

// Logs a path a file function refused on its way (a link below the root, a root others than root
// can change, with the file function's words); true when it did not.
bool Reached(const char* function, const char* path, const std::string& root, mavArc::mavPathRefusal refusal,
             const std::string& error = {}) {
  if (refusal == mavArc::mavPathRefusal::Changeable)
    RefusedOutside(function, "changeable",
                   "refused \"" + Shown(path) + "\": " + mav::udf::Printable(error) + " (a folder of \"" +
                       kServerFileRoots +
                       "\" is taken only while nobody but root and the server's user can change it or its way)");
  else if (refusal == mavArc::mavPathRefusal::Link)
    RefusedOutside(function, "link",
                   "refused \"" + Shown(path) + "\": a symbolic link stands on its way below \"" + Shown(root.c_str()) +
                       "\" (the file functions follow none under the folders of \"" + kServerFileRoots + "\")");
  else if (refusal == mavArc::mavPathRefusal::Outside)
    RefusedOutside(function, "outside",
                   "refused \"" + Shown(path) + "\": it is not under \"" + Shown(root.c_str()) + "\"");
  return refusal == mavArc::mavPathRefusal::None;
}

}  // namespace

extern "C" {

int _mavStartWrite(const char* Guid, const char* Storage, const char* User, const char* Password) {
  return ManagerRequest("_mavStartWrite", "-START_WRITE", {Guid, Storage});
}

int _mavStopWrite(const char* Guid, const char* Storage) {
  return ManagerRequest("_mavStopWrite", "-STOP_WRITE", {Guid, Storage});
}

int _mavPingStartWrite(const char* Guid, const char* Storage, const char* User, const char* Password) {
  return ManagerRequest("_mavPingStartWrite", "-PING_WRITE", {Guid, Storage});
}

char* _mavGetListFiles(const char* Directory, const char* Masks, const int* Year) {
  auto* buffer = static_cast<char*>(ib_util_malloc(static_cast<long>(mavArc::mavListFilesBufferSize)));
  if (!buffer) return nullptr;
  std::memset(buffer, 0, mavArc::mavListFilesBufferSize);
  try {
    const std::string root = RootOf("_mavGetListFiles", Directory);
    auto refusal = mavArc::mavPathRefusal::None;
    std::string error;
    if (!root.empty() && Masks) mavArc::mavGetListFiles(root, Directory, Masks, Year, buffer, &refusal, &error);
    Reached("_mavGetListFiles", Directory, root, refusal, error);
  } catch (...) {
    Refused("_mavGetListFiles", "error", FailureText());
    std::memset(buffer, 0, mavArc::mavListFilesBufferSize);
  }
  return buffer;
}

int _mavPackFile(const char* FileName) {
  try {
    const std::string root = RootOf("_mavPackFile", FileName);
    if (root.empty()) return 0;
    auto refusal = mavArc::mavPathRefusal::None;
    std::string error;
    const bool done = mavArc::mavPackFile(root, FileName, &error, &refusal);
    return Reached("_mavPackFile", FileName, root, refusal, error) && done ? 1 : 0;
  } catch (...) {
    Refused("_mavPackFile", "error", FailureText());
    return 0;
  }
}

int _mavUnpackFile(const char* FileName) {
  try {
    const std::string root = RootOf("_mavUnpackFile", FileName);
    if (root.empty()) return 0;
    auto refusal = mavArc::mavPathRefusal::None;
    std::string error;
    const bool done = mavArc::mavUnpackFile(root, FileName, &error, &refusal);
    return Reached("_mavUnpackFile", FileName, root, refusal, error) && done ? 1 : 0;
  } catch (...) {
    Refused("_mavUnpackFile", "error", FailureText());
    return 0;
  }
}

int _mavCreateDirectory(const char* Directory) {
  try {
    const std::string root = RootOf("_mavCreateDirectory", Directory);
    if (root.empty()) return 0;
    auto refusal = mavArc::mavPathRefusal::None;
    std::string error;
    const bool done = mavArc::mavCreateDirectory(root, Directory, &error, &refusal);
    return Reached("_mavCreateDirectory", Directory, root, refusal, error) && done ? 1 : 0;
  } catch (...) {
    Refused("_mavCreateDirectory", "error", FailureText());
    return 0;
  }
}
}
