// Graphs of test nodes for the serial-network and engine tests: "Register"
// nodes of the callback set "test", each steered by its "param" keys:
//   "id"             the node's name in the behaviour table (required)
//   "process_result" what Process returns (default 0)
//   "complete_on"    the Create call that completes the node (default 1)
//   "fail_create"    Create fails (default 0)
//   "second_into"    Create stores a second matrix into its first bottom
//   "batch"          dimension 0 of the matrices Create makes (default 2)
//   "make_inputs"    0: unbound bottoms stay unbound (image inputs)
//   "outputs_on"     the Create call from which tops get matrices (default 1)
//   "control_result" what Control returns (default 0)
// Create makes a {batch, 4} 32F matrix for every unbound bottom and top, or
// binds bottom i to publish_inputs[i] and top i to publish[i] when the test
// put crafted matrices there (the test keeps and destroys those); Destroy
// destroys the ones it made.
// Process appends the id to the run order; Control keeps the command and
// the first 64 bytes of its record.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Graph.h"
#include "qv_test/nnx_container_writer.h"
#include "qv_test/temp_dir.h"
#include "qvop_matrix.h"
#include "qvop_nnx_register_node.h"

namespace nnx_test {

struct TestNodeBehavior {
  std::string id;
  int process_result = 0;
  int complete_on = 1;
  int fail_create = 0;
  int batch = 2;
  int make_inputs = 1;
  std::string second_into;
  int outputs_on = 1;
  int control_result = 0;
  std::vector<qvop_matrix_t> publish;
  std::vector<qvop_matrix_t> publish_inputs;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> controls;
  int creates = 0;
  int destroys = 0;
  int runs = 0;
  std::vector<qvop_matrix_t> made;
};

class TestNodeTable {
 public:
  static TestNodeTable& Get() {
    static TestNodeTable table;
    return table;
  }
  TestNodeBehavior* Find(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = behaviors_.find(id);
    return found != behaviors_.end() ? found->second.get() : nullptr;
  }
  TestNodeBehavior* Add(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = behaviors_[id];
    if (!slot) slot = std::make_unique<TestNodeBehavior>();
    slot->id = id;
    return slot.get();
  }
  void RecordRun(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    run_order_.push_back(id);
  }
  std::vector<std::string> TakeRunOrder() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> order;
    order.swap(run_order_);
    return order;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviors_.clear();
    run_order_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<TestNodeBehavior>> behaviors_;
  std::vector<std::string> run_order_;
};

inline int ReadInt(qvop_nnx_register_node_share_t* s, const char* path, int fallback) {
  NodeParamValue v;
  std::memset(&v, 0, sizeof(v));
  if (s->reader(s->reader_owner, path, &v) != 0 || v.type != QVOP_NNX_PARAM_INT) return fallback;
  return v.value.i;
}

inline std::string ReadText(qvop_nnx_register_node_share_t* s, const char* path) {
  NodeParamValue v;
  std::memset(&v, 0, sizeof(v));
  if (s->reader(s->reader_owner, path, &v) != 0 || v.type != QVOP_NNX_PARAM_STRING) return "";
  return v.value.str;
}

inline int TestNodeParse(qvop_nnx_register_node_share_t* s) {
  const std::string id = ReadText(s, "/id");
  if (id.empty()) return -1;
  TestNodeBehavior* b = TestNodeTable::Get().Add(id);
  b->process_result = ReadInt(s, "/process_result", 0);
  b->complete_on = ReadInt(s, "/complete_on", 1);
  b->fail_create = ReadInt(s, "/fail_create", 0);
  b->batch = ReadInt(s, "/batch", 2);
  b->make_inputs = ReadInt(s, "/make_inputs", 1);
  b->second_into = ReadText(s, "/second_into");
  b->outputs_on = ReadInt(s, "/outputs_on", 1);
  b->control_result = ReadInt(s, "/control_result", 0);
  s->handle = b;
  return 0;
}

inline qvop_matrix_t TestNodeMatrix(TestNodeBehavior* b) {
  const int sizes[] = {b->batch, 4};
  qvop_matrix_t m = nullptr;
  if (QVOP_Matrix_Create2(&m, 2, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0) != 0) {
    return nullptr;
  }
  b->made.push_back(m);
  return m;
}

inline int TestNodeCreate(qvop_nnx_register_node_share_t* s) {
  auto* b = static_cast<TestNodeBehavior*>(s->handle);
  ++b->creates;
  if (b->fail_create != 0) return -1;
  for (int i = 0; i < s->input_num && b->make_inputs != 0; ++i) {
    if (s->input_blob[i] != nullptr) continue;
    s->input_blob[i] = static_cast<size_t>(i) < b->publish_inputs.size()
                           ? b->publish_inputs[static_cast<size_t>(i)]
                           : TestNodeMatrix(b);
  }
  for (int i = 0; i < s->output_num && b->creates >= b->outputs_on; ++i) {
    if (s->output_blob[i] != nullptr) continue;
    s->output_blob[i] = static_cast<size_t>(i) < b->publish.size()
                            ? b->publish[static_cast<size_t>(i)]
                            : TestNodeMatrix(b);
  }
  // A consumer that wants the blob in a type of its own keeps a matrix of
  // its own in it.
  if (!b->second_into.empty() && s->input_num > 0 && b->creates == 1) {
    s->input_blob[0] = TestNodeMatrix(b);
  }
  if (b->creates >= b->complete_on) s->created = 1;
  s->mem_size[0] = 4096;
  s->mem_size[1] = 2048;
  return 0;
}

inline int TestNodeDestroy(qvop_nnx_register_node_share_t* s) {
  auto* b = static_cast<TestNodeBehavior*>(s->handle);
  ++b->destroys;
  for (qvop_matrix_t m : b->made) QVOP_Matrix_Destroy(m);
  b->made.clear();
  return 0;
}

inline int TestNodeProcess(qvop_nnx_register_node_share_t* s) {
  auto* b = static_cast<TestNodeBehavior*>(s->handle);
  ++b->runs;
  TestNodeTable::Get().RecordRun(b->id);
  return b->process_result;
}

inline int TestNodeControl(qvop_nnx_register_node_share_t* s) {
  auto* b = static_cast<TestNodeBehavior*>(s->handle);
  const auto* record = static_cast<const uint8_t*>(s->control_param);
  b->controls.emplace_back(s->command, std::vector<uint8_t>(record, record + 64));
  return b->control_result;
}

inline graph_register_node_param_t TestNodeSet() {
  graph_register_node_param_t set;
  std::memset(&set, 0, sizeof(set));
  std::snprintf(set.name, sizeof(set.name), "test");
  set.NodeParse = TestNodeParse;
  set.Create = TestNodeCreate;
  set.Destroy = TestNodeDestroy;
  set.Process = TestNodeProcess;
  set.Control = TestNodeControl;
  return set;
}

// The JSON of one test node; `extra` adds "param" members (",\"k\":v").
inline std::string TestNode(const std::string& name, const std::string& bottoms,
                            const std::string& tops, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","type":"Register","bottom":[)" + bottoms + R"(],"top":[)" +
         tops + R"(],"param":{"register_name":"test","id":")" + name + "\"" + extra + "}}";
}

// Writes a container with a ToolConfig named `alg_name` and the nodes, and
// creates the graph with the "test" set; null on failure.
inline QVOP::NNX::IGraph* MakeTestGraph(const qv_test::TempDir& dir, const std::string& alg_name,
                                        const std::vector<std::string>& nodes) {
  std::string config = R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":")" + alg_name +
                       R"(","alg_version":"1"}})";
  for (const std::string& node : nodes) config += "," + node;
  config += "]";
  qv_test::NnxContainerWriter writer;
  writer.Version(R"({"version_cfg_file":"1.0.0","version_engines":[]})").Config(config);
  static std::atomic<int> files{0};
  const std::string path = writer.WriteFile(dir, "graph" + std::to_string(files++) + ".nnx");
  auto* graph = new QVOP::NNX::IGraph();
  const graph_register_node_param_t set = TestNodeSet();
  if (graph->create(path.c_str(), writer.KeyText().c_str(), &set, 1) != 0) {
    delete graph;
    return nullptr;
  }
  return graph;
}

}  // namespace nnx_test
