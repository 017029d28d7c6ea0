/*
 * Stores event, analog, counter and logbook records in one database table per day, making the
 * tables as days come. With asynchronous writing, records are queued and writer threads drain the
 * queues in passes: BeginCachePass opens a transaction, rows go in blocks or singly under a
 * savepoint, and EndCachePass commits. New logbook entries are written at once, and so are
 * synchronous calls, which queue what a lost connection kept out. The write paths share one
 * Transaction, so each ends it only if it started it. A number saved with a commit lets the
 * outcome be looked up when the answer is lost.
 */
#include "archive/no_periodic_arc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>

#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "catalogue/type_arc_book.h"
#include "db/query.h"
#include "db/sql_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

namespace R = ArcWriteResult;

constexpr char kKindMismatch[] = "Запись данных не согласована с типом архива";
constexpr char kCreateTableError[] = "Ошибка создания таблицы ";
// Runs of a data-table maker before its table is given up.
constexpr int kCreateTableTries = 3;
// The block insert's placeholders and types, the order in which WriteCachedBatch binds values, and
// the procedure source HasStandardInsert expects all follow this column order. Changing it here
// alone would put values into the wrong columns or make a standard procedure look altered.
constexpr char kInsertColumns[] =
    "(\"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", \"DateTime\", \"DateTimeW\", \"ClientId\")";
constexpr char kNotANumber[] = "Значение записи не является конечным числом";
constexpr char kNoDayTable[] = "Время записи не может быть отнесено к таблице данных";

std::string Quoted(const std::string& name) { return mav::db::QuoteIdentifier(name); }

// Names spliced into the type's template: letters, digits and "_" only.
bool IsPlainName(const std::string& name) {
  // The name goes into the DDL as bare text, so a quote or a blank has to be stopped here. The
  // test against 0x80 is there because isalnum may accept higher bytes in some locales.
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) && c < 0x80) && c != '_') return false;
  return true;
}

// Refusals by kind, window or state: the storage took nothing, so nothing is journalled.
bool IsRefusal(int32_t result) {
  // Write and NoTable are not among the refusals: such a record was accepted in principle and
  // still goes to the journal. A full cache counts as a refusal.
  return result == R::Fail || result == R::NoPar || result == R::OutOfWindow || result == R::NotWriting ||
         result == R::OverflowNoPeriodic;
}

std::string Hex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// Turns each CR LF pair into one space; a lone CR or LF is kept.
std::string JoinLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A numeric element as an integer within [low, high]; false for anything else.
bool ElementToInt(const mav::VariantValue& value, int64_t low, int64_t high, int64_t& out) {
  if (const auto* v = std::get_if<int16_t>(&value)) out = *v;
  else if (const auto* v = std::get_if<int32_t>(&value)) out = *v;
  else if (const auto* v = std::get_if<double>(&value)) {
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined, and NaN would slip through both comparisons. Within the range the fraction is
    // cut: 12.9 gives 12, while 65535.5 against a limit of 65535 is refused.
    if (!std::isfinite(*v) || *v < static_cast<double>(low) || *v > static_cast<double>(high)) return false;
    out = static_cast<int64_t>(std::trunc(*v));
  } else {
    return false;
  }
  return out >= low && out <= high;
}

bool ElementToDouble(const mav::VariantValue& value, double& out) {
  if (const auto* v = std::get_if<int16_t>(&value)) out = *v;
  else if (const auto* v = std::get_if<int32_t>(&value)) out = *v;
  else if (const auto* v = std::get_if<double>(&value)) out = *v;
  else return false;
  return std::isfinite(out);
}

// The common elements of one index of the seven arrays.
struct ArrayRow {
  int32_t IdPar = 0;
  double DateTime = 0;
  uint16_t Quality = 0;
  double DateTimeW = 0;
  uint32_t ClientId = 0;
};

// The integer limits run from the signed minimum to the unsigned maximum, because a caller's
// variant may hold the same bits as a signed number: a quality of -1 and one of 65535 both become
// 0xFFFF. On false the row may be partly filled and has to be dropped.
bool ReadCommon(int32_t i, const mav::VariantArray& ids, const mav::VariantArray& times,
                const mav::VariantArray& qualities, const mav::VariantArray& timesW,
                const mav::VariantArray& clientIds, ArrayRow& row) {
  int64_t id = 0, quality = 0, client = 0;
  if (!ElementToInt(ids.Get(i), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), id))
    return false;
  if (!ElementToInt(qualities.Get(i), std::numeric_limits<int16_t>::min(), std::numeric_limits<uint16_t>::max(),
                    quality))
    return false;
  if (!ElementToInt(clientIds.Get(i), std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(),
                    client))
    return false;
  if (!ElementToDouble(times.Get(i), row.DateTime) || !ElementToDouble(timesW.Get(i), row.DateTimeW)) return false;
  row.IdPar = static_cast<int32_t>(id);
  row.Quality = static_cast<uint16_t>(quality);
  row.ClientId = static_cast<uint32_t>(client);
  return true;
}

}  // namespace

