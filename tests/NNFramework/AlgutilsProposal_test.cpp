// The proposal operations of the algorithm-utility node: the top-N
// selection, pyramid levels, proposal_map_level's outputs and counters,
// the scatter of roialign_feature_concat_with_level, proposal_box_topN,
// and the inputs each refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "node/AlgutilsNode.h"
#include "register_type_fixture.h"

namespace algutils_proposal_test {

using namespace QVOP::NNX;

// Fixture for calling the node's functions directly. A test gets a node's share from Share, puts
// its input matrices straight into input_blob, then calls AlgutilsNode_Create and
// AlgutilsNode_Process in that order. The outputs can be read only after create, which fills
// output_blob. Tests that expect a refusal call TakeLines first, so that element 0 of TakeMessages
// is the first message of the refused call.
class ProposalOpsTest : public nnx_test::RegisterTypeTest {
 protected:
  // The returned pointer is into the definition, so it is used in place and not freed by the test.
  // bottoms and tops are quoted, comma-separated names, and their number sets the input and output
  // counts that create checks.
  qvop_nnx_register_node_share_t* Share(const std::string& bottoms, const std::string& tops,
                                        const std::string& param) {
    CRegisterNodeDef* def = Def("Algutils", bottoms, tops, param);
    EXPECT_EQ(def->m_error_code, 0) << param;
    Node(def);
    return &def->m_share;
  }
  // A level: boxes {n, 5} (leading word, x1, y1, x2, y2) and scores {n, 1}.
  void Level(qvop_nnx_register_node_share_t* s, int i, const std::vector<std::vector<float>>& boxes,
             const std::vector<float>& scores) {
    const int n = static_cast<int>(scores.size());
    // With no scores the matrices still get one row, and the active range set below, of length 0,
    // is what marks the level as empty.
    qvop_matrix_t b = Matrix({std::max(n, 1), 5});
    qvop_matrix_t c = Matrix({std::max(n, 1), 1});
    for (int j = 0; j < n; ++j) {
      // 20 bytes are the five floats of one box row, so each inner vector must hold at least five
      // values.
      std::memcpy(Floats(b) + 5 * j, boxes[static_cast<size_t>(j)].data(), 20);
      Floats(c)[j] = scores[static_cast<size_t>(j)];
    }
    QVOP_Matrix_SetActiveRange(b, 0, 0, n);
    QVOP_Matrix_SetActiveRange(c, 0, 0, n);
    // Boxes and scores alternate in the inputs: level 0 takes slots 0 and 1, level 1 takes slots 2
    // and 3.
    s->input_blob[2 * i] = b;
    s->input_blob[2 * i + 1] = c;
  }
  static std::vector<float> Rows(qvop_matrix_t m, int floats) {
    const float* f = Floats(m);
    return std::vector<float>(f, f + floats);
  }
};

TEST_F(ProposalOpsTest, SelectionKeepsPositiveScoresHighestFirstTiesInOrder) {
  struct Case {
    std::vector<float> scores;
    int top_n;
    std::vector<int> kept;
  };
  // In turn: a tie at 0.9 keeps the lower index first; negative and zero scores are left out even
  // though top_n has room for them; a top_n of 0 keeps nothing; a top_n above the candidate count
  // keeps them all.
  const Case cases[] = {
      {{0.9f, 0.3f, 0.9f}, 2, {0, 2}},
      {{0.5f, -0.2f, 0.0f, 0.7f}, 4, {3, 0}},
      {{0.5f, 0.6f}, 0, {}},
      {{0.1f, 0.2f, 0.3f}, 5, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    // SelectTopN gets a copy through a non-const pointer, because the kept values are compared
    // with the untouched c.scores afterwards.
    std::vector<float> scores = c.scores;
    std::vector<float> sorted(scores.size());
    std::vector<int> kept;
    std::vector<float> values;
    EXPECT_EQ(SelectTopN(scores.data(), sorted.data(), static_cast<int>(scores.size()), c.top_n,
                         &kept, &values),
              static_cast<int>(c.kept.size()));
    EXPECT_EQ(kept, c.kept);
    for (size_t m = 0; m < kept.size(); ++m)
      EXPECT_EQ(values[m], c.scores[static_cast<size_t>(kept[m])]);
  }
}

// The walk over the sorted scores, written out: for each of the top_n
// highest, the first untaken positive candidate of that score.
std::vector<int> WalkTopN(std::vector<float> scores, int top_n) {
  // scores is taken by value because the walk overwrites it. For {0.9, 0.3, 0.9} and top_n 2,
  // sorted is {0.3, 0.9, 0.9}: p = 2 takes index 0, p = 1 finds index 0 taken and takes index 2,
  // and p = 0 is below N - top_n = 1, which ends the loop with {0, 2}.
  std::vector<float> sorted = scores;
  std::sort(sorted.begin(), sorted.end());
  const int N = static_cast<int>(scores.size());
  std::vector<int> kept;
  // Both bounds are needed: N - top_n is negative when top_n exceeds N, and p >= 0 then stops the
  // walk.
  for (int p = N - 1; p >= 0 && p >= N - top_n; --p) {
    for (int j = 0; j < N; ++j) {
      // The test for a positive score skips candidates already taken, and it also means that a
      // sorted value of zero or less matches nothing and adds no index.
      if (scores[static_cast<size_t>(j)] > 0.0f && scores[static_cast<size_t>(j)] == sorted[static_cast<size_t>(p)]) {
        kept.push_back(j);
        scores[static_cast<size_t>(j)] = -1.0f;
        break;
      }
    }
  }
  return kept;
}

TEST_F(ProposalOpsTest, SelectionEqualsTheWalkOnRandomScores) {
  // The fixed seed makes each run draw the same cases, so the round number printed on a failure is
  // enough to find it again.
  std::mt19937 rng(11u);
  for (int round = 0; round < 200; ++round) {
    const int N = 1 + static_cast<int>(rng() % 300);
    std::vector<float> scores(static_cast<size_t>(N));
    // Few distinct values, so that ties are common; some not positive.
    for (float& s : scores) s = static_cast<float>(static_cast<int>(rng() % 12) - 3) * 0.125f;
    // The range 0 to 319 goes past the largest N of 300, so empty selections and selections of
    // everything occur too.
    const int top_n = static_cast<int>(rng() % 320);
    std::vector<float> work = scores;
    std::vector<float> sorted(scores.size());
    std::vector<int> kept;
    std::vector<float> values;
    SelectTopN(work.data(), sorted.data(), N, top_n, &kept, &values);
    ASSERT_EQ(kept, WalkTopN(scores, top_n)) << round;
  }
}

TEST_F(ProposalOpsTest, LevelsFollowTheBoxSize) {
  // The result counts from the lowest level, so levels 2 to 5 give 0 to 3. Sides include both end
  // pixels: 0 to 223 is 224, the reference size, and gives 2. A side of 56 is a quarter of that,
  // two steps down, and gives 0. A side of 448 is double, one step up, and gives 3, where 1000
  // stays as well because 3 is the last level.
  EXPECT_EQ(ProposalLevel(0, 0, 223, 223, 224, 5, 2, 5), 2);
  EXPECT_EQ(ProposalLevel(0, 0, 55, 55, 224, 5, 2, 5), 0);
  EXPECT_EQ(ProposalLevel(0, 0, 999, 999, 224, 5, 2, 5), 3);
  EXPECT_EQ(ProposalLevel(0, 0, 447, 447, 224, 5, 2, 5), 3);
}

TEST_F(ProposalOpsTest, MapLevelMakesItsOutputsAndSortsBoxesByLevel) {
  qvop_nnx_register_node_share_t* s =
      Share(R"("b0","s0","b1","s1")", R"("o0","o1","o2","o3","idx")",
            R"("alg_type":"proposal_map_level","kmin":2,"kmax":5,"s0":224,"topN":4)");
  Level(s, 0, {{0, 0, 0, 223, 223}, {1, 0, 0, 55, 55}}, {0.5f, 0.9f});
  // Candidates are ranked over both input levels together. The box with leading word 3 has score 0
  // and is dropped, which leaves exactly topN = 4.
  Level(s, 1, {{2, 10, 10, 1009, 1009}, {3, 0, 0, 10, 10}, {4, 5, 5, 60, 60}},
        {0.7f, 0.0f, 0.6f});
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  ASSERT_EQ(s->created, 1);
  for (int o = 0; o < 4; ++o) {
    qvop_matrix_t m = static_cast<qvop_matrix_t>(s->output_blob[o]);
    EXPECT_EQ(SizesOf(m), (std::vector<int>{4, 5, 1, 1})) << o;
    EXPECT_EQ(QVOP_Matrix_Type(m), QVOP_MATRIX_32F);
  }
  qvop_matrix_t idx = static_cast<qvop_matrix_t>(s->output_blob[4]);
  EXPECT_EQ(SizesOf(idx), (std::vector<int>{4, 1, 1, 1}));
  EXPECT_EQ(QVOP_Matrix_Type(idx), QVOP_MATRIX_32S);
  // Four outputs of 4 x 20 bytes, the index of 16, the scratch.
  EXPECT_EQ(s->mem_size[0], 4u * 80u + 16u + 58800u + 32u * 4u);
  ASSERT_EQ(AlgutilsNode_Process(s), 0);
  // Kept: 0.9 (56 box, level 0), 0.7 (1000 box, level 3), 0.6 (56 box,
  // level 0), 0.5 (224 box, level 2).
  qvop_matrix_t o0 = static_cast<qvop_matrix_t>(s->output_blob[0]);
  EXPECT_EQ(RangeOf(o0), std::make_pair(0, 2));
  EXPECT_EQ(Rows(o0, 10), (std::vector<float>{1, 0, 0, 55, 55, 4, 5, 5, 60, 60}));
  // A level without boxes keeps its four-row matrix and gets an empty active range, so a reader
  // has to go by the range and not by the size.
  EXPECT_EQ(RangeOf(static_cast<qvop_matrix_t>(s->output_blob[1])), std::make_pair(0, 0));
  EXPECT_EQ(RangeOf(static_cast<qvop_matrix_t>(s->output_blob[2])), std::make_pair(0, 1));
  EXPECT_EQ(Rows(static_cast<qvop_matrix_t>(s->output_blob[3]), 5),
            (std::vector<float>{2, 10, 10, 1009, 1009}));
  EXPECT_EQ(RangeOf(idx), std::make_pair(0, 4));
  const int32_t* i = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(idx, nullptr));
  // Entry r is the score rank of row r when the level outputs are read one after another. Those
  // rows are 0.9 and 0.6 from o0, 0.5 from o2 and 0.7 from o3, with ranks 0, 2, 3 and 1. The
  // concat operation takes an index of this kind to put rows back in score order.
  EXPECT_EQ(std::vector<int32_t>(i, i + 4), (std::vector<int32_t>{0, 2, 3, 1}));
}

TEST_F(ProposalOpsTest, MapLevelNeedsFiveOutputs) {
  // Levels 2 to 5 need four box outputs and the index makes five; two are given here.
  qvop_nnx_register_node_share_t* s =
      Share(R"("b0","s0")", R"("o0","o1")",
            R"("alg_type":"proposal_map_level","kmin":2,"kmax":5,"s0":224,"topN":4)");
  Level(s, 0, {{0, 0, 0, 1, 1}}, {0.5f});
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Create(s), -1);
  EXPECT_EQ(TakeMessages()[0], "p_shared->output_num == 5\n");
}

