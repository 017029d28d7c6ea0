/*
 * Keeps marks of how far read configurations have been read, in four books that pair stored
 * database rows with items held in memory. A shared template loads, finds, writes, moves and
 * deletes marks, while each family supplies its procedure names, its parameter binding and the
 * comparison on its configuration id. Writes and moves go to the database first and touch the held
 * mark only once the procedure has succeeded. Each book has one current sort order, which lookups
 * switch between mark Id and configuration id, so even a lookup can reorder the list.
 */
#include "catalogue/read_last.h"

#include "catalogue/book_sort.h"
#include "platform/notifier.h"
#include "storage/arc_base.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

// The values are positional: event, select, write, delete all, move, book kind. The names are all
// plain strings, so two swapped by mistake would still compile and call the wrong procedure.
constexpr TmavArcReadLastNames kStdNames = {"mavMODIFIED_ReadLastStd", "mavReadLastStd_S", "mavReadLastStd_IU",
                                            "mavReadLastStd_D_ALL", "mavReadLastStd_U_LastRecordTime",
                                            bkReadLastStd};
constexpr TmavArcReadLastNames kExtNames = {"mavMODIFIED_ReadLastExt", "mavReadLastExt_S", "mavReadLastExt_IU",
                                            "mavReadLastExt_D_ALL", "mavReadLastExt_U_LastDateTime", bkReadLastExt};
constexpr TmavArcReadLastNames kExt2Names = {"mavMODIFIED_ReadLastExt2", "mavReadLastExt2_S", "mavReadLastExt2_IU",
                                             "mavReadLastExt2_D_ALL", "mavReadLastExt2_U_LastDateTime",
                                             bkReadLastExt2};
constexpr TmavArcReadLastNames kStgNames = {"mavMODIFIED_ReadLastStg", "mavReadLastStg_S", "mavReadLastStg_IU",
                                            "mavReadLastStg_D_ALL", "mavReadLastStg_U_LastDateTime", bkReadLastStg};

// Unsigned mark fields live in INTEGER columns bit for bit.
uint32_t Unsigned(const mav::db::Query& q, const char* field) {
  // The step through int32_t keeps the 32 bits: a stored -1 comes back as 4294967295.
  return static_cast<uint32_t>(static_cast<int32_t>(q.FieldByName(field).AsInt()));
}

// Reverse of Unsigned for binding: 4294967295 is passed as -1 and 2147483648 as -2147483648.
// Passing the unsigned value straight on would widen it to a positive 64-bit number beyond the
// range of an INTEGER column.
int64_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The shared part