// Fills each %s with the next argument and turns %% into one percent sign: "%s 5%%" with the
// argument T gives "T 5%". Another specifier, a lone % at the end or too few arguments fail and
// leave Out as it was. Arguments left over are no error.
bool mavArcFormatTemplate(const std::string& Template, const std::vector<std::string>& Args, std::string& Out) {
  std::string text;
  size_t next = 0;
  for (size_t i = 0; i < Template.size(); ++i) {
    if (Template[i] != '%') {
      text += Template[i];
      continue;
    }
    if (i + 1 >= Template.size()) return false;
    const char spec = Template[++i];
    if (spec == '%') {
      text += '%';
    } else if (spec == 's') {
      if (next >= Args.size()) return false;
      text += Args[next++];
    } else {
      return false;
    }
  }
  Out = std::move(text);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Lifetime

TmavArcNoPeriodicArc::TmavArcNoPeriodicArc(TmavArcIBStorage* storage, int id, std::string name,
                                           TmavArcEnumTypeArc typeArc, int periodStorage, bool deleteRecord,
                                           int numberMissingDay, std::string dateTimeFormat, bool reserve,
                                           bool asyncWrite, TmavArcEnumTypePeriodRsrv idTypePeriodRsrv)
    : TmavArcBase(storage, id, std::move(name), typeArc, periodStorage, deleteRecord, numberMissingDay,
                  std::move(dateTimeFormat), reserve, asyncWrite, idTypePeriodRsrv) {
  // Without a storage neither caches nor markers are made, which is why CarryUnwritten and the
  // marks methods test CachedWrite first.
  if (!Storage) return;
  // The casts are unchecked, so a cache may hold rows of its archive's kind only. MakeRow builds
  // the event, analog and counter rows, AddRecordLog and KvitRecordLog the logbook's; a new kind
  // has to be added on both sides.
  switch (TypeArc) {
    case taEvent:
      CachedWrite = std::make_unique<TmavArcListNoPeriodicCachedWrite>(
          [this](TmavArcNoPeriodicDataRow& row) { return AddRecordEventCashed(static_cast<TmavArcEventDataRow&>(row)); });
      break;
    case taNoPeriodicAnalog:
      CachedWrite = std::make_unique<TmavArcListNoPeriodicCachedWrite>([this](TmavArcNoPeriodicDataRow& row) {
        return AddRecordAnalogCashed(static_cast<TmavArcNoPeriodicAnalogDataRow&>(row));
      });
      break;
    case taNoPeriodicCounter:
      CachedWrite = std::make_unique<TmavArcListNoPeriodicCachedWrite>([this](TmavArcNoPeriodicDataRow& row) {
        return AddRecordCounterCashed(static_cast<TmavArcNoPeriodicCounterDataRow&>(row));
      });
      break;
    case taLogBookOG:
      CachedWrite = std::make_unique<TmavArcListNoPeriodicCachedWrite>(
          [this](TmavArcNoPeriodicDataRow& row) { return AddRecordLogBookOGCashed(static_cast<TmavArcLogOG&>(row)); });
      CachedWriteA = std::make_unique<TmavArcListNoPeriodicCachedWriteA>(
          [this](TmavArcNoPeriodicDataRow& row) { return KvitRecordLogBookOGCashed(static_cast<TmavArcLogOG&>(row)); });
      break;
    default:
      break;
  }
  // Both caches exist from here on, even for kinds that put nothing in them, so threads, drains
  // and counts need no null test.
  if (!CachedWrite) CachedWrite = std::make_unique<TmavArcListNoPeriodicCachedWrite>(nullptr);
  if (!CachedWriteA) CachedWriteA = std::make_unique<TmavArcListNoPeriodicCachedWriteA>(nullptr);
  // Single rows of both caches run under a savepoint. Blocks need none, as one failed statement
  // leaves nothing behind.
  CachedWrite->OnWriteGuard = CachedWriteA->OnWriteGuard =
      [this](TmavArcNoPeriodicDataRow& row, const TmavArcListNoPeriodicCachedWrite::WriteCallback& write) {
        return WriteRowInPass(row, write);
      };
  if (TypeArc == taEvent || TypeArc == taNoPeriodicAnalog || TypeArc == taNoPeriodicCounter)
    CachedWrite->OnWriteBatch = [this](const std::vector<TmavArcNoPeriodicDataRow*>& rows) {
      return WriteCachedBatch(rows);
    };
  // A pass waits on locks as the single write of its rows would: the logbook's do not.
  const char* passParams = TypeArc == taLogBookOG ? mavArcTRParamsWriteNoWait : mavArcTRParamsWriteWait;
  // Each cache numbers its passes in a row of its own: a lost commit answer is looked up there.
  PassMarker = std::make_unique<TmavArcWriteMarker>(CarryKey());
  PassMarkerA = std::make_unique<TmavArcWriteMarker>(CarryKey() + ":A");
  WriteMarker = std::make_unique<TmavArcWriteMarker>(CarryKey() + ":S");
  CachedWrite->OnBeginPass = [this, passParams] { BeginCachePass(passParams, *CachedWrite, *PassMarker); };
  CachedWriteA->OnBeginPass = [this] { BeginCachePass(mavArcTRParamsWriteNoWait, *CachedWriteA, *PassMarkerA); };
  CachedWrite->OnEndPass = CachedWriteA->OnEndPass = [this] { return EndCachePass(); };
  // A lost commit answer is looked up by number, so a pass that has none (PassMark is 0) is not
  // reported as uncertain.
  CachedWrite->OnCloseUncertain = [this] { return LastCloseUncertain && CachedWrite->PassMark != 0; };
  CachedWriteA->OnCloseUncertain = [this] { return LastCloseUncertain && CachedWriteA->PassMark != 0; };
  CachedWrite->OnCheckPass = [this](int64_t mark) { return CheckCachePass(*PassMarker, mark); };
  CachedWriteA->OnCheckPass = [this](int64_t mark) { return CheckCachePass(*PassMarkerA, mark); };
  // Marks go into the pass's transaction: they stand or fall with the rows before them.
  CachedWrite->OnMarksDue = [this](std::vector<TmavArcRecordsMark*>& due) { mavArcWriteDueMarks(due, *this); };
  CachedWrite->OnMarksCommitted = [this](std::vector<TmavArcRecordsMark*>& due) {
    for (auto* mark : due)
      if (mark->Committed) mark->Committed(*this);
  };
  CachedWrite->OnAbortPass = [this](const std::string& failure) { AbortCachePass(failure); };
  CachedWrite->OnMarksFailing = [this](std::vector<TmavArcRecordsMark*>& due, const std::string& failure, int tries) {
    std::string names;
    for (const auto* mark : due)
      if (!mark->Name.empty() && names.find(mark->Name) == std::string::npos)
        names += (names.empty() ? "" : ", ") + mark->Name;
    RecordError("Архив \"" + Name + "\": отметки последнего вычитывания (" + std::to_string(due.size()) +
                (names.empty() ? "" : ": " + names) + ") не записываются после " + std::to_string(tries) +
                " попыток подряд; записи из кэша ждут их: " + failure);
    // The error above is recorded at each call, but the owners of the marks are told once per
    // streak, when the tries reach exactly MaxTries.
    if (tries != TmavArcListNoPeriodicCachedWrite::MaxTries) return;
    for (auto* mark : due)
      if (mark->Failing) mark->Failing(failure);
  };
  CachedWrite->OnMarksRecovered = [](std::vector<TmavArcRecordsMark*>& due) {
    for (auto* mark : due)
      if (mark->Recovered) mark->Recovered();
  };
  // An archive made while its storage is already writing joins in at once, and so can take over
  // the rows of the one it replaces.
  if (Storage->WriteDataCount != 0) StartWriteData();
}

namespace {

// Cached rows of a non-periodic archive freed while its storage writes.
struct CarriedNoPeriodic : TmavArcCarriedWrite {
  // The rows of both caches, the marks of the main one and the uncertain pass of each. The storage
  // holds this object, so the rows outlive the archive; their ownership moves in with
  // CarryUnwritten and out with TakeCarried.
  std::deque<std::unique_ptr<TmavArcNoPeriodicDataRow>> Rows;
  std::vector<TmavArcListNoPeriodicCachedWrite::PlacedMark> Marks;
  TmavArcListNoPeriodicCachedWrite::UncertainPass Uncertain;
  std::deque<std::unique_ptr<TmavArcNoPeriodicDataRow>> RowsA;
  TmavArcListNoPeriodicCachedWrite::UncertainPass UncertainA;
  int Count() const override { return static_cast<int>(Rows.size() + RowsA.size()); }
};

}  // namespace

// Carrying is settled before the stop, as StopWriteData reads it to decide whether leftover rows
// are reported as lost. An exception must not leave a destructor, so whatever is thrown gets
// logged here.
TmavArcNoPeriodicArc::~TmavArcNoPeriodicArc() {
  try {
    // Freed while the storage goes on writing (a disconnection or a reload of the book): what
    // the stop cannot write waits for the archive that takes this one's place.
    Carrying = Storage && Storage->WriteDataCount != 0 && Storage->IsAsyncWriteData;
    if (IsWriteData) StopWriteData();
    if (Carrying) CarryUnwritten();
  } catch (...) {
    mav::log::Caught("Остановка записи непериодичного архива \"" + Name + "\"", mav::log::Level::Error);
  }
}

// Kind and id together keep an event archive 7 apart from an analog archive 7. The markers build
// on the same key, which lets a new archive object of that kind and id find both the rows and the
// pass numbers of its predecessor.
std::string TmavArcNoPeriodicArc::CarryKey() const {
  return "N" + std::to_string(static_cast<int>(TypeArc)) + ":" + std::to_string(Id);
}

void TmavArcNoPeriodicArc::CarryUnwritten() {
  if (!CachedWrite || !CachedWriteA || CachedWrite->getCount() + CachedWriteA->getCount() == 0) return;
  auto* carried = &Storage->CarriedWriteOf<CarriedNoPeriodic>(CarryKey());
  std::vector<TmavArcListNoPeriodicCachedWrite::PlacedMark> marks;
  // Marks count rows from the front, so they shift by what is already carried: with 3 rows there,
  // a mark placed after 2 rows of this cache lands after 5. The count has to be taken before the
  // rows are moved in.
  const auto before = static_cast<int64_t>(carried->Rows.size());
  TmavArcListNoPeriodicCachedWrite::UncertainPass uncertain, uncertainA;
  const auto beforeA = static_cast<int64_t>(carried->RowsA.size());
  for (auto& row : CachedWrite->TakeRows(&marks, &uncertain)) carried->Rows.push_back(std::move(row));
  for (auto& mark : marks) carried->Marks.push_back({mark.After + before, std::move(mark.Mark)});
  for (auto& row : CachedWriteA->TakeRows(nullptr, &uncertainA)) carried->RowsA.push_back(std::move(row));
  // An uncertain pass stays one only at the head of what is carried.
  if (before == 0) carried->Uncertain = uncertain;
  if (beforeA == 0) carried->UncertainA = uncertainA;
  RecordError("Записи архива \"" + Name + "\", не записанные из кэша (" + std::to_string(carried->Count()) +
              "), ждут восстановления связи");
}

void TmavArcNoPeriodicArc::TakeCarried() {
  auto found = Storage->CarriedWrites.find(CarryKey());
  if (found == Storage->CarriedWrites.end()) return;
  if (auto* carried = dynamic_cast<CarriedNoPeriodic*>(found->second.get())) {
    // The keys of the passes are this archive's as well: an uncertain pass is settled here.
    CachedWrite->PutFirst(std::move(carried->Rows), std::move(carried->Marks), carried->Uncertain);
    CachedWriteA->PutFirst(std::move(carried->RowsA), {}, carried->UncertainA);
  }
  Storage->CarriedWrites.erase(found);
}

// Makes the writer threads, lets the base class start, takes over carried rows and wakes the
// writers last, when there are rows for them to find. A synchronous storage gets no threads and
// leaves carried rows where they are. A second call while writing does nothing.
void TmavArcNoPeriodicArc::StartWriteData() {
  if (!Storage || IsWriteData) return;
  if (Storage->IsAsyncWriteData) {
    WriteThread = std::make_unique<TmavArcWriteNoPeriodicDataThread>(
        [this] { return CachedWrite->getCount(); }, [this] { WriteCachedData(true); }, WritePause);
    // The prepared batch inserts live while rows keep coming; a resting writer lets them go.
    WriteThread->OnRest = [this] { ReleaseBatches(); };
    if (TypeArc == taLogBookOG)
      WriteThreadA = std::make_unique<TmavArcWriteNoPeriodicDataThreadA>(
          [this] { return CachedWriteA->getCount(); }, [this] { WriteCachedDataA(true); }, WritePauseA);
  }
  TmavArcBase::StartWriteData();
  if (Storage->IsAsyncWriteData) TakeCarried();
  // Rows kept from an earlier run, or from the archive this one replaces, are written now.
  if (WriteThread && CachedWrite->getCount() != 0) WriteThread->Signal();
  if (WriteThreadA && CachedWriteA->getCount() != 0) WriteThreadA->Signal();
}

// Draining goes through AddRecordDataToWrite and WriteCachedBatch, which turn rows away once
// IsWriteData is off, so the base class stops last. The commit comes before the pending index,
// because uncommitted rows would keep that index from being made; with the transaction still open
// or the connection gone, the index is left out.
void TmavArcNoPeriodicArc::StopWriteData() {
  if (!Storage || !IsWriteData) return;
  if (WriteThread || WriteThreadA) {
    // No pass runs from the timers any more; the caches are drained here, the main writer's first.
    WriteThread.reset();
    WriteThreadA.reset();
    DrainCacheForStop(*CachedWrite, !Carrying);
    DrainCacheForStop(*CachedWriteA, !Carrying);
  }
  ReleaseBatches();
  TmavArcBase::Commit();
  if (!Transaction->Active() && Storage->getConnected()) CreatePendingIndex();
  TmavArcBase::StopWriteData();
}

void TmavArcNoPeriodicArc::WriteCachedData(const bool limit) { DrainCache(*CachedWrite, limit); }

void TmavArcNoPeriodicArc::WriteCachedDataA(const bool limit) { DrainCache(*CachedWriteA, limit); }

void TmavArcNoPeriodicArc::DrainCache(TmavArcListNoPeriodicCachedWrite& cache, bool limit) {
  // A storage found lost keeps its rows until the watch has opened it again: no pass begins on
  // the lost attachment.
  if (!Storage->getConnected()) return;
  // Drain is given the storage's time limit, a test for a lost connection, and a handler for rows
  // dropped after MaxTries, which records the parameter id and the result code. The rows
  // themselves are written through the callbacks set in the constructor.
  cache.Drain(
      limit, static_cast<uint32_t>(Storage->WriteTimeLimit), [this] { return !Storage->getConnected(); },
      [this](const TmavArcNoPeriodicDataRow& row, int32_t code) {
        RecordError("Запись из кэша записи архива \"" + Name + "\" (параметр " + std::to_string(row.IdPar) +
                    ") не записана после " + std::to_string(TmavArcListNoPeriodicCachedWrite::MaxTries) +
                    " попыток и отброшена: " + Hex(code));
      });
}

void TmavArcNoPeriodicArc::WriteBeforeClose() {
  if (!Storage || !IsWriteData || !Storage->getConnected()) return;
  // What stays is carried over when the closing frees this archive: no report here.
  DrainCacheForStop(*CachedWrite, false);
  DrainCacheForStop(*CachedWriteA, false);
}

void TmavArcNoPeriodicArc::AddRecordsMark(TmavArcRecordsMark mark) {
  // A mark the cache declines goes to the base class. It is moved only there, so AddMark has to
  // leave a declined mark intact.
  if (CachedWrite && CachedWrite->AddMark(mark)) return;
  TmavArcBase::AddRecordsMark(std::move(mark));
}

void TmavArcNoPeriodicArc::ForgetRecordsMarks(const void* owner) {
  if (CachedWrite) CachedWrite->ForgetMarks(owner);
}

int TmavArcNoPeriodicArc::CountRecordsMarks() const { return CachedWrite ? CachedWrite->getMarkCount() : 0; }

// Repeats DrainCache until the cache is empty, StopDrainLimit has run out, or a round leaves no
// fewer rows than before. The elapsed time is an unsigned 32-bit difference, so it stays right
// when the counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ticks. With report off, leftovers go
// unmentioned, as the caller keeps or carries them.
void TmavArcNoPeriodicArc::DrainCacheForStop(TmavArcListNoPeriodicCachedWrite& cache, bool report) {
  const uint32_t start = mav::GetTickCount();
  while (cache.getCount() != 0 && static_cast<uint32_t>(mav::GetTickCount() - start) < StopDrainLimit) {
    const int before = cache.getCount();
    DrainCache(cache, true);
    if (cache.getCount() >= before) break;  // Nothing gained: the connection is lost.
  }
  if (cache.getCount() != 0 && report && Storage)
    Storage->RecordLoss("При остановке записи архива \"" + Name +
                        "\" не записано записей из кэша: " + std::to_string(cache.getCount()));
}

// Resets the state of the previous pass, then opens a transaction. If one is open already, the
// pass joins it: PassMark stays 0, no number is written, and EndCachePass leaves the commit to the
// owner. Clearing PassTable makes the first block look for its table again.
void TmavArcNoPeriodicArc::BeginCachePass(const char* params, TmavArcListNoPeriodicCachedWrite& cache,
                                          TmavArcWriteMarker& marker) {
  PassStartedTransaction = false;
  PassTable.clear();
  cache.PassMark = 0;
  PendingMarker = nullptr;
  try {
    const bool marks = Storage->KeepsWriteMarks();
    PassStartedTransaction = StartOwn(params);
    if (PassStartedTransaction && marks) {
      // Put with the first batch, saving a round trip a pass; EndCachePass puts it otherwise.
      cache.PassMark = PendingMark = TmavArcWriteMarker::Next();
      PendingMarker = &marker;
    }
  } catch (const std::exception& e) {
    // The rows then fail one by one and stay while the connection is lost.
    mav::DebugLog(e.what());
  }
}

// Writes one row between a savepoint and its release. A code of 0 or more keeps the row; a
// negative code or an exception goes back to the savepoint, which undoes this row and leaves the
// earlier ones of the pass. Without an open transaction, as after a failed BeginCachePass, the
// row's writer opens and commits its own.
int32_t TmavArcNoPeriodicArc::WriteRowInPass(TmavArcNoPeriodicDataRow& row,
                                             const TmavArcListNoPeriodicCachedWrite::WriteCallback& write) {
  // Within an open transaction a failed row must leave nothing behind: its retry would add a copy.
  if (!Transaction->Active()) return write(row);
  mav::db::Query* query = Storage->getQuery(Transaction.get());
  try {
    query->ExecQuery("SAVEPOINT \"mavCachedRow\"");
    query->Close();
  } catch (const std::exception& e) {
    RecordError(e.what());
    return R::Write;
  }
  int32_t code = R::Write;
  try {
    code = write(row);
  } catch (const std::exception& e) {
    RecordError(e.what());
  }
  try {
    // Asked for again instead of reusing the pointer from above, because the write in between
    // calls getQuery too, in MakeTable even for another transaction.
    query = Storage->getQuery(Transaction.get());
    query->ExecQuery(code >= 0 ? "RELEASE SAVEPOINT \"mavCachedRow\" ONLY" : "ROLLBACK TO SAVEPOINT \"mavCachedRow\"");
    query->Close();
  } catch (const std::exception& e) {
    // The transaction is then of no use: the pass's commit fails and its rows stay.
    RecordError(e.what());
    return R::Write;
  }
  return code;
}

// PassTable goes with the batches, so the next block runs EnsureTable again and does not count on
// a day table that ClearData may have dropped.
void TmavArcNoPeriodicArc::ReleaseBatches() {
  Batches.clear();
  BatchTable.clear();
  PassTable.clear();
}

void TmavArcNoPeriodicArc::ClearData(TDateTime from, TDateTime to, const std::vector<int>& pars, bool all) {
  // A prepared statement keeps the procedure it calls in use: the day's "_I" must be free to drop.
  ReleaseBatches();
  TmavArcBase::ClearData(from, to, pars, all);
}

// True means committed, or that the pass had no transaction of its own; false means its rows must
// stay queued. The number is put before the commit in the same transaction, so finding it later
// proves the rows were saved. LastCloseUncertain separates a plain failure from a lost connection,
// after which the outcome is open until CheckCachePass has looked.
bool TmavArcNoPeriodicArc::EndCachePass() {
  LastCloseUncertain = false;
  // Without a writer to release them when it rests, no prepared statement outlives the pass.
  if (!WriteThread) ReleaseBatches();
  if (!PassStartedTransaction) return true;
  PassStartedTransaction = false;
  try {
    PutPendingMark();
    Transaction->Commit();
    CreatePendingIndex();
    return true;
  } catch (const std::exception& e) {
    // A commit sent over a connection that then broke may have been carried out.
    const auto* db = dynamic_cast<const mav::db::DbError*>(&e);
    LastCloseUncertain = (db && db->IsConnectionLost()) || Storage->IsLostConnect;
    RollbackOwn(true);
    RecordError(e.what());
    return false;
  }
}

void TmavArcNoPeriodicArc::PutPendingMark() {
  if (!PendingMarker) return;
  // Taken out before Put: if Put throws, nothing stays pending for a transaction that is about to
  // be rolled back.
  TmavArcWriteMarker* marker = std::exchange(PendingMarker, nullptr);
  marker->Put(*Transaction, PendingMark);
}

void TmavArcNoPeriodicArc::AbortCachePass(const std::string& failure) {
  PendingMarker = nullptr;
  if (!WriteThread) ReleaseBatches();
  if (PassStartedTransaction) {
    PassStartedTransaction = false;
    RollbackOwn(true);
  }
  // Told at the first pass of a streak; the streak itself is told as it lasts (OnMarksFailing).
  if (CachedWrite->getMarkTries() == 0)
    RecordError("Архив \"" + Name + "\": отметка последнего вычитывания не записана, записи из кэша будут записаны " +
                "повторно вместе с ней: " + failure);
}

// Answers 1 for saved, 0 for not saved and -1 while it cannot be told, with the connection still
// down or the lookup undecided. Writing the rows again is right after 0; after 1 it would double
// them, and after -1 it might. The wait is held in milliseconds and passed on in seconds.
int TmavArcNoPeriodicArc::CheckCachePass(const TmavArcWriteMarker& marker, int64_t mark) {
  if (!Storage || !Storage->getConnected()) return -1;
  switch (TmavArcWriteMarker::Outcome(*Storage->GetIBDatabase(), marker.Key(), mark, LostCommitWaitMs / 1000)) {
    case TmavArcWriteOutcome::Committed:
      Storage->AddLogMessage(Storage->className(),
                             "Архив \"" + Name + "\": записи, ответ на фиксацию которых потерян с соединением, "
                             "сохранены и повторно не записываются",
                             false);
      return 1;
    case TmavArcWriteOutcome::NotCommitted:
      Storage->AddLogMessage(Storage->className(),
                             "Архив \"" + Name + "\": записи, ответ на фиксацию которых потерян с соединением, "
                             "не сохранены и записываются повторно",
                             false);
      return 0;
    case TmavArcWriteOutcome::Unknown:
      break;
  }
  return -1;
}

// Commits a write made outside a pass. Without a number to look up, or with the connection intact,
// the error is thrown on to the caller's handler, which rolls back. Otherwise the outcome is asked
// by number: true if saved, false if not saved or not known. The unknown case is recorded in
// words, since the caller returns the same R::Write for both.
bool TmavArcNoPeriodicArc::CommitSingleWrite(int64_t mark) {
  try {
    Transaction->Commit();
    return true;
  } catch (const mav::db::DbError& e) {
    if (mark == 0 || !(e.IsConnectionLost() || Storage->IsLostConnect)) throw;
    RollbackOwn(true);
    RecordError(e.what());
  }
  // The answer to the commit was lost with the connection: the caller is told what happened.
  switch (Storage->LostCommitOutcome(WriteMarker->Key(), mark, LostCommitWaitMs)) {
    case TmavArcWriteOutcome::Committed:
      Storage->AddLogMessage(Storage->className(),
                             "Архив \"" + Name + "\": запись сохранена, хотя ответ на её фиксацию потерян с соединением",
                             false);
      return true;
    case TmavArcWriteOutcome::NotCommitted:
      return false;
    case TmavArcWriteOutcome::Unknown:
      break;
  }
  RecordError("Архив \"" + Name + "\": ответ на фиксацию записи потерян с соединением, и хранилище недоступно: "
              "сохранена ли запись, неизвестно");
  return false;
}

// Writes rows from the front of the list as one statement and returns how many it wrote; 0 means
// no block was possible, -1 that the block failed. A day is one table, so a block stays within a
// day: of 70 rows whose first 45 share a day, 45 is the run and 32 the block. The other 13 are
// left for later calls, the next of which can take 8.
int TmavArcNoPeriodicArc::WriteCachedBatch(const std::vector<TmavArcNoPeriodicDataRow*>& rows) {
  // Late records copied into A tables and storages of minor version 1 go row by row.
  if (rows.size() < 2 || !Storage || !IsWriteData || Storage->MinorVersion == 1 || !Transaction->Active()) return 0;
  if (Storage->GuidProgram != mavArcGuidModel && getListTablesA()->getCount() != 0) return 0;
  const TDateTime day = std::trunc(rows[0]->DateTime);
  size_t run = 1;
  while (run < rows.size() && std::trunc(rows[run]->DateTime) == day) ++run;
  // The largest prepared size that fits: few statements to prepare per table.
  int size = 0;
  for (int s : {50, 32, 16, 8, 4, 2})
    if (static_cast<size_t>(s) <= run) {
      size = s;
      break;
    }
  if (size == 0) return 0;
  // Within a pass the day's table, once found or made, stays: nothing else drops it meanwhile.
  std::string table;
  if (day == PassTableDay && !PassTable.empty()) {
    table = PassTable;
  } else {
    if (!EnsureTable(rows[0]->DateTime, table)) return 0;
    PassTableDay = day;
    PassTable = table;
  }
  // A prepared statement names its table, so a change of table drops the whole set. Within one
  // table there is at most one batch per block size.
  if (table != BatchTable) {
    Batches.clear();
    BatchTable = table;
  }
  auto found = std::find_if(Batches.begin(), Batches.end(), [&](const auto& b) { return b->RowsPerBatch() == size; });
  mav::db::BatchExecutor* batch = found != Batches.end() ? found->get() : nullptr;
  if (!batch) {
    // BIGINT for counters, as values up to 4294967295 do not fit INTEGER; event values are 16 bits
    // wide and do. ClientId is BIGINT in the type list below for the same reason.
    const char* valueType =
        TypeArc == taNoPeriodicAnalog ? "DOUBLE PRECISION" : TypeArc == taEvent ? "INTEGER" : "BIGINT";
    // The insert the table's standard "_I" makes, straight in the block (released when the writer
    // rests, so no day table stays in use); any other "_I" is called as for a single row.
    const std::string statement =
        HasStandardInsert(table)
            ? "INSERT INTO " + Quoted(table) + " " + kInsertColumns + " VALUES (?, ?, ?, ?, ?, ?, COALESCE(?, 0))"
            : "EXECUTE PROCEDURE " + Quoted(table + "_I") + " (?, ?, ?, ?, ?, ?, ?)";
    // Where passes are numbered, each block can carry the pass's number.
    const bool marks = Storage->KeepsWriteMarks();
    Batches.push_back(std::make_unique<mav::db::BatchExecutor>(
        *Transaction, statement,
        std::vector<std::string>{"INTEGER", valueType, valueType, "INTEGER", "TIMESTAMP", "TIMESTAMP", "BIGINT"}, size,
        marks ? TmavArcWriteMarker::PutStatement() : std::string(),
        marks ? TmavArcWriteMarker::PutTypes() : std::vector<std::string>{}));
    batch = Batches.back().get();
  }
  // The pass's number rides in the first block that can carry it. PendingMarker is cleared after
  // the block has succeeded: a failed block took the number back with it, and a later block or
  // EndCachePass still has to put it.
  const bool lead = PendingMarker && batch->HasLead();
  if (lead) batch->Lead({PendingMarker->Key(), PendingMark});
  try {
    for (int i = 0; i < size; ++i) {
      const TmavArcNoPeriodicDataRow& row = *rows[static_cast<size_t>(i)];
      batch->Int(row.IdPar);
      // Values are bound in the order of kInsertColumns, previous value before value. The default
      // branch serves the counter alone, as the logbook gets no OnWriteBatch.
      switch (TypeArc) {
        case taNoPeriodicAnalog: {
          const auto& r = static_cast<const TmavArcNoPeriodicAnalogDataRow&>(row);
          batch->Double(r.PrevValue).Double(r.Value).Int(r.Quality.Value);
          break;
        }
        case taEvent: {
          const auto& r = static_cast<const TmavArcEventDataRow&>(row);
          batch->Int(r.PrevValue).Int(r.Value).Int(r.Quality.Value);
          break;
        }
        default: {
          const auto& r = static_cast<const TmavArcNoPeriodicCounterDataRow&>(row);
          batch->Int(r.PrevValue).Int(r.Value).Int(r.Quality.Value);
          break;
        }
      }
      batch->DateTime(row.DateTime).DateTime(row.DateTimeW).Int(row.ClientId);
      batch->EndRow();  // the last row sends the block
    }
  } catch (const std::exception& e) {
    // One statement: none of its rows is in the table, nor the pass's number it led with.
    mav::DebugLog(e.what());
    return -1;
  }
  if (lead) PendingMarker = nullptr;
  // The rows are in the transaction by now, so a failure here is recorded and the count returned
  // all the same. Calling it a failed block would invite a second writing of rows already there.
  try {
    MarkReserve(day);
  } catch (const std::exception& e) {
    RecordError(e.what());
  }
  return size;
}

// Tells whether the table's insert procedure does nothing beyond the plain insert, so that a block
// may bypass it. The trimmed source has to match exactly, 7 input parameters have to share type
// and scale with the columns of their names, and 7 has to be the number of all parameters, which
// rules out outputs. An altered procedure goes on being called. The answer is kept for the latest
// table asked about.
bool TmavArcNoPeriodicArc::HasStandardInsert(const std::string& table) {
  if (table == StandardInsertTable) return StandardInsert;
  // The source the table makers give "_I", and its parameters of the columns' own types.
  const std::string source = std::string("BEGIN EXECUTE STATEMENT ('INSERT INTO ") + Quoted(table) + " " +
                             kInsertColumns +
                             " VALUES (?, ?, ?, ?, ?, ?, ?)') (:\"IdParBook\", :\"PrevValue\", :\"Value\", "
                             ":\"Quality\", :\"DateTime\", :\"DateTimeW\", COALESCE(:\"ClientId\", 0)); END";
  bool standard = false;
  try {
    mav::db::Query* query = Storage->getQuery(Transaction.get());
    query->Prepare("SELECT TRIM(CAST(RDB$PROCEDURE_SOURCE AS VARCHAR(8000))), (SELECT COUNT(*) FROM "
                   "RDB$PROCEDURE_PARAMETERS PP JOIN RDB$FIELDS PF ON PF.RDB$FIELD_NAME = PP.RDB$FIELD_SOURCE "
                   "JOIN RDB$RELATION_FIELDS RF ON RF.RDB$RELATION_NAME = :T AND RF.RDB$FIELD_NAME = PP.RDB$PARAMETER_NAME "
                   "JOIN RDB$FIELDS CF ON CF.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                   "WHERE PP.RDB$PROCEDURE_NAME = P.RDB$PROCEDURE_NAME AND PP.RDB$PARAMETER_TYPE = 0 "
                   "AND PF.RDB$FIELD_TYPE = CF.RDB$FIELD_TYPE AND PF.RDB$FIELD_SCALE = CF.RDB$FIELD_SCALE), "
                   "(SELECT COUNT(*) FROM RDB$PROCEDURE_PARAMETERS PP WHERE PP.RDB$PROCEDURE_NAME = P.RDB$PROCEDURE_NAME) "
                   "FROM RDB$PROCEDURES P WHERE P.RDB$PROCEDURE_NAME = :P");
    query->ParamByName("T").SetString(table);
    query->ParamByName("P").SetString(table + "_I");
    query->Execute();
    if (query->Fetch())
      standard = query->Fields(0).AsString() == source && query->Fields(1).AsInt() == 7 && query->Fields(2).AsInt() == 7;
    query->Close();
  } catch (const std::exception& e) {
    mav::DebugLog(e.what());
    return false;  // asked again next time
  }
  StandardInsertTable = table;
  StandardInsert = standard;
  return standard;
}

// Builds the row type that the cache's callback for TypeArc casts back to. Event and counter
// values are narrowed from 64 bits without loss, as the AddRecord methods widened them from
// uint16_t and uint32_t. A logbook archive gets null, which CacheRow answers with R::Write.
std::unique_ptr<TmavArcNoPeriodicDataRow> TmavArcNoPeriodicArc::MakeRow(
    int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue, TmavArcNoPeriodicValue Value,
    TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId) const {
  switch (TypeArc) {
    case taEvent:
      return std::make_unique<TmavArcEventDataRow>(0, IdPar, DateTime, static_cast<uint16_t>(PrevValue.Int),
                                                   static_cast<uint16_t>(Value.Int), static_cast<uint16_t>(Value.Int),
                                                   Quality, DateTimeW, ClientId);
    case taNoPeriodicAnalog:
      return std::make_unique<TmavArcNoPeriodicAnalogDataRow>(0, IdPar, DateTime, PrevValue.Real, Value.Real, Quality,
                                                              DateTimeW, ClientId);
    case taNoPeriodicCounter:
      return std::make_unique<TmavArcNoPeriodicCounterDataRow>(0, IdPar, DateTime,
                                                               static_cast<uint32_t>(PrevValue.Int),
                                                               static_cast<uint32_t>(Value.Int), Quality, DateTimeW,
                                                               ClientId);
    default:
      return nullptr;
  }
}

// refused counts a streak of rows turned away by a full cache. The first refusal is recorded, the
// following ones are silent, and the next row accepted records the total and resets the count, so
// 5 refused rows in a row give two messages.
int32_t TmavArcNoPeriodicArc::CacheRow(TmavArcListNoPeriodicCachedWrite& cache,
                                       TmavArcWriteNoPeriodicDataThread* writer, int& refused,
                                       std::unique_ptr<TmavArcNoPeriodicDataRow> row) {
  if (!row) return R::Write;
  if (cache.getCount() >= Storage->CountRecordBufferOverflow + CacheGrace) {
    // The records already taken stay; the new one is refused.
    if (refused++ == 0)
      RecordError("Кэш записи архива \"" + Name + "\" переполнен (" + std::to_string(cache.getCount()) +
                  " записей): новые записи отвергаются");
    return R::OverflowNoPeriodic;
  }
  if (refused != 0) {
    RecordError("Кэш записи архива \"" + Name + "\" отверг записей при переполнении: " + std::to_string(refused));
    refused = 0;
  }
  // Added before the writer is woken, which could otherwise find the cache empty. Without a writer
  // the row waits for a pass started elsewhere, as by RestoreConnect.
  cache.Add(std::move(row));
  if (writer) writer->Signal();
  return R::Ok;
}

void TmavArcNoPeriodicArc::RestoreConnect() {
  TmavArcBase::Commit();
  if (!Storage || !IsWriteData) return;
  // The rows kept while the connection was lost go now: by the writers, or by one pass each when
  // writing synchronously.
  if (WriteThread) {
    if (CachedWrite->getCount() != 0) WriteThread->Signal();
    if (WriteThreadA && CachedWriteA->getCount() != 0) WriteThreadA->Signal();
    return;
  }
  WriteCachedData(true);
  WriteCachedDataA(true);
}

// With asynchronous writing the transaction belongs to the passes, so a caller's Commit answers
// true and does nothing, and StartTransaction and Rollback are ignored; otherwise a caller could
// cut a pass in two. StopWriteData and RestoreConnect call the base class directly to get a real
// commit. After one, the archive's own rows no longer stand in the way of the pending index.
bool TmavArcNoPeriodicArc::Commit() {
  if (Storage && Storage->IsAsyncWriteData) return true;
  if (!TmavArcBase::Commit()) return false;
  if (!Transaction->Active()) CreatePendingIndex();
  return true;
}

void TmavArcNoPeriodicArc::StartTransaction(int kind) {
  if (Storage && Storage->IsAsyncWriteData) return;
  TmavArcBase::StartTransaction(kind);
}

void TmavArcNoPeriodicArc::Rollback() {
  if (Storage && Storage->IsAsyncWriteData) return;
  TmavArcBase::Rollback();
}

void TmavArcNoPeriodicArc::RecordError(const std::string& text) {
  if (Storage) Storage->RecordError(text);
}

// Callers use the result as a condition, which works as long as R::Ok is zero. A record from
// AddRecordEvent passes this twice: first up front, so that a refusal returns before the journal,
// then in AddRecordData, which the variants with a trailing underscore enter directly.
int32_t TmavArcNoPeriodicArc::RefuseUnplaceable(TDateTime DateTime, const TmavArcNoPeriodicValue& PrevValue,
                                                const TmavArcNoPeriodicValue& Value) {
  if ((PrevValue.IsReal && !std::isfinite(PrevValue.Real)) || (Value.IsReal && !std::isfinite(Value.Real))) {
    RecordError(kNotANumber);
    return R::NotFinite;
  }
  if (!mavArcIsDateNameable(DateTime)) {
    RecordError(kNoDayTable);
    return R::OutOfWindow;
  }
  return R::Ok;
}

// The caller keeps the answer and hands it to RollbackOwn: it says who owns the transaction. A
// write that joined an open one leaves commit and rollback to whoever opened it.
bool TmavArcNoPeriodicArc::StartOwn(const char* params) {
  if (Transaction->Active()) return false;
  Transaction->StartWithParams(params);
  return true;
}

void TmavArcNoPeriodicArc::RollbackOwn(bool startedHere) {
  if (!startedHere || !Transaction->Active()) return;
  // A failed rollback is logged and goes no further, as the callers are already handling another
  // error.
  try {
    Transaction->Rollback();
  } catch (const std::exception& e) {
    mav::DebugLog(e.what());
  }
}

void TmavArcNoPeriodicArc::MarkReserve(TDateTime date) {
  if (Storage->getConfigStorage()->getRsrvIsBuild())
    getListRsrvModified()->SetRsrvLastModified(std::trunc(date), true);
}

// ---------------------------------------------------------------------------------------------
// Tables

std::string TmavArcNoPeriodicArc::GetNameTable(TDateTime date, bool isA) {
  // With NameTable X, 5 March 2024 gives mavD_X_05_03_24, and the A table of that day the same
  // with an A at the end. EnsureTable and MakeTable look tables up by this name, so the pattern
  // has to match the tables already in the database.
  return "mavD_" + get_TypeArc()->NameTable + "_" + mav::FormatDateTime("dd_mm_yy", date) + (isA ? "A" : "");
}

std::string TmavArcNoPeriodicArc::getStrPeriod() { return mavArcGetStrPeriod(tpNone, 0); }

// Rebuilds both lists when either is marked modified; one pass over the storage's book fills the
// two, so their flags are cleared together. Sorting is off while they are filled and back on
// before use, since GetTablePrevA walks the A tables in order of date.
TmavArcListTables* TmavArcNoPeriodicArc::getListTables() {
  if (!ListTables) ListTables = std::make_unique<TmavArcListTables>(Storage, true);
  if (!ListTablesA) ListTablesA = std::make_unique<TmavArcListTables>(Storage, true);
  if (ListTables->Modified || ListTablesA->Modified) {
    ListTables->SetSorted(false);
    ListTablesA->SetSorted(false);
    ListTables->Clear();
    ListTablesA->Clear();
    if (Storage) {
      // Copies: the storage's book frees its tables when it reloads.
      TmavArcListTables* book = Storage->getListTables();
      for (int i = 0; i < book->getCount(); ++i) {
        TmavArcTable* table = book->Get(i);
        try {
          if (table->getEnumTypeArc() != TypeArc) continue;
          (table->getIsA() ? ListTablesA : ListTables)->Add(new TmavArcTable(table->Name, table->getDate(), Storage));
        } catch (const std::exception&) {
          // A table of no known type belongs to no archive.
        }
      }
    }
    ListTables->SetSorted(true);
    ListTablesA->SetSorted(true);
    ListTables->Modified = false;
    ListTablesA->Modified = false;
  }
  return ListTables.get();
}

TmavArcListTables* TmavArcNoPeriodicArc::getListTablesA() {
  getListTables();
  return ListTablesA.get();
}

// Looks for the A table of the date's own day and, failing that, for the nearest earlier one,
// walking back from the index the lookup left. Null when there is no A table that early.
TmavArcTable* TmavArcNoPeriodicArc::GetTablePrevA(TDateTime date) {
  TmavArcListTables* tables = getListTablesA();
  if (tables->getCount() == 0) return nullptr;
  int index = 0;
  if (TmavArcTable* table = tables->GetTableOverDate(std::trunc(date), index)) return table;
  for (int i = index - 1; i >= 0; --i)
    if (tables->Get(i)->getDate() < date) return tables->Get(i);
  return nullptr;
}

// Adds the A table that belongs to the start of the range. A sorted list finds its place for it;
// in an unsorted one it goes to the front, ahead of the day tables.
void TmavArcNoPeriodicArc::FillStringListTables(mavListTemplate2::TmavListTemplate2<TmavArcTable>& out,
                                                TmavArcListTables& tables, TDateTime from, TDateTime to) {
  TmavArcBase::FillStringListTables(out, tables, from, to);
  if (TmavArcTable* table = GetTablePrevA(from)) {
    if (out.getSorted()) out.Add(table);
    else out.Insert(0, table);
  }
}

bool TmavArcNoPeriodicArc::CreateTableDDL(TDateTime date) { return MakeTable(date, false); }

// Runs the type's DDL template for a day and answers whether the table can be used. With complete
// set, the script also runs for a table already listed, to add missing parts. A new table is
// judged by whether it shows up in the reloaded list and not by the outcome of the statement,
// because another program may have made it first.
bool TmavArcNoPeriodicArc::MakeTable(TDateTime date, bool complete) {
  if (!Storage) return false;
  try {
    const std::string name = GetNameTable(date, false);
    // Made meanwhile (by us or another program): nothing to do, unless it is to be completed.
    const bool listed = getListTables()->GetTableOverName(name) != nullptr;
    if (listed && !complete) return true;
    std::vector<std::string> args{name};
    switch (TypeArc) {
      case taEvent:
      case taNoPeriodicAnalog:
      case taNoPeriodicCounter:
        // Minor version 1 gets a blank as a second argument, for a template with one more %s.
        if (Storage->MinorVersion == 1) args.push_back(" ");
        break;
      case taLogBookOG:
        break;
      default:
        throw mav::Exception("Несоответствующий тип архива");
    }
    std::string ddl;
    if (!IsPlainName(name) || !mavArcFormatTemplate(get_TypeArc()->CreateTableDDL, args, ddl))
      throw mav::Exception(kCreateTableError + name);

    // A transaction of its own: the table has to be committed before rows go into it, and the
    // archive's Transaction may hold rows of a pass that a failed DDL must not take back.
    mav::db::Transaction tr(*Storage->GetIBDatabase());
    // Another writer making the same table at the same moment (a new day) makes the first try fail
    // at once; the next ones wait for it and then complete what is missing.
    for (int attempt = 0; attempt < kCreateTableTries; ++attempt) {
      try {
        tr.StartWithParams(attempt == 0 ? mavArcTRParamsWriteNoWait : mavArcTRParamsWriteWait);
        mav::db::Query* query = Storage->getQuery(&tr);
        query->Prepare(ddl, false);
        query->Execute();
        query->Close();
        tr.Commit();
        break;
      } catch (const std::exception& e) {
        // The statement's own failure is judged by the table list below.
        mav::DebugLog(ddl + ": " + e.what());
        if (tr.Active()) tr.Rollback();
      }
    }
    CompletedTables.insert(name);
    if (listed) return true;
    // The storage's book is reloaded before the archive's lists are used again, since those are
    // copied from it and the check below searches the copies.
    Storage->getListTables()->SetEventModified(&tr);
    Storage->getListTables()->Reload();
    DoModifiedListTables();
    if (!getListTables()->GetTableOverName(name)) throw mav::Exception(kCreateTableError + name);

    // The previous day is complete now: it gets its parameter index. Rows of that day not yet
    // committed by this archive would keep the index from being made: then it waits for the commit.
    PendingIndexTable = GetNameTable(date - 1, false);
    // Making the table of 6 March thus sets up the index of 5 March. With no transaction open it
    // is made now, within a pass by EndCachePass.
    if (!Transaction->Active()) CreatePendingIndex();
    return true;
  } catch (const std::exception& e) {
    RecordError(e.what());
    return false;
  }
}

// The name is taken out before the attempt, so a table gets one try and an index that exists
// already is not asked for at each commit. The separate transaction does not wait for locks, and a
// failure stays without effect on the caller's rows.
void TmavArcNoPeriodicArc::CreatePendingIndex() {
  if (PendingIndexTable.empty() || !Storage) return;
  const std::string table = std::move(PendingIndexTable);
  PendingIndexTable.clear();
  mav::db::Transaction trIndex(*Storage->GetIBDatabase());
  try {
    trIndex.StartWithParams(mavArcTRParamsWriteNoWait);
    mav::db::Query* query = Storage->getQuery(&trIndex);
    query->Prepare("CREATE INDEX " + Quoted(table + "_IDX2") + " ON " + Quoted(table) + " (\"IdParBook\")", false);
    query->Execute();
    query->Close();
    trIndex.Commit();
  } catch (const std::exception&) {
    // No such table, or the index is there already.
    try {
      if (trIndex.Active()) trIndex.Rollback();
    } catch (...) {
      // Nothing was made to undo.
    }
  }
}

// Three cases: an unlisted table is made, one this object has already run through the maker is
// used as it is, and a listed one met for the first time is completed. name is filled in even when
// the call fails.
bool TmavArcNoPeriodicArc::EnsureTable(TDateTime date, std::string& name) {
  name = GetNameTable(date, false);
  if (!getListTables()->GetTableOverName(name)) return MakeTable(date, false);
  if (CompletedTables.count(name)) return true;
  // A writer that died while making the table can have left it without its insert procedure or
  // trigger: the maker, run once per table before the first write, adds only what is missing.
  return MakeTable(date, true);
}

// ---------------------------------------------------------------------------------------------
// Values

int32_t TmavArcNoPeriodicArc::CheckDateTime(TDateTime DateTime) const {
  const TDateTime now = mav::Now();
  // With NumberMissingDay 3 and now at day 100.5, firstDay is 97: times before 96 or after 101.5
  // are out of the window, which leaves a day of tolerance at both ends. With NumberMissingDay 0
  // the lower limit is -1 and there is no upper one.
  const TDateTime firstDay = NumberMissingDay == 0 ? 0 : std::trunc(now) - NumberMissingDay;
  if (DateTime < firstDay - 1) return R::OutOfWindow;
  if (NumberMissingDay != 0 && DateTime > now + 1) return R::OutOfWindow;
  return R::Ok;
}

// The positions have to match the placeholders ExecuteInsert writes. Minor version 1 has a
// procedure of four parameters, so the previous value, DateTimeW and the client are left out
// there. IsReal picks the binding, which lets one routine serve analogs and whole numbers.
void TmavArcNoPeriodicArc::BindInsert(mav::db::Query& query, int32_t IdPar, TDateTime DateTime,
                                      TmavArcNoPeriodicValue PrevValue, TmavArcNoPeriodicValue Value,
                                      TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId) {
  auto bind = [&](int index, const TmavArcNoPeriodicValue& v) {
    if (v.IsReal) query.Params(index).SetDouble(v.Real);
    else query.Params(index).SetInt(v.Int);
  };
  query.Params(0).SetInt(IdPar);
  if (Storage->MinorVersion == 1) {
    bind(1, Value);
    query.Params(2).SetInt(Quality.Value);
    query.Params(3).SetDateTime(DateTime);
    return;
  }
  bind(1, PrevValue);
  bind(2, Value);
  query.Params(3).SetInt(Quality.Value);
  query.Params(4).SetDateTime(DateTime);
  query.Params(5).SetDateTime(DateTimeW);
  query.Params(6).SetInt(ClientId);
}

void TmavArcNoPeriodicArc::ExecuteInsert(const std::string& Table, int32_t IdPar, TDateTime DateTime,
                                         TmavArcNoPeriodicValue PrevValue, TmavArcNoPeriodicValue Value,
                                         TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId) {
  mav::db::Query* query = Storage->getQuery(Transaction.get());
  query->Prepare("EXECUTE PROCEDURE " + Quoted(Table + "_I") +
                     (Storage->MinorVersion == 1 ? " (?, ?, ?, ?)" : " (?, ?, ?, ?, ?, ?, ?)"),
                 false);
  BindInsert(*query, IdPar, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId);
  query->Execute();
  query->Close();
}

// Copies a record into the A tables of the days after its own, up to two days past today. For a
// record of day 100 written on day 101 these are days 101 to 103; days without an A table are
// skipped. The copies share the transaction of the row itself and are saved or lost with it.
void TmavArcNoPeriodicArc::AddRecordAForNextDay(int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue,
                                                TmavArcNoPeriodicValue Value, TmavOPCQuality Quality,
                                                TDateTime DateTimeW, uint32_t ClientId) {
  TmavArcListTables* tables = getListTablesA();
  if (tables->getCount() == 0) return;
  const int64_t last = static_cast<int64_t>(std::trunc(mav::Now())) + 2;
  for (int64_t day = static_cast<int64_t>(std::trunc(DateTime)) + 1; day <= last; ++day) {
    const std::string name = GetNameTable(static_cast<TDateTime>(day), true);
    if (!tables->GetTableOverName(name)) continue;
    ExecuteInsert(name, IdPar, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId);
  }
}

// Writes one record now, in a transaction of its own or in one already open. In the second case
// R::Ok means the row is in that transaction, not that it is saved. The table is settled before
// the transaction starts, so a failure there leaves nothing to roll back.
int32_t TmavArcNoPeriodicArc::AddRecordDataToWrite(int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue,
                                                   TmavArcNoPeriodicValue Value, TmavOPCQuality Quality,
                                                   TDateTime DateTimeW, uint32_t ClientId) {
  if (!Storage) return R::Write;
  if (!IsWriteData) return R::NotWriting;
  bool startedHere = false;
  try {
    std::string name;
    if (!EnsureTable(DateTime, name)) return R::NoTable;
    // Asked before StartOwn, after which Active would be true. A write that joins an open
    // transaction puts no number, as it does not commit either.
    const bool marks = !Transaction->Active() && Storage->KeepsWriteMarks();
    startedHere = StartOwn(mavArcTRParamsWriteWait);
    ExecuteInsert(name, IdPar, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId);
    MarkReserve(DateTime);
    if (Storage->GuidProgram != mavArcGuidModel)
      AddRecordAForNextDay(IdPar, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId);
    if (startedHere && !CommitSingleWrite(marks ? WriteMarker->Put(*Transaction) : 0)) return R::Write;
    return R::Ok;
  } catch (const std::exception& e) {
    // Only a transaction of this call goes back: a caller's keeps the records it was told took.
    RollbackOwn(startedHere);
    RecordError(e.what());
    return R::Write;
  }
}

// The common way in for events, analogs and counters. An asynchronous storage only queues the
// record, so R::Ok there means queued, and a row dropped later is told through DrainCache's error
// record, not to this caller. A synchronous storage writes at once and returns the outcome.
int32_t TmavArcNoPeriodicArc::AddRecordData(TmavArcEnumTypeArc Kind, int32_t IdPar, TDateTime DateTime,
                                            TmavArcNoPeriodicValue PrevValue, TmavArcNoPeriodicValue Value,
                                            TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check,
                                            bool FromJournal) {
  if (Kind != TypeArc) {
    RecordError(kKindMismatch);
    return R::Fail;
  }
  if (const int32_t refused = RefuseUnplaceable(DateTime, PrevValue, Value)) return refused;
  if (Check) {
    const int32_t window = CheckDateTime(DateTime);
    if (window != R::Ok) return window;
  }
  if (Storage && Storage->IsAsyncWriteData) {
    if (!IsWriteData || !WriteThread) return R::NotWriting;
    return CacheRow(*CachedWrite, WriteThread.get(), RefusedCount,
                    MakeRow(IdPar, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId));
  }
  const int32_t result = AddRecordDataToWrite(IdPar, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId);
  // When the connection is lost, the record is queued for RestoreConnect unless FromJournal is
  // set. The caller still gets the write's failure although the row is kept; a full cache changes
  // the answer to OverflowNoPeriodic, which also keeps the record out of the journal.
  if (result >= 0 || FromJournal || !Storage || !Storage->IsLostConnect) return result;
  // Kept for the writing after the connection is back.
  const int32_t cached =
      CacheRow(*CachedWrite, nullptr, RefusedCount, MakeRow(IdPar, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId));
  return cached == R::OverflowNoPeriodic ? cached : result;
}

// Writes or queues the record and then journals it. Failed writes (Write, NoTable) are journalled
// too; refusals are not, nor are records with FromJournal set, which would otherwise be entered
// again. A failing journal is recorded and does not change the result. The analog and counter
// versions below take the same steps.
int32_t TmavArcNoPeriodicArc::AddRecordEvent(TmavArcPar* Par, TDateTime DateTime, uint16_t PrevValue, uint16_t Value,
                                             TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check,
                                             bool FromJournal) {
  if (!Par) return R::NoPar;
  if (const int32_t refused = RefuseUnplaceable(DateTime, TmavArcNoPeriodicValue::Of(int64_t{PrevValue}),
                                                TmavArcNoPeriodicValue::Of(int64_t{Value})))
    return refused;
  const int32_t result =
      AddRecordData(taEvent, Par->Id, DateTime, TmavArcNoPeriodicValue::Of(int64_t{PrevValue}),
                    TmavArcNoPeriodicValue::Of(int64_t{Value}), Quality, DateTimeW, ClientId, Check, FromJournal);
  if (!FromJournal && !IsRefusal(result) && Storage->syncIsBuild()) {
    try {
      Storage->swapData()->writeEvent(Par->Code, Par->IdTaskBook, DateTime, Value, Quality.Value);
    } catch (const std::exception& e) {
      RecordError(e.what());
    }
  }
  return result;
}

int32_t TmavArcNoPeriodicArc::AddRecordAnalog(TmavArcPar* Par, TDateTime DateTime, double PrevValue, double Value,
                                              TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                                              bool Check, bool FromJournal) {
  if (!Par) return R::NoPar;
  // This early return matters for analogs: IsRefusal does not list NotFinite, so without it a NaN
  // or infinite value would go on to the journal.
  if (const int32_t refused =
          RefuseUnplaceable(DateTime, TmavArcNoPeriodicValue::Of(PrevValue), TmavArcNoPeriodicValue::Of(Value)))
    return refused;
  const int32_t result =
      AddRecordData(taNoPeriodicAnalog, Par->Id, DateTime, TmavArcNoPeriodicValue::Of(PrevValue),
                    TmavArcNoPeriodicValue::Of(Value), Quality, DateTimeW, ClientId, Check, FromJournal);
  if (!FromJournal && !IsRefusal(result) && Storage->syncIsBuild()) {
    try {
      Storage->swapData()->writeNoPeriodicAnalog(Par->Code, Par->IdTaskBook, DateTime, Value, Quality.Value);
    } catch (const std::exception& e) {
      RecordError(e.what());
    }
  }
  return result;
}

int32_t TmavArcNoPeriodicArc::AddRecordCounter(TmavArcPar* Par, TDateTime DateTime, uint32_t PrevValue, uint32_t Value,
                                               TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                                               bool Check, bool FromJournal) {
  if (!Par) return R::NoPar;
  if (const int32_t refused = RefuseUnplaceable(DateTime, TmavArcNoPeriodicValue::Of(int64_t{PrevValue}),
                                                TmavArcNoPeriodicValue::Of(int64_t{Value})))
    return refused;
  const int32_t result =
      AddRecordData(taNoPeriodicCounter, Par->Id, DateTime, TmavArcNoPeriodicValue::Of(int64_t{PrevValue}),
                    TmavArcNoPeriodicValue::Of(int64_t{Value}), Quality, DateTimeW, ClientId, Check, FromJournal);
  if (!FromJournal && !IsRefusal(result) && Storage->syncIsBuild()) {
    try {
      Storage->swapData()->writeNoPeriodicCounter(Par->Code, Par->IdTaskBook, DateTime, Value, Quality.Value);
    } catch (const std::exception& e) {
      RecordError(e.what());
    }
  }
  return result;
}

// The id is looked up in the storage's parameter list, and an unknown one ends as R::NoPar with
// nothing written or journalled.
int32_t TmavArcNoPeriodicArc::AddRecordEvent(int32_t IdPar, TDateTime DateTime, uint16_t PrevValue, uint16_t Value,
                                             TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                                             bool Check) {
  TmavArcPar* par = Storage ? Storage->getListPar()->GetParOverId(IdPar) : nullptr;
  if (!par) return R::NoPar;
  return AddRecordEvent(par, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId, Check, false);
}

int32_t TmavArcNoPeriodicArc::AddRecordAnalog(int32_t IdPar, TDateTime DateTime, double PrevValue, double Value,
                                              TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                                              bool Check) {
  TmavArcPar* par = Storage ? Storage->getListPar()->GetParOverId(IdPar) : nullptr;
  if (!par) return R::NoPar;
  return AddRecordAnalog(par, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId, Check, false);
}

int32_t TmavArcNoPeriodicArc::AddRecordCounter(int32_t IdPar, TDateTime DateTime, uint32_t PrevValue, uint32_t Value,
                                               TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                                               bool Check) {
  TmavArcPar* par = Storage ? Storage->getListPar()->GetParOverId(IdPar) : nullptr;
  if (!par) return R::NoPar;
  return AddRecordCounter(par, DateTime, PrevValue, Value, Quality, DateTimeW, ClientId, Check, false);
}

// Goes straight to AddRecordData: the id is not checked against the parameter list, and nothing is
// journalled, as the journal entry is made from the parameter's code and task book. The analog and
// counter forms below do the same.
int32_t TmavArcNoPeriodicArc::AddRecordEvent_(int32_t IdPar, TDateTime DateTime, uint16_t PrevValue, uint16_t Value,
                                              TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                                              bool Check) {
  return AddRecordData(taEvent, IdPar, DateTime, TmavArcNoPeriodicValue::Of(int64_t{PrevValue}),
                       TmavArcNoPeriodicValue::Of(int64_t{Value}), Quality, DateTimeW, ClientId, Check, false);
}

int32_t TmavArcNoPeriodicArc::AddRecordAnalog_(int32_t IdPar, TDateTime DateTime, double PrevValue, double Value,
                                               TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                                               bool Check) {
  return AddRecordData(taNoPeriodicAnalog, IdPar, DateTime, TmavArcNoPeriodicValue::Of(PrevValue),
                       TmavArcNoPeriodicValue::Of(Value), Quality, DateTimeW, ClientId, Check, false);
}

int32_t TmavArcNoPeriodicArc::AddRecordCounter_(int32_t IdPar, TDateTime DateTime, uint32_t PrevValue, uint32_t Value,
                                                TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                                                bool Check) {
  return AddRecordData(taNoPeriodicCounter, IdPar, DateTime, TmavArcNoPeriodicValue::Of(int64_t{PrevValue}),
                       TmavArcNoPeriodicValue::Of(int64_t{Value}), Quality, DateTimeW, ClientId, Check, false);
}

// The way out of the cache. Kind, window and journal were dealt with when the record came in, so
// the row goes directly to the write. The window is not tested again, and a record that waited
// through a long loss of connection is still stored.
int32_t TmavArcNoPeriodicArc::AddRecordEventCashed(const TmavArcEventDataRow& Row) {
  return AddRecordDataToWrite(Row.IdPar, Row.DateTime, TmavArcNoPeriodicValue::Of(int64_t{Row.PrevValue}),
                              TmavArcNoPeriodicValue::Of(int64_t{Row.Value}), Row.Quality, Row.DateTimeW,
                              Row.ClientId);
}

int32_t TmavArcNoPeriodicArc::AddRecordAnalogCashed(const TmavArcNoPeriodicAnalogDataRow& Row) {
  return AddRecordDataToWrite(Row.IdPar, Row.DateTime, TmavArcNoPeriodicValue::Of(Row.PrevValue),
                              TmavArcNoPeriodicValue::Of(Row.Value), Row.Quality, Row.DateTimeW, Row.ClientId);
}

int32_t TmavArcNoPeriodicArc::AddRecordCounterCashed(const TmavArcNoPeriodicCounterDataRow& Row) {
  return AddRecordDataToWrite(Row.IdPar, Row.DateTime, TmavArcNoPeriodicValue::Of(int64_t{Row.PrevValue}),
                              TmavArcNoPeriodicValue::Of(int64_t{Row.Value}), Row.Quality, Row.DateTimeW,
                              Row.ClientId);
}

// ---------------------------------------------------------------------------------------------
// Arrays

bool TmavArcNoPeriodicArc::ArraysAgree(const mav::VariantArray* arrays[7], const char* message) {
  // The first array sets the bounds and the other six must share them, because the callers use one
  // index for all seven. The loop ends at the first array that differs.
  bool agree = arrays[0]->IsArray();
  for (int i = 1; agree && i < 7; ++i)
    agree = arrays[i]->IsArray() && arrays[i]->LowBound() == arrays[0]->LowBound() &&
            arrays[i]->HighBound() == arrays[0]->HighBound();
  if (!agree) RecordError(message);
  return agree;
}

// Elements are written one by one, and a failed one neither stops the loop nor undoes the others.
// The answer is the first result other than R::Ok: Ok, NoPar, Ok, Write gives NoPar, with the
// third element stored all the same. Bounds that span no element give R::Ok.
int32_t TmavArcNoPeriodicArc::AddRecordEventArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                                                  const mav::VariantArray& PrevValues, const mav::VariantArray& Values,
                                                  const mav::VariantArray& Qualities,
                                                  const mav::VariantArray& DateTimesW,
                                                  const mav::VariantArray& ClientIds, bool Check) {
  const mav::VariantArray* arrays[7] = {&IdPars, &DateTimes, &PrevValues, &Values, &Qualities, &DateTimesW, &ClientIds};
  if (!ArraysAgree(arrays, "Не согласованный размер массивов при записи событий")) return R::Write;
  int32_t first = R::Ok;
  for (int32_t i = IdPars.LowBound(); i <= IdPars.HighBound(); ++i) {
    ArrayRow row;
    int64_t prev = 0, value = 0;
    int32_t result = R::Write;
    // An element that cannot be read or is out of range keeps R::Write for its index. Values from
    // -32768 to 65535 are taken, so signed 16-bit input keeps its bits: -1 is stored as 65535.
    if (ReadCommon(i, IdPars, DateTimes, Qualities, DateTimesW, ClientIds, row) &&
        ElementToInt(PrevValues.Get(i), std::numeric_limits<int16_t>::min(), std::numeric_limits<uint16_t>::max(),
                     prev) &&
        ElementToInt(Values.Get(i), std::numeric_limits<int16_t>::min(), std::numeric_limits<uint16_t>::max(), value))
      result = AddRecordEvent(row.IdPar, row.DateTime, static_cast<uint16_t>(prev), static_cast<uint16_t>(value),
                              TmavOPCQuality(row.Quality), row.DateTimeW, row.ClientId, Check);
    if (first == R::Ok) first = result;
  }
  return first;
}

