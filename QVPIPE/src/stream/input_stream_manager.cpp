/*
 * Holds the waiting packets of one input stream in queue_, guarded by stream_mutex_. AddPackets
 * and MovePackets append, PopPacketAtTimestamp takes one out by timestamp, and Flush and
 * DiscardQueued drop packets without handing them on. Adds, pops, flushes and limit changes
 * compare the full state before and after under the lock, then run the matching queue-size
 * callback once the lock is released. With batch tracking on, batch_counts_ follows how many
 * packets of a batch are queued, which CheckBatchReady compares with the batch size.
 */
#include "stream/input_stream_manager.h"

#include <algorithm>
#include <deque>
#include <iomanip>
#include <utility>
#include <vector>

#include "base/timestamp_text.h"
#include "log/qvpipe_log.h"
#include "packet/operator_io.h"
#include "util/profiler.h"
#include "util/table_util.h"

namespace qvpipe {

Status InputStreamManager::Initialize(const std::string& name, const PacketType* packet_type,
                                      bool back_edge) {
  name_ = name;
  packet_type_ = packet_type;
  back_edge_ = back_edge;
  ResetState();
  return OkStatus();
}

// Stored without the stream mutex, so call it before other threads use the stream. A null
// camera_util is allowed and turns off the per-camera filtering in AcceptsPacket.
void InputStreamManager::SetCalculatorNode(CalculatorNode* node, QvpipeUtil* camera_util) {
  node_ = node;
  camera_util_ = camera_util;
}

void InputStreamManager::SetNodeName(const std::string& node_name) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  node_name_ = node_name;
}

void InputStreamManager::SetBatchTracking(bool enable) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  batch_tracking_ = enable;
}

bool InputStreamManager::BatchTracking() {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  return batch_tracking_;
}

// Takes the stream mutex itself, so callers must not hold it. The queue limit, the callbacks and
// the batch tracking switch survive a reset.
void InputStreamManager::ResetState() {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  queue_.clear();
  last_reported_stream_full_ = false;
  num_packets_added_ = 0;
  num_packets_passed_on_ = 0;
  num_packets_discarded_ = 0;
  num_packets_used_ = 0;
  next_timestamp_bound_ = Timestamp::PreStream();
  closed_ = false;
  // The stage names are built once here so that recording a packet on its way in or out does not
  // assemble strings.
  trace_stage_in_ = Label() + "_inQ_in";
  trace_stage_out_ = Label() + "_inQ_out";
  unoperated_stream_indexes_.clear();
}

void InputStreamManager::PrepareForRun(PacketCallback packet_callback,
                                       PassOnCallback pass_on_callback) {
  // Must come before the lock below, because ResetState locks the same mutex.
  ResetState();
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  packet_callback_ = std::move(packet_callback);
  packet_pass_on_callback_ = std::move(pass_on_callback);
}

// Both callbacks are later called outside the lock and without a check for being set, so install
// them before packets flow or the limit changes.
void InputStreamManager::SetQueueSizeCallbacks(QueueSizeCallback becomes_full,
                                               QueueSizeCallback becomes_not_full) {
  becomes_full_callback_ = std::move(becomes_full);
  becomes_not_full_callback_ = std::move(becomes_not_full);
}

// The caller holds stream_mutex_. With a limit of 3 the third packet makes the queue full; a limit
// of 0 counts as full even when nothing is queued.
bool InputStreamManager::FullLocked() const {
  // Compared as unsigned numbers: a negative limit other than -1 is never
  // reached.
  return max_queue_size_ != -1 && queue_.size() >= static_cast<uint32_t>(max_queue_size_);
}

// Changing the limit can flip the full state without a packet moving: with 3 packets queued, going
// from 5 to 3 reports full, and going back to 5 reports non-full. A change that leaves the state
// as it was calls nothing.
void InputStreamManager::SetMaxQueueSize(int32_t max_queue_size) {
  bool was_full = false;
  bool is_full = false;
  {
    std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
    was_full = FullLocked();
    max_queue_size_ = max_queue_size;
    is_full = FullLocked();
  }
  // Called after the lock is released, since the callback receives this manager and may use
  // methods that take stream_mutex_.
  if (is_full && !was_full) {
    QVPIPE_LOG(TRACE) << "Queue became full: " << name_;
    becomes_full_callback_(this, &last_reported_stream_full_);
  } else if (was_full && !is_full) {
    QVPIPE_LOG(TRACE) << "Queue became non-full: " << name_;
    becomes_not_full_callback_(this, &last_reported_stream_full_);
  }
}

