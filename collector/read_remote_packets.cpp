#include "collector/read_remote_packets.h"

#include <cmath>
#include <cstdio>

#include "collector/config_program_server.h"
#include "platform/text_compare.h"

namespace mavArc {

namespace {

int CompareTaskAndCode(int32_t wireTask1, const std::string& code1, int32_t wireTask2, const std::string& code2) {
  if (wireTask1 != wireTask2) return wireTask1 < wireTask2 ? -1 : 1;
  const int c = mav::CompareText(code1, code2);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void AppendWord(TmavArcReadNetData& packet, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  packet.AppendData(bytes, 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameter list

TmavArcListNetPar::TmavArcListNetPar() : TmavListTemplate2(true, CompareItems, true) {}

int TmavArcListNetPar::CompareItems(TmavArcNetPar* Item1, TmavArcNetPar* Item2) {
  if (const int c = CompareTaskAndCode(Item1->Task & 0xFF, Item1->Code, Item2->Task & 0xFF, Item2->Code)) return c;
  if (Item1->Task != Item2->Task) return Item1->Task < Item2->Task ? -1 : 1;
  return 0;
}

TmavArcNetPar* TmavArcListNetPar::GetNetParOverCodeAndTask(const std::string& Code, int32_t Task) {
  const int32_t wire = Task & 0xFF;
  // The first item not before (wire task, code).
  int low = 0, high = getCount();
  while (low < high) {
    const int middle = (low + high) / 2;
    auto* item = Get(middle);
    if (CompareTaskAndCode(item->Task & 0xFF, item->Code, wire, Code) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  if (low < getCount()) {
    auto* item = Get(low);
    if (CompareTaskAndCode(item->Task & 0xFF, item->Code, wire, Code) == 0) return item;
  }
  return nullptr;
}

void TmavArcListNetPar::ResetLastFlags() {
  for (int i = 0; i < getCount(); ++i) Get(i)->LastFlag = mavArcStgFlagNone;
}

std::string mavArcStgLocalCode(int32_t La, int32_t Task, const std::string& Code) {
  return "S" + std::to_string(La) + ":" + std::to_string(Task) + ":" + Code;
}

// ---------------------------------------------------------------------------------------------
// Connection

std::vector<uint8_t> mavArcStgConnectData(const std::string& ComputerName, const std::string& Alias) {
  TmavArcReadNetData packet;
  packet.AllocStringToData(ComputerName);
  packet.AllocStringToData(Alias);
  return {packet.getData(), packet.getData() + packet.getSize()};
}

TmavArcStgConnectAnswer mavArcStgReadConnectAnswer(TmavArcReadNetData& Answer) {
  TmavArcStgConnectAnswer result;
  result.Connected = Answer.ReadByte() != 0;
  result.ComputerName = Answer.ReadString();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Names

std::vector<uint8_t> mavArcStgNamesRequest(uint8_t Kind, TmavArcListNetPar& List, std::vector<TmavArcNetPar*>* Asked) {
  TmavArcReadNetData packet;
  packet.AppendByte(Kind);
  packet.AppendByte(mavArcStgCommandNames);
  bool any = false;
  for (int i = List.getCount() - 1; i >= 0; --i) {
    auto* par = List.Get(i);
    if (par->NameState != 0) continue;
    packet.AppendByte(static_cast<uint8_t>(par->Task));
    packet.AllocStringToData(par->Code);
    any = true;
    if (Asked) Asked->push_back(par);
    if (packet.getSize() > mavArcStgRequestLimit) break;
  }
  if (!any) return {};
  return {packet.getData(), packet.getData() + packet.getSize()};
}

TmavArcStgNameEntry mavArcStgReadNameEntry(TmavArcReadNetData& Reply) {
  TmavArcStgNameEntry entry;
  entry.Task = Reply.ReadByte();
  entry.Code = Reply.ReadString();
  entry.Name = Reply.ReadString();
  return entry;
}

// ---------------------------------------------------------------------------------------------
// Records

TmavArcStgRecordsRequest::TmavArcStgRecordsRequest(uint8_t Kind, TmavArcEnumTypePeriod TypePeriod, int32_t Period) {
  Packet.AppendByte(Kind);
  Packet.AppendByte(mavArcStgCommandRecords);
  AppendWord(Packet, 0);
  if (TypePeriod != tpNone) {
    Packet.AppendByte(static_cast<uint8_t>(TypePeriod));
    AppendWord(Packet, static_cast<uint16_t>(Period));
  }
}

void TmavArcStgRecordsRequest::Add(mav::TDateTime Start, int32_t Task, const std::string& Code) {
  Packet.AppendDouble(Start);
  Packet.AppendByte(static_cast<uint8_t>(Task));
  Packet.AllocStringToData(Code);
  ++count_;
}

std::vector<uint8_t> TmavArcStgRecordsRequest::Finish() const {
  std::vector<uint8_t> bytes(Packet.getData(), Packet.getData() + Packet.getSize());
  bytes[2] = static_cast<uint8_t>(count_);
  bytes[3] = static_cast<uint8_t>(count_ >> 8);
  return bytes;
}

TmavArcStgReplyHead mavArcStgReadReplyHead(TmavArcReadNetData& Reply) {
  TmavArcStgReplyHead head;
  head.Kind = Reply.ReadByte();
  head.Command = Reply.ReadByte();
  if (head.Kind == taPeriodicAnalog || head.Kind == taPeriodicCounter) {
    head.TypePeriod = static_cast<TmavArcEnumTypePeriod>(Reply.ReadByte());
    head.Period = Reply.ReadWord();
  }
  return head;
}

TmavArcStgRecordEntry mavArcStgReadRecordEntry(TmavArcReadNetData& Reply, uint8_t Kind) {
  TmavArcStgRecordEntry entry;
  entry.Time = Reply.ReadDouble();
  // Before the zero date-time or past the largest one no record or mark of the storage can be.
  if (!std::isfinite(entry.Time) || entry.Time < 0 || entry.Time > mavArcMaxDateTime) {
    char text[64];
    std::snprintf(text, sizeof text, "Недопустимое время записи: %g", entry.Time);
    throw mav::Exception(text);
  }
  entry.Task = Reply.ReadByte();
  entry.Code = Reply.ReadString();
  entry.Flag = Reply.ReadByte();
  if (entry.Flag != mavArcStgFlagRecord) return entry;
  switch (Kind) {
    case taPeriodicAnalog:
    case taNoPeriodicAnalog:
      entry.Value = Reply.ReadDouble();
      entry.Mark = Reply.ReadWord();
      break;
    case taPeriodicCounter:
    case taNoPeriodicCounter:
      entry.Counter = Reply.ReadDWord();
      entry.Mark = Reply.ReadWord();
      break;
    case taEvent:
      entry.State = Reply.ReadWord();
      entry.Mark = Reply.ReadWord();
      break;
    default:
      break;
  }
  return entry;
}

}  // namespace mavArc
