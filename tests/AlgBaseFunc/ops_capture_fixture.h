// Fixture of the operation-check tests: a handle over a started SDK whose
// units run capturing kernels (each call's arguments are kept, the answer
// is set per operation), builders of matrices, images and buffers that the
// fixture destroys, and the module log captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "alg_module_log.h"
#include "algutils/IAlgUtils.h"
#include "algutils/algutils_kernels.h"
#include "algutils/algutils_operations.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "qvop_buffer.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace ops_test {

using algutils::KernelColumn;
using algutils::Op;

// A kernel that keeps its arguments and answers Result().
template <Op op, typename Fn = typename algutils::OpTraits<op>::Fn>
struct Capture;
template <Op op, typename... A>
struct Capture<op, int32_t (*)(IAlgUtils&, A...)> {
  using Args = std::tuple<A...>;
  static std::vector<Args>& Calls() {
    static std::vector<Args> calls;
    return calls;
  }
  static int32_t& Result() {
    static int32_t result = 0;
    return result;
  }
  static int32_t Run(IAlgUtils& /*unit*/, A... args) {
    Calls().emplace_back(args...);
    return Result();
  }
};

// Installs the capturing kernel in every column of `op` that holds one.
template <Op op>
class CaptureKernels {
 public:
  CaptureKernels() {
    Capture<op>::Calls().clear();
    Capture<op>::Result() = 0;
    const auto& set = algutils::KernelsOf<op>();
    plain_ = std::make_unique<algutils::ScopedKernel<op>>(KernelColumn::kPlain, &Capture<op>::Run);
    if (set.neon != nullptr)
      neon_ = std::make_unique<algutils::ScopedKernel<op>>(KernelColumn::kNeon, &Capture<op>::Run);
    if (set.soc != nullptr)
      soc_ = std::make_unique<algutils::ScopedKernel<op>>(KernelColumn::kSoc, &Capture<op>::Run);
  }
  ~CaptureKernels() {
    Capture<op>::Calls().clear();
    Capture<op>::Result() = 0;
  }

 private:
  std::unique_ptr<algutils::ScopedKernel<op>> plain_;
  std::unique_ptr<algutils::ScopedKernel<op>> neon_;
  std::unique_ptr<algutils::ScopedKernel<op>> soc_;
};

struct AllCaptureKernels {
#define OPS_TEST_CAPTURE_(name, id, tmpl, words, params, args) CaptureKernels<Op::name> name;
  ALGUTILS_OPERATIONS(OPS_TEST_CAPTURE_)
#undef OPS_TEST_CAPTURE_
};

template <Op op>
const auto& Calls() {
  return Capture<op>::Calls();
}
template <Op op>
void SetResult(int32_t result) {
  Capture<op>::Result() = result;
}

inline std::string CheckText(const std::string& condition) {
  return "check parameter \"" + condition + "\" failed!\n";
}

// Builders are public so that the rows of a case table can use them.
class OpsTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
    config_ = qvop_nnx_platform_config_t{};
    config_.size = sizeof(config_);
    qvivs_alg_utils_create_param_tag param{};
    param.platform_config = &config_;
    param.name = "ops_test";
    ASSERT_EQ(QVIVS_ALG_Utils_Create(&handle_, &param), 0);
    {
      // The once-per-process notice of the first allocation from the global
      // memory handle is not what these tests look at.
      qv_test::ModuleLogCapture swallow;
      void* warm = Matrix({1, 1}, QVOP_MATRIX_8U);
      QVOP_Matrix_Ptr(warm, 0, 0);
    }
    log_ = std::make_unique<qv_test::ModuleLogCapture>();
  }
  void TearDown() override {
    log_.reset();
    for (void* image : images_) QVOP_Image_Destroy(image);
    for (void* matrix : matrices_) QVOP_Matrix_Destroy(matrix);
    for (void* buffer : buffers_) QVOP_Buffer_Destroy(buffer);
    images_.clear();
    matrices_.clear();
    buffers_.clear();
    if (handle_ != nullptr) {
      EXPECT_EQ(QVIVS_ALG_Utils_Destroy(handle_), 0);
    }
    handle_ = nullptr;
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // A dense matrix of `sizes` (outermost first); storage on first use.
  void* Matrix(const std::vector<int>& sizes, int type) {
    void* matrix = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                                  type, nullptr, nullptr, 0),
              0);
    if (matrix != nullptr) matrices_.push_back(matrix);
    return matrix;
  }
  // A matrix active over [start, start + length) of dimension `dim`.
  void* PartialMatrix(const std::vector<int>& sizes, int type, int dim, int start, int length) {
    void* matrix = Matrix(sizes, type);
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(matrix, dim, start, length), 0);
    return matrix;
  }
  void* Image(int width, int height, int color_space, int type = QVOP_MATRIX_8U) {
    void* image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, width, height, color_space, type, nullptr, 0, 0), 0);
    if (image != nullptr) images_.push_back(image);
    return image;
  }
  void* Buffer(unsigned int size) {
    void* buffer = nullptr;
    EXPECT_EQ(QVOP_Buffer_Create(&buffer, size, nullptr, nullptr, 0), 0);
    if (buffer != nullptr) buffers_.push_back(buffer);
    return buffer;
  }

  std::vector<qv_test::ModuleLogLine> Lines() const {
    return qv_test::ParseModuleLogLines(log_->Lines());
  }
  void ClearLog() { log_->Clear(); }

  // One failed check of `function` with `condition`, and nothing else.
  void ExpectRefused(const char* function, const std::string& condition) {
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, ALG_LOG_BASE_MODULE);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, function);
    EXPECT_EQ(lines[0].message, CheckText(condition));
  }

  // Installed before the handle binds anything.
  AllCaptureKernels captures_;
  qv_test::ModuleLogLevelGuard level_guard_{ALG_LOG_BASE_MODULE};
  qvop_nnx_platform_config_t config_{};
  void* handle_ = nullptr;
  std::unique_ptr<qv_test::ModuleLogCapture> log_;
  std::vector<void*> matrices_;
  std::vector<void*> images_;
  std::vector<void*> buffers_;
};

}  // namespace ops_test
