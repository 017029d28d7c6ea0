#include "platform/command_line.h"

#include <QCoreApplication>
#include <QStringList>

#include <fstream>
#include <iterator>
#include <mutex>

namespace mav {
namespace {

std::mutex gMutex;
std::vector<std::string> gSaved;

std::vector<std::string> KernelCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    arguments.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
  SetCommandLine(std::move(arguments));
}

void SetCommandLine(std::vector<std::string> arguments) {
  std::lock_guard lock(gMutex);
  gSaved = std::move(arguments);
}

std::vector<std::string> CommandLine() {
  if (QCoreApplication::instance()) {
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
    return arguments;
  }
  {
    std::lock_guard lock(gMutex);
    if (!gSaved.empty()) return gSaved;
  }
  return KernelCommandLine();
}

}  // namespace mav
