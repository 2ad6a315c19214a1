// Reading the "alg_params" keys of an X-ray filter's configuration.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

#include "alg_params.h"
#include "qv_json_reader.h"

namespace subfunc_xray {

// The "alg_params" object of the document, or null.
inline const rapidjson::Value* XrayAlgParams(const rapidjson::Document& document) {
  if (!document.IsObject()) return nullptr;
  const auto params = document.FindMember("alg_params");
  if (params == document.MemberEnd() || !params->value.IsObject()) return nullptr;
  return &params->value;
}

// Each reader leaves `value` as it is when the key is absent or of another
// type; a number of another type is refused with the line naming it
// (alg_params.h).
inline void ReadXrayParam(const rapidjson::Value* params, const char* key, float* value) {
  if (params != nullptr) TakeAlgParamFloat(*params, key, value);
}

inline void ReadXrayParam(const rapidjson::Value* params, const char* key, int32_t* value) {
  if (params != nullptr) TakeAlgParamAnyInt(*params, key, value);
}

inline void ReadXrayParam(const rapidjson::Value* params, const char* key, std::string* value) {
  if (params != nullptr) qv_json::ReadString(*params, key, value);
}

}  // namespace subfunc_xray
