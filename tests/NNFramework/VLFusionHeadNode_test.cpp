// The fusion-head node: what create prepares (anchors by layer height,
// thresholds, outputs), the commands and their refusals, and runs through
// the fusion-head operation with the boxes mapped onto the pictures.
#include "node/VLFusionHeadNode.h"

#include <gtest/gtest.h>
#include <math.h>

#include <cstring>
#include <string>
#include <vector>

#include "model_graph_fixture.h"
#include "node_workspace_fixture.h"
#include "qvop_image.h"
#include "qvop_nnx_node_cmd.h"

namespace vl_fusion_node_test {

using namespace QVOP::NNX;

// Two layers: regressions r0 {B, 4, 2, 3} and r1 {B, 4, 4, 2}, centerness
// c0, c1, logits l0 {B, 6, 2} and l1 {B, 8, 2}.
const std::vector<std::string> kBottoms = {"r0", "r1", "c0", "c1", "l0", "l1"};

// The result is a run of JSON members without outer braces. `extra` lands inside the classes
// object, just before its closing brace, so it has to begin with a comma, as in
// ,"nms_thresh":[0.3,0.4].
std::string Params(const std::string& extra = "", const std::string& agg = "MEAN") {
  return R"("nms":0.7,"batch_group_size":0,"max_object_num":4,"pre_nms_top_n":10,)"
         R"("disable_minus_one":0,"score_agg":")" +
         agg + R"(","classes":{"num":2,"activation_thresh":[0.5,0.6])" + extra + "}";
}

class VLFusionHeadNodeTest : public nnx_test::NodeWorkspaceTest {
 protected:
  // Makes the node and feeds its bottoms but leaves create() to the caller, so a test can look at
  // the refusals too. m_batch is set here because create sizes the output from it: batch 2 with 4
  // objects gives 8 rows.
  CVLFusionHeadNode* Head(const std::string& params, int batch = 2,
                          const std::vector<std::string>& bottoms = kBottoms) {
    CVLFusionHeadNode* node = Make<CVLFusionHeadNodeDef, CVLFusionHeadNode>(
        nnx_test::NodeJson("head", "VLFusionHead", bottoms, {"dets"}, params));
    node->m_batch = batch;
    // Only the standard six names get matrices. Any other list leaves reg_ and logits_ null, so
    // such a test must not touch them.
    if (bottoms.size() == 6) {
      // The cell counts have to agree across a layer's blobs: r0 has 2 x 3 = 6 cells like c0 and
      // l0, r1 has 4 x 2 = 8 like c1 and l1.
      reg_[0] = Matrix("r0", {batch, 4, 2, 3}, QVOP_MATRIX_32F);
      reg_[1] = Matrix("r1", {batch, 4, 4, 2}, QVOP_MATRIX_32F);
      Matrix("c0", {batch, 6}, QVOP_MATRIX_32F);
      Matrix("c1", {batch, 8}, QVOP_MATRIX_32F);
      logits_[0] = Matrix("l0", {batch, 6, 2}, QVOP_MATRIX_32F);
      logits_[1] = Matrix("l1", {batch, 8, 2}, QVOP_MATRIX_32F);
      // With zero deltas a box decodes to its anchor, so the expected boxes can be read off the
      // anchor numbers.
      for (qvop_matrix_t m : {reg_[0], reg_[1]})
        Fill<float>(m, [](const std::vector<int>&) { return 0.0f; });
      // The sigmoid of -20 is about 2e-9, far under the thresholds, so no cell yields a detection
      // until a test raises its logit.
      for (qvop_matrix_t m : {logits_[0], logits_[1]})
        Fill<float>(m, [](const std::vector<int>&) { return -20.0f; });
    }
    return node;
  }
  // Copies one row of a two-dimensional float matrix. The copy stays comparable even when a later
  // command replaces or rewrites the matrix.
  static std::vector<float> Row(qvop_matrix_t m, int row) {
    const float* at = static_cast<const float*>(QVOP_Matrix_Ptr(m, row, 0));
    return std::vector<float>(at, at + QVOP_Matrix_Size(m, 1));
  }
  // A 1920 x 1080 picture with `roi`.
  qvop_image_t Picture(const qvivs_rect_t& roi, int width = 1920, int height = 1080) {
    qvop_image_t image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, width, height, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
    // The ROI corners are inclusive: {480, 270} to {1439, 809} is 960 x 540, and a whole 1920 x
    // 1080 picture ends at {1919, 1079}.
    EXPECT_EQ(QVOP_Image_SetROI(image, &roi), 0);
    images_.push_back(image);
    return image;
  }
  // The nodes go first because they were handed these images through command 0x300; the base
  // fixture is torn down last.
  void TearDown() override {
    nodes_.clear();
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    nnx_test::NodeWorkspaceTest::TearDown();
  }
  // Sends the pictures through command 0x300. The handle array and the parameter record end with
  // this call while run() comes later, so the command has to take what it needs before it returns.
  // An empty list is sent as a null pointer with count 0.
  int Rectify(CVLFusionHeadNode* node, std::vector<qvop_image_t> pictures, int fix_mode,
              int align = 0) {
    RectifyParams p{};
    p.imgNum = static_cast<int32_t>(pictures.size());
    p.fix_mode = fix_mode;
    p.pImage = pictures.empty() ? nullptr : pictures.data();
    p.correct_align_size = align;
    return node->control(0x300, &p);
  }
  // One class of one token (token 0) through command 0x304.
  int OneClassPrompt(CVLFusionHeadNode* node, int key = 1) {
    static const int32_t token[1] = {0};
    static const int32_t* const lists[1] = {token};
    static const int32_t lengths[1] = {1};
    PromptIndexRecord r{};
    r.key = key;
    r.list_count = 1;
    r.lengths = lengths;
    r.lists = lists;
    PromptIndexList list{};
    list.count = 1;
    list.records = &r;
    return node->control(0x304, &list);
  }
  // Asks under a node name that stored nothing, which yields the matrix the head put there. It is
  // looked up at each call, since command 0x303 changes the output's size.
  qvop_matrix_t Output() { return workspace_->get_buffer_matrix("dets", "consumer"); }

