// The unit that travels along the graph's streams: a shared payload (always a
// qvpipe::OperatorIO) with the packet's own metadata. Copies share the
// payload (one atomic increment); moves hand it over. Producers chain the
// rvalue setters: Adopt(io).SetFrameId(f).SetCameraId(c).SetTimestamp(t)...
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

#include "base/timestamp.h"
#include "packet/operator_io.h"
#include "packet/output_index_set.h"
#include "packet/type_map.h"
#include "util/status.h"
#include "util/status_builder.h"

namespace qvpipe {

class Packet;

namespace packet_internal {

template <typename T>
class Holder;

class HolderBase {
 public:
  virtual ~HolderBase() = default;
  // The payload type's printable name.
  virtual std::string DebugTypeName() const = 0;
  // The payload type's registered type string, or "".
  virtual std::string RegisteredTypeName() const = 0;
  // std::type_info::hash_code of the payload type.
  virtual size_t PayloadTypeId() const = 0;

  // This holder as a holder of T, or null when it holds something else.
  template <typename T>
  Holder<T>* As();
  template <typename T>
  const Holder<T>* As() const;

 protected:
  explicit HolderBase(size_t holder_type_id) : holder_type_id_(holder_type_id) {}

 private:
  size_t holder_type_id_;  // hash code of the concrete holder type
};

template <typename T>
class Holder : public HolderBase {
 public:
  using ReleaseCallback = std::function<void(const T&)>;

  // Takes ownership of `payload`.
  explicit Holder(T* payload) : HolderBase(TypeId<Holder<T>>()), payload_(payload) {}
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  // Calls the release callback, when set, before the payload is destroyed.
  ~Holder() override {
    if (release_callback_) release_callback_(*payload_);
  }

  T& data() const { return *payload_; }
  // Replaces the callback run with the payload when the holder is destroyed.
  void SetReleaseCallback(ReleaseCallback callback) { release_callback_ = std::move(callback); }

  std::string DebugTypeName() const override { return TypeStringOf<T>(); }
  std::string RegisteredTypeName() const override {
    const std::string* registered = RegisteredTypeString<T>();
    return registered == nullptr ? std::string() : *registered;
  }
  size_t PayloadTypeId() const override { return TypeId<T>(); }

 protected:
  Holder(T* payload, size_t holder_type_id) : HolderBase(holder_type_id), payload_(payload) {}

 private:
  std::unique_ptr<T> payload_;
  ReleaseCallback release_callback_;
};

// A second holder kind, made outside Adopt, that owns its payload like
// Holder and passes the same type tests.
template <typename T>
class ForeignHolder : public Holder<T> {
 public:
  explicit ForeignHolder(T* payload) : Holder<T>(payload, TypeId<ForeignHolder<T>>()) {}
};

template <typename T>
Holder<T>* HolderBase::As() {
  return const_cast<Holder<T>*>(static_cast<const HolderBase*>(this)->As<T>());
}

template <typename T>
const Holder<T>* HolderBase::As() const {
  const bool holds_t = holder_type_id_ == TypeId<Holder<T>>() ||
                       holder_type_id_ == TypeId<ForeignHolder<T>>();
  return holds_t ? static_cast<const Holder<T>*>(this) : nullptr;
}

// A packet with default fields owning `holder` (destroyed if the packet
// cannot be made).
Packet CreatePacket(HolderBase* holder);
// A packet with default fields sharing `holder`.
Packet CreatePacket(std::shared_ptr<HolderBase> holder);
// The packet's holder, or null for an empty packet.
HolderBase* GetHolder(const Packet& packet);

}  // namespace packet_internal

class Packet {
 public:
  // Empty: no payload, timestamp 0, camera 0, frame 0, priority 0, batch id 0,
  // batch count 1, batch index 0.
  Packet() = default;
  Packet(const Packet& other);
  Packet(Packet&& other) noexcept;
  Packet& operator=(const Packet& other);
  Packet& operator=(Packet&& other) noexcept;
  ~Packet();

