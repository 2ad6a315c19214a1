// The "Proposal" register-style type: its callback set, the keys and their
// defaults, the create passes that wait for the maps, the image
// information it makes, the outputs for the batch, the run through the
// proposal operation, and destroy.
#include "node/ProposalNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "node/RegisterNodeShare.h"
#include "register_type_fixture.h"

namespace proposal_node_test {

using namespace QVOP::NNX;

// One ratio and two scales by default: two anchors.
const char kParams[] = R"("ratio":[1],"scale":[1,2],"base_size":16,"min_size":1,"post_nms_topn":3)";

// Tests either drive the node through node_->create(), or take the share and call the ProposalNode
// functions on it directly with blobs and batch set by hand.
class ProposalNodeTest : public nnx_test::RegisterTypeTest {
 protected:
  CRegisterNodeDef* Proposal(const std::string& param,
                             const std::string& bottoms = R"("s","d","info")",
                             const std::string& tops = R"("rois")") {
    return Def("Proposal", bottoms, tops, param);
  }
  // The returned share is a member of the definition, so it is valid only as long as that
  // definition. A parse error is recorded by EXPECT but does not stop the test.
  qvop_nnx_register_node_share_t* Share(const std::string& param,
                                        const std::string& bottoms = R"("s","d","info")",
                                        const std::string& tops = R"("rois")") {
    CRegisterNodeDef* def = Proposal(param, bottoms, tops);
    EXPECT_EQ(def->m_error_code, 0) << param;
    node_ = Node(def);
    return &def->m_share;
  }
  // dump_params prints to stdout, so its text can only be had by capturing. Captures cannot be
  // nested, so a caller must not already be capturing.
  static std::string Dump(qvop_nnx_register_node_share_t* s) {
    testing::internal::CaptureStdout();
    ProposalNode_dump_params(s);
    return testing::internal::GetCapturedStdout();
  }
  // Maps of one picture, two anchors, 2 x 3 cells: scores with both halves
  // (background first), deltas zero; the score of anchor 1 at (1, 2) is 0.9.
  void Maps(qvop_matrix_t* score, qvop_matrix_t* delta, int batch = 1) {
    *score = Matrix({batch, 4, 2, 3});
    *delta = Matrix({batch, 8, 2, 3});
    // 24 is the 4 x 2 x 3 values of one picture's scores and 48 the 8 x 2 x 3 of its deltas; the
    // leading 4 is the size of a float.
    std::memset(Floats(*score), 0, 4 * 24 * batch);
    std::memset(Floats(*delta), 0, 4 * 48 * batch);
    // Channels 0 and 1 are background and 2 and 3 the anchors' own scores, so anchor 1 is channel
    // 3 and the offset is 18 + 3 + 2 = 23. The peak is 0.9 for picture 0 and 0.8 for picture 1,
    // which tells their rows apart.
    for (int b = 0; b < batch; ++b) Floats(*score)[b * 24 + 3 * 6 + 1 * 3 + 2] = 0.9f - 0.1f * b;
  }
  // Fills one picture's row of four. It can only be called after create has made the matrix, and
  // is needed before Process, since create leaves the contents as 0xFF bytes.
  static void Info(qvop_matrix_t info, int picture) {
    float* row = Floats(info) + 4 * picture;
    row[0] = 100.0f;
    row[1] = 100.0f;
    row[2] = 1.0f;
    row[3] = 1.0f;
  }
  CRegisterNode* node_ = nullptr;
};

TEST_F(ProposalNodeTest, FillRoutineNamesTheTypeAndItsEntries) {
  RegisterNodeCallbacks set;
  // A non-zero fill shows up an entry the routine forgets to set. Control in particular must be
  // written as null, not just left alone.
  std::memset(&set, 0xA5, sizeof(set));
  ASSERT_EQ(ProposalNode_Register(&set), 0);
  EXPECT_STREQ(set.name, "Proposal");
  EXPECT_EQ(set.NodeParse, &ProposalNode_NodeParse);
  EXPECT_EQ(set.dump_params, &ProposalNode_dump_params);
  EXPECT_EQ(set.Create, &ProposalNode_Create);
  EXPECT_EQ(set.Destroy, &ProposalNode_Destroy);
  EXPECT_EQ(set.Process, &ProposalNode_Process);
  EXPECT_EQ(set.Control, nullptr);
  CRegisterNodeDef* def = Proposal(kParams);
  EXPECT_EQ(def->m_error_code, 0);
  EXPECT_STREQ(def->m_callbacks.name, "Proposal");
}

TEST_F(ProposalNodeTest, ParseReadsArraysAndDefaults) {
  struct Case {
    const char* param;
    const char* dump;
    // Four bytes for each ratio and scale: three ratios and two scales make 20.
    uint32_t host_bytes;
  };
  // The first case shows the defaults. In the second, zero or negative feat_stride, pre_nms_topn
  // and post_nms_topn fall back to theirs, while base_size 0 is kept. In the third, values of
  // another JSON type are ignored: the integer 1 for nms_thresh leaves 0.7, and the string for
  // base_size leaves 8.
  const Case cases[] = {
      {R"("ratio":[0.5,1,2],"scale":[8,16])",
       "feat_stride\t:16\nbase_size\t:8\nmin_size\t:16\npre_nms_topn\t:6000\npost_nms_topn\t:300\n"
       "nms_thresh\t:0.700000\nonly_positive\t:0\nratio\t\t:0.50,1.00,2.00,\nscale:\t\t:8.00,16.00,"
       "\n",
       20},
      {R"("ratio":[1,2],"scale":[0.5],"feat_stride":0,"pre_nms_topn":0,"post_nms_topn":-3,)"
       R"("base_size":0,"min_size":4,"only_positive":1,"nms_thresh":0.5)",
       "feat_stride\t:16\nbase_size\t:0\nmin_size\t:4\npre_nms_topn\t:6000\npost_nms_topn\t:300\n"
       "nms_thresh\t:0.500000\nonly_positive\t:1\nratio\t\t:1.00,2.00,\nscale:\t\t:0.50,\n",
       12},
      {R"("ratio":[1],"scale":[1],"feat_stride":8,"pre_nms_topn":100,"post_nms_topn":10,)"
       R"("nms_thresh":1,"base_size":"x")",
       "feat_stride\t:8\nbase_size\t:8\nmin_size\t:16\npre_nms_topn\t:100\npost_nms_topn\t:10\n"
       "nms_thresh\t:0.700000\nonly_positive\t:0\nratio\t\t:1.00,\nscale:\t\t:1.00,\n",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    CRegisterNodeDef* def = Proposal(c.param);
    ASSERT_EQ(def->m_error_code, 0);
    EXPECT_EQ(Dump(&def->m_share), c.dump);
    EXPECT_EQ(def->m_share.mem_size[0], c.host_bytes);
  }
}

TEST_F(ProposalNodeTest, RatioAndScaleAreRequired) {
  struct Case {
    const char* param;
    const char* line;
  };
  // A key of the wrong type counts as absent: a string for ratio and a bare number for scale give
  // the same message as leaving the key out.
  const Case cases[] = {
      {R"("scale":[1])", "has no param ratio!\n"},
      {R"("ratio":"wide","scale":[1])", "has no param ratio!\n"},
      {R"("ratio":[1])", "has no param scale!\n"},
      {R"("ratio":[1],"scale":2)", "has no param scale!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    // Drops what was logged before, so the count of two below belongs to this parse alone.
    TakeLines();
    CRegisterNodeDef* def = Proposal(c.param);
    EXPECT_EQ(def->m_error_code, -1);
    // A failed parse must not leave a handle in the share.
    EXPECT_EQ(def->m_share.handle, nullptr);
    const std::vector<std::string> lines = TakeDescribed();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("Error ProposalNode_NodeParse: ") + c.line);
  }
}

TEST_F(ProposalNodeTest, CreateWaitsForTheMapsThenMakesTheImageInformation) {
  CRegisterNodeDef* def = Proposal(kParams);
  node_ = Node(def);
  // The batch is set on the node here because this test goes through node_->create(); it sizes
  // both the image information and the regions.
  node_->m_batch = 2;
  qvop_nnx_register_node_share_t* s = &def->m_share;
  // The network makes a buffer for every blob before the first create.
  for (const char* blob : {"s", "d", "info", "rois"}) ASSERT_EQ(workspace_->init_buffer(blob), 0);
  // Missing maps are no error during the first four passes: create returns 0 and leaves `created`
  // at 0, so that it is called again. The fifth pass is the one that has to find them.
  for (int pass = 1; pass <= 4; ++pass) {
    ASSERT_EQ(node_->create(), 0) << pass;
    EXPECT_EQ(s->created, 0) << pass;
  }
  qvop_matrix_t score = nullptr, delta = nullptr;
  Maps(&score, &delta, 2);
  Publish("s", score);
  Publish("d", delta);
  ASSERT_EQ(node_->create(), 0);
  ASSERT_EQ(s->created, 1);
  // Nothing was published for "info", so create made this matrix itself, one row of four per
  // picture.
  qvop_matrix_t info = s->input_blob[2];
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(SizesOf(info), (std::vector<int>{2, 4, 1, 1}));
  EXPECT_EQ(QVOP_Matrix_Type(info), QVOP_MATRIX_32F);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Floats(info));
  // 2 pictures of 4 floats are 32 bytes. All bits set reads as NaN in a float, so a row nobody
  // filled cannot pass for real image information.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
  // The matrix must also reach the workspace buffer, where other users of the blob look it up.
  EXPECT_EQ(workspace_->get_buffer_matrix("info", "n"), info);
  // Outputs for both pictures.
  EXPECT_EQ(SizesOf(s->output_blob[0]), (std::vector<int>{6, 5, 1, 1}));
  EXPECT_EQ(workspace_->get_buffer_matrix("rois", "n"), s->output_blob[0]);
}

TEST_F(ProposalNodeTest, OneBoundMapIsRefused) {
  qvop_nnx_register_node_share_t* s = Share(kParams);
  // These passes use up the waiting period, so the next call has to decide. With one of the two
  // maps bound it fails instead of waiting on.
  for (int pass = 1; pass <= 4; ++pass) ASSERT_EQ(ProposalNode_Create(s), 0);
  s->input_blob[0] = Matrix({1, 4, 2, 3});
  TakeLines();
  EXPECT_EQ(ProposalNode_Create(s), -1);
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{"Error ProposalNode_Create: Proposal cant find score and "
                                      "box,check bottom!\n"}));
}

