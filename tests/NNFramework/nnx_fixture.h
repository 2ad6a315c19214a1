// Shared fixtures of the network-runtime tests: the "qvnnx" module log
// captured at warning level, and a started utility SDK over a fresh
// media-SDK stand-in that must stop cleanly with no device block left.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "platform_sim/sim_control.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_sdk.h"

namespace nnx_test {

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

}  // namespace nnx_test
