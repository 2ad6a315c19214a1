// Model containers for runtime tests: one inference node described by a
// few fields, run on a stand-in model (platform_sim::ModelBuilder bytes)
// kept in the CNN section named after the node, beside a ToolConfig and any
// further node descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv_test/nnx_container_writer.h"

namespace qv_test {

inline const char* NnxDefaultVersion() {
  return R"({"version_cfg_file":"1.0.0","version_engines":["vedezu:1.0.0"]})";
}

inline std::string NnxJsonList(const std::vector<std::string>& items) {
  std::string list = "[";
  for (size_t i = 0; i < items.size(); ++i) list += (i != 0 ? ",\"" : "\"") + items[i] + "\"";
  return list + "]";
}

// The description of one inference node; `common` and `param` add members
// (",\"key\":value") to the node object and to its "param" object.
struct NnxInferenceNode {
  std::string name = "cls";
  std::vector<std::string> bottoms = {"data"};
  std::vector<std::string> tops = {"prob"};
  std::vector<std::string> map_input = {"data:in0"};
  std::vector<std::string> map_output = {"prob:out0"};
  std::string run_device = "default";
  std::string engine = "vedezu";
  int batch = 1;
  std::string common;
  std::string param;

  std::string Json() const {
    return R"({"name":")" + name + R"(","type":"Inference","bottom":)" + NnxJsonList(bottoms) +
           R"(,"top":)" + NnxJsonList(tops) + R"(,"run_device":")" + run_device + "\"" + common +
           R"(,"param":{"cnn_engine":")" + engine + R"(","batchsize":)" + std::to_string(batch) +
           R"(,"map_input_name":)" + NnxJsonList(map_input) + R"(,"map_output_name":)" +
           NnxJsonList(map_output) + param + "}}";
  }
};

// A writer holding the container of `node` over `model`; write it with
// WriteFile or Build, open it with KeyText(). The network runs its nodes in
// the order listed: `leading_nodes` (a pre-processing node feeding the
// inference node) before `node`, `other_nodes` after it.
inline NnxContainerWriter NnxModelContainer(const std::vector<uint8_t>& model,
                                            const NnxInferenceNode& node,
                                            const std::string& alg_name = "model",
                                            const std::string& version = NnxDefaultVersion(),
                                            const std::vector<std::string>& other_nodes = {},
                                            const std::vector<std::string>& leading_nodes = {}) {
  std::string config = R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":")" + alg_name +
                       R"(","alg_version":"1"}})";
  for (const std::string& leading : leading_nodes) config += "," + leading;
  config += "," + node.Json();
  for (const std::string& other : other_nodes) config += "," + other;
  config += "]";
  NnxContainerWriter writer;
  writer.Version(version).Config(config).Cnn(node.name, std::string(model.begin(), model.end()));
  return writer;
}

}  // namespace qv_test
