// The periods list over storages with and without archives, and the about box.
#include "viewcontrol/periods_list.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "automation/handle_table.h"
#include "catalogue_fixture.h"
#include "storage/ib_storage.h"
#include "test_paths.h"

using namespace mavArc;

namespace {

// Opens the form over the base fixture's storage and collects what it reports back: a callback
// argument in calls, and the chosen period in type and period. The tests read these members after
// acting on the form.
class ViewPeriodsListTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    // Set once the storages are open: from here a failed call is seen by its result, which is why
    // AddArchives checks what it gets and prints LastErrorMessage.
    storage.IsThrowError = false;
  }
  // Adds one archive without a period and two with different ones, so three groups result. The
  // forms are created after this call, once the rows exist.
  void AddArchives() {
    ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("События", taEvent, 30, false, 30, "", false, false,
                                                             tprDay));
    minute = storage.getListPeriodicArc()->AddToStorage("Минутный", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0,
                                                        "", 300, false, false, tprDay);
    hour = storage.getListPeriodicArc()->AddToStorage("Часовой", taPeriodicCounter, tpHour, 1, 1100, 30, false, 0, "",
                                                      300, false, false, tprDay);
    ASSERT_TRUE(minute && hour) << storage.LastErrorMessage;
  }
  std::unique_ptr<TfrmListArcPeriods> Form() {
    // The form gets the addresses of fixture members and writes the choice through them, so it
    // must not outlive the fixture; the tests hold it in a local variable.
    return std::make_unique<TfrmListArcPeriods>(
        &storage, [this](void* data) { calls.push_back(data); }, &userData, &type, &period);
  }
  // The group row of a period text.
  static QModelIndex Group(TfrmListArcPeriods& form, const std::string& period) {
    // Compared by ending because a group row shows more than the bare period text. If no group
    // fits, the index returned is invalid, which callers that click on it check first.
    for (int i = 0; i < form.vPeriods->rowCount(); ++i)
      if (form.vPeriods->item(i)->text().endsWith(QString::fromStdString(period))) return form.vPeriods->index(i, 0);
    return {};
  }

  TmavArcPeriodicArc* minute = nullptr;
  TmavArcPeriodicArc* hour = nullptr;
  // Its address alone matters: the callback must hand back this pointer.
  int userData = 0;
  TmavArcEnumTypePeriod type = tpNone;
  // Starts at -1 because 0 is a real result, written for archives without a period; -1 therefore
  // proves that nothing was written.
  int period = -1;
  std::vector<void*> calls;
};

}  // namespace

TEST_F(ViewPeriodsListTest, EmptyStorage) {
  auto form = Form();
  EXPECT_EQ(form->windowTitle(), "Периоды архивных данных");
  EXPECT_EQ(form->getDataSource()->GetRecordCount(), 0);
  EXPECT_EQ(form->vPeriods->rowCount(), 0);
  // OK is tried both by direct call and through the button. With no row to choose, neither may
  // call back or touch the period.
  form->btnOKClick();
  QTest::mouseClick(form->btnOK, Qt::LeftButton);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(period, -1);
  EXPECT_EQ(form->btnCancel->text(), "Отмена");
  EXPECT_TRUE(form->btnOK->isDefault());
}

