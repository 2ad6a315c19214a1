// The geometric queries of the hand-operation assessment: box overlap,
// object counts and searches over the main detector's records, and the
// handle-to-cell coverage test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "ocr_func_log.h"
#include "subfunc_gesea/subfunc_gesea_ex3.h"
#include "subfunc_gesea/subfunc_gesea_ex3_records.h"

namespace subfunc_gesea {

namespace ex3 {

// Answers geometric questions about one frame's records: how far boxes overlap, how many heads,
// marked objects or items meet a box, which item colour lies under it and which object partners
// another. The box queries walk the main detector's records and share one integer IoU, with grip
// records consulted where contact matters. CheckMatchHandle goes further: HeadQuadrant locates the
// head inside the handle box, HandlePolygon shapes the handle from that, and calculateIoU clips
// the shape against the target. The queries hold no state between calls.
int32_t TableColorIndex(int32_t color_value) {
  switch (color_value) {
    case 0x0000FF:
      return 0;
    case 0x00FFFF:
      return 1;
    case 0x00FF00:
      return 2;
    case 0xFF0000:
      return 3;
    case 0:
      return 4;
    case 0xFFFFFF:
      return 5;
    // An unlisted value, -1 included, shares index 0 with 0x0000FF, so a caller that must tell a
    // missing colour apart has to test for it before the lookup.
    default:
      return 0;
  }
}

// A null record, a null array and a negative count all give 0, so a loop bounded by this never
// enters such a record.
int32_t ObjectCount(const qvpipe_output_od_t* od) {
  if (od == nullptr || od->objects == nullptr) return 0;
  return std::max(od->num, 0);
}

int32_t EntryCount(const qvpipe_output_oc_t* oc) {
  if (oc == nullptr || oc->meta_attr == nullptr) return 0;
  return std::max(oc->obj_num, 0);
}

// Leaves *value untouched when no SINT32 attribute is found, so callers preset their own default
// or test the result.
bool LastSint32(void* const* attrs, int32_t attr_num, int32_t* value, const char* other_line) {
  bool found = false;
  ForEachSint32(attrs, attr_num, other_line, [&](int32_t, const qvpipe_attr_sint32_t& attr) {
    *value = attr.value;
    found = true;
  });
  return found;
}

Box ToBox(const qvpipe_rect_s16_t& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

bool Overlap(const Box& a, const Box& b) {
  // The comparisons are strict, so boxes that only share an edge do not overlap, such as 0 to 10
  // beside 10 to 20, and neither does a box of zero width.
  return std::max(a.l, b.l) < std::min(a.r, b.r) && std::max(a.t, b.t) < std::min(a.b, b.b);
}

int64_t Area(const Box& a) { return int64_t{a.r - a.l} * (a.b - a.t); }

float IoU(const Box& a, const Box& b) {
  // This exit also keeps the division sound, since overlapping boxes have a positive union. Two 10
  // by 10 boxes shifted by 5 share 50 of 150, giving 0.333.
  if (!Overlap(a, b)) return 0.0f;
  const int64_t inter =
      int64_t{std::min(a.r, b.r) - std::max(a.l, b.l)} * (std::min(a.b, b.b) - std::max(a.t, b.t));
  return static_cast<float>(inter) / static_cast<float>(Area(a) + Area(b) - inter);
}

bool SameRect(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Last SINT32 value of the first entry of a `service` record repeating
// `rect` (later records override); -1 without one.
int32_t ClassOfRect(const SubfuncGESEAEX3::Classifications& classifications, int32_t service,
                    const qvpipe_rect_s16_t& rect) {
  int32_t value = -1;
  for (const qvpipe_output_oc_t* oc : classifications) {
    if (oc == nullptr || oc->service_type != service) continue;
    for (int32_t e = 0; e < EntryCount(oc); ++e) {
      const qvpipe_oc_object_t& entry = oc->meta_attr[e];
      if (!SameRect(entry.rect, rect)) continue;
      LastSint32(entry.attr_array, entry.attr_num, &value, kOcOtherLine);
      break;
    }
  }
  return value;
}

}  // namespace ex3

using ex3::Box;
using ex3::ObjectCount;
using ex3::ToBox;

float SubfuncGESEAEX3::BoxIoU(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  return ex3::IoU(ToBox(a), ToBox(b));
}

bool SubfuncGESEAEX3::AtBorder(const qvpipe_rect_s16_t& box) const {
  // An edge counts as near on either side of the image limit. With a width of 1920, a right edge
  // at 1891 is at the border and one at 1890 is not.
  return std::abs(box.left) < 30 || std::abs(box.top) < 30 ||
         std::abs(box.right - origin_width) < 30 || std::abs(box.bottom - origin_height) < 30;
}

int32_t SubfuncGESEAEX3::CountHeadOverlaps(const Detections& detections,
                                           const qvpipe_rect_s16_t& box, float threshold,
                                           int32_t head_sub_type) const {
  int32_t count = 0;
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain) continue;
    for (int32_t j = 0; j < ObjectCount(od); ++j) {
      const qvpipe_od_object_t& object = od->objects[j];
      if (object.sub_type == head_sub_type && BoxIoU(object.rect, box) > threshold) ++count;
    }
  }
  return count;
}

int32_t SubfuncGESEAEX3::CountMarkedObjects(const Detections& detections,
                                            const qvpipe_rect_s16_t& box, float threshold,
                                            int32_t mode, int32_t wanted_color,
                                            int32_t grow) const {
  Box area = ToBox(box);
  // Growing adds a full width or height on each side, clamped at 0 but not at the image size. A
  // 100 by 50 box becomes 300 by 150, or 45000 pixels, so a 30 by 30 object inside it scores 0.02
  // and passes a threshold of 0.01, while a 20 by 20 one does not.
  if (mode == 1 && grow == 1) {
    const int32_t w = area.r - area.l;
    const int32_t h = area.b - area.t;
    area = {std::max(area.l - w, 0), std::max(area.t - h, 0), std::max(area.r + w, 0),
            std::max(area.b + h, 0)};
  }
  int32_t count = 0;
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain) continue;
    for (int32_t j = 0; j < ObjectCount(od); ++j) {
      const qvpipe_od_object_t& object = od->objects[j];
      const float iou = ex3::IoU(ToBox(object.rect), area);
      if (mode != 1) {
        // An object whose sub and coarse type both match counts twice here, so the result suits a
        // test against zero better than an exact count. wanted_color plays no part in this mode.
        if (object.sub_type == kMarkedType && iou > threshold) ++count;
        if (object.coarse_type == kMarkedType && iou > threshold) ++count;
        continue;
      }
      if (object.coarse_type != kMarkedType || object.attr_num < 1) continue;
      int32_t color = 0;
      if (!ex3::LastSint32(object.attr_array, object.attr_num, &color, ex3::kOcOtherLine)) continue;
      if (ex3::TableColorIndex(color) == wanted_color && iou > threshold) ++count;
    }
  }
  return count;
}

