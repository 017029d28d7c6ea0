#include "application_context.h"

#include <QWidget>

#include "handle_table.h"
#include "platform/notifier.h"
#include "process_state.h"
#include "variant.h"

namespace mav::com {
namespace {

constexpr qsizetype kMaxTitle = 255;

void Apply(const ProcessState::WindowPair& pair) {
  const bool titleChanged = State().mainWindow.title != pair.title;
  State().mainWindow = pair;
  // Message boxes of the library's core carry the title too.
  if (titleChanged && !pair.title.isEmpty()) mav::SetApplicationTitle(pair.title.toStdString());
}

}  // namespace

int32_t ApplicationContext::MainWindowHandle() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.mainWindow.handle;
}

void ApplicationContext::SetMainWindowHandle(int32_t handle) {
  auto& state = State();
  QWidget* window = WindowFromHandle(handle);
  std::lock_guard lock(state.mutex);
  state.previousWindow = state.mainWindow;
  ProcessState::WindowPair pair = state.mainWindow;
  pair.handle = handle;
  if (window) pair.title = LeftCharacters(window->windowTitle(), kMaxTitle);
  Apply(pair);
}

void ApplicationContext::RestoreMainWindowHandle() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  ProcessState::WindowPair pair = state.previousWindow.value_or(ProcessState::WindowPair{0, state.mainWindow.title});
  Apply(pair);
}

QWidget* ApplicationContext::DialogParent() { return WindowFromHandle(MainWindowHandle()); }

QString ApplicationContext::Title() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.mainWindow.title.isEmpty()) return QString::fromStdString(mav::ApplicationTitle());
  return state.mainWindow.title;
}

}  // namespace mav::com
