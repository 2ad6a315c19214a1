#include "algorithms/alg_params.h"

#include <cfloat>
#include <cmath>

#include "engine/ox_log.h"

namespace {

// The member `key` of `params`, or null. A value that is no object has no
// members (looking one up in it would stop the process).
const rapidjson::Value* FindParamMember(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject() || key == nullptr) return nullptr;
  const auto found = params.FindMember(key);
  return found == params.MemberEnd() ? nullptr : &found->value;
}

// Reports a missing key; false.
bool ParamMissing(const char* key, ParamLog log) {
  if (log == ParamLog::kLogged) OX_LOGW("node name %s not found!\n", key);
  return false;
}

// The quiet form's report of a key of the wrong type; false.
bool ParamInvalid(const char* key) {
  OX_LOGE("Invalid %s format!\n", key);
  return false;
}

}  // namespace

bool ReadParamFloat(const rapidjson::Value& params, const char* key, float* value, ParamLog log) {
  const rapidjson::Value* member = FindParamMember(params, key);
  // Integer literals parse as integers, real ones (fraction or exponent)
  // as doubles; only the latter are floats.
  const bool typed = member != nullptr && member->IsDouble() &&
                     std::fabs(member->GetDouble()) <= static_cast<double>(FLT_MAX);
  if (member == nullptr) return ParamMissing(key, log);
  if (!typed) {
    if (log == ParamLog::kQuiet) return ParamInvalid(key);
    OX_LOGE("node name %s is not a float!\n", key);
    return false;
  }
  *value = static_cast<float>(member->GetDouble());
  if (log == ParamLog::kLogged) OX_LOGI("param %s : %f\n", key, static_cast<double>(*value));
  return true;
}

bool ReadParamInt(const rapidjson::Value& params, const char* key, int32_t* value, ParamLog log) {
  const rapidjson::Value* member = FindParamMember(params, key);
  const bool typed = member != nullptr && member->IsInt();
  if (member == nullptr) return ParamMissing(key, log);
  if (!typed) {
    if (log == ParamLog::kQuiet) return ParamInvalid(key);
    OX_LOGE("node name %s is not a int!\n", key);
    return false;
  }
  *value = member->GetInt();
  if (log == ParamLog::kLogged) OX_LOGI("param %s : %d\n", key, *value);
  return true;
}

bool ReadParamString(const rapidjson::Value& params, const char* key, std::string* value,
                     ParamLog log) {
  const rapidjson::Value* member = FindParamMember(params, key);
  const bool typed = member != nullptr && member->IsString();
  if (member == nullptr) return ParamMissing(key, log);
  if (!typed) {
    if (log == ParamLog::kQuiet) return ParamInvalid(key);
    OX_LOGE("node name %s is not a string!\n", key);
    return false;
  }
  value->assign(member->GetString(), member->GetStringLength());
  if (log == ParamLog::kLogged) OX_LOGI("param %s: %s\n", key, value->c_str());
  return true;
}
