// Checks and dispatch of the network input preparation.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"

namespace ops_test {
namespace {

// Drives QVIVS_ALG_Utils_CnnPreProcess through a table of calls and compares each with the check
// that should refuse it, or with success. A test starts from the working call that Valid builds,
// changes a few fields of that CnnCall, and lets Call turn the record into the real argument list.
// Refusals are matched by the text of the failed condition and dispatched calls by the arguments
// the capturing kernel recorded. The recorded arguments are pointers into the CnnCall, so the
// record has to stay alive and unchanged until they have been compared.
constexpr const char* kFunction = "QVIVS_ALG_Utils_CnnPreProcess";

// One call as plain data, so that a table row can spoil a single argument. The no_ switches exist
// because data() of an empty vector may or may not be null, while a switch gives a definite NULL.
struct CnnCall {
  void* handle;
  std::vector<void*> images;
  bool no_images;
  std::vector<QVOP_Rect_t> rects;  // empty: NULL
  // Kept apart from images.size() so that a row can pass a count that does not match the array,
  // such as 0 or 513 with one image.
  uint32_t src_num;
  void* dst;
  std::vector<void*> dst_list;  // used when ctrl.dst_matrix_num is not 0
  bool no_dst_list;
  CNNPreProcessParam param;
  bool no_param;
  // Held as raw words. The rows set word 3 to 1 to trip the is_fixed_scale check, and leave it 0
  // for a stretched picture.
  std::array<int32_t, 32> csc;  // the colour-conversion record
  bool with_csc;
  qvivs_alg_utils_cnnpre_param_tag ctrl;
  bool no_ctrl;
};

// Builders and the call itself for the rows below. Its methods are public because the change
// functions of the table are lambdas outside the class.
class CnnPreTest : public OpsTestOf<Op::CnnPreProcess> {
 public:
  // One 64 x 48 grey image into a planar RGB 32F tensor of 1 x 3 x 32 x 32.
  CnnCall Valid() {
    // Value initialisation zeroes the switches, param and ctrl, so the call starts with no
    // rectangles, no colour-conversion record and a single destination matrix.
    CnnCall c{};
    c.handle = handle_;
    c.images = {Image(64, 48)};
    c.src_num = 1;
    // The shape agrees with the other fields: one slot for the one source, three planes for RGBP,
    // and 32F elements for the FLOAT32 kind. A row that changes one of these usually has to change
    // its partner too.
    c.dst = Matrix({1, 3, 32, 32}, QVOP_MATRIX_32F);
    c.param.size = sizeof(CNNPreProcessParam);
    c.param.dest_data_type = CNN_PREPROCESS_DEST_FLOAT32;
    // 128 is the size in bytes of the 32 four-byte words. The record stays out of the call until a
    // row sets with_csc.
    c.csc[0] = 128;
    c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_RGBP;
    return c;
  }
  int Call(CnnCall& c) {
    // Set at call time because the pointer leads into c itself. Had Valid stored it, a copy or
    // move of the record could leave it pointing at another object's csc.
    c.param.csc_param = c.with_csc ? c.csc.data() : nullptr;
    // A nonzero dst_matrix_num changes the meaning of the dst argument from one matrix to an array
    // of matrices. c.dst is then ignored, even though it still holds the matrix from Valid.
    void* dst = c.ctrl.dst_matrix_num != 0 ? (c.no_dst_list ? nullptr : c.dst_list.data()) : c.dst;
    return QVIVS_ALG_Utils_CnnPreProcess(c.handle, c.no_images ? nullptr : c.images.data(),
                                         c.rects.empty() ? nullptr : c.rects.data(), c.src_num, dst,
                                         c.no_param ? nullptr : &c.param,
                                         c.no_ctrl ? nullptr : &c.ctrl);
  }
  // The destination as a YUV 4:2:0 list of per-plane matrices.
  void YuvList(CnnCall& c, int cs, std::vector<std::vector<int>> planes) {
    // Also switches to the 8-bit kind, since the float kind from Valid is refused for YUV layouts.
    // A row that wants another colour space has to set it after this helper.
    c.ctrl.dst_cs = cs;
    c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
    c.dst_list.clear();
    for (const auto& sizes : planes) c.dst_list.push_back(Matrix(sizes, QVOP_MATRIX_8U));
    // The count follows the planes given, right or wrong, which is how the rows with too many or
    // too few planes reach the dst_matrix_num check.
    c.ctrl.dst_matrix_num = static_cast<uint32_t>(planes.size());
  }
  // Keeps images and src_num in step but leaves the destination alone. Callers with more than one
  // source must also supply a destination with enough slots, because the one from Valid has a
  // single slot.
  void Sources(CnnCall& c, uint32_t n) {
    c.images.clear();
    for (uint32_t i = 0; i < n; ++i) c.images.push_back(Image(64, 48));
    c.src_num = n;
  }
};

// Upper-left corner, then lower-right. The bounds checks want lr below the image size, so on a 64
// x 48 image the largest corner accepted is (63, 47).
QVOP_Rect_t Rect(int ul_x, int ul_y, int lr_x, int lr_y) { return {{ul_x, ul_y}, {lr_x, lr_y}}; }

// One row: a name for the failure trace, the edit made to a fresh valid call, and the condition
// expected to refuse it. A null failed means that the call must reach the kernel and answer 0.
struct CnnRow {
  const char* title;
  std::function<void(CnnPreTest&, CnnCall&)> change;
  const char* failed;
};

TEST_F(CnnPreTest, ChecksInOrder) {
  using T = CnnPreTest;
  using C = CnnCall;
  // The fixture comes in as a parameter because each row receives it through its change function.
  // Rows that use these helpers capture them by copy with [=].
  auto mat = [](T& t, std::vector<int> sizes, int type) { return t.Matrix(sizes, type); };
  auto yuv = [](T& t, C& c, int cs, std::vector<std::vector<int>> planes) {
    t.YuvList(c, cs, planes);
  };
  auto sources = [](T& t, C& c, uint32_t n) { t.Sources(c, n); };
  const int k8UC4 = QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_8U, 4);
  // A refusal reports one condition, so a row must satisfy whatever is checked before its own
  // target. That is why many rows set the colour space, element kind and shape together although
  // only one of them is wrong. The strings must match the logged condition character for
  // character.
  const CnnRow rows[] = {
      {"planar RGB float", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no images", [](T&, C& c) { c.no_images = true; }, "src_image != NULL"},
      {"src_num 0", [](T&, C& c) { c.src_num = 0; }, "src_num > 0 && src_num <= 512"},
      {"src_num 513", [](T&, C& c) { c.src_num = 513; }, "src_num > 0 && src_num <= 512"},
      {"512 sources",
       [=](T& t, C& c) {
         // The upper limit itself is accepted. Dimension 0 grows to 512 to hold one slot per
         // source, and the 8 x 8 planes keep that tensor small.
         sources(t, c, 512);
         c.dst = mat(t, {512, 3, 8, 8}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"no param", [](T&, C& c) { c.no_param = true; }, "param != NULL"},
      {"no ctrl", [](T&, C& c) { c.no_ctrl = true; }, "ctrl != NULL"},
      {"rect flag 3", [](T&, C& c) { c.ctrl.dst_rect_flag = 3; },
       "ctrl->dst_rect_flag == 0 || ctrl->dst_rect_flag == 1 || ctrl->dst_rect_flag == 2"},
      {"fill without destination rectangles", [](T&, C& c) { c.ctrl.dst_fill_flag = 1; },
       "ctrl->dst_fill_flag == 0"},
      {"fill 2",
       [](T&, C& c) {
         // Flag 1 and a rectangle are needed here: with flag 0 the stricter rule that the fill
         // must be 0 would refuse the call first.
         c.ctrl.dst_rect_flag = 1;
         c.ctrl.dst_fill_flag = 2;
         c.rects = {Rect(0, 0, 10, 10)};
       },
       "ctrl->dst_fill_flag == 0 || ctrl->dst_fill_flag == 1"},
      {"destination rectangles missing", [](T&, C& c) { c.ctrl.dst_rect_flag = 1; },
       "rect != NULL"},
      {"destination rectangles with a fixed scale",
       [](T&, C& c) {
         c.ctrl.dst_rect_flag = 1;
         c.rects = {Rect(0, 0, 10, 10)};
         c.with_csc = true;
         // The rectangle is valid, so the fixed-scale word together with a nonzero dst_rect_flag
         // is what gets refused. The same word passes in a later row where the flag stays 0.
         c.csc[3] = 1;
       },
       "param->csc_param->is_fixed_scale == 0 && ctrl->dst_rect_flag != 0"},
      {"destination rectangles, fill, stretched",
       [](T&, C& c) {
         c.ctrl.dst_rect_flag = 1;
         c.ctrl.dst_fill_flag = 1;
         c.rects = {Rect(0, 0, 10, 10)};
         c.with_csc = true;
       },
       nullptr},
      {"whole slots with a fixed scale",
       [](T&, C& c) {
         c.with_csc = true;
         c.csc[3] = 1;
       },
       nullptr},
      {"image invalid", [](T&, C& c) { c.images[0] = nullptr; },
       "QVOP_Image_Is_Valid(src_image[i])"},
      {"image of 16U", [](T& t, C& c) { c.images[0] = t.Image(64, 48, 1, QVOP_MATRIX_16U); },
       "QVOP_Image_Type(src_image[i]) == QVOP_MATRIX_8U"},
      {"source crop inside", [](T&, C& c) { c.rects = {Rect(0, 0, 63, 47)}; }, nullptr},
      {"source crop of no width", [](T&, C& c) { c.rects = {Rect(5, 0, 5, 10)}; },
       "src_rect[i].ul.x < src_rect[i].lr.x && src_rect[i].ul.y < src_rect[i].lr.y"},
      {"source crop reaching the width", [](T&, C& c) { c.rects = {Rect(0, 0, 64, 10)}; },
       "src_rect[i].ul.x >= 0 && src_rect[i].lr.x < QVOP_Image_Width(src_image[i])"},
      {"source crop left of the image", [](T&, C& c) { c.rects = {Rect(-1, 0, 10, 10)}; },
       "src_rect[i].ul.x >= 0 && src_rect[i].lr.x < QVOP_Image_Width(src_image[i])"},
      {"source crop reaching the height", [](T&, C& c) { c.rects = {Rect(0, 0, 10, 48)}; },
       "src_rect[i].ul.y >= 0 && src_rect[i].lr.y < QVOP_Image_Height(src_image[i])"},
      {"second source crop bad after a good first",
       [=](T& t, C& c) {
         // The second rectangle has ul.y = lr.y = 10, so the strict comparison fails. The first
         // one is good, which shows that the loop goes on past index 0.
         sources(t, c, 2);
         c.dst = mat(t, {2, 3, 32, 32}, QVOP_MATRIX_32F);
         c.rects = {Rect(0, 0, 10, 10), Rect(0, 10, 10, 10)};
       },
       "src_rect[i].ul.x < src_rect[i].lr.x && src_rect[i].ul.y < src_rect[i].lr.y"},
      {"flag 1: rectangles are destinations, not crops",
       [](T&, C& c) {
         // These corners lie far outside the 64 x 48 source, so the call could not pass if the
         // rectangles were checked as crops.
         c.ctrl.dst_rect_flag = 1;
         c.rects = {Rect(100, 100, 200, 200)};
       },
       nullptr},
      {"flag 1: empty destination rectangle",
       [](T&, C& c) {
         c.ctrl.dst_rect_flag = 1;
         c.rects = {Rect(0, 5, 10, 5)};
       },
       "dst_rect[i].ul.x < dst_rect[i].lr.x && dst_rect[i].ul.y < dst_rect[i].lr.y"},
      {"flag 2: destinations follow the crops",
       [](T&, C& c) {
         // With flag 2 the array holds src_num crops followed by src_num destinations. For one
         // source, index 0 is the crop and index 1 the destination, whose 3 < 3 fails.
         c.ctrl.dst_rect_flag = 2;
         c.rects = {Rect(0, 0, 10, 10), Rect(3, 0, 3, 10)};
       },
       "dst_rect[i].ul.x < dst_rect[i].lr.x && dst_rect[i].ul.y < dst_rect[i].lr.y"},
      {"flag 2: crop checked against the image",
       [](T&, C& c) {
         c.ctrl.dst_rect_flag = 2;
         // The bad rectangle is now the crop: 64 is not below the image width of 64. The
         // destination after it is good.
         c.rects = {Rect(0, 0, 64, 10), Rect(0, 0, 10, 10)};
       },
       "src_rect[i].ul.x >= 0 && src_rect[i].lr.x < QVOP_Image_Width(src_image[i])"},
      {"flag 1 into 5-D: destination rectangles left to the kernels",
       [=](T& t, C& c) {
         // The same empty rectangle that a 4-D destination refuses goes through when the tensor
         // has five dimensions.
         c.ctrl.dst_rect_flag = 1;
         c.rects = {Rect(0, 5, 10, 5)};
         c.dst = mat(t, {1, 3, 1, 32, 32}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"dst invalid", [](T&, C& c) { c.dst = nullptr; }, "QVOP_Matrix_Is_Valid(dst)"},
      {"dst 3-D",
       [=](T& t, C& c) {
         c.dst = mat(t, {3, 32, 32}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Ndims(dst) == 4 || QVOP_Matrix_Ndims(dst) == 5"},
      {"4-D with 7 slots for 8 sources",
       [=](T& t, C& c) {
         // Eight sources against seven slots. Dimensions 1 to 3 stay valid, so the slot count is
         // the only thing wrong.
         sources(t, c, 8);
         c.dst = mat(t, {7, 3, 8, 8}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Size(dst, 0) >= (int)src_num"},
      {"5-D of 2 x 4 takes 8",
       [=](T& t, C& c) {
         // In five dimensions the slots are dimension 0 times dimension 2: 2 * 4 = 8 holds the 8
         // sources, and 8 % 4 is 0.
         sources(t, c, 8);
         c.dst = mat(t, {2, 3, 4, 8, 8}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"5-D of 2 x 4 refuses 6",
       [=](T& t, C& c) {
         // There is room, since 8 >= 6, but 6 % 4 = 2 leaves a group of four partly filled.
         sources(t, c, 6);
         c.dst = mat(t, {2, 3, 4, 8, 8}, QVOP_MATRIX_32F);
       },
       "(src_num % QVOP_Matrix_Size(dst, 2)) == 0"},
      {"5-D of 1 x 4 refuses 8",
       [=](T& t, C& c) {
         // Here the division works, 8 % 4 = 0, but 1 * 4 slots are too few for 8 sources.
         sources(t, c, 8);
         c.dst = mat(t, {1, 3, 4, 8, 8}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Size(dst, 0) * QVOP_Matrix_Size(dst, 2) >= (int)src_num"},
      {"YUV420SP 240 rows in one 8U matrix",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         // One matrix holds luma and chroma rows together: a 240-row picture needs 240 * 3 / 2 =
         // 360 rows.
         c.dst = mat(t, {1, 1, 360, 320}, QVOP_MATRIX_8U);
       },
       nullptr},
      {"YUV420SP 5-D uses dimension 3 for the rows",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP_VU;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         // Dimension 3 is the width in a 4-D matrix but the row count in a 5-D one, so the
         // evenness check that refuses an odd width there falls on the 361 rows here.
         c.dst = mat(t, {1, 1, 1, 361, 320}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Size(dst, 3) % 2 == 0"},
      {"YUV420SP 5-D of 360 rows",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 1, 1, 360, 320}, QVOP_MATRIX_8U);
       },
       nullptr},
      {"YUV420SP of 361 rows",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         // No even height gives 361: 240 gives 360, and 241 gives 361 in integer division but is
         // odd.
         c.dst = mat(t, {1, 1, 361, 320}, QVOP_MATRIX_8U);
       },
       "(dst_height * 3 / 2) == dst_height15 && dst_height % 2 == 0"},
      {"YUV420SP of 362 rows",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         // An even total is not enough: 241 gives 361 and 242 gives 363, so no height gives 362.
         c.dst = mat(t, {1, 1, 362, 320}, QVOP_MATRIX_8U);
       },
       "(dst_height * 3 / 2) == dst_height15 && dst_height % 2 == 0"},
      {"YUV420 with 3 in dimension 1",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 3, 360, 320}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Size(dst, 1) == 1"},
      {"YUV420 of odd width",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         // The 360 rows are right, which leaves the width of 321 as the fault.
         c.dst = mat(t, {1, 1, 360, 321}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Size(dst, 3) % 2 == 0"},
      {"YUV420SP of two channels",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 1, 360, 320}, QVOP_MATRIX_8UC2);
       },
       "QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 1"},
      {"YUV420SP as a list of two planes",
       [=](T& t, C& c) {
         // In the semi-planar layout the two chroma components share the second plane, so it has
         // half the rows but the full width of 320.
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP, {{1, 1, 240, 320}, {1, 1, 120, 320}});
       },
       nullptr},
      {"YUV420 as a list of two planes",
       [=](T& t, C& c) {
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420, {{1, 1, 240, 320}, {1, 1, 120, 320}});
       },
       "ctrl->dst_matrix_num == 3"},
      {"YUV420 as a list of three planes",
       [=](T& t, C& c) {
         // Fully planar 4:2:0 has two separate chroma planes, each half as high and half as wide
         // as the luma plane.
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420,
             {{1, 1, 240, 320}, {1, 1, 120, 160}, {1, 1, 120, 160}});
       },
       nullptr},
      {"YUV420SP_VU as a list of three planes",
       [=](T& t, C& c) {
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP_VU,
             {{1, 1, 240, 320}, {1, 1, 120, 160}, {1, 1, 120, 160}});
       },
       "ctrl->dst_matrix_num == 2"},
      {"list plane of odd width",
       [=](T& t, C& c) {
         // The luma plane is good and the fault sits in the second plane, so the check has to look
         // beyond the first matrix of the list.
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP, {{1, 1, 240, 320}, {1, 1, 120, 161}});
       },
       "QVOP_Matrix_Size(mat_array[i], 3) % 2 == 0"},
      {"list plane with 2 in dimension 1",
       [=](T& t, C& c) {
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP, {{1, 2, 240, 320}, {1, 1, 120, 320}});
       },
       "QVOP_Matrix_Size(mat_array[i], 1) == 1"},
      {"list plane invalid",
       [=](T& t, C& c) {
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP, {{1, 1, 240, 320}, {1, 1, 120, 320}});
         // Cleared after the helper has filled the list, so the count stays 2 and the array holds
         // a null entry.
         c.dst_list[1] = nullptr;
       },
       "QVOP_Matrix_Is_Valid(mat_array[i])"},
      {"list plane 3-D",
       [=](T& t, C& c) {
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP, {{1, 1, 240, 320}, {1, 120, 320}});
       },
       "QVOP_Matrix_Ndims(mat_array[i]) == 4 || QVOP_Matrix_Ndims(mat_array[i]) == 5"},
      {"list plane with fewer slots than sources",
       [=](T& t, C& c) {
         sources(t, c, 2);
         // The luma plane has two slots and passes; the chroma plane has one slot for two sources.
         // The slot rule therefore holds for each plane, not just the first.
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP, {{2, 1, 240, 320}, {1, 1, 120, 320}});
       },
       "QVOP_Matrix_Size(mat_array[i], 0) >= (int)src_num"},
      {"list missing",
       [=](T& t, C& c) {
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP, {{1, 1, 240, 320}, {1, 1, 120, 320}});
         // The count stays 2, so Call passes a null array instead of falling back to c.dst.
         c.no_dst_list = true;
       },
       "dst != NULL"},
      {"a list for RGB",
       [=](T& t, C& c) {
         yuv(t, c, QVOP_IVS_COLORSPACE_YUV420SP, {{1, 1, 240, 320}, {1, 1, 120, 320}});
         // Overrides the colour space that the helper set. dst_matrix_num is still 2, so Call
         // hands over the list even though RGB is asked for.
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_RGB;
       },
       "QVOP_Matrix_Size(dst, 1) * QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 3"},
      {"RGB into 8UC3 with 1 in dimension 1",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_RGB;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         // Packed and planar forms both satisfy the product rule: 1 * 3 here and 3 * 1 for a
         // three-plane 8U matrix, while 1 * 1 fails.
         c.dst = mat(t, {1, 1, 32, 32}, QVOP_MATRIX_8UC3);
       },
       nullptr},
      {"BGR into 8U with 1 in dimension 1",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_BGR;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 1, 32, 32}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Size(dst, 1) * QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 3"},
      {"BGR into 8U with 3 in dimension 1",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_BGR;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_8U);
       },
       nullptr},
      {"Y with 3 in dimension 1",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_Y;
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Size(dst, 1) == 1"},
      {"Y of two channels",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_Y;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 1, 32, 32}, QVOP_MATRIX_8UC2);
       },
       "QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 1"},
      {"BGRP with 2 planes",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_BGRP;
         // Planar colour is checked on the plane count alone and as a minimum, unlike the packed
         // formats, whose product must match exactly.
         c.dst = mat(t, {1, 2, 32, 32}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Size(dst, 1) >= 3"},
      {"RGBP of two channels",
       [=](T& t, C& c) {
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_8UC2);
       },
       "QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 1"},
      {"RGBA into 8UC4",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_RGBA;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         // The four-channel form of the product rule: 1 * 4 = 4. Three single-channel planes give
         // 3 and are refused.
         c.dst = mat(t, {1, 1, 32, 32}, k8UC4);
       },
       nullptr},
      {"BGRA into 8U with 3 in dimension 1",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_BGRA;
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Size(dst, 1) * QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 4"},
      {"ARGB has no layout rule",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_ARGB;
         // Seven planes match no colour layout, so passing shows that dimension 1 is not checked
         // for this colour space.
         c.dst = mat(t, {1, 7, 32, 32}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"parameter of 124 bytes", [](T&, C& c) { c.param.size = 124; },
       "param->size == sizeof(*param)"},
      {"default element kind", [](T&, C& c) { c.param.dest_data_type = 0; },
       "param->dest_data_type != CNN_PREPROCESS_DEST_DEFAULT"},
      {"float kind into 8U",
       [=](T& t, C& c) {
         // The shape still suits RGBP, so the mismatch between the float kind and the 8U elements
         // is what remains to be refused.
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_8U);
       },
       "QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_32F"},
      {"8-bit kind into 32F", [](T&, C& c) { c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8; },
       "(QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_8U || "
       "QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_8S)"},
      {"8-bit kind into 8S",
       [=](T& t, C& c) {
         c.param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_8S);
       },
       nullptr},
      {"Q12 kind into plain 32S",
       [=](T& t, C& c) {
         c.param.dest_data_type = CNN_PREPROCESS_DEST_Q12;
         // The base type is right, but a plain 32S does not carry the 12 fractional bits that the
         // kind asks for. The Q12 type in the next row has both.
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_32S);
       },
       "QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_32S && "
       "QVOP_MATRIX_TYPE_QVAL(dst_mat_type) == 12"},
      {"Q12 kind into 32S Q12",
       [=](T& t, C& c) {
         c.param.dest_data_type = CNN_PREPROCESS_DEST_Q12;
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_32S_Q12);
       },
       nullptr},
      {"half kind into 32F", [](T&, C& c) { c.param.dest_data_type = CNN_PREPROCESS_DEST_FLOAT16; },
       "QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_16F"},
      {"half kind into 16F",
       [=](T& t, C& c) {
         c.param.dest_data_type = CNN_PREPROCESS_DEST_FLOAT16;
         c.dst = mat(t, {1, 3, 32, 32}, QVOP_MATRIX_16F);
       },
       nullptr},
      {"float kind into a YUV layout",
       [=](T& t, C& c) {
         c.ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
         // The shape is a valid 4:2:0 frame and the elements match the float kind, so the refusal
         // comes from the pairing of float with YUV.
         c.dst = mat(t, {1, 1, 360, 320}, QVOP_MATRIX_32F);
       },
       "ctrl->dst_cs != QVOP_IVS_COLORSPACE_YUV420 && ctrl->dst_cs != "
       "QVOP_IVS_COLORSPACE_YUV420SP && ctrl->dst_cs != QVOP_IVS_COLORSPACE_YUV420SP_VU"},
      {"kind unknown here", [](T&, C& c) { c.param.dest_data_type = 255; }, nullptr},
      {"disable_roi 2", [](T&, C& c) { c.ctrl.disable_roi = 2; },
       "ctrl->disable_roi == 0 || ctrl->disable_roi == 1"},
      {"disable_roi 1", [](T&, C& c) { c.ctrl.disable_roi = 1; }, nullptr},
      {"reserved word", [](T&, C& c) { c.ctrl.reserved[9] = 7; }, "ctrl->reserved[i] == 0"},
  };
  for (const CnnRow& row : rows) {
    SCOPED_TRACE(row.title);
    // A new valid call for each row keeps one row's edits out of the next.
    C c = Valid();
    row.change(*this, c);
    // Comes after the change function, because that may build images and matrices, and right
    // before the call being judged.
    Fresh<Op::CnnPreProcess>();
    ExpectOutcome<Op::CnnPreProcess>(Call(c), row.failed, kFunction);
  }
}

