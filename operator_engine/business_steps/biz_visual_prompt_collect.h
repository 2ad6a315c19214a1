// BizVISUALPROMPTCOLLECT bounds the visual prompts of one model run: before
// the model it cuts every record's prompt list longer than the batch size
// into batches, the record keeping the first and a new record following all
// input records for each further batch.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizVISUALPROMPTCOLLECT : public BizBASE {
 public:
  // "num_batch_collect": an integer, stored and printed to standard output;
  // missing: the default, silently. Another type: Error, -1.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Records whose list holds at least num_batch_collect entries (compared
  // unsigned: a negative size splits nothing) keep the first batch; new
  // records carry input_index, image, rect and their own prompt data for the
  // others. -7002 with an Error line at the first record without prompt
  // data or entries; the batches split before it stay. 0 otherwise.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  int32_t num_batch_collect = 1;
};
