// Region pooling over a feature pyramid in one network: a test node
// publishes the boxes and scores of two levels and four feature maps;
// proposal_map_level sorts the best boxes into levels, four RoI-align nodes
// pool each level from its map, and the concat node puts the patches back
// in the order of the kept boxes.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "nnx_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvop_nnx.h"
#include "register_graph_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The check is nested because a compiler without that macro
// could not parse the call on the same line as defined().
#define PROPOSAL_CHAIN_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro instead. Both branches give the same value, so passing through both is a
// legal redefinition.
#define PROPOSAL_CHAIN_LEAK_CHECK 1
#endif
#ifdef PROPOSAL_CHAIN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace proposal_chain_test {

using namespace QVOP::NNX;

// The maps hold 2 channels of 8 x 8 cells. kPooled and kRatio repeat the pooled_w, pooled_h and
// sampling_ratio written literally in the RoIAlign JSON, so they must change together.
constexpr int kC = 2;
constexpr int kMap = 8;
constexpr int kPooled = 2;
constexpr int kRatio = 2;
// Map cells per pixel for levels 0 to 3. The values are powers of two, so std::to_string's six
// decimals (0.031250 for the last) carry them into the JSON without loss.
const float kScales[4] = {0.25f, 0.125f, 0.0625f, 0.03125f};

// Inside one channel the values span 28 at most (y = x = 7 gives 56 * 0.5), less than the 50
// between channels and the 100 between levels. The ranges never overlap, so values pooled from a
// wrong map or channel stand out.
float MapValue(int level, int c, int y, int x) {
  return static_cast<float>(level * 100 + c * 50) + static_cast<float>(y * 7 + x) * 0.5f;
}

// The plain pooling of one region of level `level`'s map, its values
// value(c, y, x).
template <typename F>
std::vector<float> PoolReference(int level, const float* box, F value) {
  // `box` points at x1, y1, x2, y2, past the batch index. The result runs by channel, then bin
  // row, then bin column: 8 floats for one region.
  std::vector<float> out;
  const float s = kScales[level];
  const float sw = s * box[0], sh = s * box[1];
  // The extent is at least one map cell, so a bin never gets a zero or negative size. For 0, 0,
  // 20, 12 at scale 0.25, rw is 5 and rh is 3, which makes bins of 2.5 by 1.5.
  const float rw = std::max(s * box[2] - sw, 1.0f), rh = std::max(s * box[3] - sh, 1.0f);
  const float bw = rw / kPooled, bh = rh / kPooled;
  for (int c = 0; c < kC; ++c)
    for (int ph = 0; ph < kPooled; ++ph)
      for (int pw = 0; pw < kPooled; ++pw) {
        float sum = 0.0f;
        for (int iy = 0; iy < kRatio; ++iy)
          for (int ix = 0; ix < kRatio; ++ix) {
            // Samples sit at one and three quarters of the bin on each axis. With bw 2.5 and sw 0,
            // x is 0.625 and 1.875 in the first bin, 3.125 and 4.375 in the second.
            float y = ((static_cast<float>(iy) + 0.5f) * bh) / kRatio +
                      (sh + static_cast<float>(ph) * bh);
            float x = ((static_cast<float>(ix) + 0.5f) * bw) / kRatio +
                      (sw + static_cast<float>(pw) * bw);
            // A skipped sample adds nothing, yet the divisor below stays 4. Box 0, 0, 55, 55 on
            // level 0 has bins of 6.875, so the second bin's first sample already lies at 8.59375
            // and three of the four bins of a channel come out as 0.
            if (y < -1.0f || y > kMap || x < -1.0f || x > kMap) continue;
            y = std::max(y, 0.0f);
            x = std::max(x, 0.0f);
            int yl = static_cast<int>(y), xl = static_cast<int>(x), yh = yl + 1, xh = xl + 1;
            // From the last row on there is no lower neighbour, so both rows become row 7 and the
            // fraction 0. The second region of kTwoRegions gets here: its lowest sample is at y =
            // 7.03125.
            if (yl >= kMap - 1) {
              yl = yh = kMap - 1;
              y = static_cast<float>(yl);
            }
            if (xl >= kMap - 1) {
              xl = xh = kMap - 1;
              x = static_cast<float>(xl);
            }
            const float ly = y - static_cast<float>(yl), lx = x - static_cast<float>(xl);
            const float hy = 1.0f - ly, hx = 1.0f - lx;
            // The tests compare patches for exact equality, so the order of these products and the
            // fused steps is part of the expected result. An algebraically equal rewrite can round
            // differently and fail them.
            float v = value(c, yl, xh) * (hy * lx);
            v = fmaf(hy * hx, value(c, yl, xl), v);
            v = fmaf(value(c, yh, xl), ly * hx, v);
            v = fmaf(ly * lx, value(c, yh, xh), v);
            sum += v;
          }
        out.push_back(sum / static_cast<float>(kRatio * kRatio));
      }
  return out;
}

