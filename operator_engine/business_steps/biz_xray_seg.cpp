/*
 * Turns segmentation output of X-ray pictures into typed segments, repaired class masks and filled
 * type-map lists. The segment step works on each entry alone, while the mask step spans a whole
 * call: a dark map made from the 16-bit picture in PreProcess is applied to the mask in
 * PostProcess. A pending flag per input links the two, so StartCall, PreProcess and PostProcess
 * must run in that order. Parameters are stored only after they have been checked.
 */
#include "business_steps/biz_xray_seg.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "business_steps/biz_number.h"
#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_sort.h"
#include "business_steps/biz_type_map.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "qvivs_alg_utils.h"
#include "records/qvpipe_payload_records.h"
#include "util/record_capacity.h"

REGISTER_BIZ_STEP(BizXRAYYOLOSEGLIQUID);
REGISTER_BIZ_STEP(BizXRAYMASKREPAIR);
REGISTER_BIZ_STEP(BizMASKTYPEMAP);

namespace {

// Segments whose tops lie within 16 rows go by top, others by left; not a
// strict weak order, hence BizMergeSort.
struct SegTopBandLess {
  // The order can run in a circle. Take tops 0, 10, 20 with lefts 30, 20, 10: the first goes
  // before the second and the second before the third, both by top, yet the third goes before the
  // first, because 20 rows apart the left edge decides. std::sort requires a strict weak order and
  // must not be given this comparison.
  bool operator()(const item_os_inst_t& a, const item_os_inst_t& b) const {
    const int32_t dy = static_cast<int32_t>(a.rect.ul.y) - b.rect.ul.y;
    if (dy <= 16 && dy >= -16) return a.rect.ul.y < b.rect.ul.y;
    return a.rect.ul.x < b.rect.ul.x;
  }
};

// On false the list may already hold the elements before the bad one, so callers pass a local copy
// and drop it on failure.
bool ReadSegIntList(const rapidjson::Value& member, std::vector<int32_t>* out) {
  if (!member.IsArray()) return false;
  out->clear();
  for (const auto& element : member.GetArray()) {
    if (!element.IsInt()) return false;
    out->push_back(element.GetInt());
  }
  return true;
}

bool ReadSegFloatList(const rapidjson::Value& member, std::vector<float>* out) {
  if (!member.IsArray()) return false;
  out->clear();
  for (const auto& element : member.GetArray()) {
    float value = 0.0f;
    if (!StepNumberAsFloat(element, &value)) return false;
    out->push_back(value);
  }
  return true;
}

// threshold x 65535 truncated, negative to 0, wrapped to 16 bits.
uint16_t DarkSampleLimit(float threshold) {
  // With threshold 0.5 the product is 32767.5 and the limit 32767, so sample 32766 is dark and
  // 32767 is not. A threshold of 1.0 gives 65535, and anything clearly above it wraps round to a
  // small limit.
  const float product = threshold * 65535.0f;
  // Written as a negated comparison so that NaN also ends up at 0, a limit under which no sample
  // is dark.
  if (!(product > 0.0f)) return 0;
  return static_cast<uint16_t>(std::fmod(std::trunc(static_cast<double>(product)), 65536.0));
}

// Counts saturate just past the limit, which keeps them one byte wide.
constexpr uint8_t kCountCap = BizXRAYMASKREPAIR::kColumnLabelLimit + 1;

// Fills and counts in one pass. The count is taken after the fill, so pixels just set to 150 count
// as labelled for their column. The three arrays must not overlap.
void RepairDarkRow(uint8_t* __restrict row, const uint8_t* __restrict dark,
                   uint8_t* __restrict counts, size_t w) {
  for (size_t x = 0; x < w; ++x) {
    const uint8_t value = (row[x] == 0 && dark[x] != 0) ? BizXRAYMASKREPAIR::kDarkClass : row[x];
    row[x] = value;
    // From the cap of 21 one more step gives 22, which is clamped back. Without the clamp a column
    // with 256 labelled pixels would wrap to 0 and look empty.
    const uint8_t count = static_cast<uint8_t>(counts[x] + (value != 0 ? 1 : 0));
    counts[x] = count > kCountCap ? kCountCap : count;
  }
}

// Needs the final counts, so it may run only after RepairDarkRow has seen the last row. A column
// with 21 labelled pixels in 100 rows gets its other 79 set to 50; one with 20 stays as it is.
void FillColumnRow(uint8_t* __restrict row, const uint8_t* __restrict counts, size_t w) {
  for (size_t x = 0; x < w; ++x) {
    row[x] = (row[x] == 0 && counts[x] >= kCountCap) ? BizXRAYMASKREPAIR::kColumnClass : row[x];
  }
}

}  // namespace