int32_t TmavArcNoPeriodicArc::AddRecordAnalogArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                                                   const mav::VariantArray& PrevValues, const mav::VariantArray& Values,
                                                   const mav::VariantArray& Qualities,
                                                   const mav::VariantArray& DateTimesW,
                                                   const mav::VariantArray& ClientIds, bool Check) {
  const mav::VariantArray* arrays[7] = {&IdPars, &DateTimes, &PrevValues, &Values, &Qualities, &DateTimesW, &ClientIds};
  if (!ArraysAgree(arrays, "Не согласованный размер массивов при записи непериодичных аналогов")) return R::Write;
  int32_t first = R::Ok;
  for (int32_t i = IdPars.LowBound(); i <= IdPars.HighBound(); ++i) {
    ArrayRow row;
    double prev = 0, value = 0;
    int32_t result = R::Write;
    // ElementToDouble already turns away NaN and infinity, so such an element ends as R::Write
    // here and not as NotFinite.
    if (ReadCommon(i, IdPars, DateTimes, Qualities, DateTimesW, ClientIds, row) &&
        ElementToDouble(PrevValues.Get(i), prev) && ElementToDouble(Values.Get(i), value))
      result = AddRecordAnalog(row.IdPar, row.DateTime, prev, value, TmavOPCQuality(row.Quality), row.DateTimeW,
                               row.ClientId, Check);
    if (first == R::Ok) first = result;
  }
  return first;
}

