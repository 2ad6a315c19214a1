// A stop-watch over three clocks (real time, process CPU, thread CPU) whose
// state lives at the end of a caller's text buffer; the measured interval
// is written as text into the bytes in front of it.
#pragma once

#include <stdint.h>

namespace algutils {

// The state kept inside the caller's buffer. Totals only grow; they start
// from whatever the buffer held (a zeroed buffer starts them at 0).
struct StopwatchRecord {
  double real_total_ms;
  double process_total_ms;
  double thread_total_ms;
  struct Stamp {
    int32_t seconds;
    int32_t nanoseconds;
  };
  Stamp real_start, real_stop;
  Stamp process_start, process_stop;
  Stamp thread_start, thread_stop;
};

// Bytes reserved at the buffer's end before rounding the record's place
// down to 16.
constexpr int kStopwatchReserve = 80;

// Offset of the record inside a buffer of `size` bytes at `buffer`, which is
// also the room left for the text; 0 or less means the buffer is too small.
long stopwatch_text_room(const char* buffer, int size);

// Starts an interval. Size 0 or less: nothing. A buffer without room for
// the record gets "buffer is small". Otherwise "clock started".
void stopwatch_start(char* buffer, int size);

// Ends the interval, adds it to the totals and writes
// "real: %.6lf ms, proc: %.6lf ms, thrd: %.6lf ms" with this interval's
// times. Same size rules as stopwatch_start. One thread per buffer.
void stopwatch_stop(char* buffer, int size);

}  // namespace algutils
