/*
 * Maps a sync policy name to the name of the input stream handler that carries it out; an unknown
 * policy ends the process.
 */
#include "util/sync_policy.h"

#include <cstdlib>

#include "log/qvpipe_log.h"

namespace qvpipe {
namespace tool {

std::string GetIshNameFromSyncPolicy(const std::string& sync_policy) {
  if (sync_policy == "async") return "ImmediateInputStreamHandler";
  if (sync_policy == "sync_set") return "IntraFrameSyncSet";
  if (sync_policy == "sync_set_sort") return "IntraFrameSyncSetSort";
  if (sync_policy == "sync_all") return "DefaultInputStreamHandler";
  QVPIPE_LOG(FATAL) << "Check failed: false "
                    << "invalid sync_policy, only support async/sync_set/sync_set_sort/sync_all";
  // Keeps control from running off the end of a function that must return a string.
  std::abort();
}

}  // namespace tool
}  // namespace qvpipe
