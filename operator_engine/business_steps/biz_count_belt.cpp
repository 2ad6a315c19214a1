/*
 * Fuses per-object counts of a classification record into one value, and adds a slanted line to
 * work records for a flow model. The counting step works after the model in two passes over the
 * same attributes, first summing, then writing the result back; the belt step works before the
 * model and keeps no state.
 */
#include "business_steps/biz_count_belt.h"

#include <cmath>
#include <cstdint>

#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizSALMONCOUNT);
REGISTER_BIZ_STEP(BizBELTOPTICALFLOW);

namespace {

// Truncation of a float to int32 that stays defined: NaN gives 0, values
// beyond the range the nearest bound.
int32_t CountTruncate(float value) {
  if (std::isnan(value)) return 0;
  // 2147483648.0f is 2^31 and exact as a float, which INT32_MAX is not; casting a value at or
  // above it would be undefined.
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Calls visit(attribute) for the integer first attribute of every object
// of `output` when it is a classification record.
template <typename Visit>
void ForEachCountAttribute(void* output, Visit&& visit) {
  const auto* record = RecordAs<const qvpipe_output_oc_t>(output);
  if (record == nullptr || record->meta_attr == nullptr) return;
  for (int32_t i = 0; i < record->obj_num; ++i) {
    auto* attribute = ObjectAttribute<qvpipe_attr_sint32_t>(record->meta_attr[i], 0);
    if (attribute != nullptr) visit(attribute);
  }
}

}  // namespace

int32_t BizSALMONCOUNT::ReadParams(const rapidjson::Value& params) {
  return value_map.Read(params, "attr_value") ? 0 : -1;
}

int32_t BizSALMONCOUNT::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // Each output record is one frame's: its objects make its own count.
  for (void* output : outputs) FuseCount(output);
  return 0;
}

void BizSALMONCOUNT::FuseCount(void* output) {
  float confidence_sum = 0.0f;
  float weighted_sum = 0.0f;
  size_t entries = 0;
  ForEachCountAttribute(output, [&](qvpipe_attr_sint32_t* attribute) {
    // A fixed value of 0 or more replaces the count outright and skips the table and the -1 rule.
    if (value_map.fixed >= 0) {
      attribute->value = value_map.fixed;
    } else {
      value_map.ApplyOrWarn("coarse", &attribute->value);
      // Tested after the table lookup, so a table entry of -1 also selects the confidence as
      // count: 37.6 becomes count 37 with confidence 1.
      if (attribute->value == -1) {
        attribute->value = CountTruncate(attribute->confidence);
        attribute->confidence = 1.0f;
      }
    }
    confidence_sum += attribute->confidence;
    weighted_sum += static_cast<float>(attribute->value) * attribute->confidence;
    ++entries;
  });
  int32_t count = 0;
  float mean_confidence = 0.0f;
  // Counts 10 and 22 with confidences 0.5 and 0.25 give 10.5 / 0.75 = 14 and a mean confidence of
  // 0.375. A zero sum would divide by zero, so count and confidence then stay 0.
  if (entries > 0 && confidence_sum != 0.0f) {
    count = CountTruncate(weighted_sum / confidence_sum);
    mean_confidence = confidence_sum / static_cast<float>(entries);
  }
  ForEachCountAttribute(output, [&](qvpipe_attr_sint32_t* attribute) {
    attribute->value = count;
    attribute->confidence = mean_confidence;
  });
}

int32_t BizBELTOPTICALFLOW::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    const int32_t width = item.image.image_info.width;
    const int32_t height = item.image.image_info.height;
    if (width <= 0 || height <= 0) {
      OX_LOGW("[BizBELTOPTICALFLOW] picture size %dx%d, no line!\n", width, height);
      continue;
    }
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // In a 1920x1080 picture, a rectangle with x from 480 to 1440 and its bottom at 1080 gives the
    // points (256, 824) and (768, 924).
    const float bottom = static_cast<float>(item.rect.lr.y) / h;
    item.polygon.push_back(item_point_f_t{1024.0f * static_cast<float>(item.rect.ul.x) / w,
                                          std::fma(1024.0f, bottom, -200.0f)});
    item.polygon.push_back(item_point_f_t{1024.0f * static_cast<float>(item.rect.lr.x) / w,
                                          std::fma(1024.0f, bottom, -100.0f)});
  }
  return 0;
}
