// The language-model algorithms: the model lives in the runner, and these
// only hand text in and take text or vectors out. AlgLLM passes every
// item's text through control calls and takes the runner's result strings;
// AlgLLMTEXT sends one item's text as the model's string input and reads the
// answer back through a control call; AlgLLMBGEM3 lets the runner tokenise
// one text, feeds the ids and the mask to the model and keeps the output
// "dense_vecs" as feature maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/alg_result_objects.h"

class AlgLLM : public AlgBASE {
 public:
  // Control kind 1 without a payload, then kind 2 with a token record per
  // item carrying its note. 0; the calls' results are not looked at.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // An empty text result in every entry; the first answer of the runner's
  // result strings in the first. 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};

class AlgLLMTEXT : public AlgBASE {
 public:
  // The answer buffer handed to control kind 2.
  static constexpr size_t kAnswerBytes = 1024;

  // The first item's text (a string in its custom_data) as the string input
  // of the model's first input name; other items are left out with a
  // Warning. The input's result; -1 when the first item has no text or the
  // model no input name.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // The answer of control kind 2 (at most kAnswerBytes bytes, up to the
  // first zero) as the first entry's text result. The control's result;
  // no result object when it fails.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // PreProcess, Run, PostProcess; the first failing step's code with its
  // Error line.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
};

class AlgLLMBGEM3 : public AlgLLMTEXT {
 public:
  // Control kind 1 tokenises the first item's text; its ids and mask go to
  // "input_ids" and "attention_mask" as one row each. 0; -1 when the first
  // item has no text.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // An empty class result in every entry; the rows of "dense_vecs" as
  // feature maps of their entries. 0 also without that output; -1 for a
  // wrong type, an unreadable range or rows that are not the batch from row
  // 0; -2 for an output without host data.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};
