// Zero-shot answers around a language model: BizZSPARSE gathers the
// answers of a multi-question run (one per chat request) into
// {"objects":[{"category","attributes","function","quantity"}...],
// "version":"0.0.1"}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"
#include "rapidjson/document.h"

// The lines "category:value,value" of `answer` as the compact text of a JSON
// array of {"category","attributes"} objects, one per non-empty line (one
// carriage return at a line end dropped; values trimmed of spaces and tabs,
// empty ones dropped; the category untrimmed).
std::string LinesToObjectsText(const std::string& answer);
// Appends to the "objects" array of `result` a copy of every object that
// `text` holds: the elements of an array that are objects, or a single
// object. Other elements and other texts are logged as Warnings.
void MergeObjects(rapidjson::Document* result, const std::string& text);
// Gives every object of the "objects" array of `result` a "function" and a
// "quantity" member where it has none, in that order.
void FillFunctionQuantity(rapidjson::Document* result, const std::string& function,
                          const std::string& quantity);

class BizZSPARSE : public BizBASE {
 public:
  // Per entry, the answers (in the key order of the chats of the record's
  // ChatRequests) as the result document chosen by the "endpoint" of its
  // request text. -1 at once when an entry's answers do not pair with its
  // chats; 0 otherwise.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};
