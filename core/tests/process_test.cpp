#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "registry_fixture.h"
#include "test_paths.h"
#include "wait_bounds.h"

using mav::DetachedStartOptions;
using mav::StartDetachedProcess;
using mavtest::TempDir;

namespace {

// Above the 65536 descriptors a fixed loop would close.
constexpr int kHighDescriptor = 70000;

// Raises the descriptor limit above kHighDescriptor for one scope when this process may.
class HighDescriptorLimit {
public:
  HighDescriptorLimit() {
    if (getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    if (old_.rlim_cur > kHighDescriptor) {
      raised_ = true;
      return;
    }
    rlimit wanted = old_;
    wanted.rlim_cur = kHighDescriptor + 1;
    if (wanted.rlim_max != RLIM_INFINITY && wanted.rlim_max < wanted.rlim_cur) wanted.rlim_max = wanted.rlim_cur;
    changed_ = raised_ = setrlimit(RLIMIT_NOFILE, &wanted) == 0;
  }
  ~HighDescriptorLimit() {
    if (changed_) setrlimit(RLIMIT_NOFILE, &old_);
  }
  HighDescriptorLimit(const HighDescriptorLimit&) = delete;
  HighDescriptorLimit& operator=(const HighDescriptorLimit&) = delete;
  bool Raised() const { return raised_; }

private:
  rlimit old_{};
  bool raised_ = false;
  bool changed_ = false;
};

std::vector<std::string> WaitForLines(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(mav::test::kEventWaitMs);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The started program holds its three streams on the null device and none of the caller's
// descriptors, a low one or one above 65536, whichever way they are left; with a descriptor kept
// for its standard error, that one and no other.
TEST(DetachedStart, LeavesEveryDescriptorOfTheCaller) {
  struct Way {
    const char* name;
    DetachedStartOptions options;
  };
  DetachedStartOptions fallback;
  fallback.closeRange = false;
  DetachedStartOptions limitLoop = fallback;
  limitLoop.descriptorFolder = "/nonexistent/fd";
  const Way ways[] = {{"close_range", {}}, {"descriptor folder", fallback}, {"descriptor limit", limitLoop}};

  TempDir dir;
  HighDescriptorLimit limit;
  const int low = ::open((dir / "held").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(low, 3);
  const int high = limit.Raised() ? ::dup2(low, kHighDescriptor) : -1;
  if (high < 0) std::printf("descriptor %d not tried: the limit cannot be raised\n", kHighDescriptor);
  // A pipe kept for the program's standard error is the one descriptor it gets besides.
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  struct stat kept {};
  ASSERT_EQ(::fstat(pipe[1], &kept), 0);
  const std::string keptPipe = "2 pipe:[" + std::to_string(kept.st_ino) + "]";
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string out = dir / (std::string(way.name) + ".fds");
    ASSERT_TRUE(StartDetachedProcess({MAV_OPEN_DESCRIPTORS, out}, way.options));
    EXPECT_EQ(WaitForLines(out), (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
    DetachedStartOptions withPipe = way.options;
    withPipe.errorDescriptor = pipe[1];
    ASSERT_TRUE(StartDetachedProcess({MAV_OPEN_DESCRIPTORS, out + ".pipe"}, withPipe));
    EXPECT_EQ(WaitForLines(out + ".pipe"), (std::vector<std::string>{"0 /dev/null", "1 /dev/null", keptPipe}));
  }
  ::close(pipe[0]);
  ::close(pipe[1]);
  if (high >= 0) ::close(high);
  ::close(low);
}

// A start that cannot run the program, or cannot give it the null device, fails.
TEST(DetachedStart, FailsWithoutTheProgramOrTheNullDevice) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    DetachedStartOptions options;
  };
  DetachedStartOptions fallback;
  fallback.closeRange = false;
  DetachedStartOptions noNull;
  noNull.nullDevice = dir / "missing-null";
  const Case cases[] = {
      {"missing program", {dir / "missing-program"}, {}},
      {"missing program, no close_range", {dir / "missing-program"}, fallback},
      {"no null device", {"/bin/true"}, noNull},
  };
  for (const Case& c : cases) EXPECT_FALSE(StartDetachedProcess(c.argv, c.options)) << c.name;
}
