// The YOLO post-processing node: definition to decoder configuration, its
// control commands, grouping of pictures into kernel calls and the mapping
// of every decoded row back onto its picture. The layers are crafted so
// that the real decoder gives known boxes: a 1 x 1 grid with one anchor of
// half the network size decodes to the box (0.5, 0.5, 0.5, 0.5).
#include "node/YoloPostprocNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/SerialNet.h"
#include "node/RegisterNode.h"
#include "node_workspace_fixture.h"
#include "qvop_image.h"

namespace yolo_node_test {

using namespace QVOP::NNX;

// The "param" members of a one-class, one-layer definition; `extra` adds
// or replaces members.
std::string YoloParam(const std::string& type = "v3", const std::string& extra = "") {
  // The members come without enclosing braces, and extra must not begin with a comma because one
  // is put in front of it. The class's nms_thresh of 0.4 differs from the general nms of 0.45, so
  // a test can tell which of the two reached the kernel's data.
  return R"("yolo_type":")" + type +
         R"(","nms":0.45,"activate_type":"logistic","multi_objects":0,"batch_group_size":-1,)"
         R"("max_object_num":4,"classes":{"num":1,"activation_thresh":[0.5],"nms_thresh":[0.4]},)"
         R"("anchors":{"num":1,"boxes":[[32,32]]})" +
         (extra.empty() ? "" : "," + extra);
}

// Tests go through the helpers in a fixed order: Yolo or Created makes the node, Picture makes
// images with a region, Rectify hands them over, and after run Row reads the decoded rows. Nodes
// made in one test share the layer blob and the output blob "out".
class YoloNodeTest : public nnx_test::NodeWorkspaceTest {
 protected:
  void TearDown() override {
    // The handles made by Picture are released here, so a test must not destroy them itself.
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    images_.clear();
    nnx_test::NodeWorkspaceTest::TearDown();
  }

