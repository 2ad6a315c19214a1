// A graph configuration document: read into the records, written back,
// and read again; the second writing must equal the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.h"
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
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(GraphSeeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  qvpipe::GraphConfig graph;
  if (!graph.Initialize(document).ok()) return 0;
  const nlohmann::json written = graph.ToJson();
  qvpipe::GraphConfig again;
  if (!again.Initialize(written).ok()) std::abort();  // its own writing must read back
  if (again.ToJson() != written) std::abort();
  return 0;
}