TEST_F(ProposalNodeTest, OtherThanThreeBottomsAreRefused) {
  for (const char* bottoms : {R"("s","d")", R"("s","d","info","x")"}) {
    SCOPED_TRACE(bottoms);
    qvop_nnx_register_node_share_t* s = Share(kParams, bottoms);
    TakeLines();
    // The number of bottoms is checked on the very first pass, before any waiting for maps.
    EXPECT_EQ(ProposalNode_Create(s), -1);
    EXPECT_EQ(TakeDescribed(),
              (std::vector<std::string>{"Error ProposalNode_Create: p_shared->input_num == 3\n"}));
  }
}

// The delta map has twice the score map's dimension-0 step (two score
// channels per anchor): found in either slot. Outputs, counters and the
// run follow.
TEST_F(ProposalNodeTest, CreateTellsTheMapsApartAndProcessCopiesTheRegions) {
  for (bool deltas_first : {false, true}) {
    SCOPED_TRACE(deltas_first);
    qvop_nnx_register_node_share_t* s = Share(kParams, R"("s","d","info")", R"("rois","scores")");
    s->batch = 1;
    qvop_matrix_t score = nullptr, delta = nullptr;
    Maps(&score, &delta);
    // Both maps have the same cells and batch and differ in channels, 4 against 8, so swapping the
    // slots tests that create goes by shape and not by position.
    s->input_blob[0] = deltas_first ? delta : score;
    s->input_blob[1] = deltas_first ? score : delta;
    // The maps are bound from the start, yet creation is only expected to be complete after the
    // fifth pass.
    for (int pass = 1; pass <= 4; ++pass) ASSERT_EQ(ProposalNode_Create(s), 0);
    TakeLines();
    ASSERT_EQ(ProposalNode_Create(s), 0);
    EXPECT_TRUE(TakeLines().empty());
    ASSERT_EQ(s->created, 1);
    qvop_matrix_t rois = s->output_blob[0];
    qvop_matrix_t scores = s->output_blob[1];
    EXPECT_EQ(SizesOf(rois), (std::vector<int>{3, 5, 1, 1}));
    EXPECT_EQ(SizesOf(scores), (std::vector<int>{3, 1, 1, 1}));
    // Arrays 12, image information 16, rois 60, regions 60, scores 12; the
    // proposal handle: ratios 4, scales 8, anchors 32, candidates
    // 2 x 2 x 3 x 20, keep index 12.
    EXPECT_EQ(s->mem_size[0], 12u + 16 + 60 + 60 + 12 + (4 + 8 + 32 + 240 + 12));
    EXPECT_EQ(s->mem_size[1], 0u);
    Info(s->input_blob[2], 0);
    // Makes Process print the map sizes. Width 3 and height 2 must come out whichever slot holds
    // the scores.
    s->print_params = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ProposalNode_Process(s), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("bottom_item_w\t:3\nbottom_item_h\t:2\n"), std::string::npos);
    // The range covers post_nms_topn rows although only one score is above zero; only_positive is
    // 0 by default.
    EXPECT_EQ(RangeOf(rois), std::make_pair(0, 3));
    // Anchor 1 (scale 2, 32 x 32 around (7.5, 7.5)) at cell (1, 2).
    const float* row = Floats(rois);
    // With the default stride of 16, column 2 and row 1 shift the anchor by 32 and 16. Zero deltas
    // keep its size of 32, and the region around (40, 24) runs from 24, 8 to 56, 40, well inside
    // the 100 x 100 picture, so no clipping is involved.
    EXPECT_EQ(std::vector<float>(row, row + 5), (std::vector<float>{0, 24, 8, 56, 40}));
    EXPECT_EQ(Floats(scores)[0], 0.9f);
  }
}

