/*
 * Shows the records of a bound data source as a Qt table. Calls on the source are forwarded to the
 * inner Binding, which changes the nodes, captions and hidden flags; views read back through
 * data(), which asks the record behind the row's node. Source columns and shown columns differ,
 * because a date-time column may be split in two, and Shown maps one to the other. It must
 * therefore be rebuilt when columns or the first row change. Changes are announced to the views as
 * row steps or resets, and a batch merges them into one reset.
 */
#include "widgets/table_model.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLocale>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "platform/datetime_qt.h"
#include "platform/log.h"
#include "platform/text_compare.h"
#include "widgets/table_colors.h"
#include "widgets/table_roles.h"

namespace mav {

namespace {

// Orders values of different kinds: null first, then numbers, date-times, texts and the rest.
// Integers and doubles share a rank so that 2 and 2.5 are compared by value.
int KindRank(const DVariant& value) {
  switch (value.type()) {
    case DVariant::tagNull: return 0;
    case DVariant::tagInt:
    case DVariant::tagDouble: return 1;
    case DVariant::tagDateTime: return 2;
    case DVariant::tagText: return 3;
    default: return 4;
  }
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Gives -1, 0 or 1. Kinds are compared first, so a null sorts before a number and a number before
// a text, whatever they hold.
int CompareTableValues(const DVariant& a, const DVariant& b) {
  const int rankA = KindRank(a), rankB = KindRank(b);
  if (rankA != rankB) return rankA < rankB ? -1 : 1;
  switch (rankA) {
    case 0: return 0;
    case 1:
      // Two integers are compared as integers, since doubles cannot tell large neighbours apart
      // beyond 2^53.
      if (a.type() == DVariant::tagInt && b.type() == DVariant::tagInt) return Sign(a.toInt(), b.toInt());
      // NaN sorts before every number.
      if (std::isnan(a.toDouble()) || std::isnan(b.toDouble()))
        return Sign(!std::isnan(a.toDouble()), !std::isnan(b.toDouble()));
      return Sign(a.toDouble(), b.toDouble());
    case 2: return CompareDateTime(a.toDateTime(), b.toDateTime());
    case 3: {
      const int result = CompareText(a.toText(), b.toText());
      return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    default: return Sign(a.toColor(), b.toColor());
  }
}

// The model's own source: what the program's DVclDataSource forwards to once bound.
class TmavTableModel::Binding final : public iDataSource {
public:
  explicit Binding(TmavTableModel* model) : Model(model) {}
  void clear() override { Model->clearRows(); }
  int columnCount() const override { return Model->sourceColumnCount(); }
  void setColumnCount(int count) override { Model->setColumns(count); }
  void addColumn(const std::string& caption) override { Model->appendColumn(caption); }
  void setColumnHidden(int column, bool hidden) override { Model->hideColumn(column, hidden); }
  int recordCount() const override { return Model->rowCount(); }
  iRecordBase* recordAt(int index) const override {
    TmavTableNode* node = Model->nodeAt(index);
    return node ? node->item() : nullptr;
  }
  iRecordBase* insertRecord(iRecordBase* record, int position) override { return Model->insertRow(record, position); }
  void removeRecord(iRecordBase* record) override { Model->removeNode(record); }
  void removeRecordAt(int index) override {
    if (TmavTableNode* node = Model->nodeAt(index)) Model->removeNode(node);
  }
  void beginUpdate() override { Model->beginBatch(); }
  void endUpdate() override { Model->endBatch(); }
  void refresh() override { Model->refreshCells(); }
  // The model keeps no position itself; it passes the request on as a signal for whoever is
  // connected.
  void savePosition() override { emit Model->savePositionRequested(); }
  void restorePosition() override { emit Model->restorePositionRequested(); }
  void sourceDestroyed(iDataSource* source) override { Model->sourceGoing(source); }

private:
  TmavTableModel* Model;
};

// The node's own node link holds the program's record, so node() leads from a node to its record,
// and on a client record to its node.
TmavTableNode::TmavTableNode(TmavTableModel* model, iRecordBase* record) : Model(model) { VRecord::setNode(record); }

void TmavTableNode::setData(const DVariant& value, int column) { Values[column] = value; }

int TmavTableNode::rowIndex() const { return Model ? Model->rowOfNode(this) : -1; }

iDataSource* TmavTableNode::dataSource() const { return Model ? Model->boundSource() : nullptr; }

// One stored value per column answers both the display and the sort role. Other roles, and columns
// never set, give null.
DVariant TmavTableNode::get(int column, int role) const {
  if (role != TableRoleDisplay && role != TableRoleSortValue) return {};
  const auto it = Values.find(column);
  return it == Values.end() ? DVariant() : it->second;
}

TmavTableModel::TmavTableModel(QObject* parent) : QAbstractTableModel(parent), Inner(std::make_unique<Binding>(this)) {}

// Detaches the source, which would otherwise go on forwarding calls to the Binding that dies with
// this model.
TmavTableModel::~TmavTableModel() { bind(nullptr); }

// Switches to another source, or to none for nullptr. The old source is detached before its rows
// are dropped, and the new one starts with no rows or columns. Binding the same source again keeps
// everything as it is.
void TmavTableModel::bind(DVclDataSource* source) {
  if (source == Bound) return;
  beginResetModel();
  if (Bound) Bound->setInnerSource(nullptr);
  dropNodes();
  Captions.clear();
  Hidden.clear();
  BatchDepth = 0;
  Bound = source;
  if (Bound) {
    // A source shows in one table only: the one that showed it lets go of its rows first.
    iDataSource* previous = Bound->getInnerSource();
    // When another model's Binding is installed, this call ends in that model's sourceGoing, which
    // empties it and emits boundSourceDestroyed.
    if (previous != &iDataSource::defaultInstance() && previous != Inner.get()) previous->sourceDestroyed(Bound);
    Bound->setInnerSource(Inner.get());
  }
  rebuildColumns();
  endResetModel();
}

// Sends no row notices of its own, so it may run only while a model reset is open.
void TmavTableModel::dropNodes() {
  // The program's records forget their nodes before the nodes go.
  for (auto& node : Nodes)
    if (iRecordBase* record = node->node()) record->setNode(nullptr);
  Nodes.clear();
}

int TmavTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Nodes.size());
}

// Counts shown columns, so a split date-time column counts twice.
int TmavTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Shown.size());
}

