// Contour finding of the plain unit (see FindContours_c.h).
//
// The borders are followed on a working copy of the image with a background
// frame one pixel wide, holding 1 for foreground and 0 for background. A
// followed border marks its pixels with its label (2..127), with bit 7 set
// (a negative byte) where the pixel's east neighbour is background; the
// raster scan reads these marks to tell new borders from known ones and to
// find the border that encloses a new one.
#include "algutils/FindContours_c.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "algutils/algutils_op_tables.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace find_contours_plain {

struct Point {
  int32_t x;
  int32_t y;
};

// x, y, width, height in working-image coordinates.
struct Box {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// A traced border. Links are node indices, -1 for none; node 0 is the
// frame, the parent of every top-level border.
struct Node {
  bool is_hole = false;
  int32_t prev = -1;
  int32_t next = -1;
  int32_t parent = -1;
  int32_t first_child = -1;
  size_t first_point = 0;  // into the tracer's point list
  size_t point_count = 0;
  int32_t output_index = -1;
};

// What the parent search knows of a border (CCOMP and TREE only). Info 0
// is the frame's: a hole without parent spanning the whole image.
struct BorderInfo {
  int32_t next_in_bucket;  // older info of the same label, -1: none
  int32_t parent;          // info index, -1 for none
  int32_t node;
  Box box;
  Point origin;
  bool is_hole;
};

// One point of a chain in the dominant-point approximation.
struct ChainEntry {
  Point point;
  int32_t support;
  int32_t curvature;
  int32_t next;  // entry index in the list, -1 at its end
};

constexpr int kBuckets = 128;
constexpr int8_t kLabelMask = 0x7F;
constexpr size_t kRecordBytes = sizeof(qvivs_alg_utils_contour_t);
constexpr size_t kPointBytes = 2 * sizeof(int32_t);

int8_t RightMark(int label) { return static_cast<int8_t>(label | 0x80); }

int32_t FloatBits(float value) {
  int32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The dominant points (TC89 methods) of a closed chain of `codes` starting at
// `origin`, appended to `out`. `work` is scratch of at least n + 8 entries.
class ChainApproximation {
 public:
  ChainApproximation(const std::vector<int8_t>& codes, Point origin, int32_t method,
                     std::vector<ChainEntry>& work)
      : codes_(codes),
        n_(static_cast<int32_t>(codes.size())),
        method_(method),
        origin_(origin),
        work_(work) {
    work_.resize(codes.size() + 8);
    Point at = origin;
    for (int32_t i = 0; i < n_; ++i) {
      work_[i].point = at;
      at.x += kContourNeighbours[codes_[i]].x;
      at.y += kContourNeighbours[codes_[i]].y;
    }
  }

  void AppendTo(std::vector<Point>& out) {
    if (n_ == 0) {
      out.push_back(origin_);
      return;
    }
    int32_t head = ListCurved();
    for (int32_t i = head; i != -1; i = work_[i].next) work_[i].support = Support(i);
    if (method_ == QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_KCOS) {
      for (int32_t i = head; i != -1; i = work_[i].next) work_[i].curvature = KCosine(i);
    }
    head = SuppressNonMaxima(head);
    head = DropFlatSingles(head);
    if (method_ == QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_L1) head = CleanPairs(head);
    for (int32_t i = head; i != -1; i = work_[i].next) out.push_back(work_[i].point);
  }

 private:
  ChainEntry& At(int64_t i) { return work_[static_cast<size_t>(((i % n_) + n_) % n_)]; }

  // 1-curvature from the code change at each point; the points with a
  // non-zero one, linked in index order.
  int32_t ListCurved() {
    static const int32_t kTurn[15] = {1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 3, 2, 1};
    int32_t head = -1;
    int32_t tail = -1;
    int32_t previous_code = codes_[n_ - 1];
    for (int32_t i = 0; i < n_; ++i) {
      work_[i].curvature = kTurn[codes_[i] - previous_code + 7];
      work_[i].next = -1;
      previous_code = codes_[i];
      if (work_[i].curvature == 0) continue;
      if (tail == -1)
        head = i;
      else
        work_[tail].next = i;
      tail = i;
    }
    return head;
  }

  // The region of support: grows while the chord lengthens and the point's
  // distance from the chord, relative to the chord, keeps growing. It ends
  // by n / 2 at the latest, where the chord starts to shrink again.
  int32_t Support(int32_t i) {
    const Point p = work_[i].point;
    int64_t last_length = 0;
    int64_t last_area = 0;
    int32_t support = 1;
    for (int32_t k = 1;; ++k) {
      const Point a = At(static_cast<int64_t>(i) - k).point;
      const Point b = At(static_cast<int64_t>(i) + k).point;
      const int64_t dx = static_cast<int64_t>(b.x) - a.x;
      const int64_t dy = static_cast<int64_t>(b.y) - a.y;
      const int64_t length = dx * dx + dy * dy;
      const int64_t area =
          (static_cast<int64_t>(p.x) - a.x) * dy - (static_cast<int64_t>(p.y) - a.y) * dx;
      if (k > 1) {
        if (last_length >= length) break;
        const int32_t turn = FloatBits(
            static_cast<float>(static_cast<double>(last_area) * static_cast<double>(length) -
                               static_cast<double>(area) * static_cast<double>(last_length)));
        if ((last_area > 0 && turn <= 0) || (last_area < 0 && turn >= 0)) break;
        support = k;
      }
      last_length = length;
      last_area = area;
    }
    return support;
  }

  // The k-cosine curvature: the cosine of the widest arm angle, kept while
  // it rises from the support inwards, as float bits (+1.1 keeps them
  // positive, so integer order is float order).
  int32_t KCosine(int32_t i) {
    const Point p = work_[i].point;
    const int32_t support = work_[i].support;
    int32_t kept = 0;
    for (int32_t j = support; j >= 1; --j) {
      const Point a = At(static_cast<int64_t>(i) - j).point;
      const Point b = At(static_cast<int64_t>(i) + j).point;
      const int64_t ax = static_cast<int64_t>(a.x) - p.x;
      const int64_t ay = static_cast<int64_t>(a.y) - p.y;
      const int64_t bx = static_cast<int64_t>(b.x) - p.x;
      const int64_t by = static_cast<int64_t>(b.y) - p.y;
      if ((ax == 0 && ay == 0) || (bx == 0 && by == 0)) break;
      const double dot = static_cast<double>(ax * bx + ay * by);
      const double norms =
          static_cast<double>(ax * ax + ay * ay) * static_cast<double>(bx * bx + by * by);
      const float cosine = static_cast<float>(dot / sqrt(norms));
      const int32_t value = FloatBits(static_cast<float>(static_cast<double>(cosine) + 1.1));
      if (j < support && value <= kept) break;
      kept = value;
    }
    return kept;
  }

  // Unlinks `i` (after `before`, -1 for the head) and clears its curvature.
  void Unlink(int32_t& head, int32_t before, int32_t i) {
    if (before == -1)
      head = work_[i].next;
    else
      work_[before].next = work_[i].next;
    work_[i].curvature = 0;
  }

  int32_t SuppressNonMaxima(int32_t head) {
    int32_t before = -1;
    for (int32_t i = head; i != -1;) {
      const int32_t next = work_[i].next;
      const int32_t half = work_[i].support / 2;
      const int32_t curvature = work_[i].curvature;
      bool dominated = false;
      for (int32_t j = 1; j <= half && !dominated; ++j) {
        dominated = At(static_cast<int64_t>(i) - j).curvature > curvature ||
                    At(static_cast<int64_t>(i) + j).curvature > curvature;
      }
      if (dominated)
        Unlink(head, before, i);
      else
        before = i;
      i = next;
    }
    return head;
  }

  // A point supported by its neighbours alone must be a strict local peak.
  int32_t DropFlatSingles(int32_t head) {
    int32_t before = -1;
    for (int32_t i = head; i != -1;) {
      const int32_t next = work_[i].next;
      const int32_t curvature = work_[i].curvature;
      if (work_[i].support == 1 && !(curvature > At(static_cast<int64_t>(i) - 1).curvature &&
                                     curvature > At(static_cast<int64_t>(i) + 1).curvature)) {
        Unlink(head, before, i);
      } else {
        before = i;
      }
      i = next;
    }
    return head;
  }

  // Runs of neighbouring dominant points shrink to one (pairs) or to their
  // two ends (three or more); a run across the chain's start is handled
  // first by moving the list's ends.
  int32_t CleanPairs(int32_t head) {
    std::vector<ChainEntry>& w = work_;
    const int32_t n = n_;
    if (w[0].curvature != 0 && w[n - 1].curvature != 0) {
      int32_t i1 = 1;
      for (; i1 < n && w[i1].curvature != 0; ++i1) w[i1 - 1].curvature = 0;
      if (i1 == n) return head;  // every point dominant: nothing to clean
      --i1;
      int32_t i2 = n - 2;
      for (; i2 > 0 && w[i2].curvature != 0; --i2) {
        w[i2].next = -1;
        w[i2 + 1].curvature = 0;
      }
      ++i2;
      if (i1 == 0 && i2 == n - 1) {
        // The run is the pair (n - 1, 0): a copy of entry 0 after entry
        // n - 1 makes it a run of neighbouring entries.
        w[n] = w[0];
        w[n].next = -1;
        w[n - 1].next = n;
        head = w[0].next;
      } else {
        head = i1;
      }
    }
    // The sentinel after the copy stands before the list. A removal works
    // on the link of the node visited before its run; when a pair dropped
    // that node, dropping the next pair's first point leaves the list as
    // it is.
    const int32_t sentinel = n + 1;
    w[sentinel].next = head;
    int32_t before = sentinel;
    int32_t run = 0;
    for (int32_t i = head; i != -1; i = w[i].next) {
      ++run;
      if (w[i].next == i + 1) continue;
      const int32_t first = w[before].next;
      if (run == 2) {
        const int32_t second = w[first].next;
        const bool keep_first =
            w[first].curvature > w[second].curvature ||
            (w[first].curvature == w[second].curvature && w[first].support <= w[second].support);
        if (keep_first)
          w[first].next = w[second].next;
        else
          w[before].next = second;
      } else if (run >= 3) {
        w[first].next = i;
      }
      before = i;
      run = 0;
    }
    return w[sentinel].next;
  }

  const std::vector<int8_t>& codes_;
  const int32_t n_;
  const int32_t method_;
  const Point origin_;
  std::vector<ChainEntry>& work_;
};

// The raster scan and border following over the working image.
class Tracer {
 public:
  // Points come out shifted by (offset_x, offset_y), in wrapping arithmetic.
  Tracer(int8_t* image, int32_t width, int32_t height, ptrdiff_t step, int32_t mode, int32_t method,
         uint32_t offset_x, uint32_t offset_y)
      : image_(image),
        width_(width),
        height_(height),
        step_(step),
        mode_(mode),
        method_(method),
        chain_(method == QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_L1 ||
               method == QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_KCOS),
        offset_x_(offset_x),
        offset_y_(offset_y) {
    for (int i = 0; i < 16; ++i) {
      delta_[i] = kContourNeighbours[i & 7].x + kContourNeighbours[i & 7].y * step_;
    }
    for (int32_t& head : bucket_) head = -1;
  }

  // Traces every border; false (nothing traced) for an unknown method.
  bool Run() {
    if (method_ < QVIVS_ALG_UTILS_CONTOUR_APPROX_NONE ||
        method_ > QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_KCOS) {
      printf("invalid method!\n");
      return false;
    }
    nodes_.emplace_back();
    nodes_[0].is_hole = true;
    infos_.push_back({-1, -1, 0, {0, 0, width_, height_}, {0, 0}, true});
    for (int32_t y = 1; y < height_ - 1; ++y) ScanRow(y);
    return true;
  }

  int32_t first_contour() const { return nodes_[0].first_child; }
  std::vector<Node>& nodes() { return nodes_; }
  const std::vector<Point>& points() const { return points_; }

 private:
  bool Tree() const {
    return mode_ == QVIVS_ALG_UTILS_CONTOUR_RETR_CCOMP ||
           mode_ == QVIVS_ALG_UTILS_CONTOUR_RETR_TREE;
  }
  int8_t* At(Point p) const { return image_ + p.y * step_ + p.x; }

  void ScanRow(int32_t y) {
    int8_t* const row = image_ + y * step_;
    int8_t prev = 0;
    int32_t lnbd = 0;  // x of the last border pixel met on this row
    for (int32_t x = 1; x < width_ - 1; ++x) {
      const int8_t p = row[x];
      if (p == prev) continue;
      bool is_hole;
      if (prev == 0 && p == 1) {
        is_hole = false;
      } else if (p == 0 && prev >= 1) {
        is_hole = true;
        if (prev != 1) lnbd = x - 1;
      } else {
        prev = p;
        if (p != 0 && p != 1) lnbd = x;
        continue;
      }
      // Outer borders only: no holes, and nothing behind the left side of
      // an enclosing border (a positive mark at lnbd).
      if (mode_ == QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL && (is_hole || row[lnbd] > 0)) {
        prev = p;
        continue;
      }
      AddContour(x, y, is_hole, lnbd);
      lnbd = x - (is_hole ? 1 : 0);
      prev = row[x];
    }
  }

  void AddContour(int32_t x, int32_t y, bool is_hole, int32_t lnbd) {
    int32_t parent_info = 0;
    if (Tree() && lnbd != 0 && (mode_ == QVIVS_ALG_UTILS_CONTOUR_RETR_TREE || is_hole)) {
      parent_info = ParentOf(lnbd, y, is_hole);
    }
    int label = 2;
    if (Tree()) {
      label = nbd_;
      nbd_ = (nbd_ + 1) & kLabelMask;
      if (nbd_ == 0) nbd_ = 3;
    }
    const Point start{x - (is_hole ? 1 : 0), y};
    const size_t first_point = points_.size();
    const Box box = Follow(start, is_hole, label);
    if (chain_) {
      ChainApproximation(codes_, start, method_, chain_work_).AppendTo(points_);
      for (size_t i = first_point; i < points_.size(); ++i) points_[i] = Shifted(points_[i]);
      codes_.clear();
    }
    const int32_t index = static_cast<int32_t>(nodes_.size());
    nodes_.emplace_back();
    Node& node = nodes_.back();
    node.is_hole = is_hole;
    node.first_point = first_point;
    node.point_count = points_.size() - first_point;
    if (Tree()) {
      infos_.push_back({bucket_[label], parent_info, index, box, start, is_hole});
      bucket_[label] = static_cast<int32_t>(infos_.size() - 1);
    }
    // The newest child goes first.
    const int32_t parent = infos_[parent_info].node;
    node.parent = parent;
    node.next = nodes_[parent].first_child;
    if (node.next != -1) nodes_[node.next].prev = index;
    nodes_[parent].first_child = index;
  }

  // The border of the mark at (lnbd, y) among those of its label whose box
  // holds it, verified by following when labels were reused; the new
  // border's parent is that border, or its parent when both are of a kind.
  int32_t ParentOf(int32_t lnbd, int32_t y, bool is_hole) {
    const int8_t* const target = image_ + y * step_ + lnbd;
    int32_t choice = -1;
    for (int32_t c = bucket_[*target & kLabelMask]; c != -1; c = infos_[c].next_in_bucket) {
      const Box& box = infos_[c].box;
      if (static_cast<uint32_t>(lnbd - box.x) >= static_cast<uint32_t>(box.width) ||
          static_cast<uint32_t>(y - box.y) >= static_cast<uint32_t>(box.height)) {
        continue;
      }
      if (choice != -1 && Reaches(infos_[choice], target)) break;
      choice = c;
    }
    if (choice == -1) {
      printf("force previous contour to frame!\n");
      choice = 0;
    }
    if (infos_[choice].is_hole != is_hole) return choice;
    return infos_[choice].parent != -1 ? infos_[choice].parent : 0;
  }

  // The first non-zero neighbour of p0, searching clockwise from the
  // direction before `stop`; -1 for an isolated pixel.
  int FirstNeighbour(const int8_t* p0, int stop) const {
    int d = stop;
    for (int i = 0; i < 8; ++i) {
      d = (d - 1) & 7;
      if (p0[delta_[d]] != 0) return d;
    }
    return -1;
  }

  // The next border pixel after p3, searching counter-clockwise from the
  // direction after `d`; sets d to its direction. The doubled table needs
  // no wrap: the pixel in direction d itself (index d + 8) is non-zero.
  template <typename Byte>
  Byte* NextBorderPixel(Byte* p3, int& d) const {
    Byte* p4;
    do {
      ++d;
      p4 = p3 + delta_[d];
    } while (*p4 == 0);
    d &= 7;
    return p4;
  }

  // Follows the border starting at `start`, marking it with `label` and
  // recording its points (or chain codes); returns its box.
  Box Follow(Point start, bool is_hole, int label) {
    int8_t* const p0 = At(start);
    int32_t min_x = start.x, max_x = start.x, min_y = start.y, max_y = start.y;
    int d = FirstNeighbour(p0, is_hole ? 0 : 4);
    if (d < 0) {
      *p0 = RightMark(label);
      if (!chain_) points_.push_back(Shifted(start));
      return {start.x, start.y, 1, 1};
    }
    const int8_t* const p1 = p0 + delta_[d];
    int8_t* p3 = p0;
    Point at = start;
    int previous = d ^ 4;
    for (;;) {
      const int end = d;
      int8_t* const p4 = NextBorderPixel(p3, d);
      // Passing the east neighbour (index 8) means it is background.
      if (static_cast<unsigned>(d - 1) < static_cast<unsigned>(end))
        *p3 = RightMark(label);
      else if (*p3 == 1)
        *p3 = static_cast<int8_t>(label);
      if (chain_)
        codes_.push_back(static_cast<int8_t>(d));
      else if (method_ == QVIVS_ALG_UTILS_CONTOUR_APPROX_NONE)
        points_.push_back(Shifted(at));
      if (d != previous) {
        if (method_ == QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE) points_.push_back(Shifted(at));
        if (at.x < min_x)
          min_x = at.x;
        else if (at.x > max_x)
          max_x = at.x;
        if (at.y < min_y)
          min_y = at.y;
        else if (at.y > max_y)
          max_y = at.y;
        previous = d;
      }
      if (p4 == p0 && p3 == p1) break;
      p3 = p4;
      at.x += kContourNeighbours[d].x;
      at.y += kContourNeighbours[d].y;
      d = (d + 4) & 7;
    }
    return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
  }

  // Whether following the border of `info` passes `target`, without
  // marking or recording.
  bool Reaches(const BorderInfo& info, const int8_t* target) const {
    const int8_t* const p0 = At(info.origin);
    if (p0 == target) return true;
    int d = FirstNeighbour(p0, info.is_hole ? 0 : 4);
    if (d < 0) return false;
    const int8_t* const p1 = p0 + delta_[d];
    const int8_t* p3 = p0;
    for (;;) {
      if (p3 == target) return true;
      const int8_t* const p4 = NextBorderPixel(p3, d);
      if (p4 == p0 && p3 == p1) return false;
      p3 = p4;
      d = (d + 4) & 7;
    }
  }

  // Working coordinates to output ones; wraps instead of overflowing for
  // offsets near the int32 limits.
  Point Shifted(Point p) const {
    return {static_cast<int32_t>(static_cast<uint32_t>(p.x) + offset_x_),
            static_cast<int32_t>(static_cast<uint32_t>(p.y) + offset_y_)};
  }

  int8_t* const image_;
  const int32_t width_;
  const int32_t height_;
  const ptrdiff_t step_;
  const int32_t mode_;
  const int32_t method_;
  const bool chain_;
  const uint32_t offset_x_;
  const uint32_t offset_y_;
  ptrdiff_t delta_[16];
  int nbd_ = 2;
  int32_t bucket_[kBuckets];
  std::vector<Node> nodes_;
  std::vector<BorderInfo> infos_;
  std::vector<Point> points_;
  std::vector<int8_t> codes_;
  std::vector<ChainEntry> chain_work_;
};

// 1 for each non-zero byte, 0 otherwise, eight bytes at a time: adding
// 0x7F to the low seven bits carries into bit 7 exactly when they are not
// all zero, and bit 7 of the byte itself covers the rest.
void BinaryRow(const uint8_t* from, int8_t* to, int32_t count) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  int32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    uint64_t word;
    memcpy(&word, from + c, sizeof(word));
    const uint64_t flags = ((((word & kLow7) + kLow7) | word) >> 7) & kOnes;
    memcpy(to + c, &flags, sizeof(flags));
  }
  for (; c < count; ++c) to[c] = static_cast<int8_t>(from[c] != 0);
}

