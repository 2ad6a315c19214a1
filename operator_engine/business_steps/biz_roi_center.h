// Steps that prepare the work records before a model: boxes resized about
// their own centre, and records put into reading order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizROIADJUSTCENTER : public BizBASE {
 public:
  BizROIADJUSTCENTER() = default;
  ~BizROIADJUSTCENTER() override = default;

  // Reads the six keys, prints them, and drops conflicting pairs: a fixed
  // size with a difference fails (-1), a scale with either is dropped.
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  int32_t fixed_w = 0;
  int32_t fixed_h = 0;
  int32_t diff_w = 0;
  int32_t diff_h = 0;
  float scale_w = 0.0f;
  float scale_h = 0.0f;
};

// The sort key of a record: the centre of the bounds of its first four
// polygon points, or of its rect when it has fewer points.
struct BizRoiSortKey {
  int64_t cy;
  int64_t cx;
  size_t index;
};
BizRoiSortKey BizRoiReadingKey(const item_in_t& item, size_t index);

class BizROISORT : public BizBASE {
 public:
  BizROISORT() = default;
  ~BizROISORT() override = default;

  // Top to bottom, then left to right, by BizRoiReadingKey; records with
  // equal keys keep their order.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

 private:
  std::vector<BizRoiSortKey> keys_;
  std::vector<item_in_t> sorted_;
};
