// BizMULTILABELTYPEMAP: rewrites the integer attributes of classification
// results of a multi-label model: attribute k of an object takes the label
// of head k and its value is mapped through head k's class table.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_type_map.h"

class BizMULTILABELTYPEMAP : public BizBASE {
 public:
  // "coarse_type": an array of integers (head k's label at entry k);
  // "sub_type": an array of integer arrays (head k's class table in row k).
  // Absent keys are skipped. Any other form, an element included: Error
  // "Invalid coarse_type format!\n" or "Invalid sub_type format!\n", -1,
  // and the tables stay as they were; else both are replaced, 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // For every integer attribute k of every object of the classification
  // records: label := coarse_table[k], value := sub_tables[k][value]. An
  // index outside a table leaves the attribute as it is, with Warning "not
  // set coarse (sub) type map or map array is too short <length>!\n"; other
  // records are left with BizOutputOf's Error line.
  // Either table empty: Warning "type map is invalid!\n", -1, nothing
  // changed; else 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  BizClassMap coarse_table;             // only a table, never a fixed value
  std::vector<BizClassMap> sub_tables;  // likewise, one per head
};
