#include <QWidget>

#include "platform/notifier.h"
#include "automation/application_context.h"
#include "runtime_fixture.h"

namespace mavtest {
namespace {

class ApplicationContextTest : public LeakCheck {
protected:
  void TearDown() override {
    // Back to no window for the next test.
    while (ApplicationContext::MainWindowHandle() != 0) ApplicationContext::SetMainWindowHandle(0);
    LeakCheck::TearDown();
  }
};

TEST_F(ApplicationContextTest, TheWindowGivesParentAndTitleAndTheOldPairComesBack) {
  QWidget first, second;
  first.setWindowTitle("Просмотр архивов");
  second.setWindowTitle(QString(300, u'Ж'));
  const int32_t h1 = WindowHandle(&first), h2 = WindowHandle(&second);

  ApplicationContext::SetMainWindowHandle(h1);
  EXPECT_EQ(ApplicationContext::MainWindowHandle(), h1);
  EXPECT_EQ(ApplicationContext::DialogParent(), &first);
  EXPECT_EQ(ApplicationContext::Title(), "Просмотр архивов");
  EXPECT_EQ(mav::ApplicationTitle(), "Просмотр архивов");

  ApplicationContext::SetMainWindowHandle(h2);
  EXPECT_EQ(ApplicationContext::DialogParent(), &second);
  EXPECT_EQ(ApplicationContext::Title(), QString(255, u'Ж'));

  ApplicationContext::RestoreMainWindowHandle();
  EXPECT_EQ(ApplicationContext::MainWindowHandle(), h1);
  EXPECT_EQ(ApplicationContext::DialogParent(), &first);
  EXPECT_EQ(ApplicationContext::Title(), "Просмотр архивов");
}

TEST_F(ApplicationContextTest, AnUnknownHandleIsKeptAndChangesNothingElse) {
  QWidget window;
  window.setWindowTitle("Хост");
  ApplicationContext::SetMainWindowHandle(WindowHandle(&window));
  ApplicationContext::SetMainWindowHandle(0x51234);
  EXPECT_EQ(ApplicationContext::MainWindowHandle(), 0x51234);
  EXPECT_EQ(ApplicationContext::DialogParent(), nullptr);
  EXPECT_EQ(ApplicationContext::Title(), "Хост");
}

}  // namespace
}  // namespace mavtest
