/*
 * Four independent steps that act at different hooks. BizBOXSHUNT thins the input records by
 * aspect ratio before the algorithm, and BizBOXTOPN cuts each entry's detections to the most
 * confident after it. BizBOXSPLIT and BizCLASSCORRECTION edit the output records at the end of the
 * call, the first by halving objects of listed classes, the second by replacing sub types. Each
 * reads its own parameters first and shares no data with the others here.
 */
#include "business_steps/biz_box_steps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_sort.h"
#include "business_steps/biz_type_map.h"
#include "engine/ox_log.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizBOXSHUNT);
REGISTER_BIZ_STEP(BizBOXSPLIT);
REGISTER_BIZ_STEP(BizBOXTOPN);
REGISTER_BIZ_STEP(BizCLASSCORRECTION);

namespace {

// The range check comes before the narrowing to float, which is undefined for a double beyond
// float range.
bool FitsFloat(const rapidjson::Value& v) {
  return v.IsNumber() && std::fabs(v.GetDouble()) <= static_cast<double>(FLT_MAX);
}

// A record's objects whose first four points can be read.
bool HasFourPoints(const qvpipe_od_object_t& o) { return o.points != nullptr && o.point_num >= 4; }

// NaN orders before every number: a confidence that is no number must not
// take a real detection's place among the highest.
struct ConfidenceLess {
  bool operator()(float a, float b) const {
    // Testing `b` first makes two NaN values equal, which a sort needs for a consistent order.
    if (std::isnan(b)) return false;
    if (std::isnan(a)) return true;
    return a < b;
  }
};

}  // namespace

int32_t BizBOXSHUNT::ReadParams(const rapidjson::Value& params) {
  ReadParamFloat(params, "WH_ratio_minThresh", &WH_ratio_minThresh);
  ReadParamFloat(params, "WH_ratio_maxThresh", &WH_ratio_maxThresh);
  ReadParamInt(params, "od_mode", &od_mode);
  ReadParamInt(params, "print_num", &print_num);
  return 0;
}

// Moves the records aside and hands back only those whose width to height ratio suits od_mode, in
// their old order. With thresholds 0.5 and 2, a box of 300 x 100 has ratio 3 and passes only in
// mode 2. A value equal to a threshold belongs to mode 0.
int32_t BizBOXSHUNT::PreProcess(std::vector<item_in_t>& items) {
  working_.clear();
  working_.swap(items);
  int32_t narrow = 0;
  int32_t wide = 0;
  int32_t ordinary = 0;
  int32_t rejected = 0;
  for (item_in_t& item : working_) {
    if (item.frame.buffer_addr1.addr1 == nullptr) {
      OX_LOGE("[biz_text_clear_background] image or addr1 is null\n");
      // On this failure `items` holds just the records accepted so far; the rest are released.
      working_.clear();
      return -2;
    }
    // A zero height gives infinity, or NaN if the width is zero too. NaN fails the comparisons of
    // all three modes and is rejected.
    const float r = static_cast<float>(int32_t{item.rect.lr.x} - item.rect.ul.x) /
                    static_cast<float>(int32_t{item.rect.lr.y} - item.rect.ul.y);
    // Stays false for an od_mode other than 0, 1 or 2, which rejects all records.
    bool keep = false;
    if (od_mode == 1) {
      keep = r < WH_ratio_minThresh;
      narrow += keep ? 1 : 0;
    } else if (od_mode == 2) {
      keep = r > WH_ratio_maxThresh;
      wide += keep ? 1 : 0;
    } else if (od_mode == 0) {
      keep = WH_ratio_minThresh <= r && r <= WH_ratio_maxThresh;
      ordinary += keep ? 1 : 0;
    }
    if (keep) {
      items.push_back(std::move(item));
    } else {
      ++rejected;
    }
  }
  // Releases the rejected records now instead of holding them until the next call.
  working_.clear();
  if (print_num != 0) {
    std::cout << "========> shunt_info ========> " << std::endl;
    std::cout << "lowWH_box_nums: " << narrow << std::endl;
    std::cout << "hignWH_box_num: " << wide << std::endl;
    std::cout << "commonWH_box_nums: " << ordinary << std::endl;
    std::cout << "abnormal_box_nums: " << rejected << std::endl;
  }
  return 0;
}

