// Export between two real storages: reference data by name, every archive kind through the view
// reads and the destination's record writes, skipped and refused records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/data_rows.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "catalogue/task_book.h"
#include "catalogue/view_groups.h"
#include "platform/clock.h"
#include "storage/arc_base.h"
#include "storage/ib_storage.h"
#include "event_loop.h"
#include "storage_fixture.h"

using namespace mavArc;
using mav::EncodeDateTime;
using mav::TDateTime;

namespace {

// SetUp passes this to StartWriteData and TearDown passes it to StopWriteData, so both calls must
// go on using the same string.
constexpr char kGuid[] = "{3C1D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F}";

// Times of the tests fall in June 2024 on whole minutes: the arguments are day, hour and minute,
// so At(12, 10, 1) is 10:01 on the 12th, not one second past ten.
TDateTime At(int day, int hour, int minute) { return EncodeDateTime(2024, 6, day, hour, minute, 0, 0); }

// Holds two open storages on separate temporary databases: the source filled with tasks, a
// decoding group and five parameters, the destination with one unrelated task. The tests add
// archives and records to the source, export, and look for the results through the destination's
// own books and views.
class ExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(source.Open("", sourceDb.Dir(), "", "", "")) << source.LastErrorMessage;
    ASSERT_TRUE(dest.Open("", destDb.Dir(), "", "", "")) << dest.LastErrorMessage;
    // With throwing off, a failed call has to be noticed by its result or counters, which is why
    // the asserts print LastErrorMessage.
    source.IsThrowError = false;
    dest.IsThrowError = false;
    // The destination holds a task of its own first: the same names get other identifiers.
    ASSERT_GT(dest.getListTasks()->AddToStorage("Только приёмник"), 0);
    // This is the source's first task, while the destination already has one, so an identifier
    // copied over instead of looked up would show.
    task = source.getListTasks()->AddToStorage("Подстанция");
    spare = source.getListTasks()->AddToStorage("Резервная задача");
    ASSERT_GT(task, 0);
    ASSERT_GT(spare, 0);
    // The group comes before its decodings, which are added through its own list, and before the
    // valve parameter, which stores the group's identifier.
    group = source.getListEventStates()->AddToStorageGroupState("Клапан", 0, false);
    ASSERT_GT(group, 0);
    TmavArcListEventRefStates* refs = source.getListEventStates()->GetEventStateOverId(group)->getListEventRefStates();
    ASSERT_GE(refs->AddToStorageRefState("Закрыт", 0), 0);
    ASSERT_GE(refs->AddToStorageRefState("Открыт", 1), 0);
    TmavArcListPar* book = source.getListPar();
    // The tests recognise parameters by the codes E1, A1, C1, D1 and X1. Only the analog one has a
    // maximum and a unit, and only the valve has a decoding group, so each of these can be checked
    // at the destination on one parameter.
    valve = book->AddToStorage("Задвижка", "E1", task, group, 0, 0, false, "");
    analog = book->AddToStorage("Давление", "A1", task, 0, 10, 0, false, "МПа");
    counter = book->AddToStorage("Счётчик", "C1", task, 0, 0, 0, false, "");
    // The true here marks the parameter as deleted; the destination's copy is later checked for it
    // through DeleteRecord.
    removed = book->AddToStorage("Снятый", "D1", task, 0, 0, 0, true, "");
    unlisted = book->AddToStorage("Не выбран", "X1", task, 0, 0, 0, false, "");
    ASSERT_TRUE(valve && analog && counter && removed && unlisted) << source.LastErrorMessage;
    // Writing starts once the reference data exists and stays on for the whole test body, because
    // the tests add their records to the source's archives themselves.
    ASSERT_TRUE(source.StartWriteData(kGuid, false, false)) << source.LastErrorMessage;
  }
  void TearDown() override {
    // Writing stops before the source closes, the reverse of the order in SetUp.
    source.StopWriteData(kGuid);
    source.Close();
    dest.Close();
  }
  // The listed parameters (by their source objects).
  void List(std::initializer_list<TmavArcPar*> items) {
    for (TmavArcPar* p : items) pars.Add(p);
  }
  // Finds the destination's counterpart of a source parameter by its code and the destination's
  // own task identifier, as the source's identifiers mean nothing there. It returns null when the
  // parameter was not exported. Call it only after an export has made the task, whose pointer is
  // used unchecked.
  TmavArcPar* There(TmavArcPar* par) {
    const int32_t destTask = dest.getListTasks()->GetTaskOverName("Подстанция")->Id;
    return dest.getListPar()->GetParOverCodeAndIdTask(par->Code, destTask);
  }

  // The clock stands at noon on 12 June, later than the records the tests write. It must be
  // declared before scopedClock, which is built from it.
  mav::ManualClock clock{At(12, 12, 0)};
  mav::ScopedClock scopedClock{clock};
  mav::test::ProgramRootFixture root;
  // Members are destroyed in reverse order, so the databases declared here outlive the two
  // storages that have them open.
  mav::test::TempStorage sourceDb;
  mav::test::TempStorage destDb;
  TmavArcIBStorage source;
  TmavArcIBStorage dest;
  TmavArcListParTemplate pars{false};
  TmavArcListArcTemplate arcs{false};
  int task = 0, spare = 0, group = 0;
  TmavArcPar *valve = nullptr, *analog = nullptr, *counter = nullptr, *removed = nullptr, *unlisted = nullptr;
};

