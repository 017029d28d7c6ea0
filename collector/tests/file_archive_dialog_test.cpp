// The file-archive window offscreen over a fresh storage: the saved path scanned on opening, marks,
// the read actions and their boxes, the errors panel, and closing during a read.
#include "collector/file_archive_dialog.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "archive_files_fixture.h"
#include "collector/config_program_server.h"
#include "collector/read_controller.h"
#include "collector_fixture.h"
#include "event_loop.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;

// Drives the file-archive window through its actions, with a real storage and a temporary tree of
// controller files behind it. SetUp opens the storage, fills the tree and puts its path into the
// configuration, so opening the window is enough to scan it. A read runs to its end inside
// trigger() while the event loop still turns, which lets a zero timer close the window in the
// middle of a read. Results are checked in the grids' sources, the notifier's recorded messages
// and the storage's lists.
uint32_t At(int day, int hour, int minute) { return Short(EncodeDateTime(2026, 3, day, hour, minute, 0, 0)); }

class FilesArcFormTest : public ContextTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ContextTest::SetUp();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    // The condition is false forever, so this just turns the event loop for 300 ms; pending change
    // notices can arrive before AutoReloadObjects is switched off below.
    mav::test::WaitFor([] { return false; }, 300);
    storage.getListPeriodicArc();
    storage.getListNoPeriodicArc();
    storage.getListPar();
    storage.AutoReloadObjects = false;
    storage.WriteTimeLimit = 60000;
    context->Storage = &storage;
    // Controller 17: an analog minute file of many records (one refused) and an event file.
    std::vector<std::pair<uint32_t, std::vector<Cell>>> records;
    // 300 records one minute apart, from 09:00 to 13:59.
    for (int i = 0; i < 300; ++i) records.push_back({At(14, 9, 0) + 60 * static_cast<uint32_t>(i), {{2, 1}}});
    // This record of 1 March is the one the storage refuses, which gives the single message the
    // errors panel shows later.
    records.push_back({At(1, 9, 0), {{2, 1}}});
    tree.File("LA_00017", "000082051101.arx", AnalogConfig({{5, 1}}));
    tree.File("LA_00017", "000082051001.arx", AnalogFile(1, 1, 3, 3, At(14, 8, 0), records));
    tree.File("LA_00017", "000082021003.arx", EventFile(4, At(14, 8, 0), {{65535, At(14, 9, 0), 0, 0}}));
    tree.File("LA_00018", "000082021003.arx", EventFile(4, At(14, 8, 0), {}));
    Config().PathFilesArc = QString::fromStdString(tree.Root());
  }
  void TearDown() override {
    // The window uses the storage, so it goes first. The pointer is null when the window has
    // already been deleted, and deleting null does nothing.
    delete form.data();
    context->Storage = nullptr;
    storage.Close();
    ContextTest::TearDown();
  }
  void Open(TmavArcReadSystemStd* family = nullptr) {
    form = mavArcShowFilesArcForm(&storage, family);
    ASSERT_TRUE(form);
  }
  std::vector<std::string> Texts(mav::MessageKind kind) {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages())
      if (m.kind == kind) texts.push_back(m.text);
    return texts;
  }
  // Column 1 holds the mark: 0 for no file, 1 for all files, 2 for some.
  int Mark(int row) { return form->ServerSource()->GetValue(row, 1, 1).toInt(); }
  //! The row of a controller in the server source.
  int Row(int la) {
    // The row found is also used as an index for Reader()->Get, so the grid has to keep the
    // reader's order.
    for (int i = 0; i < form->ServerSource()->GetRecordCount(); ++i)
      if (form->ServerSource()->GetValue(i, 2, 2).toInt() == la) return i;
    return -1;
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  // Declared after temp, so it is destroyed before the folder with the database goes.
  TmavArcIBStorage storage;
  ArchiveTree tree;
  // QPointer turns null when the window is deleted, which the closing tests rely on.
  QPointer<TfrmFilesArc> form;
  const char* success = "Чтение файловых архивов успешно завершено";
  const char* question = "Чтение файловых архивов будет остановлено. Продолжить?";
};

