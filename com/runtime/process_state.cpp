/*
 * Hands out one shared state: the attached one once set, otherwise an own instance made on first
 * use, with one error slot per thread.
 */
#include "process_state.h"

#include "error_info.h"

namespace mav::com {
namespace {

class OwnState final : public ProcessState {
public:
  std::optional<ErrorInfo>& ThreadError() override {
    thread_local std::optional<ErrorInfo> error;
    return error;
  }
};

std::atomic<ProcessState*> gAttached{nullptr};

}  // namespace

ProcessState& State() {
  if (ProcessState* attached = gAttached.load(std::memory_order_acquire)) return *attached;
  static OwnState* own = new OwnState;  // lives as long as the process: objects may outlive statics
  return *own;
}

bool AttachProcessState(ProcessState* state, uint32_t layoutVersion) {
  if (!state || layoutVersion != ProcessState::kLayoutVersion) return false;
  // Attaching the state already in use changes nothing, so an own state never lands in gAttached.
  if (state != &State()) gAttached.store(state, std::memory_order_release);
  return true;
}

}  // namespace mav::com
