// YOLO post-processing of the plain unit (see YoloPostProc_c.h).
#include "algutils/YoloPostProc_c.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "algutils/YoloRotatedBox_c.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"

namespace algutils {
namespace yolo {

namespace yolo_select {

bool IsPolygon(int proc_type) { return proc_type == QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly; }

RotatedBox RotatedOf(const yolo_candidate& c) {
  return RotatedBox{c.vals[0], c.vals[1], c.vals[4], c.vals[5], c.vals[2]};
}

float AxisAlignedIoU(const yolo_candidate& a, const yolo_candidate& b) {
  const float wa = a.vals[4];
  const float ha = a.vals[5];
  const float wb = b.vals[4];
  const float hb = b.vals[5];
  const float ow = fmaf(wa + wb, 0.5f, -fabsf(a.vals[0] - b.vals[0]));
  if (ow <= 0.0f) return 0.0f;
  const float oh = fmaf(ha + hb, 0.5f, -fabsf(a.vals[1] - b.vals[1]));
  if (oh <= 0.0f) return 0.0f;
  const float intersection = std::min(std::min(ow, wa), wb) * std::min(std::min(oh, ha), hb);
  return intersection / (wa * ha + wb * hb - intersection);
}

bool RectsApart(const float* a, const float* b) {
  return a[0] >= b[1] || a[1] <= b[0] || a[2] >= b[3] || a[3] <= b[2];
}

// The lowest threshold at which any pair can conflict.
float LowestThreshold(const float* nms_class, int classes, float nms_all) {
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

void KillCandidate(yolo_candidate& c) {
  c.score = 0.0f;
  c.live_classes = 0;
}

// Per-class conflicts of two overlapping boxes: the lower slot of each
// conflicting class dies (j's on equal slots).
void SuppressClasses(yolo_candidate& i, yolo_candidate& j, const float* nms_class, int classes,
                     float iou) {
  for (int k = 0; k < classes; ++k) {
    if (!(iou > nms_class[k])) continue;
    float& si = i.class_scores[k];
    float& sj = j.class_scores[k];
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
  const int per_row = col_step > 0 ? row_step / col_step : 0;
  return row * per_row + col;
}

float RowScore(const RowSink& sink, int index) {
  const uint8_t* row = sink.rows + sink.row_step * index;
  return IsPolygon(sink.proc_type)
             ? reinterpret_cast<const qvivs_alg_utils_yolopost_poly_result_t*>(row)->score
             : reinterpret_cast<const qvivs_alg_utils_yolopost_result_t*>(row)->score;
}

// Writes the record words of one row; reserved words and user_data_offset
// are left to the caller.
void WriteRow(const RowSink& sink, int index, const yolo_candidate& c, float score, int class_id) {
  uint8_t* row = sink.rows + sink.row_step * index;
  const int32_t cell = CellId(sink.layer_data[c.layer_id], c.row, c.col);
  if (IsPolygon(sink.proc_type)) {
    auto* out = reinterpret_cast<qvivs_alg_utils_yolopost_poly_result_t*>(row);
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
  explicit RowSelector(const RowSink& sink) : sink_(sink) {}

  void Offer(const yolo_candidate& c, float score, int class_id) {
    if (sink_.max_rows <= 0) return;
    if (written_ < sink_.max_rows) {
      WriteRow(sink_, written_++, c, score, class_id);
      if (written_ == sink_.max_rows) FindLowest();
      return;
    }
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

}  // namespace yolo_select

int CompactCandidates(yolo_candidate* candidates, int count, int classes) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (!(candidates[i].score > 0.0f)) continue;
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

float CandidateOverlap(const yolo_candidate& a, const yolo_candidate& b, int angle_bins,
                       int proc_type) {
  if (yolo_select::IsPolygon(proc_type)) return QuadIoU(a.vals, b.vals);
  if (angle_bins == kAngleBins)
    return RotatedIoU(yolo_select::RotatedOf(a), yolo_select::RotatedOf(b));
  return yolo_select::AxisAlignedIoU(a, b);
}

void CandidateBoundingRect(const yolo_candidate& c, int angle_bins, int proc_type, float rect[4]) {
  if (yolo_select::IsPolygon(proc_type)) {
    rect[0] = rect[1] = c.vals[0];
    rect[2] = rect[3] = c.vals[1];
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
  for (int i = 0; i < count; ++i)
    CandidateBoundingRect(candidates[i], angle_bins, proc_type, rects + 4 * i);
  const float low = LowestThreshold(nms_class, classes, nms_all);
  for (int i = 0; i < count; ++i) {
    yolo_candidate& a = candidates[i];
    for (int j = i + 1; j < count && a.score != 0.0f; ++j) {
      yolo_candidate& b = candidates[j];
      if (b.score == 0.0f || RectsApart(rects + 4 * i, rects + 4 * j)) continue;
      const float iou = CandidateOverlap(a, b, angle_bins, proc_type);
      if (!(iou > low)) continue;
      const bool same_class_conflict = nms_class != nullptr && a.class_id == b.class_id &&
                                       a.class_id >= 0 && a.class_id < classes &&
                                       iou > nms_class[a.class_id];
      if (!(iou > nms_all) && !same_class_conflict) continue;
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
  if (!(nms_all < 1.0f)) return;
  for (int i = 0; i < count; ++i) {
    yolo_candidate& c = candidates[i];
    if (c.live_classes <= 1) continue;
    // The best class may itself have lost to a neighbour; the box then
    // keeps its best surviving class rather than none.
    int keep = c.class_id;
    if (!(c.class_scores[keep] > 0.0f)) {
      keep = BestSlot(c.class_scores, classes);
      c.class_id = static_cast<int16_t>(keep);
      c.score = c.class_scores[keep];
    }
    for (int k = 0; k < classes; ++k)
      if (k != keep) c.class_scores[k] = 0.0f;
    c.live_classes = 1;
  }
}

int WriteSingleRows(const RowSink& sink, const yolo_candidate* candidates, int count) {
  yolo_select::RowSelector selector(sink);
  for (int i = 0; i < count; ++i) {
    const yolo_candidate& c = candidates[i];
    if (c.score > 0.0f) selector.Offer(c, c.score, c.class_id);
  }
  return selector.written();
}

int WriteMultiRows(const RowSink& sink, const yolo_candidate* candidates, int count, int classes) {
  yolo_select::RowSelector selector(sink);
  for (int i = 0; i < count; ++i) {
    const yolo_candidate& c = candidates[i];
    if (!(c.score > 0.0f) || c.live_classes <= 0) continue;
    for (int k = 0; k < classes; ++k)
      if (c.class_scores[k] > 0.0f) selector.Offer(c, c.class_scores[k], k);
  }
  return selector.written();
}

}  // namespace yolo
}  // namespace algutils