// Context, graph, engine and matrices are members rather than locals, so that a test left early by
// a failed ASSERT still has them destroyed in TearDown.
class ProposalChainTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    // Behaviours are registered in a table reached through a static Get(). Clearing it drops
    // entries whose `publish` lists could still name matrices that an earlier TearDown destroyed.
    nnx_test::TestNodeTable::Get().Clear();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  }
  void TearDown() override {
    // Users go before what they use: the engine was created from the graph and the context, and
    // the test node publishes the matrices. Graph and engine may still be null when a test stopped
    // early.
    if (engine_ != nullptr) QVOP_NNX_Engine_Destroy(engine_);
    if (graph_ != nullptr) QVOP_NNX_Graph_Destroy(graph_);
    QVOP_NNX_Ctx_Destroy(ctx_);
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    nnx_test::NnxSdkTest::TearDown();
  }
  // Makes a 32F matrix that the fixture owns; callers must not destroy it. Write is called here,
  // so callers go straight to Ptr2 to fill it.
  qvop_matrix_t Matrix(std::vector<int> sizes) {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                                  QVOP_MATRIX_32F, nullptr, nullptr, 0),
              0);
    matrices_.push_back(m);
    QVOP_Matrix_Write(m);
    return m;
  }

  // The graph of the test node "src", publishing `map` and the two regions
  // of kTwoRegions, and one RoI-align node into "p".
  void OneRoiAlignGraph(const std::string& name, qvop_matrix_t map) {
    qvop_matrix_t rois = Matrix({2, 5});
    std::memcpy(QVOP_Matrix_Ptr2(rois, nullptr), kTwoRegions, sizeof(kTwoRegions));
    // The publish order has to match the node's tops, "f" then "r", and the name given to Add has
    // to match the node name below.
    nnx_test::TestNodeTable::Get().Add("src")->publish = {map, rois};
    const std::vector<std::string> nodes = {
        nnx_test::TestNode("src", R"("in")", R"("f","r")"),
        R"({"name":"ra","type":"RoiAlign","bottom":["f","r"],"top":["p"],)"
        R"("param":{"pooled_w":2,"pooled_h":2,"spatial_scale":0.25,"sampling_ratio":2}})"};
    // May leave graph_ null when the model is refused, so callers assert on it before creating an
    // engine.
    graph_ = nnx_test::MakeTestGraph(dir_, name, nodes);
  }
  // Two rows of (batch, x1, y1, x2, y2). The coordinates PoolReference wants therefore start at
  // offsets 1 and 6.
  static constexpr float kTwoRegions[10] = {0, 0, 0, 20, 12, 0, 4, 8, 31, 31};

  Context* ctx_ = nullptr;
  IGraph* graph_ = nullptr;
  Engine* engine_ = nullptr;
  qv_test::TempDir dir_;
  // Also takes matrices that a test creates without Matrix(), such as the 8-bit map.
  std::vector<qvop_matrix_t> matrices_;
};

