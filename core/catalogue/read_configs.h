#pragma once
// Read configurations: what the collection server reads into the storage. Standard archives of
// the controllers (Std), archives of external devices (Ext) and the controllers' external
// archives (Ext2). Ext and Ext2 are one family with two sets of database names.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "storage/arc_common.h"
#include "storage/list_book.h"
#include "storage/list_template2.h"
#include "storage/read_config_base.h"

namespace mavArc {

class TmavArcIBStorage;

//! Loads a list that hangs under a book item: SELECT * FROM "<procedure>" (:<param>) with the
//! owner's identifier in a read transaction; empty while the storage is closed; failures go to
//! the storage's SetError. The list is sorted again in every case.
template <class TList, class TMake>
void LoadSubList(TList& list, TmavArcIBStorage* storage, const char* procedure, const char* param, int32_t ownerId,
                 TMake&& make) {
  list.SetSorted(false);
  list.Clear();
  std::string error;
  if (storage && book_detail::Connected(storage)) {
    try {
      book_detail::StartTransaction(storage, 1);
      mav::db::Query* query = book_detail::Query(storage);
      query->Prepare(std::string("SELECT * FROM \"") + procedure + "\" (:" + param + ")");
      query->Params(0).SetInt(ownerId);
      query->Execute();
      while (query->Fetch()) list.Add(make(*query));
      query->Close();
      book_detail::Commit(storage);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  list.SetSorted(true);
  if (!error.empty()) book_detail::SetError(storage, error);
}

//! EXECUTE PROCEDURE "<procedure>" with paramCount positional values in a write transaction of
//! the storage (kind 2); "Id_Out", 0 when the write or its own commit failed. Failures go to the
//! storage's SetError; written tells whether the write and its commit went through.
int WriteConfigProcedure(TmavArcIBStorage* storage, const std::string& procedure, int paramCount,
                         const std::function<void(mav::db::Query&)>& bind, bool& written);

// ---------------------------------------------------------------------------------------------
// Standard archives

//! A read configuration of a standard archive of a controller.
class TmavArcReadConfigStd : public TmavArcReadConfigBase {
public:
  TmavArcReadConfigStd(int32_t Id, int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc,
                       const std::string& PeriodRead, int32_t ServerClass, bool Active)
      : TmavArcReadConfigBase(PeriodRead, Active),
        Id(Id),
        La(La),
        TypeArc(TypeArc),
        InstN(InstN),
        NArc(NArc),
        ServerClass(ServerClass) {}

  int32_t Id;
  //! The controller whose archive is read.
  int32_t La;
  TmavArcEnumTypeArc TypeArc;
  int32_t InstN;
  int32_t NArc;
  //! Server class of the archive's requests; 0 lets the collection server choose by archive type.
  int32_t ServerClass;
};

//! The book of standard read configurations (event "mavMODIFIED_ReadConfigStd").
class TmavArcListReadConfigStd : public TmavArcListBook<TmavArcReadConfigStd> {
public:
  //! Sort kinds: 0 by Id only.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" without a storage.
  explicit TmavArcListReadConfigStd(TmavArcIBStorage* Storage);

  //! Loads from "mavReadConfigStd_S"; a faulty read period shows its message and still loads.
  void Reload() override;
  TmavArcReadConfigStd* GetReadConfigStdOverId(int32_t Id);
  TmavArcReadConfigStd* GetReadConfigStdOverId(int32_t Id, int& Index);
  //! Writes a configuration ("mavReadConfigStd_IU"); the one held of that Id takes every value.
  //! Returns its Id, 0 when the write or its commit failed. Raises mav::EConvertError, writing
  //! nothing, for a TypeArc that names no kind.
  int AddToStorage(int32_t La, int32_t TypeArc, int32_t InstN, int32_t NArc, const std::string& PeriodRead,
                   int32_t ServerClass, bool Active);
  //! Deletes every configuration and empties the book; false when it failed.
  bool DeleteFromStorage();
  //! Marks every configuration deleted (the book follows through its event).
  bool MarkDeleteAllInStorage();
  //! Deletes the configurations still marked (the book follows through its event).
  bool DeleteWhereMarkDeleteInStorage();
  //! Stores the active flag; the item keeps its flag until the book reloads.
  bool SetActiveReadConfigInStorage(int32_t Id, bool Active);
  //! Raises "Неизвестный тип сортировки" for a kind other than 0.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }

  static int CompareItemsIds(TmavArcReadConfigStd* Item1, TmavArcReadConfigStd* Item2);

private:
  TmavArcTypeSort TypeSort = 0;
};

// ---------------------------------------------------------------------------------------------
// External archives (Ext and Ext2)

//! The database names of one external family.
struct TmavArcReadConfigExtNames {
  const char* Event;
  const char* Select;
  const char* Write;
  const char* DeleteAll;
  const char* MarkDelete;
  const char* DeleteMarked;
  const char* SetActive;
  const char* ParSelect;
  const char* ParSelectParam;
  const char* ParWrite;
  //! The storage's book kind.
  int Kind;
};

// Family numbers N: 1 external devices (Ext), 2 the controllers' external archives (Ext2).

//! One parameter of an external read configuration.
template <int N>
class TmavArcReadConfigExtParT {
public:
  TmavArcReadConfigExtParT(int32_t Id, int32_t NPar) : Id(Id), NPar(NPar) {}
  int32_t Id;
  //! Number of the parameter in the external archive.
  int32_t NPar;
};

template <int N>
class TmavArcReadConfigExtT;

//! The parameters of one external read configuration, loaded once when first asked for.
template <int N>
class TmavArcListReadConfigExtParT : public mavListTemplate2::TmavListTemplate2<TmavArcReadConfigExtParT<N>> {
public:
  using TItem = TmavArcReadConfigExtParT<N>;
  //! Sort kinds: 0 by Id, 1 by NPar.
  using TmavArcTypeSort = uint8_t;

  TmavArcListReadConfigExtParT(TmavArcIBStorage* Storage, TmavArcReadConfigExtT<N>* Config);

  //! Refills the list with the configuration's parameters.
  void Reload();
  //! Writes a parameter of the configuration; an item held with the Id stays as it is. Its Id, 0
  //! when the write or its commit failed.
  int AddToStorage(int32_t NPar);
  TItem* GetReadConfigExtParOverId(int32_t Id) requires(N == 1) { return OverId(Id); }
  TItem* GetReadConfigExtParOverId(int32_t Id, int& Index) requires(N == 1) { return OverId(Id, Index); }
  TItem* GetReadConfigExtParOverNPar(int32_t NPar) requires(N == 1) { return OverNPar(NPar); }
  TItem* GetReadConfigExtParOverNPar(int32_t NPar, int& Index) requires(N == 1) { return OverNPar(NPar, Index); }
  TItem* GetReadConfigExt2ParOverId(int32_t Id) requires(N == 2) { return OverId(Id); }
  TItem* GetReadConfigExt2ParOverId(int32_t Id, int& Index) requires(N == 2) { return OverId(Id, Index); }
  TItem* GetReadConfigExt2ParOverNPar(int32_t NPar) requires(N == 2) { return OverNPar(NPar); }
  TItem* GetReadConfigExt2ParOverNPar(int32_t NPar, int& Index) requires(N == 2) { return OverNPar(NPar, Index); }
  //! Raises "Неизвестный тип сортировки" for a kind other than 0 and 1.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  TmavArcReadConfigExtT<N>* getConfig() const { return Config; }

  static int CompareItemsIds(TItem* Item1, TItem* Item2);
  static int CompareItemsNPars(TItem* Item1, TItem* Item2);

private:
  TItem* OverId(int32_t Id);
  TItem* OverId(int32_t Id, int& Index);
  TItem* OverNPar(int32_t NPar);
  TItem* OverNPar(int32_t NPar, int& Index);

  TmavArcTypeSort TypeSort = 0;
  TmavArcIBStorage* Storage;
  TmavArcReadConfigExtT<N>* Config;
};

//! A read configuration of an external archive.
template <int N>
class TmavArcReadConfigExtT : public TmavArcReadConfigBase {
public:
  using TListPar = TmavArcListReadConfigExtParT<N>;

  TmavArcReadConfigExtT(TmavArcIBStorage* Storage, int32_t Id, int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN,
                        int32_t NDevice, int32_t NArc, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                        const std::string& PeriodRead, int32_t ServerClass, bool Active);
  ~TmavArcReadConfigExtT() override;

  //! The parameter list, created and loaded at the first call and kept for the item's life.
  TListPar* getListReadConfigExtPar() requires(N == 1) { return ListParLoaded(); }
  TListPar* getListReadConfigExt2Par() requires(N == 2) { return ListParLoaded(); }
  TmavArcIBStorage* getStorage() const { return Storage; }

  int32_t Id;
  //! The controller through which the archive is read.
  int32_t La;
  TmavArcEnumTypeArc TypeArc;
  int32_t InstN;
  int32_t NDevice;
  int32_t NArc;
  TmavArcEnumTypePeriod TypePeriod;
  int32_t Period;
  int32_t ServerClass;

private:
  TListPar* ListParLoaded();

  TmavArcIBStorage* Storage;
  std::unique_ptr<TListPar> ListPar;
};

//! The book of one external family.
template <int N>
class TmavArcListReadConfigExtT : public TmavArcListBook<TmavArcReadConfigExtT<N>> {
public:
  using TItem = TmavArcReadConfigExtT<N>;
  //! Sort kinds: 0 by Id only.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" without a storage.
  explicit TmavArcListReadConfigExtT(TmavArcIBStorage* Storage);

  //! Loads the configurations; their parameter lists load when first asked for.
  void Reload() override;
  TItem* GetReadConfigExtOverId(int32_t Id) requires(N == 1) { return OverId(Id); }
  TItem* GetReadConfigExtOverId(int32_t Id, int& Index) requires(N == 1) { return OverId(Id, Index); }
  TItem* GetReadConfigExt2OverId(int32_t Id) requires(N == 2) { return OverId(Id); }
  TItem* GetReadConfigExt2OverId(int32_t Id, int& Index) requires(N == 2) { return OverId(Id, Index); }
  //! Writes a configuration; the one held of that Id takes every value. Its Id, 0 when the write
  //! or its commit failed. Raises mav::EConvertError, writing nothing, for a TypeArc that names no kind.
  int AddToStorage(int32_t La, int32_t TypeArc, int32_t InstN, int32_t NDevice, int32_t NArc, int32_t TypePeriod,
                   int32_t Period, const std::string& PeriodRead, int32_t ServerClass, bool Active);
  bool DeleteFromStorage();
  bool MarkDeleteAllInStorage();
  bool DeleteWhereMarkDeleteInStorage();
  //! Stores the active flag; the item keeps its flag until the book reloads.
  bool SetActiveReadConfigInStorage(int32_t Id, bool Active);
  //! Raises "Неизвестный тип сортировки" for a kind other than 0.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }

  static int CompareItemsIds(TItem* Item1, TItem* Item2);
  //! The database names of this family.
  static const TmavArcReadConfigExtNames& Names();

private:
  TItem* OverId(int32_t Id);
  TItem* OverId(int32_t Id, int& Index);

  TmavArcTypeSort TypeSort = 0;
};

using TmavArcReadConfigExtPar = TmavArcReadConfigExtParT<1>;
using TmavArcListReadConfigExtPar = TmavArcListReadConfigExtParT<1>;
using TmavArcReadConfigExt = TmavArcReadConfigExtT<1>;
using TmavArcListReadConfigExt = TmavArcListReadConfigExtT<1>;
using TmavArcReadConfigExt2Par = TmavArcReadConfigExtParT<2>;
using TmavArcListReadConfigExt2Par = TmavArcListReadConfigExtParT<2>;
using TmavArcReadConfigExt2 = TmavArcReadConfigExtT<2>;
using TmavArcListReadConfigExt2 = TmavArcListReadConfigExtT<2>;

extern template class TmavArcListReadConfigExtParT<1>;
extern template class TmavArcListReadConfigExtParT<2>;
extern template class TmavArcReadConfigExtT<1>;
extern template class TmavArcReadConfigExtT<2>;
extern template class TmavArcListReadConfigExtT<1>;
extern template class TmavArcListReadConfigExtT<2>;

}  // namespace mavArc
