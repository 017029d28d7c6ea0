/*
 * Dispatches cell queries to records and forwards table operations to whichever inner source is
 * bound. Rows enter through addRecord, which has the inner source make a node and stores it in the
 * record; that link later leads from the record back to its row index and source. The inner
 * pointer is never null, so forwarding needs no checks. An owning source frees its records only
 * after the inner source has dropped the rows.
 */
#include "archive/table_data_source.h"

#include <algorithm>

namespace mav {

void VRecord::data(int column, DVariant& value, int role) const {
  switch (role) {
    case RoleFont:
      value = font(column);
      break;
    case RoleTextAlignment:
      value = textAligment(column);
      break;
    case RoleBackground:
      value = backgroundColor(column);
      break;
    case RoleForeground:
      value = textColor(column);
      break;
    case RoleCheckState:
      value = checkState(column);
      break;
    case RoleDisplayValue:
      value = displayValue(column);
      break;
    // Role 0 lands here too, so by default it and role 34 both end in get(column, 0).
    default:
      value = get(column, role);
      break;
  }
}

int VRecord::rowIndex() const { return Node ? Node->rowIndex() : -1; }

iDataSource* VRecord::dataSource() const { return Node ? Node->dataSource() : nullptr; }

DVariant VRecord::dataSourceValue(int column, int role) const {
  DVariant value;
  // The record passes itself, so the source can tell which row is asked for; without a source the
  // value stays null.
  if (iDataSource* source = dataSource()) source->recordData(this, column, value, role);
  return value;
}

iDataSource& iDataSource::defaultInstance() {
  // One instance can serve every unbound source because it keeps no state.
  static iDataSource instance;
  return instance;
}

DVclDataSource::DVclDataSource(bool ownsRecords) : Inner(&defaultInstance()), OwnsRecords(ownsRecords) {}

DVclDataSource::~DVclDataSource() {
  // Must come before the records are freed, while the inner source's nodes may still point to
  // them.
  Inner->sourceDestroyed(this);
  HeldRecords.clear();
}

void DVclDataSource::clear() {
  // The widget lets go of the rows before they are freed.
  Inner->clear();
  HeldRecords.clear();
}

int DVclDataSource::columnCount() const { return Inner->columnCount(); }

void DVclDataSource::setColumnCount(int count) { Inner->setColumnCount(count); }

void DVclDataSource::addColumn(const std::string& caption) { Inner->addColumn(caption); }

void DVclDataSource::setColumnHidden(int column, bool hidden) { Inner->setColumnHidden(column, hidden); }

int DVclDataSource::recordCount() const { return Inner->recordCount(); }

iRecordBase* DVclDataSource::recordAt(int index) const { return Inner->recordAt(index); }

// Works out both halves of the pair from either one. An empty row has a node but no record, so it
// ends after the inner removal; a record without a node skips that removal but is still freed if
// held.
void DVclDataSource::removeRecord(iRecordBase* record) {
  if (!record) return;
  iRecordBase* node = record;
  if (record->isClientRecord()) node = record->node();
  else record = node->node();
  if (node) Inner->removeRecord(node);
  if (!record) return;
  if (OwnsRecords) {
    const auto held = std::find_if(HeldRecords.begin(), HeldRecords.end(),
                                   [record](const auto& item) { return item.get() == record; });
    // Only a record this source holds is deleted; another's stays alive.
    if (held != HeldRecords.end()) {
      HeldRecords.erase(held);
      // The record no longer exists here, so the setNode below must not be reached.
      return;
    }
  }
  record->setNode(nullptr);
}

void DVclDataSource::removeRecordAt(int index) { removeRecord(recordAt(index)); }

void DVclDataSource::recordData(const iRecordBase* record, int column, DVariant& value, int role) {
  value.clear();
}

void DVclDataSource::beginUpdate() { Inner->beginUpdate(); }

void DVclDataSource::endUpdate() { Inner->endUpdate(); }

void DVclDataSource::refresh() { Inner->refresh(); }

void DVclDataSource::savePosition() { Inner->savePosition(); }

void DVclDataSource::restorePosition() { Inner->restorePosition(); }

iRecordBase* DVclDataSource::addRecord(iRecordBase* record, int position) {
  iRecordBase* node = Inner->insertRecord(record, position);
  if (!record) return node;
  // Ownership passes even when the inner source answered no node.
  if (OwnsRecords) HeldRecords.emplace_back(record);
  record->setNode(node);
  return node;
}

iRecordBase* DVclDataSource::addEmptyRecord(int position) { return addRecord(nullptr, position); }

// On an unbound source the column count stays 0 and no node is made, so the value is dropped and
// null is returned.
iRecordBase* DVclDataSource::addValue(const DVariant& value, int position) {
  if (columnCount() == 0) setColumnCount(1);
  iRecordBase* node = addEmptyRecord(position);
  if (node) node->setData(value, 0);
  return node;
}

// Only switches the pointer: rows already added are not carried over, and the inner source is not
// owned.
void DVclDataSource::setInnerSource(iDataSource* inner) { Inner = inner ? inner : &defaultInstance(); }

}  // namespace mav
