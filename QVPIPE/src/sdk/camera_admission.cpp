#include "sdk/camera_admission.h"

#include <shared_mutex>

#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {

FacadeLock::FacadeLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (pthread_rwlock_init(&lock_, &attributes) != 0) QVPIPE_LOG(FATAL) << "facade lock init failed";
  pthread_rwlockattr_destroy(&attributes);
}

FacadeLock::~FacadeLock() { pthread_rwlock_destroy(&lock_); }

void FacadeLock::lock() {
  if (pthread_rwlock_wrlock(&lock_) != 0) QVPIPE_LOG(FATAL) << "facade lock failed";
}

void FacadeLock::unlock() { pthread_rwlock_unlock(&lock_); }

void FacadeLock::lock_shared() {
  if (pthread_rwlock_rdlock(&lock_) != 0) QVPIPE_LOG(FATAL) << "facade lock failed";
}

void FacadeLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

Status CameraAdmission::AttachCamera(const std::set<int32_t>* param) {
  QVPIPE_RET_CHECK(param);
  std::lock_guard<FacadeLock> lock(mutex_);
  for (int32_t camera_id : *param) {
    if (!attached_camera_id_.insert(camera_id).second) {
      QVPIPE_LOG(WARN) << " camera_id: " << camera_id << " already attched!\n";
    } else {
      QVPIPE_LOG(INFO) << " attach camera_id: " << camera_id;
    }
  }
  return Status();
}

Status CameraAdmission::DeAttachCamera(const std::set<int32_t>* camera_ids) {
  std::lock_guard<FacadeLock> lock(mutex_);
  if (camera_ids == nullptr) {
    attached_camera_id_.clear();
    QVPIPE_LOG(INFO) << "DeAttch all camera_id";
    return Status();
  }
  for (int32_t camera_id : *camera_ids) {
    if (attached_camera_id_.erase(camera_id) != 0) {
      QVPIPE_LOG(INFO) << "DeAttch camera_id: " << camera_id;
    } else {
      QVPIPE_LOG(WARN) << " Attache camera_id: " << camera_id << " first\n";
    }
  }
  return Status();
}

Status CameraAdmission::CheckPut(const std::vector<int32_t>& camera_ids,
                                 const FrameAccounting& accounting) {
  std::shared_lock<FacadeLock> lock(mutex_);
  return CheckPutLocked(camera_ids, accounting);
}

Status CameraAdmission::CheckPutLocked(const std::vector<int32_t>& camera_ids,
                                       const FrameAccounting& accounting) {
  if (RefusedLocked(kAllCameras)) {
    return RetCheckFailure(__FILE__, __LINE__, "false == is_flush_all_")
           << " all cameraid flushed,don't receive packet! total_recv_cnt_: "
           << accounting.TotalRecvCnt() << " total_release_cnt_: " << accounting.TotalReleaseCnt()
           << "\n";
  }
  const bool admits_all = attached_camera_id_.size() == 1 && *attached_camera_id_.begin() == -1;
  for (int32_t camera_id : camera_ids) {
    if (camera_id < 0) {
      return Status(StatusCode::kInvalidArgument,
                    " invalid camera_id: " + std::to_string(camera_id));
    }
    if (!admits_all) {
      auto search = attached_camera_id_.find(camera_id);
      QVPIPE_RET_CHECK(search != attached_camera_id_.end())
          << " cameraId: " << camera_id << " should attached first!\n";
    }
    if (RefusedLocked(camera_id)) {
      return Status(StatusCode::kFailedPrecondition, " camera_id: " + std::to_string(camera_id) +
                                                         " need flushed, don't put this camera!");
    }
  }
  return Status();
}

std::set<int32_t> CameraAdmission::HoldKeys(const std::set<int32_t>& cameras) {
  return cameras.empty() ? std::set<int32_t>{kAllCameras} : cameras;
}

bool CameraAdmission::RefusedLocked(int32_t key) const {
  return flush_holds_.count(key) != 0 || left_by_failure_.count(key) != 0;
}

void CameraAdmission::BeginFlushHold(const std::set<int32_t>& cameras) {
  std::lock_guard<FacadeLock> lock(mutex_);
  for (int32_t key : HoldKeys(cameras)) ++flush_holds_[key];
}

void CameraAdmission::EndFlushHold(const std::set<int32_t>& cameras, bool completed) {
  std::lock_guard<FacadeLock> lock(mutex_);
  for (int32_t key : HoldKeys(cameras)) {
    auto hold = flush_holds_.find(key);
    if (hold != flush_holds_.end() && --hold->second == 0) flush_holds_.erase(hold);
    if (completed) {
      left_by_failure_.erase(key);
    } else {
      left_by_failure_.insert(key);
    }
  }
}

bool CameraAdmission::IsFlushAll() {
  std::lock_guard<FacadeLock> lock(mutex_);
  return RefusedLocked(kAllCameras);
}

}  // namespace qvpipe
