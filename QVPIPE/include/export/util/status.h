// The result value of the dataflow framework and the business framework.
//
// A status without state is OK and costs no allocation. Otherwise it owns a
// state {code, message, ret}: a canonical code, a text and the raw return code
// of a lower layer. A status is OK when it has no state or when both code and
// ret are 0. Statuses are values owned by one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace qvpipe {

enum class StatusCode : int32_t {
  kOk = 0,
  kCancelled = -1,
  kUnknown = -2,
  kInvalidArgument = -3,
  kDeadlineExceeded = -4,
  kNotFound = -5,
  kAlreadyExists = -6,
  kPermissionDenied = -7,
  kResourceExhausted = -8,
  kFailedPrecondition = -9,
  kAborted = -10,
  kOutOfRange = -11,
  kUnimplemented = -12,
  kInternal = -13,
  kUnavailable = -14,
  kDataLoss = -15,
  kUnauthenticated = -16,
};

class Status {
 public:
  // OK, without state.
  Status() = default;
  // Always allocates a state {code, message, ret 0}; code 0 gives a status that
  // passes the OK test.
  Status(int32_t code, std::string message);
  Status(StatusCode code, std::string message);

  // Copies deep-copy the state; moves hand it over and leave the source OK.
  Status(const Status& other);
  Status& operator=(const Status& other);
  Status(Status&& other) noexcept = default;
  Status& operator=(Status&& other) noexcept = default;
  ~Status() = default;

  bool ok() const { return state_ == nullptr || (state_->code == 0 && state_->ret == 0); }
  // The state's code; 0 without state.
  int32_t code() const { return state_ == nullptr ? 0 : state_->code; }
  // The lower layer's return code; 0 without state.
  int32_t ret() const { return state_ == nullptr ? 0 : state_->ret; }
  // The message of an error; the shared empty string for an OK status.
  const std::string& message() const;

  // "OK" without state; otherwise the code's name (or "Unknown code(n)"), ": "
  // and the message. ret is not printed.
  std::string ToString() const;

  // Discards a result on purpose.
  void IgnoreError() const {}

  // Equal when both have no state, otherwise when their ToString texts match.
  bool operator==(const Status& other) const;
  bool operator!=(const Status& other) const { return !(*this == other); }

 private:
  struct State {
    int32_t code;
    std::string message;
    int32_t ret;
  };
  friend Status RetStatus(int32_t ret, std::string message);

  std::unique_ptr<State> state_;
};

// A status with code 0 carrying a lower layer's return code; an error whenever
// ret is non-zero.
Status RetStatus(int32_t ret, std::string message);

// A copy of the process-wide OK status.
Status OkStatus();

// The process-wide empty string, message of every OK status.
const std::string& EmptyString();

// "Non-OK-status: " + expression + " status: " + the status's ToString.
std::string NonOkStatusMessage(const Status& status, const char* expression);

std::ostream& operator<<(std::ostream& os, const Status& status);

}  // namespace qvpipe
