// Which cameras may put frames into a pipe facade: the attached set, the
// cameras flushed one by one and the all-cameras flush. The facade mutex that
// guards them also serialises the facade's node and operator commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "sdk/frame_accounting.h"
#include "util/status.h"

namespace qvpipe {

class CameraAdmission {
 public:
  // The facade mutex; never held while sleeping or flushing the graph.
  std::mutex& mutex() { return mutex_; }

  // Admits the cameras; {-1} alone admits every camera. Already attached ids
  // only WARN. Null: RET_CHECK "param".
  Status AttachCamera(const std::set<int32_t>* param);
  // Withdraws the cameras (all of them for null); absent ids only WARN.
  Status DeAttachCamera(const std::set<int32_t>* camera_ids);

  // The put check, under the facade mutex: refused while all cameras flush,
  // for a camera not attached, for a camera being flushed, and for a negative
  // camera id (the accounting cannot count it). The totals come from
  // `accounting` for the refusal text.
  Status CheckPut(const std::vector<int32_t>& camera_ids, const FrameAccounting& accounting);

  void SetFlushCameras(const std::set<int32_t>& camera_ids);
  void ClearFlushCameras();
  void SetFlushAll(bool flush_all) { is_flush_all_.store(flush_all); }
  bool IsFlushAll() const { return is_flush_all_.load(); }

 private:
  std::mutex mutex_;
  std::set<int32_t> attached_camera_id_;
  std::set<int32_t> flush_camera_id_;
  std::atomic<bool> is_flush_all_{false};
};

}  // namespace qvpipe
