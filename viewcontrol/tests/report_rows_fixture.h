/*
 * Fills a storage with a small known set of archive rows, reads them back through one reader per
 * kind of archive, and lends those readers to a report through a reader source. SetUp has a fixed
 * order: catalogue entries and archives first, then the writing session, the rows, and last the
 * readers over one shared group. The expected values of a test follow from the literals written
 * there, so changing a row changes what the tests see. TearDown lets go in the opposite direction,
 * readers before group before storage.
 */
#pragma once
// A storage with rows of every kind and the six readers that read them, for the report datasets.
#include <gtest/gtest.h>

#include <memory>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/arc_result_codes.h"
#include "archive/periodic_view_read.h"
#include "catalogue/category_log_book.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "catalogue_fixture.h"
#include "platform/clock.h"
#include "viewcontrol/report_datasets.h"

namespace mav::test {

//! The readers of a fixture, or none once cleared.
class FixtureReaders : public mavArc::TmavReportReaderSource {
public:
  mavArc::TmavArcPeriodicAnalogViewRead* PeriodicAnalog() const override { return pa; }
  mavArc::TmavArcPeriodicCounterViewRead* PeriodicCounter() const override { return pc; }
  mavArc::TmavArcEventViewRead* Event() const override { return ev; }
  mavArc::TmavArcNoPeriodicAnalogViewRead* NoPeriodicAnalog() const override { return na; }
  mavArc::TmavArcNoPeriodicCounterViewRead* NoPeriodicCounter() const override { return nc; }
  mavArc::TmavArcLogBookOGViewRead* LogBookOG() const override { return lb; }

  // Borrowed pointers: the readers belong to the test fixture, so a copy of this source must not
  // be used after TearDown. Null stands for a kind that has no reader, and a test can set one to
  // null to get that case.
  mavArc::TmavArcPeriodicAnalogViewRead* pa = nullptr;
  mavArc::TmavArcPeriodicCounterViewRead* pc = nullptr;
  mavArc::TmavArcEventViewRead* ev = nullptr;
  mavArc::TmavArcNoPeriodicAnalogViewRead* na = nullptr;
  mavArc::TmavArcNoPeriodicCounterViewRead* nc = nullptr;
  mavArc::TmavArcLogBookOGViewRead* lb = nullptr;
};

// Fixes the day, so a row is named by its time alone and the result does not depend on the day of
// the run.
inline mav::TDateTime At(int hour, int minute, int second = 0) {
  return mav::EncodeDateTime(2024, 6, 12, hour, minute, second, 0);
}

//! Readers over the rows below. Periodic analog: 10:00 P1 1.0, P2 2.0; 10:20 P1 3.5 (filling
//! 0x0102). Periodic counter: 10:00 C1 4294967295; 10:10 C1 1 (filling 0x0305). Events, values and
//! logbook records between 10:00 and 10:05 (see SetUp).
class ReportRowsTest : public TwoStoragesTest {
protected:
  // StartWriteData and StopWriteData must be given the same identifier.
  static constexpr char kGuid[] = "{6C0B2F57-4A3D-4C0E-9E51-2D7B7A5B1E11}";

