// Two small steps of counting and conveyor-belt pipelines. BizSALMONCOUNT
// fuses the per-object count estimates of a regression model into one
// count for the frame; BizBELTOPTICALFLOW gives every work record a
// measuring line near the bottom of its region for an optical-flow model.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_type_map.h"

class BizSALMONCOUNT : public BizBASE {
 public:
  // "attr_value": an integer (every first attribute's value) or an
  // integer array (table indexed by the value); other forms: Error
  // "Invalid attr_value format!\n", -1.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Per classification record (one frame's): maps the first attribute of
  // every object (a value of -1 takes the confidence as count, confidence
  // 1), then writes the record's confidence-weighted mean count and mean
  // confidence into all of them. Objects without an integer first
  // attribute take no part. 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  BizClassMap value_map;  // fixed: attribute value; table: attribute table

 private:
  void FuseCount(void* output);
};

class BizBELTOPTICALFLOW : public BizBASE {
 public:
  // Appends to each work record's polygon two points in a 1024 x 1024 frame
  // of its picture: (x0, y1 - 200) and (x1, y1 - 100) of its rectangle. A
  // picture without size gets none, with a Warning. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
};
