// The per-context side of one output stream: the packets a calculator emits
// during an invocation, validated on entry and held until the output stream
// handler propagates them. A shard belongs to one calculator context and
// takes no lock; its OutputStreamSpec is shared by every shard of the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "base/timestamp.h"
#include "packet/packet.h"
#include "packet/packet_type.h"
#include "util/status.h"

namespace qvpipe {

// One output stream's description, owned by its output stream manager.
struct OutputStreamSpec {
  std::string name;
  const PacketType* packet_type = nullptr;
  // Receives the errors of the shard operations that return nothing.
  std::function<void(const Status&)> error_callback;
  // While set, SetOffset refuses.
  bool locked_intro_data = false;
  bool offset_enabled = false;
  int64_t offset = 0;
  Packet header;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual const std::string& Name() const = 0;
  virtual void AddPacket(const Packet& packet) = 0;
  virtual void AddPacket(Packet&& packet) = 0;
  virtual void SetNextTimestampBound(Timestamp bound) = 0;
  virtual Timestamp NextTimestampBound() const = 0;
  virtual void Close() = 0;
  virtual bool IsClosed() const = 0;
  virtual void SetOffset(int64_t offset) = 0;
  virtual bool OffsetEnabled() const = 0;
  virtual int64_t Offset() const = 0;
  virtual void SetHeader(const Packet& header) = 0;
  virtual const Packet& Header() const = 0;
};

class OutputStreamShard : public OutputStream {
 public:
  OutputStreamShard() = default;

  const std::string& Name() const override { return spec_->name; }
  // A refused packet (closed stream, empty packet, timestamp not allowed in a
  // stream, wrong type) goes to the error callback and is not queued;
  // otherwise the bound becomes the packet's next allowed timestamp.
  void AddPacket(const Packet& packet) override;
  void AddPacket(Packet&& packet) override;
  // PreStream .. OneOverPostStream are taken; anything else goes to the
  // error callback.
  void SetNextTimestampBound(Timestamp bound) override;
  Timestamp NextTimestampBound() const override { return next_timestamp_bound_; }
  // Closed, bound Done.
  void Close() override;
  bool IsClosed() const override { return closed_; }
  // Refused (error callback) while the OutputStreamSpec's intro data is locked.
  void SetOffset(int64_t offset) override;
  bool OffsetEnabled() const override { return spec_->offset_enabled; }
  int64_t Offset() const override { return spec_->offset; }
  // Headers are the OutputStreamSpec's; setting one here does nothing.
  void SetHeader(const Packet& header) override { (void)header; }
  const Packet& Header() const override { return spec_->header; }

  // A null OutputStreamSpec is a broken invariant.
  void SetSpec(OutputStreamSpec* output_stream_spec);
  // Drops the queued packets and takes the bound and closed flag.
  void Reset(Timestamp next_timestamp_bound, bool close);
  std::list<Packet>* Queue() { return &queue_; }
  // Empties the queue, keeping its list nodes for the next packets: a node
  // that delivers a frame each invocation then allocates none for it.
  void RecycleQueue();
  // The last queued packet's timestamp; the zero timestamp when empty.
  Timestamp LastPacketTimestamp() const;
  // Hands the status to the OutputStreamSpec's error callback; a missing callback is a
  // broken invariant.
  void TriggerErrorCallback(const Status& status) const;

 private:
  template <typename PacketRef>
  Status AddPacketInternal(PacketRef&& packet);

  OutputStreamSpec* spec_ = nullptr;
  std::list<Packet> queue_;
  // Emptied nodes of earlier invocations (empty packets), at most kSpareNodes.
  std::list<Packet> spare_;
  bool closed_ = false;
  Timestamp next_timestamp_bound_;
};

}  // namespace qvpipe
