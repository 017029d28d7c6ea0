#pragma once
// Database events: registers names in blocks of at most 15, queues the request again after each
// delivery (at most every tenth of a second: a burst of posts comes in few deliveries, with its
// counts), and hands the names whose counts grew to the main thread, or to the thread that
// registered them when that is another running Qt events (a storage kept off the main thread). The
// first delivery of a request (the counts at registration) is not reported.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"

namespace mav::db {

class EventAlerter {
public:
  //! Called on the main thread (or the registering one) with an event name and how many times it was
  //! posted.
  using Callback = std::function<void(const std::string& name, int count)>;

  explicit EventAlerter(Database& database);
  ~EventAlerter();
  EventAlerter(const EventAlerter&) = delete;
  EventAlerter& operator=(const EventAlerter&) = delete;

  void SetCallback(Callback callback);
  //! Registers the names (replacing an earlier registration).
  void Register(const std::vector<std::string>& names);
  //! Cancels every request; nothing is reported afterwards.
  void Unregister();
  bool Registered() const { return !blocks_.empty(); }
  //! The names registered.
  std::vector<std::string> Names() const;

  struct Block;
  struct EventThread;
  struct Home;

private:
  void BeforeDetach();

  Database& database_;
  std::shared_ptr<EventThread> thread_;  // of the current attachment
  uint64_t generation_ = 0;
  std::shared_ptr<Callback> callback_;
  std::vector<std::shared_ptr<Block>> blocks_;
  //! Where the deliveries go, as the latest registration found it.
  std::unique_ptr<Home> home_;
};

}  // namespace mav::db
