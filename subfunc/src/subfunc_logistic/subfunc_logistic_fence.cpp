/*
 * Measures how much of a painted fence is covered by the foreground of one segmentation mask per
 * frame and reports it as a fraction and a level. ReadConfig fixes the mask size, Control paints a
 * rule's polygons into a direction mask of that size, and Process compares each frame's mask with
 * it cell by cell. A change of mask size drops the rule, so a rule has to be set again after such
 * a reconfiguration. Process writes the result, a mask description and the marked cells into one
 * payload whose layout AllocOutputMem prepares.
 */
#include "subfunc_logistic/subfunc_logistic_fence.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "alg_module_log.h"
#include "alg_params.h"
#include "func_record.h"
#include "ocr_func.h"
#include "ocr_func_log.h"
#include "polygon_utils.h"
#include "qv_json_reader.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "stream_lookup.h"
#include "subfunc_logistic/qvocr_logistic_utils.h"

namespace logistic_fence {

namespace {

constexpr const char* kFenceName = "SubfuncLogisticFence";
constexpr const char* kFenceFile = "subfunc/src/subfunc_logistic/subfunc_logistic_fence";
// Rule polygons arrive in this square grid whatever the mask size, so the far edge 1024 is itself
// a valid coordinate.
constexpr int32_t kGridSide = 1024;
// Region directions: 1 up, 2 down, 3 left, 4 right, 5 front, 6 behind.
constexpr int32_t kFirstDirection = 1;
// Also sizes the per-direction tallies in PaintRule, which index by the byte stored in the mask; a
// new direction has to stay within this bound.
constexpr int32_t kLastDirection = 6;
// Payload of object 0, in order: the result, the mask description, then the mask bytes.
// AllocOutputMem sizes it and Process writes at these offsets, so both depend on the same
// constants.
constexpr size_t kMaskDescOffset = QVPIPE_FENCE_RESULT_SIZE;
constexpr size_t kMaskBytesOffset = kMaskDescOffset + QVPIPE_FENCE_MASK_DESC_SIZE;
constexpr size_t kReportedPayloadBytes =
    kMaskBytesOffset + static_cast<size_t>(SubfuncLogisticFence::kMaxMaskBytes);

// The fence's lines carry its own level: written when it is above `above`.
#define FENCE_LOG(above, level, ...)                                                      \
  do {                                                                                    \
    if (log_level_ > (above))                                                             \
      AlgBaseFunc_LogPrint(OCR_FUNC_LOG_MODULE, AlgBaseFunc_LevelName(level), kFenceFile, \
                           __LINE__, __func__, __VA_ARGS__);                              \
  } while (0)
// Errors are written when log_level_ is above 1, info above 3 and debug above 4. The macros read
// log_level_ directly, so they work only where that member is in scope, not in the free helpers
// above.
#define FENCE_LOGE(...) FENCE_LOG(1, ALG_LOG_ERROR, __VA_ARGS__)
#define FENCE_LOGI(...) FENCE_LOG(3, ALG_LOG_INFO, __VA_ARGS__)
#define FENCE_LOGD(...) FENCE_LOG(4, ALG_LOG_DEBUG, __VA_ARGS__)

// Every point of `polygon` (its count kept to the point array) inside the
// 0..1024 grid: the scaling to the mask assumes it.
bool PointsInGrid(const qvivs_image_region_t& polygon) {
  // The same clamp is applied in PaintRule, so each point that gets painted has been checked here.
  // A negative count becomes 0 and passes as having no point outside.
  const int32_t count = std::min(std::max(polygon.point_num, 0), QVIVS_IMAGE_MAX_REGION_POINT_NUM);
  for (int32_t j = 0; j < count; ++j) {
    const qvivs_image_point_t& p = polygon.points[j];
    if (p.x < 0 || p.x > kGridSide || p.y < 0 || p.y > kGridSide) return false;
  }
  return true;
}

// A grid coordinate (0..1024) on a mask side of `side` (at most 32767)
// cells, truncated; the product in 64 bits.
int16_t ToMaskPoint(int32_t grid, int32_t side) {
  // On a side of 512, grid 300 gives 150, grid 1023 gives 511 (511.5 truncated) and grid 1024
  // gives 512, one past the last cell.
  return static_cast<int16_t>(static_cast<int64_t>(side) * grid / kGridSide);
}

// Lower bounds belong to the band they open: 0.1 is already level 2, and 0.625 falls in level 3.
int32_t FenceLevelOf(float k) {
  if (k >= 0.0f && k < 0.1f) return 1;
  if (k >= 0.1f && k < 0.5f) return 2;
  if (k >= 0.5f && k < 0.8f) return 3;
  if (k >= 0.8f && k < 1.0f) return 4;
  return 0;
}

}  // namespace

SubfuncLogisticFence::SubfuncLogisticFence() {
  std::printf("%s%s\n", "SubfuncLogisticFence:", "V0.0.2");
  self_ = this;
  // Set before any other method runs, because each FENCE_LOG line tests it.
  log_level_ = SetLogLevelFromEnv(this, kFenceName, OCR_FUNC_LOG_MODULE);
}

// Text that does not parse returns early and leaves the mask size and the rule as they were.
// Refused sizes behave differently: the defaults are put in force and kConfigRefused is still
// returned, so a non-zero result does not mean that nothing changed.
int SubfuncLogisticFence::ReadConfig(std::string config) {
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, config.data(), config.size())) {
    FENCE_LOGE(" parse json %s error\n", config.c_str());
    return kOcrFuncConfigParseError;
  }
  // A document without an alg_params object keeps these defaults and counts as success.
  int32_t mask_w = kDefaultSide;
  int32_t mask_h = kDefaultSide;
  bool refused = false;
  if (document.IsObject()) {
    const auto params = document.FindMember("alg_params");
    if (params != document.MemberEnd() && params->value.IsObject()) {
      // Both sides are read before either is judged: they go together.
      const bool h_refused = ReadAlgParamInt(params->value, "mask_h", 1, kMaxMaskSide, &mask_h) ==
                             AlgParamRead::kRefused;
      const bool w_refused = ReadAlgParamInt(params->value, "mask_w", 1, kMaxMaskSide, &mask_w) ==
                             AlgParamRead::kRefused;
      refused = h_refused || w_refused;
    }
  }
  // The region mask holds at most 512 x 512 bytes, and a rule point on the
  // mask's far edge must fit a 16-bit mask point.
  int result = 0;
  // One bad side resets both, so a configured side is never paired with a default one. The product
  // is taken in 64 bits so that it cannot overflow before the comparison.
  if (refused || static_cast<int64_t>(mask_w) * static_cast<int64_t>(mask_h) > kMaxMaskBytes) {
    FENCE_LOGE(
        "[ReadConfig] mask_w and mask_h must be integers from 1 to %d, at most %d cells, using "
        "%d x %d\n",
        kMaxMaskSide, kMaxMaskBytes, kDefaultSide, kDefaultSide);
    mask_w = kDefaultSide;
    mask_h = kDefaultSide;
    result = kConfigRefused;
  }
  // A rule painted for another mask size does not fit this one.
  if (mask_w != mask_w_ || mask_h != mask_h_) {
    // The sides must be stored before ClearRule, which sizes the empty mask from them. With
    // unchanged sides the rule stays in force.
    mask_w_ = mask_w;
    mask_h_ = mask_h;
    ClearRule();
  }
  FENCE_LOGD("fence_param region_h %d region_w %d\n", mask_h_, mask_w_);
  return result;
}

