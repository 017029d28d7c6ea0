// The property pages of the view control in a property sheet, over a control that keeps its
// settings and a storage of the server.
#include "property_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <gtest/gtest.h>

#include "admin/dialog_frame.h"
#include "catalogue/aliases.h"
#include "event_loop.h"
#include "fake_view_control.h"
#include "platform/notifier.h"
#include "storage_fixture.h"
#include "viewcontrol/config_view_data.h"
#include "viewcontrol/popup_edit.h"

using namespace mav::mavarc;
namespace tlb = Mavarc_tlb;
using mav::com::ComPtr;
using mav::com::IPropertyPage;
using mav::test::FakeStorageObject;
using mav::test::FakeViewControl;
using mav::test::MakeObject;

namespace {

// Makes a fresh page of class T and hands it out by the interface the sheet takes. The word
// "template" before As is required because the type of MakeObject<T>() depends on T.
template <class T>
ComPtr<IPropertyPage> Page() {
  return MakeObject<T>().template As<IPropertyPage>();
}

// Gets back from the interface to the page class, so that a test can reach its widgets. The cast
// gives null for a page of another class, and the callers use the result unchecked, so T must
// match the class given to Page. The pointer owns nothing: keep the ComPtr alive while it is used.
template <class T>
T* As(const ComPtr<IPropertyPage>& page) {
  return dynamic_cast<T*>(page.Get());
}

class PropertyPagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Qt needs the application object before the first widget, and the pages are made of widgets.
    mav::test::EnsureApplication();
    // A fatal failure here skips the test body, but TearDown still runs and closes the storage.
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    storage.IsThrowError = false;
    ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("", mavArc::taEvent, 0, false, 0, "", false, false,
                                                             mavArc::tprDay));
    storageObject = MakeObject<FakeStorageObject>(&storage);
    control = MakeObject<FakeViewControl>();
    control->storage = storageObject.Get();
    // The view page shows this name in its first picker; the tests below compare it with "A".
    control->NameViewGroup = "A";
  }
  // Close must bear a second call: the alias test closes the storage itself before this runs.
  void TearDown() override { storage.Close(); }
  // Builds a sheet over a single selected object, the control. The pages read the control while
  // the sheet is built, so a test sets the control's starting values before calling this. The
  // tests keep their own references to the pages they pass in.
  std::unique_ptr<mav::com::PropertySheet> Sheet(std::vector<ComPtr<IPropertyPage>> pages) {
    return std::make_unique<mav::com::PropertySheet>(
        std::vector<ComPtr<mav::com::IUnknown>>{control.As<mav::com::IUnknown>()}, std::move(pages), nullptr,
        QStringLiteral("Свойства"));
  }
  // Texts alone, in the order told; the refusal test checks the kind of message separately.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    return texts;
  }

  // The order of the members matters, since they are destroyed in reverse: the control and the
  // storage object go before the storage they work on, and the guard goes before the notifier it
  // refers to.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mavArc::TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier notifierGuard{notifier};
  ComPtr<FakeStorageObject> storageObject;
  ComPtr<FakeViewControl> control;
};

}  // namespace

