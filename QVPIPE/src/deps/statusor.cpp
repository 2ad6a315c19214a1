/*
 * Handles two misuses of StatusOr: an OK status given as its error is logged and overwritten with
 * an internal one, while fetching a value from an error ends the process.
 */
#include "util/statusor.h"

#include <cstdlib>

#include "log/qvpipe_log.h"

namespace qvpipe {
namespace internal {

void HandleInvalidStatusCtorArg(Status* status) {
  static const char kMessage[] = "An OK status is not a valid constructor argument to StatusOr<T>";
  QVPIPE_LOG(ERROR) << kMessage;
  *status = Status(StatusCode::kInternal, kMessage);
}

void Crash(const Status& status) {
  QVPIPE_LOG(FATAL) << "Attempting to fetch value instead of handling error " << status.ToString();
  // The fatal statement does not return.
  std::abort();
}

}  // namespace internal
}  // namespace qvpipe