  // A node over `bottoms` layer blobs of {batch, 6, 1, 1}; not created.
  CYoloPostProcNode* Yolo(const std::string& param, int batch = 2,
                          std::vector<std::string> bottoms = {"l0"}) {
    // A blob that already holds a matrix is left alone. A test can therefore prepare a layer of
    // another shape first, and a second node in the same test reuses the first one's layer; its
    // batch argument then no longer changes the layer, only m_batch.
    for (const std::string& b : bottoms) {
      if (!workspace_->has_buffer(b)) workspace_->init_buffer(b);
      if (workspace_->get_buffer(b)->m_mats.empty()) {
        // The six channels are four box values, one objectness and one class score, for a single
        // anchor on a 1 x 1 grid.
        layer_ = Matrix(b, {batch, 6, 1, 1}, QVOP_MATRIX_32F);
        FillLayer(layer_);
      }
    }
    auto* node = Make<CYoloPostNodeDef, CYoloPostProcNode>(
        nnx_test::NodeJson("yolo", "Yolo", bottoms, {"out"}, param));
    // The batch is set by hand between construction and create, because create sizes the output
    // from it: a batch of 2 with max_object_num 4 gives 8 rows.
    node->m_batch = batch;
    return node;
  }
  // Every picture's cell decodes to (0.5, 0.5, 0.5, 0.5) with score ~1.
  void FillLayer(qvop_matrix_t m) {
    // With the v3 decoding, logistic(0) = 0.5 puts the centre at 0.5 of the only cell, and exp(0)
    // = 1 keeps the anchor's size, 32 / 64 = 0.5 of the network. Channels 4 and 5 give
    // logistic(10), about 0.99995, so the product stays far above the 0.5 threshold.
    Fill<float>(m, [](const std::vector<int>& i) { return i[1] >= 4 ? 10.0f : 0.0f; });
  }
  // Gives a node that is ready for Rectify and run. The creation itself is not under test here, so
  // a failure is recorded and the helper carries on.
  CYoloPostProcNode* Created(const std::string& param, int batch = 2) {
    CYoloPostProcNode* node = Yolo(param, batch);
    EXPECT_EQ(node->create(), 0);
    NodeReso reso{64, 64};
    // After create the network size is still 1 x 1. Without this command the 32 x 32 anchor would
    // not come out as half of the network.
    EXPECT_EQ(node->control(NODE_CMD_YOLO_SET_NET_SIZE, &reso), 0);
    // Messages from the set-up are dropped so that a test's later comparison sees just its own
    // lines.
    TakeMessages();
    return node;
  }
  // A register-style node of `json` (built-in types only).
  INode* Register(const std::string& json) {
    documents_.emplace_back();
    documents_.back().Parse(json.c_str());
    auto def = std::make_unique<CRegisterNodeDef>(documents_.back(), RegisterNodeMap());
    EXPECT_EQ(def->m_error_code, 0);
    // Blobs that exist already are kept, so a node registered behind the YOLO node reads the same
    // "out" blob that node writes.
    for (const auto* names : {&def->m_bottom_names, &def->m_top_names}) {
      for (const std::string& blob : *names) {
        if (!workspace_->has_buffer(blob)) workspace_->init_buffer(blob);
      }
    }
    // The node is built from a raw pointer to the definition. Moving the unique_ptr into defs_
    // does not move the object it points at, so the pointer stays valid for as long as the fixture
    // keeps the definition.
    INode* node = ConstructNode(def.get(), &graph_, ctx_, workspace_.get());
    defs_.push_back(std::move(def));
    nodes_.emplace_back(node);
    return node;
  }
  // Both corners of the region belong to it: {100, 0} to {299, 199} is 200 x 200 pixels, not 199 x
  // 199.
  qvop_image_t Picture(int w, int h, qvivs_rect_t roi) {
    qvop_image_t image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, w, h, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
    EXPECT_EQ(QVOP_Image_SetROI(image, &roi), 0);
    images_.push_back(image);
    return image;
  }
  int Rectify(CYoloPostProcNode* node, std::vector<qvop_image_t> pictures, int fix_mode) {
    // The record carries a bare pointer to the handle array. Copying the handles into a member
    // keeps that array alive after this call returns, until the next Rectify replaces it.
    pictures_ = pictures;
    RectifyParams p;
    // Zeroing leaves correct_align_size at 0, which passes the control's check for a value below
    // 3.
    std::memset(&p, 0, sizeof(p));
    p.imgNum = static_cast<int32_t>(pictures.size());
    p.fix_mode = fix_mode;
    p.pImage = pictures_.data();
    return node->control(NNX_NODE_YOLO_SET_RECTIFY_PARAMS, &p);
  }
  // Row r of the output as floats.
  std::vector<float> Row(CYoloPostProcNode* node, int r) {
    // Rows lie back to back, row_size() bytes apart. A plain row of 76 bytes gives 19 floats; user
    // data channels or the poly type make it longer.
    const auto* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(node->output_matrix(), nullptr));
    std::vector<float> v(static_cast<size_t>(node->row_size() / 4));
    std::memcpy(v.data(), base + r * node->row_size(), v.size() * 4);
    return v;
  }
  // Some words of a row are integers stored among the floats, such as the picture index in word 6.
  // Copying the bytes reads them unchanged, where a numeric conversion of the float would give
  // another value.
  static int32_t Word(const std::vector<float>& row, int i) {
    int32_t w = 0;
    std::memcpy(&w, &row[static_cast<size_t>(i)], 4);
    return w;
  }

  // The layer made last by Yolo. It stays null or unchanged when the blob had a matrix beforehand.
  qvop_matrix_t layer_ = nullptr;
  std::vector<qvop_image_t> images_;
  // Backing store for the pointer in the rectify record; the handles are owned through images_.
  std::vector<qvop_image_t> pictures_;
};

