// Fixture of the operation tests: a handle over the plain unit alone whose
// kernels are capturing ones (each call's arguments are kept, the answer is
// settable), builders of objects that the fixture destroys, and the module
// log lines of the checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "algutils_handle_fixture.h"
#include "qvivs_sdk_utils_mem.h"
#include "recording_kernels.h"

namespace ops_test {

using algutils::KernelColumn;
using algutils::Op;
using algutils_test::AllCaptureKernels;
using algutils_test::Capture;
using algutils_test::CaptureKernels;
using algutils_test::CheckText;

template <Op op>
const auto& Calls() {
  return Capture<op>::calls;
}
template <Op op>
void SetResult(int32_t result) {
  Capture<op>::result = result;
}

// Zeroed words that no container magic matches.
inline uint32_t not_a_handle[16] = {};

// `Kernels` is made with the fixture, so its kernels are in place before
// SetUp creates the handle (a handle binds on first use).
template <typename Kernels>
class OpsFixture : public algutils_test::AlgUtilsObjectsTest {
 public:
  void SetUp() override {
    algutils_test::AlgUtilsObjectsTest::SetUp();
    config_ = algutils_test::MakeConfig({0, 0, 0, 0, 0});
    platform_ = Create(Param(&config_, "ops_test"));
    ASSERT_NE(platform_, nullptr);
    handle_ = static_cast<IAlgUtils*>(platform_);
    {
      // The once-per-process notice of the first allocation from the global
      // memory handle is not what these tests look at.
      void* warm = Matrix({1, 1}, QVOP_MATRIX_8U);
      QVOP_Matrix_Ptr(warm, 0, 0);
    }
    ClearLog();
  }
  void TearDown() override {
    DestroyObjects();
    if (platform_ != nullptr) {
      EXPECT_EQ(Destroy(platform_), 0);
    }
    platform_ = nullptr;
    handle_ = nullptr;
    algutils_test::AlgUtilsObjectsTest::TearDown();
  }

  // The last message logged, and the function it was logged under.
  std::string LastMessage() const {
    std::vector<std::string> messages = Messages();
    return messages.empty() ? std::string() : messages.back();
  }
  std::string LastFunction() const {
    std::vector<qv_test::ModuleLogLine> lines = Lines();
    return lines.empty() ? std::string() : lines.back().function;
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

  // One failed check of `function` with `condition`, and nothing else.
  void ExpectRefused(const char* function, const std::string& condition) {
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, ALG_LOG_BASE_MODULE);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, function);
    EXPECT_EQ(lines[0].message, CheckText(condition));
  }
  // Runs one row: a refusal logs its check under `function` and nothing
  // else, a pass logs nothing and reaches the kernel once. Leaves the log
  // and the calls empty for the next row.
  template <Op op>
  void ExpectRow(int result, const char* function, const char* refused) {
    if (refused != nullptr) {
      EXPECT_EQ(result, -2);
      ExpectRefused(function, refused);
      EXPECT_TRUE(Calls<op>().empty());
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(Lines().empty());
      EXPECT_EQ(Calls<op>().size(), 1u);
    }
    Capture<op>::calls.clear();
    ClearLog();
  }

  Kernels captures_;
  qvop_nnx_platform_config_t config_{};
  AlgUtilsPlatform* platform_ = nullptr;
  void* handle_ = nullptr;
};

// Capturing kernels for every operation.
using OpsTest = OpsFixture<AllCaptureKernels>;
// Capturing kernels for `ops` alone; the others run.
template <Op... ops>
using OpsTestOf = OpsFixture<std::tuple<CaptureKernels<ops>...>>;

// A matrix handle that is no matrix: the magic word is missing.
inline void* NotAMatrix() {
  static uint32_t words[16] = {};
  return words;
}

// Memory blocks handed out by every memory handle of the process so far:
// a kernel's steady state takes none between two readings.
inline uint64_t HandleAllocations() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += rows[i].allocCnt;
  return total;
}

}  // namespace ops_test
