/*
 * Exercises the help component and the about box through their visible effects: which calls reach
 * the help viewer, which messages are raised, which label texts appear. The help tests share a
 * fixture that points the registry at a temporary folder and swaps in a recording viewer and
 * notifier, so a key press or Execute ends up as an entry in a list. One of them starts a real
 * stub process instead. The about box is checked twice: in a child process that has a version
 * table built in, and in-process with tables passed by hand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/notifier.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "test_paths.h"
#include "widgets/about_form.h"
#include "widgets/html_help.h"

namespace fs = std::filesystem;
using namespace mav;

namespace {

// One call to the viewer. The defaulted comparison lets a test match a whole list of calls at
// once, including their order and number.
struct Shown {
  std::string file;
  int command;
  int data;
  bool operator==(const Shown&) const = default;
};

class RecordingViewer : public HelpViewer {
public:
  // Answers true so that the caller sees a successful display; a test that expects no display
  // checks that the list stayed empty.
  bool Show(const std::string& file, int command, int data) override {
    shown.push_back({file, command, data});
    return true;
  }
  std::vector<Shown> shown;
};

// A line edit that counts the F1 presses it gets.
class KeyCounter : public QLineEdit {
public:
  int f1 = 0;

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_F1) ++f1;
    QLineEdit::keyPressEvent(event);
  }
};

// The members are built before SetUp runs, so the registry already points at the temporary folder
// when SetUp writes RootDir there. Help/arc.chm really exists under the root, which makes it the
// name to use when a display should succeed.
class HelpTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetApplicationTitle("Справка");
    SetHelpViewer(&viewer);
    fs::create_directories(root.path() / "Help");
    std::ofstream(root.path() / "Help" / "arc.chm") << "help";
    SetRoot(root.path().string());
  }
  void TearDown() override {
    // The viewer is a member of the fixture and dies with it, so the global pointer to it has to
    // be dropped first.
    SetHelpViewer(nullptr);
    SetApplicationTitle("");
  }
  static void SetRoot(const std::string& dir) {
    Registry::OpenKey(RegistryRoot::LocalMachine, "SoftWare\\MAV", true)->WriteString("RootDir", dir);
  }
  std::string HelpPath() const { return (root.path() / "Help" / "arc.chm").string(); }

  mavtest::TempDir registryDir;
  mavtest::ScopedEnv registryEnv{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  mavtest::TempDir root;
  RecordingViewer viewer;
  RecordingNotifier notifier;
  // Declared after the notifier it refers to, so it is destroyed before it.
  ScopedNotifier useNotifier{notifier};
};

}  // namespace

TEST_F(HelpTest, HelpFileNamesResolveInTheHelpFolder) {
  struct Case {
    const char* rootDir;
    const char* helpFile;
    const char* path;
  };
  // A bare name goes into the Help folder under RootDir, with no doubled slash when RootDir
  // already ends in one. A name that has a folder part, absolute or relative, is kept as it is. An
  // empty RootDir leaves a relative path. None of these files has to exist for the name to
  // resolve.
  const Case cases[] = {
      {"/opt/complex", "help.chm", "/opt/complex/Help/help.chm"},
      {"/opt/complex/", "help.chm", "/opt/complex/Help/help.chm"},
      {"/opt/my complex", "Справка архива.chm", "/opt/my complex/Help/Справка архива.chm"},
      {"/opt/complex", "/srv/doc/help.chm", "/srv/doc/help.chm"},
      {"/opt/complex", "doc/help.chm", "doc/help.chm"},
      {"", "help.chm", "Help/help.chm"},
  };
  TmavHTMLHelp help;
  for (const Case& c : cases) {
    SetRoot(c.rootDir);
    help.HelpFile = QString::fromUtf8(c.helpFile);
    EXPECT_EQ(help.getHelpFile().toStdString(), c.path) << c.rootDir << " " << c.helpFile;
  }
  // A long path is neither cut nor converted.
  const std::string deep = "/" + std::string(300, 'x') + "/Справка.chm";
  help.HelpFile = QString::fromStdString(deep);
  EXPECT_EQ(help.getHelpFile().toStdString(), deep);
}

TEST_F(HelpTest, ExecuteShowsTheDefaultContextOrTheStartTopic) {
  TmavHTMLHelp help;
  help.HelpFile = "arc.chm";
  EXPECT_TRUE(help.Execute());
  help.DefaultHelpContext = 42;
  EXPECT_TRUE(help.Execute());
  // With no default context the first Execute asks for the start topic with data 0; after the
  // context is set to 42 the second asks for that context.
  EXPECT_EQ(viewer.shown, (std::vector<Shown>{{HelpPath(), HH_DISPLAY_TOPIC, 0}, {HelpPath(), HH_HELP_CONTEXT, 42}}));
  EXPECT_TRUE(notifier.Messages().empty());
}

// Nothing connects the help object to the window or the edit, yet F1 in the edit reaches it: its
// mere existence is enough.
TEST_F(HelpTest, AMissingFileIsReportedAtEveryRequest) {
  TmavHTMLHelp help;
  help.HelpFile = "нет.chm";
  QWidget window;
  auto* edit = new KeyCounter;
  edit->setParent(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  edit->setFocus();
  EXPECT_FALSE(help.Execute());
  QTest::keyClick(edit, Qt::Key_F1);
  QTest::keyClick(edit, Qt::Key_F1);
  EXPECT_TRUE(viewer.shown.empty());
  const auto messages = notifier.Messages();
  // One message from Execute and one from each of the two F1 presses; a repeated failure is not
  // silenced.
  ASSERT_EQ(messages.size(), 3u);
  const std::string expected = "Файл помощи \"" + (root.path() / "Help" / "нет.chm").string() + "\" не найден";
  for (const auto& m : messages) {
    EXPECT_EQ(m.text, expected);
    EXPECT_EQ(m.caption, "Справка");
    EXPECT_EQ(m.kind, MessageKind::Error);
    EXPECT_TRUE(m.taskModal);
  }
  EXPECT_EQ(edit->f1, 2);
}

TEST_F(HelpTest, F1ShowsTheFocusedControlsContext) {
  TmavHTMLHelp help;
  help.HelpFile = "arc.chm";
  QWidget window;
  auto* withContext = new KeyCounter;
  auto* without = new KeyCounter;
  withContext->setParent(&window);
  without->setParent(&window);
  without->move(0, 40);
  // The context number travels as a dynamic property on the widget, so any control can carry one
  // without a special class.
  withContext->setProperty(kHelpContextProperty, 120);
  window.show();
  QApplication::setActiveWindow(&window);
  // The presses below depend on which control has the focus, so the window must be active first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  withContext->setFocus();
  QTest::keyClick(withContext, Qt::Key_F1);
  without->setFocus();
  QTest::keyClick(without, Qt::Key_F1);
  help.DefaultHelpContext = 7;
  QTest::keyClick(without, Qt::Key_F1);
  QTest::keyClick(without, Qt::Key_A);
  // The control's own 120 comes first. The control without a number gets the start topic, then the
  // default context once that is 7. The A key adds no entry.
  EXPECT_EQ(viewer.shown, (std::vector<Shown>{{HelpPath(), HH_HELP_CONTEXT, 120},
                                              {HelpPath(), HH_DISPLAY_TOPIC, 0},
                                              {HelpPath(), HH_HELP_CONTEXT, 7}}));
  // The key still reaches the control, once per press.
  EXPECT_EQ(withContext->f1, 1);
  EXPECT_EQ(without->f1, 2);
  EXPECT_EQ(without->text(), "a");
}

TEST_F(HelpTest, F1WithoutAnActiveWindowUsesTheMainWindow) {
  TmavHTMLHelp help;
  help.HelpFile = "arc.chm";
  QWidget main;
  auto* field = new QLineEdit(&main);
  field->setProperty(kHelpContextProperty, 33);
  help.SetMainWindow(&main);
  main.show();
  field->setFocus();
  QApplication::setActiveWindow(nullptr);
  if (QApplication::activeWindow()) GTEST_SKIP() << "the platform keeps a window active";
  ASSERT_EQ(main.focusWidget(), field);
  EXPECT_EQ(help.GetActiveForm(), &main);
  // The key goes to the window itself, not to the field; context 33 is found through the window's
  // focus widget.
  QTest::keyClick(&main, Qt::Key_F1);
  EXPECT_EQ(viewer.shown, (std::vector<Shown>{{HelpPath(), HH_HELP_CONTEXT, 33}}));
}

TEST_F(HelpTest, TheProgramViewerGetsTheFileAsItsOneArgument) {
  mavtest::TempDir bin;
  const fs::path stub = bin.path() / "mavhelpview";
  fs::copy_file(MAV_ARGV_RECORDER, stub);
  // The stub's folder comes first in PATH, so the bare name written to the registry finds this
  // copy.
  const std::string path = bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  mavtest::ScopedEnv usePath{"PATH", path.c_str()};
  mavtest::ScopedEnv noRecordFile{"MAV_TEST_ARGV_FILE", nullptr};
  Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true)->WriteString("HelpViewer", "mavhelpview");

  ProgramHelpViewer program;
  // The blanks and the semicolon would split the name if a shell took part; it must arrive as one
  // argument.
  const std::string file = "/opt/my help/Справка; rm -rf ~.chm";
  ASSERT_TRUE(program.Show(file, HH_HELP_CONTEXT, 12));
  const fs::path record = stub.string() + ".args";
  // Show returns without waiting for the program to do its work, so the record is polled for up to
  // 500 × 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The first line is the program's own path, then the file. The command and the context number 12
  // are not passed on.
  EXPECT_EQ(lines, (std::vector<std::string>{stub.string(), file}));

  // The same viewer object picks up the new name, so the setting is read at each Show. A program
  // that cannot be found gives false.
  Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true)->WriteString("HelpViewer", "no-such-viewer-x");
  EXPECT_FALSE(program.Show(file, HH_DISPLAY_TOPIC, 0));
}

// ---------------------------------------------------------------------------------------------
// About box

namespace {

// Runs the probe against the given registry folder and returns its "name=text" lines as a map,
// plus its exit code under "exit". A name that was not printed reads as an empty string, so a
// missing line fails the comparison instead of crashing the test.
std::map<std::string, std::string> RunProbe(const std::string& registryDir) {
  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MAV_REGISTRY_DIR", QString::fromStdString(registryDir));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  probe.setProcessEnvironment(env);
  probe.start(MAV_ABOUT_PROBE, {});
  probe.waitForFinished(20000);
  std::map<std::string, std::string> shown;
  std::istringstream out(probe.readAllStandardOutput().toStdString());
  for (std::string line; std::getline(out, line);) {
    // Splits at the first equals sign, so a text may contain further ones.
    const auto eq = line.find('=');
    if (eq != std::string::npos) shown[line.substr(0, eq)] = line.substr(eq + 1);
  }
  shown["exit"] = std::to_string(probe.exitCode());
  return shown;
}

}  // namespace

TEST(AboutBox, ShowsTheGeneratedTableAndTheInstalledVersion) {
  mavtest::TempDir registry;
  auto shown = RunProbe(registry.path().string());
  EXPECT_EQ(shown["exit"], "0");
  EXPECT_EQ(shown["caption"], "О программе Просмотр архивов");
  EXPECT_EQ(shown["lFileDescription"], "Просмотр архивов");
  EXPECT_EQ(shown["lFileVersion"], "Beрсия программы: 6.15.0.7");
  EXPECT_EQ(shown["lProductName"], "Архив");
  EXPECT_EQ(shown["lCompanyName"], "МАВ");
  EXPECT_EQ(shown["lLegalCopyright"], "(c) МАВ");
  EXPECT_EQ(shown["lSetupVersion"], "hidden");
  EXPECT_EQ(shown["size"], "388x256");
  // "Beрсия": Latin B and e, then Cyrillic.
  EXPECT_EQ(shown["lFileVersion"].substr(0, 3), "Be\xd1");

  {
    mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", registry.path().c_str()};
    Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true)->WriteString("Version", "6.15.3");
  }
  shown = RunProbe(registry.path().string());
  EXPECT_EQ(shown["lSetupVersion"], "Beрсия ПО: 6.15.3");
  {
    mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", registry.path().c_str()};
    // An empty version hides the label just as a missing value does at the start of this test.
    Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true)->WriteString("Version", "");
  }
  EXPECT_EQ(RunProbe(registry.path().string())["lSetupVersion"], "hidden");
}

TEST(AboutBox, WithoutATableOrWithAnotherCodePageTheTextsAreEmpty) {
  mavtest::TempDir registry;
  mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", registry.path().c_str()};
  // This test program has no table of its own.
  EXPECT_EQ(ProgramVersionResource(), nullptr);
  static const VersionResourceEntry english[] = {{"StringFileInfo\\\\040904B0\\\\FileDescription", "Viewer"},
                                                 {"StringFileInfo\\\\040904B0\\\\FileVersion", "1.0"}};
  static const VersionResource englishTable = {english, 2};
  static const VersionResourceEntry russian[] = {{"StringFileInfo\\\\041904E3\\\\FileDescription", "Просмотр"},
                                                 {"StringFileInfo\\\\041904E3\\\\Comments", "Примечание"}};
  static const VersionResource russianTable = {russian, 2};

  // The cast gives both list elements the same pointer type, which the loop needs to deduce the
  // list. A null table and one whose block key differs must look alike: the fixed prefixes stay,
  // with nothing after them.
  for (const VersionResource* table : {static_cast<const VersionResource*>(nullptr), &englishTable}) {
    TfrmAbout form(nullptr, table);
    EXPECT_EQ(form.windowTitle(), "О программе ");
    EXPECT_EQ(form.lFileDescription->text(), "");
    EXPECT_EQ(form.lFileVersion->text(), "Beрсия программы: ");
    EXPECT_EQ(form.lCompanyName->text(), "");
    EXPECT_TRUE(form.lSetupVersion->isHidden());
    // No address was built in: no placeholder link.
    EXPECT_TRUE(form.WebAddress->isHidden());
  }
  TmavVersionInfo info(nullptr, &russianTable);
  EXPECT_EQ(info.GetFileDescription(), "Просмотр");
  EXPECT_EQ(info.GetVersionInfo(vtComments), "Примечание");
  // The block is found but has no FileVersion entry, so a single missing value also reads as
  // empty.
  EXPECT_EQ(info.GetFileVersion(), "");
}
