// The function library's log of refusals: what a line shows of the caller's words, and the
// budget that counts a flood instead of writing it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "refusal_log.h"

namespace {

using mav::udf::Printable;

TEST(RefusalLogTest, ShowsOnlyPrintableValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"/data/Сутки/09-03-15.gdb ё € 😀 \xEF\xBF\xBD", "/data/Сутки/09-03-15.gdb ё € 😀 \xEF\xBF\xBD"},
      // C0 controls, DEL and a zero byte inside the text.
      {std::string("a\nb\r\t\x1B[2J\x7F\0z", 12), "a\\x0Ab\\x0D\\x09\\x1B[2J\\x7F\\x00z"},
      // C1 controls written as characters (CSI, NEL) and a raw CSI byte.
      {"\xC2\x9B"
       "2J\xC2\x85x\x9By",
       "\\xC2\\x9B2J\\xC2\\x85x\\x9By"},
      // Line and paragraph separators.
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
      // Format characters: right-to-left override, isolate, zero width space, byte order mark,
      // soft hyphen, a tag character.
      {"\xE2\x80\xAE\xE2\x81\xA6\xE2\x80\x8B\xEF\xBB\xBF\xC2\xAD\xF3\xA0\x81\x81",
       "\\xE2\\x80\\xAE\\xE2\\x81\\xA6\\xE2\\x80\\x8B\\xEF\\xBB\\xBF\\xC2\\xAD\\xF3\\xA0\\x81\\x81"},
      // Noncharacters.
      {"\xEF\xBF\xBE\xEF\xB7\x90\xF0\x9F\xBF\xBF", "\\xEF\\xBF\\xBE\\xEF\\xB7\\x90\\xF0\\x9F\\xBF\\xBF"},
      // Malformed: overlong forms, a surrogate, past U+10FFFF, bytes that never lead, a sequence
      // cut by another character or by the end.
      {"\xC0\xAF|\xE0\x80\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xF5\xFF|\xE2\x80"
       "A|\xD0",
       "\\xC0\\xAF|\\xE0\\x80\\xAF|\\xED\\xA0\\x80|\\xF4\\x90\\x80\\x80|\\xF5\\xFF|\\xE2\\x80A|\\xD0"},
      // Quotes and backslashes stay outside a quoted word.
      {"say \"x\\y\"", "say \"x\\y\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.in;

  // A quoted word escapes what would end it or read as an escape.
  EXPECT_EQ(Printable("say \"x\\y\"\n", true), "say \\x22x\\x5Cy\\x22\\x0A");
  // The bound cuts between whole characters and escapes, "..." marking the cut.
  EXPECT_EQ(Printable("абв", false, 6), "абв");
  EXPECT_EQ(Printable("абв", false, 5), "аб...");
  EXPECT_EQ(Printable("a\n", false, 4), "a...");
  EXPECT_EQ(Printable("a\n", false, 5), "a\\x0A");
}

class RefusalLogBudgetTest : public ::testing::Test {
protected:
  std::vector<std::string> Take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;
  mav::log::Logger logger{std::make_shared<mav::log::HookSink>([this](const mav::log::Entry& entry) {
    EXPECT_EQ(entry.level, mav::log::Level::Warning);
    lines.emplace_back(entry.text);
    return true;
  })};
  mav::ManualClock clock{mav::EncodeDateTime(2026, 12, 16, 12, 0, 0, 0), 1000};
  mav::ScopedClock scopedClock{clock};
  mav::udf::RefusalLog log{logger, {3, 60000}};
};

TEST_F(RefusalLogBudgetTest, AFloodIsCountedByKindAndTheCountsWrittenLater) {
  for (const char* word : {"a1", "a2", "a3", "a4", "a5"}) log.Refuse("_mavStopWrite", "word", word);
  clock.Advance(1000);
  log.Refuse("_mavCreateDirectory", "outside", "p1");
  log.Refuse("_mavCreateDirectory", "outside", "p2");
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "_mavStopWrite: a1", "_mavStopWrite: a2", "_mavStopWrite: a3",
                        "_mavStopWrite: refusals come faster than the log takes them (3 at once, then one each 60 "
                        "s): the next ones are counted by kind and the count written with a later line"}));

  // A minute later one more line may be written: its kind's count goes with it.
  clock.Advance(59000);
  log.Refuse("_mavStopWrite", "word", "a6");
  log.Refuse("_mavStopWrite", "word", "a7");
  EXPECT_EQ(Take(), (std::vector<std::string>{"_mavStopWrite: a6 (not written before it: 2 more of this kind from "
                                              "2026-12-16 12:00:00 to 2026-12-16 12:00:00)"}));

  // With the budget whole again, the kinds that did not come back are told first.
  clock.Advance(3 * 60000);
  log.Refuse("_mavStopWrite", "word", "a8");
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "_mavCreateDirectory: p2 (not written: 2 of this kind from 2026-12-16 12:00:01 to "
                        "2026-12-16 12:00:01, the last of them shown here)",
                        "_mavStopWrite: a8 (not written before it: 1 more of this kind from 2026-12-16 12:01:00 to "
                        "2026-12-16 12:01:00)"}));
  log.Refuse("_mavCreateDirectory", "outside", "p3");
  log.Refuse("_mavStopWrite", "word", "a9");
  EXPECT_EQ(Take(), (std::vector<std::string>{"_mavCreateDirectory: p3", "_mavStopWrite: a9"}));
}

