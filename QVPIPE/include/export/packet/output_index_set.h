// The ascending, duplicate-free set of payload entry indexes a packet
// carries. A packet rarely names more than a few entries, so they live in
// the packet itself; copying a packet then costs no allocation. Reads like a
// std::set<int32_t> (iteration in ascending order, count, find, insert,
// erase) and converts to and from one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

namespace qvpipe {

class OutputIndexSet {
 public:
  using value_type = int32_t;
  using size_type = size_t;
  using const_iterator = const int32_t*;
  using iterator = const_iterator;

  OutputIndexSet() = default;
  OutputIndexSet(std::initializer_list<int32_t> values) { insert(values); }
  OutputIndexSet(const std::set<int32_t>& values) { insert(values.begin(), values.end()); }
  OutputIndexSet& operator=(std::initializer_list<int32_t> values) {
    clear();
    insert(values);
    return *this;
  }
  OutputIndexSet& operator=(const std::set<int32_t>& values) {
    clear();
    insert(values.begin(), values.end());
    return *this;
  }

  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t count(int32_t value) const { return find(value) == end() ? 0 : 1; }
  const_iterator find(int32_t value) const {
    const_iterator at = std::lower_bound(begin(), end(), value);
    return at != end() && *at == value ? at : end();
  }

  std::pair<const_iterator, bool> insert(int32_t value) {
    const size_t at = static_cast<size_t>(std::lower_bound(begin(), end(), value) - begin());
    if (at < size_ && data()[at] == value) return {begin() + at, false};
    if (size_ == kInline && spilled_.empty()) spilled_.assign(inline_, inline_ + kInline);
    if (!spilled_.empty() || size_ > kInline) {
      spilled_.insert(spilled_.begin() + static_cast<std::ptrdiff_t>(at), value);
    } else {
      std::copy_backward(inline_ + at, inline_ + size_, inline_ + size_ + 1);
      inline_[at] = value;
    }
    ++size_;
    return {begin() + at, true};
  }
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(static_cast<int32_t>(*first));
  }
  void insert(std::initializer_list<int32_t> values) { insert(values.begin(), values.end()); }

  size_t erase(int32_t value) {
    const_iterator at = find(value);
    if (at == end()) return 0;
    const size_t index = static_cast<size_t>(at - begin());
    if (spilled_.empty()) {
      std::copy(inline_ + index + 1, inline_ + size_, inline_ + index);
    } else {
      spilled_.erase(spilled_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    --size_;
    return 1;
  }
  // Keeps the spilled storage's capacity: a reused packet fills it again.
  void clear() {
    spilled_.clear();
    size_ = 0;
  }

  operator std::set<int32_t>() const { return std::set<int32_t>(begin(), end()); }

  friend bool operator==(const OutputIndexSet& a, const OutputIndexSet& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator!=(const OutputIndexSet& a, const OutputIndexSet& b) { return !(a == b); }
  friend bool operator==(const OutputIndexSet& a, const std::set<int32_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const std::set<int32_t>& a, const OutputIndexSet& b) { return b == a; }
  friend bool operator!=(const OutputIndexSet& a, const std::set<int32_t>& b) { return !(a == b); }
  friend bool operator!=(const std::set<int32_t>& a, const OutputIndexSet& b) { return !(b == a); }

 private:
  static constexpr size_t kInline = 6;

  const int32_t* data() const { return spilled_.empty() ? inline_ : spilled_.data(); }

  // The first kInline indexes; all of them in `spilled_` once there are more.
  int32_t inline_[kInline] = {};
  uint32_t size_ = 0;
  std::vector<int32_t> spilled_;
};

}  // namespace qvpipe
