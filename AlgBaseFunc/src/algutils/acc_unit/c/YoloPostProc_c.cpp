// YOLO post-processing of the plain unit (see YoloPostProc_c.h).
#include "algutils/YoloPostProc_c.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/YoloRotatedBox_c.h"
#include "algutils/algutils_kernels.h"
#include "algutils/binary16.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {
namespace yolo {

namespace yolo_select {

// Turns raw YOLO output layers into result rows. The anchor-based path collects positions whose
// objectness passes a prefilter, then gathers, scores and decodes them, undoes the letterbox,
// suppresses overlaps and writes the best rows; a fast mode gives every grid position its own
// slot. Anchor-free heads and pre-decoded box tables have separate collectors but share the
// candidate record, the letterbox step and the row writers. Working data lives in the unit's
// scratch buffer and is reused for each window of batch entries. A score of 0 marks a dead
// candidate throughout.
bool IsPolygon(int proc_type) { return proc_type == QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly; }

// For rotated boxes vals[2] holds the winning angle bin that Gather stored, not an angle in
// degrees or radians.
RotatedBox RotatedOf(const yolo_candidate& c) {
  return RotatedBox{c.vals[0], c.vals[1], c.vals[4], c.vals[5], c.vals[2]};
}

float AxisAlignedIoU(const yolo_candidate& a, const yolo_candidate& b) {
  const float wa = a.vals[4];
  const float ha = a.vals[5];
  const float wb = b.vals[4];
  const float hb = b.vals[5];
  // Overlap along one axis is half the sum of the sizes minus the centre distance, and it is cut
  // to the smaller size when one box contains the other. Widths 4 and 2 with centres 0.5 apart
  // give 2.5, cut to 2. With equal centres in y and heights of 2, the intersection is 4 and the
  // IoU is 4 / (8 + 4 - 4) = 0.5.
  const float ow = fmaf(wa + wb, 0.5f, -fabsf(a.vals[0] - b.vals[0]));
  if (ow <= 0.0f) return 0.0f;
  const float oh = fmaf(ha + hb, 0.5f, -fabsf(a.vals[1] - b.vals[1]));
  if (oh <= 0.0f) return 0.0f;
  const float intersection = std::min(std::min(ow, wa), wb) * std::min(std::min(oh, ha), hb);
  return intersection / (wa * ha + wb * hb - intersection);
}

// Rectangles are stored as x min, x max, y min, y max. Boxes that merely touch count as apart,
// which agrees with an IoU of 0.
bool RectsApart(const float* a, const float* b) {
  return a[0] >= b[1] || a[1] <= b[0] || a[2] >= b[3] || a[3] <= b[2];
}

// The lowest threshold at which any pair can conflict.
float LowestThreshold(const float* nms_class, int classes, float nms_all) {
  // Callers can drop a pair at or below this value without looking at its classes. With nms_all
  // 0.7 and class thresholds 0.5 and 0.6 the result is 0.5.
  float low = nms_all;
  if (nms_class != nullptr)
    for (int k = 0; k < classes; ++k) low = std::min(low, nms_class[k]);
  return low;
}

// The slot with the largest value, the lowest index on ties.
int BestSlot(const float* slots, int classes) {
  int best = 0;
  for (int k = 1; k < classes; ++k)
    if (slots[k] > slots[best]) best = k;
  return best;
}

// The class slots keep their values, so readers must test score or live_classes before they trust
// a slot.
void KillCandidate(yolo_candidate& c) {
  c.score = 0.0f;
  c.live_classes = 0;
}

// Per-class conflicts of two overlapping boxes: the lower slot of each
// conflicting class dies (j's on equal slots).
void SuppressClasses(yolo_candidate& i, yolo_candidate& j, const float* nms_class, int classes,
                     float iou) {
  for (int k = 0; k < classes; ++k) {
    // Written as a negation so that a NaN overlap suppresses nothing.
    if (!(iou > nms_class[k])) continue;
    float& si = i.class_scores[k];
    float& sj = j.class_scores[k];
    // A slot at 0 is already dead. Without this test live_classes would be decremented twice for
    // the same class.
    if (!(si > 0.0f && sj > 0.0f)) continue;
    if (si >= sj) {
      sj = 0.0f;
      --j.live_classes;
    } else {
      si = 0.0f;
      --i.live_classes;
    }
  }
}

int32_t CellId(void* layer, int row, int col) {
  const int row_step = QVOP_Matrix_Stepi(layer, 2);
  const int col_step = QVOP_Matrix_Stepi(layer, 3);
  // The row step may include padding, so the cell number counts stored columns instead of the
  // layer's width. With a row step of 128 bytes and a column step of 4, row 2, column 3 is cell 2
  // * 32 + 3 = 67. WriteUserValues multiplies the number by the column step to get back to the
  // same address.
  const int per_row = col_step > 0 ? row_step / col_step : 0;
  return row * per_row + col;
}

float RowScore(const RowSink& sink, int index) {
  // The score is read back from the result row itself, so the selector needs no list of its own.
  const uint8_t* row = sink.rows + sink.row_step * index;
  return IsPolygon(sink.proc_type)
             ? reinterpret_cast<const qvivs_alg_utils_yolopost_poly_result_t*>(row)->score
             : reinterpret_cast<const qvivs_alg_utils_yolopost_result_t*>(row)->score;
}

// Writes the record words of one row; reserved words and user_data_offset
// are left to the caller.
void WriteRow(const RowSink& sink, int index, const yolo_candidate& c, float score, int class_id) {
  uint8_t* row = sink.rows + sink.row_step * index;
  // Without position words only the box, score, class and batch are stored. The layer matrix is
  // not consulted then, so the candidate's layer, row and column need not name a real grid cell.
  if (!sink.position_words) {
    auto* out = reinterpret_cast<qvivs_alg_utils_yolopost_result_t*>(row);
    out->cx = c.vals[0];
    out->cy = c.vals[1];
    out->w = c.vals[4];
    out->h = c.vals[5];
    out->score = score;
    out->class_id = class_id;
    out->batch_id = c.batch_id;
    return;
  }
  const int32_t cell = CellId(sink.layer_data[c.layer_id], c.row, c.col);
  if (IsPolygon(sink.proc_type)) {
    auto* out = reinterpret_cast<qvivs_alg_utils_yolopost_poly_result_t*>(row);
    // For polygons the eight values are four x, y corner pairs and are copied in that order.
    memcpy(out->points, c.vals, sizeof(out->points));
    out->score = score;
    out->class_id = class_id;
    out->batch_id = c.batch_id;
    out->layer_id = c.layer_id;
    out->cell_id = cell;
    out->anchor_id = c.anchor_id;
    return;
  }
  auto* out = reinterpret_cast<qvivs_alg_utils_yolopost_result_t*>(row);
  out->cx = c.vals[0];
  out->cy = c.vals[1];
  out->w = c.vals[4];
  out->h = c.vals[5];
  out->score = score;
  out->class_id = class_id;
  out->batch_id = c.batch_id;
  out->layer_id = c.layer_id;
  out->cell_id = cell;
  out->anchor_id = c.anchor_id;
  out->angle = sink.angle_bins == kAngleBins ? c.vals[2] : 0.0f;
}

// Append-or-replace selection of the best rows without sorting.
class RowSelector {
 public:
  // Only a reference to the sink is kept, so the sink must outlive the selector.
  explicit RowSelector(const RowSink& sink) : sink_(sink) {}

  void Offer(const yolo_candidate& c, float score, int class_id) {
    if (sink_.max_rows <= 0) return;
    // While there is room, rows are appended in the order offered; the search for the lowest row
    // starts once the result is full. With two rows and scores 0.9, 0.5, 0.7, 0.6, the 0.7
    // replaces the 0.5 and the 0.6 is refused. The rows are therefore not sorted by score.
    if (written_ < sink_.max_rows) {
      WriteRow(sink_, written_++, c, score, class_id);
      if (written_ == sink_.max_rows) FindLowest();
      return;
    }
    // Strictly greater: a score equal to the lowest kept one does not displace it.
    if (score > lowest_score_) {
      WriteRow(sink_, lowest_, c, score, class_id);
      FindLowest();
    }
  }
  int written() const { return written_; }

 private:
  // The first row with the smallest score.
  void FindLowest() {
    lowest_ = 0;
    lowest_score_ = RowScore(sink_, 0);
    for (int r = 1; r < written_; ++r) {
      const float s = RowScore(sink_, r);
      if (s < lowest_score_) {
        lowest_ = r;
        lowest_score_ = s;
      }
    }
  }

  const RowSink& sink_;
  int written_ = 0;
  int lowest_ = 0;
  float lowest_score_ = 0.0f;
};

// Below an nms_all of 1 a box keeps one class: its best, or, when that
// one lost to a neighbour, its best surviving class rather than none.
void KeepBestClassOnly(yolo_candidate* candidates, int count, int classes) {
  for (int i = 0; i < count; ++i) {
    yolo_candidate& c = candidates[i];
    // Dead boxes and boxes with a single live class have nothing to give up.
    if (c.live_classes <= 1) continue;
    // The best class may itself have lost to a neighbour; the box then
    // keeps its best surviving class rather than none.
    int keep = c.class_id;
    if (!(c.class_scores[keep] > 0.0f)) {
      keep = BestSlot(c.class_scores, classes);
      c.class_id = static_cast<int16_t>(keep);
      c.score = c.class_scores[keep];
    }
    // Clearing the other slots is what limits the box to one row, because WriteMultiRows emits a
    // row for each positive slot.
    for (int k = 0; k < classes; ++k)
      if (k != keep) c.class_scores[k] = 0.0f;
    c.live_classes = 1;
  }
}

}  // namespace yolo_select

int CompactCandidates(yolo_candidate* candidates, int count, int classes) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    // The negated test also drops a NaN score.
    if (!(candidates[i].score > 0.0f)) continue;
    if (kept != i) {
      yolo_candidate& to = candidates[kept];
      // Each record points at its own block of class slots. Copying the record alone would make
      // two records share one block, so the values are moved into the target's block and its
      // pointer is restored after the assignment.
      float* own_slots = to.class_scores;
      memmove(own_slots, candidates[i].class_scores, sizeof(float) * static_cast<size_t>(classes));
      to = candidates[i];
      to.class_scores = own_slots;
    }
    ++kept;
  }
  return kept;
}

float CandidateOverlap(const yolo_candidate& a, const yolo_candidate& b, int angle_bins,
                       int proc_type) {
  // The shape decides the measure: polygons use all eight values, rotated boxes include the angle
  // bin, and other boxes compare only centre and size.
  if (yolo_select::IsPolygon(proc_type)) return QuadIoU(a.vals, b.vals);
  if (angle_bins == kAngleBins)
    return RotatedIoU(yolo_select::RotatedOf(a), yolo_select::RotatedOf(b));
  return yolo_select::AxisAlignedIoU(a, b);
}

void CandidateBoundingRect(const yolo_candidate& c, int angle_bins, int proc_type, float rect[4]) {
  if (yolo_select::IsPolygon(proc_type)) {
    rect[0] = rect[1] = c.vals[0];
    rect[2] = rect[3] = c.vals[1];
    // The corners may come in any order, so the extremes are taken over all four of them.
    for (int k = 1; k < 4; ++k) {
      rect[0] = std::min(rect[0], c.vals[2 * k]);
      rect[1] = std::max(rect[1], c.vals[2 * k]);
      rect[2] = std::min(rect[2], c.vals[2 * k + 1]);
      rect[3] = std::max(rect[3], c.vals[2 * k + 1]);
    }
    return;
  }
  if (angle_bins == kAngleBins) {
    RotatedBoundingRect(yolo_select::RotatedOf(c), rect);
    return;
  }
  // vals holds the centre and the full size, hence the halves. Centre 10 and size 4 give an extent
  // of 8 to 12.
  const float hw = c.vals[4] * 0.5f;
  const float hh = c.vals[5] * 0.5f;
  rect[0] = c.vals[0] - hw;
  rect[1] = c.vals[0] + hw;
  rect[2] = c.vals[1] - hh;
  rect[3] = c.vals[1] + hh;
}

void SuppressSingle(yolo_candidate* candidates, int count, const float* nms_class, int classes,
                    float nms_all, int angle_bins, int proc_type, float* rects) {
  using namespace yolo_select;
  // The rectangles are computed once per candidate, so most of the pairwise work can be rejected
  // by four comparisons before the costlier overlap. rects must hold four floats per candidate.
  for (int i = 0; i < count; ++i)
    CandidateBoundingRect(candidates[i], angle_bins, proc_type, rects + 4 * i);
  const float low = LowestThreshold(nms_class, classes, nms_all);
  for (int i = 0; i < count; ++i) {
    yolo_candidate& a = candidates[i];
    // The list is not sorted by score. A box stops suppressing others as soon as it loses, but the
    // ones it removed before that stay removed.
    for (int j = i + 1; j < count && a.score != 0.0f; ++j) {
      yolo_candidate& b = candidates[j];
      if (b.score == 0.0f || RectsApart(rects + 4 * i, rects + 4 * j)) continue;
      const float iou = CandidateOverlap(a, b, angle_bins, proc_type);
      if (!(iou > low)) continue;
      // A pair of the same class may conflict at a lower overlap than nms_all. The range check is
      // needed because class_id can be -1 or, in a pre-decoded table, any 16-bit value. For
      // example, at an IoU of 0.55 with nms_all 0.7 and a class threshold of 0.5, two boxes of
      // that class conflict while boxes of different classes both stay.
      const bool same_class_conflict = nms_class != nullptr && a.class_id == b.class_id &&
                                       a.class_id >= 0 && a.class_id < classes &&
                                       iou > nms_class[a.class_id];
      if (!(iou > nms_all) && !same_class_conflict) continue;
      // On equal scores the earlier candidate survives.
      if (a.score >= b.score)
        b.score = 0.0f;
      else
        a.score = 0.0f;
    }
  }
}