// Two pictures with post_nms_topn 3: six rows, the second picture's after
// the first's.
TEST_F(ProposalNodeTest, EveryPictureOfTheBatchGetsItsRows) {
  // Scores are requested as a second output so that both can be checked for the same row split.
  qvop_nnx_register_node_share_t* s = Share(kParams, R"("s","d","info")", R"("rois","scores")");
  s->batch = 2;
  qvop_matrix_t score = nullptr, delta = nullptr;
  Maps(&score, &delta, 2);
  s->input_blob[0] = score;
  s->input_blob[1] = delta;
  for (int pass = 1; pass <= 5; ++pass) ASSERT_EQ(ProposalNode_Create(s), 0);
  EXPECT_EQ(SizesOf(s->output_blob[0]), (std::vector<int>{6, 5, 1, 1}));
  EXPECT_EQ(SizesOf(s->output_blob[1]), (std::vector<int>{6, 1, 1, 1}));
  Info(s->input_blob[2], 0);
  Info(s->input_blob[2], 1);
  ASSERT_EQ(ProposalNode_Process(s), 0);
  EXPECT_EQ(RangeOf(s->output_blob[0]), std::make_pair(0, 6));
  const float* rows = Floats(s->output_blob[0]);
  EXPECT_EQ(rows[0], 0.0f);
  // Float 15 is column 0 of row 3, the picture index of the second picture's first region.
  EXPECT_EQ(rows[15], 1.0f);
  EXPECT_EQ(Floats(s->output_blob[1])[0], 0.9f);
  // 0.9f - 0.1f need not round to exactly 0.8f, so this one is compared with a tolerance.
  EXPECT_FLOAT_EQ(Floats(s->output_blob[1])[3], 0.8f);
}