  // Both arrays are indexed by the digit in the blob name, which is also the layer number in the
  // records.
  qvop_matrix_t reg_[2] = {};
  qvop_matrix_t logits_[2] = {};
  // Owns the images from Picture(); tests pass the handles on and do not destroy them.
  std::vector<qvop_image_t> images_;
};

TEST_F(VLFusionHeadNodeTest, CreateOrdersLayersByHeightAndMakesTheirAnchors) {
  CVLFusionHeadNode* node = Head(Params());
  testing::internal::CaptureStdout();
  // The streamed call is evaluated only when the assertion fails, so on success the capture is
  // still there for the next line to take.
  ASSERT_EQ(node->create(), 0) << testing::internal::GetCapturedStdout();
  const std::string printed = testing::internal::GetCapturedStdout();
  // The printed index counts strides, not layers: the stride-8 anchor is printed first but goes to
  // layer 1. From -28 to 35 inclusive is 64 pixels, from -56 to 71 is 128. The size 512 is 2
  // pictures x 4 objects x 64 per record.
  EXPECT_EQ(printed,
            "anchor[0] : -28.000000 -28.000000 35.000000 35.000000\n"
            "anchor[1] : -56.000000 -56.000000 71.000000 71.000000\n"
            "max_batch_size:2 max_od_object_num:4 m_alg_result_size:512\n");
  EXPECT_EQ(node->layer_num(), 2);
  // r1 (height 4) takes the stride-8 anchor, r0 (height 2) the stride-16 one.
  qvop_matrix_t a1 = node->anchor_matrices()[1];
  qvop_matrix_t a0 = node->anchor_matrices()[0];
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(a0, nullptr);
  // An anchor matrix has one column per cell, 4 x 2 here and 2 x 3 for the other layer.
  EXPECT_EQ(QVOP_Matrix_Size(a1, 1), 8);
  EXPECT_EQ(QVOP_Matrix_Size(a0, 1), 6);
  // Column y W + x of r1 (W 2) at x 1, y 3.
  const int col = 3 * 2 + 1;
  const float* a1d = static_cast<const float*>(QVOP_Matrix_Ptr2(a1, nullptr));
  // The step is in bytes, so dividing by 4 gives floats. The four rows hold x1, y1, x2 and y2,
  // each a step apart, with the cell's column the same in all of them.
  const int s1 = QVOP_Matrix_Stepi(a1, 0) / 4;
  EXPECT_EQ((std::vector<float>{a1d[col], a1d[s1 + col], a1d[2 * s1 + col], a1d[3 * s1 + col]}),
            (std::vector<float>{-28 + 8, -28 + 24, 35 + 8, 35 + 24}));
  const float* a0d = static_cast<const float*>(QVOP_Matrix_Ptr2(a0, nullptr));
  const int s0 = QVOP_Matrix_Stepi(a0, 0) / 4;
  // Column 5 of r0 (W 3) is x 2, y 1, which shifts the stride-16 anchor by 32 across and 16 down.
  EXPECT_EQ((std::vector<float>{a0d[5], a0d[s0 + 5], a0d[2 * s0 + 5], a0d[3 * s0 + 5]}),
            (std::vector<float>{-56 + 32, -56 + 16, 71 + 32, 71 + 16}));
  // The output over 2 x 4 records stands in the top blob.
  qvop_matrix_t out = Output();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(QVOP_Matrix_Size(out, 0), 8);
  EXPECT_EQ(QVOP_Matrix_Size(out, 1), 64);
  const auto& cfg = node->config();
  EXPECT_EQ(cfg.score_cvt_method, 1);
  EXPECT_EQ(cfg.classes, 2);
  EXPECT_EQ(cfg.maxObjectNum, 4);
  // Without nms_thresh in the definition there is no per-class matrix, and without
  // minimum_attr_thresh the thresholds have a single row.
  EXPECT_EQ(cfg.nms_class, nullptr);
  ASSERT_NE(cfg.thresh, nullptr);
  EXPECT_EQ(QVOP_Matrix_Size(cfg.thresh, 0), 1);
  EXPECT_EQ(Row(cfg.thresh, 0), (std::vector<float>{0.5f, 0.6f}));
}

