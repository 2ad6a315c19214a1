// Rotated-box and quadrilateral geometry of the YOLO suppression: the sine
// table (also under a simultaneous first call), bounding rectangles,
// rotated and quadrilateral IoU against a double-precision clipping
// reference, the clip step, and seeded robustness with NaN and infinities.
#include "algutils/YoloRotatedBox_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace yolo_rotated_box_test {
namespace {

using algutils::yolo::AngleBin;
using algutils::yolo::ClipPoint;
using algutils::yolo::ClipPolygon;
using algutils::yolo::kClipCapacity;
using algutils::yolo::QuadIoU;
using algutils::yolo::RotatedBoundingRect;
using algutils::yolo::RotatedBox;
using algutils::yolo::RotatedIoU;
using algutils::yolo::SineTable;

// Point of the reference geometry, in double so that its rounding stays far below the 1e-5
// tolerance used against the float results.
struct Pt {
  double x;
  double y;
};

// Sine and cosine of a whole-degree angle 0..179 from the table.
void TableSinCos(int a, double* s, double* c) {
  // The table covers 0 to 90 degrees, so the cosine comes from the complementary entry and larger
  // angles are mirrored. For a = 120 the sine is t[60] and the cosine is -t[30], that is -0.5. An
  // angle outside 0..179 would index past the table.
  const float* t = SineTable();
  if (a <= 90) {
    *s = t[a];
    *c = t[90 - a];
  } else {
    *s = t[180 - a];
    *c = -t[a - 90];
  }
}

// Turns the four half-extent offsets by the box angle and adds the centre. For positive sides the
// order of signs gives corners with a positive Area(). The cast drops any fraction of a degree,
// and the angle must already lie in 0..179.
std::vector<Pt> BoxCorners(const RotatedBox& b) {
  double s = 0;
  double c = 0;
  TableSinCos(static_cast<int>(b.angle), &s, &c);
  const double hw = b.w / 2.0;
  const double hh = b.h / 2.0;
  std::vector<Pt> out;
  const int signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& sg : signs)
    out.push_back({b.cx + sg[0] * hw * c - sg[1] * hh * s, b.cy + sg[0] * hw * s + sg[1] * hh * c});
  return out;
}