int32_t InputStreamManager::MaxQueueSize() {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  return max_queue_size_;
}

size_t InputStreamManager::QueueSize() {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  return queue_.size();
}

bool InputStreamManager::QueueIsFull() {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  return FullLocked();
}

void InputStreamManager::PushLocked(Packet packet) { queue_.Push(std::move(packet)); }

Packet InputStreamManager::PopLocked() { return queue_.PopFront(); }

// Gives the timestamp of the front packet, with no search for the smallest one, and falls back to
// the bound when the queue is empty. A closed and drained stream therefore answers Done. is_empty
// may be null.
Timestamp InputStreamManager::MinTimestampOrBound(bool* is_empty) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  if (is_empty != nullptr) *is_empty = queue_.empty();
  return queue_.empty() ? next_timestamp_bound_ : queue_.front().timestamp();
}

// The bound only moves forward: with 20 in place, a bound of 15 or 20 changes nothing.
// stream_was_empty becomes true only if the bound advanced while the queue was empty, which is
// when MinTimestampOrBound starts to give a new value. Once closed, the bound stays at Done.
Status InputStreamManager::SetNextTimestampBound(Timestamp bound, bool* stream_was_empty) {
  *stream_was_empty = false;
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  if (closed_) return OkStatus();
  QVPIPE_LOG(TRACE) << "Set bound: " << TimestampText(bound)
                    << " before next_timestamp_bound_:" << TimestampText(next_timestamp_bound_);
  if (bound > next_timestamp_bound_) {
    next_timestamp_bound_ = bound;
    *stream_was_empty = queue_.empty();
  }
  QVPIPE_LOG(TRACE) << "After Set bound: " << TimestampText(bound)
                    << " before next_timestamp_bound_:" << TimestampText(next_timestamp_bound_);
  return OkStatus();
}

// The caller holds stream_mutex_. Two packets of batch 7 arriving and leaving take its count
// through 1, 2, 1 and then remove the entry, so the map does not grow with finished batches.
void InputStreamManager::UpdateBatchCount(uint64_t batch_id, int32_t delta) {
  auto found = batch_counts_.find(batch_id);
  if (found == batch_counts_.end()) {
    batch_counts_.emplace(batch_id, delta);
    return;
  }
  found->second += delta;
  if (found->second == 0) batch_counts_.erase(found);
}

// Refuses a packet only when the lookup for its camera succeeds and lists this stream index: with
// the set {2, 5}, index 2 is refused and 3 accepted. Empty packets, a missing camera_util_ and a
// failed lookup all accept. The set of the last successful lookup stays in
// unoperated_stream_indexes_. The caller holds the stream mutex.
bool InputStreamManager::AcceptsPacket(const Packet& packet, int32_t stream_index) {
  if (packet.IsEmpty() || camera_util_ == nullptr) return true;
  std::set<int32_t> unoperated;
  if (camera_util_->GetUnoperatedSteamIndexSet(packet.camera_id(), &unoperated) != 0) return true;
  unoperated_stream_indexes_ = std::move(unoperated);
  return unoperated_stream_indexes_.count(stream_index) == 0;
}

