// The view-parameter dialog, its settings frame and pickers, and the interval frames, over a
// storage of the server and a view control that keeps its settings.
#include "viewcontrol/config_view_data.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTextCharFormat>
#include <QToolButton>

#include <fstream>
#include <iterator>
#include <optional>

#include "admin/view_group_forms.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "event_loop.h"
#include "fake_view_control.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "storage_fixture.h"
#include "test_paths.h"
#include "viewcontrol/popup_edit.h"

using namespace mavArc;
namespace tlb = Mavarc_tlb;
using mav::test::FakeStorageObject;
using mav::test::FakeViewControl;
using mav::test::MakeObject;

namespace {

// StartWriteData and StopWriteData get the same id, so TearDown ends the session that WriteEvent
// began.
constexpr char kGuid[] = "{00000000-0000-0000-0000-000000000060}";
// Short names keep the expected rows of five pickers readable. N also serves as input: a control
// whose group name is N opens with no group chosen.
const QString N = kNotChosenGroup;
const QString All = kAllParameters;

// Omitted parts are zero, so At(2024, 3, 1) is midnight at the start of that day and At(2024, 3,
// 1, 12) is its noon.
mav::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return mav::EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// Reads the five pickers in index order, so one comparison covers the names, their shifts to the
// left and the placeholders behind them.
QStringList Texts(const TfrConfigViewData& frame) {
  QStringList texts;
  for (int i = 0; i < 5; ++i) texts << frame.Picker(i)->text();
  return texts;
}

// The settings of a control over a fresh storage; the clock stands in summer.
class ViewSettingsTest : public ::testing::Test {
protected:
  // The application has to exist before a test builds a widget. IsThrowError goes off once the
  // storage is open, so later failures show in results and messages. If the opening fails, the
  // test body is skipped but TearDown still runs.
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    storage.IsThrowError = false;
    storageObject = MakeObject<FakeStorageObject>(&storage);
    control = MakeObject<FakeViewControl>();
    // The control gets a bare pointer here; the reference that keeps the object alive stays in
    // storageObject, a member of the fixture.
    control->storage = storageObject.Get();
  }
  // The writing session ends before the storage closes. The flag is set just when StartWriteData
  // succeeded, so a test that wrote nothing skips the first step.
  void TearDown() override {
    if (writing) storage.StopWriteData(kGuid);
    storage.Close();
  }
  // Events have no period, so this archive offers its kind whatever period the control is set to.
  void AddEvents() {
    ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 0, "", false, false, tprDay));
  }
  // An hourly archive with period count 1: a control with TypePeriod tpHour and Period 1 finds its
  // counters here, and no other periodic kind.
  void AddCounters() {
    ASSERT_TRUE(storage.getListPeriodicArc()->AddToStorage("Часовой", taPeriodicCounter, tpHour, 1, 1100, 30, false, 0,
                                                           "", 300, false, false, tprDay));
  }
  // Creates the parameter and opens the writing session at the first call and reuses both later,
  // so a test can write several events in a row. A failed ASSERT leaves just this helper and not
  // the calling test, which therefore has to check that the data arrived.
  void WriteEvent(mav::TDateTime time) {
    if (!par) par = storage.getListPar()->AddToStorage("Параметр", "P1", 1, 0, 0, 0, false, "");
    ASSERT_NE(par, nullptr);
    if (!writing) writing = storage.StartWriteData(kGuid, false, false);
    auto* events = storage.getListNoPeriodicArc()->GetArcOverType(taEvent);
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->AddRecordEvent(par, time, 0, 1, TmavOPCQuality(), time, 0, false, false), 0)
        << storage.LastErrorMessage;
  }
  // Gives the texts alone, in the order they were reported, so a test can compare the whole list
  // and notice an extra message as well as a missing one.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    return texts;
  }

  // The order of the members matters: they are destroyed from the last to the first. The control
  // and the storage object go before the storage they point to, and each guard goes before the
  // clock or notifier it refers to.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::ManualClock clock{At(2024, 7, 15, 10, 30)};
  mav::ScopedClock clockGuard{clock};
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier notifierGuard{notifier};
  mav::com::ComPtr<FakeStorageObject> storageObject;
  mav::com::ComPtr<FakeViewControl> control;
  // Filled by the first WriteEvent and shared by the later ones, so that all events of a test
  // belong to one parameter.
  TmavArcPar* par = nullptr;
  bool writing = false;
};

}  // namespace

// Names are split at "||", trimmed and put into the pickers from the left. Reading joins the
// chosen names and skips placeholders, but a picker with "all parameters" outweighs the rest: "A
// || Все параметры || B" is shown as three entries and read back as "all parameters" alone.
TEST(ViewSettingsNames, SetAndGetNameViewGroup) {
  mav::test::EnsureApplication();
  struct Case {
    QString set;
    QStringList shown;
    QString get;
  };
  // Two rows are easy to confuse: an empty name means all parameters, while the placeholder as a
  // name means nothing chosen and reads back as empty. A blank part keeps its picker, so "A ||  ||
  // C" shows C in the third place but is read as "A || C". Names beyond the fifth are dropped.
  const Case cases[] = {
      {"", {All, N, N, N, N}, All},
      {"A || B || C", {"A", "B", "C", N, N}, "A || B || C"},
      {"  A || B  ", {"A", "B", N, N, N}, "A || B"},
      {N, {N, N, N, N, N}, ""},
      {"Все параметры || A", {All, "A", N, N, N}, All},
      {"A || Все параметры || B", {"A", All, "B", N, N}, All},
      {"A ||  || C", {"A", N, "C", N, N}, "A || C"},
      {"1 || 2 || 3 || 4 || 5 || 6 || 7", {"1", "2", "3", "4", "5"}, "1 || 2 || 3 || 4 || 5"},
  };
  // One frame takes all the rows in turn, so a row also shows that nothing is left over from the
  // one before: after three names, "A || B" must bring the third picker back to the placeholder.
  TfrConfigViewData frame;
  for (const auto& c : cases) {
    frame.SetNameViewGroup(c.set);
    EXPECT_EQ(Texts(frame), c.shown) << c.set.toStdString();
    EXPECT_EQ(frame.GetNameViewGroup(), c.get) << c.set.toStdString();
  }
  // A disabled picker is left out.
  frame.SetNameViewGroup("A || B || C");
  frame.Picker(1)->setEnabled(false);
  EXPECT_EQ(frame.GetNameViewGroup(), "A || C");
}

