#pragma once
// What the tests of HulmServer as a process share: the program with the test's environment and
// the hexadecimal text of controller answers.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "kernel/tests/kernel_fixture.h"
#include "test_paths.h"

namespace mavArc::test {

//! A program (HulmServer unless named) with the test's environment and more variables.
class Program {
public:
  explicit Program(const std::map<QString, QString>& env = {}) {
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.remove("MAV_DEBUG");
    for (const auto& [name, value] : env) all.insert(name, value);
    process.setProcessEnvironment(all);
  }
  ~Program() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  void Start(const QStringList& arguments, const QString& program = MAV_HULM_SERVER) {
    process.start(program, arguments);
    process.waitForStarted(5000);
  }
  //! Runs it to its end; its exit code, or -1 when it did not end in time.
  int Run(const QStringList& arguments, int timeoutMs = 15000) {
    Start(arguments);
    if (!mav::test::WaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  std::string Output() {
    out += process.readAllStandardOutput().toStdString();
    err += process.readAllStandardError().toStdString();
    return out + "--- stderr:\n" + err;
  }
  QProcess process;
  std::string out, err;
};

//! Little-endian fields as hexadecimal text.
struct Hex {
  std::string s;
  Hex& u8(uint8_t v) {
    char t[3];
    std::snprintf(t, sizeof t, "%02x", v);
    s += t;
    return *this;
  }
  Hex& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Hex& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Hex& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
};

}  // namespace mavArc::test