int32_t TmavArcNoPeriodicArc::AddRecordCounterArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                                                    const mav::VariantArray& PrevValues,
                                                    const mav::VariantArray& Values, const mav::VariantArray& Qualities,
                                                    const mav::VariantArray& DateTimesW,
                                                    const mav::VariantArray& ClientIds, bool Check) {
  const mav::VariantArray* arrays[7] = {&IdPars, &DateTimes, &PrevValues, &Values, &Qualities, &DateTimesW, &ClientIds};
  if (!ArraysAgree(arrays, "Не согласованный размер массивов при записи непериодичных счётчиков")) return R::Write;
  int32_t first = R::Ok;
  for (int32_t i = IdPars.LowBound(); i <= IdPars.HighBound(); ++i) {
    ArrayRow row;
    int64_t prev = 0, value = 0;
    int32_t result = R::Write;
    if (ReadCommon(i, IdPars, DateTimes, Qualities, DateTimesW, ClientIds, row) &&
        ElementToInt(PrevValues.Get(i), std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(),
                     prev) &&
        ElementToInt(Values.Get(i), std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(), value))
      result = AddRecordCounter(row.IdPar, row.DateTime, static_cast<uint32_t>(prev), static_cast<uint32_t>(value),
                                TmavOPCQuality(row.Quality), row.DateTimeW, row.ClientId, Check);
    if (first == R::Ok) first = result;
  }
  return first;
}

