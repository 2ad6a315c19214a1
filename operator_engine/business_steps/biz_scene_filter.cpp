#include "business_steps/biz_scene_filter.h"

#include <cstring>
#include <utility>

#include "business_steps/biz_registry.h"
#include "control_actions/control_action_manager.h"
#include "engine/ox_log.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvpipe_scene_block.h"

REGISTER_BIZ_STEP(BizSCENEFILTER);

namespace {

constexpr int32_t kSceneControlKind = 5;

// The record's frame scene, read from its byte copy of the per-frame
// information (copied out so the pointer slot is read aligned).
const qvivs_extra_scene_tag* SceneFilterFrameScene(const item_in_t& item) {
  static_assert(sizeof(item.frame_info) == sizeof(qvpipe_per_frame_info_t),
                "the record keeps the whole per-frame information");
  qvpipe_per_frame_info_t info;
  std::memcpy(&info, item.frame_info.bytes, sizeof(info));
  return qvpipe_per_frame_scene(&info);
}

// The scene payload of the record's panel, or null.
const qvpipe_scene_block_t* SceneFilterConfigured(const item_in_t& item) {
  if (item.control_panel == nullptr) return nullptr;
  return static_cast<const qvpipe_scene_block_t*>(item.control_panel->Get(kSceneControlKind));
}

// True when the record goes.
bool SceneFilterRemoves(const item_in_t& item) {
  const qvivs_extra_scene_tag* frame = SceneFilterFrameScene(item);
  if (frame == nullptr) {
    OX_LOGD("[%s] There is no pSceneType in per_frame_info.\n", "PreProcess");
    return false;
  }
  const qvpipe_scene_block_t* configured = SceneFilterConfigured(item);
  if (configured == nullptr || configured->scene == 0) {
    OX_LOGD("[%s] No scene parameters need to be filtered! \n", "PreProcess");
    return false;
  }
  const int32_t scene = configured->scene;
  const int32_t sub_scene = configured->sub_scene;
  const bool removed = sub_scene != 0
                           ? scene == frame->scene_type && sub_scene != frame->scene_sub_type
                           : scene != frame->scene_type;
  if (removed) {
    OX_LOGI(
        "[%s] Scene filtered: alg_scene_info[scene:%d, sub_scene:%d],per_frame_info[scene:%d, "
        "sub_scene:%d].\n",
        "PreProcess", scene, sub_scene, frame->scene_type, frame->scene_sub_type);
  }
  return removed;
}

}  // namespace

int32_t BizSCENEFILTER::PreProcess(std::vector<item_in_t>& items) {
  OX_LOGD("[%s] Input size:%d.\n", "PreProcess", static_cast<int32_t>(items.size()));
  // Survivors move up in one pass: every record is examined once, however
  // many removals sit side by side.
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (SceneFilterRemoves(items[i])) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
  OX_LOGD("[%s] Output size:%d.\n", "PreProcess", static_cast<int32_t>(items.size()));
  return 0;
}
