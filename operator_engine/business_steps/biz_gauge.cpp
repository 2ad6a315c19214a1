/*
 * Widens gauge regions before the model runs, and turns the items of a call into output objects
 * after it. The appending steps share one base: PreProcess copies items into gauge_map under their
 * input index, and PostProcessWithQvpipe looks them up by output position and lets FillObject
 * write each new object. Input index and output position must therefore agree.
 */
#include "business_steps/biz_gauge.h"

#include <algorithm>

#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(Biz2RDODSCALEMARK);
REGISTER_BIZ_STEP(Biz2RDODGAGE);
REGISTER_BIZ_STEP(BizADDFEATINFO);

namespace {

constexpr int32_t kGaugeCoarseType = 35;
constexpr int32_t kGaugeSubType = 1;

// Largest multiple of `step` not above `value` (value may be negative).
int64_t FloorTo(int64_t value, int64_t step) {
  // The second modulo makes the remainder non-negative: for -3 and step 16, -3 becomes 13, and the
  // result is -16 rather than 0.
  const int64_t rest = ((value % step) + step) % step;
  return value - rest;
}

}  // namespace

int32_t Biz2RDODSCALEMARK::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    const int64_t left = item.rect.ul.x;
    const int64_t top = item.rect.ul.y;
    const int64_t right = item.rect.lr.x;
    const int64_t bottom = item.rect.lr.y;
    const int64_t w = right - left + 1;
    // The region's width is the margin on all four sides, top and bottom included. With x from 101
    // to 150 in a wide picture, w is 50 and the span becomes 51 to 200, which is 150 samples; the
    // width drops to 144 and the left edge to 50, giving 50 to 193.
    const int64_t l = std::max<int64_t>(left - w, 0);
    const int64_t t = std::max<int64_t>(top - w, 0);
    const int64_t r = std::min<int64_t>(right + w, int64_t{item.image.image_info.width} - 1);
    const int64_t b = std::min<int64_t>(bottom + w, int64_t{item.image.image_info.height} - 1);
    const int64_t width = FloorTo(r - l + 1, 16);
    const int64_t height = b - t + 1;
    const int64_t new_left = FloorTo(l, 2);
    const int64_t new_top = FloorTo(t, 2);
    item.rect.ul.x = static_cast<int16_t>(new_left);
    item.rect.ul.y = static_cast<int16_t>(new_top);
    item.rect.lr.x = static_cast<int16_t>(new_left + width - 1);
    item.rect.lr.y = static_cast<int16_t>(new_top + height - 1);
  }
  return 0;
}

void BizGaugeItems::StartCall() {
  // A call cut short never reached PostProcessWithQvpipe: its items would
  // be appended to the next call's records, their sources already gone.
  for (auto& kept : gauge_map) kept.second.clear();
}

int32_t BizGaugeItems::PreProcess(std::vector<item_in_t>& items) {
  for (const item_in_t& item : items) gauge_map[item.input_index].push_back(item);
  return 0;
}

bool BizGaugeItems::GaugeEmpty() const {
  for (const auto& kept : gauge_map) {
    if (!kept.second.empty()) return false;
  }
  return true;
}

int32_t BizGaugeItems::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(outputs[i], i, StepName());
    const auto found = gauge_map.find(static_cast<int32_t>(i));
    if (record == nullptr || found == gauge_map.end() || found->second.empty()) continue;
    // Without an object array the room is 0, so the first waiting item reports a full record and
    // nothing is written.
    const int32_t room = record->objects != nullptr ? BizRecordObjectRoom(record) : 0;
    if (record->num < 0) record->num = 0;
    for (const item_in_t& item : found->second) {
      if (record->num >= room) {
        BizReportRecordFull(StepName(), room);
        break;
      }
      FillObject(item, &record->objects[record->num]);
      ++record->num;
    }
  }
  // Emptied list by list: each keeps its room for the next call's items.
  for (auto& kept : gauge_map) kept.second.clear();
  return 0;
}

void Biz2RDODGAGE::FillObject(const item_in_t& item, qvpipe_od_object_t* slot) const {
  slot->rect = qvpipe_rect_s16_t{item.rect.ul.x, item.rect.ul.y, item.rect.lr.x, item.rect.lr.y};
  slot->confidence = item.object.confidence;
  slot->coarse_type = kGaugeCoarseType;
  slot->sub_type = kGaugeSubType;
  slot->ext_values[0] = 0;
  slot->ext_values[1] = 0;
  slot->ext_values[2] = 0;
}

int32_t BizADDFEATINFO::ReadParams(const rapidjson::Value& params) {
  (void)params;
  return 0;
}

void BizADDFEATINFO::FillObject(const item_in_t& item, qvpipe_od_object_t* slot) const {
  // Sets source_info alone; the slot's other fields keep what they held.
  slot->source_info = item.src_object;
}
