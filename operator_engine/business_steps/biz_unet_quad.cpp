/*
 * Reduces a binary mask to the four corners of a quadrilateral. The tracer yields the longest
 * region border and the blob finder the centre of the largest region; BizStartPointIndex uses both
 * to choose where the border list should begin. The simplifier then thins the list to its corner
 * points, BizOrderCorners puts four of them in a fixed order, and BizQuadLargeEnough relies on
 * that order. Tracer, blob finder and simplifier keep their working lists between calls, so they
 * must not be shared by concurrent callers.
 */
#include "business_steps/biz_unet_quad.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// The 4-neighbourhood in counter-clockwise order: east, north, west, south
// (rows grow downwards).
constexpr int32_t kQuadStepX[4] = {1, 0, -1, 0};
constexpr int32_t kQuadStepY[4] = {0, -1, 0, 1};
constexpr int32_t kQuadEast = 0;
constexpr int32_t kQuadNorth = 1;
constexpr int32_t kQuadSouth = 3;

int32_t QuadDirectionOf(BizMapPoint from, BizMapPoint to) {
  for (int32_t d = 0; d < 4; ++d) {
    if (from.x + kQuadStepX[d] == to.x && from.y + kQuadStepY[d] == to.y) return d;
  }
  return kQuadEast;  // unreachable: consecutive border pixels are neighbours
}

BizMapPoint QuadNeighbour(BizMapPoint p, int32_t direction) {
  return BizMapPoint{p.x + kQuadStepX[direction], p.y + kQuadStepY[direction]};
}

int64_t QuadSquaredDistance(BizMapPoint a, BizMapPoint b) {
  const int64_t dx = int64_t{a.x} - b.x;
  const int64_t dy = int64_t{a.y} - b.y;
  return dx * dx + dy * dy;
}

}  // namespace

int32_t BizBorderTracer::LabelAt(int32_t x, int32_t y) const {
  // Everything outside the picture reads as background, so a region touching the edge is closed
  // there and the scan may ask for column -1.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return labels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                 static_cast<std::size_t>(x)];
}

// Walks one border from `start` and leaves its pixels in current_, in walking order. A pixel
// passed twice is listed twice: a line of three pixels A, B, C gives A, B, C, B. The caller must
// pass a start whose west neighbour is background.
void BizBorderTracer::Follow(BizMapPoint start, int32_t nbd) {
  current_.clear();
  const auto label = [this](BizMapPoint p) -> int32_t& {
    return labels_[static_cast<std::size_t>(p.y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(p.x)];
  };
  // Clockwise after the west neighbour, which is background.
  static const int32_t kFirstLook[3] = {kQuadNorth, kQuadEast, kQuadSouth};
  BizMapPoint second{};
  bool found = false;
  for (int32_t direction : kFirstLook) {
    const BizMapPoint n = QuadNeighbour(start, direction);
    if (LabelAt(n.x, n.y) != 0) {
      second = n;
      found = true;
      break;
    }
  }
  if (!found) {
    label(start) = -nbd;
    current_.push_back(start);
    return;
  }
  BizMapPoint previous = second;
  BizMapPoint pixel = start;
  // Each (pixel, previous) state occurs once in a closed walk; the bound
  // only guards against a walk that never closes.
  const int64_t max_steps = 4 * int64_t{width_} * height_ + 4;
  for (int64_t step = 0; step < max_steps; ++step) {
    // The search turns counter-clockwise from the pixel just left. Coming from the west it tries
    // south, east, north and finally west again, so a dead end leads back the way it came.
    const int32_t back = QuadDirectionOf(pixel, previous);
    bool east_background_seen = false;
    BizMapPoint next = previous;
    for (int32_t k = 1; k <= 4; ++k) {
      const int32_t direction = (back + k) % 4;
      const BizMapPoint n = QuadNeighbour(pixel, direction);
      if (LabelAt(n.x, n.y) != 0) {
        next = n;
        break;
      }
      if (direction == kQuadEast) east_background_seen = true;
    }
    // Either sign keeps the pixel non-zero, hence still foreground, and takes away the label 1
    // that a new walk needs to start.
    if (east_background_seen) {
      label(pixel) = -nbd;
    } else if (label(pixel) == 1) {
      label(pixel) = nbd;
    }
    current_.push_back(pixel);
    // Being back at the start is not enough, because a thin region can pass through it several
    // times. The walk is closed only when the start is reached from the same neighbour as at the
    // beginning.
    if (next == start && pixel == second) return;
    previous = pixel;
    pixel = next;
  }
}

const std::vector<BizMapPoint>& BizBorderTracer::Longest(const uint8_t* mask, int32_t width,
                                                         int32_t height, int32_t stride) {
  longest_.clear();
  border_count_ = 0;
  if (mask == nullptr || width < 1 || height < 1) return longest_;
  width_ = width;
  height_ = height;
  labels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = mask + static_cast<std::ptrdiff_t>(y) * stride;
    int32_t* out = &labels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
    for (int32_t x = 0; x < width; ++x) out[x] = row[x] != 0 ? 1 : 0;
  }
  int32_t nbd = 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // A walk starts at an unvisited pixel with background to its west. The right side of a hole
      // qualifies too if no earlier walk has labelled it.
      if (LabelAt(x, y) != 1 || LabelAt(x - 1, y) != 0) continue;
      // The first walk gets 2, since 1 means foreground not yet visited.
      ++nbd;
      ++border_count_;
      Follow(BizMapPoint{x, y}, nbd);
      // Among equally long borders the first one found stays. The swap hands the old list to
      // current_, which the next walk clears.
      if (current_.size() > longest_.size()) longest_.swap(current_);
    }
  }
  return longest_;
}

