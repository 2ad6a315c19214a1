// The business framework's own version and build data.
#pragma once

#include <cstdint>

// Build-time data; a build that does not pass them shows placeholders.
#ifndef QVAI_GIT_HASH
#define QVAI_GIT_HASH "0000000000000000000000000000000000000000"
#endif
#ifndef QVAI_GIT_DATE
#define QVAI_GIT_DATE "unknown"
#endif

namespace qvai {

constexpr uint32_t kQvaiVersionMajor = 1;
constexpr uint32_t kQvaiVersionMinor = 0;
constexpr uint32_t kQvaiVersionPatch = 0;

// The seven build records at INFO: compile time, version with the commit
// hash, the abbreviated hash, the hash, the commit date, the commit id and
// the compile time again.
void LogQvaiVersionBanner();

}  // namespace qvai
