#pragma once
// A storage manager for tests: records every call and answers Ping as told; a manager's link host on
// a thread of its own.
#include <QObject>
#include <QThread>

#include <memory>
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

//! Serves a manager at an address from a thread of its own, as a manager program does: a client's
//! handshake blocks its caller.
class ManagerHostThread {
public:
  ManagerHostThread(mavArc::ImavArcManager& manager, const std::string& address) {
    thread_.start();
    context_.moveToThread(&thread_);
    QMetaObject::invokeMethod(
        &context_, [&] { host_ = std::make_unique<mavArc::ManagerLinkHost>(manager, address); },
        Qt::BlockingQueuedConnection);
  }
  ~ManagerHostThread() {
    QMetaObject::invokeMethod(
        &context_, [&] { host_.reset(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  bool IsListening() const { return host_ && host_->IsListening(); }

private:
  QThread thread_;
  QObject context_;
  std::unique_ptr<mavArc::ManagerLinkHost> host_;
};

}  // namespace mav::test
