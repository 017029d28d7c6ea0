#include "hda/read_request.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <utility>

#include "hda/application.h"
#include "hda/gate_settings.h"
#include "hda/hda_time.h"
#include "platform/log.h"
#include "storage/arc_common.h"

namespace nsArch {

using mav::TDateTime;
using mav::com::E_FAIL;
using mav::com::S_FALSE;
using mav::com::S_OK;
using mav::com::Variant;
using namespace mav::hda;

uint32_t tReadPars::NewCancelId() {
  static std::atomic<uint32_t> next{0};
  uint32_t id = ++next;
  if (id == 0) id = ++next;
  return id;
}

uint32_t MaxReturnValues() {
  const int32_t most = nsApp::GateSetting("MaxReturnValues", 0);
  return most > 0 ? static_cast<uint32_t>(most) : kDefaultMaxReturnValues;
}

bool tValue::WasDelivered(TDateTime Time) const {
  return std::binary_search(DeliveredTimes.begin(), DeliveredTimes.end(), Time);
}

bool tValue::RememberRecordTime(TDateTime Time) {
  // Rows come in ascending time: most times go to the end.
  if (DeliveredTimes.empty() || DeliveredTimes.back() < Time) {
    DeliveredTimes.push_back(Time);
    return true;
  }
  const auto at = std::lower_bound(DeliveredTimes.begin(), DeliveredTimes.end(), Time);
  if (at != DeliveredTimes.end() && *at == Time) return false;
  DeliveredTimes.insert(at, Time);
  return true;
}

namespace {

// The shortest a period may last, in days: a month, quarter or year counts its shortest.
TDateTime ShortestPeriod(const tArchive& Archive) {
  const auto type = static_cast<mavArc::TmavArcEnumTypePeriod>(Archive.TypePeriod);
  switch (type) {
    case mavArc::tpMonth: return 28.0 * Archive.Period;
    case mavArc::tpQuartal: return 89.0 * Archive.Period;
    case mavArc::tpYear: return 365.0 * Archive.Period;
    default: return mavArc::mavArcGetPeriodInDateTime(type, Archive.Period);
  }
}

}  // namespace

uint64_t ValuesBound(const tReadPars& Request, uint64_t Generation) {
  std::vector<const tValue*> raw;
  for (const tValue& value : Request.Values)
    if (!value.Dropped && value.AttrId == 0 && value.Archive && value.Parameter &&
        value.Archive->Generation == Generation && value.Parameter->Generation == Generation)
      raw.push_back(&value);
  if (raw.empty()) return 0;
  const uint64_t share = std::max<uint64_t>(Request.MostValues / raw.size(), kLeastItemValues);
  uint64_t values = 0;
  for (const tValue* value : raw) {
    uint64_t most = share;
    const tArchive& archive = *value->Archive;
    if (archive.Kind == akPeriodicAnalog || archive.Kind == akPeriodicCounter) {
      // Times of the archive shift both ends alike: the span is the request's.
      TDateTime begin = nsSupHDA::UtcToLocal(Request.Start);
      if (Request.UpdateInterval >= 0 && value->ReadFrom > begin) begin = value->ReadFrom;
      const TDateTime span = std::max(nsSupHDA::UtcToLocal(Request.End) - begin, 0.0);
      const TDateTime period = ShortestPeriod(archive);
      // The slots of the span, both ends included, and the one a window adds past a gap.
      if (period > 0) most = std::min<double>(double(share), std::floor(span / period) + 3);
    } else if (archive.Kind != akNoPeriodicAnalog && archive.Kind != akNoPeriodicCounter && archive.Kind != akEvent) {
      most = 0;
    }
    values += most;
  }
  return values;
}

int16_t DataTypeOfKind(int Kind) {
  switch (Kind) {
    case akPeriodicAnalog:
    case akNoPeriodicAnalog: return mav::com::VT_R8;
    case akEvent: return mav::com::VT_I2;
    case akPeriodicCounter:
    case akNoPeriodicCounter: return mav::com::VT_I4;
    default: return 0;
  }
}

namespace {

// The value and quality of a row by the archive's own kind.
void AddRow(tValue& value, tArcKind kind, double bias, const ModelRow& row) {
  value.Timestamps.push_back(nsSupHDA::DateTimeToFileTime(row.DateTime + bias));
  // Row qualities are signed 16-bit words.
  const uint32_t rowQuality = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(row.Quality)));
  switch (kind) {
    case akPeriodicAnalog:
      value.Values.push_back(row.HasData ? Variant::R8(row.Real) : Variant());
      value.Qualities.push_back(row.HasData ? OPC_QUALITY_GOOD : OPC_QUALITY_BAD);
      break;
    case akPeriodicCounter:
      value.Values.push_back(row.HasData ? Variant::I4(row.Integer) : Variant());
      value.Qualities.push_back(row.HasData ? OPC_QUALITY_GOOD : OPC_QUALITY_BAD);
      break;
    case akNoPeriodicAnalog:
      value.Values.push_back(Variant::R8(row.Real));
      value.Qualities.push_back(rowQuality);
      break;
    case akNoPeriodicCounter:
      value.Values.push_back(Variant::I4(row.Integer));
      value.Qualities.push_back(rowQuality);
      break;
    case akEvent:
      value.Values.push_back(Variant::I2(static_cast<int16_t>(row.Integer)));
      value.Qualities.push_back(rowQuality);
      break;
    case akNone:
    case akLogBook: break;
  }
}

