/*
 * Loads the JSON algorithm configuration and later hands out each operator's creation parameters.
 * InitNodeAlgconflMap runs at the end of SetPipeInfo and makes two passes. The first checks the
 * entry of each operator node in the file's graph and collects which types support which control
 * code; the second gives each operator of the running graph the entry that belongs to its type.
 * GetCreateJson then serves the "create" part of those stored entries.
 */
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "business_utils/business_utils_impl.h"
#include "qv_json_reader.h"
#include "qvai_log.h"

namespace qvai {
namespace {

const char kDefaultAlgConfFile[] = "alg_conf.json";
// The key under which PipeInfo::GetModelDir finds the directory of the configuration file.
const char kAlgConfModelType[] = "integration_io";
// The operator node names of the file's graph.
std::vector<std::string> OperatorNodes(const qvpipe::GraphConfig* graph) {
  std::vector<std::string> names;
  if (graph == nullptr) return names;
  for (const qvpipe::GraphConfig_Node& node : graph->node()) {
    if (node.calculator() == PipeInfo::kOperatorCalculator) names.push_back(node.name());
  }
  return names;
}

// A control code: the JSON reader's 32-bit integer. False for any other
// number (a fraction, or past 32 bits); a value that is no number throws
// the library's type error.
bool ReadControlCode(const nlohmann::json& value, int32_t* code) {
  // Three outcomes: 12 is stored and gives true, 1.5 gives false so that the caller can log the
  // value, and the string "12" throws, which InitNodeAlgconflMap catches.
  if (qv_json::ReadInteger(value, code)) return true;
  if (value.is_number()) return false;
  throw nlohmann::json::type_error::create(
      302, std::string("type must be number, but is ") + value.type_name(), &value);
}

// An indent of -1 keeps the text on one line. The replace handler puts a substitute character for
// invalid UTF-8, where the default handler would throw.
std::string CompactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Stops with -1 at the first problem. It relies on graph_info_, ori_graph_config_, op_list_ and
// op_info_map_ being filled already.
int BusinessUtils::Impl::InitNodeAlgconflMap(const std::shared_ptr<PipeInfo>& pipe_info) {
  const std::string file =
      graph_info_.alg_conf_file.empty() ? kDefaultAlgConfFile : graph_info_.alg_conf_file;
  std::string dir;
  pipe_info->GetModelDir(kAlgConfModelType, &dir);
  const std::string path = dir + "/" + file;

  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    QVAI_LOG(ERROR) << "open file " << path << "  failed!";
    return -1;
  }
  QVAI_LOG(INFO) << "open " << path << "ok!";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json root;
  if (!qv_json::ParseText(&root, text)) {
    QVAI_LOG(ERROR) << "alg_conf.json json error";
    return -1;
  }

  // The file is keyed by the node names of the original graph, while op_list_ holds those of the
  // running graph; the operator type links the two.
  const std::vector<std::string> nodes = OperatorNodes(ori_graph_config_);
  if (nodes.empty()) {
    QVAI_LOG(ERROR) << "graph have no op info!";
    return -1;
  }
  // Op type -> the first file node declaring it.
  std::unordered_map<std::string, std::string> node_of_type;
  for (const std::string& node : nodes) {
    // These checks come before at(), which throws on a missing key and stands outside the try
    // block.
    if (!root.is_object() || !root.contains(node)) {
      QVAI_LOG(ERROR) << "alg_conf.json not find node:" << node;
      return -1;
    }
    const nlohmann::json& entry = root.at(node);
    if (!entry.is_object() || !entry.contains("op_type")) {
      QVAI_LOG(ERROR) << "alg_conf.json node" << node << "not find op_type";
      return -1;
    }
    if (!entry.contains("control")) {
      QVAI_LOG(ERROR) << "alg_conf.json node" << node << "not find control";
      return -1;
    }
    try {
      const std::string type = entry.at("op_type").get<std::string>();
      // emplace keeps the first node of a type. If det0 and det1 both declare type det, operators
      // of that type get the entry of det0, while the control codes of both nodes are recorded
      // below.
      node_of_type.emplace(type, node);
      // An array's elements, an object's member values or one number.
      for (const nlohmann::json& value : entry.at("control")) {
        int32_t code = 0;
        if (!ReadControlCode(value, &code)) {
          QVAI_LOG(ERROR) << "alg_conf.json node" << node
                          << "control number out of range:" << value.dump();
          return -1;
        }
        // A code can belong to several types: control [1, 2] for det and [2] for cls give 2 the
        // set {cls, det}.
        control_type_map_[code].insert(type);
      }
    } catch (const nlohmann::json::exception& error) {
      QVAI_LOG(ERROR) << "alg_conf.json node" << node << "read error:" << error.what();
      return -1;
    }
  }

  for (const std::string& op_name : op_list_) {
    auto record = op_info_map_.find(op_name);
    const std::string type = record == op_info_map_.end() ? "" : record->second.op_type;
    auto declared = node_of_type.find(type);
    const std::string node = declared == node_of_type.end() ? "" : declared->second;
    if (declared == node_of_type.end() || !root.contains(node)) {
      QVAI_LOG(ERROR) << "op_name not find" << node;
      return -1;
    }
    std::lock_guard<std::mutex> lock(conf_mutex_);
    // Stores a copy, since root ends with this function.
    node_alg_conf_map_.emplace(op_name, root.at(node));
  }
  return 0;
}

std::string BusinessUtils::Impl::GetCreateJson(const std::string& op_name) {
  // Needed for more than the lookup: asking an entry without "create" for it inserts a null
  // member, so this call can change the map's contents. The returned text is then "null", whereas
  // an unknown operator gives an empty string.
  std::lock_guard<std::mutex> lock(conf_mutex_);
  auto found = node_alg_conf_map_.find(op_name);
  if (found == node_alg_conf_map_.end()) {
    QVAI_LOG(ERROR) << "Can't find op_name:" << op_name << " create json   return empty string";
    return "";
  }
  // An entry without "create" gets a null one.
  const std::string document = CompactJson(found->second["create"]);
  QVAI_LOG(INFO) << "Create Param :" << document;
  return document;
}

}  // namespace qvai
