// The "matmul_with_yoloseg" operation of the algorithm-utility node: its
// create checks, its commands, the mask of a small box computed inside its
// rectangle, large boxes through the matrix multiply in groups of 32, and
// detections that point outside the inputs.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "node/AlgutilsNode.h"
#include "node/node_commands.h"
#include "qvop_image.h"
#include "register_type_fixture.h"

namespace algutils_seg_test {

using namespace QVOP::NNX;

// One detection row: box, class, picture, layer, cell.
struct Det {
  // The box is centre and size as fractions of the picture. These four floats must stay first and
  // adjacent, since SetDets copies them as one 16-byte block.
  float cx, cy, w, h;
  int32_t cls, batch, layer, cell;
};

// Fixture that runs the node through a workspace. Seg builds and creates it, SetSizes sends the
// picture sizes, SetDets writes detections and their active range, and then node_->run() fills the
// masks that MaskRow reads. Expected values come from Plain for small boxes and Fused for large
// ones. The helpers work on det_, proto_, coef_ and dst_, so a test that swaps a matrix must
// update these members too.
class SegTest : public nnx_test::RegisterTypeTest {
 protected:
  void TearDown() override {
    // images_ collects every picture made during the test, while pictures_ holds only those of the
    // latest SetSizes call, so the cleanup goes by images_.
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    nnx_test::RegisterTypeTest::TearDown();
  }
  // A node over detections `rows` x `row_floats`, prototypes {batch, C, H,
  // W} and one coefficient map {batch, C, 2, 2}; created.
  qvop_nnx_register_node_share_t* Seg(int rows, int batch, int C, int H, int W,
                                      const std::string& extra = "", int row_floats = 19) {
    // extra is appended to the JSON text as it is, so it must begin with its own comma.
    CRegisterNodeDef* def = Def("Algutils", R"("det","proto","coef")", R"("mask")",
                                R"("alg_type":"matmul_with_yoloseg")" + extra);
    EXPECT_EQ(def->m_error_code, 0);
    node_ = Node(def);
    share_ = &def->m_share;
    det_ = Matrix({rows, row_floats});
    // SetDets leaves word 4 and the words from 9 on alone, so they stay zero from here.
    std::memset(Floats(det_), 0, static_cast<size_t>(rows * row_floats * 4));
    proto_ = Matrix({batch, C, H, W});
    float* p = Floats(proto_);
    // Values are sixteenths from 0 to 7, and the coefficients below are eighths from -0.5 to 0.5.
    // Their products and the sums over four channels are exact in a float, which lets the tests
    // compare masks with ASSERT_EQ. The largest grid here has 102400 elements, so i * 7919 stays
    // below 2^31; beyond about 271000 elements the int would overflow.
    for (int i = 0; i < batch * C * H * W; ++i) p[i] = static_cast<float>((i * 7919) % 113) / 16.0f;
    coef_ = Matrix({batch, C, 2, 2});
    float* c = Floats(coef_);
    for (int i = 0; i < batch * C * 4; ++i) c[i] = static_cast<float>(i % 9) * 0.125f - 0.5f;
    // The inputs are published under the names given in the definition before create runs, because
    // create checks their shapes and sizes the output from them.
    Publish("det", det_);
    Publish("proto", proto_);
    Publish("coef", coef_);
    EXPECT_EQ(workspace_->init_buffer("mask"), 0);
    EXPECT_EQ(node_->create(), 0);
    EXPECT_EQ(share_->created, 1);
    dst_ = static_cast<qvop_matrix_t>(share_->output_blob[0]);
    C_ = C;
    H_ = H;
    W_ = W;
    row_floats_ = row_floats;
    return share_;
  }
  void SetDets(const std::vector<Det>& dets, int start = 0) {
    float* rows = Floats(det_);
    for (size_t i = 0; i < dets.size(); ++i) {
      std::memcpy(rows + (static_cast<size_t>(start) + i) * static_cast<size_t>(row_floats_),
                  &dets[i], 16);
      // The integers are copied bit for bit into words 5 to 8 of the float row, not converted to
      // float. Word 4 lies between the box and the class and is skipped.
      int32_t words[4] = {dets[i].cls, dets[i].batch, dets[i].layer, dets[i].cell};
      std::memcpy(rows + (static_cast<size_t>(start) + i) * static_cast<size_t>(row_floats_) + 5,
                  words, 16);
    }
    // The arguments are the first row and the row count, not an end row.
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(det_, 0, start, static_cast<int>(dets.size())), 0);
  }
  int SetSizes(int w, int h, int count = 1) {
    // The handles live in a member, so the array that pImage points to outlasts this call.
    std::vector<qvop_image_t>& pics = pictures_;
    pics.clear();
    for (int i = 0; i < count; ++i) {
      qvop_image_t image = nullptr;
      EXPECT_EQ(QVOP_Image_Create(&image, w, h, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
      images_.push_back(image);
      pics.push_back(image);
    }
    RectifyParams p;
    std::memset(&p, 0, sizeof(p));
    p.imgNum = count;
    p.pImage = pics.data();
    // The result is returned and not asserted, because one test sends too many pictures and
    // expects -1.
    return node_->control(0, &p);
  }
  // Mask element j of a detection of picture b, cell q, summed one way or
  // the other.
  float Plain(int b, int q, int j) {
    // The coefficient map has 2 x 2 = 4 cells per channel, so channel k of picture b starts at (b
    // * C_ + k) * 4 and q picks the cell, 0 to 3. The prototype plane of the same channel starts
    // at (b * C_ + k) * H_ * W_, and j is y * W_ + x. For b = 0, k = 1 and q = 3 on an 8 x 8 grid,
    // the factors are c[7] and p[64 + j].
    const float* p = Floats(proto_);
    const float* c = Floats(coef_);
    float sum = 0.0f;
    for (int k = 0; k < C_; ++k)
      sum += c[(b * C_ + k) * 4 + q] * p[(static_cast<size_t>(b) * C_ + k) * H_ * W_ + j];
    return sum;
  }
  float Fused(int b, int q, int j) {
    const float* p = Floats(proto_);
    const float* c = Floats(coef_);
    float sum = 0.0f;
    // fmaf rounds once per step, where Plain may round the product and then the sum. This form
    // stands for the matrix multiply that large boxes go through.
    for (int k = 0; k < C_; ++k)
      sum = fmaf(c[(b * C_ + k) * 4 + q], p[(static_cast<size_t>(b) * C_ + k) * H_ * W_ + j], sum);
    return sum;
  }
  const float* MaskRow(int s) { return Floats(dst_) + static_cast<size_t>(s) * H_ * W_; }

  CRegisterNode* node_ = nullptr;
  qvop_nnx_register_node_share_t* share_ = nullptr;
  qvop_matrix_t det_ = nullptr;
  qvop_matrix_t proto_ = nullptr;
  qvop_matrix_t coef_ = nullptr;
  qvop_matrix_t dst_ = nullptr;
  int C_ = 0, H_ = 0, W_ = 0, row_floats_ = 19;
  std::vector<qvop_image_t> images_;
  std::vector<qvop_image_t> pictures_;
};

TEST_F(SegTest, CreateChecksItsInputsInOrder) {
  struct Case {
    std::vector<int> proto;
    std::vector<int> coef;
    std::vector<int> coef_steps;
    const char* message;
  };
  // Each case breaks one condition and leaves the earlier ones intact: a prototype with three
  // dimensions, a batch of 2 against 1, and 3 channels against 4. In the last, the byte steps {64,
  // 4, 32, 16} put the 4 channels next to each other, 16 bytes per column and 32 per row.
  const Case cases[] = {
      {{1, 4, 8}, {1, 4, 2, 2}, {}, "feature_dims == 4\n"},
      {{1, 4, 8, 8}, {2, 4, 2, 2}, {}, "QVOP_Matrix_Size(p_shared->input_blob[i], 0) == batch_size\n"},
      {{1, 4, 8, 8}, {1, 3, 2, 2}, {}, "feature_sizes[1] == QVOP_Matrix_Size(p_shared->input_blob[i], 1)\n"},
      // Channels last: the channel step is the smallest.
      {{1, 4, 8, 8}, {1, 4, 2, 2}, {64, 4, 32, 16},
       "QVOP_Matrix_CheckStorageOrder(p_shared->input_blob[i], order_NCHW) == 1\n"},
  };
  for (const Case& c : cases) {
    CRegisterNodeDef* def =
        Def("Algutils", R"("d","p","c")", R"("m")", R"("alg_type":"matmul_with_yoloseg")");
    qvop_nnx_register_node_share_t* s = &def->m_share;
    Node(def);
    s->input_blob[0] = Matrix({4, 19});
    s->input_blob[1] = Matrix(c.proto);
    s->input_blob[2] = Matrix(c.coef, QVOP_MATRIX_32F, c.coef_steps);
    TakeLines();
    EXPECT_EQ(AlgutilsNode_Create(s), -1) << c.message;
    const auto lines = TakeMessages();
    ASSERT_FALSE(lines.empty());
    // Only the first line is compared, so further messages from the same refusal do not matter.
    EXPECT_EQ(lines[0], c.message);
  }
  // The input count comes from the names in the definition; two is just below the accepted range
  // of 3 to 7.
  CRegisterNodeDef* two = Def("Algutils", R"("d","p")", R"("m")", R"("alg_type":"matmul_with_yoloseg")");
  Node(two);
  two->m_share.input_blob[0] = Matrix({4, 19});
  two->m_share.input_blob[1] = Matrix({1, 4, 8, 8});
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Create(&two->m_share), -1);
  EXPECT_EQ(TakeMessages()[0], "((p_shared->input_num > 2) && (p_shared->input_num < 8))\n");
}

TEST_F(SegTest, CommandsSetSizesSkipAndRefuseOthers) {
  Seg(4, 1, 4, 8, 8);
  // After create all rows are active; each successful run then sets the range to the number of
  // detections.
  EXPECT_EQ(RangeOf(dst_), std::make_pair(0, 4));
  EXPECT_EQ(SizesOf(dst_), (std::vector<int>{4, 64}));
  // Two pictures for a batch of one: refused, nothing stored.
  EXPECT_EQ(SetSizes(8, 8, 2), -1);
  // A detection must be present, so that the run below has a picture whose size it needs.
  SetDets({{0.5f, 0.5f, 0.25f, 0.25f, 0, 0, 0, 0}});
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"error pParam->imgNum : 2  should be less than batch_size: 1\n"}));
  // Still no sizes: the run is refused.
  EXPECT_EQ(node_->run(), -1);
  EXPECT_EQ(TakeMessages()[0], "picture 0 has no size (orig_w:0 orig_h:0), send command 0 first\n");
  // One picture for a batch of one is accepted, so the count may equal the batch size.
  ASSERT_EQ(SetSizes(8, 8), 0);
  EXPECT_EQ(node_->run(), 0);
  EXPECT_EQ(RangeOf(dst_), std::make_pair(0, 1));
  // With a nonzero value the run still succeeds, but the output range becomes empty although the
  // detection is still there.
  uint32_t skip = 1;
  ASSERT_EQ(node_->control(0x400, &skip), 0);
  EXPECT_EQ(node_->run(), 0);
  EXPECT_EQ(RangeOf(dst_), std::make_pair(0, 0));
  EXPECT_EQ(node_->control(0x77, &skip), -1);
  EXPECT_EQ(node_->control(0x400, nullptr), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"unsupport cmd : 0x77\n",
                                                      "(NULL != (p_shared->control_param))\n"}));
}

