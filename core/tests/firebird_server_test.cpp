// The local Firebird server that the set-up scripts start: SYSMAV can create and drop a database.
#include <ibase.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/builtin_passwords.h"

namespace {

// fb_interpret writes one message into the buffer and moves the pointer on to the next, returning
// 0 at the end, so the loop walks a pointer of its own.
std::string StatusText(const ISC_STATUS* status) {
  std::string text;
  char buffer[512];
  const ISC_STATUS* vector = status;
  while (fb_interpret(buffer, sizeof buffer, &vector)) text += std::string(buffer) + "; ";
  return text;
}

// A directory the server's own user can write into.
struct ServerWritableDir {
  // mkdtemp fills in the X's in place, so it needs a writable string, and makes the directory with
  // mode 0700. Without the chmod a server running as another user could not create the file there.
  ServerWritableDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mavfb-XXXXXX").string();
    path = mkdtemp(pattern.data());
    chmod(path.c_str(), 0777);
  }
  ~ServerWritableDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

TEST(FirebirdServer, SysmavCreatesAndDropsADatabase) {
  ServerWritableDir dir;
  const std::string file = dir.path + "/test.gdb";
  const std::string password = mav::SysmavPassword();
  const std::string sql = "CREATE DATABASE '127.0.0.1:" + file + "' USER 'SYSMAV' PASSWORD '" + password +
                          "' PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1251";
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // CREATE DATABASE needs no attachment: both handles go in as 0 and the call fills db. Length 0
  // means the text ends at its zero byte; 3 is the SQL dialect.
  ASSERT_EQ(isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), 3, nullptr), 0) << StatusText(status);
  ASSERT_NE(db, 0u);
  EXPECT_TRUE(std::filesystem::exists(file));

  const char items[] = {isc_info_ods_version, isc_info_end};
  char info[64] = {};
  ASSERT_EQ(isc_database_info(status, &db, sizeof items, items, sizeof info, info), 0) << StatusText(status);
  ASSERT_EQ(info[0], isc_info_ods_version);
  // The reply is the item byte, a two-byte length with the low byte first, then the value: the
  // length is read at offset 1, the number at offset 3.
  EXPECT_EQ(isc_vax_integer(info + 3, isc_vax_integer(info + 1, 2)), 12);

  ASSERT_EQ(isc_drop_database(status, &db), 0) << StatusText(status);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(FirebirdServer, ClientReportsItsVersion) {
  EXPECT_EQ(isc_get_client_major_version(), 6);
  EXPECT_GE(isc_get_client_minor_version(), 3);
}
