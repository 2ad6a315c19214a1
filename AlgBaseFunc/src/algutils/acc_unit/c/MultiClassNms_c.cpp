// Multi-class non-maximum suppression of the plain unit (see
// MultiClassNms_c.h).
#include "algutils/MultiClassNms_c.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "alg_module_log.h"
#include "qvop_matrix.h"

namespace algutils {

namespace nms_plain {

const char kNmsFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/MultiClassNms_c";

// The file name is qualified from the global namespace, so the macro resolves it from whichever
// scope it is expanded in.
#define NMS_PLAIN_LOG(level, ...)                                                           \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, level, ::algutils::nms_plain::kNmsFile, "Multiclass_Nms", \
             __VA_ARGS__)

// A sort key that keeps a NaN score from breaking the ordering: it ranks
// with -inf.
inline float Rank(float score) { return isnan(score) ? -INFINITY : score; }

struct Scored {
  float score;
  int32_t index;
};

// Best first; equal scores in ascending box order.
inline bool Better(const Scored& a, const Scored& b) {
  // Both scores go through Rank before any comparison. A raw NaN would compare as neither above
  // nor below every score, which breaks the strict weak ordering that std::sort and
  // std::partial_sort need. Two NaN scores both rank -inf and fall through to the index.
  const float ra = Rank(a.score), rb = Rank(b.score);
  return ra > rb || (ra == rb && a.index < b.index);
}

// Corners are x0, y0, x1, y1. With d = 0 the coordinates are continuous; with d = 1 they are
// inclusive pixel positions. The box 0, 0, 9, 9 has area 81 in the first case and 100 in the
// second.
inline float Area(const float* box, float d) {
  return (box[2] - box[0] + d) * (box[3] - box[1] + d);
}

// The corner test comes before the product because two negative sides would multiply to a positive
// area: 4, 4, 0, 0 with d = 0 would give (-4) * (-4) = 16, and gives 0 here. Used by class_nms;
// DirectPath takes Area unclamped.
inline float ClampedArea(const float* box, float d) {
  return box[2] < box[0] || box[3] < box[1] ? 0.0f : Area(box, d);
}

// The intersection of two boxes, 0 when they are apart.
inline float Intersection(const float* k, const float* c, float d) {
  // Boxes that share just an edge are not apart. If one ends at x = 10 and the other starts there,
  // the common width is 0 with d = 0 but 1 with d = 1.
  if (k[0] > c[2] || k[2] < c[0] || k[1] > c[3] || k[3] < c[1]) return 0.0f;
  return (std::min(k[2], c[2]) - std::max(k[0], c[0]) + d) *
         (std::min(k[3], c[3]) - std::max(k[1], c[1]) + d);
}

// Candidates above the threshold, best first, at most `limit` (negative:
// all).
void SelectCandidates(const float* scores, int32_t count, float score_thresh, int32_t limit,
                      std::vector<Scored>* out) {
  out->clear();
  // The test is strict, so a score equal to the threshold is dropped, and so is a NaN, which
  // compares false. The index is stored because sorting loses the box position.
  for (int32_t i = 0; i < count; ++i)
    if (scores[i] > score_thresh) out->push_back({scores[i], i});
  // Sorting just the first `limit` entries is enough, as the rest are cut off. Better breaks ties
  // by index, so the cut picks the same boxes although neither sort is stable.
  if (limit >= 0 && static_cast<size_t>(limit) < out->size()) {
    std::partial_sort(out->begin(), out->begin() + limit, out->end(), &Better);
    out->resize(static_cast<size_t>(limit));
  } else {
    std::sort(out->begin(), out->end(), &Better);
  }
}

// ---- Direct path ----------------------------------------------------------

struct Detection {
  float score;
  int32_t label;
  // Points into the caller's box array, not owned; the array must outlive the lists built from it.
  const float* box;
};

inline bool BetterDetection(const Detection& a, const Detection& b) {
  const float ra = Rank(a.score), rb = Rank(b.score);
  if (ra != rb) return ra > rb;
  if (a.label != b.label) return a.label < b.label;
  // Reached for detections of equal rank and label. Within one image both pointers lie in the same
  // array, so the lower address is the lower box index.
  return a.box < b.box;
}

// Sorts `list` best first, keeping only the `limit` best when that is not
// negative and smaller.
void BestFirst(std::vector<Detection>* list, int32_t limit) {
  if (limit >= 0 && static_cast<size_t>(limit) < list->size()) {
    std::partial_sort(list->begin(), list->begin() + limit, list->end(), &BetterDetection);
    list->resize(static_cast<size_t>(limit));
  } else {
    std::sort(list->begin(), list->end(), &BetterDetection);
  }
}

struct Shape {
  int32_t batch, classes, boxes, active;
};

// Runs suppression per image and class and writes rows of six floats: label, score, then the four
// corners. It has neither a box index output nor eta decay, which is why Multiclass_Nms_c picks it
// just when neither is asked for. Rows of an image come out best first across classes, while
// GeneralPath groups them by class.
int32_t DirectPath(const float* boxes, const float* scores, const Shape& s,
                   const qvivs_alg_utils_multiclass_nms_param_tag& p, float* rows, int64_t capacity,
                   int32_t* written) {
  const float d = p.normalized != 0 ? 0.0f : 1.0f;
  // With a threshold of 0 or below no score is tested at all, so even a score of -1 or NaN becomes
  // a candidate. NaN scores then depend on Rank to sort last.
  const bool every_box = !(p.score_thresh > 0.0f);
  std::vector<Detection> candidates, kept, image;
  int64_t total = 0;
  for (int32_t b = 0; b < s.batch; ++b) {
    image.clear();
    const float* image_boxes = boxes + static_cast<ptrdiff_t>(b) * s.boxes * 4;
    for (int32_t c = 0; c < s.classes; ++c) {
      if (c == p.background_label) continue;
      const float* row = scores + (static_cast<ptrdiff_t>(b) * s.classes + c) * s.boxes;
      candidates.clear();
      // Only the active boxes are scanned, but the offsets above still step by the full s.boxes,
      // since that is the spacing of the data.
      for (int32_t i = 0; i < s.active; ++i)
        if (every_box || row[i] > p.score_thresh)
          candidates.push_back({row[i], c, image_boxes + static_cast<ptrdiff_t>(i) * 4});
      BestFirst(&candidates, p.top_k);
      kept.clear();
      for (const Detection& candidate : candidates) {
        // Candidates arrive best first, and an image keeps at most keep_top_k rows in total, so
        // one class can never contribute more than that.
        if (p.keep_top_k >= 0 && kept.size() >= static_cast<size_t>(p.keep_top_k)) break;
        const float area = Area(candidate.box, d);
        bool suppressed = false;
        for (const Detection& k : kept) {
          const float inter = Intersection(k.box, candidate.box, d);
          // Boxes without overlap are skipped before the ratio, so they do not suppress each other
          // even under a negative threshold.
          if (inter == 0.0f) continue;
          // Intersection over union. Boxes 0, 0, 10, 10 and 5, 0, 15, 10 give 50 / 150 = 0.33 with
          // d = 0, but 66 / 176 = 0.375 with d = 1, so a threshold of 0.35 suppresses only in the
          // second case.
          if (inter / (area + Area(k.box, d) - inter) > p.nms_thresh) {
            suppressed = true;
            break;
          }
        }
        if (!suppressed) kept.push_back(candidate);
      }
      image.insert(image.end(), kept.begin(), kept.end());
    }
    if (image.empty()) continue;
    // A single class is already sorted and capped by the loop above; several classes were appended
    // one after another and need a common order.
    if (s.classes != 1) BestFirst(&image, p.keep_top_k);
    const size_t count = p.keep_top_k >= 0
                             ? std::min(image.size(), static_cast<size_t>(p.keep_top_k))
                             : image.size();
    for (size_t r = 0; r < count; ++r) {
      // Checked before each row, so the rows written earlier stay valid and `written` tells the
      // caller how many there are.
      if (total >= capacity) {
        *written = static_cast<int32_t>(total);
        return -2;
      }
      float* out = rows + total * 6;
      out[0] = static_cast<float>(image[r].label);
      out[1] = image[r].score;
      memcpy(out + 2, image[r].box, 4 * sizeof(float));
      ++total;
    }
  }
  *written = static_cast<int32_t>(total);
  return 0;
}

// ---- General path ---------------------------------------------------------

int32_t GeneralPath(const float* boxes, const float* scores, const Shape& s,
                    const qvivs_alg_utils_multiclass_nms_param_tag& p, void* dst, void* index) {
  // Suppression runs for the whole batch before anything is written, so a result that does not fit
  // is refused with dst untouched. first_row holds running totals: images keeping 3, 0 and 2 boxes
  // start at rows 0, 3 and 3.
  std::vector<NmsClassMap> maps(static_cast<size_t>(s.batch));
  std::vector<int64_t> first_row(static_cast<size_t>(s.batch));
  int64_t total = 0;
  for (int32_t b = 0; b < s.batch; ++b) {
    first_row[static_cast<size_t>(b)] = total;
    total += batch_nms(scores + static_cast<ptrdiff_t>(b) * s.classes * s.boxes,
                       boxes + static_cast<ptrdiff_t>(b) * s.boxes * 4, s.classes, s.boxes, p,
                       &maps[static_cast<size_t>(b)]);
  }
  const int64_t rows_available = QVOP_Matrix_Size(dst, 0);
  if (total > rows_available) {
    NMS_PLAIN_LOG(ALG_LOG_ERROR, "%d rows do not fit in %d detection rows\n",
                  static_cast<int>(total), static_cast<int>(rows_available));
    return -2;
  }
  const bool with_index = p.output_index != 0;
  if (with_index && total > QVOP_Matrix_Size(index, 0)) {
    NMS_PLAIN_LOG(ALG_LOG_ERROR, "%d rows do not fit in %d index entries\n",
                  static_cast<int>(total), QVOP_Matrix_Size(index, 0));
    return -2;
  }
  QVOP_Matrix_SetActiveRange(dst, 0, 0, static_cast<int>(total));
  if (total == 0) return 0;
  float* rows = static_cast<float*>(QVOP_Matrix_Ptr2(dst, nullptr));
  int32_t* indexes = with_index ? static_cast<int32_t*>(QVOP_Matrix_Ptr2(index, nullptr)) : nullptr;
  if (rows == nullptr || (with_index && indexes == nullptr)) return -1;
  const int64_t pitch = QVOP_Matrix_Size(dst, 1);
  for (int32_t b = 0; b < s.batch; ++b) {
    int64_t r = first_row[static_cast<size_t>(b)];
    const NmsClassMap& map = maps[static_cast<size_t>(b)];
    for (size_t c = 0; c < map.size(); ++c) {
      const float* class_scores =
          scores + (static_cast<ptrdiff_t>(b) * s.classes + static_cast<ptrdiff_t>(c)) * s.boxes;
      for (int32_t i : map[c]) {
        // Rows are spaced by the column count of dst; columns past the sixth are left as they
        // were.
        float* out = rows + r * pitch;
        out[0] = static_cast<float>(c);
        out[1] = class_scores[i];
        memcpy(out + 2, boxes + (static_cast<ptrdiff_t>(b) * s.boxes + i) * 4, 4 * sizeof(float));
        // The index counts boxes through the batch: box 5 of image 2 with 100 boxes per image is
        // 205.
        if (with_index) indexes[r] = b * s.boxes + i;
        ++r;
      }
    }
  }
  return 0;
}

}  // namespace nms_plain