// The worked example: 640 x 480 onto a 160 x 160 grid pads 80 rows above
// and below; the box maps to columns 59..101 and rows 64..96.
TEST_F(SegTest, SmallBoxMaskIsThePlainSumInsideItsRectangle) {
  Seg(2, 1, 4, 160, 160);
  // On the 640-wide padded square the box spans columns 240 to 400 and rows 180 + 80 = 260 to 380.
  // Divided by 4 that is 60 to 100 and 65 to 95, and one cell more on each side gives 59 to 101
  // and 64 to 96, with the ends excluded in the loop below.
  ASSERT_EQ(SetSizes(640, 480), 0);
  SetDets({{0.5f, 0.5f, 0.25f, 0.25f, 0, 0, 0, 3}});
  float* out = Floats(dst_);
  // The marker is a value the node would not write here, so it shows which cells were left alone.
  for (int j = 0; j < 160 * 160; ++j) out[j] = -77.0f;
  ASSERT_EQ(node_->run(), 0);
  const float* row = MaskRow(0);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 160; ++x) {
      const int j = y * 160 + x;
      if (y >= 64 && y < 96 && x >= 59 && x < 101) {
        ASSERT_EQ(row[j], Plain(0, 3, j)) << x << "," << y;
      } else {
        // On the small-box path the cells outside the rectangle are not cleared. They keep
        // whatever the buffer held, so a reader must stay inside the box.
        ASSERT_EQ(row[j], -77.0f) << x << "," << y;
      }
    }
  }
}

