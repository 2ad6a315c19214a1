// Whole framework handles for the tests: a pipelines file with one or two
// operator nodes, recording operator tables served as a solution's modules,
// and a scripted business operator whose creation and hooks the test sets.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business_op/qvai_business_op.h"
#include "qv_test/temp_dir.h"
#include "qvai.h"
#include "qvai_object.h"
#include "qvai_solution_modules.h"

namespace qvai_test {

constexpr const char* kScriptedBusinessOpName = "QvaiScriptedBusinessOp";

// Calls of the recording operator tables, for the whole process.
struct OpRecord {
  std::mutex mutex;
  // "create <node>", "control <node> <cmd>", "destroy <node>", in order.
  std::vector<std::string> calls;
  std::atomic<int> init{0};
  std::atomic<int> deinit{0};
  std::atomic<int> live_handles{0};
  // Runs inside create with the node name; may block. Set while no pipe runs.
  std::function<void(const std::string&)> on_create;
  // A control's return value by command; absent: 0.
  std::map<int32_t, int32_t> control_ret;
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    on_create = nullptr;
    control_ret.clear();
  }
};
OpRecord& Ops();

// The operator table of type "t_op" (and "t_op2": another table): create
// takes the node name (a std::string) and fails without one; process makes
// one "qvai_result" record per input.
qvpipe::OperatorFunc OpTable();
qvpipe::OperatorFunc OpTable2();

// Solutions "alpha" {t_op, t_op2} and "beta" {t_op}; registered by the fixture.
qvai::SolutionModules TestSolutions();

// What the scripted business operator does and what it saw; reset per test.
struct Script {
  std::mutex mutex;
  // Creation: with use_options, CreateV2 hands out `options`; otherwise
  // SEG_Create (unless seg_ret fails) hands out `actives`.
  bool use_options = false;
  std::vector<qvai::BusinessOpOption> options;
  std::vector<qvai::BusinessOpOption::OpActive> actives;
  qvpipe::Status seg_status;
  qvpipe::Status destroy_status;
  // Every operation called, in order.
  std::vector<std::string> calls;
  // The object behind the table the operator was given.
  std::weak_ptr<qvai::QVAI> object;
  // Controls: with ctrl_use_options, DistributeCtrlV2 hands out
  // `ctrl_options`; otherwise the base operations answer.
  bool ctrl_use_options = false;
  std::vector<qvai::BusinessOpOption> ctrl_options;
  // Controls PostCreate hands out for every created operator.
  std::vector<qvai::BusinessOpOption::OpCtrl> post_create_controls;
  // Operator handles PostCreate saw, by operator name.
  std::map<std::string, void*> post_create_handles;
  // With first_version, DistributeCtrl hands out `distribute_controls`.
  bool first_version = false;
  std::vector<qvai::BusinessOpOption::OpCtrl> distribute_controls;
  // Filled by PostCreateV2 without a lock: the framework serialises hooks.
  std::set<std::string> hooked_unlocked;
  // What PostControl received: "<op> <cmd> ret <ret> done <0|1>" per control.
  std::vector<std::string> post_controls;
  // Runs at the end of PostCreateList.
  std::function<void()> on_post_create_list;
  // Fills the static information; null: the default (interface 18.0, pipe
  // facade 9.0, the operator I/O header at 2).
  std::function<int(qvai::BusinessStaticInfo*)> static_info;
  std::atomic<int> destroyed{0};
  std::atomic<int> instances{0};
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
Script& TheScript();

// A pipelines file in a temporary directory. Graphs "alpha" (one operator
// node "op_a" of type t_op, results on "qvai_result") and "lonely" (the same,
// with no solution of that name); `graph_keys` go into both graph objects
// with a leading comma; `second_node` adds "op_b" of type t_op2 after op_a.
class PipelinesFile {
 public:
  explicit PipelinesFile(const std::string& graph_keys = "", bool second_node = false,
                         const std::string& business_op = kScriptedBusinessOpName);
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_.path(); }
  std::string Write(const std::string& name, const std::string& text) {
    return dir_.Write(name, text);
  }

 private:
  qv_test::TempDir dir_;
  std::string path_;
};

// An activation of the test operator on `node` for `camera`.
qvai::BusinessOpOption::OpActive Active(const std::string& node, int32_t camera = 0,
                                        int32_t action = qvai::BusinessOpOption::kCreate);

}  // namespace qvai_test
