// The plain unit's fusion head through the public call: each aggregation's
// score and threshold rule, objectness, the candidate slots, class ids,
// box decoding with its limits, the letterbox mapping, suppression, the
// result rows, and the refused set-ups.
#include "algutils/VLFusionHead_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "tensor_fixture.h"

namespace vl_fusion_test {

using namespace tensor_test;
using Config = qvivs_alg_utils_vl_fusion_head_config_tag;

// Inverse of Sig, finite only for p strictly between 0 and 1. Scenes state a wanted probability
// and feed its logit, for example Logit(0.5) = 0.
float Logit(float p) { return logf(p / (1.0f - p)); }
// Rounding makes Sig(Logit(p)) differ slightly from p, so tests that compare scores tightly build
// the expected value through this round trip instead of using p itself.
float Sig(float logit) { return 1.0f / (1.0f + expf(-logit)); }

// One layer of 1 x W cells, one image; every cell's anchor and logits are
// set by the test.
struct Scene {
  int images = 1;  // every image holds the same values
  // Run reads an anchor for each of these cells without a bounds check, so anchors needs at least
  // width entries. logits and deltas may be shorter.
  int width = 1;
  int tokens = 2;
  std::vector<std::vector<float>> anchors;  // per cell x1, y1, x2, y2
  std::vector<std::vector<float>> logits;   // per cell, T values
  std::vector<std::vector<float>> deltas;   // per cell tx, ty, tw, th (0 when absent)
  std::vector<float> objectness;            // per cell, empty: none
  std::vector<int32_t> class_ids = {1};
  // token_map[id][group] = token indexes
  std::vector<std::vector<std::vector<int32_t>>> token_map = {{}, {{0, 1}}};
  // Rows must have equal length: Run takes the column count from the first row and lays the rest
  // end to end.
  std::vector<std::vector<float>> thresh = {{0.5f}};
  // When empty, the config's nms_class pointer stays null as Base left it.
  std::vector<float> nms_class;
  // Row capacity of the result matrix, set apart from the config's maxObjectNum.
  int rows = 8;
};

// A test fills a Scene, takes a Config from Base, and calls Run, which builds the matrices, stores
// them in the members and makes the public call; Rows, ExpectOneRowScoring and KernelLine then
// inspect the outcome. The readers therefore describe the latest Run only. The tensors are members
// so that they outlive Run, which also lets a test repeat the public call by hand with one input
// exchanged.
class VLFusionHeadTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // Starts from an all-zero config. Equal network and picture sizes leave box coordinates
  // unscaled, and an overlap ratio cannot exceed nms_all = 1, so a test has to change these itself
  // to see letterboxing or suppression.
  Config Base(int method) {
    Config c{};
    c.score_cvt_method = method;
    c.classes = 1;
    c.pre_nms_top_n = 10;
    c.nms_all = 1.0f;
    c.orig_width = c.orig_height = c.net_width = c.net_height = 1000;
    c.maxObjectNum = 8;
    return c;
  }
  // Copies values one after another from the base and pays no heed to steps, so a caller that
  // passes steps must supply the values in storage order and no more of them than the span holds.
  Tensor Floats(const std::vector<int>& sizes, const std::vector<float>& values,
                const std::vector<int>& steps = {}) {
    Tensor t = Make(sizes, QVOP_MATRIX_32F, steps);
    memset(t.base, 0, t.span);
    std::copy(values.begin(), values.end(), reinterpret_cast<float*>(t.base));
    return t;
  }
  // Builds the matrices of `s` and runs with `c`; the rows as 8 words.
  int Run(const Scene& s, Config c, int layers = 1, bool nhwc = false) {
    const int W = s.width, T = s.tokens;
    // A cell without logits of its own stays at -20, a sigmoid of about 2e-9, which is below the
    // positive thresholds the scenes use.
    std::vector<float> logits(static_cast<size_t>(W * T), -20.0f);
    std::vector<float> regression(static_cast<size_t>(4 * W), 0.0f);
    std::vector<float> anchors(static_cast<size_t>(4 * W), 0.0f);
    for (int x = 0; x < W; ++x) {
      for (int t = 0; t < T && static_cast<size_t>(x) < s.logits.size(); ++t)
        logits[static_cast<size_t>(x * T + t)] =
            s.logits[static_cast<size_t>(x)][static_cast<size_t>(t)];
      // Regression and anchors are planar: all cells' first value, then all cells' second. With W
      // = 3, ty of cell 2 lands at 1 * 3 + 2 = 5. Logits are the other way round, with the tokens
      // of one cell side by side.
      for (int k = 0; k < 4; ++k) {
        if (static_cast<size_t>(x) < s.deltas.size())
          regression[static_cast<size_t>(k * W + x)] =
              s.deltas[static_cast<size_t>(x)][static_cast<size_t>(k)];
        anchors[static_cast<size_t>(k * W + x)] =
            s.anchors[static_cast<size_t>(x)][static_cast<size_t>(k)];
      }
    }
    const int N = s.images;
    std::vector<float> all_logits, all_regression;
    for (int b = 0; b < N; ++b) {
      all_logits.insert(all_logits.end(), logits.begin(), logits.end());
      all_regression.insert(all_regression.end(), regression.begin(), regression.end());
    }
    logits_ = Floats({N, W, T}, all_logits);
    // The nhwc steps put the four channels 4 bytes apart and the cells 16 bytes apart. The values
    // are still written in planar order, and the two orders coincide only at W = 1.
    regression_ = nhwc ? Floats({N, 4, 1, W}, all_regression, {16 * W, 4, 16 * W, 16})
                       : Floats({N, 4, 1, W}, all_regression);
    anchor_ = Floats({4, W}, anchors);
    // Shaped for a single image, so a scene with objectness has to keep images at 1.
    if (!s.objectness.empty()) objectness_ = Floats({1, W}, s.objectness);
    ids_ = Make({static_cast<int>(s.class_ids.size())}, QVOP_MATRIX_32S);
    std::copy(s.class_ids.begin(), s.class_ids.end(), reinterpret_cast<int32_t*>(ids_.base));
    // Both start at 1 so that a map with no groups still gives a matrix without a zero dimension.
    size_t groups = 1, slots = 1;
    for (const auto& row : s.token_map) {
      groups = std::max(groups, row.size());
      for (const auto& g : row) slots = std::max(slots, g.size());
    }
    map_ = Make(
        {static_cast<int>(s.token_map.size()), static_cast<int>(groups), static_cast<int>(slots)},
        QVOP_MATRIX_32S);
    int32_t* m = reinterpret_cast<int32_t*>(map_.base);
    // Slots that no token fills keep this negative value, which cannot pass for a token index. For
    // {{}, {{0}, {1, 2}}} there are 2 groups of 2 slots per id: four fillers for id 0, then 0,
    // filler, 1, 2 for id 1.
    std::fill(m, m + s.token_map.size() * groups * slots, -5555);
    for (size_t id = 0; id < s.token_map.size(); ++id)
      for (size_t g = 0; g < s.token_map[id].size(); ++g)
        std::copy(s.token_map[id][g].begin(), s.token_map[id][g].end(),
                  m + (id * groups + g) * slots);
    std::vector<float> th;
    for (const auto& row : s.thresh) th.insert(th.end(), row.begin(), row.end());
    thresh_ = Floats({static_cast<int>(s.thresh.size()), static_cast<int>(s.thresh[0].size())}, th);
    // The id list goes first and the token map second. The config stores only a pointer to this
    // array, so the array is a member and not a local.
    prompt_[0] = ids_.matrix;
    prompt_[1] = map_.matrix;
    c.prompt_map = prompt_;
    c.thresh = thresh_.matrix;
    if (!s.nms_class.empty()) {
      nms_ = Floats({1, static_cast<int>(s.nms_class.size())}, s.nms_class);
      c.nms_class = nms_.matrix;
    }
    // Made anew on each Run, so rows from an earlier call in the same test cannot be read as
    // results of this one.
    result_ = Make({s.rows, 8}, QVOP_MATRIX_32F);
    // Each layer points at the same matrices, which lets a test ask for 31 layers without building
    // 31 sets of inputs.
    std::vector<void*> l(static_cast<size_t>(layers), logits_.matrix);
    std::vector<void*> r(static_cast<size_t>(layers), regression_.matrix);
    std::vector<void*> a(static_cast<size_t>(layers), anchor_.matrix);
    std::vector<void*> o(static_cast<size_t>(layers), objectness_.matrix);
    // Cleared last, so LastMessage and KernelLine see only what the call below logs.
    ClearLog();
    return QVIVS_ALG_Utils_VL_Fusion_Head(handle_, &c, l.data(), nullptr, r.data(),
                                          s.objectness.empty() ? nullptr : o.data(), a.data(),
                                          static_cast<uint32_t>(layers), result_.matrix);
  }
  // Five floats and three 32-bit integers make the 32 bytes of one eight-word result row. Rows
  // copies them in wholesale, so field order and sizes must follow the row layout.
  struct Row {
    float cx, cy, w, h, score;
    int32_t class_id, image, layer;
  };
  // The row count comes from the active range the call left on dimension 0, not from the allocated
  // s.rows.
  std::vector<Row> Rows() const {
    int start = 0, n = 0;
    QVOP_Matrix_GetActiveRange(result_.matrix, 0, &start, &n);
    std::vector<Row> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      memcpy(&rows[static_cast<size_t>(i)], result_.base + i * result_.steps[0], sizeof(Row));
    return rows;
  }
  // One row scoring `score`, or no row when `score` is negative.
  void ExpectOneRowScoring(float score) const {
    const std::vector<Row> rows = Rows();
    if (score < 0) {
      EXPECT_TRUE(rows.empty());
      return;
    }
    // Guards the index below; on failure it leaves this helper only, and the calling test goes on.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FLOAT_EQ(rows[0].score, score);
  }
  // The kernel's first line (the dispatch adds its own after a refusal).
  std::string KernelLine() const {
    // Returns the first match, or an empty string when the kernel logged nothing.
    for (const auto& line : Lines())
      if (line.function == "VL_Fusion_Head") return line.message;
    return std::string();
  }
  Tensor logits_, regression_, anchor_, objectness_, ids_, map_, thresh_, nms_, result_;
  void* prompt_[2] = {};
};

