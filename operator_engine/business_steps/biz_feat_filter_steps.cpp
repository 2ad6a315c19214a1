/*
 * Prepares records for feature and character models and reshapes the features that come out. Two
 * steps run before a model and shrink the work list: one by the scene entries attached to the
 * frame, one by region overlap and recognised text. The other two run after it and scale feature
 * maps to unit length through a shared helper, which takes a stride so that it serves both a whole
 * plane and one position across channels. The steps are independent of each other and keep only
 * their parameters between calls.
 */
#include "business_steps/biz_feat_filter_steps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_type_map.h"
#include "control_actions/control_action_manager.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizAISCFEFILTER);
REGISTER_BIZ_STEP(BizCLIPGLFEATSPLIT);
REGISTER_BIZ_STEP(BizL2NORM);
REGISTER_BIZ_STEP(BizCHARFILTERGESEA);

namespace {

constexpr int32_t kFeatExtStructType = 2;
constexpr int32_t kFeatSceneFeatureType = 40;
constexpr int32_t kCharRegionControlKind = 9;

// Divides `count` values, `stride` floats apart, by their Euclidean norm;
// a zero vector stays as it is.
void FeatUnitLength(float* values, size_t count, size_t stride) {
  // The values 3 and 4 have norm 5 and become 0.6 and 0.8. Returning on norm 0 avoids filling the
  // vector with non-numbers.
  float sum = 0.0f;
  for (size_t k = 0; k < count; ++k) sum = std::fma(values[k * stride], values[k * stride], sum);
  const float norm = std::sqrt(sum);
  if (norm == 0.0f) return;
  for (size_t k = 0; k < count; ++k) values[k * stride] /= norm;
}

// The text of the record's source object (its first attribute when that is
// a string); none: empty.
struct CharText {
  const char* text = nullptr;
  int32_t length = 0;
};
// The result borrows the pointer of the source object's attribute, so it must not outlive that
// object. A length of 0 comes with a null text, so callers must test the length before reading a
// character.
CharText CharSourceText(const item_in_t& item) {
  CharText result;
  const auto* object = static_cast<const qvpipe_od_object_t*>(item.src_object);
  if (object == nullptr) return result;
  const auto* attr = ObjectAttribute<const qvpipe_attr_string_t>(*object, 0);
  if (attr == nullptr || attr->text == nullptr || attr->length < 1) return result;
  result.text = attr->text;
  result.length = attr->length;
  return result;
}

// The share of the record's rect inside the single region; 0 with any
// other number of regions or without overlap.
float CharRegionRatio(const qvivs_region_cfg_t& regions, const qvivs_image_rect_t& roi) {
  // points[0] is used as the upper left and points[2] as the lower right corner of the region; the
  // other points are not looked at.
  if (regions.region_num != 1 || regions.region_item == nullptr) return 0.0f;
  const RegionItem& region = regions.region_item[0];
  const int32_t w = std::min<int32_t>(region.points[2].x, roi.lr.x) -
                    std::max<int32_t>(region.points[0].x, roi.ul.x);
  const int32_t h = std::min<int32_t>(region.points[2].y, roi.lr.y) -
                    std::max<int32_t>(region.points[0].y, roi.ul.y);
  // w and h are differences of inclusive coordinates, so an overlap one pixel wide has w = 0 and
  // counts as none.
  if (w < 1 || h < 1) return 0.0f;
  const float area = static_cast<float>((roi.lr.x - roi.ul.x + 1) * (roi.lr.y - roi.ul.y + 1));
  // For a region (0,0)-(99,99) and a record (50,0)-(149,99), w is 49 and h is 99, so the share is
  // 50 * 100 / 10000 = 0.5.
  return static_cast<float>((w + 1) * (h + 1)) / area;
}

}  // namespace

int32_t BizAISCFEFILTER::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "clip_image_feat_type", &clip_image_feat_type_);
  return 0;
}

int32_t BizAISCFEFILTER::PreProcess(std::vector<item_in_t>& items) {
  // The records are moved out so the same vector can be refilled; the clear is needed because a
  // moved-from vector has no guaranteed content.
  std::vector<item_in_t> frames = std::move(items);
  items.clear();
  for (const item_in_t& item : frames) {
    const auto* ext = static_cast<const qvivs_pic_ext_tag*>(item.frame.extension);
    if (ext == nullptr || ext->version != kFeatExtStructType || ext->extra_data == nullptr) {
      continue;
    }
    for (int32_t i = 0; i < ext->extra_num; ++i) {
      const qvivs_extra_data_tag* entry = ext->extra_data[i];
      // The kind must be tested before the cast below, since only scene entries have the scene
      // layout.
      if (entry == nullptr || entry->kind != QVIVS_EXTRA_DATA_SCENE) continue;
      const auto* scene = reinterpret_cast<const qvivs_extra_scene_tag*>(entry);
      OX_LOGD("scene_type: %d scene_sub_type: %d \n", scene->scene_type, scene->scene_sub_type);
      if (scene->scene_type == kFeatSceneFeatureType &&
          scene->scene_sub_type == clip_image_feat_type_) {
        // The loop goes on after a match, so a frame with two matching entries is listed twice.
        items.push_back(item);
      }
    }
  }
  return 0;
}

