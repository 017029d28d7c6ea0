/*
 * Asks services to start or stop and waits for the outcome through one interface with two
 * backends. The systemd backend runs systemctl as a child process and turns its property listing
 * into a state, a check point and a wait hint; the scripted one replays prepared statuses and logs
 * the calls made to it. ControlServiceAndWait sends the request first, then polls the status for
 * as long as the service is pending and the check point keeps growing. A process-wide pointer
 * picks the backend in force, with systemd used while it is null.
 */
#include "platform/service_control.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/clock.h"
#include "platform/systemd_unit.h"

namespace mav {
namespace {

constexpr uint64_t kUsPerSec = 1000000;
// How long a pending state may make progress when the unit sets no timeout of its own.
constexpr uint64_t kPendingCapUs = 600 * kUsPerSec;
// Progress is due every second while pending: one check point a second.
constexpr uint32_t kPendingWaitHintMs = 2000;
// Also bounds the wait after a kill, so one systemctl run can block its caller for about 10 + 30 +
// 10 seconds at worst.
constexpr int kStartMs = 10000;
constexpr int kFinishMs = 30000;

// Not owned: the installed backend must outlive its use here. Null selects the systemd backend.
std::atomic<ServiceControl*> gControl{nullptr};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Same clock and unit as systemd's StateChangeTimestampMonotonic, so ParseShow can subtract one
// from the other.
uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kUsPerSec + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace

void ServiceControl::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A hint of 2000 gives 200, raised to 1000; 30000 gives 3000; 200000 gives 20000, cut to 10000.
uint32_t ServiceWaitInterval(uint32_t waitHint) { return std::clamp<uint32_t>(waitHint / 10, 1000, 10000); }

bool ControlServiceAndWait(ServiceControl& control, const std::string& name, bool start) {
  const ServiceState pending = start ? ServiceState::StartPending : ServiceState::StopPending;
  const ServiceState wanted = start ? ServiceState::Running : ServiceState::Stopped;
  if (!(start ? control.Start(name) : control.Stop(name))) return false;
  std::optional<ServiceStatus> status = control.QueryStatus(name);
  // False here does not mean that nothing happened: the request was already accepted and may still
  // take effect.
  if (!status) return false;
  uint32_t tick = GetTickCount();
  uint32_t checkPoint = status->checkPoint;
  while (status->state == pending) {
    control.Sleep(ServiceWaitInterval(status->waitHint));
    std::optional<ServiceStatus> next = control.QueryStatus(name);
    // The last status is kept and is still pending, so a failed query ends in false.
    if (!next) break;
    status = next;
    // Compared with the highest check point seen so far; each rise restarts the time allowed by
    // the wait hint.
    if (status->checkPoint > checkPoint) {
      checkPoint = status->checkPoint;
      tick = GetTickCount();
    } else if (GetTickCount() - tick > status->waitHint) {
      break;
    }
  }
  return status->state == wanted;
}

SystemdServiceControl::SystemdServiceControl(std::vector<std::string> command) : command_(std::move(command)) {}

std::optional<ServiceStatus> SystemdServiceControl::QueryStatus(const std::string& name) {
  const std::string unit = SystemdUnitName(name);
  if (unit.empty()) return std::nullopt;
  std::string output;
  if (!Run({"show", std::string("--property=") + kShowProperties, "--", unit}, &output)) return std::nullopt;
  // The clock is read after systemctl has finished, so the time of the last state change normally
  // lies before it.
  return ParseShow(output, MonotonicUs());
}

bool SystemdServiceControl::Start(const std::string& name) {
  // As the service manager the programs were written for: only a stopped service starts.
  const std::optional<ServiceStatus> status = QueryStatus(name);
  // A failed unit counts as Stopped too and can be started; one already pending is refused. A name
  // that yields no unit is also refused here, because QueryStatus gives no status for it.
  if (!status || status->state != ServiceState::Stopped) return false;
  // With --no-block systemctl returns once the job is queued, which leaves the waiting to
  // ControlServiceAndWait. The "--" keeps a unit name with a leading dash from being read as an
  // option.
  return Run({"--no-block", "--no-ask-password", "start", "--", SystemdUnitName(name)}, nullptr);
}

bool SystemdServiceControl::Stop(const std::string& name) {
  const std::optional<ServiceStatus> status = QueryStatus(name);
  // A service that is still starting may be stopped, and one already stopping is asked again.
  if (!status || status->state == ServiceState::Stopped) return false;
  return Run({"--no-block", "--no-ask-password", "stop", "--", SystemdUnitName(name)}, nullptr);
}

bool SystemdServiceControl::Run(const std::vector<std::string>& arguments, std::string* output) {
  if (command_.empty()) return false;
  QProcess process;
  QStringList args;
  // The first element is the program, the rest come before the call's own arguments. No shell is
  // involved, so nothing needs quoting.
  for (size_t i = 1; i < command_.size(); ++i) args << QString::fromStdString(command_[i]);
  for (const std::string& argument : arguments) args << QString::fromStdString(argument);
  process.setProgram(QString::fromStdString(command_.front()));
  process.setArguments(args);
  // A child that reads its input gets end of file at once instead of waiting for a terminal.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start();
  if (!process.waitForStarted(kStartMs)) return false;
  if (!process.waitForFinished(kFinishMs)) {
    process.kill();
    process.waitForFinished(kStartMs);
    return false;
  }
  // Filled before the exit code is judged, so output may be set even when the result is false.
  if (output) *output = process.readAllStandardOutput().toStdString();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::optional<uint64_t> SystemdServiceControl::ParseTimeSpan(std::string_view text) {
  struct Unit {
    std::string_view name;
    double us;
  };
  static constexpr Unit kUnits[] = {
      {"us", 1},          {"usec", 1},        {"µs", 1},           {"ms", 1e3},        {"msec", 1e3},
      {"s", 1e6},         {"sec", 1e6},       {"second", 1e6},     {"seconds", 1e6},   {"m", 60e6},
      {"min", 60e6},      {"minute", 60e6},   {"minutes", 60e6},   {"h", 3600e6},      {"hr", 3600e6},
      {"hour", 3600e6},   {"hours", 3600e6},  {"d", 86400e6},      {"day", 86400e6},   {"days", 86400e6},
      {"w", 604800e6},    {"week", 604800e6}, {"weeks", 604800e6}, {"M", 2629800e6},   {"month", 2629800e6},
      {"months", 2629800e6}, {"y", 31557600e6}, {"year", 31557600e6}, {"years", 31557600e6}};
  text = Trim(text);
  // No limit and no value look alike to ParseShow, which then falls back to its own cap.
  if (text.empty() || text == "infinity") return std::nullopt;
  double total = 0;
  while (!text.empty()) {
    size_t digits = 0;
    while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
    if (digits == 0) return std::nullopt;
    const std::string number(text.substr(0, digits));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // Rejects what strtod reads only in part: "1.2.3" stops after "1.2".
    if (end != number.c_str() + number.size()) return std::nullopt;
    text.remove_prefix(digits);
    // A digit ends the unit as a space does, so "1min30s" and "1min 30s" both give 60000000 +
    // 30000000 = 90000000.
    size_t letters = 0;
    while (letters < text.size() && text[letters] != ' ' && !(text[letters] >= '0' && text[letters] <= '9')) ++letters;
    const std::string_view unit = text.substr(0, letters);
    text = Trim(text.substr(letters));
    // A unit must follow its number directly: in "5 min" the 5 counts as seconds, then "min" has
    // no digits and the whole text is refused.
    if (unit.empty()) {
      // A bare number stands for seconds.
      total += value * 1e6;
      continue;
    }
    // Case matters: "m" is a minute, "M" a month.
    const auto it = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const Unit& u) { return u.name == unit; });
    if (it == std::end(kUnits)) return std::nullopt;
    total += value * it->us;
  }
  return static_cast<uint64_t>(std::llround(total));
}

std::optional<ServiceStatus> SystemdServiceControl::ParseShow(std::string_view text, uint64_t nowMonotonicUs) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) values[std::string(Trim(line.substr(0, eq)))] = std::string(Trim(line.substr(eq + 1)));
  }
  auto value = [&](std::string_view key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  if (value("LoadState") == "not-found") return std::nullopt;
  const std::string active = value("ActiveState");
  ServiceStatus status;
  if (active == "active" || active == "reloading" || active == "refreshing")
    status.state = ServiceState::Running;
  else if (active == "activating")
    status.state = ServiceState::StartPending;
  else if (active == "deactivating")
    status.state = ServiceState::StopPending;
  else if (active == "inactive" || active == "failed" || active == "maintenance")
    status.state = ServiceState::Stopped;
  else
    return std::nullopt;
  // Settled states keep check point and wait hint at 0.
  if (status.state != ServiceState::StartPending && status.state != ServiceState::StopPending) return status;

  // systemd keeps no check points: progress is counted in seconds until the unit's own timeout,
  // after which systemd fails the unit anyway.
  const std::optional<uint64_t> timeout =
      ParseTimeSpan(value(status.state == ServiceState::StartPending ? "TimeoutStartUSec" : "TimeoutStopUSec"));
  // "1min 30s" gives 90000000; a timeout that is missing, unreadable, infinite, zero or above 600
  // seconds gives the cap.
  const uint64_t limit = timeout && *timeout > 0 ? std::min(*timeout, kPendingCapUs) : kPendingCapUs;
  const uint64_t since = std::strtoull(value("StateChangeTimestampMonotonic").c_str(), nullptr, 10);
  // Without a usable start time no progress can be counted, so the whole limit becomes one wait
  // hint: 90 seconds give 90000 ms, with the check point left at 0.
  if (since == 0 || since > nowMonotonicUs) {
    status.waitHint = static_cast<uint32_t>(limit / 1000);
    return status;
  }
  // 12.4 seconds into the state gives 13. With a limit of 90 seconds the value stops at 91, and
  // ControlServiceAndWait gives up once more than 2000 ms pass without a rise.
  status.checkPoint = static_cast<uint32_t>(std::min(nowMonotonicUs - since, limit) / kUsPerSec) + 1;
  status.waitHint = kPendingWaitHintMs;
  return status;
}

