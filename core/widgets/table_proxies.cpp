/*
 * Filters and sorts table rows by typed cell values rather than shown text, then can arrange the
 * result as a two-level tree. The sort-filter proxy sits on the table model and the group proxy
 * sits on that one, so a cell read in the tree is mapped down through both. Changes travel upwards
 * as Qt signals: the lower proxy drops its cached sort values, and the upper one turns each
 * structural change into a full reset. Groups and Place mirror each other, so they are rebuilt
 * together between the start and the end of a reset.
 */
#include "widgets/table_proxies.h"

#include <QDateTime>
#include <QFont>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/datetime_qt.h"
#include "widgets/table_model.h"

namespace mav {

namespace {

// Accepts digits grouped by plain or no-break spaces and a decimal comma: "1 234,5" becomes
// "1234.5" and gives 1234.5. A comma used for thousands fails, since "1,234.5" turns into
// "1.234.5"; no value is returned then, nor for empty text.
std::optional<double> ParseNumber(QString text) {
  text.remove(QChar(' ')).remove(QChar(0x00A0));
  text.replace(QChar(','), QChar('.'));
  bool ok = false;
  const double value = text.toDouble(&ok);
  return ok ? std::optional<double>(value) : std::nullopt;
}

// DateOnly tells matches() to drop the cell's time of day before comparing.
struct ParsedTime {
  TDateTime Value = 0;
  bool DateOnly = false;
};

// Tries full date-times first, then dates alone; the first pattern that fits the whole text wins.
// The column's own format leads, so text typed the way the column shows it is read that way.
std::optional<ParsedTime> ParseTime(const QString& text, const QString& format) {
  for (const QString& candidate : {format, QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"), QStringLiteral("dd.MM.yyyy hh:mm:ss"),
                                   QStringLiteral("dd.MM.yyyy hh:mm"), QStringLiteral("yyyy-MM-dd hh:mm:ss"),
                                   QStringLiteral("yyyy-MM-ddThh:mm:ss")}) {
    if (candidate.isEmpty()) continue;
    const QDateTime time = QDateTime::fromString(text, candidate);
    if (time.isValid()) return ParsedTime{FromQDateTime(time), false};
  }
  // The four-digit year is tried before the two-digit one. "05.03.24" fails the first pattern, is
  // read by the second as 1924 and becomes 2024.
  for (const QString& candidate : {QStringLiteral("dd.MM.yyyy"), QStringLiteral("dd.MM.yy"), QStringLiteral("yyyy-MM-dd")}) {
    QDate date = QDate::fromString(text, candidate);
    if (!date.isValid()) continue;
    // Two-digit years are of this century.
    if (candidate == QStringLiteral("dd.MM.yy") && date.year() < 2000) date = date.addYears(100);
    return ParsedTime{EncodeDate(date.year(), date.month(), date.day()), true};
  }
  return std::nullopt;
}

// Raises only a to z; letters outside that range stay as they are, so they must match in exact
// case.
QString FoldLatin(QString text) {
  for (QChar& c : text)
    if (c >= QChar('a') && c <= QChar('z')) c = QChar(c.unicode() - 'a' + 'A');
  return text;
}

// Turns a three-way comparison result into the operator's answer. Contains counts as Equal here
// because numbers and date-times have no substring match: filter "5" passes the number 5 but not
// 15.
bool Holds(int compared, TmavColumnFilter::Op op) {
  using Op = TmavColumnFilter::Op;
  switch (op) {
    case Op::Contains:
    case Op::Equal: return compared == 0;
    case Op::NotEqual: return compared != 0;
    case Op::Less: return compared < 0;
    case Op::LessEqual: return compared <= 0;
    case Op::Greater: return compared > 0;
    case Op::GreaterEqual: return compared >= 0;
  }
  return false;
}

}  // namespace

// Splits the text into operator and operand, while Text keeps what was typed. An operator with
// nothing after it, such as ">", leaves the operand empty, and the filter then passes everything.
TmavColumnFilter::TmavColumnFilter(const QString& text) : Text(text) {
  const QString trimmed = text.trimmed();
  // Two-character operators must stand before their one-character prefixes: with "<" first, "<=5"
  // would be read as Less with the operand "=5".
  static const std::pair<const char*, Op> Operators[] = {{"<>", Op::NotEqual}, {"<=", Op::LessEqual}, {">=", Op::GreaterEqual},
                                                         {"=", Op::Equal},     {"<", Op::Less},        {">", Op::Greater}};
  for (const auto& [prefix, op] : Operators) {
    if (trimmed.startsWith(QLatin1String(prefix))) {
      Operator = op;
      Operand = trimmed.mid(static_cast<qsizetype>(std::strlen(prefix))).trimmed();
      return;
    }
  }
  Operand = trimmed;
}

// The cell's type decides how the operand is read, so one filter text may be a number for one cell
// and plain text for another.
bool TmavColumnFilter::matches(const DVariant& value, const QString& dateTimeFormat) const {
  if (isEmpty()) return true;
  switch (value.type()) {
    case DVariant::tagText: {
      const QString cell = QString::fromStdString(value.toText());
      if (Operator == Op::Contains) return FoldLatin(cell).contains(FoldLatin(Operand));
      // Uses the comparison that sorting uses, so "<" and ">" agree with the order of the sorted
      // column.
      return Holds(CompareTableValues(value, DVariant::Text(Operand.toStdString())), Operator);
    }
    case DVariant::tagInt:
    case DVariant::tagDouble: {
      const auto operand = ParseNumber(Operand);
      // An operand that is not a number fails every numeric cell, even under "<>".
      if (!operand) return false;
      return Holds(CompareTableValues(value, DVariant::Double(*operand)), Operator);
    }
    case DVariant::tagDateTime: {
      const auto operand = ParseTime(Operand, dateTimeFormat);
      if (!operand) return false;
      // With a date-only operand, 05.03.2024 14:30 is compared as 05.03.2024: "=05.03.2024" takes
      // it, ">05.03.2024" does not. An operand with a time is compared with the full cell value.
      const TDateTime cell = operand->DateOnly ? DateOf(value.toDateTime()) : value.toDateTime();
      return Holds(CompareDateTime(cell, operand->Value), Operator);
    }
    // Null and other types fail any filter that has an operand, "<>" included.
    default: return false;
  }
}

TmavTableSortFilterModel::TmavTableSortFilterModel(TmavTableModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), Base(model) {
  // Connected before the proxy's own handlers: the values read for one sort go before the rows
  // they belong to change.
  const auto drop = [this] { SortCache.clear(); };
  connect(model, &QAbstractItemModel::modelAboutToBeReset, this, drop);
  connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, drop);
  connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, drop);
  connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop);
  connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, drop);
  connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, drop);
  connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, drop);
  connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this, drop);
  connect(model, &QAbstractItemModel::dataChanged, this, drop);
  setSourceModel(model);
  // Source changes now re-sort and re-filter on their own, so lessThan also runs outside sortTyped
  // and can leave a filled cache behind; the drop handlers above keep that cache from outliving
  // its rows.
  setDynamicSortFilter(true);
}