// ---------------------------------------------------------------------------------------------
// The operative logbook

int32_t TmavArcNoPeriodicArc::AddRecordLog(TmavArcLogOG& Record, bool Check, bool FromJournal) {
  // A new entry is written at once even with asynchronous writing, which lets the caller have its
  // Id back in Record. The cache is the fallback for a lost connection: a copy is queued,
  // Record.Id stays as it was, and the copy gets its id when it is written.
  int32_t result = R::Ok;
  if (TypeArc != taLogBookOG) {
    RecordError(kKindMismatch);
    result = R::Fail;
  } else if (!mavArcIsDateNameable(Record.DateTime)) {
    RecordError(kNoDayTable);
    result = R::OutOfWindow;
  } else if (Check) {
    result = CheckDateTime(Record.DateTime);
  }
  if (result == R::Ok) {
    result = AddRecordLogToWrite(Record);
    if (result < 0 && !FromJournal && Storage && Storage->IsLostConnect) {
      auto copy = std::make_unique<TmavArcLogOG>();
      copy->Assign(&Record);
      const int32_t cached = CacheRow(*CachedWrite, WriteThread.get(), RefusedCount, std::move(copy));
      // An overflow replaces the write error, so that IsRefusal below keeps an entry that is held
      // nowhere out of the journal.
      if (cached == R::OverflowNoPeriodic) result = cached;
    }
  }
  if (!FromJournal && !IsRefusal(result) && Storage && Storage->syncIsBuild()) {
    try {
      Storage->swapData()->writeAppendLogRecOG(Record.DateTime, Record.Kind, Record.Action, Record.Object, Record.Disp,
                                               Record.Comment, Record.Category, Record.OPCName);
    } catch (const std::exception& e) {
      RecordError(e.what());
    }
  }
  return result;
}

