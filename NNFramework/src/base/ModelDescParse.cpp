// The model description: the version and configuration JSON sections of a
// loaded container become the engine-version map and one node definition
// per configured node; and the runtime's own version check.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/ModelParser.h"
#include "core/NodeDef.h"
#include "qv_json_reader.h"
#include "qvivs_sdk_version.h"
#include "sgmnn_dump_name.h"
#include "utils/Settings.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace model_desc_detail {

constexpr int kCfgMajor = 1;
constexpr int kCfgMaxMinor = 44;

// Pieces between delimiters, empty ones kept; a trailing delimiter adds none.
std::vector<std::string> split_keep_empty(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The section's text length up to its zero byte; -1 when it has none.
int64_t text_length(const SectionBuffer& section) {
  // The search is bounded by the section size, so text without a closing zero gives -1 instead of
  // running past the block.
  const void* end = std::memchr(section.data, '\0', static_cast<size_t>(section.size));
  return end == nullptr ? -1 : static_cast<const uint8_t*>(end) - section.data;
}

bool write_file(const std::string& path, const void* data, size_t size) {
  FILE* fp = std::fopen(path.c_str(), "wb+");
  if (fp == nullptr) return false;
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  return true;
}

std::string dump_file_name(const char* format, const std::string& dir) {
  // snprintf cuts a longer path to 127 characters plus the zero, so the result is terminated
  // whatever the length of the folder name.
  char path[128];
  std::snprintf(path, sizeof(path), format, dir.c_str());
  return path;
}

const char kSettingsFrame[] =
    "#####################################################################";

}  // namespace model_desc_detail

using namespace model_desc_detail;

// Accepts a major equal to kCfgMajor and a minor up to kCfgMaxMinor: "1.44.7" passes, "1.45.0" and
// "2.0.0" fail. The third piece has to exist but its value is not looked at, so "1.2" fails for
// its two pieces. Text that is not a number reads as 0 through strtol.
int QVModelParser::check_cfg_version(const std::string& text) {
  const std::vector<std::string> pieces = split_keep_empty(text, '.');
  if (pieces.size() < 3) {
    NNX_LOGE("cfg version format error. must major.minor.patch \n");
    return -1;
  }
  const int major = static_cast<int>(std::strtol(pieces[0].c_str(), nullptr, 10));
  const int minor = static_cast<int>(std::strtol(pieces[1].c_str(), nullptr, 10));
  if (major != kCfgMajor) {
    NNX_LOGE("Error: cfg major not match. in model cfg major : %d, in nnx major : %d\n", major,
             kCfgMajor);
    return -1;
  }
  if (minor > kCfgMaxMinor) {
    NNX_LOGE("Error: cfg minor version is too high. in model cfg minor: %d, in nnx minor: %d\n",
             minor, kCfgMaxMinor);
    return -1;
  }
  return 0;
}

// Picks the definition class by an exact, case-sensitive type name and returns a new object that
// the caller must delete, or null for an unknown name. Five types share CRegisterNodeDef and take
// the registration map. An inference definition is handed the loaded engines and the engine
// versions, which is why parse() goes through the version sections before the configuration
// sections.
INodeDef* QVModelParser::CreatNodeDef(const std::string& type, const rapidjson::Value& node,
                                      const RegisterNodeMap& register_map) {
  if (type == "TopN" || type == "Register" || type == "RoiAlign" || type == "Proposal" ||
      type == "Algutils") {
    return new CRegisterNodeDef(node, register_map);
  }
  if (type == "ToolConfig") return new CCnnProfileNodeDef(node);
  if (type == "Preproc") return new CPreprocNodeDef(node);
  if (type == "Inference") return new CInferenceNodeDef(node, cnn_sections_, engine_versions_);
  if (type == "Yolo") return new CYoloPostNodeDef(node);
  if (type == "Constants") return new CConstantsNodeDef(node);
  if (type == "Resize") return new CResizeNodeDef(node);
  if (type == "Convert") return new CConvertNodeDef(node);
  if (type == "Mean") return new CMeanNodeDef(node);
  if (type == "Norm") return new CNormNodeDef(node);
  if (type == "Split") return new CSplitNodeDef(node);
  if (type == "Permute") return new CPermuteNodeDef(node);
  if (type == "Flatten") return new CFlattenNodeDef(node);
  if (type == "STN") return new CSTNNodeDef(node);
  if (type == "ResultTransform") return new CResultTransformNodeDef(node);
  if (type == "Transpose") return new CTransposeNodeDef(node);
  if (type == "Custom") return new CCustomNodeDef(node);
  if (type == "VLFusionHead") return new CVLFusionHeadNodeDef(node);
  NNX_LOGE("this nodetype %s is no support now\n", type.c_str());
  return nullptr;
}