TEST_F(FilesArcFormTest, OpeningScansTheSavedPathAndTheMarkActionsSetMarks) {
  TmavArcReadSystemStd family;
  auto* events = new TmavArcReadServerEventStd(&family, 17, 0, mavArcStdClassEvent);
  family.Add(events);
  events->Add(new TmavArcReadEventArcStd("", 3, 3, events, true));
  Open(&family);
  EXPECT_EQ(form->windowTitle(), "Чтение файловых архивов");
  EXPECT_EQ(form->PathEdit()->text().toStdString(), tree.Root());
  // A second call returns the open window instead of making another.
  EXPECT_EQ(mavArcShowFilesArcForm(&storage, &family), form.data());
  ASSERT_EQ(form->ServerSource()->GetRecordCount(), 2);
  const int row17 = Row(17), row18 = Row(18);
  // The mark pass: the event file of 17 is read on line, the analog file is not.
  EXPECT_EQ(Mark(row17), 2);
  EXPECT_EQ(Mark(row18), 0);

  // Marking a server row marks all its files.
  form->ServerGrid()->SelectSourceRow(row17);
  form->MarkSelected(true);
  EXPECT_EQ(Mark(row17), 1);
  // Unmarking one file of several: some.
  form->FileSource()->SetMaster(form->Reader()->Get(row17));
  ASSERT_EQ(form->FileSource()->GetRecordCount(), 2);
  // Rows by instance and archive number: the analog archive 1 before the events 3.
  EXPECT_EQ(form->FileSource()->GetValue(1, 2, 2).toString().toStdString(), "000082021003.arx");
  EXPECT_EQ(form->FileSource()->GetValue(1, 3, 3).toString().toStdString(), "Версия 4");
  EXPECT_EQ(form->FileSource()->GetValue(1, 4, 4).toString().toStdString(), "Создан: 14.03.26 08:00:00");
  EXPECT_EQ(form->FileSource()->GetValue(1, 5, 5).toString().toStdString(), "Экз. №0");
  EXPECT_EQ(form->FileSource()->GetValue(1, 6, 6).toString().toStdString(), "Архив №3");
  EXPECT_EQ(form->FileSource()->GetValue(0, 6, 6).toString().toStdString(), "Архив №1");
  // One of the two files stays marked, so the server's mark goes from 1 to 2.
  form->Reader()->Get(row17)->Get(0)->SetRead(false);
  EXPECT_EQ(Mark(row17), 2);
  form->aSelectAll->trigger();
  form->aMarkStopedRead->trigger();
  EXPECT_EQ(Mark(row17), 0);

  // A path without controller directories empties the grids.
  form->PathEdit()->setText(QString::fromStdString(tree.Outside()));
  emit form->PathEdit()->editingFinished();
  EXPECT_EQ(form->ServerSource()->GetRecordCount(), 0);
  EXPECT_EQ(form->FileSource()->GetRecordCount(), 0);
  // The path is saved even though it holds no controllers.
  EXPECT_EQ(Config().PathFilesArc.toStdString(), tree.Outside());
}

TEST_F(FilesArcFormTest, AScanThatFailsIsShownAndKeepsWhatWasBuilt) {
  Bytes broken = EventFile(4, 0, {});
  // One byte after the event header is no whole record, so the scan refuses the file.
  broken.push_back(0);
  tree.File("LA_00018", "000082021003.arx", broken);
  Open();
  EXPECT_EQ(Texts(mav::MessageKind::Error),
            std::vector<std::string>{"Несовместимый формат файла " + form->Reader()->Root + "/LA_00018/Archives/000082021003.arx"});
  // Controller 18 keeps its row although its file was refused.
  EXPECT_EQ(form->ServerSource()->GetRecordCount(), 2);
  EXPECT_TRUE(form->aReadAllArc->isEnabled());
}

