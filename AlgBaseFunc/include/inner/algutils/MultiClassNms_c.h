// The plain unit's multi-class non-maximum suppression over a batch of
// boxes with per-class scores. Stateless: working lists live for one call.
#pragma once

#include <stdint.h>

#include <vector>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace algutils {

// The kept boxes of one image, by class (entry c for class c).
using NmsClassMap = std::vector<std::vector<int32_t>>;

// One class of one image (general path): boxes N x 4 floats, scores N.
// Candidates are the boxes scoring above score_thresh, best first (equal
// scores in ascending box order), cut to top_k when that is not negative;
// a candidate is suppressed by a kept box of intersection over union above
// the threshold, which starts at nms_thresh and, while eta < 1 and it is
// above 0.5, is multiplied by eta after each kept box. The kept indexes,
// best first.
std::vector<int32_t> class_nms(const float* boxes, int32_t boxes_count, const float* scores,
                               int32_t top_k, float score_thresh, float nms_thresh, float eta,
                               int32_t normalized);

// One image (general path): class_nms for each of `classes` classes but
// background_label, then, when keep_top_k is not negative and fewer, the
// keep_top_k best over all classes. Fills `kept` and returns its count.
int32_t batch_nms(const float* scores, const float* boxes, int32_t classes, int32_t boxes_count,
                  const qvivs_alg_utils_multiclass_nms_param_tag& param, NmsClassMap* kept);

// src[0] boxes B x N x 4, src[1] scores B x K x N (32F, dense); dst
// detection rows {class, score, x1, y1, x2, y2}; index (when asked for)
// b x N + i per row. Rows of an image are by class (general path) or by
// descending score (direct path: no index and eta >= 1). 0; -1 after a
// warning for boxes without four coordinates, or (general path) for scores
// whose third dimension is not wholly active, or when data cannot be had;
// -2 (logged) when the detections are not a 32F matrix of six or more
// columns, the boxes hold fewer images than the scores, or the rows or
// indexes would not fit: the general path writes nothing then, the direct
// path stops before the first row that does not fit.
int32_t Multiclass_Nms_c(IAlgUtils& self, void* const* src, void* dst, void* index,
                         const qvivs_alg_utils_multiclass_nms_param_tag* multiclass_param);

}  // namespace algutils