// Takes an id from the generator, then inserts the entry under it. A generator is not rolled back
// with its transaction, so a failed insert leaves a gap in the ids and not a repeat. The commit
// and its number work as in AddRecordDataToWrite.
int32_t TmavArcNoPeriodicArc::AddRecordLogToWrite(TmavArcLogOG& Record) {
  if (!Storage) return R::Write;
  if (!IsWriteData) return R::NotWriting;
  bool startedHere = false;
  try {
    std::string name;
    if (!EnsureTable(Record.DateTime, name)) return R::NoTable;
    const bool marks = !Transaction->Active() && Storage->KeepsWriteMarks();
    startedHere = StartOwn(mavArcTRParamsWriteNoWait);
    mav::db::Query* query = Storage->getQuery(Transaction.get());
    query->Prepare("SELECT GEN_ID(\"GEN_mavOG_ID\", 1) FROM RDB$DATABASE", false);
    query->Execute();
    MarkReserve(Record.DateTime);
    if (!query->Fetch()) throw mav::Exception("Ошибка получения уникального идентификатора");
    const int32_t id = query->FieldByName("GEN_ID").AsInt();
    query->Close();
    query->Prepare("INSERT INTO " + Quoted(name) +
                   " (\"Id\", \"DateTime\", \"Kind\", \"Action\", \"Object\", \"Disp\", \"Comment\", \"Category\", "
                   "\"OPCName\", \"ObjectId\", \"GroupId\", \"Value\") VALUES (:Id, :DateTime, :Kind, :Action, "
                   ":Object, :Disp, :Comment, :Category, :OPCName, :ObjectId, :GroupId, :Value)");
    query->ParamByName("Id").SetInt(id);
    query->ParamByName("DateTime").SetDateTime(Record.DateTime);
    query->ParamByName("Kind").SetInt(Record.Kind);
    query->ParamByName("Action").SetString(JoinLines(Record.Action));
    query->ParamByName("Object").SetString(JoinLines(Record.Object));
    query->ParamByName("Disp").SetString(JoinLines(Record.Disp));
    query->ParamByName("Comment").SetString(JoinLines(Record.Comment));
    query->ParamByName("Category").SetInt(Record.Category);
    query->ParamByName("OPCName").SetString(Record.OPCName);
    query->ParamByName("ObjectId").SetInt(Record.ObjectId);
    query->ParamByName("GroupId").SetInt(Record.GroupId);
    query->ParamByName("Value").SetInt(Record.Value);
    query->Execute();
    query->Close();
    if (startedHere && !CommitSingleWrite(marks ? WriteMarker->Put(*Transaction) : 0)) return R::Write;
    // Set after the commit, so a caller whose write failed is not left with an id that has no row.
    // In a transaction opened by someone else the id is given before the commit.
    Record.Id = id;
    return R::Ok;
  } catch (const std::exception& e) {
    RollbackOwn(startedHere);
    RecordError(e.what());
    return R::Write;
  }
}

