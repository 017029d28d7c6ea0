/*
 * Keeps the standard read configurations and two external families of them in memory, each as a
 * book backed by stored procedures. The two families share one set of templates, and the number N
 * picks the table with their event, procedure names and book kind. A write goes to the database
 * first; only when it is reported as written is the item with the returned Id changed or added and
 * the storage told through DoBookWritten. The books write through their base class, while the
 * parameter lists under an external configuration, loaded on first request, use
 * WriteConfigProcedure.
 */
#include "catalogue/read_configs.h"

#include "catalogue/book_sort.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

constexpr char kNoStorage[] = "Storage не должно быть NULL";

// The entries fill the structure by position: event, select, write, delete all, mark all, delete
// marked, set active, then the parameter select, its filter, the parameter write and the book
// kind. All but the last are plain strings, so two swapped entries would still compile and the
// wrong procedure would be called.
constexpr TmavArcReadConfigExtNames kExtNames = {
    "mavMODIFIED_ReadConfigExt",     "mavReadConfigExt_S",         "mavReadConfigExt_IU",
    "mavReadConfigExt_D_ALL",        "mavReadConfigExt_U_MarkDelete", "mavReadConfigExt_D_MarkDelete",
    "mavReadConfigExt_U_Active",     "mavReadConfigExtPar_S",      "IdReadConfigExt",
    "mavReadConfigExtPar_IU",        bkReadConfigExt};

// The second family must follow the same order entry by entry. Names returns this table for every
// N other than 1.
constexpr TmavArcReadConfigExtNames kExt2Names = {
    "mavMODIFIED_ReadConfigExt2",    "mavReadConfigExt2_S",         "mavReadConfigExt2_IU",
    "mavReadConfigExt2_D_ALL",       "mavReadConfigExt2_U_MarkDelete", "mavReadConfigExt2_D_MarkDelete",
    "mavReadConfigExt2_U_Active",    "mavReadConfigExt2Par_S",      "IdReadConfigExt2",
    "mavReadConfigExt2Par_IU",       bkReadConfigExt2};

// A flag as the procedures take it.
int16_t Flag(bool value) { return value ? 1 : 0; }

}  // namespace

// Runs one writing procedure in a transaction of its own call and returns its Id_Out. A
// std::exception does not reach the caller: its text goes to SetError and written stays false.
// Callers must therefore decide by written and not by the id. The bind function has to set
// parameters 0 to paramCount - 1.
int WriteConfigProcedure(TmavArcIBStorage* storage, const std::string& procedure, int paramCount,
                         const std::function<void(mav::db::Query&)>& bind, bool& written) {
  written = false;
  int id = 0;
  try {
    storage->StartTransaction(trpWriteNoWait);
    mav::db::Query* q = storage->getQuery();
    std::string sql = "EXECUTE PROCEDURE \"" + procedure + "\"";
    // For a count of 3 the loop adds "(?", ", ?" and ", ?", and the closing bracket completes "(?,
    // ?, ?)". A count of 0 leaves the bare procedure name without brackets.
    for (int i = 0; i < paramCount; ++i) sql += i == 0 ? "(?" : ", ?";
    if (paramCount > 0) sql += ")";
    q->Prepare(sql, false);
    bind(*q);
    q->Execute();
    // Read before Close, while the query still holds its result.
    id = q->FieldByName("Id_Out").AsInt();
    q->Close();
    // A write whose own commit failed wrote nothing.
    written = storage->Commit();
    if (!written) id = 0;
  } catch (const std::exception& e) {
    storage->SetError(e.what());
  }
  return id;
}

// ---------------------------------------------------------------------------------------------
// TmavArcListReadConfigStd

TmavArcListReadConfigStd::TmavArcListReadConfigStd(TmavArcIBStorage* Storage)
    : TmavArcListBook(Storage, "mavMODIFIED_ReadConfigStd", CompareItemsIds) {
  // Storage here is the constructor's parameter. The base class has received it already, so a null
  // pointer is refused only after the base part is built, and the throw undoes that part.
  if (!Storage) throw mav::Exception(kNoStorage);
}

