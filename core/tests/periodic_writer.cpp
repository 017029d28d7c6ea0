// Writes one parameter of a one-minute analog archive from a process of its own, as a second
// program writing into the same storage does.
// Usage: periodic_writer DIR ARCHIVE PARAMETER DAY FIRST STEP COUNT FLUSH
//   Opens the storage in DIR and starts writing synchronously, prints "ready" and waits for a line
//   on its input. Then adds COUNT values of the archive ARCHIVE (an identifier) for the parameter
//   PARAMETER at the minutes FIRST, FIRST + STEP, ... of DAY (a whole date number), the value of
//   minute m being m + 0.25 with filling mark m % 100, and flushes after every FLUSH values and
//   at the end. Prints "done" and the number of adds and flushes that failed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "event_loop.h"
#include "storage/ib_storage.h"

using namespace mavArc;

int main(int argc, char** argv) {
  if (argc != 9) return 2;
  const std::string dir = argv[1];
  const int arcId = std::atoi(argv[2]);
  const int parId = std::atoi(argv[3]);
  const int day = std::atoi(argv[4]);
  const int first = std::atoi(argv[5]);
  const int step = std::atoi(argv[6]);
  const int count = std::atoi(argv[7]);
  const int flush = std::max(1, std::atoi(argv[8]));
  try {
    mav::test::EnsureApplication();
    TmavArcIBStorage storage;
    if (!storage.Open("", dir, "", "", "")) throw mav::Exception(storage.LastErrorMessage);
    if (!storage.StartWriteData(mavArcGuidProxy, false, false)) throw mav::Exception(storage.LastErrorMessage);
    TmavArcPeriodicArc* arc = storage.getListPeriodicArc()->GetArcOverId(arcId);
    if (!arc) throw mav::Exception("no archive " + std::to_string(arcId));
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    int failed = 0;
    for (int i = 0; i < count; ++i) {
      const int minute = first + i * step;
      const mav::TDateTime time = day + mav::EncodeTime(minute / 60, minute % 60, 0, 0);
      if (arc->AddRecordAnalog(parId, time, minute + 0.25, static_cast<DFilling>(minute % 100), false) != 0) {
        std::fprintf(stderr, "minute %d: %s\n", minute, storage.LastErrorMessage.c_str());
        ++failed;
      }
      if ((i + 1) % flush == 0 && !arc->FlushBuffers()) {
        std::fprintf(stderr, "flush after minute %d: %s\n", minute, storage.LastErrorMessage.c_str());
        ++failed;
      }
    }
    if (!arc->FlushBuffers()) ++failed;
    storage.StopWriteData(mavArcGuidProxy);
    storage.Close();
    std::printf("done %d\n", failed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
