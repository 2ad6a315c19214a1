// The pipelines file as the pipe facade reads it: every graph, the models
// and the log settings, and one graph chosen by name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "proto/calculator_config.h"
#include "proto/qvpipe_pipelines.h"

namespace {

std::vector<std::string> PipelinesSeeds() {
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
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(PipelinesSeeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qv_fuzz::WriteScratch("pipelines.json", data, size);
  qvpipe::PipelineConfig pipelines;
  qvpipe::GetPipelines(path, &pipelines);
  for (const char* name : {"", "G"}) {
    qvpipe::GraphConfig graph;
    qvpipe::GetGraphConfig(path, name, &graph);
  }
  return 0;
}
