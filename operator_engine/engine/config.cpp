/*
 * Reads an operator's JSON configuration and answers questions about its types, parameters and
 * model files. The constructor parses the file once into document_; the getters walk that tree
 * through FindMember, which lets a missing level pass along as null, and end in a default, an
 * empty string or a shared null value. Type getters put a class prefix before the configured name,
 * so "XRAY" becomes "DataloaderXRAY". MergeModelParams later adds a model's own parameters to the
 * "param" section, so getters that read this section can answer differently before and after it.
 */
#include "engine/config.h"

#include <cstdio>

#include "engine/ox_log.h"
#include "engine/sub_func_name_tables.h"
#include "qv_json_reader.h"

namespace {

const char kDefaultModelType[] = "ModelSINGLE";
const char kDefaultDataloaderType[] = "DataloaderCOMMON";
const char kGeneralSection[] = "general";

// The member `name` of `value`, or null when `value` is no object or lacks it.
const rapidjson::Value* FindMember(const rapidjson::Value* value, const char* name) {
  // Accepting null lets lookups be nested without a test at each level, as in
  // FindMember(FindMember(Param(), "mem_que"), "type").
  if (value == nullptr || !value->IsObject()) return nullptr;
  auto member = value->FindMember(name);
  return member == value->MemberEnd() ? nullptr : &member->value;
}

// Getters that return a reference need an object that outlives the call when a key is missing.
// Callers can test it with IsObject and the like.
const rapidjson::Value& NullValue() {
  static const rapidjson::Value null_value;
  return null_value;
}

// Appends to the text, so the caller passes an empty string. False means only that the file could
// not be opened.
bool ReadFile(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text->append(chunk, got);
  std::fclose(file);
  return true;
}

}  // namespace

// The model document borrows the allocator of document_, so document_ must be declared before it
// in the class: members are constructed in declaration order.
Config::Config(const std::string& path) : model_param_document_(&document_.GetAllocator()) {
  size_t slash = path.rfind('/');
  // Model file names are resolved against this directory: "cfg/a/op.json" gives "cfg/a", and a
  // model "m.bin" then becomes "cfg/a/m.bin".
  directory_ = slash == std::string::npos ? path : path.substr(0, slash);
  std::string text;
  if (!ReadFile(path, &text)) {
    OX_LOGE("can not open config file %s!\n", path.c_str());
  } else {
    // Set as soon as the file has been read, before parsing, so it says nothing about the syntax.
    valid_ = true;
    // A syntax error keeps the document empty; every getter then answers as
    // for missing keys.
    qv_json::ParseText(&document_, text.c_str(), text.size());
  }
  OX_LOGD("conf str:\n%s\n", text.c_str());
}

// A "param" that is not an object counts as missing, so callers need only a null test.
const rapidjson::Value* Config::Param() const {
  const rapidjson::Value* param = FindMember(&document_, "param");
  return param != nullptr && param->IsObject() ? param : nullptr;
}

// The upper bound is tested after the sign, because a negative index would turn into a large
// unsigned number in the cast.
const rapidjson::Value* Config::Biz(int32_t index) const {
  const rapidjson::Value* biz = FindMember(Param(), "biz");
  if (biz == nullptr || !biz->IsArray() || index < 0 ||
      static_cast<rapidjson::SizeType>(index) >= biz->Size()) {
    return nullptr;
  }
  return &(*biz)[static_cast<rapidjson::SizeType>(index)];
}

std::string Config::GetSceneKey(const qvpipe_scene_block_t& scene) const {
  OX_LOGD("scene: %d sub_scene: %d\n", scene.scene, scene.sub_scene);
  OX_LOGD("func: %d sub_func: %d\n", scene.func, scene.sub_func);
  // The function number only decides whether the tables are consulted; the lookup itself uses
  // scene and sub_scene. Zero in either field, or a pair the tables lack, ends in "general".
  if (scene.func == 0 || scene.scene == 0) return kGeneralSection;
  OX_LOGI("use scene %d and sub_scene %d\n", scene.scene, scene.sub_scene);
  const FuncNameTable& scenes = SceneSubSceneNameMap();
  auto found = scenes.find(scene.scene);
  if (found == scenes.end()) {
    OX_LOGW("cannot find key %d!\n", scene.scene);
    return kGeneralSection;
  }
  auto sub = found->second.find(scene.sub_scene);
  if (sub == found->second.end()) {
    OX_LOGW("cannot find sub_key %d!\n", scene.sub_scene);
    return kGeneralSection;
  }
  return sub->second;
}

// The section's own model_type comes first, then the one in "param", then the default. A value
// that is not a string is treated as missing, so it falls through to the next place.
std::string Config::GetModelType(const std::string& section) const {
  if (!section.empty()) {
    const rapidjson::Value* type =
        FindMember(FindMember(&document_, section.c_str()), "model_type");
    if (type != nullptr && type->IsString()) return std::string("Model") + type->GetString();
  }
  const rapidjson::Value* type = FindMember(Param(), "model_type");
  if (type != nullptr && type->IsString()) return std::string("Model") + type->GetString();
  OX_LOGW("model type is not found! use default model type %s.\n", kDefaultModelType);
  return kDefaultModelType;
}

