#pragma once
// A frame over the fake view control, with its settings in the test's registry.
#include <QAction>
#include <QMdiArea>
#include <QTest>

#include <memory>

#include "viewer/program/main_window.h"
#include "viewer_fixture.h"

namespace viewertest {

class ShellTest : public ViewerTest {
protected:
  void SetUp() override {
    ViewerTest::SetUp();
    config = std::make_unique<mavArc::TConfigProgramView>();
    config->RunShowConfigViewData = false;
  }
  void TearDown() override {
    main.reset();
    config.reset();
    ViewerTest::TearDown();
  }
  //! The frame, shown.
  mavArc::TfrmMain& Main() {
    if (!main) {
      main = std::make_unique<mavArc::TfrmMain>(*config);
      main->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }
    return *main;
  }
  //! A new window through the action, as the user opens one.
  mavArc::TfrmViewData* NewWindow() {
    const int before = static_cast<int>(Main().ViewWindows().size());
    Main().aNewView->trigger();
    const auto windows = Main().ViewWindows();
    return windows.size() > before ? windows.last() : nullptr;
  }
  //! Closes a view window and lets its deferred deletion run.
  static void Close(mavArc::TfrmViewData* window) {
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  IFakeViewControl* Fake(mavArc::TfrmViewData* window) {
    return mav::com::ComPtr<mav::com::IUnknown>(window->View().ControlInterface()).As<IFakeViewControl>().Get();
  }

  std::unique_ptr<mavArc::TConfigProgramView> config;
  std::unique_ptr<mavArc::TfrmMain> main;
};

}  // namespace viewertest