TEST_F(YoloNodeTest, TypeNamesGiveProcTypeAndCoords) {
  struct Case {
    const char* name;
    int proc_type;
    int coords;
  };
  // The coordinate count does not decide the row size: the two gaussian types also have 8
  // coordinates but keep 76-byte rows, and only poly grows to 92.
  const Case cases[] = {{"v2", 2, 4},  {"v3", 3, 4},          {"v2_gaussian", 4, 8},
                        {"v3_gaussian", 5, 8}, {"v4", 6, 4},  {"v5", 7, 4},
                        {"v5_rot180", 8, 4},   {"poly", 9, 8}, {"v7", 10, 4},
                        {"x", 11, 4},          {"v8", 12, 4}, {"v10", 13, 4},
                        {"v3_softmax", 14, 4}};
  for (const Case& c : cases) {
    CYoloPostProcNode* node = Yolo(YoloParam(c.name));
    ASSERT_EQ(node->create(), 0) << c.name;
    EXPECT_EQ(node->config().proc_type, c.proc_type) << c.name;
    EXPECT_EQ(node->config().coords, c.coords) << c.name;
    EXPECT_EQ(node->row_size(), std::string(c.name) == "poly" ? 92 : 76) << c.name;
  }
  // Type names are compared with their case, so "V3" is unknown although "v3" is valid.
  CYoloPostProcNode* bad = Yolo(YoloParam("V3"));
  TakeMessages();
  EXPECT_EQ(bad->create(), -1);
  // The innermost failure is logged first, followed by one line from each check it passes on its
  // way out of create.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Unknown proc_type (V3)\n", "s32Ret == 0\n",
                                      "QVOP_NNX_SOK == ret\n"}));
}

TEST_F(YoloNodeTest, DefinitionTextsAndSizesReachTheConfiguration) {
  struct Case {
    std::string extra;
    bool ok;
    std::string message;  // first error line
  };
  const Case cases[] = {
      {R"("activate_type":"smooth_logistic")", true, ""},
      {R"("activate_type":"relu")", false, "Unknown ActivateType (relu)\n"},
      {R"("input_protocol":"general")", true, ""},
      {R"("input_protocol":"raw")", false, "Unknown input_protocol (raw)\n"},
      {R"("opt_mode":"nms-near")", true, ""},
      {R"("opt_mode":"fast")", false, "Unknown opt_mode (fast)\n"},
  };
  for (const Case& c : cases) {
    std::string param = YoloParam("v3");
    // The activation member is replaced, the others added.
    if (c.extra.rfind(R"("activate_type")", 0) == 0) {
      // 26 is the length of the replaced member: 15 characters for the quoted key, one colon and
      // 10 for the quoted value.
      param.replace(param.find(R"("activate_type":"logistic")"), 26, c.extra);
    } else {
      param += "," + c.extra;
    }
    CYoloPostProcNode* node = Yolo(param);
    TakeMessages();
    EXPECT_EQ(node->create(), c.ok ? 0 : -1) << c.extra;
    const auto lines = TakeMessages();
    if (!c.ok) {
      ASSERT_FALSE(lines.empty());
      // Only the first line names the cause; the ones after it come from the enclosing checks.
      EXPECT_EQ(lines[0], c.message);
    }
  }
  CYoloPostProcNode* node = Yolo(YoloParam("v3", R"("opt_mode":"nms-near","user_data_chn_num":3)"));
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->config().opt_mode, 1);
  // The definition asks for -1, which create turns into a group size of 1.
  EXPECT_EQ(node->config().batch_group_size, 1);
  EXPECT_EQ(node->config().user_data_chn_num, 3);
  // Each user data channel adds one 4-byte word to the row, so three of them add 12 bytes.
  EXPECT_EQ(node->row_size(), 76 + 12);
  EXPECT_EQ(node->config().activate_type, 0u);
  // The picture and network sizes hold 1 as a placeholder until control commands supply the real
  // ones.
  EXPECT_EQ(node->config().orig_width, 1);
  EXPECT_EQ(node->config().net_width, 1);
  EXPECT_EQ(QVOP_Matrix_Size(node->output_matrix(), 0), 2 * 4);
  EXPECT_EQ(QVOP_Matrix_Size(node->output_matrix(), 1), 88);
  // The node publishes its own matrix in the workspace, so a consumer asking for the top blob gets
  // this same handle and not a copy.
  EXPECT_EQ(workspace_->get_buffer_matrix("out", "consumer"), node->output_matrix());

  // The forced sizes are checked through their log line, which is why the level is set to info
  // before create runs.
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_INFO);
  CYoloPostProcNode* sized = Yolo(YoloParam("v3", R"("net_w":320,"net_h":192)"));
  TakeMessages();
  ASSERT_EQ(sized->create(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"m_force_net_w:320 m_force_net_h:192\n"});
}

