#include "util/status_util.h"

namespace qvpipe {
namespace tool {

Status StatusStop() { return Status(StatusCode::kOutOfRange, "::qvpipe::tool::StatusStop()"); }

Status CombineStatus(const std::string& comment, const std::vector<Status>& statuses) {
  int32_t combined_code = 0;
  int32_t first_ret = 0;
  std::string message = comment + "\n";
  bool first = true;
  for (const Status& status : statuses) {
    if (status.ok()) continue;
    if (first_ret == 0) first_ret = status.ret();
    if (combined_code == 0) {
      combined_code = status.code();
    } else if (status.code() != combined_code) {
      combined_code = static_cast<int32_t>(StatusCode::kUnknown);
    }
    if (!first) message += "\n";
    message += status.message();
    first = false;
  }
  // Errors that carry only a lower layer's code would otherwise sum up to a
  // status that passes the OK test.
  if (!first && combined_code == 0) return RetStatus(first_ret, std::move(message));
  return Status(combined_code, std::move(message));
}

}  // namespace tool
}  // namespace qvpipe
