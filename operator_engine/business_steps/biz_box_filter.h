// Box filter step: size filter, row-band order and overlap suppression of a
// detector's boxes after each batch; class, aspect and type filter of the
// frame output records at the end of the call.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_result_objects.h"
#include "business_steps/biz_base.h"

// The row-band order: tops within 16 pixels order by top, others by left.
// Not transitive for three boxes; sort with BizMergeSort.
struct BizRowBandLess {
  bool operator()(const item_od_obj_t& a, const item_od_obj_t& b) const;
};

class BizBOXFILTER : public BizBASE {
 public:
  BizBOXFILTER() = default;
  ~BizBOXFILTER() override = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  // Filters, orders and suppresses one entry's detections of a picture of
  // `width` x `height` (low 16 bits, unsigned).
  void FilterDetections(std::vector<item_od_obj_t>& objs, uint32_t width, uint32_t height);

  std::vector<int32_t> filter_cls_lists;
  int32_t coarse_type = -1;
  std::vector<int32_t> coarse_type_list;
  int32_t sub_type = -1;
  std::vector<int32_t> sub_type_list;
  float lower_limit = -1.0f;
  float upper_limit = 1000000.0f;
  int32_t boxH_upper = 1000000;
  int32_t boxH_lower = -1;
  float boxH_ratio_upper = 1.0f;
  float boxH_ratio_lower = 0.0f;
  int32_t boxArea_upper = 1000000000;
  int32_t boxArea_lower = -1;
  float boxArea_ratio_upper = 1.0f;
  float boxArea_ratio_lower = 0.0f;
  int32_t boxNmsIou_thr = 100;
  int32_t boxContain_thr = 100;

 private:
  // Working lists reused from call to call (one operator's thread only).
  std::vector<item_od_obj_t> sorted_;
  std::vector<item_od_obj_t> scratch_;
  std::vector<item_od_obj_t> kept_;
  std::vector<uint8_t> suppressed_;
  std::vector<uint8_t> keep_;
};
