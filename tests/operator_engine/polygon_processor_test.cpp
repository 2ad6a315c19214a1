/*
 * Checks the conversion of picture outlines to network input coordinates and the filling of the
 * converted polygons into a float mask. Tables of fixed cases pin exact coordinates, statuses,
 * mask cells and log lines. Self-crossing and concave shapes are then compared with an independent
 * even-odd test written here. Finally, seeded random outlines go through both steps in order, and
 * a fill happens only when the conversion returned 0. The fixture's captured log is shared within
 * a test, so TakeLines also clears it for the next case.
 */
#include "algorithms/polygon_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <valarray>
#include <vector>

#include "ox_test_fixture.h"

namespace polygon_processor_test {

using ox_test::LogLine;

// Owns the points that `record` refers to, so the record is valid only while this object lives. A
// copy's record would still point into the vector of the object it was copied from.
struct Outline {
  std::vector<qvpipe_point_s16_t> points;
  vp_prompt_outline_t record = {};
  explicit Outline(std::vector<qvpipe_point_s16_t> p) : points(std::move(p)) {
    record.points = points.empty() ? nullptr : points.data();
    record.point_num = static_cast<int32_t>(points.size());
  }
};

vpsam_polygon_t Polygon(const std::vector<vpsam_point_t>& points) {
  vpsam_polygon_t polygon;
  polygon.points = points;
  polygon.count = static_cast<int32_t>(points.size());
  return polygon;
}

class PolygonProcessorTest : public ox_test::OxLogTest {};

TEST_F(PolygonProcessorTest, ConvertCoordinatesMapsOntoTheInputGrid) {
  // `error` is read only when `status` is not 0, so successful cases leave it null.
  struct Case {
    const char* what;
    int32_t width, height, blob_width, blob_height, resize;
    std::vector<qvpipe_point_s16_t> points;
    int32_t status;
    std::vector<vpsam_point_t> converted;  // checked when the status is 0
    const char* error;
  };
  // With the flag set, one scale serves both axes: 1024 / 1920 takes 960 to 512, and 1080 to 576,
  // which is Ht. With the flag at 0 each axis has its own scale: 320 * 320 / 640 gives 160 and 240
  // * 240 / 480 gives 120. A negative x is accepted, as -64 becomes -32 with status 0.
  const Case cases[] = {
      {"longest side: 1920 x 1080 onto 1024, Wt 1024 and Ht 576",
       1920,
       1080,
       1024,
       1024,
       1,
       {{960, 540}, {0, 0}, {1919, 1079}},
       0,
       {{512, 288},
        {0, 0},
        {static_cast<float>(1919.0 / 1920 * 1024), static_cast<float>(1079.0 / 1080 * 576)}},
       nullptr},
      {"longest side: y at the picture's height reaches Ht",
       1920,
       1080,
       1024,
       1024,
       1,
       {{10, 1080}},
       -2,
       {},
       "[convertCoordinates]convertCoordinates error! Coordinate value out of bounds!\n"},
      {"stretched onto the whole input",
       640,
       480,
       320,
       240,
       0,
       {{320, 240}, {-64, 0}},
       0,
       {{160, 120}, {-32, 0}},
       nullptr},
      {"x equal to Wt",
       1920,
       1080,
       1024,
       1024,
       1,
       {{1920, 10}},
       -2,
       {},
       "[convertCoordinates]convertCoordinates error! Coordinate value out of bounds!\n"},
      {"a non-square input with the flag",
       1920,
       1080,
       1024,
       768,
       1,
       {{1, 1}},
       -2,
       {},
       "[convertCoordinates]error, blob_width != blob_height\n"},
      {"no points", 640, 480, 320, 240, 0, {}, 0, {}, nullptr},
      {"a picture of width 0",
       0,
       480,
       320,
       240,
       0,
       {{1, 1}},
       -2,
       {},
       "[convertCoordinates]convertCoordinates error! Picture size 0 x 480!\n"},
      {"a picture of height 0 with the flag",
       640,
       0,
       320,
       320,
       1,
       {{1, 1}},
       -2,
       {},
       "[convertCoordinates]convertCoordinates error! Picture size 640 x 0!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outline outline(c.points);
    // The output starts with a stale point, so a conversion that appended to it or left it alone
    // would show up, even in the case without points.
    vpsam_polygon_t out = Polygon({{7, 7}});
    EXPECT_EQ(convertCoordinates(outline.record, c.width, c.height, &out, c.blob_width,
                                 c.blob_height, c.resize),
              c.status);
    // The count must match the input even when the conversion fails, so this check stands outside
    // the status branch.
    EXPECT_EQ(out.count, static_cast<int32_t>(c.points.size()));
    if (c.status == 0) {
      ASSERT_EQ(out.points.size(), c.converted.size());
      for (size_t k = 0; k < c.converted.size(); ++k) {
        EXPECT_EQ(out.points[k].x, c.converted[k].x) << k;
        EXPECT_EQ(out.points[k].y, c.converted[k].y) << k;
      }
      EXPECT_EQ(TakeLines(), std::vector<LogLine>());
    } else {
      // A failure must log exactly one Error line, with this exact text.
      EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.error}}));
    }
  }
}