// Tasks by name, parameters by code with the destination's task, the decoding group once.
TEST_F(ExportTest, ReferenceDataGoesByName) {
  // The deleted parameter is listed on purpose: the false passed below has to keep it out even
  // though it was selected.
  List({valve, analog, removed});
  // The export runs twice so that the second pass meets its own results. If it failed to recognise
  // them, the counts at the end would be 4 decodings and 2 groups instead of 2 and 1.
  source.ExportCheckCreateListPar(&dest, &pars, false);
  source.ExportCheckCreateListPar(&dest, &pars, false);
  ASSERT_EQ(dest.TransactionCount, 0) << dest.LastErrorMessage;

  TmavArcTask* there = dest.getListTasks()->GetTaskOverName("Подстанция");
  ASSERT_NE(there, nullptr);
  EXPECT_NE(there->Id, task);
  // Made even though no exported parameter uses it.
  EXPECT_NE(dest.getListTasks()->GetTaskOverName("Резервная задача"), nullptr);

  TmavArcPar* v = There(valve);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Name, "Задвижка");
  EXPECT_EQ(There(analog)->Unit, "МПа");
  EXPECT_EQ(There(analog)->MaxValue, 10);
  EXPECT_EQ(There(removed), nullptr) << "deleted parameters stay out unless asked for";
  EXPECT_EQ(There(counter), nullptr);

  TmavArcEventState* made = dest.getListEventStates()->GetEventStateOverName("Клапан");
  ASSERT_NE(made, nullptr);
  // The reference must be the identifier the destination gave its own group, since the source's
  // number could belong to another group there.
  EXPECT_EQ(v->IdEventStates, made->Id);
  TmavArcListEventRefStates* refs = made->getListEventRefStates();
  ASSERT_EQ(refs->getCount(), 2) << "a second export adds no decodings";
  refs->set_TypeSort(0);
  std::vector<std::string> names;
  for (int i = 0; i < refs->getCount(); ++i) names.push_back(refs->Get(i)->RefName + "=" + std::to_string(refs->Get(i)->Value));
  // Sorting the texts makes the comparison independent of the order in which the list returns the
  // decodings.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Закрыт=0", "Открыт=1"}));
  // The lookup by name above returns a single object even if the group had been made twice, so
  // duplicates are counted over the whole list.
  int groups = 0;
  for (int i = 0; i < dest.getListEventStates()->getCount(); ++i)
    groups += dest.getListEventStates()->Get(i)->Name == "Клапан";
  EXPECT_EQ(groups, 1);
}