// Five boxes compete for topN 4, so the one scored 0.3 drops out. The four kept ones belong to
// levels 0, 3, 1 and 0, which leaves level 2 without a box: its RoI-align node and the concat node
// must cope with an empty level.
TEST_F(ProposalChainTest, PatchesComeBackInTheOrderOfTheKeptBoxes) {
  // Level inputs: rows of (batch, x1, y1, x2, y2) and their scores.
  const std::vector<std::vector<float>> boxes0 = {
      {0, 0, 0, 55, 55}, {0, 10, 10, 121, 121}, {0, 0, 0, 223, 223}};
  const std::vector<float> scores0 = {0.9f, 0.8f, 0.3f};
  const std::vector<std::vector<float>> boxes1 = {{0, 0, 0, 447, 447}, {0, 4, 4, 59, 59}};
  const std::vector<float> scores1 = {0.85f, 0.5f};
  nnx_test::TestNodeBehavior* src = nnx_test::TestNodeTable::Get().Add("src");
  // Appends a box matrix and then its score matrix. Two calls followed by the four maps give the
  // order b0, s0, b1, s1, f0 to f3 of the test node's tops.
  auto level = [&](const std::vector<std::vector<float>>& boxes, const std::vector<float>& scores) {
    qvop_matrix_t b = Matrix({static_cast<int>(boxes.size()), 5});
    qvop_matrix_t s = Matrix({static_cast<int>(scores.size()), 1});
    for (size_t j = 0; j < boxes.size(); ++j) {
      // 20 bytes are the five floats of one row.
      std::memcpy(static_cast<float*>(QVOP_Matrix_Ptr2(b, nullptr)) + 5 * j, boxes[j].data(), 20);
      static_cast<float*>(QVOP_Matrix_Ptr2(s, nullptr))[j] = scores[j];
    }
    src->publish.push_back(b);
    src->publish.push_back(s);
  };
  level(boxes0, scores0);
  level(boxes1, scores1);
  for (int l = 0; l < 4; ++l) {
    qvop_matrix_t f = Matrix({1, kC, kMap, kMap});
    float* p = static_cast<float*>(QVOP_Matrix_Ptr2(f, nullptr));
    for (int c = 0; c < kC; ++c)
      for (int y = 0; y < kMap; ++y)
        for (int x = 0; x < kMap; ++x) p[(c * kMap + y) * kMap + x] = MapValue(l, c, y, x);
    src->publish.push_back(f);
  }
  std::vector<std::string> nodes = {
      nnx_test::TestNode("src", R"("in")", R"("b0","s0","b1","s1","f0","f1","f2","f3")"),
      R"({"name":"map","type":"Algutils","bottom":["b0","s0","b1","s1"],)"
      R"("top":["l0","l1","l2","l3","idx"],"param":{"alg_type":"proposal_map_level",)"
      R"("kmin":2,"kmax":5,"s0":224,"topN":4}})"};
  for (int l = 0; l < 4; ++l) {
    // Node l joins map f<l> with box list l<l> and gives p<l>, so each list is pooled at the scale
    // of its own map.
    const std::string i = std::to_string(l);
    nodes.push_back(R"({"name":"ra)" + i + R"(","type":"RoiAlign","bottom":["f)" + i + R"(","l)" +
                    i + R"("],"top":["p)" + i +
                    R"("],"param":{"pooled_w":2,"pooled_h":2,)"
                    R"("spatial_scale":)" +
                    std::to_string(kScales[l]) + R"(,"sampling_ratio":2}})");
  }
  // The patches arrive grouped by level; "idx" from the map node is what lets this node restore
  // the score order.
  nodes.push_back(
      R"({"name":"cat","type":"Algutils","bottom":["p0","p1","p2","p3","idx"],"top":["out"],)"
      R"("param":{"alg_type":"roialign_feature_concat_with_level"}})");
  graph_ = nnx_test::MakeTestGraph(dir_, "pyramid", nodes);
  ASSERT_NE(graph_, nullptr);
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
  int type = -1;
  qvop_matrix_t out = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "out", &type, &out), 0);
  int start = -1;
  int rows = -1;
  // The number of valid rows is taken from the active range, which the test expects to be the 4
  // kept boxes.
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(out, 0, &start, &rows), 0);
  ASSERT_EQ(rows, 4);
  ASSERT_EQ(QVOP_Matrix_Read(out), 0);
  const float* got = static_cast<const float*>(QVOP_Matrix_Ptr2(out, nullptr));
  // Kept in score order: 0.9 (56, level 0), 0.85 (448, level 3), 0.8 (112,
  // level 1), 0.5 (56, level 0).
  const float* kept[4] = {boxes0[0].data() + 1, boxes1[0].data() + 1, boxes0[1].data() + 1,
                          boxes1[1].data() + 1};
  // Boxes 0 and 3 share level 0 with two others between them, so output left in level order would
  // put the last box's patch in row 1 and fail.
  const int levels[4] = {0, 3, 1, 0};
  // 2 channels of 2 x 2 bins: 8 floats per kept box.
  const size_t patch = kC * kPooled * kPooled;
  for (int m = 0; m < 4; ++m) {
    const int l = levels[m];
    const std::vector<float> want =
        PoolReference(l, kept[m], [l](int c, int y, int x) { return MapValue(l, c, y, x); });
    const std::vector<float> row(got + m * patch, got + (m + 1) * patch);
    EXPECT_EQ(row, want) << m;
  }
}

