#include "archive/periodic_arc.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>
#include <unordered_set>

#include "archive/arc_result_codes.h"
#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "catalogue/type_arc_book.h"
#include "db/db_error.h"
#include "db/query.h"
#include "db/sql_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

namespace R = ArcWriteResult;

std::string Quoted(const std::string& name) { return mav::db::QuoteIdentifier(name); }

// Runs of a data-table maker before its table is given up.
constexpr int kCreateTableTries = 3;

// Data-table names are spliced into DDL: letters, digits and '_' only.
bool IsSafeTableName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c >= 0x80 || !(std::isalnum(c) || c == '_')) return false;
  return true;
}

// Fills each "%s" of a template in turn; raises when the template asks for more than given.
std::string FillTemplate(const std::string& pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      if (arg == args.end()) throw mav::Exception("Шаблон создания таблицы требует больше значений");
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

template <class R_>
std::string_view Bytes(const R_& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

// A numeric element of an automation array; false for nothing or text.
bool NumberElement(const mav::VariantValue& value, double& out) {
  if (auto p = std::get_if<int16_t>(&value)) out = *p;
  else if (auto q = std::get_if<int32_t>(&value)) out = *q;
  else if (auto d = std::get_if<double>(&value)) out = *d;
  else return false;
  return std::isfinite(out);
}

bool SameBounds(const mav::VariantArray& a, const mav::VariantArray& b) {
  return a.IsArray() && b.IsArray() && a.LowBound() == b.LowBound() && a.HighBound() == b.HighBound();
}

std::string_view BytesOf(const std::vector<uint8_t>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::string Hex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Blob buffer of one parameter

int32_t TmavArcWriteParPeriodic::AddData(mav::TDateTime DateTime, const std::string& Name, std::string_view Record) {
  try {
    const int32_t perBlob = Archive->GetCountRecordsInBlob();
    int32_t slot = 0;
    std::string error;
    if (!Archive->GetSlotOverDateTime(DateTime, slot, error)) {
      Archive->ReportError(error);
      return R::Fail;
    }
    const int32_t blob = slot / perBlob + 1;
    if (!Holds(Name, blob)) {
      // Values not yet written stay here until their blob is saved (in a transaction of its own).
      if (Dirty && NumberBlob != 0) Archive->EndPassTransaction();
      if (SaveDataStream() != R::Ok) return R::Fail;
      std::vector<uint8_t> data;
      LoadedEdit.reset();
      // A blob that could not be read is never written back over the stored one.
      if (!GetRecordStream(Name, blob, data)) return R::Fail;
      if (data.empty()) data.assign(static_cast<size_t>(std::max(Archive->SizeDataField, 0)), 0);
      NameTable = Name;
      NumberBlob = blob;
      Stream = std::move(data);
      StoredEdit = LoadedEdit;
      RowMissing = LoadedRowMissing;
      Placed.clear();
      Dirty = false;
    }
    Place(slot % perBlob, Record);
    return R::Ok;
  } catch (const std::exception& e) {
    Archive->ReportError(e.what());
    return R::Fail;
  }
}

void TmavArcWriteParPeriodic::Place(int32_t Index, std::string_view Record) {
  const size_t position = static_cast<size_t>(Index) * Record.size();
  ReallocDataSream(position + Record.size());
  std::memcpy(Stream.data() + position, Record.data(), Record.size());
  MarkPlaced(position, Record.size());
  if (!Dirty) DirtySince = ++Archive->PlacedCount;
  Dirty = true;
}

bool TmavArcWriteParPeriodic::GetRecordStream(const std::string& Name, int32_t Blob, std::vector<uint8_t>& Data) {
  Data.clear();
  LoadedEdit.reset();
  LoadedRowMissing = false;
  TmavArcIBStorage* storage = Archive->getStorage();
  mav::db::Transaction& tr = Archive->getTransaction();
  const bool startedHere = !tr.Active();
  // A drain pass keeps the transaction for its next loads.
  const bool keep = startedHere && Archive->InDrainPass;
  try {
    if (Archive->InDrainPass) {
      const std::string of = Name + "#" + std::to_string(Blob);
      if (Archive->BlobsAheadOf != of) {
        Archive->BlobsAheadOf = of;
        Archive->ReadBlobsAhead(Name, Blob);
      }
      if (auto ahead = Archive->BlobsAhead.find(IdPar); ahead != Archive->BlobsAhead.end()) {
        // Not there: made by the first save, in the transaction that writes the blob.
        LoadedRowMissing = !ahead->second.Found;
        Data = std::move(ahead->second.Data);
        LoadedEdit = ahead->second.Edit;
        Archive->BlobsAhead.erase(ahead);
        return true;
      }
    }
    if (startedHere && !tr.Active()) tr.Start(mav::db::trWriteNoWait);
    if (keep) Archive->PassTransaction = true;
    mav::db::Query* query = storage->getQuery(&tr);
    auto read = [&] {
      query->Prepare("select \"Data" + std::to_string(Blob) + "\", \"IdEdit\" from " + Quoted(Name) +
                     " where \"IdParBook\" = :IdPar");
      query->ParamByName("IdPar").SetInt(IdPar);
      query->Execute();
      const bool found = query->Fetch();
      if (found) {
        if (!query->Fields(0).IsNull()) {
          const std::string blob = query->Fields(0).AsBlob();
          Data.assign(blob.begin(), blob.end());
        }
        if (!query->Fields(1).IsNull()) LoadedEdit = query->Fields(1).AsInt64();
      }
      query->Close();
      return found;
    };
    auto make = [&] {
      try {
        query->Prepare("insert into " + Quoted(Name) + " (\"IdParBook\") values (:IdPar) returning \"IdEdit\"");
        query->ParamByName("IdPar").SetInt(IdPar);
        query->Execute();
        if (query->Fetch() && !query->Fields(0).IsNull()) LoadedEdit = query->Fields(0).AsInt64();
        query->Close();
        return true;
      } catch (const mav::db::DbError& e) {
        // Another writer made the row first. While it is not committed it is not seen: the blob
        // starts empty, with no edit number, and its first save merges.
        if (!e.IsDuplicateKey() && !e.IsUpdateConflict()) throw;
        query->Close();
        return false;
      }
    };
    if (!read() && !make()) read();
    if (startedHere && !keep) tr.Commit();
    return true;
  } catch (const std::exception& e) {
    // A caller's transaction stays open: its earlier records were answered 0.
    if (startedHere && tr.Active()) {
      if (keep) Archive->PassTransaction = false;
      try {
        tr.Rollback();
      } catch (...) {
        // The failure reported below ends the transaction anyway.
      }
    }
    Archive->ReportError(e.what());
    return false;
  }
}

int32_t TmavArcWriteParPeriodic::SaveDataStream() {
  if (!Dirty || NumberBlob == 0) return R::Ok;
  mav::db::Transaction& tr = Archive->getTransaction();
  const bool startedHere = !tr.Active();
  TSaved saved;
  try {
    if (startedHere) tr.Start(mav::db::trWriteWait);
    saved = WriteInto(tr);
    if (startedHere) tr.Commit();
  } catch (const std::exception& e) {
    if (startedHere && tr.Active()) {
      try {
        tr.Rollback();
      } catch (...) {
        // The failure reported below ends the transaction anyway.
      }
    }
    Archive->ReportError(e.what());
    return R::Fail;
  }
  Saved(std::move(saved));
  return R::Ok;
}

TmavArcWriteParPeriodic::TSaved TmavArcWriteParPeriodic::WriteInto(mav::db::Transaction& Tr) {
  TSaved saved;
  for (int tries = 1;; ++tries) {
    try {
      saved.Merged = WriteBack(Tr, saved.Edit);
      return saved;
    } catch (const mav::db::DbError& e) {
      // The row was changed by a transaction this one waited for: read committed, the
      // statements see that change when run again.
      if (!e.IsUpdateConflict() || tries >= SaveConflictTries) throw;
    }
  }
}

void TmavArcWriteParPeriodic::Saved(TSaved Result) {
  if (!Result.Merged.empty()) Stream = std::move(Result.Merged);
  StoredEdit = Result.Edit;
  RowMissing = false;
  Placed.clear();
  Dirty = false;
  try {
    TmavArcIBStorage* storage = Archive->getStorage();
    if (storage->getConfigStorage()->getRsrvIsBuild())
      Archive->getListRsrvModified()->SetRsrvLastModified(mavArcGetDateOverNameTable(NameTable), true);
  } catch (const std::exception& e) {
    // The data are written; only the reserve mark is missing.
    Archive->ReportError(e.what());
  }
}

std::vector<uint8_t> TmavArcWriteParPeriodic::WriteBack(mav::db::Transaction& Tr, std::optional<int64_t>& Edit) {
  const std::string table = Quoted(NameTable);
  const std::string column = "\"Data" + std::to_string(NumberBlob) + "\"";
  mav::db::Query* query = Archive->getStorage()->getQuery(&Tr);
  Edit.reset();
  if (RowMissing) {
    // Made here, then written as any row this buffer knows; made meanwhile by another writer,
    // merged. (Should this transaction not commit, the next save finds no row and merges.)
    RowMissing = false;
    StoredEdit.reset();
    try {
      query->Prepare("insert into " + table + " (\"IdParBook\") values (:IdPar) returning \"IdEdit\"");
      query->ParamByName("IdPar").SetInt(IdPar);
      query->Execute();
      if (query->Fetch() && !query->Fields(0).IsNull()) StoredEdit = query->Fields(0).AsInt64();
      query->Close();
    } catch (const mav::db::DbError& e) {
      if (!e.IsDuplicateKey() && !e.IsUpdateConflict()) throw;
      query->Close();
    }
  }
  if (StoredEdit) {
    // Nobody wrote the row since this buffer read or wrote it: the stream is the blob.
    query->Prepare("update " + table + " set " + column +
                   " = :Data where \"IdParBook\" = :IdPar and \"IdEdit\" = :IdEdit returning new.\"IdEdit\"");
    query->ParamByName("Data").SetBlob(BytesOf(Stream));
    query->ParamByName("IdPar").SetInt(IdPar);
    query->ParamByName("IdEdit").SetInt(*StoredEdit);
    query->Execute();
    const bool written = query->Fetch() && !query->Fields(0).IsNull();
    if (written) Edit = query->Fields(0).AsInt64();
    query->Close();
    if (written) {
      // A number the write did not renew tells nothing of other writers: merge from now on.
      if (Edit == StoredEdit) Edit.reset();
      return {};
    }
  }
  // The row was written by another program meanwhile, or is unknown or gone: the records placed
  // here go over the stored blob, read with the row locked until this transaction ends.
  query->Prepare("select " + column + ", \"IdEdit\" from " + table + " where \"IdParBook\" = :IdPar with lock");
  query->ParamByName("IdPar").SetInt(IdPar);
  query->Execute();
  std::vector<uint8_t> merged;
  std::optional<int64_t> before;
  const bool found = query->Fetch();
  if (found) {
    if (!query->Fields(0).IsNull()) {
      const std::string blob = query->Fields(0).AsBlob();
      merged.assign(blob.begin(), blob.end());
    }
    if (!query->Fields(1).IsNull()) before = query->Fields(1).AsInt64();
  }
  query->Close();
  if (merged.size() < Stream.size()) merged.resize(Stream.size(), 0);
  for (size_t slot = 0; slot < Placed.size(); ++slot)
    if (Placed[slot]) std::memcpy(merged.data() + slot * RecordSize, Stream.data() + slot * RecordSize, RecordSize);
  if (found) {
    query->Prepare("update " + table + " set " + column +
                   " = :Data where \"IdParBook\" = :IdPar returning new.\"IdEdit\"");
  } else {
    // The row was removed (data cleared): the values placed since still belong to the table.
    query->Prepare("insert into " + table + " (\"IdParBook\", " + column +
                   ") values (:IdPar, :Data) returning \"IdEdit\"");
  }
  query->ParamByName("Data").SetBlob(BytesOf(merged));
  query->ParamByName("IdPar").SetInt(IdPar);
  query->Execute();
  if (query->Fetch() && !query->Fields(0).IsNull()) Edit = query->Fields(0).AsInt64();
  query->Close();
  if (Edit == before) Edit.reset();
  return merged;
}

void TmavArcWriteParPeriodic::MarkPlaced(size_t Position, size_t Size) {
  RecordSize = Size;
  const size_t slot = Position / Size;
  // Grown by halves: values come slot after slot.
  if (Placed.size() <= slot) Placed.resize(std::max(slot + 1, Placed.size() * 2), false);
  Placed[slot] = true;
}

void TmavArcWriteParPeriodic::ReallocDataSream(size_t Size) {
  if (Stream.size() < Size) Stream.resize(Size, 0);
}

void TmavArcWriteParPeriodic::Restore(std::string Table, int32_t Blob, std::vector<uint8_t> Data,
                                      std::vector<bool> PlacedSlots) {
  NameTable = std::move(Table);
  NumberBlob = Blob;
  Stream = std::move(Data);
  RecordSize = static_cast<size_t>(std::max(Archive->GetSizeData(), 0));
  const size_t records = RecordSize ? Stream.size() / RecordSize : 0;
  Placed = std::move(PlacedSlots);
  if (Placed.empty()) {
    // Which records were placed is not known: every present one counts.
    Placed.assign(records, false);
    for (size_t slot = 0; slot < records; ++slot) Placed[slot] = Stream[slot * RecordSize] != 0;
  }
  Placed.resize(records, false);
  StoredEdit.reset();
  RowMissing = false;
  DirtySince = 0;
  Dirty = true;
}

int TmavArcWriteParPeriodic::CountPlaced() const {
  return Dirty ? static_cast<int>(std::count(Placed.begin(), Placed.end(), true)) : 0;
}

void TmavArcWriteParPeriodic::Discard() {
  NameTable.clear();
  Stream.clear();
  NumberBlob = 0;
  Placed.clear();
  StoredEdit.reset();
  RowMissing = false;
  Dirty = false;
}

TmavArcWriteParPeriodic* TmavArcListWriteParPeriodic::GetOverIdPar(int32_t IdPar) const {
  const auto found = ByIdPar.find(IdPar);
  return found == ByIdPar.end() ? nullptr : found->second;
}

int TmavArcListWriteParPeriodic::Add(TmavArcWriteParPeriodic* Item) {
  ByIdPar[Item->IdPar] = Item;
  return TmavListTemplate2::Add(Item);
}

int TmavArcListWriteParPeriodic::CompareElems(TmavArcWriteParPeriodic* Item1, TmavArcWriteParPeriodic* Item2) {
  // Decimal texts: 10 comes before 9 (written on the stack: this runs for every value placed).
  char a[16], b[16];
  const auto endA = std::to_chars(a, a + sizeof a, Item1->IdPar).ptr;
  const auto endB = std::to_chars(b, b + sizeof b, Item2->IdPar).ptr;
  return std::string_view(a, static_cast<size_t>(endA - a)).compare(std::string_view(b, static_cast<size_t>(endB - b)));
}

// ---------------------------------------------------------------------------------------------
// Archive

TmavArcPeriodicArc::TmavArcPeriodicArc(TmavArcIBStorage* Storage, int Id, std::string Name, TmavArcEnumTypeArc TypeArc,
                                       TmavArcEnumTypePeriod TypePeriod, int32_t Period, int32_t SizeDataField,
                                       uint32_t IntervalFlushBuffers, int PeriodStorage, bool DeleteRecord,
                                       int NumberMissingDay, std::string DateTimeFormat, bool Reserve, bool AsyncWrite,
                                       TmavArcEnumTypePeriodRsrv TypePeriodRsrv)
    : TmavArcBase(Storage, Id, std::move(Name), TypeArc, PeriodStorage, DeleteRecord, NumberMissingDay,
                  std::move(DateTimeFormat), Reserve, AsyncWrite, TypePeriodRsrv),
      TypePeriod(TypePeriod), Period(Period), SizeDataField(SizeDataField), IntervalFlushBuffers(IntervalFlushBuffers) {
  if (!Storage) return;
  if (Period == 0) throw mav::Exception("Период периодичного архива равен 0");
  SizeData = GetSizeData();
  CorrectSizeDataField = CorrectSizeDataFieldA(SizeDataField);
  const int size = SizeData;
  switch (TypePeriod) {
    case tpSecond: SizeDataTable = size * 86400 / Period; IntervalSecData = Period; break;
    case tpMinute: SizeDataTable = size * 1440 / Period; IntervalSecData = Period * 60; break;
    case tpHour: SizeDataTable = size * 24 / Period; IntervalSecData = Period * 3600; break;
    case tpDay:
    case tpMonth:
    case tpQuartal: SizeDataTable = size * Period; IntervalSecData = Period * 86400; break;
    case tpYear: SizeDataTable = size; IntervalSecData = Period * 86400; break;
    default: break;
  }
  if (Storage->WriteDataCount != 0) StartWriteData();
}

TmavArcPeriodicArc::~TmavArcPeriodicArc() {
  try {
    // Freed while the storage goes on writing (a disconnection or a reload of the book): what
    // the stop cannot write waits for the archive that takes this one's place.
    Carrying = Storage && Storage->WriteDataCount != 0;
    StopWriteData();
  } catch (...) {
    mav::log::Caught("Остановка записи периодичного архива \"" + Name + "\"", mav::log::Level::Error);
  }
}

namespace {

// Cached values and unsaved blobs of a periodic archive freed while its storage writes.
struct CarriedPeriodic : TmavArcCarriedWrite {
  struct Blob {
    int32_t IdPar;
    std::string Table;
    int32_t Number;
    std::vector<uint8_t> Data;
    // The records placed since the blob was last saved: the values it holds unwritten.
    std::vector<bool> Placed;
  };
  std::deque<std::unique_ptr<TmavArcPeriodicDataRowA>> Rows;
  std::vector<TmavArcListPeriodicCachedWrite::PlacedMark> RowMarks;
  std::vector<Blob> Blobs;
  // Marks whose values were placed but not saved.
  std::vector<TmavArcRecordsMark> Marks;
  int Count() const override {
    size_t values = Rows.size();
    for (const Blob& blob : Blobs)
      values += static_cast<size_t>(std::count(blob.Placed.begin(), blob.Placed.end(), true));
    return static_cast<int>(values);
  }
};

}  // namespace

std::string TmavArcPeriodicArc::CarryKey() const {
  return "P" + std::to_string(static_cast<int>(TypeArc)) + ":" + std::to_string(Id);
}

void TmavArcPeriodicArc::CarryUnwritten() {
  const int rows = CachedWrite ? CachedWrite->getCount() : 0;
  const int dirty = CountDirty();
  if (rows + dirty == 0 && PlacedMarks.empty()) return;
  auto* carried = &Storage->CarriedWriteOf<CarriedPeriodic>(CarryKey());
  for (auto& mark : PlacedMarks) carried->Marks.push_back(std::move(mark.Mark));
  PlacedMarks.clear();
  if (CachedWrite) {
    std::vector<TmavArcListPeriodicCachedWrite::PlacedMark> marks;
    const auto before = static_cast<int64_t>(carried->Rows.size());
    for (auto& row : CachedWrite->TakeRows(&marks)) carried->Rows.push_back(std::move(row));
    for (auto& mark : marks) carried->RowMarks.push_back({mark.After + before, std::move(mark.Mark)});
  }
  if (rows + dirty == 0) return;
  const int values = CountUnsavedValues() + rows;
  for (int i = 0; i < ListWritePar->getCount(); ++i) {
    TmavArcWriteParPeriodic* buffer = ListWritePar->Get(i);
    if (!buffer->getIsDirty()) continue;
    carried->Blobs.push_back(
        {buffer->IdPar, buffer->getNameTable(), buffer->getNumberBlob(), buffer->getStream(), buffer->getPlaced()});
  }
  ReportError("Данные периодичного архива \"" + Name + "\" ждут восстановления связи: значений " +
              std::to_string(values) + " (параметров " + std::to_string(dirty) + ", из кэша " + std::to_string(rows) +
              ")");
}

void TmavArcPeriodicArc::TakeCarried() {
  auto found = Storage->CarriedWrites.find(CarryKey());
  if (found == Storage->CarriedWrites.end()) return;
  auto carried = std::move(found->second);
  Storage->CarriedWrites.erase(found);
  auto* data = dynamic_cast<CarriedPeriodic*>(carried.get());
  if (!data) return;
  for (auto& blob : data->Blobs) {
    TmavArcWriteParPeriodic* buffer = ListWritePar->GetOverIdPar(blob.IdPar);
    if (!buffer) {
      buffer = NewWritePar(blob.IdPar);
      ListWritePar->Add(buffer);
    }
    buffer->Restore(std::move(blob.Table), blob.Number, std::move(blob.Data), std::move(blob.Placed));
  }
  // Their values are in the restored blobs, older than any value placed here.
  for (auto it = data->Marks.rbegin(); it != data->Marks.rend(); ++it) PlacedMarks.push_front({0, std::move(*it)});
  const bool rows = !data->Rows.empty();
  if (CachedWrite) {
    CachedWrite->PutFirst(std::move(data->Rows), std::move(data->RowMarks));
  } else if (!data->Rows.empty()) {
    ReportError("Не записаны значения из кэша периодичного архива \"" + Name + "\": " +
                std::to_string(data->Rows.size()));
  }
  // What was held is saved at the reopening, not an interval later: the restored blobs at the
  // flusher's next pass (even when no value comes to empty the cache), the values put back into the
  // cache once the writer has placed them.
  if (FlushThread && (!data->Blobs.empty() || rows)) {
    FlushThread->Wake();
    if (CachedWrite && CachedWrite->getCount() == 0) FlushThread->Go();
  }
}

void TmavArcPeriodicArc::ReportError(const std::string& Text) {
  if (!Storage) return;
  try {
    Storage->RecordError(Text);
  } catch (...) {
    mav::log::Caught("Ошибка не записана в журнал хранилища (" + Text + ")", mav::log::Level::Error);
  }
}

int TmavArcPeriodicArc::GetSizeData() { return get_TypeArc()->GetSizeData(); }

int32_t TmavArcPeriodicArc::CorrectSizeDataFieldA(int32_t Size) {
  const int size = GetSizeData();
  return size > 0 ? Size - Size % size : 0;
}

int32_t TmavArcPeriodicArc::GetCountRecordsInBlob() const {
  return SizeData > 0 ? CorrectSizeDataField / SizeData : 0;
}

int32_t TmavArcPeriodicArc::GetCountBlobFields() const {
  if (CorrectSizeDataField <= 0) return 0;
  return SizeDataTable / CorrectSizeDataField + (SizeDataTable % CorrectSizeDataField ? 1 : 0);
}

void TmavArcPeriodicArc::GetNumberFieldAndRecord(mav::TDateTime DateTime, uint16_t& NumberBlob, uint16_t& NumberRecord) {
  NumberBlob = 0;
  NumberRecord = 0;
  const int32_t perBlob = GetCountRecordsInBlob();
  if (IntervalSecData <= 0 || perBlob <= 0) return;
  int hour, minute, second, msec;
  mav::DecodeTime(DateTime, hour, minute, second, msec);
  const int32_t slot = (hour * 3600 + minute * 60 + second) / IntervalSecData;
  NumberBlob = static_cast<uint16_t>(slot / perBlob + 1);
  NumberRecord = static_cast<uint16_t>(slot % perBlob);
}

bool TmavArcPeriodicArc::GetSlotOverDateTime(mav::TDateTime DateTime, int32_t& Slot, std::string& Error) {
  Slot = 0;
  Error.clear();
  if (IntervalSecData <= 0 || GetCountRecordsInBlob() <= 0) {
    Error = "Размер поля данных архива \"" + Name + "\" меньше размера записи";
    return false;
  }
  // Seconds of the day; a time that rounds to the next midnight is that midnight.
  const double whole = std::trunc(DateTime);
  const auto ms = static_cast<int64_t>(std::nearbyint(std::fabs(DateTime - whole) * 86400000.0));
  const int32_t seconds = ms >= 86400000 ? 0 : static_cast<int32_t>(ms / 1000);
  bool starts = true;
  if (TypePeriod > tpHour) {
    int year, month, day, hour, minute, second, msec;
    mav::DecodeDateTime(DateTime, year, month, day, hour, minute, second, msec);
    // A calendar table holds one record: only the first moment of its period may take it.
    starts = seconds == 0;
    if (TypePeriod == tpMonth) starts = starts && day == 1;
    else if (TypePeriod == tpQuartal) starts = starts && day == 1 && (month - 1) % 3 == 0;
    else if (TypePeriod == tpYear) starts = starts && day == 1 && month == 1;
  } else {
    starts = seconds % IntervalSecData == 0;
    Slot = seconds / IntervalSecData;
  }
  if (!starts)
    Error = "Время записи данных \"" + mav::FormatDateTime("dd.mm.yy hh:nn:ss", DateTime) + "\" не кратно периоду \"" +
            getStrPeriod() + "\"";
  return starts;
}

std::string TmavArcPeriodicArc::getNameType() { return get_TypeArc()->NameType; }

std::string TmavArcPeriodicArc::getStrPeriod() { return mavArcGetStrPeriod(TypePeriod, Period); }

std::string TmavArcPeriodicArc::GetNameTable(mav::TDateTime DateTime, bool) {
  const std::string suffix = mavArcMakeNameTable(TypePeriod, Period, DateTime);
  if (suffix.empty()) return "";
  return "mavD_" + get_TypeArc()->NameTable + "_" + suffix;
}

TmavArcListTables* TmavArcPeriodicArc::getListTables() {
  if (!ListTables) ListTables = std::make_unique<TmavArcListTables>(Storage, true);
  if (!ListTables->Modified || !Storage) return ListTables.get();
  ListTables->SetSorted(false);
  ListTables->Clear();
  TmavArcListTables* all = Storage->getListTables();
  for (int i = 0; i < all->getCount(); ++i) {
    const TmavArcTable* table = all->Get(i);
    try {
      if (table->getEnumTypeArc() != TypeArc) continue;
      TmavArcEnumTypePeriod type = tpNone;
      int period = 0;
      table->GetTypePeriodAndPeriod(type, period);
      if (type != TypePeriod || period != Period) continue;
    } catch (const std::exception&) {
      // A name whose period cannot be read is no table of a periodic archive.
      mav::log::Caught("Таблица \"" + table->Name + "\" не отнесена к архиву \"" + Name + "\"", mav::log::Level::Debug);
      continue;
    }
    // Copies: the storage's book frees its items when it reloads.
    ListTables->Add(new TmavArcTable(table->Name, -1, Storage));
  }
  ListTables->SetSorted(true);
  ListTables->Modified = false;
  ListTables->NeedsLoad = false;
  ++TablesBuilt;
  return ListTables.get();
}

bool TmavArcPeriodicArc::CreateTableDDL(mav::TDateTime DateTime) {
  if (std::trunc(DateTime) == 0) return false;
  try {
    std::string columns;
    for (int32_t b = 1, n = GetCountBlobFields(); b <= n; ++b) {
      if (b > 1) columns += ", ";
      columns += "\"Data" + std::to_string(b) + "\" \"mavBlob\"";
    }
    const std::string name = GetNameTable(DateTime);
    if (name.empty()) return false;
    if (getListTables()->GetTableOverName(name)) return true;
    if (TypeArc != taPeriodicAnalog && TypeArc != taPeriodicCounter) throw mav::Exception("Несоответствующий тип архива");
    if (!IsSafeTableName(name)) throw mav::Exception("Ошибка создания таблицы " + name);
    const std::string sql = FillTemplate(get_TypeArc()->CreateTableDDL, {name, columns});
    // Another writer making the same table at the same moment (a new day) makes the first try fail
    // at once; the next ones wait for it and then complete what is missing.
    for (int attempt = 0; attempt < kCreateTableTries; ++attempt) {
      mav::db::Transaction tr(*Storage->GetIBDatabase());
      tr.StartWithParams(attempt == 0 ? mavArcTRParamsWriteNoWait : mavArcTRParamsWriteWait);
      bool made = true;
      try {
        mav::db::Query query(tr);
        query.Prepare(sql, false);
        query.Execute();
        query.Close();
      } catch (const std::exception&) {
        // Only whether the table exists afterwards counts (another program may have made it).
        made = false;
      }
      tr.Commit();
      Storage->getListTables()->SetEventModified(&tr);
      if (made) break;
    }
    Storage->getListTables();
    if (!getListTables()->GetTableOverName(name)) throw mav::Exception("Ошибка создания таблицы " + name);
    return true;
  } catch (const std::exception& e) {
    ReportError(e.what());
    return false;
  }
}

void TmavArcPeriodicArc::GarbageSweep(mav::TDateTime DateTime) {
  try {
    const std::string name = GetNameTable(DateTime);
    if (name.empty() || !Storage) return;
    mav::db::Transaction tr(*Storage->GetIBDatabase());
    tr.Start(mav::db::trRead);
    mav::db::Query query(tr);
    query.Prepare("select * from " + Quoted(name), false);
    query.Execute();
    while (query.Fetch()) {
    }
    query.Close();
    tr.Commit();
  } catch (...) {
    // Only a read that lets the server sweep the day before; a day without a table has none.
  }
}

void TmavArcPeriodicArc::RestoreConnect() {
  TmavArcBase::Commit();
  if (!Storage || !IsWriteData || !CachedWrite || CachedWrite->getCount() == 0) return;
  // The rows kept while the connection was lost go now: by the writer, or by one pass when
  // writing synchronously.
  if (WriteThread) WriteThread->Signal();
  else WriteCachedData(true);
}

void TmavArcPeriodicArc::StartTransaction(int Kind) {
  if (Storage && !Storage->IsAsyncWriteData) TmavArcBase::StartTransaction(Kind);
}

bool TmavArcPeriodicArc::Commit() {
  if (!Storage || Storage->IsAsyncWriteData) return true;
  if (!FlushBuffers() && !Storage->IsEnding) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ReopenDelayMs));
    Storage->Open();
    FlushBuffers();
  }
  return TmavArcBase::Commit();
}

