// The queue of one input stream of one node. Packets are kept sorted in
// packet queue order (priority, then timestamp, then batch index);
// the manager also keeps the stream's next timestamp bound, a size limit
// with became-full / became-non-full notices for throttling, per-batch
// arrival counts, a per-camera stream filter, per-camera flushing and the
// counters of the debug tables. Every operation but the handlers' counting
// locks the stream's mutex; the queue-size callbacks run after it is
// released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/timestamp.h"
#include "packet/packet.h"
#include "packet/packet_type.h"
#include "stream/ordered_packet_queue.h"
#include "util/flush_param.h"
#include "util/qvpipe_util.h"
#include "util/spin_then_block_mutex.h"
#include "util/status.h"

namespace qvpipe {

class CalculatorNode;

class InputStreamManager {
 public:
  // What a handler's packet callback decides for a packet.
  enum PacketAction : int32_t { kUse = 0, kDiscard = 1, kPassOn = 2 };

  using QueueSizeCallback = std::function<void(InputStreamManager*, bool*)>;
  using PacketCallback = std::function<Status(const Packet&, PacketAction&)>;
  using PassOnCallback = std::function<void(const Packet&)>;

  // The counters of the debug tables, under a label.
  struct Statistics {
    std::string label;
    std::vector<std::vector<int64_t>> counts;  // {added, used, passed on, discarded}
  };

  InputStreamManager() = default;
  InputStreamManager(const InputStreamManager&) = delete;
  InputStreamManager& operator=(const InputStreamManager&) = delete;

  // Once, before the first run: name, declared type, back edge; resets.
  Status Initialize(const std::string& name, const PacketType* packet_type, bool back_edge);
  // The owning node and its camera-id utility (null: no stream filter).
  // Before the run; no lock.
  void SetCalculatorNode(CalculatorNode* node, QvpipeUtil* camera_util);
  void SetNodeName(const std::string& node_name);
  void SetBatchTracking(bool enable);
  bool BatchTracking();
  QvpipeUtil* CameraUtil() const { return camera_util_; }
  // Empties the queue, zeroes the counters, reopens the stream with bound
  // PreStream and keeps the two callbacks for the handler. Limit, queue-size
  // callbacks, batch counts and flushing stay.
  void PrepareForRun(PacketCallback packet_callback, PassOnCallback pass_on_callback);
  // Both must be set before packets, limits or flushes arrive. No lock.
  void SetQueueSizeCallbacks(QueueSizeCallback becomes_full, QueueSizeCallback becomes_not_full);
  // -1 is unlimited. Reports a change of fullness through the callbacks.
  void SetMaxQueueSize(int32_t max_queue_size);

  int32_t MaxQueueSize();
  size_t QueueSize();
  bool QueueIsFull();
  const std::string& Name() const { return name_; }
  bool BackEdge() const { return back_edge_; }
  const PacketType* packet_type() const { return packet_type_; }

  // The top packet's timestamp, or the bound when the queue is empty
  // (`is_empty` may be null).
  Timestamp MinTimestampOrBound(bool* is_empty);
  // Moves the bound forward; an earlier or equal one is ignored (OK).
  // `stream_was_empty` tells whether a later bound met an empty queue.
  Status SetNextTimestampBound(Timestamp bound, bool* stream_was_empty);
  // Queues the packets (copied or moved). `stream_index` is the stream's flat
  // index for the camera filter; -1 switches the filter off. A closed stream
  // counts and drops them. `notify`: the queue is not empty afterwards.
  Status AddPackets(const std::vector<Packet>& packets, bool* notify, int32_t stream_index);
  Status MovePackets(std::vector<Packet>* packets, bool* notify, int32_t stream_index);
  // Put a packet back that a handler took out; never calls a callback.
  void PushQueue(Packet packet);
  void PushQueueHead(Packet packet);
  // Takes out the packet whose timestamp value equals `timestamp` (any round
  // flag), wherever it lies; an empty packet when none does. `stream_is_done`:
  // the queue is empty and the bound is Done.
  Packet PopPacketAtTimestamp(Timestamp timestamp, int32_t* num_packets_dropped,
                              bool* stream_is_done);
  // A copy of the packet with that timestamp value; the queue keeps it.
  Packet FindPacketAtTimestamp(Timestamp timestamp);
  // The timestamp of the first queued packet of the batch, or Done.
  Timestamp FindPacketByBatchId(uint64_t batch_id);
  // All frames of the packet's batch have arrived.
  bool CheckBatchReady(const Packet& packet);
  // Enters or leaves flushing; entering drops the named cameras' packets (all
  // packets without names). Always OK.
  Status Flush(const FlushParam& param);
  // Bound Done; later packets are dropped. Queued packets stay.
  void Close();
  // At the end of a run: drops what is still queued (counted as discarded),
  // so the frames they hold are released now rather than at the next run.
  // No queue-size callback is made.
  void DiscardQueued();

  // The queued packets as a debug table.
  void RemainQueInfo(const std::string& path, int32_t size_limit_kib);
  // The counters under the stream's label (single stream) or label_name.
  Statistics QueueStatistics(bool single_stream);
  // The label QueueStatistics uses.
  std::string DebugLabel(bool single_stream);

  // Counted by the input stream handlers.
  void CountUsed(int64_t n);
  void CountDiscarded(int64_t n);
  void CountPassedOn(int64_t n);

  bool Flushing();
  std::set<int32_t> FlushCameraIds();
  // Handlers consult the callbacks given at PrepareForRun.
  const PacketCallback& packet_callback() const { return packet_callback_; }
  const PassOnCallback& pass_on_callback() const { return packet_pass_on_callback_; }

 private:
  std::string Label() const { return node_name_.empty() ? name_ : node_name_; }
  bool FullLocked() const;
  void ResetState();
  void PushLocked(Packet packet);
  Packet PopLocked();
  void UpdateBatchCount(uint64_t batch_id, int32_t delta);
  bool AcceptsPacket(const Packet& packet, int32_t stream_index);
  template <typename Packets>
  Status AddOrMovePacketsInternal(Packets& packets, bool* notify, int32_t stream_index, bool move);
  void FlushSomeCamera(const std::set<int32_t>& camera_ids);

  internal::SpinThenBlockMutex stream_mutex_;
  internal::OrderedPacketQueue queue_;
  // Counted by handlers without the stream mutex (a node's run would
  // otherwise take it once more per packet); read whole for the tables.
  std::atomic<int64_t> num_packets_added_{0};
  std::atomic<int64_t> num_packets_passed_on_{0};
  std::atomic<int64_t> num_packets_discarded_{0};
  std::atomic<int64_t> num_packets_used_{0};
  Timestamp next_timestamp_bound_;
  bool closed_ = false;
  std::string name_;
  std::string node_name_;
  const PacketType* packet_type_ = nullptr;
  bool back_edge_ = false;
  int32_t max_queue_size_ = -1;
  QueueSizeCallback becomes_full_callback_;
  QueueSizeCallback becomes_not_full_callback_;
  bool last_reported_stream_full_ = false;
  std::set<int32_t> flush_camera_ids_;
  bool flushing_ = false;
  PacketCallback packet_callback_;
  PassOnCallback packet_pass_on_callback_;
  bool batch_tracking_ = false;
  std::map<uint64_t, int32_t> batch_counts_;
  std::string trace_stage_in_;
  std::string trace_stage_out_;
  CalculatorNode* node_ = nullptr;
  std::set<int32_t> unoperated_stream_indexes_;
  QvpipeUtil* camera_util_ = nullptr;
};

}  // namespace qvpipe