// An 8-bit map: the RoI-align node keeps a 32F copy in the blob, which the
// data conversion the network inserts fills before every run.
TEST_F(ProposalChainTest, EightBitMapIsConvertedBeforeEachRun) {
  qvop_matrix_t map = nullptr;
  const int sizes[4] = {1, kC, kMap, kMap};
  // Created directly because Matrix() makes 32F only; pushing it to matrices_ hands it to
  // TearDown.
  ASSERT_EQ(QVOP_Matrix_Create2(&map, 4, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  matrices_.push_back(map);
  OneRoiAlignGraph("eight", map);
  ASSERT_NE(graph_, nullptr);
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  for (int round = 0; round < 2; ++round) {
    // New map values for every run: the copy must follow them.
    ASSERT_EQ(QVOP_Matrix_Write(map), 0);
    auto* bytes = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(map, nullptr));
    // The largest value is 50 + 49 + 7 + 10 = 116, so the cast to uint8_t loses nothing. Each
    // round shifts the whole map by 10, so a float copy left from round 0 would give wrong patches
    // in round 1.
    for (int c = 0; c < kC; ++c)
      for (int y = 0; y < kMap; ++y)
        for (int x = 0; x < kMap; ++x)
          bytes[(c * kMap + y) * kMap + x] = static_cast<uint8_t>(c * 50 + y * 7 + x + 10 * round);
    ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0) << round;
    int type = -1;
    qvop_matrix_t out = nullptr;
    ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "p", &type, &out), 0);
    ASSERT_EQ(QVOP_Matrix_Read(out), 0);
    const float* got = static_cast<const float*>(QVOP_Matrix_Ptr2(out, nullptr));
    // Computes the expected value from the formula instead of reading the map, so the reference
    // does not depend on the matrix under test.
    auto byte = [round](int c, int y, int x) {
      return static_cast<float>(c * 50 + y * 7 + x + 10 * round);
    };
    for (int r = 0; r < 2; ++r) {
      const std::vector<float> want = PoolReference(0, kTwoRegions + 5 * r + 1, byte);
      const std::vector<float> row(got + r * kC * 4, got + (r + 1) * kC * 4);
      EXPECT_EQ(row, want) << round << " " << r;
    }
  }
}