void SuppressMulti(yolo_candidate* candidates, int count, const float* nms_class, int classes,
                   float nms_all, int angle_bins, int proc_type) {
  using namespace yolo_select;
  for (int i = 0; i < count; ++i) {
    yolo_candidate& c = candidates[i];
    // The best class is fixed before suppression starts. Later comparisons of whole boxes use this
    // score even if the class behind it has since lost to a neighbour.
    c.class_id = static_cast<int16_t>(BestSlot(c.class_scores, classes));
    c.score = c.class_scores[c.class_id];
  }
  for (int i = 0; i < count; ++i) {
    yolo_candidate& a = candidates[i];
    for (int j = i + 1; j < count && a.live_classes != 0; ++j) {
      yolo_candidate& b = candidates[j];
      if (b.live_classes == 0) continue;
      const float iou = CandidateOverlap(a, b, angle_bins, proc_type);
      if (iou == 0.0f) continue;
      // Above nms_all the weaker box loses all its classes at once. Otherwise the classes are
      // settled one by one, and a box dies only when its last live class does.
      if (iou > nms_all) {
        KillCandidate(a.score >= b.score ? b : a);
        continue;
      }
      if (nms_class == nullptr) continue;
      SuppressClasses(a, b, nms_class, classes, iou);
      if (b.live_classes <= 0) KillCandidate(b);
      if (a.live_classes <= 0) KillCandidate(a);
    }
  }
  if (nms_all < 1.0f) yolo_select::KeepBestClassOnly(candidates, count, classes);
}

int WriteSingleRows(const RowSink& sink, const yolo_candidate* candidates, int count) {
  yolo_select::RowSelector selector(sink);
  for (int i = 0; i < count; ++i) {
    const yolo_candidate& c = candidates[i];
    // The positive-score test is what skips suppressed candidates; the list need not be compacted
    // again after suppression.
    if (c.score > 0.0f) selector.Offer(c, c.score, c.class_id);
  }
  return selector.written();
}

int WriteMultiRows(const RowSink& sink, const yolo_candidate* candidates, int count, int classes) {
  yolo_select::RowSelector selector(sink);
  for (int i = 0; i < count; ++i) {
    const yolo_candidate& c = candidates[i];
    // A killed box still has values in its class slots, so it has to be skipped as a whole before
    // the slots are read.
    if (!(c.score > 0.0f) || c.live_classes <= 0) continue;
    for (int k = 0; k < classes; ++k)
      if (c.class_scores[k] > 0.0f) selector.Offer(c, c.class_scores[k], k);
  }
  return selector.written();
}

namespace yolo_decode {

using yolo_select::BestSlot;
using yolo_select::IsPolygon;

const char kYoloFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/YoloPostProc_c";
constexpr uint32_t kMaxYoloLayers = 10;
// Stands in for the logit of thresholds at or beyond 0 and 1, where the logarithm has no finite
// value. A threshold of 0 or less becomes -1000000, which ordinary logits exceed, and one of 1 or
// more becomes +1000000, which they do not reach.
constexpr float kLogitNever = 1000000.0f;

// How a layer's numbers are stored. The kind selects both how a value is loaded and in which
// domain the prefilter compares it.
enum class ElementKind { kUnsupported, kF32, kQ12, kS16, kF16 };

// One output layer as the decoder reads it.
struct Layer {
  const uint8_t* base = nullptr;  // element (0, 0, 0, 0)
  // Sizes are always in logical order. The storage order shows only in steps, so At works for NCHW
  // and NHWC alike.
  int sizes[4] = {};              // N, C, H, W
  ptrdiff_t steps[4] = {};        // bytes
  int type = 0;
  ElementKind kind = ElementKind::kUnsupported;
  float scale = 1.0f;  // layer_scale
  int anchors_per_cell = 0;
  const float* anchors = nullptr;
  // The prefilter in the layer's own domain: floats compare with
  // float_threshold, integers with int_threshold.
  float float_threshold = 0.0f;
  // Integer layers compare the raw number with the floor of the scaled threshold, which saves
  // converting each position to float.
  int64_t int_threshold = 0;

  const uint8_t* At(int b, int ch, int row, int col) const {
    return base + b * steps[0] + ch * steps[1] + row * steps[2] + col * steps[3];
  }
  // Values are copied out byte by byte, so the layer's memory need not be aligned for its element
  // type. Integer kinds are multiplied by scale.
  float Load(const uint8_t* p) const {
    switch (kind) {
      case ElementKind::kF32: {
        float v;
        memcpy(&v, p, sizeof(v));
        return v;
      }
      case ElementKind::kQ12: {
        int32_t v;
        memcpy(&v, p, sizeof(v));
        return static_cast<float>(v) * scale;
      }
      case ElementKind::kS16: {
        int16_t v;
        memcpy(&v, p, sizeof(v));
        return static_cast<float>(v) * scale;
      }
      case ElementKind::kF16: {
        binary16 v;
        memcpy(&v, p, sizeof(v));
        return HalfToFloat(v) * scale;
      }
      default:
        return 0.0f;
    }
  }
};

ElementKind KindOf(int type) {
  if (type == QVOP_MATRIX_32F) return ElementKind::kF32;
  if (type == QVOP_MATRIX_32S_Q12) return ElementKind::kQ12;
  if (type == QVOP_MATRIX_16F) return ElementKind::kF16;
  // The base type is compared here, so signed 16-bit layers match whatever their fraction bits;
  // the tests before it ask for one exact type.
  if (QVOP_MATRIX_TYPE_BASE(type) == QVOP_MATRIX_16S) return ElementKind::kS16;
  return ElementKind::kUnsupported;
}

float ScaleOf(void* matrix, int type, ElementKind kind) {
  if (kind == ElementKind::kQ12) return 1.0f / 4096.0f;
  if (kind != ElementKind::kS16) return 1.0f;
  // A fraction-bit count in the type fixes the scale: with q = 8 it is 1/256, so a raw 512 loads
  // as 2.0. Without one, the scale is asked from the matrix.
  const int q = QVOP_MATRIX_TYPE_QVAL(type);
  if (q != 0) return ldexpf(1.0f, -q);
  float scale = 0.0f;
  float bias = 0.0f;
  QVOP_Matrix_GetScaleAndBias(matrix, &scale, &bias);
  return scale;
}

// floor(value) as a saturated 64-bit integer: the thresholds of +-1e6 reach
// far beyond 32 bits once divided by a small scale, and a scale of 0 gives
// an infinite (or, for 0 / 0, undefined) quotient. NaN compares as "never".
int64_t SaturatedFloor(double value) {
  // The limit of 9.2e18 lies just below 2^63, so whatever reaches the cast fits in 64 bits. For a
  // NaN the result is the largest integer, which no 16-bit or 32-bit raw value exceeds.
  if (std::isnan(value) || value >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(floor(value));
}

void SetPrefilter(Layer& layer, float logit) {
  layer.float_threshold = logit;
  // For an integer, being above x and being above floor(x) are the same thing. In Q12 a logit of
  // 0.3 gives 1228.8 and a threshold of 1228, so raw 1229 (about 0.30005) passes and 1228 does
  // not. The kind and scale must be set before this call.
  if (layer.kind == ElementKind::kQ12)
    layer.int_threshold = SaturatedFloor(static_cast<double>(logit) * 4096.0);
  else if (layer.kind == ElementKind::kS16)
    layer.int_threshold =
        SaturatedFloor(static_cast<double>(logit) / static_cast<double>(layer.scale));
}

// Whether the objectness at p passes the prefilter, compared in the
// layer's own domain.
bool Passes(const Layer& layer, const uint8_t* p) {
  // The comparison is strict in each kind, and a NaN objectness fails it. An unsupported layer
  // yields no candidates.
  switch (layer.kind) {
    case ElementKind::kF32: {
      float v;
      memcpy(&v, p, sizeof(v));
      return v > layer.float_threshold;
    }
    case ElementKind::kQ12: {
      int32_t v;
      memcpy(&v, p, sizeof(v));
      return static_cast<int64_t>(v) > layer.int_threshold;
    }
    case ElementKind::kS16: {
      int16_t v;
      memcpy(&v, p, sizeof(v));
      return static_cast<int64_t>(v) > layer.int_threshold;
    }
    case ElementKind::kF16: {
      binary16 v;
      memcpy(&v, p, sizeof(v));
      return HalfToFloat(v) > layer.float_threshold;
    }
    default:
      return false;
  }
}

float Sigmoid(float t) { return 1.0f / (1.0f + expf(-t)); }

// These versions turn class scores into probabilities that sum to 1; the other versions give each
// class its own sigmoid.
bool IsSoftmaxVersion(int proc) {
  return proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV2 ||
         proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian ||
         proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Softmax;
}
bool IsGaussian(int proc) {
  return proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian ||
         proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian;
}

// Everything one call decodes with.
struct Decoder {
  const qvivs_alg_utils_yolopost_config_tag* config = nullptr;
  Layer layers[kMaxYoloLayers];
  int layer_num = 0;
  int classes = 0;
  int proc = 0;
  int angle_bins = 0;
  // An anchor block holds the box values, one objectness, the classes and then either the angle
  // bins or the user channels.
  int block = 0;  // channels of one anchor block
  const float* thresh = nullptr;
  const float* nms_class = nullptr;
  float* logits = nullptr;  // per class
  bool multi = false;
  // Scratch regions.
  float* slots = nullptr;
  yolo_candidate* candidates = nullptr;
  float* rects = nullptr;
  // The number of positions the slots, candidates and rects regions were sized for; the collectors
  // drop whatever would go beyond it.
  int64_t capacity = 0;
};

// The candidate pass of one layer and batch entry: appends the positions
// whose objectness passes, NCHW anchor-major, NHWC position-major.
int ScanLayer(const Decoder& d, int layer_id, int b, bool nhwc, int count) {
  const Layer& layer = d.layers[layer_id];
  const int h = layer.sizes[2];
  const int w = layer.sizes[3];
  // Objectness follows the box values in each anchor block. With 4 coordinates and a block of 85
  // channels, the objectness of anchor 2 is channel 2 * 85 + 4 = 174.
  const int objectness = d.config->coords;
  auto take = [&](int a, int row, int col, const uint8_t* p) {
    if (count >= d.capacity) return;
    yolo_candidate& c = d.candidates[count];
    c = yolo_candidate{};
    // This is still the raw logit. The scoring step needs it in that form and replaces it with a
    // probability.
    c.score = layer.Load(p);
    // Each candidate gets the block of class slots that matches its list position, which
    // CompactCandidates preserves when it moves records.
    c.class_scores = d.slots + static_cast<ptrdiff_t>(count) * d.classes;
    c.class_id = -1;
    c.batch_id = static_cast<int16_t>(b);
    c.layer_id = static_cast<int16_t>(layer_id);
    c.anchor_id = static_cast<int16_t>(a);
    c.col = static_cast<int16_t>(col);
    c.row = static_cast<int16_t>(row);
    ++count;
  };
  // The loops follow the storage order. The order also matters for the outcome, since equal scores
  // are settled in favour of the earlier candidate.
  if (!nhwc) {
    for (int a = 0; a < layer.anchors_per_cell; ++a)
      for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
          const uint8_t* p = layer.At(b, a * d.block + objectness, row, col);
          if (Passes(layer, p)) take(a, row, col, p);
        }
  } else {
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col)
        for (int a = 0; a < layer.anchors_per_cell; ++a) {
          const uint8_t* p = layer.At(b, a * d.block + objectness, row, col);
          if (Passes(layer, p)) take(a, row, col, p);
        }
  }
  return count;
}

