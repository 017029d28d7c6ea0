// The logging facility: levels, the lines each sink writes, concurrent writers, files that fail.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/exceptions.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "registry_fixture.h"

namespace {

using namespace mav::log;
using mavtest::ScopedEnv;
using mavtest::TempDir;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A sink keeping the texts it was given.
std::shared_ptr<HookSink> Recorder(std::vector<std::string>& texts) {
  return std::make_shared<HookSink>([&texts](const Entry& e) {
    texts.emplace_back(e.text);
    return true;
  });
}

TEST(LogTest, LevelsReachTheSinksThatTakeThem) {
  struct Case {
    const char* env;             // MAV_DEBUG
    std::optional<bool> debug;   // the logger's own switch
    Level lowest;                // the sink's lowest level
    std::vector<Level> written;  // of Debug, Info, Warning, Error
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, Level::Debug, {Level::Info, Level::Warning, Level::Error}},
      {"", std::nullopt, Level::Debug, {Level::Info, Level::Warning, Level::Error}},
      {"1", std::nullopt, Level::Debug, {Level::Debug, Level::Info, Level::Warning, Level::Error}},
      {"1", false, Level::Debug, {Level::Info, Level::Warning, Level::Error}},
      {nullptr, true, Level::Debug, {Level::Debug, Level::Info, Level::Warning, Level::Error}},
      {"1", std::nullopt, Level::Warning, {Level::Warning, Level::Error}},
      {nullptr, true, Level::Error, {Level::Error}},
  };
  for (const auto& c : cases) {
    ScopedEnv env("MAV_DEBUG", c.env);
    std::vector<std::string> texts;
    Logger logger;
    logger.AddSink(Recorder(texts), c.lowest);
    logger.SetDebug(c.debug);
    std::vector<std::string> expected;
    for (const Level level : {Level::Debug, Level::Info, Level::Warning, Level::Error}) {
      EXPECT_TRUE(logger.Write(level, LevelName(level)));
      const bool takes = std::find(c.written.begin(), c.written.end(), level) != c.written.end();
      EXPECT_EQ(logger.Takes(level), takes) << LevelName(level);
      if (takes) expected.push_back(LevelName(level));
    }
    EXPECT_EQ(texts, expected) << (c.env ? c.env : "unset") << " lowest " << LevelName(c.lowest);
  }
}

TEST(LogTest, ProcessLoggerAndDebugLogWriteTaggedLinesOnStandardError) {
  for (const char* env : {static_cast<const char*>(nullptr), "", "yes"}) {
    ScopedEnv debug("MAV_DEBUG", env);
    ::testing::internal::CaptureStderr();
    mav::DebugLog("строка разработчика");
    Process().Write(Level::Warning, "Отчёт: пропущено");
    Process().Write(Level::Error, "сбой");
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string rest = "[warning] Отчёт: пропущено\n[error] сбой\n";
    EXPECT_EQ(said, env && *env ? "[debug] строка разработчика\n" + rest : rest);
  }
}

// Without a notifier a message is an entry of the process's logger and gets its default answer.
TEST(LogTest, MessagesWithoutANotifierAreEntriesOfTheProcessLogger) {
  struct Case {
    mav::MessageKind kind;
    const char* caption;
    int buttons;
    Level level;
    const char* line;
    int answer;
  };
  const Case cases[] = {
      {mav::MessageKind::Information, "Сообщение", mav::MB_OK, Level::Info, "[information] Сообщение: текст\n",
       mav::IDOK},
      {mav::MessageKind::Warning, "Внимание", mav::MB_OKCANCEL, Level::Warning, "[warning] Внимание: текст\n",
       mav::IDOK},
      {mav::MessageKind::Error, "", mav::MB_OK, Level::Error, "[error] текст\n", mav::IDOK},
      {mav::MessageKind::Question, "Подтверждение", mav::MB_YESNO, Level::Info, "[information] Подтверждение: текст\n",
       mav::IDYES},
  };
  ASSERT_FALSE(mav::NotifierIsSet());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<Level> levels;
    auto sink = std::make_shared<HookSink>([&levels](const Entry& e) {
      levels.push_back(e.level);
      return true;
    });
    Process().AddSink(sink);
    ::testing::internal::CaptureStderr();
    const int answer = mav::ShowMessage("текст", c.caption, c.kind, c.buttons);
    const std::string said = ::testing::internal::GetCapturedStderr();
    Process().RemoveSink(sink.get());
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(levels, std::vector<Level>{c.level});
    EXPECT_EQ(said, c.line);
  }
}

