// Region proposals of the plain unit (see Proposal_c.h).
#include "algutils/Proposal_c.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/Proposal_common.h"
#include "algutils/algutils_kernels.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace proposal_plain {

// Turns per-cell scores and box offsets into a short list of region proposals per image. For each
// image Proposal_c decodes the candidates into the shared proposals matrix, sorts the best of them
// to the front, suppresses overlapping boxes and appends the survivors to the output. The work
// matrices and flag buffer are reused from image to image, so an image's rows must be copied out
// before the next is decoded.
const char kProposalFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/Proposal_c";

#define PROPOSAL_PLAIN_LOG(...)                                                             \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, ::algutils::proposal_plain::kProposalFile, \
             "Proposal", __VA_ARGS__)

// Floats per row: x1, y1, x2, y2 and score.
constexpr int kRow = 5;

inline float Score(const float* row) { return row[4]; }

inline void SwapRows(float* a, float* b) {
  float t[kRow];
  memcpy(t, a, sizeof(t));
  memcpy(a, b, sizeof(t));
  memcpy(b, t, sizeof(t));
}

// Median of three moved to `lo`: sorted or equal scores then split evenly
// instead of peeling one row per pass.
void PivotToFront(float* rows, int32_t lo, int32_t hi) {
  const int32_t mid = lo + (hi - lo) / 2;
  float* a = rows + lo * kRow;
  float* b = rows + mid * kRow;
  float* c = rows + hi * kRow;
  // The middle value of (a, b, c) by score.
  float* median;
  // The middle row is the median when both comparisons agree. For scores 0.9, 0.5, 0.7 neither
  // test agrees, so the last row is chosen.
  if ((Score(a) >= Score(b)) == (Score(b) >= Score(c)))
    median = b;
  else if ((Score(b) >= Score(a)) == (Score(a) >= Score(c)))
    median = a;
  else
    median = c;
  if (median != a) SwapRows(a, median);
}

// Hoare partition of [lo, hi] around the first row's score, descending;
// both scans stop on equal scores so that runs of equals split in the
// middle. The pivot's final position.
int32_t Partition(float* rows, int32_t lo, int32_t hi) {
  // Copied because the swaps below move rows about.
  const float pivot = Score(rows + lo * kRow);
  int32_t i = lo;
  int32_t j = hi + 1;
  for (;;) {
    do ++i;
    while (i <= hi && Score(rows + i * kRow) > pivot);
    // This scan needs no bound: the pivot in row lo stops it.
    do --j;
    while (Score(rows + j * kRow) < pivot);
    if (i >= j) break;
    SwapRows(rows + i * kRow, rows + j * kRow);
  }
  // Row j is the last one not below the pivot, so swapping puts the pivot in its final place.
  // Scores 5, 3, 8, 5 become 5, 5, 8, 3 and then 8, 5, 5, 3, with position 2 returned.
  SwapRows(rows + lo * kRow, rows + j * kRow);
  return j;
}

// Sorts by descending score, but only as far as needed to put the first limit positions of the
// array in order; later rows stay in no particular order. Both lo and hi are inclusive.
void SortRange(float* rows, int32_t lo, int32_t hi, int32_t limit) {
  while (lo < hi && lo < limit) {
    PivotToFront(rows, lo, hi);
    const int32_t p = Partition(rows, lo, hi);
    // The part after the pivot matters only while it starts inside the limit.
    const bool right_needed = p + 1 < limit;
    // With limit 10 and the pivot at 12, the rows after it cannot reach the first ten and are
    // dropped.
    if (!right_needed) {
      hi = p - 1;
      continue;
    }
    // Recursing into the smaller side and looping on the larger keeps the stack depth logarithmic.
    if (p - lo < hi - p) {
      SortRange(rows, lo, p - 1, limit);
      lo = p + 1;
    } else {
      SortRange(rows, p + 1, hi, limit);
      hi = p - 1;
    }
  }
}

