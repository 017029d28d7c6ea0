// The function library's log of refusals: what a line shows of the caller's words, and the
// budget that counts a flood instead of writing it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "refusal_log.h"
#include "wait_bounds.h"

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
  // The counts fall due as the clock is set; Tick stands for the timer.
  mav::udf::RefusalLog::Options options{3, 60000, false};
  mav::udf::RefusalLog log{logger, options};
};

TEST_F(RefusalLogBudgetTest, AFloodIsCountedByKindAndTheCountsWrittenWithinAMinute) {
  for (const char* word : {"a1", "a2", "a3", "a4", "a5"}) log.Refuse("_mavStopWrite", "word", word);
  clock.Advance(1000);
  log.Refuse("_mavCreateDirectory", "roots", "p1");
  log.Refuse("_mavCreateDirectory", "roots", "p2");
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "_mavStopWrite: a1", "_mavStopWrite: a2", "_mavStopWrite: a3",
                        "_mavStopWrite: refusals come faster than the log takes them (3 at once, then one each 60 "
                        "s): the next ones are counted by kind and the count written within 60 s"}));

  // A minute after the first count one more line may be written: its kind's count goes with it,
  // and the other kind's count on a line of its own.
  clock.Advance(59000);
  log.Refuse("_mavStopWrite", "word", "a6");
  log.Refuse("_mavStopWrite", "word", "a7");
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "_mavCreateDirectory: p2 (not written: 2 of this kind from 2026-12-16 12:00:01 to "
                        "2026-12-16 12:00:01, the last of them shown here)",
                        "_mavStopWrite: a6 (not written before it: 2 more of this kind from 2026-12-16 12:00:00 to "
                        "2026-12-16 12:00:00)"}));

  // With no refusal to carry it, a count is written when it falls due.
  clock.Advance(59999);
  log.Tick();
  EXPECT_EQ(Take(), std::vector<std::string>{});
  clock.Advance(1);
  log.Tick();
  EXPECT_EQ(Take(), (std::vector<std::string>{"_mavStopWrite: a7 (not written: 1 of this kind from 2026-12-16 "
                                              "12:01:00 to 2026-12-16 12:01:00, the last of them shown here)"}));

  // With the budget whole again, refusals are written as they come.
  clock.Advance(2 * 60000);
  log.Refuse("_mavCreateDirectory", "roots", "p3");
  log.Refuse("_mavStopWrite", "word", "a8");
  EXPECT_EQ(Take(), (std::vector<std::string>{"_mavCreateDirectory: p3", "_mavStopWrite: a8"}));
}

// The budget comes back one line a period, however long the flood goes on.
TEST_F(RefusalLogBudgetTest, ALastingFloodWritesOneLineAPeriod) {
  for (int minute = 0; minute < 120; ++minute) {
    for (int i = 0; i < 1000; ++i) log.Refuse("_mavGetListFiles", "path", "p");
    clock.Advance(60000);
  }
  const std::vector<std::string> written = Take();
  // Three at once, the notice, then one for each of the 119 later minutes.
  ASSERT_EQ(written.size(), 3u + 1u + 119u);
  EXPECT_EQ(written.back(),
            "_mavGetListFiles: p (not written before it: 999 more of this kind from 2026-12-16 "
            "13:58:00 to 2026-12-16 13:58:00)");
}

// Counts still in memory are written when the log closes (the library is unloaded), and nothing
// is counted after that.
TEST_F(RefusalLogBudgetTest, ClosingWritesTheCounts) {
  for (const char* word : {"a1", "a2", "a3", "a4", "a5"}) log.Refuse("_mavStopWrite", "word", word);
  log.Refuse("_mavGetListFiles", "path", "p1");
  Take();
  log.Close();
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "_mavGetListFiles: p1 (not written: 1 of this kind from 2026-12-16 12:00:00 to 2026-12-16 "
                        "12:00:00, the last of them shown here)",
                        "_mavStopWrite: a5 (not written: 2 of this kind from 2026-12-16 12:00:00 to 2026-12-16 "
                        "12:00:00, the last of them shown here)"}));
  log.Refuse("_mavStopWrite", "word", "a6");
  EXPECT_EQ(Take(), (std::vector<std::string>{"_mavStopWrite: a6 (not written: 1 of this kind from 2026-12-16 "
                                              "12:00:00 to 2026-12-16 12:00:00, the last of them shown here)"}));
}

