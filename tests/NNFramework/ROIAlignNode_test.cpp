// The "RoiAlign" register-style type: its keys, the create passes that
// wait for bound blobs and then make the output and the 32F matrices other
// element types need, and runs through the real region pooling with 32F,
// fixed-point and converted outputs.
#include "node/ROIAlignNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "register_type_fixture.h"

namespace roi_align_node_test {

using namespace QVOP::NNX;

// One bin with one sample per region, so a pooled value is a single read of the map and the
// expected outputs can be written down exactly.
const char kParam[] = R"("pooled_w":1,"pooled_h":1,"spatial_scale":0.5,"sampling_ratio":1)";

class RoiAlignNodeTest : public nnx_test::RegisterTypeTest {
 protected:
  // Parses a definition that must succeed, builds its node and returns the definition's share. The
  // tests then bind blobs by hand and call the RoiAlignNode_ routines directly on it. The third
  // bottom name serves only the refusal of a wrong input count.
  qvop_nnx_register_node_share_t* Share(const std::string& param, int bottoms = 2) {
    std::string b = R"("f","r")";
    if (bottoms == 3) b += R"(,"x")";
    CRegisterNodeDef* def = Def("RoiAlign", b, R"("o")", param);
    EXPECT_EQ(def->m_error_code, 0) << param;
    Node(def);
    return &def->m_share;
  }
  // {1, C, 4, 4}; plane c holds values[c] everywhere.
  qvop_matrix_t Feature(const std::vector<float>& values, int type = QVOP_MATRIX_32F) {
    const int C = static_cast<int>(values.size());
    qvop_matrix_t m = Matrix({1, C, 4, 4}, type);
    // Only float maps are filled, so a test using another type can check the shape but not the
    // values. The index below takes the planes as dense: plane c starts at float c * 16.
    if (type == QVOP_MATRIX_32F) {
      float* f = Floats(m);
      for (int c = 0; c < C; ++c)
        for (int i = 0; i < 16; ++i) f[c * 16 + i] = values[static_cast<size_t>(c)];
    }
    return m;
  }
  // One region whose single sample falls on pixel (1, 1) at scale 0.5.
  qvop_matrix_t OneRegion(int k = 4) {
    qvop_matrix_t m = Matrix({1, k});
    float* f = Floats(m);
    const float row[5] = {0.0f, 1.0f, 1.0f, 3.0f, 3.0f};
    // A row of 5 starts with an extra 0; a row of 4 skips it by starting at row + 1. The corners 1
    // and 3 scale to 0.5 and 1.5, whose middle is 1.0. k must be 4 or 5, as a larger one would
    // read past the array.
    std::memcpy(f, k == 5 ? row : row + 1, 4 * static_cast<size_t>(k));
    return m;
  }
  // Six calls cover the longest wait: five that return 0 with `created` still 0, then the one that
  // finishes. ASSERT needs a void function, and a failure here leaves only this helper, not the
  // calling test.
  void CreateUntilDone(qvop_nnx_register_node_share_t* s) {
    for (int i = 0; i < 6 && s->created == 0; ++i) ASSERT_EQ(RoiAlignNode_Create(s), 0);
    ASSERT_EQ(s->created, 1);
  }
};

TEST_F(RoiAlignNodeTest, FillRoutineAndDefinitionOfTheType) {
  RegisterNodeCallbacks set;
  // Filling the record with a non-zero pattern makes the null check on Control meaningful: the
  // routine has to write the null itself.
  std::memset(&set, 0x5A, sizeof(set));
  ASSERT_EQ(RoiAlignNode_Register(&set), 0);
  EXPECT_STREQ(set.name, "RoiAlign");
  EXPECT_EQ(set.NodeParse, &RoiAlignNode_NodeParse);
  EXPECT_EQ(set.dump_params, &RoiAlignNode_dump_params);
  EXPECT_EQ(set.Create, &RoiAlignNode_Create);
  EXPECT_EQ(set.Destroy, &RoiAlignNode_Destroy);
  EXPECT_EQ(set.Process, &RoiAlignNode_Process);
  EXPECT_EQ(set.Control, nullptr);
  CRegisterNodeDef* def = Def("RoiAlign", R"("f","r")", R"("o")", kParam);
  EXPECT_EQ(def->m_error_code, 0);
  EXPECT_STREQ(def->m_callbacks.name, "RoiAlign");
}

TEST_F(RoiAlignNodeTest, ParseChecksItsKeys) {
  struct Case {
    const char* param;
    const char* error;  // null: parses
  };
  // Zero, negative and absent values are refused at parse. The last two cases parse although their
  // values are too large, because the upper limits are checked only when Process runs.
  const Case cases[] = {
      {R"("pooled_w":0,"pooled_h":1,"spatial_scale":0.5)", "get_param_value /pooled_w failed!!!!!!\n"},
      {R"("pooled_w":2,"pooled_h":0,"spatial_scale":0.5)", "get_param_value /pooled_h failed!!!!!!\n"},
      {R"("pooled_w":2,"pooled_h":2,"spatial_scale":-1.0)",
       "get_param_value /spatial_scale failed!!!!!!\n"},
      {R"("pooled_w":2,"pooled_h":2)", "get_param_value /spatial_scale failed!!!!!!\n"},
      {R"("pooled_w":57,"pooled_h":2,"spatial_scale":0.5)", nullptr},
      {R"("pooled_w":2,"pooled_h":2,"spatial_scale":1.0)", nullptr},
  };
  for (const Case& c : cases) {
    // Drops the lines of the previous case, so that messages[0] is the first one logged by this
    // definition.
    TakeLines();
    CRegisterNodeDef* def = Def("RoiAlign", R"("f","r")", R"("o")", c.param);
    EXPECT_EQ(def->m_error_code, c.error != nullptr ? -1 : 0) << c.param;
    const auto messages = TakeMessages();
    if (c.error != nullptr) {
      ASSERT_FALSE(messages.empty()) << c.param;
      EXPECT_EQ(messages[0], c.error);
      EXPECT_EQ(def->m_share.handle, nullptr);
    }
  }
  InfoLevel();
  CRegisterNodeDef* def =
      Def("RoiAlign", R"("f","r")", R"("o")", R"("pooled_w":7,"pooled_h":5,"spatial_scale":0.0625)");
  TakeLines();
  ASSERT_EQ(RoiAlignNode_dump_params(&def->m_share), 0);
  // The three keys the param leaves out dump as 0, and the scale prints with six decimals, 0.0625
  // as 0.062500.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"feature_batch\t:0\n", "roi_max_num\t:0\n", "pooled_w\t:7\n",
                                      "pooled_h\t:5\n", "spatial_scale\t:0.062500\n",
                                      "sampling_ratio\t:0\n"}));
}