TEST_F(YoloNodeTest, ThreeDimensionalBottomIsRefused) {
  ASSERT_EQ(workspace_->init_buffer("flat"), 0);
  // The matrix is in place before Yolo is called, so the helper does not put its usual
  // four-dimensional layer there.
  Matrix("flat", {2, 6, 1}, QVOP_MATRIX_32F);
  CYoloPostProcNode* node = Yolo(YoloParam(), 2, {"flat"});
  TakeMessages();
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages()[0], "QVOP_Matrix_Ndims(nodeMatrix) == 4\n");
}

// Control 1 and the layer set-up read one anchor list per bottom and one
// score threshold per class: shorter lists are refused at create.
TEST_F(YoloNodeTest, CreateRefusesShortAnchorOrThresholdLists) {
  ASSERT_EQ(workspace_->init_buffer("l1"), 0);
  Matrix("l1", {2, 6, 1, 1}, QVOP_MATRIX_32F);
  // Two bottoms meet a definition with a single anchor list, so the check fails with 1 against 2.
  CYoloPostProcNode* two_layers = Yolo(YoloParam(), 2, {"l0", "l1"});
  TakeMessages();
  EXPECT_EQ(two_layers->create(), -1);
  EXPECT_EQ(TakeMessages()[0], "m_anchors.size() >= m_layer_num\n");

  std::string param = YoloParam();
  // Searching together with activation_thresh ties the match to the classes object, as anchors has
  // a "num":1 too. Just the 7 characters of "num":1 are replaced, leaving three classes with one
  // threshold.
  param.replace(param.find(R"("num":1,"activation_thresh")"), 7, R"("num":3)");
  CYoloPostProcNode* three_classes = Yolo(param);
  TakeMessages();
  EXPECT_EQ(three_classes->create(), -1);
  EXPECT_EQ(TakeMessages()[0], "m_thresh.size() >= m_class_num\n");
}

