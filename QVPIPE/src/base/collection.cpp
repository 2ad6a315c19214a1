/*
 * Ends the process after a fatal record naming the tag and index that failed.
 */
#include "base/collection.h"

namespace qvpipe {
namespace internal {

void CollectionFallbackFailed(const std::string& tag, int index) {
  QVPIPE_LOG(FATAL) << "Failed to get tag \"" << tag << "\" index " << index;
  std::abort();
}

}  // namespace internal
}  // namespace qvpipe
