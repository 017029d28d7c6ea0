#pragma once
// State that one process shares among all copies of the runtime: the host's and those linked
// into the server libraries it loads. A library the loader opens is handed the host's state
// before anything else runs in it.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace mav {
class Notifier;
}

namespace mav::com {

struct ErrorInfo;

class ProcessState {
public:
  //! Changes whenever the layout of this class changes: a library built against another layout
  //! keeps its own state.
  static constexpr uint32_t kLayoutVersion = 2;

  virtual ~ProcessState() = default;
  //! The calling thread's error slot (thread storage of the copy that owns this state).
  virtual std::optional<ErrorInfo>& ThreadError() = 0;
  //! The notifier the owning copy (the host) set; null while it has none.
  virtual Notifier* HostNotifier() = 0;

  std::atomic<int64_t> liveBlocks{0};

  std::mutex mutex;
  struct HandleEntry {
    void* object;
    uint32_t kind;
  };
  std::unordered_map<uint32_t, HandleEntry> handles;
  uint32_t nextHandle = 1;

  struct WindowPair {
    int32_t handle = 0;
    QString title;
  };
  WindowPair mainWindow;
  std::optional<WindowPair> previousWindow;

  //! Server libraries opened, by absolute path; never closed.
  std::unordered_map<std::string, void*> libraries;
};

//! The process's state: the attached one, else this copy's own.
ProcessState& State();
//! Makes this copy use another copy's state (called by the loader through the library's export);
//! false, and the own state kept, when that copy has another layout.
bool AttachProcessState(ProcessState* state, uint32_t layoutVersion);
//! The notifier of a library whose host has none: its messages then go to this one (a library
//! that shows message boxes installs its own in a window program). Null: the log.
void SetLibraryFallbackNotifier(Notifier* notifier);

}  // namespace mav::com