int32_t SubfuncGESEAEX3::CountFreeItems(const Detections& detections, const qvpipe_rect_s16_t& box,
                                        float threshold, float head_threshold,
                                        int32_t wanted_color) const {
  int32_t count = 0;
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain) continue;
    for (int32_t j = 0; j < ObjectCount(od); ++j) {
      const qvpipe_od_object_t& item = od->objects[j];
      if (item.coarse_type != kItemType) continue;
      // An item that meets a grip by more than 0.02 IoU is being handled and does not count as
      // free, whatever its overlap with box.
      bool touched = false;
      for (const qvpipe_output_od_t* grips : detections) {
        if (grips == nullptr || grips->service_type != kServiceGrip) continue;
        for (int32_t g = 0; g < ObjectCount(grips) && !touched; ++g) {
          touched = BoxIoU(item.rect, grips->objects[g].rect) > 0.02f;
        }
      }
      OCR_FUNC_LOGD(
          "bin_fit_handle %d have_action_flag%d IOU(&ptr_od_in->objects[obj_i].rect, "
          "&obj_info.rect) = %f \n",
          std::max(CountHeadOverlaps(detections, item.rect, head_threshold, kStraightHead),
                   CountHeadOverlaps(detections, item.rect, 0.01f, kCurvedHead)),
          touched ? 1 : 0, static_cast<double>(BoxIoU(box, item.rect)));
      if (touched) continue;
      int32_t color = -1;
      ex3::LastSint32(item.attr_array, item.attr_num, &color, ex3::kOcOtherLine);
      if (BoxIoU(box, item.rect) > threshold &&
          (wanted_color == -1 || ex3::TableColorIndex(color) == wanted_color)) {
        ++count;
      }
    }
  }
  return count;
}

