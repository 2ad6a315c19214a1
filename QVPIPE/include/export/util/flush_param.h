// A flush request, handed from the pipe facade through the graph and the
// nodes to every input stream queue.
#pragma once

#include <cstdint>
#include <set>

namespace qvpipe {

struct FlushParam {
  // true: enter flushing for `camera_ids` and drop their queued packets;
  // false: leave flushing.
  bool flush_flag = false;
  // Empty means every camera.
  std::set<int32_t> camera_ids;
  // The facade waits until the flushed cameras' frames are released.
  bool wait_release = false;
};

}  // namespace qvpipe
