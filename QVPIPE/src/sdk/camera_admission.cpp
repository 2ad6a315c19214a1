#include "sdk/camera_admission.h"

#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {

Status CameraAdmission::AttachCamera(const std::set<int32_t>* param) {
  QVPIPE_RET_CHECK(param);
  std::lock_guard<std::mutex> lock(mutex_);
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
  std::lock_guard<std::mutex> lock(mutex_);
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
  std::lock_guard<std::mutex> lock(mutex_);
  QVPIPE_RET_CHECK(false == is_flush_all_)
      << " all cameraid flushed,don't receive packet! total_recv_cnt_: "
      << accounting.TotalRecvCnt() << " total_release_cnt_: " << accounting.TotalReleaseCnt()
      << "\n";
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
    if (flush_camera_id_.count(camera_id) != 0) {
      return Status(StatusCode::kFailedPrecondition, " camera_id: " + std::to_string(camera_id) +
                                                         " need flushed, don't put this camera!");
    }
  }
  return Status();
}

void CameraAdmission::SetFlushCameras(const std::set<int32_t>& camera_ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  flush_camera_id_ = camera_ids;
}

void CameraAdmission::ClearFlushCameras() {
  std::lock_guard<std::mutex> lock(mutex_);
  flush_camera_id_.clear();
}

}  // namespace qvpipe
