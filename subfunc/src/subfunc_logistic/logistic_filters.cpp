/*
 * Smooths noisy integer readings in three ways that share no state with one another: a run-length
 * debouncer, a one-dimensional Kalman-style filter whose input and mode are both debounced, and a
 * histogram vote over a window of values. The caller owns each state record and passes the same
 * one again on every call, since the run counts and estimates live there. DebounceStep is the
 * common step that CommonFilter applies twice per call.
 */
#include "subfunc_logistic/logistic_filters.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int kVoteBins = 1001;  // values 0..1000

// One debouncer step on (count, last, stable, stable_count).
void DebounceStep(int32_t value, int32_t window, int32_t* count, int32_t* last, int32_t* stable,
                  int32_t* stable_count) {
  // The count must exceed window, so with window 3 a new value becomes stable on its fourth
  // consecutive call.
  if (value == *last) {
    ++*count;
    if (*count > window) {
      *stable = value;
      *stable_count = *count;
    }
  } else {
    *last = value;
    *count = 1;
  }
}

}  // namespace

int32_t StableStateFilter(int32_t value, StableStateRecord* record, int32_t n) {
  if (record == nullptr) return value;
  if (value == record->last) {
    ++record->count;
  } else {
    record->last = value;
    record->count = 1;
  }
  // Until a run is longer than n, the previous stable value is returned, so a short flicker does
  // not reach the caller.
  if (record->count > n) {
    record->stable = value;
    record->stable_count = record->count;
  }
  return record->stable;
}

int32_t CommonFilter(int32_t value, CommonFilterState* state) {
  if (state == nullptr || state->window <= 0 || state->step <= 0) {
    std::printf("[%s] error init params\n", "CommonFilter");
    return value;
  }
  CommonFilterState& s = *state;
  if (s.reset_flag == 0) {
    s.reset_flag = 1;
    s.output = 0.0;
    s.x = 0.0;
    s.p = s.init_p;
    s.q = s.init_q;
    s.r = s.init_r;
  }
  if (s.stable_mode == 1 && s.mode_count > s.mode_count_threshold) {
    s.reset_flag = 2;
  } else if (s.stable_mode == 3 && s.mode_count > s.mode_count_threshold) {
    // Reloading p, q and r makes the filter follow its input quickly again, while x keeps its last
    // estimate.
    s.reset_flag = 1;
    s.p = s.init_p;
    s.q = s.init_q;
    s.r = s.init_r;
  }
  // Integer division truncates towards zero: with step 10, 47 becomes 40 and -47 becomes -40.
  const int32_t q = s.step * (value / s.step);
  DebounceStep(q, s.window, &s.input_count, &s.last_input, &s.stable_input, &s.stable_input_count);
  const double z = s.stable_input;
  // With p = 1 and r = 1 the gain is 0.5, so x moves halfway to the debounced input.
  const double k = s.p / (s.p + s.r);
  s.x = s.x + k * (z - s.x);
  s.p = s.q + (1.0 - k) * s.p;
  s.output = s.x;
  const int32_t output = static_cast<int32_t>(s.x);
  if (s.reset_flag == 2 && std::abs(static_cast<int64_t>(output) - q) > s.deviation_threshold)
    s.reset_flag = 3;
  DebounceStep(s.reset_flag, s.window, &s.mode_count, &s.last_mode, &s.stable_mode,
               &s.stable_mode_count);
  return output;
}

int QuantiVote(QuantiVoteState* state, int32_t step) {
  if (state == nullptr) return 0;
  const std::vector<int32_t> values = state->window;
  int32_t histogram[kVoteBins] = {};
  for (const int32_t d : values) {
    // The unsigned cast turns a negative value into a huge one, so this single test drops both
    // ends.
    if (static_cast<uint32_t>(d) > 1000u) continue;
    // Without a usable step each value is its own bin.
    const double bin = step > 0 ? std::trunc(step * std::round(static_cast<double>(d) / step))
                                : static_cast<double>(d);
    // Rounding can pass the last bin: 1000 with step 7 gives 143 * 7 = 1001.
    if (bin > 1000.0) continue;
    ++histogram[static_cast<int>(bin)];
  }
  int32_t best_count = 0;
  int32_t best_index = 0;
  for (int i = 0; i < kVoteBins; ++i) {
    // The strict comparison lets the lowest bin win a tie; an empty window leaves count and index
    // at 0.
    if (histogram[i] > best_count) {
      best_count = histogram[i];
      best_index = i;
    }
  }
  state->max_count = best_count;
  state->max_index = best_index;
  return 0;
}