int TmavArcListReadConfigStd::CompareItemsIds(TmavArcReadConfigStd* Item1, TmavArcReadConfigStd* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

void TmavArcListReadConfigStd::set_TypeSort(TmavArcTypeSort Kind) {
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds});
}

void TmavArcListReadConfigStd::Reload() {
  LoadFromProcedure("mavReadConfigStd_S", [](mav::db::Query& q) {
    return new TmavArcReadConfigStd(q.FieldByName("Id_Out").AsInt(), q.FieldByName("La_Out").AsInt(),
                                    TypeArcOfNumberChecked(q.FieldByName("IdTypeArc_Out").AsInt()),
                                    q.FieldByName("InstN_Out").AsInt(), q.FieldByName("NArc_Out").AsInt(),
                                    q.FieldByName("PeriodRead_Out").AsString(),
                                    q.FieldByName("ServerClass_Out").AsInt(), q.FieldByName("Active_Out").AsInt() != 0);
  });
}

TmavArcReadConfigStd* TmavArcListReadConfigStd::GetReadConfigStdOverId(int32_t Id) {
  int index = 0;
  return GetReadConfigStdOverId(Id, index);
}

TmavArcReadConfigStd* TmavArcListReadConfigStd::GetReadConfigStdOverId(int32_t Id, int& Index) {
  set_TypeSort(0);
  TmavArcReadConfigStd key(Id, 0, taNone, 0, 0, "", 0, false);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

int TmavArcListReadConfigStd::AddToStorage(int32_t La, int32_t TypeArc, int32_t InstN, int32_t NArc,
                                           const std::string& PeriodRead, int32_t ServerClass, bool Active) {
  // Converted before the write, so an exception from the conversion leaves the database and the
  // book untouched. The result is for the object in memory; the procedure gets the number itself.
  const auto type = TypeArcOfNumberChecked(TypeArc);
  bool written = false;
  const int id = WriteToProcedure(
      "mavReadConfigStd_IU", 7,
      [&](mav::db::Query& q) {
        q.Params(0).SetInt(La);
        q.Params(1).SetInt(static_cast<int8_t>(TypeArc));
        q.Params(2).SetInt(InstN);
        q.Params(3).SetInt(NArc);
        q.Params(4).SetString(PeriodRead);
        q.Params(5).SetInt(ServerClass);
        q.Params(6).SetInt(Flag(Active));
      },
      trpWriteNoWait, &written);
  if (!written) return id;
  // An object already held is updated rather than replaced, so pointers to it stay valid. Its Id,
  // the sole sort key, is untouched, so the list stays in order.
  if (TmavArcReadConfigStd* config = GetReadConfigStdOverId(id)) {
    config->La = La;
    config->TypeArc = type;
    config->InstN = InstN;
    config->NArc = NArc;
    config->setPeriodRead(PeriodRead);
    config->ServerClass = ServerClass;
    config->Active = Active;
  } else {
    Add(new TmavArcReadConfigStd(id, La, type, InstN, NArc, PeriodRead, ServerClass, Active));
  }
  Storage->DoBookWritten(bkReadConfigStd);
  return id;
}

bool TmavArcListReadConfigStd::DeleteFromStorage() {
  // The book is emptied only once the database has been, so a failure leaves both sides as they
  // were held here. Pointers to its items must not be used after Clear.
  if (!ExecuteProcedure("mavReadConfigStd_D_ALL", 0, [](mav::db::Query&) {})) return false;
  Clear();
  Storage->DoBookWritten(bkReadConfigStd);
  return true;
}

// Acts in the database alone: the book keeps its items and DoBookWritten is not called, so a
// caller that needs the effect in memory has to reload.
bool TmavArcListReadConfigStd::MarkDeleteAllInStorage() {
  return ExecuteProcedure("mavReadConfigStd_U_MarkDelete", 0, [](mav::db::Query&) {});
}

// As with the marking, the book is not touched: configurations this procedure removes keep their
// objects here until a Reload.
bool TmavArcListReadConfigStd::DeleteWhereMarkDeleteInStorage() {
  return ExecuteProcedure("mavReadConfigStd_D_MarkDelete", 0, [](mav::db::Query&) {});
}

// The Active field of the object in the book is not changed here, unlike in AddToStorage, which
// sets both sides.
bool TmavArcListReadConfigStd::SetActiveReadConfigInStorage(int32_t Id, bool Active) {
  return ExecuteProcedure("mavReadConfigStd_U_Active", 2, [&](mav::db::Query& q) {
    q.Params(0).SetInt(Id);
    q.Params(1).SetInt(Flag(Active));
  });
}

// ---------------------------------------------------------------------------------------------
// External families

template <int N>
TmavArcListReadConfigExtParT<N>::TmavArcListReadConfigExtParT(TmavArcIBStorage* Storage,
                                                              TmavArcReadConfigExtT<N>* Config)
    : mavListTemplate2::TmavListTemplate2<TItem>(true, CompareItemsIds, true), Storage(Storage), Config(Config) {}

template <int N>
int TmavArcListReadConfigExtParT<N>::CompareItemsIds(TItem* Item1, TItem* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

template <int N>
int TmavArcListReadConfigExtParT<N>::CompareItemsNPars(TItem* Item1, TItem* Item2) {
  return CompareValues(Item1->NPar, Item2->NPar);
}

template <int N>
void TmavArcListReadConfigExtParT<N>::set_TypeSort(TmavArcTypeSort Kind) {
  // The sort kinds are positions in this list: OverId passes 0 and OverNPar passes 1, so the
  // entries cannot be reordered on their own.
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds, CompareItemsNPars});
}