TEST_F(YoloNodeTest, PicoProtocolFillsTheRpnMatrix) {
  const std::string pico = YoloParam("v3", R"("input_protocol":"pico")");
  // The pico protocol needs the attribute matrix "rpn_data" before create; with none set, create
  // fails.
  CYoloPostProcNode* missing = Yolo(pico);
  TakeLines();
  EXPECT_EQ(missing->create(), -1);
  const auto lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].message, "get_attr_matrix rpn_data failed\n");

  // The second dimension counts the classes, so this matrix claims two where the definition has
  // one.
  qvop_matrix_t wrong = Matrix("", {4, 2}, QVOP_MATRIX_32F);
  ASSERT_EQ(workspace_->set_attr_matrix("rpn_data", wrong), 0);
  CYoloPostProcNode* mismatch = Yolo(pico);
  TakeMessages();
  EXPECT_EQ(mismatch->create(), -1);
  EXPECT_EQ(TakeMessages()[0],
            "rpn data input class num 2 must be same as net config class num 1\n");

  // nms_thresh 0.4 under nms_all 0.45: kept; two groups of four rows.
  qvop_matrix_t rpn = Matrix("", {8, 1}, QVOP_MATRIX_32F);
  ASSERT_EQ(workspace_->set_attr_matrix("rpn_data", rpn), 0);
  CYoloPostProcNode* node = Yolo(pico);
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->config().input_form, 1);
  ASSERT_EQ(QVOP_Matrix_Read(rpn), 0);
  // This pointer goes straight into the attribute matrix. It is used again further down to see
  // what the threshold control writes, without fetching the matrix a second time.
  const float* v = static_cast<const float*>(QVOP_Matrix_Ptr2(rpn, nullptr));
  // Within a group of four rows come the NMS threshold, the score threshold and two ones. The 8
  // rows hold that group twice.
  const std::vector<float> expect = {0.4f, 0.5f, 1.0f, 1.0f, 0.4f, 0.5f, 1.0f, 1.0f};
  EXPECT_EQ(std::vector<float>(v, v + 8), expect);

  // Control 2 writes the new score into the second float with a warning;
  // control 3 and 4 are refused for the protocol.
  const float thresh[1] = {0.7f};
  YoloThreshParam tp;
  std::memset(&tp, 0, sizeof(tp));
  tp.classNum = 1;
  tp.thresh = thresh;
  TakeLines();
  ASSERT_EQ(node->control(NNX_NODE_YOLO_SET_THRESH, &tp), 0);
  const auto warn = TakeLines();
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, "Warning");
  EXPECT_EQ(warn[0].message, "Update thresh(0.500000-->0.700000) for all classes\n");
  EXPECT_FLOAT_EQ(v[1], 0.7f);
  int32_t value = 9;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_MAX_OBJ_NUM, &value), -1);
  // With another protocol 1 is a valid active class count for this definition, so the refusal here
  // can come only from the protocol.
  value = 1;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_ACTIVE_CLASS_NUM, &value), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"pico yolo not support set max_obj_num:9\n",
                                      "pico yolo not support set active_class_num:1\n"}));
}

TEST_F(YoloNodeTest, RectifyControlChecksInOrderAndRecordsRegions) {
  CYoloPostProcNode* node = Created(YoloParam());
  // The regions of a and b are both 200 x 200 at different places, while c is 100 x 200. All three
  // pictures measure 400 x 200, so same_size() can differ only through the regions.
  qvop_image_t a = Picture(400, 200, {{100, 0}, {299, 199}});
  qvop_image_t b = Picture(400, 200, {{0, 0}, {199, 199}});
  qvop_image_t c = Picture(400, 200, {{0, 0}, {99, 199}});
  RectifyParams p;
  std::memset(&p, 0, sizeof(p));
  p.imgNum = 1;
  // This record is wrong in several ways at once: the fix mode, the alignment and the null picture
  // array. A single message per call shows that the first failing check ends the command, and each
  // later call repairs one fault to reach the next check.
  p.fix_mode = 4;
  p.correct_align_size = 3;
  EXPECT_EQ(node->control(0, &p), -1);
  p.fix_mode = 1;
  EXPECT_EQ(node->control(0, &p), -1);
  p.correct_align_size = 2;
  // Three pictures exceed the node's batch of 2.
  p.imgNum = 3;
  EXPECT_EQ(node->control(0, &p), -1);
  p.imgNum = 1;
  EXPECT_EQ(node->control(0, &p), -1);
  EXPECT_EQ(node->control(0, nullptr), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"unsupport pParam->fix_mode : 4\n",
                                      "correct_align_size(3) should be less than 3\n",
                                      "error pParam->imgNum : 3  shold less than 2 and more than zero\n",
                                      "error pParam->pImage is null\n", "(NULL != (param))\n"}));
  EXPECT_EQ(Rectify(node, {a, b}, 2), 0);
  EXPECT_TRUE(node->same_size());
  EXPECT_EQ(node->fix_mode(), 2);
  EXPECT_EQ(node->picture_count(), 2);
  EXPECT_EQ(Rectify(node, {a, c}, 1), 0);
  EXPECT_FALSE(node->same_size());
}