// The best overlap is tracked per record, and a later record with a hit replaces an earlier result
// even if its overlap is smaller. With a wanted colour the answer is that colour or -1, which lets
// HandleGrip use it as a presence test.
int32_t SubfuncGESEAEX3::FindBestItemColor(const Detections& detections,
                                           const qvpipe_rect_s16_t& box, float threshold,
                                           int32_t wanted_color) const {
  int32_t result = -1;
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain) continue;
    float best = 0.0f;
    int32_t found = -1;
    for (int32_t j = 0; j < ObjectCount(od); ++j) {
      const qvpipe_od_object_t& item = od->objects[j];
      if (item.coarse_type != kItemType) continue;
      int32_t color = -1;
      ex3::LastSint32(item.attr_array, item.attr_num, &color, ex3::kOcOtherLine);
      if (wanted_color != -1 && ex3::TableColorIndex(color) != wanted_color) continue;
      const float iou = BoxIoU(box, item.rect);
      if (iou > best) {
        best = iou;
        if (color != -1) found = ex3::TableColorIndex(color);
      }
    }
    if (found != -1 && best > threshold) result = found;
  }
  return result;
}

// Returns the index of the first acceptable object in record order, not the nearest one, and does
// not say which record it came from. A candidate passes on closeness alone, or on overlap unless a
// grip on it shows the other kind of handle.
int32_t SubfuncGESEAEX3::FindPartnerObject(const Detections& detections,
                                           const Classifications& classifications,
                                           const qvpipe_od_object_t& object,
                                           int32_t sub_type) const {
  const Box mine = ToBox(object.rect);
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain) continue;
    for (int32_t j = 0; j < ObjectCount(od); ++j) {
      OCR_FUNC_LOGD("SubfuncGESEAEX3 ::od %d service_type = %d\n", j, kServiceMain);
      const qvpipe_od_object_t& other = od->objects[j];
      if (other.sub_type != sub_type) continue;
      const Box theirs = ToBox(other.rect);
      const int32_t dx = (mine.l + mine.r) / 2 - (theirs.l + theirs.r) / 2;
      const int32_t dy = (mine.t + mine.b) / 2 - (theirs.t + theirs.b) / 2;
      const float dist = static_cast<float>(
          std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
      const int32_t m =
          std::max({mine.r - mine.l, mine.b - mine.t, theirs.r - theirs.l, theirs.b - theirs.t});
      // Centres closer than the longest side of either box settle it without looking at the grips.
      if (static_cast<float>(m) > dist) return j;
      // Only diagonal neighbours get this far. Two 100 by 100 boxes offset by 80 both ways have
      // centres 113 apart, beyond the limit of 100, yet share 400 of 19600 pixels, an IoU of about
      // 0.02.
      if (!ex3::Overlap(theirs, mine) || ex3::IoU(theirs, mine) < 0.001f) continue;
      bool decided = false;
      bool matched = false;
      for (const qvpipe_output_od_t* grips : detections) {
        if (grips == nullptr || grips->service_type != kServiceGrip || ObjectCount(grips) == 0) {
          continue;
        }
        float best = 0.0f;
        int32_t type = -1;
        for (int32_t g = 0; g < ObjectCount(grips); ++g) {
          const qvpipe_od_object_t& grip = grips->objects[g];
          int32_t action = -1;
          ex3::LastSint32(grip.attr_array, grip.attr_num, &action, ex3::kOdOtherLine);
          const int32_t handle_type =
              ex3::ClassOfRect(classifications, kServiceGripHandle, grip.rect);
          const float iou = ex3::IoU(ToBox(grip.rect), theirs);
          if ((action == 1 || action == 2) && iou > best) {
            best = iou;
            type = handle_type;
          }
        }
        // Only a grip with action 1 or 2 that covers the candidate by more than 0.45 IoU has a
        // say, and the first record with such a grip decides.
        if (best <= 0.45f) continue;
        decided = true;
        matched = (type == kStraightHandle && sub_type == kStraightHead) ||
                  (type == kCurvedHandle && sub_type == kCurvedHead);
        if (matched) {
          OCR_FUNC_LOGD("SubfuncGESEAEX3 ::match max_iou_type %d ,mode %d \n", type, sub_type);
        } else {
          OCR_FUNC_LOGD("SubfuncGESEAEX3 :: notmatch max_iou_type %d ,mode %d \n", type, sub_type);
        }
        break;
      }
      // With no deciding grip the overlap is enough; a mismatch moves the search on to the next
      // candidate.
      if (!decided || matched) return j;
    }
  }
  return -1;
}

