#include "stream/output_stream_manager.h"

#include <iterator>
#include <utility>
#include <vector>

#include "base/timestamp_text.h"
#include "log/qvpipe_log.h"
#include "scheduler/scheduler_queue.h"
#include "stream/input_stream_handler.h"

namespace qvpipe {
namespace output_stream_manager {

// One for every output of the process: restamped packets reach their
// mirrors in the order their timestamps were drawn. No node runs while it is
// held (inline runs wait for its release), so it is always taken after a
// node's run mutex; recursive only so that a delivery that came back here
// on its own thread would not hang.
std::recursive_mutex& RestampMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

void Restamp(std::list<Packet>* packets) {
  bool batch_drawn = false;
  Timestamp batch_timestamp;
  for (Packet& packet : *packets) {
    if (packet.batch_id() != 0 && packet.batch_num() > 1u) {
      if (!batch_drawn) {
        batch_timestamp = Timestamp::NextGlobal();
        batch_drawn = true;
      }
      packet = std::move(packet).SetTimestamp(batch_timestamp);
    } else {
      packet = std::move(packet).SetTimestamp(Timestamp::NextGlobal());
    }
  }
}

// Delivery lists of this thread, kept with their capacity so that a
// delivery allocates nothing in steady state. A delivery may run a node
// inline that delivers too: each takes a list of its own.
thread_local std::vector<std::vector<Packet>> spare_lists;

std::vector<Packet> TakeList() {
  if (spare_lists.empty()) return {};
  std::vector<Packet> list = std::move(spare_lists.back());
  spare_lists.pop_back();
  return list;
}

void GiveBack(std::vector<Packet>* list) {
  list->clear();
  constexpr size_t kKept = 8;
  if (spare_lists.size() < kKept) spare_lists.push_back(std::move(*list));
}

}  // namespace output_stream_manager

Status OutputStreamManager::Initialize(const std::string& name, const PacketType* packet_type) {
  output_stream_spec_.name = name;
  output_stream_spec_.packet_type = packet_type;
  PrepareForRun(nullptr);
  return OkStatus();
}

void OutputStreamManager::PrepareForRun(std::function<void(const Status&)> error_callback) {
  output_stream_spec_.error_callback = std::move(error_callback);
  output_stream_spec_.locked_intro_data = false;
  output_stream_spec_.offset_enabled = false;
  output_stream_spec_.header = Packet();
  std::lock_guard<std::mutex> lock(stream_mutex_);
  closed_ = false;
}

void OutputStreamManager::AddMirror(InputStreamHandler* input_stream_handler, int id,
                                    int32_t stream_index) {
  QVPIPE_CHECK(input_stream_handler);
  mirrors_.push_back({input_stream_handler, id, stream_index});
}

void OutputStreamManager::SetMaxQueueSize(int32_t max_queue_size) {
  for (const Mirror& mirror : mirrors_) {
    mirror.input_stream_handler->SetMaxQueueSizeAt(mirror.id, max_queue_size);
  }
}

void OutputStreamManager::ResetShard(OutputStreamShard* output_stream_shard) {
  std::lock_guard<std::mutex> lock(stream_mutex_);
  output_stream_shard->Reset(next_timestamp_bound_, closed_.load());
}

Timestamp OutputStreamManager::OutputBound(const OutputStreamShard& shard,
                                           Timestamp input_timestamp) const {
  (void)shard;
  (void)input_timestamp;
  return Timestamp();
}

Timestamp OutputStreamManager::NextTimestampBound() {
  std::lock_guard<std::mutex> lock(stream_mutex_);
  return next_timestamp_bound_;
}

void OutputStreamManager::DeliverLocked(std::list<Packet>* packets) {
  if (packets->empty()) return;
  std::vector<Packet> list = output_stream_manager::TakeList();
  list.assign(std::make_move_iterator(packets->begin()), std::make_move_iterator(packets->end()));
  const size_t count = mirrors_.size();
  for (size_t i = 0; i < count; ++i) {
    const Mirror& mirror = mirrors_[i];
    if (i + 1 < count) {
      mirror.input_stream_handler->AddPackets(mirror.id, list, mirror.stream_index);
    } else {
      mirror.input_stream_handler->MovePackets(mirror.id, &list, mirror.stream_index);
    }
  }
  output_stream_manager::GiveBack(&list);
}

void OutputStreamManager::PropagateUpdatesToMirrors(Timestamp next_timestamp_bound,
                                                    OutputStreamShard* output_stream_shard) {
  QVPIPE_CHECK(output_stream_shard);
  {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    next_timestamp_bound_ = next_timestamp_bound;
  }
  std::list<Packet>* packets = output_stream_shard->Queue();
  QVPIPE_LOG(TRACE) << "Output stream: " << Name() << " queue size: " << packets->size();
  QVPIPE_LOG(TRACE) << "Output stream: " << Name()
                    << " next timestamp: " << TimestampText(next_timestamp_bound);
  if (restamp_) {
    // A related mirror node would run inline in the delivery and propagate
    // under its own node run mutex, which takes the restamp mutex after it;
    // it runs once the mutex is released instead, so that mutex is never
    // held while a node runs.
    internal::InlineRunDeferral deferral;
    {
      std::lock_guard<std::recursive_mutex> lock(output_stream_manager::RestampMutex());
      output_stream_manager::Restamp(packets);
      DeliverLocked(packets);
    }
    ClearQueue(output_stream_shard);
    deferral.RunDeferred();
  } else {
    DeliverLocked(packets);
    ClearQueue(output_stream_shard);
  }
}

void OutputStreamManager::ClearQueue(OutputStreamShard* output_stream_shard) {
  QVPIPE_LOG(TRACE) << " Clear OutputStreamShard Start";
  output_stream_shard->RecycleQueue();
  QVPIPE_LOG(TRACE) << " Clear OutputStreamShard End";
}

void OutputStreamManager::ForwardPacket(const Packet& packet) {
  const size_t count = mirrors_.size();
  const std::vector<Packet> list = {packet};
  for (size_t i = 0; i < count; ++i) {
    mirrors_[i].input_stream_handler->AddPackets(mirrors_[i].id, list, mirrors_[i].stream_index);
  }
}

void OutputStreamManager::Close() {
  {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    if (closed_) return;
    closed_ = true;
    next_timestamp_bound_ = Timestamp::Done();
  }
  for (const Mirror& mirror : mirrors_) {
    mirror.input_stream_handler->SetNextTimestampBound(mirror.id, Timestamp::Done());
  }
}

bool OutputStreamManager::IsClosed() { return closed_.load(); }

}  // namespace qvpipe
