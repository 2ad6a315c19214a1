// Vision-language fusion head of the plain unit (see VLFusionHead_c.h).
#include "algutils/VLFusionHead_c.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace vl_fusion_plain {

// Turns per-cell token logits and box regressions from several layers into a list of detected
// boxes. For each group of images, VL_Fusion_Head_c looks up the tokens of every active class id,
// scores each cell with ScoreCell and keeps the strongest candidates per layer and image through
// Offer. The kept ones are packed together, given boxes by Decode, normalised by MapToSource,
// thinned by Suppress and written by WriteRows, in that order, since each step uses what the one
// before left in the candidate. A score of 0 marks a dropped candidate, which the later steps pass
// over. Thresholds, slot counters and candidates share one scratch block, while the token lists
// sit in a separate host buffer.
const char kFusionFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/VLFusionHead_c";

#define VL_FUSION_LOG(...)                                                                 \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, ::algutils::vl_fusion_plain::kFusionFile, \
             "VL_Fusion_Head", __VA_ARGS__)

// Size of the fixed layer array in VL_Fusion_Head_c, which refuses a larger layer count before
// filling it.
constexpr uint32_t kMaxLayers = 30;
// Ends a token list that does not fill all its slots in the token map.
constexpr int32_t kTokenEnd = -5555;
// Finite replacements for the logits of thresholds 0 and 1, where the formula would give infinity
// or divide by zero.
constexpr float kLogitFloor = -1000000.0f;
constexpr float kLogitCeiling = 1000000.0f;
// Upper bound on the size deltas before expf. e^4.1351666 is about 62.5, so a decoded box is at
// most about 62.5 times as wide or high as its anchor.
constexpr float kMaxDelta = 4.1351666f;

// Values of score_cvt_method, counted from 1. kPower2 combines all token groups of a class, while
// the other methods look at the first group only.
enum Aggregation { kMean = 1, kMax, kPower, kSum, kIndexSelect, kNonzero, kPower2 };

// Until Decode runs, only the score, the ids and the cell position are set. The ids and cell
// coordinates are 16-bit, so layer sizes, classes and image numbers must fit that range. The
// scratch size in VL_Fusion_Head_c counts eight words per record and must change with this layout.
struct Candidate {
  float cx, cy, w, h, score;
  int16_t class_index, image, layer, x, y;
  int16_t spare;
};
static_assert(sizeof(Candidate) == 32, "candidate record is eight words");

// Per class index: row 0 as given and as a logit, and the row for later
// POWER2 groups.
struct Threshold {
  float raw, logit, later;
};

inline float Sigmoid(float logit) { return 1.0f / (1.0f + expf(-logit)); }

// Inverse of Sigmoid. As Sigmoid only rises, comparing a logit with ToLogit(t) decides the same as
// comparing its sigmoid with t: a threshold of 0.5 becomes 0, and 0.3 becomes about -0.85.
float ToLogit(float t) {
  if (t <= 0.0f) return kLogitFloor;
  if (t >= 1.0f) return kLogitCeiling;
  return logf(t / (1.0f - t));
}

// The token groups of one class id: indexes into `tokens`, `starts` and
// `counts` per group (at most `max_groups`). Their number.
int32_t TokenGroups(void* token_map, int32_t id, int32_t token_count, int32_t* tokens,
                    int32_t* starts, int32_t* counts) {
  const int32_t rows = QVOP_Matrix_Size(token_map, 0);
  const int32_t groups = QVOP_Matrix_Size(token_map, 1);
  const int32_t slots = QVOP_Matrix_Size(token_map, 2);
  // An id without a row in the map has no groups, and the caller then skips the class.
  if (id < 0 || id >= rows) return 0;
  int32_t found = 0;
  // Groups are packed one after another in `tokens`. Slots {3, 4, end} and {9, end, end} give
  // tokens 3, 4, 9, starts 0, 2, counts 2, 1 and a result of 2.
  int32_t used = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const int index[3] = {id, g, 0};
    const int32_t* slot = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(token_map, index));
    if (slot == nullptr) break;
    int32_t n = 0;
    // Token indexes outside the logits are not read.
    while (n < slots && slot[n] != kTokenEnd && slot[n] >= 0 && slot[n] < token_count) {
      tokens[used + n] = slot[n];
      ++n;
    }
    // The first empty group ends the list, so groups after a gap are not used. It also means that
    // each returned group has at least one token, which the averages in ScoreCell divide by.
    if (n == 0) break;
    starts[found] = used;
    counts[found] = n;
    used += n;
    ++found;
  }
  return found;
}

