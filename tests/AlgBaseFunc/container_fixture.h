// A started utility SDK over a fresh media-SDK stand-in with the module log
// captured, for the container tests. At the end the SDK must stop cleanly
// and leave no device block behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "algutils/SyncBuffer.h"
#include "algutils_handle_fixture.h"
#include "platform_sim/sim_control.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace container_test {

// The element type most image cases use.
constexpr int k8U = QVOP_MATRIX_8U;

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_sim::reset();
    if (strict_coherence_) {
      ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
    }
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    level_guard_ = std::make_unique<qv_test::ModuleLogLevelGuard>(ALG_LOG_BASE_MODULE);
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
    // The once-per-process warning about the global handle would land in
    // whichever test comes first; get it out of the way before capturing
    // (except where a test is about that warning).
    if (std::getenv("QV_FRESH_PROCESS") == nullptr) {
      qv_test::ModuleLogCapture swallow;
      std::unique_ptr<SyncBuffer> warm(create_sync_buffer(16, nullptr, nullptr, 0x04));
      warm->write();
    }
    log_ = std::make_unique<qv_test::ModuleLogCapture>();
  }
  void TearDown() override {
    log_.reset();
    level_guard_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
    EXPECT_EQ(platform_sim::coherence_violations(), allowed_violations_);
  }

  // Messages logged since the last call, in order.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages = qv_test::ModuleLogMessages(log_->Lines());
    log_->Clear();
    return messages;
  }
  std::vector<qv_test::ModuleLogLine> TakeLines() {
    std::vector<qv_test::ModuleLogLine> lines = qv_test::ParseModuleLogLines(log_->Lines());
    log_->Clear();
    return lines;
  }

  static std::string CheckText(const std::string& condition) {
    return algutils_test::CheckText(condition);
  }

  static qvivs_sdk_utils_mem_hdl MakeHandle(const char* name, int memType) {
    qvivs_sdk_utils_mem_create_s prm{};
    prm.debug = 1;
    std::snprintf(prm.name, sizeof(prm.name), "%s", name);
    prm.memType = memType;
    prm.devId = -1;
    qvivs_sdk_utils_mem_hdl hdl = nullptr;
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Create(&hdl, &prm), 0);
    return hdl;
  }

  static bool HandleCheckDisabled() {
    return std::getenv("DISABLE_MATRIX_HANDLE_CHECK") != nullptr;
  }

  bool strict_coherence_ = false;
  uint64_t allowed_violations_ = 0;  // a test that shows a violation on purpose
  std::unique_ptr<qv_test::ModuleLogLevelGuard> level_guard_;
  std::unique_ptr<qv_test::ModuleLogCapture> log_;
};

// Images and matrices a test keeps, each destroyed (answering 0) before the
// SDK stops.
class ImageContainerTest : public ContainerTest {
 protected:
  void TearDown() override {
    for (qvop_image_t image : images_) EXPECT_EQ(QVOP_Image_Destroy(image), 0);
    for (qvop_matrix_t m : matrices_) EXPECT_EQ(QVOP_Matrix_Destroy(m), 0);
    ContainerTest::TearDown();
  }
  qvop_image_t Keep(qvop_image_t image) {
    if (image != nullptr) images_.push_back(image);
    return image;
  }
  qvop_matrix_t KeepMatrix(qvop_matrix_t m) {
    if (m != nullptr) matrices_.push_back(m);
    return m;
  }
  // One failed check of `function` with `condition`, and nothing else.
  void ExpectOneCheckIn(const std::string& function, const std::string& condition) {
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u) << condition;
    EXPECT_EQ(lines[0].function, function);
    EXPECT_EQ(lines[0].message, CheckText(condition));
  }
  std::vector<qvop_image_t> images_;
  std::vector<qvop_matrix_t> matrices_;
};

// Physical address carried in a hardware pointer.
inline uint64_t Phys(const void* ptr_hw) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr_hw));
}

// Cache operations since the last clear, as (physical start, size).
struct CacheRange {
  uint64_t phys;
  uint32_t size;
  bool operator==(const CacheRange& o) const { return phys == o.phys && size == o.size; }
};
inline std::vector<CacheRange> TakeCacheOps() {
  std::vector<CacheRange> ranges;
  for (const auto& r : platform_sim::flush_log())
    ranges.push_back({r.block_phys + r.offset, r.size});
  platform_sim::clear_flush_log();
  return ranges;
}
inline void PrintTo(const CacheRange& r, std::ostream* os) {
  *os << "{phys 0x" << std::hex << r.phys << std::dec << ", size " << r.size << "}";
}

}  // namespace container_test