TEST_F(VLFusionHeadNodeTest, ConfigurationFollowsTheDefinition) {
  // A case with an error text is checked for that text only; its method, group and thresholds are
  // placeholders.
  struct Case {
    std::string params;
    int created;
    int method;
    int group;
    std::vector<std::vector<float>> thresh;
    std::vector<float> nms;
    const char* error;
  };
  // The second threshold row is the larger of the two lists, class by class: activation {0.5, 0.6}
  // with minimum {0.55, 0.4} gives {0.55, 0.6}. The last case shows that the aggregation names are
  // case-sensitive, since MAX is accepted and max is not.
  const Case cases[] = {
      {Params(R"(,"minimum_attr_thresh":[0.55,0.4])", "MAX"),
       0,
       2,
       0,
       {{0.5f, 0.6f}, {0.55f, 0.6f}},
       {},
       nullptr},
      {Params(R"(,"nms_thresh":[0.3,0.4])", "POWER2"),
       0,
       7,
       0,
       {{0.5f, 0.6f}},
       {0.3f, 0.4f},
       nullptr},
      {Params("", "max"), -1, 0, 0, {}, {}, "Unknown score_agg (max)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    CVLFusionHeadNode* node = Head(c.params);
    // Drops whatever building the node and its blobs again may have logged, so that messages[0]
    // below is the first one from create.
    TakeMessages();
    testing::internal::CaptureStdout();
    EXPECT_EQ(node->create(), c.created);
    testing::internal::GetCapturedStdout();
    if (c.error != nullptr) {
      const std::vector<std::string> messages = TakeMessages();
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages[0], c.error);
      continue;
    }
    const auto& cfg = node->config();
    EXPECT_EQ(cfg.score_cvt_method, c.method);
    EXPECT_EQ(cfg.batch_group_size, c.group);
    // Stops the test when the row count differs, because the loop below would otherwise read rows
    // that do not exist.
    ASSERT_EQ(QVOP_Matrix_Size(cfg.thresh, 0), static_cast<int>(c.thresh.size()));
    for (size_t r = 0; r < c.thresh.size(); ++r)
      EXPECT_EQ(Row(cfg.thresh, static_cast<int>(r)), c.thresh[r]);
    if (c.nms.empty()) {
      EXPECT_EQ(cfg.nms_class, nullptr);
    } else {
      ASSERT_NE(cfg.nms_class, nullptr);
      EXPECT_EQ(Row(cfg.nms_class, 0), c.nms);
    }
  }
  // A batch_group_size of -1 is stored as 1, whereas the 0 in the cases above stays 0. The batch
  // is 2 here, so the 1 cannot be the batch size. disable_minus_one shows up as label_from_zero.
  CVLFusionHeadNode* node = Head(R"("nms":0.7,"batch_group_size":-1,"max_object_num":4,)"
                                 R"("pre_nms_top_n":10,"disable_minus_one":1,"score_agg":"SUM",)"
                                 R"("classes":{"num":1,"activation_thresh":[0.5]})");
  testing::internal::CaptureStdout();
  ASSERT_EQ(node->create(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(node->config().batch_group_size, 1);
  EXPECT_EQ(node->config().label_from_zero, 1);
}

TEST_F(VLFusionHeadNodeTest, NoLayersAreRefused) {
  // A layer takes three bottoms (regression, centerness, logits), so two names make up no layer
  // and the count is zero. Head makes no matrices for this list.
  CVLFusionHeadNode* node = Head(Params(), 2, {"r0", "c0"});
  TakeMessages();
  EXPECT_EQ(node->create(), -1);
  const std::vector<std::string> messages = TakeMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "m_layer_num > 0\n");
}

TEST_F(VLFusionHeadNodeTest, CommandsCheckTheirRecords) {
  CVLFusionHeadNode* node = Head(Params(R"(,"nms_thresh":[0.3,0.4,0.5,0.6])"));
  testing::internal::CaptureStdout();
  ASSERT_EQ(node->create(), 0);
  testing::internal::GetCapturedStdout();
  qvop_image_t picture = Picture({{0, 0}, {1919, 1079}});
  struct Case {
    // Each case departs from the acceptable {0, 0, 1, true} in one field, so exactly one refusal
    // is expected. The limit on pictures is the batch of 2: two are accepted in the run tests,
    // three are not.
    int fix_mode, align, count;
    bool images;
    const char* error;
  };
  const Case cases[] = {
      {4, 0, 1, true, "unsupport pParam->fix_mode : 4\n"},
      {0, 3, 1, true, "correct_align_size(3) should be less than 3\n"},
      {0, 0, 0, true, "error pParam->imgNum : 0  shold less than 2 and more than zero\n"},
      {0, 0, 3, true, "error pParam->imgNum : 3  shold less than 2 and more than zero\n"},
      {0, 0, 1, false, "error pParam->pImage is null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RectifyParams p{};
    // The array has three valid handles whatever count is sent, so even the count of 3 never
    // points past its end.
    std::vector<qvop_image_t> pictures(3, picture);
    p.imgNum = c.count;
    p.fix_mode = c.fix_mode;
    p.pImage = c.images ? pictures.data() : nullptr;
    p.correct_align_size = c.align;
    TakeMessages();
    EXPECT_EQ(node->control(0x300, &p), -1);
    // Comparing the full list also proves that nothing else was logged after the refusal.
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{c.error}));
  }
  EXPECT_EQ(node->control(0x300, nullptr), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"(NULL != (param))\n"}));
  // 0x302: new thresholds for both classes.
  const float two[2] = {0.25f, 0.75f};
  YoloThreshParam t{};
  // The class count is already right here, so the missing pointer alone causes the refusal. Below,
  // the pointer is good and the count 3 disagrees with the two configured classes.
  t.classNum = 2;
  EXPECT_EQ(node->control(0x302, &t), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"(NULL != (pParam->thresh))\n"}));
  t.thresh = two;
  t.classNum = 3;
  EXPECT_EQ(node->control(0x302, &t), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "((pParam->classNum) == ((qvop_uint32_t)m_stParam.alg_utils_cfg.classes))\n"}));
  t.classNum = 2;
  EXPECT_EQ(node->control(0x302, &t), 0);
  EXPECT_EQ(Row(node->config().thresh, 0), (std::vector<float>{0.25f, 0.75f}));
  // 0x303.
  MaxObjParam max{0};
  EXPECT_EQ(node->control(0x303, &max), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"max detect obj num must be over than 0\n"}));
  // Asking for the number already configured succeeds and only logs; nothing has to be resized.
  max.max_obj = 4;
  EXPECT_EQ(node->control(0x303, &max), 0);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"set the same max_obj_num:4\n"}));
  max.max_obj = 6;
  EXPECT_EQ(node->control(0x303, &max), 0);
  // The output was made anew for 2 pictures x 6 objects, and the top blob shows the new matrix.
  EXPECT_EQ(QVOP_Matrix_Size(Output(), 0), 12);
  EXPECT_EQ(node->config().maxObjectNum, 6);
  // 0xFFFF1000 and 0xFFFF1001; 0x301 is no command.
  uint32_t mem[4] = {};
  EXPECT_EQ(node->control(0xFFFF1000u, mem), 0);
  EXPECT_GT(mem[0], 0u);
  uint16_t size[2] = {640, 480};
  EXPECT_EQ(node->control(0xFFFF1001u, size), 0);
  int32_t any = 0;
  TakeMessages();
  EXPECT_EQ(node->control(0x301, &any), -1);
  // The message gives the command in decimal: 0x301 is 769.
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"unsupport cmd : 769\n"}));
}

