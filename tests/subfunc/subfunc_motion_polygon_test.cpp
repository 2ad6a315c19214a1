// Scan-line sampling of a flow field inside a polygon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "subfunc_motion_sense/motion_polygon.h"

namespace {

using subfunc_motion_sense::PolygonProcessor;
using subfunc_motion_sense::qvivs_point_f32_t;
using subfunc_motion_sense::SparseMatrix;
using Span = std::tuple<int, int, int>;

// point_num takes the full length of the list while the copy stops at the array's capacity, so a
// list that is too long keeps its real count: 31 pairs give point_num 31. Points not given stay
// zero.
qvivs_image_region_t MotionPolygon(const std::vector<std::pair<int, int>>& points) {
  qvivs_image_region_t polygon{};
  polygon.point_num = static_cast<int32_t>(points.size());
  for (size_t i = 0; i < points.size() && i < QVIVS_IMAGE_MAX_REGION_POINT_NUM; ++i) {
    polygon.points[i].x = static_cast<int16_t>(points[i].first);
    polygon.points[i].y = static_cast<int16_t>(points[i].second);
  }
  return polygon;
}

std::vector<Span> MotionSpans(const qvivs_image_region_t& polygon, int stride) {
  std::vector<Span> spans;
  PolygonProcessor::forEachPolygonSpan(
      polygon, stride, [&](int row, int x0, int x1) { spans.emplace_back(row, x0, x1); });
  return spans;
}

// dx is the column and dy the row plus 1000, so each sample tells where it
// was read (and none is zero).
std::vector<float> MotionIndexField(int height, int width) {
  // Two planes lie one after the other, dx before dy, each row by row. With height 8 and width 40,
  // the vector at row 3, column 10 has its dx at index 130 and its dy at 320 + 130 = 450, where it
  // holds 1003.
  std::vector<float> field(static_cast<size_t>(2 * height * width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      field[static_cast<size_t>(y * width + x)] = static_cast<float>(x);
      field[static_cast<size_t>(height * width + y * width + x)] = static_cast<float>(1000 + y);
    }
  }
  return field;
}

// Undoes the encoding of MotionIndexField. The result pairs are (row, column), the reverse of the
// (x, y) pairs that MotionPolygon takes.
std::vector<std::pair<int, int>> MotionSamplePositions(const std::vector<qvivs_point_f32_t>& pts) {
  std::vector<std::pair<int, int>> out;
  for (const auto& p : pts) out.emplace_back(static_cast<int>(p.y) - 1000, static_cast<int>(p.x));
  return out;
}

TEST(MotionPolygonTest, RectangleSpansFromTopRowToOneAboveBottom) {
  const auto spans = MotionSpans(MotionPolygon({{10, 20}, {30, 20}, {30, 50}, {10, 50}}), 1);
  std::vector<Span> expected;
  // Rows run from the largest y downwards and the smallest y is left out: y 20 .. 50 gives the 30
  // rows 50 .. 21. Both side columns, 10 and 30, are included.
  for (int y = 50; y >= 21; --y) expected.emplace_back(y, 10, 30);
  EXPECT_EQ(spans, expected);
}

TEST(MotionPolygonTest, SharpUpperVertexGivesOneColumn) {
  const auto triangle = MotionPolygon({{20, 40}, {30, 20}, {10, 20}});
  const auto spans = MotionSpans(triangle, 1);
  ASSERT_EQ(spans.size(), 20u);
  EXPECT_EQ(spans.front(), Span(40, 20, 20));
  // Each side moves half a column per row away from the apex at (20, 40), so row 30 spans 20 - 5
  // .. 20 + 5. Row 21 computes 10.5 .. 29.5, which is cut to 10 .. 29.
  EXPECT_EQ(spans[10], Span(30, 15, 25));
  EXPECT_EQ(spans.back(), Span(21, 10, 29));

  const std::vector<float> field = MotionIndexField(64, 64);
  std::vector<qvivs_point_f32_t> points;
  // A stride of 100 exceeds the triangle's height and widths, so just the start of the walk
  // remains: the top row and the first column of its span.
  PolygonProcessor::getFlowOffsetInRegion(triangle, 100, 64, 64, field.data(), points);
  EXPECT_EQ(MotionSamplePositions(points), (std::vector<std::pair<int, int>>{{40, 20}}));
}

TEST(MotionPolygonTest, StrideSamplesEveryStrideRowAndColumnFromEachSpanStart) {
  // Edges of slope 0.075 and 0.025: row 40 spans 11 .. 20, row 36 10.7 .. 19.9.
  const auto polygon = MotionPolygon({{8, 0}, {19, 0}, {20, 40}, {11, 40}});
  const auto spans = MotionSpans(polygon, 4);
  ASSERT_EQ(spans.size(), 10u);
  for (size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(std::get<0>(spans[i]), 40 - 4 * int(i));
  EXPECT_EQ(spans[1], Span(36, 10, 19));

  const std::vector<float> field = MotionIndexField(64, 64);
  std::vector<qvivs_point_f32_t> points;
  PolygonProcessor::getFlowOffsetInRegion(polygon, 4, 64, 64, field.data(), points);
  const auto at = MotionSamplePositions(points);
  ASSERT_GE(at.size(), 6u);
  // Columns count from the start of their own span, not from a grid shared by all rows: row 40
  // starts at 11 and row 36 at 10, so the samples shift by one column.
  const std::vector<std::pair<int, int>> first_two_rows{{40, 11}, {40, 15}, {40, 19},
                                                        {36, 10}, {36, 14}, {36, 18}};
  const std::vector<std::pair<int, int>> head(at.begin(), at.begin() + 6);
  EXPECT_EQ(head, first_two_rows);
}

TEST(MotionPolygonTest, PolygonsWithoutUsableEdgesOrBadInputVisitNothing) {
  std::vector<std::pair<int, int>> thirty_one;
  // The points zigzag between y 0 and y 10, so the edges do have height and it is the count that
  // must make the walk refuse this polygon.
  for (int i = 0; i < 31; ++i) thirty_one.emplace_back(i, i % 2 == 0 ? 0 : 10);
  qvivs_image_region_t too_many = MotionPolygon(thirty_one);
  too_many.point_num = 31;
  const struct {
    const char* what;
    qvivs_image_region_t polygon;
    int stride;
  } cases[] = {
      {"one row", MotionPolygon({{0, 5}, {10, 5}, {20, 5}}), 1},
      {"one point", MotionPolygon({{3, 3}, {3, 3}, {3, 3}}), 1},
      {"two points", MotionPolygon({{0, 0}, {10, 10}}), 1},
      {"negative count", MotionPolygon({}), 1},
      {"over 30 points", too_many, 1},
      {"stride 0", MotionPolygon({{0, 0}, {10, 0}, {10, 10}}), 0},
  };
  for (auto c : cases) {
    if (std::string(c.what) == "negative count") c.polygon.point_num = -4;
    EXPECT_TRUE(MotionSpans(c.polygon, c.stride).empty()) << c.what;
  }
}

TEST(MotionPolygonTest, HorizontalEdgesAddNoSpans) {
  // A staircase: its horizontal steps must not open or close spans.
  const auto spans =
      MotionSpans(MotionPolygon({{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}), 1);
  ASSERT_EQ(spans.size(), 20u);
  for (const auto& s : spans) {
    // At y 10 the row belongs to the edge that reaches down from it: the side x = 20 covers rows
    // 10 .. 1 and the side x = 10 covers 20 .. 11. Row 10 therefore extends to column 20.
    const int right = std::get<0>(s) > 10 ? 10 : 20;
    EXPECT_EQ(s, Span(std::get<0>(s), 0, right));
  }
}

TEST(MotionPolygonTest, SpanSamplesTable) {
  const std::vector<float> field = MotionIndexField(8, 40);
  // x_end is inclusive, as 7 .. 7 gives one column. The walk starts at x_start even when that is
  // negative and skips what lies outside: -3 with stride 2 reaches 1, whereas starting at a
  // clamped 0 would read 0 and 2.
  const struct {
    int x_start, x_end, stride;
    std::vector<int> columns;
  } cases[] = {
      {10, 19, 4, {10, 14, 18}}, {7, 7, 4, {7}},
      {15, 14, 1, {}},           {36, 45, 2, {36, 38}},  // the field ends at column 39
      {-3, 2, 2, {1}},                                   // columns -3 and -1 lie outside
      {0, 5, 2147483647, {0}},                           // no overflow past x_end
  };
  for (const auto& c : cases) {
    std::vector<qvivs_point_f32_t> points;
    PolygonProcessor::appendSpanSamples(3, c.x_start, c.x_end, c.stride, 8, 40, field.data(),
                                        points);
    std::vector<int> columns;
    for (const auto& p : points) {
      EXPECT_EQ(p.y, 1003.0f);
      columns.push_back(static_cast<int>(p.x));
    }
    EXPECT_EQ(columns, c.columns) << c.x_start << ".." << c.x_end;
  }
  std::vector<qvivs_point_f32_t> points;
  // The field has rows 0 .. 7, so the first row past it must append nothing.
  PolygonProcessor::appendSpanSamples(8, 0, 5, 1, 8, 40, field.data(), points);
  EXPECT_TRUE(points.empty()) << "row 8 lies below the field";
}

TEST(MotionPolygonTest, ZeroFieldSparseCopyStaysEmptySamplerAppendsZeros) {
  const int h = 32, w = 48;
  std::vector<float> zeros(static_cast<size_t>(2 * h * w), 0.0f);
  const auto polygon = MotionPolygon({{2, 3}, {40, 5}, {30, 28}, {4, 20}});
  // Counts the samples independently, with the same step from x0 to x1 inclusive. The polygon lies
  // wholly inside the 32 x 48 field, so no sample is dropped at a border and the sampler must
  // append exactly this many.
  size_t samples = 0;
  PolygonProcessor::forEachPolygonSpan(polygon, 3, [&](int, int x0, int x1) {
    for (int x = x0; x <= x1; x += 3) ++samples;
  });
  ASSERT_GT(samples, 0u);

  SparseMatrix sparse;
  sparse.entries.push_back({1, 2, 3.0f, 4.0f});  // kept: the copy appends
  PolygonProcessor::copyFlowOffsetInRegion(polygon, 3, h, w, zeros.data(), sparse);
  ASSERT_EQ(sparse.entries.size(), 1u);

  std::vector<qvivs_point_f32_t> points(1, {9.0f, 9.0f});
  PolygonProcessor::getFlowOffsetInRegion(polygon, 3, h, w, zeros.data(), points);
  ASSERT_EQ(points.size(), samples + 1);
  EXPECT_EQ(points[0].x, 9.0f);
  for (size_t i = 1; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x, 0.0f);
    EXPECT_EQ(points[i].y, 0.0f);
  }
}

TEST(MotionPolygonTest, SparseCopyKeepsOnlyNonZeroVectorsWithPositions) {
  const int h = 16, w = 16;
  std::vector<float> field(static_cast<size_t>(2 * h * w), 0.0f);
  // With stride 2 the walk visits rows 12, 10 .. 2 and columns 2, 4 .. 10, so (4, 8) and (6, 12)
  // are hit while column 5 is passed over.
  field[static_cast<size_t>(8 * w + 4)] = 1.5f;            // dx at (4, 8)
  field[static_cast<size_t>(h * w + 12 * w + 6)] = -2.0f;  // dy at (6, 12)
  field[static_cast<size_t>(h * w + 12 * w + 5)] = 7.0f;   // (5, 12): not sampled
  SparseMatrix sparse;
  PolygonProcessor::copyFlowOffsetInRegion(MotionPolygon({{2, 0}, {10, 0}, {10, 12}, {2, 12}}), 2,
                                           h, w, field.data(), sparse);
  ASSERT_EQ(sparse.entries.size(), 2u);
  // Row 12 comes before row 8 because the walk descends in y. One non-zero component is enough to
  // keep an entry, here dy with dx at 0.
  EXPECT_EQ(sparse.entries[0].row, 12);
  EXPECT_EQ(sparse.entries[0].col, 6);
  EXPECT_EQ(sparse.entries[0].dx, 0.0f);
  EXPECT_EQ(sparse.entries[0].dy, -2.0f);
  EXPECT_EQ(sparse.entries[1].row, 8);
  EXPECT_EQ(sparse.entries[1].col, 4);
  EXPECT_EQ(sparse.entries[1].dx, 1.5f);
}

// Seeded polygons, partly outside the field: every sample is read inside it
// (asan), within the bounding box, and the copy and the sampler agree.
TEST(MotionPolygonTest, SeededPolygonsSampleInsideFieldAndAgree) {
  const int h = 40, w = 56;
  const std::vector<float> field = MotionIndexField(h, w);
  std::mt19937 rng(193);
  std::uniform_int_distribution<int> coord(-20, 80);
  std::uniform_int_distribution<int> count(0, 32);
  std::uniform_int_distribution<int> stride(1, 9);
  for (int round = 0; round < 400; ++round) {
    qvivs_image_region_t polygon{};
    polygon.point_num = count(rng);
    // These starting limits form an inverted box: if no point is counted, any sample at all fails
    // the range check below.
    int min_x = 1 << 20, max_x = -(1 << 20), min_y = 1 << 20, max_y = -(1 << 20);
    for (int i = 0; i < QVIVS_IMAGE_MAX_REGION_POINT_NUM; ++i) {
      polygon.points[i].x = static_cast<int16_t>(coord(rng));
      polygon.points[i].y = static_cast<int16_t>(coord(rng));
      // All array slots are filled but just the counted points widen the box, so a sample that
      // used a point past point_num could fall outside it and be noticed.
      if (i < polygon.point_num) {
        min_x = std::min<int>(min_x, polygon.points[i].x);
        max_x = std::max<int>(max_x, polygon.points[i].x);
        min_y = std::min<int>(min_y, polygon.points[i].y);
        max_y = std::max<int>(max_y, polygon.points[i].y);
      }
    }
    const int s = stride(rng);
    std::vector<qvivs_point_f32_t> points;
    SparseMatrix sparse;
    PolygonProcessor::getFlowOffsetInRegion(polygon, s, h, w, field.data(), points);
    PolygonProcessor::copyFlowOffsetInRegion(polygon, s, h, w, field.data(), sparse);
    // dy is at least 1000 everywhere, so the sparse copy has no zero vector to leave out and must
    // match the sampler entry by entry, in the same order.
    ASSERT_EQ(points.size(), sparse.entries.size()) << round;
    for (size_t i = 0; i < points.size(); ++i) {
      const int row = static_cast<int>(points[i].y) - 1000;
      const int col = static_cast<int>(points[i].x);
      ASSERT_EQ(sparse.entries[i].row, row);
      ASSERT_EQ(sparse.entries[i].col, col);
      ASSERT_TRUE(row >= min_y && row <= max_y && col >= min_x && col <= max_x) << round;
    }
  }
}

}  // namespace
