#pragma once
// What a program's command line may hold: "--help" prints the program's switches, and a word the
// program does not know prints them on standard error and ends it with status 2. Qt's own options
// pass.
#include <functional>
#include <string>
#include <vector>

namespace mav {

struct ProgramUsage {
  //! The text printed: the program's name and one line per switch.
  std::string text;
  //! Whether the word at index i is the program's (it may take the words after it by moving i
  //! to the last one it takes).
  std::function<bool(const std::vector<std::string>& words, size_t& i)> known;
};

//! -1 when the program goes on; 0 after printing the text for "--help" ("-help", "-h", "/?");
//! 2 after printing it on standard error for an unknown word.
int CheckProgramArguments(const std::vector<std::string>& arguments, const ProgramUsage& usage);

//! A word equal to one of the names, in any letter case.
bool WordIs(const std::string& word, std::initializer_list<const char*> names);

}  // namespace mav