// Greedy suppression for one class; returns the kept box indexes, best first. top_k limits the
// candidates before suppression, so fewer than top_k boxes may remain.
std::vector<int32_t> class_nms(const float* boxes, int32_t boxes_count, const float* scores,
                               int32_t top_k, float score_thresh, float nms_thresh, float eta,
                               int32_t normalized) {
  using namespace nms_plain;
  std::vector<Scored> candidates;
  SelectCandidates(scores, boxes_count, score_thresh, top_k, &candidates);
  const float d = normalized != 0 ? 0.0f : 1.0f;
  std::vector<int32_t> kept;
  float threshold = nms_thresh;
  for (const Scored& candidate : candidates) {
    const float* c = boxes + static_cast<ptrdiff_t>(candidate.index) * 4;
    const float area = ClampedArea(c, d);
    bool suppressed = false;
    for (int32_t k_index : kept) {
      const float* k = boxes + static_cast<ptrdiff_t>(k_index) * 4;
      const float inter = Intersection(k, c, d);
      if (inter == 0.0f) continue;
      // Multiplying by the union instead of dividing keeps a zero union from producing an infinity
      // or NaN.
      if (inter > threshold * (ClampedArea(k, d) + area - inter)) {
        suppressed = true;
        break;
      }
    }
    if (suppressed) continue;
    kept.push_back(candidate.index);
    // Each kept box tightens the threshold for later candidates until it is no longer above 0.5.
    // From 0.7 with eta 0.9 it goes 0.63, 0.567, 0.510, 0.459 and then stays.
    if (eta < 1.0f && threshold > 0.5f) threshold *= eta;
  }
  return kept;
}