void ScriptedServiceControl::Script(const std::string& name, std::vector<std::optional<ServiceStatus>> statuses,
                                    bool accepts) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier script of the same name; the call log is kept.
  services_[name] = Service{{statuses.begin(), statuses.end()}, accepts};
}

std::optional<ServiceStatus> ScriptedServiceControl::QueryStatus(const std::string& name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("query " + name);
  const auto it = services_.find(name);
  if (it == services_.end() || it->second.statuses.empty()) return std::nullopt;
  auto& statuses = it->second.statuses;
  const std::optional<ServiceStatus> status = statuses.front();
  // The last status stays in the queue, so a script ending in a pending state never settles.
  if (statuses.size() > 1) statuses.pop_front();
  return status;
}

bool ScriptedServiceControl::Start(const std::string& name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("start " + name);
  const auto it = services_.find(name);
  // Accepting does not change the statuses: the script itself must contain the states that follow
  // the request.
  return it != services_.end() && it->second.accepts;
}

bool ScriptedServiceControl::Stop(const std::string& name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("stop " + name);
  const auto it = services_.find(name);
  return it != services_.end() && it->second.accepts;
}

void ScriptedServiceControl::Sleep(uint32_t ms) {
  std::lock_guard lock(mutex_);
  calls_.push_back("sleep " + std::to_string(ms));
  // No real time passes; without a clock the sleep is only logged.
  if (clock_) clock_->Advance(ms);
}

std::vector<std::string> ScriptedServiceControl::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SetServiceControl(ServiceControl* control) { gControl.store(control); }

ServiceControl& GetServiceControl() {
  // Built on the first call even when another backend is installed, and lives until the process
  // ends, so a ScopedServiceControl may store its address and put it back later.
  static SystemdServiceControl systemd;
  ServiceControl* control = gControl.load();
  return control ? *control : systemd;
}

}  // namespace mav