// Delete clears the whole name when the caret stands at the end of a remembered text, or anywhere
// with Ctrl or Shift held; the names behind then move left. With the caret inside a name a plain
// Delete removes one character: "Abc" with the caret at 1 becomes "Ac" and B stays where it is.
TEST(ViewSettingsPickers, DeleteAndBackspace) {
  mav::test::EnsureApplication();
  struct Case {
    const char* name;
    QString names;
    int picker;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int caret;  // -1: at the end
    // When this is not empty, the text is typed at the end and the caret field is not used.
    QString typedFirst;
    QStringList shown;
  };
  const Case cases[] = {
      {"delete on an untouched picker closes up", "A || B", 0, Qt::Key_Delete, {}, -1, "", {"B", N, N, N, N}},
      {"delete on the last name", "A || B", 1, Qt::Key_Delete, {}, -1, "", {"A", N, N, N, N}},
      {"delete skips placeholders", "A || <не выбранa> || C", 0, Qt::Key_Delete, {}, -1, "", {"C", N, N, N, N}},
      {"first picker falls back to all parameters", "A", 0, Qt::Key_Delete, {}, -1, "", {All, N, N, N, N}},
      {"ctrl+delete anywhere clears", "A || B || C", 1, Qt::Key_Delete, Qt::ControlModifier, 0, "", {"A", "C", N, N, N}},
      {"shift+delete clears", "Abc || B", 0, Qt::Key_Delete, Qt::ShiftModifier, 1, "", {"B", N, N, N, N}},
      {"delete inside a name edits it", "Abc || B", 0, Qt::Key_Delete, {}, 1, "", {"Ac", "B", N, N, N}},
      {"backspace edits an untouched name", "Abc || B", 0, Qt::Key_Backspace, {}, -1, "", {"Ab", "B", N, N, N}},
      {"placeholder is not edited", "A", 1, Qt::Key_Backspace, {}, -1, "", {"A", N, N, N, N}},
      {"all parameters is not edited", "", 0, Qt::Key_Backspace, {}, -1, "", {All, N, N, N, N}},
      {"typed text becomes the remembered one", "A || B", 0, Qt::Key_Delete, {}, -1, "x", {"B", N, N, N, N}},
  };
  for (const auto& c : cases) {
    // A fresh frame for each row, because the remembered texts live in the frame and would carry
    // over into the next row.
    TfrConfigViewData frame;
    frame.SetNameViewGroup(c.names);
    PopupEdit* picker = frame.Picker(c.picker);
    if (!c.typedFirst.isEmpty()) {
      picker->lineEdit()->setCursorPosition(static_cast<int>(picker->text().size()));
      QTest::keyClicks(picker->lineEdit(), c.typedFirst);
      // Typing makes the text the remembered one; moving the caret away makes it touched.
      picker->lineEdit()->setCursorPosition(0);
      picker->lineEdit()->setCursorPosition(static_cast<int>(picker->text().size()));
    } else {
      picker->lineEdit()->setCursorPosition(c.caret < 0 ? static_cast<int>(picker->text().size()) : c.caret);
    }
    // In the row that types first, the picker holds "Ax" with the caret at the end, where Delete
    // has no character to remove. The new text counts as remembered, so the whole name goes and B
    // moves to the first place.
    QTest::keyClick(picker->lineEdit(), c.key, c.modifiers);
    EXPECT_EQ(Texts(frame), c.shown) << c.name;
  }
}

