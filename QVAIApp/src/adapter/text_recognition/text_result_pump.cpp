// Result pump and delivery: the framework's text results are copied into
// result slots, tied to their pictures, queued for the host, and given back
// to the framework when the host releases the slots.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "handle_registry.h"
#include "qvivs_sdk_osa_que.h"
#include "text_adapter.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

// The framework hands over at most this many results per request.
constexpr unsigned int kMaxResultBatch = 32;
// The framework's result rides in a reserved word of the slot's copy.
constexpr size_t kFrameworkResultAt = offsetof(qvivs_detect_result_tag, reserved1) + 20;
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(kFrameworkResultAt == 60, "word at 60 on the target");
#endif

void SetSlotFrameworkResult(qvivs_vds_text_result_tag* slot, qvivs_detect_result_tag* result) {
  std::memcpy(reinterpret_cast<uint8_t*>(&slot->result) + kFrameworkResultAt, &result,
              sizeof(result));
}

int GiveBackResult(TextAdapter* adapter, qvivs_detect_result_tag* result) {
  qvai_interface_tag* table = adapter->qvai_handle;
  void* entry = result;
  return table->ReleaseDetectResult(table, 1, &entry);
}

// Index of a slot of the adapter, or -1 for any other pointer.
int ResultSlotIndex(const TextAdapter& adapter, const qvivs_vds_text_result_tag* slot) {
  if (adapter.result_slots == nullptr) return -1;
  auto begin = reinterpret_cast<uintptr_t>(adapter.result_slots);
  auto at = reinterpret_cast<uintptr_t>(slot);
  if (at < begin) return -1;
  uintptr_t offset = at - begin;
  if (offset % sizeof(qvivs_vds_text_result_tag) != 0) return -1;
  uintptr_t index = offset / sizeof(qvivs_vds_text_result_tag);
  return index < static_cast<uintptr_t>(adapter.que_length) ? static_cast<int>(index) : -1;
}

void SetSlotState(TextAdapter* adapter, const qvivs_vds_text_result_tag* slot, SlotState state) {
  int index = ResultSlotIndex(*adapter, slot);
  if (index < 0) return;
  std::lock_guard<std::mutex> lock(adapter->slot_state_mutex);
  adapter->slot_states[index] = state;
}

// Whether the camera is attached to a text function, and that function's
// enable_sp. Looks only: the framework's thread never adds entries. A
// camera whose detach waits is still attached: its results go on to the
// host until the detach takes it off.
bool AttachedFunction(TextAdapter* adapter, int32_t camera_id, int32_t* enable_sp) {
  std::lock_guard<std::mutex> lock(adapter->func_mutex);
  auto attached = adapter->camera_funcs.find(camera_id);
  if (attached == adapter->camera_funcs.end() || attached->second.empty()) return false;
  auto func = adapter->text_funcs.find(attached->second.front());
  *enable_sp = func != adapter->text_funcs.end() ? func->second.enable_sp : 0;
  return true;
}

// Gives the slot to the camera unless the camera was taken off while the
// pump waited for the slot; under the slot-state mutex, so that a detach
// sees either this slot or no attachment.
bool ClaimSlot(TextAdapter* adapter, qvivs_vds_text_result_tag* slot, int32_t camera,
               int32_t* enable_sp) {
  std::lock_guard<std::mutex> lock(adapter->slot_state_mutex);
  if (!AttachedFunction(adapter, camera, enable_sp)) return false;
  slot->camera_id = camera;
  CountCameraOut(adapter, &camera, 1, CameraOut{0, 1});
  return true;
}

void NormalizeSlot(TextAdapter* adapter, qvivs_vds_text_result_tag* slot,
                   const qvvis_pic_v2_tag& picture) {
  qvivs_detect_result_tag& result = slot->result;
  if (result.obj_ptr != nullptr) {
    for (int32_t i = 0; i < result.obj_num; ++i) {
      NormalizeResult(adapter, picture.width, picture.height, &result.obj_ptr[i]);
    }
  }
  if (result.alert_ptr != nullptr) {
    for (int32_t i = 0; i < result.alert_num; ++i) {
      if (result.alert_ptr[i].obj != nullptr) {
        NormalizeResult(adapter, picture.width, picture.height, result.alert_ptr[i].obj);
      }
    }
  }
}

// Lowers the count of every picture the slot's texts refer to.
void DropTextReferences(TextAdapter* adapter, const qvivs_vds_text_result_tag& slot) {
  auto camera_map = adapter->released_images.find(slot.camera_id);
  if (camera_map == adapter->released_images.end()) return;
  const qvivs_detect_result_tag& result = slot.result;
  if (result.alert_ptr == nullptr) return;
  for (int32_t a = 0; a < result.alert_num; ++a) {
    const qvivs_result_obj_tag* obj = result.alert_ptr[a].obj;
    if (obj == nullptr) continue;
    const int32_t attr_num = std::min<int32_t>(obj->attr_num, QVIVS_RESULT_OBJ_ATTR_MAX);
    for (int32_t i = 0; i < attr_num; ++i) {
      const void* attr = obj->attr_array[i];
      if (attr == nullptr || QVIVS_STRUCT_TYPE(attr) != QVIVS_RESULT_TEXT_STRUCT_TYPE) continue;
      const auto* text = static_cast<const qvivs_result_text_tag*>(attr);
      for (auto& entry : camera_map->second) {
        if (entry.second.picture == text->related_picture && entry.second.cnt > 0) {
          --entry.second.cnt;
        }
      }
    }
  }
}