int32_t BizCLIPGLFEATSPLIT::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "need_split_feat", &need_split_feat_);
  return 0;
}

int32_t BizCLIPGLFEATSPLIT::PostProcess(std::vector<item_alg_t>& results) {
  if (need_split_feat_ == 0) return 0;
  for (item_alg_t& entry : results) {
    if (entry.oc_result == nullptr || entry.oc_result->feats.empty()) continue;
    item_feat_t& map = entry.oc_result->feats[0];
    if (map.data == nullptr || map.c < 1 || map.h < 0 || map.w < 0) continue;
    const size_t plane = static_cast<size_t>(map.h) * static_cast<size_t>(map.w);
    // The array deleter is required because a shared_ptr<float> would otherwise release the array
    // with plain delete. A fresh buffer also leaves the full map untouched for other holders of
    // the old pointer.
    std::shared_ptr<float> first(new float[plane], std::default_delete<float[]>());
    std::copy(map.data.get(), map.data.get() + plane, first.get());
    FeatUnitLength(first.get(), plane, 1);
    // The channel count must shrink together with the buffer, which now holds h * w values only.
    map.c = 1;
    map.data = std::move(first);
  }
  return 0;
}

int32_t BizL2NORM::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.oc_result == nullptr) continue;
    for (item_feat_t& map : entry.oc_result->feats) {
      if (map.data == nullptr || map.c < 1 || map.h < 1 || map.w < 1) continue;
      const size_t plane = static_cast<size_t>(map.h) * static_cast<size_t>(map.w);
      for (size_t pos = 0; pos < plane; ++pos) {
        // Channels are stored plane after plane: with 3 channels and a plane of 4, position 1 uses
        // the values 1, 5 and 9. The change is made in the shared buffer itself, so other holders
        // of the pointer see it.
        FeatUnitLength(map.data.get() + pos, static_cast<size_t>(map.c), plane);
      }
    }
  }
  return 0;
}

int32_t BizCHARFILTERGESEA::ReadParams(const rapidjson::Value& params) {
  // Pairs each key with the address of the member it sets, so both keys share one loop. A value
  // that is not an integer leaves the member as it was.
  for (const auto& key :
       {std::make_pair("charmodel_type", &charmodel_type_), std::make_pair("padsize", &padsize_)}) {
    const rapidjson::Value* value = StepMember(params, key.first);
    if (value == nullptr) {
      std::printf("Param have no type charmodel_type!!\n");
      std::fflush(stdout);
    } else if (value->IsInt()) {
      *key.second = value->GetInt();
    }
  }
  return 0;
}

int32_t BizCHARFILTERGESEA::PreProcess(std::vector<item_in_t>& items) {
  if (items.empty()) return 0;
  // The first record's control panel supplies the region for the whole batch.
  const ControlActionManager* panel = items.front().control_panel;
  const auto* regions =
      panel == nullptr ? nullptr
                       : static_cast<const qvivs_region_cfg_t*>(panel->Get(kCharRegionControlKind));
  if (regions == nullptr) {
    OX_LOGE("[%s] rule is invalid\n", "PreProcess");
    return -2;
  }
  // Runs from the back so that an erase shifts only records already handled.
  for (size_t i = items.size(); i-- > 0;) {
    item_in_t& item = items[i];
    // Measured before the padding below, which would enlarge the rectangle and change its share.
    const float ratio = CharRegionRatio(*regions, item.rect);
    qvivs_image_rect_t& roi = item.rect;
    // Computed in 32 bits and clamped before narrowing: a left edge of 5 with padding 8 gives -3
    // and is stored as 0. The right and lower edges stop at the last pixel, so 95 + 8 in a width
    // of 100 becomes 99.
    const int32_t x0 = roi.ul.x - padsize_;
    const int32_t y0 = roi.ul.y - padsize_;
    roi.ul.x = static_cast<int16_t>(x0 > 0 ? x0 : 0);
    roi.ul.y = static_cast<int16_t>(y0 > 0 ? y0 : 0);
    roi.lr.x = static_cast<int16_t>(std::min(roi.lr.x + padsize_, item.image.image_info.width - 1));
    roi.lr.y =
        static_cast<int16_t>(std::min(roi.lr.y + padsize_, item.image.image_info.height - 1));

    const CharText t = CharSourceText(item);
    // A non-number fails the comparison and removes the record too.
    const bool outside = !(static_cast<double>(ratio) > 0.4);
    bool removed = false;
    switch (charmodel_type_) {
      case 1:
        // Type 1 keeps a record without text, because both text tests need a length first; types 2
        // and 3 remove it.
        removed =
            outside || (t.length >= 1 && t.text[0] == '+') || (t.length >= 2 && t.text[1] == 's');
        break;
      case 2:
        // The text "-123" has length 4, so type 2 removes it and type 3 keeps it; for "-12" it is
        // the other way round.
        removed = outside || !(t.length >= 1 && t.text[0] == '-') || t.length == 4;
        break;
      case 3:
        removed = outside || t.length != 4;
        break;
      default:
        OX_LOGW("Invalid coarse_type  format!\n");
        // An unknown type, including the default -1, removes each record.
        removed = true;
        break;
    }
    if (removed) items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return 0;
}
