/*
 * Checks the layer between the program's windows and Qt: dialog results, message boxes, guarded
 * actions, choosers, saved window placement and stored colours. Tests of boxes install a recording
 * notifier and read back what it was given; only one opens a real QMessageBox. Tests of saved
 * state point the registry at a temporary directory, so they share no stored values. Placement is
 * checked both as plain arithmetic on rectangles and on real windows, for which the program also
 * starts itself again with two screens.
 */
#include "admin/dialog_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "platform/registry.h"
#include "registry_fixture.h"
#include "two_screens.h"

using namespace mavArc;

namespace {

class DialogFrameTest : public ::testing::Test {
protected:
  // The title is global and serves both as the default box caption and as part of the registry
  // key, so it is cleared after each test.
  void SetUp() override { mav::SetApplicationTitle("Тест окон"); }
  void TearDown() override { mav::SetApplicationTitle(""); }
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
};

}  // namespace

TEST_F(DialogFrameTest, ModalResultsAreTheProgramsValues) {
  struct Case {
    std::function<void(TmavArcDialog&)> close;
    int result;
  };
  const Case cases[] = {
      {[](TmavArcDialog& d) { d.reject(); }, mrCancel},
      {[](TmavArcDialog& d) { d.close(); }, mrCancel},
      {[](TmavArcDialog& d) { d.accept(); }, mrOk},
      {[](TmavArcDialog& d) { d.SetModalResult(mrYes); }, mrYes},
      {[](TmavArcDialog& d) { d.SetModalResult(mrNo); }, mrNo},
  };
  for (const Case& c : cases) {
    TmavArcDialog dialog;
    // ShowModal blocks, so the closing is queued beforehand and runs inside its event loop. The
    // result mrNone must not end the loop; the case's own action does that.
    QTimer::singleShot(0, &dialog, [&] {
      dialog.SetModalResult(mrNone);  // keeps it open
      c.close(dialog);
    });
    EXPECT_EQ(dialog.ShowModal(), c.result);
    EXPECT_EQ(dialog.ModalResult(), c.result);
  }
}

TEST_F(DialogFrameTest, BoxesCarryCaptionOwnerModalityAndAnswer) {
  QWidget owner;
  mavArcShowError(&owner, "Ошибка");
  // One answer is queued for three questions. The first takes it; the last comes back with
  // IDCANCEL, the default button passed to it.
  notifier.QueueAnswer(mav::IDNO);
  EXPECT_FALSE(mavArcAskYesNo(nullptr, "Удалить?", mav::IDNO));
  EXPECT_TRUE(mavArcAskYesNo(nullptr, "Удалить?"));
  EXPECT_EQ(mavArcMessageBox(&owner, "Сохранить?", mav::MessageKind::Question, mav::MB_YESNOCANCEL, mav::IDCANCEL,
                             false, "Свой заголовок"),
            mav::IDCANCEL);

  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].text, "Ошибка");
  EXPECT_EQ(messages[0].caption, "Тест окон");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  EXPECT_EQ(messages[0].owner, &owner);
  EXPECT_TRUE(messages[0].taskModal);
  EXPECT_EQ(messages[1].buttons, mav::MB_YESNO);
  EXPECT_EQ(messages[1].defaultButton, mav::IDNO);
  EXPECT_EQ(messages[1].owner, nullptr);
  EXPECT_EQ(messages[3].caption, "Свой заголовок");
  EXPECT_FALSE(messages[3].taskModal);
}

TEST_F(DialogFrameTest, QtNotifierShowsAMessageBox) {
  TmavQtNotifier qtNotifier;
  mav::ScopedNotifier useQt{qtNotifier};
  QWidget owner;
  owner.show();
  QString seenTitle, seenText;
  QAbstractButton* seenDefault = nullptr;
  bool appModal = false;
  // Queued before the call because the box blocks until a button is pressed. The checks on the
  // box's buttons run in here, while it still exists. Yes is clicked although No is the default,
  // so IDYES can only come from the click.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seenTitle = box->windowTitle();
    seenText = box->text();
    seenDefault = box->defaultButton();
    appModal = box->windowModality() == Qt::ApplicationModal;
    box->button(QMessageBox::Yes)->click();
    EXPECT_EQ(seenDefault, box->button(QMessageBox::No));
  });
  EXPECT_EQ(mavArcMessageBox(&owner, "Продолжить?", mav::MessageKind::Question, mav::MB_YESNO, mav::IDNO), mav::IDYES);
  EXPECT_EQ(seenTitle, "Тест окон");
  EXPECT_EQ(seenText, "Продолжить?");
  EXPECT_TRUE(appModal);
}