TEST_F(YoloNodeTest, ParameterAndThresholdRecordsRoundTrip) {
  CYoloPostProcNode* node = Created(YoloParam());
  YoloNodeParams params;
  // The pattern makes a field that the command leaves unwritten stand out, above all those
  // expected to be zero.
  std::memset(&params, 0xCD, sizeof(params));
  ASSERT_EQ(node->control(NNX_NODE_YOLO_GET_PARAMS, &params), 0);
  EXPECT_EQ(params.layer_num, 1u);
  EXPECT_EQ(params.max_obj_num, 4u);
  EXPECT_EQ(params.coords, 4u);
  EXPECT_EQ(params.classes, 1u);
  EXPECT_EQ(params.activate_type, 0);
  EXPECT_FLOAT_EQ(params.thresh[0], 0.5f);
  EXPECT_EQ(params.numboxes[0], 1u);
  EXPECT_FLOAT_EQ(params.anchors[0], 32.0f);
  EXPECT_FLOAT_EQ(params.anchors[1], 32.0f);
  // The upper halves of the slots are zero on a 32-bit build too.
  EXPECT_EQ(params.thresh_slot, reinterpret_cast<uintptr_t>(params.thresh));

  YoloThreshParam tp;
  std::memset(&tp, 0, sizeof(tp));
  // The count differs from the single configured class, and it is this check that reports, not the
  // one on the array.
  tp.classNum = 2;
  const float wanted[1] = {0.9f};
  tp.thresh = wanted;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_THRESH, &tp), -1);
  tp.classNum = 1;
  tp.thresh = nullptr;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_THRESH, &tp), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "((pParam->classNum) == ((qvop_uint32_t)m_stParam.alg_utils_yolo_cfg.classes))\n",
                "(NULL != (pParam->thresh))\n"}));
  tp.thresh = wanted;
  ASSERT_EQ(node->control(NNX_NODE_YOLO_SET_THRESH, &tp), 0);
  ASSERT_EQ(node->control(NNX_NODE_YOLO_GET_PARAMS, &params), 0);
  EXPECT_FLOAT_EQ(params.thresh[0], 0.9f);
}

TEST_F(YoloNodeTest, SmallControlsCheckTheirValues) {
  CYoloPostProcNode* node = Created(YoloParam());
  int32_t value = 2;
  // The active count may run from 1 up to the configured class count, which is 1 here, so 2 is
  // just past the end.
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_ACTIVE_CLASS_NUM, &value), -1);
  value = 1;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_ACTIVE_CLASS_NUM, &value), 0);
  EXPECT_EQ(node->config().active_class_num, 1);
  value = 2;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_OPT_MODE, &value), -1);
  value = 1;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_OPT_MODE, &value), 0);
  EXPECT_EQ(node->config().opt_mode, 1);
  // 0x77 is 119 in decimal, the form in which the message prints an unknown command.
  EXPECT_EQ(node->control(0x77, &value), -1);
  value = 0;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_MAX_OBJ_NUM, &value), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "yolo max detect obj num must be over than 0  &&  <= max_class_num:1\n",
                "not support opt_mode:2\n", "unsupport cmd : 119\n",
                "yolo max detect obj num must be over than 0\n"}));
  uint32_t mem[4] = {};
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, mem), 0);
  // The output matrix alone takes 2 x 4 x 76 = 608 bytes, and the reported figure must include
  // more than that.
  EXPECT_GT(mem[0], 2u * 4u * 76u);
}

