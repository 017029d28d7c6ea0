/*
 * Maps positive 32-bit integers to object pointers in a process-wide table, with its mutex held
 * for each access. The table does not own the objects, so whoever adds one must remove its handle
 * when it dies. WindowHandle does this for widgets through their destroyed signal.
 */
#include "handle_table.h"

#include <QWidget>

#include "process_state.h"

namespace mav::com {
namespace {

constexpr char kHandleProperty[] = "mavWindowHandle";
constexpr uint32_t kMaxHandle = 0x7FFFFFFF;

}  // namespace

int32_t HandleTable::Add(void* object, HandleKind kind) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  // Handles count up so that a stale one is not soon given to another object.
  for (;;) {
    const uint32_t handle = state.nextHandle;
    // After 0x7FFFFFFF the count restarts at 1, so handles stay positive as int32_t and 0 remains
    // free to mean none.
    state.nextHandle = handle >= kMaxHandle ? 1 : handle + 1;
    // try_emplace leaves an existing entry alone, so after a wrap the loop skips handles still in
    // use.
    if (state.handles.try_emplace(handle, ProcessState::HandleEntry{object, static_cast<uint32_t>(kind)}).second)
      return static_cast<int32_t>(handle);
  }
}

void HandleTable::Remove(int32_t handle) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.handles.erase(static_cast<uint32_t>(handle));
}

void* HandleTable::Resolve(int32_t handle, HandleKind kind) {
  if (handle <= 0) return nullptr;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.handles.find(static_cast<uint32_t>(handle));
  // The kind check protects the untyped pointer from being cast to the wrong class.
  if (it == state.handles.end() || it->second.kind != static_cast<uint32_t>(kind)) return nullptr;
  return it->second.object;
}

size_t HandleTable::Count() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.handles.size();
}

int32_t WindowHandle(QWidget* window) {
  if (!window) return 0;
  // The handle is stored on the widget itself, so repeated calls return the same number.
  const QVariant known = window->property(kHandleProperty);
  if (known.isValid()) return known.toInt();
  const int32_t handle = HandleTable::Add(window, HandleKind::Window);
  window->setProperty(kHandleProperty, handle);
  // Captures only the number, since the widget is already being destroyed when this runs.
  QObject::connect(window, &QObject::destroyed, [handle] { HandleTable::Remove(handle); });
  return handle;
}

QWidget* WindowFromHandle(int32_t handle) { return HandleTable::Resolve<QWidget>(handle, HandleKind::Window); }

}  // namespace mav::com