namespace ex3 {

double BoxIoUDouble(double l0, double t0, double r0, double b0, double l1, double t1, double r1,
                    double b1) {
  const double w = std::min(r0, r1) - std::max(l0, l1);
  const double h = std::min(b0, b1) - std::max(t0, t1);
  if (w <= 0.0 || h <= 0.0) return 0.0;
  const double inter = w * h;
  return inter / ((r0 - l0) * (b0 - t0) + (r1 - l1) * (b1 - t1) - inter);
}

// Quadrant of the handle box in which the first deciding head lies (-1
// none) and that head's centre.
int32_t HeadQuadrant(const qvpipe_output_od_t* od, int32_t head_sub_type, const Box& handle,
                     double* hx, double* hy) {
  const double l = handle.l, t = handle.t, r = handle.r, b = handle.b;
  const double cx = (handle.l + handle.r) / 2, cy = (handle.t + handle.b) / 2;
  for (int32_t j = 0; j < ObjectCount(od); ++j) {
    const qvpipe_od_object_t& head = od->objects[j];
    if (head.sub_type != head_sub_type) continue;
    const double hl = head.rect.left, ht = head.rect.top, hr = head.rect.right,
                 hb = head.rect.bottom;
    // Quadrants 0 to 3 are top left, top right, bottom left and bottom right, the numbering
    // HandlePolygon relies on. They are nearly equal in size, so the highest IoU marks the one
    // holding most of the head.
    const double q[4] = {
        BoxIoUDouble(hl, ht, hr, hb, l, t, cx, cy), BoxIoUDouble(hl, ht, hr, hb, cx, t, r, cy),
        BoxIoUDouble(hl, ht, hr, hb, l, cy, cx, b), BoxIoUDouble(hl, ht, hr, hb, cx, cy, r, b)};
    int32_t state = -1;
    double best = 0.001;
    if (q[0] > 0.001) {
      state = 0;
      best = q[0];
    }
    for (int32_t k = 1; k < 4; ++k) {
      if (q[k] > best) {
        state = k;
        best = q[k];
      }
    }
    // A head that barely touches the handle box decides nothing, and the next one is tried. hx and
    // hy are written only on success.
    if (state == -1) continue;
    *hx = (head.rect.left + head.rect.right) / 2;
    *hy = (head.rect.top + head.rect.bottom) / 2;
    return state;
  }
  return -1;
}

// Builds the handle as a quadrilateral from the head centre to the opposite corner of its box, or
// the whole box for state -1. For a box from 0 to 100 both ways with the head at 20,20, state 0
// gives 20,20, 100,75, 100,100 and 75,100, an area of 2000 instead of 10000.
void HandlePolygon(int32_t state, const Box& box, double hx, double hy, double p[8]) {
  const double l = box.l, t = box.t, r = box.r, b = box.b;
  const double w = r - l, hh = b - t;
  const double polygons[5][8] = {
      {l, t, r, t, r, b, l, b},
      {hx, hy, r, t + 0.75 * hh, r, b, l + 0.75 * w, b},
      {l, t + 0.75 * hh, hx, hy, l + 0.25 * w, b, l, b},
      {l + 0.75 * w, t, r, t, r, t + 0.25 * hh, hx, hy},
      {l, t, l + 0.25 * w, t, hx, hy, l, t + 0.25 * hh},
  };
  std::copy(polygons[state + 1], polygons[state + 1] + 8, p);
}

}  // namespace ex3

