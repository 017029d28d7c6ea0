// Times of controller archive files in a zone with summer time (run with TZ=Europe/Berlin): the
// settings list decides whether they are taken as they are or moved by the summer hour.
#include "collector/file_archive_reader.h"

#include <gtest/gtest.h>

#include "archive_files_fixture.h"
#include "collector_fixture.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;

TEST(ArchiveFilesShift, TheSettingsListDecidesTheTimeRule) {
  ASSERT_TRUE(GetIsSystemShiftDateTime()) << "run with TZ=Europe/Berlin";
  ArchiveTree tree;
  tree.File("LA_00017", "000082021003.arx", EventFile(4, 0, {}));
  tree.File("LA_00018", "000082021003.arx", EventFile(4, 0, {}));
  ArchiveTree::WriteText(tree.Archives("LA_00018") + "/sp.lst", "4118=1\n4118=0\n");
  tree.File("LA_00019", "000082021003.arx", EventFile(4, 0, {}));
  ArchiveTree::WriteText(tree.Archives("LA_00019") + "/Sp.Lst", "4118=0\n4118=7\n");
  TmavArcReadFilesSystem files(nullptr);
  files.LoadPath(tree.Root());
  ASSERT_EQ(files.getCount(), 3);
  const auto summer = EncodeDateTime(2026, 7, 14, 12, 0, 0, 0);
  const auto winter = EncodeDateTime(2026, 1, 14, 12, 0, 0, 0);
  const uint32_t summerShort = Short(summer), winterShort = Short(winter);
  for (int i : {0, 2}) {
    EXPECT_TRUE(files.Get(i)->TimeAsIs);
    EXPECT_DOUBLE_EQ(files.Get(i)->RecordTime(summerShort, 250, tpMinute), summer + 250 * mav::OneMillisecond);
  }
  auto* shifted = files.Get(1);
  EXPECT_FALSE(shifted->TimeAsIs);
  EXPECT_NEAR(shifted->RecordTime(summerShort, 0, tpMinute), ShiftDateTimeToDateTime(summer, tpMinute, true), 1e-9);
  EXPECT_GT(std::abs(shifted->RecordTime(summerShort, 0, tpMinute) - summer), 1.0 / 48);
  EXPECT_NEAR(shifted->RecordTime(winterShort, 0, tpMinute), winter, 1e-9);
}

}  // namespace
}  // namespace mavArc::test
