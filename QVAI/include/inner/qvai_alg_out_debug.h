// The console's printing of selected algorithm outputs of every retrieved
// result: which outputs are selected (by output name, by algorithm name or
// all), and the JSON document written per result.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "util/status.h"

namespace qvai {

// Splits a full output name at its last ".": {algorithm part, output part};
// without a "." the algorithm part is empty.
std::pair<std::string, std::string> SplitOutputName(const std::string& name);

// One per framework object. The selection is set from the console and read
// by the threads that retrieve results; all state is under one mutex but the
// on/off flag, which a retrieval reads alone.
class AlgOutDebug {
 public:
  using CbFunc = int (*)(std::string& text, const void* payload);
  using Output = std::pair<std::string, std::shared_ptr<void>>;

  // Selects `names` (none or first "all": every output) on or off, sets the
  // file the documents go to (empty: the log) and its size limit in KiB,
  // and drops the cached decisions.
  void set(const std::vector<std::string>& names, bool en, const std::string& log_file,
           int log_file_size);
  // Keeps the output-to-text function; Invalid argument "param.cb_func" for
  // null.
  qvpipe::Status Init(CbFunc cb_func);
  bool active() const { return active_.load(std::memory_order_acquire); }
  // Whether the output of this full name is printed; decided once per name
  // until the next set.
  bool IsSelected(const std::string& full_name);
  // The document of one result: its selected outputs under "metabuf", the
  // camera and frame ids; null when printing is off or has no function.
  nlohmann::json Update(int32_t camera_id, int32_t frame_id, const std::vector<Output>& outputs);
  // Writes a document that holds "metabuf" compactly to the file (or the
  // log at level 6). OK.
  qvpipe::Status Print(const nlohmann::json& doc);

 private:
  std::mutex mutex_;
  std::atomic<bool> active_{false};
  bool print_all_ = false;
  std::map<std::string, bool> out_enable_;
  std::map<std::string, std::map<std::string, int>> out_algs_;
  std::map<std::string, bool> decision_cache_;
  std::string log_file_;
  int log_file_size_ = 0;
  CbFunc cb_fun_ = nullptr;
};

}  // namespace qvai