// Packets is a const vector for AddPackets and a mutable one for MovePackets. Both branches on
// move compile for either, as std::move on a const packet yields a copy.
template <typename Packets>
Status InputStreamManager::AddOrMovePacketsInternal(Packets& packets, bool* notify,
                                                    int32_t stream_index, bool move) {
  *notify = false;
  bool became_full = false;
  {
    std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
    // Counted before any check, so packets refused below appear both as added and as discarded.
    num_packets_added_ += static_cast<int64_t>(packets.size());
    if (closed_) {
      QVPIPE_LOG(INFO) << " Name: " << name_
                       << "closed! discard:" << static_cast<uint64_t>(packets.size()) << "frame";
      num_packets_discarded_ += static_cast<int64_t>(packets.size());
      return OkStatus();
    }
    const bool was_full = FullLocked();
    // The limit does not stop the loop. With a limit of 3 and 2 packets queued, a list of 4 leaves
    // 6 in the queue and triggers a single full callback.
    for (auto& packet : packets) {
      // An index of -1 skips the camera filter. A refused packet is not moved from, so it stays in
      // the caller's list.
      if (stream_index != -1 && !AcceptsPacket(packet, stream_index)) {
        QVPIPE_LOG(TRACE) << "Packet should be discarded!";
        ++num_packets_discarded_;
        continue;
      }
      // Recorded before the push, so the size passed along leaves out this packet.
      Profiler::Instance().RecordTimePoint(packet, trace_stage_in_,
                                               static_cast<int32_t>(queue_.size()));
      QVPIPE_LOG(TRACE) << "Input stream:" << name_
                        << " has added packet at time: " << TimestampText(packet.timestamp());
      if (batch_tracking_) UpdateBatchCount(packet.batch_id(), 1);
      if (move) {
        QVPIPE_LOG(TRACE) << " move to inque\n";
        PushLocked(std::move(packet));
      } else {
        QVPIPE_LOG(TRACE) << " copy to inque\n";
        PushLocked(packet);
      }
    }
    // Decides whether this call crossed the limit. The notify flag set below instead tells whether
    // anything is waiting, so it is true even if every packet here was refused while older ones
    // remain queued.
    became_full = !was_full && FullLocked();
    if (queue_.size() > 1) {
      QVPIPE_LOG(TRACE) << "Queue size greater than 1: stream name: " << name_
                        << " queue_size: " << queue_.size();
    }
    *notify = !queue_.empty();
  }
  if (became_full) {
    QVPIPE_LOG(TRACE) << "Queue became full: " << name_;
    becomes_full_callback_(this, &last_reported_stream_full_);
  }
  return OkStatus();
}

Status InputStreamManager::AddPackets(const std::vector<Packet>& packets, bool* notify,
                                      int32_t stream_index) {
  return AddOrMovePacketsInternal(packets, notify, stream_index, false);
}

Status InputStreamManager::MovePackets(std::vector<Packet>* packets, bool* notify,
                                       int32_t stream_index) {
  return AddOrMovePacketsInternal(*packets, notify, stream_index, true);
}

// Counts the packet for its batch but bypasses the camera filter, the added counter and the full
// callback that AddPackets goes through.
void InputStreamManager::PushQueue(Packet packet) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  if (batch_tracking_) UpdateBatchCount(packet.batch_id(), 1);
  PushLocked(std::move(packet));
}

void InputStreamManager::PushQueueHead(Packet packet) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  QVPIPE_LOG(TRACE) << "Input stream " << name_ << " selecting at queue head";
  PushLocked(std::move(packet));
}

// Searches from the front for an exact timestamp match: from 10, 20, 30, asking for 20 leaves 10
// and 30. Without a match the result is an empty packet and the queue is unchanged;
// num_packets_dropped is 0 either way. stream_is_done is worked out even when nothing was taken,
// and needs an empty queue and a bound at Done, as Close sets it.
Packet InputStreamManager::PopPacketAtTimestamp(Timestamp timestamp, int32_t* num_packets_dropped,
                                                bool* stream_is_done) {
  *num_packets_dropped = 0;
  *stream_is_done = false;
  Packet result;
  bool became_non_full = false;
  {
    std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
    QVPIPE_LOG(TRACE) << "Input stream " << name_ << " selecting at queue head";
    const bool was_full = FullLocked();
    // The packets taken before it stay in place.
    size_t index = 0;
    while (index < queue_.size() && queue_.at(index).timestamp().Value() != timestamp.Value()) {
      ++index;
    }
    if (index < queue_.size()) {
      result = queue_.TakeAt(index);
      Profiler::Instance().RecordTimePoint(result, trace_stage_out_,
                                           static_cast<int32_t>(queue_.size()));
      // Balances the increment made when the packet was queued, so CheckBatchReady sees only what
      // still waits.
      if (batch_tracking_) UpdateBatchCount(result.batch_id(), -1);
    }
    if (!result.IsEmpty()) {
      QVPIPE_LOG(TRACE) << "Input stream Pop a packet:" << name_ << " empty: " << 0
                        << " Current Size:" << queue_.size();
    } else {
      QVPIPE_LOG(TRACE) << " que is empty: " << 1 << " and packet is empty!\n";
    }
    became_non_full = was_full && !FullLocked();
    *stream_is_done = queue_.empty() && next_timestamp_bound_.Value() == Timestamp::Done().Value();
  }
  if (became_non_full) {
    QVPIPE_LOG(TRACE) << "Queue became non-full: " << name_;
    becomes_not_full_callback_(this, &last_reported_stream_full_);
  }
  return result;
}

