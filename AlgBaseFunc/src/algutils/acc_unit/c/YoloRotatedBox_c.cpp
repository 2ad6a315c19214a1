// Rotated-box and quadrilateral geometry of the YOLO suppression (see
// YoloRotatedBox_c.h).
#include "algutils/YoloRotatedBox_c.h"

#include <float.h>
#include <math.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace algutils {
namespace yolo {

namespace rotated_box {

// Computes how much two rotated boxes, or two quadrilaterals, overlap as intersection over union,
// and gives a rotated box's upright bounds. Boxes are folded to whole degrees in 0..89, so one
// table of 91 sines supplies sine and cosine. The box path goes from cheap tests to costly ones:
// upright extents, equal angles, separating axes, containment, and last clipping one box by the
// other's sides. Quadrilaterals instead sum signed triangle intersections. Both rest on the same
// half-plane clipper, which needs its clip shape counter-clockwise.
constexpr float kClipEpsilon = 1e-8f;
// Corners on a side count as inside despite rounding.
constexpr float kInsideFactor = 1.000001f;

// A box with its angle folded into 0..89 (width and height exchanged for
// 90..179) and the sine and cosine of that angle.
struct FoldedBox {
  float cx;
  float cy;
  float hw;  // half size along the box's own first axis
  float hh;
  int angle;
  float s;
  float c;
  float area;
};

// A rectangle turned by 90 degrees equals the one with its sides exchanged, so a 40x20 box at 120
// degrees becomes half sizes 10 and 20 at 30 degrees. Sine and cosine are then never negative, so
// the extents need no absolute values.
FoldedBox Fold(const RotatedBox& box) {
  const float* sine = SineTable();
  FoldedBox f;
  f.cx = box.cx;
  f.cy = box.cy;
  f.hw = box.w * 0.5f;
  f.hh = box.h * 0.5f;
  f.angle = AngleBin(box.angle);
  if (f.angle >= 90) {
    f.angle -= 90;
    std::swap(f.hw, f.hh);
  }
  f.s = sine[f.angle];
  f.c = sine[90 - f.angle];
  f.area = box.w * box.h;
  return f;
}

float ExtentX(const FoldedBox& f) { return fmaf(f.hw, f.c, f.hh * f.s); }
float ExtentY(const FoldedBox& f) { return fmaf(f.hw, f.s, f.hh * f.c); }

// The contract's range: rounding may overshoot 1 by an ulp, and NaN input
// gives no overlap.
float ClampUnit(float iou) {
  if (!(iou > 0.0f)) return 0.0f;
  return iou > 1.0f ? 1.0f : iou;
}

int Sign(float value) { return value > kClipEpsilon ? 1 : (value < -kClipEpsilon ? -1 : 0); }

bool SamePoint(ClipPoint a, ClipPoint b, float tolerance) {
  return fabsf(a.x - b.x) <= tolerance && fabsf(a.y - b.y) <= tolerance;
}

// Twice the signed area (positive counter-clockwise).
float TwiceSignedArea(const ClipPoint* points, int count) {
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) {
    const ClipPoint& p = points[i];
    const ClipPoint& q = points[(i + 1) % count];
    sum += p.x * q.y - q.x * p.y;
  }
  return sum;
}

// The four corners of a box of half sizes (hw, hh) centred at (u, v) whose
// first axis is (c, s), counter-clockwise.
void Corners(float u, float v, float hw, float hh, float c, float s, ClipPoint out[4]) {
  const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int k = 0; k < 4; ++k) {
    const float a = signs[k][0] * hw;
    const float b = signs[k][1] * hh;
    out[k].x = u + a * c - b * s;
    out[k].y = v + a * s + b * c;
  }
}

bool AllInside(const ClipPoint corners[4], float hw, float hh) {
  for (int k = 0; k < 4; ++k) {
    // Written as a negated test so that a NaN corner counts as outside.
    if (!(fabsf(corners[k].x) <= hw * kInsideFactor && fabsf(corners[k].y) <= hh * kInsideFactor))
      return false;
  }
  return true;
}

// Signed intersection area of the triangles (0, p1, p2) and (0, q1, q2):
// the area times the product of their orientations, 0 for a flat one.
float FanTerm(ClipPoint p1, ClipPoint p2, ClipPoint q1, ClipPoint q2) {
  const int sign_p = Sign(p1.x * p2.y - p2.x * p1.y);
  const int sign_q = Sign(q1.x * q2.y - q2.x * q1.y);
  if (sign_p == 0 || sign_q == 0) return 0.0f;
  // Exchanging two corners reverses a clockwise triangle, because ClipPolygon keeps the left side
  // of each edge; the sign product in the result restores the orientation lost here.
  if (sign_p < 0) std::swap(p1, p2);
  if (sign_q < 0) std::swap(q1, q2);
  const ClipPoint origin = {0.0f, 0.0f};
  ClipPoint polygon[kClipCapacity] = {origin, p1, p2};
  ClipPoint scratch[kClipCapacity];
  int count = 3;
  count = ClipPolygon(polygon, count, scratch, origin, q1);
  count = ClipPolygon(polygon, count, scratch, q1, q2);
  count = ClipPolygon(polygon, count, scratch, q2, origin);
  if (count < 3) return 0.0f;
  return fabsf(TwiceSignedArea(polygon, count)) * 0.5f * static_cast<float>(sign_p * sign_q);
}