// The test is on the parsed operand, not the raw text: blanks or a lone "<" also remove the
// filter, and columnFilter then returns an empty text.
void TmavTableSortFilterModel::setColumnFilter(int sourceColumn, const QString& text) {
  TmavColumnFilter filter(text);
  if (filter.isEmpty()) Filters.erase(sourceColumn);
  else Filters[sourceColumn] = filter;
  invalidateFilter();
}

QString TmavTableSortFilterModel::columnFilter(int sourceColumn) const {
  const auto it = Filters.find(sourceColumn);
  return it == Filters.end() ? QString() : it->second.text();
}

// Columns come out in ascending order, the key order of the map.
std::vector<int> TmavTableSortFilterModel::filteredColumns() const {
  std::vector<int> columns;
  for (const auto& [column, filter] : Filters) columns.push_back(column);
  return columns;
}

void TmavTableSortFilterModel::resetFilters() {
  if (Filters.empty()) return;
  Filters.clear();
  invalidateFilter();
}

// useCache is remembered and also governs later automatic re-sorts. The cache is cleared before
// the sort, as an earlier re-sort may have filled it, and afterwards so the values do not linger.
void TmavTableSortFilterModel::sortTyped(int column, Qt::SortOrder order, bool useCache) {
  CacheSorts = useCache;
  SortCache.clear();
  sort(column, order);
  SortCache.clear();
}