// Returns null on failure with nothing left allocated. Process checks the payload pointer but not
// its size, so the records it is given must have been grown as here.
void* SubfuncLogisticFence::AllocOutputMem() {
  qvpipe_output_func_ocr_t* record =
      NewFuncRecordWithPayloads(kResultKind, kMaxObjects, kAttrLabel, QVPIPE_FENCE_RESULT_SIZE);
  if (record == nullptr) return nullptr;
  // The reported object carries its mask description and mask bytes after
  // the result, so a record held downstream keeps the mask of its frame.
  if (!GrowFuncRecordPayload(record, 0, kReportedPayloadBytes)) {
    // The first allocation succeeded, so the record and its payloads have to be freed before
    // reporting failure.
    FreeFuncRecordWithPayloads(record, kMaxObjects);
    return nullptr;
  }
  for (int i = 0; i < kMaxObjects; ++i) record->objects[i].coarse_type = kCoarseType;
  return record;
}

// The object count must match the one used in AllocOutputMem.
int SubfuncLogisticFence::ReleaseOutputMem(void* record) {
  FreeFuncRecordWithPayloads(static_cast<qvpipe_output_func_ocr_t*>(record), kMaxObjects);
  return 0;
}

int SubfuncLogisticFence::Control(int cmd, void* param) {
  FENCE_LOGD("[%p] [%s]-------START------\n\n", self_, __func__);
  int result = 0;
  // Other commands are accepted without effect and return 0.
  if (cmd == kSetRuleCmd) result = SetRuleRegion(param);
  if (result != 0) FENCE_LOGE("[%p] [%s]setRuleRegion error\n\n", self_, __func__);
  FENCE_LOGD("[%p] [%s]------END------\n\n", self_, __func__);
  return result;
}

