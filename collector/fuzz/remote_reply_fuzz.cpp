// Reads arbitrary gateway replies as the remote storage family does, names or records by the
// reply's own command, against a fixed list of parameters: every read stays inside the reply,
// a failure is an exception of the reader, and every entry found belongs to the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "collector/read_remote_packets.h"

namespace {

mavArc::TmavArcListNetPar& Parameters() {
  static mavArc::TmavArcListNetPar* list = [] {
    auto* l = new mavArc::TmavArcListNetPar;
    const struct {
      int32_t task;
      const char* code;
    } pars[] = {{1, "23"}, {12, "3"}, {1, "A"}, {259, "A"}, {3, "T1"}, {0, ""}, {255, "Ж"}};
    for (const auto& p : pars) l->Add(new mavArc::TmavArcNetPar(p.task, p.code));
    return l;
  }();
  return *list;
}

void Check(mavArc::TmavArcReadNetData& reply, mavArc::TmavArcNetPar* found, uint8_t task) {
  if (reply.getPosition() > reply.getSize()) std::abort();
  if (found && (found->Task & 0xFF) != task) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& list = Parameters();
  mavArc::TmavArcReadNetData reply(0, data, static_cast<uint32_t>(size), false);
  try {
    const auto head = mavArc::mavArcStgReadReplyHead(reply);
    if (head.Command == mavArc::mavArcStgCommandNames) {
      while (!reply.IsEnd()) {
        const auto entry = mavArc::mavArcStgReadNameEntry(reply);
        Check(reply, list.GetNetParOverCodeAndTask(entry.Code, entry.Task), entry.Task);
      }
    } else {
      const int count = reply.ReadWord();
      for (int k = 0; k < count; ++k) {
        const auto entry = mavArc::mavArcStgReadRecordEntry(reply, head.Kind);
        if (!(entry.Time >= 0 && entry.Time <= 2958465.99999)) std::abort();
        Check(reply, list.GetNetParOverCodeAndTask(entry.Code, entry.Task), entry.Task);
      }
    }
  } catch (const std::exception&) {
  }
  if (reply.getPosition() > reply.getSize()) std::abort();
  return 0;
}

extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  return {
      // names reply of an event archive: task 1 "23" named "N"
      {3, 1, 1, 3, '2', '3', 0, 2, 'N', 0},
      // records reply of a minute archive with one record and one "no more"
      {1, 2, 2, 1, 0, 2, 0, 0, 0, 0, 0, 0x10, 0xf9, 0xe5, 0x40, 3, 3, 'T', '1', 0, 1, 0, 0, 0, 0, 0, 0, 0x29, 0x40,
       100, 0, 0, 0, 0, 0, 0x10, 0xf9, 0xe5, 0x40, 12, 2, '3', 0, 64},
      // a count far beyond the bytes
      {5, 2, 0xff, 0xff, 0, 0},
  };
}