TEST_F(ViewPeriodsListTest, ArchivesGroupedByPeriod) {
  AddArchives();
  auto form = Form();
  TmavPeriodsDS* source = form->getDataSource();
  ASSERT_EQ(source->GetRecordCount(), 3);
  // Non-periodic archives first, whatever the grouping shows.
  EXPECT_EQ(source->GetValue(0, 2, 2).toString(), "События");
  EXPECT_EQ(source->GetValue(1, 2, 2).toString(), "Минутный");
  EXPECT_EQ(source->GetValue(2, 2, 2).toString(), "Часовой");
  EXPECT_EQ(source->GetValue(1, 3, 3).toString().toStdString(), minute->getStrPeriod());
  EXPECT_EQ(source->GetValue(2, 1, 1).toString().toStdString(), hour->get_TypeArc()->NameType);
  // A column past the last one and a record past the last one both give an invalid value, not an
  // error.
  EXPECT_FALSE(source->GetValue(0, 4, 4).isValid());
  EXPECT_FALSE(source->GetValue(3, 2, 2).isValid());
  // Column 0 is a handle that resolves to the archive, never an address.
  const int handle = source->GetValue(1, 0, 0).toInt();
  EXPECT_NE(handle, 0);
  EXPECT_EQ(mav::com::HandleTable::Resolve(handle, HandleKindArchive), static_cast<void*>(minute));

  // Three groups, by period text descending.
  ASSERT_EQ(form->vPeriods->rowCount(), 3);
  for (int i = 1; i < 3; ++i)
    EXPECT_GT(form->vPeriods->item(i - 1)->data(Qt::UserRole + 1).toString(),
              form->vPeriods->item(i)->data(Qt::UserRole + 1).toString());
  // Shown: the kind and the name; hidden: the period and the handle.
  EXPECT_FALSE(form->gReriods->isColumnHidden(0));
  EXPECT_FALSE(form->gReriods->isColumnHidden(1));
  EXPECT_TRUE(form->gReriods->isColumnHidden(2));
  EXPECT_TRUE(form->gReriods->isColumnHidden(3));
  EXPECT_EQ(form->gReriods->palette().color(QPalette::Base), QColor(0xC0, 0xDC, 0xC0));

  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->grab().save(QString(MAV_VIEWCONTROL_SHOT_DIR) + "/periods_list.png");
  // A group row shows its text.
  const QModelIndex firstGroup = form->vPeriods->index(0, 0);
  // A width over 200 means the group text is not squeezed into the first column.
  EXPECT_GT(form->gReriods->visualRect(firstGroup).width(), 200);
  // OK on a group row takes the period of the group.
  const QModelIndex hourGroup = Group(*form, hour->getStrPeriod());
  ASSERT_TRUE(hourGroup.isValid());
  form->gReriods->setCurrentIndex(hourGroup);
  QTest::mouseClick(form->btnOK, Qt::LeftButton);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], &userData);
  EXPECT_EQ(type, tpHour);
  EXPECT_EQ(period, 1);

  // A double click on an archive row chooses its period.
  const QModelIndex minuteRow = form->vPeriods->index(0, 1, Group(*form, minute->getStrPeriod()));
  ASSERT_TRUE(minuteRow.isValid());
  EXPECT_EQ(minuteRow.data().toString(), "Минутный");
  // The click needs a point inside the visible part of the list, so the row is scrolled into view
  // before its rectangle is taken.
  form->gReriods->scrollTo(minuteRow);
  const QPoint at = form->gReriods->visualRect(minuteRow).center();
  QTest::mouseClick(form->gReriods->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(form->gReriods->viewport(), Qt::LeftButton, {}, at);
  // A lower bound, since the click and double click pair may report more than once; what counts is
  // the period left by the last call.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(type, tpMinute);
  EXPECT_EQ(period, 1);

  // The non-periodic group parses to no period.
  const auto before = calls.size();
  form->gReriods->setCurrentIndex(Group(*form, storage.getListNoPeriodicArc()->Get(0)->getStrPeriod()));
  form->vPeriodsDblClick();
  EXPECT_EQ(calls.size(), before + 1);
  // The earlier choice of tpMinute and 1 must be overwritten, so that choosing this group does not
  // leave the old period standing.
  EXPECT_EQ(type, tpNone);
  EXPECT_EQ(period, 0);
}

// In a popup-sized list the longest kind name is whole and the columns fit the width.
TEST_F(ViewPeriodsListTest, KindColumnFitsItsNames) {
  AddArchives();
  ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("Аналоги по изменению", taNoPeriodicAnalog, 30, false, 30,
                                                           "", false, false, tprDay));
  auto form = Form();
  // Sized before it is shown, so the columns are laid out for the narrow width from the start.
  form->resize(400, 300);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Counting the rows guards against loops that run over nothing: three archives from AddArchives
  // and the one added here make 4.
  int kinds = 0;
  for (int g = 0; g < form->vPeriods->rowCount(); ++g) {
    const QModelIndex group = form->vPeriods->index(g, 0);
    for (int r = 0; r < form->vPeriods->rowCount(group); ++r) {
      const QModelIndex kind = form->vPeriods->index(r, 0, group);
      SCOPED_TRACE(kind.data().toString().toStdString());
      ++kinds;
      EXPECT_GE(form->gReriods->visualRect(kind).width(),
                form->gReriods->fontMetrics().horizontalAdvance(kind.data().toString()));
    }
  }
  EXPECT_EQ(kinds, 4);
  EXPECT_FALSE(form->gReriods->horizontalScrollBar()->isVisible());
  form->grab().save(QString(MAV_VIEWCONTROL_SHOT_DIR) + "/periods_list_narrow.png");
}

TEST(ViewAbout, CaptionsAndModalRun) {
  TmavArcViewAbout about;
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.NameLbl->text(), "mavArcView");
  EXPECT_TRUE(about.NameLbl->font().bold());
  EXPECT_EQ(about.DescLbl->text(), "Description");
  EXPECT_EQ(about.OkBtn->text(), "OK");
  EXPECT_TRUE(about.OkBtn->isDefault());
  EXPECT_TRUE(about.CtlImage->autoRaise());
  // Queued first because exec blocks; the key arrives once the dialog's own loop is running.
  QTimer::singleShot(0, [&] { QTest::keyClick(&about, Qt::Key_Escape); });
  // Esc would normally give 0, the rejected result, but this box ends with 1 on Esc as well.
  EXPECT_EQ(about.exec(), 1);
  QTimer::singleShot(0, [] {
    // The box is created inside mavArcViewAboutBox, so the test finds it as the active modal
    // window and its button by object name.
    if (QWidget* box = QApplication::activeModalWidget()) QTest::mouseClick(box->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
  });
  mavArcViewAboutBox();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