TmavTableNode* TmavTableModel::nodeAt(int row) const {
  return row >= 0 && row < static_cast<int>(Nodes.size()) ? Nodes[row].get() : nullptr;
}

// Compares addresses only and never reads through the pointer, so null or a foreign record just
// gives -1. The search is linear, which makes it costly to call for many rows.
int TmavTableModel::rowOfNode(const iRecordBase* node) const {
  const auto it = std::find_if(Nodes.begin(), Nodes.end(), [node](const auto& held) { return held.get() == node; });
  return it == Nodes.end() ? -1 : static_cast<int>(it - Nodes.begin());
}

// A program's record is found through its node, while a node is looked up directly. A record that
// is in no table has no node and gives -1.
int TmavTableModel::rowOfItem(const iRecordBase* item) const {
  if (!item) return -1;
  return rowOfNode(item->isClientRecord() ? item->node() : item);
}

int TmavTableModel::sourceColumnOf(int column) const {
  return column >= 0 && column < static_cast<int>(Shown.size()) ? Shown[column].first : -1;
}

TmavTableModel::ColumnPart TmavTableModel::partOf(int column) const {
  return column >= 0 && column < static_cast<int>(Shown.size()) ? Shown[column].second : ColumnPart::Whole;
}

// Gives two columns for a split date-time, one for a whole column and none for an unknown number.
std::vector<int> TmavTableModel::shownColumnsOf(int sourceColumn) const {
  std::vector<int> columns;
  for (size_t i = 0; i < Shown.size(); ++i)
    if (Shown[i].first == sourceColumn) columns.push_back(static_cast<int>(i));
  return columns;
}

bool TmavTableModel::sourceColumnHidden(int sourceColumn) const {
  return sourceColumn >= 0 && sourceColumn < static_cast<int>(Hidden.size()) && Hidden[sourceColumn];
}

