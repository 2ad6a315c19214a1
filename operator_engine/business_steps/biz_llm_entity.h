// Entity extraction around a language model: BizLLMENTIREOBJ wraps the
// user's text in the extraction instruction and turns the answer lines
// "name:attr,attr" into a JSON object of attribute lists; BizLLMENTIREWENSOUTU
// turns such an object into the result document with attribute sentences.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "business_steps/biz_base.h"

class BizLLMENTIREOBJ : public BizBASE {
 public:
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // The "endpoint" of the last request; emptied at every PreProcess.
  std::string endpoint;
  // Name -> attributes: the answer of the last entry handled.
  std::unordered_map<std::string, std::vector<std::string>> answer_map;
};

class BizLLMENTIREWENSOUTU : public BizBASE {
 public:
  // Rewrites the first answer of every entry (each its own request, of
  // whichever input) into the result document. 0; -1 when an answer is no
  // JSON (its two Error lines; the other entries are rewritten still).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 private:
  int32_t Rewrite(item_alg_t& entry);
};