// The state each register-style type parses lives until its node or, when
// no node took it, its definition goes: a model refused at its last node
// leaves nothing behind (the leak check runs under AddressSanitizer).
TEST_F(ProposalChainTest, AModelRefusedAtItsLastNodeLeavesNothingBehind) {
  // The nodes up to "top" carry usable parameters, so their state has been parsed by the time
  // "bad", a TopN without top_num, is reached. "src" needs no behaviour because the graph never
  // runs.
  const std::vector<std::string> nodes = {
      nnx_test::TestNode("src", R"("in")", R"("b0","s0","f","info")"),
      R"({"name":"map","type":"Algutils","bottom":["b0","s0"],"top":["l0","idx"],)"
      R"("param":{"alg_type":"proposal_map_level","kmin":2,"kmax":5,"s0":224,"topN":4}})",
      R"({"name":"ra","type":"RoiAlign","bottom":["f","l0"],"top":["p"],)"
      R"("param":{"pooled_w":2,"pooled_h":2,"spatial_scale":0.25,"sampling_ratio":2}})",
      R"({"name":"prop","type":"Proposal","bottom":["s0","b0","info"],"top":["rois"],)"
      R"("param":{"ratio":[1],"scale":[1,2],"base_size":16,"min_size":1,"post_nms_topn":3}})",
      R"({"name":"top","type":"TopN","bottom":["p"],"top":["best"],"param":{"top_num":[2]}})",
      R"({"name":"bad","type":"TopN","bottom":["p"],"top":["worse"],"param":{}})"};
  for (int load = 0; load < 3; ++load) {
    EXPECT_EQ(nnx_test::MakeTestGraph(dir_, "refused", nodes), nullptr);
  }
  TakeLines();
#ifdef PROPOSAL_CHAIN_LEAK_CHECK
  // Returns 0 when no leak is found and, unlike the plain leak check, lets the process go on, so a
  // leak is charged to this test. Other builds check only that the graph is refused.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Engines on one graph one after the other: the second finds the
// register-style nodes' parsed state again and pools the same patches.
TEST_F(ProposalChainTest, ASecondEngineAfterTheFirstPoolsTheSame) {
  qvop_matrix_t map = Matrix({1, kC, kMap, kMap});
  float* p = static_cast<float*>(QVOP_Matrix_Ptr2(map, nullptr));
  for (int c = 0; c < kC; ++c)
    for (int y = 0; y < kMap; ++y)
      for (int x = 0; x < kMap; ++x) p[(c * kMap + y) * kMap + x] = MapValue(0, c, y, x);
  OneRoiAlignGraph("again", map);
  ASSERT_NE(graph_, nullptr);
  // Both regions' patches in one vector, 16 floats, computed once so that the two engines are held
  // to the same numbers.
  std::vector<float> want;
  for (const float* box : {kTwoRegions + 1, kTwoRegions + 6}) {
    const std::vector<float> patch =
        PoolReference(0, box, [](int c, int y, int x) { return MapValue(0, c, y, x); });
    want.insert(want.end(), patch.begin(), patch.end());
  }
  for (int engine = 0; engine < 2; ++engine) {
    SCOPED_TRACE(engine);
    ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
    ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
    int type = -1;
    qvop_matrix_t out = nullptr;
    ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "p", &type, &out), 0);
    ASSERT_EQ(QVOP_Matrix_Read(out), 0);
    const float* got = static_cast<const float*>(QVOP_Matrix_Ptr2(out, nullptr));
    EXPECT_EQ(std::vector<float>(got, got + want.size()), want);
    // Destroyed inside the loop so the second engine starts after the first is gone. The pointer
    // is then cleared, or TearDown would destroy the last engine twice.
    ASSERT_EQ(QVOP_NNX_Engine_Destroy(engine_), 0);
    engine_ = nullptr;
  }
}

}  // namespace proposal_chain_test
