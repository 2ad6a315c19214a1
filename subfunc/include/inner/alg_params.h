// Reading a sub-function's configuration text: the JSON document and its
// object "alg_params".
#pragma once

#include <rapidjson/document.h>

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