void TmavArcPeriodicArc::Rollback() {
  if (!Storage || Storage->IsAsyncWriteData) return;
  if (ListWritePar)
    for (int i = 0; i < ListWritePar->getCount(); ++i) ListWritePar->Get(i)->Discard();
  FlushIndex = 0;
  TmavArcBase::Rollback();
}

void TmavArcPeriodicArc::StartWriteData() {
  if (!Storage || IsWriteData) return;
  ListWritePar = std::make_unique<TmavArcListWriteParPeriodic>();
  FlushIndex = 0;
  if (Storage->IsAsyncWriteData) {
    if (!CachedWrite) {
      CachedWrite = std::make_unique<TmavArcListPeriodicCachedWrite>(
          [this](TmavArcPeriodicDataRowA& row) { return AddRecordPeriodicCashed(row); });
      // Placed: a mark now waits for the blobs holding its values to be saved.
      CachedWrite->OnMarksDue = [this](std::vector<TmavArcRecordsMark*>& due) {
        for (auto* mark : due) PlacedMarks.push_back({PlacedCount, std::move(*mark)});
      };
    }
    WriteThread = std::make_unique<TmavArcWritePeriodicDataThread>([this] { return CachedWrite->getCount(); },
                                                                   [this] { WriteCachedData(true); }, WritePause);
    const auto interval = std::min<uint64_t>(uint64_t{IntervalFlushBuffers} * 1000, std::numeric_limits<int>::max());
    FlushThread = std::make_unique<TmavArcFlushBuffersThread>([this] { return FlushBuffers(); },
                                                              static_cast<int>(interval), FlushRetry);
  }
  TmavArcBase::StartWriteData();
  TakeCarried();
  // Rows kept from an earlier run, or from the archive this one replaces, are written now.
  if (WriteThread && CachedWrite->getCount() != 0) WriteThread->Signal();
}

