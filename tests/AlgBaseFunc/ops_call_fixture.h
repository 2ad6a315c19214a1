// A handle whose plain unit runs capturing kernels (every call's arguments
// are kept, the answer is settable), matrices and images that the fixture
// destroys, and the module-log lines of the checks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "algutils_handle_fixture.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace ops_call {

using algutils::KernelColumn;
using algutils::Op;

// The kernel of `op` that records its arguments and answers `result`.
template <Op op, typename Fn = typename algutils::OpTraits<op>::Fn>
struct Capture;
template <Op op, typename... A>
struct Capture<op, int32_t (*)(IAlgUtils&, A...)> {
  using Args = std::tuple<std::decay_t<A>...>;
  static inline std::vector<Args> calls;
  static inline int32_t result = 0;
  // Runs inside the kernel, to look at the objects as the kernel sees them.
  static inline std::function<void(A...)> on_call;
  static int32_t Run(IAlgUtils& /*self*/, A... args) {
    calls.emplace_back(args...);
    if (on_call) on_call(args...);
    return result;
  }
  static void Reset() {
    calls.clear();
    result = 0;
    on_call = nullptr;
  }
};

// Puts the capturing kernel of `op` in the plain column for its lifetime.
template <Op op>
class CapturingKernel {
 public:
  CapturingKernel() : scoped_(KernelColumn::kPlain, &Capture<op>::Run) { Capture<op>::Reset(); }
  ~CapturingKernel() { Capture<op>::Reset(); }

 private:
  algutils::ScopedKernel<op> scoped_;
};

// Handle over the plain unit alone, with capturing kernels for `ops`, made
// after the kernels are in place (a handle binds on first use).
template <Op... ops>
class OpsTest : public algutils_test::AlgUtilsHandleTest {
 protected:
  void SetUp() override {
    algutils_test::AlgUtilsHandleTest::SetUp();
    config_ = algutils_test::MakeConfig({0, 0, 0, 0, 0});
    platform_ = Create(Param(&config_));
    ASSERT_NE(platform_, nullptr);
    handle_ = static_cast<IAlgUtils*>(platform_);
    ClearLog();
  }
  void TearDown() override {
    for (void* image : images_) QVOP_Image_Destroy(image);
    for (void* matrix : matrices_) QVOP_Matrix_Destroy(matrix);
    images_.clear();
    matrices_.clear();
    algutils_test::AlgUtilsHandleTest::TearDown();
  }

 public:
  // Public for the change functions of the case tables.
  // An n-dimensional matrix with storage on first use; steps empty: dense.
  void* Mat(const std::vector<int>& sizes, int type, const std::vector<int>& steps = {}) {
    void* matrix = nullptr;
    EXPECT_EQ(
        QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(),
                            steps.empty() ? nullptr : steps.data(), type, nullptr, nullptr, 0),
        0);
    if (matrix != nullptr) matrices_.push_back(matrix);
    return matrix;
  }
  void* Image(int width, int height, int color_space = QVOP_IVS_COLORSPACE_Y,
              int type = QVOP_MATRIX_8U) {
    void* image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, width, height, color_space, type, nullptr, 0, 0), 0);
    if (image != nullptr) images_.push_back(image);
    return image;
  }

  // The last message logged, and how many lines were logged.
  std::string LastMessage() const {
    std::vector<std::string> messages = Messages();
    return messages.empty() ? std::string() : messages.back();
  }
  std::string LastFunction() const {
    std::vector<qv_test::ModuleLogLine> lines = Lines();
    return lines.empty() ? std::string() : lines.back().function;
  }
  static std::string CheckText(const std::string& condition) {
    return "check parameter \"" + condition + "\" failed!\n";
  }

  // Clears the log and the calls of `op` before a call.
  template <Op op>
  void Fresh() {
    ClearLog();
    Capture<op>::calls.clear();
  }
  // A dispatched call answers 0 with one kernel call; a refused one -2,
  // with its check as the last line (under `function`) and no kernel call.
  template <Op op>
  void ExpectOutcome(int result, const char* failed, const char* function) {
    if (failed == nullptr) {
      EXPECT_EQ(result, 0) << LastMessage();
      EXPECT_EQ(Capture<op>::calls.size(), 1u);
    } else {
      EXPECT_EQ(result, -2);
      EXPECT_EQ(LastMessage(), CheckText(failed));
      EXPECT_EQ(LastFunction(), function);
      EXPECT_TRUE(Capture<op>::calls.empty());
    }
  }

  qvop_nnx_platform_config_t config_{};
  AlgUtilsPlatform* platform_ = nullptr;
  void* handle_ = nullptr;
  std::list<void*> matrices_;
  std::list<void*> images_;

 private:
  // Made with the fixture, so in place before SetUp creates the handle.
  std::tuple<CapturingKernel<ops>...> kernels_;
};

}  // namespace ops_call