int32_t batch_nms(const float* scores, const float* boxes, int32_t classes, int32_t boxes_count,
                  const qvivs_alg_utils_multiclass_nms_param_tag& param, NmsClassMap* kept) {
  using namespace nms_plain;
  // Every class gets a list, the background one staying empty, so a position in `kept` is the
  // class label.
  kept->assign(static_cast<size_t>(classes), {});
  int32_t count = 0;
  for (int32_t c = 0; c < classes; ++c) {
    if (c == param.background_label) continue;
    (*kept)[static_cast<size_t>(c)] =
        class_nms(boxes, boxes_count, scores + static_cast<ptrdiff_t>(c) * boxes_count, param.top_k,
                  param.score_thresh, param.nms_thresh, param.eta, param.normalized);
    count += static_cast<int32_t>((*kept)[static_cast<size_t>(c)].size());
  }
  if (param.keep_top_k < 0 || count <= param.keep_top_k) return count;
  struct Entry {
    float score;
    int32_t label;
    int32_t index;
  };
  std::vector<Entry> all;
  for (int32_t c = 0; c < classes; ++c)
    for (int32_t i : (*kept)[static_cast<size_t>(c)])
      all.push_back({scores[static_cast<ptrdiff_t>(c) * boxes_count + i], c, i});
  // Entries were gathered by ascending class, best first within each, and the stable sort keeps
  // that order for equal scores. With keep_top_k = 3, classes scoring 0.9, 0.4 and 0.8, 0.6 retain
  // one and two boxes.
  std::stable_sort(all.begin(), all.end(),
                   [](const Entry& a, const Entry& b) { return Rank(a.score) > Rank(b.score); });
  all.resize(static_cast<size_t>(param.keep_top_k));
  for (auto& list : *kept) list.clear();
  // Refilling in sorted order leaves each class list best first again.
  for (const Entry& e : all) (*kept)[static_cast<size_t>(e.label)].push_back(e.index);
  return param.keep_top_k;
}