// The working image: the source as 0/1 inside a zero frame, on the host
// heap. A fresh device block per call would cost its page faults on every
// call; the heap hands back the pages of the previous one.
class WorkingImage {
 public:
  WorkingImage(const uint8_t* src, int32_t rows, int32_t cols, ptrdiff_t src_step)
      : step_(static_cast<ptrdiff_t>(cols) + 2),
        pixels_(static_cast<size_t>(rows + 2) * static_cast<size_t>(step_)) {
    int8_t* const data = pixels_.data();
    memset(data, 0, static_cast<size_t>(step_));
    memset(data + (rows + 1) * step_, 0, static_cast<size_t>(step_));
    for (int32_t r = 0; r < rows; ++r) {
      int8_t* to = data + (r + 1) * step_;
      to[0] = 0;
      BinaryRow(src + r * src_step, to + 1, cols);
      to[cols + 1] = 0;
    }
  }

  int8_t* data() { return pixels_.data(); }
  ptrdiff_t step() const { return step_; }

 private:
  ptrdiff_t step_;
  std::vector<int8_t> pixels_;
};

// Output indices in pre-order: a node, its first child's subtree, then its
// next sibling's; the order of the records and of their points.
std::vector<int32_t> PreOrder(std::vector<Node>& nodes, int32_t first) {
  std::vector<int32_t> order;
  order.reserve(nodes.size() - 1);
  int32_t node = first;
  while (node != -1) {
    nodes[node].output_index = static_cast<int32_t>(order.size());
    order.push_back(node);
    if (nodes[node].first_child != -1) {
      node = nodes[node].first_child;
      continue;
    }
    while (node != 0 && nodes[node].next == -1) node = nodes[node].parent;
    node = node == 0 ? -1 : nodes[node].next;
  }
  return order;
}