TEST_F(VLFusionHeadNodeTest, PromptIndexTablesByKey) {
  // Four per-class thresholds: keys 0 to 4.
  CVLFusionHeadNode* node = Head(Params(R"(,"nms_thresh":[0.3,0.4,0.5,0.6])"));
  testing::internal::CaptureStdout();
  ASSERT_EQ(node->create(), 0);
  testing::internal::GetCapturedStdout();
  const int32_t a[2] = {7, 8}, b[1] = {9}, c[3] = {1, 2, 3};
  const int32_t* lists3[2] = {a, b};
  const int32_t lengths3[2] = {2, 1};
  const int32_t* lists1[1] = {c};
  const int32_t lengths1[1] = {3};
  PromptIndexRecord records[3] = {};
  // Key 3 comes twice, with two lists and then one more, and the keys are out of order. The tables
  // must gather all three lists under key 3 and report each key once.
  records[0] = {3, 2, {lengths3}, {lists3}, {}};
  records[1] = {1, 1, {lengths1}, {lists1}, {}};
  records[2] = {3, 1, {lengths1}, {lists1}, {}};
  PromptIndexList list{3, 0, {records}};
  ASSERT_EQ(node->control(0x304, &list), 0);
  // Entry 0 is the matrix of keys in use, entry 1 the token table that is indexed by key.
  void* const* prompt = node->config().prompt_map;
  ASSERT_NE(prompt, nullptr);
  qvop_matrix_t ids = prompt[0];
  qvop_matrix_t table = prompt[1];
  int start = -1, length = -1;
  QVOP_Matrix_GetActiveRange(ids, 0, &start, &length);
  // The key matrix has room for four, but only its active range counts: the two distinct keys,
  // sorted.
  EXPECT_EQ(length, 2);
  const int32_t* idv = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(ids, nullptr));
  EXPECT_EQ(idv[0], 1);
  EXPECT_EQ(idv[1], 3);
  EXPECT_EQ(QVOP_Matrix_Size(ids, 0), 4);
  // {5 keys, 3 lists at most, 3 tokens at most}.
  ASSERT_EQ(QVOP_Matrix_Size(table, 0), 5);
  ASSERT_EQ(QVOP_Matrix_Size(table, 1), 3);
  ASSERT_EQ(QVOP_Matrix_Size(table, 2), 3);
  const int32_t* t = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(table, nullptr));
  // 5 keys x 3 lists x 3 tokens make 45 entries. Those that no list fills hold -5555, so a reader
  // can tell where a short list ends.
  std::vector<int32_t> expected(45, -5555);
  // Writes one list at its place in the flat table: key 3, list 1 begins at (3 * 3 + 1) * 3 = 30.
  auto put = [&](int key, int list, std::vector<int32_t> tokens) {
    for (size_t j = 0; j < tokens.size(); ++j)
      expected[static_cast<size_t>((key * 3 + list) * 3) + j] = tokens[j];
  };
  put(1, 0, {1, 2, 3});
  put(3, 0, {7, 8});
  put(3, 1, {9});
  put(3, 2, {1, 2, 3});
  EXPECT_EQ(std::vector<int32_t>(t, t + 45), expected);
  // A key beyond the table is refused and the tables stay.
  records[0].key = 5;
  TakeMessages();
  EXPECT_EQ(node->control(0x304, &list), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"prompt key 5 out of [0, 4]\n"}));
  records[0].key = -1;
  EXPECT_EQ(node->control(0x304, &list), -1);
  // The same handle as before the two refusals: the node did not swap its key matrix for a
  // half-built one.
  EXPECT_EQ(node->config().prompt_map[0], ids);
}