int32_t BizBOXSPLIT::ReadParams(const rapidjson::Value& params) {
  const rapidjson::Value* member = StepMember(params, "split_rule_cls");
  if (member == nullptr) return 0;
  // A single integer is not accepted here, so there is no target for one.
  if (!member->IsArray() || !ReadIntOrIntList(params, "split_rule_cls", nullptr, &split_rule_cls)) {
    if (!member->IsArray()) OX_LOGE("Invalid split_rule_cls format!\n");
    return -1;
  }
  return 0;
}

// Cuts an object across the middle: the upper half stays in its slot and the lower half is
// appended behind the last object.
int32_t BizBOXSPLIT::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(outputs[o], o, "BizBOXSPLIT");
    if (record == nullptr || record->objects == nullptr || record->num <= 0) continue;
    // The count is taken before anything is appended, so new halves are not split again.
    const int32_t n = record->num;
    const int32_t room = BizRecordObjectRoom(record);
    const int32_t point_room = BizRecordPointRoom(record);
    bool full = false;
    for (int32_t i = 0; i < n && !full; ++i) {
      qvpipe_od_object_t& object = record->objects[i];
      bool listed = false;
      for (int32_t cls : split_rule_cls) listed = listed || cls == object.sub_type;
      if (!listed || !HasFourPoints(object)) continue;
      // Checked before the slot behind the last object is touched. A full record is reported once
      // and its remaining objects stay whole.
      if (record->num >= room) {
        BizReportRecordFull("BizBOXSPLIT", room);
        full = true;
        continue;
      }
      qvpipe_od_object_t& lower = record->objects[record->num];
      // The new slot must already own a point buffer, since none is allocated here. A negative
      // point_room sets no limit.
      if (lower.points == nullptr || (point_room >= 0 && point_room < 4)) continue;
      // Copies are needed because points 2 and 3 are overwritten below, while the lower half still
      // uses the old ones.
      const qvpipe_point_s16_t p0 = object.points[0];
      const qvpipe_point_s16_t p1 = object.points[1];
      const qvpipe_point_s16_t p2 = object.points[2];
      const qvpipe_point_s16_t p3 = object.points[3];
      // Middle of the left edge: y values 20 and 61 give 40.5, cut to 40.
      const qvpipe_point_s16_t ml = {
          static_cast<int16_t>((int32_t{p0.x} + p3.x) / 2),
          static_cast<int16_t>(std::trunc(p0.y + (static_cast<double>(p3.y) - p0.y) * 0.5))};
      const qvpipe_point_s16_t mr = {
          static_cast<int16_t>((int32_t{p1.x} + p2.x) / 2),
          static_cast<int16_t>(std::trunc(p1.y + (static_cast<double>(p2.y) - p1.y) * 0.5))};
      // Both halves share the middle edge and keep the corner order of the original.
      object.points[2] = mr;
      object.points[3] = ml;
      lower.confidence = object.confidence;
      lower.coarse_type = object.coarse_type;
      lower.sub_type = object.sub_type;
      lower.source_info_slot = object.source_info_slot;
      lower.points[0] = ml;
      lower.points[1] = mr;
      lower.points[2] = p2;
      lower.points[3] = p3;
      lower.point_num = 4;
      ++record->num;
    }
  }
  return 0;
}

int32_t BizBOXTOPN::ReadParams(const rapidjson::Value& params) {
  // An absent, malformed or negative value leaves 0 and still succeeds; PostProcess then empties
  // the lists.
  top_num = 0;
  const rapidjson::Value* member = StepMember(params, "top_num");
  if (member == nullptr) return 0;
  if (!member->IsInt()) {
    OX_LOGE("Invalid top_num format!\n");
  } else if (member->GetInt() < 0) {
    OX_LOGE("Invalid top_num value!\n");
  } else {
    top_num = member->GetInt();
  }
  return 0;
}