DVariant TmavTableModel::cellValue(int row, int column, int role) const {
  const TmavTableNode* node = nodeAt(row);
  const int source = sourceColumnOf(column);
  DVariant value;
  if (!node || source < 0) return value;
  try {
    // The record is asked by source column, not by shown column; the two halves of a split
    // date-time therefore receive the same value and differ only in format.
    node->item()->data(source, value, role);
  } catch (...) {
    // A record that fails shows an empty cell; the view must keep painting.
    value.clear();
  }
  return value;
}

// The sort value wins; a record that offers none is sorted by what it displays.
DVariant TmavTableModel::typedValue(int row, int column) const {
  DVariant value = cellValue(row, column, TableRoleSortValue);
  return value.isNull() ? cellValue(row, column, TableRoleDisplay) : value;
}

// Cuts the format at the first separator. "dd.MM.yyyy hh:mm" with a space gives "dd.MM.yyyy" for
// the date half and "hh:mm" for the time half. When the separator does not occur, the date half
// takes the whole format and the time half an empty one.
QString TmavTableModel::dateTimeFormatOf(int column) const {
  const ColumnPart part = partOf(column);
  if (part == ColumnPart::Whole) return DateTimeFormat;
  const QString chars = SplitChars.isEmpty() ? QStringLiteral(" ") : SplitChars;
  const qsizetype at = DateTimeFormat.indexOf(chars);
  if (at < 0) return part == ColumnPart::Date ? DateTimeFormat : QString();
  return (part == ColumnPart::Date ? DateTimeFormat.left(at) : DateTimeFormat.mid(at + chars.size())).trimmed();
}

QString TmavTableModel::displayText(const DVariant& value, int column) const {
  QLocale locale;
  // Locales group digits by default, so grouping has to be switched off explicitly.
  locale.setNumberOptions(SeparateDigits ? QLocale::NumberOptions() : QLocale::OmitGroupSeparator);
  switch (value.type()) {
    case DVariant::tagInt: return locale.toString(static_cast<qlonglong>(value.toInt()));
    case DVariant::tagDouble: return locale.toString(value.toDouble(), 'f', DoublePrecision);
    case DVariant::tagDateTime: return ToQDateTime(value.toDateTime()).toString(dateTimeFormatOf(column));
    case DVariant::tagText: return QString::fromStdString(value.toText());
    case DVariant::tagColor: return QColor::fromRgba(value.toColor()).name();
    default: return {};
  }
}

namespace {

// A colour value is already in Qt's order, while an integer is a TColor with red in the low byte:
// 0x0000FF becomes red, not blue. Other kinds give an empty result, which leaves the view's own
// colour.
QVariant BrushOf(const DVariant& value) {
  if (value.type() == DVariant::tagColor) return QBrush(QColor::fromRgba(value.toColor()));
  if (value.type() == DVariant::tagInt) return QBrush(QColor::fromRgb(ColorToQRgb(static_cast<TColor>(value.toInt()))));
  return {};
}

}  // namespace

// Nothing is cached: every request asks the record again, so a record's new value appears as soon
// as the view repaints.
QVariant TmavTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row(), column = index.column();
  switch (role) {
    case Qt::DisplayRole: return displayText(cellValue(row, column, TableRoleDisplay), column);
    case Qt::ToolTipRole: {
      const DVariant tip = cellValue(row, column, TableRoleToolTip);
      return tip.isNull() ? QVariant() : QVariant(displayText(tip, column));
    }
    case Qt::FontRole: {
      const DVariant font = cellValue(row, column, TableRoleFont);
      QFont result;
      // A text that does not parse as a font falls back to the view's own font.
      if (font.type() != DVariant::tagText || !result.fromString(QString::fromStdString(font.toText()))) return {};
      return result;
    }
    case Qt::TextAlignmentRole: {
      const DVariant alignment = cellValue(row, column, TableRoleTextAlignment);
      // An alignment given by the record wins; without one, numbers go to the right and other
      // kinds follow the view.
      if (alignment.type() == DVariant::tagInt) return static_cast<int>(alignment.toInt());
      const DVariant shown = cellValue(row, column, TableRoleDisplay);
      if (shown.type() == DVariant::tagInt || shown.type() == DVariant::tagDouble)
        return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    }
    case Qt::BackgroundRole: return BrushOf(cellValue(row, column, TableRoleBackground));
    case Qt::ForegroundRole: return BrushOf(cellValue(row, column, TableRoleForeground));
    case Qt::CheckStateRole: {
      const DVariant state = cellValue(row, column, TableRoleCheckState);
      if (state.type() != DVariant::tagInt) return {};
      // Out-of-range states are pulled to the nearest valid one: 5 becomes Checked (2) and -1
      // becomes Unchecked (0).
      return static_cast<int>(std::clamp<int64_t>(state.toInt(), Qt::Unchecked, Qt::Checked));
    }
    default: return {};
  }
}

