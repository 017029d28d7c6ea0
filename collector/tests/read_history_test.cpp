/*
 * Checks how entry histories built on TmavArcReadHistoryStateBase number, trim and log what is
 * added to them. History supplies the two overrides the base needs and exposes the stored list,
 * with index 0 as the newest entry. Tests change settings through Config(), move the fixture's
 * clock, add entries, then compare the list, the callbacks or the text of the day's log file.
 * Settings and clock have to be in place before the entry they should affect, because trimming and
 * writing happen while an entry is being added.
 */
#include "collector/read_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "collector_fixture.h"

namespace mavArc::test {
namespace {

// The history of a server or an archive (trimmed and logged) or of a system (neither).
class History : public TmavArcReadHistoryStateBase {
public:
  // The name goes into each log line between the DateTime and Message fields, so the default
  // reappears word for word in the expected file texts.
  explicit History(bool item, std::string name = "SystemArc=Тест La=5 InstN=0 ServerClass=33285")
      : item_(item), name_(std::move(name)) {}
  int Count() { return getListHistory().getCount(); }
  const TmavArcHistoryState& At(int i) { return *getListHistory().Get(i); }

protected:
  bool IsReadItem() const override { return item_; }
  std::string GetLogName() const override { return name_; }

private:
  bool item_;
  std::string name_;
};

// Binary mode keeps line endings as written, so '\n' can be compared exactly. A file that can't be
// opened gives an empty string, not a failure.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ReadHistoryTest : public ContextTest {};

TEST_F(ReadHistoryTest, EntriesAreNumberedAcrossHistoriesNewestFirst) {
  History a(true), b(false);
  int changes = 0;
  // A reload would add 100, so a final count of 2 proves two plain changes and no reload. The
  // entry added to b doesn't count here.
  a.OnChanged = [&](bool reloaded) { changes += reloaded ? 100 : 1; };
  a.AddMessage("один");
  b.AddWarning("два", false);
  a.AddError("три", false, false);
  ASSERT_EQ(a.Count(), 2);
  // The three additions take numbers 1, 2 and 3 from one shared sequence, so a holds 3 and 1 while
  // b holds 2.
  EXPECT_EQ(a.At(0).Number, 3u);
  EXPECT_EQ(a.At(0).Type, esError);
  EXPECT_EQ(a.At(1).Number, 1u);
  EXPECT_EQ(a.At(1).Type, esMessage);
  EXPECT_EQ(b.At(0).Number, 2u);
  EXPECT_EQ(a.At(0).Time, clock.Now());
  EXPECT_EQ(a.At(0).Owner, &a);
  EXPECT_EQ(changes, 2);
}

TEST_F(ReadHistoryTest, AlarmSwitchesTheIndicatorOn) {
  int lit = 0;
  context->ErrorIndicator = [&] { ++lit; };
  History a(true);
  a.AddWarning("тихо", false);
  a.AddWarning("громко", true);
  a.AddError("ошибка", false, true);
  // Only the two entries added with a true last argument light the indicator; the quiet warning,
  // now oldest at index 2, doesn't.
  EXPECT_EQ(lit, 2);
  EXPECT_TRUE(a.At(0).Alarm);
  EXPECT_FALSE(a.At(2).Alarm);
}

TEST_F(ReadHistoryTest, CountLimitDropsTheOldest) {
  Config().LogLimitType = TConfigProgramServer::llCountRecord;
  Config().LogCountRecord = 100;
  History item(true), system(false);
  for (int i = 1; i <= 101; ++i) {
    item.AddMessage(std::to_string(i));
    system.AddMessage(std::to_string(i));
  }
  // With a limit of 100, the 101st entry pushes out "1", which leaves "101" at index 0 and "2" at
  // index 99.
  ASSERT_EQ(item.Count(), 100);
  EXPECT_EQ(item.At(0).Text, "101");
  EXPECT_EQ(item.At(99).Text, "2");
  EXPECT_EQ(system.Count(), 101);  // a system's history is never trimmed
}

TEST_F(ReadHistoryTest, TimeLimitDropsOldEntriesWhenTheNextArrives) {
  Config().LogLimitType = TConfigProgramServer::llTime;
  Config().LogTypePeriod = TConfigProgramServer::ltpHour;
  Config().LogPeriod = 24;
  History busy(true), quiet(true);
  busy.AddMessage("старое");
  quiet.AddMessage("старое");
  clock.Advance(12 * 3600 * 1000);
  busy.AddMessage("среднее");
  clock.Advance(13 * 3600 * 1000);  // the first is now 25 hours old, the second 13
  EXPECT_EQ(busy.Count(), 2);        // nothing happens without a new entry
  // This addition triggers the trim: 25 hours exceeds the limit of 24, 13 doesn't. The quiet
  // history gets no new entry and so keeps its equally old one.
  busy.AddMessage("новое");
  ASSERT_EQ(busy.Count(), 2);
  EXPECT_EQ(busy.At(1).Text, "среднее");
  EXPECT_EQ(quiet.Count(), 1);

  Config().LogTypePeriod = TConfigProgramServer::ltpDay;
  Config().LogPeriod = 1;
  clock.Advance(12 * 3600 * 1000);
  // The limit is now one day. "среднее" has reached 25 hours and goes, while "новое" is 12 hours
  // old and stays.
  busy.AddMessage("ещё");
  ASSERT_EQ(busy.Count(), 2);
  EXPECT_EQ(busy.At(1).Text, "новое");
}

class ReadLogTest : public ContextTest {
protected:
  // The base set-up runs first, before Config() is used. Nothing here creates the "logs" folder,
  // so the logging code has to.
  void SetUp() override {
    ContextTest::SetUp();
    Config().IsLogSave = true;
    Config().LogPath = QString::fromStdString(logDir.path().string() + "/logs");
  }
  // The day is written as dd-mm-yy, so 14 March 2026 becomes "14-03-26".
  std::filesystem::path File(const char* day) { return logDir.path() / "logs" / (std::string("HulmServer_") + day + ".log"); }
  mavtest::TempDir logDir;
};

TEST_F(ReadLogTest, LinesGoToTheFileOfTheirDay) {
  History item(true);
  clock.SetNow(mav::EncodeDateTime(2026, 3, 14, 23, 59, 59, 0));
  item.AddError("ошибка", false, false);
  item.AddWarning("предупреждение", false);
  clock.SetNow(mav::EncodeDateTime(2026, 3, 15, 0, 0, 1, 0));
  item.AddMessage("сообщение");
  // The file is read while the context is still alive, so lines must reach the disk without
  // waiting for it to close.
  EXPECT_EQ(ReadAll(File("14-03-26")),
            "TypeMessage=Ошибка DateTime=14.03.26 23:59:59 SystemArc=Тест La=5 InstN=0 ServerClass=33285 "
            "Message=ошибка\n"
            "TypeMessage=Предупреждение DateTime=14.03.26 23:59:59 SystemArc=Тест La=5 InstN=0 ServerClass=33285 "
            "Message=предупреждение\n");
  EXPECT_EQ(ReadAll(File("15-03-26")),
            "TypeMessage=Сообщение DateTime=15.03.26 00:00:01 SystemArc=Тест La=5 InstN=0 ServerClass=33285 "
            "Message=сообщение\n");
  // A later run appends.
  context.reset();
  // The old context is already destroyed at this point, so the two never exist together. The
  // settings are then written again, this time with a trailing slash on the path, which must lead
  // to the same file.
  context = std::make_unique<TmavArcReadContext>();
  Config().IsLogSave = true;
  Config().LogPath = QString::fromStdString(logDir.path().string() + "/logs/");
  History again(true, "x");
  again.AddMessage("снова");
  // The searched text spans the last line of the earlier context and the first of the new one, so
  // it fails if the file was truncated or anything came between them.
  EXPECT_NE(ReadAll(File("15-03-26")).find("Message=сообщение\nTypeMessage=Сообщение DateTime=15.03.26 00:00:01 x Message=снова\n"),
            std::string::npos);
}

TEST_F(ReadLogTest, KindsFollowTheSettingsAndSystemsAreNotLogged) {
  Config().IsLogSaveWarnings = false;
  Config().IsLogSaveMessages = false;
  History item(true), system(false);
  item.AddMessage("m");
  item.AddWarning("w", false);
  system.AddError("s", false, false);
  item.AddError("e", false, false);
  // The clock isn't set in this test, so the file name relies on the fixture starting at 14 March
  // 2026.
  const std::string text = ReadAll(File("14-03-26"));
  EXPECT_EQ(text.find("Message=m"), std::string::npos);
  EXPECT_EQ(text.find("Message=w"), std::string::npos);
  EXPECT_EQ(text.find("Message=s"), std::string::npos);
  // This also proves that the file was written; with a missing file the three checks above would
  // pass on an empty string.
  EXPECT_NE(text.find("Message=e\n"), std::string::npos);
}

TEST_F(ReadLogTest, PeerTextsCannotForgeLines) {
  History item(true, "Имя\r\nTypeMessage=Ошибка");
  item.AddMessage("текст\nTypeMessage=Ошибка DateTime=01.01.26 00:00:00 x Message=подделка\tконец");
  const std::string text = ReadAll(File("14-03-26"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // Each control character becomes one space: "\r\n" in the name leaves two, the line break and
  // the tab in the message one each.
  EXPECT_NE(text.find(" Имя  TypeMessage=Ошибка Message=текст TypeMessage=Ошибка DateTime=01.01.26 00:00:00 x "
                      "Message=подделка конец\n"),
            std::string::npos);
}

TEST_F(ReadLogTest, AFailingFileShowsTheBoxAndStopsLogging) {
  std::filesystem::create_directories(File("14-03-26"));  // a folder where the file should be
  History item(true);
  item.AddMessage("первое");
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, "Ошибка записи в файл журнала работы. Запись остановлена.");
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
  // The failure switches the setting itself off, which is why the second message brings no second
  // box.
  EXPECT_FALSE(Config().IsLogSave);
  item.AddMessage("второе");
  EXPECT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(item.Count(), 2);  // the entries stay
}

TEST_F(ReadLogTest, AnUnusableFolderSkipsTheFileQuietly) {
  { std::ofstream(logDir.path() / "plain") << "x"; }
  // "plain" is an ordinary file, so no folder can be created beneath it. Unlike a failure to open
  // the file, this shows no box and leaves logging on.
  Config().LogPath = QString::fromStdString((logDir.path() / "plain" / "logs").string());
  History item(true);
  item.AddMessage("никуда");
  EXPECT_TRUE(notifier.Messages().empty());
  EXPECT_TRUE(Config().IsLogSave);
}

TEST_F(ReadLogTest, AnEmptyPathWritesBesideTheProgram) {
  Config().LogPath = "";
  History item(true);
  item.AddMessage("рядом");
  const auto path = std::filesystem::path(TConfigProgramServer::ProgramDirectory().toStdString()) / "HulmServer_14-03-26.log";
  // Closing comes before the removal below, since some platforms refuse to delete an open file.
  // This log lies outside the temporary folder, so the test has to delete it itself.
  context->CloseLogFile();
  EXPECT_NE(ReadAll(path).find("Message=рядом\n"), std::string::npos);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace mavArc::test