TEST_F(SegTest, ClassOutsideTheLabelListGetsAZeroRow) {
  Seg(2, 1, 4, 8, 8, R"(,"class_label":[1,2])");
  ASSERT_EQ(SetSizes(8, 8), 0);
  // Class 0 is not in the list [1,2] and class 2 is. The rejected detection keeps its output row,
  // cleared from end to end, so later rows do not move up.
  SetDets({{0.5f, 0.5f, 0.25f, 0.25f, 0, 0, 0, 0}, {0.5f, 0.5f, 0.25f, 0.25f, 2, 0, 0, 0}});
  float* out = Floats(dst_);
  for (int j = 0; j < 2 * 64; ++j) out[j] = 5.0f;
  ASSERT_EQ(node_->run(), 0);
  for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(0)[j], 0.0f) << j;
  // Columns 3..5 map to grid 2..6, half the grid: large, the whole row is made.
  for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(1)[j], Fused(0, 0, j)) << j;
}

// 40 large boxes of one picture: one multiply of 32 rows, one of 8, each
// row copied to its detection.
TEST_F(SegTest, LargeBoxesGoThroughTheMultiplyInGroupsOf32) {
  Seg(40, 1, 4, 8, 8);
  ASSERT_EQ(SetSizes(8, 8), 0);
  std::vector<Det> dets;
  // The cell cycles through 0 to 3, so neighbouring rows expect different masks and a row copied
  // to the wrong neighbour would show.
  for (int i = 0; i < 40; ++i) dets.push_back({0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 0, i % 4});
  SetDets(dets);
  // The group counts are logged at info level, so it has to be switched on before the run.
  InfoLevel();
  ASSERT_EQ(node_->run(), 0);
  const auto lines = TakeMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "batchId:0 alg_batch_num:40\n"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "length:40 seg_num:40 max_rect_index num:40 alg_obj_num:40\n"),
            lines.end());
  for (int s = 0; s < 40; ++s)
    for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(s)[j], Fused(0, s % 4, j)) << s << " " << j;
  EXPECT_EQ(RangeOf(dst_), std::make_pair(0, 40));
}

