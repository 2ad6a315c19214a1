// A fixed array of items indexed by the flat ids of a shared tag map.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "log/qvpipe_log.h"
#include "util/tag_map.h"

namespace qvpipe {
namespace internal {

// Writes the fatal "Failed to get tag" record; never returns.
[[noreturn]] void CollectionFallbackFailed(const std::string& tag, int index);

// What a collection keeps for items asked for by a tag and index its map
// does not hold. Generic collections keep nothing and fail; a collection of
// another item type may specialise this (the packet-type set does).
template <typename T>
struct CollectionFallback {
  struct State {};
  static T& Get(State* /*state*/, const std::string& tag, int index) {
    CollectionFallbackFailed(tag, index);
  }
};

}  // namespace internal

template <typename T>
class Collection {
 public:
  explicit Collection(std::shared_ptr<tool::TagMap> tag_map)
      : tag_map_(std::move(tag_map)),
        items_(tag_map_->NumEntries() > 0 ? new T[tag_map_->NumEntries()]() : nullptr) {}
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  // Guarded access by flat id; an id outside BeginId()..EndId()-1 is fatal.
  T& Get(int id) { return items_[CheckedId(id)]; }
  const T& Get(int id) const { return items_[CheckedId(id)]; }

  // The item of a tag and index; one the map does not hold goes to the
  // fallback (fatal for generic collections).
  T& Get(const std::string& tag, int index) {
    const int id = tag_map_->GetId(tag, index);
    if (id < 0) return GetFallback(tag, index);
    return items_[id];
  }

  T& GetFallback(const std::string& tag, int index) {
    return internal::CollectionFallback<T>::Get(&fallback_, tag, index);
  }

  int BeginId() const { return 0; }
  int EndId() const { return tag_map_->NumEntries(); }
  int NumEntries() const { return tag_map_->NumEntries(); }
  const std::shared_ptr<tool::TagMap>& TagMap() const { return tag_map_; }

  typename internal::CollectionFallback<T>::State& fallback_state() { return fallback_; }
  const typename internal::CollectionFallback<T>::State& fallback_state() const {
    return fallback_;
  }

 private:
  int CheckedId(int id) const {
    QVPIPE_CHECK_LE(BeginId(), id);
    QVPIPE_CHECK_LT(id, EndId());
    return id;
  }

  std::shared_ptr<tool::TagMap> tag_map_;
  std::unique_ptr<T[]> items_;
  typename internal::CollectionFallback<T>::State fallback_;
};

}  // namespace qvpipe