// Counts handles whose shape covers more than threshold of box. The threshold applies to the
// coverage score from calculateIoU, not to a plain IoU.
int32_t SubfuncGESEAEX3::CheckMatchHandle(const Detections& detections,
                                          const qvpipe_rect_s16_t& box, float threshold,
                                          int32_t handle_sub_type) const {
  int32_t count = 0;
  const double q[8] = {double(box.left), double(box.top),   double(box.right),
                       double(box.top),  double(box.right), double(box.bottom),
                       double(box.left), double(box.bottom)};
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain) continue;
    for (int32_t j = 0; j < ObjectCount(od); ++j) {
      const qvpipe_od_object_t& handle = od->objects[j];
      if (handle.sub_type != handle_sub_type) continue;
      const Box frame = ToBox(handle.rect);
      double hx = 0.0, hy = 0.0;
      // The head's sub type is the handle's minus 2, as in UpdateHandedness, so the type constants
      // must keep that spacing. The head is sought only in the handle's own record.
      const int32_t state = ex3::HeadQuadrant(od, handle_sub_type - 2, frame, &hx, &hy);
      double p[8];
      ex3::HandlePolygon(state, frame, hx, hy, p);
      const auto start = std::chrono::steady_clock::now();
      const float iou = calculateIoU(p, q);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      OCR_FUNC_LOGI("[SubfuncGESEAEX3] ::calculateIoU  %f ms iou %.5f\n", ms,
                    static_cast<double>(iou));
      OCR_FUNC_LOGD(
          "CheckMatchHandle :: rect %d,%d,iou %.5f %d  %d ploy "
          "%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f ploy %.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f \n",
          box.left, box.top + 20 * (handle_sub_type - 5), static_cast<double>(iou), state,
          handle_sub_type, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], q[0], q[1], q[2], q[3],
          q[4], q[5], q[6], q[7]);
      if (iou > threshold) ++count;
    }
  }
  return count;
}

namespace ex3 {

// A quadrilateral clipped by four edges: a handful of points, room for 32.
struct SmallPolygon {
  double xy[64];
  int n = 0;
  // Does no bounds check. ClipPolygon stops its pass once n exceeds 30, and one pass step adds at
  // most two points, so 32 is never exceeded.
  void Add(double x, double y) {
    xy[2 * n] = x;
    xy[2 * n + 1] = y;
    ++n;
  }
};

// The sign gives the winding, which ClipPolygon uses; callers after a size take the absolute
// value.
double ExactArea(const double* xy, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const int k = (i + 1) % n;
    sum += xy[2 * i] * xy[2 * k + 1] - xy[2 * i + 1] * xy[2 * k];
  }
  return sum * 0.5;
}

