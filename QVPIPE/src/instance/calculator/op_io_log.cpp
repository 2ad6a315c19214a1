/*
 * Decides which outputs of an operator are logged and collects their values as JSON, grouped by
 * frame. set() stores the selection, IsOutputLogged() answers from it, Record() converts data
 * through the callback given to SetCallback(), and Dump() writes the collected frames and forgets
 * them. Record() calls the callback without testing it, so ReadyToRecord() has to be true first.
 * The selection, its cache and the file settings are shared under mutex_, while enable_ and the
 * callback are read with load() and need no lock.
 */
#include "instance/calculator/op_io_log.h"

#include "log/qvpipe_log.h"
#include "qv_json_reader.h"
#include "sdk/qvpipe_control_param.h"
#include "util/status_builder.h"
#include "util/table_util.h"

namespace qvpipe {
namespace op_io_log {

// "alg.out" -> {"alg", "out"}; a name without '.' has no algorithm.
std::pair<std::string, std::string> SplitName(const std::string& full_name) {
  const size_t dot = full_name.rfind('.');
  if (dot == std::string::npos) return {"", full_name};
  return {full_name.substr(0, dot), full_name.substr(dot + 1)};
}

}  // namespace op_io_log

void OpIOLog::set(const OpIOLogParam& param) {
  QVPIPE_LOG(OUTPUT) << "alg_io op_name :" << param.op_name;
  QVPIPE_LOG(OUTPUT) << "alg_io log_file :" << param.log_file;
  QVPIPE_LOG(OUTPUT) << "alg_io log_file_size :" << param.log_file_size;
  QVPIPE_LOG(OUTPUT) << "alg_io en :" << (param.en ? 1 : 0);
  std::lock_guard<std::mutex> lock(mutex_);
  log_file_ = param.log_file;
  log_file_size_ = param.log_file_size;
  // Cached answers come from the old selection, so they have to go before the new one is used.
  decided_.clear();
  if (param.output_names.empty() || param.output_names.front() == "all") {
    QVPIPE_LOG(OUTPUT) << "alg_io all" << param.en;
    enable_ = param.en;
    all_out_ = param.en;
    out_enable_.clear();
    out_alg_names_.clear();
    return;
  }
  // For named outputs param.en applies to the listed names alone, so the log as a whole stays on
  // even when some names are being switched off.
  enable_ = true;
  all_out_ = false;
  for (const std::string& name : param.output_names) {
    const std::pair<std::string, std::string> split = op_io_log::SplitName(name);
    const std::string& alg = split.first;
    const std::string& out = split.second;
    if (alg.empty()) {
      out_enable_[out] = param.en;
      out_alg_names_[out].clear();
      continue;
    }
    QVPIPE_LOG(OUTPUT) << "alg_io output_name:" << name << "alg_name:" << alg << "out_name:" << out
                       << "en:" << param.en;
    // A rule for the bare output name wins in IsOutputLogged(), so it is removed here or the
    // algorithm list would never be consulted.
    out_enable_.erase(out);
    if (param.en) {
      out_alg_names_[out].insert(alg);
    } else {
      out_alg_names_[out].erase(alg);
    }
    for (const auto& selected : out_alg_names_) {
      for (const std::string& alg_name : selected.second) {
        QVPIPE_LOG(OUTPUT) << "alg_io set out_name:" << selected.first << "alg_name:" << alg_name;
      }
    }
  }
}

Status OpIOLog::SetCallback(const OpIOLogCbParam& param) {
  QVPIPE_RET_CHECK(param.cb_func);
  cb_fun_.store(param.cb_func);
  return OkStatus();
}

bool OpIOLog::IsOutputLogged(const std::string& full_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (all_out_) return true;
  auto cached = decided_.find(full_name);
  if (cached != decided_.end()) return cached->second;
  const std::pair<std::string, std::string> split = op_io_log::SplitName(full_name);
  bool selected = false;
  auto by_output = out_enable_.find(split.second);
  if (by_output != out_enable_.end()) {
    selected = by_output->second;
  } else {
    for (const std::string& alg : out_alg_names_[split.second]) {
      // The match is by substring: a selected "det" also covers "detector.out", whose algorithm
      // part is "detector".
      if (split.first.find(alg) != std::string::npos) {
        selected = true;
        break;
      }
    }
  }
  decided_[full_name] = selected;
  return selected;
}

bool OpIOLog::Enabled() const { return enable_.load(); }

bool OpIOLog::ReadyToRecord() const {
  if (!Enabled()) return false;
  if (cb_fun_.load() == nullptr) {
    QVPIPE_LOG(INFO) << "cb_fun_ is nullptr";
    return false;
  }
  return true;
}

void OpIOLog::Record(int32_t camera_id, int32_t frame_id, const std::string& name, const void* data,
                     bool is_input) {
  nlohmann::json& record = records_[frame_id];
  std::string text = name;
  nlohmann::json value;
  // A return of 0 means the conversion failed. Otherwise text, which went in holding the name, is
  // parsed as JSON.
  if (cb_fun_.load()(text, data) != 0) {
    if (!qv_json::ParseText(&value, text)) value = "alg out json string error";
  } else {
    value = "FailedStructToString";
  }
  record[is_input ? "input" : "output"][name] = value;
  // The presence of "frame_id" marks a record whose common fields are set, so they are written
  // once per frame.
  if (!record.contains("frame_id")) {
    record["node_name"] = op_name_;
    record["camera_id"] = camera_id;
    record["frame_id"] = frame_id;
  }
}

Status OpIOLog::Dump() {
  std::string path;
  int32_t size = 0;
  // A disabled log, the usual case, takes no lock.
  if (!enable_.load()) return OkStatus();
  {
    // Path and size are copied under the lock so that the slower output runs without it.
    std::lock_guard<std::mutex> lock(mutex_);
    path = log_file_;
    size = log_file_size_;
  }
  for (const auto& record : records_) {
    StreamOutput(record.second.dump(), path, size, kStreamOutputNoTime | kStreamOutputFileOnly,
                 LOG_LEVEL_OUTPUT);
  }
  records_.clear();
  return OkStatus();
}

}  // namespace qvpipe
