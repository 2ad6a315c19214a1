// Field accessors shared by every graph configuration record.
//
// For a field x: x() reads and set_x(value) writes; mutable_x() returns a
// modifiable pointer. Lists add x_size(), x(i), mutable_x(i) and add_x(); an
// index outside the list is a broken invariant (fatal). Optional sub-records
// are shared records, absent until created: has_x() tests presence, x() of an
// absent record is fatal ("Check failed: x_ "), mutable_x() creates it with
// its defaults on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log/qvpipe_log.h"

// A scalar or text field; a default value may follow the macro:
//   QVPIPE_CONFIG_FIELD(int32_t, instance_cnt) = 1;
#define QVPIPE_CONFIG_FIELD(type, name)                   \
 public:                                                  \
  const type& name() const { return name##_; }            \
  void set_##name(const type& value) { name##_ = value; } \
  type* mutable_##name() { return &name##_; }             \
                                                          \
 private:                                                 \
  type name##_

#define QVPIPE_CONFIG_LIST(type, name)                                 \
 public:                                                               \
  int name##_size() const { return static_cast<int>(name##_.size()); } \
  const type& name(size_t index) const {                               \
    QVPIPE_CHECK(index < name##_.size());                              \
    return name##_[index];                                             \
  }                                                                    \
  type* mutable_##name(size_t index) {                                 \
    QVPIPE_CHECK(index < name##_.size());                              \
    return &name##_[index];                                            \
  }                                                                    \
  type* add_##name() {                                                 \
    name##_.emplace_back();                                            \
    return &name##_.back();                                            \
  }                                                                    \
  void add_##name(const type& value) { name##_.push_back(value); }     \
  const std::vector<type>& name() const { return name##_; }            \
  std::vector<type>* mutable_##name() { return &name##_; }             \
  void set_##name(const std::vector<type>& value) { name##_ = value; } \
                                                                       \
 private:                                                              \
  std::vector<type> name##_

#define QVPIPE_CONFIG_RECORD(type, name)                        \
 public:                                                        \
  bool has_##name() const { return name##_ != nullptr; }        \
  const type& name() const {                                    \
    QVPIPE_CHECK(name##_);                                      \
    return *name##_;                                            \
  }                                                             \
  type* mutable_##name() {                                      \
    if (name##_ == nullptr) name##_ = std::make_shared<type>(); \
    return name##_.get();                                       \
  }                                                             \
  void clear_##name() { name##_.reset(); }                      \
                                                                \
 private:                                                       \
  std::shared_ptr<type> name##_
