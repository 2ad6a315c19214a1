/*
 * Derives form geometry from detected marks and writes it back into the same output records.
 * BizFORMLOCATION copies the detections into marks, narrows them by inner or outer frames until
 * one start and three corners remain, orders these four around the form and stores them as the
 * outline of the first object; four zero points mean that no outline was found. BizFORMPOSITION
 * groups detections under the containers they overlap and reports, for each container with nine
 * kinds of children, which kind is absent. Both copy what they need before overwriting the record,
 * and both set its object count to what they found.
 */
#include "business_steps/biz_form.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_sort.h"
#include "engine/ox_log.h"
#include "util/record_capacity.h"

REGISTER_BIZ_STEP(BizFORMLOCATION);
REGISTER_BIZ_STEP(BizFORMPOSITION);

namespace {

// The values are compared with coarse_type and index FormCounts, and FilterByFrame relies on their
// order when it tests for kReference and above.
enum FormRole : int32_t { kStart = 0, kCorner = 1, kReference = 2, kInner = 3, kOuter = 4 };

// Nearest-mark distances at or beyond this count as none.
constexpr double kFarAway = 9999.0;

struct FormCounts {
  int32_t c[5] = {0, 0, 0, 0, 0};
};

// The range test protects the array index. `report` is set only for the first count of a record,
// so a bad type is not logged again when filtered lists are counted.
FormCounts CountMarks(const std::vector<form_mark_t>& marks, bool report) {
  FormCounts counts;
  for (const form_mark_t& m : marks) {
    if (m.coarse_type >= 0 && m.coarse_type <= 4) {
      ++counts.c[m.coarse_type];
    } else if (report) {
      OX_LOGE("Invalid coarse type!\n");
    }
  }
  return counts;
}

// Reference and frame marks do not matter here, but exactly one start and three corners are what
// OrderFormCorners needs to fill its four places.
bool IsFormOfFour(const FormCounts& counts) {
  return counts.c[kStart] == 1 && counts.c[kCorner] == 3;
}

// Takes the width as an absolute value, so swapped edges still give a non-negative extent: left 50
// and right 30 yield 70. The 32-bit arithmetic keeps the sum from overflowing 16 bits.
int32_t RightEdge(const qvpipe_rect_s16_t& r) {
  return int32_t{r.left} + std::abs(int32_t{r.right} - r.left);
}
int32_t BottomEdge(const qvpipe_rect_s16_t& r) {
  return int32_t{r.top} + std::abs(int32_t{r.bottom} - r.top);
}

// The comparisons are strict, so rectangles that only touch, such as 0 to 10 and 10 to 20, do not
// overlap.
bool Overlap(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  return a.left < RightEdge(b) && b.left < RightEdge(a) && a.top < BottomEdge(b) &&
         b.top < BottomEdge(a);
}

// The edges are added in 32 bits, since two 16-bit coordinates can exceed int16; their half fits
// again.
qvivs_image_point_t Centre(const qvpipe_rect_s16_t& r) {
  return qvivs_image_point_t{static_cast<int16_t>((int32_t{r.left} + r.right) / 2),
                             static_cast<int16_t>((int32_t{r.top} + r.bottom) / 2)};
}

double Diagonal(const qvpipe_rect_s16_t& r) {
  const double w = static_cast<double>(int32_t{r.right} - r.left);
  const double h = static_cast<double>(int32_t{r.bottom} - r.top);
  return std::sqrt(w * w + h * h);
}

double Distance(const qvivs_image_point_t& a, const qvivs_image_point_t& b) {
  const double dx = static_cast<double>(int32_t{a.x} - b.x);
  const double dy = static_cast<double>(int32_t{a.y} - b.y);
  return std::sqrt(dx * dx + dy * dy);
}

float DistanceF(const qvivs_image_point_t& a, const qvivs_image_point_t& b) {
  const float dx = static_cast<float>(int32_t{a.x} - b.x);
  const float dy = static_cast<float>(int32_t{a.y} - b.y);
  return std::sqrt(dx * dx + dy * dy);
}

bool SamePoint(const qvivs_image_point_t& a, const qvivs_image_point_t& b) {
  return a.x == b.x && a.y == b.y;
}

// The corners are in drawing order, so the sides are 0-1, 1-2, 2-3 and 3-0. Only the two pairs of
// opposite sides are tested, because neighbouring sides share a corner.
bool CornersCross(const FormCorners& c) {
  return BizFORMLOCATION::SegmentsCross(c[0], c[1], c[2], c[3]) ||
         BizFORMLOCATION::SegmentsCross(c[0], c[3], c[1], c[2]);
}

// Position of the first mark with `detect_id`, or -1 (an id of 0 names none).
int64_t FindById(const std::vector<form_mark_t>& marks, int32_t detect_id) {
  if (detect_id == 0) return -1;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].detect_id == detect_id) return static_cast<int64_t>(i);
  }
  return -1;
}

