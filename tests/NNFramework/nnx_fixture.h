// Shared fixtures of the network-runtime tests: the "qvnnx" module log
// captured at warning level, a started utility SDK over a fresh media-SDK
// stand-in that must stop cleanly with no device block left, and the same
// with the SoC platform (neural processor) started in strict coherence.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "platform_sim/sim_control.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_platform.h"
#include "qvivs_sdk_utils_mem.h"

namespace nnx_test {

// Sets environment variables for one test.
class ScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    names_.push_back(name);
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const char* name : names_) unsetenv(name);
  }

 private:
  std::vector<const char*> names_;
};

class NnxLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nnx_level_ = std::make_unique<qv_test::ModuleLogLevelGuard>("qvnnx");
    base_level_ = std::make_unique<qv_test::ModuleLogLevelGuard>(ALG_LOG_BASE_MODULE);
    AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
    log_ = std::make_unique<qv_test::ModuleLogCapture>();
  }
  void TearDown() override {
    log_.reset();
    base_level_.reset();
    nnx_level_.reset();
  }

  // "qvnnx" lines logged since the last call, in order; other modules'
  // lines are dropped.
  std::vector<qv_test::ModuleLogLine> TakeLines() {
    std::vector<qv_test::ModuleLogLine> lines;
    for (auto& line : qv_test::ParseModuleLogLines(log_->Lines())) {
      if (line.module == "qvnnx") lines.push_back(line);
    }
    log_->Clear();
    return lines;
  }
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages;
    for (auto& line : TakeLines()) messages.push_back(line.message);
    return messages;
  }

  std::unique_ptr<qv_test::ModuleLogCapture> log_;

 private:
  std::unique_ptr<qv_test::ModuleLogLevelGuard> nnx_level_;
  std::unique_ptr<qv_test::ModuleLogLevelGuard> base_level_;
};

template <typename Case>
class NnxLogParamTest : public NnxLogTest, public ::testing::WithParamInterface<Case> {};

class NnxSdkTest : public NnxLogTest {
 protected:
  void SetUp() override {
    platform_sim::reset();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    NnxLogTest::SetUp();
  }
  void TearDown() override {
    NnxLogTest::TearDown();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
  }
};

// Bytes in use over every memory handle, and the number of handles.
struct MemUse {
  uint64_t bytes = 0;
  int handles = 0;
  bool operator==(const MemUse& other) const {
    return bytes == other.bytes && handles == other.handles;
  }
};
inline MemUse MemInUse() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  MemUse use;
  for (int i = 0; i < count; ++i) use.bytes += rows[static_cast<size_t>(i)].usingBytes;
  use.handles = count;
  return use;
}

// The neural processor started; every CPU or device access must declare
// itself (strict coherence), and nothing may stay behind.
class NnxPlatformTest : public NnxLogTest {
 protected:
  void SetUp() override {
    platform_sim::reset();
    ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    baseline_ = MemInUse();
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
    platform_up_ = true;
    NnxLogTest::SetUp();
  }
  void TearDown() override {
    NnxLogTest::TearDown();
    StopPlatform();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::coherence_violations(), 0u);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
  }
  void StopPlatform() {
    if (platform_up_) QVIVS_SDK_PlatformDeinit();
    platform_up_ = false;
  }

  MemUse baseline_;

 private:
  bool platform_up_ = false;
};

}  // namespace nnx_test
