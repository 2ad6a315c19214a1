// The per-context view of one input stream: the packets the input stream
// handler placed for the context's pending invocations, oldest first. A
// shard belongs to one calculator context and takes no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "packet/packet.h"
#include "util/table_util.h"

namespace qvpipe {

class InputStream {
 public:
  virtual const Packet& Value() const = 0;
  virtual Packet& Value() = 0;
  virtual bool IsDone() const = 0;
  virtual ~InputStream() = default;
};

class InputStreamShard : public InputStream {
 public:
  // The front packet; the shard's empty packet when nothing is queued. Valid
  // until the queue changes.
  const Packet& Value() const override { return queue_.empty() ? empty_packet_ : queue_.front(); }
  Packet& Value() override { return queue_.empty() ? empty_packet_ : queue_.front(); }
  bool IsDone() const override { return is_done_; }

  // Appends the packet and takes `is_done`. After the stream is done only
  // empty packets may follow (a non-empty one is a broken invariant).
  void AddPacket(Packet&& value, bool is_done);
  // The newest packet, taken out; an empty packet when nothing is queued.
  Packet PopBackPacket();
  // Drops the front packet, counting a non-empty one; nothing when empty.
  void ClearFrontPacket();

  // Points at the name of the stream manager that feeds this shard.
  void SetName(const std::string* name) { name_ = name; }
  const std::string& Name() const;
  bool IsEmpty() const { return queue_.empty(); }

  // A one-row table of the add and clear counts (log, and `path` when set).
  void ShardQueueInfo(const std::string& path, int32_t size_limit_kib) const;

 private:
  int32_t clear_count_ = 0;
  int32_t add_count_ = 0;
  std::deque<Packet> queue_;
  Packet empty_packet_;
  const std::string* name_ = nullptr;
  bool is_done_ = false;
};

}  // namespace qvpipe
