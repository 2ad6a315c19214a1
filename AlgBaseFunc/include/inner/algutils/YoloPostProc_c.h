// YOLO post-processing of the plain unit: the working record of one
// candidate, and the box selection that turns the decoded candidates of a
// batch window into result rows (compaction, overlap, the two
// suppressions, the two row writers). Everything works in place on the
// caller's scratch and rows; one call at a time per scratch.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace algutils {

// The plain unit's YoloPostProcess: decodes the layers window by window
// into at most maxObjectNum rows each, suppresses, writes the rows and
// their user values and sets the result's active rows to those written.
// Assumes the public checks passed. -1 (logged under "YoloPostProcess")
// for more than 10 layers, for missing host data of matrix-given anchors
// or thresholds, or when the scratch cannot be had, with nothing written;
// layers of an unreadable element type or order are logged and skipped.
// Uses the unit's scratch buffer: one call at a time per unit.
int32_t YoloPostProcess_c(IAlgUtils& self, const qvivs_alg_utils_yolopost_config_tag* config,
                          void* const* layer_data, const void* const* layer_bias,
                          uint32_t layer_num, const uint32_t* numboxes, void* result);

// One candidate in scratch. vals: cx, cy at 0, 1 and w, h at 4, 5; the
// Gaussian uncertainties at 2, 3, 6, 7; the angle bin at 2 for rotated
// boxes; the corners x0, y0 .. x3, y3 for polygons. score 0 means rejected
// or suppressed. class_scores points at this candidate's `classes` slots.
struct yolo_candidate {
  float vals[8];
  float score;
  float* class_scores;
  int16_t live_classes;  // multi-object mode: classes still kept
  int16_t class_id;      // best class, -1 when rejected
  int16_t batch_id;
  int16_t layer_id;
  int16_t anchor_id;
  int16_t col;
  int16_t row;
};
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(yolo_candidate) == 56, "yolo_candidate layout of the target");
#endif

namespace yolo {

// Rotation bins of YoloV5_Rot180 (the A of the selection calls; 0 for
// every other version).
constexpr int kAngleBins = 180;

// Moves every candidate whose score is above 0, in order, to the front;
// each keeps its own class-slot pointer and receives the mover's `classes`
// slots. Returns the number kept.
int CompactCandidates(yolo_candidate* candidates, int count, int classes);

// Intersection over union of two decoded candidates: quadrilaterals for
// Yolo_Poly, rotated boxes when angle_bins is 180, else axis-aligned boxes
// by centre and size.
float CandidateOverlap(const yolo_candidate& a, const yolo_candidate& b, int angle_bins,
                       int proc_type);

// Bounding rectangle (x min, x max, y min, y max) of a candidate's box.
void CandidateBoundingRect(const yolo_candidate& c, int angle_bins, int proc_type, float rect[4]);

// One class per box, in decoding order without sorting: the lower score of
// a conflicting pair becomes 0 (the earlier box wins ties). `rects` holds
// 4 floats per candidate of scratch. nms_class may be null.
void SuppressSingle(yolo_candidate* candidates, int count, const float* nms_class, int classes,
                    float nms_all, int angle_bins, int proc_type, float* rects);

// Several classes per box: sets class_id and score to the best slot, then
// clears losing boxes or losing class slots (live_classes follows).
void SuppressMulti(yolo_candidate* candidates, int count, const float* nms_class, int classes,
                   float nms_all, int angle_bins, int proc_type);

// Where and how rows are written: `rows` points at the first row of the
// window, rows are `row_step` bytes apart, at most `max_rows` of them.
struct RowSink {
  uint8_t* rows;
  ptrdiff_t row_step;
  int max_rows;
  void* const* layer_data;  // for each candidate layer's steps (cell_id)
  int angle_bins;
  int proc_type;
  // The pre-decoded protocol leaves layer_id, cell_id, anchor_id and angle
  // unwritten.
  bool position_words = true;
};

// One row per candidate whose score is above 0, keeping the best max_rows
// (a full table replaces its first lowest row, only by a strictly greater
// score). Returns the rows written.
int WriteSingleRows(const RowSink& sink, const yolo_candidate* candidates, int count);

// One row per live class slot above 0 of every live candidate, in class
// order, under the same rule. Returns the rows written.
int WriteMultiRows(const RowSink& sink, const yolo_candidate* candidates, int count, int classes);

// e^x of four lanes at once by the polynomial method: x clamped to
// +-88.3762626647949, 2^n scaling and a degree-5 polynomial; relative error
// about 1e-7, exactly 1 at 0, finite for every input (NaN stays NaN).
void Exp4(const float in[4], float out[4]);

}  // namespace yolo
}  // namespace algutils
