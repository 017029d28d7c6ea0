#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "registry_fixture.h"
#include "platform/psk_channel.h"

namespace mav {
namespace {

TEST(PskChannel, KeyFileOnlyWhenOwnerAloneCanRead) {
  mavtest::TempDir dir;
  struct Case {
    const char* name;
    const char* content;
    mode_t mode;
    bool ok;
    const char* key;
  };
  const Case cases[] = {
      {"owner only", "0123456789abcdef-key\n", 0600, true, "0123456789abcdef-key"},
      {"read-only owner", "0123456789abcdef \r\n", 0400, true, "0123456789abcdef"},
      {"group may read", "0123456789abcdef-key", 0640, false, nullptr},
      {"others may read", "0123456789abcdef-key", 0604, false, nullptr},
      {"too short", "short-key\n", 0600, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    std::ofstream(path) << c.content;
    ::chmod(path.c_str(), c.mode);
    QByteArray key;
    std::string error;
    EXPECT_EQ(ReadPskKeyFile(path, key, &error), c.ok) << error;
    if (c.ok) EXPECT_EQ(key.toStdString(), c.key);
    else EXPECT_TRUE(key.isEmpty());
    // The reason never quotes the key.
    EXPECT_EQ(error.find("0123456789abcdef"), std::string::npos);
  }
  QByteArray key;
  EXPECT_FALSE(ReadPskKeyFile(dir / "missing", key, nullptr));
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink((dir / "owner only").c_str(), link.c_str()), 0);
  EXPECT_FALSE(ReadPskKeyFile(link, key, nullptr));
}

TEST(PskChannel, ClosedPortIsUnreachable) {
  PskConnectResult result = PskConnectResult::Ok;
  std::string error;
  EXPECT_EQ(ConnectPskChannel("127.0.0.1", 1, "0123456789abcdef", 1000, result, &error), nullptr);
  EXPECT_EQ(result, PskConnectResult::Unreachable);
}

}  // namespace
}  // namespace mav
