/*
 * Walks the command line and stops at the first help word or unknown word. A word goes through the
 * help test, then the program's own test, then the Qt option lists. The last two share the index i
 * and may move it forward to take a word's values.
 */
#include "app/program_usage.h"

#include <cstdio>
#include <strings.h>

namespace mav {
namespace {

// Options the Qt application object takes itself; those of the first list take the next word.
bool QtOption(const std::vector<std::string>& words, size_t& i) {
  const std::string& word = words[i];
  // Two leading dashes become one, so "--style" and "-style" meet the same entry.
  const std::string name = word.rfind("--", 0) == 0 ? word.substr(1) : word;
  for (const char* option : {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-style", "-stylesheet",
                             "-geometry", "-display", "-name", "-title", "-qwindowgeometry", "-qwindowtitle",
                             "-qwindowicon", "-session", "-graphicssystem"}) {
    if (name == option) {
      if (i + 1 < words.size()) ++i;
      return true;
    }
    // "-style=x" carries its value itself, so i stays.
    if (name.rfind(std::string(option) + "=", 0) == 0) return true;
  }
  for (const char* option : {"-reverse", "-widgetcount", "-nograb", "-dograb", "-qmljsdebugger", "-testability"})
    if (name == option || name.rfind(std::string(option) + "=", 0) == 0) return true;
  return false;
}

}  // namespace

bool WordIs(const std::string& word, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (strcasecmp(word.c_str(), name) == 0) return true;
  return false;
}

int CheckProgramArguments(const std::vector<std::string>& arguments, const ProgramUsage& usage) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (WordIs(word, {"--help", "-help", "-h", "/?", "-?"})) {
      std::fputs(usage.text.c_str(), stdout);
      std::fflush(stdout);
      return 0;
    }
    if ((usage.known && usage.known(arguments, i)) || QtOption(arguments, i)) continue;
    // word was bound before known could move i, so the message names the word the test began with.
    std::fprintf(stderr, "unknown switch \"%s\"\n%s", word.c_str(), usage.text.c_str());
    std::fflush(stderr);
    return 2;
  }
  return -1;
}

}  // namespace mav