// The scratch holds 2100 candidates and the handle 5 level pairs.
TEST_F(ProposalOpsTest, TooManyCandidatesOrLevelsAreRefused) {
  qvop_nnx_register_node_share_t* s =
      Share(R"("b0","s0","b1","s1")", R"("o")", R"("alg_type":"proposal_box_topN","topN":4)");
  std::vector<std::vector<float>> boxes(1100, std::vector<float>{0, 0, 0, 1, 1});
  Level(s, 0, boxes, std::vector<float>(1100, 0.5f));
  Level(s, 1, boxes, std::vector<float>(1100, 0.5f));
  // Create succeeds because the candidate total is checked only when the node runs. All 1100 +
  // 1100 count towards it, although topN asks for just 4.
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(TakeMessages()[0], "proposal_box_topN candidates 2200 over all levels exceed 2100\n");

  std::string bottoms;
  // Builds six quoted box and score pairs, with a comma before each pair but the first.
  for (int i = 0; i < 6; ++i) bottoms += std::string(i ? "," : "") + "\"b" + std::to_string(i) + "\",\"s" + std::to_string(i) + "\"";
  qvop_nnx_register_node_share_t* six =
      Share(bottoms, R"("o0","o1","o2","o3","idx")",
            R"("alg_type":"proposal_map_level","kmin":2,"kmax":5,"s0":224,"topN":4)");
  for (int i = 0; i < 6; ++i) Level(six, i, {{0, 0, 0, 1, 1}}, {0.5f});
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Create(six), -1);
  EXPECT_EQ(TakeMessages()[0], "p_shared->input_num / 2 <= 5\n");
}

