// CRC-32 (reflected polynomial 0xEDB88320, preset and final inversion) of a
// byte buffer, continuing a running value: chaining calls over consecutive
// pieces gives the CRC of the whole, and 0 stands for nothing processed.
// Pure functions of their arguments; any thread.
#pragma once

#include <stdint.h>

#include <array>

#include "algutils/IAlgUtils.h"

namespace algutils {

// The plain unit's kernel of "Crc32": *crc becomes the running value after
// `len` more bytes of `buf`. The public checks guarantee non-null pointers
// and len > 0; a length of 0 leaves *crc unchanged. Returns 0.
int32_t CRC32_c(IAlgUtils& self, const void* buf, uint64_t len, uint32_t* crc);

// The kernel's arithmetic without a unit: slices of eight bytes at once for
// buffers of 65 bytes and more, bytes one at a time below.
uint32_t crc32_update(uint32_t crc, const void* buf, uint64_t len);

// The byte-at-a-time rule alone, for comparison.
uint32_t crc32_update_bytewise(uint32_t crc, const void* buf, uint64_t len);

namespace crc32_c_detail {

using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

// Table j gives the register after 8 x (j + 1) zero bits following a byte.
constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t r = n;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    t[0][n] = r;
  }
  for (size_t j = 1; j < 8; ++j) {
    for (uint32_t n = 0; n < 256; ++n) t[j][n] = (t[j - 1][n] >> 8) ^ t[0][t[j - 1][n] & 0xFFu];
  }
  return t;
}

inline constexpr SliceTables kTables = MakeSliceTables();

}  // namespace crc32_c_detail

// One step of the register state (the running value's complement) over one
// byte, or over one 32-bit word taken as its four bytes in little-endian
// order: what the processor's CRC32B / CRC32W instructions compute. Inline,
// so that the loops stepping with them keep no call per step.
inline uint32_t crc32_state_step_byte(uint32_t state, uint8_t value) {
  return crc32_c_detail::kTables[0][(state ^ value) & 0xFFu] ^ (state >> 8);
}
inline uint32_t crc32_state_step_word(uint32_t state, uint32_t value) {
  const auto& t = crc32_c_detail::kTables;
  const uint32_t r = state ^ value;
  return t[3][r & 0xFFu] ^ t[2][(r >> 8) & 0xFFu] ^ t[1][(r >> 16) & 0xFFu] ^ t[0][r >> 24];
}

}  // namespace algutils
