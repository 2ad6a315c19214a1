// Sixteen unsigned bytes in an SSE register: the operations the byte kernels'
// vector templates share; each kernel adds the shuffles it needs.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace sse_byte_lanes {

struct Lanes {
  using V = __m128i;
  static constexpr int kLanes = 16;
  static V Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  static void Store(uint8_t* at, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
  static V Min(V a, V b) { return _mm_min_epu8(a, b); }
  static V Max(V a, V b) { return _mm_max_epu8(a, b); }
};

}  // namespace sse_byte_lanes
#endif
