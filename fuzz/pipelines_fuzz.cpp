// The pipelines file as the pipe facade reads it: every graph, the models
// and the log settings, and one graph chosen by name; every graph read goes
// on to validation (configuration checks, per-camera expansion, wiring).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "graph_validation.h"
#include "proto/calculator_config.h"
#include "proto/qvpipe_pipelines.h"

namespace {

// Each seed leads to a different branch of the file format: a plain graph with a model list, a
// node with its own input stream handler, log settings beside an empty graph list, an executor,
// chained operators for two cameras, and a loop.
std::vector<std::string> PipelinesSeeds() {
  // In the fourth seed "G" stands behind "H", so a lookup by name has to pass over the first
  // graph. In the last one node "p" reads its own output "c", which is marked as a back edge
  // because the graph would otherwise hold a plain cycle.
  return {
      R"({"graph": [{"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],
        "output_stream": ["out"], "async_depth": 1, "node": [{"name": "n", "calculator": "C",
        "input_stream": ["img"], "output_stream": ["out"]}]}],
        "model": [{"path": "m.nnx", "type": "det"}]})",
      R"({"graph": [{"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],
        "output_stream": [], "node": [{"name": "n", "calculator": "C", "input_stream": ["img"],
        "output_stream": ["o"], "input_stream_handler": {"input_stream_handler":
        "SyncSetInputStreamHandler", "options": {"sync_set_input_stream_handler_options":
        {"sync_set": [{"input_stream": ["img"], "input_name": ["in"]}]}}}}]}]})",
      R"({"graph": [], "config": {"log": {"level": 7}}})",
      R"({"graph": [{"graph_name": "H"}, {"graph_name": "G", "executor": [{"name": "e",
        "type": "ThreadPool", "options": {"num_threads": 2}}]}]})",
      R"({"graph": [{"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],
        "output_stream": ["out"], "max_camera_count": 2, "node": [{"name": "det",
        "calculator": "CustomizeOp", "input_stream": ["img"], "output_stream": ["boxes"],
        "operator_options": {"type": "det", "instance_cnt": 2}}, {"name": "rec",
        "calculator": "CustomizeOp", "input_stream": ["boxes", "img"], "output_stream": ["out"],
        "operator_options": {"type": "rec"}}]}]})",
      R"({"graph": [{"graph_name": "G", "input_stream": ["in"], "output_stream": [], "node": [
        {"name": "m", "calculator": "FuzzMeters", "input_stream": ["in"], "output_stream": ["a"]},
        {"name": "s", "calculator": "FuzzSeconds", "input_stream": ["a"], "output_stream": ["b"]},
        {"name": "p", "calculator": "FuzzPass", "input_stream": ["b", "c"],
         "output_stream": ["c"], "input_stream_info": [{"input_stream": "c", "back_edge": true}]}
        ]}]})",
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(PipelinesSeeds());
  // Registered once per process, before the first input runs; the last seed names FuzzMeters,
  // FuzzSeconds and FuzzPass as its calculators.
  qv_fuzz::RegisterFuzzCalculators();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qv_fuzz::WriteScratch("pipelines.json", data, size);
  // The same bytes serve twice, as the file's content and as the source of the parameters, so a
  // reproduced input gives both again.
  const qvpipe::CustomizeParam param = qv_fuzz::ParamOf(data, size);
  qvpipe::PipelineConfig pipelines;
  if (qvpipe::GetPipelines(path, &pipelines).ok()) {
    for (const qvpipe::GraphConfig& graph : pipelines.graph()) qv_fuzz::Validate(graph, param);
  }
  // Runs even when the full read above failed, since the lookup reads the file by itself. A fresh
  // graph per name keeps fields of one lookup out of the next. When both reads succeed, a graph
  // named "G" is validated again here.
  for (const char* name : {"", "G"}) {
    qvpipe::GraphConfig graph;
    if (qvpipe::GetGraphConfig(path, name, &graph).ok()) qv_fuzz::Validate(graph, param);
  }
  return 0;
}
