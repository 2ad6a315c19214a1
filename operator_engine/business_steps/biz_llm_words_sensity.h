// Sensitive-word categories around a language model: BizWORDSSENSITY turns
// every record's text into one chat request that lists the host's block
// (or else allow) categories, and the model's answer into
// {"blocklist":[...],"allowlist":[...]}.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"
#include "control_actions/control_action_sensity_words.h"
#include "rapidjson/document.h"

// "[", `words` joined by ", ", "]".
std::string MakeCategoryList(const std::vector<std::string>& words);
// {"blocklist":[],"allowlist":[]} into `document`.
void MakeSensityResult(rapidjson::Document* document);

class BizWORDSSENSITY : public BizBASE {
 public:
  // "use_llm" (int, logged); always 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Per record: puts ChatRequests (one chat, or none without words or with
  // use_llm other than 1; the text as the request) in place of the text in
  // custom_data; the record's src_object is left as it is. Always 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Per entry: the answer as the result document; clears the entry's
  // src_object. Always 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // 1 sends the request; any other value stores an empty map.
  int32_t use_llm = 0;
  // The word filter of control kind 1054 of the last record PreProcess
  // read; null when the host never set one. Owned by the control panel.
  const SensitiveWordFilter* sensity_words = nullptr;
};
