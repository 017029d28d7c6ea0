/*
 * Turns query results and memory cache records into the rows a reader holds and shows: events,
 * analog values, counter values and logbook records. A full read passes through ReadDataFromQuery
 * for each table, then ReadBufferData, then addDataInDataSource, which hands the collected rows to
 * the windows. An update passes through UpdateDataFromQuery, which changes held rows or merges new
 * ones and shows those at once. The value readers also share each parameter's last value time, set
 * by the database read and compared by the cache read, so the cache must come second. Merging and
 * cache placement find rows by binary search on time.
 */
#include "archive/no_periodic_view_read.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "archive/mem_buffer_read.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "db/query.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

// Column positions of a result, found once per query.
int Required(const mav::db::Query& query, const char* name) {
  // The column sets are built before the first Fetch, so a missing required column stops the read
  // before a row has been made.
  const int index = query.FieldIndex(name);
  if (index < 0) query.FieldByName(name);  // raises the layer's error for the missing column
  return index;
}

// The select list of a values-only read.
constexpr char kValueColumns[] = "\"IdParBook\", \"DateTime\", \"Value\", \"Quality\"";

// Columns taken with FieldIndex are optional: a negative position means the result lacks them, and
// the readers then use a default.
struct ValueColumns {
  // Without "IdEdit" in a values-only result every row reads as 0.
  explicit ValueColumns(const mav::db::Query& q, bool valuesOnly = false)
      : IdEdit(valuesOnly ? q.FieldIndex("IdEdit") : Required(q, "IdEdit")),
        IdPar(Required(q, "IdParBook")),
        DateTime(Required(q, "DateTime")),
        Value(Required(q, "Value")),
        Quality(Required(q, "Quality")),
        PrevValue(q.FieldIndex("PrevValue")),
        DateTimeW(q.FieldIndex("DateTimeW")),
        ClientId(q.FieldIndex("ClientId")) {}
  int IdEdit, IdPar, DateTime, Value, Quality, PrevValue, DateTimeW, ClientId;
};

// An optional column's value, or the default when the result has no such column or it is null.
int64_t IntOr(const mav::db::Query& q, int index, int64_t otherwise) {
  // Callers choose a default that suits the column: an event without "PrevValue" gets 65535, one
  // without "ClientId" gets 0.
  if (index < 0) return otherwise;
  const mav::db::Field field = q.Fields(index);
  return field.IsNull() ? otherwise : field.AsInt64();
}
double RealOr(const mav::db::Query& q, int index, double otherwise) {
  if (index < 0) return otherwise;
  const mav::db::Field field = q.Fields(index);
  return field.IsNull() ? otherwise : field.AsDouble();
}
mav::TDateTime TimeOr(const mav::db::Query& q, int index) { return index < 0 ? 0 : q.Fields(index).AsDateTime(); }

// The parameters of one result, looked up in the storage's book once each (the book does not
// reload while a result is read).
class ParLookup {
public:
  // With a null storage there is no book, every lookup gives null and the readers skip every row.
  explicit ParLookup(TmavArcIBStorage* storage) : book_(storage ? storage->getListPar() : nullptr) {}
  TmavArcPar* operator()(int32_t id) {
    // Consecutive rows often belong to one parameter, and this spares them the map. The test of
    // last_ is needed because lastId_ starts at 0, which would otherwise match identifier 0 before
    // anything was looked up.
    if (id == lastId_ && last_) return last_;
    // A null result is kept as well, so an unknown identifier costs one search of the book however
    // many rows carry it.
    auto [it, added] = cache_.try_emplace(id, nullptr);
    if (added && book_) it->second = book_->GetParOverId(id);
    lastId_ = id;
    return last_ = it->second;
  }

private:
  TmavArcListPar* book_;
  std::unordered_map<int32_t, TmavArcPar*> cache_;
  int32_t lastId_ = 0;
  TmavArcPar* last_ = nullptr;
};

// Times are fractions of a day in floating point; rounding to whole milliseconds lets equal
// moments compare equal as integers. Half a day gives 43200000.
int64_t Milliseconds(mav::TDateTime time) { return std::llround(time * mav::MSecsPerDay); }

// Quality of a cached record: good, bit 14 alarmed, bit 15 bad.
TmavOPCQuality CacheQuality(uint16_t flags) {
  TmavOPCQuality quality(192);
  if (flags & 0x4000) quality.SetBitAlarmed(true);
  if (flags & 0x8000) quality.SetBad();
  return quality;
}

// The parameter of a cached entry's code: by code in task 1, else by the "%c:%u" form of a
// "%u:%c:%u" code; null unless the reader selects it.
TmavArcPar* CachedPar(TmavArcIBStorage* storage, TmavArcViewGroupRead* group, const std::string& code) {
  // Without a group no cached entry can be selected, so nothing is taken from the cache.
  if (!group) return nullptr;
  TmavArcListPar* pars = storage->getListPar();
  TmavArcPar* par = pars->GetParOverCodeAndIdTask(code, 1);
  if (!par) {
    const std::string fallback = mavArcCacheFallbackCode(code);
    if (!fallback.empty()) par = pars->GetParOverCodeAndIdTask(fallback, 1);
  }
  // The block is not limited to the reader's parameters, so the group's own list decides here.
  // Returning null makes the walk reject the entry.
  if (!par || !group->getListRefParRead()->GetRefParOverIdPar(par->Id)) return nullptr;
  return par;
}

