// A one-to-one map searchable from either side: every key and every value
// occurs once. Entries are only added; a pair whose key or value is
// already present is refused with an error line and changes nothing.
// Not thread-safe: one object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "ocr_func_log.h"

namespace subfunc_aisc {

template <typename K, typename V>
class BidirectionalMap {
 public:
  // Adds key -> value unless the key or the value is present (then the
  // error line about the key, or else about the value, and no change).
  void Insert(const K& key, const V& value) {
    if (forward_.count(key) != 0) {
      OCR_FUNC_LOGE("the key need to be inserted in BidirectionalMap is already exists!\n");
      return;
    }
    if (reverse_.count(value) != 0) {
      OCR_FUNC_LOGE("the value need to be inserted in BidirectionalMap is already exists!\n");
      return;
    }
    forward_.emplace(key, value);
    reverse_.emplace(value, key);
  }
  // The value of `key`, or null; valid until the next Insert.
  const V* FindByKey(const K& key) const {
    const auto found = forward_.find(key);
    return found == forward_.end() ? nullptr : &found->second;
  }
  // The key of `value`, or null; valid until the next Insert.
  const K* FindByValue(const V& value) const {
    const auto found = reverse_.find(value);
    return found == reverse_.end() ? nullptr : &found->second;
  }
  size_t size() const { return forward_.size(); }

 private:
  std::unordered_map<K, V> forward_;
  std::unordered_map<V, K> reverse_;
};

}  // namespace subfunc_aisc