// Takes boxes in src[0] and scores in src[1], laid out as batch, classes, boxes. `index` is
// touched only when output_index is set.
int32_t Multiclass_Nms_c(IAlgUtils& /*self*/, void* const* src, void* dst, void* index,
                         const qvivs_alg_utils_multiclass_nms_param_tag* multiclass_param) {
  using namespace nms_plain;
  const qvivs_alg_utils_multiclass_nms_param_tag& p = *multiclass_param;
  if (QVOP_Matrix_Size(src[0], 2) != 4) {
    NMS_PLAIN_LOG(ALG_LOG_WARNING, "only support box_dim=4");
    return -1;
  }
  Shape s;
  s.batch = QVOP_Matrix_Size(src[1], 0);
  s.classes = QVOP_Matrix_Size(src[1], 1);
  s.boxes = QVOP_Matrix_Size(src[1], 2);
  int active_start = 0, active_length = 0;
  QVOP_Matrix_GetActiveRange(src[1], 2, &active_start, &active_length);
  s.active = active_length;
  if (QVOP_Matrix_Ndims(dst) != 2 || QVOP_Matrix_Type(dst) != QVOP_MATRIX_32F ||
      QVOP_Matrix_Size(dst, 1) < 6) {
    NMS_PLAIN_LOG(ALG_LOG_ERROR, "detections must be 32F rows of at least 6 columns\n");
    return -2;
  }
  if (QVOP_Matrix_Size(src[0], 0) < s.batch) {
    NMS_PLAIN_LOG(ALG_LOG_ERROR, "boxes hold %d images, scores %d\n", QVOP_Matrix_Size(src[0], 0),
                  s.batch);
    return -2;
  }
  const bool direct = p.output_index == 0 && !(p.eta < 1.0f);
  // GeneralPath scans all s.boxes entries, so it accepts only scores whose active length covers
  // the whole dimension.
  if (!direct && s.boxes != active_length) return -1;
  if (QVOP_Matrix_Read(src[0]) != 0 || QVOP_Matrix_Read(src[1]) != 0 ||
      QVOP_Matrix_Write(dst) != 0 || (p.output_index != 0 && QVOP_Matrix_Write(index) != 0))
    return -1;
  const float* boxes = static_cast<const float*>(QVOP_Matrix_Ptr2(src[0], nullptr));
  const float* scores = static_cast<const float*>(QVOP_Matrix_Ptr2(src[1], nullptr));
  if (boxes == nullptr || scores == nullptr) return -1;
  if (!direct) return GeneralPath(boxes, scores, s, p, dst, index);
  float* rows = static_cast<float*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (rows == nullptr) return -1;
  const int64_t capacity =
      static_cast<int64_t>(QVOP_Matrix_Size(dst, 0)) * QVOP_Matrix_Size(dst, 1) / 6;
  int32_t written = 0;
  const int32_t result = DirectPath(boxes, scores, s, p, rows, capacity, &written);
  if (result != 0)
    NMS_PLAIN_LOG(ALG_LOG_ERROR, "detection rows full after %d rows\n", static_cast<int>(written));
  // Set on overflow too, so the active range matches the rows really written.
  QVOP_Matrix_SetActiveRange(dst, 0, 0, written);
  return result;
}

}  // namespace algutils