// The detection list's active range may start past row 0: output row s is
// detection s0 + s on both paths.
TEST_F(SegTest, RowsAreAddressedFromTheActiveStart) {
  Seg(4, 1, 4, 8, 8);
  ASSERT_EQ(SetSizes(8, 8), 0);
  // Detections go into rows 2 and 3 and their masks into output rows 0 and 1. The first box is
  // large and the second small, so each path has to add the start when reading and leave it out
  // when writing.
  SetDets({{0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 1}, {0.3f, 0.3f, 0.1f, 0.1f, 0, 0, 0, 2}}, 2);
  float* out = Floats(dst_);
  for (int j = 0; j < 4 * 64; ++j) out[j] = -1.0f;
  ASSERT_EQ(node_->run(), 0);
  EXPECT_EQ(RangeOf(dst_), std::make_pair(0, 2));
  for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(0)[j], Fused(0, 1, j)) << j;
  // Small box: columns 2..2 map to grid 1..3, written inside only.
  EXPECT_EQ(MaskRow(1)[1 * 8 + 1], Plain(0, 2, 9));
  for (int s = 2; s < 4; ++s)
    for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(s)[j], -1.0f) << s << " " << j;
}

TEST_F(SegTest, DetectionsPointingOutsideTheInputsGetZeroRows) {
  Seg(4, 1, 4, 8, 8);
  ASSERT_EQ(SetSizes(8, 8), 0);
  // One field is out of range in each of the first three: picture 3 in a batch of one, layer 1
  // with a single coefficient map, and cell 4 in a 2 x 2 map. The fourth uses cell 3, the last
  // valid one.
  SetDets({{0.5f, 0.5f, 1.0f, 1.0f, 0, 3, 0, 0},
           {0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 1, 0},
           {0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 4},
           {0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 3}});
  float* out = Floats(dst_);
  for (int j = 0; j < 4 * 64; ++j) out[j] = 9.0f;
  TakeLines();
  // Such detections do not fail the run: each gets a warning and a zero row, and the good one
  // still lands in its own row 3.
  ASSERT_EQ(node_->run(), 0);
  for (int s = 0; s < 3; ++s)
    for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(s)[j], 0.0f) << s << " " << j;
  for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(3)[j], Fused(0, 3, j)) << j;
  const auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].message,
            "detection 0 refers outside the inputs (batch:3 layer:0 cell:0), mask zeroed\n");
  EXPECT_EQ(lines[1].message,
            "detection 1 refers outside the inputs (batch:0 layer:1 cell:0), mask zeroed\n");
  EXPECT_EQ(lines[2].message,
            "detection 2 refers outside the inputs (batch:0 layer:0 cell:4), mask zeroed\n");
}