// Reads all rows of the base model, filtered-out ones too, because lessThan looks values up by
// base row number.
void TmavTableSortFilterModel::FillSortCache(int column) const {
  SortCache.resize(static_cast<size_t>(Base->rowCount()));
  for (int row = 0; row < Base->rowCount(); ++row) SortCache[static_cast<size_t>(row)] = Base->typedValue(row, column);
  SortCacheColumn = column;
}

// Row and column are positions in this proxy, after filtering and sorting. An index outside it
// gives a default DVariant.
DVariant TmavTableSortFilterModel::typedValueAt(int row, int column) const {
  const QModelIndex source = mapToSource(index(row, column));
  return source.isValid() ? Base->typedValue(source.row(), source.column()) : DVariant();
}

// Both indexes belong to the base model. For a descending sort Qt asks with the operands swapped:
// for equal rows 2 and 5 it calls lessThan(5, 2), and a > b answers true, so row 2 stays first.
bool TmavTableSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int a = left.row(), b = right.row();
  // Every row's value is read once for a sort (the one the view asked for, or one after the rows
  // changed), not twice for each comparison.
  if (CacheSorts && left.column() >= 0 && (SortCache.empty() || SortCacheColumn != left.column()))
    FillSortCache(left.column());
  // The size check covers rows beyond the cached range; their values are read straight from the
  // base model.
  const bool cached = !SortCache.empty() && std::max(a, b) < static_cast<int>(SortCache.size());
  const int compared = cached ? CompareTableValues(SortCache[a], SortCache[b])
                              : CompareTableValues(Base->typedValue(a, left.column()), Base->typedValue(b, right.column()));
  // Equal values keep the source's order in both directions.
  if (compared == 0) return sortOrder() == Qt::AscendingOrder ? a < b : a > b;
  return compared < 0;
}

// A row must pass every filter. Filters are keyed by the program's column, so each key is first
// translated to a shown column, which typedValue expects.
bool TmavTableSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  for (const auto& [sourceColumn, filter] : Filters) {
    const std::vector<int> columns = Base->shownColumnsOf(sourceColumn);
    // A filter on a column the model does not have hides nothing, yet stays in Filters.
    if (columns.empty()) continue;
    if (!filter.matches(Base->typedValue(sourceRow, columns.front()), Base->dateTimeFormat())) return false;
  }
  return true;
}

