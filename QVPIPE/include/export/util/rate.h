// Nanosecond spans and clock readings, and a fixed-period sleeper that keeps
// its cadence across slow cycles and wall-clock jumps.
#pragma once

#include <cstdint>
#include <functional>

namespace qvpipe {

// A signed span of nanoseconds.
class Duration {
 public:
  Duration() = default;
  explicit Duration(int64_t nanoseconds) : ns_(nanoseconds) {}
  // Seconds x 1e9, truncated toward zero.
  static Duration FromSeconds(double seconds);
  int64_t ToNanoseconds() const { return ns_; }
  bool operator<(const Duration& other) const { return ns_ < other.ns_; }

 private:
  int64_t ns_ = 0;
};

// A reading of a clock in signed nanoseconds.
class TimePoint {
 public:
  TimePoint() = default;
  explicit TimePoint(int64_t nanoseconds) : ns_(nanoseconds) {}
  // The wall clock (may jump) and the steady clock (never goes back).
  static TimePoint WallNow();
  static TimePoint SteadyNow();
  int64_t ToNanoseconds() const { return ns_; }

  Duration operator-(const TimePoint& other) const { return Duration(ns_ - other.ns_); }
  TimePoint operator+(const Duration& span) const { return TimePoint(ns_ + span.ToNanoseconds()); }
  bool operator>(const TimePoint& other) const { return ns_ > other.ns_; }
  bool operator<(const TimePoint& other) const { return ns_ < other.ns_; }

 private:
  int64_t ns_ = 0;
};

// The clock a Rate reads and the way it waits; the default is the wall clock
// and nanosleep. Tests inject their own to make jumps happen on demand.
struct RateClock {
  std::function<TimePoint()> now;
  // Waits `span` (positive) of real time, whatever the clock does meanwhile;
  // resumes after signals.
  std::function<void(Duration span)> sleep_for;

  static RateClock Wall();
};

// Sleeps so that successive Sleep calls are one period apart. A cycle that
// overran its period is reported as a forward jump and not made up for when
// it overran by more than a period; a clock that went back is reported and
// the period restarts from the new time. One thread at a time.
class Rate {
 public:
  explicit Rate(int64_t period_ns);
  Rate(int64_t period_ns, RateClock clock);

  // Waits out the rest of the current cycle (WARN "Detect backward jumps in
  // time" / "Detect forward jumps in time" on jumps), at most one period
  // even when the clock is set back during the wait.
  void Sleep();

  Duration expected_cycle_time() const { return expected_cycle_time_; }
  // Length of the last cycle as measured; 0 before the first Sleep.
  Duration actual_cycle_time() const { return actual_cycle_time_; }
  // Start of the current cycle.
  TimePoint cycle_start() const { return start_; }

 private:
  // Until the clock reaches `target` (whole microseconds), for at most
  // `longest` of real time.
  void SleepUntil(TimePoint target, Duration longest);

  RateClock clock_;
  TimePoint start_;
  Duration expected_cycle_time_;
  Duration actual_cycle_time_;
};

}  // namespace qvpipe