  void SetUp() override {
    TwoStoragesTest::SetUp();
    // Inserted by plain SQL before the storages open. The %s inside the text would show up if the
    // text were used as a format instead of being copied; code 5 is the one the bad-quality rows
    // below carry.
    temp.Execute("INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\", \"Comment\") VALUES (5, 'Five', 'Пять %s');\n");
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    // With throwing switched off, failures are seen in the results of the calls, which is why the
    // steps below are asserted.
    storage.IsThrowError = false;
    using namespace mavArc;
    // Names exist for codes 0 and 1 alone. P1 is tied to this group below, while P2 and C1 get
    // group 0, so the same code can be read with and without a name.
    const int states = storage.getListEventStates()->AddToStorageGroupState("Выключатель", 0);
    ASSERT_GT(states, 0);
    TmavArcEventState* state = storage.getListEventStates()->GetEventStateOverId(states);
    state->getListEventRefStates()->AddToStorageRefState("Отключен", 0);
    state->getListEventRefStates()->AddToStorageRefState("Включен", 1);
    // Category 2 gets a name and 3 does not; the two logbook records below use one of each.
    ASSERT_GT(storage.getListCategoryLogBookOG()->AddToStorage(2, "Важное"), 0);
    p1 = storage.getListPar()->AddToStorage("Давление", "P1", 1, states, 0, 0, false, "");
    p2 = storage.getListPar()->AddToStorage("Температура", "P2", 1, 0, 0, 0, false, "");
    c1 = storage.getListPar()->AddToStorage("Счётчик", "C1", 1, 0, 0, 0, false, "");
    ASSERT_TRUE(p1 && p2 && c1) << storage.LastErrorMessage;
    TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
    for (TmavArcEnumTypeArc type : {taEvent, taNoPeriodicAnalog, taNoPeriodicCounter, taLogBookOG})
      ASSERT_TRUE(book->AddToStorage("", type, 0, false, 30, "", false, false, tprDay));
    TmavArcPeriodicArc* analogs = storage.getListPeriodicArc()->AddToStorage(
        "", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "", 300, false, false, tprDay);
    TmavArcPeriodicArc* counters = storage.getListPeriodicArc()->AddToStorage(
        "", taPeriodicCounter, tpMinute, 1, 1100, 30, false, 0, "", 300, false, false, tprDay);
    ASSERT_TRUE(analogs && counters) << storage.LastErrorMessage;
    // Must come before the first record. The flag is set after success, so that TearDown stops a
    // session that was really started.
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
    writing = true;

    // P2 has no value at 10:20, which leaves a gap in its column. The counter goes from
    // 4294967295, the largest 32-bit value, to 1, so its unsigned difference wraps to 2.
    ASSERT_EQ(analogs->AddRecordAnalog(p1, At(10, 0), 1.0, 0, false, false), ArcWriteResult::Ok);
    ASSERT_EQ(analogs->AddRecordAnalog(p2, At(10, 0), 2.0, 0, false, false), ArcWriteResult::Ok);
    ASSERT_EQ(analogs->AddRecordAnalog(p1, At(10, 20), 3.5, 0x0102, false, false), ArcWriteResult::Ok);
    ASSERT_EQ(counters->AddRecordCounter(c1, At(10, 0), 4294967295u, 0, false, false), ArcWriteResult::Ok);
    ASSERT_EQ(counters->AddRecordCounter(c1, At(10, 10), 1u, 0x0305, false, false), ArcWriteResult::Ok);
    // Buffered records are flushed before the commit, so that the commit covers them and the
    // readers below can find them.
    for (TmavArcPeriodicArc* arc : {analogs, counters}) {
      ASSERT_TRUE(arc->FlushBuffers());
      arc->Commit();
    }

    TmavArcNoPeriodicArc* events = book->GetArcOverType(taEvent);
    TmavArcNoPeriodicArc* values = book->GetArcOverType(taNoPeriodicAnalog);
    TmavArcNoPeriodicArc* counts = book->GetArcOverType(taNoPeriodicCounter);
    TmavArcNoPeriodicArc* logbook = book->GetArcOverType(taLogBookOG);
    const TmavOPCQuality good;
    TmavOPCQuality alarmed;
    alarmed.SetBitAlarmed(true);
    const TmavOPCQuality bad(0);
    // The write time differs from the event time (10:02:00 against 10:02:30), so a mix-up of the
    // two shows in a test.
    auto w = [](int minute) { return At(10, minute, 30); };  // written half a minute later
    // For P1 the codes run 0 1, then 1 9, then 9 5: a named state, a code without a name, and
    // error code 5 under bad quality. P2 then repeats code 1 without a state group.
    ASSERT_EQ(events->AddRecordEvent_(p1->Id, At(10, 0), 0, 1, alarmed, w(0), 0, false), 0);
    ASSERT_EQ(events->AddRecordEvent_(p1->Id, At(10, 1), 1, 9, good, w(1), 0, false), 0);
    ASSERT_EQ(events->AddRecordEvent_(p1->Id, At(10, 2), 9, 5, bad, w(2), 0, false), 0);
    ASSERT_EQ(events->AddRecordEvent_(p2->Id, At(10, 3), 0, 1, good, w(3), 0, false), 0);
    // -7.9 tells truncation (-7) from rounding (-8) where a bad-quality value is turned into a
    // whole code.
    ASSERT_EQ(values->AddRecordAnalog_(p1->Id, At(10, 0), 0, 2.5, good, w(0), 0, false), 0);
    ASSERT_EQ(values->AddRecordAnalog_(p2->Id, At(10, 1), 0, -7.9, bad, w(1), 0, false), 0);
    // 4000000000 is above the signed 32-bit limit of 2147483647 and would turn into -294967296 if
    // read as signed.
    ASSERT_EQ(counts->AddRecordCounter_(p1->Id, At(10, 0), 0, 4000000000u, good, w(0), 0, false), 0);
    ASSERT_EQ(counts->AddRecordCounter_(p2->Id, At(10, 1), 0, 5, bad, w(1), 0, false), 0);
    TmavArcLogOG first(0, At(10, 4), 3, "Включение", "Щит 1", "Иванов", "Проверка", 2, "OPC.1", false, 0, "", 0, 0, 0);
    TmavArcLogOG second(0, At(10, 5), 1, "Отключение", "Щит 2", "Петров", "", 3, "OPC.2", false, 0, "", 0, 0, 0);
    ASSERT_EQ(logbook->AddRecordLog(first, false, false), 0);
    ASSERT_EQ(logbook->AddRecordLog(second, false, false), 0);
    // Acknowledges the first record alone, leaving one acknowledged and one open. Id is copied
    // after the record was added, since first was built with Id 0.
    TmavArcLogOG kvit;
    kvit.Id = first.Id;
    kvit.DateTime = first.DateTime;
    kvit.KvitDateTime = At(10, 7);
    kvit.KvitDisp = "Сидоров";
    ASSERT_EQ(logbook->KvitRecordLog(kvit, false, false), 0) << storage.LastErrorMessage;

    // The readers get a plain pointer to this group, so it has to exist before them and outlive
    // them. The periodic ones ask for one minute, the period of the archives created above.
    group = std::make_unique<TmavArcViewGroupRead>(mavArcNameGroupAllPar, &storage);
    periodicAnalog = std::make_unique<TmavArcPeriodicAnalogViewRead>(&storage, group.get(), tpMinute, 1, 0, false);
    periodicCounter = std::make_unique<TmavArcPeriodicCounterViewRead>(&storage, group.get(), tpMinute, 1, 0, false);
    event = std::make_unique<TmavArcEventViewRead>(&storage, group.get(), 0, false);
    noPeriodicAnalog = std::make_unique<TmavArcNoPeriodicAnalogViewRead>(&storage, group.get(), 0, false);
    noPeriodicCounter = std::make_unique<TmavArcNoPeriodicCounterViewRead>(&storage, group.get(), 0, false);
    logBook = std::make_unique<TmavArcLogBookOGViewRead>(&storage, group.get(), false, 0, false);
    // Set before the read, so that the periodic rows are the minutes with data and not the empty
    // ones of the two-hour range.
    periodicAnalog->setIsHideNoDataRow(true);
    periodicCounter->setIsHideNoDataRow(true);
    // The range 9:00 to 11:00 takes in the rows from 10:00 to 10:20. An empty reader stops here,
    // rather than as a puzzling failure in a test body.
    for (TmavArcViewRead* reader : Readers()) {
      reader->ReadBetweenDateTime(At(9, 0), At(11, 0));
      ASSERT_GT(RowCount(reader), 0) << storage.LastErrorMessage;
    }
  }
  // Runs even when an ASSERT ended SetUp halfway: resetting an empty pointer does nothing, and the
  // flag skips a session that never began.
  void TearDown() override {
    periodicAnalog.reset();
    periodicCounter.reset();
    event.reset();
    noPeriodicAnalog.reset();
    noPeriodicCounter.reset();
    logBook.reset();
    group.reset();
    if (writing) storage.StopWriteData(kGuid);
    TwoStoragesTest::TearDown();
  }
  std::vector<mavArc::TmavArcViewRead*> Readers() const {
    return {periodicAnalog.get(), periodicCounter.get(), event.get(), noPeriodicAnalog.get(),
            noPeriodicCounter.get(), logBook.get()};
  }
  // Copies the pointers as they are now, so it must be called after SetUp has made the readers.
  FixtureReaders AllReaders() const {
    FixtureReaders r;
    r.pa = periodicAnalog.get();
    r.pc = periodicCounter.get();
    r.ev = event.get();
    r.na = noPeriodicAnalog.get();
    r.nc = noPeriodicCounter.get();
    r.lb = logBook.get();
    return r;
  }
  // The row count is reached through two separate bases. The unchecked cast holds because a reader
  // that is not periodic is taken to be non-periodic; reader must not be null.
  static int RowCount(mavArc::TmavArcViewRead* reader) {
    if (auto* p = dynamic_cast<mavArc::TmavArcPeriodicViewRead*>(reader)) return p->getRowCount();
    return static_cast<mavArc::TmavArcNoPeriodicViewRead*>(reader)->getRowCount();
  }

  // Noon lies after the latest row. The clock is declared before the scope that refers to it, so
  // it is destroyed after that scope.
  mav::ManualClock clock{At(12, 0)};
  mav::ScopedClock scopedClock{clock};
  bool writing = false;
  mavArc::TmavArcPar* p1 = nullptr;
  mavArc::TmavArcPar* p2 = nullptr;
  mavArc::TmavArcPar* c1 = nullptr;
  std::unique_ptr<mavArc::TmavArcViewGroupRead> group;
  std::unique_ptr<mavArc::TmavArcPeriodicAnalogViewRead> periodicAnalog;
  std::unique_ptr<mavArc::TmavArcPeriodicCounterViewRead> periodicCounter;
  std::unique_ptr<mavArc::TmavArcEventViewRead> event;
  std::unique_ptr<mavArc::TmavArcNoPeriodicAnalogViewRead> noPeriodicAnalog;
  std::unique_ptr<mavArc::TmavArcNoPeriodicCounterViewRead> noPeriodicCounter;
  std::unique_ptr<mavArc::TmavArcLogBookOGViewRead> logBook;
};

}  // namespace mav::test