BizMapPoint BizBlobFinder::LargestCentroid(const uint8_t* mask, int32_t width, int32_t height,
                                           int32_t stride) {
  BizMapPoint centroid{-1, -1};
  if (mask == nullptr || width < 3 || height < 3) return centroid;
  // Regions grow up to the last column but one and are seeded one pixel further in on every side.
  // At a width of 128, seeds lie in columns 1 to 125 and growth covers 0 to 126. The rows follow
  // the same rule.
  const int32_t last_x = width - 2;
  const int32_t last_y = height - 2;
  taken_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  const auto index = [width](int32_t x, int32_t y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  };
  const auto is_free = [&](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x <= last_x && y <= last_y && taken_[index(x, y)] == 0 &&
           mask[static_cast<std::ptrdiff_t>(y) * stride + x] > 128;
  };
  int64_t best_count = 0;
  for (int32_t sy = 1; sy <= last_y - 1; ++sy) {
    for (int32_t sx = 1; sx <= last_x - 1; ++sx) {
      if (!is_free(sx, sy)) continue;
      int64_t count = 0;
      int64_t sum_x = 0;
      int64_t sum_y = 0;
      stack_.clear();
      // Marked when pushed, not when popped, so that no pixel enters the stack twice and gets
      // counted twice.
      taken_[index(sx, sy)] = 1;
      stack_.push_back(static_cast<int32_t>(index(sx, sy)));
      while (!stack_.empty()) {
        const int32_t at = stack_.back();
        stack_.pop_back();
        const int32_t x = at % width;
        const int32_t y = at / width;
        ++count;
        sum_x += x;
        sum_y += y;
        for (int32_t d = 0; d < 4; ++d) {
          const int32_t nx = x + kQuadStepX[d];
          const int32_t ny = y + kQuadStepY[d];
          if (!is_free(nx, ny)) continue;
          taken_[index(nx, ny)] = 1;
          stack_.push_back(static_cast<int32_t>(index(nx, ny)));
        }
      }
      // The first of several equally large regions wins. The mean is cut to whole pixels: columns
      // 3 and 4 give 7 / 2 = 3. Without a region the result stays (-1, -1).
      if (count > best_count) {
        best_count = count;
        centroid =
            BizMapPoint{static_cast<int32_t>(sum_x / count), static_cast<int32_t>(sum_y / count)};
      }
    }
  }
  return centroid;
}

