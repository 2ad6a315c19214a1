// BizTYPEFILTER: before the model runs, keeps the work records of the
// object classes the model is meant for, then caps their number by score.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizTYPEFILTER : public BizBASE {
 public:
  // "coarse_type": an integer (coarse_type) or an integer array (coarse
  // list); "sub_type": an integer (sub_type) or an array whose integers
  // make the sub list and whose integer arrays make the rows of the sub
  // lists (other elements are ignored); "max_obj_nums": an integer. Absent
  // keys keep the defaults. Any other form, a non-integer in a list or row
  // included: Error "Invalid <key> format!\n", -1, and nothing changes;
  // else every field is replaced, 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Removes the records whose coarse and sub class the configuration does
  // not keep (an inconsistent configuration removes each record with its
  // Error line), then, above max_obj_nums > 0 records, those ranked lowest
  // by confidence (ties: the later one first; NaN below every score). The
  // survivors keep their order. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  int32_t coarse_type = -1;  // negative: not set
  std::vector<int32_t> coarse_list;
  int32_t sub_type = -1;  // negative: not set
  std::vector<int32_t> sub_list;
  std::vector<std::vector<int32_t>> sub_lists;  // row a: sub classes of coarse_list[a]
  int32_t max_obj_nums = 0;                     // 0 or less: no cap

 private:
  bool Keeps(int32_t coarse, int32_t sub) const;
  bool KeepsByCoarseList(int32_t coarse, int32_t sub) const;
  bool KeepsBySingleCoarse(int32_t coarse, int32_t sub) const;
  // keep_ marks the max_obj_nums best-ranked records.
  void MarkTopScores(const std::vector<item_in_t>& items);
  // Removes the records keep_ does not mark; the others keep their order.
  void DropUnmarked(std::vector<item_in_t>& items) const;

  // Per-call scratch, kept to spare the allocations.
  std::vector<uint8_t> keep_;
  std::vector<uint32_t> rank_;
  std::vector<uint32_t> rank_scratch_;
};