TEST_F(VLFusionHeadNodeTest, RunNeedsTheRectifyCommand) {
  // No prompt index has been sent either, yet the only message concerns the rectify command, so
  // that check comes first.
  CVLFusionHeadNode* node = Head(Params());
  testing::internal::CaptureStdout();
  ASSERT_EQ(node->create(), 0);
  testing::internal::GetCapturedStdout();
  TakeMessages();
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(
      TakeMessages(),
      (std::vector<std::string>{"please call control api with cmd set_rectify_params first\n"}));
}

// One passing cell per picture: r1's cell (x 0, y 0) of layer 1 (stride-8
// anchor {-28, -28, 35, 35}) with token 0 at sigmoid 0.9. The box decodes
// to (0, 0, 35, 35) clipped to the picture's size in network pixels.
class VLFusionHeadRunTest : public VLFusionHeadNodeTest {
 protected:
  // Brings a node to where only the rectify command is missing; each test sends that itself with
  // its own pictures. Create comes first because the other commands work on what it prepares.
  CVLFusionHeadNode* Ready(int batch) {
    // Two per-class thresholds: prompt keys 0 to 2.
    CVLFusionHeadNode* node = Head(Params(R"(,"nms_thresh":[0.9,0.9])"), batch);
    testing::internal::CaptureStdout();
    EXPECT_EQ(node->create(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(OneClassPrompt(node), 0);
    uint16_t size[2] = {640, 640};
    EXPECT_EQ(node->control(0xFFFF1001u, size), 0);
    // ln(0.9 / 0.1) is about 2.197, whose sigmoid is 0.9. The index is {picture, cell, token}, so
    // each picture of the batch gets exactly one passing cell.
    for (int b = 0; b < batch; ++b) *Element<float>(logits_[1], {b, 0, 0}) = logf(0.9f / 0.1f);
    return node;
  }
  // Mirrors the first 32 bytes of a 64-byte output row, five floats followed by three integers.
  // Order and types must match the row because Records() copies the bytes straight in.
  struct Record {
    float cx, cy, w, h, score;
    int32_t class_id, picture, layer;
  };
  std::vector<Record> Records() {
    qvop_matrix_t out = Output();
    // The matrix has rows for the largest possible result; the active range tells how many were
    // written by the last run.
    std::vector<Record> records(static_cast<size_t>(Range(out).second));
    for (size_t i = 0; i < records.size(); ++i)
      std::memcpy(&records[i], QVOP_Matrix_Ptr(out, static_cast<int>(i), 0), sizeof(Record));
    return records;
  }
};

TEST_F(VLFusionHeadRunTest, ARoiMapsTheRecordsOntoThePicture) {
  CVLFusionHeadNode* node = Ready(1);
  // Whole picture: the records stay as the operation wrote them.
  ASSERT_EQ(Rectify(node, {Picture({{0, 0}, {1919, 1079}})}, 0), 0);
  // The detection count is logged at info level, so the level has to be set for the message to
  // appear.
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_INFO);
  TakeMessages();
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"detect_num:1\n"}));
  std::vector<Record> whole = Records();
  ASSERT_EQ(whole.size(), 1u);
  // Box (0, 0, 35, 35) of a 640 x 640 network: centre 17.5, size 36.
  EXPECT_FLOAT_EQ(whole[0].cx, 17.5f / 640);
  EXPECT_FLOAT_EQ(whole[0].w, 36.0f / 640);
  EXPECT_EQ(whole[0].class_id, 1);
  EXPECT_EQ(whole[0].layer, 1);
  // ROI {480, 270, 1439, 809}: x (480 + 960 x) / 1920, width 960 w / 1920.
  ASSERT_EQ(Rectify(node, {Picture({{480, 270}, {1439, 809}})}, 0), 0);
  ASSERT_EQ(node->run(), 0);
  std::vector<Record> mapped = Records();
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_FLOAT_EQ(mapped[0].cx, (480.0f + 960.0f * whole[0].cx) / 1920.0f);
  EXPECT_FLOAT_EQ(mapped[0].cy, (270.0f + 540.0f * whole[0].cy) / 1080.0f);
  EXPECT_FLOAT_EQ(mapped[0].w, 960.0f * whole[0].w / 1920.0f);
  EXPECT_FLOAT_EQ(mapped[0].h, 540.0f * whole[0].h / 1080.0f);
}