// Geometry and data pointers of one layer, borrowed from its matrices. Steps are in bytes, except
// anchor_row_step, which counts floats.
struct Layer {
  const uint8_t* logits;  // image 0
  ptrdiff_t logits_image_step;
  int32_t tokens;  // T
  const uint8_t* regression;
  ptrdiff_t regression_image_step;
  ptrdiff_t regression_channel_step;
  const float* anchors;  // 4 rows of cells
  ptrdiff_t anchor_row_step;
  // Null when the layer has no objectness input; scores are then not scaled.
  const uint8_t* objectness;
  ptrdiff_t objectness_image_step;
  int32_t height, width;
};

bool DescribeLayer(void* logits, void* alt, void* regression, void* objectness, void* anchor,
                   Layer* out) {
  Layer l{};
  const int dims = QVOP_Matrix_Ndims(logits);
  if (dims == 3) {
    l.tokens = QVOP_Matrix_Size(logits, 2);
  } else if (dims == 4) {
    // In four dimensions the token count may be in either of the last two places: sizes 80, 1 and
    // sizes 100, 80 at the end both give 80 tokens.
    l.tokens = QVOP_Matrix_Size(logits, 3) == 1 ? QVOP_Matrix_Size(logits, 2)
                                                : QVOP_Matrix_Size(logits, 3);
  } else {
    return false;
  }
  l.height = QVOP_Matrix_Size(regression, 2);
  const int step3 = QVOP_Matrix_Stepi(regression, 3);
  // The width comes from the row step, so it includes any padding between rows, and y * width + x
  // then addresses the right element in memory. A row step of 320 bytes with 4-byte elements gives
  // 80. A zero element step gives width 0 and no cells.
  l.width = step3 > 0 ? QVOP_Matrix_Stepi(regression, 2) / step3 : 0;
  l.regression = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(regression, nullptr));
  l.regression_image_step = QVOP_Matrix_Stepi(regression, 0);
  l.regression_channel_step = QVOP_Matrix_Stepi(regression, 1);
  if (alt != nullptr) {
    l.logits = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(alt, nullptr));
    l.logits_image_step = l.regression_image_step;
  } else {
    l.logits = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(logits, nullptr));
    l.logits_image_step = QVOP_Matrix_Stepi(logits, 0);
  }
  l.anchors = static_cast<const float*>(QVOP_Matrix_Ptr2(anchor, nullptr));
  // Converted to floats because it is added to a float pointer.
  l.anchor_row_step = QVOP_Matrix_Stepi(anchor, 0) / static_cast<int>(sizeof(float));
  if (objectness != nullptr) {
    l.objectness = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(objectness, nullptr));
    l.objectness_image_step = QVOP_Matrix_Stepi(objectness, 0);
  }
  // Every cell's anchor must be present.
  const int anchor_cells = QVOP_Matrix_Size(anchor, 1);
  // Cells are numbered up to height * width, and the same number indexes the anchor rows. `out` is
  // written only once everything has been found present.
  if (l.logits == nullptr || l.regression == nullptr || l.anchors == nullptr ||
      anchor_cells < l.height * l.width)
    return false;
  *out = l;
  return true;
}

struct Scorer {
  const qvivs_alg_utils_vl_fusion_head_config_tag* config;
  const Threshold* thresholds;
};

