// The facade's own version, which a caller puts into InitParam::api_version.
#pragma once

#include <cstdint>

namespace qvpipe {

constexpr uint32_t kQvpipeVersionMajor = 9;
constexpr uint32_t kQvpipeVersionMinor = 0;
constexpr uint32_t kQvpipeVersionPatch = 0;

}  // namespace qvpipe

// Major in bits 31..24, minor in 23..16, patch in 15..8; bits 7..0 unused.
#define QVPIPE_VERSION                                                             \
  ((::qvpipe::kQvpipeVersionMajor << 24) | (::qvpipe::kQvpipeVersionMinor << 16) | \
   (::qvpipe::kQvpipeVersionPatch << 8))