TEST(ViewSettingsPickers, EmptyTextClearsAndClosesUp) {
  mav::test::EnsureApplication();
  TfrConfigViewData frame;
  frame.SetNameViewGroup("A || B || C");
  frame.Picker(1)->setText("");
  // The key reaches an edit that is already empty, so there is no character to remove; the picker
  // is cleared all the same and C moves from the third place to the second.
  QTest::keyClick(frame.Picker(1)->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(Texts(frame), (QStringList{"A", "C", N, N, N}));
  // The remembered texts move together with the shown ones. An emptied picker shows the
  // placeholder but remembers an empty string.
  EXPECT_EQ(frame.RememberedText(1), "C");
  EXPECT_EQ(frame.RememberedText(2), "");
}

// A periodic kind can be ticked just when the storage has an archive of that kind with the chosen
// period; events need only their own archive. The storage holds hourly counters and events, so
// those two boxes are enabled and the other kinds are not.
TEST_F(ViewSettingsTest, KindAvailabilityFollowsThePeriod) {
  AddCounters();
  AddEvents();
  control->TypePeriod = tlb::tpHour;
  control->Period = 1;
  TfrConfigViewData frame;
  frame.LoadFromControl(control.Get());
  EXPECT_FALSE(frame.cbShowPeriodicAnalogs->isEnabled());
  EXPECT_TRUE(frame.cbShowPeriodicCounters->isEnabled());
  EXPECT_TRUE(frame.cbShowEvents->isEnabled());
  EXPECT_FALSE(frame.cbShowNoPeriodicAnalogs->isEnabled());
  EXPECT_FALSE(frame.cbShowNoPeriodicCounters->isEnabled());
  EXPECT_FALSE(frame.cbShowLogBookOG->isEnabled());
  EXPECT_TRUE(frame.cbShowGraphics->isEnabled());
  EXPECT_EQ(frame.peListArcPeriods->text().toStdString(), mavArcGetStrPeriod(tpHour, 1));
  // Ticked but unavailable: saved as not shown.
  EXPECT_TRUE(frame.cbShowPeriodicAnalogs->isChecked());
  frame.SaveToControl(control.Get());
  EXPECT_FALSE(control->Show[0]);
  EXPECT_TRUE(control->Show[1]);
  EXPECT_TRUE(control->Show[4]);
  EXPECT_FALSE(control->Show[2]);
  EXPECT_TRUE(control->Show[6]);

  // No archive has a period of one minute, so the period text falls back to "no period" and the
  // counters go off too. Events have no period and stay available.
  frame.SetPeriod(tpMinute, 1);
  frame.UpdateKindAvailability();
  EXPECT_EQ(frame.peListArcPeriods->text(), kNoPeriod);
  EXPECT_FALSE(frame.cbShowPeriodicCounters->isEnabled());
  EXPECT_TRUE(frame.cbShowEvents->isEnabled());
}

TEST_F(ViewSettingsTest, LoadEditAndOkWriteTheControl) {
  AddEvents();
  // A summer range: the round trip through the dialog leaves it as it was.
  control->BeginDateViewRead = ShiftDateTimeToDateTime(At(2024, 7, 10, 8, 15), tpNone, true);
  control->EndDateViewRead = ShiftDateTimeToDateTime(At(2024, 7, 12, 17, 45, 30), tpNone, true);
  // Saving puts the dialog's dates through ShiftDateTimeToDateTime, so loading has to undo that
  // shift. The values are kept here to catch a shift that is left out or applied twice; a winter
  // date might not show it.
  const double begin = control->BeginDateViewRead, end = control->EndDateViewRead;
  control->NameViewGroup = "A || B";
  control->IsActive = true;
  {
    TfrmConfigViewData dialog(control.Get(), true, true, true);
    EXPECT_EQ(dialog.windowTitle(), "Параметры просмотра данных");
    ASSERT_NE(dialog.frConfigViewData->MainInterval(), nullptr);
    EXPECT_EQ(dialog.frConfigViewData->MainInterval()->title(), "Временной интервал просмотра");
    EXPECT_TRUE(dialog.btnOK->isEnabled());
    dialog.btnOKClick();
    EXPECT_EQ(dialog.ModalResult(), mrOk);
  }
  EXPECT_DOUBLE_EQ(control->BeginDateViewRead, begin);
  EXPECT_DOUBLE_EQ(control->EndDateViewRead, end);
  EXPECT_EQ(control->NameViewGroup, "A || B");
  EXPECT_EQ(control->TypeQueryDateTime, tlb::tqdRangeTime);
  EXPECT_EQ(control->Reloads, 1);

  // The other two kinds of interval, edited and written.
  struct Case {
    int kind;
    tlb::TmavArcEnumTypeQueryDateTime type;
  };
  // Each pass opens a new dialog on what the previous one wrote. All fields are set in both
  // passes, also those the chosen kind disables, since code can change a disabled widget. Months
  // count from zero in the list and from one in the control: index 1 is saved as 2, February.
  for (const Case c : {Case{2, tlb::tqdLastTime}, Case{3, tlb::tqdLastMonth}}) {
    TfrmConfigViewData dialog(control.Get(), true, true, true);
    TfrViewOverPeriodDate* frame = dialog.frConfigViewData->MainInterval();
    frame->SelectKind(c.kind);
    frame->seCountLastPeriod->setValue(5);
    frame->cbTypeLastPeriod->setCurrentIndex(3);
    frame->cbMonth->setCurrentIndex(1);
    frame->edtYear->setValue(2023);
    dialog.btnOKClick();
    EXPECT_EQ(control->TypeQueryDateTime, c.type);
  }
  EXPECT_EQ(control->LastCountTime, 5);
  EXPECT_EQ(control->LastTypeTime, tlb::tpDay);
  EXPECT_EQ(control->LastMonth, 2);
  EXPECT_EQ(control->LastYear, 2023);
  // Loading shows them again.
  TfrConfigViewData frame;
  // A frame without a dialog loads the same settings, and the kind it finds decides which fields
  // are enabled: with kind 3 the month can be changed and the begin date cannot.
  frame.LoadFromControl(control.Get());
  EXPECT_EQ(frame.MainInterval()->Kind(), 3);
  EXPECT_EQ(frame.MainInterval()->cbMonth->currentIndex(), 1);
  EXPECT_EQ(frame.MainInterval()->edtYear->value(), 2023);
  EXPECT_TRUE(frame.MainInterval()->cbMonth->isEnabled());
  EXPECT_FALSE(frame.MainInterval()->cbBeginDate->isEnabled());
}

TEST_F(ViewSettingsTest, OkRefusesWithoutConnectionOrKinds) {
  AddEvents();
  control->NameViewGroup = "A";
  TfrmConfigViewData dialog(control.Get(), false, true, true);
  // No kind ticked.
  for (QCheckBox* b : {dialog.frConfigViewData->cbShowPeriodicAnalogs, dialog.frConfigViewData->cbShowPeriodicCounters,
                       dialog.frConfigViewData->cbShowEvents, dialog.frConfigViewData->cbShowNoPeriodicAnalogs,
                       dialog.frConfigViewData->cbShowNoPeriodicCounters, dialog.frConfigViewData->cbShowLogBookOG})
    b->setChecked(false);
  // The dialog has already loaded "A". If a refused OK still wrote its settings, this marker would
  // be replaced by "A".
  control->NameViewGroup = "unchanged";
  dialog.btnOKClick();
  EXPECT_EQ(dialog.ModalResult(), mrNone);
  ASSERT_EQ(Messages(), std::vector<std::string>{kBadFilter.toStdString()});
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
  EXPECT_EQ(control->NameViewGroup, "unchanged");

  notifier.Clear();
  // With a kind ticked again, the filter no longer stands in the way, and the lost connection is
  // the one reason left for the refusal.
  dialog.frConfigViewData->cbShowEvents->setChecked(true);
  storage.Close();
  dialog.btnOKClick();
  EXPECT_EQ(dialog.ModalResult(), mrNone);
  EXPECT_EQ(Messages(), std::vector<std::string>{kNotConnected.toStdString()});
  EXPECT_EQ(control->NameViewGroup, "unchanged");

  // After a failed opening the database server's reason, with the database's place, goes below.
  notifier.Clear();
  EXPECT_FALSE(storage.Open("", "/nonexistent-mav-storage", "", "", ""));
  // Drops whatever the failed opening itself reported, so that the count of one below concerns the
  // message of the OK button alone.
  notifier.Clear();
  dialog.btnOKClick();
  EXPECT_EQ(dialog.ModalResult(), mrNone);
  ASSERT_EQ(Messages().size(), 1u);
  const std::string text = Messages()[0];
  // The first line has to be the plain text about the missing connection, with the reason starting
  // on the next line. Without a line break find gives npos and the whole text is compared; the
  // check below then fails, as it looks for the break.
  EXPECT_EQ(text.substr(0, text.find('\n')), kNotConnected.toStdString());
  EXPECT_NE(text.find("\nНет соединения с базой данных \"localhost:/nonexistent-mav-storage/mavArcStorage.gdb\": "),
            std::string::npos)
      << text;
}

TEST_F(ViewSettingsTest, OkStartsDisabledWithoutAGroup) {
  AddEvents();
  control->NameViewGroup = "";
  {
    TfrmConfigViewData dialog(control.Get(), false, true, true);
    EXPECT_EQ(dialog.frConfigViewData->Picker(0)->text(), All);
    EXPECT_TRUE(dialog.btnOK->isEnabled());
  }
  // Unlike an empty name, which loads as "all parameters" and can be accepted at once, the
  // placeholder leaves all five pickers unchosen.
  control->NameViewGroup = N;
  TfrmConfigViewData dialog(control.Get(), false, true, true);
  EXPECT_FALSE(dialog.btnOK->isEnabled());
  // Typing a name enables it.
  PopupEdit* picker = dialog.frConfigViewData->Picker(1);
  QTest::keyClicks(picker->lineEdit(), "X");
  EXPECT_TRUE(dialog.btnOK->isEnabled());
  // The letter is appended to the placeholder and does not replace it; the result is no longer the
  // placeholder itself, which is enough to count as a name.
  EXPECT_EQ(dialog.frConfigViewData->RememberedText(1), N + "X");
}

TEST_F(ViewSettingsTest, DialogSizesWithoutFilterAndPeriod) {
  AddEvents();
  control->NameViewGroup = "A";
  // The last two flags decide whether the filter and the period are shown. Hiding the filter takes
  // 100 off the height and hiding the period a further 20, hence 120 for the bare dialog; the
  // width stays the same.
  TfrmConfigViewData full(control.Get(), false, true, true);
  TfrmConfigViewData noFilter(control.Get(), false, false, true);
  TfrmConfigViewData bare(control.Get(), false, false, false);
  EXPECT_EQ(full.height() - noFilter.height(), 100);
  EXPECT_EQ(full.height() - bare.height(), 120);
  EXPECT_EQ(full.width(), bare.width());
  // isHidden tells whether a widget was hidden on purpose. isVisible would not do here: it is
  // false for every child of a dialog that has not been shown.
  EXPECT_TRUE(bare.frConfigViewData->gbFilter->isHidden());
  EXPECT_TRUE(bare.frConfigViewData->peListArcPeriods->isHidden());
  EXPECT_TRUE(bare.frConfigViewData->lPeriod->isHidden());
  EXPECT_EQ(bare.frConfigViewData->gbGroupPeriod->title(), "");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(bare.frConfigViewData->Picker(i)->isHidden());
  EXPECT_EQ(full.frConfigViewData->gbGroupPeriod->title(), "Группа и период данных");

  full.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&full));
  // The picture is meant for a person to look at; the test itself only requires that the grab gave
  // an image.
  const QImage shot = full.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save((QString::fromUtf8(MAV_VIEWCONTROL_SHOT_DIR) + "/config_view_data.png"));
}

