// The selective-read and query-time dialogs: their checks against the earliest allowed time,
// their boxes and what they hand back.
#include "collector/server/read_dialogs.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QLabel>
#include <QRadioButton>

#include "collector/config_program_server.h"
#include "platform/clock.h"
#include "platform/notifier.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;

// Each test gets a fresh fixture, so clock, boxes and time cells never carry over. The scoped
// members come after the clock and notifier they are given and so are destroyed before them.
class ReadDialogsTest : public ::testing::Test {
protected:
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    return texts;
  }
  // Now is 12:30 on 14 March 2026, from which the end of today that the period dialog offers
  // follows: 23:59:59.999 on the same date.
  mav::ManualClock clock{EncodeDateTime(2026, 3, 14, 12, 30, 0, 0), 1000};
  mav::ScopedClock scopedClock{clock};
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scopedNotifier{notifier};
  // The expected box texts spell this moment out, so a change here has to be carried into them.
  const mav::TDateTime earliest = EncodeDateTime(2026, 3, 11, 8, 5, 7, 0);
  // The dialogs write into these cells, at opening as well as on OK, so the cells have to outlive
  // every dialog that is given them.
  mav::TDateTime begin = 0, end = 0;
};

TEST_F(ReadDialogsTest, FromTheStartToTheEndAlwaysPasses) {
  TfrmSelectedRead dialog(begin, earliest, end);
  EXPECT_EQ(dialog.windowTitle(), "Выборочное вычитывание");
  EXPECT_TRUE(dialog.rbBeginToEnd->isChecked());
  EXPECT_EQ(dialog.rbBeginToEnd->text(), "cначала до конца");
  EXPECT_FALSE(dialog.cbBeginDate->isEnabled());
  EXPECT_FALSE(dialog.cbEndDate->isEnabled());
  // The end cell holds the end of today from the opening on.
  EXPECT_TRUE(mav::SameDateTime(end, EncodeDateTime(2026, 3, 14, 23, 59, 59, 999)));
  EXPECT_TRUE(mav::SameDateTime(mavArcEditTime(dialog.cbBeginDate), earliest));

  // The slot is called directly, so no event loop runs and result() can be read straight
  // afterwards.
  dialog.OkClicked();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(mav::SameDateTime(begin, earliest));
  // OK replaces the end of today, set at opening, with the open maximum. The constant is compared
  // exactly, while times that went through an edit are compared with SameDateTime.
  EXPECT_EQ(end, mavArcMaxDateTime);
}

TEST_F(ReadDialogsTest, APeriodIsCheckedForItsOrderAndItsBegin) {
  struct Case {
    const char* name;
    mav::TDateTime from, to;
    std::string box;
  };
  // Each refused row breaks one rule only: the first begins at 08:05:06, one second too early, but
  // before its end, and the second begins well after the earliest time. The last row begins
  // exactly at the earliest time, which shows that this bound is inclusive.
  const Case cases[] = {
      {"before the earliest", earliest - 1.0 / mav::SecsPerDay, EncodeDateTime(2026, 3, 12, 0, 0, 0, 0),
       "Начало временного диапазона за пределами актуальности данных для выбранного архива/архивов.\n"
       "Начало временного диапазона должно быть не ранее 11.03.26 08:5:07"},
      {"begin after end", EncodeDateTime(2026, 3, 13, 0, 0, 0, 0), EncodeDateTime(2026, 3, 12, 0, 0, 0, 0),
       "Временной диапазон задан неверно"},
      {"fine", earliest, EncodeDateTime(2026, 3, 12, 0, 0, 0, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notifier.Clear();
    // Has to come before the dialog is built, because its constructor already fills end. The zero
    // in begin is what later shows that a refusal wrote nothing there.
    begin = end = 0;
    TfrmSelectedRead dialog(begin, earliest, end);
    dialog.rbDateTimePeriod->setChecked(true);
    EXPECT_TRUE(dialog.cbBeginDate->isEnabled());
    EXPECT_TRUE(dialog.lblTo->isEnabled());
    mavArcSetEditTime(dialog.cbBeginDate, c.from);
    mavArcSetEditTime(dialog.cbEndDate, c.to);
    dialog.OkClicked();
    if (c.box.empty()) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(Boxes().empty());
      EXPECT_TRUE(mav::SameDateTime(begin, c.from));
      EXPECT_TRUE(mav::SameDateTime(end, c.to));
      continue;
    }
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // An assertion that stops the test, since the lines below index the first box.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], c.box);
    EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
    EXPECT_EQ(begin, 0);
    EXPECT_TRUE(dialog.rbDateTimePeriod->isChecked());
  }
}

TEST_F(ReadDialogsTest, ABeginTooEarlyIsSetBackToTheEarliest) {
  TfrmSelectedRead dialog(begin, earliest, end);
  dialog.rbDateTimePeriod->setChecked(true);
  // A TDateTime counts days, so this is a whole day early: 10 March, 08:05:07.
  mavArcSetEditTime(dialog.cbBeginDate, earliest - 1);
  dialog.OkClicked();
  EXPECT_TRUE(mav::SameDateTime(mavArcEditTime(dialog.cbBeginDate), earliest));
  // The edit is not touched between the two clicks, so this one passes only because the refusal
  // put an allowed time back.
  dialog.OkClicked();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(ReadDialogsTest, TheQueryTimeOpensAtTheEarliestAndRefusesAnEarlierOne) {
  mav::TDateTime time = 0;
  {
    TfrmSetQueryDateTime dialog(time, earliest);
    EXPECT_EQ(dialog.windowTitle(), "Изменение времени запрашиваемых данных");
    EXPECT_TRUE(mav::SameDateTime(mavArcEditTime(dialog.cbQueryDate), earliest));
    dialog.OkClicked();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(mav::SameDateTime(time, earliest));
  }
  // time still holds the earliest moment from the accepted dialog, so this one also opens on an
  // allowed value before the edit is moved one second back.
  TfrmSetQueryDateTime dialog(time, earliest);
  mavArcSetEditTime(dialog.cbQueryDate, earliest - 1.0 / mav::SecsPerDay);
  dialog.OkClicked();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0],
            "Время запрашиваемых данных за пределами актуальности для выбранного архива/архивов.\n"
            "Время запрашиваемых данных должно быть не ранее 11.03.26 08:5:07");
  EXPECT_TRUE(mav::SameDateTime(mavArcEditTime(dialog.cbQueryDate), earliest));
}

TEST_F(ReadDialogsTest, TheTimesPopUpARussianCalendarStartingOnMonday) {
  TfrmSelectedRead period(begin, earliest, end);
  mav::TDateTime time = earliest;
  TfrmSetQueryDateTime query(time, earliest);
  // The list type is spelled out so that pointers to two different dialog classes convert to their
  // common base. findChildren searches the whole widget tree, so an edit added later is checked
  // too.
  for (QDialog* dialog : std::initializer_list<QDialog*>{&period, &query})
    for (QDateTimeEdit* edit : dialog->findChildren<QDateTimeEdit*>()) {
      // Stops the test when there is no popup, because Qt then returns a null calendar widget and
      // the next lines would dereference it.
      ASSERT_TRUE(edit->calendarPopup());
      EXPECT_EQ(edit->calendarWidget()->locale().language(), QLocale::Russian);
      EXPECT_EQ(edit->calendarWidget()->firstDayOfWeek(), Qt::Monday);
    }
}

}  // namespace
}  // namespace mavArc::test