TEST_F(YoloNodeTest, MaxObjectControlRemakesTheOutputAndTellsTargets) {
  CYoloPostProcNode* node = Created(YoloParam());
  qvop_matrix_t before = node->output_matrix();
  uint32_t mem_before[4] = {};
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, mem_before), 0);
  // 4 is the count from the definition. Setting it again succeeds with a warning and must keep the
  // matrix, so handles held by consumers stay valid.
  int32_t same = 4;
  TakeLines();
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_MAX_OBJ_NUM, &same), 0);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].message, "set the same max_obj_num:4\n");
  EXPECT_EQ(node->output_matrix(), before);

  // A downstream register node of another operation fails the command.
  INode* tail = Register(
      nnx_test::NodeJson("tail", "Algutils", {"out"}, {"t"}, R"("alg_type":"softmax","axis":1)"));
  // The link pairs a command with a target node: when the output is made anew, this node sends
  // that command to the target so it can pick up the new bottom. A softmax node does not support
  // it, which makes the forward fail.
  LinkRecord link{NNX_NODE_RECREATE_BOTTOM, tail};
  ASSERT_EQ(node->control(NODE_CMD_ADD_FORWARD, &link), 0);
  int32_t more = 6;
  EXPECT_EQ(node->control(NNX_NODE_YOLO_SET_MAX_OBJ_NUM, &more), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"not support alg_type:softmax\n",
                                                      "QVOP_NNX_SOK == s32Ret\n", "ret == 0\n"}));
  // The output was re-made before the forward failed.
  EXPECT_EQ(node->max_obj_num(), 6);
  EXPECT_EQ(QVOP_Matrix_Size(node->output_matrix(), 0), 12);
  // The workspace already returns the new matrix even though the command failed, so a handle
  // fetched earlier must not be used again.
  EXPECT_EQ(workspace_->get_buffer_matrix("out", "x"), node->output_matrix());
  uint32_t mem_after[4] = {};
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, mem_after), 0);
  // Two more objects for each of two pictures, at 76 bytes a row, add 304 bytes.
  EXPECT_EQ(mem_after[0] - mem_before[0], 2u * 2u * 76u);
}

TEST_F(YoloNodeTest, RunNeedsRectifyAndRot180NeedsAFixedScale) {
  CYoloPostProcNode* node = Created(YoloParam());
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "please call control api with cmd yolo_set_rectify_params first\n"});
  CYoloPostProcNode* rot = Created(YoloParam("v5_rot180"));
  qvop_image_t a = Picture(64, 64, {{0, 0}, {63, 63}});
  // Fix mode 0 is accepted by the control even for the rot180 type; the combination is refused
  // later, in run.
  ASSERT_EQ(Rectify(rot, {a}, 0), 0);
  EXPECT_EQ(rot->run(), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{
                "YoloV5_Rot180 only support fix_scale!!!!!! please check your json's preproc "
                "node's param <fixed_scale> , can't be 0 !!!\n"});
}

TEST_F(YoloNodeTest, RegionsOfOneSizeDecodeInOneCallOthersOneByOne) {
  CYoloPostProcNode* node = Created(YoloParam());
  qvop_image_t a = Picture(400, 200, {{100, 0}, {299, 199}});
  qvop_image_t b = Picture(400, 200, {{0, 0}, {199, 199}});
  qvop_image_t c = Picture(400, 200, {{0, 0}, {99, 99}});
  // Both regions are 200 x 200, so one set of sizes serves the whole batch and a single kernel
  // call is enough.
  ASSERT_EQ(Rectify(node, {a, b}, 1), 0);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->last_run_calls(), 1);
  EXPECT_EQ(Range(node->output_matrix()), std::make_pair(0, 2));
  ASSERT_EQ(Rectify(node, {a, c}, 1), 0);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->last_run_calls(), 2);
  // The rows from the two separate calls end up next to each other, in one active range that
  // starts at 0.
  EXPECT_EQ(Range(node->output_matrix()), std::make_pair(0, 2));
  // Fix mode 0 stretches: one call whatever the sizes.
  ASSERT_EQ(Rectify(node, {a, c}, 0), 0);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->last_run_calls(), 1);
}