// Reads the box, class and angle values of a candidate's anchor block.
void Gather(const Decoder& d, yolo_candidate& c) {
  const Layer& layer = d.layers[c.layer_id];
  const int first = c.anchor_id * d.block;
  auto value = [&](int ch) { return layer.Load(layer.At(c.batch_id, first + ch, c.row, c.col)); };
  // All box forms share one layout: centre in vals[0] and vals[1], size in vals[4] and vals[5].
  // That lets the overlap, letterbox and row-writing code ignore which version produced the box.
  if (d.config->coords == 4) {
    c.vals[0] = value(0);
    c.vals[1] = value(1);
    c.vals[4] = value(2);
    c.vals[5] = value(3);
  } else if (IsGaussian(d.proc)) {
    // The Gaussian head interleaves each value with its deviation. The table sorts channels 0, 2,
    // 4, 6 into the centre and size places and channels 1, 3, 5, 7 into vals[2], vals[3], vals[6]
    // and vals[7], where UncertaintyFactor reads them.
    static const int kGaussianSlot[8] = {0, 2, 1, 3, 4, 6, 5, 7};
    for (int ch = 0; ch < 8; ++ch) c.vals[kGaussianSlot[ch]] = value(ch);
  } else {
    for (int ch = 0; ch < 8; ++ch) c.vals[ch] = value(ch);
  }
  const int class_first = d.config->coords + 1;
  for (int k = 0; k < d.classes; ++k) c.class_scores[k] = value(class_first + k);
  // The angle bins follow the classes. Only the index of the largest one is kept, the lowest index
  // on ties, in vals[2], which a four-value box leaves free.
  if (d.angle_bins == kAngleBins) {
    const int angle_first = class_first + d.classes;
    int best = 0;
    float best_value = value(angle_first);
    for (int k = 1; k < kAngleBins; ++k) {
      const float v = value(angle_first + k);
      if (v > best_value) {
        best = k;
        best_value = v;
      }
    }
    c.vals[2] = static_cast<float>(best);
  }
}

float UncertaintyFactor(const yolo_candidate& c) {
  // One minus the mean of the four deviations after the sigmoid. Four raw zeros give 1 - 0.25 * 2
  // = 0.5, which halves the score.
  return 1.0f - 0.25f * (Sigmoid(c.vals[2]) + Sigmoid(c.vals[3]) + Sigmoid(c.vals[6]) +
                         Sigmoid(c.vals[7]));
}

void Reject(yolo_candidate& c) {
  c.score = 0.0f;
  c.class_id = -1;
}

void ScoreSingleSigmoid(const Decoder& d, yolo_candidate& c) {
  const int best = BestSlot(c.class_scores, d.classes);
  const float raw = c.class_scores[best];
  // The sigmoid keeps order, so the best raw value is also the best probability. Multiplying by an
  // objectness of at most 1 cannot raise it, so a class at or below its own logit threshold is
  // rejected before any exponential is computed.
  if (!(raw > d.logits[best])) return Reject(c);
  const float objectness = Sigmoid(c.score);
  // A raw class value of 2 and an objectness of 1 give about 0.881 * 0.731 = 0.644.
  float s = Sigmoid(raw) * objectness;
  // The uncertainty lowers only scores that pass as they stand; the threshold test further down
  // then applies to the lowered score.
  if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian && s > d.thresh[best])
    s *= UncertaintyFactor(c);
  // With a single class the objectness alone is the score, although the class logit must still
  // have passed its threshold above.
  if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV7 && d.classes == 1) s = objectness;
  if (!(s > d.thresh[best])) return Reject(c);
  c.score = s;
  c.class_id = static_cast<int16_t>(best);
}

void ScoreSingleSoftmax(const Decoder& d, yolo_candidate& c) {
  int best = 0;
  float s = Sigmoid(c.score);
  if (d.classes > 1) {
    best = BestSlot(c.class_scores, d.classes);
    float sum = 0.0f;
    // Subtracting the best value first keeps the exponentials at 1 or below, so they cannot
    // overflow. The best class then has probability 1 / sum: for values 2, 1, 0 the sum is about
    // 1.503 and the probability 0.665.
    for (int k = 0; k < d.classes; ++k) sum += expf(c.class_scores[k] - c.class_scores[best]);
    s = s / sum;
  }
  if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian) {
    // Tested before and after the reduction, so a score that fails already skips the four
    // sigmoids.
    if (!(s > d.thresh[best])) return Reject(c);
    s *= UncertaintyFactor(c);
  }
  if (!(s > d.thresh[best])) return Reject(c);
  c.score = s;
  c.class_id = static_cast<int16_t>(best);
}

// Step 3 of the multi-object scorings: class probabilities above their
// thresholds stay live.
void KeepPassingClasses(const Decoder& d, yolo_candidate& c, float objectness) {
  c.live_classes = 0;
  for (int k = 0; k < d.classes; ++k) {
    float& slot = c.class_scores[k];
    // The slot holds a class probability on entry and the final score, objectness included, on
    // exit. Slots that fail become 0, which the suppression and the row writer read as dead.
    const float p = objectness * slot;
    if (d.thresh[k] < p) {
      slot = p;
      ++c.live_classes;
    } else {
      slot = 0.0f;
    }
  }
  // A score of 0 lets the compaction drop the candidate. Otherwise score keeps the objectness
  // until SuppressMulti replaces it with the best class score.
  if (c.live_classes == 0) c.score = 0.0f;
}

void ScoreMultiSigmoid(const Decoder& d, yolo_candidate& c) {
  bool any = false;
  for (int k = 0; k < d.classes; ++k) {
    float& slot = c.class_scores[k];
    // A class that does not pass on its own cannot pass after the multiplication by objectness, so
    // its sigmoid is skipped. If no class passes, the candidate is rejected at once.
    if (slot > d.logits[k]) {
      slot = Sigmoid(slot);
      any = true;
    } else {
      slot = 0.0f;
    }
  }
  if (!any) return Reject(c);
  float objectness = Sigmoid(c.score);
  c.score = objectness;
  if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian) objectness *= UncertaintyFactor(c);
  KeepPassingClasses(d, c, objectness);
}

void ScoreMultiSoftmax(const Decoder& d, yolo_candidate& c) {
  // The largest value is saved before the loop overwrites the slots; reading it inside the loop
  // would mix raw and converted values.
  const float top = c.class_scores[BestSlot(c.class_scores, d.classes)];
  float sum = 0.0f;
  for (int k = 0; k < d.classes; ++k) {
    c.class_scores[k] = expf(c.class_scores[k] - top);
    sum += c.class_scores[k];
  }
  for (int k = 0; k < d.classes; ++k) c.class_scores[k] /= sum;
  float objectness = Sigmoid(c.score);
  c.score = objectness;
  if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian) objectness *= UncertaintyFactor(c);
  KeepPassingClasses(d, c, objectness);
}

// Centre offsets of the versions from YoloV3 on: activation 1 stretches
// sigma to (-0.5, 1.5) around the cell, in double precision.
float CentreV3(float t, int cell, int cells, int activation) {
  // With t = 0, cell 3 and 20 cells, both branches give 3.5 / 20 = 0.175. They differ away from
  // the middle: a sigmoid near 1 gives almost 4.5 / 20 here but almost 4 / 20 in the plain form.
  if (activation == QVIVS_ALG_UTILS_YOLOPOST_ACT_SMOOTH_LOGISTIC)
    return static_cast<float>((2.0 * (static_cast<double>(Sigmoid(t)) - 0.5) + cell + 0.5) / cells);
  return (Sigmoid(t) + static_cast<float>(cell)) / static_cast<float>(cells);
}

void Decode(const Decoder& d, yolo_candidate& c) {
  const Layer& layer = d.layers[c.layer_id];
  const int h = layer.sizes[2];
  const int w = layer.sizes[3];
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const float aw = layer.anchors != nullptr ? layer.anchors[2 * c.anchor_id] : 0.0f;
  const float ah = layer.anchors != nullptr ? layer.anchors[2 * c.anchor_id + 1] : 0.0f;
  // Centres leave this function as fractions of the grid. Sizes leave it as fractions for YoloV2
  // but in network pixels for the later box versions, and the correction chosen by CorrectGeometry
  // depends on that difference. Polygon corners leave it as fractions.
  const int activation = static_cast<int>(d.config->activate_type);
  float* v = c.vals;
  switch (d.proc) {
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV2:
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian:
      v[0] = (Sigmoid(v[0]) + static_cast<float>(c.col)) / fw;
      v[1] = (Sigmoid(v[1]) + static_cast<float>(c.row)) / fh;
      // The anchor is measured in grid cells here, so dividing by the grid size gives a fraction
      // of the picture.
      v[4] = expf(v[4]) * aw / fw;
      v[5] = expf(v[5]) * ah / fh;
      break;
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV3:
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian:
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Softmax:
      v[0] = CentreV3(v[0], c.col, w, activation);
      v[1] = CentreV3(v[1], c.row, h, activation);
      // The anchor is in network pixels here; the division by the network size follows in the
      // letterbox step.
      v[4] = aw * expf(v[4]);
      v[5] = ah * expf(v[5]);
      break;
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV4: {
      v[0] = CentreV3(v[0], c.col, w, activation);
      v[1] = CentreV3(v[1], c.row, h, activation);
      const float sw = Sigmoid(v[4]);
      const float sh = Sigmoid(v[5]);
      // The factor runs from 0 to 4 and is 1 at a raw value of 0, where the sigmoid is 0.5 and the
      // anchor size comes out unchanged.
      v[4] = 4.0f * sw * sw * aw;
      v[5] = 4.0f * sh * sh * ah;
      break;
    }
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV5:
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180:
    case QVIVS_ALG_UTILS_YOLOPOST_YoloV7: {
      v[0] = CentreV3(v[0], c.col, w, activation);
      v[1] = CentreV3(v[1], c.row, h, activation);
      // The same formula as YoloV4 but computed in double, so the last bits can differ between the
      // two branches.
      const double sw = 2.0 * static_cast<double>(Sigmoid(v[4]));
      const double sh = 2.0 * static_cast<double>(Sigmoid(v[5]));
      v[4] = static_cast<float>(static_cast<double>(aw) * (sw * sw));
      v[5] = static_cast<float>(static_cast<double>(ah) * (sh * sh));
      break;
    }
    case QVIVS_ALG_UTILS_YOLOPOST_YoloX:
      v[0] = (static_cast<float>(c.col) + v[0]) / fw;
      v[1] = (static_cast<float>(c.row) + v[1]) / fh;
      // Network size over grid size is the stride. With a 640-pixel input and 80 columns, a raw 0
      // gives a width of 8 pixels.
      v[4] = expf(v[4]) * static_cast<float>(d.config->net_width) / fw;
      v[5] = expf(v[5]) * static_cast<float>(d.config->net_height) / fh;
      break;
    case QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly:
      // Both activations decode the corners alike.
      for (int k = 0; k < 4; ++k) {
        v[2 * k] = (static_cast<float>(c.col) + v[2 * k]) / fw;
        v[2 * k + 1] = (static_cast<float>(c.row) + v[2 * k + 1]) / fh;
      }
      break;
    default:
      break;
  }
}

// The letterbox geometry of the source picture inside the network input.
struct Letterbox {
  // With kSameAspect the other fields stay 0, so a caller must test fill before it divides by
  // scaled.
  enum Fill { kSameAspect, kFillsWidth, kFillsHeight } fill = kSameAspect;
  int scaled = 0;         // new_h (fills width) or new_w (fills height)
  float half_pad = 0.0f;  // half of the padding, pixels
  float whole_pad = 0.0f;
};

Letterbox LetterboxOf(const qvivs_alg_utils_yolopost_config_tag& cfg) {
  Letterbox box;
  const int64_t ow = cfg.orig_width;
  const int64_t oh = cfg.orig_height;
  const int64_t nw = cfg.net_width;
  const int64_t nh = cfg.net_height;
  const bool rounded = cfg.correct_align_size == 1 || cfg.correct_align_size == 2;
  // Alignment mode 2 clears the lowest bit and so rounds down to even numbers; the other modes
  // leave integers unchanged. A padding of 278 has the half 139, which mode 2 turns into 138.
  const int64_t mask = cfg.correct_align_size == 2 ? ~int64_t{1} : ~int64_t{0};
  auto half = [&](int64_t pad) {
    return rounded ? static_cast<float>((pad / 2) & mask) : static_cast<float>(pad) * 0.5f;
  };
  // Aspect ratios are compared by cross-multiplying in 64 bits, which avoids both rounding and
  // overflow of the 32-bit sizes.
  if (oh * nw == ow * nh) return box;
  int64_t pad = 0;
  if (oh * nw < ow * nh) {
    box.fill = Letterbox::kFillsWidth;
    // A 1920 x 1080 picture in a 640 x 640 input fills the width: its scaled height is 1080 * 640
    // / 1920 = 360, the padding 280 and half of it 140.
    box.scaled = static_cast<int>((oh * nw / ow) & mask);
    pad = nh - box.scaled;
  } else {
    box.fill = Letterbox::kFillsHeight;
    box.scaled = static_cast<int>((ow * nh / oh) & mask);
    pad = nw - box.scaled;
  }
  box.half_pad = half(pad);
  box.whole_pad = static_cast<float>(rounded ? (pad & mask) : pad);
  return box;
}

