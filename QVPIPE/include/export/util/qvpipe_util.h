// Inner camera slots of a pipeline: host camera ids map to the slots
// 0 .. max_camera_count-1 of the expanded graph, and each camera may name
// stream indices its data does not go through. One object per pipeline;
// every operation may run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "proto/calculator_config.h"
#include "util/status.h"

namespace qvpipe {

class QvpipeUtil {
 public:
  // Frees the slots 0 .. max_camera_count-1 (slots at or above the count,
  // left by an earlier Init, stay). Always OK.
  Status Init(const GraphConfig& graph);
  // The slot of `camera_id`, taking the lowest free one on first use: 0 and
  // `inner` set. -1 (WARN) with `inner` unchanged when no slot is free or
  // the id is negative.
  int32_t GetInnerCameraId(int32_t camera_id, int32_t* inner);
  // Frees the camera's slot and forgets its unoperated set. Always OK.
  Status DetachCameraId(int32_t camera_id);
  // Replaces the camera's unoperated stream indices. Always 0.
  int32_t SetUnoperatedSteamIndexSet(int32_t camera_id, const std::set<int32_t>& indices);
  // 0 and the set, or -1 (`indices` unchanged) when none was set.
  int32_t GetUnoperatedSteamIndexSet(int32_t camera_id, std::set<int32_t>* indices);

 private:
  static constexpr int32_t kFreeSlot = -1;

  std::map<int32_t, int32_t> slots_;  // inner slot -> camera id, kFreeSlot when free
  std::map<int32_t, std::set<int32_t>> unoperated_;
  std::mutex mutex_;  // guards both maps
  // Whether any camera has an unoperated set; written under the mutex. Every
  // packet a node stream takes asks for its camera's set: without any, the
  // answer needs no lock that all cameras share.
  std::atomic<bool> any_unoperated_{false};
};

}  // namespace qvpipe