// Whether a cached record of a parameter is taken: inside the span, and newer than the
// parameter's last value from the database unless in recorder mode.
bool TakeCached(const TmavArcPar* par, mav::TDateTime time, bool recorder, mav::TDateTime begin, mav::TDateTime end) {
  // Both ends of the span are included.
  if (mav::CompareDateTime(time, begin) < 0 || mav::CompareDateTime(time, end) > 0) return false;
  // Keeps a value already read from the database from appearing twice: with a last value at
  // 10:00:00 a cached record of 10:00:00 is dropped and one of 10:00:01 is taken. Recorder mode
  // reads no tables, so there is nothing to compare with.
  return recorder || mav::CompareDateTime(par->getLastValueDateTime(), time) < 0;
}

// Walks the block of a get; gives the block back when the walk went to its end.
template <class Get>
void ReadCache(TmavArcIBStorage* storage, Get get, size_t recordSize,
               const std::function<bool(const std::string&)>& accept,
               const std::function<void(const uint8_t*)>& record) {
  HulcMemCacheReader& reader = storage->cacheReader();
  // An unreachable cache is not an error: the reader simply keeps the rows it has from the
  // database.
  if (reader.connect() == -1) return;
  const uint8_t* block = nullptr;
  if (get(reader, &block) == -1 || !block) return;
  // The library gives no size beyond the block's own count.
  if (mavArcWalkCacheBlock(block, UINT64_MAX, recordSize, accept, record)) reader.freeData();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TmavArcNoPeriodicListReadById

TmavArcNoPeriodicListReadById::TmavArcNoPeriodicListReadById() : TmavListTemplate2(false, CompareItemsIds, true) {}

// Compares instead of subtracting, since the difference of two distant int32_t identifiers could
// overflow and reverse the order.
int TmavArcNoPeriodicListReadById::CompareItemsIds(TmavArcNoPeriodicDataRow* Item1, TmavArcNoPeriodicDataRow* Item2) {
  return Item1->Id < Item2->Id ? -1 : Item1->Id > Item2->Id ? 1 : 0;
}

// The key row lives on the stack and carries nothing but the identifier, the one field
// CompareItemsIds looks at. The list must be sorted when this is called.
TmavArcNoPeriodicDataRow* TmavArcNoPeriodicListReadById::GetRowOverId(int32_t Id) {
  TmavArcNoPeriodicDataRow key(Id, 0, 0, 0, 0);
  int index = 0;
  return Find(&key, index) ? Get(index) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TmavArcNoPeriodicViewRead

TmavArcNoPeriodicViewRead::TmavArcNoPeriodicViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                                     TmavArcEnumTypeArc TypeArc, int32_t MinIntervalUpdate,
                                                     bool IsAutoUpdate)
    : TmavArcViewRead(Storage, ViewGroup, TypeArc, MinIntervalUpdate, IsAutoUpdate) {}

// The readers reach their windows through this check, so a null result means "do not show",
// whether the table is missing, has no source, or has one that owns its records.
mav::DVclDataSource* TmavArcNoPeriodicViewRead::DataSourceOf(mav::iTableView* View) {
  mav::DVclDataSource* source = View ? View->getDataSource() : nullptr;
  // A source that owned the rows would free them a second time.
  return source && !source->getOwnsRecords() ? source : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TmavArcNoPeriodicViewReadTemplate

template <class Row>
TmavArcNoPeriodicViewReadTemplate<Row>::TmavArcNoPeriodicViewReadTemplate(TmavArcIBStorage* Storage,
                                                                          TmavArcViewGroupRead* ViewGroup,
                                                                          TmavArcEnumTypeArc TypeArc,
                                                                          int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : List(true, &TmavArcNoPeriodicViewReadTemplate::CompareItemsDateTimes, false),
      TmavArcNoPeriodicViewRead(Storage, ViewGroup, TypeArc, MinIntervalUpdate, IsAutoUpdate) {}

// The row memory is destroyed before the List base, so leaving the rows to the List destructor
// would be too late: rows placed in that memory would be touched after it had gone.
template <class Row>
TmavArcNoPeriodicViewReadTemplate<Row>::~TmavArcNoPeriodicViewReadTemplate() {
  try {
    TmavArcNoPeriodicViewReadTemplate::ClearDataSources();
  } catch (...) {
    // Only what a window shows; the rows go below all the same.
  }
  // The rows go while their memory is still here.
  List::Clear();
}

// Rows come from two places: the reader's own row memory, where the destructor is called by hand
// and the space is released, and the heap, where delete does both. Code that discards a row from
// NewRow must come through here.
template <class Row>
void TmavArcNoPeriodicViewReadTemplate<Row>::DropRow(Row* Item) {
  if (!Item) return;
  if (Rows.Holds(Item)) {
    Item->~Row();
    Rows.Release(Item, sizeof(Row));
  } else {
    delete Item;
  }
}

// Rows in the reader's memory stop here: passing them on would let the list delete memory that was
// not allocated singly.
template <class Row>
void TmavArcNoPeriodicViewReadTemplate<Row>::Notify(Row* Item, mavListTemplate2::TListNotification Action) {
  if (Action == mavListTemplate2::lnDeleted && Item && Rows.Holds(Item)) {
    DropRow(Item);
    return;
  }
  List::Notify(Item, Action);
}

// Gives null while the storage is not connected, so callers must expect a reader without an
// archive.
template <class Row>
TmavArcBase* TmavArcNoPeriodicViewReadTemplate<Row>::getArc() {
  TmavArcIBStorage* storage = getStorage();
  if (!storage || !storage->getConnected()) return nullptr;
  return storage->getListNoPeriodicArc()->GetArcOverType(getEnumTypeArc());
}

template <class Row>
void TmavArcNoPeriodicViewReadTemplate<Row>::ClearDataSources() {
  if (mav::DVclDataSource* source = DataSourceOf(TableView)) source->clear();
}

// The order matters: the sources let go of the rows first, then the list destroys them, and just
// then can their memory be reset for reuse.
template <class Row>
void TmavArcNoPeriodicViewReadTemplate<Row>::Clear() {
  ClearDataSources();
  List::Clear();
  Rows.Reset();
}

template <class Row>
mav::DVclDataSource* TmavArcNoPeriodicViewReadTemplate<Row>::RowDataSource(Row*) {
  return DataSourceOf(TableView);
}

// The source is asked for row by row, because the event reader divides its rows between two
// tables.
template <class Row>
void TmavArcNoPeriodicViewReadTemplate<Row>::addDataInDataSource() {
  if (!DataSourceOf(TableView) && !DataSourceOf(TableView2)) return;
  for (int i = 0; i < List::getCount(); ++i) {
    Row* row = List::Get(i);
    if (mav::DVclDataSource* source = RowDataSource(row)) source->addRecord(row, 0);
  }
}

template <class Row>
void TmavArcNoPeriodicViewReadTemplate<Row>::DeleteFirstRow() {
  if (List::getCount() == 0) return;
  Row* row = List::Get(0);
  // The row is taken out of whichever source shows it before the list frees it; afterwards the
  // window would still hold a pointer to it.
  if (mav::iDataSource* source = row->dataSource()) source->removeRecord(row);
  List::Delete(0);
}

template <class Row>
int TmavArcNoPeriodicViewReadTemplate<Row>::CompareItemsDateTimes(Row* Item1, Row* Item2) {
  return mav::CompareDateTime(Item1->DateTime, Item2->DateTime);
}

// Finds the first row not earlier than the time. With rows at 10, 20, 20 and 30, asking for 20
// gives position 1 and that row; asking for 25 gives null and position 3, where such a row would
// go.
template <class Row>
Row* TmavArcNoPeriodicViewReadTemplate<Row>::GetRowOverDateTime(mav::TDateTime DateTime, int& Position) const {
  int low = 0, high = List::getCount();
  while (low < high) {
    const int middle = (low + high) / 2;
    if (mav::CompareDateTime(List::Get(middle)->DateTime, DateTime) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  Position = low;
  if (low < List::getCount() && mav::CompareDateTime(List::Get(low)->DateTime, DateTime) == 0) return List::Get(low);
  return nullptr;
}

// The rows of one moment are those from RunBegin up to, but not including, the result. In the list
// 10, 20, 20, 30 the time 20 gives 1 and 3, while 25 gives 3 and 3: an empty run whose end is the
// place to insert.
template <class Row>
int TmavArcNoPeriodicViewReadTemplate<Row>::RunEnd(mav::TDateTime DateTime, int& RunBegin) const {
  GetRowOverDateTime(DateTime, RunBegin);
  int end = RunBegin;
  while (end < List::getCount() && mav::CompareDateTime(List::Get(end)->DateTime, DateTime) == 0) ++end;
  return end;
}

template <class Row>
void TmavArcNoPeriodicViewReadTemplate<Row>::PlaceRow(Row* Item, TmavArcRowPlace Place) {
  // Query rows need no search. A last-count query delivers the newest first, so inserting each at
  // the front turns 30, 20, 10 into 10, 20, 30, and the older table read next lands before them.
  // Other reads arrive ascending and are appended.
  if (Place == rpRead) {
    if (getTypeRead() == vtrLastCount)
      List::Insert(0, Item);
    else
      List::Add(Item);
    return;
  }
  // Rows from the cache or an update go behind those of the same time, so equal times keep their
  // order of arrival.
  int begin = 0;
  List::Insert(RunEnd(Item->DateTime, begin), Item);
  // A full read shows all its rows at the end through addDataInDataSource; showing a cached row
  // here too would add it twice. A merged row has no such later step.
  if (Place != rpMerge) return;
  if (mav::DVclDataSource* source = RowDataSource(Item)) source->addRecord(Item, 0);
}

template <class Row>
TmavArcPar* TmavArcNoPeriodicViewReadTemplate<Row>::ParOverId(int32_t IdPar) {
  TmavArcIBStorage* storage = getStorage();
  return storage ? storage->getListPar()->GetParOverId(IdPar) : nullptr;
}

// The member definitions are in this source alone, so a reader with a new row type needs its own
// line here to link.
template class TmavArcNoPeriodicViewReadTemplate<TmavArcEventDataRow>;
template class TmavArcNoPeriodicViewReadTemplate<TmavArcNoPeriodicAnalogDataRow>;
template class TmavArcNoPeriodicViewReadTemplate<TmavArcNoPeriodicCounterDataRow>;
template class TmavArcNoPeriodicViewReadTemplate<TmavArcLogOG>;

// ---------------------------------------------------------------------------------------------
// TmavArcEventViewRead

TmavArcEventViewRead::TmavArcEventViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                           int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : TmavArcNoPeriodicViewReadTemplate(Storage, ViewGroup, taEvent, MinIntervalUpdate, IsAutoUpdate) {}

// By the time the base destructor runs, its ClearDataSources no longer reaches this class and
// would empty just the first table. The second must let go of its rows here, before they are
// freed.
TmavArcEventViewRead::~TmavArcEventViewRead() {
  try {
    TmavArcEventViewRead::ClearDataSources();
  } catch (...) {
    // Only what a window shows; the keys go below all the same.
  }
  Keys.clear();
}

// Keys left behind would make the next read take the same events for duplicates and drop them.
void TmavArcEventViewRead::Clear() {
  Keys.clear();
  TmavArcNoPeriodicViewReadTemplate::Clear();
}

void TmavArcEventViewRead::ClearDataSources() {
  TmavArcNoPeriodicViewReadTemplate::ClearDataSources();
  if (mav::DVclDataSource* source = DataSourceOf(TableView2)) source->clear();
}

// The user bit decides the table, so it must be set before the row is placed. Without loaded
// dictionaries, or without a second table, everything goes to the first.
mav::DVclDataSource* TmavArcEventViewRead::RowDataSource(TmavArcEventDataRow* Item) {
  TmavArcIBStorage* storage = getStorage();
  mav::DVclDataSource* second = DataSourceOf(TableView2);
  if (second && storage && storage->ExternDictsIsLoaded() && Item->Quality.IsBitUser()) return second;
  return DataSourceOf(TableView);
}

// Asking also records the key: the same event gives true once and false from then on, until Clear.
bool TmavArcEventViewRead::isUniqueValue(mav::TDateTime DateTime, int32_t IdPar, uint16_t Value, uint16_t PrevValue) {
  return Keys.emplace(Milliseconds(DateTime), IdPar, Value, PrevValue).second;
}

// With the dictionaries loaded, a good event of a bit-valued parameter becomes one row per changed
// bit; any other event becomes a single row. Some events give no row at all: an unknown parameter,
// a hidden bad value, a duplicate, or a bit without a state text.
void TmavArcEventViewRead::createRow(int32_t Id, TmavArcPar* Par, mav::TDateTime DateTime, uint16_t PrevValue,
                                     uint16_t Value, TmavOPCQuality Quality, mav::TDateTime DateTimeW,
                                     uint32_t ClientId, TmavArcRowPlace Place) {
  if (!Par) return;
  TmavArcIBStorage* storage = getStorage();
  const bool loaded = storage && storage->ExternDictsIsLoaded() != 0;
  // A row not placed goes back.
  auto drop = [this](TmavArcEventDataRow* row) { DropRow(row); };
  using Made = std::unique_ptr<TmavArcEventDataRow, decltype(drop)>;
  if (loaded && Quality.IsBad() && storage->HideUndefValue(Par)) return;
  if (loaded && Quality.IsGood() && storage->isEventStateIsBitValue(Par)) {
    // When the previous word is not known, bit 0 is assumed to have flipped and the other bits to
    // have been 0. Value 5 gets previous 0 and yields bits 0 and 2; value 0 gets previous 1 and
    // yields bit 0 alone.
    if (!(ClientId & ClientIdPrevValueKnown)) PrevValue = (Value & 1) ? 0 : 1;
    // The set bits are those that differ. From previous 6 to value 3 the result is 5: bit 0 goes
    // from 0 to 1 and bit 2 from 4 to 0, while bit 1, set in both, gives no row.
    const uint16_t changed = PrevValue ^ Value;
    for (int bit = 0; bit < 16; ++bit) {
      const uint16_t mask = static_cast<uint16_t>(1u << bit);
      if (!(changed & mask)) continue;
      // The row keeps just its own bit of both words, with the undivided Value passed beside them.
      // The holder returns the row through DropRow on each continue below.
      Made row(NewRow(Place, Id, Par->Id, DateTime, static_cast<uint16_t>(PrevValue & mask),
                      static_cast<uint16_t>(Value & mask), Value, Quality, DateTimeW, ClientId),
               drop);
      row->Quality.SetBitUser(storage->isAsutpEvent(Par, mask));
      // Tested before the key is recorded, so a bit that is not shown leaves no trace in Keys.
      if (storage->GetEventState_FromExternDictionary(Par, row.get(), 0).empty()) continue;
      if (!isUniqueValue(DateTime, Par->Id, row->Value, row->PrevValue)) continue;
      PlaceRow(row.release(), Place);
    }
    return;
  }
  // Value stands in both places of the key, so two records of one parameter and time with the same
  // value count as one event even if their previous values differ. Without the dictionaries
  // duplicates are not filtered.
  if (loaded && !isUniqueValue(DateTime, Par->Id, Value, Value)) return;
  Made row(NewRow(Place, Id, Par->Id, DateTime, PrevValue, Value, Value, Quality, DateTimeW, ClientId), drop);
  if (loaded) row->Quality.SetBitUser(storage->isAsutpEvent(Par, Value));
  PlaceRow(row.release(), Place);
}

std::string TmavArcEventViewRead::SelectList() const {
  if (!IsReadValuesOnly) return "*";
  TmavArcIBStorage* storage = getStorage();
  // Splitting into bits needs the previous word and the flag in "ClientId", so a values-only read
  // has to fetch them once the dictionaries are loaded.
  if (storage && storage->ExternDictsIsLoaded()) return std::string(kValueColumns) + ", \"PrevValue\", \"ClientId\"";
  return kValueColumns;
}

void TmavArcEventViewRead::ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) {
  const ValueColumns c(Query, IsReadValuesOnly);
  ParLookup parOf(getStorage());
  while (Query.Fetch()) {
    const int64_t idEdit = c.IdEdit < 0 ? 0 : Query.Fields(c.IdEdit).AsInt64();
    // Raised before the parameter is checked; otherwise rows of unknown parameters would be
    // fetched again by every update.
    Mark = std::max(Mark, idEdit);
    TmavArcPar* par = parOf(Query.Fields(c.IdPar).AsInt());
    if (!par) continue;
    const mav::TDateTime time = Query.Fields(c.DateTime).AsDateTime();
    createRow(static_cast<int32_t>(idEdit), par, time, static_cast<uint16_t>(IntOr(Query, c.PrevValue, 65535)),
              static_cast<uint16_t>(Query.Fields(c.Value).AsInt64()),
              TmavOPCQuality(static_cast<uint16_t>(Query.Fields(c.Quality).AsInt64())), TimeOr(Query, c.DateTimeW),
              static_cast<uint32_t>(IntOr(Query, c.ClientId, 0)));
    par->setLastValueDateTime(time);
  }
}

void TmavArcEventViewRead::UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById*, int64_t& Mark) {
  const ValueColumns c(Query);
  ParLookup parOf(getStorage());
  while (Query.Fetch()) {
    const int64_t idEdit = Query.Fields(c.IdEdit).AsInt64();
    Mark = std::max(Mark, idEdit);
    TmavArcPar* par = parOf(Query.Fields(c.IdPar).AsInt());
    if (!par) continue;
    const mav::TDateTime time = Query.Fields(c.DateTime).AsDateTime();
    const auto value = static_cast<uint16_t>(Query.Fields(c.Value).AsInt64());
    const TmavOPCQuality quality(static_cast<uint16_t>(Query.Fields(c.Quality).AsInt64()));
    // Set for matched rows too, so the time follows the database even when no row is added.
    par->setLastValueDateTime(time);
    // A row held for the same parameter, value and quality at that time is the same event.
    int begin = 0;
    const int end = RunEnd(time, begin);
    bool matched = false;
    // Does not stop at the first match: an event split into bits is held as several rows with the
    // same source value, and each must take the new identifier. This is also how a cached row,
    // created with Id 0, gets its database one.
    for (int i = begin; i < end; ++i) {
      TmavArcEventDataRow* row = Get(i);
      if (row->IdPar == par->Id && row->SourceValue == value && row->Quality.Value == quality.Value) {
        row->Id = static_cast<int32_t>(idEdit);
        matched = true;
      }
    }
    if (matched) continue;
    createRow(static_cast<int32_t>(idEdit), par, time, static_cast<uint16_t>(IntOr(Query, c.PrevValue, 65535)), value,
              quality, TimeOr(Query, c.DateTimeW), static_cast<uint32_t>(IntOr(Query, c.ClientId, 0)), rpMerge);
  }
}

void TmavArcEventViewRead::ReadBufferData(bool RecorderMode, mav::TDateTime Begin, mav::TDateTime End) {
  TmavArcIBStorage* storage = getStorage();
  if (!storage) return;
  TmavArcViewGroupRead* group = getViewGroup();
  // Set when an entry's code is accepted and used for the records that follow it; the record
  // callback relies on that order.
  TmavArcPar* par = nullptr;
  ReadCache(
      storage,
      [](HulcMemCacheReader& reader, const uint8_t** block) { return reader.getEventData(true, nullptr, 0, block); },
      mavArcCacheEventRecordSize,
      [&](const std::string& code) { return (par = CachedPar(storage, group, code)) != nullptr; },
      [&](const uint8_t* bytes) {
        const TmavArcCacheEventRecord record = mavArcDecodeCacheEvent(bytes);
        if (!TakeCached(par, record.DateTime, RecorderMode, Begin, End)) return;
        TmavOPCQuality quality(192);
        uint16_t word = record.Word;
        // The two top bits of the word are flags, not value, and are cleared once moved into the
        // quality: 0x4003 becomes an alarmed event with value 3. Left in, they would look like
        // changed bits to createRow.
        if (word & 0x4000) {
          quality.SetBitAlarmed(true);
          word &= ~0x4000;
        }
        if (word & 0x8000) {
          quality.SetBad();
          word &= ~0x8000;
        }
        // Identifier 0 marks a row that has no database record yet; an update that finds the same
        // event fills it in.
        createRow(0, par, record.DateTime, record.PrevValue, word, quality, record.DateTimeW, record.ClientId,
                  rpSorted);
      });
}

// ---------------------------------------------------------------------------------------------
// Analog and counter values

namespace {

// The full read of analog or counter values: known parameters only, placed as the read kind says.
template <class View, class Row, class Value>
void ReadValues(View& view, mav::db::Query& query, int64_t& mark, Value (*convert)(const mav::db::Query&, int)) {
  const ValueColumns c(query, view.getIsReadValuesOnly());
  ParLookup parOf(view.getStorage());
  while (query.Fetch()) {
    // A values-only result has no "IdEdit", so the mark stays 0, and UpdateData answers a zero
    // mark with a full read.
    const int64_t idEdit = c.IdEdit < 0 ? 0 : query.Fields(c.IdEdit).AsInt64();
    mark = std::max(mark, idEdit);
    const int32_t idPar = query.Fields(c.IdPar).AsInt();
    TmavArcPar* par = parOf(idPar);
    if (!par) continue;
    const mav::TDateTime time = query.Fields(c.DateTime).AsDateTime();
    // A result without "PrevValue" gives a previous value of zero, the value-initialised Value.
    view.PlaceRow(view.NewRow(rpRead, static_cast<int32_t>(idEdit), idPar, time,
                              c.PrevValue < 0 ? Value{} : convert(query, c.PrevValue), convert(query, c.Value),
                              TmavOPCQuality(static_cast<uint16_t>(query.Fields(c.Quality).AsInt64())),
                              TimeOr(query, c.DateTimeW), static_cast<uint32_t>(IntOr(query, c.ClientId, 0))),
                  rpRead);
    par->setLastValueDateTime(time);
  }
}

double RealColumn(const mav::db::Query& q, int index) { return RealOr(q, index, 0); }
// Passes through 64 bits, so a counter of 3000000000, too large for a signed 32-bit integer, keeps
// its value. Null reads as 0.
uint32_t CounterColumn(const mav::db::Query& q, int index) { return static_cast<uint32_t>(IntOr(q, index, 0)); }

// Merges analog or counter values: every held row of the parameter at that time takes the new
// values; without one a new row goes after the rows of its time.
template <class View, class Row, class Value>
void MergeValues(View& view, mav::db::Query& query, int64_t& mark, Value (*convert)(const mav::db::Query&, int)) {
  // Unlike the full read this needs "IdEdit" in the result, since an update cannot move its mark
  // on without it.
  const ValueColumns c(query);
  ParLookup parOf(view.getStorage());
  while (query.Fetch()) {
    const int64_t idEdit = query.Fields(c.IdEdit).AsInt64();
    mark = std::max(mark, idEdit);
    const int32_t idPar = query.Fields(c.IdPar).AsInt();
    TmavArcPar* par = parOf(idPar);
    if (!par) continue;
    const mav::TDateTime time = query.Fields(c.DateTime).AsDateTime();
    const Value previous = c.PrevValue < 0 ? Value{} : convert(query, c.PrevValue);
    const Value value = convert(query, c.Value);
    const TmavOPCQuality quality(static_cast<uint16_t>(query.Fields(c.Quality).AsInt64()));
    par->setLastValueDateTime(time);
    int begin = 0;
    const int end = view.RunEnd(time, begin);
    bool matched = false;
    for (int i = begin; i < end; ++i) {
      Row* row = view.Get(i);
      // Parameter and time alone identify the row here, while events compare value and quality
      // too. A cached row with Id 0 and value 5.1 that meets a database row 71 with 5.2 therefore
      // becomes row 71 with 5.2 instead of gaining a neighbour.
      if (row->IdPar != idPar) continue;
      row->Id = static_cast<int32_t>(idEdit);
      row->PrevValue = previous;
      row->Value = value;
      row->Quality = quality;
      matched = true;
    }
    if (matched) continue;
    // Made on the heap, not in the reader's row memory; DropRow tells the two apart when the row
    // goes.
    view.PlaceRow(new Row(static_cast<int32_t>(idEdit), idPar, time, previous, value, quality,
                          TimeOr(query, c.DateTimeW), static_cast<uint32_t>(IntOr(query, c.ClientId, 0))),
                  rpMerge);
  }
}

// Cached analog or counter records of the selection.
template <class View, class Row>
void ReadCachedValues(View& view, bool recorder, mav::TDateTime begin, mav::TDateTime end, bool counter) {
  TmavArcIBStorage* storage = view.getStorage();
  if (!storage) return;
  TmavArcViewGroupRead* group = view.getViewGroup();
  TmavArcPar* par = nullptr;
  // The flag picks the cache call while Row picks the fields of the record further down, so the
  // two must agree: true goes with counter rows and false with analog ones.
  auto get = [counter](HulcMemCacheReader& reader, const uint8_t** block) {
    return counter ? reader.getNoPeriodicCounterData(true, nullptr, 0, block)
                   : reader.getNoPeriodicAnalogData(true, nullptr, 0, block);
  };
  ReadCache(
      storage, get, mavArcCacheNoPeriodicRecordSize,
      [&](const std::string& code) { return (par = CachedPar(storage, group, code)) != nullptr; },
      [&](const uint8_t* bytes) {
        const TmavArcCacheValueRecord record = mavArcDecodeCacheValue(bytes);
        if (!TakeCached(par, record.DateTime, recorder, begin, end)) return;
        Row* row;
        // Chosen at compile time, because a decoded record carries its values both as integers and
        // as reals and each row type takes just one of the forms.
        if constexpr (std::is_same_v<Row, TmavArcNoPeriodicCounterDataRow>)
          row = new Row(0, par->Id, record.DateTime, record.PrevInt, record.ValueInt, CacheQuality(record.Flags),
                        record.DateTimeW, record.ClientId);
        else
          row = new Row(0, par->Id, record.DateTime, record.PrevReal, record.ValueReal, CacheQuality(record.Flags),
                        record.DateTimeW, record.ClientId);
        view.PlaceRow(row, rpSorted);
      });
}

}  // namespace

TmavArcNoPeriodicAnalogViewRead::TmavArcNoPeriodicAnalogViewRead(TmavArcIBStorage* Storage,
                                                                 TmavArcViewGroupRead* ViewGroup,
                                                                 int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : TmavArcNoPeriodicViewReadTemplate(Storage, ViewGroup, taNoPeriodicAnalog, MinIntervalUpdate, IsAutoUpdate) {}

TmavArcNoPeriodicCounterViewRead::TmavArcNoPeriodicCounterViewRead(TmavArcIBStorage* Storage,
                                                                   TmavArcViewGroupRead* ViewGroup,
                                                                   int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : TmavArcNoPeriodicViewReadTemplate(Storage, ViewGroup, taNoPeriodicCounter, MinIntervalUpdate, IsAutoUpdate) {}

// "PrevValue" is not among these columns, so rows of a values-only read carry a previous value of
// 0.
std::string TmavArcNoPeriodicAnalogViewRead::SelectList() const { return IsReadValuesOnly ? kValueColumns : "*"; }

std::string TmavArcNoPeriodicCounterViewRead::SelectList() const { return IsReadValuesOnly ? kValueColumns : "*"; }

void TmavArcNoPeriodicAnalogViewRead::ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) {
  ReadValues<TmavArcNoPeriodicAnalogViewRead, TmavArcNoPeriodicAnalogDataRow, double>(*this, Query, Mark, RealColumn);
}

void TmavArcNoPeriodicAnalogViewRead::UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById*,
                                                          int64_t& Mark) {
  MergeValues<TmavArcNoPeriodicAnalogViewRead, TmavArcNoPeriodicAnalogDataRow, double>(*this, Query, Mark, RealColumn);
}

void TmavArcNoPeriodicAnalogViewRead::ReadBufferData(bool RecorderMode, mav::TDateTime Begin, mav::TDateTime End) {
  ReadCachedValues<TmavArcNoPeriodicAnalogViewRead, TmavArcNoPeriodicAnalogDataRow>(*this, RecorderMode, Begin, End,
                                                                                    false);
}

void TmavArcNoPeriodicCounterViewRead::ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) {
  ReadValues<TmavArcNoPeriodicCounterViewRead, TmavArcNoPeriodicCounterDataRow, uint32_t>(*this, Query, Mark,
                                                                                          CounterColumn);
}

void TmavArcNoPeriodicCounterViewRead::UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById*,
                                                           int64_t& Mark) {
  MergeValues<TmavArcNoPeriodicCounterViewRead, TmavArcNoPeriodicCounterDataRow, uint32_t>(*this, Query, Mark,
                                                                                           CounterColumn);
}

void TmavArcNoPeriodicCounterViewRead::ReadBufferData(bool RecorderMode, mav::TDateTime Begin, mav::TDateTime End) {
  ReadCachedValues<TmavArcNoPeriodicCounterViewRead, TmavArcNoPeriodicCounterDataRow>(*this, RecorderMode, Begin, End,
                                                                                      true);
}

// ---------------------------------------------------------------------------------------------
// TmavArcLogBookOGViewRead

namespace {

// The last three columns are optional, so a logbook table without them can still be read.
struct LogColumns {
  explicit LogColumns(const mav::db::Query& q)
      : IdEdit(Required(q, "IdEdit")),
        Id(Required(q, "Id")),
        DateTime(Required(q, "DateTime")),
        Kind(Required(q, "Kind")),
        Action(Required(q, "Action")),
        Object(Required(q, "Object")),
        Disp(Required(q, "Disp")),
        Comment(Required(q, "Comment")),
        Category(Required(q, "Category")),
        OPCName(Required(q, "OPCName")),
        Kvit(Required(q, "Kvit")),
        KvitDateTime(Required(q, "KvitDateTime")),
        KvitDisp(Required(q, "KvitDisp")),
        ObjectId(q.FieldIndex("ObjectId")),
        GroupId(q.FieldIndex("GroupId")),
        Value(q.FieldIndex("Value")) {}
  int IdEdit, Id, DateTime, Kind, Action, Object, Disp, Comment, Category, OPCName, Kvit, KvitDateTime, KvitDisp,
      ObjectId, GroupId, Value;

  // The caller takes over the new row. A missing or null "Value" becomes -1000, which keeps it
  // apart from a stored 0; the two optional identifiers fall back to 0.
  TmavArcLogOG* Record(const mav::db::Query& q) const {
    return new TmavArcLogOG(
        q.Fields(Id).AsInt(), q.Fields(DateTime).AsDateTime(), q.Fields(Kind).AsInt(), q.Fields(Action).AsString(),
        q.Fields(Object).AsString(), q.Fields(Disp).AsString(), q.Fields(Comment).AsString(),
        static_cast<int16_t>(q.Fields(Category).AsInt()), q.Fields(OPCName).AsString(), q.Fields(Kvit).AsInt() != 0,
        q.Fields(KvitDateTime).AsDateTime(), q.Fields(KvitDisp).AsString(), static_cast<int32_t>(IntOr(q, ObjectId, 0)),
        static_cast<int32_t>(IntOr(q, GroupId, 0)), static_cast<int32_t>(IntOr(q, Value, -1000)));
  }
};

}  // namespace

TmavArcLogBookOGViewRead::TmavArcLogBookOGViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                                   bool IsSetViewGroupFilterOverObject, int32_t MinIntervalUpdate,
                                                   bool IsAutoUpdate)
    : TmavArcNoPeriodicViewReadTemplate(Storage, ViewGroup, taLogBookOG, MinIntervalUpdate, IsAutoUpdate),
      IsSetViewGroupFilterOverObject(IsSetViewGroupFilterOverObject) {}