int32_t OutputIndex(const std::vector<Node>& nodes, int32_t node) {
  return node <= 0 ? -1 : nodes[node].output_index;
}

// Records then points into buf, re-created when smaller than needed.
int32_t WriteContours(Tracer& tracer, void* buf, qvivs_alg_utils_find_contours_result_tag* result) {
  std::vector<Node>& nodes = tracer.nodes();
  const std::vector<int32_t> order = PreOrder(nodes, tracer.first_contour());
  uint64_t needed = static_cast<uint64_t>(order.size()) * kRecordBytes;
  for (int32_t node : order) needed += static_cast<uint64_t>(nodes[node].point_count) * kPointBytes;
  // Sizes are compared as int32: a larger result cannot be placed.
  if (needed > static_cast<uint64_t>(INT32_MAX)) {
    printf("Buffer_ReCreate failed!\n");
    return -1;
  }
  const int32_t size = static_cast<int32_t>(needed);
  if (static_cast<int32_t>(QVOP_Buffer_Size(buf)) < size) {
    if (QVOP_Buffer_ReCreate(buf, static_cast<unsigned>(size), nullptr, nullptr) != 0) {
      printf("Buffer_ReCreate failed!\n");
      return -1;
    }
    if (static_cast<int32_t>(QVOP_Buffer_Size(buf)) < size) {
      printf("ReCreate size error!\n");
      return -1;
    }
  }
  uint8_t* const base = static_cast<uint8_t*>(QVOP_Buffer_Ptr(buf));
  if (base == nullptr) return -1;
  auto* records = reinterpret_cast<qvivs_alg_utils_contour_t*>(base);
  auto* points = reinterpret_cast<int32_t*>(base + order.size() * kRecordBytes);
  const std::vector<Point>& traced = tracer.points();
  for (size_t i = 0; i < order.size(); ++i) {
    const Node& node = nodes[order[i]];
    qvivs_alg_utils_contour_t record;
    memset(&record, 0, sizeof(record));
    record.points = points;
    record.point_num = static_cast<int32_t>(node.point_count);
    record.next = OutputIndex(nodes, node.next);
    record.prev = OutputIndex(nodes, node.prev);
    record.first_child = OutputIndex(nodes, node.first_child);
    record.parent = OutputIndex(nodes, node.parent);
    memcpy(&records[i], &record, sizeof(record));
    memcpy(points, &traced[node.first_point], node.point_count * kPointBytes);
    points += 2 * node.point_count;
  }
  result->contours = records;
  result->contour_num = static_cast<int32_t>(order.size());
  return 0;
}