// Every kind arrives in the destination's archives of the same settings; client identifiers of
// analog and counter records become 0, events keep theirs; the logbook goes unchanged; records
// of unlisted parameters and absent periodic values are not written; deleted parameters go too.
TEST_F(ExportTest, EveryArchiveKindIsCopied) {
  TmavArcListNoPeriodicArc* npBook = source.getListNoPeriodicArc();
  TmavArcNoPeriodicArc* events = npBook->AddToStorage("", taEvent, 0, false, 0, "", false, false, tprDay);
  TmavArcNoPeriodicArc* npAnalog = npBook->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, false, tprDay);
  TmavArcNoPeriodicArc* npCounter = npBook->AddToStorage("", taNoPeriodicCounter, 0, false, 0, "", false, false, tprDay);
  TmavArcNoPeriodicArc* log = npBook->AddToStorage("", taLogBookOG, 0, false, 0, "", false, false, tprDay);
  // The period, one minute, has to match the one the periodic views ask for further down.
  TmavArcPeriodicArc* pAnalog = source.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30,
                                                                          false, 0, "", 300, false, false, tprDay);
  TmavArcPeriodicArc* pCounter = source.getListPeriodicArc()->AddToStorage("", taPeriodicCounter, tpMinute, 1, 1100,
                                                                           30, false, 0, "", 300, false, false, tprDay);
  ASSERT_TRUE(events && npAnalog && npCounter && log && pAnalog && pCounter) << source.LastErrorMessage;

  const TmavOPCQuality good(TmavOPCQuality::QualityGood);
  // The two times differ by a minute, so the check of DateTimeW tells them apart; client 5 must
  // survive the export.
  ASSERT_EQ(events->AddRecordEvent(valve, At(12, 10, 0), 0, 1, good, At(12, 10, 1), 5, false, false), 0);
  // Same archive and time range, but the parameter is not selected: if it were not filtered out,
  // the event view would show 2 rows.
  ASSERT_EQ(events->AddRecordEvent(unlisted, At(12, 10, 2), 0, 1, good, At(12, 10, 2), 5, false, false), 0);
  ASSERT_EQ(npAnalog->AddRecordAnalog(analog, At(12, 10, 0), 1.5, 2.5, good, At(12, 10, 0), 7, false, false), 0);
  ASSERT_EQ(npAnalog->AddRecordAnalog(removed, At(12, 10, 5), 0, 9.5, good, At(12, 10, 5), 7, false, false), 0);
  ASSERT_EQ(npCounter->AddRecordCounter(counter, At(12, 11, 0), 10, 20, good, At(12, 11, 0), 7, false, false), 0);
  // The numbers 3, 4, 11, 12 and 13 are all different, so a mix-up between two of the logbook's
  // fields cannot go unseen.
  TmavArcLogOG entry(0, At(12, 9, 0), 3, "Включение", "Насос 2", "Иванов", "плановое", 4, "pump.2", true, At(12, 9, 5),
                     "Петров", 11, 12, 13);
  ASSERT_EQ(log->AddRecordLog(entry, false, false), 0);
  // Analog: A1 at 10:00 and 10:02, D1 at 10:01 (rows 10:00 and 10:02 lack D1).
  ASSERT_EQ(pAnalog->AddRecordAnalog(analog, At(12, 10, 0), 1.25, 1, false, false), 0);
  // The filling is 0 here and 1 in the other periodic records, so the export has to carry it and
  // not write a constant.
  ASSERT_EQ(pAnalog->AddRecordAnalog(analog, At(12, 10, 2), 2.25, 0, false, false), 0);
  ASSERT_EQ(pAnalog->AddRecordAnalog(removed, At(12, 10, 1), 3.25, 1, false, false), 0);
  ASSERT_EQ(pAnalog->AddRecordAnalog(unlisted, At(12, 10, 1), 4.25, 1, false, false), 0);
  // 4000000000 is above 2147483647, the largest signed 32-bit number, and below 4294967295:
  // passing it through a signed field would change it.
  ASSERT_EQ(pCounter->AddRecordCounter(counter, At(12, 10, 30), 4000000000u, 1, false, false), 0);
  // The periodic archives are flushed and committed by hand before the export reads them; the
  // other kinds get no such step here.
  for (TmavArcPeriodicArc* arc : {pAnalog, pCounter}) {
    ASSERT_TRUE(arc->FlushBuffers());
    arc->Commit();
  }

  List({valve, analog, counter, removed});
  for (TmavArcBase* arc : std::initializer_list<TmavArcBase*>{events, npAnalog, npCounter, log, pAnalog, pCounter})
    arcs.Add(arc);
  // Set to true beforehand so that the check after the export can tell whether the setting came
  // back.
  dest.AutoReloadObjects = true;
  // The closing false does not work like the one of ExportCheckCreateListPar: the deleted
  // parameter is expected at the destination after this call.
  source.ExportData(&dest, At(12, 0, 0), At(12, 23, 0), &arcs, &pars, false);
  EXPECT_EQ(dest.WriteDataCount, 0u);
  EXPECT_TRUE(dest.AutoReloadObjects);
  EXPECT_TRUE(source.AutoReloadObjects);
  EXPECT_EQ(dest.TransactionCount, 0);
  EXPECT_EQ(There(unlisted), nullptr);
  ASSERT_NE(There(removed), nullptr);
  EXPECT_TRUE(There(removed)->DeleteRecord);

  // One group over the destination's parameters serves all six views; the braces end each view
  // before the next one starts to use it.
  TmavArcViewGroupRead all(mavArcNameGroupAllPar, &dest);
  {
    TmavArcEventViewRead view(&dest, &all, 0, false);
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    ASSERT_EQ(view.getRowCount(), 1) << dest.LastErrorMessage;
    auto* r = static_cast<TmavArcEventDataRow*>(view.getRow(0));
    EXPECT_EQ(r->IdPar, There(valve)->Id);
    EXPECT_EQ(r->Value, 1);
    EXPECT_EQ(r->ClientId, 5u);
    EXPECT_DOUBLE_EQ(r->DateTimeW, At(12, 10, 1));
  }
  {
    TmavArcNoPeriodicAnalogViewRead view(&dest, &all, 0, false);
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    ASSERT_EQ(view.getRowCount(), 2) << dest.LastErrorMessage;
    // The order of the two rows is left open, so each is matched by its parameter's identifier.
    for (int i = 0; i < 2; ++i) {
      auto* r = static_cast<TmavArcNoPeriodicAnalogDataRow*>(view.getRow(i));
      EXPECT_EQ(r->ClientId, 0u);
      if (r->IdPar == There(analog)->Id) {
        EXPECT_DOUBLE_EQ(r->PrevValue, 1.5);
        EXPECT_DOUBLE_EQ(r->Value, 2.5);
      } else {
        EXPECT_EQ(r->IdPar, There(removed)->Id);
      }
    }
  }
  {
    TmavArcNoPeriodicCounterViewRead view(&dest, &all, 0, false);
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    ASSERT_EQ(view.getRowCount(), 1) << dest.LastErrorMessage;
    auto* r = static_cast<TmavArcNoPeriodicCounterDataRow*>(view.getRow(0));
    EXPECT_EQ(r->Value, 20u);
    EXPECT_EQ(r->ClientId, 0u);
  }
  {
    TmavArcLogBookOGViewRead view(&dest, &all, false, 0, false);
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    ASSERT_EQ(view.getRowCount(), 1) << dest.LastErrorMessage;
    auto* r = static_cast<TmavArcLogOG*>(view.getRow(0));
    EXPECT_EQ(r->Action, "Включение");
    EXPECT_EQ(r->Object, "Насос 2");
    EXPECT_EQ(r->Category, 4);
    EXPECT_EQ(r->ObjectId, 11);
    EXPECT_EQ(r->GroupId, 12);
    EXPECT_EQ(r->Value, 13);
  }
  {
    TmavArcPeriodicAnalogViewRead view(&dest, &all, tpMinute, 1, 0, false);
    // Set before reading: otherwise the range of 23 hours could also return minutes without any
    // value, and the counter view below counts on exactly one row.
    view.setIsHideNoDataRow(true);
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    std::vector<std::string> got;
    TmavArcListViewRefParRead* refs = all.getListRefParRead();
    for (int p = 0; p < refs->getCount(); ++p) {
      // A parameter's values sit in a column of the view, and a negative index means it has none
      // for this kind, as with the valve.
      const int column = refs->Get(p)->getIndexPeriodicData(taPeriodicAnalog);
      if (column < 0) continue;
      for (int i = 0; i < view.getRowCount(); ++i) {
        const auto* rec = view.getRow(i)->getItems(column);
        // A row exists as soon as one parameter has a value at that minute, so the others can be
        // absent in it: the row of 10:01 holds D1 but not A1. std::to_string prints six decimals,
        // hence 1.250000.
        if (rec->IsPresent())
          got.push_back(refs->Get(p)->getPar()->Code + "@" + mav::FormatDateTime("hh:nn", view.getRowDateTime(i)) +
                        "=" + std::to_string(rec->Value) + "/" + std::to_string(rec->Filling));
      }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"A1@10:00=1.250000/1", "A1@10:02=2.250000/0", "D1@10:01=3.250000/1"}))
        << dest.LastErrorMessage;
  }
  {
    TmavArcPeriodicCounterViewRead view(&dest, &all, tpMinute, 1, 0, false);
    view.setIsHideNoDataRow(true);
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    ASSERT_EQ(view.getRowCount(), 1) << dest.LastErrorMessage;
    const int column = all.getListRefParRead()->GetRefParOverIdPar(There(counter)->Id)->getIndexPeriodicData(taPeriodicCounter);
    ASSERT_GE(column, 0);
    // The braces refuse a narrowing conversion at compile time, so the field itself must be
    // unsigned and at most 32 bits wide.
    EXPECT_EQ(uint32_t{view.getRow(0)->getItems(column)->Value}, 4000000000u);
    EXPECT_DOUBLE_EQ(view.getRowDateTime(0), At(12, 10, 30));
  }
}

