#pragma once
// Control of services (daemon modes under systemd): a status with a check point and a wait hint,
// start and stop, and the wait of a program for a start or stop to finish. The process has one
// backend in force (systemd by default); tests install a scripted one.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mav {

class ManualClock;

//! States of a service, with the values of the service-control interface the programs know.
enum class ServiceState : uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  //! Grows while a pending start or stop makes progress.
  uint32_t checkPoint = 0;
  //! Milliseconds until the next progress is due.
  uint32_t waitHint = 0;
};

class ServiceControl {
public:
  virtual ~ServiceControl() = default;
  //! The status of a service; nullopt when there is no such service or it cannot be asked.
  virtual std::optional<ServiceStatus> QueryStatus(const std::string& name) = 0;
  //! Asks a stopped service to start, without waiting; false when it cannot be asked.
  virtual bool Start(const std::string& name) = 0;
  //! Asks a service that is not stopped to stop, without waiting; false when it cannot be asked.
  virtual bool Stop(const std::string& name) = 0;
  //! Waits between two status queries.
  virtual void Sleep(uint32_t ms);
};

//! The pause between two status queries: a tenth of the wait hint, within 1000..10000 ms.
uint32_t ServiceWaitInterval(uint32_t waitHint);
//! Starts (or stops) a service, then waits while it is start (stop) pending, giving up when a
//! wait hint passes without progress of the check point; true when it ends running (stopped).
bool ControlServiceAndWait(ServiceControl& control, const std::string& name, bool start);

//! Services of systemd, through systemctl run with an argument list.
class SystemdServiceControl : public ServiceControl {
public:
  //! command: systemctl and leading arguments of our own.
  explicit SystemdServiceControl(std::vector<std::string> command = {"systemctl"});
  std::optional<ServiceStatus> QueryStatus(const std::string& name) override;
  bool Start(const std::string& name) override;
  bool Stop(const std::string& name) override;

  //! The properties QueryStatus asks for.
  static constexpr char kShowProperties[] =
      "LoadState,ActiveState,StateChangeTimestampMonotonic,TimeoutStartUSec,TimeoutStopUSec";
  //! A status from "systemctl show" output at a moment of the monotonic clock (microseconds):
  //! activating, active, deactivating, inactive and failed map to start pending, running, stop
  //! pending and stopped; a pending state counts a check point a second until the unit's own
  //! timeout; nullopt for a unit that is not found.
  static std::optional<ServiceStatus> ParseShow(std::string_view text, uint64_t nowMonotonicUs);
  //! Microseconds of a systemd time span ("1min 30s", "500ms"); nullopt for "infinity" or garbage.
  static std::optional<uint64_t> ParseTimeSpan(std::string_view text);

private:
  bool Run(const std::vector<std::string>& arguments, std::string* output);
  std::vector<std::string> command_;
};

//! A backend that plays a script: successive queries of a service give the scripted statuses
//! (the last one again and again); Start and Stop answer as scripted; Sleep moves a clock.
class ScriptedServiceControl : public ServiceControl {
public:
  //! The statuses of a service (nullopt: the query fails) and whether it takes start and stop.
  void Script(const std::string& name, std::vector<std::optional<ServiceStatus>> statuses, bool accepts = true);
  //! The clock that sleeps move forward.
  void SetClock(ManualClock* clock) { clock_ = clock; }
  std::optional<ServiceStatus> QueryStatus(const std::string& name) override;
  bool Start(const std::string& name) override;
  bool Stop(const std::string& name) override;
  void Sleep(uint32_t ms) override;
  //! Calls so far: "query <name>", "start <name>", "stop <name>", "sleep <ms>".
  std::vector<std::string> Calls() const;

private:
  struct Service {
    std::deque<std::optional<ServiceStatus>> statuses;
    bool accepts = true;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Service> services_;
  std::vector<std::string> calls_;
  ManualClock* clock_ = nullptr;
};

//! Installs the process's backend; nullptr restores systemd. The caller keeps it alive.
void SetServiceControl(ServiceControl* control);
//! The backend in force.
ServiceControl& GetServiceControl();

//! Installs a backend for the life of the guard.
class ScopedServiceControl {
public:
  explicit ScopedServiceControl(ServiceControl& control) : previous_(&GetServiceControl()) { SetServiceControl(&control); }
  ~ScopedServiceControl() { SetServiceControl(previous_); }
  ScopedServiceControl(const ScopedServiceControl&) = delete;
  ScopedServiceControl& operator=(const ScopedServiceControl&) = delete;

private:
  ServiceControl* previous_;
};

}  // namespace mav
