#include "hda/read_request.h"

#include <algorithm>
#include <atomic>

#include "hda/hda_time.h"
#include "platform/log.h"
#include "platform/main_thread.h"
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

// A reader of the archive's kind that has read the temporary group between two archive times;
// null for a kind the model cannot read.
std::unique_ptr<ModelViewRead> ReadGroup(ArchiveModel& storage, const tArchive& archive, TDateTime begin,
                                         TDateTime end) {
  std::unique_ptr<ModelViewRead> reader = storage.CreateViewRead(ModelTypeArc(archive.Kind));
  if (!reader) return nullptr;
  if (Periodic(archive.Kind)) {
    reader->setPeriod(archive.Period);
    reader->setTypePeriod(archive.TypePeriod);
  }
  reader->setNameViewGroup(TemporaryViewGroupName);
  reader->ReadBetweenDateTime(begin, end);
  return reader;
}

// Reads one item between two archive times and keeps the rows not delivered before.
void ReadItem(ArchiveModel& storage, const tArchive& archive, const tParameter& parameter, TDateTime begin,
              TDateTime end, tValue& value) {
  const auto typeArc = ModelTypeArc(archive.Kind);
  if (typeArc == mavArc::taNone || typeArc == mavArc::taLogBookOG) return;
  std::unique_ptr<ModelViewRead> reader;
  int count = 0;
  // A model call that fails gives the item its error, not "no data".
  try {
    if (!storage.SetTemporaryViewGroup(TemporaryViewGroupName, parameter.IdPar)) return;
    reader = ReadGroup(storage, archive, begin, end);
    if (!reader || reader->RefParCount() == 0) return;
    count = reader->Count();
  } catch (const std::exception&) {
    mav::log::Caught("Чтение значений параметра \"" + parameter.ParName.toStdString() + "\"", mav::log::Level::Error);
    value.Result = E_FAIL;
    return;
  }
  // The zone is read once for the rows of a read.
  const double bias = nsSupHDA::TimeZoneBias();
  value.Timestamps.reserve(count);
  value.Qualities.reserve(count);
  value.Values.reserve(count);
  for (int i = 0; i < count; ++i) {
    const ModelRow row = reader->Item(i);
    if (!value.RememberRecordTime(row.DateTime)) continue;
    AddRow(value, archive.Kind, bias, row);
  }
}

// Reads the items of one periodic archive from one time on through one reader of all their
// parameters; each item gets the rows a read of it alone gives, and an item the reader cannot
// answer for is read alone.
void ReadItems(ArchiveModel& storage, const tArchive& archive, const std::vector<tValue*>& values, TDateTime begin,
               TDateTime end) {
  std::vector<int32_t> ids;
  for (const tValue* value : values) ids.push_back(value->Parameter->IdPar);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<tValue*> alone;
  {
    std::unique_ptr<ModelViewRead> reader;
    bool grouped = false;
    try {
      grouped = storage.SetTemporaryViewGroupPars(TemporaryViewGroupName, ids);
      if (grouped) reader = ReadGroup(storage, archive, begin, end);
    } catch (const std::exception&) {
      reader.reset();
      grouped = false;
    }
    // A kind the model cannot read gives no item values, alone or not.
    if (grouped && !reader) return;
    if (!reader) alone = values;
    const double bias = nsSupHDA::TimeZoneBias();
    std::vector<ModelRow> rows;
    for (tValue* value : reader ? values : std::vector<tValue*>()) {
      ModelParRows held = ModelParRows::ReadAlone;
      try {
        held = reader->ParRows(value->Parameter->IdPar, rows);
      } catch (const std::exception&) {
        held = ModelParRows::ReadAlone;
      }
      if (held == ModelParRows::ReadAlone) alone.push_back(value);
      if (held != ModelParRows::Own) continue;
      value->Timestamps.reserve(rows.size());
      value->Qualities.reserve(rows.size());
      value->Values.reserve(rows.size());
      for (const ModelRow& row : rows)
        if (value->RememberRecordTime(row.DateTime)) AddRow(*value, archive.Kind, bias, row);
    }
  }
  // The group's reader is gone before the temporary group changes.
  for (tValue* value : alone) ReadItem(storage, archive, *value->Parameter, begin, end, *value);
}

