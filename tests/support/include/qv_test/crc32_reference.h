// The common CRC-32 computed bit by bit (reflected polynomial 0xEDB88320,
// inverted before and after): the reference for kernels and the checksum of
// test-written model containers. Chaining over pieces equals one call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv_test {

inline uint32_t Crc32Bitwise(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~crc;
  for (size_t i = 0; i < size; ++i) {
    r ^= p[i];
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
  }
  return ~r;
}

}  // namespace qv_test