int QVModelParser::dump_sections() {
  const std::string dir = get_dump_path();
  for (const SectionBuffer& section : version_sections_) {
    const std::string path = dump_file_name("%s/model_version.json", dir);
    // The last byte of the section, where the text's closing zero is expected, is left out of the
    // file. The subtraction cannot go below zero because the header check refuses sizes under 1.
    if (!write_file(path, section.data, static_cast<size_t>(section.size - 1))) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "open file fail\n");
      return -1;
    }
  }
  for (const SectionBuffer& section : config_sections_) {
    const std::string path = dump_file_name("%s/net_config.json", dir);
    if (!write_file(path, section.data, static_cast<size_t>(section.size - 1))) {
      std::printf("open file fail\n");
      return -1;
    }
  }
  for (const CnnSection& cnn : cnn_sections_) {
    // The node name comes from the model: it must not lead out of the folder.
    const std::string name = sgmnn_dump_name_part(cnn.node_name().c_str());
    char path[128];
    std::snprintf(path, sizeof(path), "%s/model_%s_%llu.bin", dir.c_str(), name.c_str(),
                  static_cast<unsigned long long>(cnn.engine_size));
    // The narrowing loses nothing: allocAndReadFile refuses regions above 0xFFFFFFFF bytes, so a
    // loaded engine's size fits in 32 bits.
    if (!write_file(path, cnn.engine_data, static_cast<uint32_t>(cnn.engine_size))) {
      std::printf("open file fail\n");
      return -1;
    }
  }
  return 0;
}

// Fills cfg_version_ and engine_versions_ from one version section. Returns -1 for text that
// cannot be parsed, a root that is not an object, a refused configuration version or a malformed
// engine list. A missing key is logged and tolerated.
int QVModelParser::parse_version(const SectionBuffer& section) {
  const int64_t length = text_length(section);
  if (length < 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "in Model Version.json has no end of text\n");
    return -1;
  }
  // The document lives in a member instead of on the stack, so it remains after this call returns.
  version_documents_.emplace_back();
  rapidjson::Document& document = version_documents_.back();
  qv_json::ParseError error;
  if (!qv_json::ParseText(&document, reinterpret_cast<const char*>(section.data),
                          static_cast<size_t>(length), &error)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "in Model Version.json Parser error : %d\n",
                     static_cast<int>(error.code));
    return -1;
  }
  if (!document.IsObject()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "in Model Version.json root is not an object\n");
    return -1;
  }
  auto cfg = document.FindMember("version_cfg_file");
  if (cfg != document.MemberEnd() && cfg->value.IsString()) {
    cfg_version_ = cfg->value.GetString();
    // An unsuitable version stops the whole parse here, before a node definition is created from a
    // configuration this runtime does not accept.
    if (check_cfg_version(cfg_version_) != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "Cfg Version check fail\n");
      return -1;
    }
  } else {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "Warror: Have no 'version_cfg_file' key \n");
  }
  auto engines = document.FindMember("version_engines");
  // Without the key the engine map stays as it was and the section still counts as parsed.
  if (engines == document.MemberEnd()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "Warror: Have no 'version_engines' key \n");
    return 0;
  }
  // Size() and indexing are valid for arrays only, so the loop is skipped for another kind of
  // value, which is then refused after it.
  const bool is_array = engines->value.IsArray();
  for (rapidjson::SizeType i = 0; is_array && i < engines->value.Size(); ++i) {
    const rapidjson::Value& entry = engines->value[i];
    // An entry must split into exactly two pieces. "abc:1.2" gives "abc" and "1.2"; "abc:" gives
    // one piece because a trailing delimiter adds none, and "a:b:c" gives three, so both are
    // refused. An entry that is not a string gives no pieces and fails the same test.
    const std::vector<std::string> pieces =
        entry.IsString() ? split_keep_empty(entry.GetString(), ':') : std::vector<std::string>();
    if (pieces.size() != 2) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse",
                       "Warror: 'version_engines' value error, have no version \n");
      return -1;
    }
    // A name that appears again replaces the version stored earlier.
    engine_versions_[pieces[0]] = pieces[1];
  }
  if (!is_array) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse",
                     "Warror: 'version_engines' value error, have no version \n");
    return -1;
  }
  return 0;
}