void CorrectLetterbox(const Decoder& d, yolo_candidate* cands, int count) {
  const auto& cfg = *d.config;
  const Letterbox box = LetterboxOf(cfg);
  const float nw = static_cast<float>(cfg.net_width);
  const float nh = static_cast<float>(cfg.net_height);
  const bool polygon = IsPolygon(d.proc);
  // Without padding the centres are already right and only the sizes need to go from pixels to
  // fractions. Polygon corners are fractions from the start.
  if (box.fill == Letterbox::kSameAspect) {
    if (polygon) return;
    for (int i = 0; i < count; ++i) {
      cands[i].vals[4] /= nw;
      cands[i].vals[5] /= nh;
    }
    return;
  }
  const float scaled = static_cast<float>(box.scaled);
  if (box.fill == Letterbox::kFillsWidth) {
    // Fix mode 2 takes all of the padding as lying before the picture, mode 3 takes none of it,
    // and other modes take half.
    float offset = box.half_pad / nh;
    if (cfg.fix_mode == 2) offset = box.whole_pad / nh;
    if (cfg.fix_mode == 3) offset = 0.0f;
    for (int i = 0; i < count; ++i) {
      float* v = cands[i].vals;
      if (polygon) {
        for (int k = 0; k < 4; ++k) v[2 * k + 1] = (v[2 * k + 1] - offset) * nh / scaled;
        continue;
      }
      v[4] /= nw;
      v[5] /= scaled;
      // The centre goes back to pixels, loses the padding and is divided by the scaled height.
      // With height 640, padding 140 and scaled height 360, a centre of 0.25 becomes (160 - 140) /
      // 360, about 0.056, and 0.5 stays 0.5.
      v[1] = (v[1] - offset) * nh / scaled;
    }
    return;
  }
  // In this direction only mode 3 changes the offset; mode 2 uses half the padding like the rest.
  const float offset = cfg.fix_mode == 3 ? 0.0f : box.half_pad / nw;
  for (int i = 0; i < count; ++i) {
    float* v = cands[i].vals;
    if (polygon) {
      for (int k = 0; k < 4; ++k) v[2 * k] = (v[2 * k] - offset) * nw / scaled;
      continue;
    }
    v[4] /= scaled;
    v[5] /= nh;
    v[0] = (v[0] - offset) * nw / scaled;
  }
}

void CorrectYoloV2(const Decoder& d, yolo_candidate* cands, int count) {
  const auto& cfg = *d.config;
  // With a picture or network size outside 2 to 65535 the candidates are left as decoded.
  for (int size : {cfg.net_width, cfg.net_height, cfg.orig_width, cfg.orig_height})
    if (size < 2 || size > 65535) return;
  const Letterbox box = LetterboxOf(cfg);
  if (box.fill == Letterbox::kSameAspect) return;
  const float scaled = static_cast<float>(box.scaled);
  const bool fills_width = box.fill == Letterbox::kFillsWidth;
  const float net = static_cast<float>(fills_width ? cfg.net_height : cfg.net_width);
  const float offset = box.half_pad / net;
  // Only the padded axis changes: index 1 and 5 when the picture fills the width, 0 and 4 when it
  // fills the height. The sizes are already fractions, so they are just stretched by net / scaled.
  const int centre = fills_width ? 1 : 0;
  const int size = fills_width ? 5 : 4;
  for (int i = 0; i < count; ++i) {
    float* v = cands[i].vals;
    v[centre] = (v[centre] - offset) * net / scaled;
    v[size] *= net / scaled;
  }
}

void PostScaleRotated(const Decoder& d, yolo_candidate* cands, int count) {
  for (int i = 0; i < count; ++i) {
    // Rotated boxes already have their sizes in network pixels. Bringing the centres to the same
    // unit lets the rotated overlap work in one undistorted space, and CorrectRotated turns
    // everything into fractions after suppression.
    cands[i].vals[0] *= static_cast<float>(d.config->net_width);
    cands[i].vals[1] *= static_cast<float>(d.config->net_height);
  }
}

void CorrectRotated(const Decoder& d, yolo_candidate* cands, int count) {
  const auto& cfg = *d.config;
  const Letterbox box = LetterboxOf(cfg);
  const float nw = static_cast<float>(cfg.net_width);
  const float nh = static_cast<float>(cfg.net_height);
  const float scaled = static_cast<float>(box.scaled);
  for (int i = 0; i < count; ++i) {
    float* v = cands[i].vals;
    if (box.fill == Letterbox::kFillsWidth) {
      v[0] /= nw;
      v[4] /= nw;
      // Centres are in pixels at this stage, so the padding is subtracted as it is, without first
      // dividing it by the network size.
      v[1] = (v[1] - box.half_pad) / scaled;
      v[5] /= scaled;
    } else if (box.fill == Letterbox::kFillsHeight) {
      v[0] = (v[0] - box.half_pad) / scaled;
      v[4] /= scaled;
      v[1] /= nh;
      v[5] /= nh;
    } else {
      v[0] /= nw;
      v[4] /= nw;
      v[1] /= nh;
      v[5] /= nh;
    }
  }
}

void CorrectGeometry(const Decoder& d, yolo_candidate* cands, int count) {
  // Each version gets the correction that matches the units Decode left behind; the YoloV2 forms
  // must not go through CorrectLetterbox, which would divide their sizes a second time.
  if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV2 ||
      d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian)
    CorrectYoloV2(d, cands, count);
  else if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180)
    PostScaleRotated(d, cands, count);
  else
    CorrectLetterbox(d, cands, count);
}

void LogError(const char* format, int a, int b = 0) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kYoloFile, "YoloPostProcess", format, a, b);
}

// The host data of a matrix handle given in place of an array, read access
// declared; null when it has none.
const void* HostDataOf(const void* handle) {
  void* matrix = const_cast<void*>(handle);
  // A handle that is not a valid matrix gives null, which the callers report as a missing input.
  if (QVOP_Matrix_Is_Valid(matrix) != 1) return nullptr;
  QVOP_Matrix_Read(matrix);
  const int origin[5] = {0, 0, 0, 0, 0};
  return QVOP_Matrix_Ptr2(matrix, origin);
}

// Whether a layer can be read; logs why not.
bool Readable(const Layer& layer, int data_order) {
  if (layer.kind == ElementKind::kUnsupported) {
    LogError("data_type = %d is not supported.\n", layer.type);
    return false;
  }
  // Order 1 is NCHW and 2 is NHWC; 0 means neither was recognised. The callers skip an unreadable
  // layer and go on with the others.
  if (data_order != 1 && data_order != 2) {
    if (layer.kind == ElementKind::kF32 || layer.kind == ElementKind::kF16)
      LogError("data_order = %d is not supported for data_type %d.\n", data_order, layer.type);
    else
      LogError("data_order = %d is not supported for data_type = %d.\n", data_order, layer.type);
    return false;
  }
  return true;
}

// Decodes and selects one window of batch entries; returns the rows written.
int DecodeWindow(Decoder& d, int first, int end, int data_order, const RowSink& sink,
                 bool skip_suppression) {
  // The list starts empty for each window and runs on across layers and batch entries, so
  // suppression sees all candidates of a window together, whichever batch entry they came from.
  int count = 0;
  for (int l = 0; l < d.layer_num; ++l) {
    if (!Readable(d.layers[l], data_order)) continue;
    for (int b = first; b < end; ++b) count = ScanLayer(d, l, b, data_order == 2, count);
  }
  for (int i = 0; i < count; ++i) {
    yolo_candidate& c = d.candidates[i];
    // Gather has to come first, since scoring reads the class slots it fills. Decoding is left to
    // the candidates that survive scoring.
    Gather(d, c);
    if (d.multi)
      IsSoftmaxVersion(d.proc) ? ScoreMultiSoftmax(d, c) : ScoreMultiSigmoid(d, c);
    else
      IsSoftmaxVersion(d.proc) ? ScoreSingleSoftmax(d, c) : ScoreSingleSigmoid(d, c);
    if (c.score > 0.0f) Decode(d, c);
  }
  count = CompactCandidates(d.candidates, count, d.classes);
  if (count == 0) return 0;
  // For upright boxes and polygons the overlaps are measured after this correction, in picture
  // fractions; rotated boxes are only moved to pixels here.
  CorrectGeometry(d, d.candidates, count);
  if (!skip_suppression) {
    if (d.multi)
      SuppressMulti(d.candidates, count, d.nms_class, d.classes, d.config->nms_all, d.angle_bins,
                    d.proc);
    else
      SuppressSingle(d.candidates, count, d.nms_class, d.classes, d.config->nms_all, d.angle_bins,
                     d.proc, d.rects);
  }
  // Done only now because the suppression above needs the rotated boxes in pixels.
  if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180) CorrectRotated(d, d.candidates, count);
  return d.multi ? WriteMultiRows(sink, d.candidates, count, d.classes)
                 : WriteSingleRows(sink, d.candidates, count);
}

// User values and user_data_offset of the written rows.
void WriteUserValues(const Decoder& d, uint8_t* rows, ptrdiff_t row_step, int total) {
  const int user = d.config->user_data_chn_num;
  const bool polygon = IsPolygon(d.proc);
  // The batch, layer, cell and anchor are read back from the rows at these word positions, because
  // the candidate list has been reused by later windows by the time this runs.
  const int ids = polygon ? 10 : 6;
  const int offset_word = polygon ? 14 : 11;
  const int32_t offset =
      user > 0 ? static_cast<int32_t>(sizeof(qvivs_alg_utils_yolopost_result_t)) : 0;
  for (int r = 0; r < total; ++r) {
    uint8_t* row = rows + row_step * r;
    // Written even without user channels, so the word holds 0 and not leftover memory.
    memcpy(row + 4 * offset_word, &offset, sizeof(offset));
    if (user <= 0) continue;
    int32_t id[4];  // batch, layer, cell, anchor
    memcpy(id, row + 4 * ids, sizeof(id));
    const Layer& layer = d.layers[id[1]];
    const int stride = d.config->coords + 1 + d.classes + user;
    const int first = stride * id[3] + d.config->coords + 1 + d.classes;
    for (int k = 0; k < user; ++k) {
      float value = 0.0f;
      // A user channel beyond the layer's channel count is stored as 0 instead of being read past
      // the layer.
      if (first + k < layer.sizes[1])
        value = layer.Load(layer.base + id[0] * layer.steps[0] + (first + k) * layer.steps[1] +
                           id[2] * layer.steps[3]);
      memcpy(row + sizeof(qvivs_alg_utils_yolopost_result_t) + 4 * k, &value, sizeof(value));
    }
  }
}

// Bytes of the scratch regions, each rounded up to 8 bytes.
struct ScratchPlan {
  // The members hold the start of each region from the beginning of the scratch buffer, and total
  // holds the size of the whole.
  uint64_t logits = 0;
  uint64_t slots = 0;
  uint64_t candidates = 0;
  uint64_t rects = 0;
  uint64_t total = 0;
};

// Rounding up keeps each region on an 8-byte boundary: 12 becomes 16, and 16 stays 16.
uint64_t RoundTo8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

ScratchPlan PlanScratch(uint64_t positions, int classes, int layer_num) {
  ScratchPlan plan;
  // One float per layer is set aside at the front. With 3 layers, 80 classes and 100 positions the
  // logits start at 16, the class slots at 336 and the candidates at 336 + 32000 = 32336.
  const uint64_t scales = RoundTo8(sizeof(float) * static_cast<uint64_t>(layer_num));
  plan.logits = scales;
  plan.slots = plan.logits + RoundTo8(sizeof(float) * static_cast<uint64_t>(classes));
  plan.candidates =
      plan.slots + RoundTo8(sizeof(float) * static_cast<uint64_t>(classes) * positions);
  plan.rects = plan.candidates + RoundTo8(sizeof(yolo_candidate) * positions);
  // Rectangles, one mask byte per candidate, and slack.
  plan.total = plan.rects + 4 * sizeof(float) * positions + positions + 32;
  return plan;
}

// ---- The fast path: slots per grid position, neighbourhood suppression -----