// Rows `first_row` down to `last_row` filled from `left` to `right` with
// `value`, the rest `background`.
std::valarray<float> Rectangle(int width, int height, int left, int right, int top_row,
                               int bottom_row, float value, float background = 0.0f) {
  // std::valarray takes the value first and the count second, the reverse of std::vector.
  std::valarray<float> mask(background, static_cast<size_t>(width * height));
  // Both ends are inclusive: columns 10 to 20 are 11 cells, and rows 11 to 20 are 10 rows.
  for (int y = top_row; y <= bottom_row; ++y) {
    for (int x = left; x <= right; ++x) mask[static_cast<size_t>(y * width + x)] = value;
  }
  return mask;
}

::testing::AssertionResult SameMask(const std::valarray<float>& got,
                                    const std::valarray<float>& want, int width) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      // The flat index is turned back into a pixel for the message: with width 32, index 330 is
      // (10, 10).
      return ::testing::AssertionFailure()
             << "(" << i % static_cast<size_t>(width) << ", " << i / static_cast<size_t>(width)
             << ") is " << got[i] << ", wanted " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(PolygonProcessorTest, TheFillWritesWholeSpansOfTheRowsItSpans) {
  struct Case {
    const char* what;
    std::vector<vpsam_point_t> points;
    float value;
    std::valarray<float> want;
  };
  // The background differs from both 0.0 and 1.0, so a cell written with 0.0 can be told from one
  // never touched.
  const float kBack = 5.0f;
  const Case cases[] = {
      {"a square: rows 20 down to 11, row 10 empty",
       {{10, 10}, {20, 10}, {20, 20}, {10, 20}},
       1.0f,
       Rectangle(32, 32, 10, 20, 11, 20, 1.0f, kBack)},
      {"the square drawn the other way round",
       {{10, 20}, {20, 20}, {20, 10}, {10, 10}},
       1.0f,
       Rectangle(32, 32, 10, 20, 11, 20, 1.0f, kBack)},
      {"0.7 writes 0.0",
       {{10, 10}, {20, 10}, {20, 20}, {10, 20}},
       0.7f,
       Rectangle(32, 32, 10, 20, 11, 20, 0.0f, kBack)},
      {"fractional corners: spans truncated",
       {{10.6f, 10.5f}, {20.9f, 10.5f}, {20.9f, 20.5f}, {10.6f, 20.5f}},
       1.0f,
       Rectangle(32, 32, 10, 20, 11, 20, 1.0f, kBack)},
      {"three collinear points: nothing",
       {{3, 5}, {9, 5}, {20, 5}},
       1.0f,
       std::valarray<float>(kBack, 32 * 32)},
      {"past every side of the mask: clipped to it",
       {{-40, -30}, {100, -30}, {100, 90}, {-40, 90}},
       1.0f,
       Rectangle(32, 32, 0, 31, 0, 31, 1.0f, kBack)},
      {"wholly left of the mask",
       {{-40, 3}, {-5, 3}, {-5, 9}, {-40, 9}},
       1.0f,
       std::valarray<float>(kBack, 32 * 32)},
  };
  PolygonProcessor processor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::valarray<float> mask(kBack, 32 * 32);
    processor.fillPolygonRegion(Polygon(c.points), mask, 32, c.value);
    EXPECT_TRUE(SameMask(mask, c.want, 32));
  }
  // The log is read once after the loop, so the seven cases together may produce just this one
  // line.
  EXPECT_EQ(
      TakeLines(),
      (std::vector<LogLine>{{"Error", "[PolygonProcess] Configured Region is invalid!!!!\n"}}));
}

// Even-odd test of the pixel (x, y) against the polygon; `margin` is the
// distance from the nearest side.
bool InsideEvenOdd(const std::vector<vpsam_point_t>& p, float x, float y, float* margin) {
  bool inside = false;
  *margin = 1e9f;
  // `j` trails `i` by one and starts at the last vertex, so the closing side is tested too.
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    // The strict comparison on both ends skips horizontal sides, so the division never sees a zero
    // height. In the "U" below, at y = 30 the sides cross at x = 60, 44, 20 and 4. Pixel x = 50
    // lies left of one crossing and is inside; x = 32 lies left of two and is outside.
    if ((p[i].y > y) != (p[j].y > y) &&
        x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x) {
      inside = !inside;
    }
    const float dx = p[j].x - p[i].x, dy = p[j].y - p[i].y;
    const float length2 = dx * dx + dy * dy;
    // `t` is the foot of the perpendicular along the side, clamped to its two ends on the next
    // line. A side of length zero uses its single point.
    float t = length2 > 0 ? ((x - p[i].x) * dx + (y - p[i].y) * dy) / length2 : 0.0f;
    t = std::fmax(0.0f, std::fmin(1.0f, t));
    *margin = std::fmin(*margin, std::hypot(x - (p[i].x + t * dx), y - (p[i].y + t * dy)));
  }
  return inside;
}

