// Which cameras may put frames into a pipe facade: the attached set and the
// refusals of the flush requests in progress. The facade mutex that guards
// them also serialises the facade's node and operator commands, and a put
// counts its frames under it (the accounting's mutexes are inner to it).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "sdk/frame_accounting.h"
#include "util/status.h"

namespace qvpipe {

// The facade lock: puts share it, so puts of different cameras never wait
// for each other; commands, attachment and flush requests hold it alone.
// A waiting exclusive holder goes before new puts, so a flush is never
// starved by a stream of puts.
class FacadeLock {
 public:
  FacadeLock();
  ~FacadeLock();
  FacadeLock(const FacadeLock&) = delete;
  FacadeLock& operator=(const FacadeLock&) = delete;
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

class CameraAdmission {
 public:
  // The key of a flush request for every camera.
  static constexpr int32_t kAllCameras = -1;
  // A request's keys: its cameras, or kAllCameras for an empty set.
  static std::set<int32_t> HoldKeys(const std::set<int32_t>& cameras);

  // The facade lock; never held while sleeping or flushing the graph.
  FacadeLock& mutex() { return mutex_; }

  // Admits the cameras; {-1} alone admits every camera. Already attached ids
  // only WARN. Null: RET_CHECK "param".
  Status AttachCamera(const std::set<int32_t>* param);
  // Withdraws the cameras (all of them for null); absent ids only WARN.
  Status DeAttachCamera(const std::set<int32_t>* camera_ids);

  // The put check: refused while all cameras are flushed, for a camera not
  // attached, for a camera being flushed, and for a negative camera id (the
  // accounting cannot count it). The totals come from `accounting` for the
  // refusal text. CheckPutLocked wants the facade mutex held by the caller,
  // who counts the admitted frames before letting it go: a flush that starts
  // afterwards then sees them.
  Status CheckPut(const std::vector<int32_t>& camera_ids, const FrameAccounting& accounting);
  Status CheckPutLocked(const std::vector<int32_t>& camera_ids, const FrameAccounting& accounting);

  // One flush request's refusal: puts of `cameras` (of every camera for an
  // empty set) are refused from here until the request ends it. Requests may
  // overlap; each one ends only its own refusal.
  void BeginFlushHold(const std::set<int32_t>& cameras);
  // Ends a refusal begun with the same set. `completed`: the request waited
  // its frames out, which also ends what failed requests of these cameras
  // left behind. Otherwise (a failed request) the cameras stay refused until
  // a later request of them completes.
  void EndFlushHold(const std::set<int32_t>& cameras, bool completed);
  // Whether every camera is refused now.
  bool IsFlushAll();

 private:
  bool RefusedLocked(int32_t key) const;

  FacadeLock mutex_;
  std::set<int32_t> attached_camera_id_;
  // Flush requests in progress by camera (kAllCameras for every camera).
  std::map<int32_t, int32_t> flush_holds_;
  // Refusals that failed requests left, by the same keys.
  std::set<int32_t> left_by_failure_;
};

}  // namespace qvpipe
