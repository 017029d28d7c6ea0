#pragma once
// A storage manager for tests: records every call and answers Ping as told.
#include <string>
#include <vector>

#include "storage/manager_link.h"

namespace mav::test {

class RecordingManager : public mavArc::ImavArcManager {
public:
  int32_t Start(const std::string& guid, const std::string& path, const std::string& user,
                const std::string& password) override {
    calls.push_back("Start " + guid + " " + path + " " + user + " [" + password + "]");
    return 0;
  }
  int32_t Stop(const std::string& guid, const std::string& path) override {
    calls.push_back("Stop " + guid + " " + path);
    return 0;
  }
  int32_t Ping() override {
    calls.push_back("Ping");
    return pingResult;
  }
  std::vector<std::string> calls;
  int32_t pingResult = 0;
};

}  // namespace mav::test