TEST_F(ViewSettingsTest, PopupSizeAndPositionAreKept) {
  AddEvents();
  control->NameViewGroup = "A";
  control->IsSaveStateToRegistry = true;
  const std::string title = mav::ApplicationTitle();
  // The dialog's name occurs twice in the full path of the position: this key ends with it, and
  // the place is kept in a subkey of the same name. The popup size lies one level higher, directly
  // under the title.
  const std::string key = "Software\\MAV\\ArcProgram\\" + title + "\\frmConfigViewData";
  {
    TfrmConfigViewData dialog(control.Get(), false, true, true);
    EXPECT_EQ(dialog.LayoutKey(), key);
    // Only the first picker is resized, yet the next dialog has to give the size to all five: it
    // is one common setting. It is written when the dialog is destroyed, which is why the dialog
    // has a block of its own and the registry is read after it.
    dialog.frConfigViewData->Picker(0)->setPopupSize(QSize(520, 333));
    dialog.move(40, 50);
  }
  auto config = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\" + title);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ReadInteger("PopupViewGroupsWidth"), 520);
  EXPECT_EQ(config->ReadInteger("PopupViewGroupsHeight"), 333);
  auto place = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, key + "\\frmConfigViewData");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->ReadInteger("Left"), 40);
  EXPECT_EQ(place->ReadInteger("Top"), 50);
  {
    TfrmConfigViewData dialog(control.Get(), false, true, true);
    EXPECT_EQ(dialog.pos(), QPoint(40, 50));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dialog.frConfigViewData->Picker(i)->popupSize(), QSize(520, 333));
  }
  // A title that is no key name keeps nothing.
  mav::SetApplicationTitle("Цех\\2");
  {
    TfrmConfigViewData dialog(control.Get(), false, true, true);
    EXPECT_EQ(dialog.LayoutKey(), "");
  }
  // The title belongs to the whole process, so it is put back before later tests build their keys
  // from it.
  mav::SetApplicationTitle(title);
  // A backslash separates keys, so a title taken as it is would have made a key "Цех" with a
  // subkey "2". Its absence shows that closing the dialog stored nothing either.
  EXPECT_FALSE(mav::Registry::KeyExists(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Цех"));
}

// A place saved on a screen this session lacks, or damaged into absurd numbers, opens the dialog
// on the screen, and only a place on the screen is saved again.
TEST_F(ViewSettingsTest, AStoredPlaceOffTheScreenComesBackOntoIt) {
  AddEvents();
  control->NameViewGroup = "A";
  control->IsSaveStateToRegistry = true;
  const std::string key =
      "Software\\MAV\\ArcProgram\\" + mav::ApplicationTitle() + "\\frmConfigViewData\\frmConfigViewData";
  // The large numbers still fit in an int, whose limit is 2147483647, so they are read back as
  // ordinary coordinates and have to be rejected by their position.
  for (const QPoint stored : {QPoint(3000, 100), QPoint(-1000000000, -1000000000), QPoint(1000000000, 1000000000)}) {
    SCOPED_TRACE(stored.x());
    {
      // The block lets go of the key before the dialog opens and reads it.
      auto place = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, key, true);
      place->WriteInteger("Left", stored.x());
      place->WriteInteger("Top", stored.y());
    }
    {
      TfrmConfigViewData dialog(control.Get(), false, true, true);
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      const QRect area = dialog.screen()->availableGeometry();
      // The frame with its title bar has to be on the screen, not just the content. Its size is
      // known once the window is exposed, hence the wait above.
      EXPECT_TRUE(area.contains(dialog.frameGeometry()))
          << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y() << " in " << area.width() << "x"
          << area.height();
    }
    const auto place = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, key);
    ASSERT_TRUE(place);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A value that was not saved reads as -1, which lies outside an area starting at 0, 0, so a
    // missing entry fails here just as a bad one does.
    EXPECT_TRUE(area.contains(QPoint(place->ReadInteger("Left", -1), place->ReadInteger("Top", -1))));
  }
}