// The frame of `role` in `marks`: with more than one such frame (counted by
// `frames`), the largest (or smallest) diagonal below the start, found by
// detect_id; otherwise the last one in the list. -1 when there is none.
int64_t FindFrame(const std::vector<form_mark_t>& marks, int32_t role, int32_t frames, bool largest,
                  bool by_id) {
  if (frames > 1) {
    // The starting values double as limits: the largest search needs a diagonal above 0, the
    // smallest one below kFarAway. Strict comparison keeps the earlier of two equal frames.
    double best = largest ? 0.0 : kFarAway;
    int64_t found = -1;
    for (size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].coarse_type != role) continue;
      const double d = Diagonal(marks[i].rect);
      if (largest ? d > best : d < best) {
        best = d;
        found = static_cast<int64_t>(i);
      }
    }
    // Looking the winner up again by id returns the first mark carrying that id, and -1 when the
    // id is 0, even though a frame was found.
    if (found < 0 || !by_id) return found;
    return FindById(marks, marks[static_cast<size_t>(found)].detect_id);
  }
  int64_t last = -1;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].coarse_type == role) last = static_cast<int64_t>(i);
  }
  return last;
}

// The reference marks of `searched`, then per corner of `frame` the nearest
// starting or corner mark: by position (the first mark when none is near
// enough) or by detect_id in `all` (none then).
std::vector<form_mark_t> PickByCorners(const std::vector<form_mark_t>& searched,
                                       const form_mark_t* frame, bool by_id) {
  std::vector<form_mark_t> picked;
  for (const form_mark_t& m : searched) {
    if (m.coarse_type == kReference) picked.push_back(m);
  }
  if (frame == nullptr) return picked;
  const qvpipe_rect_s16_t& f = frame->rect;
  // Upper left, upper right, lower right, lower left, which is also the order in which the marks
  // found for them are appended.
  const qvivs_image_point_t corners[4] = {
      {f.left, f.top}, {f.right, f.top}, {f.right, f.bottom}, {f.left, f.bottom}};
  for (const qvivs_image_point_t& corner : corners) {
    double best = kFarAway;
    int64_t nearest = -1;
    for (size_t i = 0; i < searched.size(); ++i) {
      const form_mark_t& m = searched[i];
      // Only start and corner marks compete, so a reference or a frame lying nearer to the corner
      // is ignored.
      if (m.coarse_type != kStart && m.coarse_type != kCorner) continue;
      const double d = Distance(Centre(m.rect), corner);
      if (d < best) {
        best = d;
        nearest = static_cast<int64_t>(i);
      }
    }
    if (by_id) {
      nearest =
          nearest < 0 ? -1 : FindById(searched, searched[static_cast<size_t>(nearest)].detect_id);
    } else if (nearest < 0 && !searched.empty()) {
      // Position 0 is the first mark of the list whatever its role, so the caller has to count the
      // roles of the result.
      nearest = 0;
    }
    // A mark nearest to two corners is appended twice. The caller's count then sees it twice, so a
    // doubled start fails the test for a form of four.
    if (nearest >= 0) picked.push_back(searched[static_cast<size_t>(nearest)]);
  }
  return picked;
}

}  // namespace