void TmavArcPeriodicArc::StopWriteData() {
  if (!Storage || !IsWriteData) return;
  // No pass runs from the timers any more: the cache is drained and the buffers flushed here.
  WriteThread.reset();
  FlushThread.reset();
  if (Storage->IsAsyncWriteData) {
    DrainCacheForStop();
    FlushForStop();
  } else if (!(Carrying && !Storage->GetIBDatabase()->IsAttached())) {
    // A storage closing its database frees its archives: no flush and no reopening then.
    Commit();
  }
  // One report for both: with the database gone only the last error survives.
  const int lost = CountDirty();
  const int values = CountUnsavedValues();
  const int cached = CachedWrite ? CachedWrite->getCount() : 0;
  if (Carrying)
    CarryUnwritten();
  else if (lost > 0)
    // Their values are lost with the buffers: reading goes again from the marks before them.
    PlacedMarks.clear();
  if (!Carrying && (lost > 0 || cached > 0) && Storage)
    Storage->RecordLoss("Не сохранены данные периодичного архива \"" + Name + "\": значений " +
                        std::to_string(values + cached) + " (параметров " + std::to_string(lost) + ", из кэша " +
                        std::to_string(cached) + ")");
  ListWritePar.reset();
  FlushIndex = 0;
  TmavArcBase::StopWriteData();
}