// A damaged settings file of the user opens the dialog all the same, centred; nothing is written
// into the damaged file.
TEST_F(ViewSettingsTest, ADamagedSettingsFileOpensTheDialogWithItsDefaults) {
  AddEvents();
  control->NameViewGroup = "A";
  control->IsSaveStateToRegistry = true;
  const std::string file = mav::Registry::FilePath(mav::RegistryRoot::CurrentUser);
  // The whole content is kept and put back at the end. If there is no file yet, this stays empty.
  std::string kept;
  {
    std::ifstream in(file, std::ios::binary);
    kept.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The section header has no closing bracket and the file ends inside it.
  const std::string damaged = "MAVREG 1\n[Software\\MAV\n";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  {
    // The optional lets the constructor run inside ASSERT_NO_THROW while the dialog outlives that
    // statement. It is destroyed at the end of the block, when it would save its place, and the
    // file is read again after that.
    std::optional<TfrmConfigViewData> dialog;
    ASSERT_NO_THROW(dialog.emplace(control.Get(), false, true, true));
    const QRect area = dialog->screen()->availableGeometry();
    // Centres are whole pixels, so an odd difference between the sizes of the screen and the
    // dialog may leave them one apart.
    EXPECT_LE(std::abs(dialog->geometry().center().x() - area.center().x()), 1);
  }
  std::string after;
  {
    std::ifstream in(file, std::ios::binary);
    after.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(after, damaged);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << kept;
}

// A popup opens on the screen beside its picker, at least as wide as the picker, wherever the
// dialog stands.
TEST_F(ViewSettingsTest, PopupStaysOnTheScreen) {
  AddEvents();
  AddCounters();
  control->NameViewGroup = "A";
  TfrmConfigViewData dialog(control.Get(), false, true, true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QRect area = dialog.screen()->availableGeometry();
  struct Case {
    const char* name;
    bool low;
  };
  for (const Case c : {Case{"low", true}, Case{"high", false}}) {
    SCOPED_TRACE(c.name);
    // QRect::bottom() is the last row inside the area, so one is added before the height is taken
    // off. With an area of 1080 rows from 0 and a frame of 500, the dialog goes to 580 and fills
    // the rows 580 to 1079. There is then no room below it, and at the top none above.
    dialog.move(area.left(), c.low ? area.bottom() + 1 - dialog.frameGeometry().height() : area.top());
    QCoreApplication::processEvents();
    for (PopupEdit* picker : {dialog.frConfigViewData->peListArcPeriods, dialog.frConfigViewData->Picker(0)}) {
      SCOPED_TRACE(picker->objectName().toStdString());
      picker->DroppedDown();
      ASSERT_TRUE(picker->isPopupVisible());
      const QRect popup = picker->popupFrame()->geometry();
      // The picker's corner is mapped to screen coordinates, so that it can be compared with the
      // popup's geometry.
      const QRect edit(picker->mapToGlobal(QPoint(0, 0)), picker->size());
      EXPECT_TRUE(area.contains(popup)) << popup.y() << "+" << popup.height() << " in " << area.height();
      // The popup may open above or below, but must not cover the field it belongs to.
      EXPECT_FALSE(popup.intersects(edit));
      EXPECT_GE(popup.width(), picker->width());
      picker->ClosePopup();
    }
  }
}

TEST_F(ViewSettingsTest, GroupPopupChoosesAName) {
  AddEvents();
  control->NameViewGroup = N;
  TfrmConfigViewData dialog(control.Get(), false, true, true);
  dialog.show();
  EXPECT_FALSE(dialog.btnOK->isEnabled());
  PopupEdit* picker = dialog.frConfigViewData->Picker(1);
  picker->DroppedDown();
  ASSERT_NE(dialog.frConfigViewData->ViewGroupsForm(), nullptr);
  EXPECT_TRUE(picker->isPopupVisible());
  // The popup shows the form's content panel and not the form itself, so the form can stay in the
  // frame and lend its panel.
  EXPECT_EQ(picker->popupControl(), dialog.frConfigViewData->ViewGroupsForm()->ContentPanel());
  // A choice fills the picker, closes the popup and enables OK.
  dialog.frConfigViewData->ViewGroupsForm()->setSelectedNameGroup(All);
  // Marking the name changes nothing in the picker yet; this step confirms it. The second picker
  // now holds "all parameters" while the first is still unchosen, and that one entry makes the
  // whole group name "all parameters".
  dialog.frConfigViewData->ViewGroupsForm()->ActionSelect();
  EXPECT_EQ(picker->text(), All);
  EXPECT_EQ(dialog.frConfigViewData->RememberedText(1), All);
  EXPECT_FALSE(picker->isPopupVisible());
  EXPECT_TRUE(dialog.btnOK->isEnabled());
  EXPECT_EQ(dialog.frConfigViewData->GetNameViewGroup(), All);
  // The same form serves the next picker.
  PopupEdit* other = dialog.frConfigViewData->Picker(2);
  other->DroppedDown();
  // A widget has one parent, so opening the popup of another picker moves the panel there; it can
  // be shown in one popup at a time.
  EXPECT_EQ(dialog.frConfigViewData->ViewGroupsForm()->ContentPanel()->parentWidget(), other->popupFrame());
  other->ClosePopup();
  // The periods list opens at a click on the read-only picker.
  QTest::mouseClick(dialog.frConfigViewData->peListArcPeriods->lineEdit(), Qt::LeftButton);
  EXPECT_NE(dialog.frConfigViewData->PeriodsForm(), nullptr);
  EXPECT_TRUE(dialog.frConfigViewData->peListArcPeriods->isPopupVisible());
  EXPECT_TRUE(dialog.frConfigViewData->peListArcPeriods->lineEdit()->isReadOnly());
  dialog.frConfigViewData->peListArcPeriods->ClosePopup();

  // Without a connection an active control says so.
  TfrConfigViewData frame;
  // The frame is loaded while the storage is still open, so the connection is missed at the
  // drop-down and not during loading.
  frame.LoadFromControl(control.Get());
  storage.Close();
  control->IsActive = true;
  frame.Picker(0)->DroppedDown();
  EXPECT_EQ(Messages(), std::vector<std::string>{kNotConnected.toStdString()});
  EXPECT_FALSE(frame.Picker(0)->isPopupVisible());
}

// ---------------------------------------------------------------------------------------------
// Interval frames

namespace {

// Stands in for the settings frame: it answers the interval frame's questions about storage, kinds
// and period, and records what it is told, one entry in reopened for each re-opening with its
// outcome. The storage may stay null, as in the test of the main interval.
struct TestOwner : TIntervalFrameOwner {
  TmavArcIBStorage* storage = nullptr;
  int modified = 0;
  std::vector<bool> reopened;
  std::set<TmavArcEnumTypeArc> kinds{taEvent};
  TmavArcIBStorage* GetStorage() const override { return storage; }
  std::set<TmavArcEnumTypeArc> GetShownKinds() const override { return kinds; }
  TmavArcEnumTypePeriod GetTypePeriod() const override { return tpNone; }
  int GetPeriod() const override { return 0; }
  void IntervalModified() override { ++modified; }
  void ReserveReopened(bool connected) override { reopened.push_back(connected); }
};

}  // namespace

TEST(ViewIntervalMain, DatesCoupleAndButtonsMove) {
  mav::test::EnsureApplication();
  mav::ManualClock clock(At(2024, 3, 1, 12));
  mav::ScopedClock guard(clock);
  TestOwner owner;
  TfrViewOverPeriodDate frame(&owner, nullptr);
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 1));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 1, 23, 59, 59));
  // The list of months counts from zero, so March is 2.
  EXPECT_EQ(frame.cbMonth->currentIndex(), 2);
  EXPECT_EQ(frame.edtYear->value(), 2024);
  EXPECT_EQ(frame.cbTypeLastPeriod->currentIndex(), 0);
  EXPECT_EQ(frame.btnToday->toolTip(), "За сегодня");
  EXPECT_EQ(frame.btnPrevDay->toolTip(), "На день назад");
  EXPECT_FALSE(frame.seCountLastPeriod->isEnabled());

  // The test asks for growth and not for an exact number, since one change may move both dates and
  // report more than once.
  const int before = owner.modified;
  // The new begin, 5 March 06:00, lies after the old end, 1 March 23:59:59, so the end moves to
  // the last millisecond of the begin's day.
  frame.SetBeginDate(At(2024, 3, 5, 6));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 5, 23, 59, 59, 999));
  EXPECT_GT(owner.modified, before);
  // The reverse case: an end before the begin pulls the begin to midnight of the end's day, and
  // the 06:00 set above is dropped.
  frame.SetEndDate(At(2024, 3, 2, 10));
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 2));

  // Both dates move back by one day and keep their times, so the end goes from 2 March 10:00 to 1
  // March 10:00. The second click takes the begin from 1 March to 29 February.
  frame.btnPrevDayClick();  // across the leap day
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 1));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 1, 10));
  frame.btnPrevDayClick();
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 2, 29));

  frame.SetBeginDate(At(2024, 5, 1));
  frame.btnTodayClick();
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 1));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 1, 23, 59, 59));

  frame.SelectKind(2);
  EXPECT_TRUE(frame.rbLast->isChecked());
  EXPECT_TRUE(frame.seCountLastPeriod->isEnabled());
  EXPECT_FALSE(frame.btnToday->isEnabled());
  EXPECT_FALSE(frame.cbMonth->isEnabled());
}

