/*
 * Mirrors three nested levels of remote-read settings between stored procedures and memory:
 * sources, the archives of a source and the parameters of an archive. Reloading the book builds
 * the sources alone; a source or an archive creates its own list when first asked, selected by the
 * parent's Id. A write goes to the database first and changes memory only when it is reported as
 * written, after which DoBookWritten is told the same book kind at all three levels. Lookups call
 * set_TypeSort before Find, because the search needs the list in the order by which the key is
 * compared.
 */
#include "catalogue/read_config_stg.h"

#include "catalogue/book_sort.h"
#include "platform/text_compare.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

// The active flag as a procedure parameter: true goes as 1, false as 0. Reload reads it back with
// != 0, so a nonzero value counts as active.
int16_t Flag(bool value) { return value ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameters

TmavArcListReadConfigStgPar::TmavArcListReadConfigStgPar(TmavArcIBStorage* Storage, TmavArcReadConfigStgArc* Arc)
    : TmavListTemplate2(true, CompareItemsIds, true), Storage(Storage), Arc(Arc) {}

int TmavArcListReadConfigStgPar::CompareItemsIds(TmavArcReadConfigStgPar* Item1, TmavArcReadConfigStgPar* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

// The code decides first, and only equal codes go on to the task, compared as a number: code A
// with task 2 comes before A with task 10, and both come before B with task 1.
int TmavArcListReadConfigStgPar::CompareItemsCodesAndIdTask(TmavArcReadConfigStgPar* Item1,
                                                            TmavArcReadConfigStgPar* Item2) {
  if (const int c = mav::CompareText(Item1->Code, Item2->Code)) return c < 0 ? -1 : 1;
  return CompareValues(Item1->IdTask, Item2->IdTask);
}

void TmavArcListReadConfigStgPar::set_TypeSort(TmavArcTypeSort Kind) {
  // The position in the braces is the sort kind, so this order must agree with the 0 and 1 passed
  // by the lookups below.
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds, CompareItemsCodesAndIdTask});
}

void TmavArcListReadConfigStgPar::Reload() {
  LoadSubList(*this, Storage, "mavReadConfigStgPar_S", "IdReadConfigStgArc", Arc->Id, [](mav::db::Query& q) {
    return new TmavArcReadConfigStgPar(q.FieldByName("Id_Out").AsInt(), q.FieldByName("Code_Out").AsString(),
                                       q.FieldByName("IdTaskBook_Out").AsInt());
  });
}

TmavArcReadConfigStgPar* TmavArcListReadConfigStgPar::GetReadConfigStgParOverId(int32_t Id) {
  int index = 0;
  return GetReadConfigStgParOverId(Id, index);
}