// The stored score of one class at one cell, or a negative value when the
// cell does not pass.
float ScoreCell(const Scorer& s, const Threshold& th, const float* logits, const int32_t* tokens,
                const int32_t* starts, const int32_t* counts, int32_t groups,
                const float* objectness) {
  const int32_t method = s.config->score_cvt_method;
  float result = 0.0f;
  if (method == kPower2) {
    float first = 0.0f;
    // Group 0 decides first, and most of the work is skipped when it fails.
    if (counts[0] == 1) {
      const float logit = logits[tokens[starts[0]]];
      // The single-token group is judged on its logit: no sigmoid for the
      // cells that fail.
      if (logit < th.logit) return -1.0f;
      first = Sigmoid(logit);
    } else {
      float sum = 0.0f;
      for (int32_t k = 0; k < counts[0]; ++k) sum += Sigmoid(logits[tokens[starts[0] + k]]);
      first = sum / static_cast<float>(counts[0]);
      if (first < th.raw) return -1.0f;
    }
    float product = 1.0f;
    for (int32_t g = 1; g < groups; ++g) {
      float sum = 0.0f;
      for (int32_t k = 0; k < counts[g]; ++k) sum += Sigmoid(logits[tokens[starts[g] + k]]);
      const float mean = sum / static_cast<float>(counts[g]);
      // Every later group must reach its own threshold; one weak group rejects the cell, however
      // strong the others are.
      if (mean < th.later) return -1.0f;
      product *= mean;
    }
    // The first group weighs as much as all later ones together: the result is the square root of
    // its score times the geometric mean of the rest. With 0.64 first and later means 0.25 and
    // 0.25, the mean is 0.25 and the result sqrt(0.16) = 0.4. A lone group keeps its score
    // unchanged.
    result =
        groups == 1 ? first : sqrtf(first * powf(product, 1.0f / static_cast<float>(groups - 1)));
  } else {
    const int32_t n = counts[0];
    float sum = 0.0f, max = -INFINITY, product = 1.0f;
    // The index-select code uses none of the three aggregates, so the sigmoids are not computed
    // for it.
    if (method != kIndexSelect) {
      for (int32_t k = 0; k < n; ++k) {
        const float v = Sigmoid(logits[tokens[starts[0] + k]]);
        sum += v;
        max = std::max(max, v);
        product *= v;
      }
    }
    float score = 0.0f;
    switch (method) {
      case kMean:
        score = sum / static_cast<float>(n);
        break;
      case kMax:
      case kNonzero:
        score = max;
        break;
      case kPower:
        score = powf(product, 1.0f / static_cast<float>(n));
        break;
      case kSum:
        score = sum;
        break;
      default:  // INDEX_SELECT and unknown codes score 0
        score = 0.0f;
        break;
    }
    // Written as a negated test so that a NaN score fails as well.
    if (!(score >= th.raw)) return -1.0f;
    // A pass counts as exactly 1 here, with neither objectness nor the square root applied.
    if (method == kNonzero) return 1.0f;
    result = score;
  }
  // Objectness scales the score after the threshold test, so it changes the ranking of a cell but
  // not whether it passes.
  if (objectness != nullptr) result *= Sigmoid(*objectness);
  // The other methods take the root over score and objectness together: 0.5 and 0.5 give
  // sqrt(0.25) = 0.5. For kPower2 the root was taken above, before objectness.
  return method == kPower2 ? result : sqrtf(result);
}

// Puts `c` into the slots of one layer and image: a free slot, else over
// the weakest (the first of equals) when `c` is stronger.
void Offer(Candidate* slots, int32_t capacity, int32_t* used, const Candidate& c) {
  if (*used < capacity) {
    slots[(*used)++] = c;
    return;
  }
  // Reached only with a full set of slots, so capacity must be at least 1; the caller makes no
  // offer when there are no slots. A newcomer that merely equals the weakest is dropped.
  int32_t weakest = 0;
  for (int32_t i = 1; i < capacity; ++i)
    if (slots[i].score < slots[weakest].score) weakest = i;
  if (c.score > slots[weakest].score) slots[weakest] = c;
}

