#include "platform/server_files.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mav {

namespace fs = std::filesystem;

std::optional<gid_t> ServerGroup() {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  if (getgrnam_r("firebird", &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

std::vector<fs::path> MissingDirectoryLevels(const fs::path& Directory) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = Directory; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  return missing;
}

std::vector<fs::path> CreateServerDirectories(const fs::path& Directory) {
  std::vector<fs::path> made = MissingDirectoryLevels(Directory);
  if (made.empty()) return made;
  try {
    fs::create_directories(Directory);
  } catch (...) {
    for (const auto& p : made) {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
    throw;
  }
  const auto server = ServerGroup();
  for (const auto& p : made) {
    // Without the right to hand the level to the group, set-group-id still passes it on below.
    if (server) (void)!chown(p.c_str(), static_cast<uid_t>(-1), *server);
    chmod(p.c_str(), server ? 02770 : 0777);
  }
  return made;
}

void GiveFileToServer(int Fd) {
  const auto server = ServerGroup();
  if (server) (void)!fchown(Fd, static_cast<uid_t>(-1), *server);
  fchmod(Fd, server ? 0660 : 0666);
}

}  // namespace mav