bool Periodic(tArcKind kind) { return kind == akPeriodicAnalog || kind == akPeriodicCounter; }

TDateTime WholeMilliseconds(TDateTime time) { return std::round(time * mav::MSecsPerDay) / mav::MSecsPerDay; }

// A reader of the archive's kind that has read the temporary group between two archive times;
// null for a kind the model cannot read. Raises when the read fails.
std::unique_ptr<ModelViewRead> ReadGroup(ArchiveModel& storage, const tArchive& archive, TDateTime begin, TDateTime end,
                                         int firstCount = 0) {
  std::unique_ptr<ModelViewRead> reader = storage.CreateViewRead(ModelTypeArc(archive.Kind));
  if (!reader) return nullptr;
  if (Periodic(archive.Kind)) {
    reader->setPeriod(archive.Period);
    reader->setTypePeriod(archive.TypePeriod);
  }
  reader->setNameViewGroup(TemporaryViewGroupName);
  reader->setFirstCount(firstCount);
  reader->ReadBetweenDateTime(begin, end);
  return reader;
}

// The rows of one raw item as they come, up to its share of the request's values.
class Taker {
public:
  Taker(tValue& value, size_t most, double bias) : value_(value), most_(most), bias_(bias) {
    const tArchive& archive = *value.Archive;
    kind_ = archive.Kind;
    type_ = static_cast<mavArc::TmavArcEnumTypePeriod>(archive.TypePeriod);
    span_ = mavArc::mavArcGetPeriodInDateTime(type_, archive.Period);
  }
  int32_t IdPar() const { return value_.Parameter->IdPar; }
  //! Has its share and saw a further row, or failed: takes no more.
  bool Done() const { return more_ || failed_; }
  bool Failed() const { return failed_; }
  //! The read failed: nothing of it is answered.
  void Fail() {
    failed_ = true;
    value_.Timestamps.clear();
    value_.Qualities.clear();
    value_.Values.clear();
  }
  //! A periodic read goes on in a next window of time.
  void NextWindow() { crossing_ = hasLast_; }
  //! Rows that may come: room for those it may take (and the empty slot it may add), at once
  //! rather than by growing.
  void Expect(size_t Rows) {
    if (Done()) return;
    const size_t room = std::min(most_, static_cast<size_t>(value_.getCount()) + Rows + 1);
    value_.Timestamps.reserve(room);
    value_.Qualities.reserve(room);
    value_.Values.reserve(room);
    value_.DeliveredTimes.reserve(room);
  }

  //! Takes a row in time order; false once it has its share and this row is one more.
  bool Take(const ModelRow& row) {
    if (Done()) return false;
    if (!Periodic(kind_)) return Add(row);
    // A slot's time is computed, by each read as it comes to it: equal to the millisecond only.
    ModelRow slot = row;
    slot.DateTime = WholeMilliseconds(row.DateTime);
    if (slot.HasData) {
      // A window's read drops the empty slot after its last value as its tail: once a later value
      // comes, that slot is the row a read of the whole span has there.
      if (crossing_) {
        crossing_ = false;
        const TDateTime next = WholeMilliseconds(mavArc::GetIntPeriodDateTime(last_, span_, type_));
        if (next > last_ && next < slot.DateTime) {
          ModelRow empty;
          empty.DateTime = next;
          empty.HasData = false;
          if (!Add(empty)) return false;
        }
      }
      last_ = slot.DateTime;
      hasLast_ = true;
    }
    return Add(slot);
  }