// Queues the change in CachedWriteA while asynchronous writing runs; otherwise writes it at once
// and queues it if the connection is lost. The row is found by Record.Id, so Record needs the id
// that AddRecordLog gave.
int32_t TmavArcNoPeriodicArc::KvitRecordLog(const TmavArcLogOG& Record, bool /*Check*/, bool FromJournal) {
  int32_t result;
  if (TypeArc != taLogBookOG) {
    RecordError(kKindMismatch);
    result = R::Fail;
  } else if (Storage && Storage->IsAsyncWriteData && IsWriteData && WriteThreadA) {
    auto copy = std::make_unique<TmavArcLogOG>();
    copy->Assign(&Record);
    result = CacheRow(*CachedWriteA, WriteThreadA.get(), RefusedCountA, std::move(copy));
  } else {
    result = KvitRecordLogToWrite(Record);
    if (result < 0 && !FromJournal && Storage && Storage->IsLostConnect) {
      auto copy = std::make_unique<TmavArcLogOG>();
      copy->Assign(&Record);
      const int32_t cached = CacheRow(*CachedWriteA, WriteThreadA.get(), RefusedCountA, std::move(copy));
      if (cached == R::OverflowNoPeriodic) result = cached;
    }
  }
  // Wider than IsRefusal: each result but Fail is journalled, an overflow included. The journal
  // gets DateTime and OPCName to name the entry, not the Id.
  if (!FromJournal && result != R::Fail && Storage && Storage->syncIsBuild()) {
    try {
      Storage->swapData()->writeKvitLogRecOG(Record.DateTime, Record.OPCName, Record.KvitDateTime, Record.KvitDisp);
    } catch (const std::exception& e) {
      RecordError(e.what());
    }
  }
  return result;
}

