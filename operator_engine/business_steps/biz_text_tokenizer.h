// BizTEXTTOKENIZER feeds a text-encoding model: before the model it turns the
// prompt of every work record into a fixed number of token ids ([CLS], the
// word pieces, [SEP], [PAD] up to the count), appended as floats to the
// record's raw data; after each batch it scales the first output map of
// every entry to unit length. The vocabulary lies beside the model file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"
#include "engine/tokenizer.h"

class BizTEXTTOKENIZER : public BizBASE {
 public:
  // "max_token_nums" (1 or more, required) and "vocab_file", both logged;
  // builds the tokenizer from the vocabulary beside the model's first file
  // (a model path without "/", or no model, keeps the configured name with
  // an Error line). -1 for a missing or non-positive count or a vocabulary
  // that cannot be read (no tokenizer then).
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Keeps the records with a prompt, in order, each with max_token_nums ids
  // appended; records without one are dropped with an Error line. 0, or -1
  // (records untouched) when no tokenizer was built.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Divides the first map of each entry's classification result by its
  // Euclidean norm; an all-zero map stays zero. 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  std::string vocab_file;
  int32_t max_token_nums = 0;  // 0: not configured

 private:
  void Tokenize(item_in_t& item);

  std::unique_ptr<de_rad::FullTokenizer> tokenizer_;
  std::vector<item_in_t> working_;
  std::vector<std::string> tokens_;
  std::vector<int32_t> ids_;
};