// A refusal of a path outside the roots is written whatever the budget; only a repeat of a text
// written in the last period is counted, and its count written within it.
TEST_F(RefusalLogBudgetTest, RefusalsOfPathsOutsideTheRootsAreNeverHidden) {
  for (int i = 0; i < 10; ++i) log.Refuse("_mavStopWrite", "word", "w");
  Take();
  log.RefuseOutside("_mavUnpackFile", "outside", "refused \"/srv/a.zip\"");
  for (int i = 0; i < 1000; ++i) log.RefuseOutside("_mavUnpackFile", "outside", "refused \"/srv/a.zip\"");
  log.RefuseOutside("_mavUnpackFile", "outside", "refused \"/srv/b.zip\"");
  log.RefuseOutside("_mavPackFile", "link", "refused \"/srv/a.gdb\"");
  EXPECT_EQ(Take(), (std::vector<std::string>{"_mavUnpackFile: refused \"/srv/a.zip\"",
                                              "_mavUnpackFile: refused \"/srv/b.zip\"",
                                              "_mavPackFile: refused \"/srv/a.gdb\""}));
  clock.Advance(60000);
  log.RefuseOutside("_mavUnpackFile", "outside", "refused \"/srv/a.zip\"");
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "_mavStopWrite: w (not written: 7 of this kind from 2026-12-16 12:00:00 to 2026-12-16 "
                        "12:00:00, the last of them shown here)",
                        "_mavUnpackFile: refused \"/srv/a.zip\" (not written before it: 1000 more of this kind from "
                        "2026-12-16 12:00:00 to 2026-12-16 12:00:00)"}));
}

// A path of about 1 KiB, a different one for each number.
std::string LongPath(int n) {
  std::string path = "/srv/outside/" + std::to_string(n) + "/";
  path.resize(1020, 'p');
  return "refused \"" + path + "\": it is under none of the roots";
}

// The bytes a line of the text takes in the log file (stamp, source, end of line).
std::size_t FileBytes(const std::string& text) {
  return mav::udf::FileLine({mav::log::Level::Warning, text, {}, 0}).size() + 1;
}

// A caller's flood of distinct long paths outside the roots: what it writes at once is bounded in
// bytes, beyond that the refusals are counted by function and kind with the first and the last
// shown, and a whole day of it writes less than the log keeps (1 MiB and an older file), so that a
// line written before it stays a day at least.
TEST_F(RefusalLogBudgetTest, AFloodOfLongPathsOutsideTheRootsCostsTheLogABoundedShare) {
  log.RefuseOutside("_mavPackFile", "outside", "refused \"/etc/shadow-EVIDENCE7\"");
  for (int i = 0; i < 2500; ++i) log.RefuseOutside("_mavCreateDirectory", "outside", LongPath(i));
  std::vector<std::string> written = Take();
  std::size_t bytes = 0;
  for (const auto& line : written) bytes += FileBytes(line);
  std::printf("2500 refusals of 1 KiB paths at once: %zu lines, %zu bytes\n", written.size(), bytes);
  EXPECT_EQ(written.front(), "_mavPackFile: refused \"/etc/shadow-EVIDENCE7\"");
  EXPECT_LE(bytes, 128u * 1024u + 1024u);
  const std::size_t shown = written.size() - 2;  // less the first one and the notice
  EXPECT_EQ(written.back().rfind("_mavCreateDirectory: refusals fill the log faster than it takes them", 0), 0u)
      << written.back();

  // The count comes when the budget has room for it: the first and the last counted path shown.
  for (int minute = 0; minute < 30; ++minute) {
    clock.Advance(60000);
    log.Tick();
  }
  written = Take();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].rfind("_mavCreateDirectory: " + LongPath(2499) +
                                 " (not written: " + std::to_string(2500 - shown) + " of this kind from ",
                             0),
            0u)
      << written[0];
  EXPECT_NE(written[0].find("the first of them: " + LongPath(static_cast<int>(shown))), std::string::npos)
      << written[0];

  // A day of it, a hundred each minute.
  bytes = 0;
  for (int minute = 0, n = 2500; minute < 24 * 60; ++minute) {
    for (int i = 0; i < 100; ++i) log.RefuseOutside("_mavCreateDirectory", "outside", LongPath(n++));
    for (const auto& line : Take()) bytes += FileBytes(line);
    clock.Advance(60000);
    log.Tick();
  }
  std::printf("a day of 100 such refusals a minute: %zu bytes\n", bytes);
  EXPECT_LT(bytes, 1000u * 1024u);
}

