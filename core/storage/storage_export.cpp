// Export of archive data into another open storage: read through the view reads as a viewer
// reads, written through the destination archives' record operations as a collector writes.
#include <cstdio>
#include <memory>
#include <type_traits>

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
#include "storage/arc_base.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

// The destination's identifier of the task a source parameter belongs to, by the task's name.
int32_t DestTask(TmavArcIBStorage& source, TmavArcIBStorage& dest, int32_t sourceTask) {
  TmavArcTask* task = source.getListTasks()->GetTaskOverId(sourceTask);
  // Falls back to the source's own number when either side does not know the task, so the result
  // is always usable as an argument. A task numbered 3 here and 7 in the destination under the
  // same name gives 7.
  if (!task) return sourceTask;
  TmavArcTask* there = dest.getListTasks()->GetTaskOverName(task->Name);
  return there ? there->Id : sourceTask;
}

// The destination's counterpart of a source parameter: the same code in the task of the same name.
TmavArcPar* DestPar(TmavArcIBStorage& source, TmavArcIBStorage& dest, TmavArcPar* par) {
  // Lets a caller pass the result of a failed lookup straight in and test only the final pointer.
  if (!par) return nullptr;
  return dest.getListPar()->GetParOverCodeAndIdTask(par->Code, DestTask(source, dest, par->IdTaskBook));
}

// Copies the present records of a periodic kind, column by column of the selection.
template <class View, class Count>
void ExportPeriodic(TmavArcIBStorage& source, TmavArcIBStorage& dest, TmavArcPeriodicArc* destArc,
                    TmavArcViewGroupRead* selection, mav::TDateTime begin, mav::TDateTime end, Count& count) {
  const TmavArcEnumTypeArc type = destArc->getEnumTypeArc();
  // The view reads the source, but with the period type and length of the destination archive, so
  // the rows fit the archive they are written to.
  View view(&source, selection, destArc->getTypePeriod(), destArc->getPeriod(), 0, false);
  view.setIsHideNoDataRow(true);
  view.ReadBetweenDateTime(begin, end);
  // The analog kind starts its transaction first, the counter kind its writing.
  if (type == taPeriodicAnalog) {
    destArc->StartTransaction(trpWriteNoWait);
    destArc->StartWriteData();
  } else {
    destArc->StartWriteData();
    destArc->StartTransaction(trpWriteNoWait);
  }
  // Without a selection the loop does not run, yet the commit and the stop below still close what
  // was started above.
  TmavArcListViewRefParRead* refs = selection ? selection->getListRefParRead() : nullptr;
  for (int p = 0; refs && p < refs->getCount(); ++p) {
    TmavArcViewRefParRead* ref = refs->Get(p);
    // The column depends on the kind of archive; a negative index means the parameter has no
    // column in this view.
    const int column = ref->getIndexPeriodicData(type);
    if (column < 0) continue;
    // Resolved once per column, not per row. A parameter without a counterpart skips its whole
    // column and adds nothing to the refusals, since count sees only the results of the Add calls.
    TmavArcPar* par = DestPar(source, dest, ref->getPar());
    if (!par) continue;
    for (int i = 0; i < view.getRowCount(); ++i) {
      auto* row = view.getRow(i);
      // Keeps getItems in range when a row is shorter than the selection: column 4 of a row with 4
      // items (0 to 3) is passed over.
      if (column >= row->getCount()) continue;
      const auto* record = row->getItems(column);
      if (!record->IsPresent()) continue;
      // Decided at compile time, so each instantiation compiles only the Add call that suits its
      // view's records.
      if constexpr (std::is_same_v<View, TmavArcPeriodicAnalogViewRead>)
        count(destArc->AddRecordAnalog(par, row->DateTime, record->Value, record->Filling, false, false));
      else
        count(destArc->AddRecordCounter(par, row->DateTime, record->Value, record->Filling, false, false));
    }
  }
  // Refused records do not roll anything back: the accepted ones are committed. Both kinds close
  // in this order, although they start differently.
  destArc->Commit();
  destArc->StopWriteData();
}

}  // namespace