TEST_F(CnnPreTest, PassesTheArgumentsUnchanged) {
  CnnCall c = Valid();
  c.ctrl.dst_rect_flag = 2;
  // One source with flag 2 needs two rectangles, the crop and then the destination.
  c.rects = {Rect(0, 0, 10, 10), Rect(0, 0, 31, 31)};
  ASSERT_EQ(Call(c), 0);
  // Must stop the test on failure, since the next line indexes the first recorded call.
  ASSERT_EQ(Capture<Op::CnnPreProcess>::calls.size(), 1u);
  const auto& args = Capture<Op::CnnPreProcess>::calls[0];
  // Compares addresses, not contents: the kernel must receive the caller's own arrays and
  // structures. The vectors must not grow between the call and these lines, or data() could move.
  EXPECT_EQ(std::get<0>(args), c.images.data());
  EXPECT_EQ(std::get<1>(args), c.rects.data());
  // Counts sources, not rectangles, so it stays 1 although two rectangles were passed.
  EXPECT_EQ(std::get<2>(args), 1u);
  EXPECT_EQ(std::get<3>(args), c.dst);
  EXPECT_EQ(std::get<4>(args), &c.param);
  EXPECT_EQ(std::get<5>(args), &c.ctrl);
}

TEST_F(CnnPreTest, ListOfPlanesPassesTheList) {
  CnnCall c = Valid();
  YuvList(c, QVOP_IVS_COLORSPACE_YUV420SP, {{1, 1, 240, 320}, {1, 1, 120, 320}});
  ASSERT_EQ(Call(c), 0);
  ASSERT_EQ(Capture<Op::CnnPreProcess>::calls.size(), 1u);
  // The kernel gets the array of matrices itself, not its first entry and not the single matrix
  // still stored in c.dst.
  EXPECT_EQ(std::get<3>(Capture<Op::CnnPreProcess>::calls[0]), c.dst_list.data());
}

TEST_F(CnnPreTest, RefusalsNameTheLiteSource) {
  CnnCall c = Valid();
  // A size of 0 fails the parameter size check and is a simple way to provoke one refusal.
  c.param.size = 0;
  ASSERT_EQ(Call(c), -2);
  // Guards the back() calls below, which are undefined on an empty list.
  ASSERT_FALSE(capture_->Lines().empty());
  // Searches the raw log line, because the source name is part of its text and not of the failed
  // condition.
  EXPECT_NE(capture_->Lines().back().find("qvivs_alg_utils_lite:"), std::string::npos)
      << capture_->Lines().back();
}

}  // namespace
}  // namespace ops_test
