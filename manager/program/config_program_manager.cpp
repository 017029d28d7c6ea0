/*
 * Keeps the manager's settings and mirrors its start at logon in a desktop autostart entry.
 * SetSyncStart only changes the fields; nothing is stored until Write, which saves the settings
 * first and then creates, replaces or removes the entry to match them.
 */
#include "manager/program/config_program_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace mavArc {
namespace {

// One argument of a desktop entry's Exec line: quoted, with its reserved characters escaped.
QString QuoteExecArgument(const QString& argument) {
  QString quoted;
  for (const QChar c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // A percent sign begins a field code in an Exec line, so it is doubled. For example, a$b%
  // becomes "a\$b%%".
  quoted.replace('%', "%%");
  return '"' + quoted + '"';
}

}  // namespace

TConfigProgramManager::TConfigProgramManager()
    : TmavAppRegistryStorage("Software\\MAV\\ArcProgram", "HulmManager", mav::AutoRunPolicy::Allowed) {}

QString TConfigProgramManager::ProgramPath() {
  // Qt knows the program's path only once an application object exists; before that the process's
  // own link is read.
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo("/proc/self/exe").symLinkTarget();
}

QString TConfigProgramManager::AutostartEntryPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) config = QDir::homePath() + "/.config";
  return config + "/autostart/HulmManager.desktop";
}

// The directory is also kept apart from the argument text, so Write can quote a path with spaces
// as one argument. Switching off clears both.
void TConfigProgramManager::SetSyncStart(bool On, const QString& Directory) {
  AutoRun = On;
  SyncDirectory = On ? Directory : QString();
  AutoRunArguments = On ? "-sync " + Directory : QString();
}

void TConfigProgramManager::Write() {
  TmavAppRegistryStorage::Write();
  const QString path = AutostartEntryPath();
  // A control character such as a line feed would break the Exec line and start another key, so
  // such a directory gets no entry.
  const bool unusable = std::any_of(SyncDirectory.begin(), SyncDirectory.end(), [](QChar c) { return c < ' '; });
  if (!AutoRun || unusable) {
    QFile::remove(path);
    return;
  }
  QString exec = QuoteExecArgument(ProgramPath());
  // Arguments set by hand are split at spaces and each word is quoted by itself, so none of them
  // can contain a space.
  if (!SyncDirectory.isEmpty())
    exec += " -sync " + QuoteExecArgument(SyncDirectory);
  else if (!AutoRunArguments.trimmed().isEmpty())
    for (const QString& word : AutoRunArguments.split(' ', Qt::SkipEmptyParts)) exec += ' ' + QuoteExecArgument(word);
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The new text replaces the old entry only at commit, so a failed write leaves the previous
  // entry whole. Failures are not reported.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  const QString text = "[Desktop Entry]\nType=Application\nName=" + QStringLiteral("Менеджер хранилища") +
                       "\nExec=" + exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  file.write(text.toUtf8());
  file.commit();
}

TConfigProgramManager& ConfigProgramManager() {
  static TConfigProgramManager config;
  return config;
}

}  // namespace mavArc
