#include "sdk/frame_accounting.h"

#include <algorithm>

#include "log/qvpipe_log.h"
#include "util/block_pool.h"

namespace qvpipe {

std::shared_ptr<FrameAccounting> FrameAccounting::Create() {
  return std::shared_ptr<FrameAccounting>(new FrameAccounting());
}

void FrameAccounting::RecordFrameCnt(int32_t camera_id, int32_t kind) {
  if (camera_id < 0) {
    QVPIPE_LOG(FATAL) << " Invalid camera_id:" << camera_id << " relase " << kind;
  }
  const bool release = kind == kRelease;
  (release ? total_release_cnt_ : total_recv_cnt_).fetch_add(1);
  if (camera_id < kCountedCameras) {
    CameraCounts& counts = camera_counts_[camera_id];
    (release ? counts.release : counts.recv).fetch_add(1);
    return;
  }
  if (release) {
    std::lock_guard<std::mutex> lock(release_cnt_mutex_);
    ++camera_release_cnt_[camera_id];
  } else {
    std::lock_guard<std::mutex> lock(recv_cnt_mutex_);
    ++camera_recv_cnt_[camera_id];
  }
}

namespace {

// A frame reference and the accounting it reports to, in one block drawn
// from reusable storage together with its count.
struct CountedFrameRef {
  io_ref_s ref;
  std::shared_ptr<FrameAccounting> owner;
  void (*release)(FrameAccounting*, io_ref_s*);
  ~CountedFrameRef() { release(owner.get(), &ref); }
};

}  // namespace

FrameAccounting::PayloadShard& FrameAccounting::ShardOf(const OperatorIO* io) {
  const auto address = reinterpret_cast<uintptr_t>(io);
  return payload_shards_[(address / alignof(OperatorIO)) % kPayloadShards];
}

void FrameAccounting::AttachFrameRef(OperatorIO* io) {
  auto counted = std::allocate_shared<CountedFrameRef>(internal::PoolAllocator<CountedFrameRef>());
  counted->ref.camera_id = io->camera_id;
  counted->ref.frame_id = static_cast<uint32_t>(io->frame_id);
  counted->ref.timestamp = io->timestamp;
  counted->owner = shared_from_this();
  counted->release = [](FrameAccounting* self, io_ref_s* ref) { self->ReleaseFrameRef(ref); };
  const int32_t camera_id = counted->ref.camera_id;
  io_ref_s* ref = &counted->ref;
  io->io_ref = std::shared_ptr<io_ref_s>(counted, ref);
  PayloadShard& shard = ShardOf(io);
  std::lock_guard<std::mutex> lock(shard.mutex);
  RecordFrameCnt(camera_id, kReceive);
  shard.payloads.Insert(io);
}

void FrameAccounting::ReleaseFrameRef(io_ref_s* ref) {
  if (nnruntime_.load()) {
    QVPIPE_LOG(INFO) << "nnruntime ref release!";
  } else {
    QVPIPE_LOG(INFO) << "free sp_io inner ref: " << static_cast<const void*>(ref)
                     << " frame id:" << ref->frame_id << "camera_id:" << ref->camera_id;
    RecordFrameCnt(ref->camera_id, kRelease);
  }
}

packet_internal::Holder<OperatorIO>::ReleaseCallback FrameAccounting::ReleaseCallback() {
  // A plain pointer keeps the callback inside the std::function (no
  // allocation per frame). The payload's frame reference holds this
  // accounting while the holder goes, and the reference is destroyed after
  // the callback ran.
  FrameAccounting* self = this;
  return [self](const OperatorIO& io) { self->ForgetPayload(io); };
}

void FrameAccounting::ForgetPayload(const OperatorIO& io) {
  // The payload's frame reference may be the last owner of this accounting.
  const std::shared_ptr<FrameAccounting> self = shared_from_this();
  PayloadShard& shard = ShardOf(&io);
  std::lock_guard<std::mutex> lock(shard.mutex);
  if (!shard.payloads.Contains(&io)) {
    QVPIPE_LOG(ERROR) << "operator_io: " << static_cast<const void*>(&io)
                      << " frame id:" << io.frame_id << "camera_id:" << io.camera_id
                      << "timestamp:" << io.timestamp << "entries:" << io.entries.size();
    QVPIPE_LOG(FATAL) << " Invalid packet ref!";
  }
  QVPIPE_LOG(INFO) << "free operator_io: " << static_cast<const void*>(&io)
                   << " frame id:" << io.frame_id << "camera_id:" << io.camera_id
                   << "ref_use_count: " << (io.io_ref ? io.io_ref.use_count() : 0);
  // The payload's own reference drops before the payload stops counting as
  // in use: once none is in use, a host's kept reference is the last one.
  // (The holder destroys this payload right after; nothing else reads it.)
  const_cast<OperatorIO&>(io).io_ref.reset();
  shard.payloads.Erase(&io);
}

std::map<int32_t, int32_t> FrameAccounting::CountsOf(const std::map<int32_t, int32_t>& large_ids,
                                                     std::mutex& mutex,
                                                     std::atomic<int32_t> CameraCounts::*count) const {
  std::lock_guard<std::mutex> lock(mutex);
  std::map<int32_t, int32_t> counts = large_ids;
  for (int32_t camera_id = 0; camera_id < kCountedCameras; ++camera_id) {
    const int32_t value = (camera_counts_[camera_id].*count).load(std::memory_order_relaxed);
    if (value != 0) counts.emplace(camera_id, value);
  }
  return counts;
}

std::map<int32_t, int32_t> FrameAccounting::CameraRecvCnt() const {
  return CountsOf(camera_recv_cnt_, recv_cnt_mutex_, &CameraCounts::recv);
}

std::map<int32_t, int32_t> FrameAccounting::CameraReleaseCnt() const {
  return CountsOf(camera_release_cnt_, release_cnt_mutex_, &CameraCounts::release);
}

std::vector<FrameAccounting::CameraFrameCnt> FrameAccounting::CameraFrameCnts() const {
  std::vector<CameraFrameCnt> counts;
  for (int32_t camera_id = 0; camera_id < kCountedCameras; ++camera_id) {
    // Released before received: a frame read as released is read as received.
    const CameraCounts& camera = camera_counts_[camera_id];
    const int32_t released = camera.release.load();
    const int32_t recv = camera.recv.load();
    if (recv != 0) counts.push_back({camera_id, recv, released});
  }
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
  // Every shard held meanwhile, so that no payload goes while it is read.
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(kPayloadShards);
  std::vector<const OperatorIO*> payloads;
  for (const PayloadShard& shard : payload_shards_) {
    locks.emplace_back(shard.mutex);
    shard.payloads.ForEach([&](const OperatorIO* io) { payloads.push_back(io); });
  }
  std::sort(payloads.begin(), payloads.end(), std::less<const OperatorIO*>());
  std::string text = "Using packet information: " + std::to_string(payloads.size()) + "\n";
  for (const OperatorIO* io : payloads) {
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
  size_t count = 0;
  for (const PayloadShard& shard : payload_shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    count += shard.payloads.size();
  }
  return count;
}

}  // namespace qvpipe