int32_t BizXRAYYOLOSEGLIQUID::ReadParams(const rapidjson::Value& params) {
  // Work starts from copies of the current values: an absent key keeps its value, and a failure
  // further down leaves the step unchanged.
  int32_t coarse = coarse_type;
  std::vector<int32_t> subs = sub_types;
  std::vector<float> thresholds = score_thresholds;
  if (const rapidjson::Value* member = StepMember(params, "coarse_type")) {
    if (!member->IsInt()) {
      OX_LOGE("Invalid coarse_type format!\n");
      return -1;
    }
    coarse = member->GetInt();
  }
  if (const rapidjson::Value* member = StepMember(params, "sub_type")) {
    if (!ReadSegIntList(*member, &subs)) {
      OX_LOGE("Invalid sub_type format!\n");
      return -1;
    }
  }
  if (const rapidjson::Value* member = StepMember(params, "score_threshold")) {
    // The length is compared with the sub types read just above, or with the stored ones if that
    // key is absent, so "sub_type" has to be read first.
    if (!ReadSegFloatList(*member, &thresholds) || thresholds.size() != subs.size()) {
      OX_LOGE("Invalid score_threshold format!\n");
      return -1;
    }
  }
  coarse_type = coarse;
  sub_types = std::move(subs);
  score_thresholds = std::move(thresholds);
  return 0;
}

int32_t BizXRAYYOLOSEGLIQUID::PostProcess(std::vector<item_alg_t>& results) {
  if (coarse_type < 0 || sub_types.empty()) {
    OX_LOGW("[BizXRAYYOLOSEGLIQUID::PostProcess] type map is invalid!\n");
    return -1;
  }
  for (item_alg_t& entry : results) {
    if (entry.os_result == nullptr) continue;
    std::vector<item_os_inst_t>& instances = entry.os_result->instances;
    // The swap moves the segments out without copying and leaves the entry's own vector free to
    // receive the kept ones. Both work vectors are members, so their storage is reused from entry
    // to entry.
    sorted_.swap(instances);
    instances.clear();
    BizMergeSort(sorted_, scratch_, SegTopBandLess());
    for (item_os_inst_t& segment : sorted_) {
      const int32_t c = segment.label;
      // The class indexes both tables. The threshold table is checked separately because its
      // length is compared with the sub types only when "score_threshold" itself is read.
      if (c < 0 || static_cast<size_t>(c) >= sub_types.size() ||
          (!score_thresholds.empty() && static_cast<size_t>(c) >= score_thresholds.size())) {
        OX_LOGW("[BizXRAYYOLOSEGLIQUID::PostProcess] class %d is outside the type map %zu!\n", c,
                sub_types.size());
        continue;
      }
      const int32_t sub = sub_types[static_cast<size_t>(c)];
      // A negative sub type switches a class off. With sub types 3, -1, 7, class 1 is dropped
      // silently and class 2 becomes 7.
      if (sub < 0) continue;
      segment.coarse_type = coarse_type;
      segment.sub_type = sub;
      // A score equal to the threshold is dropped, and so is NaN, since the comparison is negated.
      // Without thresholds every mapped segment is kept.
      if (!score_thresholds.empty() &&
          !(segment.confidence > score_thresholds[static_cast<size_t>(c)]))
        continue;
      instances.push_back(std::move(segment));
    }
    sorted_.clear();
    scratch_.clear();
  }
  return 0;
}

int32_t BizXRAYMASKREPAIR::ReadParams(const rapidjson::Value& params) {
  void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  // Happens before the threshold is read, so the preference is set even when this call returns -1.
  if (alg_util != nullptr) QVIVS_ALG_Utils_SetAccUnit(alg_util, "MatrixResize", "C");
  const rapidjson::Value* member = StepMember(params, "threshold");
  // Only a JSON real passes: 1.0 is accepted, the integer 1 is refused. The range check keeps the
  // cast to float below defined.
  if (member == nullptr || !member->IsDouble() || !(std::fabs(member->GetDouble()) <= FLT_MAX)) {
    OX_LOGE("threshold is not float!\n");
    return -1;
  }
  threshold = static_cast<float>(member->GetDouble());
  return 0;
}

void BizXRAYMASKREPAIR::StartCall() {
  // Only the flags are reset. The maps keep their storage, and a flag left from a call whose
  // results never came cannot reach this call's masks.
  for (InputDark& input : inputs_) input.pending = false;
}