// The result of a raw item once read; a repeated read goes on from its latest delivered time,
// older times cannot come again.
void FinishRaw(tValue& value, bool repeated) {
  if (value.Result == E_FAIL) return;
  value.Result = value.Values.empty() ? OPC_S_NODATA : S_OK;
  if (repeated && !value.DeliveredTimes.empty()) {
    value.ReadFrom = value.DeliveredTimes.back();
    value.DeliveredTimes.erase(
        value.DeliveredTimes.begin(),
        std::lower_bound(value.DeliveredTimes.begin(), value.DeliveredTimes.end(), value.ReadFrom));
  }
}

// Records (rows by parameters) one reader of several items holds at most.
constexpr double kMostRecordsRead = 4e6;

// Raw items of one periodic archive read from the same time on.
struct Batch {
  const tArchive* Archive;
  TDateTime Begin;
  std::vector<tValue*> Values;
};

void Execute(tServer& server, tReadPars& request) {
  std::lock_guard guard(server.Lock());
  const bool repeated = request.UpdateInterval >= 0;
  ArchiveModel* storage = server.getStorage();
  std::vector<Batch> batches;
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
    if (storage) {
      TDateTime begin = nsSupHDA::UtcToLocal(request.Start);
      if (repeated && value.ReadFrom > begin) begin = value.ReadFrom;
      if (Periodic(value.Archive->Kind)) {
        // Read below with the other items of its archive.
        auto batch = std::find_if(batches.begin(), batches.end(),
                                  [&](const Batch& b) { return b.Archive == value.Archive.get() && b.Begin == begin; });
        if (batch == batches.end()) batch = batches.insert(batches.end(), Batch{value.Archive.get(), begin, {}});
        batch->Values.push_back(&value);
        continue;
      }
      ReadItem(*storage, *value.Archive, *value.Parameter, begin, nsSupHDA::UtcToLocal(request.End), value);
    }
    FinishRaw(value, repeated);
    if (value.Result == E_FAIL) request.Status = S_FALSE;
  }
  for (const Batch& batch : batches) {
    const TDateTime end = nsSupHDA::UtcToLocal(request.End);
    // A reader's rows hold a record of every parameter: a long span reads fewer at a time.
    const TDateTime period = mavArc::mavArcGetPeriodInDateTime(
        static_cast<mavArc::TmavArcEnumTypePeriod>(batch.Archive->TypePeriod), batch.Archive->Period);
    const double rows = period > 0 ? std::max(end - batch.Begin, 0.0) / period + 2 : kMostRecordsRead;
    const size_t most = static_cast<size_t>(std::clamp(kMostRecordsRead / rows, 1.0, kMostRecordsRead));
    for (size_t first = 0; first < batch.Values.size(); first += most) {
      const std::vector<tValue*> values(batch.Values.begin() + first,
                                        batch.Values.begin() + std::min(batch.Values.size(), first + most));
      if (values.size() == 1)
        ReadItem(*storage, *batch.Archive, *values[0]->Parameter, batch.Begin, end, *values[0]);
      else
        ReadItems(*storage, *batch.Archive, values, batch.Begin, end);
    }
    for (tValue* value : batch.Values) {
      FinishRaw(*value, repeated);
      if (value->Result == E_FAIL) request.Status = S_FALSE;
    }
  }
  request.Done = true;
}

}  // namespace

void ExecuteRead(tServer& Server, tReadPars& Request) {
  if (Request.Done || Request.Cancelled) return;
  Request.Status = S_OK;
  Request.Count = 0;
  if (Request.UpdateInterval >= 0 && mav::CompareDateTime(nsSupHDA::NowUtc(), Request.End) < 0) return;
  bool raw = false;
  for (const tValue& value : Request.Values) raw = raw || (!value.Dropped && value.AttrId == 0);
  // The storage's objects live on the main thread.
  if (raw && !mav::MainThread::IsMainThread())
    mav::MainThread::Invoke([&] { Execute(Server, Request); });
  else
    Execute(Server, Request);
}

}  // namespace nsArch
