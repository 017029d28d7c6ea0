#pragma once
// What a writer's stops told it could not write, read from its output.
#include <regex>
#include <string>

namespace mav::test {

//! The sum of the counts the stops of a storage and of its archives told lost in a text.
inline int ToldLost(const std::string& output) {
  static const std::regex told(
      "(ожидавшие восстановления связи: |периодичного архива \"[^\"]*\": значений |записей из кэша: )([0-9]+)");
  int sum = 0;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), told); it != std::sregex_iterator(); ++it)
    sum += std::stoi((*it)[2].str());
  return sum;
}

}  // namespace mav::test
