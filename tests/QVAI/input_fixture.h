// Handles for the input-path tests: a business operator that turns each
// picture (also used as the data record) into one operator input record
// whose picture entry gives the picture back when the graph drops it, and an
// operator that answers every frame with "x.detect_result" and
// "x.custom_result".
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business_op/qvai_business_op.h"
#include "qv_test/temp_dir.h"
#include "qvai.h"
#include "qvai_object.h"
#include "qvai_solution_modules.h"
#include "records/qvvis_pic_v2.h"

namespace qvai_input_test {

constexpr const char* kInputBusinessOpName = "QvaiInputBusinessOp";

// What the business operator does and saw; reset per test.
struct InputScript {
  std::mutex mutex;
  std::vector<std::string> calls;  // "<operation> <kind> <n>"
  qvpipe::Status check_v2_status;
  qvpipe::Status check_status;
  qvpipe::Status distribute_status;  // returned after the records are made
  bool check_use_options = false;
  std::vector<qvai::BusinessOpOption> check_options;
  std::vector<qvai::BusinessOpOption::OpActive> check_actives;
  // Distribution: per record (by position) its batch group and priority;
  // records from position `null_from` on get no operator input record.
  std::map<size_t, int32_t> batch_groups;
  int32_t priority = 0;
  size_t null_from = static_cast<size_t>(-1);
  // A list distribution stops (failing) after this many records.
  size_t list_limit = static_cast<size_t>(-1);
  bool empty_lists = false;  // list distributions hand back no record
  std::vector<std::string> stream_names{"frame"};
  // The picture's entry name; without "." the mask hook refuses the record.
  std::string entry_name = "in.frame";
  std::vector<std::string> extra_entries;  // more entry names, no data
  // Runs inside the V2 check (may block).
  std::function<void()> on_check;
  // Creation options (created at handle creation).
  std::vector<qvai::BusinessOpOption> create_options;
  qvai_callback_block_tag release_block{};
  int release_blocks = 0;
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void Reset();
};
InputScript& Script();

// Every picture record handed back by the graph, counted per picture.
struct Releases {
  std::mutex mutex;
  std::map<const void*, int> counts;
  int Total() {
    std::lock_guard<std::mutex> lock(mutex);
    int total = 0;
    for (const auto& entry : counts) total += entry.second;
    return total;
  }
  int Of(const void* picture) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = counts.find(picture);
    return found == counts.end() ? 0 : found->second;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    counts.clear();
  }
};
Releases& TheReleases();

// Frames the operator processed, for the whole process.
std::atomic<int>& Processed();

// Solution "input": the operator type "in_op".
qvai::SolutionModules InputSolutions();

// A pipelines file with graph "input": one node "in_node" of type in_op on
// input stream "frame", results on "x.detect_result" and "x.custom_result".
// `graph_keys` go into the graph object with a leading comma.
class InputPipelines {
 public:
  explicit InputPipelines(const std::string& graph_keys = "",
                          const std::string& op_keys = "");
  const std::string& path() const { return path_; }

 private:
  qv_test::TempDir dir_;
  std::string path_;
};

// A picture record of `camera` with frame index `index`.
qvvis_pic_v2_tag Picture(int32_t camera, int32_t index);

// A creation option of in_node for `camera`.
qvai::BusinessOpOption CreateOption(int32_t camera);

}  // namespace qvai_input_test
