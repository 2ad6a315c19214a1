// Destinations that do not take what an operation's kernels write: each
// operation gets one of the wrong type or size over caller memory of
// exactly its own size, and must be refused before anything is written
// (AddressSanitizer sees any write past the end), on the plain unit and on
// the chip's handle: with -2 by the public checks, or, where the checks
// leave it to the kernels, with the dispatch's -1. The operations whose requests the kernel
// table's comparison does not build also get an output over one of their
// inputs here.
#include <gtest/gtest.h>
#include <string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algutils_handle_fixture.h"
#include "cnnpre_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_alg_utils_ops_thresh.h"

namespace ops_destinations_test {

constexpr int kF32 = QVOP_MATRIX_32F;
constexpr int kS32 = QVOP_MATRIX_32S;
constexpr int kU8 = QVOP_MATRIX_8U;
constexpr int kU16 = QVOP_MATRIX_16U;
constexpr int kF16 = QVOP_MATRIX_16F;
constexpr uint8_t kFill = 0x5A;

class DestinationsTest : public algutils_test::AlgUtilsObjectsTest {
 public:
  // A dense matrix over caller memory of exactly its bytes, all kFill.
  void* Exact(const std::vector<int>& sizes, int type) {
    size_t bytes = static_cast<size_t>(QVOP_Matrix_TypeElementSize(type));
    for (int s : sizes) bytes *= static_cast<size_t>(s);
    exact_.push_back(std::make_unique<std::vector<uint8_t>>(bytes, kFill));
    void* matrix = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                                  type, exact_.back()->data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    if (matrix != nullptr) matrices_.push_back(matrix);
    return matrix;
  }
  // A matrix whose elements count up from 1 (floats and integers alike).
  void* Counting(const std::vector<int>& sizes, int type) {
    void* matrix = Matrix(sizes, type);
    size_t count = 1;
    for (int s : sizes) count *= static_cast<size_t>(s);
    auto* bytes = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
    for (size_t i = 0; i < count; ++i) {
      if (type == kF32) {
        const float v = static_cast<float>(i % 7 + 1);
        memcpy(bytes + 4 * i, &v, 4);
      } else {
        memset(bytes + i * QVOP_Matrix_ElementSize(matrix), static_cast<int>(i % 5 + 1),
               static_cast<size_t>(QVOP_Matrix_ElementSize(matrix)));
      }
    }
    return matrix;
  }
  void* Picture(int w, int h, int cs, int type = kU8) { return Image(w, h, cs, type); }
  // A dense matrix over the same caller memory as the last Exact one.
  void* Over(const std::vector<int>& sizes, int type) {
    void* matrix = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                                  type, exact_.back()->data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    if (matrix != nullptr) matrices_.push_back(matrix);
    return matrix;
  }

  bool ExactUntouched() const {
    for (const auto& bytes : exact_)
      for (uint8_t b : *bytes)
        if (b != kFill) return false;
    return true;
  }

