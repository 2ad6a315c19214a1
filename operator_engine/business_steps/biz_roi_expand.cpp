/*
 * Reshapes boxes before or after a model, within the bounds of the picture they belong to. Three
 * steps rewrite the rects of work records in PreProcess through the shared geometry functions. The
 * fourth changes output objects instead: its PreProcess only stores picture sizes by input index,
 * and PostProcessWithQvpipe later looks them up by output position. It therefore needs StartCall,
 * PreProcess and PostProcessWithQvpipe in that order within a call.
 */
#include "business_steps/biz_roi_expand.h"

#include <cfloat>
#include <cmath>

#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_type_map.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizROIEXPANDSQUAREIN);
REGISTER_BIZ_STEP(BizROIEXPANDSQUAREOUT);
REGISTER_BIZ_STEP(BizROIEXPANDRATE);
REGISTER_BIZ_STEP(BizROIEXPAND);

namespace {

// A number key of the rate step: 0 when absent; false (Error) when it holds
// no number or one beyond the float range.
bool ReadRoiRate(const rapidjson::Value& params, const char* key, float* value) {
  const rapidjson::Value* member = StepMember(params, key);
  if (member == nullptr) {
    *value = 0.0f;
    return true;
  }
  // The range is checked on the double because converting a value that float cannot hold is
  // undefined.
  if (!member->IsNumber() || std::fabs(member->GetDouble()) > static_cast<double>(FLT_MAX)) {
    OX_LOGE("Invalid %s format!\n", key);
    return false;
  }
  *value = static_cast<float>(member->GetDouble());
  return true;
}

}  // namespace

bool BizSquareAboutCentre(BizRoiBox* box, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  int64_t side = BizRoiMax(box->x1 - box->x0, box->y1 - box->y0);
  side = BizRoiMin(side, int64_t{height} - 1);
  // Clearing the low four bits rounds down to a multiple of 16, so the square can be smaller than
  // the box. A box 100..185 by 50..90 in a 640 x 480 picture has side 85, cut to 80, and becomes
  // 102..182 by 30..110. A side from 0 to 15 becomes 0 and leaves a single point.
  side = BizRoiSat16(side) & ~int64_t{15};
  const int64_t half = side / 2;
  const int64_t cx = (box->x0 + box->x1) / 2;
  const int64_t cy = (box->y0 + box->y1) / 2;
  int64_t ys = BizRoiMax(cy - half, 0);
  // The side is at most height - 1, so this bound cannot be negative and needs no second clamp,
  // unlike the one for x.
  ys = BizRoiMin(ys, int64_t{height} - 1 - side);
  int64_t xs = BizRoiMax(cx - half, 0);
  xs = BizRoiMin(xs, int64_t{width} - 1 - side);
  // A picture narrower than the side would start the crop before column 0.
  xs = BizRoiMax(xs, 0);
  box->x0 = xs;
  box->y0 = ys;
  box->x1 = BizRoiMin(xs + side, int64_t{width} - 1);
  box->y1 = ys + side;
  return true;
}

BizRoiBox BizExpandByRate(const BizRoiBox& box, float expand_rate, float offset_rate, int32_t width,
                          int32_t height) {
  // Here the corners are inclusive, so 100..199 is 100 wide. With a height of 50 from row 100,
  // expand_rate 0.5 and offset_rate 0.5, the side is 150, the start moves to (75, 50) and the end
  // to (225, 200), picture permitting.
  const int64_t w = box.x1 - box.x0 + 1;
  const int64_t h = box.y1 - box.y0 + 1;
  const float k = 1.0f + expand_rate;
  const int64_t side =
      BizRoiMax(BizRoiTrunc(static_cast<float>(w) * k), BizRoiTrunc(static_cast<float>(h) * k));
  // The growth is negated so that offset_rate sets the share added before the box: 0 keeps the
  // top-left corner and 1 puts all growth to the left and above. A start clamped to 0 keeps the
  // full side, whereas the far end is cut at the picture.
  const float grow_w = static_cast<float>(-(side - w));
  const float grow_h = static_cast<float>(-(side - h));
  const int64_t xs = BizRoiSat16(
      BizRoiMax(BizRoiTrunc(std::fma(grow_w, offset_rate, static_cast<float>(box.x0))), 0));
  const int64_t ys = BizRoiSat16(
      BizRoiMax(BizRoiTrunc(std::fma(grow_h, offset_rate, static_cast<float>(box.y0))), 0));
  // An expand_rate below -1 can make the side negative; a reach of 0 then keeps the end from
  // falling before the start.
  const int64_t reach = BizRoiMax(side, 0);
  return BizRoiBox{xs, ys, BizRoiMin(xs + reach, int64_t{width} - 1),
                   BizRoiMin(ys + reach, int64_t{height} - 1)};
}

