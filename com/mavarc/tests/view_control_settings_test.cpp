// The view control's settings dialog and property sheet, as a host opens them: the modal windows
// are answered as a user would.
#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <functional>

#include "archive_objects_fixture.h"
#include "automation/control.h"
#include "automation/property_page.h"

namespace mavtest {
namespace {

// Runs a step on the next modal window that opens.
class NextModal {
public:
  // Polling starts at construction, so the object has to exist before the call that blocks on the
  // modal window. The step then runs inside that call.
  explicit NextModal(std::function<void(QWidget*)> step) : step_(std::move(step)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || done_) return;
      // Marked done and stopped before the step runs: the step may start a nested event loop, and
      // a further tick must not run it a second time.
      done_ = true;
      timer_.stop();
      step_(modal);
    });
    timer_.start();
  }
  // Tells a step that ran from a window that never opened, which a test could not see from the
  // return code alone.
  bool Done() const { return done_; }

private:
  std::function<void(QWidget*)> step_;
  QTimer timer_;
  bool done_ = false;
};

// Takes the first button whose text matches exactly, or null when there is none.
QPushButton* ButtonOf(QWidget* window, const QString& text) {
  for (auto* button : window->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

class ViewControlSettings : public ArchiveObjects {
protected:
  void SetUp() override {
    ArchiveObjects::SetUp();
    NoPeriodic(taEvent);
    ASSERT_EQ(CreateObject("mavArc.mavArcView", IID_ImavArcViewX, view.PutVoid()), S_OK);
    ASSERT_EQ(view->set_IStorage(storage.Get()), S_OK);
  }
  void TearDown() override {
    // The control holds the fixture's storage, so it is released before the base class tears down.
    view.Reset();
    ArchiveObjects::TearDown();
  }
  ComPtr<ImavArcViewX> view;
};

}  // namespace

TEST_F(ViewControlSettings, DialogEditsTheControl) {
  ASSERT_EQ(view->put_NameViewGroup("Все параметры"), S_OK);
  QString title;
  int height = 0;
  // Title and height are copied out here because the dialog can be examined only while the member
  // is still waiting for it.
  NextModal ok([&](QWidget* dialog) {
    title = dialog->windowTitle();
    height = dialog->height();
    for (auto* box : dialog->findChildren<QCheckBox*>())
      if (box->text() == "Графики") box->setChecked(false);
    ButtonOf(dialog, "OK")->click();
  });
  // Preset to the opposite of the expected answer, as is graphics below, so both values must come
  // from the control.
  TxModalResult result = xmrCancel;
  ASSERT_EQ(view->User_EditConfigViewData(VARIANT_TRUE, &result), S_OK) << ErrorText().toStdString();
  EXPECT_TRUE(ok.Done());
  EXPECT_EQ(title, "Параметры просмотра данных");
  EXPECT_EQ(result, xmrOk);
  VARIANT_BOOL graphics = VARIANT_TRUE;
  EXPECT_EQ(view->get_IsShowGraphics(&graphics), S_OK);
  EXPECT_EQ(graphics, VARIANT_FALSE);
  QString name;
  EXPECT_EQ(view->get_NameViewGroup(&name), S_OK);
  EXPECT_EQ(name, "Все параметры");

  // Both boxes hidden: 120 pixels lower; cancel changes nothing.
  int smaller = 0;
  NextModal cancel([&](QWidget* dialog) {
    smaller = dialog->height();
    // The first dialog left this box unticked. Ticking it and then cancelling would turn graphics
    // back on if the dialog wrote its edits before OK.
    for (auto* box : dialog->findChildren<QCheckBox*>())
      if (box->text() == "Графики") box->setChecked(true);
    ButtonOf(dialog, "Отмена")->click();
  });
  ASSERT_EQ(view->User_EditConfigViewData2(VARIANT_FALSE, &result, VARIANT_FALSE, VARIANT_FALSE), S_OK);
  EXPECT_TRUE(cancel.Done());
  EXPECT_EQ(result, xmrCancel);
  // Compares the two dialogs instead of fixed heights, so the check does not depend on the
  // absolute size that fonts and style give.
  EXPECT_EQ(height - smaller, 120);
  EXPECT_EQ(view->get_IsShowGraphics(&graphics), S_OK);
  EXPECT_EQ(graphics, VARIANT_FALSE);
}

TEST_F(ViewControlSettings, PropertySheetShowsTheEightPages) {
  QStringList tabs;
  NextModal close([&](QWidget* sheet) {
    // Without a tab widget the list stays empty and the comparison below fails, rather than the
    // step crashing inside the modal loop. The sheet is closed either way, so the call returns.
    if (auto* tab = sheet->findChild<QTabWidget*>())
      for (int i = 0; i < tab->count(); ++i) tabs << tab->tabText(i);
    sheet->close();
  });
  ASSERT_EQ(mav::com::ShowPropertySheet(view.Get()), S_OK);
  EXPECT_TRUE(close.Done());
  // The order counts as well as the names.
  EXPECT_EQ(tabs, (QStringList{"Соединение с хранилищем", "Параметры просмотра", "Аналоги", "Счетчики", "События",
                               "Аналоги по изменению", "Счетчики по изменению", "Оперативный журнал"}));
}

}  // namespace mavtest
