// The input stream handler that a node's sync policy word selects.
#pragma once

#include <string>

namespace qvpipe {
namespace tool {

// "async", "sync_set", "sync_set_sort", "sync_all" map to their handler
// names; any other word is a broken invariant (fatal): the graph
// configuration is checked before it gets here.
std::string GetIshNameFromSyncPolicy(const std::string& sync_policy);

}  // namespace tool
}  // namespace qvpipe
