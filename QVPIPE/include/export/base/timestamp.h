// Positions in the flow of one process, drawn from a process-wide counter.
//
// A timestamp carries a round flag beside its value: the flag toggles each
// time the counter wraps, and timestamps with different flags compare in
// reverse order of their values, so packets from before a wrap stay ahead.
// The extreme values are reserved for stream states (Unstarted, PreStream,
// Min, Max, PostStream, OneOverPostStream, Done).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>

namespace qvpipe {

class Timestamp {
 public:
  // Value 0, round flag 0.
  constexpr Timestamp() = default;
  // Round flag 0. A special value is a broken invariant (fatal).
  explicit Timestamp(int64_t value);

  // No check; for the special values and for readers of stored timestamps.
  static constexpr Timestamp CreateNoErrorChecking(int64_t value, int32_t round_flag) {
    return Timestamp(value, round_flag, 0);
  }

  int64_t Value() const { return value_; }
  int32_t RoundFlag() const { return round_flag_; }

  // The named values carry the current global round flag.
  static Timestamp Unstarted();
  static Timestamp PreStream();
  static Timestamp Min();
  static Timestamp Max();
  static Timestamp PostStream();
  static Timestamp OneOverPostStream();
  static Timestamp Done();

  // The next value of the process-wide counter (thread-safe): 0, 1, ... up to
  // INT64_MAX - 11, then 1 with the round flag toggled.
  static Timestamp NextGlobal();

  bool IsSpecialValue() const;
  // Min .. Max inclusive.
  bool IsRangeValue() const;
  // PreStream .. PostStream inclusive.
  bool IsAllowedInStream() const;

  // The special value's name, or the value in decimal (the flag is not
  // printed). INT64_MIN is fatal.
  std::string DebugString() const;

  // Clamped to Min..Max (clamped results carry the global flag, a plain sum
  // flag 0). `*this` must be a range value (fatal otherwise).
  Timestamp operator+(int64_t offset) const;

  // The next timestamp a stream may carry after this one; `*this` must be
  // allowed in a stream (fatal otherwise).
  Timestamp NextAllowedInStream() const;

  // Order: with equal round flags the smaller value comes first; with
  // different flags the larger value comes first.
  bool Precedes(const Timestamp& other) const {
    return round_flag_ == other.round_flag_ ? value_ < other.value_ : value_ > other.value_;
  }
  bool operator<(const Timestamp& other) const { return Precedes(other); }
  bool operator>(const Timestamp& other) const { return other.Precedes(*this); }
  bool operator<=(const Timestamp& other) const { return !other.Precedes(*this); }
  bool operator>=(const Timestamp& other) const { return !Precedes(other); }
  bool operator==(const Timestamp& other) const {
    return value_ == other.value_ && round_flag_ == other.round_flag_;
  }
  bool operator!=(const Timestamp& other) const { return !(*this == other); }

 private:
  constexpr Timestamp(int64_t value, int32_t round_flag, int /*unchecked*/)
      : value_(value), round_flag_(round_flag) {}

  int64_t value_ = 0;
  int32_t round_flag_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Timestamp& timestamp);

}  // namespace qvpipe