TEST_F(PropertyPagesTest, DataKindPagesReadAndWrite) {
  struct Case {
    ComPtr<IPropertyPage> page;
    const char* caption;
    int flag;        // index into AutoUpdate
    // Points into the control itself, so the same pointer gives the expected value before Apply
    // and the written one after it.
    int32_t* sign;   // the decimals, or null
  };
  const Case cases[] = {
      {Page<TmavArcPeriodicAnalogPP>(), "Аналоги", 0, &control->NumberSignPeriodicAnalog},
      {Page<TmavArcPeriodicCounterPP>(), "Счетчики", 1, nullptr},
      {Page<TmavArcEventPP>(), "События", 2, nullptr},
      {Page<TmavArcNoPeriodicAnalogPP>(), "Аналоги по изменению", 3, &control->NumberSignNoPeriodicAnalog},
      {Page<TmavArcNoPeriodicCounterPP>(), "Счетчики по изменению", 4, nullptr},
      {Page<TmavArcLogBookOGPP>(), "Оперативный журнал", 5, nullptr},
  };
  std::vector<ComPtr<IPropertyPage>> pages;
  for (const auto& c : cases) pages.push_back(c.page);
  // One flag differs from the rest, so a page that reads or writes a neighbour's index is noticed.
  control->AutoUpdate[2] = true;
  control->NumberSignPeriodicAnalog = 4;
  auto sheet = Sheet(pages);
  ASSERT_EQ(sheet->Pages().size(), 6u);
  for (const auto& c : cases) {
    auto* page = As<TmavArcDataKindPP>(c.page);
    EXPECT_EQ(page->Caption(), c.caption);
    EXPECT_EQ(page->cbAutoUpdate->text(), "Автообновление данных");
    EXPECT_EQ(page->cbAutoUpdate->isChecked(), control->AutoUpdate[c.flag]) << c.caption;
    // The two analog pages have a spin box for decimals; on the other four the pointer is null and
    // must be tested before use.
    EXPECT_EQ(page->seNumberSign != nullptr, c.sign != nullptr) << c.caption;
    if (c.sign) {
      EXPECT_EQ(page->seNumberSign->value(), *c.sign);
      EXPECT_EQ(page->seNumberSign->maximum(), 16);
      EXPECT_EQ(page->seNumberSign->minimum(), 0);
      EXPECT_EQ(page->seNumberSign->parentWidget()->findChild<QLabel*>()->text(), "Колличество знаков после запятой");
    }
    // Filling the widgets from the control must not count as an edit.
    EXPECT_FALSE(page->IsModified());
    page->cbAutoUpdate->toggle();
    if (page->seNumberSign) page->seNumberSign->setValue(7);
    EXPECT_TRUE(page->IsModified());
  }
  EXPECT_TRUE(sheet->Buttons()->button(QDialogButtonBox::Apply)->isEnabled());
  ASSERT_TRUE(sheet->Apply());
  for (const auto& c : cases) {
    // Each box was toggled once. Flag 2 started true and ends false; the other five started false
    // and end true.
    EXPECT_EQ(control->AutoUpdate[c.flag], c.flag != 2) << c.caption;
    if (c.sign) EXPECT_EQ(*c.sign, 7);
  }
  EXPECT_FALSE(sheet->Buttons()->button(QDialogButtonBox::Apply)->isEnabled());
}

TEST_F(PropertyPagesTest, ViewPageReadsAndAppliesThroughOneUpdate) {
  control->SortOrder = tlb::dsoDescending;
  // Active matters for the reload count at the end: the frame reloads an active control.
  control->IsActive = true;
  control->IsShowFilterPanel = true;
  auto page = Page<TmavArcViewPP>();
  auto sheet = Sheet({page});
  auto* view = As<TmavArcViewPP>(page);
  EXPECT_EQ(view->Caption(), "Параметры просмотра");
  EXPECT_EQ(view->gbSort->title(), "Сортировка столбца \"Дата и время\"");
  EXPECT_EQ(view->rbSortDateTime->checkedId(), 0);
  EXPECT_EQ(view->rbSortDateTime->button(0)->text(), "По возрастанию");
  EXPECT_FALSE(view->cbIsNoShiftDateTime->isChecked());
  EXPECT_EQ(view->cbIsNoShiftDateTime->text(), "Показывать данные в зимнем времени");
  EXPECT_TRUE(view->cbActive->isChecked());
  EXPECT_TRUE(view->cbFilterPanel->isChecked());
  EXPECT_FALSE(view->cbGroupByBox->isChecked());
  EXPECT_EQ(view->frConfigViewData->Picker(0)->text(), "A");
  EXPECT_NE(view->frConfigViewData->MainInterval(), nullptr);
  EXPECT_FALSE(page->IsModified());

  // An edit inside the frame marks the page.
  view->frConfigViewData->cbShowGraphics->setChecked(false);
  EXPECT_TRUE(page->IsModified());
  // The box is the inverse of the property: checking it writes false to IsShiftDateTime.
  view->cbIsNoShiftDateTime->setChecked(true);
  view->rbSortDateTime->button(1)->setChecked(true);
  view->cbGroupByBox->setChecked(true);
  ASSERT_TRUE(sheet->Apply());
  // Show[6] is the flag behind cbShowGraphics, cleared above.
  EXPECT_FALSE(control->Show[6]);
  EXPECT_FALSE(control->IsShiftDateTime);
  EXPECT_EQ(control->SortOrder, tlb::dsoDescending);
  EXPECT_TRUE(control->IsShowGroupByBox);
  // The properties are written between one BeginUpdate and one EndUpdate, which keeps the control
  // from reloading for each of them.
  EXPECT_EQ(control->BeginUpdates, 1);
  EXPECT_EQ(control->EndUpdates, 1);
  // The frame's reload of an active control and the one of EndUpdate; not one per property.
  EXPECT_EQ(control->Reloads, 2);
}

