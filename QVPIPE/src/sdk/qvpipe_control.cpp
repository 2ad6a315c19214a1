#include "log/qvpipe_log.h"
#include "sdk/qvpipe_impl.h"
#include "util/status_builder.h"

namespace qvpipe {

Status QvPipe::Impl::Control(int32_t code, void* param) {
  switch (code) {
    case 1:
      return admission_.AttachCamera(static_cast<const std::set<int32_t>*>(param));
    case 2:
      return admission_.DeAttachCamera(static_cast<const std::set<int32_t>*>(param));
    default:
      return Status(StatusCode::kInvalidArgument, " invalid cmd: " + std::to_string(code));
  }
}

}  // namespace qvpipe