// Keys outside the pooling's ranges fail at the run.
TEST_F(RoiAlignNodeTest, OutOfRangeKeysFailAtProcess) {
  // Each param breaks one limit, a width of 57 or a scale of 1.0, and keeps the other keys
  // acceptable. Create still completes; the refusal comes from the pooling call inside Process,
  // whose -2 turns into the node's -1.
  for (const char* param : {R"("pooled_w":57,"pooled_h":1,"spatial_scale":0.5)",
                            R"("pooled_w":1,"pooled_h":1,"spatial_scale":1.0)"}) {
    qvop_nnx_register_node_share_t* s = Share(param);
    s->input_blob[0] = Feature({1.0f});
    s->input_blob[1] = OneRegion();
    s->output_blob[0] = Matrix({1, 1, 1, 57});
    CreateUntilDone(s);
    TakeLines();
    EXPECT_EQ(RoiAlignNode_Process(s), -1) << param;
    EXPECT_EQ(TakeMessages().back(), "nnx ALG_Utils_RoiAlign failed -2!!!!\n");
  }
}

TEST_F(RoiAlignNodeTest, CreateWaitsFiveCallsThenMakesTheOutput) {
  InfoLevel();
  qvop_nnx_register_node_share_t* s = Share(R"("pooled_w":3,"pooled_h":2,"spatial_scale":0.5)");
  s->input_blob[0] = Feature({1.0f, 2.0f, 3.0f});
  qvop_matrix_t rois = Matrix({8, 5});
  // Only 6 of the 8 rows are active. The output made later has 6 items, so its size follows the
  // active range and not the capacity of the region list.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(rois, 0, 0, 6), 0);
  s->input_blob[1] = rois;
  TakeLines();
  // No output is bound here, so the first five calls only report that they are waiting. The sixth
  // gives up waiting and makes the output itself.
  for (int call = 1; call <= 5; ++call) {
    ASSERT_EQ(RoiAlignNode_Create(s), 0);
    EXPECT_EQ(s->created, 0);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"@@@@@@@@@@@@@@@@@ not finish roi_align!\n"});
  }
  ASSERT_EQ(RoiAlignNode_Create(s), 0);
  EXPECT_EQ(s->created, 1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"@@@@@@@@@@@@@@@@@  finish roi_align!\n"});
  qvop_matrix_t out = static_cast<qvop_matrix_t>(s->output_blob[0]);
  // The order is regions, channels, pooled_h, pooled_w. With pooled_w 3 and pooled_h 2, swapping
  // the last two would show.
  EXPECT_EQ(SizesOf(out), (std::vector<int>{6, 3, 2, 3}));
  EXPECT_EQ(QVOP_Matrix_Type(out), QVOP_MATRIX_32F);
  // 6 * 3 * 2 * 3 floats of 4 bytes are 432 bytes, all counted in the first slot.
  EXPECT_EQ(s->mem_size[0], 6u * 3u * 2u * 3u * 4u);
  EXPECT_EQ(s->mem_size[1], 0u);
}