// Intersection over union with inclusive pixel corners, hence the + 1 terms. Boxes (0, 0, 9, 9)
// and (5, 0, 14, 9) share 5 x 10 = 50 of 150 pixels, giving 0.33.
inline float Overlap(const float* a, const float* b) {
  if (a[0] > b[2] || b[0] > a[2] || a[1] > b[3] || b[1] > a[3]) return 0.0f;
  const float iw = std::max(std::min(a[2], b[2]) - std::max(a[0], b[0]) + 1.0f, 0.0f);
  const float ih = std::max(std::min(a[3], b[3]) - std::max(a[1], b[1]) + 1.0f, 0.0f);
  const float inter = iw * ih;
  const float area_a = (a[2] - a[0] + 1.0f) * (a[3] - a[1] + 1.0f);
  const float area_b = (b[2] - b[0] + 1.0f) * (b[3] - b[1] + 1.0f);
  return inter / (area_a + area_b - inter);
}

// A null matrix counts as having no rows, so the size checks can treat it like one that is too
// small.
int32_t RowsOf(void* m) { return m != nullptr ? QVOP_Matrix_Size(m, 0) : 0; }

struct Geometry {
  int32_t images, anchors, height, width;
  int32_t score_offset;  // channel of anchor 0's object score
  int32_t info_len;
};

// Decodes the candidates of image i into `rows` (C rows of five).
void Decode(const ProposalHandle& handle, const Geometry& g, const float* anchors,
            const float* score, const float* delta, const float* info, float* rows) {
  const float ih = info[0], iw = info[1], sh = info[2];
  // A separate width scale is used only when the info row has four values and the last is not
  // negative; otherwise the height scale serves both.
  const float sw = g.info_len == 4 && !(info[3] < 0.0f) ? info[3] : sh;
  const float min_h = static_cast<float>(handle.min_size) * sh;
  const float min_w = static_cast<float>(handle.min_size) * sw;
  // Distance between two channels of the same cell, as the inputs are stored channel by channel.
  const int32_t plane = g.height * g.width;
  const float stride = static_cast<float>(handle.feat_stride);
  for (int32_t h = 0; h < g.height; ++h) {
    for (int32_t w = 0; w < g.width; ++w) {
      const int32_t cell = h * g.width + w;
      for (int32_t a = 0; a < g.anchors; ++a) {
        const float* anchor = anchors + 4 * a;
        // Anchors are relative to cell 0 and shift by the stride: with stride 16, column 3 adds
        // 48.
        const float x1 = anchor[0] + static_cast<float>(w) * stride;
        const float y1 = anchor[1] + static_cast<float>(h) * stride;
        const float x2 = anchor[2] + static_cast<float>(w) * stride;
        const float y2 = anchor[3] + static_cast<float>(h) * stride;
        float width = x2 - x1 + 1.0f;
        float height = y2 - y1 + 1.0f;
        float cx = x1 + 0.5f * width;
        float cy = y1 + 0.5f * height;
        // Each anchor owns four consecutive channels: x shift, y shift, log width and log height.
        const float* d = delta + static_cast<ptrdiff_t>(4 * a) * plane + cell;
        // Shifts are fractions of the anchor's size, so they must be applied before width and
        // height are scaled. With width 16, a shift of 0.5 moves the centre by 8.
        cx = fmaf(d[0], width, cx);
        cy = fmaf(d[plane], height, cy);
        width *= expf(d[2 * plane]);
        height *= expf(d[3 * plane]);
        float* row = rows + static_cast<ptrdiff_t>(cell * g.anchors + a) * kRow;
        // Corners are clipped to the image, and the size test below sees the clipped box.
        row[0] = std::max(std::min(cx - 0.5f * width, iw - 1.0f), 0.0f);
        row[1] = std::max(std::min(cy - 0.5f * height, ih - 1.0f), 0.0f);
        row[2] = std::max(std::min(cx + 0.5f * width, iw - 1.0f), 0.0f);
        row[3] = std::max(std::min(cy + 0.5f * height, ih - 1.0f), 0.0f);
        const bool big = row[2] - row[0] + 1.0f >= min_w && row[3] - row[1] + 1.0f >= min_h;
        const float s = score[static_cast<ptrdiff_t>(g.score_offset + a) * plane + cell];
        // Boxes that are too small keep their row with a score of 0, so the number of rows stays
        // fixed for the sort.
        row[4] = s * (big ? 1.0f : 0.0f);
      }
    }
  }
}

