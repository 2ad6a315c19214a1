// Two threads painting polygons at the same time each get their own result.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "polygon_utils.h"

namespace {

// Checks that FillPolygonMask gives the same masks on two threads at once as it does alone. The
// expected masks are painted one after the other first, then each thread repeats one of the
// polygons on its own mask, so the calls share only what the fill itself might share.
std::vector<uint8_t> PaintRepeatedly(const std::vector<MaskPoint>& polygon, int rounds) {
  std::vector<uint8_t> mask(64 * 64, 0);
  for (int i = 0; i < rounds; ++i) {
    // The value runs from 1 to 200 and is never 0; after 500 rounds the last, i = 499, leaves 1 +
    // 99 = 100.
    FillPolygonMask(polygon.data(), static_cast<int>(polygon.size()), 64, 64, mask.data(),
                    static_cast<uint8_t>(1 + i % 200));
  }
  return mask;
}

TEST(FillPolygonMaskThreadsTest, ConcurrentFillsAreIndependent) {
  const std::vector<MaskPoint> left = {{0, 0}, {20, 0}, {20, 60}, {0, 60}};
  const std::vector<MaskPoint> diamond = {{40, 2}, {62, 30}, {40, 60}, {25, 30}};
  const std::vector<uint8_t> want_left = PaintRepeatedly(left, 500);
  const std::vector<uint8_t> want_diamond = PaintRepeatedly(diamond, 500);
  std::vector<uint8_t> got_left, got_diamond;
  std::thread first([&] { got_left = PaintRepeatedly(left, 500); });
  std::thread second([&] { got_diamond = PaintRepeatedly(diamond, 500); });
  first.join();
  second.join();
  EXPECT_EQ(got_left, want_left);
  EXPECT_EQ(got_diamond, want_diamond);
}

}  // namespace
