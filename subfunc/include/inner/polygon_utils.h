// Plane-geometry helpers shared by the retail sub-functions and the fence:
// a scan-line fill of one polygon into an 8-bit mask and the Douglas-Peucker
// simplification of a polyline, plain or down to a point budget.
#pragma once

#include <cstdint>
#include <vector>

// A mask point: column x, row y.
struct MaskPoint {
  int16_t x;
  int16_t y;
};

// A contour point as the contour search reports it.
struct ContourPoint {
  int32_t x;
  int32_t y;
};

// Writes `value` into every pixel of `mask` (height x width bytes, stride
// width) that the polygon of `count` vertices covers; the last vertex joins
// the first. A row takes the columns from the first integer at or right of
// the left edge to the last integer left of the right edge. Pixels outside
// the polygon or outside the mask are left alone. Safe to call from several
// threads at once.
void FillPolygonMask(const MaskPoint* points, int count, int height, int width, uint8_t* mask,
                     uint8_t value);

// Douglas-Peucker with a fixed tolerance: always begins with the first and
// ends with the last point (a single point comes back twice). Empty for a
// null or empty input.
std::vector<ContourPoint> ReducePolygonDP(const ContourPoint* points, int count, float tolerance);

// The tolerance raised by steps of 0.2 (in single precision; doubled where
// 0.2 no longer changes it) until it is at least `least_split`: at least
// one step.
float RaiseToleranceTo(float tolerance, float least_split);

// ReducePolygonDP with the tolerance raised by 0.2 per pass until the result
// has at most `max_points` points (at least 2).
std::vector<ContourPoint> ApproxPolygonToCount(const ContourPoint* points, int count,
                                               uint32_t max_points, float tolerance);
