// The pipe facade's inner state, for the dataflow framework's own tests and
// benchmarks. They also include "sdk/qvpipe_impl.h", an inner header of the
// framework's folder, so no layer above can reach the state this way.
#pragma once

#include "sdk/qvpipe.h"

namespace qvpipe {

class QvPipeTestAccess {
 public:
  static QvPipe::Impl* Of(QvPipe& pipe) { return pipe.impl_.get(); }
};

}  // namespace qvpipe