TEST_F(ProposalOpsTest, ConcatPutsLevelRowsAtTheirIndices) {
  qvop_nnx_register_node_share_t* s = Share(R"("l0","l1","idx")", R"("o")",
                                            R"("alg_type":"roialign_feature_concat_with_level")");
  qvop_matrix_t l0 = Matrix({2, 1, 1, 2});
  qvop_matrix_t l1 = Matrix({1, 1, 1, 2});
  const float a[4] = {1, 2, 3, 4};
  std::memcpy(Floats(l0), a, 16);
  Floats(l1)[0] = 5;
  Floats(l1)[1] = 6;
  qvop_matrix_t idx = Matrix({3, 1, 1, 1}, QVOP_MATRIX_32S);
  // Entry r names the result row for level row r, counted through l0 and then l1. Row {1, 2} goes
  // to 2, {3, 4} to 0 and {5, 6} to 1, which gives 3, 4, 5, 6, 1, 2.
  const int32_t order[3] = {2, 0, 1};
  std::memcpy(Floats(idx), order, 12);
  s->input_blob[0] = l0;
  s->input_blob[1] = l1;
  s->input_blob[2] = idx;
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  qvop_matrix_t out = static_cast<qvop_matrix_t>(s->output_blob[0]);
  EXPECT_EQ(SizesOf(out), (std::vector<int>{3, 1, 1, 2}));
  ASSERT_EQ(AlgutilsNode_Process(s), 0);
  EXPECT_EQ(RangeOf(out), std::make_pair(0, 3));
  EXPECT_EQ(Rows(out, 6), (std::vector<float>{3, 4, 5, 6, 1, 2}));

  // An index at the result's row count would be written past it.
  const int32_t bad[3] = {3, 0, 1};
  // The index is overwritten in place after a good run and without a new create, so its values
  // have to be checked on each run.
  std::memcpy(Floats(idx), bad, 12);
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(TakeMessages()[0],
            "roialign_feature_concat_with_level index 3 of row 0 is outside the 3 result rows\n");
}