// Whole pictures of 1920 x 1080 and 640 x 640. Scale mode 1: one call per
// picture, each with its own ROI size as the original size (the first
// letterboxed by 140 rows above 360, the second not); scale mode 0: one
// call for both with the network size.
TEST_F(VLFusionHeadRunTest, DifferentRoiSizesRunOnePictureAtATime) {
  CVLFusionHeadNode* node = Ready(2);
  const std::vector<qvop_image_t> pictures = {Picture({{0, 0}, {1919, 1079}}),
                                              Picture({{0, 0}, {639, 639}}, 640, 640)};
  ASSERT_EQ(Rectify(node, pictures, 1), 0);
  ASSERT_EQ(node->run(), 0);
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].picture, 0);
  // Although each picture runs in its own call, its record carries its position in the batch, not
  // 0 again.
  EXPECT_EQ(records[1].picture, 1);
  // 1920 x 1080 shrinks by 3 to 640 x 360, leaving 140 rows above. The box lies in that padding,
  // so the expected centre is negative, about -0.34, and not clamped to 0.
  EXPECT_FLOAT_EQ(records[0].cy, (17.5f - 140.0f) / 360.0f);
  EXPECT_FLOAT_EQ(records[1].cy, 17.5f / 640.0f);
  // In mode 0 both pictures are stretched to the network size without padding, and whole-picture
  // ROIs map each record onto itself.
  ASSERT_EQ(Rectify(node, pictures, 0), 0);
  ASSERT_EQ(node->run(), 0);
  records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FLOAT_EQ(records[0].cy, 17.5f / 640.0f);
  EXPECT_FLOAT_EQ(records[1].cy, 17.5f / 640.0f);
}