// Decodes a candidate's box in network pixels; a box of negative or too
// small size scores 0.
void Decode(const qvivs_alg_utils_vl_fusion_head_config_tag& cfg, const Layer& l, Candidate* c) {
  const int32_t cell = c->y * l.width + c->x;
  // The anchor rows hold left, top, right and bottom in that order, each indexed by cell number.
  const float x1 = l.anchors[cell], y1 = l.anchors[l.anchor_row_step + cell];
  const float x2 = l.anchors[2 * l.anchor_row_step + cell];
  const float y2 = l.anchors[3 * l.anchor_row_step + cell];
  const uint8_t* reg = l.regression + c->image * l.regression_image_step +
                       static_cast<ptrdiff_t>(cell) * static_cast<ptrdiff_t>(sizeof(float));
  float t[4];
  // The four deltas of a cell lie in separate channels, one channel step apart.
  for (int k = 0; k < 4; ++k) memcpy(&t[k], reg + k * l.regression_channel_step, sizeof(float));
  // Corners are inclusive pixels, hence the added 1: from 0 to 31 is 32 wide.
  const float aw = x2 - x1 + 1.0f, ah = y2 - y1 + 1.0f;
  // Centre deltas are scaled by 0.1 and size deltas by 0.2 before use.
  const float tx = static_cast<float>(static_cast<double>(t[0]) * 0.1);
  const float ty = static_cast<float>(static_cast<double>(t[1]) * 0.1);
  const float tw = static_cast<float>(static_cast<double>(t[2]) * 0.2);
  const float th = static_cast<float>(static_cast<double>(t[3]) * 0.2);
  // One less than the size, to suit inclusive corners. An anchor from 0 to 31 with zero deltas
  // gives pw 31 and centre 15.5, so the corners come out at 0 and 31 again and w at 32.
  const float pw = aw * expf(std::min(tw, kMaxDelta)) - 1.0f;
  const float ph = ah * expf(std::min(th, kMaxDelta)) - 1.0f;
  // A box whose corners cross has no size to keep.
  if (!(pw >= 0.0f) || !(ph >= 0.0f)) {
    // Also reached for a NaN size. The box fields keep their zeros, and the zero score makes
    // Suppress and WriteRows pass over the candidate.
    c->score = 0.0f;
    return;
  }
  const float cx = (x1 + x2) * 0.5f + tx * aw, cy = (y1 + y2) * 0.5f + ty * ah;
  const double max_x = cfg.orig_width - 1, max_y = cfg.orig_height - 1;
  const double bx1 = std::min(std::max(static_cast<double>(cx) - pw / 2.0, 0.0), max_x);
  const double by1 = std::min(std::max(static_cast<double>(cy) - ph / 2.0, 0.0), max_y);
  const double bx2 = std::min(std::max(static_cast<double>(cx) + pw / 2.0, 0.0), max_x);
  const double by2 = std::min(std::max(static_cast<double>(cy) + ph / 2.0, 0.0), max_y);
  const double w = bx2 - bx1 + 1.0, h = by2 - by1 + 1.0;
  // The minimum size is tested on the clamped box, so a large box that lies mostly outside can
  // fail it.
  if (w < cfg.min_width || h < cfg.min_height) {
    c->score = 0.0f;
    return;
  }
  c->cx = static_cast<float>((bx1 + bx2) * 0.5);
  c->cy = static_cast<float>((by1 + by2) * 0.5);
  c->w = static_cast<float>(w);
  c->h = static_cast<float>(h);
}

inline int32_t EvenDown(int32_t v) { return v & ~1; }

// Half of `pad` by the alignment rule.
float HalfPad(int32_t pad, int32_t align) {
  // A pad of 15 gives 7 for align 1 and 7.5 for values other than 1 and 2. For align 2 the callers
  // first even the pad to 14, and this then gives 6.
  if (align == 2) return static_cast<float>(EvenDown(pad / 2));
  if (align == 1) return static_cast<float>(pad / 2);
  return static_cast<float>(pad) * 0.5f;
}

// Normalised coordinates of the source picture, the letterbox undone.
void MapToSource(const qvivs_alg_utils_vl_fusion_head_config_tag& cfg, Candidate* c) {
  // 64-bit products: sizes from the caller must not overflow.
  const int64_t a = int64_t{cfg.net_width} * cfg.orig_height;
  // Comparing the cross products compares the two aspect ratios without dividing.
  const int64_t b = int64_t{cfg.net_height} * cfg.orig_width;
  const float nw = static_cast<float>(cfg.net_width), nh = static_cast<float>(cfg.net_height);
  const int32_t align = cfg.correct_align_size;
  // Same shape as the network input: the picture fills it, so there is no padding to remove.
  if (a == b) {
    c->cx /= nw;
    c->w /= nw;
    c->cy /= nh;
    c->h /= nh;
  } else if (a < b) {
    // The picture is relatively wider, so the padding lies in the height. A 1280 x 720 picture in
    // a 640 x 640 input has content height 460800 / 1280 = 360 and pad 280.
    int32_t content = static_cast<int32_t>(a / cfg.orig_width);
    int32_t pad = cfg.net_height - content;
    if (align == 2) {
      content = EvenDown(content);
      pad = EvenDown(pad);
    }
    const int32_t mode = cfg.fix_mode;
    // Fix modes up to 1 have padding on both sides, mode 2 has all of it before the content, and
    // higher modes have none before it. With pad 280 the offsets are 140, 280 and 0; with 140, a
    // centre at 320 maps to (320 - 140) / 360 = 0.5.
    const float offset = mode <= 1   ? HalfPad(pad, align)
                         : mode == 2 ? static_cast<float>(pad)
                                     : 0.0f;
    c->cx /= nw;
    c->w /= nw;
    c->cy = (c->cy - offset) / static_cast<float>(content);
    c->h /= static_cast<float>(content);
  } else {
    // The relatively taller picture, with the padding in the width: 720 x 1280 in 640 x 640 gives
    // content width 460800 / 1280 = 360.
    int32_t content = static_cast<int32_t>(b / cfg.orig_height);
    int32_t pad = cfg.net_width - content;
    if (align == 2) {
      content = EvenDown(content);
      pad = EvenDown(pad);
    }
    const float offset = cfg.fix_mode == 3 ? 0.0f : HalfPad(pad, align);
    c->cx = (c->cx - offset) / static_cast<float>(content);
    c->w /= static_cast<float>(content);
    c->cy /= nh;
    c->h /= nh;
  }
}

