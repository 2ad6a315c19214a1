// The text-result operator under test: the utility SDK started, the
// application's log records captured bare, one operator made through its
// table and a process call over hand-built maps.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "qv_test/pipe_log_capture.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_create_blocks.h"
#include "result/text_recognition/text_recognition_result.h"
#include "result_input_builder.h"

namespace vds_test {

constexpr int32_t kResultLogErrorWarn = 0x3;
constexpr int32_t kResultLogWarn = 0x2;
constexpr int32_t kResultLogAll = 0x3f;

// Bytes in use in the operator's memory handle; -1 when it does not exist.
inline int64_t ResultMemInUse() {
  int count = 0;
  if (QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count) != 0 || count <= 0) return -1;
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  if (QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count) != 0) return -1;
  for (int i = 0; i < count; ++i) {
    if (rows[i].name != nullptr &&
        std::string(rows[i].name) == text_recognition_result::kMemHandleName) {
      return rows[i].usingBytes;
    }
  }
  return -1;
}

class TextResultOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    text_recognition_result::text_recognition_result_get_ops(&ops_);
    SetMask(kResultLogErrorWarn);
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(ops_.destroy(handle_), 0);
    }
    handle_ = nullptr;
    log_.reset();
    config_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  void SetMask(int32_t mask) {
    log_.reset();
    config_.reset();
    config_ = std::make_unique<qv_test::ScopedPipeLogConfig>("business",
                                                             qv_test::BarePipePrefix(mask));
    log_ = std::make_unique<qv_test::PipeLogCapture>();
  }
  std::vector<std::string> Texts() const { return log_->Texts(); }
  bool Logged(const std::string& text) const {
    for (const std::string& record : log_->Texts()) {
      if (record == text) return true;
    }
    return false;
  }
  qv_test::PipeLogCapture& log() { return *log_; }

  // Makes the operator with `depth` slots.
  text_recognition_result::ResultHndl* Create(int32_t depth) {
    qvpipe_create_base_tag base;
    std::memset(&base, 0, sizeof(base));
    base.max_frame_depth = depth;
    void* handle = nullptr;
    EXPECT_EQ(ops_.create(&handle, &base), 0);
    handle_ = handle;
    pool_bytes_ = ResultMemInUse();
    return static_cast<text_recognition_result::ResultHndl*>(handle);
  }
  text_recognition_result::ResultHndl* hndl() {
    return static_cast<text_recognition_result::ResultHndl*>(handle_);
  }
  int FreeSlots() { return QVIVS_SDK_Osa_QueGetCount(hndl()->que_hndl_result_); }

  // One picture through process; the result its "detect_result" output got.
  std::shared_ptr<qvivs_detect_result_tag> Run(const qvpipe::OperatorDataMap& inputs) {
    std::vector<qvpipe::OperatorDataMap> in{inputs};
    std::vector<qvpipe::OperatorDataMap> out(1);
    out[0]["text_result.detect_result"] = nullptr;
    EXPECT_EQ(ops_.process(handle_, &in, &out), 0);
    return std::static_pointer_cast<qvivs_detect_result_tag>(out[0]["text_result.detect_result"]);
  }

  qvpipe::OperatorFunc ops_{};
  void* handle_ = nullptr;
  // The memory handle's bytes in use right after create: the slot block.
  int64_t pool_bytes_ = -1;
  ResultInputBuilder build_;

 private:
  std::unique_ptr<qv_test::ScopedPipeLogConfig> config_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
};

}  // namespace vds_test
