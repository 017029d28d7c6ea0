// The controllers' version byte and time conversions in a zone with summer time (run with
// TZ=Europe/Berlin): which versions keep the clock's time and which keep time without the summer
// hour.
#include "collector/read_controller.h"

#include <gtest/gtest.h>

#include "collector/config_program_server.h"
#include "collector_fixture.h"
#include <QCoreApplication>

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;

class ControllerShiftTest : public ContextTest {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "collector_shift_tests";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
    ContextTest::SetUp();
  }
};

TEST_F(ControllerShiftTest, TheVersionByteGivesVersionAndShiftFlag) {
  ASSERT_TRUE(GetIsSystemShiftDateTime()) << "run with TZ=Europe/Berlin";
  struct Case {
    int byte;
    bool kvrt;
    bool supported;
    int version;
    bool shift;
  };
  for (const Case& c : {Case{0x82, false, true, 2, true}, Case{0x02, false, true, 2, false}, Case{0x03, false, true, 3, false},
                        Case{0x04, false, true, 4, false}, Case{0x04, true, true, 4, true}, Case{0x84, false, true, 4, true},
                        Case{0x03, true, true, 3, false}, Case{0x05, false, false, 5, false}, Case{0x81, false, false, 1, true},
                        Case{0x00, false, false, 0, false}}) {
    Config().KVRTMode = c.kvrt;
    TmavArcReadServerAnalogStd server(nullptr, 12, 0, mavArcStdClassAnalog);
    server.RemoteVersion = c.byte;
    EXPECT_EQ(server.IsVersionSupported(), c.supported) << std::hex << c.byte << " " << c.kvrt;
    EXPECT_EQ(server.RemoteVersion, c.version) << std::hex << c.byte;
    EXPECT_EQ(server.Shift, c.shift) << std::hex << c.byte << " " << c.kvrt;
  }
}

TEST_F(ControllerShiftTest, OnlyVersion4WithTheShiftFlagKeepsTheClocksTime) {
  const auto summer = EncodeDateTime(2026, 7, 1, 12, 0, 0, 0);
  const auto hourBefore = EncodeDateTime(2026, 7, 1, 11, 0, 0, 0);
  const auto winter = EncodeDateTime(2026, 1, 15, 12, 0, 0, 0);
  struct Case {
    int byte;
    mav::TDateTime fromNode, toNode, fromStorage, toStorage;
  };
  const auto hourAfter = EncodeDateTime(2026, 7, 1, 13, 0, 0, 0);
  for (const Case& c : {Case{0x03, hourBefore, hourAfter, summer, summer}, Case{0x82, hourBefore, hourAfter, summer, summer},
                        Case{0x04, hourBefore, hourAfter, summer, summer}, Case{0x84, summer, summer, hourBefore, hourAfter}}) {
    TmavArcReadServerEventStd server(nullptr, 12, 0, mavArcStdClassEvent);
    server.RemoteVersion = c.byte;
    ASSERT_TRUE(server.IsVersionSupported());
    EXPECT_EQ(server.TimeFromNode(summer, tpNone), c.fromNode) << std::hex << c.byte;
    EXPECT_EQ(server.TimeToNode(summer, tpNone), c.toNode) << std::hex << c.byte;
    EXPECT_EQ(server.TimeFromStorage(summer, tpNone), c.fromStorage) << std::hex << c.byte;
    EXPECT_EQ(server.TimeToStorage(summer, tpNone), c.toStorage) << std::hex << c.byte;
    // Winter times are the same either way; a day period is never shifted.
    EXPECT_EQ(server.TimeFromNode(winter, tpNone), winter);
    EXPECT_EQ(server.TimeFromStorage(winter, tpNone), winter);
    EXPECT_EQ(server.TimeFromNode(mav::DateOf(summer), tpDay), mav::DateOf(summer));
  }
}

}  // namespace
}  // namespace mavArc::test