namespace {

// A storage opened on reserve copies (there are none: every re-opening fails).
class ViewIntervalReserveTest : public ViewSettingsTest {
protected:
  // The base class comes first, as it makes the application and the temporary folder. With
  // IsThrowError off, a failed re-opening is reported to the owner as false. The owner needs its
  // storage before a test builds a frame, because the constructor already asks for it.
  void SetUp() override {
    ViewSettingsTest::SetUp();
    reserve.IsThrowError = false;
    reserve.setDatabaseNamePath(temp.Dir());
    reserve.setIsConnectToMainStorage(false);
    owner.storage = &reserve;
  }
  TmavArcIBStorage reserve;
  TestOwner owner;
};

}  // namespace

TEST_F(ViewIntervalReserveTest, PeriodRulesAndOneReopening) {
  clock.SetNow(At(2024, 3, 15, 9));
  TfrViewOverDate frame(&owner, nullptr);
  EXPECT_EQ(frame.Mediator(), &reserve);
  EXPECT_EQ(frame.RsrvPath, temp.Dir());
  // Day: yesterday.
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 14));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 14, 23, 59, 59, 999));
  EXPECT_EQ(frame.ReopenCount, 0);

  // Index 0 is the day, 1 the month and 2 the year. The range is built around yesterday, 14 March,
  // and so covers the whole of March.
  frame.SetPeriodIndex(1);
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 1));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 31, 23, 59, 59, 999));
  EXPECT_EQ(frame.btnPrevDay->toolTip(), "На месяц назад");
  EXPECT_EQ(frame.btnToday->toolTip(), "За текущий месяц");
  EXPECT_EQ(frame.ReopenCount, 1);
  // The reserve storage keeps the period and dates it was asked for even though the opening
  // failed.
  EXPECT_EQ(reserve.RsrvTypePeriod, tprMonth);
  EXPECT_DOUBLE_EQ(reserve.RsrvBeginDate, At(2024, 3, 1));
  EXPECT_EQ(owner.reopened, std::vector<bool>{false});

  // A begin in another month: the end follows to its last second, one re-opening.
  frame.SetBeginDate(At(2024, 2, 10));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 2, 29, 23, 59, 59));
  EXPECT_EQ(frame.ReopenCount, 2);
  EXPECT_DOUBLE_EQ(reserve.RsrvBeginDate, At(2024, 2, 10));
  EXPECT_DOUBLE_EQ(reserve.RsrvEndDate, At(2024, 2, 29, 23, 59, 59));

  // Same dates and period: nothing re-opened.
  frame.ApplyReservePeriod();
  EXPECT_EQ(frame.ReopenCount, 2);

  // The end in another month moves the begin to its first day.
  frame.SetEndDate(At(2024, 4, 3, 12));
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 4, 1));
  EXPECT_EQ(frame.ReopenCount, 3);

  // With the month period this button selects a whole month and does not shift the dates: the end
  // was 3 April 12:00 and becomes the last second of 31 March.
  frame.btnPrevDayClick();
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 1));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 31, 23, 59, 59));
  EXPECT_EQ(frame.ReopenCount, 4);

  // Day period.
  frame.SetPeriodIndex(0);
  EXPECT_EQ(frame.ReopenCount, 5);
  // One day back gives 13 March, which shows that choosing the day period had returned to
  // yesterday, 14 March; a begin kept at 1 March would have led to 29 February.
  frame.btnPrevDayClick();
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 13));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 13, 23, 59, 59));
  EXPECT_EQ(frame.ReopenCount, 6);
  // In this frame the button goes to yesterday, not to the current day, in line with the range the
  // frame starts with.
  frame.btnTodayClick();
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2024, 3, 14));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2024, 3, 14, 23, 59, 59));
  EXPECT_EQ(frame.ReopenCount, 7);

  // Under the lock: several changes, one re-opening; the buttons do nothing.
  frame.Lock();
  frame.SetBeginDate(At(2024, 1, 5));
  frame.SetEndDate(At(2024, 1, 5, 20));
  frame.btnTodayClick();
  frame.btnPrevDayClick();
  EXPECT_EQ(frame.ReopenCount, 7);
  // Unlocking re-opens once for the dates as they now stand. The begin is still 5 January, so
  // neither button pressed under the lock has moved it.
  frame.Unlock();
  EXPECT_EQ(frame.ReopenCount, 8);
  EXPECT_DOUBLE_EQ(reserve.RsrvBeginDate, At(2024, 1, 5));
}