namespace yolo_fast_path {

// Row and column steps to the eight neighbours, read pairwise with the next table. The cell itself
// is not among them.
const int kRing8Rows[8] = {0, -1, -1, -1, 0, 1, 1, 1};
const int kRing8Cols[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// The 24 neighbours within two cells: the first sixteen entries form the outer ring and the last
// eight the inner one, so farther cells are compared first.
const int kRing24Rows[24] = {0, -1, -2, -2, -2, -2, -2, -1, 0, 1, 2, 2,
                             2, 2,  2,  1,  0,  -1, -1, -1, 0, 1, 1, 1};
const int kRing24Cols[24] = {-2, -2, -2, -1, 0,  1,  2, 2, 2, 2, 2, 1,
                             0,  -1, -2, -2, -1, -1, 0, 1, 1, 1, 0, -1};

// Where each layer's slots of a window start, and how a position maps to
// its slot.
struct SlotMap {
  int64_t base[kMaxYoloLayers] = {};
  int entries = 0;
  bool nhwc = false;
  int64_t Slot(const Decoder& d, int l, int e, int a, int row, int col) const {
    const Layer& layer = d.layers[l];
    const int64_t h = layer.sizes[2];
    const int64_t w = layer.sizes[3];
    const int64_t anchors = layer.anchors_per_cell;
    // The numbering follows the storage order and matches the order in which ScanLayer visits a
    // layer. With base 0, entry 0, 2 rows, 3 columns and 3 anchors, anchor 1 at row 1, column 2 is
    // slot 11 in NCHW and slot 16 in NHWC.
    if (nhwc) return base[l] + ((e * h + row) * w + col) * anchors + a;
    return base[l] + ((e * anchors + a) * h + row) * w + col;
  }
};

struct FastCall {
  Decoder* d = nullptr;
  // One byte per slot, set while the slot holds a live candidate. It lies in the scratch buffer
  // behind the rectangles.
  uint8_t* mask = nullptr;
  SlotMap map;
  int64_t slots = 0;
};

void Kill(yolo_candidate& c, uint8_t* mask) {
  c.score = 0.0f;
  c.live_classes = 0;
  // The mask is null once the candidates have been compacted, because their positions then no
  // longer match the slots.
  if (mask != nullptr) *mask = 0;
}

// The comparison of every neighbourhood stage; a the current (or earlier)
// candidate. Returns whether a died.
bool CompareNeighbours(const Decoder& d, yolo_candidate& a, uint8_t* mask_a, yolo_candidate& b,
                       uint8_t* mask_b) {
  const float iou = CandidateOverlap(a, b, d.angle_bins, d.proc);
  if (iou == 0.0f) return false;
  if (iou > d.config->nms_all) {
    if (a.score >= b.score) {
      Kill(b, mask_b);
      return false;
    }
    Kill(a, mask_a);
    return true;
  }
  // This needs per-class thresholds. It is reached only in the multi-class path, which is chosen
  // only when they are present.
  yolo_select::SuppressClasses(a, b, d.nms_class, d.classes, iou);
  if (b.live_classes <= 0) Kill(b, mask_b);
  if (a.live_classes <= 0) {
    Kill(a, mask_a);
    return true;
  }
  return false;
}

bool Live(const FastCall& call, int64_t slot) { return call.mask[slot] != 0; }

// Same-cell and ring stages of one layer and batch entry.
void LocalStages(FastCall& call, int l, int e, bool coarsest) {
  Decoder& d = *call.d;
  const Layer& layer = d.layers[l];
  const int h = layer.sizes[2];
  const int w = layer.sizes[3];
  const int anchors = layer.anchors_per_cell;
  yolo_candidate* c = d.candidates;
  // The coarsest layer skips the comparison of anchors within a cell and uses the smaller ring;
  // what is left there is settled by the final pass over the compacted list.
  if (!coarsest) {
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col)
        for (int a = 0; a < anchors; ++a) {
          const int64_t i = call.map.Slot(d, l, e, a, row, col);
          for (int b = a + 1; b < anchors && Live(call, i); ++b) {
            const int64_t j = call.map.Slot(d, l, e, b, row, col);
            if (Live(call, j)) CompareNeighbours(d, c[i], &call.mask[i], c[j], &call.mask[j]);
          }
        }
  }
  const int ring = coarsest ? 8 : 24;
  const int* ring_rows = coarsest ? kRing8Rows : kRing24Rows;
  const int* ring_cols = coarsest ? kRing8Cols : kRing24Cols;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      for (int a = 0; a < anchors; ++a) {
        const int64_t i = call.map.Slot(d, l, e, a, row, col);
        for (int k = 0; k < ring && Live(call, i); ++k) {
          // Neighbours beyond the border are clamped to it. A border cell can therefore meet the
          // same neighbour more than once, or itself: from row 0, column 0 the step (-1, -1) ends
          // in the same cell, which is why j == i is tested below.
          const int nr = std::min(std::max(row + ring_rows[k], 0), h - 1);
          const int nc = std::min(std::max(col + ring_cols[k], 0), w - 1);
          for (int b = 0; b < anchors && Live(call, i); ++b) {
            const int64_t j = call.map.Slot(d, l, e, b, nr, nc);
            if (j == i || !Live(call, j)) continue;
            CompareNeighbours(d, c[i], &call.mask[i], c[j], &call.mask[j]);
          }
        }
      }
}

int StripOf(float x_min) {
  // The left edge of a box picks one of four vertical strips, and the final pass compares only
  // boxes of the same strip. Boxes starting at 0.24 and 0.26 are thus not compared there, however
  // much they overlap.
  if (x_min < 0.25f) return 1;
  if (x_min < 0.5f) return 2;
  if (x_min < 0.75f) return 3;
  return 4;
}

// Moves the slots whose mask is set (or whose score is above 0) to the
// front, in slot order, with their class slots.
int CompactByMask(yolo_candidate* candidates, int64_t count, int classes, uint8_t* mask) {
  int kept = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (mask[i] == 0 && !(candidates[i].score > 0.0f)) continue;
    // The mask is cleared on the way, since after the move it would no longer describe what lies
    // at that index.
    mask[i] = 0;
    if (kept != i) {
      yolo_candidate& to = candidates[kept];
      float* own_slots = to.class_scores;
      memmove(own_slots, candidates[i].class_scores, sizeof(float) * static_cast<size_t>(classes));
      to = candidates[i];
      to.class_scores = own_slots;
    }
    ++kept;
  }
  return kept;
}

int NeighbourhoodSuppression(FastCall& call, int entries) {
  Decoder& d = *call.d;
  yolo_candidate* c = d.candidates;
  for (int64_t k = 0; k < call.slots; ++k) {
    if (!Live(call, k)) continue;
    // The best class and score are needed before the first comparison, because CompareNeighbours
    // decides between whole boxes by score.
    c[k].class_id = static_cast<int16_t>(yolo_select::BestSlot(c[k].class_scores, d.classes));
    c[k].score = c[k].class_scores[c[k].class_id];
  }
  // The coarsest layer is the one with the fewest rows, the first of them on a tie.
  int coarsest = 0;
  for (int l = 1; l < d.layer_num; ++l)
    if (d.layers[l].sizes[2] < d.layers[coarsest].sizes[2]) coarsest = l;
  for (int l = 0; l < d.layer_num; ++l)
    for (int e = 0; e < entries; ++e) LocalStages(call, l, e, l == coarsest);
  // Live slots only: a dead one may still hold a score.
  for (int64_t k = 0; k < call.slots; ++k)
    if (!Live(call, k)) c[k].score = 0.0f;
  // Compaction keeps a slot for a set mask or a positive score, which is why the scores of dead
  // slots were cleared just before.
  const int count = CompactByMask(c, call.slots, d.classes, call.mask);
  float* rects = d.rects;
  for (int i = 0; i < count; ++i) CandidateBoundingRect(c[i], d.angle_bins, d.proc, rects + 4 * i);
  for (int i = 0; i < count; ++i) {
    // The strip pass catches overlaps the rings missed, such as those between layers or between
    // cells farther apart.
    if (c[i].live_classes <= 0) continue;
    const float* ri = rects + 4 * i;
    const int strip = StripOf(ri[0]);
    for (int j = i + 1; j < count && c[i].live_classes > 0; ++j) {
      const float* rj = rects + 4 * j;
      if (c[j].live_classes <= 0 || StripOf(rj[0]) != strip) continue;
      if (!(ri[0] < rj[1] && rj[0] < ri[1] && ri[2] < rj[3] && rj[2] < ri[3])) continue;
      CompareNeighbours(d, c[i], nullptr, c[j], nullptr);
    }
  }
  if (d.config->nms_all < 1.0f) yolo_select::KeepBestClassOnly(c, count, d.classes);
  return count;
}

// One window on the slots; returns the rows written.
int FastWindow(FastCall& call, int first, int end, int data_order, const RowSink& sink,
               bool skip_suppression) {
  Decoder& d = *call.d;
  const int entries = end - first;
  call.map.entries = entries;
  call.map.nhwc = data_order == 2;
  int64_t slots = 0;
  for (int l = 0; l < d.layer_num; ++l) {
    // Each layer gets a contiguous run of slots for all entries of the window. Two layers of 80 x
    // 80 and 40 x 40 with 3 anchors and one entry start at 0 and 19200 and use 24000 slots
    // together.
    call.map.base[l] = slots;
    slots += static_cast<int64_t>(entries) * d.layers[l].anchors_per_cell * d.layers[l].sizes[2] *
             d.layers[l].sizes[3];
  }
  slots = std::min<int64_t>(slots, d.capacity);
  call.slots = slots;
  yolo_candidate* c = d.candidates;
  // The slots are reused by each window, so all of them are reset, including those no position
  // will fill; the later stages walk the whole range.
  for (int64_t k = 0; k < slots; ++k) {
    c[k] = yolo_candidate{};
    c[k].class_id = -1;
    c[k].class_scores = d.slots + k * d.classes;
    call.mask[k] = 0;
  }
  // Candidate pass into the slots.
  const int objectness = d.config->coords;
  for (int l = 0; l < d.layer_num; ++l) {
    const Layer& layer = d.layers[l];
    // An unreadable layer keeps its slots, but none of them becomes live, so the numbering of the
    // other layers is not affected.
    if (!Readable(layer, data_order)) continue;
    for (int e = 0; e < entries; ++e)
      for (int a = 0; a < layer.anchors_per_cell; ++a)
        for (int row = 0; row < layer.sizes[2]; ++row)
          for (int col = 0; col < layer.sizes[3]; ++col) {
            const uint8_t* p = layer.At(first + e, a * d.block + objectness, row, col);
            if (!Passes(layer, p)) continue;
            const int64_t k = call.map.Slot(d, l, e, a, row, col);
            if (k >= slots) continue;
            c[k].score = layer.Load(p);
            c[k].batch_id = static_cast<int16_t>(first + e);
            c[k].layer_id = static_cast<int16_t>(l);
            c[k].anchor_id = static_cast<int16_t>(a);
            c[k].col = static_cast<int16_t>(col);
            c[k].row = static_cast<int16_t>(row);
            call.mask[k] = 1;
          }
  }
  int64_t live = 0;
  for (int64_t k = 0; k < slots; ++k) {
    if (!Live(call, k)) continue;
    Gather(d, c[k]);
    if (d.multi)
      IsSoftmaxVersion(d.proc) ? ScoreMultiSoftmax(d, c[k]) : ScoreMultiSigmoid(d, c[k]);
    else
      IsSoftmaxVersion(d.proc) ? ScoreSingleSoftmax(d, c[k]) : ScoreSingleSigmoid(d, c[k]);
    if (!(c[k].score > 0.0f)) {
      call.mask[k] = 0;
      continue;
    }
    Decode(d, c[k]);
    // Corrected one by one, so that the stages below already compare final coordinates; the
    // function works the same on a single record as on a list.
    CorrectGeometry(d, &c[k], 1);
    ++live;
  }
  int count = 0;
  if (d.multi) {
    // Live candidates per network pixel. At 640 x 640 the limit of 0.01 is reached with 4096 of
    // them. Below it all pairs are compared; from it on the neighbourhood stages replace the
    // quadratic search over the full list.
    const double density = static_cast<double>(live) /
                           (static_cast<double>(d.config->net_height) * d.config->net_width);
    if (skip_suppression) {
      count = CompactByMask(c, slots, d.classes, call.mask);
    } else if (density < 0.01) {
      count = CompactByMask(c, slots, d.classes, call.mask);
      SuppressMulti(c, count, d.nms_class, d.classes, d.config->nms_all, d.angle_bins, d.proc);
    } else {
      count = NeighbourhoodSuppression(call, entries);
    }
  } else {
    if (!skip_suppression) {
      // SuppressSingle knows a dead candidate only by a score of exactly 0, so the scores of the
      // slots that are not live are cleared before it walks them all.
      for (int64_t k = 0; k < slots; ++k)
        if (!Live(call, k)) c[k].score = 0.0f;
      SuppressSingle(c, static_cast<int>(slots), d.nms_class, d.classes, d.config->nms_all,
                     d.angle_bins, d.proc, d.rects);
      // Slots that lost must leave the mask as well, because CompactByMask keeps any slot whose
      // mask is still set.
      for (int64_t k = 0; k < slots; ++k)
        if (!(c[k].score > 0.0f)) call.mask[k] = 0;
    }
    count = CompactByMask(c, slots, d.classes, call.mask);
  }
  if (count == 0) return 0;
  if (d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180) CorrectRotated(d, c, count);
  return d.multi ? WriteMultiRows(sink, c, count, d.classes) : WriteSingleRows(sink, c, count);
}

}  // namespace yolo_fast_path

// ---- Anchor-free heads and the pre-decoded protocol -------------------------

// Results of a prepared call shared by the paths: the batch range, the
// thresholds, the result rows.
struct CallSetup {
  int range_start = 0;
  int range_length = 0;
  uint8_t* rows = nullptr;
  ptrdiff_t row_step = 0;
  int result_rows = 0;
};

void ReadBatchRange(const qvivs_alg_utils_yolopost_config_tag& config, void* layer0,
                    CallSetup& setup) {
  QVOP_Matrix_GetActiveRange(layer0, 0, &setup.range_start, &setup.range_length);
  // A nonzero batch_current in the configuration replaces the active range of the first layer.
  if (config.batch_current != 0) {
    setup.range_start = config.batch_start;
    setup.range_length = config.batch_current;
  }
}

