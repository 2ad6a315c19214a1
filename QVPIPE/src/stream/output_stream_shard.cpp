/*
 * Holds the packets sent to one output stream until they are taken away, along with the bound on
 * the next timestamp. Both AddPacket overloads go through AddPacketInternal, which checks, queues
 * and advances the bound; a refusal goes to the error callback in the spec, not back to the
 * caller. SetSpec must come first, because the other steps read names, types and the callback from
 * spec_.
 */
#include "stream/output_stream_shard.h"

#include <utility>

#include "base/timestamp_text.h"
#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {

void OutputStreamShard::SetSpec(OutputStreamSpec* output_stream_spec) {
  QVPIPE_CHECK(output_stream_spec);
  spec_ = output_stream_spec;
}

template <typename PacketRef>
Status OutputStreamShard::AddPacketInternal(PacketRef&& packet) {
  if (closed_) {
    return StatusBuilder(StatusCode::kFailedPrecondition, __FILE__, __LINE__).SetAppend()
           << "Packet sent to closed stream \"" << Name() << "\".";
  }
  if (packet.IsEmpty()) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__).SetAppend()
           << "Empty packet sent to stream \"" << Name() << "\".";
  }
  // Copied out before the packet may be moved into the queue, since the new bound is computed from
  // it afterwards.
  const Timestamp timestamp = packet.timestamp();
  if (!timestamp.IsAllowedInStream()) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__).SetAppend()
           << "In stream \"" << Name()
           << "\", timestamp not specified or set to illegal value: " << TimestampText(timestamp);
  }
  const Status valid = spec_->packet_type->Validate(packet);
  if (!valid.ok()) {
    return StatusBuilder(valid, __FILE__, __LINE__).SetPrepend()
           << "Packet type mismatch on calculator outputting to stream \"" << Name() << "\": ";
  }
  // A spare list node, if there is one, is refilled and spliced to the end, which saves allocating
  // a node. Forwarding copies a const packet and moves an rvalue.
  if (spare_.empty()) {
    queue_.push_back(std::forward<PacketRef>(packet));
  } else {
    spare_.front() = std::forward<PacketRef>(packet);
    queue_.splice(queue_.end(), spare_, spare_.begin());
  }
  next_timestamp_bound_ = timestamp.NextAllowedInStream();
  return OkStatus();
}

void OutputStreamShard::RecycleQueue() {
  constexpr size_t kSpareNodes = 64;
  // Assigning an empty packet lets go of the payload while the list node stays for reuse. With 50
  // spares and 30 queued packets the spare list reaches 80 and is cut back to 64.
  for (Packet& packet : queue_) packet = Packet();
  spare_.splice(spare_.end(), queue_);
  if (spare_.size() > kSpareNodes) spare_.resize(kSpareNodes);
}

void OutputStreamShard::AddPacket(const Packet& packet) {
  const Status status = AddPacketInternal(packet);
  if (!status.ok()) TriggerErrorCallback(status);
}

void OutputStreamShard::AddPacket(Packet&& packet) {
  const Status status = AddPacketInternal(std::move(packet));
  if (!status.ok()) TriggerErrorCallback(status);
}

void OutputStreamShard::SetNextTimestampBound(Timestamp bound) {
  const int64_t value = bound.Value();
  // Both ends of the range are allowed. An illegal value is reported and leaves the old bound in
  // place.
  if (value < Timestamp::PreStream().Value() || value > Timestamp::OneOverPostStream().Value()) {
    TriggerErrorCallback(StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__).SetAppend()
                         << "In stream \"" << Name()
                         << "\", timestamp bound set to illegal value: " << TimestampText(bound));
    return;
  }
  next_timestamp_bound_ = bound;
}

void OutputStreamShard::Close() {
  closed_ = true;
  next_timestamp_bound_ = Timestamp::Done();
}

void OutputStreamShard::SetOffset(int64_t offset) {
  // Once locked_intro_data is set, the offset in the spec can no longer change.
  if (spec_->locked_intro_data) {
    TriggerErrorCallback(
        StatusBuilder(StatusCode::kFailedPrecondition, __FILE__, __LINE__).SetAppend()
        << "SetOffset must be called from Calculator::Open(). Stream: \"" << Name() << "\".");
    return;
  }
  spec_->offset_enabled = true;
  spec_->offset = offset;
}

void OutputStreamShard::Reset(Timestamp next_timestamp_bound, bool close) {
  // Leaves spare_ alone, so nodes kept by RecycleQueue survive a reset.
  queue_.clear();
  next_timestamp_bound_ = next_timestamp_bound;
  closed_ = close;
}

Timestamp OutputStreamShard::LastPacketTimestamp() const {
  // An empty queue gives a default-constructed Timestamp.
  return queue_.empty() ? Timestamp() : queue_.back().timestamp();
}

void OutputStreamShard::TriggerErrorCallback(const Status& status) const {
  const std::function<void(const Status&)>& error_callback = spec_->error_callback;
  QVPIPE_CHECK(error_callback);
  error_callback(status);
}

}  // namespace qvpipe