// On 1 January yesterday belongs to the previous year, so the year period and its button both give
// 2023. The range has milliseconds in its end when the period is chosen, but ends on a whole
// second when a button sets it.
TEST_F(ViewIntervalReserveTest, YearPeriodOnTheFirstOfJanuary) {
  clock.SetNow(At(2024, 1, 1, 9));
  TfrViewOverDate frame(&owner, nullptr);
  frame.SetPeriodIndex(2);
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2023, 1, 1));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2023, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(frame.btnToday->toolTip(), "За текущий год");
  frame.btnTodayClick();
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2023, 1, 1));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2023, 12, 31, 23, 59, 59));
  frame.btnPrevDayClick();
  EXPECT_DOUBLE_EQ(frame.BeginDate(), At(2022, 1, 1));
  EXPECT_DOUBLE_EQ(frame.EndDate(), At(2022, 12, 31, 23, 59, 59));
  EXPECT_EQ(reserve.RsrvTypePeriod, tprYear);
}

TEST_F(ViewIntervalReserveTest, LoadedThroughTheSettingsFrame) {
  // Detach hands the reference over to the control's bare pointer, so the test itself has to
  // release it at the end.
  control->storage = MakeObject<FakeStorageObject>(&reserve).Detach();
  // Set before loading, because the frame takes its period from the storage: the month here
  // becomes index 1 in the interval.
  reserve.setRsrvTypePeriod(tprMonth);
  control->BeginDateViewRead = At(2024, 2, 1);
  control->EndDateViewRead = At(2024, 2, 29, 23, 59, 59);
  TfrConfigViewData frame;
  frame.InDialog = true;
  frame.LoadFromControl(control.Get());
  TfrViewOverDate* interval = frame.ReserveInterval();
  ASSERT_NE(interval, nullptr);
  EXPECT_EQ(interval->PeriodIndex(), 1);
  EXPECT_DOUBLE_EQ(interval->BeginDate(), At(2024, 2, 1));
  // The period and both dates are loaded, yet the storage is re-opened once and not after every
  // step.
  EXPECT_EQ(interval->ReopenCount, 1);
  // The re-opening failed: the pickers and kinds are off.
  EXPECT_FALSE(frame.Picker(0)->isEnabled());
  EXPECT_FALSE(frame.cbShowEvents->isEnabled());
  interval->SetBeginDate(At(2024, 3, 1));
  frame.SaveToControl(control.Get());
  EXPECT_DOUBLE_EQ(control->BeginDateViewRead, ShiftDateTimeToDateTime(At(2024, 3, 1), tpNone, true));
  // Gives back the reference taken by Detach and clears the pointer, so that the control is not
  // left pointing to a released object.
  control->storage->Release();
  control->storage = nullptr;
}

