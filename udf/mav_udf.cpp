#include "mav_udf.h"

#include <ib_util.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "storage/arc_program.h"
#include "storage/storage_files.h"

namespace {

constexpr char kArcProgramKey[] = "Software\\MAV\\ArcProgram";
// Folders under which the file functions may work, one a line; unset refuses every path.
constexpr char kServerFileRoots[] = "ServerFileRoots";
constexpr std::size_t kMaxArgument = 1024;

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

int ManagerRequest(const char* command, std::initializer_list<const char*> words) {
  try {
    for (const char* word : words)
      if (!ValidWord(word)) return 0;
    std::string root = mavArc::mavArcGetArcDir();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::vector<std::string> argv{root + "/Bin/HulmManager/HulmManager", command};
    for (const char* word : words) argv.emplace_back(word);
    argv.emplace_back("-IB_SERVER");
    return mav::StartDetachedProcess(argv) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// The configured root that holds the path, or "" (which refuses it).
std::string RootOf(const char* path) {
  if (!path || strnlen(path, kMaxArgument + 1) > kMaxArgument) return "";
  const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, kArcProgramKey);
  if (!key) return "";
  const std::string roots = key->ReadString(kServerFileRoots, "");
  std::size_t start = 0;
  while (start <= roots.size()) {
    std::size_t end = roots.find('\n', start);
    if (end == std::string::npos) end = roots.size();
    std::string root = roots.substr(start, end - start);
    if (!root.empty() && root.back() == '\r') root.pop_back();
    if (!root.empty() && mavArc::mavPathUnderRoot(root, path)) return root;
    start = end + 1;
  }
  return "";
}

}  // namespace

extern "C" {

int _mavStartWrite(const char* Guid, const char* Storage, const char* User, const char* Password) {
  return ManagerRequest("-START_WRITE", {Guid, Storage});
}

int _mavStopWrite(const char* Guid, const char* Storage) { return ManagerRequest("-STOP_WRITE", {Guid, Storage}); }

int _mavPingStartWrite(const char* Guid, const char* Storage, const char* User, const char* Password) {
  return ManagerRequest("-PING_WRITE", {Guid, Storage});
}

char* _mavGetListFiles(const char* Directory, const char* Masks, const int* Year) {
  auto* buffer = static_cast<char*>(ib_util_malloc(static_cast<long>(mavArc::mavListFilesBufferSize)));
  if (!buffer) return nullptr;
  std::memset(buffer, 0, mavArc::mavListFilesBufferSize);
  try {
    const std::string root = RootOf(Directory);
    if (!root.empty() && Masks) mavArc::mavGetListFiles(root, Directory, Masks, Year, buffer);
  } catch (...) {
    std::memset(buffer, 0, mavArc::mavListFilesBufferSize);
  }
  return buffer;
}

int _mavPackFile(const char* FileName) {
  try {
    const std::string root = RootOf(FileName);
    return !root.empty() && mavArc::mavPackFile(root, FileName) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int _mavUnpackFile(const char* FileName) {
  try {
    const std::string root = RootOf(FileName);
    return !root.empty() && mavArc::mavUnpackFile(root, FileName) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int _mavCreateDirectory(const char* Directory) {
  try {
    const std::string root = RootOf(Directory);
    return !root.empty() && mavArc::mavCreateDirectory(root, Directory) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
}
