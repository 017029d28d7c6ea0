/*
 * Feeds list windows with rows read straight from the lists of archives, parameters, group
 * references and view groups. Each source keeps a bare pointer to its list or group, so a row
 * number means whatever the list holds at the moment of the call. GetRecordCount sets the bound,
 * and GetValue turns a row and a tag (a column position for view groups) into a QVariant, empty
 * for a bad row or an unknown selector. Two sources also write: SetValue checks tag and row,
 * changes the listed object itself and returns true only when it did.
 */
#include "admin/data_sources.h"

#include "archive/periodic_arc.h"
#include "catalogue/task_book.h"
#include "catalogue/type_arc_book.h"
#include "storage/arc_common.h"

namespace mavArc {
namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Name of a parameter's task; empty when the task cannot be found.
QString TaskName(TmavArcPar* par) {
  // The try covers both finding the task and reading its name, so an exception from either leaves
  // one cell empty instead of breaking the painting of the whole list.
  try {
    if (TmavArcTask* task = par->get_Task()) return Text(task->Name);
  } catch (...) {
    // Only a name shown in a list: a task that cannot be read shows as none.
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Archives

TmavArcAllArcDataSource::TmavArcAllArcDataSource(TmavArcListArcTemplate* List, QObject* parent)
    : TmavArcViewCustomDataSource(parent), List(List) {}

int TmavArcAllArcDataSource::GetRecordCount() const { return List ? List->getCount() : 0; }

QVariant TmavArcAllArcDataSource::GetValue(int row, int tag, int column) const {
  // The row is checked on every call because the list may have become shorter since the view last
  // asked for the count.
  if (!List || row < 0 || row >= List->getCount()) return {};
  TmavArcBase* arc = List->Get(row);
  switch (tag) {
    case 0: return QVariant::fromValue(arc);
    case 1: return Text(arc->Name);
    case 2: return Text(arc->get_TypeArc()->NameType);
    case 3: return arc->getIsPeriodic() ? QStringLiteral("да") : QStringLiteral("нет");
    case 4:
      // The test for a periodic type comes before the cast: a non-periodic archive gets the fixed
      // text, while one that calls itself periodic but is not a TmavArcPeriodicArc falls through
      // to an empty value.
      if (!arc->getIsPeriodic()) return QString::fromUtf8(mavArcStrPeriodNotSet);
      if (auto* periodic = dynamic_cast<TmavArcPeriodicArc*>(arc))
        return Text(mavArcGetStrPeriod(periodic->getTypePeriod(), periodic->getPeriod()));
      return {};
    default: return {};
  }
}

TmavArcSelectedArcDataSource::TmavArcSelectedArcDataSource(TmavArcListArcTemplate* List, QObject* Window,
                                                           QObject* parent)
    : TmavArcAllArcDataSource(List, parent), Window_(Window) {}

QVariant TmavArcSelectedArcDataSource::GetValue(int row, int tag, int column) const {
  // Tag 5 must be caught here, since the base switch has no case for it and would return an empty
  // value. All other tags keep the base meaning.
  if (tag != TagRsrvPeriod) return TmavArcAllArcDataSource::GetValue(row, tag, column);
  if (!List || row < 0 || row >= List->getCount()) return {};
  const int period = List->Get(row)->PickerTypePeriodRsrv;
  // The stored period counts from 1 and the item array from 0, so 2 reads item 1, "Месяц".
  // Anything outside 1 to 3 shows as an empty cell and never reaches the array.
  if (period < 1 || period > 3) return {};
  return QString::fromUtf8(mavArcRsrvPeriodItems[period - 1]);
}

bool TmavArcSelectedArcDataSource::SetValue(int row, int tag, const QVariant& value) {
  if (tag != TagRsrvPeriod || !List || row < 0 || row >= List->getCount()) return false;
  const QString text = value.toString();
  // The editor hands back the shown text, so the match is exact, case included. "Год" is found at
  // i = 2 and stored as 3, the reverse of the lookup in GetValue; text that matches no item
  // changes nothing and gives false.
  for (int i = 0; i < 3; ++i) {
    if (text != QString::fromUtf8(mavArcRsrvPeriodItems[i])) continue;
    List->Get(row)->PickerTypePeriodRsrv = static_cast<TmavArcEnumTypePeriodRsrv>(i + 1);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Parameters

TmavArcAllParDataSource::TmavArcAllParDataSource(TmavArcListParTemplate* List, QObject* parent)
    : TmavArcViewCustomDataSource(parent), List(List) {}

int TmavArcAllParDataSource::GetRecordCount() const { return List ? List->getCount() : 0; }

QVariant TmavArcAllParDataSource::GetValue(int row, int tag, int column) const {
  if (!List || row < 0 || row >= List->getCount()) return {};
  TmavArcPar* par = List->Get(row);
  switch (tag) {
    case 0: return QVariant::fromValue(par);
    case 1: return Text(par->Name);
    case 2: return Text(par->Code);
    case 3: return TaskName(par);
    default: return {};
  }
}

// ---------------------------------------------------------------------------------------------
// References of a view group

TmavGroupDataSource::TmavGroupDataSource(TmavArcViewGroup* Group, QObject* parent)
    : TmavArcViewCustomDataSource(parent), Group(Group) {}

int TmavGroupDataSource::GetRecordCount() const {
  // Both the group and its reference list may be null, and either counts as no rows. GetValue and
  // SetValue rely on this: once a row is below the count, they use both pointers without another
  // check.
  return Group && Group->getListRefPar() ? Group->getListRefPar()->getCount() : 0;
}

QVariant TmavGroupDataSource::GetValue(int row, int tag, int column) const {
  if (row < 0 || row >= GetRecordCount()) return {};
  TmavArcViewRefPar* ref = Group->getListRefPar()->Get(row);
  // A reference may have no parameter. Its row still shows the reference, order and colour, and
  // only the three cells taken from the parameter stay empty.
  TmavArcPar* par = ref->getPar();
  switch (tag) {
    case 0: return QVariant::fromValue(ref);
    case 1: return ref->IndexOrder;
    case 2: return par ? Text(par->Name) : QVariant();
    case 3: return par ? Text(par->Code) : QVariant();
    case 4: return par ? TaskName(par) : QVariant();
    case TagColor: return static_cast<int>(ref->Color);
    default: return {};
  }
}

bool TmavGroupDataSource::SetValue(int row, int tag, const QVariant& value) {
  if (tag != TagColor || row < 0 || row >= GetRecordCount()) return false;
  // The conversion is checked before anything is written, because toInt gives 0 on failure and 0
  // is itself a valid colour, black.
  bool ok = false;
  const int color = value.toInt(&ok);
  if (!ok) return false;
  Group->getListRefPar()->Get(row)->Color = color;
  return true;
}

// ---------------------------------------------------------------------------------------------
// View groups

TmavListGroupDataSource::TmavListGroupDataSource(TmavArcListViewGroup* List, bool AllRow, QObject* parent)
    : TmavArcViewCustomDataSource(parent), List(List), AllRow(AllRow) {}

// The extra row counts even without a list, so a null List with AllRow set still gives one row.
int TmavListGroupDataSource::GetRecordCount() const { return (List ? List->getCount() : 0) + (AllRow ? 1 : 0); }

TmavArcViewGroup* TmavListGroupDataSource::GroupAt(int row) const {
  // With AllRow the groups are shifted down by one: for three groups the rows are 0 to 3, row 3 is
  // group 2, and row 0 becomes index -1, which yields null.
  const int index = AllRow ? row - 1 : row;
  return List && index >= 0 && index < List->getCount() ? List->Get(index) : nullptr;
}

QVariant TmavListGroupDataSource::GetValue(int row, int tag, int column) const {
  if (row < 0 || row >= GetRecordCount()) return {};
  const bool allRow = AllRow && row == 0;
  // For any other row the bounds check above guarantees a group, so the cases below need to ask
  // only about allRow before using the pointer.
  TmavArcViewGroup* group = allRow ? nullptr : GroupAt(row);
  switch (column) {
    // The first row gives a valid QVariant that holds a null group pointer, unlike the invalid
    // QVariant of a row out of range.
    case 0: return QVariant::fromValue(group);
    case 1: return allRow ? -1 : group->IndexOrder;
    case 2: return allRow ? QString::fromUtf8(mavArcStrAllParameters) : Text(group->Name);
    default: return {};
  }
}

}  // namespace mavArc
