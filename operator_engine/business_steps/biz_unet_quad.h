// Building blocks of the U-Net quadrilateral step on a binarised map: outer
// border following, the largest blob's centroid, the start point, the
// polyline simplification and the corner order. Each block owns its scratch
// so that a step reuses it from map to map; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A map pixel: column x, row y.
struct BizMapPoint {
  int32_t x;
  int32_t y;
};

inline bool operator==(const BizMapPoint& a, const BizMapPoint& b) {
  return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const BizMapPoint& a, const BizMapPoint& b) { return !(a == b); }

// Follows the outer borders of a mask in the 4-neighbourhood (non-zero bytes
// are foreground, pixels outside count as background).
class BizBorderTracer {
 public:
  // Scans the width x height mask (rows `stride` bytes apart) row by row and
  // follows every border it starts; returns the border with the most points
  // (the earlier one on equal counts), each border beginning at its start
  // pixel in walk order. Empty without foreground or for a size below 1.
  const std::vector<BizMapPoint>& Longest(const uint8_t* mask, int32_t width, int32_t height,
                                          int32_t stride);
  // Borders followed by the last Longest.
  int32_t border_count() const { return border_count_; }

 private:
  int32_t LabelAt(int32_t x, int32_t y) const;
  void Follow(BizMapPoint start, int32_t nbd);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t border_count_ = 0;
  std::vector<int32_t> labels_;
  std::vector<BizMapPoint> current_;
  std::vector<BizMapPoint> longest_;
};

// Finds the 4-connected components of the bytes above 128 of a mask whose
// last row and column never belong to one: seeds come from rows and columns
// 1 to size - 3, components grow over rows and columns 0 to size - 2.
class BizBlobFinder {
 public:
  // The centroid (integer means, truncated) of the component with the most
  // pixels, the first found on equal counts; (-1, -1) without a component.
  BizMapPoint LargestCentroid(const uint8_t* mask, int32_t width, int32_t height, int32_t stride);

 private:
  std::vector<uint8_t> taken_;
  std::vector<int32_t> stack_;
};

// Index of the border point farthest from `centroid` (the first on equal
// distances), or 0 when the centroid's column is 0 or the border is empty.
std::size_t BizStartPointIndex(const std::vector<BizMapPoint>& border, BizMapPoint centroid);

// Simplifies a closed border that begins at its start point, with
// `tolerance` map pixels: the first segment has both ends at the start
// point. `out` receives the kept points, the start point first.
class BizBorderSimplifier {
 public:
  void Simplify(const std::vector<BizMapPoint>& points, double tolerance,
                std::vector<BizMapPoint>* out);

 private:
  struct Part {
    std::size_t first;
    std::size_t last;
    BizMapPoint segment_end;
  };
  std::vector<Part> parts_;
};

// Distance of `p` from the segment (a, b): |p - a| when a and b coincide,
// else the triangle's height over a-b from Heron's formula.
double BizSegmentDistance(BizMapPoint p, BizMapPoint a, BizMapPoint b);

// True when the ordered corners are at least 10 map pixels apart in x
// (first and second) and in y (first and fourth).
bool BizQuadLargeEnough(const BizMapPoint corners[4]);

// Puts four corners into the order top-left, top-right, bottom-right,
// bottom-left (for a convex quadrilateral): a stable sort by x, then the
// swaps and the angle test of the step.
void BizOrderCorners(BizMapPoint corners[4]);
