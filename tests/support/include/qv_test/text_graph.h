// The text graph's files as the framework reads them: the pipelines file,
// the algorithm configuration and the application configuration. The
// end-to-end tests, the recognition tests and the example's generator
// write them from here.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace qv_test {

// The node that hands the pictures to the graph.
constexpr char kTextFrameSource[] = "integration_io_distribute";

// A node running operator `name` of `category` in a CustomizeOp: it reads
// each (producing node, stream) of `inputs` and writes `output`;
// `conf_file` names its configuration file (none when empty).
inline nlohmann::json TextGraphNode(const std::string& name, const std::string& category,
                                    const std::string& conf_file,
                                    const std::vector<std::pair<std::string, std::string>>& inputs,
                                    const std::string& output) {
  std::vector<std::string> streams, names;
  for (const auto& input : inputs) {
    streams.push_back(input.second);
    names.push_back(input.first + "." + input.second);
  }
  nlohmann::json options = {{"type", name},
                            {"op_category", category},
                            {"support_multicam", true},
                            {"input_name", names},
                            {"output_name", {name + "." + output}}};
  if (!conf_file.empty()) options["op_conf_file"] = conf_file;
  return nlohmann::json{{"name", name},
                        {"calculator", "CustomizeOp"},
                        {"input_stream", streams},
                        {"output_stream", {output}},
                        {"operator_options", options}};
}

// The pipelines file: each (operator type, model directory) of `models`,
// and the graph "text" of the integration business operator (configured by
// "app.json"), two cameras, depth 4, pictures in on "frame", results out
// on "detect_result", over `nodes`.
inline nlohmann::json TextPipelines(
    const std::vector<std::pair<std::string, std::string>>& models, const nlohmann::json& nodes) {
  nlohmann::json model_list = nlohmann::json::array();
  for (const auto& model : models) {
    model_list.push_back({{"type", model.first}, {"path", model.second}});
  }
  return nlohmann::json{{"model", model_list},
                        {"graph",
                         {{{"graph_name", "text"},
                           {"business_op_name", "Business_Integration"},
                           {"business_op_info",
                            {{"business_op_name", "Business_Integration"},
                             {"business_op_type", "text_app"},
                             {"business_op_conf_file", "app.json"}}},
                           {"max_camera_count", 2},
                           {"async_depth", 4},
                           {"input_stream", {"frame"}},
                           {"output_stream", {"detect_result"}},
                           {"node", nodes}}}}};
}

struct TextGraphFiles {
  nlohmann::json pipelines;  // "cfg/graph.json"
  nlohmann::json alg_conf;   // "model/integration_io/alg_conf.json"
  nlohmann::json app;        // "model/text_app/app.json"
};

// The recognition graph under `root`: the detector "od_barcode" (its files
// in "model/det"), the recogniser "oc_xcode" ("model/rec"), the
// sub-function `func_type` turning read lines into objects, and the
// text-result operator; text function 1 runs the first three, and the
// detector's boxes go to the post-process callback.
inline TextGraphFiles RecognitionGraphFiles(const std::string& root, const std::string& func_type) {
  std::vector<std::pair<std::string, std::string>> models;
  for (const auto& model : std::vector<std::pair<std::string, std::string>>{
           {"integration_io", "integration_io"},
           {"text_app", "text_app"},
           {"od_barcode", "det"},
           {"oc_xcode", "rec"},
           {func_type, func_type},
           {"text_result", "text_result"}}) {
    models.emplace_back(model.first, root + "/model/" + model.second);
  }
  const std::string frame = kTextFrameSource;
  TextGraphFiles files;
  files.pipelines = TextPipelines(
      models,
      {TextGraphNode("od_barcode", "od", "det.json", {{frame, "frame"}}, "od_out"),
       TextGraphNode("oc_xcode", "oc", "rec.json", {{frame, "frame"}, {"od_barcode", "od_out"}},
                     "oc_out"),
       TextGraphNode(func_type, "func_ocr", "", {{"oc_xcode", "oc_out"}}, "func_out"),
       TextGraphNode("text_result", "integration_op_result_tarn", "",
                     {{frame, "frame"}, {func_type, "func_out"}}, "detect_result")});
  files.alg_conf = nlohmann::json::object();
  for (const auto& op : std::vector<std::pair<std::string, std::string>>{
           {"od_barcode", "od"},
           {"oc_xcode", "oc"},
           {func_type, "func_ocr"},
           {"text_result", "integration_op_result_tarn"}}) {
    files.alg_conf[op.first] = {{"op_type", op.first},
                                {"op_category", op.second},
                                {"control", nlohmann::json::array()},
                                {"create", {{"base", nlohmann::json::object()}}}};
  }
  files.app = {
      {"text_recognition",
       {{"que_length", 8},
        {"text_func", {{{"func_type", 1}, {"op_list", {"od_barcode", "oc_xcode", func_type}}}}},
        {"post_op_cfg", {{{"op_type", "od_barcode"}, {"op_out_name", "od_barcode.od_out"}}}}}}};
  return files;
}

}  // namespace qv_test
