/*
 * Checks the result code texts in two ways: chosen codes at the edges of groups and gaps, and a
 * sweep that counts the whole table. ResultCodeText gives null for a code without a row, where
 * GetStringResultCode falls back to a default text with the number.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "link/result_codes.h"

namespace mav {
namespace {

TEST(ResultCodes, TextsAndDefaults) {
  struct Case {
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "Результат не определен, Код:0"},
      {1, "Команда успешно выполнена, Код:1"},
      {7, "Обрыв линии, Код:7"},
      {41, "Обрыв линии, Код:41"},
      {43, "Нет напряжения на шинах РП, Код:43"},  // group edges
      {256, "##Ошибочный вызов функции, Код:256"},
      {769, "Нет пути до узла назначения, Код:769"},
      {820, "Ошибка чтения из TCP, Код:820"},
      {3078, "Значение аналога < нижней  границы, Код:3078"},  // two blanks kept
      {3608, "PLNETIO: Не отработал cброс по питанию, Код:3608"},  // Latin c kept
      {3888, nullptr},
      {65535, "##Недопустимая команда, Код:65535"},
      // No row: the default text.
      {4, "Ошибка: 4"},
      {5, "Ошибка: 5"},
      {8, "Ошибка: 8"},
      {16, "Ошибка: 16"},
      {20, "Ошибка: 20"},
      {27, "Ошибка: 27"},
      {28, "Ошибка: 28"},
      {44, "Ошибка: 44"},
      {255, "Ошибка: 255"},
      {821, "Ошибка: 821"},
      {65534, "Ошибка: 65534"},
      {65536, "Ошибка: 65536"},
      {-1, "Ошибка: -1"},
      {-769, "Ошибка: -769"},
      {INT32_MIN, "Ошибка: -2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A null text in a case asks only that the row exists, without fixing its wording.
    if (c.text) EXPECT_EQ(GetStringResultCode(c.code), c.text);
    else EXPECT_NE(ResultCodeText(c.code), nullptr);
  }
}

TEST(ResultCodes, TableCounts) {
  int rows = 0;
  std::set<std::string> texts;
  std::map<int, int> groups;
  // The sweep passes both ends of the 16-bit range, so a row matched by a negative or larger code
  // would raise the counts.
  for (int32_t code = -70000; code <= 70000; ++code) {
    if (const char* text = ResultCodeText(code)) {
      ++rows;
      texts.insert(text);
      // The group is the code without its low byte: 769 falls in group 3 and 65535 in 255.
      ++groups[code >> 8];
    }
  }
  EXPECT_EQ(rows, 543);
  EXPECT_EQ(ResultCodeCount(), 543);
  // Fewer texts than rows, because some codes share a text; two such pairs are compared below.
  EXPECT_EQ(texts.size(), 538u);
  const std::map<int, int> expected = {{0, 30},  {1, 62},  {2, 64},  {3, 36},  {5, 58},  {6, 28},  {7, 27},  {8, 12},
                                       {9, 12},  {10, 47}, {11, 48}, {12, 36}, {13, 12}, {14, 44}, {15, 26}, {255, 1}};
  EXPECT_EQ(groups, expected);
  EXPECT_STREQ(ResultCodeText(799), ResultCodeText(1552));
  EXPECT_STREQ(ResultCodeText(3585), ResultCodeText(3840));
}

}  // namespace
}  // namespace mav
