// Stop-watch over the real-time, process and thread CPU clocks.
#include "algutils/stopwatch.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace algutils {

namespace {

constexpr uintptr_t kRecordAlignment = 16;

StopwatchRecord::Stamp ReadClock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return {static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec)};
}

double IntervalMs(const StopwatchRecord::Stamp& start, const StopwatchRecord::Stamp& stop) {
  return static_cast<double>(stop.seconds - start.seconds) * 1000.0 +
         static_cast<double>(stop.nanoseconds - start.nanoseconds) * 0.000001;
}

// The record's place, or null when the buffer has no room for it. The
// record is copied in and out with memcpy: the buffer is plain bytes.
char* RecordPlace(char* buffer, int size) {
  long room = stopwatch_text_room(buffer, size);
  if (room <= 0) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "buffer is small");
    return nullptr;
  }
  return buffer + room;
}

// Reads the record at the end of the buffer; answers where it lies, or
// nullptr where the buffer has no room for it.
char* LoadRecord(char* buffer, int size, StopwatchRecord* record) {
  if (size <= 0) return nullptr;
  char* place = RecordPlace(buffer, size);
  if (place != nullptr) std::memcpy(record, place, sizeof(*record));
  return place;
}

}  // namespace

long stopwatch_text_room(const char* buffer, int size) {
  // Below the reserve the record would start before the buffer.
  if (size <= kStopwatchReserve) return 0;
  uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  uintptr_t record =
      (start + static_cast<uintptr_t>(size - kStopwatchReserve)) & ~(kRecordAlignment - 1);
  return record > start ? static_cast<long>(record - start) : 0;
}

void stopwatch_start(char* buffer, int size) {
  StopwatchRecord record;
  char* place = LoadRecord(buffer, size, &record);
  if (place == nullptr) return;
  record.real_start = ReadClock(CLOCK_REALTIME);
  record.process_start = ReadClock(CLOCK_PROCESS_CPUTIME_ID);
  record.thread_start = ReadClock(CLOCK_THREAD_CPUTIME_ID);
  std::memcpy(place, &record, sizeof(record));
  std::snprintf(buffer, static_cast<size_t>(place - buffer), "%s", "clock started");
}

void stopwatch_stop(char* buffer, int size) {
  StopwatchRecord record;
  char* place = LoadRecord(buffer, size, &record);
  if (place == nullptr) return;
  record.real_stop = ReadClock(CLOCK_REALTIME);
  record.process_stop = ReadClock(CLOCK_PROCESS_CPUTIME_ID);
  record.thread_stop = ReadClock(CLOCK_THREAD_CPUTIME_ID);
  double real_ms = IntervalMs(record.real_start, record.real_stop);
  double process_ms = IntervalMs(record.process_start, record.process_stop);
  double thread_ms = IntervalMs(record.thread_start, record.thread_stop);
  record.real_total_ms += real_ms;
  record.process_total_ms += process_ms;
  record.thread_total_ms += thread_ms;
  std::memcpy(place, &record, sizeof(record));
  std::snprintf(buffer, static_cast<size_t>(place - buffer),
                "real: %.6lf ms, proc: %.6lf ms, thrd: %.6lf ms", real_ms, process_ms, thread_ms);
}

}  // namespace algutils