// Clips `subject` against the convex quadrilateral `clip` (either winding).
SmallPolygon ClipPolygon(const double subject[8], const double clip[8]) {
  SmallPolygon output;
  for (int i = 0; i < 4; ++i) output.Add(subject[2 * i], subject[2 * i + 1]);
  // Flips the sign of side for the opposite winding, so that a value of zero or more means inside
  // either way.
  const double orientation = ExactArea(clip, 4) >= 0.0 ? 1.0 : -1.0;
  for (int e = 0; e < 4 && output.n > 0; ++e) {
    const double ax = clip[2 * e], ay = clip[2 * e + 1];
    const double bx = clip[(2 * e + 2) % 8], by = clip[(2 * e + 3) % 8];
    const auto side = [&](double x, double y) {
      return orientation * ((bx - ax) * (y - ay) - (by - ay) * (x - ax));
    };
    // Each clip edge works on the result of the previous one, so the points are copied before
    // output is refilled.
    const SmallPolygon input = output;
    output.n = 0;
    for (int i = 0; i < input.n && output.n <= 30; ++i) {
      const int k = (i + 1) % input.n;
      const double px = input.xy[2 * i], py = input.xy[2 * i + 1];
      const double qx = input.xy[2 * k], qy = input.xy[2 * k + 1];
      const double sp = side(px, py), sq = side(qx, qy);
      if (sp >= 0.0) output.Add(px, py);
      // The edge crosses the clip line, so sp and sq differ and the division is defined. With sp
      // 30 and sq -10, f is 0.75 and the new point lies three quarters of the way to q.
      if ((sp >= 0.0) != (sq >= 0.0)) {
        const double f = sp / (sp - sq);
        output.Add(px + f * (qx - px), py + f * (qy - py));
      }
    }
  }
  return output;
}

float ShoelaceArea(const double v[8]) {
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const int k = (i + 1) % 4;
    // Each term is fused in double and then rounded to float, so the order of the terms affects
    // the last digits and the result can differ slightly from ExactArea.
    sum = static_cast<float>(std::fma(v[2 * i], v[2 * k + 1], static_cast<double>(sum)));
    sum = static_cast<float>(std::fma(-v[2 * i + 1], v[2 * k], static_cast<double>(sum)));
  }
  return std::fabs(sum) * 0.5f;
}

}  // namespace ex3

// Scores the share of q that p covers, so swapping the arguments changes the result. q has to be
// convex because it serves as the clip.
float SubfuncGESEAEX3::calculateIoU(const double p[8], const double q[8]) {
  // F: the plain IoU of the two quadrilaterals, P clipped against Q.
  const ex3::SmallPolygon clipped = ex3::ClipPolygon(p, q);
  const double inter = clipped.n >= 3 ? std::fabs(ex3::ExactArea(clipped.xy, clipped.n)) : 0.0;
  const double exact_p = std::fabs(ex3::ExactArea(p, 4));
  const double exact_q = std::fabs(ex3::ExactArea(q, 4));
  const double denominator = exact_p + exact_q - inter;
  const float f = denominator > 0.0 ? static_cast<float>(inter / denominator) : 0.0f;
  const float area_p = ex3::ShoelaceArea(p);
  const float area_q = ex3::ShoelaceArea(q);
  // Rules out a q without area, which would divide by zero below; the negated form also catches
  // NaN.
  if (!(f > 0.0f) || !(area_q > 0.0f)) return 0.0f;
  const double fd = f;
  // Rearranges the IoU back into intersection over the area of q. With areas 2000 and 1000 sharing
  // 500, f is 500 / 2500 = 0.2, and 3000 * 0.2 / (1.2 * 1000) gives 0.5, half of q.
  return static_cast<float>((static_cast<double>(area_p) + area_q) * fd /
                            ((fd + 1.0) * static_cast<double>(area_q)));
}

}  // namespace subfunc_gesea