  //! The item's result once read; an item cut at its share ends at a value, so that a next
  //! request from that value's time (which comes again) goes on where it stopped.
  void Finish(bool repeated) {
    if (failed_) {
      value_.Result = E_FAIL;
      return;
    }
    while (more_ && !value_.Values.empty() && value_.Values.back().IsEmpty()) {
      value_.Values.pop_back();
      value_.Timestamps.pop_back();
      value_.Qualities.pop_back();
      value_.DeliveredTimes.pop_back();
    }
    value_.Result = more_ ? OPC_S_MOREDATA : value_.Values.empty() ? OPC_S_NODATA : S_OK;
    // A one-shot read's times were for this read only.
    if (!repeated) value_.DeliveredTimes = {};
    // A repeated read goes on from its latest delivered time; older times cannot come again.
    if (repeated && !value_.DeliveredTimes.empty()) {
      value_.ReadFrom = value_.DeliveredTimes.back();
      value_.DeliveredTimes.erase(
          value_.DeliveredTimes.begin(),
          std::lower_bound(value_.DeliveredTimes.begin(), value_.DeliveredTimes.end(), value_.ReadFrom));
      // Kept while the read waits for its next time: no room for the rows of this one.
      value_.DeliveredTimes.shrink_to_fit();
    }
  }

private:
  bool Add(const ModelRow& row) {
    if (static_cast<size_t>(value_.getCount()) >= most_) {
      if (!value_.WasDelivered(row.DateTime)) more_ = true;
      return !more_;
    }
    if (value_.RememberRecordTime(row.DateTime)) AddRow(value_, kind_, bias_, row);
    return true;
  }

  tValue& value_;
  size_t most_;
  double bias_;
  tArcKind kind_ = akNone;
  mavArc::TmavArcEnumTypePeriod type_ = mavArc::tpNone;
  TDateTime span_ = 0;
  bool more_ = false;
  bool failed_ = false;
  // The latest value row taken, and whether a window has begun since.
  bool hasLast_ = false;
  bool crossing_ = false;
  TDateTime last_ = 0;
};

// The takers of one parameter.
using Takers = std::vector<Taker*>;

// The takers by their parameters.
std::map<int32_t, Takers> ByParameter(const std::vector<Taker*>& takers) {
  std::map<int32_t, Takers> byPar;
  for (Taker* taker : takers) byPar[taker->IdPar()].push_back(taker);
  return byPar;
}

// Every taker of a parameter takes a row.
void Feed(const Takers& takers, const ModelRow& row) {
  for (Taker* taker : takers) taker->Take(row);
}

void Expect(const Takers& takers, size_t rows) {
  for (Taker* taker : takers) taker->Expect(rows);
}

bool AllDone(const Takers& takers) {
  return std::all_of(takers.begin(), takers.end(), [](const Taker* t) { return t->Done(); });
}

// Records (rows by parameters) one reader holds at most.
constexpr double kMostRecordsRead = 4e6;

// Reads a parameter alone between two archive times and feeds its rows; the reader holds at most
// firstCount rows of a non-periodic archive. The rows read, or -1 when it has none to give.
int ReadAlone(ArchiveModel& storage, const tArchive& archive, int32_t idPar, TDateTime begin, TDateTime end,
              const Takers& takers, int firstCount = 0, TDateTime* last = nullptr) {
  if (!storage.SetTemporaryViewGroup(TemporaryViewGroupName, idPar)) return -1;
  std::unique_ptr<ModelViewRead> reader = ReadGroup(storage, archive, begin, end, firstCount);
  if (!reader || reader->RefParCount() == 0) return -1;
  const int count = reader->Count();
  Expect(takers, static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count && !AllDone(takers); ++i) {
    const ModelRow row = reader->Item(i);
    if (last) *last = row.DateTime;
    Feed(takers, row);
  }
  return count;
}

// Reads the parameters of one periodic archive between two archive times through one reader of
// them all; each gets the rows a read of it alone gives, and one the reader cannot answer for is
// read alone.
void ReadWindow(ArchiveModel& storage, const tArchive& archive, const std::map<int32_t, Takers>& byPar, TDateTime begin,
                TDateTime end) {
  if (byPar.size() == 1) {
    ReadAlone(storage, archive, byPar.begin()->first, begin, end, byPar.begin()->second);
    return;
  }
  std::vector<int32_t> ids;
  for (const auto& [id, takers] : byPar) ids.push_back(id);
  std::vector<int32_t> alone;
  {
    std::unique_ptr<ModelViewRead> reader;
    const bool grouped = storage.SetTemporaryViewGroupPars(TemporaryViewGroupName, ids);
    if (grouped) reader = ReadGroup(storage, archive, begin, end);
    // A kind the model cannot read gives no item values, alone or not.
    if (grouped && !reader) return;
    if (!reader) alone = ids;
    std::vector<ModelRow> rows;
    for (const auto& [id, takers] : byPar) {
      if (!reader) break;
      ModelParRows held = ModelParRows::ReadAlone;
      try {
        held = reader->ParRows(id, rows);
      } catch (const std::exception&) {
        held = ModelParRows::ReadAlone;
      }
      if (held == ModelParRows::ReadAlone) alone.push_back(id);
      if (held != ModelParRows::Own) continue;
      Expect(takers, rows.size());
      for (const ModelRow& row : rows) {
        if (AllDone(takers)) break;
        Feed(takers, row);
      }
    }
  }
  // The group's reader is gone before the temporary group changes.
  for (int32_t id : alone) ReadAlone(storage, archive, id, begin, end, byPar.at(id));
}

