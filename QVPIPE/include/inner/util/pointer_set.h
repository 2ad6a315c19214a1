// A set of non-null pointers in one open-addressed table. A lookup reads one
// or two cache lines where a tree walks a node per level, each node written
// by whichever thread inserted it; the table only allocates when it grows.
// Not thread-safe: callers lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvpipe {
namespace internal {

template <typename T>
class PointerSet {
 public:
  // False when `value` was already in the set or is null.
  bool Insert(const T* value) {
    if (value == nullptr) return false;
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    size_t at = Home(value);
    while (slots_[at] != nullptr) {
      if (slots_[at] == value) return false;
      at = (at + 1) & Mask();
    }
    slots_[at] = value;
    ++size_;
    return true;
  }

  bool Contains(const T* value) const { return Find(value) != kNone; }

  // False when `value` was not in the set.
  bool Erase(const T* value) {
    size_t hole = Find(value);
    if (hole == kNone) return false;
    // Backward shift: move later entries of the run into the hole when
    // their home does not lie between the hole and them, so that every
    // entry stays reachable from its home without tombstones.
    size_t at = hole;
    while (true) {
      at = (at + 1) & Mask();
      const T* moved = slots_[at];
      if (moved == nullptr) break;
      const size_t home = Home(moved);
      const bool reachable = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
      if (reachable) continue;
      slots_[hole] = moved;
      hole = at;
    }
    slots_[hole] = nullptr;
    --size_;
    return true;
  }

  size_t size() const { return size_; }

  // Calls `visit` with every member, in no particular order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const T* value : slots_) {
      if (value != nullptr) visit(value);
    }
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kMinSlots = 16;

  size_t Mask() const { return slots_.size() - 1; }

  // Fibonacci hashing of the address: allocations share their low bits.
  size_t Home(const T* value) const {
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - shift_));
  }

  size_t Find(const T* value) const {
    if (slots_.empty() || value == nullptr) return kNone;
    size_t at = Home(value);
    while (slots_[at] != nullptr) {
      if (slots_[at] == value) return at;
      at = (at + 1) & Mask();
    }
    return kNone;
  }

  void Grow() {
    std::vector<const T*> old;
    old.swap(slots_);
    const size_t slots = old.empty() ? kMinSlots : old.size() * 2;
    slots_.assign(slots, nullptr);
    shift_ = 0;
    while ((size_t{1} << shift_) < slots) ++shift_;
    size_ = 0;
    for (const T* value : old) {
      if (value != nullptr) Insert(value);
    }
  }

  std::vector<const T*> slots_;
  size_t size_ = 0;
  int shift_ = 0;
};

}  // namespace internal
}  // namespace qvpipe
