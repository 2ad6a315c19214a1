// Sub-functions for tests of the sub-function module and of its callers:
// one that records every call the module makes into it and answers as its
// script says, and one whose constructor throws. The module makes objects
// through factories without arguments, so the script and the journal are
// process-wide; reset them before each test and register the classes
// (RegisterSubfuncClass) under keys of the test's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "func_base.h"

namespace qv_test {

// How a RecordingSubfunc answers.
struct SubfuncScript {
  int read_config_result = 0;
  int control_result = 0;
  // Process's result for the n-th frame since the reset (0 past the end).
  std::vector<int> process_results;
  // AllocOutputMem makes no record at this call (counted from 0); -1 never.
  int null_record_at = -1;
  // When not empty, Run and Control throw a std::runtime_error with it.
  std::string throw_text;
};

// Everything a RecordingSubfunc was handed. Read it while no call runs.
struct SubfuncJournal {
  int constructed = 0;
  int destroyed = 0;
  std::vector<std::string> configs;        // ReadConfig texts
  std::vector<const void*> create_params;  // SetCreateParams blocks
  int alloc_calls = 0;
  std::vector<void*> released;  // ReleaseOutputMem records
  int run_calls = 0;
  std::vector<size_t> run_frames;  // input maps of each Run
  int process_calls = 0;
  // Per processed frame: the record under every output name (null when
  // the names disagree or the map is empty).
  std::vector<void*> frame_records;
  std::vector<std::pair<int, void*>> controls;  // command and parameter
};

class RecordingSubfunc : public FuncBase {
 public:
  RecordingSubfunc() {
    std::lock_guard<std::mutex> lock(Mutex());
    ++Journal().constructed;
  }
  ~RecordingSubfunc() override {
    std::lock_guard<std::mutex> lock(Mutex());
    ++Journal().destroyed;
  }

  static SubfuncScript& Script() {
    static SubfuncScript script;
    return script;
  }
  static SubfuncJournal& Journal() {
    static SubfuncJournal journal;
    return journal;
  }
  // Guards the journal: records may come home on other threads.
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static void Reset() {
    std::lock_guard<std::mutex> lock(Mutex());
    Script() = SubfuncScript();
    Journal() = SubfuncJournal();
  }
  // A copy of the journal, taken under its lock.
  static SubfuncJournal Snapshot() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Journal();
  }

  int ReadConfig(std::string config) override {
    std::lock_guard<std::mutex> lock(Mutex());
    Journal().configs.push_back(std::move(config));
    return Script().read_config_result;
  }
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override {
    std::lock_guard<std::mutex> lock(Mutex());
    Journal().create_params.push_back(create_params);
    return 0;
  }
  void* AllocOutputMem() override {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      const int call = Journal().alloc_calls++;
      if (call == Script().null_record_at) return nullptr;
    }
    return FuncBase::AllocOutputMem();
  }
  int ReleaseOutputMem(void* record) override {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Journal().released.push_back(record);
    }
    return FuncBase::ReleaseOutputMem(record);
  }
  int Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
          std::vector<qvpipe::OperatorDataMap>& outputs) override {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      ++Journal().run_calls;
      Journal().run_frames.push_back(inputs.size());
      if (!Script().throw_text.empty()) throw std::runtime_error(Script().throw_text);
    }
    return FuncBase::Run(inputs, outputs);
  }
  int Process(const qvpipe::OperatorDataMap& /*input*/, qvpipe::OperatorDataMap& output) override {
    void* record = nullptr;
    for (const auto& entry : output) {
      if (record == nullptr) record = entry.second.get();
      if (entry.second.get() != record) {
        record = nullptr;
        break;
      }
    }
    std::lock_guard<std::mutex> lock(Mutex());
    const size_t frame = static_cast<size_t>(Journal().process_calls++);
    Journal().frame_records.push_back(record);
    const std::vector<int>& results = Script().process_results;
    return frame < results.size() ? results[frame] : 0;
  }
  int Control(int cmd, void* param) override {
    std::lock_guard<std::mutex> lock(Mutex());
    Journal().controls.emplace_back(cmd, param);
    if (!Script().throw_text.empty()) throw std::runtime_error(Script().throw_text);
    return Script().control_result;
  }
};

// A sub-function whose constructor throws after the allocation.
class ThrowingSubfunc : public FuncBase {
 public:
  ThrowingSubfunc() { throw std::runtime_error("sub-function refuses to start"); }
};

}  // namespace qv_test
