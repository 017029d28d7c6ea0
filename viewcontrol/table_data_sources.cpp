/*
 * Computes on request the cell contents that archive rows do not carry themselves. Each recordData
 * clears the output first, so an early return means an empty cell, and then works from the kind of
 * row, the column and, except for the logbook, the role. The non-periodic sources share Cell,
 * whose column numbers are those of the events table; other layouts translate their numbers into
 * these. The periodic source maps columns to parameters by position and looks back through its
 * reader's rows for increments. Nothing is cached: settings and storage are reached through Form
 * at each call, so the settings object must outlive the sources.
 */
#include "table_data_sources.h"

#include <algorithm>
#include <cstdio>

#include "catalogue/category_log_book.h"
#include "catalogue/code_error_book.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "plot_colors.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::DVariant;

namespace {

// Class-library colours of the cells.
constexpr TColor BadColor = 0xFFFF;   // yellow
constexpr TColor ErrorColor = 255;    // red

// The format must take exactly one int. Output beyond 159 bytes is cut, so a longer message needs
// a larger buffer; Cyrillic letters take two bytes each in UTF-8.
std::string FormatInt(const char* format, int value) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string ParNotCreated(int32_t idPar) { return FormatInt(mavArcParNotCreatedFormat, idPar); }

}  // namespace

// A missing storage, book or entry all end in the generic text: code 5 gives "Код ошибки 5", while
// a known code gives its comment followed by " [Код 5]".
std::string mavArcErrorCodeText(TmavArcIBStorage* storage, int code) {
  TmavArcListCodeError* book = storage ? storage->getListCodeError() : nullptr;
  if (const TmavArcCodeError* entry = book ? book->GetCodeErrorOverCod(code) : nullptr)
    return entry->Comment + FormatInt(" [Код %d]", code);  // the book's text is never a format
  return FormatInt("Код ошибки %d", code);
}

// The kind is tested before the cast so that only the three listed row kinds pass; a logbook row
// yields null and its cell stays empty.
const TmavArcNoPeriodicDataRow* TmavNoPeriodicDS_New::DataRow(const mav::iRecordBase* record) {
  if (!record) return nullptr;
  const int kind = record->rtti();
  if (kind != RttiEventDataRow && kind != RttiNoPeriodicAnalogDataRow && kind != RttiNoPeriodicCounterDataRow)
    return nullptr;
  return dynamic_cast<const TmavArcNoPeriodicDataRow*>(record);
}

TmavArcPar* TmavNoPeriodicDS_New::ParOf(const TmavArcNoPeriodicDataRow& row) const {
  TmavArcIBStorage* storage = Storage();
  TmavArcListPar* book = storage ? storage->getListPar() : nullptr;
  return book ? book->GetParOverId(row.IdPar) : nullptr;
}

// Bad quality is decided before the parameter lookup, so such a row is yellow even when its
// parameter is unknown. A parameter found by ParOf implies a storage, which is why Storage() is
// used below without a test. The last argument 1 asks the dictionary for the colour; Cell passes 0
// for the text.
DVariant TmavNoPeriodicDS_New::Background(const TmavArcNoPeriodicDataRow& row) const {
  if (!Form || !Form->ShowCustomBgColors) return {};
  if (!row.getQuality().IsGood()) return DVariant::Color(ColorToQColor(BadColor));
  TmavArcPar* par = ParOf(row);
  if (!par) return {};
  const auto color = DictColorToQColor(Storage()->GetEventState_FromExternDictionary(par, &row, 1));
  return color ? DVariant::Color(*color) : DVariant();
}

// Columns 9 and 10 exclude each other by quality: errorValue() is read as a state for a good row
// and as an error code for a bad one.
DVariant TmavNoPeriodicDS_New::Cell(const TmavArcNoPeriodicDataRow& row, int column) const {
  TmavArcIBStorage* storage = Storage();
  const bool good = row.getQuality().IsGood();
  switch (column) {
    case 2:
    case 3: {
      TmavArcPar* par = ParOf(row);
      if (!par) return DVariant::Text(ParNotCreated(row.IdPar));
      return DVariant::Text(column == 2 ? par->Name : par->Code);
    }
    case 6:
      return storage ? DVariant::Text(storage->GetClientNameByClientID(row.ClientId)) : DVariant();
    case 8: {
      if (!storage) return {};
      const std::string text = storage->GetEventAlarmClass_FromExternDictionary(ParOf(row));
      return DVariant::Text(text.empty() ? "-" : text);
    }
    case 9: {
      if (!good || !storage) return {};
      TmavArcPar* par = ParOf(row);
      if (!par) return {};
      TmavArcListEventStates* states = storage->getListEventStates();
      TmavArcEventState* group = states ? states->GetEventStateOverId(par->IdEventStates) : nullptr;
      if (!group) return DVariant::Text("<Неизвестный код таблицы расшифровки состояния>");
      // Group 0 takes its text from the external dictionary, with the group's name in angle
      // brackets as fallback; other groups look the value up in their own list.
      if (group->Id == 0) {
        const std::string text = storage->GetEventState_FromExternDictionary(par, &row, 0);
        return DVariant::Text(text.empty() ? "<" + group->Name + ">" : text);
      }
      TmavArcListEventRefStates* refs = group->getListEventRefStates();
      if (TmavArcEventRefState* ref = refs ? refs->GetRefStateOverValue(row.errorValue()) : nullptr)
        return DVariant::Text(ref->RefName);
      return DVariant::Text("<Состояние не определено в таблице расшифровки \"" + group->Name + "\">");
    }
    case 10:
      if (good) return {};
      return DVariant::Text(mavArcErrorCodeText(storage, row.errorValue()));
    default:
      return {};
  }
}