int32_t FindContours(void* src, void* buf, const qvivs_alg_utils_find_contours_param_tag* param,
                     qvivs_alg_utils_find_contours_result_tag* result) {
  if (QVOP_Matrix_Type(src) != QVOP_MATRIX_8UC1) return -1;
  const int32_t rows = QVOP_Matrix_Rows(src);
  const int32_t cols = QVOP_Matrix_Cols(src);
  if (rows < 1 || cols < 1) return -1;
  // The framed copy must stay addressable like any matrix.
  const uint64_t framed = static_cast<uint64_t>(rows + 2ll) * static_cast<uint64_t>(cols + 2ll);
  if (framed > QVOP_MATRIX_MAX_BYTES) return -1;
  const int32_t src_step = QVOP_Matrix_Step(src);
  const auto* pixels = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
  if (src_step < cols || pixels == nullptr) return -1;
  QVOP_Matrix_Read(src);
  WorkingImage work(pixels, rows, cols, src_step);
  // The frame shifts the working coordinates by one.
  Tracer tracer(work.data(), cols + 2, rows + 2, work.step(), param->mode, param->method,
                static_cast<uint32_t>(param->offset_x) - 1u,
                static_cast<uint32_t>(param->offset_y) - 1u);
  if (!tracer.Run() || tracer.first_contour() == -1) return 0;
  return WriteContours(tracer, buf, result);
}

}  // namespace find_contours_plain

int32_t FindContours_c(IAlgUtils& /*self*/, void* src, void* buf,
                       const qvivs_alg_utils_find_contours_param_tag* param,
                       qvivs_alg_utils_find_contours_result_tag* result) {
  memset(result, 0, sizeof(*result));
  try {
    const int32_t ret = find_contours_plain::FindContours(src, buf, param, result);
    if (ret != 0) memset(result, 0, sizeof(*result));
    return ret;
  } catch (const std::bad_alloc&) {
    memset(result, 0, sizeof(*result));
    return -1;
  }
}

}  // namespace algutils