template <int N>
void TmavArcListReadConfigExtParT<N>::Reload() {
  const TmavArcReadConfigExtNames& names = TmavArcListReadConfigExtT<N>::Names();
  LoadSubList(*this, Storage, names.ParSelect, names.ParSelectParam, Config->Id, [](mav::db::Query& q) {
    return new TItem(q.FieldByName("Id_Out").AsInt(), q.FieldByName("NPar_Out").AsInt());
  });
}

template <int N>
int TmavArcListReadConfigExtParT<N>::AddToStorage(int32_t NPar) {
  const TmavArcReadConfigExtNames& names = TmavArcListReadConfigExtT<N>::Names();
  bool written = false;
  const int id = WriteConfigProcedure(Storage, names.ParWrite, 2,
                                      [&](mav::db::Query& q) {
                                        q.Params(0).SetInt(Config->Id);
                                        q.Params(1).SetInt(NPar);
                                      },
                                      written);
  if (!written) return id;
  int index = 0;
  // An Id already held adds nothing, so a repeated write for which the procedure returns the same
  // Id does not double the parameter in memory.
  if (!OverId(id, index)) this->Add(new TItem(id, NPar));
  // The parameter list has no book kind of its own; its change is reported as one of the family's
  // book of configurations.
  Storage->DoBookWritten(static_cast<TmavArcBookKind>(names.Kind));
  return id;
}

template <int N>
typename TmavArcListReadConfigExtParT<N>::TItem* TmavArcListReadConfigExtParT<N>::OverId(int32_t Id) {
  int index = 0;
  return OverId(Id, index);
}

template <int N>
typename TmavArcListReadConfigExtParT<N>::TItem* TmavArcListReadConfigExtParT<N>::OverId(int32_t Id, int& Index) {
  set_TypeSort(0);
  TItem key(Id, 0);
  // The base class depends on N, so its members have to be reached through this.
  return this->Find(&key, Index) ? this->Get(Index) : nullptr;
}

template <int N>
typename TmavArcListReadConfigExtParT<N>::TItem* TmavArcListReadConfigExtParT<N>::OverNPar(int32_t NPar) {
  int index = 0;
  return OverNPar(NPar, index);
}