int32_t BizXRAYMASKREPAIR::PreProcess(std::vector<item_in_t>& items) {
  if (items.empty() || items.front().input_index < 0) return 0;
  const auto index = static_cast<size_t>(items.front().input_index);
  if (inputs_.size() <= index) inputs_.resize(index + 1);
  InputDark& input = inputs_[index];
  // Cleared before the picture is checked, so an unusable picture leaves the input without a map
  // and its mask is not repaired.
  input.pending = false;
  const qvivs_pic_img_t& image = items.front().image;
  const int32_t w = image.image_info.width;
  const int32_t h = image.image_info.height;
  const auto* samples = static_cast<const uint16_t*>(image.buffer_addr1.addr1);
  if (w <= 0 || h <= 0 || samples == nullptr ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > SIZE_MAX / 2) {
    OX_LOGW("[BizXRAYMASKREPAIR] picture %dx%d has no samples!\n", w, h);
    return 0;
  }
  // A new size reallocates the map; at the same size the old marks stay until the loop below
  // overwrites each of them. Samples are read as w x h values with no padding between rows.
  if (w != input.width || h != input.height) {
    input.dark.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    input.width = w;
    input.height = h;
  }
  const uint16_t limit = DarkSampleLimit(threshold);
  const size_t count = input.dark.size();
  uint8_t* dark = input.dark.data();
  for (size_t i = 0; i < count; ++i) dark[i] = samples[i] < limit ? 1 : 0;
  input.pending = true;
  return 0;
}

int32_t BizXRAYMASKREPAIR::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.input_index < 0 || static_cast<size_t>(entry.input_index) >= inputs_.size()) continue;
    InputDark& input = inputs_[static_cast<size_t>(entry.input_index)];
    // The map is of the input's first record: its entry alone is repaired.
    if (!input.pending) continue;
    // Used up before the repair, so a mask of the wrong size also consumes the map and a later
    // entry of the same input is not tried.
    input.pending = false;
    Repair(input, entry.os_result.get());
  }
  return 0;
}

void BizXRAYMASKREPAIR::Repair(InputDark& input, const item_os_out_t* os) {
  if (os == nullptr || os->data == nullptr || os->width != input.width ||
      os->height != input.height) {
    OX_LOGW("[BizXRAYMASKREPAIR] mask does not match the picture %dx%d!\n", input.width,
            input.height);
    return;
  }
  const size_t w = static_cast<size_t>(input.width);
  const size_t h = static_cast<size_t>(input.height);
  uint8_t* mask = os->data.get();
  const uint8_t* dark = input.dark.data();
  // Row-major passes: a column's count does not depend on the order its
  // rows are visited, and only whether it passes the limit matters.
  column_counts_.assign(w, 0);
  // Two full passes are needed: a column's last labelled pixel may lie in the bottom row, and only
  // then is it known whether its top rows are to be filled.
  for (size_t y = 0; y < h; ++y)
    RepairDarkRow(mask + y * w, dark + y * w, column_counts_.data(), w);
  for (size_t y = 0; y < h; ++y) FillColumnRow(mask + y * w, column_counts_.data(), w);
}

int32_t BizMASKTYPEMAP::ReadParams(const rapidjson::Value& params) {
  const rapidjson::Value* member = StepMember(params, "typemap");
  if (member == nullptr) return 0;
  if (!member->IsArray()) {
    OX_LOGE("typemap is not 2d array!\n");
    return -1;
  }
  // Collected in a local table, so a bad triple late in the array leaves the configured one in
  // place.
  std::vector<std::array<int32_t, 3>> table;
  for (const auto& element : member->GetArray()) {
    if (!element.IsArray()) {
      OX_LOGE("typemap is not 2d array!\n");
      return -1;
    }
    if (element.Size() != 3 || !element[0].IsInt() || !element[1].IsInt() || !element[2].IsInt()) {
      OX_LOGE("typemap is not a 3 size array!\n");
      return -1;
    }
    table.push_back({element[0].GetInt(), element[1].GetInt(), element[2].GetInt()});
  }
  typemap = std::move(table);
  return 0;
}

int32_t BizMASKTYPEMAP::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t k = 0; k < outputs.size(); ++k) {
    auto* record = BizOutputOf<qvpipe_output_os_t>(outputs[k], k, "BizMASKTYPEMAP");
    if (record == nullptr) continue;
    if (record->type_map_kind != QVPIPE_TYPE_MAP_KIND || record->type_map == nullptr) continue;
    qvpipe_type_map_t* list = record->type_map;
    if (list->entries == nullptr) {
      OX_LOGW("mask_typemap is NULL!\n");
      continue;
    }
    size_t room = typemap.size();
    // A capacity registered for the record limits the writing: with five triples and room for 3,
    // the first three are written and the count becomes 3.
    OutputRecordCapacity capacity;
    if (LookupRecordCapacity(record, &capacity) && capacity.type_map_entries >= 0 &&
        static_cast<size_t>(capacity.type_map_entries) < room)
      room = static_cast<size_t>(capacity.type_map_entries);
    for (size_t j = 0; j < room; ++j) {
      list->entries[j].key = typemap[j][0];
      list->entries[j].value0 = typemap[j][1];
      list->entries[j].value1 = typemap[j][2];
    }
    // The count is set, not added to, so running the step again on the same record gives the same
    // list.
    list->entry_num = static_cast<int32_t>(room);
  }
  return 0;
}
