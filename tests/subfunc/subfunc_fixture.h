// The sub-function module's tests: the test sub-functions registered under
// keys of their own, a creation block over a configuration file in a
// temporary directory, the module's log lines as level and message, and a
// fixture that starts the utility SDK around each test.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ocr_func.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qv_test/recording_subfunc.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvpipe_create_blocks.h"
#include "subfunc_registry.h"

namespace subfunc_test {

constexpr const char* kRecordingKey = "QV_TEST_RECORDING";
constexpr const char* kThrowingKey = "QV_TEST_THROWING";
constexpr const char* kNullFactoryKey = "QV_TEST_NULL_FACTORY";
constexpr const char* kConfigName = "filter.json";

inline FuncBase* MakeNoSubfunc() { return nullptr; }

// The keys the tests register besides the library's classes.
inline const std::vector<std::string>& TestKeys() {
  static const std::vector<std::string> keys = {kRecordingKey, kThrowingKey, kNullFactoryKey};
  return keys;
}

// Registers the test sub-functions (again: the later factory is the same).
inline void RegisterTestSubfuncs() {
  RegisterSubfuncClass(kRecordingKey, &MakeSubfunc<qv_test::RecordingSubfunc>);
  RegisterSubfuncClass(kThrowingKey, &MakeSubfunc<qv_test::ThrowingSubfunc>);
  RegisterSubfuncClass(kNullFactoryKey, &MakeNoSubfunc);
}

inline std::string ConfigNaming(const std::string& key) {
  return R"({"alg_name": ")" + key + R"(", "alg_params": {}})";
}

// A size of /proc/self/status in KiB ("VmSize": address space reserved,
// "VmRSS": resident); -1 when the system does not say.
inline int64_t ProcessStatusKib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word != key + ":") continue;
    int64_t kib = -1;
    status >> kib;
    return kib;
  }
  return -1;
}

// Items handed from one thread to another in order; Pop waits for one.
template <typename Item>
class HandOffQueue {
 public:
  void Push(Item item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
    ready_.notify_one();
  }
  Item Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
};

// A creation block as the application builds one for an "od_filter"
// operator: the model directory, the configuration file name and a depth.
class CreateBlock {
 public:
  CreateBlock(std::string model_dir, std::string config_name, int32_t depth)
      : model_dir_(std::move(model_dir)), config_name_(std::move(config_name)) {
    base_.size = QVPIPE_CREATE_BASE_SIZE;
    base_.max_frame_depth = depth;
    base_.model_path = &model_dir_[0];
    base_.cfg_file_name = &config_name_[0];
    block_.size = QVPIPE_CREATE_BLOCK_SIZE;
    block_.base = &base_;
  }
  CreateBlock(const CreateBlock&) = delete;
  CreateBlock& operator=(const CreateBlock&) = delete;

  qvpipe_create_func_ocr_tag* get() { return &block_; }
  qvpipe_create_base_tag* base() { return &base_; }
  std::string path() const { return model_dir_ + "/" + config_name_; }

 private:
  std::string model_dir_;
  std::string config_name_;
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
};

// A module line: its level word and message. A line of another module or
// without the literal location "File" / "function" keeps its whole text
// with the level "?".
struct LogLine {
  std::string level;
  std::string message;
  bool operator==(const LogLine& other) const {
    return level == other.level && message == other.message;
  }
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << line.level << ": \"" << line.message << "\"";
}

inline std::vector<LogLine> ModuleLines(const qv_test::ModuleLogCapture& log) {
  std::vector<LogLine> lines;
  for (const std::string& text : log.Lines()) {
    const qv_test::ModuleLogLine parsed = qv_test::ParseModuleLogLine(text);
    if (parsed.module != "OCR_FUNC" || parsed.function != "function" ||
        text.find("][...File:") == std::string::npos) {
      lines.push_back({"?", text});
    } else {
      lines.push_back({parsed.level, parsed.message});
    }
  }
  return lines;
}

// The statistics row of the named memory handle; a zero row (with a
// failure) when there is none.
inline qvivs_sdk_utils_mem_debug_stats_s MemStatsOf(const std::string& name) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    const qvivs_sdk_utils_mem_debug_stats_s& row = rows[static_cast<size_t>(i)];
    if (row.name != nullptr && name == row.name) return row;
  }
  ADD_FAILURE() << "no memory handle " << name;
  return qvivs_sdk_utils_mem_debug_stats_s{};
}

// Blocks the named memory handle has out.
inline int64_t LiveBlocksOf(const std::string& name) {
  const qvivs_sdk_utils_mem_debug_stats_s row = MemStatsOf(name);
  return int64_t{row.allocCnt} - row.freeCnt;
}

// Each test starts the utility SDK (queues need it), resets the recording
// sub-function, captures the module's log and runs at level `level_`.
class SubfuncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_test::RecordingSubfunc::Reset();
    RegisterTestSubfuncs();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_ERROR);
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  void SetLevel(int level) { AlgBaseFunc_SetLogLevel("OCR_FUNC", level); }
  std::vector<LogLine> Lines() const { return ModuleLines(log_); }

  // Writes the configuration file and creates an operator over it; null
  // (with a failure) when create fails.
  void* Create(int32_t depth, const std::string& config = ConfigNaming(kRecordingKey)) {
    dir_.Write(kConfigName, config);
    block_ = std::make_unique<CreateBlock>(dir_.path(), kConfigName, depth);
    void* handle = nullptr;
    EXPECT_EQ(ocr_func_create(&handle, block_->get()), 0);
    return handle;
  }
  static int QueueCount(void* handle) {
    return QVIVS_SDK_Osa_QueGetCount(static_cast<OcrFuncHandle*>(handle)->pool->que);
  }

  qv_test::ModuleLogLevelGuard level_guard_{"OCR_FUNC"};
  qv_test::ModuleLogCapture log_;
  qv_test::TempDir dir_;
  std::unique_ptr<CreateBlock> block_;
};

}  // namespace subfunc_test
