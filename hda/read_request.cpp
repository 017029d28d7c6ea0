#include "hda/read_request.h"

#include <algorithm>
#include <atomic>

#include "hda/hda_time.h"
#include "storage/arc_common.h"
#include "platform/main_thread.h"

namespace nsArch {

using mav::TDateTime;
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

// Reads one item between two archive times and keeps the rows not delivered before.
void ReadItem(ArchiveModel& storage, const tArchive& archive, const tParameter& parameter, TDateTime begin,
              TDateTime end, tValue& value) {
  const auto typeArc = ModelTypeArc(archive.Kind);
  if (typeArc == mavArc::taNone || typeArc == mavArc::taLogBookOG) return;
  std::unique_ptr<ModelViewRead> reader;
  int count = 0;
  // A model call that fails leaves the item without values.
  try {
    if (!storage.SetTemporaryViewGroup(TemporaryViewGroupName, parameter.IdPar)) return;
    reader = storage.CreateViewRead(typeArc);
    if (!reader) return;
    if (archive.Kind == akPeriodicAnalog || archive.Kind == akPeriodicCounter) {
      reader->setPeriod(archive.Period);
      reader->setTypePeriod(archive.TypePeriod);
    }
    reader->setNameViewGroup(TemporaryViewGroupName);
    reader->ReadBetweenDateTime(begin, end);
    if (reader->RefParCount() == 0) return;
    count = reader->Count();
  } catch (const std::exception&) {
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

void Execute(tServer& server, tReadPars& request) {
  std::lock_guard guard(server.Lock());
  const bool repeated = request.UpdateInterval >= 0;
  for (tValue& value : request.Values) {
    if (value.Dropped) continue;
    ++request.Count;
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
    if (ArchiveModel* storage = server.getStorage()) {
      TDateTime begin = nsSupHDA::UtcToLocal(request.Start);
      if (repeated && value.ReadFrom > begin) begin = value.ReadFrom;
      ReadItem(*storage, *value.Archive, *value.Parameter, begin, nsSupHDA::UtcToLocal(request.End), value);
    }
    value.Result = value.Values.empty() ? OPC_S_NODATA : S_OK;
    // A repeated read goes on from its latest delivered time; older times cannot come again.
    if (repeated && !value.DeliveredTimes.empty()) {
      value.ReadFrom = value.DeliveredTimes.back();
      value.DeliveredTimes.erase(value.DeliveredTimes.begin(), std::lower_bound(value.DeliveredTimes.begin(),
                                                                                value.DeliveredTimes.end(), value.ReadFrom));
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
