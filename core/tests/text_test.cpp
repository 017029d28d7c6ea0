/*
 * Checks the text helpers: conversion between UTF-8 and code page 1251, text comparison, integer
 * parsing and message recording. The conversion is measured against the system's iconv byte by
 * byte, then against fixed strings; comparison and parsing run through tables of cases, so a new
 * case is one more row.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"
#include "platform/text_compare.h"

using namespace mav;

TEST(Cp1251, EveryByteAgreesWithTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Byte 0 is left to the round trip test below.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // unassigned in the code page
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* pin = in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &pin, &inLeft, &pout, &outLeft), static_cast<size_t>(-1)) << b;
    // iconv moves pout past what it wrote, so the range holds just the converted bytes, one to
    // three of them.
    const std::string expected(out, pout);
    EXPECT_EQ(cp1251::ToUtf8(std::string(1, static_cast<char>(b))), expected) << std::hex << b;
    EXPECT_EQ(cp1251::FromUtf8(expected), std::string(1, static_cast<char>(b))) << std::hex << b;
  }
  iconv_close(cd);
}

TEST(Cp1251, RoundTripsEveryByteAndMarksWhatItCannotHold) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  bool ok = false;
  EXPECT_EQ(cp1251::FromUtf8(cp1251::ToUtf8(all), &ok), all);
  EXPECT_TRUE(ok);

  // The last literal is split because "\xB95" would be read as a single, too large hex escape.
  EXPECT_EQ(cp1251::FromUtf8("Привет, Ёж №5", &ok), "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6 \xB9" "5");
  EXPECT_TRUE(ok);
  // The three UTF-8 bytes of the character become one '?', not three, and ok turns false.
  EXPECT_EQ(cp1251::FromUtf8("a中b", &ok), "a?b");
  EXPECT_FALSE(ok);
  EXPECT_EQ(cp1251::FromUtf8("a\xC3(b", &ok), "a?(b");  // malformed UTF-8
  EXPECT_FALSE(ok);
}

TEST(CompareText, LatinFoldsCyrillicByCodePage) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"abc", "ABC", 0},
      {"mavD_Analog", "MAVd_analog", 0},
      {"а", "А", 1},    // Cyrillic letters keep their case
      {"Я", "а", -1},   // 0xDF < 0xE0
      {"Z", "Ё", -1},   // 0x5A < 0xA8
      {"ё", "А", -1},   // 0xB8 < 0xC0, unlike Unicode order
      {"я", "ё", 1},
      {"a", "_", -1},   // 'a' folds to 'A' (0x41) before '_' (0x5F)
      {"ab", "abc", -1},
      {"", "", 0},
      {"", "a", -1},
      {"Параметр 1", "Параметр 2", -1},
  };
  for (const auto& c : cases) {
    const int r = CompareText(c.a, c.b);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1; the swapped call must
    // give the opposite sign.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int back = CompareText(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(SameText("Все параметры", "ВСЕ параметры") == false);
  EXPECT_TRUE(SameText("SYSMAV", "sysmav"));
}

TEST(StrToInt, AcceptsWhatTheLibraryAccepts) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {{"12", true, 12},   {"05", true, 5},    {" 7", true, 7},  {"-3", true, -3},
                        {"+4", true, 4},    {"$1F", true, 31},  {"0x10", true, 16}, {"", false, 0},
                        {"xx", false, 0},   {"1_", false, 0},   {"7 ", false, 0},   {"-", false, 0},
                        {"2147483647", true, 2147483647},       {"2147483648", false, 0}};
  for (const auto& c : cases) {
    int value = 0;
    // The overflow row is one above the largest int and must be refused, not wrapped. Leading
    // blanks pass, trailing ones do not.
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  try {
    StrToInt("xx");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'xx' is not a valid integer value");
  }
}

TEST(Notifier, RecorderKeepsMessagesAndAnswers) {
  RecordingNotifier recorder;
  ScopedNotifier scoped(recorder);
  recorder.QueueAnswer(IDNO);
  EXPECT_EQ(ShowMessage("Удалить?", "Хранилище", MessageKind::Question, MB_YESNO), IDNO);
  EXPECT_EQ(ShowMessage("Готово", "Хранилище", MessageKind::Information), IDOK);
  // The one queued answer was used up by the first question, so this one gets the recorder's
  // default, IDYES.
  EXPECT_EQ(ShowMessage("Ещё?", "Хранилище", MessageKind::Question, MB_YESNO), IDYES);
  const auto messages = recorder.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "Удалить?");
  EXPECT_EQ(messages[1].kind, MessageKind::Information);
}