// Shoelace sum with its sign kept: positive for counter-clockwise points with y upwards, negative
// for clockwise ones, which CounterClockwise() relies on. An empty list never enters the loop, so
// the modulo by its size is not reached and the result is 0.
double Area(const std::vector<Pt>& p) {
  double sum = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Pt& a = p[i];
    const Pt& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

// Sutherland-Hodgman of `subject` by the convex counter-clockwise `clip`.
std::vector<Pt> ClipConvex(std::vector<Pt> subject, const std::vector<Pt>& clip) {
  // Each round cuts the subject by the line through one clip edge and hands the remainder to the
  // next edge. Once nothing is left the loop ends, since no later edge can bring points back.
  for (size_t e = 0; e < clip.size() && !subject.empty(); ++e) {
    const Pt a = clip[e];
    const Pt b = clip[(e + 1) % clip.size()];
    // Cross product of the edge with the vector to the point: positive to the left of a->b, zero
    // on the line. Left is inside only because the clip polygon runs counter-clockwise.
    auto side = [&](Pt p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    std::vector<Pt> out;
    for (size_t i = 0; i < subject.size(); ++i) {
      const Pt p = subject[i];
      const Pt q = subject[(i + 1) % subject.size()];
      const double sp = side(p);
      const double sq = side(q);
      if (sp >= 0) out.push_back(p);
      if ((sp >= 0) != (sq >= 0)) {
        // One of sp and sq is negative and the other is not, so the divisor cannot be zero. With
        // sp = 1 and sq = -3, t is 0.25, a quarter of the way from p to q. A point exactly on the
        // line may be added twice, which leaves the area unchanged.
        const double t = sp / (sp - sq);
        out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
      }
    }
    subject = out;
  }
  return subject;
}

// Reversing the list flips the sign of Area() without moving a point, so callers may pass either
// orientation.
std::vector<Pt> CounterClockwise(std::vector<Pt> p) {
  if (Area(p) < 0) std::reverse(p.begin(), p.end());
  return p;
}

// Intersection over union, with the union as both areas less the shared part, which would
// otherwise count twice. Fewer than three common points enclose nothing and count as 0. Two shapes
// without area would divide 0 by 0, so the inputs need a real extent.
double ReferenceIoU(const std::vector<Pt>& a, const std::vector<Pt>& b) {
  const std::vector<Pt> ca = CounterClockwise(a);
  const std::vector<Pt> cb = CounterClockwise(b);
  const std::vector<Pt> common = ClipConvex(ca, cb);
  const double inter = common.size() < 3 ? 0.0 : fabs(Area(common));
  return inter / (fabs(Area(ca)) + fabs(Area(cb)) - inter);
}

// Reads the eight floats as x, y pairs.
std::vector<Pt> QuadPoints(const float q[8]) {
  std::vector<Pt> out;
  for (int k = 0; k < 4; ++k) out.push_back({q[2 * k], q[2 * k + 1]});
  return out;
}

TEST(YoloSineTable, EntriesAreTheSinesOfWholeDegrees) {
  const float* table = SineTable();
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_EQ(table[90], 1.0f);
  for (int i = 1; i <= 90; ++i) {
    EXPECT_NEAR(table[i], sin(i * 3.14159265358979 / 180), 2e-7) << i;
    // Neighbouring sines differ least near 90 degrees, by about 1.5e-4 between 89 and 90, still
    // far above float rounding, so a strict increase can be demanded.
    EXPECT_GT(table[i], table[i - 1]) << i;
  }
  // Compares addresses, not contents: a repeated call must return the same table.
  EXPECT_EQ(SineTable(), table);
}

// Run in a process of its own (ctest entry AlgBaseFunc.YoloSineTableFirstCall)
// so that this is the table's first use: all eight threads start together
// and every one must see the complete table.
TEST(YoloSineTable, FirstCallFromEightThreadsSeesOneCompleteTable) {
  // In a process where another test has already used the table, the first call would be over and
  // this test would prove nothing, hence the skip unless the variable is set.
  if (std::getenv("QV_FRESH_PROCESS") == nullptr) GTEST_SKIP() << "needs a fresh process";
  constexpr int kThreads = 8;
  // Each thread reports in `ready` and then waits on `go`. The main thread opens the gate only
  // after all have reported, so thread start-up time does not spread the calls out.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<const float*> seen(kThreads, nullptr);
  std::vector<double> sums(kThreads, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element of `seen` and `sums`, and the main thread reads
      // them after the joins, so no lock is needed.
      seen[t] = SineTable();
      for (int i = 0; i <= 90; ++i) sums[t] += seen[t][i];
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (auto& thread : threads) thread.join();
  double expected = 0;
  // Adds the same kind of float values in the same order as the threads do, which is what allows
  // the exact comparison below. An entry still unset when a thread read it would change that
  // thread's sum.
  for (int i = 0; i <= 90; ++i) expected += sinf(static_cast<float>(i) * 3.1415927f / 180.0f);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(sums[t], expected) << "thread " << t << " read a partial table";
  }
}

// The fraction is dropped towards zero before the wrap by 180: -1.5 becomes -1 and then 179, where
// rounding down would give 178. Likewise 361 wraps to 1. NaN and both infinities must give bin 0.
TEST(YoloAngleBin, WholeDegreesInTheBinRange) {
  const struct {
    float angle;
    int bin;
  } cases[] = {{0.0f, 0},
               {45.9f, 45},
               {179.99f, 179},
               {180.0f, 0},
               {-1.5f, 179},
               {361.0f, 1},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {INFINITY, 0},
               {-INFINITY, 0}};
  for (const auto& c : cases) EXPECT_EQ(AngleBin(c.angle), c.bin) << c.angle;
}

// The rectangle is ordered x min, x max, y min, y max. An 8 by 4 box at (10, 20) spans 10 ± 4 and
// 20 ± 2 unturned, and 10 ± 2 and 20 ± 4 after a quarter turn.
TEST(YoloRotatedBoundingRect, QuarterTurnsExchangeWidthAndHeight) {
  float rect[4];
  RotatedBoundingRect({10, 20, 8, 4, 0}, rect);
  EXPECT_EQ(rect[0], 6.0f);
  EXPECT_EQ(rect[1], 14.0f);
  EXPECT_EQ(rect[2], 18.0f);
  EXPECT_EQ(rect[3], 22.0f);
  RotatedBoundingRect({10, 20, 8, 4, 90}, rect);
  EXPECT_EQ(rect[0], 8.0f);
  EXPECT_EQ(rect[1], 12.0f);
  EXPECT_EQ(rect[2], 16.0f);
  EXPECT_EQ(rect[3], 24.0f);
  // Both describe the same rectangle, since a further 90 degrees with the sides exchanged changes
  // nothing, so the results must agree exactly.
  float at45[4];
  float at135[4];
  RotatedBoundingRect({10, 20, 4, 8, 45}, at45);
  RotatedBoundingRect({10, 20, 8, 4, 135}, at135);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(at135[k], at45[k]) << k;
  // At 30 degrees: ex = 4 cos 30 + 2 sin 30.
  RotatedBoundingRect({0, 0, 8, 4, 30}, rect);
  EXPECT_NEAR(rect[1], 4 * cos(M_PI / 6) + 2 * 0.5, 1e-5);
  EXPECT_NEAR(rect[3], 4 * 0.5 + 2 * cos(M_PI / 6), 1e-5);
}

struct RotatedCase {
  const char* name;
  RotatedBox a;
  RotatedBox b;
  double expected;  // < 0: the clipping reference
};

// The plain rows follow from areas: two 10 by 10 boxes shifted by 5 share 50 of 150, and a 10 by 4
// box inside a 40 by 30 one gives 40 / 1200. Folding means that 40 by 10 at 20 degrees is the same
// box as 10 by 40 at 110.
TEST(YoloRotatedIoU, CasesAgainstExactValuesAndTheClippingReference) {
  const RotatedCase cases[] = {
      {"identical", {50, 50, 40, 10, 30}, {50, 50, 40, 10, 30}, 1.0},
      {"identical after folding", {50, 50, 40, 10, 20}, {50, 50, 10, 40, 110}, 1.0},
      {"same angle shifted", {0, 0, 10, 10, 0}, {5, 0, 10, 10, 0}, 50.0 / 150.0},
      {"box 1 inside box 2", {50, 50, 10, 4, 30}, {51, 50, 40, 30, 0}, 40.0 / 1200.0},
      {"box 2 inside box 1", {51, 50, 40, 30, 0}, {50, 50, 10, 4, 30}, 40.0 / 1200.0},
      {"far apart", {0, 0, 10, 4, 30}, {100, 0, 10, 4, 60}, 0.0},
      {"crossing at 0 and 45", {50, 50, 40, 10, 0}, {52, 48, 40, 10, 45}, -1},
      {"crossing at 10 and 80", {100, 100, 60, 20, 10}, {105, 98, 60, 20, 80}, -1},
      {"crossing at 170 and 5", {0, 0, 30, 12, 170}, {3, -2, 25, 9, 5}, -1},
  };
  for (const auto& c : cases) {
    const double expected =
        c.expected >= 0 ? c.expected : ReferenceIoU(BoxCorners(c.a), BoxCorners(c.b));
    // Makes sure that a crossing row really overlaps; otherwise a wrong 0 could agree with a
    // reference of 0.
    if (c.expected < 0) {
      ASSERT_GT(expected, 0.05) << c.name;
    }
    EXPECT_NEAR(RotatedIoU(c.a, c.b), expected, 1e-5) << c.name;
  }
}

// The half-offset squares share 0.5 of a union of 1.5, hence 1/3. Squares that only share the edge
// x = 1 must give exactly 0, not a small remainder.
TEST(YoloQuadIoU, OrientationTouchingAndHalfOffsetSquares) {
  const float square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const float square_cw[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  const float right_neighbour[8] = {1, 0, 2, 0, 2, 1, 1, 1};
  const float half_right[8] = {0.5f, 0, 1.5f, 0, 1.5f, 1, 0.5f, 1};
  const float diamond[8] = {0.5f, -0.2f, 1.2f, 0.5f, 0.5f, 1.2f, -0.2f, 0.5f};
  const float far_quad[8] = {10, 10, 11, 10, 11, 11, 10, 11};
  EXPECT_NEAR(QuadIoU(square, square_cw), 1.0f, 1e-6);
  EXPECT_NEAR(QuadIoU(square_cw, square_cw), 1.0f, 1e-6);
  EXPECT_EQ(QuadIoU(square, right_neighbour), 0.0f);
  EXPECT_NEAR(QuadIoU(square, half_right), 1.0f / 3.0f, 1e-6);
  EXPECT_NEAR(QuadIoU(half_right, square_cw), 1.0f / 3.0f, 1e-6);
  // Each shape cuts the other's corners here, so the common part is an octagon. The diamond takes
  // a triangle with legs of 0.3 off each corner of the square, leaving 0.82, and 0.82 / (1 + 0.98
  // - 0.82) is about 0.707.
  EXPECT_NEAR(QuadIoU(square, diamond), ReferenceIoU(QuadPoints(square), QuadPoints(diamond)),
              1e-5);
  EXPECT_EQ(QuadIoU(square, far_quad), 0.0f);
}

// One cut of `polygon` by the line directed from p1 to p2. The direction matters, as the left side
// is the one kept: swapping the points would keep the other half.
struct ClipCase {
  const char* name;
  std::vector<ClipPoint> polygon;
  ClipPoint p1;
  ClipPoint p2;
  std::vector<ClipPoint> expected;
};

TEST(YoloClipPolygon, KeepsTheLeftSideAddsCrossingsDropsDuplicates) {
  const std::vector<ClipPoint> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const ClipCase cases[] = {
      // Upward line x = 1: the left half stays, with the two crossings.
      {"half", square, {1, 0}, {1, 1}, {{0, 0}, {1, 0}, {1, 2}, {0, 2}}},
      // Through two corners: no crossing is added twice.
      {"diagonal", square, {0, 0}, {2, 2}, {{0, 0}, {2, 2}, {0, 2}}},
      {"all kept", square, {5, 0}, {5, 1}, square},
      {"all dropped", square, {-1, 0}, {-1, 1}, {}},
      // A point on the line is kept once; the repeated first point at the
      // end goes.
      {"duplicates",
       {{0, 0}, {2, 0}, {2, 0}, {0, 2}, {0, 0}},
       {5, 0},
       {5, 1},
       {{0, 0}, {2, 0}, {0, 2}}},
  };
  for (const auto& c : cases) {
    // Both arrays have the full capacity rather than the polygon's size, because a cut can add
    // crossings. The result is read back from `points`.
    ClipPoint points[kClipCapacity];
    ClipPoint scratch[kClipCapacity];
    for (size_t i = 0; i < c.polygon.size(); ++i) points[i] = c.polygon[i];
    const int n = ClipPolygon(points, static_cast<int>(c.polygon.size()), scratch, c.p1, c.p2);
    // Has to stop the test on a mismatch, since the loop below indexes `expected` up to n.
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.name;
    for (int i = 0; i < n; ++i) {
      EXPECT_FLOAT_EQ(points[i].x, c.expected[static_cast<size_t>(i)].x) << c.name << " " << i;
      EXPECT_FLOAT_EQ(points[i].y, c.expected[static_cast<size_t>(i)].y) << c.name << " " << i;
    }
  }
}

// Lists of exactly the capacity (asan sees a write past them), filled to
// the brim with a zig-zag that crosses the line at every point.
TEST(YoloClipPolygon, AFullListNeverWritesPastItsCapacity) {
  // Even points lie above the line y = 0 and are kept, odd ones lie below. Keeping half of the
  // points and adding a crossing per edge would need about one and a half times the capacity, so
  // the clip has to limit its output.
  std::vector<ClipPoint> points(kClipCapacity);
  std::vector<ClipPoint> scratch(kClipCapacity);
  for (int i = 0; i < kClipCapacity; ++i)
    points[static_cast<size_t>(i)] = {static_cast<float>(i), i % 2 == 0 ? 1.0f : -1.0f};
  const int n = ClipPolygon(points.data(), kClipCapacity, scratch.data(), {0, 0}, {1, 0});
  EXPECT_GT(n, 0);
  EXPECT_LE(n, kClipCapacity);
}

// Three of the 40 picks give a non-finite value, about 7.5 percent of the calls; the others are
// uniform between lo and hi.
float RandomValue(std::mt19937& rng, float lo, float hi) {
  const int pick = std::uniform_int_distribution<int>(0, 39)(rng);
  if (pick == 0) return std::numeric_limits<float>::quiet_NaN();
  if (pick == 1) return INFINITY;
  if (pick == 2) return -INFINITY;
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// NaN passes because non-finite input may lead to it, but an infinite result fails the upper or
// lower bound.
bool InUnitRangeOrNaN(float v) { return std::isnan(v) || (v >= 0.0f && v <= 1.0f); }

TEST(YoloGeometryRobustness, RandomBoxesAndQuadrilateralsStayInRange) {
  // The fixed seed repeats the same run with the same standard library, and the case number in a
  // failure message locates the round. All draws share one generator, so adding or moving a draw
  // changes every later case.
  const unsigned seed = 20261212u;
  std::mt19937 rng(seed);
  for (int n = 0; n < 20000; ++n) {
    RotatedBox a{RandomValue(rng, 0, 60), RandomValue(rng, 0, 60), RandomValue(rng, 0, 40),
                 RandomValue(rng, 0, 40),
                 static_cast<float>(std::uniform_int_distribution<int>(0, 179)(rng))};
    RotatedBox b{RandomValue(rng, 0, 60), RandomValue(rng, 0, 60), RandomValue(rng, 0, 40),
                 RandomValue(rng, 0, 40),
                 static_cast<float>(std::uniform_int_distribution<int>(0, 179)(rng))};
    ASSERT_TRUE(InUnitRangeOrNaN(RotatedIoU(a, b))) << "seed " << seed << " case " << n;
    float rect[4];
    // The rectangle itself is not checked; the call only has to cope with non-finite centres and
    // sides.
    RotatedBoundingRect(a, rect);
    // Convex quadrilaterals: four points on an ellipse in angle order,
    // either orientation, coordinates sometimes not finite.
    float qa[8];
    float qb[8];
    for (float* q : {qa, qb}) {
      const float cx = RandomValue(rng, 0, 20);
      const float cy = RandomValue(rng, 0, 20);
      const float rx = std::uniform_real_distribution<float>(0.1f, 10)(rng);
      const float ry = std::uniform_real_distribution<float>(0.1f, 10)(rng);
      std::vector<float> angles(4);
      for (float& t : angles) t = std::uniform_real_distribution<float>(0, 6.2831853f)(rng);
      // Sorted angles put the points in order around the ellipse, which makes the quadrilateral
      // convex; unsorted ones could give crossing edges. Reversing keeps the shape and only turns
      // its orientation.
      std::sort(angles.begin(), angles.end());
      if (rng() % 2 == 0) std::reverse(angles.begin(), angles.end());
      for (int k = 0; k < 4; ++k) {
        q[2 * k] = cx + rx * cosf(angles[static_cast<size_t>(k)]);
        q[2 * k + 1] = cy + ry * sinf(angles[static_cast<size_t>(k)]);
      }
    }
    ASSERT_TRUE(InUnitRangeOrNaN(QuadIoU(qa, qb))) << "seed " << seed << " case " << n;
    std::vector<ClipPoint> points(kClipCapacity);
    std::vector<ClipPoint> scratch(kClipCapacity);
    // Both ends are included, so empty and completely full lists occur. These points are in no
    // order and may not be finite, so only the bounds of the returned count are checked, not the
    // shape.
    const int count = std::uniform_int_distribution<int>(0, kClipCapacity)(rng);
    for (int k = 0; k < count; ++k)
      points[static_cast<size_t>(k)] = {RandomValue(rng, -5, 5), RandomValue(rng, -5, 5)};
    const int kept = ClipPolygon(points.data(), count, scratch.data(),
                                 {RandomValue(rng, -5, 5), RandomValue(rng, -5, 5)},
                                 {RandomValue(rng, -5, 5), RandomValue(rng, -5, 5)});
    ASSERT_GE(kept, 0);
    ASSERT_LE(kept, kClipCapacity);
  }
}

}  // namespace
}  // namespace yolo_rotated_box_test
