/*
 * Implements a reference-counted packet: copies share one payload holder but carry their own
 * timestamp, camera, frame, priority and batch fields. Setters called on a temporary pass the same
 * packet along, while the const ones return a changed copy. Moves go through TakeFrom, which also
 * resets the source. PacketQueueCompare orders packets by priority, time and batch index.
 */
#include "packet/packet.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "log/qvpipe_log.h"
#include "util/block_pool.h"

namespace qvpipe {
namespace {

// Guards the copy, move and destructor messages, so their DebugString text is not built while PIPE
// tracing is off.
bool TraceOn() { return !QvpipeLogIsOff("PIPE", LOG_LEVEL_TRACE); }

struct BatchCounter {
  std::mutex mutex;
  uint64_t counter = 0;
};

// Built on first use and never deleted, so ids can be drawn during static initialization and at
// exit.
BatchCounter& Batches() {
  static BatchCounter* batches = new BatchCounter();
  return *batches;
}

}  // namespace

// The framework's own packet types, registered at load before any packet is
// made.
QVPIPE_REGISTER_TYPE(::qvpipe::Packet, "::qvpipe::Packet");
QVPIPE_REGISTER_TYPE(::std::vector<::qvpipe::Packet>, "::std::vector<::qvpipe::Packet>");
QVPIPE_REGISTER_TYPE(::qvpipe::Timestamp, "::qvpipe::Timestamp");
using PacketPair = ::std::pair<::qvpipe::Packet, ::qvpipe::Packet>;
using PacketMap = ::std::map<std::string, ::qvpipe::Packet>;
// The alias is needed because the preprocessor would split the macro argument at the comma inside
// the angle brackets.
QVPIPE_REGISTER_TYPE(PacketPair, "::std::pair<::qvpipe::Packet,::qvpipe::Packet>");
QVPIPE_REGISTER_TYPE(PacketMap, "::std::map<std::string,::qvpipe::Packet>");

namespace packet_internal {

Packet CreatePacket(HolderBase* holder) {
  Packet packet;
  // shared_ptr destroys the holder itself when its control block cannot be made.
  packet.holder_ = std::shared_ptr<HolderBase>(holder);
  return packet;
}

Packet CreatePacket(std::shared_ptr<HolderBase> holder) {
  Packet packet;
  packet.holder_ = std::move(holder);
  return packet;
}

// Borrowed pointer: null for an empty packet, and valid only while some owner of the holder
// remains.
HolderBase* GetHolder(const Packet& packet) { return packet.holder_.get(); }

}  // namespace packet_internal

Packet::Packet(const Packet& other)
    : holder_(other.holder_),
      timestamp_(other.timestamp_),
      camera_id_(other.camera_id_),
      frame_id_(other.frame_id_),
      priority_(other.priority_),
      output_indices_(other.output_indices_),
      batch_id_(other.batch_id_),
      batch_num_(other.batch_num_),
      batch_index_(other.batch_index_) {
  if (TraceOn()) QVPIPE_LOG(TRACE) << "Using copy constructor of " << other.DebugString();
}

Packet::Packet(Packet&& other) noexcept {
  // Logged before TakeFrom, which leaves nothing of the source to print.
  if (TraceOn()) QVPIPE_LOG(TRACE) << "Using move constructor of " << other.DebugString();
  TakeFrom(other);
}

Packet& Packet::operator=(const Packet& other) {
  if (this == &other) return *this;
  if (TraceOn()) {
    QVPIPE_LOG(TRACE) << "Using copy assignment operator of " << other.DebugString();
  }
  holder_ = other.holder_;
  timestamp_ = other.timestamp_;
  camera_id_ = other.camera_id_;
  frame_id_ = other.frame_id_;
  priority_ = other.priority_;
  output_indices_ = other.output_indices_;
  batch_id_ = other.batch_id_;
  batch_num_ = other.batch_num_;
  batch_index_ = other.batch_index_;
  return *this;
}

Packet& Packet::operator=(Packet&& other) noexcept {
  // Without this return TakeFrom would reset the packet's own holder and fields.
  if (this == &other) return *this;
  if (TraceOn()) {
    QVPIPE_LOG(TRACE) << "Using move assignment operator of " << other.DebugString();
  }
  TakeFrom(other);
  return *this;
}

Packet::~Packet() {
  if (TraceOn()) {
    QVPIPE_LOG(TRACE) << "deconstruct... " << DebugString();
    // A count of one means this packet is the last owner, so the payload goes with it. The members
    // are still alive inside the destructor body.
    if (holder_ != nullptr && holder_.use_count() == 1) QVPIPE_LOG(TRACE) << DebugString();
  }
}

// Precondition: other is a different object, because the second half clears what the first half
// read.
void Packet::TakeFrom(Packet& other) {
  holder_ = std::move(other.holder_);
  timestamp_ = other.timestamp_;
  camera_id_ = other.camera_id_;
  frame_id_ = other.frame_id_;
  priority_ = other.priority_;
  output_indices_ = std::move(other.output_indices_);
  batch_id_ = other.batch_id_;
  batch_num_ = other.batch_num_;
  batch_index_ = other.batch_index_;
  // A moved-from packet is recognisably spent.
  other.holder_.reset();
  other.timestamp_ = Timestamp();
  other.camera_id_ = -1;
  other.frame_id_ = 0;
  other.priority_ = 0;
  other.output_indices_.clear();
  other.batch_id_ = 0;
  other.batch_num_ = 0;
  other.batch_index_ = 0;
}

Packet Packet::SetTimestamp(Timestamp timestamp) && {
  timestamp_ = timestamp;
  // Moving out hands on the holder without raising its count; the packet the setter was called on
  // is left spent.
  return Packet(std::move(*this));
}

Packet Packet::SetPriority(int32_t priority) && {
  priority_ = priority;
  return Packet(std::move(*this));
}

Packet Packet::SetFrameId(uint32_t frame_id) && {
  frame_id_ = frame_id;
  return Packet(std::move(*this));
}

Packet Packet::SetCameraId(int32_t camera_id) && {
  camera_id_ = camera_id;
  return Packet(std::move(*this));
}

Packet Packet::SetBatchIndex(uint32_t batch_index) && {
  batch_index_ = batch_index;
  return Packet(std::move(*this));
}

Packet Packet::SetBatchNum(uint32_t batch_num) && {
  batch_num_ = batch_num;
  return Packet(std::move(*this));
}

Packet Packet::SetBatchId(uint64_t batch_id) && {
  batch_id_ = batch_id;
  return Packet(std::move(*this));
}

Packet Packet::SetTimestamp(Timestamp timestamp) const& {
  // The copy shares the payload, and the original keeps its old timestamp.
  Packet copy(*this);
  copy.timestamp_ = timestamp;
  return copy;
}

Packet Packet::SetBatchId(uint64_t batch_id) const& {
  Packet copy(*this);
  copy.batch_id_ = batch_id;
  return copy;
}

std::string Packet::DebugString() const {
  // The fixed text takes 97 characters and the widest values, with a 64-bit long, take 92, so 189
  // plus the terminator fits.
  char numbers[192];
  snprintf(numbers, sizeof(numbers),
           "qvpipe::Packet with use_count: %ld cameraId: %d frameId:%u priority:%d batchId:%" PRIu64
           " batchNum:%u batchIndex:%u cb: ",
           static_cast<long>(holder_.use_count()), camera_id_, frame_id_, priority_, batch_id_,
           batch_num_, batch_index_);
  std::string text = numbers;
  if (holder_ == nullptr) {
    text += " and no data";
  } else {
    // The address at pointer width, so 32- and 64-bit builds print the same way.
    text += " and type: " + holder_->DebugTypeName() +
            " and addr: " + std::to_string(reinterpret_cast<uintptr_t>(holder_.get()));
  }
  return text;
}

void Packet::GetFailed(const Status& status) {
  QVPIPE_LOG(FATAL) << "Packet::Get() failed: " << status.ToString();
  // Control must not return to a caller that has no value to be given.
  std::abort();
}

Packet Adopt(OperatorIO* ptr) {
  QVPIPE_CHECK(ptr != nullptr);
  // The holder and its count share one block drawn from reusable storage.
  using OperatorIOHolder = packet_internal::Holder<OperatorIO>;
  std::shared_ptr<OperatorIOHolder> holder;
  try {
    holder = std::allocate_shared<OperatorIOHolder>(internal::PoolAllocator<OperatorIOHolder>(), ptr);
  } catch (...) {
    // No holder owns ptr yet, so it is deleted here; the caller gives it up on failure too.
    delete ptr;
    throw;
  }
  return packet_internal::CreatePacket(std::shared_ptr<packet_internal::HolderBase>(std::move(holder)));
}

uint64_t NextBatchId() {
  BatchCounter& batches = Batches();
  std::lock_guard<std::mutex> lock(batches.mutex);
  // Incremented before it is returned, so the first id is 1.
  return ++batches.counter;
}

// True when a comes out after b in a std::priority_queue, whose top is the greatest element. The
// higher priority comes out first, and at equal time values the lower batch index does. With equal
// round flags time 5 comes out before 9; with different flags 9 comes out before 5.
bool PacketQueueCompare(const Packet& a, const Packet& b) {
  if (a.priority() != b.priority()) return a.priority() < b.priority();
  const Timestamp ta = a.timestamp();
  const Timestamp tb = b.timestamp();
  if (ta.Value() == tb.Value()) return a.batch_index() > b.batch_index();
  if (ta.RoundFlag() == tb.RoundFlag()) return ta.Value() > tb.Value();
  return ta.Value() < tb.Value();
}

}  // namespace qvpipe
