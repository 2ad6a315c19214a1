// The input/output log of one operator node: which named inputs and outputs
// of each frame are turned into JSON text (through a conversion callback the
// host gives) and written to a file after each processing call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/qvpipe_control_param.h"
#include "util/status.h"

namespace qvpipe {

// Node command 2's parameter.
struct OpIOLogParam {
  std::string op_name;  // only logged here
  bool en = false;
  std::string log_file;
  int32_t log_file_size = 0;
  std::vector<std::string> output_names;  // "alg.out", "out", or "all"
};

class OpIOLog {
 public:
  explicit OpIOLog(const std::string& op_name) : op_name_(op_name) {}
  OpIOLog(const OpIOLog&) = delete;
  OpIOLog& operator=(const OpIOLog&) = delete;

  // Takes the file settings and the output selection; any thread.
  void set(const OpIOLogParam& param);
  // Internal (failed check "param.cb_func") for a null callback.
  Status SetCallback(const OpIOLogCbParam& param);
  // Whether the full name "alg.out" is selected (not looking at Enabled).
  bool IsOutputLogged(const std::string& full_name);
  bool Enabled() const;
  // Records the selected entries of `entries` for the frame (input or
  // output side). OK. Processing thread only.
  template <typename EntryMap>
  Status Update(int32_t camera_id, int32_t frame_id, const EntryMap& entries, bool is_input);
  // Writes every collected record as compact JSON (file only, no time line)
  // and forgets them; nothing while disabled. OK. Processing thread only.
  Status Dump();

  // Records collected since the last Dump, by frame id.
  const std::unordered_map<int32_t, nlohmann::json>& Records() const { return records_; }

 private:
  // Enabled and with a callback ("cb_fun_ is nullptr" logged without).
  bool ReadyToRecord() const;
  void Record(int32_t camera_id, int32_t frame_id, const std::string& name, const void* data,
              bool is_input);

  const std::string op_name_;
  mutable std::mutex mutex_;  // guards the selection and the file settings
  // Written under mutex_; read without it by every processing call.
  std::atomic<bool> enable_{false};
  bool all_out_ = false;
  std::map<std::string, bool> out_enable_;
  std::map<std::string, std::set<std::string>> out_alg_names_;
  std::map<std::string, bool> decided_;
  std::string log_file_;
  int32_t log_file_size_ = 0;
  // Stored by a control command while the processing thread reads it.
  std::atomic<OpIOLogCbFunc> cb_fun_{nullptr};
  std::unordered_map<int32_t, nlohmann::json> records_;
};

template <typename EntryMap>
Status OpIOLog::Update(int32_t camera_id, int32_t frame_id, const EntryMap& entries,
                       bool is_input) {
  if (!ReadyToRecord()) return OkStatus();
  for (const auto& entry : entries) {
    if (IsOutputLogged(entry.first)) {
      Record(camera_id, frame_id, entry.first, entry.second.get(), is_input);
    }
  }
  return OkStatus();
}

}  // namespace qvpipe
