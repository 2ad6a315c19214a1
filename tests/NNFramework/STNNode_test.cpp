// The spatial transformer node: create's checks and matrices, the colour
// space control of both picture-transform nodes, and runs that warp
// pictures with fixed and network-given parameters, 8-bit YUV included.
#include "node/STNNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/NodeDef.h"
#include "node/CustomNode.h"
#include "node_workspace_fixture.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace stn_node_test {

using namespace QVOP::NNX;

// Tests wire the node to its data by blob name alone: Image fills "img", Theta fills "theta", and
// each test adds its own "out" matrix. The run tests share one order: any control call first, then
// create, then run. The expected matrices follow from theta and from the input and output sizes.
class STNNodeTest : public nnx_test::NodeWorkspaceTest {
 protected:
  // An STN node over bottoms "img", "theta" and top "out"; `param` adds
  // definition keys.
  CSTNNode* Stn(int batch, const std::string& param = "",
                std::vector<std::string> bottoms = {"img", "theta"}) {
    CSTNNode* node =
        Make<CSTNNodeDef, CSTNNode>(nnx_test::NodeJson("stn", "STN", bottoms, {"out"}, param));
    // The batch size is put straight into the node, so a test can choose one above the limit or
    // one smaller than the batch dimension of its blobs.
    node->m_batch = batch;
    return node;
  }
  // Seeded 8-bit pictures {B, 1, H, W} in "img".
  qvop_matrix_t Image(int B, int H, int W, int type = QVOP_MATRIX_8U, int channels = 1) {
    qvop_matrix_t m = Matrix("img", {B, channels, H, W}, type);
    // The seed depends only on height and width, so a given size yields the same pixels on each
    // run and a failing comparison can be repeated.
    std::mt19937 rng(static_cast<uint32_t>(H * 131 + W));
    // Types other than 8U are created but not filled, so a test that asks for one must not rely on
    // its contents.
    if (type == QVOP_MATRIX_8U)
      Fill<uint8_t>(m, [&](const std::vector<int>&) { return static_cast<uint8_t>(rng()); });
    return m;
  }
  // Theta rows {B, n} of 32F.
  qvop_matrix_t Theta(const std::vector<std::vector<float>>& rows) {
    // The column count comes from the first row, so there must be at least one row, and the others
    // need at least as many values as the first.
    qvop_matrix_t m =
        Matrix("theta", {static_cast<int>(rows.size()), static_cast<int>(rows[0].size())},
               QVOP_MATRIX_32F);
    Fill<float>(m, [&](const std::vector<int>& i) { return rows[i[0]][i[1]]; });
    return m;
  }
  // Flattens a 2x3 matrix row by row, so index r * 3 + c holds element (r, c): 2 and 5 are the
  // translations.
  static std::vector<float> AffineOf(qvop_matrix_t m) {
    std::vector<float> values;
    // Read runs before any element pointer is followed. The check is an EXPECT because gtest's
    // ASSERT macros return without a value and cannot be used in a function that returns one.
    EXPECT_EQ(QVOP_Matrix_Read(m), 0);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) values.push_back(*static_cast<float*>(QVOP_Matrix_Ptr(m, r, c)));
    return values;
  }
};

// ---- create -------------------------------------------------------------------

TEST_F(STNNodeTest, CreateRefusesALargeBatchAndOneBottom) {
  // 129 is one past the limit of 128, so this pins the boundary itself.
  CSTNNode* big = Stn(129);
  // Drains whatever building the node logged, so the exact comparison below sees create's messages
  // alone.
  TakeMessages();
  EXPECT_EQ(big->create(), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"m_batch_size:129 > MAX_STN_ALG_BATCH_NUM(128)\n"});
  CSTNNode* one = Stn(2, "", {"img"});
  TakeMessages();
  EXPECT_EQ(one->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"m_bottom_name.size() == 2\n"});
}