// A library loaded anew takes the budget up from the stamps of the log's last lines: whole lines
// of its own form, stamped no later than now.
TEST_F(RefusalLogBudgetTest, GoesOnWithTheBudgetTheLogsLastLinesLeft) {
  const auto line = [](const std::string& time, const std::string& text, const std::string& day = "2026-12-16") {
    return day + " " + time + " mavArcUDF: _mavStopWrite: " + text + "\n";
  };
  const std::string notice = "refusals come faster than the log takes them (3 at once, then one each 60 s): ...";
  const std::string spent = line("11:59:59", "a") + line("11:59:59", "b") + line("11:59:59", "c");
  struct Case {
    std::string tail;
    bool fromFileStart;
    std::size_t written;  // of five refusals at 12:00:00, with the notice when it comes
  };
  const Case cases[] = {
      {"", true, 3 + 1},
      // Spent a second ago, the notice given: nothing more now.
      {"t line cut by the tail's start\n" + spent + line("11:59:59", notice), false, 0},
      // Spent a minute ago: one line came back.
      {line("11:59:00", "a") + line("11:59:00", "b") + line("11:59:00", "c"), true, 1 + 1},
      // Spent long ago: whole again, and a new flood is told again.
      {line("10:00:00", "a") + line("10:00:00", "b") + line("10:00:00", "c") + line("10:00:00", notice), true, 3 + 1},
      // A stamp inside a line is no line of its own (and a line without its source is none).
      {line("11:00:00", "refused \"x\\x0A2026-12-16 11:59:59 mavArcUDF: y\"") +
           "2026-12-16 11:59:59 other: z\n2026-12-16 11:59:59 mavArcUDF: _mavStopWrite: a\n",
       true, 2 + 1},
      // The tail's first line begins inside a line: a caller's word there is no line, whatever its
      // stamp.
      {line("12:00:00", "x", "2099-01-01") + line("10:00:00", "a") + line("10:00:00", "b") + line("10:00:00", "c"),
       false, 3 + 1},
      // A stamp later than now (a clock set back, or a forged line) is not trusted.
      {line("10:00:00", "a") + line("10:00:00", "b") + line("10:00:00", "c") + line("12:00:01", "d"), true, 3 + 1},
      // A line not yet whole (another process writing it) is none.
      {spent.substr(0, spent.size() - 1), true, 1 + 1},
      // A line with a function name that is not the library's is none.
      {"2026-12-16 11:59:59 mavArcUDF: evil: a\n" + line("11:59:59", "a") + line("11:59:59", "b"), true, 1 + 1},
      // The over-budget notice inside a caller's word is none: the budget is spent, not told.
      {spent + line("11:59:59", "refused \"" + notice + "\""), true, 0 + 1},
  };
  for (const Case& c : cases) {
    std::size_t written = 0;
    {
      mav::udf::RefusalLog resumed{logger, options};
      resumed.Resume(c.tail, c.fromFileStart);
      for (int i = 0; i < 5; ++i) resumed.Refuse("_mavStopWrite", "word", "w");
      written = Take().size();
    }
    Take();  // the counts written as it closes
    EXPECT_EQ(written, c.written) << c.tail;
  }
}

// The log's own timer writes a count when it falls due, with no refusal to carry it.
TEST(RefusalLogTimerTest, WritesTheCountsWhenNoRefusalComes) {
  std::mutex mutex;
  std::vector<std::string> lines;
  mav::log::Logger logger{std::make_shared<mav::log::HookSink>([&](const mav::log::Entry& entry) {
    std::lock_guard lock(mutex);
    lines.emplace_back(entry.text);
    return true;
  })};
  mav::udf::RefusalLog log{logger, {1, 200, true}};
  for (const char* word : {"a1", "a2", "a3"}) log.Refuse("_mavStopWrite", "word", word);
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return lines.size();
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(mav::test::kEventWaitMs);
  while (count() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(count(), 3u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines[0], "_mavStopWrite: a1");
  EXPECT_EQ(lines[2].rfind("_mavStopWrite: a3 (not written: 2 of this kind from ", 0), 0u) << lines[2];
}

}  // namespace
