#pragma once
// How long this thread's event loop went without running: a 5 ms timer notes the longest gap
// between its runs; and the same taken meanwhile on a loop that does nothing else, a control of
// what the machine's load alone does to a loop in the same run.
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

namespace mav::test {

//! The longest stall of a thread that waits for nobody, on a loaded machine (scheduling, a database
//! round trip of its own); a wait for another process lasts seconds.
inline constexpr qint64 kNoWaitStallMs = 250;

//! The bound of a loop that waits for nobody, given the control's longest stall in the same run:
//! what the load did to a loop that does nothing, and kNoWaitStallMs beside it for its own work.
inline qint64 NoWaitStallBound(qint64 controlMs) { return controlMs + kNoWaitStallMs; }

//! Measures from its construction on; the thread must run its event loop (WaitFor does).
class LoopStallMeter {
public:
  LoopStallMeter() {
    clock_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      if (aside_) {
        last_ = now;
        return;
      }
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    timer_.start();
  }
  //! Runs the test's own work (a query of the database, a call of another process) with the
  //! clock stopped: its time is no stall of what is measured.
  template <typename Work>
  decltype(auto) Aside(Work&& work) {
    longest_ = std::max(longest_, clock_.elapsed() - last_);
    aside_ = true;
    struct Resume {
      LoopStallMeter& meter;
      ~Resume() {
        meter.aside_ = false;
        meter.last_ = meter.clock_.elapsed();
      }
    } resume{*this};
    return work();
  }
  //! The longest gap in milliseconds, the one still open counted.
  qint64 Longest() const { return std::max(longest_, clock_.elapsed() - last_); }
  //! Prints the figure in the tests' "[ measured ]" form and returns it.
  qint64 Report(const std::string& what) const {
    const qint64 ms = Longest();
    std::printf("[ measured ] %s: longest stall of the event loop %lld ms\n", what.c_str(), static_cast<long long>(ms));
    return ms;
  }

private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  bool aside_ = false;
};

//! LoopStallMeter on a thread of its own whose event loop does nothing else, from its construction
//! until Stop.
class ControlLoopStallMeter {
public:
  ControlLoopStallMeter() { thread_.start(); }
  ~ControlLoopStallMeter() { Stop(); }
  ControlLoopStallMeter(const ControlLoopStallMeter&) = delete;
  ControlLoopStallMeter& operator=(const ControlLoopStallMeter&) = delete;

  //! Ends the measure; the longest gap in milliseconds.
  qint64 Stop() {
    thread_.quit();
    thread_.wait();
    return thread_.longest;
  }
  //! Stops, prints the figure in the tests' "[ measured ]" form and returns it.
  qint64 Report(const std::string& what) {
    const qint64 ms = Stop();
    std::printf("[ measured ] %s: longest stall of an idle control loop %lld ms\n", what.c_str(),
                static_cast<long long>(ms));
    return ms;
  }

private:
  class Loop : public QThread {
  public:
    qint64 longest = 0;

  protected:
    void run() override {
      LoopStallMeter meter;
      exec();
      longest = meter.Longest();
    }
  };
  Loop thread_;
};

}  // namespace mav::test
