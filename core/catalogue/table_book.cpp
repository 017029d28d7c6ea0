#include "catalogue/table_book.h"

#include <cmath>
#include <vector>

#include "catalogue/book_sort.h"
#include "catalogue/type_arc_book.h"
#include "platform/clock.h"
#include "platform/text_compare.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

constexpr char kNoDateText[] = "Не удаётся опеределить дату для таблицы %s";

std::string Format1(const char* pattern, std::string_view value) {
  std::string text = pattern;
  if (auto pos = text.find("%s"); pos != std::string::npos) text.replace(pos, 2, value);
  return text;
}

bool TwoDigits(std::string_view text, size_t at, int& value) {
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = (a - '0') * 10 + (b - '0');
  return true;
}

}  // namespace

bool mavArcTryGetDateOverNameTable(std::string_view Name, TDateTime& Date) {
  std::string_view text = Name;
  if (!text.empty() && text.back() == 'A') text.remove_suffix(1);
  if (text.size() < 8) return false;
  text = text.substr(text.size() - 8);
  int day = 0, month = 0, year = 0;
  if (text[2] != '_' || text[5] != '_' || !TwoDigits(text, 0, day) || !TwoDigits(text, 3, month) ||
      !TwoDigits(text, 6, year))
    return false;
  int currentYear = 0, currentMonth = 0, currentDay = 0;
  mav::DecodeDate(mav::Now(), currentYear, currentMonth, currentDay);
  const int windowStart = currentYear - 50;
  year += windowStart / 100 * 100;
  if (year < windowStart) year += 100;
  return mav::TryEncodeDate(year, month, day, Date);
}

bool mavArcIsDateNameable(TDateTime DateTime) {
  // Years 1..9999 only; beyond them the date has no "dd_mm_yy" at all.
  if (!std::isfinite(DateTime) || DateTime < -693593.0 || DateTime >= 2958466.0) return false;
  int year = 0, month = 0, day = 0, currentYear = 0;
  mav::DecodeDate(DateTime, year, month, day);
  mav::DecodeDate(mav::Now(), currentYear, month, day);
  // The window in which mavArcTryGetDateOverNameTable reads two-digit years back.
  return year >= currentYear - 50 && year < currentYear + 50;
}

TDateTime mavArcGetDateOverNameTable(std::string_view Name) {
  TDateTime date = 0;
  if (!mavArcTryGetDateOverNameTable(Name, date)) throw mav::Exception(Format1(kNoDateText, Name));
  return date;
}

TDateTime TmavArcTable::getDate() const {
  return std::trunc(Date) != -1 ? Date : mavArcGetDateOverNameTable(Name);
}

bool TmavArcTable::getIsA() const { return !Name.empty() && Name.back() == 'A'; }

TmavArcTypeArc* TmavArcTable::getTypeArc() const {
  if (Storage) {
    TmavArcListTypesArc* types = Storage->getListTypeArc();
    for (int i = 0; i < types->getCount(); ++i) {
      TmavArcTypeArc* type = types->Get(i);
      const std::string& part = type->NameTable;
      // The NameTable must be the whole segment after "mavD_", so "PA" is never taken for "P".
      if (Name.size() > 5 + part.size() && Name.compare(5, part.size(), part) == 0 && Name[5 + part.size()] == '_')
        return type;
    }
  }
  throw mav::Exception(Format1("Тип периода не определен для таблицы %s", Name));
}

TmavArcEnumTypeArc TmavArcTable::getEnumTypeArc() const { return getTypeArc()->EnumTypeArc; }

void TmavArcTable::GetTypePeriodAndPeriod(TmavArcEnumTypePeriod& TypePeriod, int& Period) const {
  const TmavArcTypeArc* type = getTypeArc();
  if (!type->IsPeriodic) throw mav::Exception(Format1("Таблица %s не является периодичным архивом", Name));
  const size_t skip = type->NameTable.size() + 6;
  const std::string_view suffix = skip < Name.size() ? std::string_view(Name).substr(skip) : std::string_view();
  mavArcGetTypePeriodAndPeriod(suffix, TypePeriod, Period);
  if (Period == 0)
    throw mav::Exception(Format1("Не удаётся опеределить тип периода и период для таблицы %s", Name));
}

