// The stop-watch inside a caller's text buffer.
#include "algutils/stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace {

using algutils::StopwatchRecord;

// A zeroed, 16-byte aligned buffer with room for the largest case.
struct alignas(16) AlignedBuffer {
  // The zero fill matters: the stop-watch adds to the totals already in the record bytes, and the
  // tests find stray writes by looking for bytes that are no longer 0.
  char bytes[512] = {};
};

// Copies the record out, so place needs no alignment and the snapshot keeps its values when the
// stop-watch later rewrites the buffer.
StopwatchRecord RecordAt(const char* place) {
  StopwatchRecord record;
  std::memcpy(&record, place, sizeof(record));
  return record;
}

struct Times {
  // A field that sscanf never reaches stays at -1, which the range checks of the first test
  // reject.
  double real = -1, proc = -1, thrd = -1;
};

Times ParseInterval(const char* text) {
  Times t;
  // sscanf returns the number of converted values, so 3 means each interval was read. This is an
  // EXPECT because a failing ASSERT returns without a value, which a function returning Times
  // cannot do.
  EXPECT_EQ(
      std::sscanf(text, "real: %lf ms, proc: %lf ms, thrd: %lf ms", &t.real, &t.proc, &t.thrd), 3)
      << text;
  return t;
}

// Spins instead of sleeping: a sleeping thread uses almost no processor time, so the thrd interval
// could not be relied on to grow.
void BusyFor(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  volatile unsigned sink = 0;
  while (std::chrono::steady_clock::now() < end) sink = sink + 1;
}

TEST(Stopwatch, RecordSitsTwoHundredFortyBytesIntoAnAlignedCostText) {
  AlignedBuffer buffer;
  // 320 - 80 = 240 is already a multiple of 16, so the record starts there and the 240 bytes
  // before it are left for text.
  EXPECT_EQ(algutils::stopwatch_text_room(buffer.bytes, 320), 240);
  algutils::stopwatch_start(buffer.bytes, 320);
  EXPECT_STREQ(buffer.bytes, "clock started");
  StopwatchRecord started = RecordAt(buffer.bytes + 240);
  EXPECT_GT(started.real_start.seconds, 0);
  // Nothing lands between the text and the record, nor after the record.
  for (int i = 240 + static_cast<int>(sizeof(StopwatchRecord)); i < 320; ++i)
    EXPECT_EQ(buffer.bytes[i], 0) << "byte " << i;

  BusyFor(std::chrono::milliseconds(20));
  algutils::stopwatch_stop(buffer.bytes, 320);
  Times t = ParseInterval(buffer.bytes);
  EXPECT_GE(t.real, 20.0);
  EXPECT_GT(t.thrd, 0.0);
  EXPECT_GE(t.proc, 0.0);
  StopwatchRecord stopped = RecordAt(buffer.bytes + 240);
  // The buffer began zeroed, so after one interval the total equals that interval.
  EXPECT_NEAR(stopped.real_total_ms, t.real, 1e-5);
  EXPECT_NEAR(stopped.thread_total_ms, t.thrd, 1e-5);
  EXPECT_LT(std::strlen(buffer.bytes), 240u);
}

TEST(Stopwatch, TotalsGrowFromWhatTheBufferHeldAndTextShowsTheLastInterval) {
  AlignedBuffer buffer;
  // The seed goes where stopwatch_start will place the record for 320 bytes. Three different
  // totals expose a mix-up between the clocks.
  StopwatchRecord seeded{};
  seeded.real_total_ms = 1000.0;
  seeded.process_total_ms = 2000.0;
  seeded.thread_total_ms = 3000.0;
  std::memcpy(buffer.bytes + 240, &seeded, sizeof(seeded));

  double real_sum = 0, proc_sum = 0, thrd_sum = 0;
  for (int round = 0; round < 3; ++round) {
    algutils::stopwatch_start(buffer.bytes, 320);
    BusyFor(std::chrono::milliseconds(2));
    algutils::stopwatch_stop(buffer.bytes, 320);
    Times t = ParseInterval(buffer.bytes);
    real_sum += t.real;
    proc_sum += t.proc;
    thrd_sum += t.thrd;
  }
  StopwatchRecord record = RecordAt(buffer.bytes + 240);
  // The text carries six decimals, so the sums agree to a few microseconds.
  EXPECT_NEAR(record.real_total_ms, 1000.0 + real_sum, 1e-4);
  EXPECT_NEAR(record.process_total_ms, 2000.0 + proc_sum, 1e-4);
  EXPECT_NEAR(record.thread_total_ms, 3000.0 + thrd_sum, 1e-4);
  EXPECT_LT(real_sum, 60000.0);  // one interval each, not the running totals
}

struct SizeCase {
  int size;
  const char* start_text;  // what the buffer holds after stopwatch_start
  long room;
};

// Aligned buffers: the record needs 96 bytes; below that the text says so,
// cut to what the buffer holds.
const SizeCase kSizeCases[] = {
    {0, "", 0},
    {-8, "", 0},
    {1, "", 0},
    {10, "buffer is", 0},
    {16, "buffer is small", 0},
    {80, "buffer is small", 0},
    {95, "buffer is small", 0},
    {96, "clock started", 16},
    {111, "clock started", 16},
    {112, "clock started", 32},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << "size " << c.size; }

class StopwatchSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StopwatchSize, PlacesTheRecordOrRefuses) {
  const SizeCase& c = GetParam();
  AlignedBuffer buffer;
  std::memset(buffer.bytes, 0, sizeof(buffer.bytes));
  EXPECT_EQ(algutils::stopwatch_text_room(buffer.bytes, c.size), c.room);
  algutils::stopwatch_start(buffer.bytes, c.size);
  EXPECT_STREQ(buffer.bytes, c.start_text);
  // A refused buffer holds no record, so the stop must leave the start text alone.
  algutils::stopwatch_stop(buffer.bytes, c.size);
  if (c.room > 0) {
    EXPECT_EQ(std::strncmp(buffer.bytes, "real: ", 6), 0) << buffer.bytes;
    // Even with zero times the interval text is longer than 31 characters, so it is cut to fill
    // the room: size 96 gives 15 characters and a terminator, size 112 gives 31.
    EXPECT_EQ(std::strlen(buffer.bytes), static_cast<size_t>(c.room - 1));
  } else {
    EXPECT_STREQ(buffer.bytes, c.start_text);
  }
  // Nothing is written at or beyond the buffer's end.
  if (c.size >= 0) {
    for (size_t i = static_cast<size_t>(c.size); i < sizeof(buffer.bytes); ++i)
      ASSERT_EQ(buffer.bytes[i], 0) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StopwatchSize, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           int size = info.param.size;
                           return (size < 0 ? "minus" : "") +
                                  std::to_string(size < 0 ? -size : size);
                         });

TEST(Stopwatch, UnalignedBufferRoundsTheRecordDown) {
  AlignedBuffer buffer;
  char* text = buffer.bytes + 3;
  // 3 + 320 - 80 = 243, rounded down to 240: 237 bytes of text.
  EXPECT_EQ(algutils::stopwatch_text_room(text, 320), 237);
  // Rounding follows the address, not the offset from text: the record lies at buffer.bytes + 240,
  // which is text + 237.
  algutils::stopwatch_start(text, 320);
  EXPECT_STREQ(text, "clock started");
  EXPECT_GT(RecordAt(buffer.bytes + 240).real_start.seconds, 0);
}

}  // namespace
