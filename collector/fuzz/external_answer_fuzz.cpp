// Gathered answers of any content for the servers of both external families, each with a fixed
// set of archives: every entry is read through the packet reader, so nothing may read outside the
// answer, and every archive's result mark is cleared afterwards, however the handling ended.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "collector/read_external_ctrl.h"
#include "collector/read_external_device.h"

namespace {

using namespace mavArc;

std::unique_ptr<TmavArcListInt> Pars(std::initializer_list<int> numbers) {
  auto list = std::make_unique<TmavArcListInt>(true);
  for (int n : numbers) list->Add(new int(n));
  return list;
}

template <class TAnalog, class TCounter, class TEvent>
void AddArchives(TmavArcReadServerExtBase& server) {
  server.Add(new TAnalog(&server, taPeriodicAnalog, 2, 3, tpMinute, 1, "", 1, Pars({7, 9}), true));
  server.Add(new TCounter(&server, taPeriodicCounter, 0, 3, tpHour, 1, "", 2, Pars({1}), true));
  server.Add(new TEvent(&server, taEvent, 1, 3, tpNone, 0, "", 3, Pars({4}), true));
  server.Add(new TEvent(&server, taEvent, 4, 0, tpNone, 0, "", 4, nullptr, true));
  // Each has a request on its way, which the answer's entries answer.
  for (int i = 0; i < server.getCount(); ++i) {
    server.Get(i)->Reading = true;
    server.Get(i)->NewRequest();
  }
}

}  // namespace

extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  // Version byte, then entries: a periodic analog entry with one record, an event entry with a
  // zero time and its own record time, a controller's event entry with a key.
  return {{3, 0x15, 0, 1, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0x21, 1, 0, 7, 0, 0, 0x48, 0x41, 100},
          {1, 0x16, 0, 3, 3, 64, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 4, 5, 0x40},
          {0x81, 0x14, 0, 3, 4, 1, 1, 0, 0xd2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 6, 5, 0},
          {2, 5, 0, 7, 0, 0x80}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static int argc = 1;
  static char name[] = "external_answer_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;

  TmavArcReadContext context;
  context.Config().Reading = true;
  context.Config().IsLogSave = false;
  // The first byte: the family (high bit) and the remote version.
  std::unique_ptr<TmavArcReadServerExtBase> server;
  if (data[0] & 0x80) {
    server = std::make_unique<TmavArcReadServerExt2>(nullptr, 12, 0, 33285);
    AddArchives<TmavArcReadPeriodicAnalogArcExt2, TmavArcReadPeriodicCounterArcExt2, TmavArcReadEventArcExt2>(*server);
  } else {
    server = std::make_unique<TmavArcReadServerExt>(nullptr, 12, 0, 33285);
    AddArchives<TmavArcReadPeriodicAnalogArcExt, TmavArcReadPeriodicCounterArcExt, TmavArcReadEventArcExt>(*server);
  }
  server->RemoteVersion = data[0] & 0x7F;
  TmavArcReadNetData answer(0, data + 1, static_cast<uint32_t>(size - 1), false);
  try {
    server->HandleStickAnswer(answer);
  } catch (const std::exception&) {
    // Reading past the end: the receive error of the server.
  }
  if (answer.getPosition() > answer.getSize()) std::abort();
  for (int i = 0; i < server->getCount(); ++i)
    if (server->GetArcExt(i)->LastResult != 255) std::abort();
  return 0;
}
