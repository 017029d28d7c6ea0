#pragma once
// The parts of the two external families that differ only in their books and classes. A family
// names its books in a small struct (TBooks) with these static members:
//   Configs(storage)                      the book of read configurations
//   Pars(item)                            a configuration's parameter list
//   Marks(storage)                        the book of last-read marks
//   Mark(storage, id)                     the mark of a configuration, or null
//   AddMark(storage, id, key, t, archive) a new mark written into the storage (its id, 0 failed)
//   ConfigTable                           the table of the configurations the marks refer to
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "collector/read_context.h"
#include "collector/read_external_base.h"
#include "collector/read_saver.h"
#include "storage/arc_base.h"
#include "storage/ib_storage.h"

namespace mavArc {

//! The storage of the read being run; null when there is none.
inline TmavArcIBStorage* mavArcReadExtStorage() { return TmavArcReadContext::Current().Storage; }

//! The mark of a configuration; null without a storage or for identifier 0.
template <class TBooks>
auto* mavArcReadExtMark(int32_t id) {
  auto* storage = mavArcReadExtStorage();
  return storage && id != 0 ? TBooks::Mark(storage, id) : nullptr;
}

//! The system's archives made again from its configuration book: the items through AddArc, the
//! archives no item names deleted, then every server started.
template <class TBooks, class TSystem>
void mavArcReadExtLoadConfig(TSystem& system) {
  system.MarkAllRemoved();
  if (auto* storage = mavArcReadExtStorage()) {
    auto* book = TBooks::Configs(storage);
    for (int i = 0; i < book->getCount(); ++i) {
      auto* item = book->Get(i);
      auto list = std::make_unique<TmavArcListInt>(true);
      auto* pars = TBooks::Pars(item);
      for (int k = 0; k < pars->getCount(); ++k) list->Add(new int(pars->Get(k)->NPar));
      system.AddArc(item->La, item->TypeArc, item->InstN, item->NArc, item->NDevice, item->TypePeriod, item->Period,
                    item->getPeriodRead(), item->ServerClass, item->Id, std::move(list), item->Active);
    }
  }
  system.DeleteMarked();
  system.Changed(true);
  for (int i = system.getCount() - 1; i >= 0; --i) system.Get(i)->Start("");
}

//! One configuration item into the system: its server and archive found again (and updated) or
//! made of the family's classes; kinds other than analog, counter and events make nothing.
template <class TServer, class TAnalog, class TCounter, class TEvent>
void mavArcReadExtAddArc(TmavArcReadSystemExtBase& system, int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN,
                         int32_t NArc, int32_t NDevice, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                         const std::string& PeriodRead, int32_t ServerClass, int32_t Id,
                         std::unique_ptr<TmavArcListInt> ParList, bool Active) {
  auto* server = static_cast<TServer*>(system.FindServer(La, InstN, ServerClass));
  if (server) {
    server->RemoveMark = false;
  } else {
    server = new TServer(&system, La, InstN, ServerClass);
    system.Add(server);
  }
  if (TypeArc == taEvent) TypePeriod = tpNone, Period = 0;
  if (auto* arc = server->FindArcForItem(TypeArc, NArc, NDevice, TypePeriod, Period)) {
    arc->RemoveMark = false;
    arc->SetPeriodRead(PeriodRead);
    arc->IdConfig = Id;
    arc->SetParList(std::move(ParList));
    arc->SetActive(Active);
    if (arc->ErrorMark) arc->Changed(false);
    return;
  }
  TmavArcReadArcExtBase* arc = nullptr;
  switch (TypeArc) {
    case taPeriodicAnalog:
      arc = new TAnalog(server, TypeArc, NArc, NDevice, TypePeriod, Period, PeriodRead, Id, std::move(ParList), Active);
      break;
    case taPeriodicCounter:
      arc =
          new TCounter(server, TypeArc, NArc, NDevice, TypePeriod, Period, PeriodRead, Id, std::move(ParList), Active);
      break;
    case taEvent:
      arc = new TEvent(server, TypeArc, NArc, NDevice, tpNone, 0, PeriodRead, Id, std::move(ParList), Active);
      break;
    default: return;
  }
  server->Add(arc);
}

//! The write of a mark inside an archive's transaction (see MarkWrite of the archive base).
template <class TBooks>
std::function<void(TmavArcBase*)> mavArcReadExtMarkWrite(int32_t id, mav::TDateTime t, int32_t key) {
  return [storage = mavArcReadExtStorage(), id, t, key](TmavArcBase* archive) {
    // The storage the archive belongs to, when the mark goes with records.
    auto* target = archive ? archive->getStorage() : storage;
    // With the records before it, in their transaction: a failed write undoes them too.
    if (target)
      mavArcReadWriteMark(archive, TBooks::ConfigTable, id, [&] {
        mavArcReadCheckMarkWritten(TBooks::AddMark(target, id, key, t, archive), target->LastErrorMessage);
      });
  };
}

//! The user's read time into the archive's mark; the next request starts from it rather than
//! from this run's position. False without a storage (nothing changed).
template <class TBooks>
bool mavArcReadExtSetLastReadTime(TmavArcReadArcExtBase& arc, mav::TDateTime t) {
  auto* storage = mavArcReadExtStorage();
  if (!storage) return false;
  t = arc.Server->TimeFromStorage(t, arc.TypePeriod);
  if (mavArcReadExtMark<TBooks>(arc.IdConfig))
    TBooks::Marks(storage)->SetDateTimeLastRecordInStorage(arc.IdConfig, t);
  else
    TBooks::AddMark(storage, arc.IdConfig, 0, t, arc.GetArchive());
  arc.FamilyFlag = false;
  arc.RunPosition = false;
  return true;
}

//! The position of this run, else the mark's time, else the first read time.
template <class TBooks>
mav::TDateTime mavArcReadExtLastRecordTime(TmavArcReadArcExtBase& arc) {
  // The mark may still wait for its records to be written.
  if (arc.RunPosition && !arc.IsSelectiveRead()) return arc.NextTime;
  if (auto* mark = mavArcReadExtMark<TBooks>(arc.IdConfig)) return mark->LastDateTime;
  return arc.GetFirstReadTime();
}

//! The time into the mark held, or a new mark while reading (not selectively).
template <class TBooks>
void mavArcReadExtSaveLastRecordTime(TmavArcReadArcExtBase& arc, mav::TDateTime t) {
  if (auto* mark = mavArcReadExtMark<TBooks>(arc.IdConfig)) {
    mark->LastDateTime = t;
  } else if (arc.IdConfig != 0 && arc.Reading && !arc.IsSelectiveRead()) {
    if (auto* storage = mavArcReadExtStorage()) TBooks::AddMark(storage, arc.IdConfig, 0, t, arc.GetArchive());
  }
}

}  // namespace mavArc
