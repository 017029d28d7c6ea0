/*
 * Keeps the archive types in memory, each with the fields of its data record, filled from a stored
 * procedure that returns one row per field. Reload folds the rows of a kind into one type object,
 * and rows of an unknown kind are counted and logged once at the end. The book is ordered by kind,
 * so a type is found by searching with a temporary key. A type caches the size of its record, and
 * adding a field drops that cache.
 */
#include "catalogue/type_arc_book.h"

#include <memory>

#include "catalogue/book_sort.h"
#include "storage/ib_storage.h"

namespace mavArc {

TmavArcTypeArc::TmavArcTypeArc(TmavArcEnumTypeArc EnumTypeArc, const std::string& NameType,
                               const std::string& NameTable, const std::string& CreateTableDDL, bool IsPeriodic)
    : EnumTypeArc(EnumTypeArc),
      NameType(NameType),
      NameTable(NameTable),
      CreateTableDDL(CreateTableDDL),
      IsPeriodic(IsPeriodic) {}

int TmavArcTypeArc::AddDataField(const std::string& NameElement, uint16_t CodeSystemType,
                                 const std::string& NameUserType, uint16_t Size) {
  // Marks the cached record size as out of date; GetSizeData takes a negative value to mean "not
  // summed yet".
  SizeData = -1;
  return DataFields.Add(new TmavArcTypeDataField(NameElement, CodeSystemType, NameUserType, Size));
}

int TmavArcTypeArc::GetSizeData() {
  // Sums on the first call after a change: fields of 4 and 2 bytes give 6. A type without fields
  // caches 0, which is not negative and so is not summed again.
  if (SizeData < 0) {
    SizeData = 0;
    for (int i = 0; i < DataFields.getCount(); ++i) SizeData += DataFields.Get(i)->Size;
  }
  return SizeData;
}

TmavArcListTypesArc::TmavArcListTypesArc(TmavArcIBStorage* Storage)
    : TmavArcListBook(Storage, "mavMODIFIED_TypesArc", CompareItemsEnumTypeArc) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

int TmavArcListTypesArc::CompareItemsEnumTypeArc(TmavArcTypeArc* Item1, TmavArcTypeArc* Item2) {
  return CompareValues(static_cast<int8_t>(Item1->EnumTypeArc), static_cast<int8_t>(Item2->EnumTypeArc));
}

void TmavArcListTypesArc::Reload() {
  int previousId = 0;
  TmavArcTypeArc* current = nullptr;
  int skipped = 0;
  LoadFromProcedure("mav$TypesArc_S", [&](mav::db::Query& q) -> TmavArcTypeArc* {
    std::unique_ptr<TmavArcTypeArc> created;
    const int id = q.FieldByName("Id_Out").AsInt();
    // The kind is worked out again when the id changes. previousId starts at 0, so leading rows
    // with id 0 build no type and count as skipped.
    if (id != previousId) {
      previousId = id;
      const auto kind = TypeArcOfNumber(id);
      // Rows of a kind read before join the type already built for it; rows of no kind are skipped.
      current = nullptr;
      for (int i = 0; kind && i < getCount() && !current; ++i)
        if (Get(i)->EnumTypeArc == *kind) current = Get(i);
      if (kind && !current) {
        created = std::make_unique<TmavArcTypeArc>(
            *kind, q.FieldByName("NameType_Out").AsString(), q.FieldByName("NameTable_Out").AsString(),
            q.FieldByName("CreateTableDDL_Out").AsString(), q.FieldByName("IsPeriodic_Out").AsInt() != 0);
        current = created.get();
      }
    }
    if (!current) {
      ++skipped;
      return nullptr;
    }
    current->AddDataField(q.FieldByName("NameElement_Out").AsString(),
                          static_cast<uint16_t>(q.FieldByName("CodeSystemType_Out").AsInt()),
                          q.FieldByName("NameUserType_Out").AsString(),
                          static_cast<uint16_t>(q.FieldByName("Size_Out").AsInt()));
    // Hands over the new type on the row that created it; later rows of that type return null,
    // having added their field through current.
    return created.release();
  });
  if (skipped > 0)
    Storage->AddLogMessage("TmavArcListTypesArc",
                           "Поля типов архивов без типа пропущены при загрузке: " + std::to_string(skipped), true);
}

TmavArcTypeArc* TmavArcListTypesArc::GetTypeArcOverEnumTypeArc(TmavArcEnumTypeArc Kind) const {
  int index = 0;
  return GetTypeArcOverEnumTypeArc(Kind, index);
}

TmavArcTypeArc* TmavArcListTypesArc::GetTypeArcOverEnumTypeArc(TmavArcEnumTypeArc Kind, int& Index) const {
  // The comparison reads nothing but EnumTypeArc, so the other values of the key can stay empty.
  TmavArcTypeArc key(Kind, "", "", "", false);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

std::string TmavArcListTypesArc::GetNameTypeArc(TmavArcEnumTypeArc Kind) {
  TmavArcTypeArc* type = Storage->getListTypeArc()->GetTypeArcOverEnumTypeArc(Kind);
  if (!type) throw mav::Exception("Тип архива не найден");
  return type->NameType;
}

std::vector<std::string> TmavArcListTypesArc::GetEventNames() const {
  std::vector<std::string> names;
  for (int i = getCount() - 1; i >= 0; --i) {
    names.push_back("mavMODIFIED_" + Get(i)->NameTable);
    names.push_back("mavDELETE_" + Get(i)->NameTable);
  }
  return names;
}

}  // namespace mavArc
