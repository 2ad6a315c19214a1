// A frame's picture extension announcing scenes, for the feature steps'
// tests: the scene entries given, then an entry of another kind and a null
// entry that readers pass over.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "business_steps/biz_base.h"
#include "records/qvivs_text_records.h"

namespace feat_scene_test {

class SceneFrame {
 public:
  SceneFrame(int32_t version, const std::vector<std::pair<int32_t, int32_t>>& scenes)
      : scenes_(scenes.size()) {
    for (size_t i = 0; i < scenes.size(); ++i) {
      scenes_[i] = qvivs_extra_scene_tag{};
      scenes_[i].kind = QVIVS_EXTRA_DATA_SCENE;
      scenes_[i].scene_type = scenes[i].first;
      scenes_[i].scene_sub_type = scenes[i].second;
      entries_.push_back(reinterpret_cast<const qvivs_extra_data_tag*>(&scenes_[i]));
    }
    // An entry of another kind and a null entry are passed over.
    other_ = qvivs_extra_data_tag();
    other_.kind = QVIVS_EXTRA_DATA_FEATURE;
    entries_.push_back(&other_);
    entries_.push_back(nullptr);
    ext_ = qvivs_pic_ext_tag();
    ext_.version = version;
    ext_.extra_data = entries_.data();
    ext_.extra_num = static_cast<int32_t>(entries_.size());
  }
  SceneFrame(const SceneFrame&) = delete;
  SceneFrame& operator=(const SceneFrame&) = delete;
  // The extension a frame record points at.
  qvivs_pic_ext_tag* Extension() { return &ext_; }
  item_in_t Record(int32_t id) {
    item_in_t item;
    item.rect_id = id;
    item.frame.extension = &ext_;
    return item;
  }

 private:
  std::vector<qvivs_extra_scene_tag> scenes_;
  qvivs_extra_data_tag other_;
  std::vector<const qvivs_extra_data_tag*> entries_;
  qvivs_pic_ext_tag ext_;
};

}  // namespace feat_scene_test
