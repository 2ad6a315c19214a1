// Reading a sub-function's configuration text: the JSON document, its
// object "alg_params" and its members by the rule of FuncBase::ReadConfig.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

#include "ocr_func.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"

// Parses `config` into `document` (depth-bounded, see qv_json). 0 with `*params` at the root's
// object "alg_params", or null when the root is no object or has none; -12003 after the error line
// " parse json %s error\n" when the text is not JSON.
inline int ParseAlgParams(const std::string& config, rapidjson::Document* document,
                          const rapidjson::Value** params) {
  *params = nullptr;
  if (!qv_json::ParseText(document, config.data(), config.size())) {
    OCR_FUNC_LOGE(" parse json %s error\n", config.c_str());
    return kOcrFuncConfigParseError;
  }
  if (!document->IsObject()) return 0;
  const auto member = document->FindMember("alg_params");
  if (member != document->MemberEnd() && member->value.IsObject()) *params = &member->value;
  return 0;
}

// How a member of "alg_params" was read.
enum class AlgParamRead { kAbsent, kTaken, kRefused };

// The integer member `key` of `params` into `*value` when it lies in
// lo..hi (kTaken). kAbsent without the member; kRefused for another type,
// a number that is no int32, or one outside lo..hi. `*value` changes only
// when taken. Logs nothing: for members refused together.
inline AlgParamRead ReadAlgParamInt(const rapidjson::Value& params, const char* key, int32_t lo,
                                    int32_t hi, int32_t* value) {
  if (qv_json::FindMember(params, key) == nullptr) return AlgParamRead::kAbsent;
  int32_t read = 0;
  if (!qv_json::ReadInt32(params, key, &read) || read < lo || read > hi)
    return AlgParamRead::kRefused;
  *value = read;
  return AlgParamRead::kTaken;
}

// ReadAlgParamInt with the refusal logged: "[ReadConfig] %s must be an
// integer from %d to %d, keeping %d\n" (error, with the kept value). False
// only when refused.
inline bool TakeAlgParamInt(const rapidjson::Value& params, const char* key, int32_t lo, int32_t hi,
                            int32_t* value) {
  if (ReadAlgParamInt(params, key, lo, hi, value) != AlgParamRead::kRefused) return true;
  OCR_FUNC_LOGE("[%s] %s must be an integer from %d to %d, keeping %d\n", "ReadConfig", key, lo, hi,
                *value);
  return false;
}

// The number member `key` of `params` into `*value` when it lies strictly
// between lo and hi; otherwise as TakeAlgParamInt, with the line
// "[ReadConfig] %s must be a number above %g and below %g, keeping %g\n".
// A number past float range is refused like one outside (lo, hi).
inline bool TakeAlgParamFloatBetween(const rapidjson::Value& params, const char* key, float lo,
                                     float hi, float* value) {
  if (qv_json::FindMember(params, key) == nullptr) return true;
  float read = 0.0f;
  if (qv_json::ReadFloat(params, key, &read) && read > lo && read < hi) {
    *value = read;
    return true;
  }
  OCR_FUNC_LOGE("[%s] %s must be a number above %g and below %g, keeping %g\n", "ReadConfig", key,
                static_cast<double>(lo), static_cast<double>(hi), static_cast<double>(*value));
  return false;
}

// A member read as an int32 with no range of its own (switches, versions):
// its value, or 0 (their default) when absent or of another type.
inline int32_t AlgParamIntOrZero(const rapidjson::Value& params, const char* key) {
  int32_t value = 0;
  qv_json::ReadInt32(params, key, &value);
  return value;
}
