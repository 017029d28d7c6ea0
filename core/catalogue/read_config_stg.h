#pragma once
// Read configurations from another storage: the sources (a storage on another computer), the
// archives read from each source and the remote parameters of each archive. Only the sources
// form a book; the two lower lists load once, when first asked for, and are rebuilt with the book.
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/read_configs.h"

namespace mavArc {

class TmavArcReadConfigStgArc;
class TmavArcReadConfigStg;

//! A remote parameter of an archive, named by its code and task in the remote storage.
class TmavArcReadConfigStgPar {
public:
  TmavArcReadConfigStgPar(int32_t Id, std::string Code, int32_t IdTask)
      : Id(Id), Code(std::move(Code)), IdTask(IdTask) {}
  int32_t Id;
  std::string Code;
  int32_t IdTask;
};

//! The remote parameters of one archive.
class TmavArcListReadConfigStgPar : public mavListTemplate2::TmavListTemplate2<TmavArcReadConfigStgPar> {
public:
  //! Sort kinds: 0 by Id, 1 by code (CompareText) and then task.
  using TmavArcTypeSort = uint8_t;

  TmavArcListReadConfigStgPar(TmavArcIBStorage* Storage, TmavArcReadConfigStgArc* Arc);

  void Reload();
  TmavArcReadConfigStgPar* GetReadConfigStgParOverId(int32_t Id);
  TmavArcReadConfigStgPar* GetReadConfigStgParOverId(int32_t Id, int& Index);
  TmavArcReadConfigStgPar* GetReadConfigStgParOverCodeAndIdTask(const std::string& Code, int32_t IdTask);
  TmavArcReadConfigStgPar* GetReadConfigStgParOverCodeAndIdTask(const std::string& Code, int32_t IdTask, int& Index);
  //! Writes a parameter of the archive; one held with the returned Id stays as it is. Its Id, 0
  //! when the write or its commit failed.
  int AddToStorage(const std::string& Code, int32_t IdTask);
  //! Raises "Неизвестный тип сортировки" for a kind other than 0 and 1.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  TmavArcReadConfigStgArc* getArc() const { return Arc; }

  static int CompareItemsIds(TmavArcReadConfigStgPar* Item1, TmavArcReadConfigStgPar* Item2);
  static int CompareItemsCodesAndIdTask(TmavArcReadConfigStgPar* Item1, TmavArcReadConfigStgPar* Item2);

private:
  TmavArcTypeSort TypeSort = 0;
  TmavArcIBStorage* Storage;
  TmavArcReadConfigStgArc* Arc;
};

//! An archive read from a source.
class TmavArcReadConfigStgArc : public TmavArcReadConfigBase {
public:
  TmavArcReadConfigStgArc(TmavArcIBStorage* Storage, int32_t Id, TmavArcEnumTypeArc TypeArc,
                          TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead, bool Active);
  ~TmavArcReadConfigStgArc() override;

  //! The archive's parameters, created and loaded at the first call and kept for the item's life.
  TmavArcListReadConfigStgPar* getListReadConfigStgPar();
  TmavArcIBStorage* getStorage() const { return Storage; }

  int32_t Id;
  TmavArcEnumTypeArc TypeArc;
  TmavArcEnumTypePeriod TypePeriod;
  int32_t Period;

private:
  TmavArcIBStorage* Storage;
  std::unique_ptr<TmavArcListReadConfigStgPar> ListReadConfigStgPar;
};

//! The archives of one source.
class TmavArcListReadConfigStgArc : public mavListTemplate2::TmavListTemplate2<TmavArcReadConfigStgArc> {
public:
  //! Sort kinds: 0 by Id only.
  using TmavArcTypeSort = uint8_t;

  TmavArcListReadConfigStgArc(TmavArcIBStorage* Storage, TmavArcReadConfigStg* Source);

  void Reload();
  TmavArcReadConfigStgArc* GetReadConfigStgArcOverId(int32_t Id);
  TmavArcReadConfigStgArc* GetReadConfigStgArcOverId(int32_t Id, int& Index);
  //! Writes an archive of the source; the one held of that Id takes every value. Its Id, 0 when
  //! the write or its commit failed.
  int AddToStorage(TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                   const std::string& PeriodRead, bool Active);
  //! Raises "Неизвестный тип сортировки" for a kind other than 0.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  TmavArcReadConfigStg* getSource() const { return Source; }

  static int CompareItemsIds(TmavArcReadConfigStgArc* Item1, TmavArcReadConfigStgArc* Item2);

private:
  TmavArcTypeSort TypeSort = 0;
  TmavArcIBStorage* Storage;
  TmavArcReadConfigStg* Source;
};

//! A source: a storage on another computer, served there by the storage read gateway.
class TmavArcReadConfigStg {
public:
  TmavArcReadConfigStg(TmavArcIBStorage* Storage, int32_t Id, int32_t La, std::string Alias,
                       std::string PrefixNamePar);
  virtual ~TmavArcReadConfigStg();
  TmavArcReadConfigStg(const TmavArcReadConfigStg&) = delete;
  TmavArcReadConfigStg& operator=(const TmavArcReadConfigStg&) = delete;

  //! The source's archives, created and loaded at the first call and kept for the item's life.
  TmavArcListReadConfigStgArc* getListReadConfigStgArc();
  TmavArcIBStorage* getStorage() const { return Storage; }

  int32_t Id;
  //! Network number of the computer whose gateway serves the remote storage.
  int32_t La;
  //! Alias of the remote storage on that computer.
  std::string Alias;
  //! Put before a remote parameter's name when the parameter is made in this storage.
  std::string PrefixNamePar;

private:
  TmavArcIBStorage* Storage;
  std::unique_ptr<TmavArcListReadConfigStgArc> ListReadConfigStgArc;
};

//! The book of sources (event "mavMODIFIED_ReadConfigStg").
class TmavArcListReadConfigStg : public TmavArcListBook<TmavArcReadConfigStg> {
public:
  //! Sort kinds: 0 by Id only.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" without a storage.
  explicit TmavArcListReadConfigStg(TmavArcIBStorage* Storage);

  //! Loads the sources; their archive lists load when first asked for.
  void Reload() override;
  TmavArcReadConfigStg* GetReadConfigStgOverId(int32_t Id);
  TmavArcReadConfigStg* GetReadConfigStgOverId(int32_t Id, int& Index);
  //! Writes a source; the one held of that Id takes every value. Its Id, 0 when the write or its
  //! commit failed.
  int AddToStorage(int32_t La, const std::string& Alias, const std::string& PrefixNamePar);
  //! Deletes every source with its archives and parameters and empties the book.
  bool DeleteFromStorage();
  //! Stores the active flag of an archive (the Id is an archive's); memory follows on reload.
  bool SetActiveReadConfigInStorage(int32_t Id, bool Active);
  //! Raises "Неизвестный тип сортировки" for a kind other than 0.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }

  static int CompareItemsIds(TmavArcReadConfigStg* Item1, TmavArcReadConfigStg* Item2);

private:
  TmavArcTypeSort TypeSort = 0;
};

}  // namespace mavArc