void TmavNoPeriodicDS_New::recordData(const mav::iRecordBase* record, int column, DVariant& value, int role) {
  value.clear();
  const TmavArcNoPeriodicDataRow* row = DataRow(record);
  if (!row) return;
  if (role == mav::RoleBackground) {
    value = Background(*row);
    return;
  }
  // Outside the events table column 6 holds the error text, so it is redirected to Cell's column
  // 10, which is empty for good rows.
  if (row->rtti() != RttiEventDataRow && column == 6) column = 10;
  value = Cell(*row, column);
}

void TmavNoPeriodicDS_EventASUTP::recordData(const mav::iRecordBase* record, int column, DVariant& value, int role) {
  value.clear();
  const TmavArcNoPeriodicDataRow* row = DataRow(record);
  if (!row) return;
  if (role == mav::RoleBackground) {
    value = Background(*row);
    return;
  }
  TmavArcIBStorage* storage = Storage();
  switch (column) {
    case 2:
    case 3:
    case 4: {
      if (!storage) return;
      const TmavArcPar* par = ParOf(*row);
      value = DVariant::Text(column == 2   ? storage->GetEventSubstation_ASUTP(par)
                             : column == 3 ? storage->GetEventConnection_ASUTP(par)
                                           : storage->GetEventSubGroup_ASUTP(par));
      return;
    }
    case 5: {
      const TmavArcPar* par = ParOf(*row);
      if (!par)
        value = DVariant::Text(ParNotCreated(row->IdPar));
      else if (storage)
        value = DVariant::Text(storage->GetEventLongName_ASUTP(par));
      return;
    }
    // From here the signals table's numbers are translated to those of Cell: its 6 is the
    // parameter code, Cell's column 3.
    case 6: value = Cell(*row, 3); return;
    case 9: value = Cell(*row, 6); return;
    case 11: value = Cell(*row, 8); return;
    case 12: value = Cell(*row, 9); return;
    case 13: value = Cell(*row, 10); return;
    default: return;
  }
}

template <class R>
DVariant TmavPeriodicDS<R>::ColumnKey(int column) const {
  constexpr auto kind = std::is_same_v<R, TmavArcPeriodicAnalogDataRecord> ? taPeriodicAnalog : taPeriodicCounter;
  TmavArcViewGroupRead* group = View ? View->getViewGroup() : nullptr;
  TmavArcListViewRefParRead* refs = group ? group->getListRefParRead() : nullptr;
  // Counts only parameters that have data of this kind, so k matches the table's columns. With
  // indexes 0, -1 and 1, column 2 gets the code of the third parameter.
  int k = 0;
  for (int i = 0; refs && i < refs->getCount(); ++i) {
    TmavArcViewRefParRead* ref = refs->Get(i);
    if (ref->getIndexPeriodicData(kind) == -1) continue;
    if (++k == column) {
      const TmavArcPar* par = ref->getPar();
      return DVariant::Text(par ? par->Code : std::string());
    }
  }
  return DVariant::Text("");
}

