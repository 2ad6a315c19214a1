#include "sdk/frame_accounting.h"

#include "log/qvpipe_log.h"

namespace qvpipe {

std::shared_ptr<FrameAccounting> FrameAccounting::Create() {
  return std::shared_ptr<FrameAccounting>(new FrameAccounting());
}

void FrameAccounting::RecordFrameCnt(int32_t camera_id, int32_t kind) {
  if (camera_id < 0) {
    QVPIPE_LOG(FATAL) << " Invalid camera_id:" << camera_id << " relase " << kind;
  }
  if (kind == kRelease) {
    std::lock_guard<std::mutex> lock(release_cnt_mutex_);
    ++total_release_cnt_;
    ++camera_release_cnt_[camera_id];
  } else {
    std::lock_guard<std::mutex> lock(recv_cnt_mutex_);
    ++total_recv_cnt_;
    ++camera_recv_cnt_[camera_id];
  }
}

void FrameAccounting::AttachFrameRef(OperatorIO* io) {
  io_ref_s* ref = new io_ref_s;
  ref->camera_id = io->camera_id;
  ref->frame_id = static_cast<uint32_t>(io->frame_id);
  ref->timestamp = io->timestamp;
  std::shared_ptr<FrameAccounting> self = shared_from_this();
  io->io_ref =
      std::shared_ptr<io_ref_s>(ref, [self](io_ref_s* dropped) { self->ReleaseFrameRef(dropped); });
  std::lock_guard<std::mutex> lock(io_mutex_);
  RecordFrameCnt(ref->camera_id, kReceive);
  using_packets_.insert(io);
}

void FrameAccounting::ReleaseFrameRef(io_ref_s* ref) {
  if (nnruntime_.load()) {
    QVPIPE_LOG(INFO) << "nnruntime ref release!";
  } else {
    QVPIPE_LOG(INFO) << "free sp_io inner ref: " << static_cast<const void*>(ref)
                     << " frame id:" << ref->frame_id << "camera_id:" << ref->camera_id;
    std::lock_guard<std::mutex> lock(io_mutex_);
    RecordFrameCnt(ref->camera_id, kRelease);
  }
  delete ref;
}

packet_internal::Holder<OperatorIO>::ReleaseCallback FrameAccounting::ReleaseCallback() {
  std::shared_ptr<FrameAccounting> self = shared_from_this();
  return [self](const OperatorIO& io) { self->ForgetPayload(io); };
}

void FrameAccounting::ForgetPayload(const OperatorIO& io) {
  std::lock_guard<std::mutex> lock(io_mutex_);
  auto found = using_packets_.find(&io);
  if (found == using_packets_.end()) {
    QVPIPE_LOG(ERROR) << "operator_io: " << static_cast<const void*>(&io)
                      << " frame id:" << io.frame_id << "camera_id:" << io.camera_id
                      << "timestamp:" << io.timestamp << "entries:" << io.entries.size();
    QVPIPE_LOG(FATAL) << " Invalid packet ref!";
  }
  QVPIPE_LOG(INFO) << "free operator_io: " << static_cast<const void*>(&io)
                   << " frame id:" << io.frame_id << "camera_id:" << io.camera_id
                   << "ref_use_count: " << (io.io_ref ? io.io_ref.use_count() : 0);
  using_packets_.erase(found);
}

std::map<int32_t, int32_t> FrameAccounting::CameraRecvCnt() const {
  std::lock_guard<std::mutex> lock(recv_cnt_mutex_);
  return camera_recv_cnt_;
}

std::map<int32_t, int32_t> FrameAccounting::CameraReleaseCnt() const {
  std::lock_guard<std::mutex> lock(release_cnt_mutex_);
  return camera_release_cnt_;
}

std::vector<FrameAccounting::CameraFrameCnt> FrameAccounting::CameraFrameCnts() const {
  std::vector<CameraFrameCnt> counts;
  std::lock_guard<std::mutex> recv_lock(recv_cnt_mutex_);
  for (const auto& [camera_id, recv] : camera_recv_cnt_) {
    std::lock_guard<std::mutex> release_lock(release_cnt_mutex_);
    const auto released = camera_release_cnt_.find(camera_id);
    counts.push_back(
        {camera_id, recv, released == camera_release_cnt_.end() ? 0 : released->second});
  }
  return counts;
}

std::string FrameAccounting::UsingPacketText() const {
  std::lock_guard<std::mutex> lock(io_mutex_);
  std::string text = "Using packet information: " + std::to_string(using_packets_.size()) + "\n";
  for (const OperatorIO* io : using_packets_) {
    std::lock_guard<std::mutex> io_lock(io->mutex);
    QVPIPE_LOG(DEBUG) << "camera_id:" << io->camera_id;
    QVPIPE_LOG(DEBUG) << "frame_id:" << io->frame_id;
    text += "camera_id:" + std::to_string(io->camera_id) + "\n";
    text += "frame_id :" + std::to_string(io->frame_id) + "\n";
    for (size_t i = 0; i < io->entries.size(); ++i) {
      const OperatorIO::Entry& entry = io->entries[i];
      const long use_count = entry.second.use_count();
      QVPIPE_LOG(DEBUG) << "idx:" << i << entry.first << "use_count:" << use_count;
      text += "idx:" + std::to_string(i) + "\"" + entry.first +
              " use_count:" + std::to_string(use_count) + "\"\n";
    }
    text += "\n";
  }
  return text;
}

size_t FrameAccounting::UsingPacketCount() const {
  std::lock_guard<std::mutex> lock(io_mutex_);
  return using_packets_.size();
}

}  // namespace qvpipe
