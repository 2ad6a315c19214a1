// The SDK's command map "core_cmdmap" (a red-black tree of command names).
#pragma once

namespace qvivs_sdk {
// 0 and the new map, or a failure (logged).
int CreateCommandMap(void** map);
// Deletes a map whose commands were never registered. 0 or the failure.
int DeleteCommandMap(void* map);
}  // namespace qvivs_sdk