TEST_F(FilesArcFormTest, ReadingMarkedWithNothingMarkedWarnsAndReadsNothing) {
  // No family is passed, so the scan sets no marks.
  Open();
  form->aReadStartedArc->trigger();
  EXPECT_EQ(Texts(mav::MessageKind::Warning),
            std::vector<std::string>{"Нет архивов помеченных для запуска. Отметьте архивы для запуска и повторите попытку."});
  EXPECT_TRUE(Texts(mav::MessageKind::Information).empty());
  EXPECT_EQ(storage.getListNoPeriodicArc()->GetArcOverType(taEvent), nullptr);
}

TEST_F(FilesArcFormTest, ReadingAllShowsTheErrorsPanelAndClosingItClearsTheMessages) {
  Open();
  // isVisibleTo leaves out whether the window itself is on screen.
  EXPECT_FALSE(form->ErrorPanel()->isVisibleTo(form));
  form->aReadAllArc->trigger();
  EXPECT_EQ(Texts(mav::MessageKind::Information), std::vector<std::string>{success});
  EXPECT_TRUE(form->aReadAllArc->isEnabled());
  EXPECT_EQ(form->Reader()->MessageCount(), 1);
  // The panel may appear only once the event loop turns after trigger() has returned, hence the
  // wait.
  ASSERT_TRUE(mav::test::WaitFor([&] { return form->ErrorPanel()->isVisibleTo(form); }, 2000));
  ASSERT_EQ(form->ErrorSource()->GetRecordCount(), 1);
  EXPECT_EQ(form->ErrorSource()->GetValue(0, 2, 2).toInt(), 17);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(form->ErrorSource()->GetValue(0, 5, 5).toString().toStdString().rfind(
                "Ошибка записи данных в хранилище с датой 01.03.26 09:00:00", 0),
            0u);
  form->aCloseErrors->trigger();
  EXPECT_FALSE(form->ErrorPanel()->isVisibleTo(form));
  EXPECT_EQ(form->Reader()->MessageCount(), 0);
  EXPECT_EQ(form->ErrorSource()->GetRecordCount(), 0);
  // The progress column of the analog file reached its end.
  form->FileSource()->SetMaster(form->Reader()->Get(Row(17)));
  // The column shows 100 although one of the 301 records was refused: a failed write counts as
  // progress too.
  EXPECT_EQ(form->FileSource()->GetValue(0, 8, 8).toInt(), 100);
}

TEST_F(FilesArcFormTest, ClosingDuringAReadAnsweredNoLetsTheReadGoOn) {
  Open();
  // The answer is queued first, because the question comes up inside trigger().
  notifier.QueueAnswer(mav::IDNO);
  QTimer::singleShot(0, form, [this] { form->close(); });
  form->aReadAllArc->trigger();
  EXPECT_EQ(Texts(mav::MessageKind::Warning), std::vector<std::string>{question});
  EXPECT_EQ(Texts(mav::MessageKind::Information), std::vector<std::string>{success});
  mav::test::WaitFor([] { return false; }, 50);
  ASSERT_TRUE(form);
  EXPECT_EQ(mavArcFilesArcForm(), form.data());
}

TEST_F(FilesArcFormTest, ClosingDuringAReadAnsweredYesStopsItAndTheWindowGoesAfterwards) {
  Open();
  notifier.QueueAnswer(mav::IDYES);
  bool alive = false;
  QTimer::singleShot(0, form, [&] {
    form->close();
    // The window outlives the close while the read is on the stack.
    alive = !form.isNull() && form->Reader()->getCount() == 2;
  });
  form->aReadAllArc->trigger();
  EXPECT_TRUE(alive);
  EXPECT_EQ(Texts(mav::MessageKind::Warning), std::vector<std::string>{question});
  EXPECT_TRUE(Texts(mav::MessageKind::Information).empty());
  EXPECT_EQ(storage.WriteDataCount, 0u);
  // The window is no longer handed out, although the object lives on until its deferred deletion.
  EXPECT_EQ(mavArcFilesArcForm(), nullptr);
  ASSERT_FALSE(form.isNull());
  // Tests run no event loop of their own: the deferred deletion is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  // The read stopped at its first step: nothing was written.
  EXPECT_EQ(storage.getListNoPeriodicArc()->GetArcOverType(taEvent), nullptr);
  EXPECT_EQ(storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1), nullptr);
}

}  // namespace
}  // namespace mavArc::test