TEST_F(ProposalOpsTest, ConcatRefusesLevelsOfAnotherShape) {
  qvop_nnx_register_node_share_t* s = Share(R"("l0","l1","idx")", R"("o")",
                                            R"("alg_type":"roialign_feature_concat_with_level")");
  s->input_blob[0] = Matrix({1, 1, 1, 2});
  // Only the width differs, 3 against 2. Create accepts it, and the run compares each level with
  // input 0.
  s->input_blob[1] = Matrix({1, 1, 1, 3});
  qvop_matrix_t idx = Matrix({2, 1, 1, 1}, QVOP_MATRIX_32S);
  const int32_t order[2] = {0, 1};
  std::memcpy(Floats(idx), order, 8);
  s->input_blob[2] = idx;
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(TakeMessages()[0],
            "roialign_feature_concat_with_level input 1 is not C:1 H:1 W:2 like input 0\n");
}

TEST_F(ProposalOpsTest, BoxTopNDropsTheLeadingWord) {
  qvop_nnx_register_node_share_t* s =
      Share(R"("b0","s0","b1","s1")", R"("o")", R"("alg_type":"proposal_box_topN","topN":2)");
  Level(s, 0, {{7, 10, 20, 30, 40}, {8, 1, 2, 3, 4}}, {0.8f, 0.1f});
  // The two best scores, 0.8 and 0.4, come from different levels, so the selection spans both; 0.1
  // is dropped although it shares a level with the best.
  Level(s, 1, {{9, 5, 6, 7, 8}}, {0.4f});
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  qvop_matrix_t out = static_cast<qvop_matrix_t>(s->output_blob[0]);
  EXPECT_EQ(SizesOf(out), (std::vector<int>{2, 4, 1, 1}));
  // Two rows of four floats take 32 bytes, and the rest is the scratch.
  EXPECT_EQ(s->mem_size[0], 32u + 84000u);
  ASSERT_EQ(AlgutilsNode_Process(s), 0);
  EXPECT_EQ(RangeOf(out), std::make_pair(0, 2));
  EXPECT_EQ(Rows(out, 8), (std::vector<float>{10, 20, 30, 40, 5, 6, 7, 8}));
}

}  // namespace algutils_proposal_test
