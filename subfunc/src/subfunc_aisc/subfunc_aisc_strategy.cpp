// Configuration, enumeration files and output records of the scene
// strategy.
#include "subfunc_aisc/subfunc_aisc_strategy.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <cstring>

#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "subfunc_aisc/aisc_common.h"

namespace subfunc_aisc {

namespace {

using JsonValue = rapidjson::Value;

// The member `name` of `object`, or null (also when `object` is null).
const JsonValue* StrategyMember(const JsonValue* object, const char* name) {
  // Accepting null lets lookups be chained: after a failed parse ReadConfig passes a null
  // `params`, and each reader then takes its not-found path without a check of its own. The
  // pointer aims into the document, so it is valid only while the document lives.
  if (object == nullptr || !object->IsObject()) return nullptr;
  const auto found = object->FindMember(name);
  return found == object->MemberEnd() ? nullptr : &found->value;
}

// The array member `name`, or null after its warning (absent) or error
// (not an array).
const JsonValue* StrategyArray(const JsonValue* params, const char* name) {
  const JsonValue* value = StrategyMember(params, name);
  if (value == nullptr) {
    OCR_FUNC_LOGW("node name %s not found!\n", name);
    return nullptr;
  }
  if (!value->IsArray()) {
    OCR_FUNC_LOGE("node name %s is not an array!\n", name);
    return nullptr;
  }
  return value;
}

// Integer elements; a slot whose element is no 32-bit integer keeps 0
// after an error line, so positions still pair with the other lists.
std::vector<int32_t> StrategyIntList(const JsonValue* params, const char* name) {
  std::vector<int32_t> list;
  const JsonValue* array = StrategyArray(params, name);
  if (array == nullptr) return list;
  // Sized before reading so that a skipped element still holds its place: [3, "x", 7] gives {3, 0,
  // 7}, not {3, 7}.
  list.resize(array->Size(), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    const JsonValue& element = (*array)[static_cast<rapidjson::SizeType>(i)];
    if (!element.IsInt()) {
      OCR_FUNC_LOGE("node name %s_%zu is not an integer!\n", name, i);
      continue;
    }
    list[i] = element.GetInt();
    OCR_FUNC_LOGI("param %s_%zu : %d\n", name, i, list[i]);
  }
  return list;
}

// Elements by the typed reader's float rules: a slot whose element is no
// number within float range keeps 0 after an error line.
std::vector<float> StrategyFloatList(const JsonValue* params, const char* name) {
  std::vector<float> list;
  const JsonValue* array = StrategyArray(params, name);
  if (array == nullptr) return list;
  list.resize(array->Size(), 0.0f);
  for (size_t i = 0; i < list.size(); ++i) {
    if (!qv_json::ReadFloat((*array)[static_cast<rapidjson::SizeType>(i)], &list[i])) {
      OCR_FUNC_LOGE("node name %s_%zu is not a float!\n", name, i);
      continue;
    }
    OCR_FUNC_LOGI("param %s_%zu : %f\n", name, i, static_cast<double>(list[i]));
  }
  return list;
}

// Leaves `out` untouched when the member is absent or no string, so the value set before stays in
// force. This differs from the list readers above, whose empty result replaces the old list.
void StrategyString(const JsonValue* params, const char* name, std::string* out) {
  const JsonValue* value = StrategyMember(params, name);
  if (value == nullptr) {
    OCR_FUNC_LOGW("node name %s not found!\n", name);
  } else if (!value->IsString()) {
    OCR_FUNC_LOGE("node name %s is not a string!\n", name);
  } else {
    out->assign(value->GetString(), value->GetStringLength());
    OCR_FUNC_LOGI("param %s: %s\n", name, out->c_str());
  }
}

// The name lists of one rule array; false (after an error line) when an
// entry is no array. Names that are no strings are left out with an error.
bool StrategyNameLists(const JsonValue& array, const char* name,
                       std::vector<std::vector<std::string>>* lists) {
  for (const JsonValue& entry : array.GetArray()) {
    if (!entry.IsArray()) {
      OCR_FUNC_LOGE("node name %s is not an array of arrays!\n", name);
      return false;
    }
    std::vector<std::string> names;
    for (const JsonValue& item : entry.GetArray()) {
      if (!item.IsString()) {
        OCR_FUNC_LOGE("node name %s is not a string!\n", name);
        continue;
      }
      names.emplace_back(item.GetString(), item.GetStringLength());
    }
    // Pushed even when every item was refused, so entry i of the key array still lines up with
    // entry i of the value array.
    lists->push_back(std::move(names));
  }
  return true;
}

// Fills `pairs` from the two arrays; a malformed rule is left empty, so
// no half-read rule takes effect.
void ReadStrategyPairs(const JsonValue* params, const char* keys_name, const char* values_name,
                       StrategyPairs* pairs) {
  const JsonValue* keys = StrategyArray(params, keys_name);
  if (keys == nullptr) return;
  const JsonValue* values = StrategyArray(params, values_name);
  if (values == nullptr) return;
  // Both halves are read into a local and moved over only when both succeed; a failure in the
  // values would otherwise leave new keys beside old values.
  StrategyPairs read;
  if (!StrategyNameLists(*keys, keys_name, &read.keys) ||
      !StrategyNameLists(*values, values_name, &read.values)) {
    return;
  }
  *pairs = std::move(read);
}

// The root object of an enumeration file and its member `member_name`, or
// null after the error lines.
const JsonValue* EnumFileMember(const std::string& path, const std::string& text,
                                rapidjson::Document* document, const char* member_name) {
  if (text.empty()) {
    OCR_FUNC_LOGE("config string is empty!\n");
    return nullptr;
  }
  if (!qv_json::ParseText(document, text.data(), text.size())) {
    OCR_FUNC_LOGE(" parse json %s error\n", path.c_str());
    OCR_FUNC_LOGE(" parse error: %d\n", static_cast<int>(document->GetParseError()));
    return nullptr;
  }
  // The returned member lies inside `document`, which is why the caller owns the document and has
  // to keep it alive while walking the result.
  const JsonValue* member = StrategyMember(document, member_name);
  if (member == nullptr || !member->IsObject()) {
    OCR_FUNC_LOGE(" json has no member %s\n", member_name);
    return nullptr;
  }
  return member;
}

// Frees one output entry's attribute, its text and its array.
void FreeStrategyEntry(qvpipe_oc_object_t* entry) {
  // Copes with an entry that FillStrategyEntry left half made: the zeroed memory makes each
  // missing piece null, and free accepts null. The text goes before the attribute that points to
  // it, and the attribute before the array.
  if (entry->attr_array == nullptr) return;
  auto* attr = static_cast<qvpipe_attr_string_t*>(entry->attr_array[0]);
  if (attr != nullptr) std::free(attr->text);
  std::free(attr);
  std::free(entry->attr_array);
  entry->attr_array = nullptr;
}

// Each block is hooked into the entry as soon as it is allocated, so on false nothing is undone
// here: AllocOutputMem passes the whole record to ReleaseOutputMem, which finds the partial pieces
// through the entry.
bool FillStrategyEntry(qvpipe_oc_object_t* entry) {
  entry->size = sizeof(qvpipe_oc_object_t);
  entry->struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
  entry->attr_num = 1;
  entry->attr_array = static_cast<void**>(std::calloc(1, sizeof(void*)));
  if (entry->attr_array == nullptr) return false;
  auto* attr = static_cast<qvpipe_attr_string_t*>(std::calloc(1, sizeof(qvpipe_attr_string_t)));
  if (attr == nullptr) return false;
  entry->attr_array[0] = attr;
  attr->size = sizeof(qvpipe_attr_string_t);
  attr->struct_type = QVPIPE_ATTR_TYPE_STRING;
  attr->text_limit = SubfuncAISCSTRATEGY::kTextLabel;
  // One byte beyond kMaxTextLength holds the terminating NUL; calloc makes the text an empty
  // string from the start.
  attr->text = static_cast<char*>(std::calloc(SubfuncAISCSTRATEGY::kMaxTextLength + 1, 1));
  return attr->text != nullptr;
}

}  // namespace

// Returns 0 for a broken configuration too: a failed parse or a missing "alg_params" object leaves
// `params` null, the readers log their names as not found, the threshold and the strings keep
// their earlier values and the inference lists become empty. Has to run before SetCreateParams,
// which builds file paths from the strings read here.
int SubfuncAISCSTRATEGY::ReadConfig(std::string config) {
  OCR_FUNC_LOGI("[%s] start\n", "ReadConfig");
  rapidjson::Document document;
  const JsonValue* params = nullptr;
  if (qv_json::ParseText(&document, config.data(), config.size())) {
    params = StrategyMember(&document, "alg_params");
    if (params != nullptr && !params->IsObject()) params = nullptr;
  }

  // IsDouble refuses integer literals: 0.5 is taken, while 1 ends in the error line and the
  // earlier threshold stays.
  const JsonValue* threshold = StrategyMember(params, "strategy_threshold");
  if (threshold == nullptr) {
    OCR_FUNC_LOGW("node name %s not found!\n", "strategy_threshold");
  } else if (threshold->IsDouble() && qv_json::ReadFloat(*threshold, &strategy_threshold_)) {
    OCR_FUNC_LOGI("param %s : %f\n", "strategy_threshold",
                  static_cast<double>(strategy_threshold_));
  } else {
    OCR_FUNC_LOGE("node name %s is not a float!\n", "strategy_threshold");
  }

  inference_stage_method_ = StrategyIntList(params, "inference_stage_method");
  inference_stage_threshold_ = StrategyFloatList(params, "inference_stage_threshold");
  inference_stage_topk_ = StrategyIntList(params, "inference_stage_topk");
  // The three lists are matched by position and so belong together only at equal length; a
  // mismatch is logged and the lists stay as read.
  if (inference_stage_method_.size() != inference_stage_threshold_.size() ||
      inference_stage_method_.size() != inference_stage_topk_.size()) {
    OCR_FUNC_LOGE(" the method and threshold and topk list must be the same length!!!");
  }

  StrategyString(params, "enums_string_to_id_path", &enums_string_to_id_path_);
  StrategyString(params, "finetune_prompt_id_conf_path", &finetune_prompt_id_conf_path_);
  StrategyString(params, "unknow_type_str", &unknow_type_str_);

  ReadStrategyPairs(params, "strategy_associate_keys", "strategy_associate_values",
                    &associate_rule_);
  ReadStrategyPairs(params, "strategy_map_keys", "strategy_map_values", &map_rule_);
  ReadStrategyPairs(params, "strategy_delete_keys", "strategy_delete_values", &delete_rule_);

  const JsonValue* groups = StrategyMember(params, "feat_group_dbid_map");
  if (groups == nullptr) {
    OCR_FUNC_LOGW("node name %s not found!\n", "feat_group_dbid_map");
  } else if (!groups->IsObject()) {
    OCR_FUNC_LOGE("node name %s is not an object!\n", "feat_group_dbid_map");
  } else {
    for (const auto& member : groups->GetObject()) {
      const std::string name(member.name.GetString(), member.name.GetStringLength());
      if (!member.value.IsInt()) {
        OCR_FUNC_LOGE("node name %s is not an integer!\n", name.c_str());
        continue;
      }
      feat_group_dbid_map_.Insert(name, member.value.GetInt());
    }
  }
  OCR_FUNC_LOGI("[%s] end\n", "ReadConfig");
  return 0;
}

// Runs after ReadConfig, and once for it: the model path is put in front of the stored file names
// in place, so "a.json" under "m" becomes "m/a.json", and a second run would give "m/m/a.json". A
// null model path is logged and still returns 0, with neither file loaded.
int SubfuncAISCSTRATEGY::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  if (create_params == nullptr || create_params->base == nullptr ||
      create_params->base->model_path == nullptr) {
    OCR_FUNC_LOGE("the model path is NULL!\n");
    return 0;
  }
  model_path_ = create_params->base->model_path;
  enums_string_to_id_path_ = model_path_ + "/" + enums_string_to_id_path_;
  LoadEnumsFile();
  finetune_prompt_id_conf_path_ = model_path_ + "/" + finetune_prompt_id_conf_path_;
  LoadFinetuneFile();
  return 0;
}