 protected:
  std::vector<std::unique_ptr<std::vector<uint8_t>>> exact_;
};

// A centred 3 x 3 window in either filter's control record.
template <typename Ctrl>
Ctrl Centred3x3(Ctrl ctrl) {
  ctrl.kernel_x = 3;
  ctrl.kernel_y = 3;
  ctrl.point_x = -1;
  ctrl.point_y = -1;
  return ctrl;
}

struct Row {
  const char* name;
  std::function<int(void* handle, DestinationsTest& t)> call;
  // -2 from the public checks; -1 where the operation leaves the check to
  // its kernels, which refuse before writing and the dispatch fails.
  int result = -2;
};

const Row kRows[] = {
    {"SoftMaxInto8U",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({100}, kF32)};
       void* dst[1] = {t.Exact({100}, kU8)};
       return QVIVS_ALG_Utils_Approximate_SoftMax(h, src, 1, dst, 0, 0);
     }},
    {"InterPolateInto8U",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({1, 1, 4, 4}, kF32)};
       void* dst[1] = {t.Exact({1, 1, 8, 8}, kU8)};
       qvivs_alg_utils_interpolate_param_tag p{};
       p.out_h = 8;
       p.out_w = 8;
       return QVIVS_ALG_Utils_InterPolate(h, src, 1, dst, &p);
     }},
    {"FloatProductInto8U",
     [](void* h, DestinationsTest& t) {
       void* a[1] = {t.Counting({4, 3}, kF32)};
       void* b[1] = {t.Counting({3, 5}, kF32)};
       void* c[1] = {t.Exact({4, 5}, kU8)};
       qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
       ctrl.alpha = 1.0f;
       return QVIVS_ALG_Utils_MatrixMultiply(h, a, 1, b, 1, c, &ctrl);
     }},
    {"ArgMaxInto16U",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({6, 10}, kF32)};
       void* dst[1] = {t.Exact({10}, kU16)};
       return QVIVS_ALG_Utils_ArgMax(h, src, 1, dst, 0);
     }},
    {"AbsoluteValueInto16F",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({3, 8}, kS32)};
       void* dst[1] = {t.Exact({3, 8}, kF16)};
       qvivs_alg_utils_arithmetic_param_tag ctrl{};
       ctrl.mode = QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS;
       return QVIVS_ALG_Utils_Arithmetic(h, src, nullptr, 1, dst, &ctrl);
     }},
    {"Dilate16F",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({4, 6}, kF16)};
       void* dst[1] = {t.Exact({4, 6}, kF16)};
       const auto ctrl = Centred3x3(qvivs_alg_utils_dilate_erode_param_tag{});
       return QVIVS_ALG_Utils_Dilate(h, src, 1, dst, &ctrl);
     }},
    {"MedianBlur16F",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({4, 6}, kF16)};
       void* dst[1] = {t.Exact({4, 6}, kF16)};
       auto ctrl = Centred3x3(qvivs_alg_utils_medianblur_param_tag{});
       ctrl.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
       return QVIVS_ALG_Utils_MedianBlur(h, src, 1, dst, &ctrl);
     }},
    {"LabelsOfFewerRows",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({6, 8}, kU8)};
       void* labels[1] = {t.Exact({3, 8}, kS32)};
       void* stats[1] = {t.Buffer(32 * 16)};
       return QVIVS_ALG_Utils_CCL(h, src, 1, 8, 0, 10, labels, stats);
     }},
    {"ConvertIntoFewerChannels",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({4, 5}, QVOP_MATRIX_8UC3)};
       void* dst[1] = {t.Exact({4, 5}, kF32)};
       return QVIVS_ALG_Utils_DataTypeConvert(h, src, 1, dst);
     }},
    {"TransposeIntoTooSmall",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({1, 2, 3, 8}, kF32)};
       void* dst[1] = {t.Exact({1, 8, 2, 2}, kF32)};
       const uint32_t axis[4] = {0, 3, 1, 2};
       return QVIVS_ALG_Utils_TransPose(h, src, 1, dst, axis);
     }},
    {"Thresh32FInto8U",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({4, 8}, kF32)};
       void* dst[1] = {t.Exact({4, 8}, kU8)};
       qvivs_alg_utils_thresh_param_tag ctrl{};
       ctrl.thresh_low = 3;
       ctrl.max_value = 9;
       return QVIVS_ALG_Utils_Thresh(h, src, 1, dst, &ctrl);
     },
     -1},
    {"TrackIntoFewerPoints",
     [](void* h, DestinationsTest& t) {
       void* prev[1] = {t.Counting({32, 32}, kU8)};
       void* next[1] = {t.Counting({32, 32}, kU8)};
       void* from = t.Counting({6}, QVOP_MATRIX_32FC2);
       void* to = t.Exact({2}, QVOP_MATRIX_32FC2);
       void* status = t.Exact({6}, kU8);
       qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl{};
       ctrl.winSizeX = 5;
       ctrl.winSizeY = 5;
       return QVIVS_ALG_Utils_OpticalFlowPyrLK(h, prev, next, from, to, status, nullptr, &ctrl);
     },
     -1},
    {"MatrixResizeIntoAnotherType",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({4, 4}, QVOP_MATRIX_8UC3)};
       void* dst[1] = {t.Exact({8, 8}, kU8)};
       return QVIVS_ALG_Utils_MatrixResize(h, src, 1, dst, 0);
     }},
    {"CvtColorIntoOneChannel",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({4, 4}, QVOP_MATRIX_8UC3)};
       void* dst[1] = {t.Exact({4, 4}, kU8)};
       qvivs_alg_utils_cvt_color_param_tag ctrl{};
       return QVIVS_ALG_Utils_MatrixCvtColor(h, src, 1, dst, &ctrl);
     }},
    {"PointsIntoAnotherBase",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({5}, QVOP_MATRIX_32FC2)};
       void* m[1] = {t.Counting({3, 3}, kF32)};
       void* dst[1] = {t.Exact({5}, QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_64F, 2))};
       return QVIVS_ALG_Utils_PerspectiveTransform(h, src, 1, m, dst);
     }},
    {"OneHotIntoFloats",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Counting({2, 3}, kU8)};
       void* dst[1] = {t.Exact({2, 3, 6}, kF32)};
       return QVIVS_ALG_Utils_NLP_OneHot(h, src, 1, dst);
     }},
    {"CnnInputOfAnotherType",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Picture(8, 8, QVOP_IVS_COLORSPACE_Y)};
       void* dst = t.Exact({1, 1, 4, 4}, kU8);
       CNNPreProcessParam p = cnnpre_test::PreParam(CNN_PREPROCESS_DEST_FLOAT32);
       qvivs_alg_utils_cnnpre_param_tag ctrl = cnnpre_test::Ctrl(QVOP_IVS_COLORSPACE_Y);
       return QVIVS_ALG_Utils_CnnPreProcess(h, src, nullptr, 1, dst, &p, &ctrl);
     }},
    {"YoloRowsOverTheLayer",
     [](void* h, DestinationsTest& t) {
       void* layers[1] = {t.Exact({1, 6, 8, 8}, kF32)};
       void* result = t.Over({10, 19}, kF32);
       const float anchors[2] = {16, 8};
       const void* bias[1] = {anchors};
       const uint32_t numboxes[1] = {1};
       const float thresh[1] = {0.3f};
       qvivs_alg_utils_yolopost_config_tag config{};
       config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
       config.coords = 4;
       config.classes = 1;
       config.nms_all = 0.45f;
       config.thresh = thresh;
       config.orig_width = config.net_width = 64;
       config.orig_height = config.net_height = 64;
       config.maxObjectNum = 10;
       return QVIVS_ALG_Utils_YoloPostProcess(h, &config, layers, bias, 1, numboxes, result);
     }},
    {"DetectionsOverTheBoxes",
     [](void* h, DestinationsTest& t) {
       void* src[2] = {t.Exact({1, 20, 4}, kF32), nullptr};
       void* dst = t.Over({10, 6}, kF32);
       src[1] = t.Counting({1, 2, 20}, kF32);
       qvivs_alg_utils_multiclass_nms_param_tag param{};
       param.top_k = 20;
       param.keep_top_k = 10;
       param.nms_thresh = 0.5f;
       return QVIVS_ALG_Utils_Multiclass_Nms(h, src, dst, nullptr, &param);
     }},
    {"ModelOverThePoints",
     [](void* h, DestinationsTest& t) {
       void* src = t.Exact({8}, QVOP_MATRIX_32FC2);
       void* model = t.Over({3, 3}, kF32);
       void* dst = t.Counting({8}, QVOP_MATRIX_32FC2);
       qvivs_alg_utils_estimate_transform_param_tag param{};
       return QVIVS_ALG_Utils_EstimateTransform(h, src, dst, nullptr, model, &param);
     }},
    {"FlipInto16U",
     [](void* h, DestinationsTest& t) {
       void* src[1] = {t.Picture(8, 4, QVOP_IVS_COLORSPACE_Y)};
       void* dst[1] = {t.Picture(8, 4, QVOP_IVS_COLORSPACE_Y, kU16)};
       qvivs_alg_utils_image_flip_param_tag ctrl{};
       ctrl.vertical_flip = 1;
       return QVIVS_ALG_Utils_ImageFlip(h, src, 1, dst, &ctrl);
     }},
};

class DestinationRows : public DestinationsTest, public ::testing::WithParamInterface<Row> {};

TEST_P(DestinationRows, RefusedBeforeAnythingIsWritten) {
  const qvop_nnx_platform_config_t plain = algutils_test::MakeConfig({0, 0, 0, 0, 0});
  const qvop_nnx_platform_config_t chip = algutils_test::MakeConfig({1, 0, 0, 0, 0});
  for (const qvop_nnx_platform_config_t* config : {&plain, &chip}) {
    AlgUtilsPlatform* platform = Create(Param(config, "destinations"));
    ASSERT_NE(platform, nullptr);
    ClearLog();
    EXPECT_EQ(GetParam().call(static_cast<IAlgUtils*>(platform), *this), GetParam().result);
    EXPECT_FALSE(Lines().empty()) << "a refusal says why";
    EXPECT_TRUE(ExactUntouched());
    DestroyObjects();
    exact_.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, DestinationRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace ops_destinations_test
