/*
 * Maps outer camera ids to numbered inner slots and stores a set of stream indices per camera.
 * Init marks the slots free, GetInnerCameraId binds a camera to one, and DetachCameraId releases
 * it along with the camera's index set. One mutex guards both tables, and any_unoperated_ lets a
 * reader skip that mutex while no index set is stored.
 */
#include "util/qvpipe_util.h"

#include "log/qvpipe_log.h"

namespace qvpipe {

Status QvpipeUtil::Init(const GraphConfig& graph) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int32_t slot = 0; slot < graph.max_camera_count(); ++slot) slots_[slot] = kFreeSlot;
  }
  QVPIPE_LOG(INFO) << "Init qvpipe_util ok graph_name:" << graph.graph_name();
  return OkStatus();
}

int32_t QvpipeUtil::GetInnerCameraId(int32_t camera_id, int32_t* inner) {
  // A negative id would match a free slot without taking it, and a later
  // camera would then share its route.
  if (camera_id < 0) {
    QVPIPE_LOG(WARN) << "invalid camera_id:" << camera_id
                     << "camera ids are not negative, return -1";
    return -1;
  }
  // The records are written after the lock is released.
  enum class Outcome { kBound, kAdded, kNoSlot } outcome = Outcome::kNoSlot;
  int32_t found_slot = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This search must finish before a free slot is taken. With slot 0 free and slot 1 holding
    // camera 7, a request for 7 has to return 1; taking the first free slot would bind the camera
    // twice.
    for (const auto& [slot, mapped] : slots_) {
      if (mapped == camera_id) {
        outcome = Outcome::kBound;
        found_slot = slot;
        break;
      }
    }
    if (outcome == Outcome::kNoSlot) {
      for (auto& [slot, mapped] : slots_) {
        if (mapped == kFreeSlot) {
          mapped = camera_id;
          outcome = Outcome::kAdded;
          found_slot = slot;
          break;
        }
      }
    }
  }
  switch (outcome) {
    case Outcome::kBound:
      QVPIPE_LOG(INFO) << "camera_id:" << camera_id << "inner_camera_id" << found_slot;
      *inner = found_slot;
      return 0;
    case Outcome::kAdded:
      QVPIPE_LOG(INFO) << "add camera_id:" << camera_id << "inner_camera_id" << found_slot;
      *inner = found_slot;
      return 0;
    case Outcome::kNoSlot:
      break;
  }
  QVPIPE_LOG(WARN) << "input camera_id num more than max_camera_count in graph!!! reutrn -1";
  // *inner is read here without having been set, so the caller must initialise it before the call.
  QVPIPE_LOG(INFO) << "default camera_id:" << camera_id << "inner_camera_id" << *inner;
  return -1;
}

Status QvpipeUtil::DetachCameraId(int32_t camera_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [slot, mapped] : slots_) {
    if (mapped == camera_id) mapped = kFreeSlot;
  }
  unoperated_.erase(camera_id);
  // Recomputed under the same lock as the erase, so the flag stays true while other cameras still
  // have sets.
  any_unoperated_ = !unoperated_.empty();
  return OkStatus();
}

int32_t QvpipeUtil::SetUnoperatedSteamIndexSet(int32_t camera_id,
                                               const std::set<int32_t>& indices) {
  std::map<int32_t, std::set<int32_t>> table;  // logged after the lock is released
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the camera's earlier set instead of merging. An empty set still counts as an entry,
    // so the getter then returns 0 with no indices.
    unoperated_[camera_id] = indices;
    any_unoperated_ = true;
    if (!QvpipeLogIsOff("PIPE", LOG_LEVEL_INFO)) table = unoperated_;
  }
  if (!QvpipeLogIsOff("PIPE", LOG_LEVEL_INFO)) {
    QVPIPE_LOG(INFO) << "SetUnoperatedSteamIndexSet Info:";
    for (const auto& [camera, stream_indices] : table) {
      for (int32_t index : stream_indices) {
        QVPIPE_LOG(INFO) << "camera_id: " << camera << "  stream_index: " << index;
      }
    }
  }
  return 0;
}

int32_t QvpipeUtil::GetUnoperatedSteamIndexSet(int32_t camera_id, std::set<int32_t>* indices) {
  // Checked without the lock to keep the no-entries case cheap; -1 leaves *indices untouched.
  if (!any_unoperated_.load()) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = unoperated_.find(camera_id);
  if (found == unoperated_.end()) return -1;
  *indices = found->second;
  return 0;
}

}  // namespace qvpipe