// Compares the candidates pair by pair and sets the weaker of two overlapping boxes to score 0.
// The list is not sorted, so either side of a pair can lose, and a box may remove others before a
// later, stronger one removes it.
void Suppress(const qvivs_alg_utils_vl_fusion_head_config_tag& cfg, const float* class_nms,
              int32_t class_nms_count, Candidate* list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    Candidate& a = list[i];
    // The inner loop stops as soon as `a` has lost, so a removed box cannot remove any more.
    for (int32_t j = i + 1; j < count && a.score > 0.0f; ++j) {
      Candidate& b = list[j];
      // Boxes of different pictures never cover each other.
      if (!(b.score > 0.0f) || b.image != a.image) continue;
      // Overlap along an axis is half the summed sizes minus the distance of the centres: widths
      // 0.4 and 0.2 with centres 0.1 apart give 0.2.
      float ox = (a.w + b.w) / 2.0f - fabsf(a.cx - b.cx);
      float oy = (a.h + b.h) / 2.0f - fabsf(a.cy - b.cy);
      if (!(ox > 0.0f && oy > 0.0f)) continue;
      // A box inside another would otherwise count more than its own size: widths 4 and 2 on one
      // centre give 3, capped to 2.
      ox = std::min(ox, std::min(a.w, b.w));
      oy = std::min(oy, std::min(a.h, b.h));
      // Intersection over union, with the shared area taken off once because both box areas
      // contain it.
      const float overlap = ox * oy / (a.w * a.h + b.w * b.h - ox * oy);
      if (!(overlap > 0.0f)) continue;
      // This limit applies across classes. The per-class limit can only remove more, so it has an
      // effect where it is below nms_all.
      bool remove = overlap > cfg.nms_all;
      if (!remove && class_nms != nullptr && a.class_index == b.class_index &&
          a.class_index < class_nms_count)
        remove = overlap > class_nms[a.class_index];
      if (!remove) continue;
      // On equal scores the earlier entry of the list stays.
      if (b.score <= a.score)
        b.score = 0.0f;
      else
        a.score = 0.0f;
    }
  }
}

// Writes the group's surviving candidates into rows [first, first + max).
int32_t WriteRows(const qvivs_alg_utils_vl_fusion_head_config_tag& cfg, void* result, int32_t first,
                  const Candidate* list, int32_t count) {
  // Counts the rows of this group only, so maxObjectNum limits each group separately and rows of
  // earlier groups are not replaced.
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Candidate& c = list[i];
    if (!(c.score > 0.0f)) continue;
    int32_t row = written;
    // When the group's rows are full, a stronger candidate replaces the lowest row, whose score is
    // read back from word 4 of the result. With a limit of 0 the lowest score stays infinite and
    // nothing is written.
    if (written >= cfg.maxObjectNum) {
      row = 0;
      float lowest = INFINITY;
      for (int32_t r = 0; r < written; ++r) {
        const float* words = static_cast<const float*>(QVOP_Matrix_Ptr(result, first + r, 0));
        if (words[4] < lowest) {
          lowest = words[4];
          row = r;
        }
      }
      if (!(c.score > lowest)) continue;
    } else {
      ++written;
    }
    uint8_t* words = static_cast<uint8_t*>(QVOP_Matrix_Ptr(result, first + row, 0));
    const float box[5] = {c.cx, c.cy, c.w, c.h, c.score};
    // Restores the numbering of the prompt ids: with label_from_zero 0 the caller subtracted 1 to
    // get class_index, and it is added back here. A row is five floats followed by three integers.
    const int32_t ids[3] = {c.class_index + (cfg.label_from_zero == 0 ? 1 : 0), c.image, c.layer};
    memcpy(words, box, sizeof(box));
    memcpy(words + sizeof(box), ids, sizeof(ids));
  }
  return written;
}

}  // namespace vl_fusion_plain

