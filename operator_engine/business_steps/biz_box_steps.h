// Box steps around a detector: BizBOXSHUNT keeps the items of one
// width-to-height band before the model; BizBOXTOPN keeps each item's most
// confident detections; BizBOXSPLIT cuts listed output objects into an upper
// and a lower half; BizCLASSCORRECTION changes the sub type of narrow output
// objects.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizBOXSHUNT : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  int32_t od_mode = 0;  // 0 ordinary, 1 narrow, 2 wide, other: none
  float WH_ratio_maxThresh = 2.4f;
  float WH_ratio_minThresh = 0.6f;
  int32_t print_num = 0;

 private:
  std::vector<item_in_t> working_;
};

class BizBOXSPLIT : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  std::vector<int32_t> split_rule_cls;
};

class BizBOXTOPN : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  int32_t top_num = 0;

 private:
  std::vector<float> sorted_;
  std::vector<float> scratch_;
  std::vector<item_od_obj_t> kept_;
};

class BizCLASSCORRECTION : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  float w_h_ratio_thre = -1.0f;
  std::vector<float> w_h_ratio_thre_list;
  int32_t sub_type = -1;
  std::vector<int32_t> sub_type_list;
  int32_t corr_cls_map = -1;
  std::vector<int32_t> corr_cls_map_list;
};