TEST_F(STNNodeTest, CreateMakesTwoMatricesPerPictureAndFixesNonNegativeTheta) {
  // The three keys cover the cases of the rule: zero counts as fixed, a negative value leaves the
  // parameter open, and a positive value is fixed.
  CSTNNode* node = Stn(3, R"("theta_1_1":0,"theta_1_2":-0.5,"theta_2_3":0.25)");
  ASSERT_EQ(node->create(), 0);
  // Three pictures with one luma and one chroma matrix each give 3 * 2 = 6, even though no YUV
  // colour space has been set here.
  EXPECT_EQ(node->m_matrices.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    for (qvop_matrix_t m : {node->m_affine_y[i], node->m_affine_uv[i]}) {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(QVOP_Matrix_Rows(m), 2);
      EXPECT_EQ(QVOP_Matrix_Cols(m), 3);
      // The step is in bytes: three 4-byte floats make 12, so the rows are packed without padding.
      EXPECT_EQ(QVOP_Matrix_Step(m), 12);
      EXPECT_EQ(QVOP_Matrix_Type(m), QVOP_MATRIX_32F);
    }
  }
  // Slots past the batch stay null, so code that walks the array must stop at the batch size.
  EXPECT_EQ(node->m_affine_y[3], nullptr);
  // The flags run row by row, index (row - 1) * 3 + (column - 1): theta_1_1 sets flag 0 and
  // theta_2_3 sets flag 5, while the negative theta_1_2 leaves flag 1 at zero.
  const int fixed[6] = {1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(node->m_theta_fixed[k], fixed[k]) << k;
  EXPECT_EQ(node->m_alg_utils, workspace_->m_alg_utils);
  EXPECT_EQ(node->destroy(), 0);
  EXPECT_TRUE(node->m_matrices.empty());
}

// ---- the colour-space control of both nodes -----------------------------------

TEST_F(STNNodeTest, ColourSpaceControlOfBothNodes) {
  // Both nodes take the same command and record but keep separate rules and separate maps, so each
  // code is sent to both in turn.
  CSTNNode* stn = Stn(1);
  CCustomNode* custom = Make<CCustomNodeDef, CCustomNode>(
      nnx_test::NodeJson("edge", "Custom", {"img"}, {"out"}, R"("custom_type":"PlateGrayEdge")"));
  // The codes sit on both sides of each boundary: 8 and 9, 99 and 100, 125 to 127, and -1 below
  // zero. Only 126 separates the nodes: the custom node takes it and the STN node refuses it.
  struct Row {
    int32_t code;
    bool stn_accepts;
    bool custom_accepts;
  } rows[] = {{0, true, true},     {8, true, true},   {9, false, false}, {50, false, false},
              {99, false, false},  {100, true, true}, {125, true, true}, {126, false, true},
              {127, false, false}, {-1, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    InputCsRecord record{};
    std::strcpy(record.name, "img");
    record.cs = row.code;
    // An accepted code can still print to stdout, as 8 does, so the output is captured and dropped
    // here; the text is checked once, after the loop.
    testing::internal::CaptureStdout();
    EXPECT_EQ(stn->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), row.stn_accepts ? 0 : -1);
    testing::internal::GetCapturedStdout();
    // An accepted code must log nothing, and a refused one exactly one line that carries the code.
    EXPECT_EQ(TakeMessages(), row.stn_accepts ? std::vector<std::string>{}
                                              : std::vector<std::string>{
                                                    "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :" +
                                                    std::to_string(row.code) + " >= 8\n"});
    EXPECT_EQ(custom->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), row.custom_accepts ? 0 : -1);
    EXPECT_EQ(TakeMessages(), row.custom_accepts ? std::vector<std::string>{}
                                                 : std::vector<std::string>{
                                                       "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :" +
                                                       std::to_string(row.code) + " > 8\n"});
    if (row.custom_accepts) {
      // The custom node keeps the code exactly as it was given, unlike the STN node, which stores
      // a translated one.
      EXPECT_EQ(custom->m_map_input_cs["img"], row.code);
    }
  }
  // The STN node stores SDK picture codes; an accepted code without one 188.
  InputCsRecord record{};
  std::strcpy(record.name, "img");
  record.cs = 101;
  ASSERT_EQ(stn->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), 0);
  EXPECT_EQ(stn->m_map_input_cs["img"], 14);
  // Sending 8 after 101 also shows that a later accepted call replaces the stored value: 14
  // becomes 188, and the call still returns 0.
  record.cs = 8;
  testing::internal::CaptureStdout();
  ASSERT_EQ(stn->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: invalid color space 8.\n");
  EXPECT_EQ(stn->m_map_input_cs["img"], 188);
  // The custom node knows only its bottoms.
  std::strcpy(record.name, "other");
  record.cs = 1;
  EXPECT_EQ(custom->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"NNX_NODE_SET_INPUT_CS_BY_NAME failed can't match other in "
                                     "m_map_input_cs\n"});
  // "img" is still a key of the colour space map, so once the bottom list is changed the call
  // passes the map lookup and fails at the second one, in the bottom names.
  custom->m_bottom_name = {"elsewhere"};
  std::strcpy(record.name, "img");
  EXPECT_EQ(custom->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "NNX_NODE_SET_INPUT_CS_BY_NAME failed can't match img in bottom "
                                "name list\n"});
  // These two refusals are read back together, so their messages must come in call order. The
  // unknown command is logged in decimal: 0x1234 is 4660.
  EXPECT_EQ(stn->control(NNX_NODE_SET_INPUT_CS_BY_NAME, nullptr), -1);
  EXPECT_EQ(stn->control(0x1234, &record), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"(NULL != (param))\n", "unsupport cmd : 4660\n"}));
}