// Three pictures in the batch, two stored: the third picture's record has
// no picture size to map by.
TEST_F(VLFusionHeadRunTest, RecordsOfUnknownPicturesStayUnmapped) {
  CVLFusionHeadNode* node = Ready(3);
  qvop_image_t p = Picture({{480, 270}, {1439, 809}});
  ASSERT_EQ(Rectify(node, {p, p}, 0), 0);
  // At warning level the detection count is hidden, so the one expected message is the warning
  // about the third record.
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  TakeMessages();
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"record 2 picture 2 outside 2 pictures, left unmapped\n"}));
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].picture, 2);
  EXPECT_FLOAT_EQ(records[2].cx, 17.5f / 640);
  EXPECT_FLOAT_EQ(records[1].cx, (480.0f + 960.0f * (17.5f / 640)) / 1920.0f);
}

// ---- In a model --------------------------------------------------------------

// A stand-in model scripts one layer of 2 x 2 cells: box regressions, a
// centerness map (not enabled) and logits of two tokens, where cell (1, 1)
// has token 0 at sigmoid 0.9 and the deltas (1, -1, 0.5, 0). The head maps
// its one detection onto a 1920 x 1080 picture through the ROI
// {480, 270, 1439, 809}.
using VLFusionHeadModelTest = nnx_test::ModelEngineTest;

