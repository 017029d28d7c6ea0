#pragma once
// A bound on every call of the client library that waits on the network. A watch thread notices a
// call that has waited longer than a while and asks the call's server, over a connection of its
// own, whether it answers at all (the opening request of the server's protocol, answered at once);
// a server that does not answer in time is silent (a pulled cable, a stopped machine, a network that
// passes nothing while the connections stay open), and the watch shuts the call's connections down
// under the client library, which then fails the call as a lost connection. A server that answers
// keeps its call however long it runs (sweeps, scripts, lock waits, large reads) and is asked again
// a while later. The client library opens its connections itself: those opened by an attach are
// the attachment's, and those opened by its first event request to the same server its event
// connection.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mav::db {

//! How long a call waits before its server is asked, and how long the server has to answer.
std::chrono::milliseconds NetQuietTime();
std::chrono::milliseconds NetAnswerTime();
//! The longest a call to a silent server waits: the two together (and the watch's step).
std::chrono::milliseconds NetCallBound();

//! The TCP connections of one attachment or service handle, as the client library opened them.
class NetLink {
public:
  NetLink();
  ~NetLink();
  NetLink(const NetLink&) = delete;
  NetLink& operator=(const NetLink&) = delete;
  //! Forgets the connections (the attachment is gone) and whether they were shut down.
  void Clear();
  //! Why the watch shut the connections down ("сервер ... не отвечает ..."); empty while it has not.
  std::string CutReason() const;

  struct State;

private:
  friend class NetCall;
  std::shared_ptr<State> state_;
};

//! What a call may open besides waiting.
enum class NetOpens {
  Nothing,
  //! The attachment's connection (an attach, a database creation, a service attach).
  Connection,
  //! Its event connection (an event request while the link has none).
  EventConnection,
};

//! The TCP port on which a database or service name ("host/port:path", "host:service_mgr") reaches
//! its server: the one it names, else the server's own (3050).
int NetServerPort(const std::string& name);

//! One call of the client library over a link, from construction to destruction, on the calling
//! thread. A call that opens the attachment's connection takes the connection the process opened
//! meanwhile to the server's port; one that opens its event connection, those to the same host.
class NetCall {
public:
  explicit NetCall(NetLink& link, NetOpens opens = NetOpens::Nothing, int serverPort = 0);
  ~NetCall();
  NetCall(const NetCall&) = delete;
  NetCall& operator=(const NetCall&) = delete;

private:
  friend struct NetWatch;
  // The sockets this call opened so far that belong to its link.
  std::vector<std::pair<int, uint64_t>> Opened() const;
  // The watch's list of calls waiting, under its lock.
  NetCall* prev_ = nullptr;
  NetCall* next_ = nullptr;
  uint64_t id_ = 0;
  NetLink::State* link_;
  NetOpens opens_;
  int serverPort_;
  std::chrono::steady_clock::time_point since_;
  std::chrono::steady_clock::time_point checkAt_;
  bool asking_ = false;
  // Before a call that opens connections: the process's sockets (descriptor and inode).
  std::vector<std::pair<int, uint64_t>> before_;
};

}  // namespace mav::db
