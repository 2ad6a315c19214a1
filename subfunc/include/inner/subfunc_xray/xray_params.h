// Reading the "alg_params" keys of an X-ray filter's configuration.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace subfunc_xray {

// The "alg_params" object of the document, or null.
inline const rapidjson::Value* XrayAlgParams(const rapidjson::Document& document) {
  if (!document.IsObject()) return nullptr;
  const auto params = document.FindMember("alg_params");
  if (params == document.MemberEnd() || !params->value.IsObject()) return nullptr;
  return &params->value;
}

// Each reader leaves `value` as it is when the key is absent or of another
// type.
inline void ReadXrayParam(const rapidjson::Value* params, const char* key, float* value) {
  if (params == nullptr) return;
  const auto found = params->FindMember(key);
  if (found != params->MemberEnd() && found->value.IsNumber()) *value = found->value.GetFloat();
}

inline void ReadXrayParam(const rapidjson::Value* params, const char* key, int32_t* value) {
  if (params == nullptr) return;
  const auto found = params->FindMember(key);
  if (found != params->MemberEnd() && found->value.IsInt()) *value = found->value.GetInt();
}

inline void ReadXrayParam(const rapidjson::Value* params, const char* key, std::string* value) {
  if (params == nullptr) return;
  const auto found = params->FindMember(key);
  if (found != params->MemberEnd() && found->value.IsString()) {
    value->assign(found->value.GetString(), found->value.GetStringLength());
  }
}

}  // namespace subfunc_xray