// Appends one definition per element of the root array, in array order, and records its name. On
// failure the definitions appended so far stay in `defs`, so the caller has to release them in
// that case too.
int QVModelParser::parse_config(const SectionBuffer& section, std::vector<INodeDef*>& defs,
                                const RegisterNodeMap& register_map) {
  const int64_t length = text_length(section);
  if (length < 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "in Model Config.json has no end of text\n");
    return -1;
  }
  // Kept in a member because the node definitions are constructed from values inside this
  // document.
  config_documents_.emplace_back();
  rapidjson::Document& document = config_documents_.back();
  qv_json::ParseError error;
  if (!qv_json::ParseText(&document, reinterpret_cast<const char*>(section.data),
                          static_cast<size_t>(length), &error)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "in Model Config.json Parser error :%d, size:%lld\n",
                     static_cast<int>(error.code), static_cast<long long>(section.size));
    return -1;
  }
  if (!document.IsArray()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "in Model Config.json root is not an array\n");
    return -1;
  }
  for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
    const rapidjson::Value& node = document[i];
    const rapidjson::Value* type = qv_json::FindMember(node, "type");
    const bool has_type = type != nullptr && type->IsString();
    if (AlgBaseFunc_LogEnabled(NNX_LOG_MODULE, ALG_LOG_INFO)) {
      NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "parse", "IN ModeParser parse: %s \n",
                       has_type ? type->GetString() : "");
    }
    if (!has_type) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "in Model Config.json have no type, node id:%d\n",
                       static_cast<int>(i));
      return -1;
    }
    INodeDef* def = CreatNodeDef(type->GetString(), node, register_map);
    if (def == nullptr) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "creat NodeDef fail");
      return -1;
    }
    // A constructor has no return value, so a definition reports a bad node through a negative
    // m_error_code. It is not in `defs` yet and must be deleted here.
    if (def->m_error_code < 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "creat NodeDef fail m_error_code:%d",
                       def->m_error_code);
      delete def;
      return -1;
    }
    // Appended before the name is checked, so a node without a name leaves its definition in the
    // caller's list and not without an owner.
    defs.push_back(def);
    auto name = node.FindMember("name");
    if (name == node.MemberEnd() || !name->value.IsString()) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "parse", "in Model Cofig.json have no name, node id:%d\n",
                       static_cast<int>(i));
      return -1;
    }
    node_names_.push_back(name->value.GetString());
    node_map_.emplace(name->value.GetString(), def);
  }
  return 0;
}

// Turns the sections loaded by create() into definitions. A failed load is answered with its own
// status code before any section is touched. The first section that fails ends the work with -1.
int QVModelParser::parse(std::vector<INodeDef*>& defs, const RegisterNodeMap& register_map) {
  if (load_status_ != 0) {
    NNX_LOGE("load model fail : %d\n", load_status_);
    return load_status_;
  }
  if (get_env_switch() != 0) {
    std::printf("\n\n\n%s\n", kSettingsFrame);
    print_all_settings();
    std::printf("%s\n\n\n", kSettingsFrame);
  }
  // The dump comes before the parsing, so sections whose JSON turns out to be malformed are still
  // written out for inspection.
  if (get_graph_dump_model_switch() > 0 && dump_sections() != 0) return -1;
  for (const SectionBuffer& section : version_sections_) {
    if (parse_version(section) != 0) return -1;
  }
  for (const SectionBuffer& section : config_sections_) {
    if (parse_config(section, defs, register_map) != 0) return -1;
  }
  return 0;
}

// Gives the combined version text and the status of the dependency check. `version` may be null
// when only the status matters. The text belongs to a static object, so the caller must not free
// it, and the pointer stays usable while the process runs.
int check_framework_version(const char** version) {
  struct Result {
    std::string text;
    int status;
  };
  // A static local is initialised once even when several threads arrive together, so the check
  // runs on the first call and later calls reuse its result.
  static const Result result = [] {
    // The pair of nulls ends the table, as no element count is passed along with it.
    static const qvivs_version_dep_s kDependencies[] = {
        {"[alg_basefunc] V1.0.0.1466784", AlgBaseFunc_GetVersion},
        {"[qvivs_utils] V2.0.0.398040", QVIVS_SDK_GetVersion},
        {nullptr, nullptr},
    };
    Result built;
    built.status = QVIVS_SDK_Version_Build("[qvnnx] V2.2.0.1466790", kDependencies, &built.text);
    return built;
  }();
  if (version != nullptr) *version = result.text.c_str();
  return result.status;
}

}  // namespace NNX
}  // namespace QVOP