QVariant TmavTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  const int source = sourceColumnOf(section);
  if (source < 0) return {};
  // Captions is read without a bounds check, which holds only if Shown was rebuilt after the last
  // change of columns. That is why resets rebuild it before they end.
  const QString caption = QString::fromStdString(Captions[source]);
  switch (partOf(section)) {
    case ColumnPart::Date: return caption + QStringLiteral(", дата");
    case ColumnPart::Time: return caption + QStringLiteral(", время");
    default: return caption;
  }
}

Qt::ItemFlags TmavTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (cellValue(index.row(), index.column(), TableRoleCheckState).type() == DVariant::tagInt)
    result |= Qt::ItemIsUserCheckable;
  return result;
}

// Stores nothing itself. It reports the click through cellChanged and then has the view read the
// cell again, so the box shows what the record says afterwards and not the value passed in.
bool TmavTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole) return false;
  TmavTableNode* node = nodeAt(index.row());
  if (!node) return false;
  emit cellChanged(node->item(), sourceColumnOf(index.column()), TableRoleCheckState);
  // The handler may have removed the row.
  if (nodeAt(index.row()) == node) emit dataChanged(index, index);
  return true;
}

// Runs a change that may alter the columns. Inside a batch the reset is already open and endBatch
// rebuilds the columns, so only the change runs; otherwise it gets a reset of its own.
void TmavTableModel::resetAround(const std::function<void()>& change) {
  if (BatchDepth > 0) {
    change();
    return;
  }
  beginResetModel();
  change();
  rebuildColumns();
  endResetModel();
}

void TmavTableModel::clearRows() {
  Q_ASSERT(QThread::currentThread() == thread());
  resetAround([this] { dropNodes(); });
}

void TmavTableModel::setColumns(int count) {
  resetAround([this, count] {
    // A negative count is taken as 0. Added columns start visible with an empty caption, and both
    // lists must keep the same length.
    const auto size = static_cast<size_t>(std::max(count, 0));
    Captions.resize(size);
    Hidden.resize(size, false);
  });
}

void TmavTableModel::appendColumn(const std::string& caption) {
  resetAround([this, &caption] {
    Captions.push_back(caption);
    Hidden.push_back(false);
  });
}

// A hidden column stays in Shown and in columnCount(); only the flag changes, and the signal tells
// listeners to act on it.
void TmavTableModel::hideColumn(int column, bool hidden) {
  if (column < 0 || column >= static_cast<int>(Hidden.size())) return;
  Hidden[column] = hidden;
  emit sourceColumnHiddenChanged(column, hidden);
}

// With three rows, position 1 inserts at row 0 and position 3 at row 2, while 0, 4 or a negative
// number appends at row 3. The returned node belongs to the model and is valid until its row goes.
iRecordBase* TmavTableModel::insertRow(iRecordBase* record, int position) {
  Q_ASSERT(QThread::currentThread() == thread());
  const int count = static_cast<int>(Nodes.size());
  // 0 appends; 1..count puts the row at that place.
  const int row = position >= 1 && position <= count ? position - 1 : count;
  auto node = std::make_unique<TmavTableNode>(this, record);
  // Taken before the insertion, because the move leaves the local pointer empty.
  TmavTableNode* result = node.get();
  const auto insert = [&] { Nodes.insert(Nodes.begin() + row, std::move(node)); };
  if (BatchDepth > 0) {
    insert();
  } else if (SplitDateTime && count == 0) {
    // The first row decides which columns are date-times.
    resetAround(insert);
  } else {
    beginInsertRows({}, row, row);
    insert();
    endInsertRows();
  }
  return result;
}

