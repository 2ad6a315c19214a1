// A graph configuration document: read into the records, written back,
// and read again (the second writing must equal the first; a node with an
// empty stream list does not read back), then validated:
// configuration checks, per-camera expansion, wiring and type checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "graph_validation.h"
#include "proto/calculator_config.h"

namespace {

std::vector<std::string> GraphSeeds() {
  return {
      R"({"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],
        "output_stream": ["out"], "node": [{"name": "n", "calculator": "C",
        "input_stream": ["TAG:0:img"], "output_stream": ["out"], "thread_num": 2,
        "options": {"a": 1}}]})",
      R"({"graph_name": "M", "camera_num": 2, "input_stream": ["img"], "output_stream": ["o"],
        "node": [{"name": "d", "calculator": "Det", "input_stream": ["img"],
        "output_stream": ["o"], "input_stream_handler": {"input_stream_handler":
        "ImmediateInputStreamHandler"}, "camera_mode": 1}]})",
      R"({"graph_name": "", "node": [{}], "executor": [{"name": "", "options": {}}]})",
      R"({"graph_name": "G", "input_stream": ["img"], "output_stream": ["out"],
        "max_camera_count": 3, "node": [{"name": "det", "calculator": "CustomizeOp",
        "input_stream": ["img"], "output_stream": ["boxes"], "operator_options": {"type": "det",
        "instance_cnt": 2}, "input_stream_handler": {"input_stream_handler":
        "SyncSetInputStreamHandler", "options": {"sync_set_input_stream_handler_options":
        {"sync_set": [{"input_stream": ["img"], "input_name": ["in"]}]}}}}, {"name": "rec",
        "calculator": "CustomizeOp", "input_stream": ["boxes"], "output_stream": ["out"],
        "operator_options": {"type": "rec"}}]})",
      R"({"graph_name": "T", "input_stream": ["in"], "node": [{"calculator": "FuzzMeters",
        "input_stream": ["in"], "output_stream": ["m"]}, {"calculator": "FuzzMeterSink",
        "input_stream": ["m"], "output_stream": ["x"]}, {"calculator": "FuzzSeconds",
        "input_stream": ["x"], "output_stream": ["y"]}]})",
  };
}

bool HasEmptyNodeStreams(const qvpipe::GraphConfig& graph) {
  for (int i = 0; i < graph.node_size(); ++i) {
    const qvpipe::GraphConfig_Node& node = graph.node(static_cast<size_t>(i));
    if (node.input_stream_size() == 0 || node.output_stream_size() == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(GraphSeeds());
  qv_fuzz::RegisterFuzzCalculators();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  qvpipe::GraphConfig graph;
  if (!graph.Initialize(document).ok()) return 0;
  const nlohmann::json written = graph.ToJson();
  qvpipe::GraphConfig again;
  // Its own writing must read back, except that a node's empty stream list
  // is required when read and left out when written.
  if (!again.Initialize(written).ok()) {
    if (!HasEmptyNodeStreams(graph)) std::abort();
    qv_fuzz::Validate(graph, qv_fuzz::ParamOf(data, size));
    return 0;
  }
  if (again.ToJson() != written) std::abort();
  qv_fuzz::Validate(graph, qv_fuzz::ParamOf(data, size));
  return 0;
}
