// Picture references: pictures that results refer to are held back from
// the host until no result refers to them any more.
#include <algorithm>

#include "qvivs_sdk_osa_que.h"
#include "text_adapter.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

// Sizes the arrays in TextReleaseImage and stops the sweep in UpdateReleaseImgsInfo that appends
// to them, so the two must keep using the same limit.
constexpr int kMaxReleaseBatch = 32;

// A tracked picture may go only when no counted text holds it, the camera's latest result does not
// refer to it, and the framework has already released its frame. Until that last step the flag is
// not 1, so zero counts alone free nothing.
bool Releasable(const ReleaseImgInfo& info) {
  return info.cnt == 0 && info.related_cnt == 0 && info.release_image_flag == 1;
}

// A camera without a rule yields 0, which equals the rule type UpdateFrameInfo passes for an alert
// without links, so such texts count for such a camera.
int32_t CameraRuleFunc(const TextAdapter& adapter, int32_t camera_id) {
  auto rule = adapter.rule_funcs.find(camera_id);
  return rule != adapter.rule_funcs.end() ? rule->second : 0;
}

// Gives pictures back: the host's callback (outside the image mutex), then
// their slots.
void GiveBack(TextAdapter* adapter, qvvis_pic_v2_tag** pictures, int count, bool call_host) {
  // The host goes first: once a slot is back in the queue, another ProcessImageMulti call may take
  // it and copy a new picture over the record the callback would read.
  if (call_host) CallHostRelease(adapter, pictures, count);
  for (int i = 0; i < count; ++i) {
    VDS_LOG(INFO) << "[Release]cameraid:" << pictures[i]->camera_id
                  << " ,index:" << pictures[i]->index;
    QVIVS_SDK_Osa_QuePut(adapter->image_que, pictures[i], -1);
  }
}

}  // namespace

// Takes image_mutex itself, so a caller must not hold it. The callback runs after the lock is
// dropped, which lets the host register a new callback from inside it.
void CallHostRelease(TextAdapter* adapter, qvvis_pic_v2_tag** pictures, int count) {
  HostReleaseImageCb callback = nullptr;
  void* user = nullptr;
  {
    // A registration may replace the pair meanwhile: read both at once.
    std::lock_guard<std::mutex> lock(adapter->image_mutex);
    callback = adapter->release_image_cb;
    user = adapter->release_image_user;
  }
  if (callback != nullptr) callback(user, pictures, count);
}

// Ties one text to the picture it was read from, keyed by camera and related frame id. With
// picture index 7 and frame id 5, a tracked entry 5 gains a reference and the text points at
// picture 5, not 7. An untracked frame starts an entry only if it is the current picture. Takes no
// lock, although released_images is shared under image_mutex.
int UpdateFrameInfoInner(TextAdapter* adapter, qvvis_pic_v2_tag* picture,
                         qvivs_result_text_tag* text, int32_t rule_func_type) {
  const int32_t frame = static_cast<int32_t>(text->related_frame_id);
  if (frame < 0) return -1;
  const int32_t camera = picture->camera_id;
  const int32_t index = picture->index;
  // cnt rises only for non-empty text whose rule type matches the camera's; related_cnt rises for
  // every text that finds or starts an entry.
  const bool counted = text->text_len > 0 && rule_func_type == CameraRuleFunc(*adapter, camera);
  auto camera_map = adapter->released_images.find(camera);
  if (camera_map != adapter->released_images.end()) {
    auto entry = camera_map->second.find(frame);
    if (entry != camera_map->second.end()) {
      ReleaseImgInfo& info = entry->second;
      info.relatedIndex = index;
      text->related_picture = info.picture;
      ++info.related_cnt;
      if (counted) ++info.cnt;
      return 0;
    }
  }
  if (frame == index) {
    ReleaseImgInfo info;
    info.cnt = counted ? 1 : 0;
    info.relatedIndex = index;
    info.related_cnt = 1;
    info.picture = picture;
    adapter->released_images[camera][frame] = info;
    text->related_picture = picture;
    return 0;
  }
  // The related picture is no longer tracked, so there is nothing to hold back. This is not an
  // error: the text's related_picture stays as it was and the remaining texts are still processed.
  VDS_LOG(WARN) << (camera_map == adapter->released_images.end()
                        ? "(first)related original image released, cameraId:"
                        : "related original image released, cameraId:")
                << camera << ", index:" << index << ", related frame id:" << frame;
  return 0;
}

