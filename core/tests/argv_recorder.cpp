// Records its arguments, one a line, into the file named by MAV_TEST_ARGV_FILE, or without it
// into "<program>.args" beside itself (written under another name and renamed, so a reader sees
// all or nothing).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* named = std::getenv("MAV_TEST_ARGV_FILE");
  const std::string target = named ? named : std::string(argv[0]) + ".args";
  const std::string temp = target + ".part";
  FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) return 1;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  if (std::fclose(file) != 0) return 1;
  return std::rename(temp.c_str(), target.c_str()) == 0 ? 0 : 1;
}
