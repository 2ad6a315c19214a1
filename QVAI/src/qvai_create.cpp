#include "qvai_create.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "qvai_log.h"
#include "qvivs_sdk_osa_system.h"

namespace qvai {
namespace {

// Number of elements as the file's readers count them: members of an
// object, elements of an array, 0 for null, else 1.
size_t JsonCount(const nlohmann::json& value) {
  if (value.is_null()) return 0;
  if (value.is_object() || value.is_array()) return value.size();
  return 1;
}

// Element j of "expand": of an array its element, of an object its j-th
// member; a scalar stands for itself.
const nlohmann::json& JsonElement(const nlohmann::json& value, size_t j) {
  if (value.is_array()) return value[j];
  if (value.is_object()) {
    auto it = value.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(j));
    return *it;
  }
  return value;
}

bool HasKey(const nlohmann::json& value, const char* key) {
  return value.is_object() && value.contains(key);
}

// An int key, or 0 with a WARN when absent or not a number.
int32_t IntOrZero(const nlohmann::json& entry, const char* key) {
  if (HasKey(entry, key) && entry[key].is_number_integer()) return entry[key].get<int32_t>();
  QVAI_LOG(WARN) << (std::string("lack of keyWord: ") + key +
                     " in Json, set to 0 for default value");
  return 0;
}

int MissingKey(const char* key) {
  QVAI_LOG(ERROR) << (std::string("lack of keyWord: ") + key + " in Json");
  return -1;
}

int ParseExpand(const nlohmann::json& root, std::vector<ExpandInfo>& infos) {
  if (!HasKey(root, "expand")) return MissingKey("expand");
  const nlohmann::json& expand = root["expand"];
  infos.clear();
  const size_t count = JsonCount(expand);
  for (size_t j = 0; j < count; ++j) {
    const nlohmann::json& element = JsonElement(expand, j);
    if (!HasKey(element, "op_type") || !element["op_type"].is_string()) {
      return MissingKey("op_type");
    }
    if (!HasKey(element, "instance_cnt") || !element["instance_cnt"].is_number_integer()) {
      return MissingKey("instance_cnt");
    }
    if (!HasKey(element, "model_map") || !element["model_map"].is_array()) {
      return MissingKey("model_map");
    }
    ExpandInfo info;
    info.op_type = element["op_type"].get<std::string>();
    info.instance_cnt = element["instance_cnt"].get<int32_t>();
    for (const nlohmann::json& model : element["model_map"]) {
      ExpandModelEntry entry;
      entry.key = IntOrZero(model, "key");
      if (!HasKey(model, "value") || !model["value"].is_string()) return MissingKey("value");
      entry.value = model["value"].get<std::string>();
      entry.device_id = IntOrZero(model, "device_id");
      info.model_map.push_back(std::move(entry));
    }
    infos.push_back(std::move(info));
  }
  return 0;
}

}  // namespace

int ProcExpandJson(QVAI& object, const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) {
    QVAI_LOG(WARN) << "file" << path << " not exist or open failed !";
    return -1;
  }
  QVAI_LOG(INFO) << "open " << path << "ok!";
  // A file that is not JSON, or numbers out of range, fail like a missing key.
  const nlohmann::json root = nlohmann::json::parse(file, nullptr, false);
  if (root.is_discarded()) {
    QVAI_LOG(ERROR) << "parse " << path << " failed!";
    return -1;
  }
  int ret = -1;
  try {
    ret = ParseExpand(root, object.expand_infos);
  } catch (const nlohmann::json::exception& error) {
    QVAI_LOG(ERROR) << "parse " << path << " failed: " << error.what();
    return -1;
  }
  if (ret != 0) return ret;
  QVAI_LOG(INFO) << "parse expand_json success";
  return 0;
}

void FillPipeCounts(QVAI& object, const qvai_create_tag& create, qvpipe::QvPipe::InitParam& param) {
  param.custom_param.instance_cnt.clear();
  if (create.model_dir != nullptr) {
    object.model_dir = create.model_dir;
    if (ProcExpandJson(object, object.model_dir + "/model/expand.json") == 0) {
      for (const ExpandInfo& info : object.expand_infos) {
        param.custom_param.instance_cnt[info.op_type] = info.instance_cnt;
      }
    }
  }
  param.custom_param.max_camera_count = std::max(create.max_camera_count, 0);
  param.custom_param.async_depth = std::max(create.pipe_setting, 0);
}

void ApplyGraphConfig(QVAI& object, const qvpipe::GraphConfig& graph) {
  if (graph.exec_mode() == "no_thread") object.sync_mode = 1;
  std::set<std::string> op_types;
  for (int i = 0; i < graph.node_size(); ++i) {
    const qvpipe::GraphConfig_Node& node = graph.node(i);
    if (!node.has_operator_options()) continue;
    if (node.operator_options().op_category() == "integration_op_result_tarn") continue;
    op_types.insert(node.operator_options().type());
  }
  object.op_type_set = op_types;
  for (const std::string& type : object.op_type_set) {
    QVAI_LOG(INFO) << "all op_type exclude result op:" << type;
  }
  // emplace keeps an existing key.
  if (graph.has_extract_frame()) {
    object.extract_frame_table[-1].op_type_configs.emplace("", graph.extract_frame());
  }
  for (int i = 0; i < graph.node_size(); ++i) {
    const qvpipe::GraphConfig_Node& node = graph.node(i);
    if (!node.has_operator_options() || !node.operator_options().has_extract_frame()) continue;
    object.extract_frame_table[-1].op_type_configs.emplace(node.operator_options().type(),
                                                           node.operator_options().extract_frame());
  }
}

qvpipe::Status InitializeBusinessOp(QVAI& object, const qvpipe::GraphConfig& graph) {
  qvpipe::StatusOr<std::unique_ptr<BusinessBase>> created =
      CreateBusinessOpByName(graph.business_op_name());
  if (!created.ok()) {
    QVAI_LOG(ERROR) << " with name:" << graph.business_op_name()
                    << "failed by:" << created.status().ToString();
    return std::move(created).status();
  }
  object.business_op = std::move(created).value();
  object.business_op->SetQvaiInterface(object.interface_table);
  return qvpipe::OkStatus();
}

int32_t ParallelThreadCount(size_t task_count, int32_t cpu_count) {
  const size_t most = static_cast<size_t>(std::max(cpu_count, 1)) * 2;
  return static_cast<int32_t>(std::max<size_t>(1, std::min(task_count, most)));
}

int ParallelTaskRun(const std::vector<ThreadPool::Task>& tasks, std::chrono::milliseconds limit) {
  ThreadPool pool(ParallelThreadCount(tasks.size(), QVIVS_SDK_Osa_System_GetCpuNum()));
  const qvpipe::Status started = pool.Start();
  if (!started.ok()) {
    QVAI_LOG(ERROR) << "Parallel task pool start failed: " << started.ToString();
    return -1;
  }
  for (const ThreadPool::Task& task : tasks) pool.Schedule(task);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!pool.WaitCompleted(static_cast<int32_t>(tasks.size()), deadline)) {
    QVAI_LOG(ERROR) << "Parraller Task run timeout please check!!";
    return -1;
  }
  return 0;
}

}  // namespace qvai
