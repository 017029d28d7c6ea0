// The library's summer-time answer: whether the zone the process started in keeps summer time,
// decided once. Runs in processes of its own with TZ set (see CMakeLists.txt).
#include <ctime>

#include "mavarc_fixture.h"

namespace mavtest {
namespace {

TEST(SummerTime, AnswersForTheZoneAndKeepsTheAnswer) {
  const char* expected = std::getenv("MAV_EXPECT_SUMMER_TIME");
  if (!expected) GTEST_SKIP() << "runs in a process of its own with TZ set";
  auto shift = Export<ShiftFn>("GetIsSystemShiftDateTime");
  ASSERT_TRUE(shift);
  const uint8_t first = shift();
  EXPECT_EQ(first, expected[0] == '1' ? 1 : 0);
  {
    // The zone changes under the running process: the answer stays.
    ScopedEnv zone{"TZ", first ? "Etc/UTC" : "Europe/Berlin"};
    tzset();
    EXPECT_EQ(shift(), first);
  }
  tzset();
}

}  // namespace
}  // namespace mavtest