// Rows with user channels are longer than 76 bytes: each is read at the
// matrix's own row step.
TEST_F(SegTest, DetectionRowsAreReadAtTheirRowStep) {
  Seg(3, 1, 4, 8, 8, "", 19 + 3);
  ASSERT_EQ(SetSizes(8, 8), 0);
  SetDets({{0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 2}, {0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 1}});
  ASSERT_EQ(node_->run(), 0);
  // Row 1 is the one that tells: it starts at 22 * 4 = 88 bytes. A fixed step of 76 would land in
  // the user channels of row 0, while row 0 reads the same with either step.
  for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(1)[j], Fused(0, 1, j)) << j;
}

TEST_F(SegTest, RecreateFollowsTheDetectionListsNewRowCount) {
  Seg(4, 1, 4, 8, 8);
  uint32_t mem_before[4] = {};
  // mem_size is updated in place by the recreate, so the old figures are copied first.
  std::memcpy(mem_before, share_->mem_size, sizeof(mem_before));
  qvop_matrix_t bigger = Matrix({10, 19});
  ASSERT_EQ(workspace_->set_buffer_matrix("det", "producer", bigger), 0);
  // The command's parameter is the name of the input that changed; control takes a non-const
  // pointer, hence the cast.
  ASSERT_EQ(node_->control(NNX_NODE_RECREATE_BOTTOM, const_cast<char*>("det")), 0);
  qvop_matrix_t dst = static_cast<qvop_matrix_t>(share_->output_blob[0]);
  EXPECT_EQ(SizesOf(dst), (std::vector<int>{10, 64}));
  EXPECT_EQ(workspace_->get_buffer_matrix("mask", "x"), dst);
  // yolo_seg_mat {rows, 4}, dst {rows, 64} and 20 bytes per row.
  EXPECT_EQ(share_->mem_size[0] - mem_before[0], 6u * (16u + 256u + 20u));
  // The helpers must be pointed at the new matrices, or SetDets and MaskRow would go on using the
  // old four-row ones.
  det_ = bigger;
  dst_ = dst;
  ASSERT_EQ(SetSizes(8, 8), 0);
  std::vector<Det> dets(10, Det{0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 0});
  SetDets(dets);
  ASSERT_EQ(node_->run(), 0);
  EXPECT_EQ(RangeOf(dst_), std::make_pair(0, 10));
  // Row 9 exists only in the recreated output, which had four rows before.
  for (int j = 0; j < 64; ++j) ASSERT_EQ(MaskRow(9)[j], Fused(0, 0, j)) << j;
}

}  // namespace algutils_seg_test