TmavArcReadConfigStgPar* TmavArcListReadConfigStgPar::GetReadConfigStgParOverId(int32_t Id, int& Index) {
  // Switching the kind can reorder the whole list, so a position obtained from a lookup by code
  // and task no longer holds after this.
  set_TypeSort(0);
  // The key lives only for the search. The comparison by identifier reads nothing but its Id, so
  // the other values are fillers.
  TmavArcReadConfigStgPar key(Id, "", 0);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

TmavArcReadConfigStgPar* TmavArcListReadConfigStgPar::GetReadConfigStgParOverCodeAndIdTask(const std::string& Code,
                                                                                         int32_t IdTask) {
  int index = 0;
  return GetReadConfigStgParOverCodeAndIdTask(Code, IdTask, index);
}

TmavArcReadConfigStgPar* TmavArcListReadConfigStgPar::GetReadConfigStgParOverCodeAndIdTask(const std::string& Code,
                                                                                         int32_t IdTask, int& Index) {
  set_TypeSort(1);
  TmavArcReadConfigStgPar key(0, Code, IdTask);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

int TmavArcListReadConfigStgPar::AddToStorage(const std::string& Code, int32_t IdTask) {
  bool written = false;
  // The count of 3 builds the placeholders, so it must match the values bound below, which go by
  // position: archive Id, code, task.
  const int id = WriteConfigProcedure(Storage, "mavReadConfigStgPar_IU", 3,
                                      [&](mav::db::Query& q) {
                                        q.Params(0).SetInt(Arc->Id);
                                        q.Params(1).SetString(Code);
                                        q.Params(2).SetInt(IdTask);
                                      },
                                      written);
  // Without a committed write memory stays as it was and no change is announced.
  if (!written) return id;
  // The returned Id may belong to a parameter already held, and then no second object is made. The
  // lookup also leaves the list sorted by identifier before the new item goes in; the list owns
  // that item from then on.
  if (!GetReadConfigStgParOverId(id)) Add(new TmavArcReadConfigStgPar(id, Code, IdTask));
  Storage->DoBookWritten(bkReadConfigStg);
  return id;
}

// ---------------------------------------------------------------------------------------------
// Archives

TmavArcReadConfigStgArc::TmavArcReadConfigStgArc(TmavArcIBStorage* Storage, int32_t Id, TmavArcEnumTypeArc TypeArc,
                                                 TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                                 const std::string& PeriodRead, bool Active)
    : TmavArcReadConfigBase(PeriodRead, Active),
      Id(Id),
      TypeArc(TypeArc),
      TypePeriod(TypePeriod),
      Period(Period),
      Storage(Storage) {}

// The parameter list, if it was created, goes with the archive, so pointers to the list or its
// items must not outlive it.
TmavArcReadConfigStgArc::~TmavArcReadConfigStgArc() = default;

TmavArcListReadConfigStgPar* TmavArcReadConfigStgArc::getListReadConfigStgPar() {
  if (!ListReadConfigStgPar) {
    // Kept before it loads, so that a failed load still leaves the list (empty) in place.
    ListReadConfigStgPar = std::make_unique<TmavArcListReadConfigStgPar>(Storage, this);
    // Runs once per archive object: a later call finds the pointer set and returns the list as it
    // stands, even when this load failed. Another attempt takes a direct call of Reload on the
    // list.
    ListReadConfigStgPar->Reload();
  }
  return ListReadConfigStgPar.get();
}

TmavArcListReadConfigStgArc::TmavArcListReadConfigStgArc(TmavArcIBStorage* Storage, TmavArcReadConfigStg* Source)
    : TmavListTemplate2(true, CompareItemsIds, true), Storage(Storage), Source(Source) {}

int TmavArcListReadConfigStgArc::CompareItemsIds(TmavArcReadConfigStgArc* Item1, TmavArcReadConfigStgArc* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

void TmavArcListReadConfigStgArc::set_TypeSort(TmavArcTypeSort Kind) {
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds});
}

void TmavArcListReadConfigStgArc::Reload() {
  TmavArcIBStorage* storage = Storage;
  LoadSubList(*this, Storage, "mavReadConfigStgArc_S", "IdReadConfigStg", Source->Id, [storage](mav::db::Query& q) {
    return new TmavArcReadConfigStgArc(storage, q.FieldByName("Id_Out").AsInt(),
                                       TypeArcOfNumberChecked(q.FieldByName("IdTypeArc_Out").AsInt()),
                                       static_cast<TmavArcEnumTypePeriod>(q.FieldByName("IdTypePeriod_Out").AsInt()),
                                       q.FieldByName("Period_Out").AsInt(), q.FieldByName("PeriodRead_Out").AsString(),
                                       q.FieldByName("Active_Out").AsInt() != 0);
  });
}

TmavArcReadConfigStgArc* TmavArcListReadConfigStgArc::GetReadConfigStgArcOverId(int32_t Id) {
  int index = 0;
  return GetReadConfigStgArcOverId(Id, index);
}

TmavArcReadConfigStgArc* TmavArcListReadConfigStgArc::GetReadConfigStgArcOverId(int32_t Id, int& Index) {
  set_TypeSort(0);
  // A key without a storage is enough for the comparison by Id, but its parameter list must never
  // be asked for.
  TmavArcReadConfigStgArc key(nullptr, Id, taNone, tpNone, 0, "", false);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

int TmavArcListReadConfigStgArc::AddToStorage(TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod,
                                              int32_t Period, const std::string& PeriodRead, bool Active) {
  bool written = false;
  const int id = WriteConfigProcedure(Storage, "mavReadConfigStgArc_IU", 6,
                                      [&](mav::db::Query& q) {
                                        q.Params(0).SetInt(Source->Id);
                                        // Both enumerations travel as their numbers, cut to a
                                        // signed byte, so values from -128 to 127 arrive
                                        // unchanged.
                                        q.Params(1).SetInt(static_cast<int8_t>(TypeArc));
                                        q.Params(2).SetInt(static_cast<int8_t>(TypePeriod));
                                        q.Params(3).SetInt(Period);
                                        q.Params(4).SetString(PeriodRead);
                                        q.Params(5).SetInt(Flag(Active));
                                      },
                                      written);
  if (!written) return id;
  // An archive already held is changed in place, so pointers to it and its loaded parameter list
  // stay valid. Its Id, the only sort key here, does not change, so the order needs no repair.
  if (TmavArcReadConfigStgArc* arc = GetReadConfigStgArcOverId(id)) {
    arc->TypeArc = TypeArc;
    arc->TypePeriod = TypePeriod;
    arc->Period = Period;
    arc->setPeriodRead(PeriodRead);
    arc->Active = Active;
  } else {
    Add(new TmavArcReadConfigStgArc(Storage, id, TypeArc, TypePeriod, Period, PeriodRead, Active));
  }
  Storage->DoBookWritten(bkReadConfigStg);
  return id;
}

// ---------------------------------------------------------------------------------------------
// Sources

TmavArcReadConfigStg::TmavArcReadConfigStg(TmavArcIBStorage* Storage, int32_t Id, int32_t La, std::string Alias,
                                           std::string PrefixNamePar)
    : Id(Id), La(La), Alias(std::move(Alias)), PrefixNamePar(std::move(PrefixNamePar)), Storage(Storage) {}

TmavArcReadConfigStg::~TmavArcReadConfigStg() = default;

TmavArcListReadConfigStgArc* TmavArcReadConfigStg::getListReadConfigStgArc() {
  if (!ListReadConfigStgArc) {
    ListReadConfigStgArc = std::make_unique<TmavArcListReadConfigStgArc>(Storage, this);
    ListReadConfigStgArc->Reload();
  }
  return ListReadConfigStgArc.get();
}

TmavArcListReadConfigStg::TmavArcListReadConfigStg(TmavArcIBStorage* Storage)
    : TmavArcListBook(Storage, "mavMODIFIED_ReadConfigStg", CompareItemsIds) {
  // The base class has already been constructed with the null pointer when this test runs; the
  // throw destroys that part again and no book comes into being.
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

int TmavArcListReadConfigStg::CompareItemsIds(TmavArcReadConfigStg* Item1, TmavArcReadConfigStg* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

void TmavArcListReadConfigStg::set_TypeSort(TmavArcTypeSort Kind) {
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds});
}

void TmavArcListReadConfigStg::Reload() {
  TmavArcIBStorage* storage = Storage;
  // The new objects hold no archive lists yet, so lists opened before a reload are fetched anew at
  // the next request.
  LoadFromProcedure("mavReadConfigStg_S", [storage](mav::db::Query& q) {
    return new TmavArcReadConfigStg(storage, q.FieldByName("Id_Out").AsInt(), q.FieldByName("La_Out").AsInt(),
                                    q.FieldByName("Alias_Out").AsString(), q.FieldByName("PrefixNamePar_Out").AsString());
  });
}

TmavArcReadConfigStg* TmavArcListReadConfigStg::GetReadConfigStgOverId(int32_t Id) {
  int index = 0;
  return GetReadConfigStgOverId(Id, index);
}

TmavArcReadConfigStg* TmavArcListReadConfigStg::GetReadConfigStgOverId(int32_t Id, int& Index) {
  set_TypeSort(0);
  TmavArcReadConfigStg key(nullptr, Id, 0, "", "");
  return Find(&key, Index) ? Get(Index) : nullptr;
}

int TmavArcListReadConfigStg::AddToStorage(int32_t La, const std::string& Alias, const std::string& PrefixNamePar) {
  bool written = false;
  const int id = WriteToProcedure(
      "mavReadConfigStg_IU", 3,
      [&](mav::db::Query& q) {
        q.Params(0).SetInt(La);
        q.Params(1).SetString(Alias);
        q.Params(2).SetString(PrefixNamePar);
      },
      trpWriteNoWait, &written);
  if (!written) return id;
  if (TmavArcReadConfigStg* source = GetReadConfigStgOverId(id)) {
    source->La = La;
    source->Alias = Alias;
    source->PrefixNamePar = PrefixNamePar;
  } else {
    Add(new TmavArcReadConfigStg(Storage, id, La, Alias, PrefixNamePar));
  }
  Storage->DoBookWritten(bkReadConfigStg);
  return id;
}

bool TmavArcListReadConfigStg::DeleteFromStorage() {
  // On failure the book keeps its sources, because Clear comes only after the procedure has
  // succeeded. Pointers taken from the book earlier must not be used after that.
  if (!ExecuteProcedure("mavReadConfigStg_D_ALL", 0, [](mav::db::Query&) {})) return false;
  Clear();
  Storage->DoBookWritten(bkReadConfigStg);
  return true;
}

bool TmavArcListReadConfigStg::SetActiveReadConfigInStorage(int32_t Id, bool Active) {
  // DoBookWritten is not called here, and an archive already loaded keeps its old Active value.
  return ExecuteProcedure("mavReadConfigStgArc_U_Active", 2, [&](mav::db::Query& q) {
    q.Params(0).SetInt(Id);
    q.Params(1).SetInt(Flag(Active));
  });
}

}  // namespace mavArc