// Gives a slot's result back to the framework and the slot to the idle
// queue. The queue's code.
int ReturnSlot(TextAdapter* adapter, qvivs_vds_text_result_tag* slot) {
  {
    std::lock_guard<std::mutex> image_lock(adapter->image_mutex);
    DropTextReferences(adapter, *slot);
  }
  // Outside the image mutex: the framework may release pictures on this thread.
  GiveBackResult(adapter, SlotFrameworkResult(slot));
  slot->result.alert_num = 0;
  {
    std::lock_guard<std::mutex> lock(adapter->slot_state_mutex);
    const int32_t camera = slot->camera_id;
    slot->camera_id = -1;
    CountCameraOut(adapter, &camera, 1, CameraOut{0, -1});
  }
  return QVIVS_SDK_Osa_QuePut(adapter->idle_que, slot, -1);
}

}  // namespace

qvivs_detect_result_tag* SlotFrameworkResult(const qvivs_vds_text_result_tag* slot) {
  qvivs_detect_result_tag* result = nullptr;
  std::memcpy(&result, reinterpret_cast<const uint8_t*>(&slot->result) + kFrameworkResultAt,
              sizeof(result));
  return result;
}

int TextProcDataCb(void* user_data, unsigned int count) {
  auto* adapter = static_cast<TextAdapter*>(user_data);
  if (adapter == nullptr || count == 0) return 0;
  std::lock_guard<std::mutex> result_lock(adapter->result_mutex);
  if (adapter->pump_stopped) return 0;  // the handle is going: the framework keeps its results
  qvai_interface_tag* table = adapter->qvai_handle;
  const unsigned int asked = std::min(count, kMaxResultBatch);
  unsigned int taken = asked;
  void* results[kMaxResultBatch] = {};
  int flag = 0;
  table->GetDetectResult(table, &taken, results, &flag);
  taken = std::min(taken, asked);
  int ret = 0;
  for (unsigned int i = 0; i < taken; ++i) {
    auto* result = static_cast<qvivs_detect_result_tag*>(results[i]);
    if (result == nullptr) continue;
    qvvis_pic_v2_tag* picture = result->picture;
    if (picture == nullptr) {
      VDS_LOG(ERROR) << "result without picture, frameid:" << result->frame_index;
      GiveBackResult(adapter, result);
      continue;
    }
    const int32_t camera = picture->camera_id;
    int32_t enable_sp = 0;
    if (!AttachedFunction(adapter, camera, &enable_sp)) {
      GiveBackResult(adapter, result);
      VDS_LOG(INFO) << "get results cb(pass), cameraid:" << camera << ", index:" << picture->index;
      continue;
    }
    VDS_LOG(INFO) << "get results cb, cameraid:" << camera << ", index:" << picture->index;
    if (adapter->delivery_stopped.load()) {
      // Its slot would only be taken back: the destruction needs the slots free.
      GiveBackResult(adapter, result);
      continue;
    }
    void* free_slot = nullptr;
    int got = QVIVS_SDK_Osa_QueGet(adapter->idle_que, &free_slot, -1);
    if (got != 0 || free_slot == nullptr) {
      VDS_LOG(ERROR) << "ERROR ret:" << got;
      GiveBackResult(adapter, result);
      ret = got;
      continue;
    }
    auto* slot = static_cast<qvivs_vds_text_result_tag*>(free_slot);
    if (!ClaimSlot(adapter, slot, camera, &enable_sp)) {
      QVIVS_SDK_Osa_QuePut(adapter->idle_que, slot, -1);  // never full: it came from there
      GiveBackResult(adapter, result);
      VDS_LOG(INFO) << "get results cb(pass), cameraid:" << camera << ", index:" << picture->index;
      continue;
    }
    slot->result = *result;
    if (adapter->rel_coordinate == 1) NormalizeSlot(adapter, slot, *picture);
    if (enable_sp == 1) {
      slot->result.alert_ptr = slot->own_alerts;
      std::lock_guard<std::mutex> image_lock(adapter->image_mutex);
      if (UpdateFrameInfo(adapter, picture, result) != 0) {
        slot->result.alert_num = 0;
      } else {
        UpdateDetectResult(adapter, slot, result);
      }
    }
    SetSlotFrameworkResult(slot, result);
    slot->result.picture = picture;
    SetSlotState(adapter, slot, kSlotQueued);
    ret = QVIVS_SDK_Osa_QuePut(adapter->done_que, slot, -1);
    if (adapter->process_done_cb != nullptr && adapter->schedule_mode != 1) {
      adapter->process_done_cb(adapter->process_done_user);
    }
  }
  return ret;
}