// Leaves a zeroed mask of the current size, so the buffer keeps matching mask_w_ and mask_h_ even
// with no rule painted.
void SubfuncLogisticFence::ClearRule() {
  rule_ = Rule{};
  rule_.mask.assign(static_cast<size_t>(mask_w_) * static_cast<size_t>(mask_h_), 0);
}

// Accepts a list of exactly one rule and reads only its first function entry. Each refusal returns
// kConfigRefused before rule_ is touched.
int SubfuncLogisticFence::SetRuleRegion(const void* param) {
  const auto* list = static_cast<const TbaRuleList*>(param);
  if (list == nullptr) {
    FENCE_LOGI("[%p] [%s]prm is Null!\n\n", self_, __func__);
    return kConfigRefused;
  }
  if (list->rule_num != 1) {
    FENCE_LOGI("[%p] [%s]prm->num %d errot only support 1\n\n", self_, __func__, list->rule_num);
    return kConfigRefused;
  }
  if (list->rule == nullptr) {
    FENCE_LOGI("[%p] [%s]prm->rule is Null!\n\n", self_, __func__);
    return kConfigRefused;
  }
  const TbaRule& source = list->rule[0];
  const auto* func =
      static_cast<const qvivs_rule_func_parcel_t*>(source.subfunc.function_info_ptr[0]);
  if (func == nullptr) {
    FENCE_LOGE("[%p] [%s]prm->rule[0].function_info_ptr[0] is Null\n\n", self_, __func__);
    return kConfigRefused;
  }
  // Painted aside: a refusal leaves the rule in force, its id and its mask.
  Rule rule;
  rule.rule_id = source.header[1];
  rule.camera_id = qvivs_rule_camera_id(&source);
  rule.region_w = mask_w_;
  rule.region_h = mask_h_;
  // PaintRule only adds directions, so the mask must start as all background and already have the
  // full size.
  rule.mask.assign(static_cast<size_t>(mask_w_) * static_cast<size_t>(mask_h_), 0);
  const int ret = PaintRule(*func, &rule);
  if (ret != 0) return ret;
  // The only place where a new rule takes effect, reached once painting and weighing have both
  // succeeded.
  rule_ = std::move(rule);
  return 0;
}

