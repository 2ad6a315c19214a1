// Visual question answering in two operators. The encoder runs a model on
// each object picture together with a fixed question (looked up by the
// object class of the batch's first item in a question map) and keeps the
// model's outputs as the object's feature maps; the decoder's model turns
// such a feature map into token ids, which become one short answer text.
// Side files are named relative to the directory of the runner's first
// model file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/alg_result_objects.h"
#include "engine/tokenizer.h"
#include "rapidjson/document.h"

class AlgBLIPENCODER : public AlgBASE {
 public:
  AlgBLIPENCODER() = default;
  ~AlgBLIPENCODER() override = default;

  // "max_token_nums", "vocab_file", "question_map"; parses the question map
  // and builds the tokenizer. 0, also when the map cannot be read or parsed
  // (logged; no tokenizer then); -1 when the vocabulary cannot be loaded.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // The pictures through the default path, then the question's ids and mask
  // into "question_input_ids" and "question_attention_mask", one row per
  // item. -1 without a tokenizer, with "max_token_nums" below 1 or an
  // unusable question input; a refused picture input's result.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Per output one feature map and one detection (the object itself) per
  // entry. -1 for a wrong blob type, an unreadable range or one that is not
  // the batch from row 0; -2 for an output without host data.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 protected:
  // The question for the object class `coarse_type`; empty without one.
  std::string QuestionFor(int32_t coarse_type) const;
  // The ids of the question as written into every row: "[CLS]", its
  // pieces, "[SEP]", "[PAD]"s, max_token_nums in all. Kept per question
  // until the next ReadParams.
  const std::vector<int32_t>& QuestionIds(const std::string& question);

  std::string vocab_file;
  std::string question_map;
  std::unique_ptr<de_rad::FullTokenizer> tokenizer;
  int32_t max_token_nums = 0;
  rapidjson::Document question_document;
  // At most one entry per question of the map, and one for the empty one.
  std::map<std::string, std::vector<int32_t>> question_ids;
};

class AlgBLIPDECODER : public AlgBASE {
 public:
  // Ids that end a sequence, the text ids and the answer length.
  static constexpr int32_t kEndId = 0;
  static constexpr int32_t kFirstTextId = 103;
  static constexpr int32_t kLastTextId = 119546;
  static constexpr int32_t kDroppedId = 165;
  static constexpr size_t kMaxAnswerIds = 5;

  AlgBLIPDECODER() = default;
  ~AlgBLIPDECODER() override = default;

  // "max_token_nums", "vocab_file"; loads the vocabulary. 0; -1 when the
  // vocabulary cannot be loaded (the earlier one is then kept).
  int32_t ReadParams(const rapidjson::Value& params) override;
  // The items' feature data through the default path; the batch as the
  // active rows of "input_hidden_state". A refused input's result.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // One answer per entry from its batch slot of the single output. -1 for
  // a wrong output count or type or rows that are not the batch from row
  // 0; -2 for an output without host data. The entries keep their empty
  // results then.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // The answer text of `ids` ("unknown" without a vocabulary).
  std::string BuildAnswer(const std::vector<int32_t>& ids) const;
  // The ids of one batch slot of `count` values: rounded down, up to the
  // first 0, text ids only, at most kMaxAnswerIds.
  static std::vector<int32_t> CollectIds(const float* values, int64_t count);

 protected:
  // The token of `id`: empty (with a standard-error line) above the
  // vocabulary's size, "no find index" for an id no token has.
  std::string TokenOf(int32_t id) const;

  std::string vocab_file;
  std::unique_ptr<de_rad::Vocab> vocabulary;
  // Token of each id, null where no token has that id.
  std::vector<const std::string*> tokens_by_id;
  int32_t max_token_nums = 0;
};
