// The application configuration: object "text_recognition" of the file the
// framework names for the handle.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "config_integer.h"
#include "text_adapter.h"
#include "vds_lifetime.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

// Elements of a member read by index: its size for an array or object, none
// for null, one for anything else (whose index read then fails).
size_t JsonElementCount(const nlohmann::json& value) {
  if (value.is_null()) return 0;
  if (value.is_array() || value.is_object()) return value.size();
  return 1;
}

// op_list is searched before multi_op_list. The pointer returned is to the record's own string,
// not to `name`, so the c_str() taken from it outlives the temporary the caller passes in. Null
// means neither list has the name.
const std::string* FindOpName(const TextFuncCfg& func, const std::string& name) {
  for (const std::vector<std::string>* list : {&func.op_list, &func.multi_op_list}) {
    auto found = std::find(list->begin(), list->end(), name);
    if (found != list->end()) return &*found;
  }
  return nullptr;
}

// The element is not const because operator[] adds a null member for an absent key, and a loop
// over null runs zero times: a function without op_list or multi_op_list is stored with empty
// lists. A name that is not a string throws, which ParseTextAdaptCfg catches.
void ReadTextFunc(TextAdapter* adapter, nlohmann::json& element) {
  uint64_t func_type = vds_config::ConfigInteger<uint64_t>(element["func_type"]);
  TextFuncCfg func;
  if (element.is_object() && element.contains("enable_sp")) {
    func.enable_sp = vds_config::ConfigInteger<int32_t>(element["enable_sp"]);
    // One function with 1 turns the flag on for the whole adapter; a later function with 0 does
    // not turn it off again.
    if (func.enable_sp == 1) adapter->enable_sp = 1;
  }
  for (const auto& name : element["op_list"]) func.op_list.push_back(name.get<std::string>());
  for (const auto& name : element["multi_op_list"]) {
    func.multi_op_list.push_back(name.get<std::string>());
  }
  // A repeated type keeps the first record; its extract settings still join it.
  TextFuncCfg& stored = adapter->text_funcs.emplace(func_type, std::move(func)).first->second;
  if (!element.is_object() || !element.contains("extract_frame")) return;
  for (auto& extract : element["extract_frame"]) {
    for (const auto& op : extract["op_type"]) {
      int32_t in_cnt = vds_config::ConfigInteger<int32_t>(extract["in_cnt"]);
      int32_t out_cnt = vds_config::ConfigInteger<int32_t>(extract["out_cnt"]);
      const std::string* name = FindOpName(stored, op.get<std::string>());
      // Only operators the stored record lists get a parameter: with op_list [a] and op_type [a,
      // b], one record is added, for a.
      if (name == nullptr) continue;
      qvai_extract_frame_param_tag param{};
      param.size = QVAI_CTRL_BLOCK_SIZE;
      param.op_type = name->c_str();
      // Holds the place until SetExtractFrameParams writes the camera it is sending for.
      param.camera_id = -1;
      param.enable = 1;
      param.in_cnt = in_cnt;
      param.out_cnt = out_cnt;
      stored.extract_params.push_back(param);
    }
  }
}

}  // namespace

// Members are filled as they are read, so a -1 from the catch leaves in place whatever was read
// before the error.
int ParseTextAdaptCfg(TextAdapter* adapter, const std::string& path) {
  try {
    nlohmann::json doc;
    int ret = GetJsonValue(path, doc);
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return -1;
    }
    // An absent object becomes null here, and text["text_func"] below turns that null into an
    // object with a null member: the call then returns 0 with no functions and the default queue
    // length.
    nlohmann::json& text = doc["text_recognition"];
    bool is_object = text.is_object();
    if (is_object && text.contains("plat_cfg"))
      adapter->plat_cfg = text["plat_cfg"].get<std::string>();
    adapter->que_length = kDefaultQueLength;
    if (is_object && text.contains("que_length")) {
      adapter->que_length = vds_config::ConfigInteger<int32_t>(text["que_length"]);
    }
    if (is_object && text.contains("post_op_cfg")) {
      nlohmann::json& post = text["post_op_cfg"];
      size_t count = JsonElementCount(post);
      for (size_t i = 0; i < count; ++i) {
        std::string op_type = post[i]["op_type"].get<std::string>();
        std::string out_name = post[i]["op_out_name"].get<std::string>();
        // emplace keeps the first output name when an op_type repeats.
        adapter->post_op_cfg.emplace(op_type, out_name);
      }
    }
    nlohmann::json& funcs = text["text_func"];
    size_t count = JsonElementCount(funcs);
    VDS_LOG(INFO) << "text func size: " << count;
    for (size_t k = 0; k < count; ++k) ReadTextFunc(adapter, funcs[k]);
  } catch (const nlohmann::json::exception& error) {
    VDS_LOG(ERROR) << error.what();
    return -1;
  }
  return 0;
}

}  // namespace text_adapter
