// Translation around a language model: BizLLMTRANSLATE turns the request in
// the record's shared text into a translation prompt, and the model's
// answer into {"translated":...,"version":"0.0.1"}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"

// `format` with the first "{{lan_src}}", then the first "{{lan_dst}}", then
// the first "{{query}}" replaced; a missing placeholder is skipped. Logs the
// result at Debug.
std::string FormatTranslatePrompt(const std::string& format, const std::string& lan_src,
                                  const std::string& lan_dst, const std::string& query);

class BizLLMTRANSLATE : public BizBASE {
 public:
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // Of the last request, all emptied at every PreProcess: its "endpoint",
  // its lower-cased language codes, and its query (the prompt once built).
  std::string endpoint;
  std::string lan_src;
  std::string lan_dst;
  std::string query;
};