// Returns 0 on success, also when no box is found, and -1 when an input is refused or a buffer
// cannot be had.
int32_t VL_Fusion_Head_c(IAlgUtils& self, const qvivs_alg_utils_vl_fusion_head_config_tag* config,
                         void* const* dot_product_logits, void* const* alt_logits,
                         void* const* box_regression, void* const* objectness, void* const* anchor,
                         uint32_t layer_num, void* result) {
  using namespace vl_fusion_plain;
  const qvivs_alg_utils_vl_fusion_head_config_tag& cfg = *config;
  if (layer_num > kMaxLayers) {
    VL_FUSION_LOG("layer_num = %d > MAX_DET_LAYER_NUM = %d ,is not supported.\n",
                  static_cast<int>(layer_num), static_cast<int>(kMaxLayers));
    return -1;
  }
  const int anchor_rows = QVOP_Matrix_Size(anchor[0], 0);
  if (anchor_rows != 4) {
    VL_FUSION_LOG("anchor c:%d != 4\n", anchor_rows);
    return -1;
  }
  const int32_t classes = cfg.classes;
  int32_t images_start = 0, images = 0;
  QVOP_Matrix_GetActiveRange(box_regression[0], 0, &images_start, &images);
  // A nonzero batch_current replaces the active range of the regression matrix as the choice of
  // images.
  if (cfg.batch_current != 0) {
    images_start = cfg.batch_start;
    images = cfg.batch_current;
  }
  // Without a group size all images form one group. At least 1 is needed, since the group is the
  // step of the image loop.
  const int32_t group = cfg.batch_group_size > 0 ? cfg.batch_group_size : std::max(images, 1);
  const int32_t slots = std::max(cfg.pre_nms_top_n, 0);
  // Three words per class for the thresholds, eight per candidate slot, and room for the counters
  // and for aligning the candidates. With 3 layers, 10 classes, 100 slots and a group of 1 this is
  // 3 + 30 + 2400 + 6 + 8 = 2447 words.
  const uint64_t scratch_words = uint64_t{layer_num} + 3 * uint64_t(classes) +
                                 8 * uint64_t{layer_num} * uint64_t(slots) * uint64_t(group) +
                                 2 * uint64_t{layer_num} * uint64_t(group) + 8;
  AlgUtilsACCUnit& unit = UnitOf(self);
  if (scratch_words * 4 > UINT32_MAX ||
      update_qvop_buffer(unit, static_cast<uint32_t>(scratch_words * 4)) != 0)
    return -1;
  void* scratch = unit.scratch_buffer();
  uint8_t* scratch_data = static_cast<uint8_t*>(QVOP_Buffer_Ptr(scratch));
  if (scratch_data == nullptr || QVOP_Buffer_ReadWrite(scratch) != 0) return -1;
  const int order_nchw[4] = {0, 1, 2, 3};
  const int order_nhwc[4] = {0, 2, 3, 1};
  // Only order 1 is scored further down. The other two values lead to a log entry for each image
  // and no candidates from it.
  const int data_order = QVOP_Matrix_CheckStorageOrder(box_regression[0], order_nchw)   ? 1
                         : QVOP_Matrix_CheckStorageOrder(box_regression[0], order_nhwc) ? 2
                                                                                        : 0;
  const int data_type = QVOP_Matrix_Type(box_regression[0]);
  void* thresh = cfg.thresh;
  QVOP_Matrix_Read(thresh);
  const float* thresh_data = static_cast<const float*>(QVOP_Matrix_Ptr2(thresh, nullptr));
  if (thresh_data == nullptr) {
    VL_FUSION_LOG("thresh is NULL\n");
    return -1;
  }
  const int thresh_size = QVOP_Matrix_Size(thresh, 0);
  if (thresh_size != 1 && thresh_size != 2) {
    VL_FUSION_LOG("thresh_size:%d is != 1 or 2\n", thresh_size);
    return -1;
  }
  const float* class_nms = nullptr;
  int32_t class_nms_count = 0;
  if (cfg.nms_class != nullptr) {
    QVOP_Matrix_Read(cfg.nms_class);
    class_nms = static_cast<const float*>(QVOP_Matrix_Ptr2(cfg.nms_class, nullptr));
    if (class_nms == nullptr) {
      VL_FUSION_LOG("nms_class is NULL\n");
      return -1;
    }
    // The entries are counted over both dimensions, so a single row and a single column serve
    // alike. Suppress uses the count to leave out classes beyond the end.
    class_nms_count =
        QVOP_Matrix_Size(cfg.nms_class, 0) *
        (QVOP_Matrix_Ndims(cfg.nms_class) > 1 ? QVOP_Matrix_Size(cfg.nms_class, 1) : 1);
  }
  // Without a prompt map no class can be scored.
  void* const* prompt = cfg.prompt_map;
  // prompt[0] lists the class ids, and prompt[1] maps id, group and slot to token indexes.
  if (prompt == nullptr || !QVOP_Matrix_Is_Valid(prompt[0]) || !QVOP_Matrix_Is_Valid(prompt[1]) ||
      QVOP_Matrix_Ndims(prompt[1]) != 3) {
    VL_FUSION_LOG("prompt_map is NULL\n");
    return -1;
  }
  // Thresholds in the scratch buffer, then the candidates.
  auto* thresholds = reinterpret_cast<Threshold*>(scratch_data);
  const int thresh_step = QVOP_Matrix_Stepi(thresh, 0) / static_cast<int>(sizeof(float));
  for (int32_t c = 0; c < classes; ++c) {
    thresholds[c].raw = thresh_data[c];
    thresholds[c].logit = ToLogit(thresh_data[c]);
    // With one threshold row, the later groups use the same limit as the first.
    thresholds[c].later = thresh_size == 2 ? thresh_data[thresh_step + c] : thresh_data[c];
  }
  auto* used = reinterpret_cast<int32_t*>(thresholds + classes);
  // The candidates start at the next multiple of 32 bytes from the scratch start. With 10 classes
  // and 3 counters, 132 bytes come before them, and (132 + 31) & ~31 gives 160.
  auto* candidates = reinterpret_cast<Candidate*>(
      scratch_data + ((reinterpret_cast<uint8_t*>(used + layer_num * group) - scratch_data + 31) &
                      ~ptrdiff_t{31}));
  Layer layers[kMaxLayers];
  for (uint32_t l = 0; l < layer_num; ++l) {
    QVOP_Matrix_Read(dot_product_logits[l]);
    QVOP_Matrix_Read(box_regression[l]);
    QVOP_Matrix_Read(anchor[l]);
    if (objectness != nullptr) QVOP_Matrix_Read(objectness[l]);
    if (alt_logits != nullptr) QVOP_Matrix_Read(alt_logits[l]);
    if (!DescribeLayer(dot_product_logits[l], alt_logits != nullptr ? alt_logits[l] : nullptr,
                       box_regression[l], objectness != nullptr ? objectness[l] : nullptr,
                       anchor[l], &layers[l])) {
      VL_FUSION_LOG("dot_product ndims is err\n");
      return -1;
    }
  }
  void* class_ids = prompt[0];
  void* token_map = prompt[1];
  QVOP_Matrix_Read(class_ids);
  QVOP_Matrix_Read(token_map);
  int32_t id_start = 0, id_count = 0;
  QVOP_Matrix_GetActiveRange(class_ids, 0, &id_start, &id_count);
  const int32_t* ids = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(class_ids, nullptr));
  // Enough for a class that fills every slot of every group, so TokenGroups cannot run past the
  // end.
  const int32_t max_tokens = QVOP_Matrix_Size(token_map, 1) * QVOP_Matrix_Size(token_map, 2);
  const int32_t rows = QVOP_Matrix_Size(result, 0);
  // The whole result is opened for writing here, and the range is cut to the rows really written
  // at the end.
  QVOP_Matrix_SetActiveRange(result, 0, 0, rows);
  QVOP_Matrix_Discard(result);
  QVOP_Matrix_Write(result);
  // Token groups of one class: indexes, group starts and group lengths in
  // the unit's host scratch area, beside the candidates.
  const uint64_t token_words = 3 * static_cast<uint64_t>(std::max(max_tokens, 1));
  uint8_t* host = ids != nullptr && token_words * 4 <= UINT32_MAX
                      ? update_host_buffer(unit, static_cast<uint32_t>(token_words * 4))
                      : nullptr;
  if (host == nullptr) {
    VL_FUSION_LOG("prompt_map is NULL\n");
    return -1;
  }
  int32_t* tokens = reinterpret_cast<int32_t*>(host);
  // The lower bound of 1 matches the size requested above; the three arrays must be split by the
  // same figure.
  int32_t* starts = tokens + std::max(max_tokens, 1);
  int32_t* counts = starts + std::max(max_tokens, 1);
  const Scorer scorer{config, thresholds};
  int32_t rows_written = 0;
  for (int32_t g0 = 0; g0 < images; g0 += group) {
    const int32_t in_group = std::min(group, images - g0);
    // Only the counters are cleared between groups. Old candidates may stay in the slots, because
    // nothing beyond a counter is read.
    memset(used, 0, sizeof(int32_t) * layer_num * static_cast<size_t>(group));
    for (uint32_t l = 0; l < layer_num; ++l) {
      const Layer& L = layers[l];
      for (int32_t bi = 0; bi < in_group; ++bi) {
        // `b` is the image number used to address the matrices, while `bi` counts within the group
        // and addresses the slots.
        const int32_t b = images_start + g0 + bi;
        if (data_type != QVOP_MATRIX_32F) {
          VL_FUSION_LOG("data_type = %d is not supported.\n", data_type);
          continue;
        }
        if (data_order != 1) {
          VL_FUSION_LOG("data_order = %d is not supported for data_type %d.\n", data_order,
                        data_type);
          continue;
        }
        Candidate* slot_base = candidates + (static_cast<size_t>(l) * group + bi) * slots;
        int32_t* slot_used = used + l * group + bi;
        const float* image_logits =
            reinterpret_cast<const float*>(L.logits + b * L.logits_image_step);
        const uint8_t* image_objectness =
            L.objectness != nullptr ? L.objectness + b * L.objectness_image_step : nullptr;
        for (int32_t k = id_start; k < id_start + id_count; ++k) {
          const int32_t id = ids[k];
          // `c` numbers the thresholds and class limits from 0, while the token map is looked up
          // with the unchanged id. With label_from_zero 0, id 1 uses threshold 0 and map row 1.
          const int32_t c = cfg.label_from_zero == 0 ? id - 1 : id;
          if (c < 0 || c >= classes) continue;
          const int32_t groups = TokenGroups(token_map, id, L.tokens, tokens, starts, counts);
          if (groups == 0) continue;
          for (int32_t y = 0; y < L.height; ++y) {
            for (int32_t x = 0; x < L.width; ++x) {
              const int32_t p = y * L.width + x;
              const float* objectness_at =
                  image_objectness != nullptr ? reinterpret_cast<const float*>(image_objectness) + p
                                              : nullptr;
              // Logits are stored cell by cell, with all tokens of a cell together, so a cell
              // starts at p times the token count.
              const float score = ScoreCell(scorer, thresholds[c],
                                            image_logits + static_cast<ptrdiff_t>(p) * L.tokens,
                                            tokens, starts, counts, groups, objectness_at);
              // A negative score means the cell failed, while 0 is a pass and can take a slot.
              if (score < 0.0f || slots == 0) continue;
              Candidate cand{};
              cand.score = score;
              cand.class_index = static_cast<int16_t>(c);
              cand.image = static_cast<int16_t>(b);
              cand.layer = static_cast<int16_t>(l);
              cand.x = static_cast<int16_t>(x);
              cand.y = static_cast<int16_t>(y);
              Offer(slot_base, slots, slot_used, cand);
            }
          }
        }
      }
    }
    // The group's candidates, packed in list order.
    int32_t count = 0;
    for (uint32_t l = 0; l < layer_num; ++l)
      for (int32_t bi = 0; bi < in_group; ++bi) {
        const Candidate* from = candidates + (static_cast<size_t>(l) * group + bi) * slots;
        const int32_t n = used[l * group + bi];
        // The move is towards the front and may overlap its source, hence memmove. The target
        // never passes the source, since no layer and image holds more than `slots` entries: with
        // 100 slots and 3 used in the first block, the second moves from 100 to 3.
        memmove(candidates + count, from, sizeof(Candidate) * static_cast<size_t>(n));
        count += n;
      }
    if (count > 0 && (data_type != QVOP_MATRIX_32F || data_order != 1)) {
      VL_FUSION_LOG("data_order = %d is not supported.\n", data_order);
    } else {
      for (int32_t i = 0; i < count; ++i) {
        Decode(cfg, layers[candidates[i].layer], &candidates[i]);
        MapToSource(cfg, &candidates[i]);
      }
    }
    // All layers and images of the group are thinned together, so boxes from different layers can
    // remove each other. The sizes compared are already normalised.
    Suppress(cfg, class_nms, class_nms_count, candidates, count);
    // Starts each group's rows right after those of the group before, so the result has no gaps.
    rows_written += WriteRows(cfg, result, rows_written, candidates, count);
  }
  // Readers find the number of boxes in the active range; rows beyond it were not filled by this
  // call.
  QVOP_Matrix_SetActiveRange(result, 0, 0, rows_written);
  QVOP_Buffer_Discard(scratch);
  return 0;
}

}  // namespace algutils