// Suppression over the first `count` ordered rows; the kept positions go
// to `keep`. Their number.
int32_t Suppress(const float* rows, int32_t count, int32_t post, float thresh, uint8_t* flags,
                 int32_t* keep) {
  // The flags still hold the previous image's marks.
  memset(flags, 0, static_cast<size_t>(count));
  int32_t kept = 0;
  for (int32_t i = 0; i < count && kept < post; ++i) {
    if (flags[i] != 0) continue;
    keep[kept++] = i;
    // Once the quota is full, marking further overlaps would be wasted work.
    if (kept == post) break;
    const float* a = rows + static_cast<ptrdiff_t>(i) * kRow;
    for (int32_t j = i + 1; j < count; ++j) {
      // Only an overlap strictly above the threshold suppresses, and the earlier, higher-scored
      // row wins.
      if (flags[j] == 0 && Overlap(a, rows + static_cast<ptrdiff_t>(j) * kRow) > thresh)
        flags[j] = 1;
    }
  }
  return kept;
}

}  // namespace proposal_plain

// Clamping the limit to count keeps the sort inside the rows; a count of 0 gives an empty range
// and does nothing.
void ProposalPartialSort(float* rows, int32_t count, int32_t limit) {
  proposal_plain::SortRange(rows, 0, count - 1, std::min(limit, count));
}

