// Writes its open descriptors, one a line as "<number> <what it is open on>", into the file named
// by its argument (written under another name and renamed, so a reader sees all or nothing).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  std::vector<std::string> lines;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir)) continue;
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    lines.push_back(std::string(entry->d_name) + " " + (n > 0 ? std::string(target, n) : "?"));
  }
  closedir(dir);
  const std::string temp = std::string(argv[1]) + ".part";
  FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) return 1;
  for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
  if (std::fclose(file) != 0) return 1;
  return std::rename(temp.c_str(), argv[1]) == 0 ? 0 : 1;
}