template <int N>
typename TmavArcListReadConfigExtParT<N>::TItem* TmavArcListReadConfigExtParT<N>::OverNPar(int32_t NPar, int& Index) {
  // This can reorder the list by NPar, so an Index from OverId no longer fits afterwards, and the
  // other way round. Alternating the two lookups sorts the list again at each switch.
  set_TypeSort(1);
  TItem key(0, NPar);
  return this->Find(&key, Index) ? this->Get(Index) : nullptr;
}

template <int N>
TmavArcReadConfigExtT<N>::TmavArcReadConfigExtT(TmavArcIBStorage* Storage, int32_t Id, int32_t La,
                                                TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NDevice,
                                                int32_t NArc, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                                const std::string& PeriodRead, int32_t ServerClass, bool Active)
    : TmavArcReadConfigBase(PeriodRead, Active),
      Id(Id),
      La(La),
      TypeArc(TypeArc),
      InstN(InstN),
      NDevice(NDevice),
      NArc(NArc),
      TypePeriod(TypePeriod),
      Period(Period),
      ServerClass(ServerClass),
      Storage(Storage) {}

template <int N>
TmavArcReadConfigExtT<N>::~TmavArcReadConfigExtT() = default;

template <int N>
typename TmavArcReadConfigExtT<N>::TListPar* TmavArcReadConfigExtT<N>::ListParLoaded() {
  if (!ListPar) {
    // Kept before it loads, so that a failed load still leaves the list (empty) in place.
    ListPar = std::make_unique<TListPar>(Storage, this);
    // Not repeated later: once the pointer is set the list is returned as it stands, also after a
    // failed load, until Reload is called on it directly.
    ListPar->Reload();
  }
  return ListPar.get();
}

template <int N>
TmavArcListReadConfigExtT<N>::TmavArcListReadConfigExtT(TmavArcIBStorage* Storage)
    : TmavArcListBook<TItem>(Storage, Names().Event, CompareItemsIds) {
  if (!Storage) throw mav::Exception(kNoStorage);
}

// The constructor asks for the event name before its base class is built, and the parameter lists
// ask without a book at hand, so this must use nothing but N.
template <int N>
const TmavArcReadConfigExtNames& TmavArcListReadConfigExtT<N>::Names() {
  return N == 1 ? kExtNames : kExt2Names;
}

template <int N>
int TmavArcListReadConfigExtT<N>::CompareItemsIds(TItem* Item1, TItem* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

template <int N>
void TmavArcListReadConfigExtT<N>::set_TypeSort(TmavArcTypeSort Kind) {
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds});
}

template <int N>
void TmavArcListReadConfigExtT<N>::Reload() {
  TmavArcIBStorage* storage = this->Storage;
  this->LoadFromProcedure(Names().Select, [storage](mav::db::Query& q) {
    return new TItem(storage, q.FieldByName("Id_Out").AsInt(), q.FieldByName("La_Out").AsInt(),
                     TypeArcOfNumberChecked(q.FieldByName("IdTypeArc_Out").AsInt()), q.FieldByName("InstN_Out").AsInt(),
                     q.FieldByName("NDevice_Out").AsInt(), q.FieldByName("NArc_Out").AsInt(),
                     static_cast<TmavArcEnumTypePeriod>(q.FieldByName("IdTypePeriod_Out").AsInt()),
                     q.FieldByName("Period_Out").AsInt(), q.FieldByName("PeriodRead_Out").AsString(),
                     q.FieldByName("ServerClass_Out").AsInt(), q.FieldByName("Active_Out").AsInt() != 0);
  });
}

template <int N>
typename TmavArcListReadConfigExtT<N>::TItem* TmavArcListReadConfigExtT<N>::OverId(int32_t Id) {
  int index = 0;
  return OverId(Id, index);
}

template <int N>
typename TmavArcListReadConfigExtT<N>::TItem* TmavArcListReadConfigExtT<N>::OverId(int32_t Id, int& Index) {
  set_TypeSort(0);
  // Only the second argument, the Id, takes part in the comparison. The key has no storage, so
  // ListParLoaded must not be called on it.
  TItem key(nullptr, Id, 0, taNone, 0, 0, 0, tpNone, 0, "", 0, false);
  return this->Find(&key, Index) ? this->Get(Index) : nullptr;
}