int32_t Proposal_c(IAlgUtils& self, void* proposal_handle, void* bottom_score, void* bottom_anchor,
                   void* bottom_im_info, void* top_roi, void* top_score, void* anchors,
                   void* keep_index, void* proposals) {
  using namespace proposal_plain;
  const ProposalHandle& handle = *static_cast<const ProposalHandle*>(proposal_handle);
  Geometry g{};
  int start = 0;
  QVOP_Matrix_GetActiveRange(bottom_score, 0, &start, &g.images);
  QVOP_Matrix_GetActiveRange(anchors, 0, &start, &g.anchors);
  g.height = QVOP_Matrix_Size(bottom_anchor, 2);
  g.width = QVOP_Matrix_Size(bottom_anchor, 3);
  QVOP_Matrix_GetActiveRange(bottom_im_info, 1, &start, &g.info_len);
  // Unless only object scores are supplied, they follow one channel per anchor of other scores:
  // with 9 anchors they start at channel 9.
  g.score_offset = handle.only_positive != 0 ? 0 : g.anchors;
  const int32_t post = static_cast<int32_t>(handle.post_nms_topn);
  // Computed in 64 bits so that the product is compared with the row count before it is narrowed.
  const int64_t candidates = int64_t{g.anchors} * g.height * g.width;
  // Each image may keep post_nms_topn rows: outputs sized for one image
  // would be written past their end from the second image on.
  const int64_t needed = int64_t{g.images} * post;
  if (RowsOf(top_roi) < needed || (top_score != nullptr && RowsOf(top_score) < needed)) {
    PROPOSAL_PLAIN_LOG("output rows (%d, %d) < images %d x post_nms_topn %d\n", RowsOf(top_roi),
                       top_score != nullptr ? RowsOf(top_score) : -1, g.images, post);
    return -1;
  }
  // proposals must hold the candidates of one image, not of the whole batch.
  if (candidates > RowsOf(proposals) || RowsOf(keep_index) < post) {
    PROPOSAL_PLAIN_LOG("work rows (%d, %d) < candidates %d, post_nms_topn %d\n", RowsOf(proposals),
                       RowsOf(keep_index), static_cast<int>(candidates), post);
    return -1;
  }
  const int32_t count = static_cast<int32_t>(candidates);
  const int32_t pre = std::min(static_cast<int32_t>(handle.pre_nms_topn), count);
  AlgUtilsACCUnit& unit = UnitOf(self);
  // One flag byte per row to be suppressed; at least one is requested even when there are no
  // candidates.
  if (update_qvop_buffer(unit, static_cast<uint32_t>(std::max(pre, 1))) != 0) return -1;
  void* scratch = unit.scratch_buffer();
  uint8_t* flags = static_cast<uint8_t*>(QVOP_Buffer_Ptr(scratch));
  if (flags == nullptr || QVOP_Buffer_ReadWrite(scratch) != 0) return -1;
  QVOP_Matrix_Read(bottom_score);
  QVOP_Matrix_Read(bottom_anchor);
  QVOP_Matrix_Read(bottom_im_info);
  QVOP_Matrix_Read(anchors);
  QVOP_Matrix_ReadWrite(proposals);
  QVOP_Matrix_ReadWrite(keep_index);
  QVOP_Matrix_Write(top_roi);
  if (top_score != nullptr) QVOP_Matrix_Write(top_score);
  const float* anchor_rows = static_cast<const float*>(QVOP_Matrix_Ptr2(anchors, nullptr));
  float* rows = static_cast<float*>(QVOP_Matrix_Ptr2(proposals, nullptr));
  int32_t* keep = static_cast<int32_t*>(QVOP_Matrix_Ptr2(keep_index, nullptr));
  if (anchor_rows == nullptr || rows == nullptr || keep == nullptr) return -1;
  QVOP_Matrix_SetActiveRange(proposals, 0, 0, count);
  int32_t written = 0;
  for (int32_t i = 0; i < g.images; ++i) {
    const int index[5] = {i, 0, 0, 0, 0};
    const float* score = static_cast<const float*>(QVOP_Matrix_Ptr2(bottom_score, index));
    const float* delta = static_cast<const float*>(QVOP_Matrix_Ptr2(bottom_anchor, index));
    const float* info = static_cast<const float*>(QVOP_Matrix_Ptr2(bottom_im_info, index));
    if (score == nullptr || delta == nullptr || info == nullptr) return -1;
    Decode(handle, g, anchor_rows, score, delta, info, rows);
    ProposalPartialSort(rows, count, pre);
    // Only the first pre rows are in order, so suppression must not look beyond them.
    const int32_t kept = Suppress(rows, pre, post, handle.nms_thresh, flags, keep);
    for (int32_t k = 0; k < kept; ++k) {
      const float* box = rows + static_cast<ptrdiff_t>(keep[k]) * kRow;
      // Rows are packed across images: if image 0 keeps 3 boxes, image 1 starts at row 3. The
      // image number in column 0 tells them apart.
      const int at[5] = {written + k, 0, 0, 0, 0};
      float* out = static_cast<float*>(QVOP_Matrix_Ptr2(top_roi, at));
      if (out == nullptr) return -1;
      out[0] = static_cast<float>(i);
      memcpy(out + 1, box, 4 * sizeof(float));
      if (top_score != nullptr) {
        float* s = static_cast<float*>(QVOP_Matrix_Ptr2(top_score, at));
        if (s == nullptr) return -1;
        *s = box[4];
      }
    }
    written += kept;
  }
  // The active range is cut to the rows written, so that it leaves out the unused tail.
  QVOP_Matrix_SetActiveRange(top_roi, 0, 0, written);
  if (top_score != nullptr) QVOP_Matrix_SetActiveRange(top_score, 0, 0, written);
  return 0;
}

}  // namespace algutils