// Items of one archive read from the same time on.
struct Batch {
  const tArchive* Archive;
  TDateTime Begin;
  std::vector<Taker*> Takers;
};

// Notes why a read failed; its takers answer E_FAIL.
void FailAll(const std::vector<Taker*>& takers, const std::exception& e, std::string& failure) {
  for (Taker* taker : takers)
    if (!taker->Done()) taker->Fail();
  if (failure.empty()) failure = e.what();
}

// The items of one periodic archive, in windows of time whose rows a reader can hold, until each
// has its share or the span ends. A window starts where the one before ended (its row there comes
// again), so that every row of the span is read.
void ReadPeriodic(ArchiveModel& storage, const Batch& batch, TDateTime end, size_t share, std::string& failure) {
  const tArchive& archive = *batch.Archive;
  const TDateTime period =
      mavArc::mavArcGetPeriodInDateTime(static_cast<mavArc::TmavArcEnumTypePeriod>(archive.TypePeriod), archive.Period);
  const std::map<int32_t, Takers> byPar = ByParameter(batch.Takers);
  // A reader's rows hold a record of every parameter: over a long span fewer parameters at a time.
  const double rows = period > 0 ? std::max(end - batch.Begin, 0.0) / period + 2 : kMostRecordsRead;
  const size_t perReader = static_cast<size_t>(std::clamp(kMostRecordsRead / rows, 1.0, kMostRecordsRead));
  for (auto next = byPar.begin(); next != byPar.end();) {
    std::map<int32_t, Takers> chunk;
    while (next != byPar.end() && chunk.size() < perReader) chunk.insert(*next++);
    // The first window holds each item's share and the slot after it; while items find fewer
    // rows, each next window is twice as long, up to what a reader holds.
    const double most = std::max(kMostRecordsRead / static_cast<double>(chunk.size()), 1.0);
    double length = std::min(static_cast<double>(share) + 2, most);
    TDateTime from = batch.Begin;
    while (true) {
      std::map<int32_t, Takers> pending;
      for (const auto& [id, takers] : chunk)
        if (!AllDone(takers)) pending.emplace(id, takers);
      if (pending.empty()) break;
      TDateTime to = period > 0 ? from + length * period : end;
      if (mav::CompareDateTime(to, end) >= 0) to = end;
      for (const auto& [id, takers] : pending)
        for (Taker* taker : takers) taker->NextWindow();
      try {
        ReadWindow(storage, archive, pending, from, to);
      } catch (const std::exception& e) {
        for (const auto& [id, takers] : pending) FailAll(takers, e, failure);
        break;
      }
      if (to == end) break;
      from = to;
      length = std::min(length * 2, most);
    }
  }
}

// One parameter of a non-periodic archive for its takers: a reader holds its earliest rows up to
// one past the share, and a next read goes on from the last time the one before gave.
void ReadNoPeriodic(ArchiveModel& storage, const tArchive& archive, int32_t idPar, const Takers& takers,
                    TDateTime begin, TDateTime end, size_t share, std::string& failure) {
  int first = static_cast<int>(std::min<double>(static_cast<double>(share) + 1, kMostRecordsRead));
  TDateTime from = begin;
  try {
    while (!AllDone(takers)) {
      TDateTime last = from;
      const int count = ReadAlone(storage, archive, idPar, from, end, takers, first, &last);
      if (count < first) return;
      // Rows of one time only: a longer read tells whether rows of a later time follow.
      if (mav::CompareDateTime(last, from) > 0)
        from = last;
      else if (first < (1 << 29))
        first *= 2;
      else
        return;
    }
  } catch (const std::exception& e) {
    FailAll(takers, e, failure);
  }
}

