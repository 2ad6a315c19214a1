// A configuration that breaks a condition the framework relies on is
// refused with a status instead of ending the process: an ERROR record of
// the pieces (module "PIPE") and Invalid argument with the pieces joined in
// annotate form.
#pragma once

#include "log/qvpipe_log.h"
#include "util/status.h"
#include "util/status_builder.h"

namespace qvpipe {

template <typename... Pieces>
Status RefusedConfiguration(const char* file, int line, const Pieces&... pieces) {
  if (!QvpipeLogIsOff("PIPE", LOG_LEVEL_ERROR)) {
    internal::LogMessage record(QVPIPE_LOG_KEYWORD, "PIPE", LOG_LEVEL_ERROR, file, __func__, line);
    (void)(record.stream() << ... << pieces);
  }
  StatusBuilder builder(StatusCode::kInvalidArgument, file, line);
  (void)(builder << ... << pieces);
  return builder;
}

}  // namespace qvpipe
