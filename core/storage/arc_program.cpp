/*
 * Finds the installation root in the registry and starts programs from its "Bin" directory.
 * mavArcExecHulcProgram takes the root from mavArcGetArcDir, splits the command into words, and
 * turns the first into a relative path by text rules alone. It then resolves that path on disk and
 * compares it with the resolved "Bin" before starting anything. A faulty installation raises an
 * exception, while an unusable command just returns false.
 */
#include "storage/arc_program.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "storage/arc_common.h"

namespace mavArc {
namespace {

// Splits at blanks and tabs with no quoting, so an argument cannot contain a blank. After the last
// word pos is npos, and the next search then ends the loop.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (true) {
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return words;
    const size_t end = text.find_first_of(" \t", pos);
    words.emplace_back(text.substr(pos, end == std::string_view::npos ? text.npos : end - pos));
    pos = end;
  }
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  // With a null buffer realpath allocates the result by malloc, so it must be released with free.
  // It fails when the path does not exist, which becomes nullopt.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The program's path below "Bin" with "/" separators; nullopt when it is absolute or climbs.
std::optional<std::string> RelativeProgramPath(std::string path) {
  // Separators are unified first, so that the tests for a leading slash and for ".." also cover
  // backslash paths.
  for (auto& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.front() == '/' || (path.size() >= 2 && path[1] == ':')) return std::nullopt;
  std::string result;
  size_t pos = 0;
  // Empty and "." parts vanish, so "Tools\\.\View.exe" is rebuilt as "Tools/View.exe". The last
  // part sets pos to size + 1, which ends the loop.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!result.empty()) result += '/';
    result += part;
  }
  // Programs have no ".exe" here; "dir/.exe" keeps its name.
  const auto dot = result.size() >= 5 ? result.size() - 4 : std::string::npos;
  // Setting bit 0x20 lowers ASCII letters, so ".EXE" matches too; at least one character must
  // stand before the dot.
  if (dot != std::string::npos && result[dot - 1] != '/' && result[dot] == '.' &&
      (result[dot + 1] | 0x20) == 'e' && (result[dot + 2] | 0x20) == 'x' && (result[dot + 3] | 0x20) == 'e')
    result.resize(dot);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace

std::string mavArcGetArcDir() {
  std::string root;
  if (const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, mavArcRegistryKey))
    if (key->GetDataType("RootPath") == mav::RegistryDataType::String) root = key->ReadString("RootPath");
  struct stat st;
  if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // The second line says which setting is wrong and how to set it.
    std::string file;
    try {
      file = mav::Registry::FilePath(mav::RegistryRoot::LocalMachine);
    } catch (...) {
      // The text below goes without the file's name.
    }
    const std::string where = "значение \"RootPath\" ключа \"" + std::string(mavArcRegistryKey) +
                              "\" локальной машины" + (file.empty() ? "" : " (" + file + ")");
    const std::string text =
        std::string("Ошибка в установке программы\n") +
        (root.empty() ? "Не задан корень программ: " + where
                      : "Корень программ \"" + root + "\" не является папкой: " + where) +
        "; его записывает установка (scripts/install.sh), или задайте папку программ со скриптами SQL и Bin/";
    throw mav::Exception(text);
  }
  return root;
}

bool mavArcExecHulcProgram(std::string_view command) {
  // Comes before the command is looked at, so a bad installation raises even for an empty command.
  const std::string root = mavArcGetArcDir();
  auto words = SplitWords(command);
  if (words.empty()) return false;
  const auto relative = RelativeProgramPath(words.front());
  if (!relative) return false;
  // Both paths are resolved because the text check cannot see symbolic links: a link inside "Bin"
  // that points elsewhere fails the prefix test. The added "/" keeps a sibling such as "Bin2" from
  // matching "Bin".
  const auto bin = CanonicalPath(mav::JoinPath(root, "Bin"));
  const auto program = CanonicalPath(mav::JoinPath(root, "Bin", *relative));
  if (!bin || !program || program->compare(0, bin->size() + 1, *bin + "/") != 0) return false;
  struct stat st;
  if (stat(program->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The resolved path replaces the typed one, so the file started is the one that was checked.
  words.front() = *program;
  words.emplace_back("-IB_SERVER");
  return mav::StartDetachedProcess(words);
}

}  // namespace mavArc