bool BizFORMLOCATION::SegmentsCross(const qvivs_image_point_t& p, const qvivs_image_point_t& q,
                                    const qvivs_image_point_t& r, const qvivs_image_point_t& s) {
  // Each difference is taken as a 16-bit value and then widened, so the products below cannot
  // overflow 64 bits.
  const auto d = [](int16_t a, int16_t b) {
    return static_cast<int64_t>(static_cast<int16_t>(a - b));
  };
  const int64_t e = d(q.x, p.x) * d(r.y, p.y) - d(q.y, p.y) * d(r.x, p.x);
  const int64_t h = d(q.x, p.x) * d(s.y, r.y) - d(q.y, p.y) * d(s.x, r.x);
  // e tells on which side of the line p-q the point r lies, h how s - r runs relative to that
  // line. Opposite signs mean that going from r towards s approaches the line. Parallel segments
  // give h = 0 and a point r on the line gives e = 0; both count as not crossing, and the divisors
  // below are then not zero.
  if (!((e > 0 && h < 0) || (e < 0 && h > 0))) return false;
  const double t = static_cast<double>(e) / static_cast<double>(e - h);
  // w is the place on p-q where the line through r and s meets it, 0 at p and 1 at q.
  const double w = static_cast<double>(d(r.x, p.x) * d(s.y, r.y) - d(r.y, p.y) * d(s.x, r.x)) /
                   static_cast<double>(h);
  return t >= 0.0 && t <= 1.0 && w >= 0.0 && w <= 1.0;
}

// Moves the corner at index `a` to the front and keeps the cyclic order: for 2, the corners 0, 1,
// 2, 3 come out as 2, 3, 0, 1. An index outside 0 to 3 gives four zero points, which the caller
// reads as no outline.
FormCorners BizFORMLOCATION::RotateToIndex(const FormCorners& order, int32_t a) {
  FormCorners rotated{};
  if (a < 0 || a > 3) {
    OX_LOGE("Invalid value of x for rearranging.");
    return rotated;
  }
  for (int32_t i = 0; i < 4; ++i)
    rotated[static_cast<size_t>((i - a + 4) % 4)] = order[static_cast<size_t>(i)];
  return rotated;
}