// ---- run ----------------------------------------------------------------------------

TEST_F(STNNodeTest, IdentityThetaGivesTheUnitMatrixAndCopies) {
  CSTNNode* node = Stn(2);
  qvop_matrix_t img = Image(2, 9, 11);
  Theta({{1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}});
  qvop_matrix_t out = Matrix("out", {2, 1, 9, 11}, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  ASSERT_EQ(node->run(), 0) << ::testing::PrintToString(TakeMessages());
  // With equal input and output sizes the scales are 11 / 11 and 9 / 9, and both translations are
  // (0 + 1 - 0 - 1) * 0.5 * size = 0. The second picture is read to show that matrices past the
  // first are filled too.
  EXPECT_EQ(AffineOf(node->m_affine_y[1]), (std::vector<float>{1, 0, 0, 0, 1, 0}));
  ForEach(img, [&](const std::vector<int>& i) {
    ASSERT_EQ(*Element<uint8_t>(out, i), *Element<uint8_t>(img, i));
  });
  EXPECT_EQ(Range(out), std::make_pair(0, 2));
}

// A fixed parameter takes no theta column, so the open ones close up: t21 moves from column 3 to
// column 2, and those after it shift likewise. The value of t13 comes from the definition instead.
TEST_F(STNNodeTest, FixedParameterLeavesFiveColumnsInOrder) {
  CSTNNode* node = Stn(1, R"("theta_1_3":0.5)");
  Image(1, 20, 40);
  // t11, t12, t21, t22, t23 from columns 0 to 4.
  Theta({{0.5f, 0.25f, 0.125f, 0.75f, -0.5f}});
  Matrix("out", {1, 1, 10, 16}, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  ASSERT_EQ(node->run(), 0);
  const float t11 = 0.5f, t12 = 0.25f, t13 = 0.5f, t21 = 0.125f, t22 = 0.75f, t23 = -0.5f;
  // Four different sizes make a swapped width, height, input or output show up in the result.
  const float Win = 40, Hin = 20, Wout = 16, Hout = 10;
  // Theta's second row feeds the x row of the matrix and its first row the y row. Here x gives 40
  // * 0.75 / 16 = 1.875, 40 * 0.125 / 10 = 0.5 and -0.375 * 0.5 * 40 = -7.5; y gives 0.3125, 1 and
  // 0.75 * 0.5 * 20 = 7.5.
  EXPECT_EQ(AffineOf(node->m_affine_y[0]),
            (std::vector<float>{Win * t22 / Wout, Win * t21 / Hout,
                                static_cast<float>((t23 + 1.0 - t21 - t22) * 0.5 * Win),
                                Hin * t12 / Wout, Hin * t11 / Hout,
                                static_cast<float>((t13 + 1.0 - t11 - t12) * 0.5 * Hin)}));
}

TEST_F(STNNodeTest, Q12ThetaIsDividedBy4096) {
  CSTNNode* node = Stn(1);
  Image(1, 8, 8);
  qvop_matrix_t theta = Matrix("theta", {1, 6}, QVOP_MATRIX_32S_Q12);
  // 4096 stands for 1.0, so 2048 is 0.5, 8192 is 2 and -4096 is -1. The expected matrix works out
  // as 2, 0, -8 and 0, 1, 2.
  const int32_t q[6] = {4096, 0, 2048, 0, 8192, -4096};
  Fill<int32_t>(theta, [&](const std::vector<int>& i) { return q[i[1]]; });
  Matrix("out", {1, 1, 8, 8}, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  ASSERT_EQ(node->run(), 0);
  // t11 1, t13 0.5, t22 2, t23 -1.
  EXPECT_EQ(AffineOf(node->m_affine_y[0]),
            (std::vector<float>{2, 0, static_cast<float>((-1 + 1.0 - 0 - 2) * 0.5 * 8), 0, 1,
                                static_cast<float>((0.5 + 1.0 - 1 - 0) * 0.5 * 8)}));
}

TEST_F(STNNodeTest, Nv12PicturesWarpLumaAndChromaWithGreyBorders) {
  CSTNNode* node = Stn(2);
  InputCsRecord record{};
  std::strcpy(record.name, "img");
  record.cs = 2;  // nv12
  // The colour space is set before create and run; it is what makes run split each picture into a
  // luma and a chroma plane.
  ASSERT_EQ(node->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), 0);
  // A 480-row NV12 picture takes 720 rows: 480 of luma, then 480 / 2 = 240 of interleaved chroma.
  // 320 two-channel chroma pixels fill the same 640 bytes as a luma row.
  qvop_matrix_t img = Image(2, 720, 640);
  // Picture 1 moves wholly outside: t23 = 4 shifts by two widths.
  Theta({{1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 4}});
  qvop_matrix_t out = Matrix("out", {2, 1, 720, 640}, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  ASSERT_EQ(node->run(), 0) << ::testing::PrintToString(TakeMessages());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(QVOP_Matrix_Rows(node->m_input_y[i]), 480);
    EXPECT_EQ(QVOP_Matrix_Cols(node->m_input_y[i]), 640);
    EXPECT_EQ(QVOP_Matrix_Rows(node->m_input_uv[i]), 240);
    EXPECT_EQ(QVOP_Matrix_Cols(node->m_input_uv[i]), 320);
    EXPECT_EQ(QVOP_Matrix_Type(node->m_input_uv[i]), QVOP_MATRIX_8UC2);
    // The chroma planes start inside the blobs at row 480: they are views rather than copies, so
    // the warp reads and writes blob memory directly.
    EXPECT_EQ(QVOP_Matrix_Ptr(node->m_input_uv[i], 0, 0),
              static_cast<void*>(Element<uint8_t>(img, {i, 0, 480, 0})));
    EXPECT_EQ(QVOP_Matrix_Ptr(node->m_output_uv[i], 0, 0),
              static_cast<void*>(Element<uint8_t>(out, {i, 0, 480, 0})));
  }
  const std::vector<float> luma = AffineOf(node->m_affine_y[1]);
  const std::vector<float> chroma = AffineOf(node->m_affine_uv[1]);
  // The x translation is (4 + 1 - 0 - 1) * 0.5 * 640 = 1280. Chroma halves only the translations,
  // because input and output shrink together and leave the scales alone.
  EXPECT_EQ(luma[2], 1280.0f);
  EXPECT_EQ(chroma,
            (std::vector<float>{luma[0], luma[1], luma[2] / 2, luma[3], luma[4], luma[5] / 2}));
  // Picture 0 is copied; picture 1 is the grey border, luma and chroma.
  for (int y : {0, 479, 480, 719})
    for (int x : {0, 639}) {
      EXPECT_EQ(*Element<uint8_t>(out, {0, 0, y, x}), *Element<uint8_t>(img, {0, 0, y, x}));
      EXPECT_EQ(*Element<uint8_t>(out, {1, 0, y, x}), 128) << y << "," << x;
    }
}

// Each row prepares blobs that pass create and make run fail, then names the last message run must
// log.
TEST_F(STNNodeTest, RunRefusals) {
  struct Row {
    const char* what;
    std::function<void()> setup;
    int batch;
    std::string message;
  } rows[] = {
      {"image of three planes beside theta",
       [&] {
         Image(1, 8, 8, QVOP_MATRIX_8U, 3);
         Theta({{1, 0, 0, 0, 1, 0}});
         Matrix("out", {1, 1, 8, 8}, QVOP_MATRIX_8U);
       },
       1, "bottomMatrix_gray is null.\n"},
      {"16-bit top",
       [&] {
         Image(1, 8, 8);
         Theta({{1, 0, 0, 0, 1, 0}});
         Matrix("out", {1, 1, 8, 8}, QVOP_MATRIX_16U);
       },
       1, "topMatrixType:2 != MATRIX_8U(0)\n"},
      {"warp refuses 8U into 32F",
       [&] {
         Image(1, 8, 8);
         Theta({{1, 0, 0, 0, 1, 0}});
         Matrix("out", {1, 1, 8, 8}, QVOP_MATRIX_32F);
       },
       1, "ALG_Utils_WarpAffine error !!!!\n"},
      {"batch above the network batch",
       [&] {
         Image(3, 8, 8);
         Theta({{1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}});
         Matrix("out", {3, 1, 8, 8}, QVOP_MATRIX_8U);
       },
       2, "B <= m_batch_size\n"},
      {"theta shorter than the open parameters",
       [&] {
         Image(1, 8, 8);
         Theta({{1, 0, 0, 0, 1}});
         Matrix("out", {1, 1, 8, 8}, QVOP_MATRIX_8U);
       },
       1, "theta columns:5 < unfixed theta params:6\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The rows reuse the same blob names with other shapes and types, so each existing buffer is
    // replaced by a fresh one before setup fills it. A name without a buffer yet is skipped.
    for (const char* blob : {"img", "theta", "out"}) {
      Buffer* buffer = workspace_->get_buffer(blob);
      if (buffer != nullptr) *buffer = Buffer(blob);
    }
    CSTNNode* node = Stn(row.batch);
    row.setup();
    // Create has to succeed in each row, which proves that the refusal comes from run.
    ASSERT_EQ(node->create(), 0);
    TakeMessages();
    EXPECT_EQ(node->run(), -1);
    const std::vector<std::string> messages = TakeMessages();
    ASSERT_FALSE(messages.empty());
    // Only the last message is compared, so run may log others before it.
    EXPECT_EQ(messages.back(), row.message);
  }
}

TEST_F(STNNodeTest, OutputEqualsTheWarpOfThePartsMatrix) {
  CSTNNode* node = Stn(1);
  qvop_matrix_t img = Image(1, 30, 50);
  // In the order t11, t12, t13, t21, t22, t23. The mix of signs and the nonzero cross terms
  // exercise all six matrix elements.
  const float t[6] = {0.8f, 0.1f, -0.05f, -0.2f, 0.9f, 0.1f};
  Theta({{t[0], t[1], t[2], t[3], t[4], t[5]}});
  qvop_matrix_t out = Matrix("out", {1, 1, 16, 24}, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  ASSERT_EQ(node->run(), 0);
  // The same warp by hand over plane views of the blobs.
  qvop_matrix_t src = nullptr, dst = nullptr, M = nullptr;
  // The source is laid over the blob's own pixels, 50 one-byte columns to a 50-byte step, so both
  // warps read identical input. The destination gets separate storage, so the node's result is not
  // overwritten.
  ASSERT_EQ(QVOP_Matrix_Create(&src, 30, 50, 50, QVOP_MATRIX_8U,
                               Element<uint8_t>(img, {0, 0, 0, 0}), nullptr, 32),
            0);
  ASSERT_EQ(QVOP_Matrix_Create(&dst, 16, 24, 24, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  ASSERT_EQ(QVOP_Matrix_Create(&M, 2, 3, 12, QVOP_MATRIX_32F, nullptr, nullptr, 0), 0);
  matrices_.insert(matrices_.end(), {src, dst, M});
  // Roughly 1.875, -0.625, 10 in the x row and 0.125, 1.5, 0.75 in the y row. The translations are
  // summed in double and narrowed once, since float rounding at each step could give a slightly
  // different matrix.
  const float m[6] = {50.0f * t[4] / 24,
                      50.0f * t[3] / 16,
                      static_cast<float>((static_cast<double>(t[5]) + 1 - t[3] - t[4]) * 0.5 * 50),
                      30.0f * t[1] / 24,
                      30.0f * t[0] / 16,
                      static_cast<float>((static_cast<double>(t[2]) + 1 - t[0] - t[1]) * 0.5 * 30)};
  ASSERT_EQ(QVOP_Matrix_Write(M), 0);
  for (int k = 0; k < 6; ++k) *static_cast<float*>(QVOP_Matrix_Ptr(M, k / 3, k % 3)) = m[k];
  qvivs_alg_utils_warp_param_tag ctrl{};
  // The matrix leads from output pixels to input positions, as its input / output scales show, so
  // the warp must be told not to invert it.
  ctrl.flags = QVIVS_ALG_UTILS_WARP_INVERSE_MAP;
  void* s[1] = {src};
  void* ms[1] = {M};
  void* d[1] = {dst};
  ASSERT_GE(QVIVS_ALG_Utils_WarpAffine(workspace_->m_alg_utils, s, 1, ms, d, &ctrl), 0);
  ASSERT_EQ(QVOP_Matrix_Read(dst), 0);
  // The comparison has no tolerance: both sides use the same warp call and the same handle, so any
  // difference points to the matrix or the planes.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x)
      ASSERT_EQ(*Element<uint8_t>(out, {0, 0, y, x}),
                *static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, y, x)))
          << x << "," << y;
}

}  // namespace stn_node_test

namespace stn_node_test {

TEST_F(STNNodeTest, FactoryMakesBothNodeClasses) {
  CSTNNode* stn = Stn(1);
  CCustomNode* custom = Make<CCustomNodeDef, CCustomNode>(
      nnx_test::NodeJson("edge", "Custom", {"img"}, {"out"}, R"("custom_type":"PlateGrayEdge")"));
  // The nodes built above serve only to supply definitions. ConstructNode builds a second node
  // from each, which the unique_ptr owns, and the dynamic_cast shows which class it chose.
  for (INode* made : {static_cast<INode*>(stn), static_cast<INode*>(custom)}) {
    std::unique_ptr<INode> node(ConstructNode(made->m_node_def, &graph_, ctx_, workspace_.get()));
    ASSERT_NE(node, nullptr);
    if (made == stn)
      EXPECT_NE(dynamic_cast<CSTNNode*>(node.get()), nullptr);
    else
      EXPECT_NE(dynamic_cast<CCustomNode*>(node.get()), nullptr);
  }
}

}  // namespace stn_node_test