// Read access on the layers, the result's rows all active, discarded and
// writable. False when the result has no host rows.
bool PrepareRows(void* const* layer_data, int layer_num, void* result, CallSetup& setup) {
  for (int i = 0; i < layer_num; ++i) QVOP_Matrix_Read(layer_data[i]);
  setup.result_rows = QVOP_Matrix_Size(result, 0);
  QVOP_Matrix_SetActiveRange(result, 0, 0, setup.result_rows);
  // Old contents are given up, so a row's words are undefined until written. The active range is
  // set first so that all rows are covered.
  QVOP_Matrix_Discard(result);
  QVOP_Matrix_Write(result);
  setup.rows = static_cast<uint8_t*>(QVOP_Matrix_Ptr(result, 0, 0));
  setup.row_step = QVOP_Matrix_Step(result);
  if (setup.rows == nullptr || setup.row_step <= 0) {
    // On failure the result reports no rows, so a reader does not take the full range for results.
    QVOP_Matrix_SetActiveRange(result, 0, 0, 0);
    return false;
  }
  return true;
}

// user_data_offset 0 in every written row, and the active rows.
void FinishWithoutUserValues(void* result, const CallSetup& setup, int total) {
  const int32_t zero = 0;
  for (int r = 0; r < total; ++r)
    memcpy(setup.rows + setup.row_step * r +
               offsetof(qvivs_alg_utils_yolopost_result_t, user_data_offset),
           &zero, sizeof(zero));
  QVOP_Matrix_SetActiveRange(result, 0, 0, total);
}

// Logit thresholds per class; returns their minimum.
float MakeLogits(const float* thresh, int classes, float* logits) {
  float lowest = std::numeric_limits<float>::infinity();
  for (int k = 0; k < classes; ++k) {
    const float t = thresh[k];
    // The inverse of the sigmoid lets raw values be compared directly: a threshold of 0.25 becomes
    // ln(1/3), about -1.099, and a raw value passes exactly when its probability would exceed
    // 0.25, apart from rounding.
    logits[k] = t <= 0.0f ? -kLogitNever : (t >= 1.0f ? kLogitNever : logf(t / (1.0f - t)));
    if (logits[k] < lowest) lowest = logits[k];
  }
  return lowest;
}

bool SuppressionSkipped(float nms_all, const float* nms_class, int classes) {
  // An IoU does not exceed 1, so with thresholds this close to 1 suppression would remove next to
  // nothing and the pairwise work is saved.
  if (!(fabs(static_cast<double>(nms_all) - 1.0) < 1e-6)) return false;
  if (nms_class != nullptr)
    for (int k = 0; k < classes; ++k)
      if (!(nms_class[k] >= 0.999f)) return false;
  return true;
}

// Scratch of `bytes` from the unit, or null.
uint8_t* Scratch(IAlgUtils& self, uint64_t bytes) {
  AlgUtilsACCUnit& unit = UnitOf(self);
  // The size is checked in 64 bits before it is narrowed, since a wrapped size would yield a
  // buffer that is too small. The contents are undefined afterwards, so callers must initialise
  // what they read.
  if (bytes > UINT32_MAX || update_qvop_buffer(unit, static_cast<uint32_t>(bytes)) != 0)
    return nullptr;
  void* scratch = unit.scratch_buffer();
  QVOP_Buffer_Discard(scratch);
  QVOP_Buffer_ReadWrite(scratch);
  return static_cast<uint8_t*>(QVOP_Buffer_Ptr(scratch));
}

// The 32F layers of the anchor-free heads.
struct FloatLayer {
  const uint8_t* base = nullptr;
  int sizes[4] = {};
  ptrdiff_t steps[4] = {};
  // Reads floats only, so the layer type must have been checked before a matrix is wrapped this
  // way.
  float At(int b, int ch, int row, int col) const {
    float v;
    memcpy(&v, base + b * steps[0] + ch * steps[1] + row * steps[2] + col * steps[3], sizeof(v));
    return v;
  }
};

FloatLayer FloatLayerOf(void* matrix) {
  FloatLayer layer;
  const int origin[5] = {0, 0, 0, 0, 0};
  layer.base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(matrix, origin));
  for (int k = 0; k < 4; ++k) {
    layer.sizes[k] = QVOP_Matrix_Size(matrix, k);
    layer.steps[k] = QVOP_Matrix_Stepi(matrix, k);
  }
  return layer;
}

void LogIn(const char* function, const char* format, int a, int b = 0, int c = 0, int d = 0,
           int e = 0) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kYoloFile, function, format, a, b, c, d, e);
}

// The checks of the anchor-free heads, in each head's order of precedence.
bool AnchorFreeAccepted(const qvivs_alg_utils_yolopost_config_tag& config, void* const* layer_data,
                        int layer_num, int data_order, int reg_max) {
  const bool v10 = config.proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV10;
  const int order_code = data_order == 2 ? 2 : 0;
  int bad_type = -1;
  // The search stops at the first layer that is not 32F, and that type is the one reported.
  for (int i = 0; i < layer_num && bad_type < 0; ++i)
    if (QVOP_Matrix_Type(layer_data[i]) != QVOP_MATRIX_32F)
      bad_type = QVOP_Matrix_Type(layer_data[i]);
  const bool order_bad = data_order != 1;
  const bool user_bad = config.user_data_chn_num != 0;
  // YoloV10 reports a wrong storage order before the other faults, YoloV8 after the user channels
  // and data type; the order decides which message appears when several apply.
  if (v10 && order_bad)
    return LogIn("YoloPostProcess", "data_order = %d is not supported\n", order_code), false;
  if (user_bad)
    return LogIn("YoloPostProcess", "userNum = %d  is not supported\n", config.user_data_chn_num),
           false;
  if (bad_type >= 0)
    return LogIn("YoloPostProcess", "data_type = %d is not supported\n", bad_type), false;
  if (!v10 && order_bad)
    return LogIn("YoloPostProcess", "data_order = %d is not supported\n", order_code), false;
  for (int i = 0; i < layer_num; ++i) {
    const int channels = QVOP_Matrix_Size(layer_data[i], 1);
    // Each layer must carry reg_max bins for each box side plus the classes: 16 * 4 + 80 = 144
    // channels. A layer that differs would shift the class channels.
    if (channels != config.classes + reg_max * config.coords) {
      LogIn("YoloPostProcess",
            "layer(%d): reg_max|channel|coords|classes(%d_%d_%d_%d) is not supported\n", i, reg_max,
            channels, config.coords, config.classes);
      return false;
    }
  }
  return true;
}

// Thresholds of the anchor-free heads, matrix-given ones resolved.
bool AnchorFreeThresholds(const qvivs_alg_utils_yolopost_config_tag& config, const float** thresh,
                          const float** nms_class) {
  *thresh = config.thresh;
  *nms_class = config.nms_thresh;
  // For matrix input the configured pointers are matrix handles, not arrays, and have to be
  // resolved before anything is read through them.
  if (config.input_form != QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX) return true;
  *thresh = static_cast<const float*>(HostDataOf(config.thresh));
  if (*thresh == nullptr) return LogIn("YoloPostProcess", "thresh ptr is NULL\n", 0), false;
  if (config.nms_thresh != nullptr) {
    *nms_class = static_cast<const float*>(HostDataOf(config.nms_thresh));
    if (*nms_class == nullptr) return LogIn("YoloPostProcess", "nms_class ptr is NULL\n", 0), false;
  }
  return true;
}

// The expected bin of each of the four sides from their R bins each
// (bins[side * R + k]); `fast` uses the four-lane exponential.
void SideDistances(const float* bins, int reg_max, bool fast, float distance[4]) {
  float top[4];
  float sum[4] = {0, 0, 0, 0};
  float weighted[4] = {0, 0, 0, 0};
  for (int side = 0; side < 4; ++side) {
    // Taking off the largest bin keeps the exponentials at 1 or below. It does not change the
    // result, as the common factor cancels in the division at the end.
    top[side] = bins[side * reg_max];
    for (int k = 1; k < reg_max; ++k) top[side] = std::max(top[side], bins[side * reg_max + k]);
  }
  for (int k = 0; k < reg_max; ++k) {
    float in[4];
    float e[4];
    for (int side = 0; side < 4; ++side) in[side] = bins[side * reg_max + k] - top[side];
    if (fast) {
      Exp4(in, e);
    } else {
      for (int side = 0; side < 4; ++side) e[side] = expf(in[side]);
    }
    for (int side = 0; side < 4; ++side) {
      sum[side] += e[side];
      // The bin numbers are averaged by their softmax weights. For two bins 0 and ln 3 the weights
      // are 1/3 and 1, so the distance is 1 / (4/3) = 0.75.
      weighted[side] += static_cast<float>(k) * e[side];
    }
  }
  for (int side = 0; side < 4; ++side) distance[side] = weighted[side] / sum[side];
}

// The box of a grid position from its side distances.
void AnchorFreeBox(const qvivs_alg_utils_yolopost_config_tag& config, const FloatLayer& layer,
                   int b, yolo_candidate& c, int reg_max, bool fast, float* bins) {
  float distance[4];
  // With one bin per side the channel already is the distance; an average over a single bin would
  // always be 0.
  if (reg_max == 1) {
    for (int side = 0; side < 4; ++side) distance[side] = layer.At(b, side, c.row, c.col);
  } else {
    for (int ch = 0; ch < 4 * reg_max; ++ch) bins[ch] = layer.At(b, ch, c.row, c.col);
    SideDistances(bins, reg_max, fast, distance);
  }
  const float w = static_cast<float>(layer.sizes[3]);
  const float h = static_cast<float>(layer.sizes[2]);
  // Distances are counted in cells from the middle of the cell. At column 10 of 80 with distances
  // 2 and 4, the box runs from 8.5 to 14.5, so its centre is 11.5 / 80 = 0.144 and its width 6 *
  // 640 / 80 = 48 pixels for a 640-pixel input. CorrectLetterbox later divides the size.
  const float x1 = static_cast<float>(c.col) + 0.5f - distance[0];
  const float y1 = static_cast<float>(c.row) + 0.5f - distance[1];
  const float x2 = static_cast<float>(c.col) + 0.5f + distance[2];
  const float y2 = static_cast<float>(c.row) + 0.5f + distance[3];
  c.vals[0] = (x1 + x2) * 0.5f / w;
  c.vals[1] = (y1 + y2) * 0.5f / h;
  c.vals[4] = (x2 - x1) * static_cast<float>(config.net_width) / w;
  c.vals[5] = (y2 - y1) * static_cast<float>(config.net_height) / h;
}

yolo_candidate NewCandidate(int b, int layer, int row, int col) {
  yolo_candidate c{};
  c.class_id = -1;
  c.batch_id = static_cast<int16_t>(b);
  c.layer_id = static_cast<int16_t>(layer);
  c.row = static_cast<int16_t>(row);
  c.col = static_cast<int16_t>(col);
  return c;
}

// Append-or-replace into at most `capacity` records by score: a full list
// replaces its first lowest record, only by a strictly greater score.
void OfferRecord(yolo_candidate* list, int& count, int capacity, const yolo_candidate& c) {
  if (capacity <= 0) return;
  // The list is unsorted and its lowest record is searched for anew on each offer once it is full.
  if (count < capacity) {
    list[count++] = c;
    return;
  }
  int lowest = 0;
  for (int i = 1; i < count; ++i)
    if (list[i].score < list[lowest].score) lowest = i;
  if (c.score > list[lowest].score) list[lowest] = c;
}

struct AnchorFreeCall {
  const qvivs_alg_utils_yolopost_config_tag* config = nullptr;
  FloatLayer layers[kMaxYoloLayers];
  int layer_num = 0;
  int classes = 0;
  // The number of leading classes that can produce a result; it equals classes unless the
  // configuration names a smaller active count.
  int searched = 0;  // S
  int reg_max = 0;
  const float* thresh = nullptr;
  const float* nms_class = nullptr;
  float* logits = nullptr;
  float lowest = 0.0f;
  bool multi = false;
};

