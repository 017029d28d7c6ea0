#pragma once
// Timing helpers shared by the benchmarks.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace mav::bench {

//! The median of the values (the lower one of an even count).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

//! Wall-clock seconds the work takes.
inline double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

//! Seconds of this process's CPU, user and system.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

//! The least seconds each measured side takes in all: MAV_BENCH_SIDE_SECONDS, else 1.
inline double SideSeconds() {
  const char* text = std::getenv("MAV_BENCH_SIDE_SECONDS");
  const double seconds = text ? std::atof(text) : 1.0;
  return seconds >= 0 ? seconds : 1.0;
}

//! Rounds of two sides timed in turn over the same work: ours, then the anchor, round after
//! round. Each round gives a ratio of our speed to the anchor's; their median counts, so that a
//! round the scheduler or the server slowed moves it little, and their spread is printed.
class Rounds {
public:
  //! Seconds of each side in a round, and the work each did (rows, values) when it differs.
  void Add(double ours, double anchor, double oursWork = 1, double anchorWork = 1) {
    ours_.push_back(ours);
    anchor_.push_back(anchor);
    ratios_.push_back(ours > 0 && anchor > 0 ? (oursWork / ours) / (anchorWork / anchor) : 0);
  }
  int Count() const { return static_cast<int>(ratios_.size()); }
  double OursSeconds() const { return Sum(ours_); }
  double AnchorSeconds() const { return Sum(anchor_); }
  //! Both sides have run at least the seconds in all, and at least the rounds.
  bool Enough(double seconds, int rounds) const {
    return Count() >= rounds && OursSeconds() >= seconds && AnchorSeconds() >= seconds;
  }
  //! The median ratio of the rounds.
  double Ratio() const { return ratios_.empty() ? 0 : Quantile(0.5); }
  //! The ratio at the fraction q of the sorted rounds (nearest rank).
  double Quantile(double q) const {
    std::vector<double> sorted = ratios_;
    std::sort(sorted.begin(), sorted.end());
    const auto at = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
  }
  //! The median seconds of a round of each side.
  double OursMedian() const { return Median(ours_); }
  double AnchorMedian() const { return Median(anchor_); }
  const std::vector<double>& Ratios() const { return ratios_; }

  //! "ratio <label>: <median> (goal <goal>); spread <min>-<max>, quartiles <q1>-<q3>, <n> rounds,
  //! sides <ours> s and <anchor> s" — the line bench/run-all.sh reads.
  void Print(const char* label, const char* goal, const char* indent = "") const {
    std::printf(
        "%sratio %s: %.3f (goal %s); spread %.3f-%.3f, quartiles %.3f-%.3f, %d rounds, "
        "sides %.2f s and %.2f s\n",
        indent, label, Ratio(), goal, Quantile(0), Quantile(1), Quantile(0.25), Quantile(0.75), Count(), OursSeconds(),
        AnchorSeconds());
  }

private:
  static double Sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
  }
  std::vector<double> ours_, anchor_, ratios_;
};

//! Runs round(i) for i = 0, 1, ... until every set of rounds has enough (both sides the seconds
//! in all, and minRounds rounds), or maxRounds ran.
inline void RunRounds(const std::function<void(int)>& round, const std::vector<const Rounds*>& sets, int minRounds,
                      int maxRounds, double seconds = SideSeconds()) {
  for (int i = 0; i < maxRounds; ++i) {
    bool enough = i >= minRounds;
    for (const Rounds* set : sets) enough = enough && set->Enough(seconds, minRounds);
    if (enough) break;
    round(i);
  }
}

}  // namespace mav::bench
