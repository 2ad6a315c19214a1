// Builds an error status with text streamed on top of a base status.
//
// Text is collected only while the base status is an error; a builder over an
// OK status converts back to OK. Join styles: annotate (default) gives
// base message + "; " + text + "\n", append gives base message + text, prepend
// gives text + base message. Builders belong to one thread.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "util/status.h"

namespace qvpipe {

class StatusBuilder {
 public:
  StatusBuilder(const Status& status, const char* file, int line);
  // Base status Status(code, "").
  StatusBuilder(int32_t code, const char* file, int line);
  StatusBuilder(StatusCode code, const char* file, int line);
  // A copy carries on the source's text; text streamed into it follows.
  StatusBuilder(const StatusBuilder& other) = default;
  StatusBuilder& operator=(const StatusBuilder& other) = default;

  // Appends the value's text when the base status is an error.
  template <typename T>
  StatusBuilder& operator<<(const T& value) {
    if (!base_.ok()) {
      std::ostringstream out;
      out << value;
      text_ += out.str();
    }
    return *this;
  }
  StatusBuilder& operator<<(const std::string& value) {
    if (!base_.ok()) text_ += value;
    return *this;
  }
  StatusBuilder& operator<<(const char* value) {
    if (!base_.ok()) text_ += value;
    return *this;
  }

  // Join styles; no effect over an OK base status.
  StatusBuilder& SetAppend();
  StatusBuilder& SetPrepend();
  // The conversion ignores the streamed text and yields the base status.
  StatusBuilder& SetNoMessage();

  operator Status() const;

  const char* file() const { return file_; }
  int line() const { return line_; }

 private:
  enum JoinStyle : int32_t { kAnnotate = 0, kAppend = 1, kPrepend = 2 };

  Status base_;
  int32_t line_;
  const char* file_;
  bool no_message_ = false;
  std::string text_;
  int32_t join_style_ = kAnnotate;
};

// Builders of the QVPIPE_RET_CHECK failures: an Internal (-13) base status with
// "QVPIPE_RET_CHECK failure (file:line) " streamed, then the condition text,
// then " returned " + the status's ToString + " " for the last form.
StatusBuilder RetCheckFailure(const char* file, int line);
StatusBuilder RetCheckFailure(const char* file, int line, const char* condition);
StatusBuilder RetCheckFailure(const char* file, int line, const char* condition,
                              const Status& status);

}  // namespace qvpipe

// Returns an Internal status from the enclosing function when the condition is
// false; further text may be streamed: QVPIPE_RET_CHECK(p) << "no input";
// (or QVPIPE_RET_CHECK(p).SetAppend() << ...). Works in functions returning
// Status, StatusOr or StatusBuilder.
#define QVPIPE_RET_CHECK(condition) \
  switch (0)                        \
  case 0:                           \
  default:                          \
    if (condition) {                \
    } else                          \
      return ::qvpipe::RetCheckFailure(__FILE__, __LINE__, #condition)

// Comparison forms: the condition text reads "(a)==(b)" and so on.
#define QVPIPE_RET_CHECK_OP_(a, op, b) \
  switch (0)                           \
  case 0:                              \
  default:                             \
    if ((a)op(b)) {                    \
    } else                             \
      return ::qvpipe::RetCheckFailure(__FILE__, __LINE__, "(" #a ")" #op "(" #b ")")

#define QVPIPE_RET_CHECK_EQ(a, b) QVPIPE_RET_CHECK_OP_(a, ==, b)
#define QVPIPE_RET_CHECK_NE(a, b) QVPIPE_RET_CHECK_OP_(a, !=, b)
#define QVPIPE_RET_CHECK_LT(a, b) QVPIPE_RET_CHECK_OP_(a, <, b)
#define QVPIPE_RET_CHECK_LE(a, b) QVPIPE_RET_CHECK_OP_(a, <=, b)
#define QVPIPE_RET_CHECK_GT(a, b) QVPIPE_RET_CHECK_OP_(a, >, b)
#define QVPIPE_RET_CHECK_GE(a, b) QVPIPE_RET_CHECK_OP_(a, >=, b)

// Returns an error status from the enclosing function.
#define QVPIPE_RETURN_IF_ERROR(expression)           \
  do {                                               \
    ::qvpipe::Status qvpipe_status_ = (expression);  \
    if (!qvpipe_status_.ok()) return qvpipe_status_; \
  } while (0)