// The budget comes back one line a period, however long the flood goes on.
TEST_F(RefusalLogBudgetTest, ALastingFloodWritesOneLineAPeriod) {
  for (int minute = 0; minute < 120; ++minute) {
    for (int i = 0; i < 1000; ++i) log.Refuse("_mavGetListFiles", "outside", "p");
    clock.Advance(60000);
  }
  const std::vector<std::string> written = Take();
  // Three at once, the notice, then one for each of the 119 later minutes.
  ASSERT_EQ(written.size(), 3u + 1u + 119u);
  EXPECT_EQ(written.back(),
            "_mavGetListFiles: p (not written before it: 999 more of this kind from 2026-12-16 "
            "13:58:00 to 2026-12-16 13:58:00)");
}

// A library loaded anew takes the budget up from the stamps of the log's last lines.
TEST_F(RefusalLogBudgetTest, GoesOnWithTheBudgetTheLogsLastLinesLeft) {
  const auto line = [](const std::string& time, const std::string& text) {
    return "2026-12-16 " + time + " mavArcUDF: _mavStopWrite: " + text + "\n";
  };
  const std::string notice = "refusals come faster than the log takes them (3 at once, then one each 60 s): ...";
  struct Case {
    std::string tail;
    std::size_t written;  // of five refusals at 12:00:00, with the notice when it comes
  };
  const Case cases[] = {
      {"", 3 + 1},
      // Spent a second ago, the notice given: nothing more now.
      {"t line cut by the tail's start\n" + line("11:59:59", "a") + line("11:59:59", "b") + line("11:59:59", "c") +
           line("11:59:59", notice),
       0},
      // Spent a minute ago: one line came back.
      {line("11:59:00", "a") + line("11:59:00", "b") + line("11:59:00", "c"), 1 + 1},
      // Spent long ago: whole again, and a new flood is told again.
      {line("10:00:00", "a") + line("10:00:00", "b") + line("10:00:00", "c") + line("10:00:00", notice), 3 + 1},
      // A stamp inside a line is no line of its own (and a line without its source is none).
      {line("11:00:00", "refused \"x\\x0A2026-12-16 11:59:59 mavArcUDF: y\"") +
           "2026-12-16 11:59:59 other: z\n2026-12-16 11:59:59 mavArcUDF: _mavStopWrite: a",
       2 + 1},
  };
  for (const Case& c : cases) {
    mav::udf::RefusalLog resumed{logger, {3, 60000}};
    resumed.Resume(c.tail);
    for (int i = 0; i < 5; ++i) resumed.Refuse("_mavStopWrite", "word", "w");
    EXPECT_EQ(Take().size(), c.written) << c.tail;
  }
}

}  // namespace
