#include "algutils/Crc32_c.h"

#include <array>
#include <cstring>

namespace algutils {

namespace crc32_c_detail {

using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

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

constexpr SliceTables kTables = MakeSliceTables();

// Below this length the setup of the sliced loop does not pay.
constexpr uint64_t kSliceThreshold = 65;

inline uint32_t step_bytes(uint32_t r, const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) r = kTables[0][(r ^ p[i]) & 0xFFu] ^ (r >> 8);
  return r;
}

inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace crc32_c_detail

uint32_t crc32_update_bytewise(uint32_t crc, const void* buf, uint64_t len) {
  return ~crc32_c_detail::step_bytes(~crc, static_cast<const uint8_t*>(buf), len);
}

uint32_t crc32_state_step_byte(uint32_t state, uint8_t value) {
  return crc32_c_detail::kTables[0][(state ^ value) & 0xFFu] ^ (state >> 8);
}

uint32_t crc32_state_step_word(uint32_t state, uint32_t value) {
  const auto& t = crc32_c_detail::kTables;
  const uint32_t r = state ^ value;
  return t[3][r & 0xFFu] ^ t[2][(r >> 8) & 0xFFu] ^ t[1][(r >> 16) & 0xFFu] ^ t[0][r >> 24];
}

uint32_t crc32_update(uint32_t crc, const void* buf, uint64_t len) {
  using namespace crc32_c_detail;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  uint32_t r = ~crc;
  if (len < kSliceThreshold) return ~step_bytes(r, p, len);
  const uint64_t head = (8u - (reinterpret_cast<uintptr_t>(p) & 7u)) & 7u;
  r = step_bytes(r, p, head);
  p += head;
  len -= head;
  const auto& t = kTables;
  for (; len >= 8; len -= 8, p += 8) {
    r ^= load_le32(p);
    const uint32_t hi = load_le32(p + 4);
    r = t[7][r & 0xFFu] ^ t[6][(r >> 8) & 0xFFu] ^ t[5][(r >> 16) & 0xFFu] ^ t[4][r >> 24] ^
        t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
  }
  return ~step_bytes(r, p, len);
}

int32_t CRC32_c(IAlgUtils& /*self*/, const void* buf, uint64_t len, uint32_t* crc) {
  *crc = crc32_update(*crc, buf, len);
  return 0;
}

}  // namespace algutils