// Recounts the camera's references from this one result. related_cnt is cleared first, so it
// reflects the latest result only, while cnt carries over. A null result therefore still drops the
// old related references.
int UpdateFrameInfo(TextAdapter* adapter, qvvis_pic_v2_tag* picture,
                    const qvivs_detect_result_tag* result) {
  auto camera_map = adapter->released_images.find(picture->camera_id);
  if (camera_map != adapter->released_images.end()) {
    for (auto& entry : camera_map->second) entry.second.related_cnt = 0;
  }
  if (result == nullptr || result->alert_ptr == nullptr) return 0;
  for (int32_t a = 0; a < result->alert_num; ++a) {
    const qvivs_result_alert_tag& alert = result->alert_ptr[a];
    if (alert.obj == nullptr) continue;
    int32_t rule_type = 0;
    if (alert.link_num > 0 && alert.links[0] != nullptr) {
      rule_type = static_cast<int32_t>(QVIVS_STRUCT_TYPE(alert.links[0]));
    }
    int32_t attrs = alert.obj->attr_num;
    // Bounds the loop by the array's size, whatever count the object reports.
    if (attrs > QVIVS_RESULT_OBJ_ATTR_MAX) attrs = QVIVS_RESULT_OBJ_ATTR_MAX;
    for (int32_t i = 0; i < attrs; ++i) {
      const void* attr = alert.obj->attr_array[i];
      if (attr == nullptr || QVIVS_STRUCT_TYPE(attr) != QVIVS_RESULT_TEXT_STRUCT_TYPE) continue;
      auto* text = static_cast<qvivs_result_text_tag*>(const_cast<void*>(attr));
      int ret = UpdateFrameInfoInner(adapter, picture, text, rule_type);
      if (ret != 0) {
        VDS_LOG(ERROR) << "ERROR ret:" << ret;
        return ret;
      }
    }
  }
  return 0;
}

// Rewrites the array in place: tracked pictures are flagged and taken out, then releasable ones of
// all cameras are appended. With three pictures in and the second tracked, the third moves to
// position 1 and the sweep appends from position 2. The array needs room for kMaxReleaseBatch
// entries, and the caller holds image_mutex.
void UpdateReleaseImgsInfo(TextAdapter* adapter, int* count, qvvis_pic_v2_tag** pictures) {
  int out = 0;
  const int in = *count;
  for (int i = 0; i < in; ++i) {
    qvvis_pic_v2_tag* picture = pictures[i];
    auto camera_map = adapter->released_images.find(picture->camera_id);
    if (camera_map != adapter->released_images.end()) {
      auto entry = camera_map->second.find(picture->index);
      if (entry != camera_map->second.end()) {
        entry->second.release_image_flag = 1;  // held back for its results
        continue;
      }
    }
    pictures[out++] = picture;
  }
  for (auto& camera_map : adapter->released_images) {
    // A full batch ends the sweep; entries left over stay tracked until a later frame release
    // sweeps again.
    for (auto entry = camera_map.second.begin();
         entry != camera_map.second.end() && out < kMaxReleaseBatch;) {
      const ReleaseImgInfo& info = entry->second;
      if (Releasable(info)) {
        VDS_LOG(INFO) << "relatedIndex:" << info.relatedIndex;
        // info refers into the map, so the picture is copied out before the erase destroys the
        // entry.
        pictures[out++] = info.picture;
        entry = camera_map.second.erase(entry);
        continue;
      }
      VDS_LOG(INFO) << "not released, cameraid:" << camera_map.first << ", index:" << entry->first
                    << ", cnt:" << info.cnt << ", related cnt:" << info.related_cnt
                    << ", release_image_flag:" << info.release_image_flag;
      ++entry;
    }
  }
  *count = out;
}