void TmavArcIBStorage::ExportCheckCreateListPar(TmavArcIBStorage* Dest, TmavArcListParTemplate* Pars, bool WithDeleted) {
  Dest->StartTransaction(trpWriteNoWait);
  TmavArcListTasks* tasks = getListTasks();
  // Tasks go first because DestTask finds them by name when the parameters are added below. All
  // tasks of the source are carried over, not just those the parameters use.
  for (int i = 0; i < tasks->getCount(); ++i) {
    const std::string name = tasks->Get(i)->Name;
    if (!Dest->getListTasks()->GetTaskOverName(name)) Dest->getListTasks()->AddToStorage(name);
  }
  for (int i = 0; Pars && i < Pars->getCount(); ++i) {
    TmavArcPar* par = Pars->Get(i);
    // Stays 0 when the parameter has no state group or the source does not know the group's
    // identifier.
    int32_t group = 0;
    if (par->IdEventStates != 0) {
      if (TmavArcEventState* source = getListEventStates()->GetEventStateOverId(par->IdEventStates)) {
        TmavArcListEventStates* groups = Dest->getListEventStates();
        // A group of the same name is reused with its states untouched; states are copied only
        // into a group made here.
        if (TmavArcEventState* there = groups->GetEventStateOverName(source->Name)) {
          group = there->Id;
        } else {
          group = groups->AddToStorageGroupState(source->Name, 0, false);
          if (TmavArcEventState* made = groups->GetEventStateOverId(group)) {
            TmavArcListEventRefStates* refs = source->getListEventRefStates();
            refs->set_TypeSort(0);
            for (int r = 0; r < refs->getCount(); ++r)
              made->getListEventRefStates()->AddToStorageRefState(refs->Get(r)->RefName, refs->Get(r)->Value, false);
          }
        }
      }
    }
    // ExportData passes WithDeleted as true, so its deleted parameters go over too and keep their
    // mark.
    if (!WithDeleted && par->DeleteRecord) continue;
    Dest->getListPar()->AddToStorage(par->Name, par->Code, DestTask(*this, *Dest, par->IdTaskBook), group, par->MaxValue,
                                     par->MinValue, par->DeleteRecord, par->Unit, false);
  }
  Dest->Commit();
}

TmavArcBase* TmavArcIBStorage::ExportCheckCreateArc(TmavArcIBStorage* Dest, TmavArcBase* Arc) {
  if (auto* periodic = dynamic_cast<TmavArcPeriodicArc*>(Arc)) return Dest->getListPeriodicArc()->AddToStorage(periodic);
  if (auto* noPeriodic = dynamic_cast<TmavArcNoPeriodicArc*>(Arc))
    return Dest->getListNoPeriodicArc()->AddToStorage(noPeriodic);
  // Also reached for a null Arc, as both casts then give null. ExportDataArc takes the null as
  // nothing to write.
  return nullptr;
}

int TmavArcIBStorage::ExportDataArc(TmavArcIBStorage* Dest, TmavArcBase* DestArc, TmavArcBase* SrcArc,
                                    TmavArcViewGroupRead* Selection, mav::TDateTime Begin, mav::TDateTime End,
                                    int32_t* FirstCode) {
  // Cleared before the early returns, so the caller reads 0 whenever nothing was refused.
  if (FirstCode) *FirstCode = 0;
  if (!DestArc) return 0;
  int refused = 0;
  // Counts negative results and keeps the first one: 5, -3, 0, -7 give two refusals and the code
  // -3. The increment comes first in the condition, so counting works without FirstCode too.
  const auto count = [&](int32_t result) {
    if (result >= 0) return;
    if (refused++ == 0 && FirstCode) *FirstCode = result;
  };
  Dest->mavArcCreateWriteListTasks(mavArcGuidManager);
  if (auto* destPeriodic = dynamic_cast<TmavArcPeriodicArc*>(DestArc)) {
    if (DestArc->getEnumTypeArc() == taPeriodicAnalog)
      ExportPeriodic<TmavArcPeriodicAnalogViewRead>(*this, *Dest, destPeriodic, Selection, Begin, End, count);
    else if (DestArc->getEnumTypeArc() == taPeriodicCounter)
      ExportPeriodic<TmavArcPeriodicCounterViewRead>(*this, *Dest, destPeriodic, Selection, Begin, End, count);
    return refused;
  }
  auto* destNoPeriodic = dynamic_cast<TmavArcNoPeriodicArc*>(DestArc);
  if (!destNoPeriodic) return 0;
  std::unique_ptr<TmavArcNoPeriodicViewRead> view;
  switch (DestArc->getEnumTypeArc()) {
    case taEvent: view = std::make_unique<TmavArcEventViewRead>(this, Selection, 0, false); break;
    case taNoPeriodicAnalog: view = std::make_unique<TmavArcNoPeriodicAnalogViewRead>(this, Selection, 0, false); break;
    case taNoPeriodicCounter: view = std::make_unique<TmavArcNoPeriodicCounterViewRead>(this, Selection, 0, false); break;
    case taLogBookOG: view = std::make_unique<TmavArcLogBookOGViewRead>(this, Selection, false, 0, false); break;
    // Leaves before writing is started, so no transaction is left open for an unsupported kind.
    default: return 0;
  }
  view->ReadBetweenDateTime(Begin, End);
  DestArc->StartWriteData();
  DestArc->StartTransaction(trpWriteNoWait);
  // Rows carry the source's parameter identifier, which is turned into the source parameter first
  // and then into its counterpart.
  const auto destPar = [&](int32_t idPar) { return DestPar(*this, *Dest, getListPar()->GetParOverId(idPar)); };
  for (int i = 0; i < view->getRowCount(); ++i) {
    TmavArcNoPeriodicDataRow* row = view->getRow(i);
    // The casts below hold only because the view was chosen by this same type above; a new kind
    // needs a case in both switches.
    switch (DestArc->getEnumTypeArc()) {
      case taEvent: {
        auto* r = static_cast<TmavArcEventDataRow*>(row);
        if (TmavArcPar* par = destPar(r->IdPar))
          count(destNoPeriodic->AddRecordEvent(par, r->DateTime, r->PrevValue, r->Value, r->Quality, r->DateTimeW,
                                               r->ClientId, false, false));
        break;
      }
      case taNoPeriodicAnalog: {
        auto* r = static_cast<TmavArcNoPeriodicAnalogDataRow*>(row);
        if (TmavArcPar* par = destPar(r->IdPar))
          count(destNoPeriodic->AddRecordAnalog(par, r->DateTime, r->PrevValue, r->Value, r->Quality, r->DateTimeW, 0,
                                                false, false));
        break;
      }
      case taNoPeriodicCounter: {
        auto* r = static_cast<TmavArcNoPeriodicCounterDataRow*>(row);
        if (TmavArcPar* par = destPar(r->IdPar))
          count(destNoPeriodic->AddRecordCounter(par, r->DateTime, r->PrevValue, r->Value, r->Quality, r->DateTimeW, 0,
                                                 false, false));
        break;
      }
      // The one kind written without looking up a destination parameter.
      case taLogBookOG:
        // Written as read: the destination gives the record its own identifier.
        count(destNoPeriodic->AddRecordLog(*static_cast<TmavArcLogOG*>(row), false, false));
        break;
      default: break;
    }
  }
  DestArc->Commit();
  DestArc->StopWriteData();
  return refused;
}