// Expects the table's node, not the program's record; one that is not found is ignored.
void TmavTableModel::removeNode(iRecordBase* node) {
  Q_ASSERT(QThread::currentThread() == thread());
  const int row = rowOfNode(node);
  if (row < 0) return;
  const auto erase = [&] {
    // Unlinked before the node is destroyed, so the program's record is not left pointing to freed
    // memory.
    if (iRecordBase* record = Nodes[row]->node()) record->setNode(nullptr);
    Nodes.erase(Nodes.begin() + row);
  };
  if (BatchDepth > 0) {
    erase();
    return;
  }
  beginRemoveRows({}, row, row);
  erase();
  endRemoveRows();
}

// Batches nest: of two begins and two ends, only the first begin and the last end touch the reset.
void TmavTableModel::beginBatch() {
  Q_ASSERT(QThread::currentThread() == thread());
  // The views hear of the whole batch as one reset; they read nothing until it ends.
  if (BatchDepth++ == 0) beginResetModel();
}

void TmavTableModel::endBatch() {
  // An end without a begin is ignored, so the depth cannot fall below zero.
  if (BatchDepth == 0) return;
  if (--BatchDepth > 0) return;
  rebuildColumns();
  endResetModel();
  // Sent after the reset has closed, so listeners already find the new rows and columns.
  emit batchEnded();
}

// Does nothing inside a batch, whose closing reset makes the views read everything again.
void TmavTableModel::refreshCells() {
  if (BatchDepth > 0 || Nodes.empty() || Shown.empty()) return;
  // The first row may now hold a different kind of value, which splits or joins a column.
  // dataChanged cannot announce a new column count, so this case needs a full reset.
  if (columnsWouldChange()) {
    resetAround([] {});
    return;
  }
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// Empties the table when its source goes away. The source is only compared and never called, as it
// may already be partly destroyed, and a notice about some other source is ignored.
void TmavTableModel::sourceGoing(iDataSource* source) {
  if (source != Bound) return;
  beginResetModel();
  dropNodes();
  Captions.clear();
  Hidden.clear();
  BatchDepth = 0;
  Bound = nullptr;
  rebuildColumns();
  endResetModel();
  emit boundSourceDestroyed();
}

// Only the first row decides. If it holds a text and a date-time, the result is column 0 whole,
// then column 1 as date and column 1 as time, three shown columns in all. An empty table keeps its
// columns whole, whatever the split setting.
std::vector<std::pair<int, TmavTableModel::ColumnPart>> TmavTableModel::computeColumns() const {
  std::vector<std::pair<int, ColumnPart>> columns;
  for (int source = 0; source < sourceColumnCount(); ++source) {
    DVariant first;
    if (SplitDateTime && !Nodes.empty()) {
      try {
        Nodes.front()->item()->data(source, first, TableRoleDisplay);
      } catch (...) {
        // A first row that gives no value: the column is shown whole, not split into date and time.
        mav::log::Caught("Значение первой строки таблицы", mav::log::Level::Debug);
        first.clear();
      }
    }
    if (first.type() == DVariant::tagDateTime) {
      columns.emplace_back(source, ColumnPart::Date);
      columns.emplace_back(source, ColumnPart::Time);
    } else {
      columns.emplace_back(source, ColumnPart::Whole);
    }
  }
  return columns;
}

bool TmavTableModel::columnsWouldChange() const { return computeColumns() != Shown; }

void TmavTableModel::rebuildColumns() { Shown = computeColumns(); }

void TmavTableModel::setDateTimeFormat(const QString& format) {
  DateTimeFormat = format;
  refreshCells();
}

void TmavTableModel::setSplitDateTime(bool split) {
  if (split == SplitDateTime) return;
  // Splitting alters the number of columns, so repainting the cells would not be enough.
  resetAround([this, split] { SplitDateTime = split; });
}

void TmavTableModel::setDateTimeSplitChars(const QString& chars) {
  // An empty separator is accepted and read as a single space when the format is cut.
  SplitChars = chars;
  refreshCells();
}

void TmavTableModel::setDoublePrecision(int precision) {
  // Values outside 0 to 15 are pulled to the nearest end: 20 becomes 15 and -1 becomes 0.
  DoublePrecision = std::clamp(precision, 0, 15);
  refreshCells();
}

void TmavTableModel::setSeparateNumericDigits(bool separate) {
  SeparateDigits = separate;
  refreshCells();
}

}  // namespace mav