// One window of YoloV8: candidates of every layer and batch entry.
int YoloV8Candidates(const AnchorFreeCall& call, int first, int end, yolo_candidate* out,
                     float* slots, float* plane, float* bins) {
  const int classes = call.classes;
  const int box_channels = 4 * call.reg_max;
  int count = 0;
  for (int l = 0; l < call.layer_num; ++l) {
    const FloatLayer& layer = call.layers[l];
    const int h = layer.sizes[2];
    const int w = layer.sizes[3];
    for (int b = first; b < end; ++b) {
      if (!call.multi) {
        // Best of the searched classes at every position first.
        for (int k = 0; k < call.searched; ++k)
          for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
              const float v = layer.At(b, box_channels + k, row, col);
              float& best = plane[row * w + col];
              if (k == 0 || v > best) best = v;
            }
      }
      for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
          yolo_candidate c = NewCandidate(b, l, row, col);
          // The class block belongs to the next free record. A rejected position does not advance
          // count, so its block is used again and must be filled completely for the candidate that
          // takes it.
          c.class_scores = slots + static_cast<ptrdiff_t>(count) * classes;
          if (!call.multi) {
            const float top = plane[row * w + col];
            // The lowest threshold over all classes rejects most positions before the class of the
            // best value is looked up.
            if (!(top > call.lowest)) continue;
            int cls = 0;
            while (cls < call.searched && layer.At(b, box_channels + cls, row, col) != top) ++cls;
            // The class is found again by comparing for equality, which works because top was read
            // from the same elements. The first match wins, and its own threshold then decides.
            if (cls >= call.searched || !(top > call.logits[cls])) continue;
            c.score = Sigmoid(top);
            c.class_id = static_cast<int16_t>(cls);
          } else {
            bool any = false;
            for (int k = 0; k < classes && !any; ++k)
              any = layer.At(b, box_channels + k, row, col) > call.logits[k];
            if (!any) continue;
            c.score = 0.0f;
            for (int k = 0; k < classes; ++k) {
              const float raw = layer.At(b, box_channels + k, row, col);
              c.class_scores[k] = 0.0f;
              // Classes beyond the searched ones keep a slot of 0. If only such classes passed,
              // the record stays in the list with score 0 and no live class, and the row writer
              // skips it.
              if (k < call.searched && raw > call.logits[k]) {
                c.class_scores[k] = Sigmoid(raw);
                ++c.live_classes;
                // Only whether this is positive matters here, because SuppressMulti sets score to
                // the best class before it compares boxes.
                c.score = c.class_scores[k];
              }
            }
          }
          AnchorFreeBox(*call.config, layer, b, c, call.reg_max, !call.multi, bins);
          out[count++] = c;
        }
    }
  }
  return count;
}

// One window of YoloV10: the preselection, the class list, the records.
int YoloV10Candidates(const AnchorFreeCall& call, int first, int end, yolo_candidate* pre,
                      yolo_candidate* out, float* bins) {
  // maxObjectNum limits both lists: first the positions by their best class, then the records by
  // class. A position that drops out of the first list cannot return through another class.
  const int capacity = call.config->maxObjectNum;
  const int box_channels = 4 * call.reg_max;
  int pre_count = 0;
  for (int l = 0; l < call.layer_num; ++l) {
    const FloatLayer& layer = call.layers[l];
    for (int b = first; b < end; ++b)
      for (int row = 0; row < layer.sizes[2]; ++row)
        for (int col = 0; col < layer.sizes[3]; ++col) {
          int cls = 0;
          float top = layer.At(b, box_channels, row, col);
          for (int k = 1; k < call.searched; ++k) {
            const float v = layer.At(b, box_channels + k, row, col);
            if (v > top) {
              top = v;
              cls = k;
            }
          }
          // An equal value still enters the preselection; the strict class threshold is applied
          // when the second list is built.
          if (!(top >= call.lowest)) continue;
          yolo_candidate c = NewCandidate(b, l, row, col);
          c.score = top;
          c.class_id = static_cast<int16_t>(cls);
          OfferRecord(pre, pre_count, capacity, c);
        }
  }
  int count = 0;
  for (int i = 0; i < pre_count; ++i) {
    const yolo_candidate& rec = pre[i];
    const FloatLayer& layer = call.layers[rec.layer_id];
    if (call.multi) {
      for (int k = 0; k < call.searched; ++k) {
        const float raw = layer.At(rec.batch_id, box_channels + k, rec.row, rec.col);
        if (!(raw > call.logits[k])) continue;
        yolo_candidate e = rec;
        e.score = raw;
        e.class_id = static_cast<int16_t>(k);
        OfferRecord(out, count, capacity, e);
      }
    } else if (rec.score > call.logits[rec.class_id]) {
      OfferRecord(out, count, capacity, rec);
    }
  }
  for (int i = 0; i < count; ++i) {
    yolo_candidate& c = out[i];
    // Ranking on raw values gives the same order as ranking on probabilities, so the sigmoid and
    // the box are computed only for the records that remain.
    c.score = Sigmoid(c.score);
    AnchorFreeBox(*call.config, call.layers[c.layer_id], c.batch_id, c, call.reg_max, false, bins);
  }
  return count;
}

int AnchorFreeProcess(IAlgUtils& self, const qvivs_alg_utils_yolopost_config_tag* config,
                      void* const* layer_data, int layer_num, const uint32_t* numboxes,
                      void* result, int data_order) {
  const bool v10 = config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV10;
  AnchorFreeCall call;
  call.config = config;
  call.layer_num = layer_num;
  call.classes = config->classes;
  // Without an active class count all classes are searched.
  call.searched = config->active_class_num > 0 ? config->active_class_num : config->classes;
  // The bins per side follow from the channel count: (144 - 80) / 4 = 16. The division may drop a
  // remainder, and the check below then finds that the channels do not add up.
  call.reg_max = (QVOP_Matrix_Size(layer_data[0], 1) - config->classes) / 4;
  if (!AnchorFreeAccepted(*config, layer_data, layer_num, data_order, call.reg_max)) return -1;
  // One block per cell: more would walk past the layer's channels.
  for (int i = 0; i < layer_num; ++i)
    if (!v10 && numboxes[i] != 1) return -1;
  CallSetup setup;
  ReadBatchRange(*config, layer_data[0], setup);
  if (!AnchorFreeThresholds(*config, &call.thresh, &call.nms_class)) return -1;
  call.multi = config->multi_objects != 0 && call.classes > 1 && call.nms_class != nullptr;

  // Scratch: logits, bins, the class plane, slots and records per position
  // of a window (YoloV10: two lists of maxObjectNum records).
  const int batch = QVOP_Matrix_Size(layer_data[0], 0);
  // Scratch is sized for one window only. A group size of 0 or one not below the batch makes a
  // single window of the whole batch.
  const int window = config->batch_group_size > 0 && config->batch_group_size < batch
                         ? config->batch_group_size
                         : batch;
  uint64_t positions = 0;
  uint64_t plane = 0;
  for (int i = 0; i < layer_num; ++i) {
    const uint64_t hw = static_cast<uint64_t>(std::max(QVOP_Matrix_Size(layer_data[i], 2), 0)) *
                        static_cast<uint64_t>(std::max(QVOP_Matrix_Size(layer_data[i], 3), 0));
    positions += hw * static_cast<uint64_t>(std::max(window, 0));
    plane = std::max(plane, hw);
  }
  // YoloV10 ranks in two lists of fixed length and needs no class slots, so its record memory does
  // not grow with the grid.
  const uint64_t records = v10 ? 2 * static_cast<uint64_t>(config->maxObjectNum) : positions;
  const uint64_t slot_floats = v10 ? 0 : positions * static_cast<uint64_t>(call.classes);
  const uint64_t logits_at = 0;
  const uint64_t bins_at = logits_at + RoundTo8(4 * static_cast<uint64_t>(call.classes));
  const uint64_t plane_at =
      bins_at + RoundTo8(16 * static_cast<uint64_t>(std::max(call.reg_max, 1)));
  const uint64_t slots_at = plane_at + RoundTo8(4 * plane);
  const uint64_t records_at = slots_at + RoundTo8(4 * slot_floats);
  const uint64_t rects_at = records_at + RoundTo8(sizeof(yolo_candidate) * records);
  // The regions follow one another on 8-byte boundaries, closing with four floats of rectangle per
  // record and 32 spare bytes.
  uint8_t* area = Scratch(self, rects_at + 16 * records + 32);
  if (area == nullptr) return -1;
  call.logits = reinterpret_cast<float*>(area + logits_at);
  float* bins = reinterpret_cast<float*>(area + bins_at);
  float* class_plane = reinterpret_cast<float*>(area + plane_at);
  float* slots = reinterpret_cast<float*>(area + slots_at);
  auto* candidates = reinterpret_cast<yolo_candidate*>(area + records_at);
  float* rects = reinterpret_cast<float*>(area + rects_at);
  call.lowest = MakeLogits(call.thresh, call.classes, call.logits);

  if (!PrepareRows(layer_data, layer_num, result, setup)) return -1;
  for (int i = 0; i < layer_num; ++i) call.layers[i] = FloatLayerOf(layer_data[i]);
  const bool skip = SuppressionSkipped(config->nms_all, call.nms_class, call.classes);

  const int step = config->batch_group_size > 0 ? config->batch_group_size : setup.range_length;
  const int range_end = setup.range_start + setup.range_length;
  int total = 0;
  for (int first = setup.range_start; first < range_end && step > 0; first += step) {
    const int end = std::min(first + step, range_end);
    // Rows are appended behind those of earlier windows. maxObjectNum limits each window by
    // itself, while the rows left in the result limit the total; when none are left, the selector
    // ignores what it is offered.
    const RowSink sink{setup.rows + setup.row_step * total,
                       setup.row_step,
                       std::min(config->maxObjectNum, setup.result_rows - total),
                       layer_data,
                       0,
                       config->proc_type};
    // Only the configuration and version are filled in, which is all CorrectLetterbox reads.
    Decoder geometry;
    geometry.config = config;
    geometry.proc = config->proc_type;
    if (v10) {
      yolo_candidate* pre = candidates;
      yolo_candidate* list = candidates + config->maxObjectNum;
      const int count = YoloV10Candidates(call, first, end, pre, list, bins);
      if (count == 0) continue;
      // YoloV10 goes straight from here to the rows; no overlap suppression is run for it.
      CorrectLetterbox(geometry, list, count);
      total += WriteSingleRows(sink, list, count);
      continue;
    }
    const int count = YoloV8Candidates(call, first, end, candidates, slots, class_plane, bins);
    if (count == 0) continue;
    CorrectLetterbox(geometry, candidates, count);
    if (call.multi) {
      if (!skip)
        SuppressMulti(candidates, count, call.nms_class, call.classes, config->nms_all, 0,
                      config->proc_type);
      total += WriteMultiRows(sink, candidates, count, call.classes);
    } else {
      if (!skip)
        SuppressSingle(candidates, count, call.nms_class, call.classes, config->nms_all, 0,
                       config->proc_type, rects);
      total += WriteSingleRows(sink, candidates, count);
    }
  }
  FinishWithoutUserValues(result, setup, total);
  return 0;
}

bool PicoParametersAccepted(const qvivs_alg_utils_yolopost_config_tag& config) {
  const int proc = config.proc_type;
  if (proc != QVIVS_ALG_UTILS_YOLOPOST_YoloV3 && proc != QVIVS_ALG_UTILS_YOLOPOST_YoloV4 &&
      proc != QVIVS_ALG_UTILS_YOLOPOST_YoloV5 && proc != QVIVS_ALG_UTILS_YOLOPOST_YoloV7 &&
      proc != QVIVS_ALG_UTILS_YOLOPOST_YoloV8) {
    LogIn("pico_param_check", "pico yolo proc_type:%d not supported\n", proc);
    return false;
  }
  if (proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV5 &&
      config.activate_type != QVIVS_ALG_UTILS_YOLOPOST_ACT_SMOOTH_LOGISTIC) {
    LogIn("pico_param_check", "pico yolov5 not support activation type:%d\n",
          static_cast<int>(config.activate_type));
    return false;
  }
  return true;
}

// A count or class read as a float, truncated; NaN, infinities and values
// outside the int range count as `otherwise`.
int64_t TruncatedOr(float value, int64_t otherwise) {
  // Written as a negated range so that NaN falls out as well. 3.9 becomes 3, and 3e9 becomes the
  // fallback, where a direct cast to int would be undefined.
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return otherwise;
  return static_cast<int64_t>(value);
}

