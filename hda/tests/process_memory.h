#pragma once
// A process's resident memory as the kernel tells it, for the tests and benchmarks of the daemon.
#include <QByteArray>
#include <QFile>
#include <QString>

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

//! The processor time a process has taken, in clock ticks (user and system).
inline long ProcessorTicks(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  // The fields after the command's name, which ends at the last parenthesis: utime and stime are
  // the 12th and 13th of them.
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return fields.value(11).toLong() + fields.value(12).toLong();
}

}  // namespace mav::hda::test