void Execute(tServer& server, tReadPars& request) {
  // The parts of the address space a request holds stay as they were built; a rebuilt space has
  // another generation. The storage is used on its thread only, where it is switched too.
  const bool repeated = request.UpdateInterval >= 0;
  // Looked at for raw items only, which are read where the storage is.
  ArchiveModel* storage = nullptr;
  bool looked = false;
  std::vector<tValue*> raw;
  for (tValue& value : request.Values) {
    if (value.Dropped) continue;
    ++request.Count;
    value.Result = S_OK;
    value.Timestamps.clear();
    value.Qualities.clear();
    value.Values.clear();
    // A part of an address space since rebuilt no longer has its item.
    if (!value.Archive || !value.Parameter || value.Archive->Generation != server.getGeneration() ||
        value.Parameter->Generation != server.getGeneration()) {
      value.Result = OPC_E_INVALIDHANDLE;
      request.Status = S_FALSE;
      continue;
    }
    if (value.AttrId == OPCHDA_DATA_TYPE || value.AttrId == OPCHDA_ENG_UNITS) {
      value.Timestamps.push_back(nsSupHDA::DateTimeToFileTime(nsSupHDA::NowUtc()));
      value.Values.push_back(value.AttrId == OPCHDA_DATA_TYPE ? Variant::I2(DataTypeOfKind(value.Archive->Kind))
                                                              : Variant::Bstr(value.Parameter->Units));
      value.Result = OPC_S_CURRENTVALUE;
      continue;
    }
    if (value.AttrId != 0) {
      value.Result = OPC_E_INVALIDATTRID;
      request.Status = S_FALSE;
      continue;
    }
    // With no storage open there are no values.
    if (!std::exchange(looked, true)) storage = server.getStorage();
    if (!storage) {
      value.Result = OPC_S_NODATA;
      continue;
    }
    raw.push_back(&value);
  }
  // The request's values, shared by its raw items.
  const size_t share = raw.empty() ? 0 : std::max<size_t>(request.MostValues / raw.size(), kLeastItemValues);
  // The zone is read once for the rows of a read.
  const double bias = nsSupHDA::TimeZoneBias();
  std::deque<Taker> takers;
  std::vector<Batch> batches;
  for (tValue* value : raw) {
    TDateTime begin = nsSupHDA::UtcToLocal(request.Start);
    if (repeated && value->ReadFrom > begin) begin = value->ReadFrom;
    Taker* taker = &takers.emplace_back(*value, share, bias);
    auto batch = std::find_if(batches.begin(), batches.end(),
                              [&](const Batch& b) { return b.Archive == value->Archive.get() && b.Begin == begin; });
    if (batch == batches.end()) batch = batches.insert(batches.end(), Batch{value->Archive.get(), begin, {}});
    batch->Takers.push_back(taker);
  }
  const TDateTime end = nsSupHDA::UtcToLocal(request.End);
  std::string failure;
  for (const Batch& batch : batches) {
    if (Periodic(batch.Archive->Kind)) {
      ReadPeriodic(*storage, batch, end, share, failure);
      continue;
    }
    const auto typeArc = ModelTypeArc(batch.Archive->Kind);
    if (typeArc == mavArc::taNone || typeArc == mavArc::taLogBookOG) continue;
    for (const auto& [id, parTakers] : ByParameter(batch.Takers))
      ReadNoPeriodic(*storage, *batch.Archive, id, parTakers, batch.Begin, end, share, failure);
  }
  bool read = false;
  for (Taker& taker : takers) {
    taker.Finish(repeated);
    if (taker.Failed())
      request.Status = S_FALSE;
    else
      read = true;
  }
  request.Done = true;
  if (takers.empty()) return;
  // A storage that fails is logged once, not at every read while it fails.
  std::lock_guard guard(server.Lock());
  if (!failure.empty()) {
    if (server.ReadFailure.isEmpty())
      nsApp::Log(QStringLiteral("Архив не прочитан: ") + QString::fromStdString(failure));
    server.ReadFailure = QString::fromStdString(failure);
  } else if (read && !server.ReadFailure.isEmpty()) {
    server.ReadFailure.clear();
    nsApp::Log(QStringLiteral("Архив снова читается."));
  }
}

}  // namespace

void ExecuteRead(tServer& Server, tReadPars& Request) {
  if (Request.Done || Request.Cancelled) return;
  Request.Status = S_OK;
  Request.Count = 0;
  if (Request.UpdateInterval >= 0 && mav::CompareDateTime(nsSupHDA::NowUtc(), Request.End) < 0) return;
  bool raw = false;
  for (const tValue& value : Request.Values) raw = raw || (!value.Dropped && value.AttrId == 0);
  // The storage's objects live on its thread.
  if (raw && !Server.Thread().IsCurrent())
    Server.Thread().Invoke([&] { Execute(Server, Request); });
  else
    Execute(Server, Request);
}

}  // namespace nsArch