template <int N>
int TmavArcListReadConfigExtT<N>::AddToStorage(int32_t La, int32_t TypeArc, int32_t InstN, int32_t NDevice,
                                               int32_t NArc, int32_t TypePeriod, int32_t Period,
                                               const std::string& PeriodRead, int32_t ServerClass, bool Active) {
  const auto typeArc = TypeArcOfNumberChecked(TypeArc);
  bool written = false;
  const int id = this->WriteToProcedure(
      Names().Write, 10,
      [&](mav::db::Query& q) {
        q.Params(0).SetInt(La);
        q.Params(1).SetInt(static_cast<int8_t>(TypeArc));
        q.Params(2).SetInt(InstN);
        q.Params(3).SetInt(NDevice);
        q.Params(4).SetInt(NArc);
        // Like the archive type, the period kind goes as a signed byte, so callers must keep it
        // within -128 to 127.
        q.Params(5).SetInt(static_cast<int8_t>(TypePeriod));
        q.Params(6).SetInt(Period);
        q.Params(7).SetString(PeriodRead);
        q.Params(8).SetInt(ServerClass);
        q.Params(9).SetInt(Flag(Active));
      },
      trpWriteNoWait, &written);
  if (!written) return id;
  const auto typePeriod = static_cast<TmavArcEnumTypePeriod>(TypePeriod);
  // Values change in place, and a parameter list already loaded stays with the configuration,
  // since it was selected by the Id, which is the same.
  if (TItem* config = OverId(id)) {
    config->La = La;
    config->TypeArc = typeArc;
    config->InstN = InstN;
    config->NDevice = NDevice;
    config->NArc = NArc;
    config->TypePeriod = typePeriod;
    config->Period = Period;
    config->setPeriodRead(PeriodRead);
    config->ServerClass = ServerClass;
    config->Active = Active;
  } else {
    this->Add(new TItem(this->Storage, id, La, typeArc, InstN, NDevice, NArc, typePeriod, Period, PeriodRead,
                        ServerClass, Active));
  }
  this->Storage->DoBookWritten(static_cast<TmavArcBookKind>(Names().Kind));
  return id;
}

template <int N>
bool TmavArcListReadConfigExtT<N>::DeleteFromStorage() {
  if (!this->ExecuteProcedure(Names().DeleteAll, 0, [](mav::db::Query&) {})) return false;
  // Reached only after the procedure has succeeded; parameter lists obtained from these
  // configurations must not be used any longer.
  this->Clear();
  this->Storage->DoBookWritten(static_cast<TmavArcBookKind>(Names().Kind));
  return true;
}

template <int N>
bool TmavArcListReadConfigExtT<N>::MarkDeleteAllInStorage() {
  return this->ExecuteProcedure(Names().MarkDelete, 0, [](mav::db::Query&) {});
}

template <int N>
bool TmavArcListReadConfigExtT<N>::DeleteWhereMarkDeleteInStorage() {
  return this->ExecuteProcedure(Names().DeleteMarked, 0, [](mav::db::Query&) {});
}

template <int N>
bool TmavArcListReadConfigExtT<N>::SetActiveReadConfigInStorage(int32_t Id, bool Active) {
  // The family's table supplies the procedure; the object in memory keeps its old flag until a
  // reload or a full write through AddToStorage.
  return this->ExecuteProcedure(Names().SetActive, 2, [&](mav::db::Query& q) {
    q.Params(0).SetInt(Id);
    q.Params(1).SetInt(Flag(Active));
  });
}

// The template bodies are in this source file, so other files can link only against the instances
// made here. A third family needs three more such lines and a table that Names picks for it.
template class TmavArcListReadConfigExtParT<1>;
template class TmavArcListReadConfigExtParT<2>;
template class TmavArcReadConfigExtT<1>;
template class TmavArcReadConfigExtT<2>;
template class TmavArcListReadConfigExtT<1>;
template class TmavArcListReadConfigExtT<2>;

}  // namespace mavArc