// The bimap keeps what it had when the file yields no "enums_id_map" object; EnumFileMember has
// then logged the reason. Entries whose value is no string are skipped one by one.
void SubfuncAISCSTRATEGY::LoadEnumsFile() {
  const std::string text = ReadConfigFile(enums_string_to_id_path_);
  rapidjson::Document document;
  const JsonValue* map = EnumFileMember(enums_string_to_id_path_, text, &document, "enums_id_map");
  if (map == nullptr) return;
  for (const auto& member : map->GetObject()) {
    const std::string name(member.name.GetString(), member.name.GetStringLength());
    if (!member.value.IsString()) {
      OCR_FUNC_LOGE("node name %s is not a string!\n", name.c_str());
      continue;
    }
    enums_string_to_id_bimap_.Insert(
        name, std::string(member.value.GetString(), member.value.GetStringLength()));
  }
}

// Appends to the lists, so class numbers follow the order of the members in the file. A skipped
// member takes no number: with three members and a bad second one, the third becomes class 1.
void SubfuncAISCSTRATEGY::LoadFinetuneFile() {
  const std::string text = ReadConfigFile(finetune_prompt_id_conf_path_);
  rapidjson::Document document;
  const JsonValue* map =
      EnumFileMember(finetune_prompt_id_conf_path_, text, &document, "finetune_prompt_enumid_map");
  if (map == nullptr) return;
  for (const auto& member : map->GetObject()) {
    const std::string prompt(member.name.GetString(), member.name.GetStringLength());
    // Both lists grow together: class i pairs prompt i with name i.
    if (!member.value.IsString()) {
      OCR_FUNC_LOGE("node name %s is not a string!\n", prompt.c_str());
      continue;
    }
    finetune_prompts_.push_back(prompt);
    finetune_enum_names_.emplace_back(member.value.GetString(), member.value.GetStringLength());
  }
}

