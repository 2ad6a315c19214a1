// Shared by the framework's tests: a started utility SDK and the
// framework's log records ("AI") captured bare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "qv_test/pipe_log_capture.h"
#include "qv_test/wait.h"
#include "qvivs_sdk.h"

namespace qvai_test {

// Level masks of the dataflow log: bit n enables level n.
constexpr int32_t kErrorOnly = 1 << 0;
constexpr int32_t kAllLevels = 0x3f;

using qv_test::Gate;
using qv_test::WaitUntil;

// The framework's records reach log() bare: each as one blank, the items
// after a blank each, then a line end.
class QvaiLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMask(kAllLevels); }
  void TearDown() override {
    log_.reset();
    config_.reset();
  }
  void SetMask(int32_t mask) {
    log_.reset();
    config_.reset();
    config_ = std::make_unique<qv_test::ScopedPipeLogConfig>("AI", qv_test::BarePipePrefix(mask));
    log_ = std::make_unique<qv_test::PipeLogCapture>();
  }
  qv_test::PipeLogCapture& log() { return *log_; }
  // The number of records equal to `text`.
  int LogCount(const std::string& text) const {
    int count = 0;
    for (const std::string& record : log_->Texts()) count += record == text ? 1 : 0;
    return count;
  }
  // True when a record equals `text` exactly.
  bool Logged(const std::string& text) const { return LogCount(text) > 0; }

 private:
  std::unique_ptr<qv_test::ScopedPipeLogConfig> config_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
};

// With a started utility SDK, which must stop cleanly at the end: nothing
// the test made through it may be left.
class QvaiTest : public QvaiLogTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    QvaiLogTest::SetUp();
  }
  void TearDown() override {
    QvaiLogTest::TearDown();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
};

}  // namespace qvai_test
