// Filters that turn noisy per-frame observations into stable states and
// values. The records belong to the caller, live across frames and are
// reset by zeroing (CommonFilterState: then setting its parameters again).
#pragma once

#include <cstdint>
#include <vector>

// Run-length debouncer of an integer state.
struct StableStateRecord {
  int32_t count;         // consecutive calls with the current input
  int32_t last;          // previous input
  int32_t stable;        // debounced value
  int32_t stable_count;  // run length when `stable` was taken
};

// Returns the record's stable value after taking `value`: a value becomes
// stable once it came more than `n` times in a row.
int32_t StableStateFilter(int32_t value, StableStateRecord* record, int32_t n);

// Quantise, debounce and smooth an integer series with a self-resetting
// Kalman estimate. Parameters: step, window, deviation_threshold,
// mode_count_threshold, init_p, init_q, init_r; the rest starts at zero.
struct CommonFilterState {
  int32_t step;
  int32_t window;
  int32_t input_count;
  int32_t last_input;
  int32_t stable_input;
  int32_t stable_input_count;
  int32_t mode_count;
  int32_t last_mode;
  int32_t stable_mode;
  int32_t stable_mode_count;
  double output;
  double x;
  double p;
  double r;
  double q;
  int32_t deviation_threshold;
  int32_t mode_count_threshold;
  int32_t reset_flag;  // 0 not started, 1 converging, 2 tracking, 3 deviation seen
  int32_t init_p;
  int32_t init_q;
  int32_t init_r;
};

// The filtered value. A state without a positive window (or step) is not
// usable: the message "[CommonFilter] error init params" goes to standard
// output and `value` comes back unfiltered.
int32_t CommonFilter(int32_t value, CommonFilterState* state);

struct QuantiVoteState {
  std::vector<int32_t> window;
  int32_t max_count;
  int32_t max_index;
};

// Majority vote of the window's values 0..1000 rounded to multiples of
// `step`: the most frequent bin in max_index (lowest on a tie) and its
// count in max_count; both 0 for an empty window. Returns 0.
int QuantiVote(QuantiVoteState* state, int32_t step);