// Zeroed allocation at every level keeps the cleanup uniform: whichever calloc fails,
// ReleaseOutputMem can walk the record and pass over what was not made. The caller gets either a
// complete record with room for kMaxResults entries or null.
void* SubfuncAISCSTRATEGY::AllocOutputMem() {
  auto* record = static_cast<qvpipe_output_oc_t*>(std::calloc(1, sizeof(qvpipe_output_oc_t)));
  if (record == nullptr) return nullptr;
  record->size = sizeof(qvpipe_output_oc_t);
  record->struct_type = QVPIPE_STRUCT_TYPE_OC;
  record->service_type = kServiceType;
  record->meta_attr =
      static_cast<qvpipe_oc_object_t*>(std::calloc(kMaxResults, sizeof(qvpipe_oc_object_t)));
  bool made = record->meta_attr != nullptr;
  for (int32_t i = 0; made && i < kMaxResults; ++i) made = FillStrategyEntry(&record->meta_attr[i]);
  if (!made) {
    ReleaseOutputMem(record);
    return nullptr;
  }
  return record;
}

int SubfuncAISCSTRATEGY::ReleaseOutputMem(void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return 0;
  if (oc->meta_attr != nullptr) {
    // Walks the allocated size, not a count of results in the record, so entries a frame did not
    // use are freed as well.
    for (int32_t i = 0; i < kMaxResults; ++i) FreeStrategyEntry(&oc->meta_attr[i]);
  }
  std::free(oc->meta_attr);
  std::free(oc);
  return 0;
}

// Returns -2 when there is no record or when the inputs are not found; in the second case the
// record is left unwritten. The pointer taken for WriteResults is borrowed, and the map entry goes
// on owning the record.
int SubfuncAISCSTRATEGY::Process(const qvpipe::OperatorDataMap& input,
                                 qvpipe::OperatorDataMap& output) {
  // The record is the first output entry's: without one there is nowhere
  // to write.
  if (output.empty() || output.begin()->second == nullptr) {
    OCR_FUNC_LOGE("the output map has no oc_out record!\n");
    return -2;
  }
  Inputs inputs;
  if (!FindInputs(input, &inputs)) return -2;
  WriteResults(CollectCandidates(inputs),
               static_cast<qvpipe_output_oc_t*>(output.begin()->second.get()));
  return 0;
}

}  // namespace subfunc_aisc