// Requires a non-null Form, which recordData checks first. With two digits, values 10.0, absent,
// 12.5 give "+2.50" on the third row, since the gap is skipped.
template <class R>
DVariant TmavPeriodicDS<R>::Increment(const TmavArcPeriodicDataRow<R>& row, const R& item, int index, int role) const {
  // The nearest earlier row of the reader with a value of the same parameter.
  int position = -1;
  if (View) {
    position = row.Index;
    // The stored index is trusted only if the reader still holds this very row there; otherwise
    // the row is searched for by address. If it is not found, position stays -1 and the cell shows
    // "-".
    if (position < 0 || position >= View->getRowCount() || View->getRow(position) != &row) {
      position = -1;
      for (int i = 0; i < View->getRowCount(); ++i)
        if (View->getRow(i) == &row) {
          position = i;
          break;
        }
    }
  }
  const R* previous = nullptr;
  for (int i = position - 1; i >= 0 && !previous; --i) {
    const auto* earlier = View->getRow(i);
    if (index < earlier->getCount() && earlier->getItems(index)->IsPresent()) previous = earlier->getItems(index);
  }
  if (!previous) return DVariant::Text("-");
  if constexpr (std::is_same_v<R, TmavArcPeriodicAnalogDataRecord>) {
    const double difference = item.Value - previous->Value;
    if (role == RoleNumericValue) return DVariant::Double(difference);
    // The clamp bounds the text: up to 309 integer digits, a sign, a point and 30 decimals fit the
    // 400-byte buffer.
    const int digits = std::clamp(Form->NumberSignPeriodicAnalog, 0, 30);
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%+.*f", digits, difference);
    return DVariant::Text(buffer);
  } else {
    // Unsigned subtraction wraps, so a counter passing its 32-bit limit still gives the true step:
    // from 4294967290 to 5 is +11. The signed cast lets a decrease show as negative.
    const auto difference = static_cast<int32_t>(item.Value - previous->Value);
    if (role == RoleNumericValue) return DVariant::Int(difference);
    return DVariant::Text(FormatInt("%+d", difference));
  }
}

// Column keys are answered before the record is looked at, so they work with a null record. Column
// k reads item k-1.
template <class R>
void TmavPeriodicDS<R>::recordData(const mav::iRecordBase* record, int column, DVariant& value, int role) {
  value.clear();
  if (column == 0) {
    if (role == RoleColumnKey) value = DVariant::Text(mavArcColumnKeyDateTime);
    return;
  }
  if (role == RoleColumnKey) {
    value = ColumnKey(column);
    return;
  }
  const auto* row = record ? dynamic_cast<const TmavArcPeriodicDataRow<R>*>(record) : nullptr;
  if (!row || column < 1) return;
  const int index = column - 1;
  const R* item = index < row->getCount() ? row->getItems(index) : nullptr;
  // Bit 0x8000 of Filling marks an error and the low 14 bits carry its code: 0x8005 is error 5.
  const bool error = item && (item->Filling & 0x8000);
  // Handled before the presence test below, because absent items, including those past the end of
  // a short row, need the yellow background. The error colour takes precedence.
  if (role == mav::RoleBackground) {
    if (!Form || !Form->ShowCustomBgColors) return;
    if (error)
      value = DVariant::Color(ColorToQColor(ErrorColor));
    else if (!item || !item->IsPresent())
      value = DVariant::Color(ColorToQColor(BadColor));
    return;
  }
  if (!item || !item->IsPresent() || !Form) return;
  if (error) {
    value = DVariant::Text(mavArcErrorCodeText(Form->Storage, item->Filling & 0x3FFF));
    return;
  }
  constexpr bool analog = std::is_same_v<R, TmavArcPeriodicAnalogDataRecord>;
  const TmavArcEnumRecalculationValue mode =
      analog ? Form->RecalculationValuePeriodicAnalog : Form->RecalculationValuePeriodicCounter;
  if (mode == grvValue) {
    if constexpr (analog)
      value = DVariant::Double(item->Value);
    else
      value = DVariant::Int(item->Value);  // unsigned 32-bit, held in 64 bits
  } else if (mode == grvIncrement) {
    value = Increment(*row, *item, index, role);
  }
}

// The member bodies are visible only here, and the header declares these two instantiations
// extern; another record type would need its own line in both places.
template class TmavPeriodicDS<TmavArcPeriodicAnalogDataRecord>;
template class TmavPeriodicDS<TmavArcPeriodicCounterDataRecord>;

// Only column 12 of a logbook row is answered. A missing storage, book or category gives the
// placeholder name instead of an empty cell.
void TmavLogBookOGDS_New::recordData(const mav::iRecordBase* record, int column, DVariant& value, int role) {
  value.clear();
  if (!record || record->rtti() != RttiLogOG || column != 12) return;
  const auto* row = dynamic_cast<const TmavArcLogOG*>(record);
  TmavArcIBStorage* storage = Form ? Form->Storage : nullptr;
  TmavArcListCategoryLogBookOG* book = storage ? storage->getListCategoryLogBookOG() : nullptr;
  const TmavArcCategoryLogBookOG* category = row && book ? book->GetCategoryOverValue(row->Category) : nullptr;
  value = DVariant::Text(category ? category->Name : "<Имя не задано>");
}

}  // namespace mavArc