TEST_F(VLFusionHeadModelTest, AModelRunGivesTheHandDecodedBox) {
  platform_sim::ModelBuilder b;
  b.AddInput(platform_sim::F32Nchw("in0", 1, 3, 4, 4));
  const int reg = b.AddOutput(platform_sim::F32Nchw("out0", 1, 4, 2, 2));
  const int ctr = b.AddOutput(platform_sim::F32Nchw("out1", 1, 1, 2, 2));
  const int logits = b.AddOutput(platform_sim::F32Nchw("out2", 1, 4, 2, 1));
  // Four channels of four cells, laid out as channel * 4 + cell. Cell (1, 1) is number 3, so only
  // index 3 of a channel is set.
  std::vector<float> deltas(16, 0.0f);
  deltas[0 * 4 + 3] = 1.0f;
  deltas[1 * 4 + 3] = -1.0f;
  deltas[2 * 4 + 3] = 0.5f;
  b.ConstF32(reg, deltas);
  b.ConstF32(ctr, std::vector<float>(4, 0.0f));
  // Four cells of two tokens each, laid out as cell * 2 + token; index 6 is token 0 of cell (1,
  // 1).
  std::vector<float> tokens(8, -20.0f);
  tokens[3 * 2 + 0] = logf(0.9f / 0.1f);
  b.ConstF32(logits, tokens);
  qv_test::NnxInferenceNode infer;
  infer.tops = {"r0", "c0", "l0"};
  infer.map_output = {"r0:out0", "c0:out1", "l0:out2"};
  graph_ = nnx_test::MakeModelGraph(
      dir_, qv_test::NnxModelContainer(
                b.Build(), infer, "model", qv_test::NnxDefaultVersion(),
                {nnx_test::NodeJson("head", "VLFusionHead", {"r0", "c0", "l0"}, {"dets"},
                                    R"("nms":0.7,"batch_group_size":0,"max_object_num":4,)"
                                    R"("pre_nms_top_n":10,"disable_minus_one":0,)"
                                    R"("score_agg":"MAX","classes":{"num":1,)"
                                    R"("activation_thresh":[0.5],"nms_thresh":[0.9]})")}));
  // The commands below address the head by its node name, so they can only follow the creation of
  // the engine. All three are sent before the run.
  ASSERT_NE(graph_, nullptr);
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  testing::internal::GetCapturedStdout();
  static const int32_t token[1] = {0};
  static const int32_t* const lists[1] = {token};
  static const int32_t lengths[1] = {1};
  PromptIndexRecord record{1, 1, {lengths}, {lists}, {}};
  PromptIndexList prompt{1, 0, {&record}};
  ASSERT_EQ(QVOP_NNX_Node_Control(engine_, "head", 0x304, &prompt), 0);
  uint16_t net[2] = {640, 640};
  ASSERT_EQ(QVOP_NNX_Node_Control(engine_, "head", 0xFFFF1001u, net), 0);
  qvop_image_t picture = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&picture, 1920, 1080, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
  const qvivs_rect_t roi = {{480, 270}, {1439, 809}};
  ASSERT_EQ(QVOP_Image_SetROI(picture, &roi), 0);
  RectifyParams rectify{};
  rectify.imgNum = 1;
  rectify.pImage = &picture;
  ASSERT_EQ(QVOP_NNX_Node_Control(engine_, "head", 0x300, &rectify), 0);
  // No input is set, because the scripted outputs are constants and do not depend on it.
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
  int kind = -1;
  qvop_matrix_t dets = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "dets", &kind, &dets), 0);
  EXPECT_EQ(kind, 5);
  int start = -1, length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(dets, 0, &start, &length), 0);
  ASSERT_EQ(length, 1);
  ASSERT_EQ(QVOP_Matrix_Read(dets), 0);
  float box[5];
  int32_t ids[3];
  std::memcpy(box, QVOP_Matrix_Ptr(dets, 0, 0), sizeof(box));
  // The three integers start after the five floats, at byte 20: class, picture, layer.
  std::memcpy(ids, static_cast<const uint8_t*>(QVOP_Matrix_Ptr(dets, 0, 0)) + 20, sizeof(ids));
  // Stride-8 anchor {-28, -28, 35, 35} at cell (1, 1): {-20, -20, 43, 43},
  // 64 wide, centre 11.5; deltas scaled by 0.1 and 0.2.
  const double cx = 11.5 + 0.1 * 64, cy = 11.5 - 0.1 * 64;
  // The width delta 0.5 scaled by 0.2 gives exp(0.1), so the box is about 70.73 wide; the height
  // delta is 0. The minus 1 turns a pixel count into the distance between inclusive corners, as in
  // 64 pixels from -20 to 43.
  const double pw = 64.0 * exp(0.1) - 1, ph = 63.0;
  // With centre (17.9, 5.1) the left and top edges fall below 0 and are clipped, giving about (0,
  // 0, 52.77, 36.6). Centre and size must therefore be taken from the clipped corners, not from cx
  // and pw.
  const double x1 = std::max(cx - pw / 2, 0.0), x2 = std::min(cx + pw / 2, 639.0);
  const double y1 = std::max(cy - ph / 2, 0.0), y2 = std::min(cy + ph / 2, 639.0);
  const double nx = (x1 + x2) / 2 / 640, ny = (y1 + y2) / 2 / 640;
  const double nw = (x2 - x1 + 1) / 640, nh = (y2 - y1 + 1) / 640;
  EXPECT_NEAR(box[0], (480 + 960 * nx) / 1920, 1e-5);
  EXPECT_NEAR(box[1], (270 + 540 * ny) / 1080, 1e-5);
  EXPECT_NEAR(box[2], 960 * nw / 1920, 1e-5);
  EXPECT_NEAR(box[3], 540 * nh / 1080, 1e-5);
  // The score is the square root of the token's sigmoid 0.9, about 0.9487.
  EXPECT_NEAR(box[4], sqrt(0.9), 1e-5);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 0);
  EXPECT_EQ(ids[2], 0);
  // The head was given this picture, so the fixture's objects are released before the picture is
  // destroyed.
  Release();
  QVOP_Image_Destroy(picture);
}

}  // namespace vl_fusion_node_test
