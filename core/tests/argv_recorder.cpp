// Records its arguments, one a line, into the file named by MAV_TEST_ARGV_FILE (written under
// another name and renamed, so a reader sees all or nothing).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* target = std::getenv("MAV_TEST_ARGV_FILE");
  if (!target) return 2;
  const std::string temp = std::string(target) + ".part";
  FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) return 1;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  if (std::fclose(file) != 0) return 1;
  return std::rename(temp.c_str(), target) == 0 ? 0 : 1;
}