template <class TMark>
TmavArcListReadLastBook<TMark>::TmavArcListReadLastBook(TmavArcIBStorage* Storage, const TmavArcReadLastNames& Names,
                                                        TCompareItems CompareKey1)
    : TmavArcListBook<TMark>(Storage, Names.Event, CompareItemsIds), Names(Names), CompareKey1(std::move(CompareKey1)) {
  // The other methods use the storage without testing it, so a book must not come into being
  // without one.
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

// Order of kind 0, which is also the order the book is constructed with.
template <class TMark>
int TmavArcListReadLastBook<TMark>::CompareItemsIds(TMark* Item1, TMark* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

// Kind 0 orders by mark Id, kind 1 by the comparison the family passed to the constructor. Asking
// for the current kind returns at once without sorting, which keeps repeated lookups by the same
// key cheap. Exceptions do not reach the caller; they are reported through the storage's SetError.
template <class TMark>
void TmavArcListReadLastBook<TMark>::setTypeSort(TmavArcTypeSort Kind) {
  if (Kind == TypeSort) return;
  try {
    TypeSort = Kind;
    switch (Kind) {
      case 0: this->setCompareItems(CompareItemsIds); break;
      case 1: this->setCompareItems(CompareKey1); break;
      default: throw mav::Exception(mavArcStrUnknownTypeSort);
    }
    this->Sort();
  } catch (const std::exception& e) {
    this->Storage->SetError(e.what());
  }
}

// Finds a mark by a key item in which just the field compared by Kind has to be filled. The order
// must be set before Find, because the search uses the book's current comparison. Index refers to
// the list in that order, so a later lookup of the other kind can make it stale.
template <class TMark>
TMark* TmavArcListReadLastBook<TMark>::Lookup(TmavArcTypeSort Kind, TMark& Key, int& Index) {
  setTypeSort(Kind);
  return this->Find(&Key, Index) ? this->Get(Index) : nullptr;
}

// Runs the family's select procedure; make turns the current row into a newly allocated mark.
template <class TMark>
void TmavArcListReadLastBook<TMark>::LoadMarks(const std::function<TMark*(mav::db::Query&)>& make) {
  this->LoadFromProcedure(Names.Select, make);
}

// Writes one mark through the family's write procedure and returns its Id, or 0 when the write or
// its own commit failed. Bind fills the ParamCount parameters, and Keep brings the book in line
// with what was written. With an Archive the write goes into that archive's transaction, otherwise
// into the storage's. A transaction that is already active is joined and left open for its owner;
// one that is idle is started and finished here.
template <class TMark>
int TmavArcListReadLastBook<TMark>::WriteMark(TmavArcBase* Archive, int ParamCount,
                                              const std::function<void(mav::db::Query&)>& Bind,
                                              const std::function<void(int)>& Keep) {
  TmavArcIBStorage* storage = this->Storage;
  mav::db::Transaction& tr = Archive ? Archive->getTransaction() : *storage->GetIBTransaction();
  int id = 0;
  // Stays false until the transaction is known to be idle, so the error path can never roll back a
  // transaction that somebody else began.
  bool startedHere = false;
  try {
    startedHere = !tr.Active();
    if (startedHere) tr.StartWithParams(mavArcTRParamsWriteNoWait);
    mav::db::Query* q = storage->getQuery(&tr);
    q->Prepare(this->CallText(Names.Write, ParamCount), false);
    Bind(*q);
    q->Execute();
    // The Id has to be read while the query is still open, before Close gives up the result.
    const int written = q->FieldByName("Id_Out").AsInt();
    q->Close();
    if (startedHere) {
      tr.Commit();
    } else {
      // The mark stands or falls with the records of the transaction it went into.
      std::weak_ptr<int> alive = Alive;
      // Keep changes the book before the joined transaction has ended, so a later rollback would
      // leave the book showing a mark the database does not have. NeedsLoad then marks the book
      // for loading again. The weak pointer covers a book destroyed before the transaction ends:
      // the callback then finds it expired and does not touch this.
      tr.OnEnd([this, alive](bool committed) {
        if (!committed && !alive.expired()) this->NeedsLoad = true;
      });
    }
    // Reached only after the procedure and, for a transaction started here, its commit have gone
    // through. A failure before this point returns 0 and leaves the held marks unchanged.
    id = written;
    Keep(id);
  } catch (const std::exception& e) {
    // Active is asked again because the error may have come after the commit, when nothing is left
    // to roll back. In a joined transaction the error is just reported, and ending it remains the
    // owner's decision.
    if (startedHere && tr.Active()) {
      try {
        tr.Rollback();
      } catch (const std::exception& again) {
        // The connection went with the transaction: the error below says why.
        mav::DebugLog(again.what());
      }
    }
    storage->SetError(e.what());
  }
  return id;
}

// Moves the time of a configuration's mark in a transaction of the storage. Parameter 0 is the
// configuration id, not the mark's Id; BindTime must fill parameter 1 in the family's own time
// format. The result tells the caller whether the held mark may be changed too.
template <class TMark>
bool TmavArcListReadLastBook<TMark>::MoveMark(int32_t ConfigId, const std::function<void(mav::db::Query&)>& BindTime) {
  TmavArcIBStorage* storage = this->Storage;
  try {
    storage->StartTransactionNoReport(trpWriteNoWait);
    mav::db::Query* q = storage->getQuery();
    q->Prepare(this->CallText(Names.Move, 2), false);
    q->Params(0).SetInt(ConfigId);
    BindTime(*q);
    q->Execute();
    q->Close();
    storage->CommitNoReport();
    // Announced after the commit, so that whoever reacts by reading the database finds the new
    // time.
    storage->DoBookWritten(static_cast<TmavArcBookKind>(Names.Kind));
  } catch (const std::exception& e) {
    storage->SetError(e.what());
    return false;
  }
  return true;
}

// The book is emptied only after the procedure has succeeded; on failure it keeps its marks and
// false is returned.
template <class TMark>
bool TmavArcListReadLastBook<TMark>::DeleteFromStorageAll() {
  if (!this->ExecuteProcedure(Names.DeleteAll, 0, [](mav::db::Query&) {})) return false;
  this->Clear();
  this->Storage->DoBookWritten(static_cast<TmavArcBookKind>(Names.Kind));
  return true;
}

// The template's bodies are defined here, so each mark type needs its instantiation in this list.
// A new family without one would fail at link time.
template class TmavArcListReadLastBook<TmavArcReadLastStd>;
template class TmavArcListReadLastBook<TmavArcReadLastExt>;
template class TmavArcListReadLastBook<TmavArcReadLastExt2>;
template class TmavArcListReadLastBook<TmavArcReadLastStg>;

// ---------------------------------------------------------------------------------------------
// Std

TmavArcListReadLastStd::TmavArcListReadLastStd(TmavArcIBStorage* Storage)
    : TmavArcListReadLastBook(Storage, kStdNames, CompareItemsIdReadConfigStd) {}

// Order of kind 1 for this book, used to find a mark by its configuration.
int TmavArcListReadLastStd::CompareItemsIdReadConfigStd(TmavArcReadLastStd* Item1, TmavArcReadLastStd* Item2) {
  return CompareValues(Item1->IdReadConfigStd, Item2->IdReadConfigStd);
}

void TmavArcListReadLastStd::Reload() {
  LoadMarks([](mav::db::Query& q) {
    // The three unsigned fields go through Unsigned, the counterpart of Signed in AddToStorage, so
    // values from 2147483648 up survive the round trip.
    return new TmavArcReadLastStd(q.FieldByName("Id_Out").AsInt(), q.FieldByName("IdReadConfigStd_Out").AsInt(),
                                  Unsigned(q, "TimeCreate_Out"), Unsigned(q, "NextKey_Out"),
                                  Unsigned(q, "LastRecordTime_Out"),
                                  static_cast<TmavArcEnumTypePeriod>(q.FieldByName("IdTypePeriod_Out").AsInt()),
                                  q.FieldByName("Period_Out").AsInt());
  });
}

TmavArcReadLastStd* TmavArcListReadLastStd::GetReadLastStdOverId(int32_t Id) {
  int index = 0;
  return GetReadLastStdOverId(Id, index);
}

TmavArcReadLastStd* TmavArcListReadLastStd::GetReadLastStdOverId(int32_t Id, int& Index) {
  // The zeros and tpNone are fillers: kind 0 compares the Id alone.
  TmavArcReadLastStd key(Id, 0, 0, 0, 0, tpNone, 0);
  return Lookup(0, key, Index);
}

TmavArcReadLastStd* TmavArcListReadLastStd::GetReadLastStdOverIdReadConfigStd(int32_t IdReadConfigStd) {
  int index = 0;
  return GetReadLastStdOverIdReadConfigStd(IdReadConfigStd, index);
}

TmavArcReadLastStd* TmavArcListReadLastStd::GetReadLastStdOverIdReadConfigStd(int32_t IdReadConfigStd, int& Index) {
  // Here the mark Id is the filler, since kind 1 compares the configuration id. The book stays in
  // that order afterwards.
  TmavArcReadLastStd key(0, IdReadConfigStd, 0, 0, 0, tpNone, 0);
  return Lookup(1, key, Index);
}

// The binding order must match the write procedure's parameters, as the values are passed by
// position.
int TmavArcListReadLastStd::AddToStorage(int32_t IdReadConfigStd, uint32_t TimeCreate, uint32_t NextKey,
                                         uint32_t LastRecordTime, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                         TmavArcBase* Archive) {
  return WriteMark(
      Archive, 6,
      [&](mav::db::Query& q) {
        q.Params(0).SetInt(IdReadConfigStd);
        q.Params(1).SetInt(Signed(TimeCreate));
        q.Params(2).SetInt(Signed(NextKey));
        q.Params(3).SetInt(Signed(LastRecordTime));
        q.Params(4).SetInt(TypePeriod);
        q.Params(5).SetInt(Period);
      },
      [&](int Id) {
        // The returned Id decides: if the book already holds it, that mark is overwritten in
        // place, so pointers to it stay good; otherwise a new mark is added. Looking first
        // prevents a second item with the same Id.
        if (TmavArcReadLastStd* mark = GetReadLastStdOverId(Id)) {
          mark->IdReadConfigStd = IdReadConfigStd;
          mark->TimeCreate = TimeCreate;
          mark->NextKey = NextKey;
          mark->LastRecordTime = LastRecordTime;
          mark->TypePeriod = TypePeriod;
          mark->Period = Period;
        } else {
          Add(new TmavArcReadLastStd(Id, IdReadConfigStd, TimeCreate, NextKey, LastRecordTime, TypePeriod, Period));
        }
      });
}

void TmavArcListReadLastStd::SetDateTimeLastRecordInStorage(int32_t IdReadConfigStd, mav::TDateTime Time) {
  // Converted once, so the database and the held mark receive the same 32-bit time.
  const uint32_t shortTime = PLC::DateTimeToTimeShort(Time);
  if (!MoveMark(IdReadConfigStd, [&](mav::db::Query& q) { q.Params(1).SetInt(Signed(shortTime)); })) return;
  if (TmavArcReadLastStd* mark = GetReadLastStdOverIdReadConfigStd(IdReadConfigStd)) {
    mark->LastRecordTime = shortTime;
    // The next key belonged to the former reading position and no longer fits the moved time, so
    // the held mark drops it. A configuration without a held mark changes nothing in memory.
    mark->NextKey = mavArcReadLastNoKey;
  }
}

// ---------------------------------------------------------------------------------------------
// Ext

TmavArcListReadLastExt::TmavArcListReadLastExt(TmavArcIBStorage* Storage)
    : TmavArcListReadLastBook(Storage, kExtNames, CompareItemsIdReadConfigExt) {}

// Order of kind 1, comparing configuration ids of external archives.
int TmavArcListReadLastExt::CompareItemsIdReadConfigExt(TmavArcReadLastExt* Item1, TmavArcReadLastExt* Item2) {
  return CompareValues(Item1->IdReadConfigExt, Item2->IdReadConfigExt);
}

void TmavArcListReadLastExt::Reload() {
  LoadMarks([](mav::db::Query& q) {
    return new TmavArcReadLastExt(q.FieldByName("Id_Out").AsInt(), q.FieldByName("IdReadConfigExt_Out").AsInt(),
                                  q.FieldByName("LastDateTime_Out").AsDateTime());
  });
}

TmavArcReadLastExt* TmavArcListReadLastExt::GetReadLastExtOverId(int32_t Id) {
  int index = 0;
  return GetReadLastExtOverId(Id, index);
}

TmavArcReadLastExt* TmavArcListReadLastExt::GetReadLastExtOverId(int32_t Id, int& Index) {
  // Filled for kind 0, so the configuration id and the time play no part in the search.
  TmavArcReadLastExt key(Id, 0, 0);
  return Lookup(0, key, Index);
}

TmavArcReadLastExt* TmavArcListReadLastExt::GetReadLastExtOverIdReadConfigExt(int32_t IdReadConfigExt) {
  int index = 0;
  return GetReadLastExtOverIdReadConfigExt(IdReadConfigExt, index);
}

TmavArcReadLastExt* TmavArcListReadLastExt::GetReadLastExtOverIdReadConfigExt(int32_t IdReadConfigExt, int& Index) {
  TmavArcReadLastExt key(0, IdReadConfigExt, 0);
  return Lookup(1, key, Index);
}

// This family stores no next key: the mark consists of the configuration and a full date and time,
// bound without conversion to the short form.
int TmavArcListReadLastExt::AddToStorage(int32_t IdReadConfigExt, mav::TDateTime LastDateTime, TmavArcBase* Archive) {
  return WriteMark(
      Archive, 2,
      [&](mav::db::Query& q) {
        q.Params(0).SetInt(IdReadConfigExt);
        q.Params(1).SetDateTime(LastDateTime);
      },
      [&](int Id) {
        // Runs after a successful write, even while a joined transaction is still open; a rollback
        // is then handled by WriteMark's callback.
        if (TmavArcReadLastExt* mark = GetReadLastExtOverId(Id)) {
          mark->IdReadConfigExt = IdReadConfigExt;
          mark->LastDateTime = LastDateTime;
        } else {
          Add(new TmavArcReadLastExt(Id, IdReadConfigExt, LastDateTime));
        }
      });
}

// Without a next key in this mark, the time is all that has to follow the database.
void TmavArcListReadLastExt::SetDateTimeLastRecordInStorage(int32_t IdReadConfigExt, mav::TDateTime Time) {
  if (!MoveMark(IdReadConfigExt, [&](mav::db::Query& q) { q.Params(1).SetDateTime(Time); })) return;
  if (TmavArcReadLastExt* mark = GetReadLastExtOverIdReadConfigExt(IdReadConfigExt)) mark->LastDateTime = Time;
}

// ---------------------------------------------------------------------------------------------
// Ext2

TmavArcListReadLastExt2::TmavArcListReadLastExt2(TmavArcIBStorage* Storage)
    : TmavArcListReadLastBook(Storage, kExt2Names, CompareItemsIdReadConfigExt) {}

// Despite the shorter method name, the field compared is IdReadConfigExt2.
int TmavArcListReadLastExt2::CompareItemsIdReadConfigExt(TmavArcReadLastExt2* Item1, TmavArcReadLastExt2* Item2) {
  return CompareValues(Item1->IdReadConfigExt2, Item2->IdReadConfigExt2);
}

void TmavArcListReadLastExt2::Reload() {
  LoadMarks([](mav::db::Query& q) {
    // This mark combines both forms: an unsigned key kept bit for bit and a full date and time.
    return new TmavArcReadLastExt2(q.FieldByName("Id_Out").AsInt(), q.FieldByName("IdReadConfigExt2_Out").AsInt(),
                                   Unsigned(q, "NextKey_Out"), q.FieldByName("LastDateTime_Out").AsDateTime());
  });
}

TmavArcReadLastExt2* TmavArcListReadLastExt2::GetReadLastExt2OverId(int32_t Id) {
  int index = 0;
  return GetReadLastExt2OverId(Id, index);
}

TmavArcReadLastExt2* TmavArcListReadLastExt2::GetReadLastExt2OverId(int32_t Id, int& Index) {
  TmavArcReadLastExt2 key(Id, 0, 0, 0);
  return Lookup(0, key, Index);
}

TmavArcReadLastExt2* TmavArcListReadLastExt2::GetReadLastExt2OverIdReadConfigExt2(int32_t IdReadConfigExt2) {
  int index = 0;
  return GetReadLastExt2OverIdReadConfigExt2(IdReadConfigExt2, index);
}

TmavArcReadLastExt2* TmavArcListReadLastExt2::GetReadLastExt2OverIdReadConfigExt2(int32_t IdReadConfigExt2,
                                                                                  int& Index) {
  TmavArcReadLastExt2 key(0, IdReadConfigExt2, 0, 0);
  return Lookup(1, key, Index);
}

// The key is bound second and the time third, while the move procedure takes the time as its
// second parameter; the two bindings are not interchangeable.
int TmavArcListReadLastExt2::AddToStorage(int32_t IdReadConfigExt2, uint32_t NextKey, mav::TDateTime LastDateTime,
                                          TmavArcBase* Archive) {
  return WriteMark(
      Archive, 3,
      [&](mav::db::Query& q) {
        q.Params(0).SetInt(IdReadConfigExt2);
        q.Params(1).SetInt(Signed(NextKey));
        q.Params(2).SetDateTime(LastDateTime);
      },
      [&](int Id) {
        // Same update or add by Id as in the other books, with the key and time replaced together
        // so that they describe one reading position.
        if (TmavArcReadLastExt2* mark = GetReadLastExt2OverId(Id)) {
          mark->IdReadConfigExt2 = IdReadConfigExt2;
          mark->NextKey = NextKey;
          mark->LastDateTime = LastDateTime;
        } else {
          Add(new TmavArcReadLastExt2(Id, IdReadConfigExt2, NextKey, LastDateTime));
        }
      });
}

void TmavArcListReadLastExt2::SetDateTimeLastRecordInStorage(int32_t IdReadConfigExt2, mav::TDateTime Time) {
  if (!MoveMark(IdReadConfigExt2, [&](mav::db::Query& q) { q.Params(1).SetDateTime(Time); })) return;
  if (TmavArcReadLastExt2* mark = GetReadLastExt2OverIdReadConfigExt2(IdReadConfigExt2)) {
    mark->LastDateTime = Time;
    // As in the Std book, a moved time makes the old key meaningless, so it is reset along with
    // it.
    mark->NextKey = mavArcReadLastNoKey;
  }
}

// ---------------------------------------------------------------------------------------------
// Stg

TmavArcListReadLastStg::TmavArcListReadLastStg(TmavArcIBStorage* Storage)
    : TmavArcListReadLastBook(Storage, kStgNames, CompareItemsIdReadConfigStgPar) {}

// Order of kind 1; marks here hang on IdReadConfigStgPar.
int TmavArcListReadLastStg::CompareItemsIdReadConfigStgPar(TmavArcReadLastStg* Item1, TmavArcReadLastStg* Item2) {
  return CompareValues(Item1->IdReadConfigStgPar, Item2->IdReadConfigStgPar);
}

void TmavArcListReadLastStg::Reload() {
  LoadMarks([](mav::db::Query& q) {
    return new TmavArcReadLastStg(q.FieldByName("Id_Out").AsInt(), q.FieldByName("IdReadConfigStgPar_Out").AsInt(),
                                  q.FieldByName("LastDateTime_Out").AsDateTime());
  });
}

TmavArcReadLastStg* TmavArcListReadLastStg::GetReadLastStgOverId(int32_t Id) {
  int index = 0;
  return GetReadLastStgOverId(Id, index);
}

TmavArcReadLastStg* TmavArcListReadLastStg::GetReadLastStgOverId(int32_t Id, int& Index) {
  TmavArcReadLastStg key(Id, 0, 0);
  return Lookup(0, key, Index);
}

TmavArcReadLastStg* TmavArcListReadLastStg::GetReadLastStgOverIdReadConfigStgPar(int32_t IdReadConfigStgPar) {
  int index = 0;
  return GetReadLastStgOverIdReadConfigStgPar(IdReadConfigStgPar, index);
}

TmavArcReadLastStg* TmavArcListReadLastStg::GetReadLastStgOverIdReadConfigStgPar(int32_t IdReadConfigStgPar,
                                                                                 int& Index) {
  // Just the field compared by kind 1 is filled; the Id of 0 is not looked at.
  TmavArcReadLastStg key(0, IdReadConfigStgPar, 0);
  return Lookup(1, key, Index);
}

int TmavArcListReadLastStg::AddToStorage(int32_t IdReadConfigStgPar, mav::TDateTime LastDateTime,
                                         TmavArcBase* Archive) {
  return WriteMark(
      Archive, 2,
      [&](mav::db::Query& q) {
        q.Params(0).SetInt(IdReadConfigStgPar);
        q.Params(1).SetDateTime(LastDateTime);
      },
      [&](int Id) {
        // The lookup by Id also puts the book into kind 0 order before a possible Add.
        if (TmavArcReadLastStg* mark = GetReadLastStgOverId(Id)) {
          mark->IdReadConfigStgPar = IdReadConfigStgPar;
          mark->LastDateTime = LastDateTime;
        } else {
          Add(new TmavArcReadLastStg(Id, IdReadConfigStgPar, LastDateTime));
        }
      });
}

// When the move fails, the early return leaves the held time as it was, still matching the last
// known stored one.
void TmavArcListReadLastStg::SetDateTimeLastRecordInStorage(int32_t IdReadConfigStgPar, mav::TDateTime Time) {
  if (!MoveMark(IdReadConfigStgPar, [&](mav::db::Query& q) { q.Params(1).SetDateTime(Time); })) return;
  if (TmavArcReadLastStg* mark = GetReadLastStgOverIdReadConfigStgPar(IdReadConfigStgPar)) mark->LastDateTime = Time;
}

}  // namespace mavArc