// Each "about to" signal of the source opens a reset and its partner closes it. Row moves in the
// source do not translate to simple moves between groups, so the tree is rebuilt instead.
TmavTableGroupModel::TmavTableGroupModel(TmavTableSortFilterModel* source, QObject* parent)
    : QAbstractProxyModel(parent), Source(source) {
  QAbstractProxyModel::setSourceModel(source);
  connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &TmavTableGroupModel::aboutToChange);
  connect(source, &QAbstractItemModel::modelReset, this, &TmavTableGroupModel::changed);
  connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, &TmavTableGroupModel::aboutToChange);
  connect(source, &QAbstractItemModel::layoutChanged, this, &TmavTableGroupModel::changed);
  connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, &TmavTableGroupModel::aboutToChange);
  connect(source, &QAbstractItemModel::rowsInserted, this, &TmavTableGroupModel::changed);
  connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TmavTableGroupModel::aboutToChange);
  connect(source, &QAbstractItemModel::rowsRemoved, this, &TmavTableGroupModel::changed);
  connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, &TmavTableGroupModel::aboutToChange);
  connect(source, &QAbstractItemModel::rowsMoved, this, &TmavTableGroupModel::changed);
  connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this, &TmavTableGroupModel::aboutToChange);
  connect(source, &QAbstractItemModel::columnsInserted, this, &TmavTableGroupModel::changed);
  connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, &TmavTableGroupModel::aboutToChange);
  connect(source, &QAbstractItemModel::columnsRemoved, this, &TmavTableGroupModel::changed);
  connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
  connect(source, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
            if (GroupColumn < 0) return;
            if (GroupColumn >= from.column() && GroupColumn <= to.column()) {
              // A changed key moves rows between groups.
              aboutToChange();
              changed();
              return;
            }
            // Neighbouring source rows may lie in different groups, and a dataChanged range must
            // have one parent, so each row is announced separately.
            for (int row = from.row(); row <= to.row(); ++row)
              emit dataChanged(mapFromSource(Source->index(row, from.column())), mapFromSource(Source->index(row, to.column())),
                               roles);
          });
  rebuild();
}

void TmavTableGroupModel::aboutToChange() {
  // Without a group column the model stays empty: nothing to follow.
  if (Resetting || GroupColumn < 0) return;
  Resetting = true;
  beginResetModel();
}

// Opens the reset itself if no "about to" call did. The rebuild must precede endResetModel,
// because views read the new rows as soon as that signal arrives.
void TmavTableGroupModel::changed() {
  if (!Resetting && GroupColumn < 0) return;
  if (!Resetting) beginResetModel();
  rebuild();
  Resetting = false;
  endResetModel();
}

// The column is one of the sort-filter proxy's columns, not the program's column number. A
// negative value empties the tree.
void TmavTableGroupModel::setGroupColumn(int column) {
  beginResetModel();
  GroupColumn = column;
  rebuild();
  endResetModel();
}

// Source values B, A, B sort to (A,1), (B,0), (B,2). Groups becomes A with row 1 and B with rows 0
// and 2; Place becomes {1,0}, {0,0}, {1,1}.
void TmavTableGroupModel::rebuild() {
  Groups.clear();
  Place.clear();
  // A group column beyond the current count leaves the tree empty but is kept, so grouping returns
  // when a later rebuild finds the column again.
  if (GroupColumn < 0 || GroupColumn >= Source->columnCount()) return;
  const int rows = Source->rowCount();
  Place.assign(static_cast<size_t>(rows), {-1, -1});
  std::vector<std::pair<DVariant, int>> keys;
  keys.reserve(rows);
  for (int row = 0; row < rows; ++row) keys.emplace_back(Source->typedValueAt(row, GroupColumn), row);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return CompareTableValues(a.first, b.first) < 0; });
  // Equal keys are adjacent after the sort, so comparing with the last group is enough. Each group
  // gets a row as soon as it is created and is never empty.
  for (auto& [key, row] : keys) {
    if (Groups.empty() || CompareTableValues(Groups.back().Key, key) != 0) Groups.push_back({key, {}});
    Groups.back().Rows.push_back(row);
  }
  // Rows keep the source's order inside their group.
  for (size_t group = 0; group < Groups.size(); ++group) {
    auto& members = Groups[group].Rows;
    std::sort(members.begin(), members.end());
    for (size_t i = 0; i < members.size(); ++i) Place[members[i]] = {static_cast<int>(group), static_cast<int>(i)};
  }
}

DVariant TmavTableGroupModel::groupKey(int groupRow) const {
  return groupRow >= 0 && groupRow < static_cast<int>(Groups.size()) ? Groups[groupRow].Key : DVariant();
}

// Gives the group's heading row in column 0; a source row outside Place gives an invalid index.
QModelIndex TmavTableGroupModel::groupOfSourceRow(int sourceRow) const {
  if (sourceRow < 0 || sourceRow >= static_cast<int>(Place.size()) || Place[sourceRow].first < 0) return {};
  return createIndex(Place[sourceRow].first, 0, quintptr(0));
}

