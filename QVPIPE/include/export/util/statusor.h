// Either an error status or a value.
//
// Constructing from an OK status is a caller error: it is replaced by an
// Internal status (and logged). Reading the value of an error writes a FATAL
// record and ends the process.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "util/status.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace internal {

// Replaces an OK status given to a StatusOr by an Internal error.
void HandleInvalidStatusCtorArg(Status* status);
// FATAL "Attempting to fetch value instead of handling error " + the status.
[[noreturn]] void Crash(const Status& status);

}  // namespace internal

template <typename T>
class StatusOr {
  template <typename U>
  using EnableIfValue = std::enable_if_t<std::is_constructible<T, U&&>::value &&
                                         !std::is_same<std::decay_t<U>, Status>::value &&
                                         !std::is_same<std::decay_t<U>, StatusBuilder>::value &&
                                         !std::is_same<std::decay_t<U>, StatusOr>::value>;

 public:
  StatusOr(const Status& status) : status_(status) { CheckNotOk(); }
  StatusOr(Status&& status) : status_(std::move(status)) { CheckNotOk(); }
  StatusOr(const StatusBuilder& builder) : status_(builder) { CheckNotOk(); }

  template <typename U, typename = EnableIfValue<U>>
  StatusOr(U&& value) : value_(std::forward<U>(value)) {}

  StatusOr(const StatusOr&) = default;
  StatusOr(StatusOr&&) = default;
  StatusOr& operator=(const StatusOr&) = default;
  StatusOr& operator=(StatusOr&&) = default;

  bool ok() const { return status_.ok(); }
  const Status& status() const& { return status_; }
  Status status() && { return std::move(status_); }

  const T& value() const& {
    EnsureOk();
    return *value_;
  }
  T& value() & {
    EnsureOk();
    return *value_;
  }
  T&& value() && {
    EnsureOk();
    return std::move(*value_);
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  void CheckNotOk() {
    if (status_.ok()) internal::HandleInvalidStatusCtorArg(&status_);
  }
  void EnsureOk() const {
    if (!status_.ok()) internal::Crash(status_);
  }

  Status status_;
  std::optional<T> value_;
};

}  // namespace qvpipe