FormCorners BizFORMLOCATION::OrderFormCorners(const std::vector<form_mark_t>& marks) {
  const FormCorners none{};
  const form_mark_t* start = nullptr;
  const form_mark_t* corner_marks[3] = {nullptr, nullptr, nullptr};
  int32_t corner_count = 0;
  for (const form_mark_t& m : marks) {
    if (m.coarse_type == kStart) start = &m;
    if (m.coarse_type != kCorner) continue;
    // The first two corners keep their places and any later one takes the third, so the list
    // should hold exactly three; the callers ensure this with IsFormOfFour.
    if (corner_count < 2) {
      corner_marks[corner_count++] = &m;
    } else {
      corner_marks[2] = &m;
      corner_count = 3;
    }
  }
  if (start == nullptr || corner_count < 3) return none;
  const qvivs_image_point_t a = Centre(start->rect);
  const qvivs_image_point_t p1 = Centre(corner_marks[0]->rect);
  const qvivs_image_point_t p2 = Centre(corner_marks[1]->rect);
  const qvivs_image_point_t p3 = Centre(corner_marks[2]->rect);

  // Around the form: the lower pair right to left, then the upper pair
  // left to right.
  std::vector<qvivs_image_point_t> sorted = {a, p1, p2, p3};
  BizMergeSort(sorted, BizPointYGreater());
  // For a form with corners (0,0) and (100,80) the two swaps give (100,80), (0,80), (0,0),
  // (100,0). With the start at (0,0) the index is 2, and the rotation yields (0,0), (100,0),
  // (100,80), (0,80).
  if (sorted[1].x > sorted[0].x) std::swap(sorted[0], sorted[1]);
  if (sorted[3].x < sorted[2].x) std::swap(sorted[2], sorted[3]);
  const FormCorners order = {sorted[0], sorted[1], sorted[2], sorted[3]};
  int32_t index = 4;
  // Counting down leaves the lowest matching index when two centres coincide. The start is one of
  // the sorted points, so the initial 4 is replaced.
  for (int32_t i = 3; i >= 0; --i) {
    if (SamePoint(order[static_cast<size_t>(i)], a)) index = i;
  }
  const FormCorners rotated = RotateToIndex(order, index);
  if (!CornersCross(rotated)) return rotated;

  // Crossing sides: order by the distance from a reference object.
  int32_t references = 0;
  for (const form_mark_t& m : marks) references += m.coarse_type == kReference ? 1 : 0;
  qvivs_image_point_t t{0, 0};
  if (references == 0) return none;
  if (references >= 2) {
    const int16_t min_x = std::min({a.x, p1.x, p2.x, p3.x});
    const int16_t min_y = std::min({a.y, p1.y, p2.y, p3.y});
    const int16_t max_x = std::max({a.x, p1.x, p2.x, p3.x});
    const int16_t max_y = std::max({a.y, p1.y, p2.y, p3.y});
    // The box spans the four mark centres, not the outer edges of the marks.
    const qvpipe_rect_s16_t bounds = {min_x, min_y, max_x, max_y};
    int32_t overlapping = 0;
    for (const form_mark_t& m : marks) {
      if (m.coarse_type != kReference || !Overlap(m.rect, bounds)) continue;
      ++overlapping;
      t = Centre(m.rect);
    }
    // With several references, exactly one must overlap the box; none or more than one leaves the
    // choice open, so no outline is given.
    if (overlapping != 1) return none;
  }
  const float g = DistanceF(t, p1);
  const float f = DistanceF(t, p2);
  const float u = DistanceF(t, p3);
  FormCorners corners{};
  corners[0] = a;
  // For three different distances the branches sort the corners by falling distance from the
  // reference point into places 1, 2 and 3. Distances 30, 50 and 10 for p1, p2 and p3 give the
  // order p2, p1, p3.
  if (g > f && g > u) {
    corners[1] = p1;
    corners[2] = f > u ? p2 : p3;
    corners[3] = f > u ? p3 : p2;
  } else if (g < f && g > u) {
    corners[1] = p2;
    corners[2] = p1;
    corners[3] = p3;
  } else if (g > f && g < u) {
    corners[1] = p3;
    corners[2] = p1;
    corners[3] = p2;
  } else {
    corners[3] = p1;
    corners[1] = f > u ? p2 : p3;
    corners[2] = f > u ? p3 : p2;
  }
  // The new order can cross as well, and then no outline is returned.
  return CornersCross(corners) ? none : corners;
}

std::vector<form_mark_t> BizFORMLOCATION::FilterByFrame(const std::vector<form_mark_t>& marks) {
  int32_t frames = 0;
  int64_t first = -1;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].coarse_type != kInner) continue;
    if (first < 0) first = static_cast<int64_t>(i);
    ++frames;
  }
  // A single inner frame is used directly, even with an id of 0. Among several the one with the
  // largest diagonal is taken through its id, so an id of 0 there leaves no frame.
  const int64_t frame = frames >= 2 ? FindFrame(marks, kInner, frames, true, true) : first;
  std::vector<form_mark_t> keep;
  for (size_t i = 0; i < marks.size(); ++i) {
    const form_mark_t& m = marks[i];
    const bool is_frame = frame >= 0 && static_cast<size_t>(frame) == i;
    // Reference and outer marks pass without a position test, and of the inner frames only the
    // chosen one stays. Starts and corners must overlap that frame, so without a frame they are
    // dropped.
    if (m.coarse_type >= kReference) {
      if (m.coarse_type != kInner || is_frame) keep.push_back(m);
    } else if ((m.coarse_type == kStart || m.coarse_type == kCorner) && frame >= 0 &&
               Overlap(m.rect, marks[static_cast<size_t>(frame)].rect)) {
      keep.push_back(m);
    }
  }
  return keep;
}

std::vector<form_mark_t> BizFORMLOCATION::PickByOuterFrame(const std::vector<form_mark_t>& marks) {
  int32_t frames = 0;
  for (const form_mark_t& m : marks) frames += m.coarse_type == kOuter ? 1 : 0;
  // Picks the largest outer frame by position, without the id lookup, so marks with an id of 0 can
  // still be used.
  const int64_t frame = FindFrame(marks, kOuter, frames, true, false);
  return PickByCorners(marks, frame >= 0 ? &marks[static_cast<size_t>(frame)] : nullptr, false);
}

