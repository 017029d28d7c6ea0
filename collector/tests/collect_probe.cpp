// collect_probe <storage folder> <records>: a collecting process for the kill test. It reads the
// minutes 0..records-1 of node 5 (request 03 <minute>, answer 01 <minute> <value>) into the
// one-minute analog archive of the storage, keeps its next minute as the last-read mark in the
// registry ("Software\MAV\Probe", "Next") and prints "mark <next>" when that mark is stored, and
// "done" after the last one.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "collector/read_saver.h"
#include "platform/registry.h"
#include "storage/ib_storage.h"
#include "test_family.h"

namespace {

using namespace mavArc;

const mav::TDateTime kDay = mav::EncodeDate(2024, 3, 5);

int StoredNext() {
  const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, "Software\\MAV\\Probe");
  return key ? key->ReadInteger("Next", 0) : 0;
}

class ProbeArc : public test::TestArc {
public:
  ProbeArc(test::TestServer* server, int records) : TestArc(server, 1, "пер_5мин", true), records_(records) {}

  void ReadNow(mav::TDateTime) override { Ask(StoredNext()); }

private:
  void Ask(int minute) {
    const uint8_t request[] = {3, static_cast<uint8_t>(minute), static_cast<uint8_t>(minute >> 8)};
    Server->SendRequest(0, request, 3, [this](TmavArcReadNetData& answer) { Take(answer); });
  }
  void Take(TmavArcReadNetData& answer) {
    const int count = answer.ReadByte();
    int next = 0;
    for (int i = 0; i < count; ++i) {
      const int minute = answer.ReadWord();
      const double value = answer.ReadDouble();
      mavArcReadAddPeriodicAnalog(this, "P1", 1, kDay + minute / 1440.0, value, 100);
      next = minute + 1;
    }
    const int records = records_;
    mavArcReadSaveMark(this, [next, records](TmavArcBase*) {
      mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\Probe", true)->WriteInteger("Next", next);
      std::printf("mark %d\n", next);
      if (next >= records) std::printf("done\n");
      std::fflush(stdout);
    });
    if (next < records) Ask(next);
  }
  int records_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  TmavArcReadContext context;
  context.Config().Reading = true;
  context.Config().QueryDataStart = true;
  TmavArcIBStorage storage;
  if (!storage.Open("", argv[1], "", "", "")) {
    std::fprintf(stderr, "%s\n", storage.LastErrorMessage.c_str());
    return 1;
  }
  storage.getListPeriodicArc();
  storage.getListPar();
  storage.AutoReloadObjects = false;
  if (!storage.StartWriteData(mavArcGuidHulmServer, true, false)) return 1;
  context.Storage = &storage;
  mav::TMAVSessClient shell;
  shell.Acquire();
  test::TestSystem system;
  auto* server = new test::TestServer(&system, 5, 0, 33285);
  system.Add(server);
  server->Add(new ProbeArc(server, std::stoi(argv[2])));
  system.StartAll();
  std::printf("started %d\n", StoredNext());
  std::fflush(stdout);
  return app.exec();
}