void QuadBounds(const ClipPoint quad[4], float bounds[4]) {
  bounds[0] = FLT_MAX;
  bounds[1] = -FLT_MAX;
  bounds[2] = FLT_MAX;
  bounds[3] = -FLT_MAX;
  for (int k = 0; k < 4; ++k) {
    bounds[0] = std::min(bounds[0], quad[k].x);
    bounds[1] = std::max(bounds[1], quad[k].x);
    bounds[2] = std::min(bounds[2], quad[k].y);
    bounds[3] = std::max(bounds[3], quad[k].y);
  }
}

// Loads a quadrilateral counter-clockwise; returns its absolute area.
float LoadCounterClockwise(const float values[8], ClipPoint quad[4]) {
  for (int k = 0; k < 4; ++k) quad[k] = {values[2 * k], values[2 * k + 1]};
  const float area = TwiceSignedArea(quad, 4) * 0.5f;
  if (area < 0.0f) {
    std::swap(quad[0], quad[3]);
    std::swap(quad[1], quad[2]);
  }
  return fabsf(area);
}

}  // namespace rotated_box

const float* SineTable() {
  static float table[91];
  static std::once_flag once;
  // Filled once even when several threads arrive together; afterwards the table is only read.
  std::call_once(once, [] {
    for (int i = 0; i <= 90; ++i) table[i] = sinf(static_cast<float>(i) * 3.1415927f / 180.0f);
  });
  return table;
}

// A half turn maps a rectangle onto itself, so angles repeat every 180 degrees: 200 gives 20 and
// -30.7 gives 150. Truncating before the shift keeps a tiny negative angle from rounding up to
// 180, so the result stays in 0..179. NaN and infinity give 0.
int AngleBin(float angle) {
  if (!std::isfinite(angle)) return 0;
  float degrees = fmodf(truncf(angle), 180.0f);
  if (degrees < 0.0f) degrees += 180.0f;
  return static_cast<int>(degrees);
}

// Writes min x, max x, min y, max y for the angle cut to whole degrees. A 4x2 box at 90 degrees
// reaches 1 to each side in x and 2 in y.
void RotatedBoundingRect(const RotatedBox& box, float rect[4]) {
  const rotated_box::FoldedBox f = rotated_box::Fold(box);
  const float ex = rotated_box::ExtentX(f);
  const float ey = rotated_box::ExtentY(f);
  rect[0] = f.cx - ex;
  rect[1] = f.cx + ex;
  rect[2] = f.cy - ey;
  rect[3] = f.cy + ey;
}