// Rows already held were selected under the old setting, so a real change reads everything again,
// while setting the same value costs nothing.
void TmavArcLogBookOGViewRead::setIsSetViewGroupFilterOverObject(bool Value) {
  if (Value == IsSetViewGroupFilterOverObject) return;
  IsSetViewGroupFilterOverObject = Value;
  ReadData();
}

void TmavArcLogBookOGViewRead::ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) {
  const LogColumns c(Query);
  while (Query.Fetch()) {
    Mark = std::max(Mark, Query.Fields(c.IdEdit).AsInt64());
    PlaceRow(c.Record(Query), rpRead);
  }
}

void TmavArcLogBookOGViewRead::UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById* ById,
                                                   int64_t& Mark) {
  const LogColumns c(Query);
  while (Query.Fetch()) {
    Mark = std::max(Mark, Query.Fields(c.IdEdit).AsInt64());
    const int32_t id = Query.Fields(c.Id).AsInt();
    // Logbook rows are matched by "Id", not by time. The cast holds because the index is filled
    // from this reader's own rows. With no index given, every record counts as new.
    if (auto* held = static_cast<TmavArcLogOG*>(ById ? ById->GetRowOverId(id) : nullptr)) {
      // Just these three fields are taken over; the rest of a held record stays as first read.
      held->Kvit = Query.Fields(c.Kvit).AsInt() != 0;
      held->KvitDateTime = Query.Fields(c.KvitDateTime).AsDateTime();
      held->KvitDisp = Query.Fields(c.KvitDisp).AsString();
      // The row is already in its source and changed in place, so the window has to be told to
      // draw it again.
      if (mav::iDataSource* source = held->dataSource()) source->refresh();
      continue;
    }
    TmavArcLogOG* record = c.Record(Query);
    PlaceRow(record, rpMerge);
    // Puts the new row into the index, so that a later result of the same update with this
    // identifier changes it instead of adding a second one.
    if (ById) ById->Add(record);
  }
}

}  // namespace mavArc