TEST_F(PropertyPagesTest, ConnectionPageRefusals) {
  struct Case {
    const char* name;
    bool byAlias;
    bool remote;
    QString alias, path, computer;
    const char* message;
  };
  // Each row leaves out just the value its message names. The last one gives a path, so the
  // missing computer name is what stops it.
  const Case cases[] = {
      {"no alias", true, false, "", "", "", "Псевдоним хранилища не задан"},
      {"no path", false, false, "", "", "", "Путь к файла хранилища не задан"},
      {"no computer", false, true, "", "/data", "", "Имя компьютера не задано"},
  };
  for (const auto& c : cases) {
    // The whole list of messages is compared below, so those of the previous case must go first.
    notifier.Clear();
    auto page = Page<TmavArcConnectPP>();
    auto sheet = Sheet({page});
    auto* connect = As<TmavArcConnectPP>(page);
    // Opened without an alias or a path property: read as by alias, main, local.
    EXPECT_TRUE(connect->rbFromAlias->isChecked());
    EXPECT_TRUE(connect->rbMain->isChecked());
    EXPECT_TRUE(connect->rbLocal->isChecked());
    (c.byAlias ? connect->rbFromAlias : connect->rbFromPath)->setChecked(true);
    (c.remote ? connect->rbRemote : connect->rbLocal)->setChecked(true);
    connect->edtAliasName->setText(c.alias);
    connect->edtDatabaseNamePath->setText(c.path);
    connect->edtComputerName->setText(c.computer);
    // Marks the page by hand: in the first case the buttons and texts set above equal what the
    // page opened with, so no widget changes.
    connect->Modified();
    EXPECT_FALSE(sheet->Apply()) << c.name;
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message}) << c.name;
    ASSERT_FALSE(notifier.Messages().empty());
    EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
    EXPECT_TRUE(page->IsModified());
    // A refusal comes before anything is written: "/data" of the last case does not reach the
    // storage, the connection stays open and no update of the control begins.
    EXPECT_EQ(storage.getDatabaseNamePath(), "") << c.name;
    EXPECT_TRUE(storage.getConnected());
    EXPECT_EQ(control->BeginUpdates, 0);
  }
}