TEST_F(DialogFrameTest, AThrowingActionGivesAnErrorBoxNotACrash) {
  QWidget window;
  EXPECT_FALSE(mavArcRunGuarded(&window, [] { throw std::runtime_error("Хранилище не открыто"); }));
  // The thrown int carries no text to show, so below only a non-empty message is asked for. The
  // successful action adds no message, which keeps the count at two.
  EXPECT_FALSE(mavArcRunGuarded(&window, [] { throw 42; }));
  bool ran = false;
  EXPECT_TRUE(mavArcRunGuarded(&window, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Хранилище не открыто");
  EXPECT_EQ(messages[0].caption, "Тест окон");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  EXPECT_EQ(messages[0].owner, &window);
  EXPECT_FALSE(messages[1].text.empty());
}

TEST_F(DialogFrameTest, ChoosersAreAnsweredByTheInstalledOne) {
  TmavRecordingChooser chooser;
  SetChooser(&chooser);
  // Answers are handed out in the order queued; the third request finds none left and gets
  // nullopt.
  chooser.QueueAnswer(QString("/data/reserve"));
  chooser.QueueAnswer(std::nullopt);
  EXPECT_EQ(GetChooser().ChooseFolder(nullptr, "Папка", ""), QString("/data/reserve"));
  EXPECT_EQ(GetChooser().ChooseComputer(nullptr, "Компьютер", "srv1"), std::nullopt);
  EXPECT_EQ(GetChooser().ChooseFile(nullptr, "Файл", "/tmp/a.gdb", "*.gdb", true), std::nullopt);
  // An empty start folder is replaced by the home directory, and the last argument of ChooseFile
  // turns the request into a save.
  EXPECT_EQ(chooser.Requests, (std::vector<QString>{"folder|Папка|" + QDir::homePath(), "computer|Компьютер|srv1",
                                                    "save|Файл|/tmp/a.gdb"}));
  // chooser is local, so it has to be taken out before it goes out of scope.
  SetChooser(nullptr);
  EXPECT_NE(&GetChooser(), &chooser);
}

TEST_F(DialogFrameTest, WindowStateRoundTripsThroughTheRegistry) {
  mavtest::TempDir registryDir;
  mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  TmavWindowState state("frmSelectArc");
  EXPECT_EQ(state.KeyPath(), "Software\\MAV\\ArcProgram\\Тест окон\\frmSelectArc");
  QTableWidget table(2, 3);
  table.setGeometry(40, 50, 420, 260);
  // Nothing is stored yet: the geometry reports false and the integer falls back to the given 5.
  EXPECT_FALSE(state.RestoreGeometry(&table));
  EXPECT_EQ(state.ReadInteger("ActivePage", 5), 5);
  table.horizontalHeader()->resizeSection(1, 133);
  table.horizontalHeader()->setSectionHidden(2, true);
  state.SaveGeometry(&table);
  state.WriteInteger("ActivePage", 1);
  state.SaveColumns(table.horizontalHeader(), "gridArc");

  // A new table and a new state object with the same name, so the values have to come from the
  // registry. The fallback 0 differs from the stored 1 for the same reason.
  QTableWidget again(2, 3);
  TmavWindowState reread("frmSelectArc");
  EXPECT_TRUE(reread.RestoreGeometry(&again));
  EXPECT_EQ(again.size(), table.size());
  EXPECT_EQ(reread.ReadInteger("ActivePage", 0), 1);
  reread.RestoreColumns(again.horizontalHeader(), "gridArc");
  EXPECT_EQ(again.horizontalHeader()->sectionSize(1), 133);
  EXPECT_TRUE(again.horizontalHeader()->isSectionHidden(2));
  EXPECT_FALSE(again.horizontalHeader()->isSectionHidden(0));
}

// A stored window rectangle met with the screens: a frame that meets them keeps its place, over
// both screens or partly beyond them, as a user may leave it; one that meets none comes onto the
// nearest, cut to it (the primary, first, when both are as near). A size beyond everything the
// screens span is cut to it, sizes below 1 take the fallback, and the frame around the window counts.
TEST(WindowPlace, StoredRectanglesComeOntoTheScreens) {
  const QList<QRect> screens{QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)};
  struct Case {
    const char* name;
    int64_t left, top, width, height;
    QMargins frame;
    QRect expected;
  };
  // Both screens together span 2304 by 1024. Beyond both: the second is nearer, and its right edge
  // gives x = 2304 - 700 = 1604. Under the first: 32 below it but 624 left of the second, so it
  // moves up to 768 - 200 = 568. Framed: the margins make 1028 by 800, cut to 1024 by 768, which
  // leaves 1020 by 736 inside; the position is the frame's corner.
  const Case cases[] = {
      {"inside", 100, 50, 700, 400, {}, QRect(100, 50, 700, 400)},
      {"on the second screen", 1500, 200, 700, 400, {}, QRect(1500, 200, 700, 400)},
      {"across both, more on the second", 900, 0, 700, 400, {}, QRect(900, 0, 700, 400)},
      {"over both screens", 100, 50, 1800, 600, QMargins(2, 30, 2, 2), QRect(100, 50, 1800, 600)},
      {"across both, below the first", 900, 500, 700, 400, {}, QRect(900, 500, 700, 400)},
      {"half below", 100, 500, 700, 400, {}, QRect(100, 500, 700, 400)},
      {"beyond both", 3000, 100, 700, 400, {}, QRect(1604, 100, 700, 400)},
      {"under the first, beside the second", 100, 800, 300, 200, {}, QRect(100, 568, 300, 200)},
      {"far above and left", -1000000000, -1000000000, 700, 400, {}, QRect(0, 0, 700, 400)},
      {"absurd sizes", 1000000000, 1000000000, 1000000000, 1000000000, {}, QRect(1024, 0, 1280, 1024)},
      {"wider than both", 100, 50, 5000, 400, {}, QRect(0, 50, 2304, 400)},
      {"negative sizes", 10, 10, -1000000000, -5, {}, QRect(10, 10, 640, 480)},
      {"a frame with a title, left of both", -3000, 0, 1024, 768, QMargins(2, 30, 2, 2), QRect(0, 0, 1020, 736)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect got = mavArcFitRect(c.left, c.top, c.width, c.height, screens, QSize(640, 480), c.frame);
    EXPECT_EQ(got, c.expected) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
  }
  EXPECT_EQ(mavArcFitRect(5, 6, 7, 8, {}, QSize(1, 1)), QRect(5, 6, 7, 8)) << "no screen: as stored";
  EXPECT_EQ(mavArcFitRect(5000, 100, 300, 200, {QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768)}, QSize(1, 1)),
            QRect(724, 100, 300, 200))
      << "two screens alike, as a mirrored pair";
}

// A placement saved where this session has no screen comes back onto the screen.
TEST_F(DialogFrameTest, WindowStateComesBackOntoTheScreen) {
  mavtest::TempDir registryDir;
  mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QRect& stored : {QRect(area.right() + 2000, 100, 420, 260), QRect(-5000, -5000, 420, 260),
                              QRect(10, 10, area.width() + 3000, area.height() + 3000)}) {
    SCOPED_TRACE(stored.x());
    QWidget placed;
    placed.setGeometry(stored);
    TmavWindowState("frmPlaced").SaveGeometry(&placed);
    QWidget again;
    ASSERT_TRUE(TmavWindowState("frmPlaced").RestoreGeometry(&again));
    // Shown first, since the frame's size is known only once the window exists on screen. The
    // whole frame has to fit, not just the inner area.
    again.show();
    EXPECT_TRUE(area.contains(again.frameGeometry()))
        << again.frameGeometry().x() << "," << again.frameGeometry().y() << " " << again.frameGeometry().width() << "x"
        << again.frameGeometry().height() << " in " << area.width() << "x" << area.height();
  }
}