// Works in four passes: check the regions, paint them in order, count the cells each direction
// kept, then turn the counts into weights. It fills only the rule passed in, so the caller can
// discard a half-built one.
int SubfuncLogisticFence::PaintRule(const qvivs_rule_func_parcel_t& func, Rule* rule) const {
  if (func.func_type != QVIVS_FUNC_TYPE_LOGISTICAL_PARCEL) {
    FENCE_LOGE("[%p] [%s]funcfg->type %d not QVIVS_IAA_FUNC_TYPE_LOGISTICAL_PARCEL\n\n", self_,
               "SetRuleRegion", func.func_type);
    return kConfigRefused;
  }
  rule->type = func.func_type;
  rule->enable = func.enable;
  if (func.region_num < 1 || func.region_num > kMaxRegions || func.regions == nullptr) {
    FENCE_LOGI("[%p] [%s]region num is %d error,only support 6\n\n", self_, "SetRuleRegion",
               func.region_num);
    return kConfigRefused;
  }
  // All regions are checked before the first is painted. The direction check also keeps the mask
  // bytes within the tally arrays below.
  for (int32_t i = 0; i < func.region_num; ++i) {
    const qvivs_parcel_region_t& src = func.regions[i];
    if (!PointsInGrid(src.polygon)) {
      FENCE_LOGE("[%p] [%s]region %d has a point outside 0..%d\n\n", self_, "SetRuleRegion", i,
                 kGridSide);
      return kConfigRefused;
    }
    // The mask holds a region's direction: 0 is its background (and the
    // rule's "invalid"), and a value past a byte would paint as another.
    if (src.direction < kFirstDirection || src.direction > kLastDirection) {
      FENCE_LOGE("[%p] [%s]region %d direction %d outside %d..%d\n\n", self_, "SetRuleRegion", i,
                 src.direction, kFirstDirection, kLastDirection);
      return kConfigRefused;
    }
  }
  for (int32_t i = 0; i < func.region_num; ++i) {
    const qvivs_parcel_region_t& src = func.regions[i];
    Region& region = rule->regions[i];
    region.direction = src.direction;
    region.polygon = src.polygon;
    // The clamped count is stored back into the region, so later readers such as ShowRuleInfoFence
    // can loop over it without going past the point array.
    const int32_t count =
        std::min(std::max(src.polygon.point_num, 0), QVIVS_IMAGE_MAX_REGION_POINT_NUM);
    region.polygon.point_num = count;
    MaskPoint scaled[QVIVS_IMAGE_MAX_REGION_POINT_NUM];
    for (int32_t j = 0; j < count; ++j) {
      scaled[j].x = ToMaskPoint(src.polygon.points[j].x, rule->region_w);
      scaled[j].y = ToMaskPoint(src.polygon.points[j].y, rule->region_h);
    }
    // Regions are painted in list order, so where two overlap the later direction replaces the
    // earlier one.
    FillPolygonMask(scaled, count, rule->region_h, rule->region_w, rule->mask.data(),
                    static_cast<uint8_t>(src.direction));
  }
  // A frame counts what each direction holds in the finished mask, where a
  // later region has painted over part of an earlier one: the areas are
  // counted there too, or overlapping regions would never read full.
  // The mask holds directions, not regions: regions of one direction read
  // its pixels together, so the fence counts them once and the regions
  // split the direction's weight.
  int32_t direction_area[kLastDirection + 1] = {};
  int32_t direction_regions[kLastDirection + 1] = {};
  // Slot 0 collects the background and is not read afterwards.
  for (const uint8_t direction : rule->mask) ++direction_area[direction];
  for (int32_t i = 0; i < func.region_num; ++i) {
    Region& region = rule->regions[i];
    region.area = direction_area[region.direction];
    // The post-increment lets only the first region of a direction add its area. With two regions
    // of direction 1 sharing 300 cells and one of direction 3 holding 100, the sum is 400, not
    // 700.
    if (direction_regions[region.direction]++ == 0) rule->region_area_sum += region.area;
  }
  rule->region_num = func.region_num;
  // Needs region_num, set just above, and comes before the area check so that a rule refused for
  // having no area is still printed.
  ShowRuleInfoFence(*rule);
  // Polygons that cover no cell leave a sum of 0, which would be the divisor of the weights below.
  if (rule->region_area_sum <= 0) {
    FENCE_LOGE("fence_rule.region_area_sum is %d error\n", rule->region_area_sum);
    return kConfigRefused;
  }
  for (int32_t i = 0; i < rule->region_num; ++i) {
    Region& region = rule->regions[i];
    // Runs in its own loop because the number of regions per direction is final only after the
    // previous one. For areas 300 (two regions) and 100 the weights are 0.375, 0.375 and 0.25,
    // which add up to 1.
    region.weight = static_cast<float>(region.area) / static_cast<float>(rule->region_area_sum) /
                    static_cast<float>(direction_regions[region.direction]);
    FENCE_LOGI("[%p] [%s]region_dir %d area %d weight %f\n\n", self_, "SetRuleRegion",
               region.direction, region.area, static_cast<double>(region.weight));
  }
  return 0;
}