TEST_F(PropertyPagesTest, ConnectionPageEnablesByWayAndType) {
  auto page = Page<TmavArcConnectPP>();
  auto sheet = Sheet({page});
  auto* connect = As<TmavArcConnectPP>(page);
  connect->rbFromAlias->setChecked(true);
  EXPECT_TRUE(connect->edtAliasName->isEnabled());
  EXPECT_FALSE(connect->edtDatabaseNamePath->isEnabled());
  EXPECT_FALSE(connect->gbTypeConnect->isEnabled());
  EXPECT_FALSE(connect->edtComputerName->isEnabled());
  connect->rbFromPath->setChecked(true);
  connect->rbRemote->setChecked(true);
  EXPECT_FALSE(connect->edtAliasName->isEnabled());
  // The computer name needs both choices, by path and remote; going back to local disables it
  // again.
  EXPECT_TRUE(connect->edtComputerName->isEnabled());
  connect->rbLocal->setChecked(true);
  EXPECT_FALSE(connect->edtComputerName->isEnabled());

  // The folder chooser starts at "/" for an empty path, else at the path.
  mavArc::TmavRecordingChooser chooser;
  // The chooser is set globally and is a local of this test, so it must be taken out again before
  // the test ends.
  mavArc::SetChooser(&chooser);
  chooser.QueueAnswer(QStringLiteral("/srv/archive"));
  connect->edtDatabaseNamePath->clear();
  connect->edtDatabaseNamePathPropertiesButtonClick();
  EXPECT_EQ(connect->edtDatabaseNamePath->text(), "/srv/archive");
  // An answer without a value stands for a cancelled dialog: the edit keeps its text.
  chooser.QueueAnswer(std::nullopt);
  connect->edtDatabaseNamePathPropertiesButtonClick();
  EXPECT_EQ(connect->edtDatabaseNamePath->text(), "/srv/archive");
  chooser.QueueAnswer(QStringLiteral("server2"));
  connect->edtComputerNamePropertiesButtonClick();
  EXPECT_EQ(connect->edtComputerName->text(), "server2");
  mavArc::SetChooser(nullptr);
  // Two folder requests and one for the computer. The start folder follows the last "|" of a
  // request: "/" after the edit was cleared, then "/srv/archive" from the first answer.
  ASSERT_EQ(chooser.Requests.size(), 3u);
  EXPECT_TRUE(chooser.Requests[0].endsWith("|/")) << chooser.Requests[0].toStdString();
  EXPECT_TRUE(chooser.Requests[1].endsWith("|/srv/archive")) << chooser.Requests[1].toStdString();

  // Local with an old computer name left: an empty name is written.
  connect->edtDatabaseNamePath->setText(QString::fromStdString(temp.Dir()));
  ASSERT_TRUE(sheet->Apply());
  // The edit still holds "server2" from the chooser; the choice of local decides, not the text.
  EXPECT_EQ(storage.getComputerName(), "");
  EXPECT_EQ(control->BeginUpdates, 1);
  EXPECT_EQ(control->EndUpdates, 1);
}

TEST_F(PropertyPagesTest, AliasChangeReconnectsTheMainStorageAndReloadsTheViewPage) {
  mav::test::TempStorage second;
  auto* alias = new mavArc::TmavArcAlias(nullptr, "ViewPagesSecond", second.Dir(), "");
  // The alias goes into the list of the storage under test, where its name can be found when the
  // page is applied.
  storage.getListAliases()->Add(alias);
  auto connectPage = Page<TmavArcConnectPP>();
  auto viewPage = Page<TmavArcViewPP>();
  auto sheet = Sheet({connectPage, viewPage});
  auto* connect = As<TmavArcConnectPP>(connectPage);
  auto* view = As<TmavArcViewPP>(viewPage);
  ASSERT_EQ(view->frConfigViewData->Picker(0)->text(), "A");

  connect->rbFromAlias->setChecked(true);
  connect->edtAliasName->setText("ViewPagesSecond");
  // Changed after the view page has loaded "A", so "B" can appear in its picker only if the page
  // reads the control again.
  control->NameViewGroup = "B";
  ASSERT_TRUE(sheet->Apply()) << Messages().size();
  EXPECT_EQ(storage.getAliasName(), "ViewPagesSecond");
  EXPECT_EQ(storage.getDatabaseNamePath(), "");
  EXPECT_TRUE(storage.getConnected()) << storage.LastErrorMessage;
  // The view page of the sheet loaded again, and stays unmodified.
  EXPECT_EQ(view->frConfigViewData->Picker(0)->text(), "B");
  EXPECT_NE(view->frConfigViewData->IntervalFrame(), nullptr);
  EXPECT_FALSE(viewPage->IsModified());
  EXPECT_FALSE(connectPage->IsModified());
  // The storage is now connected to the second directory, which is a local and goes away before
  // TearDown, so it is closed here first.
  storage.Close();
}
