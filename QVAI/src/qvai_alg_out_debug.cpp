/*
 * Picks outputs by name, turns them into one JSON document per frame and writes that to the log
 * stream. The selection made by set and the callback stored by Init must both be in place before
 * Update yields anything; its document then goes to Print. One mutex guards the settings, while
 * the atomic active_ flag lets Update and Print leave early without locking.
 */
#include "qvai_alg_out_debug.h"

#include "qv_json_reader.h"
#include "qvai_log.h"
#include "util/table_util.h"

namespace qvai {
namespace {

// Into the file only when one is set, without a time line.
constexpr int kAlgOutStreamFlags = qvpipe::kStreamOutputNoTime | qvpipe::kStreamOutputFileOnly;
constexpr int kAlgOutStreamLevel = 6;

}  // namespace

// Splits at the last dot: "a.b.od_out" gives {"a.b", "od_out"}, and a name without a dot gives an
// empty first part.
std::pair<std::string, std::string> SplitOutputName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {"", name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// An empty list or a leading "all" resets the whole selection; other names are merged into what
// earlier calls left behind.
void AlgOutDebug::set(const std::vector<std::string>& names, bool en, const std::string& log_file,
                      int log_file_size) {
  QVAI_LOG(OUTPUT) << "alg_out log_file :" << log_file;
  QVAI_LOG(OUTPUT) << "alg_out log_file_size :" << log_file_size;
  QVAI_LOG(OUTPUT) << "alg_out en :" << en;
  std::lock_guard<std::mutex> lock(mutex_);
  log_file_ = log_file;
  log_file_size_ = log_file_size;
  // Cached answers rest on the old selection and would hide the new one.
  decision_cache_.clear();
  if (names.empty() || names.front() == "all") {
    QVAI_LOG(OUTPUT) << "alg_out all" << en;
    print_all_ = en;
    out_enable_.clear();
    out_algs_.clear();
    active_.store(en, std::memory_order_release);
    return;
  }
  print_all_ = false;
  for (const std::string& name : names) {
    const auto parts = SplitOutputName(name);
    if (parts.first.empty()) {
      out_enable_[parts.second] = en;
      // A bare output name covers every algorithm, so the per-algorithm entries are dropped.
      out_algs_[parts.second].clear();
      continue;
    }
    QVAI_LOG(OUTPUT) << "alg_out output_name:" << name << "alg_name:" << parts.first
                     << "out_name:" << parts.second << "en:" << en;
    if (en) {
      out_algs_[parts.second][parts.first] = 1;
    } else {
      out_algs_[parts.second].erase(parts.first);
    }
    for (const auto& output : out_algs_) {
      for (const auto& alg : output.second) {
        QVAI_LOG(OUTPUT) << "alg_out set out_name:" << output.first << "alg_name:" << alg.first;
      }
    }
  }
  active_.store(true, std::memory_order_release);
}

qvpipe::Status AlgOutDebug::Init(CbFunc cb_func) {
  if (cb_func == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "param.cb_func");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  cb_fun_ = cb_func;
  return qvpipe::OkStatus();
}

// An entry for the bare output name decides alone, even when it is false; the algorithm list is
// consulted only without one.
bool AlgOutDebug::IsSelected(const std::string& full_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (print_all_) return true;
  const auto cached = decision_cache_.find(full_name);
  if (cached != decision_cache_.end()) return cached->second;
  const std::string output = SplitOutputName(full_name).second;
  bool selected = false;
  const auto enabled = out_enable_.find(output);
  if (enabled != out_enable_.end()) {
    selected = enabled->second;
  } else {
    const auto algs = out_algs_.find(output);
    if (algs != out_algs_.end()) {
      for (const auto& alg : algs->second) {
        // The algorithm name may match anywhere in the full name: "det" also selects
        // "face_det.od_out".
        if (full_name.find(alg.first) != std::string::npos) selected = true;
      }
    }
  }
  decision_cache_[full_name] = selected;
  return selected;
}

nlohmann::json AlgOutDebug::Update(int32_t camera_id, int32_t frame_id,
                                   const std::vector<Output>& outputs) {
  if (!active()) return nullptr;
  CbFunc cb_func = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the lock is free again below: IsSelected takes the same non-recursive mutex,
    // and the callback runs unlocked.
    cb_func = cb_fun_;
  }
  if (cb_func == nullptr) {
    QVAI_LOG(INFO) << "cb_fun_ is nullptr";
    return nullptr;
  }
  nlohmann::json doc;
  for (const Output& output : outputs) {
    if (!IsSelected(output.first)) continue;
    // The callback receives the output name in the same string it fills with JSON.
    std::string text = output.first;
    if (cb_func(text, output.second.get()) == 0) {
      doc["metabuf"][output.first] = "FailedStructToString";
      continue;
    }
    nlohmann::json parsed;
    doc["metabuf"][output.first] = qv_json::ParseText(&parsed, text)
                                       ? std::move(parsed)
                                       : nlohmann::json("alg out json string error");
  }
  // The ids are written even if nothing was selected; such a document has no "metabuf", and Print
  // skips it.
  doc["camera_id"] = camera_id;
  doc["frame_id"] = frame_id;
  return doc;
}

qvpipe::Status AlgOutDebug::Print(const nlohmann::json& doc) {
  if (!active() || !doc.is_object() || !doc.contains("metabuf")) return qvpipe::OkStatus();
  std::string file;
  int size = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    file = log_file_;
    size = log_file_size_;
  }
  // Invalid UTF-8 is replaced here, where the library's default would throw.
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  qvpipe::StreamOutput(text, file, size, kAlgOutStreamFlags, kAlgOutStreamLevel);
  return qvpipe::OkStatus();
}

}  // namespace qvai