std::size_t BizStartPointIndex(const std::vector<BizMapPoint>& border, BizMapPoint centroid) {
  // A centroid in column 0 keeps the border's own start. The (-1, -1) of a mask without a region
  // does not stop here; it selects the point farthest from that position.
  if (centroid.x == 0) return 0;
  std::size_t best = 0;
  int64_t best_distance = -1;
  for (std::size_t i = 0; i < border.size(); ++i) {
    const int64_t distance = QuadSquaredDistance(border[i], centroid);
    if (distance > best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

// Distance from p to the line through a and b, as twice the triangle's area over its base, with
// the area from Heron's formula. For a (0,0), b (4,0), p (0,3) the sides are 4, 3 and 5, s is 6,
// the area 6 and the distance 12 / 4 = 3. Equal a and b would divide by zero, so the distance to
// the point is used.
double BizSegmentDistance(BizMapPoint p, BizMapPoint a, BizMapPoint b) {
  const double pa = std::sqrt(static_cast<double>(QuadSquaredDistance(p, a)));
  if (a == b) return pa;
  const double ab = std::sqrt(static_cast<double>(QuadSquaredDistance(a, b)));
  const double pb = std::sqrt(static_cast<double>(QuadSquaredDistance(p, b)));
  const double s = (ab + pa + pb) / 2.0;
  // Rounding can leave a collinear point's product just below zero.
  const double product = s * (s - ab) * (s - pa) * (s - pb);
  const double area = product > 0.0 ? std::sqrt(product) : 0.0;
  return 2.0 * area / ab;
}

void BizBorderSimplifier::Simplify(const std::vector<BizMapPoint>& points, double tolerance,
                                   std::vector<BizMapPoint>* out) {
  out->clear();
  if (points.empty()) return;
  // The recursive split, unrolled: parts are handled first part first, and
  // each part that is not split adds its last point after the list's first.
  out->push_back(points.front());
  parts_.clear();
  // The first chord runs from the front point to itself, as the border is closed, so the first
  // split falls at the point farthest from the start. On a square with sides of 100 that is the
  // opposite corner, 141 away; the two halves then split at the other corners, 71 from the
  // diagonal.
  parts_.push_back(Part{0, points.size() - 1, points.front()});
  while (!parts_.empty()) {
    const Part part = parts_.back();
    parts_.pop_back();
    const BizMapPoint a = points[part.first];
    double farthest = -1.0;
    std::size_t split = part.first;
    for (std::size_t i = part.first + 1; i < part.last; ++i) {
      const double distance = BizSegmentDistance(points[i], a, part.segment_end);
      if (distance > farthest) {
        farthest = distance;
        split = i;
      }
    }
    if (part.last - part.first + 1 > 2 && farthest > tolerance) {
      // The later half is pushed first so that the earlier half is popped first; this keeps the
      // output in border order.
      parts_.push_back(Part{split, part.last, part.segment_end});
      parts_.push_back(Part{part.first, split, points[split]});
    } else {
      out->push_back(points[part.last]);
    }
  }
}

// Orders the corners as upper left, upper right, lower right, lower left. A square of side 100 is
// sorted by column to (0,0), (0,100), (100,0), (100,100), and the steps below give (0,0), (100,0),
// (100,100), (0,100).
void BizOrderCorners(BizMapPoint corners[4]) {
  // Insertion sort: stable, so equal columns keep their order.
  for (int32_t i = 1; i < 4; ++i) {
    for (int32_t j = i; j > 0 && corners[j].x < corners[j - 1].x; --j) {
      std::swap(corners[j], corners[j - 1]);
    }
  }
  if (corners[0].y > corners[1].y) std::swap(corners[0], corners[1]);
  // Moves the lower of the two left corners to the last place; the two right corners now fill
  // places 1 and 2 in an order still to be settled.
  std::swap(corners[1], corners[3]);
  float ux[3];
  float uy[3];
  for (int32_t i = 0; i < 3; ++i) {
    const float dx = static_cast<float>(corners[i + 1].x - corners[0].x);
    const float dy = static_cast<float>(corners[i + 1].y - corners[0].y);
    const float length = std::sqrt(dx * dx + dy * dy);
    // Coincident corners give no angle; no swap then.
    if (length == 0.0f) return;
    ux[i] = dx / length;
    uy[i] = dy / length;
  }
  const auto degrees_between = [&](int32_t i, int32_t j) {
    const float dot = ux[i] * ux[j] + uy[i] * uy[j];
    const float norms = (ux[i] * ux[i] + uy[i] * uy[i]) * (ux[j] * ux[j] + uy[j] * uy[j]);
    return std::acos(dot / norms) * 180.0f / 3.1415926f;
  };
  const float a1 = degrees_between(0, 2);
  const float a2 = degrees_between(1, 2);
  // Seen from corner 0, the upper right corner makes the wider angle with the left side. In the
  // square above a1 is 45 and a2 is 90 degrees, so the two change places.
  if (a1 < a2) std::swap(corners[1], corners[2]);
}

// Needs the order set by BizOrderCorners: corners 0 and 1 span the top side, 0 and 3 the left one.
// Gaps are in map pixels; 10 passes and 9 does not.
bool BizQuadLargeEnough(const BizMapPoint corners[4]) {
  constexpr int32_t kMinGap = 10;
  return std::abs(corners[0].x - corners[1].x) >= kMinGap &&
         std::abs(corners[0].y - corners[3].y) >= kMinGap;
}
