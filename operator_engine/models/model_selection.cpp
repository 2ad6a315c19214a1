/*
 * Picks one path out of a list and passes it to ModelSINGLE::Load as a list of one, after which
 * the base class does everything else. ModelBATCH decides by a number in the path, ModelMULTI by a
 * JSON file next to the first path. If nothing matches, no network is opened and a negative code
 * is returned.
 */
#include "models/model_selection.h"

#include <fstream>
#include <iterator>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qv_json_reader.h"
#include "rapidjson/document.h"

REGISTER_OPERATOR_CLASS(ModelBASE, ModelBATCH);
REGISTER_OPERATOR_CLASS(ModelBASE, ModelMULTI);

namespace {

// The decimal number at the start of `text`: an optional sign, then digits
// up to the first other character; 0 without digits. Saturates instead of
// overflowing.
int64_t LeadingNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // Steps past a sign of either kind, but only '-' sets the flag.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once value reaches 2^40 further digits are skipped. The result stays far above any 32-bit
    // batch size, so an overlong number cannot match by wrapping.
    if (value < (int64_t{1} << 40)) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

int32_t ModelBATCH::Load(const std::vector<std::string>& files,
                         const qvop_nnx_platform_config_t* config) {
  const int32_t batch = config != nullptr ? config->batch_size : 0;
  for (const std::string& path : files) {
    // For "/m/det-v2-8.nnx" the last dash precedes "8", which gives batch size 8; "-8b.nnx" gives
    // 8 as well.
    const size_t dash = path.rfind('-');
    if (dash == std::string::npos) continue;
    const size_t dot = path.find('.', dash + 1);
    // A distance below 2 means nothing stands between dash and dot, as in "net-.nnx".
    if (dot == std::string::npos || dot - dash < 2) continue;
    if (LeadingNumber(path.substr(dash + 1, dot - dash - 1)) == batch) {
      return ModelSINGLE::Load({path}, config);
    }
  }
  OX_LOGE("Can not find model with batch size %d\n", batch);
  for (const std::string& path : files) OX_LOGE("only have model %s\n", path.c_str());
  return -1;
}

int32_t ModelMULTI::Load(const std::vector<std::string>& files,
                         const qvop_nnx_platform_config_t* config) {
  if (files.size() <= 1) return ModelSINGLE::Load(std::vector<std::string>(files), config);
  const std::string& first = files.front();
  const size_t slash = first.rfind('/');
  const std::string dir = slash == std::string::npos ? first : first.substr(0, slash);
  const std::string selection = dir + "/model_name_cfg.json";
  std::ifstream in(selection, std::ios::binary);
  if (!in) {
    OX_LOGE("can not open model_name_cfg.json config file %s!\n", selection.c_str());
    return -2;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rapidjson::Document doc;
  const bool parsed = qv_json::ParseText(&doc, text.c_str(), text.size());
  std::string wanted;
  // The order matters: HasMember needs an object, and GetString needs a string value.
  if (parsed && doc.IsObject() && doc.HasMember("model_name") && doc["model_name"].IsString()) {
    wanted =
        dir + "/" + std::string(doc["model_name"].GetString(), doc["model_name"].GetStringLength());
  } else {
    OX_LOGE("no model_name field in model_name_cfg.json!\n");
  }
  for (const std::string& path : files) {
    // Compares whole paths exactly: "b.nnx" beside "/m/a.nnx" becomes "/m/b.nnx" and must be
    // listed in that spelling. Without a usable field wanted stays empty and the search ends in
    // -2.
    if (path == wanted) return ModelSINGLE::Load({path}, config);
  }
  OX_LOGE("there is no model %s!\n", wanted.c_str());
  return -2;
}
