// A second process for the tests of service control.
//   helpers_peer fake-systemctl <arguments...>
//     appends its arguments (one a line, then "--") to $MAV_FAKE_SYSTEMCTL_DIR/calls, prints
//     the file "show" there for a show command, and exits with the number in the file "exit".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int FakeSystemctl(int argc, char** argv) {
  const char* dir = std::getenv("MAV_FAKE_SYSTEMCTL_DIR");
  if (!dir) return 64;
  const std::string base(dir);
  bool show = false;
  {
    std::ofstream calls(base + "/calls", std::ios::app);
    for (int i = 2; i < argc; ++i) {
      calls << argv[i] << "\n";
      show = show || std::string(argv[i]) == "show";
    }
    calls << "--\n";
  }
  if (show) std::fputs(ReadFile(base + "/show").c_str(), stdout);
  const std::string code = ReadFile(base + "/exit");
  return code.empty() ? 0 : std::atoi(code.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fake-systemctl") return FakeSystemctl(argc, argv);
  return 64;
}