// Records the destination refuses are counted with the first code; ExportData keeps the text and
// goes on with the other records.
TEST_F(ExportTest, RefusedRecordsAreCounted) {
  TmavArcNoPeriodicArc* npAnalog =
      source.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, false, tprDay);
  ASSERT_NE(npAnalog, nullptr);
  const TmavOPCQuality good(TmavOPCQuality::QualityGood);
  // Three records on three days fall into three daily tables, which lets two of them refuse while
  // the third accepts.
  for (int day : {5, 6, 12})
    ASSERT_EQ(npAnalog->AddRecordAnalog(analog, At(day, 10, 0), 0, day, good, At(day, 10, 0), 0, false, false), 0);
  List({analog});
  // ExportDataArc is called directly below, so the parameters and the destination archive have to
  // be made by hand first.
  source.ExportCheckCreateListPar(&dest, &pars, true);
  auto* there = static_cast<TmavArcNoPeriodicArc*>(source.ExportCheckCreateArc(&dest, npAnalog));
  ASSERT_NE(there, nullptr);
  // The destination's tables of the 5th and the 6th refuse every insert.
  destDb.Execute("CREATE EXCEPTION \"E_REFUSE\" 'refused'");
  for (int day : {5, 6}) {
    // The day's table is made ahead of any record, because the trigger needs an existing table to
    // be attached to.
    ASSERT_TRUE(there->CreateTableDDL(At(day, 0, 0)));
    const std::string table = there->GetNameTable(At(day, 0, 0), false);
    // The trigger's body contains semicolons, so the script switches its terminator to ^ for this
    // statement and back afterwards.
    destDb.Execute("SET TERM ^ ;\nCREATE TRIGGER \"T_REFUSE_" + std::to_string(day) + "\" FOR \"" + table +
                   "\" BEFORE INSERT AS BEGIN EXCEPTION \"E_REFUSE\"; END^\nSET TERM ; ^\n");
  }
  TmavArcViewGroupRead selection(&pars);
  selection.IsReload = false;
  // The count is raised around the direct call and lowered again, so that it is back at zero when
  // ExportData runs.
  ++dest.WriteDataCount;
  int32_t first = 0;
  // Of the three records, those of the 5th and the 6th are refused, so the result is 2 while the
  // one of the 12th is written.
  EXPECT_EQ(source.ExportDataArc(&dest, there, npAnalog, &selection, At(1, 0, 0), At(12, 23, 0), &first), 2);
  --dest.WriteDataCount;
  EXPECT_EQ(first, ArcWriteResult::Write);
  EXPECT_EQ(dest.TransactionCount, 0);

  arcs.Add(npAnalog);
  source.ExportData(&dest, At(1, 0, 0), At(12, 23, 0), &arcs, &pars, true);
  EXPECT_EQ(source.LastErrorMessage, "2 records not written, first code 0x80040201");
  EXPECT_EQ(dest.WriteDataCount, 0u);
  // The day that took its records has them from both exports.
  TmavArcViewGroupRead all(mavArcNameGroupAllPar, &dest);
  TmavArcNoPeriodicAnalogViewRead view(&dest, &all, 0, false);
  view.ReadBetweenDateTime(At(1, 0, 0), At(12, 23, 0));
  // The record of the 12th was written by each of the two exports, so it appears twice: exporting
  // again does not look for records already there.
  EXPECT_EQ(view.getRowCount(), 2);
}

}  // namespace
