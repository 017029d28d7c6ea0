/*
 * Drives the test control through its interfaces inside real Qt windows. The fixture makes a fresh
 * control for each test, which then follows it through hosting and deletion of its widget,
 * property access by dispatch id, and the property sheet that edits it. The sheet test finds the
 * page's line edit by object name, clicks the sheet's buttons and reads the caption back from the
 * control, so sheet, page and control are checked together.
 */
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QApplication>

#include "automation/application_context.h"
#include "automation/property_page.h"
#include "runtime_fixture.h"

namespace mavtest {
namespace {

class Controls : public RegisteredServer {
protected:
  void SetUp() override {
    // Registration has to come first, because the class id is looked up in the temporary registry
    // it fills.
    RegisteredServer::SetUp();
    control = Create<ITestControl>(CLSID_TestControl);
    ASSERT_TRUE(control);
  }
  void TearDown() override {
    // As a fixture member the control would live until the fixture is destroyed, which is after
    // the leak check in the base teardown.
    control.Reset();
    RegisteredServer::TearDown();
  }
  ComPtr<ITestControl> control;
};

TEST_F(Controls, TheWidgetIsShownInAHostWindow) {
  QMainWindow host;
  auto widgetOwner = control.As<IControl>();
  ASSERT_TRUE(widgetOwner);
  QWidget* widget = widgetOwner->Widget();
  ASSERT_TRUE(widget);
  // A second call has to give the same widget, since the control keeps one and does not build
  // another per call.
  EXPECT_EQ(widgetOwner->Widget(), widget);
  // This reparents the widget, so the host and the control now both have a hold on it.
  host.setCentralWidget(widget);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_TRUE(widget->isVisible());
  // The label exists by now, so the put has to change its text as well as the stored caption.
  ASSERT_EQ(control->put_Caption("Архив"), S_OK);
  EXPECT_EQ(qobject_cast<QLabel*>(widget)->text(), "Архив");
  std::vector<CLSID> pages;
  ASSERT_EQ(widgetOwner->GetPages(&pages), S_OK);
  EXPECT_EQ(pages, std::vector<CLSID>{CLSID_TestPage});
  // The control goes first: its widget goes with it and leaves the host window.
  widgetOwner.Reset();
  // widgetOwner was a second reference to the same object. Only when this one goes too does the
  // count reach zero and the control take its label down.
  control.Reset();
  EXPECT_EQ(host.centralWidget(), nullptr);
}

TEST_F(Controls, AWidgetDeletedWithItsHostIsNotDeletedAgain) {
  auto* host = new QWidget;
  // The temporary IControl reference ends with this statement. The widget stays, because the
  // fixture still holds the control.
  QWidget* widget = control.As<IControl>()->Widget();
  widget->setParent(host);
  // Qt deletes children with their parent, so the label is gone while the control lives on.
  delete host;
  control.Reset();  // must not touch the widget
}

TEST_F(Controls, FontTravelsAsAFontObject) {
  QFont font("Arial");
  font.setPointSizeF(14);
  font.setBold(true);
  auto fontObject = CreateFontDisp(font);
  ASSERT_EQ(InvokePut(control.Get(), dispid::Font, Variant::Dispatch(fontObject.Get())), S_OK);
  Variant back;
  ASSERT_EQ(InvokeGet(control.Get(), dispid::Font, &back), S_OK);
  ASSERT_EQ(back.Type(), VT_DISPATCH);
  const QFont read = FontFromDisp(back.AsDispatch());
  EXPECT_EQ(read.family(), "Arial");
  EXPECT_EQ(read.pointSizeF(), 14.0);
  EXPECT_TRUE(read.bold());
  EXPECT_FALSE(read.italic());
  // Through its own members, by name.
  EXPECT_EQ(InvokePut(back.AsDispatch(), FindDispId(back.AsDispatch(), "italic"), Variant::Bool(true)), S_OK);
  EXPECT_TRUE(FontFromDisp(back.AsDispatch()).italic());
  // A negative size is refused by the font object, and through Invoke that arrives as
  // DISP_E_EXCEPTION.
  EXPECT_EQ(InvokePut(back.AsDispatch(), DISPID_FONT_SIZE, Variant::R8(-1)), DISP_E_EXCEPTION);
  // Colours travel as 32-bit integers.
  ASSERT_EQ(InvokePut(control.Get(), dispid::Color, Variant::I4(0x00FF8000)), S_OK);
  int32_t color = 0;
  control->get_Color(&color);
  EXPECT_EQ(color, 0x00FF8000);
}

// One sheet goes through Apply, a refused OK and an accepted OK, and each stage starts from the
// state the one before left behind.
TEST_F(Controls, ThePropertySheetReadsWritesAndAppliesItsPages) {
  ASSERT_EQ(control->put_Caption("Старая"), S_OK);
  std::vector<CLSID> pages;
  control.As<IControl>()->GetPages(&pages);
  // A page class that is not registered is left out.
  pages.push_back(MakeGuid("{00000000-1111-2222-3333-444444444444}"));
  PropertySheet sheet({control.As<IUnknown>(IID_IUnknown)}, pages, nullptr, "Свойства");
  // Two class ids went in, the test page's and the unregistered one, and one page comes out.
  ASSERT_EQ(sheet.Pages().size(), 1u);
  EXPECT_EQ(sheet.Tabs()->tabText(0), "Подпись");
  sheet.show();
  auto* edit = sheet.findChild<QLineEdit*>("CaptionEdit");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->text(), "Старая");
  QPushButton* apply = sheet.Buttons()->button(QDialogButtonBox::Apply);
  EXPECT_FALSE(apply->isEnabled());  // reading is no edit