// Only a feature map and a region list are read: another count is refused
// before anything is made.
TEST_F(RoiAlignNodeTest, CreateRefusesOtherThanTwoBottoms) {
  qvop_nnx_register_node_share_t* s = Share(kParam, 3);
  for (int i = 0; i < 3; ++i) s->input_blob[i] = Feature({1.0f});
  TakeLines();
  EXPECT_EQ(RoiAlignNode_Create(s), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"input num:3 error,it must be 2\n"});
  // Process checks the count on its own and does not rely on Create having refused.
  EXPECT_EQ(RoiAlignNode_Process(s), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"input num:3 error,it must be 2\n"});
}

TEST_F(RoiAlignNodeTest, InputsInEitherOrderPoolTheSame) {
  for (bool swapped : {false, true}) {
    qvop_nnx_register_node_share_t* s = Share(kParam);
    // Two channels keep the map from being taken for a region list, so the node can tell the
    // inputs apart by shape.
    qvop_matrix_t f = Feature({4.0f, 7.0f});
    qvop_matrix_t r = OneRegion(5);
    s->input_blob[swapped ? 1 : 0] = f;
    s->input_blob[swapped ? 0 : 1] = r;
    qvop_matrix_t out = Matrix({1, 2, 1, 1});
    s->output_blob[0] = out;
    CreateUntilDone(s);
    ASSERT_EQ(RoiAlignNode_Process(s), 0) << swapped;
    // One region went in, so one item of the output is active.
    EXPECT_EQ(RangeOf(out), std::make_pair(0, 1));
    EXPECT_EQ(Floats(out)[0], 4.0f);
    EXPECT_EQ(Floats(out)[1], 7.0f);
  }
}

// A map of four channels looks like a region list of 4 values per row.
TEST_F(RoiAlignNodeTest, FourChannelMapBesideRegionsIsRefused) {
  qvop_nnx_register_node_share_t* s = Share(kParam);
  s->input_blob[0] = Feature({1.0f, 2.0f, 3.0f, 4.0f});
  s->input_blob[1] = OneRegion();
  s->output_blob[0] = Matrix({1, 4, 1, 1});
  CreateUntilDone(s);
  TakeLines();
  EXPECT_EQ(RoiAlignNode_Process(s), -1);
  EXPECT_EQ(TakeMessages().back(), "nnx ALG_Utils_RoiAlign failed -2!!!!\n");
}