// Returns a copy of the first match and leaves the packet queued; an empty packet means no match.
Packet InputStreamManager::FindPacketAtTimestamp(Timestamp timestamp) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  for (size_t i = 0; i < queue_.size(); ++i) {
    if (queue_.at(i).timestamp().Value() == timestamp.Value()) return queue_.at(i);
  }
  return Packet();
}

// Done stands for not found. The count lookup spares the scan for unknown batches, and it also
// means that a batch that was never counted is not found even if its packets are queued.
Timestamp InputStreamManager::FindPacketByBatchId(uint64_t batch_id) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  if (batch_counts_.count(batch_id) == 0) return Timestamp::Done();
  for (size_t i = 0; i < queue_.size(); ++i) {
    if (queue_.at(i).batch_id() == batch_id) return queue_.at(i).timestamp();
  }
  return Timestamp::Done();
}

// Ready means exactly batch_num packets are counted: for a batch of 4, three queued give false and
// the fourth gives true. Popping one makes it false again.
bool InputStreamManager::CheckBatchReady(const Packet& packet) {
  // Additions and pops change the counts under the stream mutex; readers
  // take it too.
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  auto found = batch_counts_.find(packet.batch_id());
  if (found == batch_counts_.end()) {
    QVPIPE_LOG(ERROR) << "this packet batch id were not been recorded!!";
    return false;
  }
  return found->second == static_cast<int32_t>(packet.batch_num());
}

// With flush_flag set, drops the packets of the listed cameras, or all packets if the list is
// empty, and leaves flushing_ on until a call with the flag unset. Adding packets does not look at
// flushing_; it is there for callers of Flushing and FlushCameraIds.
Status InputStreamManager::Flush(const FlushParam& param) {
  bool became_non_full = false;
  {
    std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
    const bool was_full = FullLocked();
    if (param.flush_flag) {
      flushing_ = true;
      flush_camera_ids_.clear();
      if (!param.camera_ids.empty()) {
        flush_camera_ids_ = param.camera_ids;
        FlushSomeCamera(param.camera_ids);
      } else if (!queue_.empty()) {
        {
          // Written whatever the mask says: a flush that drops frames must
          // be visible.
          internal::LogMessage record(QVPIPE_LOG_KEYWORD, "PIPE", LOG_LEVEL_INFO, __FILE__,
                                      __func__, __LINE__);
          record.stream().stream() << std::left << std::setw(64) << name_;
          record.stream() << " flush " << queue_.size() << " packet.";
        }
        // Must precede the clear, which would make the size 0.
        num_packets_discarded_ += static_cast<int64_t>(queue_.size());
        queue_.clear();
        batch_counts_.clear();
        QVPIPE_LOG(INFO) << name_ << "all discard ";
      }
    } else {
      flush_camera_ids_.clear();
      flushing_ = false;
    }
    became_non_full = was_full && !FullLocked();
  }
  if (became_non_full) {
    QVPIPE_LOG(INFO) << "Queue became non-full in FLUSH: " << name_;
    becomes_not_full_callback_(this, &last_reported_stream_full_);
  }
  return OkStatus();
}