void TmavArcPeriodicArc::EndPassTransaction() {
  if (!PassTransaction) return;
  PassTransaction = false;
  // Loads ran in it (reads, rows made for them): should it not commit, the saves of those rows
  // find them gone and make them again.
  mav::db::Transaction& tr = getTransaction();
  try {
    if (tr.Active()) tr.Commit();
  } catch (const std::exception&) {
    try {
      if (tr.Active()) tr.Rollback();
    } catch (...) {
      // As after a failed commit: the saves make those rows again.
    }
  }
}

void TmavArcPeriodicArc::ReadBlobsAhead(const std::string& Table, int32_t Blob) {
  BlobsAhead.clear();
  const int32_t perBlob = GetCountRecordsInBlob();
  if (!CachedWrite || !ListWritePar || perBlob <= 0 || !IsSafeTableName(Table)) return;
  // The parameters whose values wait in the cache for this blob (a bounded look ahead).
  std::vector<int32_t> ids;
  std::unordered_set<int32_t> seen;
  mav::TDateTime day = -1;
  std::string dayTable;
  const int ahead = std::min(CachedWrite->getCount(), 16384);
  for (int i = 0; i < ahead; ++i) {
    const TmavArcPeriodicDataRowA* row = CachedWrite->Get(i);
    if (!seen.insert(row->IdPar).second) continue;
    int32_t slot = 0;
    std::string error;
    if (!GetSlotOverDateTime(row->DateTime, slot, error) || slot / perBlob + 1 != Blob) continue;
    if (std::trunc(row->DateTime) != day) {
      day = std::trunc(row->DateTime);
      dayTable = GetNameTable(row->DateTime);
    }
    if (dayTable != Table) continue;
    const TmavArcWriteParPeriodic* buffer = ListWritePar->GetOverIdPar(row->IdPar);
    if (buffer && buffer->Holds(Table, Blob)) continue;
    ids.push_back(row->IdPar);
  }
  if (ids.size() < 2) return;
  mav::db::Transaction& tr = getTransaction();
  try {
    if (!tr.Active()) {
      tr.Start(mav::db::trWriteNoWait);
      PassTransaction = true;
    }
    mav::db::Query* query = Storage->getQuery(&tr);
    constexpr size_t kChunk = 500;
    for (size_t first = 0; first < ids.size(); first += kChunk) {
      std::string list;
      for (size_t i = first; i < std::min(ids.size(), first + kChunk); ++i) {
        if (!list.empty()) list += ",";
        list += std::to_string(ids[i]);
        BlobsAhead[ids[i]];  // not found unless the select says otherwise
      }
      query->Prepare("select \"IdParBook\", \"Data" + std::to_string(Blob) + "\", \"IdEdit\" from " + Quoted(Table) +
                         " where \"IdParBook\" in (" + list + ")",
                     false);
      query->Execute();
      while (query->Fetch()) {
        TReadAhead& row = BlobsAhead[query->Fields(0).AsInt()];
        row.Found = true;
        if (!query->Fields(1).IsNull()) {
          const std::string blob = query->Fields(1).AsBlob();
          row.Data.assign(blob.begin(), blob.end());
        }
        if (!query->Fields(2).IsNull()) row.Edit = query->Fields(2).AsInt64();
      }
      query->Close();
    }
  } catch (const std::exception& e) {
    // The loads read their blobs one by one.
    BlobsAhead.clear();
    ReportError(e.what());
  }
}

