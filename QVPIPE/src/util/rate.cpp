#include "util/rate.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "log/qvpipe_log.h"

namespace qvpipe {
namespace {

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerSecond = 1000000000;

int64_t ToWholeMicroseconds(int64_t ns) { return ns / kNsPerUs * kNsPerUs; }

void NanoSleepFor(Duration span) {
  const int64_t ns = span.ToNanoseconds();
  timespec request{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  timespec left{};
  // A signal cuts the sleep short; the rest is slept again.
  while (nanosleep(&request, &left) != 0 && errno == EINTR) request = left;
}

}  // namespace

Duration Duration::FromSeconds(double seconds) {
  return Duration(static_cast<int64_t>(seconds * 1e9));
}

TimePoint TimePoint::WallNow() {
  return TimePoint(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
}

TimePoint TimePoint::SteadyNow() {
  return TimePoint(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

RateClock RateClock::Wall() { return RateClock{&TimePoint::WallNow, &NanoSleepFor}; }

Rate::Rate(int64_t period_ns) : Rate(period_ns, RateClock::Wall()) {}

Rate::Rate(int64_t period_ns, RateClock clock)
    : clock_(std::move(clock)),
      start_(clock_.now()),
      expected_cycle_time_(period_ns),
      actual_cycle_time_(0) {}

void Rate::Sleep() {
  TimePoint expected_end = start_ + expected_cycle_time_;
  const TimePoint actual_end = clock_.now();
  if (actual_end < start_) {
    QVPIPE_LOG(WARN) << "Detect backward jumps in time";
    expected_end = actual_end + expected_cycle_time_;
  }
  const Duration sleep_time = expected_end - actual_end;
  actual_cycle_time_ = actual_end - start_;
  start_ = expected_end;
  if (sleep_time.ToNanoseconds() < 0) {
    QVPIPE_LOG(WARN) << "Detect forward jumps in time";
    // More than a whole period late: skip the missed cycles.
    if (actual_end > expected_end + expected_cycle_time_) start_ = actual_end;
    return;
  }
  SleepUntil(expected_end, sleep_time);
}

void Rate::SleepUntil(TimePoint target, Duration longest) {
  const int64_t target_ns = ToWholeMicroseconds(target.ToNanoseconds());
  // The real time still allowed: a clock set back during the wait would
  // otherwise hold the caller until it caught up again (an hour for an hour).
  int64_t budget_ns = longest.ToNanoseconds();
  while (budget_ns > 0) {
    const int64_t now_ns = clock_.now().ToNanoseconds();
    if (now_ns >= target_ns) return;
    const int64_t step_ns = std::min(target_ns - now_ns, budget_ns);
    clock_.sleep_for(Duration(step_ns));
    budget_ns -= step_ns;
  }
}

}  // namespace qvpipe