TEST_F(ViewIntervalReserveTest, NoMediatorStopsTheLoading) {
  // Names under .invalid are reserved and do not resolve, so the mediator storage cannot be
  // created on that host.
  reserve.setComputerName("no-such-host.invalid");
  control->storage = MakeObject<FakeStorageObject>(&reserve).Detach();
  TfrConfigViewData frame;
  try {
    frame.LoadFromControl(control.Get());
    ADD_FAILURE() << "loaded without a mediator";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Ошибка создания хранилища-посредника");
  }
  // The failed loading leaves no half-built interval behind, neither in the frame's pointer nor
  // among its child widgets, and no dates have reached the reserve storage.
  EXPECT_EQ(frame.IntervalFrame(), nullptr);
  EXPECT_EQ(frame.findChildren<TfrViewOverDate*>().size(), 0);
  EXPECT_DOUBLE_EQ(reserve.RsrvBeginDate, 0);
  control->storage->Release();
  control->storage = nullptr;
}

TEST_F(ViewSettingsTest, CalendarShowsDaysWithDataBold) {
  AddEvents();
  WriteEvent(At(2024, 7, 3, 10));
  WriteEvent(At(2024, 7, 9, 22));
  // Confirms that the storage itself reports data for that day, so a failure below points to the
  // calendar and not to the writing.
  ASSERT_TRUE(storage.IsHasStorageDataOverDate(At(2024, 7, 3), {taEvent}, tpNone, 0));
  TfrConfigViewData frame;
  frame.LoadFromControl(control.Get());
  auto* calendar = qobject_cast<TmavDataCalendar*>(frame.MainInterval()->cbBeginDate->calendarWidget());
  ASSERT_NE(calendar, nullptr);
  // Setting the month already on view has no effect in QCalendarWidget, and July may be on view
  // because of the clock. Going to June first makes the step to July a real change of page, at
  // which the days are marked.
  calendar->setCurrentPage(2024, 6);
  calendar->setCurrentPage(2024, 7);
  // The whole month is checked, so a bold day without data fails as well as a plain day with it.
  for (int day = 1; day <= 31; ++day) {
    const bool bold = calendar->dateTextFormat(QDate(2024, 7, day)).fontWeight() == QFont::Bold;
    EXPECT_EQ(bold, day == 3 || day == 9) << day;
  }
  // Another kind shown only: no day is bold.
  frame.cbShowEvents->setChecked(false);
  // The page is turned away and back after each change of the kinds, so that July is marked again
  // for the kinds now ticked.
  calendar->setCurrentPage(2024, 8);
  calendar->setCurrentPage(2024, 7);
  EXPECT_NE(calendar->dateTextFormat(QDate(2024, 7, 3)).fontWeight(), QFont::Bold);
  frame.cbShowEvents->setChecked(true);
  calendar->setCurrentPage(2024, 8);
  calendar->setCurrentPage(2024, 7);
  calendar->resize(320, 240);
  const QImage shot = calendar->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save((QString::fromUtf8(MAV_VIEWCONTROL_SHOT_DIR) + "/calendar_bold_days.png"));
}

// The calendar of the interval's dates names months and days in Russian, as the rest of the
// windows, whatever the machine's language.
TEST(ViewCalendar, NamesMonthsInRussian) {
  const QLocale before;
  // The default locale is English just while the calendar is constructed, then goes back at once
  // so that other tests keep theirs. A calendar that took its language from the default would show
  // "December".
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TmavDataCalendar calendar;
  QLocale::setDefault(before);
  calendar.setCurrentPage(2026, 12);
  // This is the name Qt itself gives to the month button inside QCalendarWidget; the assertion
  // stops the test if the button cannot be found by it.
  auto* month = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
  ASSERT_NE(month, nullptr);
  // The standalone form is the one for a month without a day; Russian uses another ending inside a
  // full date.
  EXPECT_EQ(month->text().toStdString(),
            QLocale(QLocale::Russian, QLocale::Russia).standaloneMonthName(12).toStdString());
  // In the United States the week begins on Sunday, so Monday shows that the week too follows the
  // Russian locale.
  EXPECT_EQ(calendar.firstDayOfWeek(), Qt::Monday);
  calendar.resize(320, 240);
  calendar.grab().save((QString::fromUtf8(MAV_VIEWCONTROL_SHOT_DIR) + "/calendar_russian.png"));
}
