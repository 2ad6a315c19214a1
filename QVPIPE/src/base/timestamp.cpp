/*
 * Defines the ordering points of a stream as reserved values at both ends of the 64-bit range,
 * with ordinary values between them, and hands out process-wide increasing timestamps. A single
 * counter with its round flag supplies NextGlobal, and the flag flips whenever the counter wraps,
 * while the named values pick up the flag current at their creation. Arithmetic saturates at Min
 * and Max instead of overflowing, and steps that are not allowed end in a fatal record.
 */
#include "base/timestamp.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <type_traits>

#include "base/timestamp_test_hook.h"
#include "log/qvpipe_log.h"

namespace qvpipe {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kUnstarted = kMin + 1;
constexpr int64_t kPreStream = kMin + 2;
constexpr int64_t kRangeMin = kMin + 3;
constexpr int64_t kRangeMax = kMax - 3;
constexpr int64_t kPostStream = kMax - 2;
constexpr int64_t kOneOverPostStream = kMax - 1;
constexpr int64_t kDone = kMax;
// The counter wraps here so that no counter value reaches the special range.
constexpr int64_t kCounterWrap = kMax - 10;

// Cache lines of its own: every put writes the counter and every node reads
// the flag, and neither may share a line with other busy data.
struct alignas(64) GlobalCounter {
  // Guards the counter and the flag as a pair, so that a wrap changes both before another
  // NextGlobal can run.
  std::mutex mutex;
  int64_t counter = 0;
  // Read without the mutex by the arithmetic; written under it.
  alignas(64) std::atomic<int32_t> round_flag{0};
};
// Initialised before any code runs and never destroyed: usable from other
// static initialisers and at exit, with no guard to check per use.
static_assert(std::is_trivially_destructible<GlobalCounter>::value,
              "the counter must outlive every user");
GlobalCounter global_counter;

GlobalCounter& TimestampCounter() { return global_counter; }

// Relaxed order is enough because the caller uses the flag's value alone and reads no other data
// on the strength of it.
int32_t GlobalRoundFlag() { return TimestampCounter().round_flag.load(std::memory_order_relaxed); }

// Goes around the public constructor, which refuses these values.
Timestamp Named(int64_t value) {
  return Timestamp::CreateNoErrorChecking(value, GlobalRoundFlag());
}

// The printed form without the fatal path, for texts of failed checks.
std::string PrintedForm(const Timestamp& t) {
  return t.Value() == kMin ? std::to_string(kMin) : t.DebugString();
}

}  // namespace

namespace internal {

// Sets both values under the lock, so a concurrent NextGlobal cannot combine the new counter with
// the old flag.
void SetGlobalTimestampCounterForTest(int64_t counter, int32_t round_flag) {
  std::lock_guard<std::mutex> lock(TimestampCounter().mutex);
  TimestampCounter().counter = counter;
  TimestampCounter().round_flag.store(round_flag);
}

}  // namespace internal

// Min and Max are refused here too, because IsSpecialValue includes both ends of the range; they
// come from the named functions instead.
Timestamp::Timestamp(int64_t value) : value_(value), round_flag_(0) {
  if (IsSpecialValue()) {
    QVPIPE_LOG(FATAL) << "Check failed: !IsSpecialValue() "
                      << "Cannot directly create a Timestamp with a special value: "
                      << PrintedForm(*this);
  }
}

Timestamp Timestamp::Unstarted() { return Named(kUnstarted); }
Timestamp Timestamp::PreStream() { return Named(kPreStream); }
Timestamp Timestamp::Min() { return Named(kRangeMin); }
Timestamp Timestamp::Max() { return Named(kRangeMax); }
Timestamp Timestamp::PostStream() { return Named(kPostStream); }
Timestamp Timestamp::OneOverPostStream() { return Named(kOneOverPostStream); }
Timestamp Timestamp::Done() { return Named(kDone); }

Timestamp Timestamp::NextGlobal() {
  GlobalCounter& global = TimestampCounter();
  std::lock_guard<std::mutex> lock(global.mutex);
  // At the wrap value the call flips the flag, returns 1 and leaves 2 as the next counter, so the
  // sequence continues 1, 2, 3 under the new flag. The wrap value itself is never handed out by
  // this path.
  if (global.counter == kCounterWrap) {
    const int32_t flag = global.round_flag.load() == 0 ? 1 : 0;
    global.round_flag.store(flag);
    global.counter = 2;
    return CreateNoErrorChecking(1, flag);
  }
  return CreateNoErrorChecking(global.counter++, global.round_flag.load());
}

// Both comparisons include the range ends, so Min and Max are special values and range values at
// once; the two tests are not opposites.
bool Timestamp::IsSpecialValue() const { return value_ <= kRangeMin || value_ >= kRangeMax; }

bool Timestamp::IsRangeValue() const { return value_ >= kRangeMin && value_ <= kRangeMax; }

bool Timestamp::IsAllowedInStream() const { return value_ >= kPreStream && value_ <= kPostStream; }

std::string Timestamp::DebugString() const {
  switch (value_) {
    case kMin:
      QVPIPE_LOG(FATAL) << "Unknown special type.";
      // DebugString has no text for the lowest value, hence the detour through PrintedForm in the
      // failure messages.
      std::abort();
    case kUnstarted:
      return "Timestamp::Unstarted()";
    case kPreStream:
      return "Timestamp::PreStream()";
    case kRangeMin:
      return "Timestamp::Min()";
    case kRangeMax:
      return "Timestamp::Max()";
    case kPostStream:
      return "Timestamp::PostStream()";
    case kOneOverPostStream:
      return "Timestamp::OneOverPostStream()";
    case kDone:
      return "Timestamp::Done()";
    default:
      return std::to_string(value_);
  }
}

Timestamp Timestamp::operator+(int64_t offset) const {
  if (!IsRangeValue()) {
    QVPIPE_LOG(FATAL) << "Check failed: IsRangeValue() "
                      << "Timestamp is: " << PrintedForm(*this);
  }
  if (offset >= 0) {
    // Compares against a difference because value_ + offset could overflow before it was checked.
    // A value 5 below Max plus 5 meets the bound and gives Max().
    if (value_ >= kRangeMax - offset) return Max();
    if (offset == 0 && value_ == kRangeMin) return Min();
  } else if (value_ <= kRangeMin - offset) {
    // The mirrored case: a value 4 above Min with offset -4 equals the bound and gives Min().
    // Subtracting the lowest possible offset still fits, since the range minimum is itself close
    // to that value.
    return Min();
  }
  return CreateNoErrorChecking(value_ + offset, 0);
}

Timestamp Timestamp::NextAllowedInStream() const {
  if (!IsAllowedInStream()) {
    QVPIPE_LOG(FATAL) << "Check failed: IsAllowedInStream() "
                      << "Timestamp is: " << PrintedForm(*this);
  }
  // These three cannot go through the addition below: PreStream and PostStream would fail its
  // range check, and Max would saturate to itself instead of moving on.
  if (value_ == kPreStream || value_ == kRangeMax || value_ == kPostStream) {
    return OneOverPostStream();
  }
  const Timestamp min = Min();
  if (Precedes(min)) return min;
  // One below Max gives Max through the saturation, and the following call then gives
  // OneOverPostStream.
  return *this + 1;
}

std::ostream& operator<<(std::ostream& os, const Timestamp& timestamp) {
  return os << timestamp.DebugString();
}

}  // namespace qvpipe