  // setText emits textChanged, which the page passes on to Modified(), so no keystrokes are needed
  // to enable Apply.
  edit->setText("Новая");
  EXPECT_TRUE(sheet.Pages()[0]->IsModified());
  EXPECT_TRUE(apply->isEnabled());
  QTest::mouseClick(apply, Qt::LeftButton);
  QString caption;
  control->get_Caption(&caption);
  EXPECT_EQ(caption, "Новая");
  EXPECT_FALSE(apply->isEnabled());

  // A page that refuses keeps the sheet open and the object unchanged.
  edit->clear();
  // With the edit empty the page's WriteSettings returns false, so OK may neither close the sheet
  // nor forget that there are unsaved changes.
  QTest::mouseClick(sheet.Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  EXPECT_TRUE(sheet.isVisible());
  control->get_Caption(&caption);
  EXPECT_EQ(caption, "Новая");
  EXPECT_TRUE(apply->isEnabled());

  edit->setText("Последняя");
  QTest::mouseClick(sheet.Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  control->get_Caption(&caption);
  EXPECT_EQ(caption, "Последняя");
}

TEST_F(Controls, TheSheetOfAControlOpensOverTheLibrariesWindow) {
  QWidget owner;
  owner.setWindowTitle("Просмотр архивов");
  ApplicationContext::SetMainWindowHandle(WindowHandle(&owner));
  QWidget* parent = nullptr;
  QString caption;
  int tabs = -1;
  // ShowPropertySheet does not return until the sheet closes. The zero timer fires inside its
  // event loop, copies what the checks need out of the sheet and rejects it, since the sheet may
  // be gone afterwards.
  QTimer::singleShot(0, [&] {
    auto* sheet = dynamic_cast<PropertySheet*>(QApplication::activeModalWidget());
    if (!sheet) return;
    parent = sheet->parentWidget();
    caption = sheet->windowTitle();
    tabs = sheet->Tabs()->count();
    sheet->reject();
  });
  EXPECT_EQ(ShowPropertySheet(control.Get()), S_OK);
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(caption, "Просмотр архивов");
  EXPECT_EQ(tabs, 1);
  // The setting outlasts this test but owner does not, so it is cleared for whatever runs next.
  ApplicationContext::SetMainWindowHandle(0);

  // The test object does not answer for IControl, so there is nothing to ask for pages.
  auto object = Create<IUnknown>(CLSID_TestObject);
  EXPECT_EQ(ShowPropertySheet(object.Get()), E_NOINTERFACE);
}

}  // namespace
}  // namespace mavtest
