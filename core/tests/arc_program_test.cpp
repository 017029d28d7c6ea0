/*
 * Checks how the program root stored in the registry is read and how programs below its "Bin"
 * directory are started from a command line. The registry tests write their keys first and then
 * call the functions, which look the values up at the time of the call. A copy of the argument
 * recorder stands in for the real program: it writes its argv to a file named by an environment
 * variable, and the test polls for that file. The last test starts its program through a separate
 * peer process, because it asks what is left once the starter has ended.
 */
#include "storage/arc_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "app/program_paths.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "test_paths.h"

using mav::Registry;
using mav::RegistryRoot;
using mavtest::RegistryTest;
using mavtest::ScopedEnv;
using mavtest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr char kInstallError[] = "Ошибка в установке программы";

void SetRootPath(const std::string& path) {
  Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true)->WriteString("RootPath", path);
}

// Waits for the recorder's file and returns its lines; empty when it did not come.
std::vector<std::string> WaitForLines(const std::string& path) {
  // Gives up after 500 rounds of 10 ms, about five seconds. The file must appear whole, by a
  // rename, since reading begins as soon as the name exists.
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Passes when the call throws mav::Exception, its first line equals the constant and its text
// names "RootPath" in quotes. In a message without a line break find gives npos, so substr
// compares the whole text.
void ExpectInstallError(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const mav::Exception& e) {
    EXPECT_EQ(e.Message().substr(0, e.Message().find('\n')), kInstallError);
    EXPECT_NE(e.Message().find("\"RootPath\""), std::string::npos) << e.Message();
  }
}

class ArcDir : public RegistryTest {};
class ProgramPaths : public RegistryTest {};

// A program root whose "Bin/HulmManager/HulmManager" records its arguments.
class ArcProgramStart : public RegistryTest {
protected:
  void SetUp() override {
    fs::create_directories(root.path() / "Bin/HulmManager");
    fs::copy_file(MAV_ARGV_RECORDER, manager);
    SetRootPath(root.path().string() + "/");
  }

  TempDir root;
  std::string manager = root / "Bin/HulmManager/HulmManager";
  std::string record = dir / "argv.txt";
  // Set before any start, so the child inherits it. Members are initialised in declaration order,
  // so record has to stand above this line, as root has to stand above manager.
  ScopedEnv recordTo{"MAV_TEST_ARGV_FILE", record.c_str()};
};

}  // namespace

TEST(Paths, JoinPathPutsOneSlashAndKeepsNamesBelowTheBase) {
  // Backslashes in the name become slashes and its leading slashes are dropped, so "//etc/passwd"
  // lands below the base instead of replacing it. An empty name adds no slash, and an empty base
  // gives the bare name, not a path from the root.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/opt/mav", "Bin", "/opt/mav/Bin"},
      {"/opt/mav/", "Bin", "/opt/mav/Bin"},
      {"/opt/mav/", "\\Bin\\HulmManager\\HulmManager", "/opt/mav/Bin/HulmManager/HulmManager"},
      {"/opt/mav", "//etc/passwd", "/opt/mav/etc/passwd"},
      {"/opt/mav", "", "/opt/mav"},
      {"", "Bin", "Bin"},
      {"/", "Bin", "/Bin"},
  };
  for (const auto& [base, name, joined] : cases) EXPECT_EQ(mav::JoinPath(base, name), joined) << base << " + " << name;
  EXPECT_EQ(mav::JoinPath("/opt/mav", "Bin", "HulmManager", "HulmManager"), "/opt/mav/Bin/HulmManager/HulmManager");
}

TEST_F(ArcDir, IsTheStoredTextOfAnExistingDirectory) {
  ExpectInstallError([] { mavArc::mavArcGetArcDir(); });  // no key
  // The letter case differs from the key in SetRootPath, yet both must reach the value the
  // function reads, so key names are matched without regard to case.
  auto key = *Registry::OpenKey(RegistryRoot::LocalMachine, "SOFTWARE\\mav\\ArcProgram", true);
  ExpectInstallError([] { mavArc::mavArcGetArcDir(); });  // no value
  key.WriteString("RootPath", "");
  ExpectInstallError([] { mavArc::mavArcGetArcDir(); });
  key.WriteString("RootPath", dir / "missing");
  ExpectInstallError([] { mavArc::mavArcGetArcDir(); });
  // A value of the right name but of integer type counts as no path.
  key.WriteInteger("RootPath", 1);
  ExpectInstallError([] { mavArc::mavArcGetArcDir(); });
  const std::string withSlash = dir.path().string() + "/";
  key.WriteString("RootPath", withSlash);
  // The text comes back as it was stored, with or without the final slash, so callers must cope
  // with both forms.
  EXPECT_EQ(mavArc::mavArcGetArcDir(), withSlash);
  key.WriteString("RootPath", dir.path().string());
  EXPECT_EQ(mavArc::mavArcGetArcDir(), dir.path().string());
}