// Unlike an insert, this does not make the day's table: without one there is no row to change, so
// its absence is an error. The commit carries no number, and a lost answer counts as a failure;
// running the same update again leaves the same row.
int32_t TmavArcNoPeriodicArc::KvitRecordLogToWrite(const TmavArcLogOG& Record) {
  if (!Storage) return R::Write;
  bool startedHere = false;
  try {
    const std::string name = GetNameTable(Record.DateTime, false);
    if (!getListTables()->GetTableOverName(name)) throw mav::Exception("Нет таблицы для изменения данных");
    startedHere = StartOwn(mavArcTRParamsWriteNoWait);
    mav::db::Query* query = Storage->getQuery(Transaction.get());
    query->Prepare("UPDATE " + Quoted(name) +
                   " SET \"Kvit\" = 1, \"KvitDateTime\" = :KvitDateTime, \"KvitDisp\" = :KvitDisp WHERE \"Id\" = :Id");
    query->ParamByName("KvitDateTime").SetDateTime(Record.KvitDateTime);
    query->ParamByName("KvitDisp").SetString(JoinLines(Record.KvitDisp));
    query->ParamByName("Id").SetInt(Record.Id);
    query->Execute();
    query->Close();
    MarkReserve(Record.DateTime);
    if (startedHere) Transaction->Commit();
    return R::Ok;
  } catch (const std::exception& e) {
    RollbackOwn(startedHere);
    RecordError(e.what());
    return R::Write;
  }
}

}  // namespace mavArc
