// The pipe facade's frame accounting: received and released frames in total
// and per camera, and the payloads put and not yet freed. Frame references
// and payload release callbacks hold this state by shared pointer, so a
// result the host keeps past the facade's end still counts into live memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packet/operator_io.h"
#include "packet/packet.h"
#include "util/pointer_set.h"

namespace qvpipe {

class FrameAccounting : public std::enable_shared_from_this<FrameAccounting> {
 public:
  static constexpr int32_t kReceive = 0;
  static constexpr int32_t kRelease = 1;

  static std::shared_ptr<FrameAccounting> Create();

  // With nnruntime on, dropped frame references count nothing: the owner
  // counts releases itself (RecordFrameCnt with kRelease). Any thread.
  void SetNnruntime(bool nnruntime) { nnruntime_.store(nnruntime); }

  // Counts one frame of `camera_id` as released (kind kRelease) or received
  // (any other kind). A negative camera id is a broken invariant (fatal):
  // callers refuse such frames first. Any thread.
  void RecordFrameCnt(int32_t camera_id, int32_t kind);

  // Gives `io` a fresh frame reference from its head (dropping the one it
  // held), counts the frame as received and remembers `io` as in use. The
  // frame counts as released when the last copy of that reference drops.
  // `io` must be the payload of a holder carrying ReleaseCallback().
  void AttachFrameRef(OperatorIO* io);

  // For Holder<OperatorIO>::SetReleaseCallback: forgets the payload when its
  // holder goes. A payload that was never attached is a broken invariant
  // (dumped, then fatal " Invalid packet ref!").
  packet_internal::Holder<OperatorIO>::ReleaseCallback ReleaseCallback();

  int32_t TotalRecvCnt() const { return total_recv_cnt_.load(); }
  int32_t TotalReleaseCnt() const { return total_release_cnt_.load(); }
  std::map<int32_t, int32_t> CameraRecvCnt() const;
  std::map<int32_t, int32_t> CameraReleaseCnt() const;
  size_t UsingPacketCount() const;

  struct CameraFrameCnt {
    int32_t camera_id;
    int32_t recv;
    int32_t release;  // 0 before the camera's first release
  };
  // Every camera that received frames, ascending, with both counts read
  // together (releases first: no frame reads as released and not received).
  std::vector<CameraFrameCnt> CameraFrameCnts() const;
  // "Using packet information: <n>" and each payload in use (camera, frame,
  // every entry's name and use count), ascending address; the same items
  // go to the log at DEBUG. Holds the payload lock meanwhile.
  std::string UsingPacketText() const;

 private:
  FrameAccounting() = default;
  void ReleaseFrameRef(io_ref_s* ref);
  void ForgetPayload(const OperatorIO& io);

  std::atomic<bool> nnruntime_{false};
  std::atomic<int32_t> total_recv_cnt_{0};
  std::atomic<int32_t> total_release_cnt_{0};
  // The payloads in use, spread over shards by address so that puts of
  // different cameras rarely meet on one mutex. A shard's mutex is taken
  // before either count mutex.
  static constexpr size_t kPayloadShards = 16;
  struct alignas(64) PayloadShard {
    mutable std::mutex mutex;
    internal::PointerSet<OperatorIO> payloads;
  };
  PayloadShard& ShardOf(const OperatorIO* io);
  PayloadShard payload_shards_[kPayloadShards];
  // Per-camera counts: cameras below kCountedCameras count on atomics of
  // their own line (a put takes no lock all cameras share); a camera shows
  // once its count is not 0, as counts only grow. Other ids go to the maps.
  static constexpr int32_t kCountedCameras = 64;
  struct alignas(64) CameraCounts {
    std::atomic<int32_t> recv{0};
    std::atomic<int32_t> release{0};
  };
  CameraCounts camera_counts_[kCountedCameras];
  // One count of every camera: the small ids' `count`, the large ids' map
  // (read under its mutex).
  std::map<int32_t, int32_t> CountsOf(const std::map<int32_t, int32_t>& large_ids,
                                      std::mutex& mutex,
                                      std::atomic<int32_t> CameraCounts::*count) const;
  mutable std::mutex recv_cnt_mutex_;
  std::map<int32_t, int32_t> camera_recv_cnt_;
  mutable std::mutex release_cnt_mutex_;
  std::map<int32_t, int32_t> camera_release_cnt_;
};

}  // namespace qvpipe
