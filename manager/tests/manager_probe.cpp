// A manager program for tests: serves a manager that answers every call with 0 at the user's
// socket, notes its arguments in the file named by MAV_PROBE_ARGS, and ends after 30 s.
#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <fstream>

#include "storage/manager_link.h"

namespace {
class Answering : public mavArc::ImavArcManager {
public:
  int32_t Start(const std::string&, const std::string&, const std::string&, const std::string&) override { return 0; }
  int32_t Stop(const std::string&, const std::string&) override { return 0; }
  int32_t Ping() override { return 0; }
};
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (const char* file = std::getenv("MAV_PROBE_ARGS")) {
    std::ofstream out(file);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    out << "pid " << QCoreApplication::applicationPid() << "\n";
  }
  Answering manager;
  mavArc::ManagerLinkHost host(manager, mavArc::ManagerAddress(""));
  if (!host.IsListening()) return 1;
  QTimer::singleShot(30000, &app, &QCoreApplication::quit);
  return app.exec();
}