std::vector<form_mark_t> BizFORMLOCATION::PickByInnerFrameIds(const std::vector<form_mark_t>& marks,
                                                              int32_t inner_frames) {
  const int64_t frame = FindFrame(marks, kInner, inner_frames, false, true);
  return PickByCorners(marks, frame >= 0 ? &marks[static_cast<size_t>(frame)] : nullptr, true);
}

std::vector<form_mark_t> BizFORMLOCATION::PickByOuterFrameIds(
    const std::vector<form_mark_t>& marks) {
  int32_t frames = 0;
  for (const form_mark_t& m : marks) frames += m.coarse_type == kOuter ? 1 : 0;
  // Unlike PickByOuterFrame, both the frame and the nearest marks are looked up by id, so a mark
  // with id 0 is not picked.
  const int64_t frame = FindFrame(marks, kOuter, frames, true, true);
  return PickByCorners(marks, frame >= 0 ? &marks[static_cast<size_t>(frame)] : nullptr, true);
}

int32_t BizFORMLOCATION::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(outputs[o], o, "BizFORMLOCATION");
    if (record == nullptr) continue;
    if (record->num < 1 || record->objects == nullptr) {
      record->num = 0;
      continue;
    }
    // The marks are copies, so the record can be rewritten at the end while the lists stay intact.
    marks_.clear();
    for (int32_t i = 0; i < record->num; ++i) {
      const qvpipe_od_object_t& o = record->objects[i];
      marks_.push_back(form_mark_t{o.rect, o.coarse_type, o.detect_id});
    }
    const FormCounts counts = CountMarks(marks_, true);
    const int32_t* c = counts.c;
    FormCorners corners{};
    if (IsFormOfFour(counts)) {
      // Without a reference mark the corners stay zero and the record ends up empty, even when the
      // four marks are complete.
      if (c[kReference] > 0) corners = OrderFormCorners(marks_);
    } else if (c[kStart] + c[kCorner] > 4 && c[kReference] > 0) {
      if (c[kInner] > 0) {
        // Too many starts and corners: the inner frame is tried first to discard those that do not
        // overlap it.
        const std::vector<form_mark_t> keep = FilterByFrame(marks_);
        const FormCounts kept = CountMarks(keep, false);
        if (IsFormOfFour(kept)) {
          corners = OrderFormCorners(keep);
        } else if (kept.c[kStart] + kept.c[kCorner] < 5) {
          // Fewer than five marks are left but they are not a form of four, so the search goes
          // back to the full list instead of the filtered one.
          const std::vector<form_mark_t> picked = PickByInnerFrameIds(marks_, kept.c[kInner]);
          if (IsFormOfFour(CountMarks(picked, false))) corners = OrderFormCorners(picked);
        } else if (kept.c[kOuter] > 0) {
          // Five or more marks still overlap the inner frame, so the corners of the outer frame
          // choose among the filtered marks.
          const std::vector<form_mark_t> picked = PickByOuterFrame(keep);
          if (IsFormOfFour(CountMarks(picked, false))) corners = OrderFormCorners(picked);
        }
      } else if (c[kOuter] > 0) {
        // Without an inner frame, the outer frame chooses directly from the full list.
        const std::vector<form_mark_t> picked = PickByOuterFrameIds(marks_);
        if (IsFormOfFour(CountMarks(picked, false))) corners = OrderFormCorners(picked);
      }
    }
    bool found = false;
    // One non-zero coordinate is enough, so an outline with a corner at (0,0) still counts as
    // found.
    for (const qvivs_image_point_t& p : corners) found = found || p.x != 0 || p.y != 0;
    qvpipe_od_object_t& first = record->objects[0];
    OutputRecordCapacity capacity;
    // The four points are written into the first object's existing buffer. A recorded capacity
    // must be at least 4; when the lookup finds none, a non-null pointer is enough.
    const bool room = first.points != nullptr &&
                      (!LookupRecordCapacity(record, &capacity) || capacity.points >= 4);
    if (found && !room) OX_LOGE("form outline needs a buffer of 4 points!\n");
    if (!found || !room) {
      record->num = 0;
      continue;
    }
    // Only the point list of the first object is replaced; its other fields stay those of the
    // first detection.
    record->num = 1;
    first.point_num = 4;
    for (size_t k = 0; k < 4; ++k) first.points[k] = qvpipe_point_s16_t{corners[k].x, corners[k].y};
  }
  return 0;
}