TEST_F(RoiAlignNodeTest, FixedPointValues) {
  struct Case {
    float value;
    int32_t q;
  };
  // The value is multiplied by 4096 and cut toward zero: -0.3 gives -1228.8 and so -1228, and
  // 1.99999 gives 8191.96 and so 8191. Products outside the 32-bit range stop at its ends, as 1e9
  // does. The lowest value is written as a difference because 2147483648 does not fit an int.
  const Case cases[] = {{0.5f, 2048},     {-0.3f, -1228},       {1.99999f, 8191}, {0.0f, 0},
                        {-0.5f, -2048},   {1e9f, 2147483647},   {-1e9f, -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(FloatToQ12(c.value), c.q) << c.value;
}

TEST_F(RoiAlignNodeTest, FixedPointOutputThroughItsOwnResult) {
  qvop_nnx_register_node_share_t* s = Share(kParam);
  s->input_blob[0] = Feature({0.5f, -0.3f, 1.99999f});
  s->input_blob[1] = OneRegion();
  // Rows of the output padded to 8 bytes: the float result is dense.
  qvop_matrix_t out = Matrix({1, 3, 1, 1}, QVOP_MATRIX_32S_Q12, {24, 8, 8, 4});
  s->output_blob[0] = out;
  CreateUntilDone(s);
  // The dense float result that the pooling fills first takes 1 * 3 * 1 * 1 * 4 = 12 bytes. The
  // bound output is not counted.
  EXPECT_EQ(s->mem_size[0], 12u);
  ASSERT_EQ(RoiAlignNode_Process(s), 0);
  EXPECT_EQ(RangeOf(out), std::make_pair(0, 1));
  const auto* q = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(out, nullptr));
  int32_t v[3];
  // Channels lie 8 bytes apart in the output. A plain copy of the dense result would put the
  // second value at byte 4, in the padding, and this read would miss it.
  for (int c = 0; c < 3; ++c) std::memcpy(&v[c], q + 8 * c, 4);
  EXPECT_EQ(v[0], 2048);
  EXPECT_EQ(v[1], -1228);
  EXPECT_EQ(v[2], 8191);
}

TEST_F(RoiAlignNodeTest, OtherOutputTypesAreConverted) {
  qvop_nnx_register_node_share_t* s = Share(kParam);
  // Whole numbers within 0 to 255 convert exactly, so the check does not depend on how fractions
  // are rounded.
  s->input_blob[0] = Feature({3.0f, 250.0f});
  s->input_blob[1] = OneRegion();
  qvop_matrix_t out = Matrix({1, 2, 1, 1}, QVOP_MATRIX_8U);
  s->output_blob[0] = out;
  CreateUntilDone(s);
  ASSERT_EQ(RoiAlignNode_Process(s), 0);
  const auto* b = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(out, nullptr));
  QVOP_Matrix_Read(out);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 250);
}

TEST_F(RoiAlignNodeTest, EightBitMapGetsAFloatCopy) {
  qvop_nnx_register_node_share_t* s = Share(kParam);
  qvop_matrix_t map = Feature({0.0f, 0.0f}, QVOP_MATRIX_8U);
  s->input_blob[0] = map;
  s->input_blob[1] = OneRegion();
  s->output_blob[0] = Matrix({1, 2, 1, 1});
  CreateUntilDone(s);
  qvop_matrix_t copy = static_cast<qvop_matrix_t>(s->input_blob[0]);
  // Create puts its float copy in the input slot in place of the caller's matrix, so later code
  // must read the slot again and not keep the old pointer.
  ASSERT_NE(copy, map);
  EXPECT_EQ(QVOP_Matrix_Type(copy), QVOP_MATRIX_32F);
  EXPECT_EQ(SizesOf(copy), SizesOf(map));
  // Dense float steps: 4 bytes a value, 4 * 4 a row, 16 * 4 a plane, 64 * 2 an item. The 128 bytes
  // below are this copy alone, since the bound float output needs no further matrix.
  EXPECT_EQ(StepsOf(copy), (std::vector<int>{128, 64, 16, 4}));
  EXPECT_EQ(s->mem_size[0], 128u);
}

}  // namespace roi_align_node_test
