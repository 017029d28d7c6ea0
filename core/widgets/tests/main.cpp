// Widget tests need a QApplication (offscreen unless a platform is chosen).
#include <QApplication>
#include <QLocale>
#include <cstdlib>

#include <gtest/gtest.h>

#ifdef MAV_WIDGETS_ASAN_BUILD
// Qt and the font libraries keep their caches to the end; the tests count their own frees.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // Numbers show the same on every machine.
  QLocale::setDefault(QLocale::c());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