// The rule goes to standard output at any log level; only the start and end lines obey it. Points
// are printed in grid coordinates, not mask cells.
void SubfuncLogisticFence::ShowRuleInfoFence(const Rule& rule) const {
  FENCE_LOGD("[%p] [%s]-------START------\n\n", self_, __func__);
  std::printf("rule camera_id:%d\ntype: %d\nenable: %d\n", rule.camera_id, rule.type, rule.enable);
  std::printf("rule region_w region_h %d %d region_num %d\n", rule.region_w, rule.region_h,
              rule.region_num);
  for (int32_t i = 0; i < rule.region_num; ++i) {
    std::printf("  direction(0invaile 1up 2down 3left 4right 5fornt 6behind): %d\n",
                rule.regions[i].direction);
    for (int32_t j = 0; j < rule.regions[i].polygon.point_num; ++j)
      std::printf("    (%d, %d)\n", rule.regions[i].polygon.points[j].x,
                  rule.regions[i].polygon.points[j].y);
  }
  FENCE_LOGD("[%p] [%s]------END------\n\n", self_, __func__);
}

// Returns 0 with object 0 filled, or -2 when streams, record or mask do not fit. The frame's
// values are also kept in level_, fence_percent_ and the regions of rule_, so a call changes the
// object's state.
int SubfuncLogisticFence::Process(const qvpipe::OperatorDataMap& input,
                                  qvpipe::OperatorDataMap& output) {
  FENCE_LOGD("[%p] [%s]-------START------\n\n", self_, __func__);
  for (const auto& entry : input) {
    const std::string ending = StreamKind(entry.first);
    if (ending != "os_out") {
      FENCE_LOGE("input_type_name: %s not supported\n", ending.c_str());
      return -2;
    }
  }
  for (const auto& entry : output) {
    if (StreamKind(entry.first) != "func_out") {
      FENCE_LOGE("input_type_name not supported\n");
      return -2;
    }
  }
  // One foreground mask fills the fence a frame: several are refused.
  void* os_record = nullptr;
  void* out_record = nullptr;
  if (!FindSingleStream(input, "os_out", OtherKinds::kIgnored, &os_record) ||
      !FindSingleStream(output, "func_out", OtherKinds::kIgnored, &out_record)) {
    return -2;
  }
  const auto* os = static_cast<const qvpipe_output_os_t*>(os_record);
  auto* out = static_cast<qvpipe_output_func_ocr_t*>(out_record);
  if (out == nullptr || out->objects == nullptr || out->objects[0].attr_array == nullptr ||
      out->objects[0].attr_array[0] == nullptr ||
      static_cast<qvpipe_attr_custom_t*>(out->objects[0].attr_array[0])->payload == nullptr) {
    FENCE_LOGE("[%p] [%s]no func_out record\n\n", self_, __func__);
    return -2;
  }
  auto* attr = static_cast<qvpipe_attr_custom_t*>(out->objects[0].attr_array[0]);
  auto* payload = static_cast<uint8_t*>(attr->payload);
  auto* mask_desc = reinterpret_cast<qvpipe_fence_mask_desc_t*>(payload + kMaskDescOffset);
  uint8_t* out_mask = payload + kMaskBytesOffset;
  // The whole capacity is cleared, not just the current mask size, so a reused record carries no
  // marks from an earlier frame.
  std::memset(out_mask, 0, static_cast<size_t>(kMaxMaskBytes));
  for (Region& region : rule_.regions) {
    region.foreground = 0;
    region.percent = 0.0f;
  }
  // Without a rule the fence reads as empty: percent 0 and level 1. The foreground mask is not
  // needed in this case, so its absence is an error only in the other branch.
  if (rule_.region_num == 0) {
    fence_percent_ = 0.0f;
    level_ = 1;
  } else {
    const qvpipe_seg_mask_t* seg = os == nullptr ? nullptr : os->mask;
    if (seg == nullptr || seg->data == nullptr) {
      FENCE_LOGE("[%p] [%s]no os_out mask\n\n", self_, __func__);
      return -2;
    }
    // Width and height must equal the painted mask because both are indexed by the same x and y.
    // The stride may be larger, as rows can be padded.
    if (seg->width != mask_w_ || seg->height != mask_h_ || seg->stride < mask_w_) {
      FENCE_LOGE("[%p] [%s]seg mask %dx%d stride %d does not match %dx%d\n\n", self_, __func__,
                 seg->width, seg->height, seg->stride, mask_w_, mask_h_);
      return -2;
    }
    float k = 0.0f;
    for (int32_t i = 0; i < rule_.region_num; ++i) {
      Region& region = rule_.regions[i];
      const auto dir = static_cast<uint8_t>(region.direction);
      int32_t count = 0;
      for (int32_t y = 0; y < mask_h_; ++y) {
        // Input rows advance by the input's stride, the painted and marked rows by mask_w_. With a
        // stride of 512 and a width of 500, row 2 starts at byte 1024 here and at 1000 in the
        // other two.
        const uint8_t* labels = seg->data + static_cast<size_t>(y) * seg->stride;
        const uint8_t* painted = rule_.mask.data() + static_cast<size_t>(y) * mask_w_;
        uint8_t* marked = out_mask + static_cast<size_t>(y) * mask_w_;
        for (int32_t x = 0; x < mask_w_; ++x) {
          // Any non-zero label counts as foreground. Regions of one direction count and mark the
          // same cells again, which their split weight evens out.
          if (painted[x] == dir && labels[x] != 0) {
            ++count;
            marked[x] = 255;
          }
        }
      }
      region.foreground = count;
      // The area is 0 when later regions have painted over the whole region; its weight is then 0
      // too.
      region.percent =
          region.area == 0 ? 0.0f : static_cast<float>(count) / static_cast<float>(region.area);
      // With weights 0.375, 0.375 and 0.25 and fractions 0.5, 0.5 and 1.0, k becomes 0.625. That
      // equals 250 foreground cells out of 400 painted ones.
      k = std::fma(region.weight, region.percent, k);
      FENCE_LOGD("[%p] [%s]  dir %d\n\n", self_, __func__, region.direction);
      FENCE_LOGD("[%p] [%s]  area_foreground_count %d\n\n", self_, __func__, count);
      FENCE_LOGD("[%p] [%s]  region_percent %f\n\n", self_, __func__,
                 static_cast<double>(region.percent));
    }
    // Rounding in the weights can carry the sum slightly past 1, so the reported fraction is
    // capped.
    fence_percent_ = k > 1.0f ? 1.0f : k;
    FENCE_LOGD("[%p] [%s]  fence_percent %f\n\n", self_, __func__,
               static_cast<double>(fence_percent_));
    level_ = FenceLevelOf(k);
  }
  // Description fields not assigned below read as zero instead of keeping values from an earlier
  // use of the record.
  std::memset(mask_desc, 0, sizeof(*mask_desc));
  // The marks lie mask_w bytes to a row.
  mask_desc->width = mask_w_;
  mask_desc->height = mask_h_;
  mask_desc->stride = mask_w_;
  mask_desc->format = 1;
  mask_desc->data_size = mask_w_ * mask_h_;
  qvpipe_fence_mask_set_data(mask_desc, out_mask);
  out->obj_num = 1;
  auto* result = reinterpret_cast<qvpipe_fence_result_t*>(payload);
  result->size = QVPIPE_FENCE_RESULT_SIZE;
  result->kind = QVPIPE_FENCE_RESULT_KIND;
  result->level = level_;
  result->fence_percent = fence_percent_;
  result->rule_id = rule_.rule_id;
  result->camera_id = rule_.camera_id;
  // Refers to the description inside this same payload, so it stays usable only as long as the
  // payload does.
  result->mask = mask_desc;
  FENCE_LOGD("[%p] [%s]------END------\n\n", self_, __func__);
  return 0;
}

}  // namespace logistic_fence