// Applies the change once per list element, so a camera listed twice moves by two. Waiters are
// woken after the mutex is dropped.
void CountCameraOut(TextAdapter* adapter, const int32_t* cameras, int count, CameraOut change) {
  if (count <= 0) return;
  {
    std::lock_guard<std::mutex> lock(adapter->out_mutex);
    for (int i = 0; i < count; ++i) {
      CameraOut& out = adapter->camera_out[cameras[i]];
      // Never below 0: a count that could not fall back to 0 would hold
      // every later detach of the camera to its limit.
      out.pictures = std::max(out.pictures + change.pictures, 0);
      out.results = std::max(out.results + change.results, 0);
      // Cameras with nothing out leave the map, and CameraOutOf reads a missing entry as zero. The
      // reference is dead after this erase.
      if (out.pictures == 0 && out.results == 0) adapter->camera_out.erase(cameras[i]);
    }
  }
  adapter->out_changed.notify_all();
}

// Takes no lock itself, while CountCameraOut changes the map under out_mutex.
CameraOut CameraOutOf(const TextAdapter& adapter, int32_t camera_id) {
  auto out = adapter.camera_out.find(camera_id);
  return out != adapter.camera_out.end() ? out->second : CameraOut{};
}

int TextReleaseImage(void* user_data, void** items, int count) {
  auto* adapter = static_cast<TextAdapter*>(user_data);
  if (adapter == nullptr || items == nullptr || count <= 0) {
    VDS_LOG(ERROR) << "inner release image call back error";
    return -1;
  }
  qvvis_pic_v2_tag* pictures[kMaxReleaseBatch] = {};
  int32_t cameras[kMaxReleaseBatch] = {};
  const int frames = count < kMaxReleaseBatch ? count : kMaxReleaseBatch;
  for (int i = 0; i < frames; ++i) {
    pictures[i] = static_cast<qvvis_pic_v2_tag*>(items[i]);
    cameras[i] = pictures[i]->camera_id;  // read before the slot can be taken again
  }
  int released = frames;
  {
    std::lock_guard<std::mutex> lock(adapter->image_mutex);
    // released may end up below frames, when pictures are held back, or above it, when earlier
    // ones became free. The count at the end therefore uses the cameras of the incoming frames,
    // not of the released pictures.
    UpdateReleaseImgsInfo(adapter, &released, pictures);
  }
  GiveBack(adapter, pictures, released, true);
  // Last: a detach waiting for these pictures finds them settled, held back
  // for their results or given back.
  CountCameraOut(adapter, cameras, frames, CameraOut{-1, 0});
  return 0;
}

// Stops tracking the camera and gives back its flagged pictures even if results still refer to
// them. They are collected under image_mutex but given back after it, because CallHostRelease
// locks the same mutex.
void ReleaseFrameRes(TextAdapter* adapter, int32_t camera_id) {
  std::vector<std::vector<qvvis_pic_v2_tag*>> batches;
  {
    std::lock_guard<std::mutex> lock(adapter->image_mutex);
    auto camera_map = adapter->released_images.find(camera_id);
    if (camera_map == adapter->released_images.end()) return;
    for (auto& entry : camera_map->second) {
      ReleaseImgInfo& info = entry.second;
      if (info.release_image_flag != 1) {
        VDS_LOG(WARN) << "delayed release frame index:" << info.picture->index;
        info.related_cnt = 0;
        continue;
      }
      // Starts a new batch when the last is full: 70 pictures go out as 32, 32 and 6.
      if (batches.empty() || batches.back().size() == kMaxReleaseBatch) batches.emplace_back();
      batches.back().push_back(info.picture);
    }
    // Pictures the framework still holds come back with its frame release,
    // which no longer finds the camera.
    adapter->released_images.erase(camera_map);
  }
  for (std::vector<qvvis_pic_v2_tag*>& batch : batches) {
    VDS_LOG(WARN) << "release frame cameraid:" << camera_id << ", image num:" << batch.size();
    GiveBack(adapter, batch.data(), static_cast<int>(batch.size()), true);
  }
}

}  // namespace text_adapter