// The internal id holds the level: 0 marks a group row, and a member row carries its group number
// plus one. The third row of group 1 has row 2 and id 2.
QModelIndex TmavTableGroupModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columnCount()) return {};
  if (!parent.isValid()) return row < static_cast<int>(Groups.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
  if (!isGroup(parent) || parent.column() != 0) return {};
  const auto& members = Groups[parent.row()].Rows;
  return row < static_cast<int>(members.size()) ? createIndex(row, column, quintptr(parent.row() + 1)) : QModelIndex();
}

// Undoes the numbering of index(): id 2 leads back to group row 1. The parent is given in column
// 0, the only column that has children.
QModelIndex TmavTableGroupModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int TmavTableGroupModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(Groups.size());
  if (isGroup(parent) && parent.column() == 0 && parent.row() < static_cast<int>(Groups.size()))
    return static_cast<int>(Groups[parent.row()].Rows.size());
  return 0;
}

int TmavTableGroupModel::columnCount(const QModelIndex&) const { return Source->columnCount(); }

// Group rows have no counterpart in the source and map to an invalid index. The bounds checks
// reject an index that no longer fits the current groups.
QModelIndex TmavTableGroupModel::mapToSource(const QModelIndex& proxyIndex) const {
  if (!proxyIndex.isValid() || isGroup(proxyIndex)) return {};
  const auto group = static_cast<size_t>(proxyIndex.internalId() - 1);
  if (group >= Groups.size() || proxyIndex.row() >= static_cast<int>(Groups[group].Rows.size())) return {};
  return Source->index(Groups[group].Rows[proxyIndex.row()], proxyIndex.column());
}

// Place makes this a direct lookup: with {1, 0} for a source row, the result is row 0 with id 2.
QModelIndex TmavTableGroupModel::mapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid() || sourceIndex.row() >= static_cast<int>(Place.size())) return {};
  const auto [group, row] = Place[sourceIndex.row()];
  if (group < 0) return {};
  return createIndex(row, sourceIndex.column(), quintptr(group + 1));
}

QVariant TmavTableGroupModel::data(const QModelIndex& index, int role) const {
  if (!isGroup(index)) return QAbstractProxyModel::data(index, role);
  if (index.column() != 0 || index.row() >= static_cast<int>(Groups.size())) return {};
  const Group& group = Groups[index.row()];
  if (role == Qt::DisplayRole) {
    // The heading takes its text from the group's first member, so the key is formatted as its
    // cells are; front() relies on groups never being empty.
    const QString key = Source->data(Source->index(group.Rows.front(), GroupColumn), Qt::DisplayRole).toString();
    return QStringLiteral("%1 (%2)").arg(key).arg(group.Rows.size());
  }
  if (role == Qt::FontRole) {
    QFont font;
    font.setBold(true);
    return font;
  }
  return {};
}

// Asks the source directly: the base class would map the first row's index to find the section,
// and here that is a group row, which maps to nothing.
QVariant TmavTableGroupModel::headerData(int section, Qt::Orientation orientation, int role) const {
  return Source->headerData(section, orientation, role);
}

// Group rows are enabled but not selectable, so a selection holds member rows only.
Qt::ItemFlags TmavTableGroupModel::flags(const QModelIndex& index) const {
  if (isGroup(index)) return Qt::ItemIsEnabled;
  return QAbstractProxyModel::flags(index);
}

bool TmavTableGroupModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  return !isGroup(index) && QAbstractProxyModel::setData(index, value, role);
}

// Sorts the proxy below, whose layout signals then rebuild the tree. Only the order inside groups
// follows the sort; the groups themselves stay in ascending key order.
void TmavTableGroupModel::sort(int column, Qt::SortOrder order) { Source->sort(column, order); }

}  // namespace mav