void TmavArcIBStorage::ExportData(TmavArcIBStorage* Dest, mav::TDateTime Begin, mav::TDateTime End,
                                  TmavArcListArcTemplate* Arcs, TmavArcListParTemplate* Pars, bool AllParams) {
  // Both storages get their switches back on every way out.
  struct Restore {
    TmavArcIBStorage* source;
    TmavArcIBStorage* dest;
    // Copied while AutoReloadObjects still holds the caller's setting, before it is switched off
    // below.
    bool sourceReload;
    // Filled from what setAutoReloadObjects(false) returns, so one call both switches the
    // destination and supplies the value to put back.
    bool destReload;
    ~Restore() {
      source->setAutoReloadObjects(sourceReload);
      // The test keeps the counter from going below zero if it was lowered elsewhere meanwhile.
      if (dest->WriteDataCount > 0) --dest->WriteDataCount;
      dest->setAutoReloadObjects(destReload);
    }
  } restore{this, Dest, AutoReloadObjects, Dest->setAutoReloadObjects(false)};
  // Raised once the guard exists, so an exception further down lowers it again as well.
  ++Dest->WriteDataCount;
  TmavArcViewGroupRead selection(Pars);
  selection.IsReload = false;
  // Changes only the selection's name; Pars still decides which parameters are created in the
  // destination.
  if (AllParams) selection.Name = mavArcNameGroupAllPar;
  setAutoReloadObjects(false);
  // Must precede the archives: DestPar finds only parameters the destination has, and records of
  // the others are skipped.
  ExportCheckCreateListPar(Dest, Pars, true);
  int refused = 0;
  int32_t firstCode = 0;
  for (int i = 0; Arcs && i < Arcs->getCount(); ++i) {
    TmavArcBase* arc = Arcs->Get(i);
    int32_t code = 0;
    refused += ExportDataArc(Dest, ExportCheckCreateArc(Dest, arc), arc, &selection, Begin, End, &code);
    // Zero means no refusal so far, as refusal codes are negative. Codes 0, -5, -9 from three
    // archives leave -5.
    if (firstCode == 0) firstCode = code;
  }
  // Refusals do not stop the export; they are summed over the archives and reported once, on the
  // source storage.
  if (refused > 0) {
    // The longest text takes 53 characters: ten digits, 35 of fixed wording and eight hexadecimal
    // digits. A code of -3 is shown as 0xFFFFFFFD.
    char text[96];
    std::snprintf(text, sizeof text, "%d records not written, first code 0x%08X", refused,
                  static_cast<uint32_t>(firstCode));
    RecordError(text);
  }
}

}  // namespace mavArc