std::vector<std::pair<TmavArcWriteParPeriodic*, TmavArcWriteParPeriodic::TSaved>> TmavArcPeriodicArc::MakeMissingRows(
    mav::db::Transaction& Tr, int From) {
  std::vector<std::pair<TmavArcWriteParPeriodic*, TmavArcWriteParPeriodic::TSaved>> made;
  std::vector<TmavArcWriteParPeriodic*> missing;
  for (int i = From; i < ListWritePar->getCount(); ++i) {
    TmavArcWriteParPeriodic* buffer = ListWritePar->Get(i);
    if (buffer->getIsDirty() && buffer->RowMissing && buffer->getNumberBlob() > 0 &&
        IsSafeTableName(buffer->getNameTable()))
      missing.push_back(buffer);
  }
  if (missing.size() < 2) return made;
  try {
    mav::db::Query* query = Storage->getQuery(&Tr);
    constexpr size_t kChunk = 50;
    for (size_t first = 0; first < missing.size(); first += kChunk) {
      // Each row is made with its blob; a row another writer has made meanwhile is left to the
      // buffer's own save, which merges into it.
      const size_t last = std::min(missing.size(), first + kChunk);
      std::unordered_map<int32_t, TmavArcWriteParPeriodic*> asked;
      std::string inputs, body;
      for (size_t i = first; i < last; ++i) {
        TmavArcWriteParPeriodic* buffer = missing[i];
        asked[buffer->IdPar] = buffer;
        const std::string n = std::to_string(i - first);
        const std::string id = std::to_string(buffer->IdPar);
        inputs += (inputs.empty() ? "" : ", ") + std::string("\"D") + n + "\" blob sub_type 0 = ?";
        body += "\"IdParBook\" = " + id + "; \"IdEdit\" = null; \"Made\" = 0;\nbegin insert into " +
                Quoted(buffer->getNameTable()) + " (\"IdParBook\", \"Data" + std::to_string(buffer->getNumberBlob()) +
                "\") values (" + id + ", :\"D" + n + "\") returning \"IdEdit\" into :\"IdEdit\"; \"Made\" = 1; " +
                "when any do \"Made\" = 0; end\nsuspend;\n";
      }
      query->Prepare("execute block (" + inputs +
                         ") returns (\"IdParBook\" integer, \"IdEdit\" bigint, \"Made\" smallint) as begin\n" + body +
                         "end",
                     false);
      for (size_t i = first; i < last; ++i) query->Params(static_cast<int>(i - first)).SetBlob(BytesOf(missing[i]->Stream));
      query->Execute();
      while (query->Fetch()) {
        const auto found = asked.find(query->Fields(0).AsInt());
        if (found == asked.end() || query->Fields(2).AsInt() != 1) continue;
        TmavArcWriteParPeriodic::TSaved saved;
        if (!query->Fields(1).IsNull()) saved.Edit = query->Fields(1).AsInt64();
        made.emplace_back(found->second, std::move(saved));
      }
      query->Close();
    }
  } catch (const std::exception& e) {
    // Each save makes its own row.
    made.clear();
    ReportError(e.what());
  }
  return made;
}

