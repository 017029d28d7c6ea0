#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#ifdef MAV_WIDGETS_ASAN_BUILD
// Qt and the font libraries keep their caches to the end; the tests count their own frees.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale::c());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