int TakeDoneResults(TextAdapter* adapter, int count, qvivs_vds_text_result_tag** results,
                    int timeout_ms) {
  int got = 0;
  while (got < count) {
    void* slot = nullptr;
    if (QVIVS_SDK_Osa_QueGet(adapter->done_que, &slot, timeout_ms) != 0 || slot == nullptr) break;
    auto* result = static_cast<qvivs_vds_text_result_tag*>(slot);
    {
      // Checked with the state change: a destruction that found nothing held
      // must not see a result go to the host after its check.
      std::lock_guard<std::mutex> lock(adapter->slot_state_mutex);
      if (adapter->delivery_stopped.load()) {
        QVIVS_SDK_Osa_QuePut(adapter->done_que, slot, -1);  // never full: one entry per slot
        break;
      }
      const int index = ResultSlotIndex(*adapter, result);
      if (index >= 0) adapter->slot_states[index] = kSlotHeld;
    }
    results[got++] = result;
  }
  return got;
}

int MarkDestroying(TextAdapter* adapter) {
  std::lock_guard<std::mutex> lock(adapter->slot_state_mutex);
  if (adapter->delivery_stopped.load()) return -1;
  int held = 0;
  for (int32_t i = 0; adapter->slot_states != nullptr && i < adapter->que_length; ++i) {
    if (adapter->slot_states[i] == kSlotHeld) ++held;
  }
  if (held == 0) adapter->delivery_stopped = true;
  return held;
}

int TakeBackQueuedResults(TextAdapter* adapter) {
  if (adapter->done_que == nullptr) return 0;
  int taken = 0;
  void* slot = nullptr;
  while (QVIVS_SDK_Osa_QueGet(adapter->done_que, &slot, 0) == 0 && slot != nullptr) {
    auto* result = static_cast<qvivs_vds_text_result_tag*>(slot);
    SetSlotState(adapter, result, kSlotIdle);
    ReturnSlot(adapter, result);
    ++taken;
    slot = nullptr;
  }
  return taken;
}

int QVIVS_VDS_TEXT_GetResultsV2(qvivs_vds_text_handle_tag* block, int* count,
                                qvivs_vds_text_result_tag** results, int* complete) {
  TextAdapter* adapter = AdapterOfBlock(block);
  if (adapter == nullptr || count == nullptr || *count <= 0 || results == nullptr ||
      complete == nullptr) {
    VDS_LOG(ERROR) << "invalid param!";
    return -1;
  }
  // Never waits: two collectors must not block on a queue the other emptied.
  const int room = *count;
  const int got = TakeDoneResults(adapter, room, results, 0);
  *count = got;
  if (got == 0 && adapter->delivery_stopped.load()) {
    *complete = 1;
    LogBeingDestroyed(adapter);
    return QVIVS_VDS_ERR_DESTROYING;
  }
  *complete = got < room || QVIVS_SDK_Osa_QueGetCount(adapter->done_que) == 0 ? 1 : 0;
  if (got == 0) VDS_LOG(INFO) << "results num:" << 0;
  return 0;
}

int QVIVS_VDS_TEXT_ReleaseResults(qvivs_vds_text_handle_tag* block, int count,
                                  qvivs_vds_text_result_tag** results) {
  TextAdapter* adapter = AdapterOfBlock(block);
  if (adapter == nullptr || count < 0) {
    VDS_LOG(ERROR) << "invalid param!";
    return -1;
  }
  if (count == 0) return 0;
  if (results == nullptr) {
    VDS_LOG(ERROR) << "invalid param!";
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (results[i] == nullptr) {
      VDS_LOG(ERROR) << "invalid parameter(null pointer).";
      return -1;
    }
  }
  if (QVIVS_SDK_Osa_QueGetCount(adapter->idle_que) == adapter->que_length) {
    // The host holds nothing: whatever it names was released already.
    VDS_LOG(WARN) << "release result do nothing!";
    return -1;
  }
  {
    // Only slots the host holds, each once; otherwise nothing is released.
    std::lock_guard<std::mutex> lock(adapter->slot_state_mutex);
    std::vector<int> indexes;
    for (int i = 0; i < count; ++i) {
      int index = ResultSlotIndex(*adapter, results[i]);
      bool repeated = std::find(indexes.begin(), indexes.end(), index) != indexes.end();
      if (index < 0 || repeated || adapter->slot_states[index] != kSlotHeld) {
        VDS_LOG(ERROR) << "invalid param!";
        return -1;
      }
      indexes.push_back(index);
    }
    for (int index : indexes) adapter->slot_states[index] = kSlotIdle;
  }
  int ret = 0;
  for (int i = 0; i < count; ++i) ret = ReturnSlot(adapter, results[i]);
  return ret;
}

void FillResultEntries(qvivs_vds_text_handle_tag* block) {
  block->GetResultsV2 = &HeldEntry<&QVIVS_VDS_TEXT_GetResultsV2>::Call;
  block->ReleaseResults = &HeldEntry<&QVIVS_VDS_TEXT_ReleaseResults>::Call;
}

}  // namespace text_adapter
