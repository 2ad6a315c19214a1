// An input stream's packets in the order they are taken (PacketQueueCompare:
// priority, then timestamp, then batch index), kept sorted in a ring of
// slots. Packets mostly arrive in that order: they are appended and taken
// from the front in constant time, with no allocation once the ring has
// grown to the stream's depth. A packet that arrives out of order is moved
// into place; packets the order holds equal are taken in arrival order.
// Not synchronised: the owner locks.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "packet/packet.h"

namespace qvpipe {
namespace internal {

class OrderedPacketQueue {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  // The packet taken next; the queue must not be empty.
  const Packet& front() const { return slots_[head_]; }
  // The `index`-th packet in taking order, index < size().
  const Packet& at(size_t index) const { return slots_[Slot(index)]; }

  // Inserts `packet` after every packet taken before it or held equal to it.
  void Push(Packet packet) {
    size_t position = count_;
    while (position > 0 && PacketQueueCompare(at(position - 1), packet)) --position;
    Grow();
    slots_[Slot(count_)] = std::move(packet);
    ++count_;
    // Moved down into place one slot at a time: out-of-order packets are
    // few and near the back.
    for (size_t i = count_ - 1; i > position; --i) {
      std::swap(slots_[Slot(i)], slots_[Slot(i - 1)]);
    }
  }

  // Puts back a packet taken from the front, ahead of all others.
  void PushFront(Packet packet) {
    Grow();
    head_ = (head_ + slots_.size() - 1) & (slots_.size() - 1);
    slots_[head_] = std::move(packet);
    ++count_;
  }

  // Takes out the `index`-th packet, index < size(); the ones before it
  // move up a slot.
  Packet TakeAt(size_t index) {
    Packet packet = std::move(slots_[Slot(index)]);
    for (size_t i = index; i > 0; --i) slots_[Slot(i)] = std::move(slots_[Slot(i - 1)]);
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
    return packet;
  }

  Packet PopFront() {
    Packet packet = std::move(slots_[head_]);
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
    return packet;
  }

  // Drops every packet; the slots stay for reuse.
  void clear() {
    while (count_ > 0) PopFront();
    head_ = 0;
  }

  // Moves the packets out, in taking order.
  std::vector<Packet> TakeAll() {
    std::vector<Packet> packets;
    packets.reserve(count_);
    while (count_ > 0) packets.push_back(PopFront());
    head_ = 0;
    return packets;
  }

 private:
  size_t Slot(size_t index) const { return (head_ + index) & (slots_.size() - 1); }

  // Room for one more packet; the slot count stays a power of two.
  void Grow() {
    if (count_ < slots_.size()) return;
    std::vector<Packet> larger(slots_.empty() ? 8 : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) larger[i] = std::move(slots_[Slot(i)]);
    slots_.swap(larger);
    head_ = 0;
  }

  std::vector<Packet> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace internal
}  // namespace qvpipe