BizRoiBox BizExpandToStrip(const BizRoiBox& box, int32_t width, int32_t height) {
  const int64_t w = box.x1 - box.x0 + 1;
  const int64_t e = w / 4;
  int64_t left = BizRoiMax(box.x0 - e, 0);
  const int64_t right = BizRoiMin(box.x1 + 1 + e, width);  // exclusive
  // The width is a multiple of 16, which makes the height a multiple of 96 and a third of it even.
  // Columns 100..163 widen to 84..180 and give a strip of 96, a height of 576 and a third of 192.
  const int64_t strip = (right - left + 1) & ~int64_t{15};
  left &= ~int64_t{1};
  const int64_t tall = 6 * strip;
  const int64_t third = tall / 3;
  const int64_t bottom = box.y1 + 1;
  const int64_t fit = BizRoiMin(tall, height) & ~int64_t{1};
  int64_t top = 0;
  int64_t end = 0;
  // With that strip in a picture 1080 high and an old bottom of 600, the last case applies: top
  // 600 - 384 = 216, end 792. A bottom under 384 would need a negative top, so the strip starts at
  // row 0. At height 700 the third below does not fit, so it ends at the lower edge, 124 to 700.
  if (bottom < 2 * third) {
    end = fit;
  } else if (height < bottom + third) {
    top = BizRoiMax(height - tall, 0) & ~int64_t{1};
    end = top + fit;
  } else {
    top = (bottom - 2 * third) & ~int64_t{1};
    end = top + tall;
  }
  return BizRoiBox{left, top, left + strip - 1, end - 1};
}

int32_t BizROIEXPANDSQUAREIN::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    BizRoiBox box = BizRoiFromRect(item.rect);
    if (BizSquareAboutCentre(&box, item.image.image_info.width, item.image.image_info.height)) {
      item.rect = BizRoiToRect(box);
    }
  }
  return 0;
}

int32_t BizROIEXPANDSQUAREOUT::ReadParams(const rapidjson::Value& params) {
  return ReadIntOrIntList(params, "coarse_type", &coarse_type, &coarse_type_list) ? 0 : -1;
}

int32_t BizROIEXPANDSQUAREOUT::PreProcess(std::vector<item_in_t>& items) {
  for (const item_in_t& item : items) {
    if (item.input_index < 0) continue;
    const auto input = static_cast<size_t>(item.input_index);
    // Indexes without a record get a 0 x 0 size, which BizSquareAboutCentre refuses, so their
    // objects stay untouched.
    if (sizes_.size() <= input) sizes_.resize(input + 1);
    sizes_[input].width = item.image.image_info.width;
    sizes_[input].height = item.image.image_info.height;
  }
  return 0;
}

int32_t BizROIEXPANDSQUAREOUT::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t k = 0; k < outputs.size(); ++k) {
    // Only an object list has objects; another record's words would be
    // misread as a count and an array.
    auto* record = BizOutputOf<qvpipe_output_od_t>(outputs[k], k, "BizROIEXPANDSQUAREOUT");
    if (record == nullptr || record->objects == nullptr) continue;
    const PictureSize size = k < sizes_.size() ? sizes_[k] : PictureSize();
    for (int32_t i = 0; i < record->num; ++i) {
      qvpipe_od_object_t& object = record->objects[i];
      bool chosen = false;
      // A filled list takes precedence and the single coarse_type is then ignored. Without a list,
      // a negative coarse_type selects nothing and warns once per object.
      if (!coarse_type_list.empty()) {
        for (int32_t c : coarse_type_list) chosen = chosen || c == object.coarse_type;
      } else if (coarse_type < 0) {
        OX_LOGW("Invalid coarse_type or sub_type format!\n");
        continue;
      } else {
        chosen = object.coarse_type == coarse_type;
      }
      if (!chosen) continue;
      BizRoiBox box{object.rect.left, object.rect.top, object.rect.right, object.rect.bottom};
      if (!BizSquareAboutCentre(&box, size.width, size.height)) continue;
      object.rect.left = BizRoiSat16(box.x0);
      object.rect.top = BizRoiSat16(box.y0);
      object.rect.right = BizRoiSat16(box.x1);
      object.rect.bottom = BizRoiSat16(box.y1);
    }
  }
  return 0;
}

int32_t BizROIEXPANDRATE::ReadParams(const rapidjson::Value& params) {
  float expand = 0.0f;
  float offset = 0.0f;
  // Both values are read into locals first, so a failure leaves both members as they were. An
  // absent key stores 0, replacing the member's initial 0.3 or 0.5.
  if (!ReadRoiRate(params, "expand_rate", &expand)) return -1;
  if (!ReadRoiRate(params, "offset_rate", &offset)) return -1;
  expand_rate = expand;
  offset_rate = offset;
  return 0;
}

int32_t BizROIEXPANDRATE::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    item.rect =
        BizRoiToRect(BizExpandByRate(BizRoiFromRect(item.rect), expand_rate, offset_rate,
                                     item.image.image_info.width, item.image.image_info.height));
  }
  return 0;
}

int32_t BizROIEXPAND::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    item.rect = BizRoiToRect(BizExpandToStrip(
        BizRoiFromRect(item.rect), item.image.image_info.width, item.image.image_info.height));
  }
  return 0;
}
