/*
 * Presents the rows held by the archive readers to a report as datasets scanned by field name, and
 * answers dotted variable names about the readers themselves. The periodic dataset merges the
 * analog and counter readers by time, with a walk that keeps one index per side. The other
 * datasets share one class that keeps a single row index and picks its reader by kind. No rows are
 * stored here: readers are fetched from the source anew on each call, and a policy object decides
 * which fields exist and how some are filled. A scan is First, then GetValue and Next until Eof.
 * The periodic field names are the exception to fetching anew: they are cached and have to be
 * rebuilt when the readers or their view groups change.
 */
#include "report_datasets.h"

#include <cmath>

#include "archive/data_rows.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_view_read.h"
#include "catalogue/category_log_book.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "report/report.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "table_data_sources.h"

namespace mavArc {

using mav::TDateTime;
using mav::report::Value;

namespace {

// Fields() lists these constants and GetValue compares against them, so a name changes in both
// places at once. A report that asks for the old spelling would then get no value from that field.
const QString kDateTime = QStringLiteral("Дата и время");
const QString kDateTimeW = QStringLiteral("Дата и время архива");
const QString kParName = QStringLiteral("Название параметра");
const QString kValue = QStringLiteral("Значение");
const QString kState = QStringLiteral("Расшифровка состояния");
const QString kError = QStringLiteral("Информация об ошибке");
// The two prefixes go in front of the letter and code of a periodic field: parameter P1 of the
// analog reader gives "разн_A:P1" for the difference from the earlier row and "заполн_A:P1" for
// the filling. GetValue matches them with regard to case, unlike whole field names.
const QString kDiff = QStringLiteral("разн_");
const QString kFill = QStringLiteral("заполн_");

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Local time of a row.
Value LocalDate(TDateTime time, TmavArcEnumTypePeriod unit) {
  // Periodic rows pass their reader's period type as the unit; events, non-periodic values and the
  // logbook pass tpNone.
  return Value::Date(DateTimeToShiftDateTime(time, unit, true));
}

// Null when there is no storage, no parameter book or no such id. A non-null result therefore also
// proves that the storage exists, which StateText relies on.
TmavArcPar* ParOf(TmavArcIBStorage* storage, int32_t idPar) {
  TmavArcListPar* book = storage ? storage->getListPar() : nullptr;
  return book ? book->GetParOverId(idPar) : nullptr;
}

bool SameField(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

// A null reader gives a null storage, so callers need to test just the final result. ViewGroupOf
// follows the same rule.
TmavArcIBStorage* TmavReportReaderSource::StorageOf(TmavArcViewRead* Reader) const {
  return Reader ? Reader->getStorage() : nullptr;
}

TmavArcViewGroupRead* TmavReportReaderSource::ViewGroupOf(TmavArcViewRead* Reader) const {
  return Reader ? Reader->getViewGroup() : nullptr;
}

TmavReportPolicy TmavReportPolicy::ReportObject() { return {}; }

// Starts from the same default-built policy that ReportObject returns and lists just the
// differences, so a new policy member reaches both forms with its default unless it is set here.
TmavReportPolicy TmavReportPolicy::ExportForm() {
  TmavReportPolicy policy;
  policy.AlarmFieldName = QStringLiteral("Бит динамики");
  policy.FillingFields = false;
  policy.FieldsPerReader = false;
  policy.StateFromDictionaries = true;
  policy.ValueWhateverQuality = true;
  return policy;
}

// The merged walk.

void TmavReportPeriodicWalk::Reset() {
  // An index of -1 means that row 0 of that side is still to come, since Next looks at index + 1.
  AnalogIndex = CounterIndex = -1;
  AnalogCurrent = CounterCurrent = false;
}

// Stands on the earliest row of either side. The side that starts later goes back to -1, so that
// Next offers its row 0 again; with equal times both sides are current. An empty side takes part
// with mavReportMaxDate. When both are empty the dates tie, the indexes stay 0 with neither side
// current, and Eof is true at once.
void TmavReportPeriodicWalk::First(int AnalogCount, int CounterCount, const std::function<TDateTime(int)>& AnalogTime,
                                   const std::function<TDateTime(int)>& CounterTime) {
  AnalogIndex = CounterIndex = 0;
  AnalogCurrent = CounterCurrent = false;
  const TDateTime t1 = AnalogCount > 0 ? AnalogTime(0) : mavReportMaxDate;
  const TDateTime t2 = CounterCount > 0 ? CounterTime(0) : mavReportMaxDate;
  if (t1 < t2) {
    AnalogCurrent = AnalogCount > 0;
    CounterIndex = -1;
  } else if (t1 == t2) {
    AnalogCurrent = AnalogCount > 0;
    CounterCurrent = CounterCount > 0;
  } else {
    CounterCurrent = CounterCount > 0;
    AnalogIndex = -1;
  }
}

// Compares the next unread row of each side and advances the side with the earlier time, or both
// on a tie. Each side's times have to ascend. Take analog rows at 10:00 and 11:00 and counter rows
// at 11:00 and 12:00: First gives analog 0 alone, then come analog 1 with counter 0, then counter
// 1 alone. The fourth position moves both indexes to 2, past the end.
void TmavReportPeriodicWalk::Next(int AnalogCount, int CounterCount, const std::function<TDateTime(int)>& AnalogTime,
                                  const std::function<TDateTime(int)>& CounterTime) {
  const int a = AnalogIndex + 1, c = CounterIndex + 1;
  const TDateTime t1 = a >= 0 && a < AnalogCount ? AnalogTime(a) : mavReportMaxDate;
  const TDateTime t2 = c >= 0 && c < CounterCount ? CounterTime(c) : mavReportMaxDate;
  // Cleared before the comparison because a side that doesn't advance keeps its old index. The
  // flag alone tells that its row doesn't belong to this position.
  AnalogCurrent = CounterCurrent = false;
  // Both tests include equality: that joins rows of the same time into one position, and it moves
  // both indexes past their ends once both candidates are mavReportMaxDate.
  if (t1 <= t2) {
    AnalogIndex = a;
    AnalogCurrent = a < AnalogCount;
  }
  if (t2 <= t1) {
    CounterIndex = c;
    CounterCurrent = c < CounterCount;
  }
}

bool TmavReportPeriodicWalk::Eof(int AnalogCount, int CounterCount) const {
  // A side is finished when its index reaches its count, not when it stands on its last row, so
  // the walk goes on while either side has something left. An index of -1 is below any count, so
  // after Reset this is false even without rows, and First has to run before the loop.
  return !(AnalogIndex < AnalogCount) && !(CounterIndex < CounterCount);
}

// The periodic dataset.

class TmavReportDatasets::PeriodicDataset : public mav::report::UserDataset {
public:
  // Until Rebuild runs, the date is the one field listed.
  explicit PeriodicDataset(const TmavReportDatasets& Owner) : Owner(Owner) { FieldList << kDateTime; }
  QString UserName() const override { return QStringLiteral("Периодичный архив"); }
  QStringList Fields() const override { return FieldList; }

  void First() override {
    // Either reader may be null. Count then gives 0, and the walk doesn't call a time function for
    // a side with no rows, so the null pointer captured by Times isn't used.
    auto* a = Analog();
    auto* c = Counter();
    Walk.First(Count(a), Count(c), Times(a), Times(c));
  }
  void Next() override {
    auto* a = Analog();
    auto* c = Counter();
    Walk.Next(Count(a), Count(c), Times(a), Times(c));
  }
  bool Eof() const override { return Walk.Eof(Count(Analog()), Count(Counter())); }
  void GetValue(const QString& field, Value& value) override;

  void Rebuild();

  QStringList FieldList;
  TmavReportPeriodicWalk Walk;

private:
  TmavArcPeriodicAnalogViewRead* Analog() const { return Owner.Source_.PeriodicAnalog(); }
  TmavArcPeriodicCounterViewRead* Counter() const { return Owner.Source_.PeriodicCounter(); }
  static int Count(const TmavArcPeriodicViewRead* reader) { return reader ? reader->getRowCount() : 0; }
  static std::function<TDateTime(int)> Times(const TmavArcPeriodicViewRead* reader) {
    return [reader](int i) { return reader->getRowDateTime(i); };
  }
  // The column of a parameter code in the rows of a kind; -1 when unknown.
  int Column(TmavArcViewRead* reader, TmavArcEnumTypeArc kind, const std::string& code) const {
    // The code is looked up in the reader's own view group, and the reference then gives the
    // column for the asked kind. The kind matters because one parameter can have both an analog
    // and a counter column.
    TmavArcViewGroupRead* group = Owner.Source_.ViewGroupOf(reader);
    TmavArcListViewRefParRead* refs = group ? group->getListRefParRead() : nullptr;
    TmavArcViewRefParRead* ref = refs ? refs->GetRefParOverCodePar(code) : nullptr;
    return ref ? ref->getIndexPeriodicData(kind) : -1;
  }
  // True when the row exists and has data in the column; false covers a missing reader, an index
  // out of range, an unknown column (-1) and a hole in the row. On false the row pointer may
  // already be set, so callers use it just after true.
  template <class Reader>
  bool CurrentItem(Reader* reader, int index, int column, const typename Reader::Row*& row) const {
    if (!reader || index < 0 || index >= reader->getRowCount()) return false;
    row = reader->getRow(index);
    return column >= 0 && column < row->getCount() && row->getItems(column)->IsPresent();
  }
  // The same column in the nearest earlier row with data.
  template <class Reader>
  static auto Earlier(Reader* reader, int index, int column) {
    using Item = decltype(static_cast<const typename Reader::Row*>(nullptr)->getItems(0));
    // Needs a column of 0 or more, which CurrentItem has checked by then. Holes are skipped: with
    // 5, no data and 9 in successive rows, the difference at the third row is 9 - 5 = 4. A long
    // run of holes makes this a long scan back.
    for (int i = index - 1; i >= 0; --i) {
      const typename Reader::Row* row = reader->getRow(i);
      if (column < row->getCount() && row->getItems(column)->IsPresent()) return row->getItems(column);
    }
    // Item is the pointer type that getItems returns, so both return statements deduce the same
    // type for auto.
    return Item(nullptr);
  }

  const TmavReportDatasets& Owner;
};

void TmavReportDatasets::PeriodicDataset::Rebuild() {
  FieldList = QStringList{kDateTime};
  const bool fill = Owner.Policy_.FillingFields;
  // One parameter gives its value, its difference and, if the policy has filling fields, its
  // filling, next to each other in that order.
  auto add = [&](const QString& prefix, const QString& code) {
    FieldList << prefix + code << kDiff + prefix + code;
    if (fill) FieldList << kFill + prefix + code;
  };
  auto refsOf = [&](TmavArcViewRead* reader) -> TmavArcListViewRefParRead* {
    TmavArcViewGroupRead* group = Owner.Source_.ViewGroupOf(reader);
    return group ? group->getListRefParRead() : nullptr;
  };
  // A reference without a parameter still gets its fields, with an empty code after the letter.
  auto codeOf = [](TmavArcViewRefParRead* ref) {
    TmavArcPar* par = ref->getPar();
    return par ? Q(par->Code) : QString();
  };
  // With this policy each reader lists its own view group: the analog fields first, then the
  // counter fields. The references aren't tested for a column here; one without a column yields
  // fields that GetValue leaves unset. Both branches go through the references from last to first,
  // so the fields come out in the reverse of the group's order.
  if (Owner.Policy_.FieldsPerReader) {
    if (TmavArcViewRead* a = Analog())
      if (auto* refs = refsOf(a))
        for (int i = refs->getCount() - 1; i >= 0; --i) add(QStringLiteral("A:"), codeOf(refs->Get(i)));
    if (TmavArcViewRead* c = Counter())
      if (auto* refs = refsOf(c))
        for (int i = refs->getCount() - 1; i >= 0; --i) add(QStringLiteral("C:"), codeOf(refs->Get(i)));
    return;
  }
  // Otherwise one view group serves both kinds: the analog reader's, or the counter reader's when
  // there is no analog reader. The cast gives the two pointer types a common base for the
  // conditional. With neither reader, refsOf returns null and the date stays the sole field.
  TmavArcViewRead* any = Analog() ? static_cast<TmavArcViewRead*>(Analog()) : Counter();
  if (auto* refs = refsOf(any))
    for (int i = refs->getCount() - 1; i >= 0; --i) {
      TmavArcViewRefParRead* ref = refs->Get(i);
      // The column index decides which kinds a parameter has, so one with both gets its A and C
      // fields side by side.
      if (ref->getIndexPeriodicData(taPeriodicAnalog) != -1) add(QStringLiteral("A:"), codeOf(ref));
      if (ref->getIndexPeriodicData(taPeriodicCounter) != -1) add(QStringLiteral("C:"), codeOf(ref));
    }
}

// Takes the field name apart instead of searching FieldList, so the answer depends on the readers
// and the walk alone. Where there is nothing to give, value stays as the caller passed it;
// RowsDataset, by contrast, first sets an empty string for a row in range.
void TmavReportDatasets::PeriodicDataset::GetValue(const QString& field, Value& value) {
  auto* a = Analog();
  auto* c = Counter();
  if (SameField(field, kDateTime)) {
    // When both sides are current their times are equal, so the analog one serves for both. The
    // row count is tested again because the reader is fetched anew and may hold fewer rows than
    // when the walk moved.
    if (Walk.AnalogCurrent && a && Walk.AnalogIndex < a->getRowCount())
      value = LocalDate(a->getRowDateTime(Walk.AnalogIndex), a->getTypePeriod());
    else if (Walk.CounterCurrent && c && Walk.CounterIndex < c->getRowCount())
      value = LocalDate(c->getRowDateTime(Walk.CounterIndex), c->getTypePeriod());
    return;
  }
  QString name = field;
  bool diff = false, fill = false;
  // For "разн_C:P1" this sets diff and leaves "C:P1"; below, the letter picks the reader and
  // mid(2) gives the code P1.
  if (name.startsWith(kDiff)) {
    diff = true;
    name.remove(0, kDiff.size());
  } else if (name.startsWith(kFill)) {
    fill = true;
    name.remove(0, kFill.size());
  }
  if (fill && !Owner.Policy_.FillingFields) return;
  if (name.size() < 2) return;
  const std::string code = name.mid(2).toStdString();
  if (name.startsWith(u'A')) {
    // On a position with just a counter row the analog index still points at the previous analog
    // row. Without this test its old value would be repeated under the counter's time.
    if (!Walk.AnalogCurrent) return;
    const int column = Column(a, taPeriodicAnalog, code);
    const TmavArcPeriodicAnalogViewRead::Row* row = nullptr;
    if (!CurrentItem(a, Walk.AnalogIndex, column, row)) return;
    const auto* item = row->getItems(column);
    if (fill) {
      value = Value::Integer(item->Filling);
    } else if (diff) {
      // The first row with data has nothing to subtract, so its difference is left unset and not
      // given as 0.
      if (const auto* before = Earlier(a, Walk.AnalogIndex, column)) value = Value::Double(item->Value - before->Value);
    } else {
      value = Value::Double(item->Value);
    }
  } else if (name.startsWith(u'C')) {
    if (!Walk.CounterCurrent) return;
    const int column = Column(c, taPeriodicCounter, code);
    const TmavArcPeriodicCounterViewRead::Row* row = nullptr;
    if (!CurrentItem(c, Walk.CounterIndex, column, row)) return;
    const auto* item = row->getItems(column);
    if (fill) {
      // The low byte is the whole part and the bits above it are hundredths: 0x1903 gives 3 + 25 *
      // 0.01 = 3.25. The analog filling above is passed on as a plain integer.
      const DFilling w = item->Filling;
      value = Value::Double(static_cast<float>((w & 0xFF) + (w >> 8) * 0.01));
    } else if (diff) {
      // The difference is taken modulo 2^32, so a counter that runs over its top still gives the
      // true step: 4 after 4294967290 gives 10.
      if (const auto* before = Earlier(c, Walk.CounterIndex, column))
        value = Value::Integer(static_cast<uint32_t>(item->Value - before->Value));
    } else {
      value = Value::Integer(item->Value);
    }
  }
}

// The datasets of rows: events, non-periodic values and the logbook.

class TmavReportDatasets::RowsDataset : public mav::report::UserDataset {
public:
  // The kind selects the dataset's name, its fields and its reader. In the switches over it
  // LogBook breaks out to the return after the switch, so each path returns a value.
  enum class Kind { Events, Analogs, Counters, LogBook };
  RowsDataset(const TmavReportDatasets& Owner, Kind K) : Owner(Owner), K(K) {}

  QString UserName() const override {
    switch (K) {
      case Kind::Events: return QStringLiteral("Архив событий");
      case Kind::Analogs: return QStringLiteral("Архив аналогов по изменению");
      case Kind::Counters: return QStringLiteral("Архив счетчиков по изменению");
      case Kind::LogBook: break;
    }
    return QStringLiteral("Оперативный журнал");
  }
  QStringList Fields() const override {
    // The order is significant: LogBookValue finds a field by its position here and switches on
    // that number. A name inserted or moved here needs the same change in its cases.
    if (K == Kind::LogBook)
      return {kDateTime,
              QStringLiteral("Имя категории"),
              QStringLiteral("Класс"),
              QStringLiteral("Квитировано"),
              QStringLiteral("Действие"),
              QStringLiteral("Объект"),
              QStringLiteral("Диспетчер"),
              QStringLiteral("Комментарий"),
              QStringLiteral("Время квитации"),
              QStringLiteral("Диспетчер квитации"),
              QStringLiteral("Имя в модели"),
              QStringLiteral("Категория")};
    // The alarm field's name comes from the policy, and GetValue compares with that same member,
    // so the list and the lookup agree under either policy. The state field exists for events
    // alone.
    QStringList fields{kDateTime, kDateTimeW, kParName, kValue, Owner.Policy_.AlarmFieldName};
    if (K == Kind::Events) fields << kState;
    fields << kError;
    return fields;
  }
  void First() override { Index = 0; }
  void Next() override { ++Index; }
  bool Eof() const override {
    TmavArcNoPeriodicViewRead* reader = Reader();
    // A missing reader counts as an empty dataset, so a scan ends before its first row.
    return !reader || Index >= reader->getRowCount();
  }
  void GetValue(const QString& field, Value& value) override;

  // Before First the index is -1, and GetValue then returns without touching the value.
  int Index = -1;

private:
  TmavArcNoPeriodicViewRead* Reader() const {
    const TmavReportReaderSource& source = Owner.Source_;
    switch (K) {
      case Kind::Events: return source.Event();
      case Kind::Analogs: return source.NoPeriodicAnalog();
      case Kind::Counters: return source.NoPeriodicCounter();
      case Kind::LogBook: break;
    }
    return source.LogBookOG();
  }
  void LogBookValue(const QString& field, const TmavArcLogOG& row, TmavArcIBStorage* storage, Value& value) const;
  QString StateText(const TmavArcEventDataRow& row, TmavArcIBStorage* storage) const;

  const TmavReportDatasets& Owner;
  Kind K;
};

// The state text of an event, empty when its parameter is unknown. The policy picks the path: the
// storage's dictionary lookup, which is reached whatever the quality, or the state table of the
// parameter, which is used for good quality only.
QString TmavReportDatasets::RowsDataset::StateText(const TmavArcEventDataRow& row, TmavArcIBStorage* storage) const {
  TmavArcPar* par = ParOf(storage, row.IdPar);
  if (!par) return {};
  if (Owner.Policy_.StateFromDictionaries) return Q(storage->GetEventState_FromExternDictionary(par, &row, 0));
  if (!row.Quality.IsGood()) return {};
  TmavArcListEventStates* states = storage->getListEventStates();
  TmavArcEventState* group = states ? states->GetEventStateOverId(par->IdEventStates) : nullptr;
  // A state table that isn't found and a value missing from a found table give different texts,
  // the second naming the table, so a reader of the report can tell which entry is lacking.
  if (!group) return QStringLiteral("<Неизвестный код таблицы расшифровки состояния>");
  TmavArcListEventRefStates* refs = group->getListEventRefStates();
  if (TmavArcEventRefState* ref = refs ? refs->GetRefStateOverValue(row.Value) : nullptr) return Q(ref->RefName);
  return QStringLiteral("<Состояние не определено в таблице расшифровки \"") + Q(group->Name) + QStringLiteral("\">");
}

void TmavReportDatasets::RowsDataset::LogBookValue(const QString& field, const TmavArcLogOG& row,
                                                   TmavArcIBStorage* storage, Value& value) const {
  const QStringList fields = Fields();
  // Stays -1 for a name that isn't listed; the switch then does nothing and the empty string set
  // by GetValue remains.
  int position = -1;
  for (int i = 0; i < fields.size(); ++i)
    if (SameField(field, fields[i])) position = i;
  switch (position) {
    case 0: value = LocalDate(row.DateTime, tpNone); break;
    case 1: {
      TmavArcListCategoryLogBookOG* book = storage ? storage->getListCategoryLogBookOG() : nullptr;
      const TmavArcCategoryLogBookOG* category = book ? book->GetCategoryOverValue(row.Category) : nullptr;
      // A category without an entry in the book, or a missing book, shows a placeholder text; its
      // number is still available through the last field.
      value = Value::String(category ? Q(category->Name) : QStringLiteral("<Имя не задано>"));
      break;
    }
    case 2: value = Value::Integer(row.Kind); break;
    case 3: value = Value::Bool(row.Kvit); break;
    case 4: value = Value::String(Q(row.Action)); break;
    case 5: value = Value::String(Q(row.Object)); break;
    case 6: value = Value::String(Q(row.Disp)); break;
    case 7: value = Value::String(Q(row.Comment)); break;
    case 8:
      // The acknowledgement time is given only for an acknowledged record; otherwise the field
      // keeps the empty string and shows no date.
      if (row.Kvit) value = LocalDate(row.KvitDateTime, tpNone);
      break;
    case 9: value = Value::String(Q(row.KvitDisp)); break;
    case 10: value = Value::String(Q(row.OPCName)); break;
    case 11: value = Value::Integer(row.Category); break;
    default: break;
  }
}

void TmavReportDatasets::RowsDataset::GetValue(const QString& field, Value& value) {
  TmavArcNoPeriodicViewRead* reader = Reader();
  if (!reader || Index < 0 || Index >= reader->getRowCount()) return;
  const TmavArcNoPeriodicDataRow* row = reader->getRow(Index);
  TmavArcIBStorage* storage = Owner.Source_.StorageOf(reader);
  // Set before any branch, so an unknown field or a withheld value comes out as empty text and not
  // as what the caller had in value before.
  value = Value::String(QString());
  if (K == Kind::LogBook) {
    // The row type is checked before the cast, as getRow returns the common base type.
    if (row->rtti() == RttiLogOG) LogBookValue(field, static_cast<const TmavArcLogOG&>(*row), storage, value);
    return;
  }
  const TmavOPCQuality quality = row->getQuality();
  if (SameField(field, kDateTime)) {
    value = LocalDate(row->DateTime, tpNone);
  } else if (SameField(field, kDateTimeW)) {
    // This time is passed on as stored, without the shift that LocalDate applies to the row's own
    // time.
    value = Value::Date(row->DateTimeW);
  } else if (SameField(field, kParName)) {
    TmavArcPar* par = ParOf(storage, row->IdPar);
    // A row whose parameter isn't in the book is still identified, by a text built from its id.
    value = Value::String(par ? Q(par->Name) : QString::asprintf(mavArcParNotCreatedFormat, row->IdPar));
  } else if (SameField(field, kValue)) {
    // A value that isn't of good quality stays empty unless the policy asks for it regardless; the
    // error field can tell the reason.
    if (!quality.IsGood() && !Owner.Policy_.ValueWhateverQuality) return;
    // The row's own type chooses the cast, not the dataset's kind, so a row of another type leaves
    // the field empty.
    switch (row->rtti()) {
      case RttiEventDataRow: value = Value::Integer(static_cast<const TmavArcEventDataRow*>(row)->Value); break;
      case RttiNoPeriodicAnalogDataRow:
        value = Value::Double(static_cast<const TmavArcNoPeriodicAnalogDataRow*>(row)->Value);
        break;
      case RttiNoPeriodicCounterDataRow:
        value = Value::Integer(static_cast<const TmavArcNoPeriodicCounterDataRow*>(row)->Value);
        break;
      default: break;
    }
  } else if (SameField(field, Owner.Policy_.AlarmFieldName)) {
    value = Value::Bool(quality.IsBitAlarmed());
  } else if (K == Kind::Events && SameField(field, kState)) {
    if (row->rtti() == RttiEventDataRow)
      value = Value::String(StateText(static_cast<const TmavArcEventDataRow&>(*row), storage));
  } else if (SameField(field, kError)) {
    if (quality.IsBad()) value = Value::String(Q(mavArcErrorCodeText(storage, row->errorValue())));
  }
}

// The set.

TmavReportDatasets::TmavReportDatasets(const TmavReportReaderSource& Source, TmavReportPolicy Policy)
    : Source_(Source),
      Policy_(std::move(Policy)),
      Periodic_(std::make_unique<PeriodicDataset>(*this)),
      Events_(std::make_unique<RowsDataset>(*this, RowsDataset::Kind::Events)),
      NoPeriodicAnalogs_(std::make_unique<RowsDataset>(*this, RowsDataset::Kind::Analogs)),
      NoPeriodicCounters_(std::make_unique<RowsDataset>(*this, RowsDataset::Kind::Counters)),
      LogBookOG_(std::make_unique<RowsDataset>(*this, RowsDataset::Kind::LogBook)) {}

// Defined here, where the dataset classes are complete, as unique_ptr needs the full type to
// delete them. Each dataset also holds a reference to this object, so it has to stay at its
// address for as long as they are used.
TmavReportDatasets::~TmavReportDatasets() = default;

// Passes plain pointers while ownership stays with this object, so it has to outlive the report's
// use of them.
void TmavReportDatasets::AddTo(mav::report::Report& Report) {
  Report.AddDataset(Periodic_.get());
  Report.AddDataset(Events_.get());
  Report.AddDataset(NoPeriodicAnalogs_.get());
  Report.AddDataset(NoPeriodicCounters_.get());
  Report.AddDataset(LogBookOG_.get());
}

// The reader's rows can change without this call, but a change of the parameters in a view group
// shows in Fields() only after it.
void TmavReportDatasets::RebuildPeriodicFields() { Periodic_->Rebuild(); }

mav::report::UserDataset& TmavReportDatasets::Periodic() { return *Periodic_; }
mav::report::UserDataset& TmavReportDatasets::Events() { return *Events_; }
mav::report::UserDataset& TmavReportDatasets::NoPeriodicAnalogs() { return *NoPeriodicAnalogs_; }
mav::report::UserDataset& TmavReportDatasets::NoPeriodicCounters() { return *NoPeriodicCounters_; }
mav::report::UserDataset& TmavReportDatasets::LogBookOG() { return *LogBookOG_; }

// The report object's variables.

bool mavReportReaderVariable(const TmavReportReaderSource& Source, const QString& Name, Value& Value) {
  // Holds each reader twice: through the common base for the names and dates, and through the
  // periodic base for the period, null where there is none. The period variables are thus unknown
  // for events, non-periodic values and the logbook, and nameGroup withholds the group name from
  // the logbook.
  struct Kind {
    const char* prefix;
    TmavArcViewRead* reader;
    TmavArcPeriodicViewRead* periodic;
    bool nameGroup;
  };
  TmavArcPeriodicAnalogViewRead* pa = Source.PeriodicAnalog();
  TmavArcPeriodicCounterViewRead* pc = Source.PeriodicCounter();
  const Kind kinds[] = {
      {"PeriodicAnalog", pa, pa, true},
      {"PeriodicCounter", pc, pc, true},
      {"Event", Source.Event(), nullptr, true},
      {"NoPeriodicAnalog", Source.NoPeriodicAnalog(), nullptr, true},
      {"NoPeriodicCounter", Source.NoPeriodicCounter(), nullptr, true},
      {"LogBookOG", Source.LogBookOG(), nullptr, false},
  };
  for (const Kind& kind : kinds) {
    // The dot makes the whole first part of the name match. These names are compared with regard
    // to case, unlike field names.
    const QString prefix = QString::fromLatin1(kind.prefix) + u'.';
    // Variables of an absent reader count as unknown: the function returns false and leaves Value
    // alone.
    if (!kind.reader || !Name.startsWith(prefix)) continue;
    const QString rest = Name.mid(prefix.size());
    const TmavArcEnumTypePeriod unit = kind.periodic ? kind.periodic->getTypePeriod() : tpNone;
    if (rest == QLatin1String("NameGroup") && kind.nameGroup) {
      // The parameter Value hides the type of the same name inside this function, hence the full
      // qualification.
      Value = mav::report::Value::String(Q(kind.reader->getNameViewGroup()));
    } else if (rest == QLatin1String("PeriodStr") && kind.periodic) {
      Value = mav::report::Value::String(Q(mavArcGetStrPeriod(unit, kind.periodic->getPeriod())));
    } else if (rest == QLatin1String("TypePeriod") && kind.periodic) {
      Value = mav::report::Value::Integer(unit);
    } else if (rest == QLatin1String("Period") && kind.periodic) {
      Value = mav::report::Value::Integer(kind.periodic->getPeriod());
    } else if (rest == QLatin1String("BeginDate")) {
      Value = LocalDate(kind.reader->getBeginDate(), unit);
    } else if (rest == QLatin1String("EndDate")) {
      Value = LocalDate(kind.reader->getEndDate(), unit);
    } else if (rest == QLatin1String("AliasName")) {
      TmavArcIBStorage* storage = kind.reader->getStorage();
      Value = mav::report::Value::String(storage ? Q(storage->getAliasName()) : QString());
    } else {
      // No other prefix can match the same name, so an unknown variable runs through the remaining
      // kinds to the final false.
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace mavArc
