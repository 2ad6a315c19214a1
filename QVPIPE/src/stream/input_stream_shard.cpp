/*
 * A queue of packets for one node input that also counts the non-empty packets added and cleared.
 */
#include "stream/input_stream_shard.h"

#include "log/qvpipe_log.h"

namespace qvpipe {

// Once a packet came with is_done set, only empty packets may follow; a non-empty one fails the
// check.
void InputStreamShard::AddPacket(Packet&& value, bool is_done) {
  QVPIPE_CHECK(!is_done_ || value.IsEmpty());
  if (!value.IsEmpty()) ++add_count_;
  queue_.push_back(std::move(value));
  is_done_ = is_done;
}

// Takes the newest packet and leaves clear_count_ unchanged.
Packet InputStreamShard::PopBackPacket() {
  if (queue_.empty()) return empty_packet_;
  Packet newest = std::move(queue_.back());
  queue_.pop_back();
  return newest;
}

// Empty placeholders are removed uncounted, matching AddPacket.
void InputStreamShard::ClearFrontPacket() {
  if (queue_.empty()) return;
  if (!queue_.front().IsEmpty()) ++clear_count_;
  queue_.pop_front();
}

// The fallback string is never destroyed, so the returned reference stays valid during process
// exit.
const std::string& InputStreamShard::Name() const {
  static const std::string* const kUnnamed = new std::string();
  return name_ != nullptr ? *name_ : *kUnnamed;
}

void InputStreamShard::ShardQueueInfo(const std::string& path, int32_t size_limit_kib) const {
  TableUtil table;
  table.SetOutputFile(path, size_limit_kib);
  table.SetTitle("InputStreamShard " + Name() + " ShardQueueInfo");
  table.AddHeader({"id", "stream manager name", "add", "clear"});
  table.AddRow({"0", Name(), std::to_string(add_count_), std::to_string(clear_count_)});
  table.Output();
}

}  // namespace qvpipe
