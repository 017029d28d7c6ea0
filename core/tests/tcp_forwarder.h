#pragma once
// A loopback TCP forwarder that a test can cut: it listens on one address and relays every
// connection to a target, until Stop closes every socket at once; or silence: every connection
// stays open and nothing passes, as over a pulled cable or to a stopped machine.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mav::test {

class TcpForwarder {
public:
  TcpForwarder(std::string listenHost, std::string targetHost, uint16_t targetPort);
  ~TcpForwarder();
  //! Starts listening (on the given port, or a free one for 0); returns the port.
  uint16_t Start(uint16_t port = 0);
  //! Closes the listener and every relayed connection.
  void Stop();
  //! Resets every relayed connection and keeps listening; returns once they are closed.
  void Cut();
  //! The next request a client sends goes through; the server's answer to it is dropped and
  //! every relayed connection reset, as a network that breaks at that moment.
  void CutAfterNextRequest();
  //! Cuts made by CutAfterNextRequest so far.
  unsigned AnswerCuts() const { return answerCuts_; }
  //! Holds whatever the server sends for the milliseconds given before the client gets it, as a
  //! slow link does (0: at once). Requests pass at once; order is kept.
  void SetAnswerDelay(unsigned ms) { answerDelayMs_ = ms; }
  //! Silent: no byte passes either way and no connection is closed; new connections are accepted
  //! and held. Speaking again, everything held goes on.
  void SetSilent(bool silent);

private:
  void Run();
  void Wake(char command);

  std::string listenHost_;
  std::string targetHost_;
  uint16_t targetPort_;
  int listener_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<unsigned> cuts_{0};
  std::atomic<bool> armed_{false};
  std::atomic<unsigned> answerCuts_{0};
  std::atomic<unsigned> answerDelayMs_{0};
  std::atomic<bool> silent_{false};
};

//! The local server as seen through a forwarder on another loopback address, with the port of
//! database events forwarded too; Stop cuts both.
class ForwardedServer {
public:
  explicit ForwardedServer(const std::string& address);
  //! Starts (again on the same ports after a Stop).
  void Start();
  void Stop();
  //! Cuts the database connections only; the event port stays forwarded.
  void StopMain();
  //! Resets the database and event connections under their clients; new ones are accepted.
  void Cut();
  void CutMainOnly() { main_.Cut(); }
  //! The database connection's next request goes through and its answer is lost with both
  //! connections.
  void CutAfterNextRequest() { main_.CutAfterNextRequest(); }
  unsigned AnswerCuts() const { return main_.AnswerCuts(); }
  void CutEventsOnly() { events_.Cut(); }
  //! Every answer of the database server reaches its client that many milliseconds late.
  void SetAnswerDelay(unsigned ms) { main_.SetAnswerDelay(ms); }
  //! Both ports fall silent (connections kept open, nothing passes) or speak again.
  void SetSilent(bool silent) {
    main_.SetSilent(silent);
    events_.SetSilent(silent);
  }
  //! The host to give the database layer: "address/port".
  std::string Host() const;

private:
  std::string address_;
  TcpForwarder main_;
  TcpForwarder events_;
  uint16_t port_ = 0;
  uint16_t eventsPort_;
  bool eventsRunning_ = false;
};

}  // namespace mav::test
