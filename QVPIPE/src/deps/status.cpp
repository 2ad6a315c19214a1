/*
 * Carries a result as an optional heap State, where a null pointer means OK, so copying an OK
 * status allocates nothing. Errors hold a code and a message, and the text from ToString also
 * serves comparison and streaming.
 */
#include "util/status.h"

#include <cstdio>
#include <ostream>

namespace qvpipe {
namespace {

const char* CodeName(int32_t code) {
  static const char* const kNames[] = {"Cancelled",
                                       "Unknown",
                                       "Invalid argument",
                                       "Deadline exceeded",
                                       "Not found",
                                       "Already exists",
                                       "Permission denied",
                                       "Resource exhausted",
                                       "Failed precondition",
                                       "Aborted",
                                       "Out of range",
                                       "Unimplemented",
                                       "Internal",
                                       "Unavailable",
                                       "Data loss",
                                       "Unauthenticated"};
  // Codes are negative: -1 maps to index 0, "Cancelled", and -16 to index 15, "Unauthenticated".
  if (code >= -16 && code <= -1) return kNames[-code - 1];
  return nullptr;
}

// Defined at load and never written: every OK result is a copy of it.
const Status kOkStatus;

}  // namespace

Status::Status(int32_t code, std::string message)
    : state_(new State{code, std::move(message), 0}) {}

Status::Status(StatusCode code, std::string message)
    : Status(static_cast<int32_t>(code), std::move(message)) {}

// Each Status owns its State, so a copy duplicates it and null stays null.
Status::Status(const Status& other)
    : state_(other.state_ == nullptr ? nullptr : new State(*other.state_)) {}

Status& Status::operator=(const Status& other) {
  if (this != &other) {
    // The new State is built before reset frees the old one.
    state_.reset(other.state_ == nullptr ? nullptr : new State(*other.state_));
  }
  return *this;
}

// For an error the reference points into this object's State, so it ends with the next assignment
// or destruction.
const std::string& Status::message() const { return ok() ? EmptyString() : state_->message; }

std::string Status::ToString() const {
  if (state_ == nullptr) return "OK";
  std::string text;
  if (const char* name = CodeName(state_->code)) {
    text = name;
  } else {
    // The longest text takes 26 bytes: 13 for "Unknown code(", up to 11 for the number, the
    // bracket and the terminator.
    char buffer[30];
    snprintf(buffer, sizeof(buffer), "Unknown code(%d)", static_cast<int>(state_->code));
    text = buffer;
  }
  text += ": ";
  text += state_->message;
  return text;
}

bool Status::operator==(const Status& other) const {
  // Settles two OK statuses, whose pointers are both null, without building any text.
  if (state_ == other.state_) return true;
  return ToString() == other.ToString();
}

Status RetStatus(int32_t ret, std::string message) {
  Status status;
  // Stores ret beside a code of 0, so the state is not null here although the code is 0.
  status.state_.reset(new Status::State{0, std::move(message), ret});
  return status;
}

Status OkStatus() { return kOkStatus; }

const std::string& EmptyString() {
  // Never deleted, so references to it stay valid while other statics are destroyed at exit.
  static const std::string* empty = new std::string();
  return *empty;
}

std::string NonOkStatusMessage(const Status& status, const char* expression) {
  return std::string("Non-OK-status: ") + expression + " status: " + status.ToString();
}

std::ostream& operator<<(std::ostream& os, const Status& status) { return os << status.ToString(); }

}  // namespace qvpipe