// Unlike GetModelType there is no fallback to "param": a section without a "models" array gives an
// empty list.
std::vector<std::string> Config::GetModelFiles(const std::string& section) const {
  std::vector<std::string> files;
  const rapidjson::Value* models = FindMember(FindMember(&document_, section.c_str()), "models");
  if (models == nullptr || !models->IsArray()) return files;
  for (const rapidjson::Value& name : models->GetArray()) {
    // Entries that are not strings are dropped, so a position in the result can differ from the
    // position in the JSON array.
    if (name.IsString()) files.push_back(directory_ + "/" + name.GetString());
  }
  return files;
}

std::string Config::GetDataloaderType() const {
  const rapidjson::Value* param = Param();
  if (param == nullptr) {
    OX_LOGW("no param field in json! use default model type %s.\n", kDefaultDataloaderType);
    return kDefaultDataloaderType;
  }
  const rapidjson::Value* type = FindMember(param, "dataloader_type");
  if (type == nullptr) {
    OX_LOGW("no dataloader_type field in json! use default model type %s.\n",
            kDefaultDataloaderType);
    return kDefaultDataloaderType;
  }
  if (!type->IsString()) {
    OX_LOGW("model type is not a string! use default model type %s.\n", kDefaultDataloaderType);
    return kDefaultDataloaderType;
  }
  return std::string("Dataloader") + type->GetString();
}

// No default exists for the algorithm, unlike the loader and model types: each missing level logs
// its own error and gives an empty string, which the caller has to check.
std::string Config::GetAlgType() const {
  const rapidjson::Value* param = Param();
  if (param == nullptr) {
    OX_LOGE("no param field in json!\n");
    return "";
  }
  const rapidjson::Value* alg = FindMember(param, "alg");
  if (alg == nullptr) {
    OX_LOGE("no alg field in json!\n");
    return "";
  }
  const rapidjson::Value* type = FindMember(alg, "type");
  if (type == nullptr) {
    OX_LOGE("no alg type param in json!\n");
    return "";
  }
  if (!type->IsString()) {
    OX_LOGE("alg type is not string!\n");
    return "";
  }
  return std::string("Alg") + type->GetString();
}

const rapidjson::Value& Config::GetAlgParam() const {
  const rapidjson::Value* param = Param();
  if (param == nullptr) {
    OX_LOGE("no param field in json!\n");
    return NullValue();
  }
  const rapidjson::Value* alg = FindMember(param, "alg");
  if (alg == nullptr) {
    OX_LOGE("no alg field in json!\n");
    return NullValue();
  }
  const rapidjson::Value* alg_param = FindMember(alg, "param");
  if (alg_param == nullptr) {
    OX_LOGE("no alg param in json!\n");
    return NullValue();
  }
  // The reference points into document_, so it must not be used after the configuration is gone.
  return *alg_param;
}

std::string Config::GetMemType() const {
  const rapidjson::Value* type = FindMember(FindMember(Param(), "mem_que"), "type");
  if (type == nullptr || !type->IsString()) return "";
  return std::string("Mem") + type->GetString();
}

// "mem_que" is a direct member of "param", and adding members there can move the existing ones.
// Fetch this reference again after MergeModelParams.
const rapidjson::Value& Config::GetMemParam() const {
  const rapidjson::Value* mem = FindMember(Param(), "mem_que");
  return mem == nullptr ? NullValue() : *mem;
}

// Counts array entries whether or not they are well formed. Indices 0 to count - 1 are valid for
// GetBizType and GetBizParam, but an entry without a string type still gives an empty name.
int32_t Config::GetBizCount() const {
  const rapidjson::Value* biz = FindMember(Param(), "biz");
  if (biz == nullptr || !biz->IsArray()) return 0;
  return static_cast<int32_t>(biz->Size());
}

std::string Config::GetBizType(int32_t index) const {
  const rapidjson::Value* type = FindMember(Biz(index), "type");
  if (type == nullptr || !type->IsString()) return "";
  return std::string("Biz") + type->GetString();
}

const rapidjson::Value& Config::GetBizParam(int32_t index) const {
  const rapidjson::Value* param = FindMember(Biz(index), "param");
  return param == nullptr ? NullValue() : *param;
}

// Returns -1 only for empty text. Text that does not parse, or is not an object, changes nothing
// in the configuration and still returns 0.
int32_t Config::MergeModelParams(const std::string& text) {
  if (text.empty()) return -1;
  if (!qv_json::ParseText(&model_param_document_, text.c_str(), text.size()) ||
      !model_param_document_.IsObject())
    return 0;
  // A file that did not parse stays empty: its operator fails for want of
  // an algorithm, whatever the model offers.
  if (!document_.IsObject()) return 0;
  auto& allocator = document_.GetAllocator();
  // The member must exist before the lookup below, since RapidJSON's operator[] asserts on a
  // missing name.
  if (!document_.HasMember("param")) {
    document_.AddMember("param", rapidjson::Value(rapidjson::kObjectType), allocator);
  }
  rapidjson::Value& param = document_["param"];
  if (!param.IsObject()) return 0;
  // The model document allocates from the configuration's own pool: the
  // members moved here live exactly as long as the configuration.
  for (auto& member : model_param_document_.GetObject()) {
    // The configuration file wins over the model. With {"a":1} in "param" and {"a":2,"b":3} from
    // the model, the result is a = 1 and b = 3. Only top-level names are compared: nested objects
    // are not merged.
    if (param.HasMember(member.name)) continue;
    // AddMember moves name and value without a deep copy, leaving nulls behind in the model
    // document, so that document must not be read for them afterwards.
    param.AddMember(member.name, member.value, allocator);
  }
  return 0;
}