TEST(LogTest, ACaughtExceptionIsLoggedWithItsText) {
  EXPECT_EQ(CaughtText(), "");
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { throw mav::Exception("Ошибка записи"); }, "Ошибка записи"},
      {[] { throw std::runtime_error("disk full"); }, "disk full"},
      {[] { throw 42; }, "исключение неизвестного вида"},
  };
  for (const auto& [raise, text] : cases) {
    ::testing::internal::CaptureStderr();
    try {
      raise();
    } catch (...) {
      EXPECT_EQ(CaughtText(), text);
      Caught("Закрытие хранилища");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[warning] Закрытие хранилища: " + text + "\n");
  }
}

TEST(LogTest, EverySinkWritesItsExactLine) {
  TempDir dir;
  const Entry entry{Level::Warning, "Клиент отключён", "TmavArcIBStorage",
                    mav::EncodeDateTime(2026, 3, 14, 9, 5, 7, 0)};

  // A stream.
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(StreamSink(TaggedLine, stream).Write(entry));
  EXPECT_TRUE(StreamSink([](const Entry& e) { return "wtelvar: " + std::string(e.text); }, stream).Write(entry));
  std::rewind(stream);
  char buffer[256] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer, stream);
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, n), "[warning] Клиент отключён\nwtelvar: Клиент отключён\n");

  // A file with a layout of its own and CR LF.
  const auto path = dir.path() / "a.log";
  FileSink file(
      {[](const Entry& e) { return mav::FormatDateTime("dd.mm.yyyy hh:nn:ss", e.time) + ": " + std::string(e.text); },
       "\r\n"});
  ASSERT_TRUE(file.Open(path.string()));
  EXPECT_EQ(file.Path(), path.string());
  EXPECT_TRUE(file.Write(entry));
  EXPECT_TRUE(file.Write({Level::Info, "второй", "", entry.time}));
  EXPECT_EQ(ReadAll(path), "14.03.2026 09:05:07: Клиент отключён\r\n14.03.2026 09:05:07: второй\r\n");
  // Reopening appends.
  ASSERT_TRUE(file.Open(path.string()));
  EXPECT_TRUE(file.Write(entry));
  EXPECT_EQ(ReadAll(path),
            "14.03.2026 09:05:07: Клиент отключён\r\n14.03.2026 09:05:07: второй\r\n"
            "14.03.2026 09:05:07: Клиент отключён\r\n");

  // A hook sees the whole entry.
  Entry seen;
  std::string seenText, seenSource;
  HookSink hook([&](const Entry& e) {
    seen = e;
    seenText = e.text;
    seenSource = e.source;
    return false;
  });
  EXPECT_FALSE(hook.Write(entry));
  EXPECT_EQ(seen.level, Level::Warning);
  EXPECT_EQ(seen.time, entry.time);
  EXPECT_EQ(seenText, "Клиент отключён");
  EXPECT_EQ(seenSource, "TmavArcIBStorage");

  // The journal: a datagram on the log socket, as syslog(3) sends it.
  const std::string socketPath = (dir.path() / "log").string();
  const int server = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  const std::string pid = std::to_string(::getpid());
  struct Case {
    Level level;
    JournalSink::Facility facility;
    const char* priority;
  };
  for (const auto& c : {Case{Level::Debug, JournalSink::Facility::User, "<15>"},
                        Case{Level::Info, JournalSink::Facility::Daemon, "<30>"},
                        Case{Level::Warning, JournalSink::Facility::User, "<12>"},
                        Case{Level::Error, JournalSink::Facility::Daemon, "<27>"}}) {
    JournalSink journal("wtelvar", c.facility, PlainText, socketPath);
    EXPECT_TRUE(journal.Write({c.level, "строка журнала", "", 0}));
    char datagram[512] = {};
    const ssize_t got = ::recv(server, datagram, sizeof datagram, 0);
    ASSERT_GT(got, 0);
    const std::regex line(std::string("^") + c.priority +
                          "[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] wtelvar\\[" + pid +
                          "\\]: строка журнала$");
    EXPECT_TRUE(std::regex_match(std::string(datagram, static_cast<size_t>(got)), line)) << datagram;
  }
  ::close(server);
  ::unlink(socketPath.c_str());
  // No journal listening: the line is refused, not kept.
  EXPECT_FALSE(JournalSink("wtelvar", JournalSink::Facility::User, PlainText, socketPath).Write(entry));
}

