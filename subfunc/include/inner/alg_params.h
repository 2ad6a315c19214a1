// Reading a sub-function's configuration text: the JSON document, its
// object "alg_params" and its members by the rule of FuncBase::ReadConfig.
#pragma once

#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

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

// The one reader of numeric members: a member of "alg_params" holding one
// number is read through the functions below (the board writing keeps its
// own typed reader, whose warnings name the member too), so each refusal
// (a wrong type, a number past its type or outside its range) leaves the
// value as it was and, but for members refused together, logs one error
// line that names the member and says what is taken and what is kept.

// The integer member `key` of `params` into `*value` when it lies in
// lo..hi and is lo plus a multiple of `step` (kTaken). kAbsent without the
// member; kRefused for another type, a number that is no int32, or one
// outside the rule. `*value` changes only when taken. Logs nothing: for
// members refused together.
inline AlgParamRead ReadAlgParamInt(const rapidjson::Value& params, const char* key, int32_t lo,
                                    int32_t hi, int32_t* value, int32_t step = 1) {
  if (qv_json::FindMember(params, key) == nullptr) return AlgParamRead::kAbsent;
  int32_t read = 0;
  if (!qv_json::ReadInt32(params, key, &read) || read < lo || read > hi ||
      (int64_t{read} - lo) % step != 0) {
    return AlgParamRead::kRefused;
  }
  *value = read;
  return AlgParamRead::kTaken;
}

// ReadAlgParamInt with the refusal logged (error): "[ReadConfig] %s must
// be an integer from %d to %d, keeping %d\n", with " in steps of %d"
// after the range for a step above 1, and "[ReadConfig] %s must be an
// integer, keeping %d\n" for the whole int32 range. False only when
// refused.
inline bool TakeAlgParamInt(const rapidjson::Value& params, const char* key, int32_t lo, int32_t hi,
                            int32_t* value, int32_t step = 1) {
  if (ReadAlgParamInt(params, key, lo, hi, value, step) != AlgParamRead::kRefused) return true;
  if (lo == INT32_MIN && hi == INT32_MAX && step == 1) {
    OCR_FUNC_LOGE("[%s] %s must be an integer, keeping %d\n", "ReadConfig", key, *value);
  } else if (step == 1) {
    OCR_FUNC_LOGE("[%s] %s must be an integer from %d to %d, keeping %d\n", "ReadConfig", key, lo,
                  hi, *value);
  } else {
    OCR_FUNC_LOGE("[%s] %s must be an integer from %d to %d in steps of %d, keeping %d\n",
                  "ReadConfig", key, lo, hi, step, *value);
  }
  return false;
}

// TakeAlgParamInt over the whole int32 range (switches, versions, modes
// that other checks judge).
inline bool TakeAlgParamAnyInt(const rapidjson::Value& params, const char* key, int32_t* value) {
  return TakeAlgParamInt(params, key, INT32_MIN, INT32_MAX, value);
}

// The number member `key` of `params` into `*value` (float or double) when
// it lies strictly between lo and hi; otherwise as TakeAlgParamInt, with
// the line "[ReadConfig] %s must be a number above %g and below %g,
// keeping %g\n", or "[ReadConfig] %s must be a number, keeping %g\n"
// when both bounds are infinite. A number past the target's range is
// refused like one outside (lo, hi).
template <typename Number>
bool TakeAlgParamNumberBetween(const rapidjson::Value& params, const char* key, Number lo,
                               Number hi, Number* value) {
  static_assert(std::is_same<Number, float>::value || std::is_same<Number, double>::value,
                "float or double members");
  if (qv_json::FindMember(params, key) == nullptr) return true;
  Number read = 0;
  bool typed = false;
  if constexpr (std::is_same<Number, float>::value) {
    typed = qv_json::ReadFloat(params, key, &read);
  } else {
    typed = qv_json::ReadDouble(params, key, &read);
  }
  if (typed && read > lo && read < hi) {
    *value = read;
    return true;
  }
  if (std::isinf(lo) && std::isinf(hi)) {
    OCR_FUNC_LOGE("[%s] %s must be a number, keeping %g\n", "ReadConfig", key,
                  static_cast<double>(*value));
  } else {
    OCR_FUNC_LOGE("[%s] %s must be a number above %g and below %g, keeping %g\n", "ReadConfig", key,
                  static_cast<double>(lo), static_cast<double>(hi), static_cast<double>(*value));
  }
  return false;
}

inline bool TakeAlgParamFloatBetween(const rapidjson::Value& params, const char* key, float lo,
                                     float hi, float* value) {
  return TakeAlgParamNumberBetween(params, key, lo, hi, value);
}

// Any number within float range.
inline bool TakeAlgParamFloat(const rapidjson::Value& params, const char* key, float* value) {
  const float infinity = std::numeric_limits<float>::infinity();
  return TakeAlgParamNumberBetween(params, key, -infinity, infinity, value);
}