// Run by the test below as a process of its own, on two screens side by side.
TEST(WindowStateOnTwoScreens, DISABLED_RunOnTwoScreens) {
  // The DISABLED_ prefix keeps this out of ordinary runs; the skip covers a run with disabled
  // tests switched on and a different number of screens.
  if (QGuiApplication::screens().size() != 2) GTEST_SKIP() << "run by WindowStateOnTwoScreens.Placements";
  mav::SetApplicationTitle("Тест окон");
  const mav::test::SavedPlace cases[] = {
      {"over both screens", QRect(100, 50, 1800, 600), QRect()},
      {"across both, partly below", QRect(900, 500, 700, 400), QRect()},
      {"beyond the right one", QRect(5000, 100, 420, 260), mav::test::kRightScreen},
      {"under the left one", QRect(100, 2000, 420, 260), mav::test::kLeftScreen},
  };
  for (const auto& c : cases) {
    QWidget placed;
    placed.setGeometry(c.stored);
    TmavWindowState("frmPlaced").SaveGeometry(&placed);
    QWidget again;
    ASSERT_TRUE(TmavWindowState("frmPlaced").RestoreGeometry(&again)) << c.name;
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_TRUE(mav::test::PlacedAsAsked(c, again.frameGeometry()));
    // Saved back as it is shown.
    TmavWindowState("frmPlaced").SaveGeometry(&again);
    // Never shown, so its inner geometry is compared. A frame counted twice in saving or restoring
    // would show here as a shift.
    QWidget third;
    ASSERT_TRUE(TmavWindowState("frmPlaced").RestoreGeometry(&third)) << c.name;
    EXPECT_TRUE(mav::test::PlacedAsAsked(c, third.geometry()));
  }
}

