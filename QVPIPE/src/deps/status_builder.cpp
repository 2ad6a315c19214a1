/*
 * Collects text on top of a base status and joins the two only on conversion to Status; the
 * RetCheckFailure overloads build on one another to start such a builder from an internal error
 * with file and line.
 */
#include "util/status_builder.h"

namespace qvpipe {

StatusBuilder::StatusBuilder(const Status& status, const char* file, int line)
    : base_(status), line_(line), file_(file) {}

StatusBuilder::StatusBuilder(int32_t code, const char* file, int line)
    : StatusBuilder(Status(code, ""), file, line) {}

StatusBuilder::StatusBuilder(StatusCode code, const char* file, int line)
    : StatusBuilder(static_cast<int32_t>(code), file, line) {}

StatusBuilder& StatusBuilder::SetAppend() {
  // Ignored on an OK base, so this call cannot steer the conversion past the branch that drops the
  // text for OK.
  if (!base_.ok()) join_style_ = kAppend;
  return *this;
}

StatusBuilder& StatusBuilder::SetPrepend() {
  if (!base_.ok()) join_style_ = kPrepend;
  return *this;
}

StatusBuilder& StatusBuilder::SetNoMessage() {
  no_message_ = true;
  return *this;
}

StatusBuilder::operator Status() const {
  if (text_.empty() || no_message_) return base_;
  std::string joined;
  switch (join_style_) {
    case kAppend:
      joined = base_.message() + text_;
      break;
    case kPrepend:
      joined = text_ + base_.message();
      break;
    default:
      if (base_.ok()) return Status(0, "");
      // Base "open failed" and text "fd 3" give "open failed; fd 3" plus a newline.
      joined = base_.message() + "; " + text_ + "\n";
      break;
  }
  // A nonzero ret goes through RetStatus to be kept beside the new message; otherwise the code is
  // carried over.
  if (base_.ret() != 0) return RetStatus(base_.ret(), std::move(joined));
  return Status(base_.code(), std::move(joined));
}

StatusBuilder RetCheckFailure(const char* file, int line) {
  return StatusBuilder(StatusCode::kInternal, file, line)
         << "QVPIPE_RET_CHECK failure (" << file << ":" << static_cast<unsigned>(line) << ") ";
}

StatusBuilder RetCheckFailure(const char* file, int line, const char* condition) {
  return RetCheckFailure(file, line) << condition;
}

StatusBuilder RetCheckFailure(const char* file, int line, const char* condition,
                              const Status& status) {
  return RetCheckFailure(file, line, condition) << " returned " << status.ToString() << " ";
}

}  // namespace qvpipe