TEST_F(YoloNodeTest, RowsMapFromTheRegionOntoThePicture) {
  CYoloPostProcNode* node = Created(YoloParam());
  // The box in the region maps to x = (0.5 x 200 + 100) / 400 = 0.5 and width 0.5 x 200 / 400 =
  // 0.25, while y and height stay at 0.5. The region is square like the 64 x 64 network, so no
  // border enters the sums.
  qvop_image_t a = Picture(400, 200, {{100, 0}, {299, 199}});
  qvop_image_t whole = Picture(200, 200, {{0, 0}, {199, 199}});
  ASSERT_EQ(Rectify(node, {a, whole}, 1), 0);
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(Range(node->output_matrix()), std::make_pair(0, 2));
  for (int r = 0; r < 2; ++r) {
    const std::vector<float> row = Row(node, r);
    // The row is matched to its picture by the index stored in word 6, so the test does not depend
    // on the order of the rows.
    const int picture = Word(row, 6);
    if (picture == 0) {
      EXPECT_FLOAT_EQ(row[0], 0.5f);
      EXPECT_FLOAT_EQ(row[2], 0.25f);
      EXPECT_FLOAT_EQ(row[1], 0.5f);
      EXPECT_FLOAT_EQ(row[3], 0.5f);
    } else {
      EXPECT_EQ(picture, 1);
      EXPECT_EQ(std::vector<float>(row.begin(), row.begin() + 4),
                (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    }
    EXPECT_EQ(row[10], 0.0f);
  }
}

TEST_F(YoloNodeTest, OnePictureMapsEveryRowWhateverItsIndex) {
  CYoloPostProcNode* node = Created(YoloParam());
  qvop_image_t a = Picture(400, 200, {{100, 0}, {299, 199}});
  // The batch holds two entries but only one picture is named. Rows with index 0 and index 1 are
  // then both mapped through its region, giving the width 0.5 x 200 / 400 = 0.25.
  ASSERT_EQ(Rectify(node, {a}, 1), 0);
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(Range(node->output_matrix()), std::make_pair(0, 2));
  for (int r = 0; r < 2; ++r) EXPECT_FLOAT_EQ(Row(node, r)[2], 0.25f) << r;
}

// A batch of three decoded after control 0 named two pictures: the row of
// picture 2 has no region to map through.
TEST_F(YoloNodeTest, RowOfAPictureOutsideTheTableStaysUnmapped) {
  CYoloPostProcNode* node = Created(YoloParam(), 3);
  qvop_image_t a = Picture(400, 200, {{100, 0}, {299, 199}});
  // The same handle may appear twice. With two pictures named, the single-picture rule no longer
  // applies and each row's index is looked up.
  ASSERT_EQ(Rectify(node, {a, a}, 1), 0);
  TakeLines();
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(Range(node->output_matrix()), std::make_pair(0, 3));
  int unmapped = 0;
  for (int r = 0; r < 3; ++r) {
    const std::vector<float> row = Row(node, r);
    if (Word(row, 6) == 2) {
      ++unmapped;
      // The width is still the 0.5 of the network input; a mapped row would show 0.25.
      EXPECT_FLOAT_EQ(row[2], 0.5f);
    } else {
      EXPECT_FLOAT_EQ(row[2], 0.25f);
    }
  }
  EXPECT_EQ(unmapped, 1);
  const auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].message, "picture index 2 of row 2 is not among the 2 pictures, row kept unmapped\n");
}

TEST_F(YoloNodeTest, EmptyBatchGivesAnEmptyOutput) {
  CYoloPostProcNode* node = Created(YoloParam());
  qvop_image_t a = Picture(64, 64, {{0, 0}, {63, 63}});
  ASSERT_EQ(Rectify(node, {a}, 1), 0);
  ASSERT_EQ(node->run(), 0);
  // A first run with two rows proves that the later zero is a range reset by the second run, not
  // one that was never filled.
  EXPECT_EQ(Range(node->output_matrix()).second, 2);
  // The node takes the number of valid entries from the layer's active range at run time, so no
  // new create or Rectify is needed when it changes.
  SetRange(layer_, 0);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->last_run_calls(), 0);
  EXPECT_EQ(Range(node->output_matrix()), std::make_pair(0, 0));
}

}  // namespace yolo_node_test
