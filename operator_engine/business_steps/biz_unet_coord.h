// U-Net quadrilateral step: widens each work record's region before a
// segmentation model sees it, then turns the model's 128 x 128 probability
// map of each entry into one four-corner detection in picture coordinates.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_unet_quad.h"
#include "qvivs_pic_img.h"
#include "qvop_buffer.h"

class BizUNETCOORD : public BizBASE {
 public:
  static constexpr int32_t kMapSize = 128;

  // Makes the 128 x 128 gray scratch picture and the work buffer; a failed
  // picture is logged and the step is still made (PostProcess then fails).
  BizUNETCOORD();
  ~BizUNETCOORD() override;

  // "expand_ratio": an array of numbers, elements 0 and 1 the horizontal and
  // vertical ratios (further elements are ignored with a warning). 0, or -1
  // when the value is not an array of numbers (nothing is taken then).
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Widens every record's `rect` by the ratios within its frame; 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Appends each entry's quadrilateral (when its map gives one) and releases
  // every map of the batch; -1 at the first entry without a 1 x 128 x 128
  // map (nothing released then) or without the scratch picture.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  float expand_ratio[2] = {0.0f, 0.0f};

 private:
  // The corners of one binarised map in the order of BizOrderCorners; false
  // when the map gives no quadrilateral.
  bool FindCorners(const uint8_t* mask, int32_t stride, BizMapPoint corners[4]);

  qvivs_pic_img_t picture_ = qvivs_pic_img_t();
  bool has_picture_ = false;
  qvop_buffer_t buffer_ = nullptr;
  BizBorderTracer tracer_;
  BizBlobFinder blobs_;
  BizBorderSimplifier simplifier_;
  std::vector<BizMapPoint> rotated_;
  std::vector<BizMapPoint> simplified_;
};
