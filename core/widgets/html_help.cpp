/*
 * Opens the program's help file on request or when F1 is pressed. An event filter on the
 * application object spots the key, the help object works out the file and the context number, and
 * both go to the viewer in force. That viewer is one pointer shared by the whole process; while it
 * is null, a built-in viewer starts an external program instead.
 */
#include "widgets/html_help.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QWidget>

#include "app/program_paths.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace mav {
namespace {

// Not owned: nothing here deletes it, so an installed viewer must outlive its use or be replaced
// first.
HelpViewer* gViewer = nullptr;

// The registry is read on every call, so a changed value takes effect the next time help is shown.
// A failed read is logged and treated like a missing value.
std::string ViewerProgram() {
  std::string viewer;
  try {
    if (const auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram"))
      viewer = key->ReadString("HelpViewer", "");
  } catch (...) {
    log::Caught("Чтение \"HelpViewer\" из реестра");
  }
  return viewer.empty() ? std::string("xdg-open") : viewer;
}

}  // namespace

bool ProgramHelpViewer::Show(const std::string& file, int command, int data) {
  const std::string program = FindProgramInPath(ViewerProgram());
  if (program.empty()) return false;
  return StartDetachedProcess({program, file});
}

HelpViewer& GetHelpViewer() {
  static ProgramHelpViewer programViewer;
  return gViewer ? *gViewer : programViewer;
}

void SetHelpViewer(HelpViewer* viewer) { gViewer = viewer; }

TmavHTMLHelp::TmavHTMLHelp(QObject* owner) : QObject(owner) {
  // A filter on the application object sees the events of the objects in its thread, so windows
  // need no F1 handling of their own.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TmavHTMLHelp::~TmavHTMLHelp() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

QString TmavHTMLHelp::getHelpFile() const {
  if (HelpFile.contains(u'/')) return HelpFile;
  QString root = QString::fromStdString(GetMavProgramPath());
  while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
  // Trailing slashes were trimmed so that the join adds exactly one: "/opt/mav//" gives
  // "/opt/mav/Help/" plus the name. An empty root gives a path relative to the current folder.
  return (root.isEmpty() ? QString() : root + u'/') + QStringLiteral("Help/") + HelpFile;
}

bool TmavHTMLHelp::CheckFindHelpFile(const QString& FileName) const {
  if (QFileInfo(FileName).isFile()) return true;
  NotifyMessage message;
  message.text = "Файл помощи \"" + FileName.toStdString() + "\" не найден";
  message.caption = ApplicationTitle();
  message.kind = MessageKind::Error;
  message.owner = MainWindow.data();
  message.taskModal = true;
  ShowMessage(message);
  return false;
}

bool TmavHTMLHelp::Execute() {
  const QString file = getHelpFile();
  if (!CheckFindHelpFile(file)) return false;
  return DefaultHelpContext != 0 ? ShowHelp(nullptr, file, HH_HELP_CONTEXT, DefaultHelpContext)
                                 : ShowHelp(nullptr, file, HH_DISPLAY_TOPIC, 0);
}

QWidget* TmavHTMLHelp::GetActiveForm() const {
  if (QWidget* active = QApplication::activeWindow()) return active;
  return MainWindow.data();
}

// Exceptions from the viewer become false here, because F1 calls arrive from an event filter and
// nothing may be thrown through Qt's event loop.
bool TmavHTMLHelp::ShowHelp(QWidget* Window, const QString& FileName, int Command, int Data, bool UseHtmlHelp) {
  try {
    return GetHelpViewer().Show(FileName.toStdString(), Command, Data);
  } catch (...) {
    return false;
  }
}

void TmavHTMLHelp::HelpOnKey() {
  const QString file = getHelpFile();
  if (!CheckFindHelpFile(file)) return;
  QWidget* form = GetActiveForm();
  if (!form) return;
  int context = 0;
  // A widget without the property reads as 0, the same as no context. With a default of 5, a
  // control carrying 120 opens 120 and one without the property opens 5.
  if (QWidget* focused = form->focusWidget()) context = focused->property(kHelpContextProperty).toInt();
  if (context == 0) context = DefaultHelpContext;
  if (context != 0) ShowHelp(nullptr, file, HH_HELP_CONTEXT, context);
  else ShowHelp(nullptr, file, HH_DISPLAY_TOPIC, 0);
}

bool TmavHTMLHelp::eventFilter(QObject* watched, QEvent* event) {
  // Qt also delivers the key to the native window object, which is not a widget; skipping it keeps
  // one press from counting twice.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Holding F1 down sends repeats, which would open the help again and again.
  if (key->key() != Qt::Key_F1 || key->isAutoRepeat()) return false;
  // A key goes to the focused widget (or the window without one) and then up its parents: the
  // first of these deliveries counts.
  auto* widget = static_cast<QWidget*>(watched);
  QWidget* focused = QApplication::focusWidget();
  if (widget == focused || (!focused && widget->isWindow())) HelpOnKey();
  return false;
}

}  // namespace mav
