// The tracker on random grids, pictures, regions and steps: every result
// stays in its range and nothing reads outside what it was given.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "xray_track_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_xray::XrayTrackCell;
using subfunc_xray::XrayTrackGrid;

// A grid with room for every cell, made once: fresh pages are the costly
// part here, so each round only refills the cells its shape names.
struct TrackRandomGrid {
  // Owns the storage that grid.cells points to; growing the vector or copying the struct would
  // break that link.
  std::vector<XrayTrackCell> cells;
  XrayTrackGrid grid{};

  TrackRandomGrid() : cells(subfunc_xray::kXrayTrackGridCapacity) { grid.cells = cells.data(); }
  void Fill(std::mt19937* random, int32_t columns, int32_t rows) {
    std::uniform_int_distribution<int32_t> value(-5, 300);
    std::uniform_int_distribution<int32_t> position(-3, 70);
    // Limits the writes to the storage, while the grid still gets the full shape below. The
    // product is taken in 64 bits before the comparison.
    const int64_t used = std::min<int64_t>(static_cast<int64_t>(columns) * rows,
                                           subfunc_xray::kXrayTrackGridCapacity);
    for (int64_t i = 0; i < used; ++i) {
      XrayTrackCell& cell = cells[static_cast<size_t>(i)];
      cell.value = value(*random);
      // About one cell in fifty gets an arbitrary 32-bit position; the rest range from -3 to 70, a
      // little outside 0 to 63 on both sides.
      cell.position = (*random)() % 50 == 0 ? static_cast<int32_t>((*random)()) : position(*random);
    }
    grid.cells_per_row = columns;
    grid.rows = rows;
  }
};

TEST_F(XrayTrackTest, RandomGridsGiveBoundedVotes) {
  // A new seed for each run. The trace prints it on a failure, and putting that number here
  // replays the run.
  const uint32_t seed = std::random_device()();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  ASSERT_NE(Make(), nullptr);
  const int32_t shapes[][2] = {{0, 0}, {1, 40}, {30, 40}, {64, 512}, {2000, 32}, {1500, 40}};
  TrackRandomGrid raw_p, raw_q, reduced_p, reduced_q;
  for (int round = 0; round < 10; ++round) {
    const auto& shape = shapes[random() % 6];
    raw_p.Fill(&random, shape[0], shape[1]);
    raw_q.Fill(&random, shape[0], shape[1] / (1 + random() % 2));
    // From -100 to 2899, so a skip range may begin before the first column or past the widest
    // grid, 2000. The cast comes before the subtraction, which would wrap in unsigned arithmetic.
    const int skip_start = static_cast<int>(random() % 3000) - 100;
    const int skip_end = static_cast<int>(random() % 3000) - 100;
    const int count_p =
        track_->reduceGrid(&reduced_p.grid, raw_p.grid, skip_start, skip_end, 64, 16);
    // Takes the two skip values the other way round, so unless they are equal one of the two calls
    // gets a start after its end.
    const int count_q =
        track_->reduceGrid(&reduced_q.grid, raw_q.grid, skip_end, skip_start, 64, 16);
    for (const TrackRandomGrid* reduced : {&reduced_p, &reduced_q}) {
      const XrayTrackGrid& grid = reduced->grid;
      int32_t misplaced = 0;
      for (int32_t i = 0; i < grid.rows * grid.cells_per_row; ++i) {
        const int32_t position = grid.cells[i].position;
        if (position != -1 && (position < 0 || position >= 64)) ++misplaced;
      }
      EXPECT_EQ(misplaced, 0);
    }
    for (const int minimum : {25, 10, 0}) {
      // Starts outside the accepted 0 to 100, so a call that leaves the rate unset fails. A NaN
      // fails the comparisons below too.
      float rate = -1;
      const float offset = track_->estimateOffset(reduced_p.grid, reduced_q.grid, 64, count_p,
                                                  count_q, minimum, &rate);
      EXPECT_TRUE(std::isfinite(offset));
      EXPECT_LE(std::fabs(offset), 64.0f);
      EXPECT_GE(rate, 0.0f);
      EXPECT_LE(rate, 100.0f);
      EXPECT_TRUE(track_->track_unusual() == 0 || track_->track_unusual() == 1);
    }
  }
}

TEST_F(XrayTrackTest, RandomPicturesRegionsAndStepsStayInsideThePicture) {
  const uint32_t seed = std::random_device()();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  ASSERT_NE(Make(), nullptr);
  std::uniform_int_distribution<int> side(64, 400);
  // Reaches beyond both sides of a picture of at most 400 and leaves x0 and x1 unordered, yet fits
  // int16_t.
  std::uniform_int_distribution<int> coordinate(-1200, 2400);
  for (int round = 0; round < 40; ++round) {
    if (random() % 4 == 0) {
      // Writes steps from -2 to 5, while the checks at the end of the round hold the tracker's
      // step to 1 to 4.
      WriteCfg("interval_grad\n" + std::to_string(static_cast<int>(random() % 8) - 2) + "\n");
    }
    // About half the rounds send no update, so the same tracker meets a new picture size without
    // being given a new region.
    if (random() % 2 == 0) {
      XrayTrackRegionValues values;
      values.x0 = static_cast<int16_t>(coordinate(random));
      values.y0 = static_cast<int16_t>(coordinate(random));
      values.x1 = static_cast<int16_t>(coordinate(random));
      values.y1 = static_cast<int16_t>(coordinate(random));
      ASSERT_EQ(Update(values), 0);
    }
    const int32_t width = side(random);
    const int32_t height = side(random);
    const int32_t stride = width + static_cast<int32_t>(random() % 3);
    // The plane is exactly stride × height, so any read past it shows.
    std::vector<uint8_t> plane(static_cast<size_t>(stride) * height);
    for (uint8_t& pixel : plane) pixel = static_cast<uint8_t>(random());
    ASSERT_EQ(Frame(qv_test::XrayGreyPicture(width, height, std::move(plane), stride)), 0);
    EXPECT_TRUE(Flag() == 0 || Flag() == 1);
    EXPECT_TRUE(std::isfinite(Offset()));
    EXPECT_EQ(Offset(), std::trunc(Offset()));
    EXPECT_GE(track_->interval_grad(), 1);
    EXPECT_LE(track_->interval_grad(), 4);
  }
}

}  // namespace
}  // namespace subfunc_test
