// Geometry of rotated boxes and convex quadrilaterals for the suppression
// of YOLO candidates: bounding rectangles, intersection over union, and the
// clip of a polygon by a directed line. Pure functions apart from the
// process-wide sine table, which is built once (thread-safe) on first use.
#pragma once

#include <stdint.h>

namespace algutils {
namespace yolo {

// Points of a clip list; a triangle clipped by three lines stays far below
// this even when rounding adds a crossing per point at every line.
constexpr int kClipCapacity = 32;

struct ClipPoint {
  float x;
  float y;
};

// Centre, own width and height, and the angle in degrees (truncated to a
// whole degree; the width runs along (cos a, sin a)).
struct RotatedBox {
  float cx;
  float cy;
  float w;
  float h;
  float angle;
};

// The 91 entries sin(i x 3.1415927 / 180), i = 0..90, single precision.
// Built on the first call from any thread; never changes afterwards.
const float* SineTable();

// A whole-degree bin in 0..179 for an angle: truncated toward zero, finite
// values outside the range taken modulo 180 (the same box), NaN and
// infinities 0, so that the table is never indexed out of range.
int AngleBin(float angle);

// Axis-aligned bounding rectangle of a rotated box: x min, x max, y min,
// y max.
void RotatedBoundingRect(const RotatedBox& box, float rect[4]);

// Intersection over union of two rotated boxes, in 0..1 (0 when a value is
// not a number).
float RotatedIoU(const RotatedBox& a, const RotatedBox& b);

// Intersection over union of two convex quadrilaterals (x0, y0 .. x3, y3),
// either orientation, in 0..1 (0 when a value is not a number).
float QuadIoU(const float a[8], const float b[8]);

// Keeps the part of the polygon `points` (count entries, room for
// kClipCapacity) on the left of the directed line p1 -> p2, in place, using
// `scratch` (room for kClipCapacity) as the work list; returns the new
// count. Points whose side is at least -1e-8 are kept, crossings added,
// consecutive and trailing duplicates of the first point dropped. Never
// writes past kClipCapacity entries of either list.
int ClipPolygon(ClipPoint* points, int count, ClipPoint* scratch, ClipPoint p1, ClipPoint p2);

}  // namespace yolo
}  // namespace algutils