TEST(LogTest, ConcurrentWritersNeverShareALine) {
  TempDir dir;
  const auto filePath = dir.path() / "threads.log";
  const auto streamPath = dir.path() / "stream.log";
  std::FILE* stream = std::fopen(streamPath.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  auto file = std::make_shared<FileSink>(FileSink::Options{PlainText});
  ASSERT_TRUE(file->Open(filePath.string()));
  Logger logger(file);
  logger.AddSink(std::make_shared<StreamSink>(PlainText, stream));
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Long lines: a torn write would show inside them.
      for (int i = 0; i < kLines; ++i)
        logger.Write(Level::Info, std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(300, char('a' + t)));
    });
  for (auto& t : threads) t.join();
  std::fclose(stream);
  for (const auto& path : {filePath, streamPath}) {
    std::istringstream lines(ReadAll(path));
    std::map<int, int> next;
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      const int t = std::stoi(line);
      ASSERT_EQ(line, std::to_string(t) + ":" + std::to_string(next[t]) + ":" + std::string(300, char('a' + t)))
          << path;
      ++next[t];
      ++count;
    }
    EXPECT_EQ(count, kThreads * kLines) << path;
  }
}

TEST(LogTest, AFileThatCannotOpenIsReported) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "folder");
  FileSink file({PlainText});
  // Nothing open: the line is refused.
  EXPECT_FALSE(file.Write({Level::Error, "x"}));
  EXPECT_FALSE(file.Error().empty());
  for (const auto& path : {dir.path() / "folder", dir.path() / "missing" / "a.log"}) {
    EXPECT_FALSE(file.Open(path.string())) << path;
    EXPECT_EQ(file.Error().rfind(path.string() + ": ", 0), 0u) << file.Error();
    EXPECT_TRUE(file.Path().empty());
    EXPECT_FALSE(file.Write({Level::Error, "x"}));
  }
  // Through a logger the failure is its answer; other sinks still get the line.
  std::vector<std::string> texts;
  Logger logger(std::make_shared<FileSink>(FileSink::Options{PlainText}));
  logger.AddSink(Recorder(texts));
  EXPECT_FALSE(logger.Write(Level::Error, "дошло"));
  EXPECT_EQ(texts, std::vector<std::string>{"дошло"});
}

TEST(LogTest, AFileRotatesBySizeOrByDay) {
  TempDir dir;
  const auto path = dir.path() / "gate.log";
  {
    std::ofstream(dir.path() / "gate.log.1") << "older";
    FileSink file({PlainText, "\n", 20});
    ASSERT_TRUE(file.Open(path.string()));
    EXPECT_TRUE(file.Write({Level::Info, "0123456789"}));
    EXPECT_TRUE(file.Write({Level::Info, "abcdefghij"}));  // 11 bytes before it: still one file
    EXPECT_TRUE(file.Write({Level::Info, "next"}));        // 22 bytes: the file moves aside
    EXPECT_EQ(ReadAll(dir.path() / "gate.log.1"), "0123456789\nabcdefghij\n");
    EXPECT_EQ(ReadAll(path), "next\n");
  }

  // One file per day of the entries' own time; an empty name skips the day quietly.
  std::vector<mav::TDateTime> asked;
  FileSink daily({PlainText, "\n", 0, [&](mav::TDateTime day) {
                    asked.push_back(day);
                    if (mav::FormatDateTime("dd", day) == "16") return std::string();
                    if (mav::FormatDateTime("dd", day) == "17") return (dir.path() / "none" / "x.log").string();
                    return (dir.path() / ("day_" + mav::FormatDateTime("dd-mm-yy", day) + ".log")).string();
                  }});
  const mav::TDateTime d14 = mav::EncodeDateTime(2026, 3, 14, 23, 59, 0, 0);
  EXPECT_TRUE(daily.Write({Level::Info, "a", "", d14}));
  EXPECT_TRUE(daily.Write({Level::Info, "b", "", d14 + 0.0001}));
  EXPECT_TRUE(daily.Write({Level::Info, "c", "", d14 + 0.5}));
  EXPECT_TRUE(daily.Write({Level::Info, "d", "", d14 + 2}));   // the 16th: no file
  EXPECT_FALSE(daily.Write({Level::Info, "e", "", d14 + 3}));  // the 17th: cannot open
  EXPECT_NE(daily.Error().find("x.log: "), std::string::npos) << daily.Error();
  EXPECT_EQ(asked.size(), 4u);  // once per day
  EXPECT_EQ(ReadAll(dir.path() / "day_14-03-26.log"), "a\nb\n");
  EXPECT_EQ(ReadAll(dir.path() / "day_15-03-26.log"), "c\n");
}

}  // namespace