TEST_F(ProposalNodeTest, AFailedRunLeavesTheRegionsAlone) {
  qvop_nnx_register_node_share_t* s = Share(kParams, R"("s","d","info")", R"("rois","scores")");
  s->batch = 1;
  qvop_matrix_t score = nullptr, delta = nullptr;
  Maps(&score, &delta);
  s->input_blob[0] = score;
  s->input_blob[1] = delta;
  // A score output bound elsewhere with room for one region of three.
  s->output_blob[1] = Matrix({1, 1, 1, 1});
  for (int pass = 1; pass <= 5; ++pass) ASSERT_EQ(ProposalNode_Create(s), 0);
  Info(s->input_blob[2], 0);
  // A mark to recognise: a successful run would set the range to 3 rows, so finding 2 afterwards
  // shows the regions were not touched.
  QVOP_Matrix_SetActiveRange(s->output_blob[0], 0, 0, 2);
  TakeLines();
  EXPECT_EQ(ProposalNode_Process(s), -1);
  const std::vector<std::string> lines = TakeDescribed();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, since the operation may log its own reason first.
  EXPECT_EQ(lines.back(), "Error ProposalNode_Process: ALG_Utils_Proposal failed -1!!!!\n");
  EXPECT_EQ(RangeOf(s->output_blob[0]), std::make_pair(0, 2));
}

TEST_F(ProposalNodeTest, AnUnusableParameterFailsCreate) {
  // Parsing keeps base_size 0 as given, so the definition is accepted and the refusal comes from
  // creating the proposal handle.
  qvop_nnx_register_node_share_t* s = Share(R"("ratio":[1],"scale":[1],"base_size":0)");
  s->batch = 1;
  // One ratio and one scale make one anchor, hence 2 score and 4 delta channels. The maps are
  // valid, which leaves base_size as the cause of the failure.
  s->input_blob[0] = Matrix({1, 2, 2, 3});
  s->input_blob[1] = Matrix({1, 4, 2, 3});
  // Even with both maps bound, the first four passes return 0, so the bad parameter is reported on
  // the fifth.
  for (int pass = 1; pass <= 4; ++pass) ASSERT_EQ(ProposalNode_Create(s), 0);
  TakeLines();
  EXPECT_EQ(ProposalNode_Create(s), -1);
  const std::vector<std::string> lines = TakeDescribed();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error ProposalNode_Create: ALG_Proposal_Create failed!\n");
}

}  // namespace proposal_node_test