void TmavArcPeriodicArc::WriteCachedData(const bool limit) {
  // A storage found lost keeps its rows until the watch has opened it again.
  if (!Storage || !CachedWrite || !Storage->getConnected()) return;
  struct Pass {
    TmavArcPeriodicArc& Arc;
    explicit Pass(TmavArcPeriodicArc& arc) : Arc(arc) { Arc.InDrainPass = true; }
    ~Pass() {
      Arc.InDrainPass = false;
      Arc.BlobsAhead.clear();
      Arc.BlobsAheadOf.clear();
      Arc.EndPassTransaction();
    }
  } pass(*this);
  CachedWrite->Drain(
      limit, static_cast<uint32_t>(Storage->WriteTimeLimit), [this] { return !Storage->getConnected(); },
      [this](const TmavArcPeriodicDataRowA& row, int32_t code) {
        ReportError("Значение из кэша записи периодичного архива \"" + Name + "\" (параметр " +
                    std::to_string(row.IdPar) + ", время " + mav::FormatDateTime("dd.mm.yy hh:nn:ss", row.DateTime) +
                    ") не записано после " + std::to_string(TmavArcListPeriodicCachedWrite::MaxTries) +
                    " попыток и отброшено: " + Hex(code));
      });
  if (CachedWrite->getCount() == 0 && FlushThread) FlushThread->Go();
  WritePlacedMarks();
}

void TmavArcPeriodicArc::AddRecordsMark(TmavArcRecordsMark mark) {
  if (CachedWrite && CachedWrite->AddMark(mark)) return;
  PlacedMarks.push_back({PlacedCount, std::move(mark)});
  WritePlacedMarks();
}

void TmavArcPeriodicArc::ForgetRecordsMarks(const void* owner) {
  if (CachedWrite) CachedWrite->ForgetMarks(owner);
  std::erase_if(PlacedMarks, [owner](const PlacedMark& m) { return m.Mark.Owner == owner; });
}

int TmavArcPeriodicArc::CountRecordsMarks() const {
  return (CachedWrite ? CachedWrite->getMarkCount() : 0) + static_cast<int>(PlacedMarks.size());
}

void TmavArcPeriodicArc::WritePlacedMarks() {
  if (PlacedMarks.empty()) return;
  // The oldest value not yet saved.
  int64_t unsaved = PlacedCount + 1;
  if (ListWritePar)
    for (int i = 0; i < ListWritePar->getCount(); ++i) {
      const TmavArcWriteParPeriodic* buffer = ListWritePar->Get(i);
      if (buffer->getIsDirty()) unsaved = std::min(unsaved, buffer->getDirtySince());
    }
  std::vector<TmavArcRecordsMark> due;
  while (!PlacedMarks.empty() && PlacedMarks.front().Placed < unsaved) {
    due.push_back(std::move(PlacedMarks.front().Mark));
    PlacedMarks.pop_front();
  }
  if (due.empty()) return;
  // Written together, in the transaction that is open or in one of their own.
  mav::db::Transaction& tr = getTransaction();
  bool startedHere = false;
  try {
    if (!tr.Active() && Storage && Storage->getConnected()) {
      tr.Start(mav::db::trWriteNoWait);
      startedHere = true;
    }
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
  std::vector<TmavArcRecordsMark*> marks;
  for (auto& mark : due) marks.push_back(&mark);
  // A mark that is not stored costs a read again of values that land in the same places.
  bool stored = true;
  try {
    mavArcWriteDueMarks(marks, *this);
  } catch (const std::exception& e) {
    stored = false;
    ReportError(e.what());
  }
  if (startedHere) {
    try {
      if (stored && tr.Active()) tr.Commit();
    } catch (const std::exception& e) {
      stored = false;
      ReportError(e.what());
    }
    try {
      if (tr.Active()) tr.Rollback();
    } catch (const std::exception& e) {
      // The connection is gone with the transaction: the error above says why.
      mav::DebugLog(e.what());
    }
  }
  if (!stored) return;
  for (auto& mark : due)
    if (mark.Committed) mark.Committed(*this);
}

void TmavArcPeriodicArc::WriteBeforeClose() {
  if (!Storage || !IsWriteData || !Storage->getConnected()) return;
  // What stays is carried over when the closing frees this archive.
  DrainCacheForStop();
  FlushForStop();
}

void TmavArcPeriodicArc::DrainCacheForStop() {
  if (!CachedWrite) return;
  const uint32_t start = mav::GetTickCount();
  // Without a database every row would fail and be given up: they stay cached instead.
  while (CachedWrite->getCount() != 0 && Storage->getConnected() &&
         static_cast<uint32_t>(mav::GetTickCount() - start) < StopDrainLimit) {
    const int before = CachedWrite->getCount();
    WriteCachedData(true);
    if (CachedWrite->getCount() >= before) break;  // Nothing gained: the connection is lost.
  }
}

int TmavArcPeriodicArc::CountDirty() const {
  int count = 0;
  if (ListWritePar)
    for (int i = 0; i < ListWritePar->getCount(); ++i)
      if (ListWritePar->Get(i)->getIsDirty()) ++count;
  return count;
}

int TmavArcPeriodicArc::CountUnsavedValues() const {
  int count = 0;
  if (ListWritePar)
    for (int i = 0; i < ListWritePar->getCount(); ++i) count += ListWritePar->Get(i)->CountPlaced();
  return count;
}

void TmavArcPeriodicArc::FlushForStop() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReopenDelayMs);
  int before = CountDirty();
  while (!FlushBuffers()) {
    const int after = CountDirty();
    // Without the connection, or after a whole pass that saved nothing, another pass only fails again.
    if (!Storage->getConnected() || (FlushIndex == 0 && after >= before) || std::chrono::steady_clock::now() >= until)
      break;
    before = after;
  }
}