// Edges are inclusive, so this box is 100 pixels wide and high.
const std::vector<float> kCell = {100, 100, 199, 199};

// One cell, two tokens of sigmoids 0.6 and 0.8 unless the row says.
TEST_F(VLFusionHeadTest, AggregationsScoreAndGateAsTheirRule) {
  const float l6 = Logit(0.6f), l8 = Logit(0.8f);
  const float s6 = Sig(l6), s8 = Sig(l8);
  struct Case {
    const char* name;
    int method;
    float thresh;
    float objectness;  // NaN: none
    float score;       // negative: no row
  };
  const float no = NAN;
  // The gate looks at the aggregate before the square root: MEAN gives 0.7 and fails 0.75 although
  // its stored score would be 0.837. It also comes before objectness: a logit of 0 halves 0.7 to
  // 0.35, yet the row survives a threshold of 0.5 and scores 0.592. SUM is not capped, so 1.4 is
  // stored as 1.183.
  const Case cases[] = {
      {"MEAN", 1, 0.5f, no, sqrtf((s6 + s8) / 2)},
      {"MEAN below", 1, 0.75f, no, -1},
      {"MAX", 2, 0.5f, no, sqrtf(s8)},
      {"MAX below", 2, 0.85f, no, -1},
      {"POWER", 3, 0.5f, no, sqrtf(powf(s6 * s8, 0.5f))},
      {"SUM", 4, 1.3f, no, sqrtf(s6 + s8)},
      {"SUM below", 4, 1.5f, no, -1},
      {"INDEX_SELECT scores 0", 5, 0.0f, no, -1},
      {"NONZERO", 6, 0.7f, no, 1.0f},
      {"NONZERO ignores objectness", 6, 0.7f, 0.0f, 1.0f},
      {"NONZERO below", 6, 0.85f, no, -1},
      {"MEAN with objectness", 1, 0.5f, 0.0f, sqrtf((s6 + s8) / 2 * 0.5f)},
      {"MAX with objectness", 2, 0.5f, Logit(0.25f), sqrtf(s8 * Sig(Logit(0.25f)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.anchors = {kCell};
    s.logits = {{l6, l8}};
    s.thresh = {{c.thresh}};
    // NaN marks absence because 0 is a real objectness logit, with a sigmoid of 0.5.
    if (!isnan(c.objectness)) s.objectness = {c.objectness};
    ASSERT_EQ(Run(s, Base(c.method)), 0) << LastMessage();
    ExpectOneRowScoring(c.score);
  }
}

// A single-token first group is judged by its logit: exactly the
// threshold's logit passes and stores the sigmoid itself; later groups
// meet the second row.
TEST_F(VLFusionHeadTest, Power2GroupsMeetTheirRows) {
  const float at = logf(0.7f / (1.0f - 0.7f));
  struct Case {
    const char* name;
    std::vector<float> logits;
    std::vector<std::vector<int32_t>> groups;
    std::vector<std::vector<float>> thresh;
    float score;
  };
  // The closest float under the bound, so the first two cases together pin the comparison as
  // inclusive.
  const float below = nextafterf(at, -INFINITY);
  // About 0.85, between the 0.8 and 0.9 used as second rows. With both groups passing, the score
  // is the root of the product: sqrt(0.7 * 0.85), about 0.771.
  const float m2 = (Sig(Logit(0.8f)) + Sig(Logit(0.9f))) / 2;
  const Case cases[] = {
      {"at the logit", {at, 0, 0}, {{0}}, {{0.7f}}, Sig(at)},
      {"just below", {below, 0, 0}, {{0}}, {{0.7f}}, -1},
      {"second group over row 1",
       {at, Logit(0.8f), Logit(0.9f)},
       {{0}, {1, 2}},
       {{0.7f}, {0.8f}},
       sqrtf(Sig(at) * m2)},
      {"second group under row 1",
       {at, Logit(0.8f), Logit(0.9f)},
       {{0}, {1, 2}},
       {{0.7f}, {0.9f}},
       -1},
      {"one row serves both",
       {at, Logit(0.8f), Logit(0.9f)},
       {{0}, {1, 2}},
       {{0.7f}},
       sqrtf(Sig(at) * m2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.anchors = {kCell};
    s.tokens = 3;
    s.logits = {c.logits};
    s.token_map = {{}, c.groups};
    s.thresh = c.thresh;
    ASSERT_EQ(Run(s, Base(7)), 0) << LastMessage();
    ExpectOneRowScoring(c.score);
  }
}

TEST_F(VLFusionHeadTest, ThresholdsAtTheEndsBecomeLogitBounds) {
  // A threshold of 0 or less lets a single-token POWER2 class through
  // whatever its logit; 1 or more stops every finite logit.
  for (float t : {0.0f, -1.0f, 1.0f, 2.0f}) {
    SCOPED_TRACE(t);
    Scene s;
    s.anchors = {kCell};
    s.logits = {{-900000.0f, 0}};
    s.token_map = {{}, {{0}}};
    s.thresh = {{t}};
    ASSERT_EQ(Run(s, Base(7)), 0);
    // The sigmoid of -900000 is 0: a passing cell stores 0 and writes no row.
    EXPECT_TRUE(Rows().empty());
    s.logits = {{999999.0f, 0}};
    ASSERT_EQ(Run(s, Base(7)), 0);
    // Here the sigmoid is 1, so a missing row can only come from the gate: one row for 0 and -1,
    // none for 1 and 2.
    EXPECT_EQ(Rows().size(), t < 1.0f ? 1u : 0u);
  }
}

// Three cells of stored scores 0.5, 0.9, 0.7 (MAX of one token, square
// root taken) with two slots: 0.7 replaces 0.5.
TEST_F(VLFusionHeadTest, SlotsKeepTheStrongest) {
  Scene s;
  s.width = 3;
  s.anchors = {{0, 0, 9, 9}, {200, 0, 209, 9}, {400, 0, 409, 9}};
  s.logits = {{Logit(0.25f), 0}, {Logit(0.81f), 0}, {Logit(0.49f), 0}};
  s.token_map = {{}, {{0}}};
  s.thresh = {{0.1f}};
  Config c = Base(2);
  // With two slots the third cell must displace a held one. The 0.7 takes over the slot of 0.5, so
  // it comes out ahead of 0.9: rows follow slot order, not score.
  c.pre_nms_top_n = 2;
  ASSERT_EQ(Run(s, c), 0);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(rows[0].score, 0.7f, 1e-6);
  EXPECT_NEAR(rows[1].score, 0.9f, 1e-6);
  // Centre of the third cell, (400 + 409) / 2 = 404.5, over a picture width of 1000. It shows that
  // the box moved into the slot along with the score.
  EXPECT_NEAR(rows[0].cx, 404.5f / 1000, 1e-6);
}

TEST_F(VLFusionHeadTest, ClassIdsCountFromOneUnlessFromZero) {
  for (int from_zero : {0, 1}) {
    SCOPED_TRACE(from_zero);
    Scene s;
    s.anchors = {kCell};
    s.logits = {{Logit(0.9f), 0}};
    s.class_ids = {2};
    s.token_map = {{}, {}, {{0}}};
    // Class index 1 under ids from 1, 2 (refused: two classes) from zero.
    s.thresh = {{0.95f, 0.5f}};
    Config c = Base(2);
    c.classes = 2;
    c.label_from_zero = from_zero;
    // An id outside the class range costs only its rows; the call itself still returns 0.
    ASSERT_EQ(Run(s, c), 0);
    const std::vector<Row> rows = Rows();
    if (from_zero == 0) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].class_id, 2);
      EXPECT_EQ(rows[0].image, 0);
      EXPECT_EQ(rows[0].layer, 0);
    } else {
      EXPECT_TRUE(rows.empty());
    }
  }
}

// Anchor (100, 100, 199, 199): 100 wide, centre 149.5.
TEST_F(VLFusionHeadTest, DecodingScalesCapsAndClips) {
  struct Case {
    const char* name;
    std::vector<float> deltas;
    int min_width;
    int orig;
    bool kept;
  };
  // In "capped", 30 * 0.2 = 6 is cut to 4.135, a factor of 62.5, so the box is 6249 wide and its
  // right edge lies near 3274; the 100000 picture keeps that edge from being clipped. In "clipped"
  // the centre moves to 949.5 and the right edge, about 1085, is cut to 999. In "under min_width"
  // the factor exp(-0.6) leaves about 55 pixels against 60.
  const Case cases[] = {
      {"scaled", {1.0f, -2.0f, 0.5f, -0.5f}, 0, 1000, true},
      {"capped", {0.0f, 0.0f, 30.0f, 30.0f}, 0, 100000, true},
      {"clipped", {80.0f, 0.0f, 5.0f, 0.0f}, 0, 1000, true},
      {"under min_width", {0.0f, 0.0f, -3.0f, 0.0f}, 60, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.anchors = {kCell};
    s.logits = {{Logit(0.9f), 0}};
    s.token_map = {{}, {{0}}};
    s.deltas = {c.deltas};
    Config cfg = Base(2);
    cfg.min_width = c.min_width;
    cfg.orig_width = cfg.orig_height = cfg.net_width = cfg.net_height = c.orig;
    ASSERT_EQ(Run(s, cfg), 0);
    const std::vector<Row> rows = Rows();
    if (!c.kept) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    // The decode by hand.
    const double tx = static_cast<float>(c.deltas[0] * 0.1),
                 ty = static_cast<float>(c.deltas[1] * 0.1);
    const float tw = std::min(static_cast<float>(c.deltas[2] * 0.2), 4.1351666f);
    const float th = std::min(static_cast<float>(c.deltas[3] * 0.2), 4.1351666f);
    // The 1 taken off turns a pixel count into a distance between inclusive edges; the width and
    // height checks below add it back.
    const double pw = 100.0f * expf(tw) - 1.0f, ph = 100.0f * expf(th) - 1.0f;
    const double cx = 149.5 + tx * 100, cy = 149.5 + ty * 100;
    const double hi = c.orig - 1;
    const double x1 = std::min(std::max(cx - pw / 2, 0.0), hi),
                 x2 = std::min(std::max(cx + pw / 2, 0.0), hi);
    const double y1 = std::min(std::max(cy - ph / 2, 0.0), hi),
                 y2 = std::min(std::max(cy + ph / 2, 0.0), hi);
    EXPECT_NEAR(rows[0].cx, (x1 + x2) / 2 / c.orig, 1e-5);
    EXPECT_NEAR(rows[0].cy, (y1 + y2) / 2 / c.orig, 1e-5);
    EXPECT_NEAR(rows[0].w, (x2 - x1 + 1) / c.orig, 1e-5);
    EXPECT_NEAR(rows[0].h, (y2 - y1 + 1) / c.orig, 1e-5);
  }
}

// An anchor of one pixel shrunk by exp(-0.2): its predicted size is
// negative, so it has no box to keep.
TEST_F(VLFusionHeadTest, ANegativeDecodedSizeScoresZero) {
  Scene s;
  s.anchors = {{500, 500, 500, 500}};
  s.logits = {{Logit(0.9f), 0}};
  s.token_map = {{}, {{0}}};
  // The width becomes 1 * exp(-0.2) - 1, about -0.18, while the height comes to exactly 0, so the
  // width alone is negative.
  s.deltas = {{0.0f, 0.0f, -1.0f, 0.0f}};
  ASSERT_EQ(Run(s, Base(2)), 0);
  EXPECT_TRUE(Rows().empty());
}

// A 21-pixel box centred on (320, 320) of a 640 x 641 (or 641 x 640)
// network: the centre maps by the padding's offset.
TEST_F(VLFusionHeadTest, LetterboxOffsetsByModeAndAlignment) {
  struct Case {
    int fix_mode, align;
    bool vertical;  // padding above and below
    double offset, content;
  };
  // A 1920 x 1080 picture scaled by 1/3 covers 360 of the 641 pixels and leaves 281 of padding.
  // The odd total makes the alignments tell apart: half is 140.5 unaligned and 140 aligned, while
  // mode 2 takes 281 or 280 in the vertical case. Mode 4 differs by direction: 0 vertically, 140.5
  // horizontally.
  const Case cases[] = {
      {0, 0, true, 140.5, 360}, {1, 1, true, 140, 360},    {0, 2, true, 140, 360},
      {2, 0, true, 281, 360},   {2, 2, true, 280, 360},    {3, 0, true, 0, 360},
      {4, 0, true, 0, 360},     {0, 0, false, 140.5, 360}, {2, 1, false, 140, 360},
      {3, 0, false, 0, 360},    {4, 0, false, 140.5, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.fix_mode << " align " << c.align << " "
                                    << (c.vertical ? "vertical" : "horizontal"));
    Scene s;
    s.anchors = {{310, 310, 330, 330}};
    s.logits = {{Logit(0.9f), 0}};
    s.token_map = {{}, {{0}}};
    Config cfg = Base(2);
    cfg.fix_mode = c.fix_mode;
    cfg.correct_align_size = c.align;
    cfg.net_width = c.vertical ? 640 : 641;
    cfg.net_height = c.vertical ? 641 : 640;
    cfg.orig_width = c.vertical ? 1920 : 1080;
    cfg.orig_height = c.vertical ? 1080 : 1920;
    ASSERT_EQ(Run(s, cfg), 0);
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    // The padded axis is the one that shows the offset; the other is filled edge to edge and must
    // map as plain 320 / 640.
    const float along = c.vertical ? rows[0].cy : rows[0].cx;
    const float across = c.vertical ? rows[0].cx : rows[0].cy;
    EXPECT_FLOAT_EQ(along, static_cast<float>((320 - c.offset) / c.content));
    EXPECT_FLOAT_EQ(across, 320.0f / 640.0f);
  }
  // The worked case: 640 x 640 from 1920 x 1080, mode 0.
  Scene s;
  s.anchors = {{310, 310, 330, 330}};
  s.logits = {{Logit(0.9f), 0}};
  s.token_map = {{}, {{0}}};
  Config cfg = Base(2);
  cfg.net_width = cfg.net_height = 640;
  cfg.orig_width = 1920;
  cfg.orig_height = 1080;
  ASSERT_EQ(Run(s, cfg), 0);
  ASSERT_EQ(Rows().size(), 1u);
  // Padding is (640 - 360) / 2 = 140, so the centre maps to (320 - 140) / 360 = 0.5.
  EXPECT_FLOAT_EQ(Rows()[0].cy, 0.5f);
}

// Boxes 10 x 10 apart by 2.5: overlap 75 / 125 = 0.6.
TEST_F(VLFusionHeadTest, SuppressionByAllAndByClass) {
  struct Case {
    const char* name;
    float nms_all;
    std::vector<float> nms_class;
    std::vector<float> scores;  // MAX of one token, before the square root
    std::vector<float> kept;
  };
  // The overlap of 0.6 lies between the limits tried: 0.7 keeps both boxes, 0.55 or a class limit
  // of 0.5 removes one. The weaker box comes first in one case and second in another, so removal
  // is checked in both directions.
  const Case cases[] = {
      {"class threshold removes the weaker", 0.7f, {0.5f}, {0.49f, 0.81f}, {0.9f}},
      {"without class thresholds both stay", 0.7f, {}, {0.49f, 0.81f}, {0.7f, 0.9f}},
      {"over nms_all", 0.55f, {}, {0.81f, 0.49f}, {0.9f}},
      {"equal scores remove the later", 0.55f, {}, {0.64f, 0.64f}, {0.8f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.width = 2;
    s.anchors = {{0, 0, 9, 9}, {2.5f, 0, 11.5f, 9}};
    s.logits = {{Logit(c.scores[0]), 0}, {Logit(c.scores[1]), 0}};
    s.token_map = {{}, {{0}}};
    s.thresh = {{0.1f}};
    s.nms_class = c.nms_class;
    Config cfg = Base(2);
    cfg.nms_all = c.nms_all;
    cfg.orig_width = cfg.orig_height = cfg.net_width = cfg.net_height = 100;
    ASSERT_EQ(Run(s, cfg), 0);
    std::vector<float> kept;
    // Rounded to thousandths so that the roots can be compared exactly with the literals in the
    // table.
    for (const Row& r : Rows()) kept.push_back(roundf(r.score * 1000) / 1000);
    EXPECT_EQ(kept, c.kept);
  }
  // The later of two equal scores is the one removed.
  Scene s;
  s.width = 2;
  s.anchors = {{0, 0, 9, 9}, {2.5f, 0, 11.5f, 9}};
  s.logits = {{Logit(0.64f), 0}, {Logit(0.64f), 0}};
  s.token_map = {{}, {{0}}};
  Config cfg = Base(2);
  cfg.nms_all = 0.55f;
  cfg.orig_width = cfg.orig_height = cfg.net_width = cfg.net_height = 100;
  ASSERT_EQ(Run(s, cfg), 0);
  ASSERT_EQ(Rows().size(), 1u);
  // The first box is centred at 4.5 of 100; the second would give 0.07.
  EXPECT_NEAR(Rows()[0].cx, 0.045f, 1e-6);
}

// The same box in two pictures of one group: neither covers the other.
TEST_F(VLFusionHeadTest, PicturesOfAGroupDoNotSuppressEachOther) {
  Scene s;
  s.images = 2;
  s.anchors = {kCell};
  s.logits = {{Logit(0.9f), 0}};
  s.token_map = {{}, {{0}}};
  Config c = Base(2);
  // Identical boxes overlap fully, far over 0.1, so only the difference of image can keep both
  // rows.
  c.nms_all = 0.1f;
  ASSERT_EQ(Run(s, c), 0);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].image, 0);
  EXPECT_EQ(rows[1].image, 1);
}

TEST_F(VLFusionHeadTest, AFullGroupReplacesItsLowestRow) {
  Scene s;
  s.width = 3;
  s.anchors = {{0, 0, 9, 9}, {200, 0, 209, 9}, {400, 0, 409, 9}};
  s.logits = {{Logit(0.36f), 0}, {Logit(0.81f), 0}, {Logit(0.25f), 0}};
  s.token_map = {{}, {{0}}};
  s.thresh = {{0.1f}};
  Config c = Base(2);
  // Stored scores arrive as 0.6, 0.9, 0.5 with room for one row: 0.9 pushes out 0.6, and 0.5 is
  // then too low to enter.
  c.maxObjectNum = 1;
  s.rows = 1;
  ASSERT_EQ(Run(s, c), 0);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0].score, 0.9f, 1e-6);
}

TEST_F(VLFusionHeadTest, RefusedSetUps) {
  Scene s;
  s.anchors = {kCell};
  s.logits = {{Logit(0.9f), 0}};
  s.token_map = {{}, {{0}}};
  EXPECT_EQ(Run(s, Base(2), 31), -1);
  EXPECT_EQ(KernelLine(), "layer_num = 31 > MAX_DET_LAYER_NUM = 30 ,is not supported.\n");
  s.thresh = {{0.5f}, {0.5f}, {0.5f}};
  EXPECT_EQ(Run(s, Base(2)), -1);
  EXPECT_EQ(KernelLine(), "thresh_size:3 is != 1 or 2\n");
  s.thresh = {{0.5f}};
  // Anchors of eight rows pass the public check and not the kernel's.
  ASSERT_EQ(Run(s, Base(2)), 0);
  Tensor eight = Floats({8, 1}, std::vector<float>(8, 0.0f));
  // Run worked on its own copy of the config, so the pointers have to be set again here, to the
  // matrices the successful Run just left in the members.
  Config cfg = Base(2);
  cfg.prompt_map = prompt_;
  cfg.thresh = thresh_.matrix;
  void* l[1] = {logits_.matrix};
  void* r[1] = {regression_.matrix};
  void* a[1] = {eight.matrix};
  ClearLog();
  EXPECT_EQ(
      QVIVS_ALG_Utils_VL_Fusion_Head(handle_, &cfg, l, nullptr, r, nullptr, a, 1, result_.matrix),
      -1);
  EXPECT_EQ(KernelLine(), "anchor c:8 != 4\n");
}

TEST_F(VLFusionHeadTest, ChannelLastRegressionsSkipTheImage) {
  Scene s;
  s.anchors = {kCell};
  s.logits = {{Logit(0.9f), 0}};
  s.token_map = {{}, {{0}}};
  // The same scene with only the regression steps changed. The call succeeds and the image yields
  // no rows, so the log line is the one sign that it was skipped.
  ASSERT_EQ(Run(s, Base(2), 1, true), 0) << LastMessage();
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(LastMessage(), "data_order = 2 is not supported for data_type 5.\n");
}

}  // namespace vl_fusion_test