int PicoProcess(IAlgUtils& self, const qvivs_alg_utils_yolopost_config_tag* config,
                void* const* layer_data, int layer_num, void* result) {
  if (!PicoParametersAccepted(*config)) return -1;
  // Two 32F layers, the box table with its six rows: anything else would
  // be read past.
  if (layer_num < 2) return -1;
  for (int i = 0; i < layer_num; ++i)
    if (QVOP_Matrix_Type(layer_data[i]) != QVOP_MATRIX_32F) return -1;
  if (QVOP_Matrix_Size(layer_data[1], 2) < 6) return -1;
  CallSetup setup;
  if (!PrepareRows(layer_data, layer_num, result, setup)) return -1;
  const FloatLayer counts = FloatLayerOf(layer_data[0]);
  const FloatLayer table = FloatLayerOf(layer_data[1]);
  const int b = config->batch_start;
  int64_t n = 0;
  // The counts along the last dimension are added up, negative or unusable ones as 0, and the sum
  // is cut to the columns the table really has. Counts 3, -1 and 2 give 5.
  for (int k = 0; k < counts.sizes[3]; ++k)
    n += std::max<int64_t>(TruncatedOr(counts.At(b, 0, 0, k), 0), 0);
  n = std::min<int64_t>(n, table.sizes[3]);
  uint8_t* area =
      n > 0 ? Scratch(self, sizeof(yolo_candidate) * static_cast<uint64_t>(n) + 32) : nullptr;
  int kept = 0;
  if (area != nullptr) {
    auto* candidates = reinterpret_cast<yolo_candidate*>(area);
    const float nw = static_cast<float>(config->net_width);
    const float nh = static_cast<float>(config->net_height);
    for (int64_t j = 0; j < n; ++j) {
      const int col = static_cast<int>(j);
      // Each column of the table is one finished box: rows 0 to 3 hold the corners in network
      // pixels, row 4 the score and row 5 the class.
      const float score = table.At(b, 0, 4, col);
      if (!(score > 0.0f)) continue;
      const float x1 = table.At(b, 0, 0, col);
      const float y1 = table.At(b, 0, 1, col);
      const float x2 = table.At(b, 0, 2, col);
      const float y2 = table.At(b, 0, 3, col);
      yolo_candidate c = NewCandidate(b, 0, 0, col);
      c.vals[0] = (x1 + x2) * 0.5f / nw;
      c.vals[1] = (y1 + y2) * 0.5f / nh;
      // Sizes stay in network pixels until the letterbox step divides them.
      c.vals[4] = x2 - x1;
      c.vals[5] = y2 - y1;
      c.score = score;
      const int64_t cls = TruncatedOr(table.At(b, 0, 5, col), -1);
      // A class that does not fit 16 bits is stored as -1 instead of wrapping to some other class.
      c.class_id = static_cast<int16_t>(cls >= -32768 && cls <= 32767 ? cls : -1);
      candidates[kept++] = c;
    }
    Decoder geometry;
    geometry.config = config;
    geometry.proc = config->proc_type;
    CorrectLetterbox(geometry, candidates, kept);
    RowSink sink{
        setup.rows, setup.row_step,   std::min(config->maxObjectNum, setup.result_rows), layer_data,
        0,          config->proc_type};
    // The column number is an index into the table, not a grid cell, so the rows are written
    // without layer, cell and anchor.
    sink.position_words = false;
    kept = WriteSingleRows(sink, candidates, kept);
  } else if (n > 0) {
    // Boxes were expected but no scratch memory was to be had, so the call fails with no active
    // rows. A table with no boxes is not an error and ends with 0 rows and success.
    QVOP_Matrix_SetActiveRange(result, 0, 0, 0);
    return -1;
  }
  FinishWithoutUserValues(result, setup, kept);
  return 0;
}

}  // namespace yolo_decode

}  // namespace yolo

void yolo::Exp4(const float in[4], float out[4]) {
  // The exponential is split as e^x = 2^n * e^r with r within about half of ln 2 from 0, where a
  // short polynomial is accurate. For x = 1, n is 1 and r about 0.307; e^r is about 1.359, and
  // doubling it gives 2.718.
  constexpr float kHigh = 88.3762626647949f;
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kLn2High = 0.693359375f;
  constexpr float kLn2Low = -2.12194440e-4f;
  constexpr float kP[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                           4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
  for (int lane = 0; lane < 4; ++lane) {
    // Returned early because converting a NaN to an integer for the scaling step is undefined.
    if (std::isnan(in[lane])) {
      out[lane] = in[lane];
      continue;
    }
    // Inputs beyond the limit are treated as the limit, so very negative values give a tiny
    // positive number instead of 0.
    float x = std::min(std::max(in[lane], -kHigh), kHigh);
    const float n = floorf(x * kLog2e + 0.5f);
    // ln 2 is taken off in two parts. The first is short enough for n times it to be exact, and
    // the second, which is negative, corrects the rest, so little precision is lost.
    x = x - n * kLn2High - n * kLn2Low;
    float y = kP[0];
    for (int k = 1; k < 6; ++k) y = y * x + kP[k];
    y = y * (x * x) + x + 1.0f;
    // n lies in -127..128 after the clamp; y < 1 keeps 2^128 y finite.
    out[lane] = ldexpf(y, static_cast<int>(n));
  }
}

int32_t YoloPostProcess_c(IAlgUtils& self, const qvivs_alg_utils_yolopost_config_tag* config,
                          void* const* layer_data, const void* const* layer_bias,
                          uint32_t layer_num, const uint32_t* numboxes, void* result) {
  using namespace yolo;
  using namespace yolo::yolo_decode;
  // The anchor and layer arrays have fixed length, so the count is checked before anything is
  // indexed by it.
  if (layer_num > kMaxYoloLayers) {
    LogError("layer_num = %d > MAX_YOLO_LAYER_NUM = %d ,is not supported.\n",
             static_cast<int>(layer_num), static_cast<int>(kMaxYoloLayers));
    return -1;
  }
  const bool matrix_inputs = config->input_form == QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
  const float* anchors[kMaxYoloLayers] = {};
  for (uint32_t i = 0; i < layer_num; ++i) {
    // In matrix form each entry is a handle whose data must be fetched; otherwise it already is
    // the anchor array. A null one fails the call for every version, also for those that decode
    // without anchors.
    anchors[i] =
        static_cast<const float*>(matrix_inputs ? HostDataOf(layer_bias[i]) : layer_bias[i]);
    if (anchors[i] == nullptr) {
      LogError("layer_bias %d is NULL\n", static_cast<int>(i));
      return -1;
    }
  }
  if (config->input_form == 1)
    return PicoProcess(self, config, layer_data, static_cast<int>(layer_num), result);
  static const int kNchw[4] = {0, 1, 2, 3};
  static const int kNhwc[4] = {0, 2, 3, 1};
  // Taken from the first layer and applied to all. 0 stands for an order that is neither NCHW nor
  // NHWC and is refused later by whichever path runs.
  int data_order = 0;
  if (QVOP_Matrix_CheckStorageOrder(layer_data[0], kNchw) == 1)
    data_order = 1;
  else if (QVOP_Matrix_CheckStorageOrder(layer_data[0], kNhwc) == 1)
    data_order = 2;
  if (config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV8 ||
      config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV10)
    return AnchorFreeProcess(self, config, layer_data, static_cast<int>(layer_num), numboxes,
                             result, data_order);

  Decoder d;
  d.config = config;
  d.layer_num = static_cast<int>(layer_num);
  d.classes = config->classes;
  d.proc = config->proc_type;
  d.angle_bins = d.proc == QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180 ? kAngleBins : 0;
  // The angle bins take the place of the user channels. With 4 coordinates, 80 classes and no user
  // channels a block has 85 channels, so 3 anchors fill 255.
  d.block = config->coords + 1 + d.classes +
            (d.angle_bins == kAngleBins ? kAngleBins : config->user_data_chn_num);

  // Positions of one window over all layers: the scratch holds a candidate
  // for each.
  const int batch = QVOP_Matrix_Size(layer_data[0], 0);
  const int window = config->batch_group_size > 0 && config->batch_group_size < batch
                         ? config->batch_group_size
                         : batch;
  uint64_t positions = 0;
  // Every anchor of every cell could pass, so each gets room. Grids of 80, 40 and 20 squared with
  // 3 anchors make 8400 * 3 = 25200 positions per batch entry.
  for (uint32_t i = 0; i < layer_num; ++i)
    positions += static_cast<uint64_t>(std::max(QVOP_Matrix_Size(layer_data[i], 2), 0)) *
                 static_cast<uint64_t>(std::max(QVOP_Matrix_Size(layer_data[i], 3), 0)) *
                 static_cast<uint64_t>(std::max(window, 0)) * numboxes[i];
  const ScratchPlan plan = PlanScratch(positions, d.classes, d.layer_num);
  AlgUtilsACCUnit& unit = UnitOf(self);
  if (plan.total > UINT32_MAX || update_qvop_buffer(unit, static_cast<uint32_t>(plan.total)) != 0)
    return -1;
  void* scratch = unit.scratch_buffer();
  QVOP_Buffer_Discard(scratch);
  QVOP_Buffer_ReadWrite(scratch);
  auto* area = static_cast<uint8_t*>(QVOP_Buffer_Ptr(scratch));
  if (area == nullptr) return -1;
  d.logits = reinterpret_cast<float*>(area + plan.logits);
  d.slots = reinterpret_cast<float*>(area + plan.slots);
  d.candidates = reinterpret_cast<yolo_candidate*>(area + plan.candidates);
  d.rects = reinterpret_cast<float*>(area + plan.rects);
  d.capacity = static_cast<int64_t>(positions);

  int range_start = 0;
  int range_length = 0;
  QVOP_Matrix_GetActiveRange(layer_data[0], 0, &range_start, &range_length);
  if (config->batch_current != 0) {
    range_start = config->batch_start;
    range_length = config->batch_current;
  }

  d.thresh = config->thresh;
  d.nms_class = config->nms_thresh;
  if (matrix_inputs) {
    d.thresh = static_cast<const float*>(HostDataOf(config->thresh));
    if (d.thresh == nullptr) {
      LogError("thresh is NULL\n", 0);
      return -1;
    }
    if (config->nms_thresh != nullptr) {
      d.nms_class = static_cast<const float*>(HostDataOf(config->nms_thresh));
      if (d.nms_class == nullptr) {
        LogError("nms_class is NULL\n", 0);
        return -1;
      }
    }
  }
  // Several classes per box need more than one class and per-class thresholds; otherwise each box
  // keeps only its best class even if multi_objects is set.
  d.multi = config->multi_objects != 0 && d.classes > 1 && d.nms_class != nullptr;

  // The lowest class threshold also serves as the objectness prefilter. The final score does not
  // exceed the objectness, so a position at or below this value cannot pass for any class.
  float lowest = std::numeric_limits<float>::infinity();
  for (int k = 0; k < d.classes; ++k) {
    const float t = d.thresh[k];
    d.logits[k] = t <= 0.0f ? -kLogitNever : (t >= 1.0f ? kLogitNever : logf(t / (1.0f - t)));
    if (d.logits[k] < lowest) lowest = d.logits[k];
  }

  for (uint32_t i = 0; i < layer_num; ++i) {
    void* matrix = layer_data[i];
    QVOP_Matrix_Read(matrix);
    Layer& layer = d.layers[i];
    const int origin[5] = {0, 0, 0, 0, 0};
    layer.base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(matrix, origin));
    for (int k = 0; k < 4; ++k) {
      layer.sizes[k] = QVOP_Matrix_Size(matrix, k);
      layer.steps[k] = QVOP_Matrix_Stepi(matrix, k);
    }
    layer.type = QVOP_Matrix_Type(matrix);
    // A layer without host data is marked unsupported, so it is logged and skipped and no value is
    // read through the null base.
    layer.kind = layer.base == nullptr ? ElementKind::kUnsupported : KindOf(layer.type);
    layer.scale = ScaleOf(matrix, layer.type, layer.kind);
    layer.anchors_per_cell = static_cast<int>(numboxes[i]);
    layer.anchors = anchors[i];
    // Has to follow the kind and scale, from which the integer threshold is computed.
    SetPrefilter(layer, lowest);
  }

  const int result_rows = QVOP_Matrix_Size(result, 0);
  QVOP_Matrix_SetActiveRange(result, 0, 0, result_rows);
  QVOP_Matrix_Discard(result);
  QVOP_Matrix_Write(result);
  auto* rows = static_cast<uint8_t*>(QVOP_Matrix_Ptr(result, 0, 0));
  const ptrdiff_t row_step = QVOP_Matrix_Step(result);
  if (rows == nullptr || row_step <= 0) {
    QVOP_Matrix_SetActiveRange(result, 0, 0, 0);
    return -1;
  }

  bool skip_suppression = fabs(static_cast<double>(config->nms_all) - 1.0) < 1e-6;
  if (skip_suppression && d.nms_class != nullptr)
    for (int k = 0; k < d.classes; ++k)
      if (!(d.nms_class[k] >= 0.999f)) skip_suppression = false;

  yolo_fast_path::FastCall fast;
  if (config->opt_mode == 1) {
    // The slot numbering needs a known storage order, so this mode fails the whole call where the
    // normal path would skip layer by layer.
    if (data_order != 1 && data_order != 2) {
      LogError("not support data_order:%d\n", 0);
      QVOP_Matrix_SetActiveRange(result, 0, 0, 0);
      return -1;
    }
    fast.d = &d;
    // The mask lies behind the rectangles of four floats per position, in the byte per position
    // that PlanScratch adds to the total.
    fast.mask = area + plan.rects + 4 * sizeof(float) * positions;
  }

  // Without a group size the whole range is one window. A step of 0 ends the loop at once instead
  // of repeating the same window.
  const int step = config->batch_group_size > 0 ? config->batch_group_size : range_length;
  const int range_end = range_start + range_length;
  int total = 0;
  for (int first = range_start; first < range_end && step > 0; first += step) {
    const int end = std::min(first + step, range_end);
    const RowSink sink{rows + row_step * total,
                       row_step,
                       std::min(config->maxObjectNum, result_rows - total),
                       layer_data,
                       d.angle_bins,
                       d.proc};
    total += config->opt_mode == 1
                 ? yolo_fast_path::FastWindow(fast, first, end, data_order, sink, skip_suppression)
                 : DecodeWindow(d, first, end, data_order, sink, skip_suppression);
  }
  // Needs the finished rows, because it finds each user value through the layer, cell, anchor and
  // batch words stored there.
  WriteUserValues(d, rows, row_step, total);
  // The active range tells the caller how many rows hold results; the rows behind it were
  // discarded and have no defined content.
  QVOP_Matrix_SetActiveRange(result, 0, 0, total);
  return 0;
}

}  // namespace algutils
