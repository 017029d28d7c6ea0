#include "process_state.h"

#include "error_info.h"
#include "platform/kept.h"
#include "platform/notifier.h"

namespace mav::com {
namespace {

class OwnState final : public ProcessState {
public:
  std::optional<ErrorInfo>& ThreadError() override {
    thread_local std::optional<ErrorInfo> error;
    return error;
  }
  Notifier* HostNotifier() override { return NotifierIsSet() ? &GetNotifier() : nullptr; }
};

std::atomic<ProcessState*> gAttached{nullptr};
std::atomic<Notifier*> gFallback{nullptr};

// A library's messages: the host's notifier as it is at each message, else the library's own.
class HostNotifierForwarder final : public Notifier {
public:
  int Message(const NotifyMessage& message) override {
    if (Notifier* host = State().HostNotifier(); host && host != this) return host->Message(message);
    if (Notifier* fallback = gFallback.load()) return fallback->Message(message);
    return LogNotifier().Message(message);
  }
};

}  // namespace

ProcessState& State() {
  if (ProcessState* attached = gAttached.load(std::memory_order_acquire)) return *attached;
  static OwnState* own = Keep(new OwnState);  // objects may outlive statics
  return *own;
}

bool AttachProcessState(ProcessState* state, uint32_t layoutVersion) {
  if (!state || layoutVersion != ProcessState::kLayoutVersion) return false;
  if (state != &State()) {
    gAttached.store(state, std::memory_order_release);
    // Unless the library chose one itself, its messages reach where the host shows its own.
    static HostNotifierForwarder forwarder;
    if (!NotifierIsSet()) SetNotifier(&forwarder);
  }
  return true;
}

void SetLibraryFallbackNotifier(Notifier* notifier) { gFallback.store(notifier); }

}  // namespace mav::com
