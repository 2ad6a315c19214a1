// Shared status values and helpers of the dataflow framework.
#pragma once

#include <string>
#include <vector>

#include "util/status.h"

namespace qvpipe {
namespace tool {

// The stop signal a calculator's processing returns: code -11 (Out of range),
// message "::qvpipe::tool::StatusStop()". Recognised by status equality.
Status StatusStop();

// One status summarising `statuses`: OK entries are skipped; the code is the
// first error's code, or -2 (Unknown) once two errors' codes differ; the message
// is `comment`, a newline, then the errors' messages joined with newlines. With
// no error the result passes the OK test (code 0); when every error carries only
// a lower layer's code (code 0), the result keeps the first one's ret and so
// stays an error.
Status CombineStatus(const std::string& comment, const std::vector<Status>& statuses);

}  // namespace tool
}  // namespace qvpipe
