// Widget tests need a QApplication (offscreen unless a platform is chosen).
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/builtin_passwords.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The shared server's passwords, fixed before a test points the registry at an installation's,
  // which holds passwords of its own; the tests that use those take these out.
  setenv("MAV_SYSMAV_PASSWORD", mav::SysmavPassword().c_str(), 0);
  setenv("MAV_SYSDBA_PASSWORD", mav::SysdbaPassword().c_str(), 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