TEST_F(PolygonProcessorTest, StarsAndConcaveShapesFillAsTheEvenOddRuleSays) {
  // A five-pointed star drawn as one self-crossing line (its centre is
  // outside by the even-odd rule), and a concave "U".
  std::vector<vpsam_point_t> star;
  // Each step turns 144 degrees, starting from the top tip (32, 4). Five steps make two full turns
  // around the centre, which is why the even-odd rule leaves it outside.
  for (int k = 0; k < 5; ++k) {
    const double angle = -M_PI / 2 + k * 4 * M_PI / 5;
    star.push_back({static_cast<float>(32 + 28 * std::cos(angle)),
                    static_cast<float>(32 + 28 * std::sin(angle))});
  }
  std::vector<vpsam_point_t> u = {{4, 4},   {60, 4},  {60, 58}, {44, 58},
                                  {44, 20}, {20, 20}, {20, 58}, {4, 58}};
  PolygonProcessor processor;
  for (const std::vector<vpsam_point_t>* shape : {&star, &u}) {
    std::valarray<float> mask(0.0f, 64 * 64);
    processor.fillPolygonRegion(Polygon(*shape), mask, 64, 1.0f);
    int checked = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        float margin = 0;
        const bool inside =
            InsideEvenOdd(*shape, static_cast<float>(x), static_cast<float>(y), &margin);
        // Pixels on the outline may go either way.
        if (margin < 1.5f) continue;
        ++checked;
        EXPECT_EQ(mask[static_cast<size_t>(y * 64 + x)], inside ? 1.0f : 0.0f)
            << "(" << x << ", " << y << ")";
      }
    }
    // Guards against a pass by skipping: of the 4096 pixels, more than 2000 must really have been
    // compared.
    EXPECT_GT(checked, 2000);
  }
  // The star's centre is a hole.
  std::valarray<float> mask(0.0f, 64 * 64);
  processor.fillPolygonRegion(Polygon(star), mask, 64, 1.0f);
  EXPECT_EQ(mask[32 * 64 + 32], 0.0f);
  // Pixel (32, 10) lies six rows below the top tip, inside that arm of the star.
  EXPECT_EQ(mask[10 * 64 + 32], 1.0f);
}

TEST_F(PolygonProcessorTest, SeededOutlinesConvertAndFillWithinTheMask) {
  const uint32_t seed = 147;
  std::mt19937 random(seed);
  PolygonProcessor processor;
  // The polygon is reused across rounds, so each conversion must replace what the round before
  // left in it.
  vpsam_polygon_t polygon;
  std::uniform_int_distribution<int> count_of(0, 1000);
  std::uniform_int_distribution<int> coordinate(INT16_MIN, INT16_MAX);
  std::uniform_int_distribution<int> size_of(1, 4000);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("seed 147, round " + std::to_string(round));
    // Even rounds draw from the whole int16 range, while odd rounds stay inside the picture. Sizes
    // of 1 are forced at intervals, and round 0 has both sides at 1.
    const bool extreme = round % 2 == 0;
    const int width = round % 7 == 0 ? 1 : size_of(random);
    const int height = round % 5 == 0 ? 1 : size_of(random);
    std::vector<qvpipe_point_s16_t> points(static_cast<size_t>(count_of(random)));
    for (qvpipe_point_s16_t& point : points) {
      if (extreme) {
        point.x = static_cast<int16_t>(coordinate(random));
        point.y = static_cast<int16_t>(coordinate(random));
      } else {
        // The remainder lies between 0 and width - 1, and widths reach 4000 at most, so the cast
        // to int16_t loses nothing.
        point.x = static_cast<int16_t>(random() % static_cast<uint32_t>(width));
        point.y = static_cast<int16_t>(random() % static_cast<uint32_t>(height));
      }
    }
    Outline outline(points);
    // The 64 x 64 target is square, so the rounds that set the flag do not meet the blob_width !=
    // blob_height error.
    const int32_t status =
        convertCoordinates(outline.record, width, height, &polygon, 64, 64, round % 3 == 0);
    ASSERT_TRUE(status == 0 || status == -2) << status;
    if (status != 0) continue;
    std::valarray<float> mask(0.0f, 64 * 64);
    processor.fillPolygonRegion(polygon, mask, 64, 1.0f);
    // The mask starts at 0 and the fill value is 1, so no other value may appear.
    for (float value : mask) ASSERT_TRUE(value == 0.0f || value == 1.0f);
  }
  TakeLines();
}

}  // namespace polygon_processor_test
