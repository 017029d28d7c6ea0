#pragma once
// The archive types book: for each archive kind its name, the name part of its data tables, the
// template that creates such a table, whether it is periodic and the fields of one data record.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/arc_common.h"
#include "storage/list_book.h"

namespace mavArc {

//! One field of a data record.
class TmavArcTypeDataField {
public:
  TmavArcTypeDataField(const std::string& NameElement, uint16_t CodeSystemType, const std::string& NameUserType,
                       uint16_t Size)
      : NameElement(NameElement), CodeSystemType(CodeSystemType), NameUserType(NameUserType), Size(Size) {}

  std::string NameElement;
  //! Code of the element's system data type.
  uint16_t CodeSystemType;
  std::string NameUserType;
  //! Size of the element in bytes.
  uint16_t Size;
};

//! One archive type.
class TmavArcTypeArc {
public:
  TmavArcTypeArc(TmavArcEnumTypeArc EnumTypeArc, const std::string& NameType, const std::string& NameTable,
                 const std::string& CreateTableDDL, bool IsPeriodic);
  virtual ~TmavArcTypeArc() = default;

  //! Appends a field; returns its position.
  int AddDataField(const std::string& NameElement, uint16_t CodeSystemType, const std::string& NameUserType,
                   uint16_t Size);
  //! The field at a position; raises the list's index error outside 0 to count-1.
  TmavArcTypeDataField* GetDataField(int Index) const { return DataFields.Get(Index); }
  int GetCountDataFields() const { return DataFields.getCount(); }
  //! Size of one data record in bytes: the sum of the fields' sizes.
  int GetSizeData();

  //! The archive kind (the key).
  TmavArcEnumTypeArc EnumTypeArc;
  //! Display name.
  std::string NameType;
  //! Name part of the data tables: "mavD_" + NameTable + "_" + suffix.
  std::string NameTable;
  //! Statement template that creates a data table of this type.
  std::string CreateTableDDL;
  bool IsPeriodic;

private:
  mavListTemplate2::TmavListTemplate2<TmavArcTypeDataField> DataFields{true, {}, false};
  int32_t SizeData = -1;
};

class TmavArcListTypesArc : public TmavArcListBook<TmavArcTypeArc> {
public:
  //! Raises "Storage не должно быть NULL" for a null storage.
  explicit TmavArcListTypesArc(TmavArcIBStorage* Storage);

  //! Loads the types from "mav$TypesArc_S", one row per data field.
  void Reload() override;
  //! The type of a kind or null (the book has one order; nothing is re-sorted).
  TmavArcTypeArc* GetTypeArcOverEnumTypeArc(TmavArcEnumTypeArc Kind) const;
  //! As above; Index receives the position found or the insertion position.
  TmavArcTypeArc* GetTypeArcOverEnumTypeArc(TmavArcEnumTypeArc Kind, int& Index) const;
  //! The display name of a kind through the storage's accessor; raises "Тип архива не найден".
  std::string GetNameTypeArc(TmavArcEnumTypeArc Kind);
  //! "mavMODIFIED_" and "mavDELETE_" with the NameTable of every type, last type first.
  std::vector<std::string> GetEventNames() const;

  static int CompareItemsEnumTypeArc(TmavArcTypeArc* Item1, TmavArcTypeArc* Item2);
};

}  // namespace mavArc