// Keeps detections strictly above the confidence ranked just below the top_num highest, in their
// old order. For 0.9, 0.8, 0.8, 0.3 and top_num 2 the threshold is 0.8 and only 0.9 stays, so ties
// at the cut can leave fewer than top_num.
int32_t BizBOXTOPN::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.od_result == nullptr) continue;
    std::vector<item_od_obj_t>& objs = entry.od_result->objs;
    const size_t n = objs.size();
    // Lists that are short enough stay as they are; this also keeps the index below from wrapping.
    if (static_cast<size_t>(top_num) >= n) continue;
    sorted_.clear();
    for (const item_od_obj_t& o : objs) sorted_.push_back(o.confidence);
    BizMergeSort(sorted_, scratch_, ConfidenceLess());
    const float threshold = sorted_[n - static_cast<size_t>(top_num) - 1];
    kept_.clear();
    // A NaN threshold has every number above it.
    const bool below_all = std::isnan(threshold);
    for (const item_od_obj_t& o : objs) {
      if (below_all ? !std::isnan(o.confidence) : o.confidence > threshold) kept_.push_back(o);
    }
    objs.swap(kept_);
  }
  return 0;
}

int32_t BizCLASSCORRECTION::ReadParams(const rapidjson::Value& params) {
  const rapidjson::Value* ratio = StepMember(params, "w_h_ratio_thre");
  // Unlike the other steps here, this one fails without its ratio. A single value must be written
  // with a fraction, as 1.0, since IsDouble refuses 1; array elements may be integers.
  bool good = ratio != nullptr && ((ratio->IsDouble() && FitsFloat(*ratio)) || ratio->IsArray());
  if (good && ratio->IsArray()) {
    for (const auto& element : ratio->GetArray()) good = good && FitsFloat(element);
  }
  if (!good) {
    OX_LOGE("Invalid w_h_ratio_thre format!\n");
    return -1;
  }
  if (ratio->IsArray()) {
    for (const auto& element : ratio->GetArray()) {
      w_h_ratio_thre_list.push_back(static_cast<float>(element.GetDouble()));
    }
  } else {
    w_h_ratio_thre = static_cast<float>(ratio->GetDouble());
  }
  if (!ReadIntOrIntList(params, "sub_type", &sub_type, &sub_type_list)) return -1;
  if (!ReadIntOrIntList(params, "corr_cls_map", &corr_cls_map, &corr_cls_map_list)) return -1;
  return 0;
}

int32_t BizCLASSCORRECTION::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  const bool single = w_h_ratio_thre > 0.0f && sub_type > 0 && corr_cls_map > 0;
  // The three lists are read by index, so entries beyond the shortest have no partner and are
  // ignored.
  size_t shortest = std::min(w_h_ratio_thre_list.size(), sub_type_list.size());
  shortest = std::min(shortest, corr_cls_map_list.size());
  for (size_t o = 0; o < outputs.size(); ++o) {
    qvpipe_output_od_t* record =
        BizOutputOf<qvpipe_output_od_t>(outputs[o], o, "BizCLASSCORRECTION");
    if (record == nullptr || record->objects == nullptr) continue;
    for (int32_t j = 0; j < record->num; ++j) {
      qvpipe_od_object_t& o = record->objects[j];
      if (!HasFourPoints(o)) continue;
      const qvpipe_point_s16_t* p = o.points;
      // Both differences run from the far corner to point 0, so their signs cancel: (10,10),
      // (50,10) and a fourth point (10,90) give -40 / -80 = 0.5, which a threshold of 0.8
      // corrects.
      const float r = static_cast<float>(int32_t{p[0].x} - p[1].x) /
                      static_cast<float>(int32_t{p[0].y} - p[3].y);
      if (single) {
        if (o.sub_type == sub_type && w_h_ratio_thre > r) o.sub_type = corr_cls_map;
        // With a complete single rule the lists are not consulted.
        continue;
      }
      for (size_t k = 0; k < shortest; ++k) {
        if (sub_type_list[k] != o.sub_type) continue;
        if (w_h_ratio_thre_list[k] > r) o.sub_type = corr_cls_map_list[k];
        // The first entry for a sub type decides, even if its ratio test fails. Stopping here also
        // keeps a corrected type from being corrected again by a later entry.
        break;
      }
    }
  }
  return 0;
}