int32_t BizFORMPOSITION::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(outputs[o], o, "BizFORMPOSITION");
    if (record == nullptr || record->objects == nullptr || record->num <= 0) continue;
    const int32_t num = record->num;
    containers_.clear();
    for (int32_t i = 0; i < num; ++i) {
      const qvpipe_od_object_t& o = record->objects[i];
      if (o.sub_type == kContainerType) {
        // The container's data is copied because the result loop overwrites objects from the front
        // of the same array.
        containers_.push_back(Container{o.rect, o.confidence, o.source_info_slot, {}, true});
      }
    }
    for (Container& box : containers_) {
      for (int32_t i = 0; i < num; ++i) {
        const qvpipe_od_object_t& o = record->objects[i];
        // A detection overlapping two containers becomes a child of both, and keeping or dropping
        // it is decided separately in each.
        if (o.sub_type == kContainerType || !Overlap(o.rect, box.rect)) continue;
        box.children.push_back(Child{o.rect, o.confidence, o.sub_type, o.detect_id, true});
      }
      std::vector<Child>& kids = box.children;
      for (size_t i = 0; i < kids.size(); ++i) {
        // Leaves one child per sub type, the most confident, and the earlier one on a tie. With
        // 0.6, 0.9 and 0.7 the first loses to the second, which ends its inner loop, and the
        // second then removes the third.
        for (size_t j = i + 1; j < kids.size() && kids[i].keep; ++j) {
          if (!kids[j].keep || kids[j].sub_type != kids[i].sub_type) continue;
          if (kids[i].confidence < kids[j].confidence) {
            kids[i].keep = false;
          } else {
            kids[j].keep = false;
          }
        }
      }
      size_t surviving = 0;
      for (const Child& kid : kids) surviving += kid.keep ? 1 : 0;
      // After the loop above, the survivors are the different sub types in the container, so
      // exactly nine kinds are required.
      box.keep = surviving == 9;
    }
    size_t surviving = 0;
    for (const Container& box : containers_) surviving += box.keep ? 1 : 0;
    // Of two kept containers that overlap, the less confident one is dropped, and the later one on
    // a tie. Containers that already failed the count of nine cannot displace another.
    if (surviving > 1) {
      for (size_t i = 0; i < containers_.size(); ++i) {
        for (size_t j = i + 1; j < containers_.size() && containers_[i].keep; ++j) {
          if (!containers_[j].keep || !Overlap(containers_[i].rect, containers_[j].rect)) continue;
          if (containers_[i].confidence < containers_[j].confidence) {
            containers_[i].keep = false;
          } else {
            containers_[j].keep = false;
          }
        }
      }
    }
    int32_t given = 0;
    for (const Container& box : containers_) {
      if (!box.keep) continue;
      // One bit per sub type, so the search below finds the lowest free number whatever the order
      // of the children.
      uint32_t kinds = 0;
      for (const Child& kid : box.children) {
        // Kinds beyond the set's 32 bits cannot fill a place among 0 to 9.
        if (kid.keep && kid.sub_type >= 0 && kid.sub_type < 32) kinds |= 1u << kid.sub_type;
      }
      int32_t missing = 0;
      while (missing < 10 && (kinds & (1u << missing)) != 0) ++missing;
      if (missing == 10) continue;
      // `given` cannot pass the number of containers, which were themselves objects of this
      // record, so the write stays within the array. Fields not set here keep what that place held
      // before.
      qvpipe_od_object_t& out = record->objects[given++];
      out.rect = box.rect;
      out.source_info_slot = box.source_info_slot;
      // One more than the lowest absent kind: with 0, 1, 2 and 4 to 9 present, kind 3 is missing
      // and 4 is written.
      out.sub_type = missing + 1;
    }
    // Becomes 0 when no container qualifies, so the original detections are not passed on.
    record->num = given;
  }
  return 0;
}