TmavArcListTables::TmavArcListTables(TmavArcIBStorage* Storage, bool OwnsItems)
    : TmavArcListBook(Storage, "mavMODIFIED_ListTables", CompareNames, OwnsItems) {}

int TmavArcListTables::CompareNames(TmavArcTable* Item1, TmavArcTable* Item2) {
  return mav::CompareText(Item1->Name, Item2->Name);
}

int TmavArcListTables::CompareDates(TmavArcTable* Item1, TmavArcTable* Item2) {
  return mav::CompareDateTime(Item1->getDate(), Item2->getDate());
}

void TmavArcListTables::set_TypeSort(TmavArcTypeSort Value) {
  SetBookTypeSort(*this, TypeSort, Value, {CompareNames, CompareDates});
}

void TmavArcListTables::Reload() {
  Clear();
  // A closed storage leaves the flags as they are, so the book is tried again at its next use.
  if (!Storage || !Storage->getConnected()) return;
  std::vector<std::string> undated;
  std::string error;
  try {
    std::vector<std::string> names;
    Storage->GetTableNames(names, false);
    SetSorted(false);
    for (const auto& name : names) {
      if (name.rfind("mavD_", 0) != 0 || name.back() == 'A') continue;
      TDateTime date = 0;
      if (!mavArcTryGetDateOverNameTable(name, date)) {
        if (ReportedNames.insert(name).second) undated.push_back(name);
        continue;
      }
      Add(new TmavArcTable(name, -1, Storage));
    }
    Modified = false;
  } catch (const std::exception& e) {
    error = e.what();
  }
  SetSorted(true);
  NeedsLoad = false;
  for (const auto& name : undated) Storage->AddLogMessage("TmavArcListTables", Format1(kNoDateText, name), true);
  if (!error.empty()) Storage->SetError(error);
}

TmavArcTable* TmavArcListTables::GetTableOverName(const std::string& Name) {
  int index = 0;
  return GetTableOverName(Name, index);
}

TmavArcTable* TmavArcListTables::GetTableOverName(const std::string& Name, int& Index) {
  set_TypeSort(0);
  TmavArcTable key(Name, -1, nullptr);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

TmavArcTable* TmavArcListTables::GetTableOverDate(TDateTime Date) {
  int index = 0;
  return GetTableOverDate(Date, index);
}

TmavArcTable* TmavArcListTables::GetTableOverDate(TDateTime Date, int& Index) {
  set_TypeSort(1);
  TmavArcTable key("", Date, nullptr);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

void TmavArcListTables::SetEventModified(mav::db::Transaction* Transaction) {
  if (!Storage) return;
  bool startedHere = false;
  try {
    if (!Transaction) {
      Storage->StartTransaction(trpRead);
    } else if (!Transaction->Active()) {
      Transaction->StartWithParams(mavArcTRParamsRead);
      startedHere = true;
    }
    mav::db::Query* query = Storage->getQuery(Transaction);
    query->Prepare("EXECUTE PROCEDURE \"mavSetEventModifiedTables\"", false);
    query->Execute();
    query->Close();
    if (!Transaction) {
      Storage->Commit();
    } else if (startedHere) {
      startedHere = false;
      Transaction->Commit();
    }
    Storage->DoModifiedListTables();
  } catch (const std::exception& e) {
    // A transaction started here does not outlive the call.
    if (startedHere) {
      try {
        Transaction->Rollback();
      } catch (...) {
        // The failure reported below ends the transaction anyway.
      }
    }
    Storage->SetError(e.what());
  }
}

}  // namespace mavArc