float RotatedIoU(const RotatedBox& a, const RotatedBox& b) {
  using namespace rotated_box;
  const FoldedBox f1 = Fold(a);
  const FoldedBox f2 = Fold(b);
  const float dx = f2.cx - f1.cx;
  const float dy = f2.cy - f1.cy;
  if (fabsf(dx) >= ExtentX(f1) + ExtentX(f2) || fabsf(dy) >= ExtentY(f1) + ExtentY(f2)) return 0.0f;
  // Box 2's centre in box 1's frame.
  const float u = dx * f1.c + dy * f1.s;
  const float v = dy * f1.c - dx * f1.s;
  // With equal folded angles, box 2 is upright in box 1's frame and the overlap is a plain
  // rectangle; boxes at 0 and 90 degrees meet here too. Two 4x2 boxes at 0 degrees, 2 apart in x,
  // overlap by 2 * 2 = 4, giving 4 / (8 + 8 - 4) = 1/3.
  if (f1.angle == f2.angle) {
    const float ox = std::min(u + f2.hw, f1.hw) - std::max(u - f2.hw, -f1.hw);
    const float oy = std::min(v + f2.hh, f1.hh) - std::max(v - f2.hh, -f1.hh);
    if (ox <= 0.0f || oy <= 0.0f) return 0.0f;
    const float overlap = ox * oy;
    return ClampUnit(overlap / (f1.area + f2.area - overlap));
  }
  const float* sine = SineTable();
  // d lies within -89..89 and is not 0. Sine is odd and cosine even, so a negative d looks up its
  // magnitude: -30 gives -sine[30] and sine[60].
  const int d = f2.angle - f1.angle;
  const float sd = d >= 0 ? sine[d] : -sine[-d];
  const float cd = d >= 0 ? sine[90 - d] : sine[90 + d];
  const float asd = fabsf(sd);
  const float acd = fabsf(cd);
  // Separating axes: box 1's, then box 2's.
  if (fabsf(u) >= f1.hw + f2.hw * acd + f2.hh * asd ||
      fabsf(v) >= f1.hh + f2.hw * asd + f2.hh * acd)
    return 0.0f;
  const float u2 = -(dx * f2.c + dy * f2.s);
  const float v2 = -(dy * f2.c - dx * f2.s);
  if (fabsf(u2) >= f2.hw + f1.hw * acd + f1.hh * asd ||
      fabsf(v2) >= f2.hh + f1.hw * asd + f1.hh * acd)
    return 0.0f;
  ClipPoint box2_in_1[4];
  ClipPoint box1_in_2[4];
  Corners(u, v, f2.hw, f2.hh, cd, sd, box2_in_1);
  Corners(u2, v2, f1.hw, f1.hh, cd, -sd, box1_in_2);
  // When one box holds the other, the intersection is the inner box and the union the outer one,
  // so the ratio of areas is the answer.
  if (AllInside(box1_in_2, f2.hw, f2.hh)) return ClampUnit(f1.area / f2.area);
  if (AllInside(box2_in_1, f1.hw, f1.hh)) return ClampUnit(f2.area / f1.area);
  // The intersection: box 2 clipped by box 1's sides, in box 1's frame.
  ClipPoint polygon[kClipCapacity] = {box2_in_1[0], box2_in_1[1], box2_in_1[2], box2_in_1[3]};
  ClipPoint scratch[kClipCapacity];
  ClipPoint box1[4];
  Corners(0.0f, 0.0f, f1.hw, f1.hh, 1.0f, 0.0f, box1);
  int count = 4;
  for (int k = 0; k < 4 && count > 0; ++k)
    count = ClipPolygon(polygon, count, scratch, box1[k], box1[(k + 1) % 4]);
  if (count < 3) return 0.0f;
  const float area = fabsf(TwiceSignedArea(polygon, count)) * 0.5f;
  return ClampUnit(area / (f1.area + f2.area - area));
}

float QuadIoU(const float a[8], const float b[8]) {
  using namespace rotated_box;
  ClipPoint qa[4];
  ClipPoint qb[4];
  const float area_a = LoadCounterClockwise(a, qa);
  const float area_b = LoadCounterClockwise(b, qb);
  float ba[4];
  float bb[4];
  QuadBounds(qa, ba);
  QuadBounds(qb, bb);
  if (ba[1] <= bb[0] || bb[1] <= ba[0] || ba[3] <= bb[2] || bb[3] <= ba[2]) return 0.0f;
  // Each quadrilateral is split into four signed triangles fanned from the origin. Parts outside
  // the shape cancel between triangles of opposite sign, so the sum over the 16 pairs is the
  // intersection wherever the origin lies.
  float intersection = 0.0f;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      intersection += FanTerm(qa[i], qa[(i + 1) % 4], qb[j], qb[(j + 1) % 4]);
  return ClampUnit(intersection / (area_a + area_b - intersection));
}

// Keeps the part of the polygon on the left of the line from p1 to p2, in place, and returns the
// new corner count. points and scratch both need room for kClipCapacity entries.
int ClipPolygon(ClipPoint* points, int count, ClipPoint* scratch, ClipPoint p1, ClipPoint p2) {
  using namespace rotated_box;
  if (count <= 0) return 0;
  // Room for the closing point.
  count = std::min(count, kClipCapacity - 1);
  points[count] = points[0];
  const float line_x = p2.x - p1.x;
  const float line_y = p2.y - p1.y;
  auto side = [&](ClipPoint p) { return (p.y - p1.y) * line_x - line_y * (p.x - p1.x); };
  int n = 0;
  float side_here = side(points[0]);
  for (int i = 0; i < count; ++i) {
    const float side_next = side(points[i + 1]);
    if (side_here >= -kClipEpsilon && n < kClipCapacity) scratch[n++] = points[i];
    // Only a strict change of side makes a crossing; a corner on the line has sign 0 and was
    // already kept. Sides 3 and -1 give t = 3 / 4, and opposite signs keep the divisor away from
    // 0.
    if (Sign(side_here) * Sign(side_next) < 0 && n < kClipCapacity) {
      const float t = side_here / (side_here - side_next);
      scratch[n++] = {points[i].x + t * (points[i + 1].x - points[i].x),
                      points[i].y + t * (points[i + 1].y - points[i].y)};
    }
    side_here = side_next;
  }
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (kept > 0 && SamePoint(scratch[i], points[kept - 1], kClipEpsilon)) continue;
    points[kept++] = scratch[i];
  }
  while (kept > 1 && SamePoint(points[kept - 1], points[0], kClipEpsilon)) --kept;
  return kept;
}

}  // namespace yolo
}  // namespace algutils