bool TmavArcPeriodicArc::FlushBuffers() {
  const bool done = SaveDirtyBuffers();
  WritePlacedMarks();
  return done;
}

bool TmavArcPeriodicArc::SaveDirtyBuffers() {
  if (!ListWritePar || !Storage || Storage->WriteDataCount == 0) return true;
  const auto start = std::chrono::steady_clock::now();
  const auto budget = std::chrono::milliseconds(Storage->WriteTimeLimit / 10);
  const int count = ListWritePar->getCount();
  if (FlushIndex >= count) FlushIndex = 0;
  EndPassTransaction();
  mav::db::Transaction& tr = getTransaction();
  if (Storage->IsAsyncWriteData && !tr.Active()) {
    // Writing asynchronously: the blobs of a flush go in one transaction; a buffer is clean only
    // once it is committed.
    std::vector<std::pair<TmavArcWriteParPeriodic*, TmavArcWriteParPeriodic::TSaved>> saved;
    bool lost = false;
    int next = 0;
    try {
      tr.Start(mav::db::trWriteWait);
      saved = MakeMissingRows(tr, FlushIndex);
      std::unordered_set<const TmavArcWriteParPeriodic*> made;
      for (const auto& entry : saved) made.insert(entry.first);
      for (int i = FlushIndex; i < count; ++i) {
        TmavArcWriteParPeriodic* buffer = ListWritePar->Get(i);
        if (buffer->getIsDirty() && buffer->getNumberBlob() != 0 && !made.count(buffer)) {
          try {
            saved.emplace_back(buffer, buffer->WriteInto(tr));
          } catch (const std::exception& e) {
            // The statement failed alone; the others of the flush stand.
            ReportError(e.what());
            if (!Storage->getConnected()) {
              lost = true;
              break;
            }
          }
        }
        if (std::chrono::steady_clock::now() - start > budget && i + 1 < count) {
          next = i + 1;
          break;
        }
      }
      tr.Commit();
    } catch (const std::exception& e) {
      try {
        if (tr.Active()) tr.Rollback();
      } catch (...) {
        // The failure reported below ends the transaction anyway.
      }
      ReportError(e.what());
      return false;
    }
    for (auto& [buffer, result] : saved) buffer->Saved(std::move(result));
    if (lost) return false;
    if (next != 0) {
      FlushIndex = next;
      return false;
    }
  } else {
    for (int i = FlushIndex; i < count; ++i) {
      if (ListWritePar->Get(i)->SaveDataStream() != R::Ok && !Storage->getConnected()) return false;
      if (Storage->IsAsyncWriteData && std::chrono::steady_clock::now() - start > budget && i + 1 < count) {
        FlushIndex = i + 1;
        return false;
      }
    }
  }
  FlushIndex = 0;
  for (int i = 0; i < count; ++i)
    if (ListWritePar->Get(i)->getIsDirty()) return false;
  return true;
}

TmavArcWriteParPeriodic* TmavArcPeriodicArc::NewWritePar(int32_t IdPar) {
  return new TmavArcWriteParPeriodic(this, IdPar);
}

int32_t TmavArcPeriodicArc::AddRecordData(TmavArcPar* Par, mav::TDateTime DateTime, std::string_view Record,
                                          TmavArcEnumTypeArc TypeRecord, bool CheckTime, mav::TDateTime Now) {
  if (!Storage || Storage->WriteDataCount == 0 || !ListWritePar) return R::NotWriting;
  try {
    if (TypeRecord != TypeArc || static_cast<int>(Record.size()) != SizeData) {
      ReportError("Запись данных не согласована с типом архива");
      return R::Fail;
    }
    if (!Par) return R::NoPar;
    // The day of the last value placed was nameable then.
    if ((std::trunc(DateTime) != NameTableDay || NameTableOfDay.empty()) && !mavArcIsDateNameable(DateTime)) {
      ReportError("Время записи не может быть отнесено к таблице данных");
      return R::OutOfWindow;
    }
    if (CheckTime) {
      const mav::TDateTime now = Now != 0 ? Now : mav::Now();
      const mav::TDateTime missing = NumberMissingDay != 0 ? mav::DateOf(now) - NumberMissingDay : 0;
      if (DateTime < missing - 1) return R::OutOfWindow;
      if (NumberMissingDay != 0 && DateTime > now + 1) return R::OutOfWindow;
    }
    if (!WriteThread) return AddRecordDataToWrite(Par->Id, DateTime, Record);
    return CacheRow(Par->Id, DateTime, Record);
  } catch (const std::exception& e) {
    ReportError(e.what());
    return R::Fail;
  }
}

int32_t TmavArcPeriodicArc::AddRecordDataToWrite(int32_t IdPar, mav::TDateTime DateTime, std::string_view Record) {
  if (!ListWritePar) return R::NotWriting;
  try {
    // A misplaced time is refused before any table is made for it.
    int32_t slot = 0;
    std::string error;
    if (!GetSlotOverDateTime(DateTime, slot, error)) {
      ReportError(error);
      return R::Fail;
    }
    // A copy: loads look ahead at other days' names.
    const std::string name = NameTableOf(DateTime);
    if (name.empty() || !TableListed(name)) {
      // A table made now is seen by the loads of a transaction started after it.
      EndPassTransaction();
      if (!CreateTableDDL(DateTime)) return R::NoTable;
      GarbageSweep(DateTime - 1);
    }
    TmavArcWriteParPeriodic* buffer = ListWritePar->GetOverIdPar(IdPar);
    if (!buffer) {
      buffer = NewWritePar(IdPar);
      ListWritePar->Add(buffer);
    }
    return buffer->AddData(DateTime, name, Record);
  } catch (const std::exception& e) {
    ReportError(e.what());
    return R::Fail;
  }
}

const std::string& TmavArcPeriodicArc::NameTableOf(mav::TDateTime DateTime) {
  // The name is a function of the day: a run of values of one day formats it once.
  const mav::TDateTime day = std::trunc(DateTime);
  if (day != NameTableDay || NameTableOfDay.empty()) {
    NameTableOfDay = GetNameTable(DateTime);
    NameTableDay = day;
  }
  return NameTableOfDay;
}

bool TmavArcPeriodicArc::PlaceAtOnce(int32_t IdPar, mav::TDateTime DateTime, std::string_view Record) {
  TmavArcWriteParPeriodic* buffer = ListWritePar ? ListWritePar->GetOverIdPar(IdPar) : nullptr;
  if (!buffer) return false;
  const int32_t perBlob = GetCountRecordsInBlob();
  int32_t slot = 0;
  std::string error;
  // A misplaced time goes the cache's way (and its error is reported there).
  if (perBlob <= 0 || !GetSlotOverDateTime(DateTime, slot, error)) return false;
  const std::string& name = NameTableOf(DateTime);
  if (name.empty() || !buffer->Holds(name, slot / perBlob + 1)) return false;
  if (!TableListed(name)) return false;
  buffer->Place(slot % perBlob, Record);
  return true;
}