  // Rvalue setters: write the field and hand the packet on (the source is
  // left moved-from: no payload, camera -1, batch count 0).
  Packet SetTimestamp(Timestamp timestamp) &&;
  Packet SetPriority(int32_t priority) &&;
  Packet SetFrameId(uint32_t frame_id) &&;
  Packet SetCameraId(int32_t camera_id) &&;
  Packet SetBatchIndex(uint32_t batch_index) &&;
  Packet SetBatchNum(uint32_t batch_num) &&;
  Packet SetBatchId(uint64_t batch_id) &&;
  // Copying setters: a copy with the field changed; the source is unchanged.
  Packet SetTimestamp(Timestamp timestamp) const&;
  Packet SetBatchId(uint64_t batch_id) const&;

  bool IsEmpty() const { return holder_ == nullptr; }
  Timestamp timestamp() const { return timestamp_; }
  int32_t camera_id() const { return camera_id_; }
  uint32_t frame_id() const { return frame_id_; }
  int32_t priority() const { return priority_; }
  uint64_t batch_id() const { return batch_id_; }
  uint32_t batch_num() const { return batch_num_; }
  uint32_t batch_index() const { return batch_index_; }
  // The indexes of the payload's entries that this packet carries; the
  // operator calculator fills them.
  const OutputIndexSet& output_indices() const { return output_indices_; }
  OutputIndexSet* mutable_output_indices() { return &output_indices_; }

  // OK when the payload is a T; Internal for an empty packet, Invalid argument
  // for another payload type.
  template <typename T>
  Status CheckType() const;
  // The payload, shared by every copy; mutate it only under its own mutex.
  // An empty packet or another payload type is fatal ("Packet::Get() failed: ").
  template <typename T>
  T& Get() const;

  std::string DebugString() const;

 private:
  friend Packet packet_internal::CreatePacket(packet_internal::HolderBase* holder);
  friend Packet packet_internal::CreatePacket(std::shared_ptr<packet_internal::HolderBase> holder);
  friend packet_internal::HolderBase* packet_internal::GetHolder(const Packet& packet);

  void TakeFrom(Packet& other);
  [[noreturn]] static void GetFailed(const Status& status);

  std::shared_ptr<packet_internal::HolderBase> holder_;
  Timestamp timestamp_;
  int32_t camera_id_ = 0;
  uint32_t frame_id_ = 0;
  int32_t priority_ = 0;
  OutputIndexSet output_indices_;
  uint64_t batch_id_ = 0;
  uint32_t batch_num_ = 1;
  uint32_t batch_index_ = 0;
};

// Wraps a heap record into a packet that owns it; null is fatal.
Packet Adopt(OperatorIO* payload);

// The next process-wide batch id (thread-safe); the first is 1.
uint64_t NextBatchId();

// True when `b` is served before `a`: higher priority first, then earlier
// timestamp (with the round-flag order where the values differ), then lower
// batch index.
bool PacketQueueCompare(const Packet& a, const Packet& b);

template <typename T>
Status Packet::CheckType() const {
  if (holder_ == nullptr) {
    return Status(StatusCode::kInternal, "Expected a Packet of type: " + TypeStringOf<T>() +
                                             ", but received an empty Packet.");
  }
  if (holder_->As<T>() == nullptr) {
    return Status(StatusCode::kInvalidArgument, "The Packet stores \"" + holder_->DebugTypeName() +
                                                    "\", but \"" + TypeStringOf<T>() +
                                                    "\" was requested.");
  }
  return OkStatus();
}

template <typename T>
T& Packet::Get() const {
  // The status is built only on the way to failing.
  if (holder_ != nullptr) {
    if (packet_internal::Holder<T>* holder = holder_->As<T>()) return holder->data();
  }
  GetFailed(CheckType<T>());
}

}  // namespace qvpipe
