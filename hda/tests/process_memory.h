#pragma once
// A process's resident memory as the kernel tells it, for the tests and benchmarks of the daemon.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace mav::hda::test {

//! The resident memory of a process in kilobytes, or under Field its peak ("VmHWM:").
inline long ResidentKb(qint64 pid, const QByteArray& Field = "VmRSS:") {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(Field)) return line.mid(Field.size()).trimmed().split(' ').value(0).toLong();
  return 0;
}

//! Starts a process's peak of resident memory anew at its resident memory now.
inline void ResetPeak(qint64 pid) {
  QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

//! Processor seconds a process has used, user and system.
inline double ProcessCpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // The fields after the name, which is in parentheses and may hold blanks.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace mav::hda::test
