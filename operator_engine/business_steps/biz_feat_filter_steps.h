// Steps around feature-extracting and character models: a frame filter by
// announced scene, the global feature of an image-text model, per-position
// unit length of feature maps, and a character filter by region and text.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizAISCFEFILTER : public BizBASE {
 public:
  // "clip_image_feat_type" (logged read; absent: 0). 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Keeps one copy of a record per scene entry (40, clip_image_feat_type)
  // of its frame's picture extension; the others go. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

 private:
  int32_t clip_image_feat_type_ = 0;
};

class BizCLIPGLFEATSPLIT : public BizBASE {
 public:
  // "need_split_feat" (logged read; absent: 0). 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // With need_split_feat set, each entry's first feature map becomes its
  // first plane at unit length (a zero plane is left as it is). 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 private:
  int32_t need_split_feat_ = 0;
};

class BizL2NORM : public BizBASE {
 public:
  // Every feature map gets unit length across its channels at each
  // position (zero vectors are left as they are). 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};

class BizCHARFILTERGESEA : public BizBASE {
 public:
  // "charmodel_type", "padsize"; an absent key prints a notice. 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Pads every record's rect and removes the records outside the region
  // (control kind 9) or whose source text does not suit charmodel_type.
  // -2 with an Error when no region was set.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

 private:
  int32_t charmodel_type_ = -1;
  int32_t padsize_ = 0;
};