// The caller holds stream_mutex_. Drains the whole queue and pushes the survivors back in their
// old order. PopLocked and PushLocked leave batch_counts_ alone, so only dropped packets need a
// correction and kept ones stay counted once.
void InputStreamManager::FlushSomeCamera(const std::set<int32_t>& camera_ids) {
  std::deque<Packet> kept;
  while (!queue_.empty()) {
    Packet packet = PopLocked();
    if (camera_ids.count(packet.camera_id()) == 0) {
      kept.push_back(std::move(packet));
      continue;
    }
    QVPIPE_LOG(INFO) << name_ << " flush 1 frame of camera_id,discard: " << packet.camera_id()
                     << " " << packet.frame_id()
                     << " timestamp:" << TimestampText(packet.timestamp());
    QVPIPE_LOG(INFO) << name_ << " erase end";
    ++num_packets_discarded_;
    if (batch_tracking_) UpdateBatchCount(packet.batch_id(), -1);
  }
  for (Packet& packet : kept) PushLocked(std::move(packet));
}

// Queued packets stay and can still be popped; later adds are discarded. Moving the bound to Done
// lets PopPacketAtTimestamp report the end once the last packet leaves. A second call has no
// effect.
void InputStreamManager::Close() {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  if (closed_) return;
  next_timestamp_bound_ = Timestamp::Done();
  closed_ = true;
}

// Empties the queue without closing the stream or moving its bound. The packets are counted before
// TakeAll removes them.
void InputStreamManager::DiscardQueued() {
  std::vector<Packet> dropped;
  {
    std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
    num_packets_discarded_ += static_cast<int64_t>(queue_.size());
    dropped = queue_.TakeAll();
    batch_counts_.clear();
  }
  // Destroyed with no lock held: releasing a frame runs the host's callbacks.
  dropped.clear();
}

void InputStreamManager::RemainQueInfo(const std::string& path, int32_t size_limit_kib) {
  // Packets are copied under the lock so that building and writing the table does not hold up
  // threads that add or pop.
  std::vector<Packet> queue;
  {
    std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
    queue.reserve(queue_.size());
    for (size_t i = 0; i < queue_.size(); ++i) queue.push_back(queue_.at(i));
  }
  TableUtil table;
  table.SetOutputFile(path, size_limit_kib);
  table.SetTitle("InputStreamManager " + name_ + " RemainQueInfo");
  table.AddHeader(
      {"id", "stream manager name", "camera_id", "frame_id", "timestamp", "batch_id", "batch_num"});
  int index = 0;
  for (const Packet& packet : queue) {
    // A debug listing must not end the process over a packet of another type.
    std::string camera_id;
    std::string frame_id;
    // Packets of another type still get a row, with camera_id and frame_id left blank.
    if (packet.CheckType<OperatorIO>().ok()) {
      const OperatorIO& record = packet.Get<OperatorIO>();
      camera_id = std::to_string(record.camera_id);
      frame_id = std::to_string(record.frame_id);
    }
    table.AddRow({std::to_string(index++), name_, camera_id, frame_id,
                  std::to_string(packet.timestamp().Value()), std::to_string(packet.batch_id()),
                  std::to_string(packet.batch_num())});
  }
  table.Output();
}

std::string InputStreamManager::DebugLabel(bool single_stream) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  return single_stream ? Label() : Label() + "_" + name_;
}

InputStreamManager::Statistics InputStreamManager::QueueStatistics(bool single_stream) {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  Statistics statistics;
  statistics.label = single_stream ? Label() : Label() + "_" + name_;
  // The order is added, used, passed on, discarded. The Count methods below change these counters
  // without the mutex, so the four values need not belong to one instant.
  statistics.counts.push_back({num_packets_added_.load(), num_packets_used_.load(),
                               num_packets_passed_on_.load(), num_packets_discarded_.load()});
  return statistics;
}

void InputStreamManager::CountUsed(int64_t n) { num_packets_used_ += n; }

void InputStreamManager::CountDiscarded(int64_t n) { num_packets_discarded_ += n; }

void InputStreamManager::CountPassedOn(int64_t n) { num_packets_passed_on_ += n; }

bool InputStreamManager::Flushing() {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  return flushing_;
}

std::set<int32_t> InputStreamManager::FlushCameraIds() {
  std::lock_guard<internal::SpinThenBlockMutex> lock(stream_mutex_);
  return flush_camera_ids_;
}

}  // namespace qvpipe