// A window's placement saved over two screens comes back and is saved again as it was; one saved
// beyond them comes back onto the nearer.
TEST(WindowStateOnTwoScreens, Placements) {
  mavtest::TempDir dir;
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Qt picks its platform when the application object is created, so two screens need a new
  // process with its own environment.
  env.insert("QT_QPA_PLATFORM", mav::test::TwoScreensPlatform(dir.path().string()));
  env.insert("MAV_REGISTRY_DIR", QString::fromStdString(dir.path().string()));
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=WindowStateOnTwoScreens.DISABLED_RunOnTwoScreens"});
  ASSERT_TRUE(run.waitForFinished(60000));
  const QString out = QString::fromUtf8(run.readAll());
  EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
  // Exit code 0 is not enough: GoogleTest also returns it when the test was skipped or the filter
  // matched nothing.
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(ColorConversion, StoredColoursAndSystemColours) {
  QPalette palette;
  palette.setColor(QPalette::Base, QColor(1, 2, 3));
  palette.setColor(QPalette::Highlight, QColor(4, 5, 6));
  struct Case {
    int32_t stored;
    QColor color;
  };
  // The low byte is red: 0x00123456 gives red 0x56, green 0x34 and blue 0x12. With the top bit
  // set, the low byte selects a palette colour instead, 5 the base and 0x0D the highlight.
  const Case cases[] = {
      {0x000000FF, QColor(255, 0, 0)},
      {0x0000FF00, QColor(0, 255, 0)},
      {0x00FF0000, QColor(0, 0, 255)},
      {0x00123456, QColor(0x56, 0x34, 0x12)},
      {static_cast<int32_t>(0x80000005), QColor(1, 2, 3)},
      {static_cast<int32_t>(0x8000000D), QColor(4, 5, 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mavArcColorToQColor(c.stored, palette), c.color) << c.stored;
    // Values with the top bit set are negative as int32_t and are left out: a plain colour no
    // longer tells which system colour it came from.
    if (c.stored >= 0) EXPECT_EQ(mavArcQColorToColor(c.color), c.stored);
  }
}