bool TmavArcPeriodicArc::TableListed(const std::string& Name) {
  // Looked up again only when the book of tables was rebuilt or the day changed.
  TmavArcListTables* tables = getListTables();
  if (TableSeen == Name && TableSeenBuilt == TablesBuilt) return true;
  if (!tables->GetTableOverName(Name)) return false;
  TableSeen = Name;
  TableSeenBuilt = TablesBuilt;
  return true;
}

int32_t TmavArcPeriodicArc::CacheRow(int32_t IdPar, mav::TDateTime DateTime, std::string_view Record) {
  if (CachedWrite->getCount() >= Storage->CountRecordBufferOverflow + CacheGrace) {
    // The values already taken stay; the new one is refused.
    if (RefusedCount++ == 0)
      ReportError("Кэш записи периодичного архива \"" + Name + "\" переполнен (" +
                  std::to_string(CachedWrite->getCount()) + " значений): новые значения отвергаются");
    return R::OverflowPeriodic;
  }
  if (RefusedCount != 0) {
    ReportError("Кэш записи периодичного архива \"" + Name + "\" отверг значений при переполнении: " +
                std::to_string(RefusedCount));
    RefusedCount = 0;
  }
  // With nothing waiting before it, a value whose blob a buffer holds is placed at once; the
  // others wait for a pass that may load blobs and make tables.
  if (CachedWrite->getCount() == 0 && PlaceAtOnce(IdPar, DateTime, Record)) {
    FlushThread->Go();
    return R::Ok;
  }
  CachedWrite->Add(std::make_unique<TmavArcPeriodicDataRowA>(IdPar, DateTime, std::string(Record)));
  WriteThread->Signal();
  return R::Ok;
}

int32_t TmavArcPeriodicArc::AddRecordPeriodicCashed(const TmavArcPeriodicDataRowA& Row) {
  // Once the pass has loaded a parameter's blob, the values behind go straight in.
  if (PlaceAtOnce(Row.IdPar, Row.DateTime, Row.Record)) return R::Ok;
  return AddRecordDataToWrite(Row.IdPar, Row.DateTime, Row.Record);
}

int32_t TmavArcPeriodicArc::AddRecordAnalog(TmavArcPar* Par, mav::TDateTime DateTime, double Value, DFilling Filling,
                                            bool CheckTime, bool NoJournal, mav::TDateTime Now) {
  if (!std::isfinite(Value)) {
    ReportError("Значение записи не является конечным числом");
    return R::NotFinite;
  }
  const TmavArcPeriodicAnalogDataRecord record(Value, Filling);
  const int32_t result = AddRecordData(Par, DateTime, Bytes(record), taPeriodicAnalog, CheckTime, Now);
  // Only what the storage took goes to the journal.
  if (result == R::Ok && !NoJournal && Storage->syncIsBuild()) {
    try {
      Storage->swapData()->writePeriodicAnalog(TypePeriod, Period, Par->Code, Par->IdTaskBook, DateTime, Value, Filling);
    } catch (const std::exception& e) {
      ReportError(e.what());
    }
  }
  return result;
}

int32_t TmavArcPeriodicArc::AddRecordAnalog(int32_t IdPar, mav::TDateTime DateTime, double Value, DFilling Filling,
                                            bool CheckTime) {
  if (!Storage) return R::NotWriting;
  TmavArcPar* par = Storage->getListPar()->GetParOverId(IdPar);
  if (!par) return R::NoPar;
  return AddRecordAnalog(par, DateTime, Value, Filling, CheckTime, false);
}

int32_t TmavArcPeriodicArc::AddRecordCounter(TmavArcPar* Par, mav::TDateTime DateTime, uint32_t Value,
                                             DFilling Filling, bool CheckTime, bool NoJournal, mav::TDateTime Now) {
  const TmavArcPeriodicCounterDataRecord record(Value, Filling);
  const int32_t result = AddRecordData(Par, DateTime, Bytes(record), taPeriodicCounter, CheckTime, Now);
  if (result == R::Ok && !NoJournal && Storage->syncIsBuild()) {
    try {
      Storage->swapData()->writePeriodicCounter(TypePeriod, Period, Par->Code, Par->IdTaskBook, DateTime, Value,
                                                Filling);
    } catch (const std::exception& e) {
      ReportError(e.what());
    }
  }
  return result;
}

int32_t TmavArcPeriodicArc::AddRecordCounter(int32_t IdPar, mav::TDateTime DateTime, uint32_t Value, DFilling Filling,
                                             bool CheckTime) {
  if (!Storage) return R::NotWriting;
  TmavArcPar* par = Storage->getListPar()->GetParOverId(IdPar);
  if (!par) return R::NoPar;
  return AddRecordCounter(par, DateTime, Value, Filling, CheckTime, false);
}

namespace {

// Every element is tried; the answer is 0 or the first failing code.
template <class Add>
int32_t AddArray(TmavArcPeriodicArc& arc, const mav::VariantArray& ids, const mav::VariantArray& times,
                 const mav::VariantArray& values, const mav::VariantArray& fillings, const char* mismatch, Add add) {
  if (!SameBounds(ids, times) || !SameBounds(ids, values) || !SameBounds(ids, fillings)) {
    if (TmavArcIBStorage* storage = arc.getStorage()) storage->RecordError(mismatch);
    return R::ArraySize;
  }
  int32_t result = R::Ok;
  for (int64_t i = ids.LowBound(); i <= ids.HighBound(); ++i) {
    const auto index = static_cast<int32_t>(i);
    double id = 0, time = 0, value = 0, filling = 0;
    int32_t code = R::ArraySize;
    if (NumberElement(ids.Get(index), id) && NumberElement(times.Get(index), time) &&
        NumberElement(values.Get(index), value) && NumberElement(fillings.Get(index), filling) &&
        id >= INT32_MIN && id <= INT32_MAX && filling >= 0 && filling <= UINT16_MAX)
      code = add(static_cast<int32_t>(id), time, value, static_cast<DFilling>(static_cast<int64_t>(filling)));
    if (result == R::Ok) result = code;
  }
  return result;
}

}  // namespace

int32_t TmavArcPeriodicArc::AddRecordAnalogArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                                                 const mav::VariantArray& Values, const mav::VariantArray& Fillings,
                                                 bool CheckTime) {
  return AddArray(*this, IdPars, DateTimes, Values, Fillings,
                  "Не согласованный размер массивов при записи периодичных аналогов",
                  [&](int32_t id, double time, double value, DFilling filling) {
                    return AddRecordAnalog(id, time, value, filling, CheckTime);
                  });
}

int32_t TmavArcPeriodicArc::AddRecordCounterArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                                                  const mav::VariantArray& Values, const mav::VariantArray& Fillings,
                                                  bool CheckTime) {
  return AddArray(*this, IdPars, DateTimes, Values, Fillings,
                  "Не согласованный размер массивов при записи периодичных счетчиков",
                  [&](int32_t id, double time, double value, DFilling filling) {
                    if (value < 0 || value > UINT32_MAX) return R::ArraySize;
                    return AddRecordCounter(id, time, static_cast<uint32_t>(static_cast<int64_t>(value)), filling,
                                            CheckTime);
                  });
}

}  // namespace mavArc