TEST_F(ProgramPaths, AreEmptyWithoutTheirKeys) {
  EXPECT_EQ(mav::GetMavProgramPath(), "");
  EXPECT_EQ(mav::GetMavTaskPath(), "");
  auto mav = *Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\MAV", true);
  mav.WriteString("RootDir", "/opt/complex/");
  EXPECT_EQ(mav::GetMavProgramPath(), "/opt/complex/");
  // The task directory has a key of its own and does not fall back to RootDir.
  EXPECT_EQ(mav::GetMavTaskPath(), "");
  Registry::OpenKey(RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\TELVARCFG\\ROOT", true)->WriteString("taskdir", "/t");
  EXPECT_EQ(mav::GetMavTaskPath(), "/t");
  // Only the local machine's keys count.
  Registry::OpenKey(RegistryRoot::CurrentUser, "SoftWare\\MAV", true)->WriteString("RootDir", "/home");
  EXPECT_EQ(mav::GetMavProgramPath(), "/opt/complex/");
}

TEST_F(ArcProgramStart, StartsTheProgramWithItsArgumentsAndTheServerSwitch) {
  // The ".exe" ending is dropped, and runs of spaces and tabs separate arguments. Quotes do not
  // group: 'a b' arrives as two arguments, 'a and b', with the quote characters kept. The server
  // switch goes last.
  ASSERT_TRUE(mavArc::mavArcExecHulcProgram("HulmManager\\HulmManager.exe  start\t/data/arc 'a b' \"q\""));
  const auto args = WaitForLines(record);
  const std::vector<std::string> expected = {fs::canonical(manager).string(), "start", "/data/arc", "'a", "b'",
                                             "\"q\"", "-IB_SERVER"};
  EXPECT_EQ(args, expected);
  // The caller has no child left to reap.
  errno = 0;
  // With WNOHANG a child still running would give 0 and a finished one its pid. Only -1 with
  // ECHILD shows that there is no child of either kind.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // Without this the next wait would return at once with the lines of the first start.
  fs::remove(record);
  ASSERT_TRUE(mavArc::mavArcExecHulcProgram("HulmManager/HulmManager"));
  EXPECT_EQ(WaitForLines(record), (std::vector<std::string>{fs::canonical(manager).string(), "-IB_SERVER"}));
}

TEST_F(ArcProgramStart, RefusesProgramsOutsideBinAndReportsFailedStarts) {
  fs::create_directories(root.path() / "outside");
  fs::copy_file(MAV_ARGV_RECORDER, root / "outside/prog");
  // Both links sit inside Bin but lead out of it, so a check of the path's text alone would accept
  // them.
  fs::create_symlink(root / "outside/prog", root / "Bin/link");
  fs::create_symlink(root / "outside", root / "Bin/dirlink");
  fs::copy_file(MAV_ARGV_RECORDER, root / "Bin/notexec");
  fs::permissions(root / "Bin/notexec", fs::perms::owner_read | fs::perms::owner_write);
  const std::string absolute = root / "outside/prog";
  // Steps up through "..", absolute and drive paths, links leading out, a directory, a missing
  // file, a file without the execute right and blank commands must each give false, not an
  // exception.
  const char* commands[] = {
      "..\\outside\\prog",
      "HulmManager\\..\\..\\outside\\prog start",
      absolute.c_str(),
      "\\outside\\prog",
      "C:\\MAV\\Bin\\HulmManager\\HulmManager.exe",
      "link",
      "dirlink/prog",
      "HulmManager",
      "Missing.exe",
      "notexec",
      "",
      "  \t ",
  };
  for (const char* command : commands) EXPECT_FALSE(mavArc::mavArcExecHulcProgram(command)) << command;
  // A recorder started by mistake would write its file a little later, so the check for its
  // absence waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(ArcDir, StartWithoutAProgramRootRaisesTheInstallError) {
  // A missing root is an error of the installation and throws, while a bad command under a good
  // root returns false.
  ExpectInstallError([] { mavArc::mavArcExecHulcProgram("HulmManager\\HulmManager.exe start"); });
  SetRootPath(dir / "gone");
  ExpectInstallError([] { mavArc::mavArcExecHulcProgram("HulmManager\\HulmManager.exe start"); });
}

// A program started detached holds none of its starter's streams: a pipe that reads the starter's
// output ends with the starter, and the program has no terminal of its starter's.
TEST(DetachedStart, LeavesTheStartersStreamsAndTerminal) {
  TempDir dir;
  const std::string pidFile = dir / "pid";
  // The shell notes its streams, then its pid: once the pid is there, both are whole.
  const std::string script = dir / "child.sh";
  // $$ stays the shell's pid even inside $(...), so the links read are the shell's own. The final
  // exec keeps that pid, so the noted process is still alive when its session is asked for.
  std::ofstream(script) << "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                        << "echo \"$fds\" > '" << pidFile << ".fds'\n"
                        << "echo $$ > '" << pidFile << ".part'; mv '" << pidFile << ".part' '" << pidFile << "'\n"
                        << "exec sleep 30\n";
  const auto begin = std::chrono::steady_clock::now();
  // The read loop below ends only when every holder of the pipe's write end has closed it. A
  // program that had kept the stream would hold the loop for its 30 seconds of sleep, which the
  // limit of 10 seconds catches.
  FILE* pipe = popen(("'" + std::string(MAV_TEST_PEER) + "' detach /bin/sh '" + script + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  const int status = pclose(pipe);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const auto pidLines = WaitForLines(pidFile);
  ASSERT_EQ(pidLines.size(), 1u);
  const pid_t pid = std::stoi(pidLines[0]);
  const auto fds = WaitForLines(pidFile + ".fds");
  // Asked before the kill, as a process that is gone has no session to report.
  const pid_t session = ::getsid(pid);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "started\n");
  EXPECT_LT(seconds, 10.0);
  ASSERT_EQ(fds.size(), 3u);
  for (const std::string& line : fds) EXPECT_EQ(line, "/dev/null");
  // A session id equal to the pid means that the program leads a session of its own, apart from
  // the starter's terminal.
  EXPECT_EQ(session, pid);
}
