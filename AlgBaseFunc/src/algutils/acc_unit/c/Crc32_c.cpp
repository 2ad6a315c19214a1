/*
 * Computes a right-shifting, table-driven CRC-32 that can run across several buffers: each update
 * inverts the incoming value and inverts again on return, so one result seeds the next call.
 */
#include "algutils/Crc32_c.h"

#include <array>
#include <cstring>

namespace algutils {

namespace crc32_c_detail {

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

uint32_t crc32_update(uint32_t crc, const void* buf, uint64_t len) {
  using namespace crc32_c_detail;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  uint32_t r = ~crc;
  if (len < kSliceThreshold) return ~step_bytes(r, p, len);
  // Gives 0 to 7 bytes up to 8-byte alignment: an address ending in 5 yields 3, and the outer mask
  // turns 8 into 0. The threshold keeps len above head, so the subtraction cannot wrap.
  const uint64_t head = (8u - (reinterpret_cast<uintptr_t>(p) & 7u)) & 7u;
  r = step_bytes(r, p, head);
  p += head;
  len -= head;
  const auto& t = kTables;
  for (; len >= 8; len -= 8, p += 8) {
    r ^= load_le32(p);
    const uint32_t hi = load_le32(p + 4);
    // Table index is the number of block bytes still following that byte, hence t[7] for the
    // first.
    r = t[7][r & 0xFFu] ^ t[6][(r >> 8) & 0xFFu] ^ t[5][(r >> 16) & 0xFFu] ^ t[4][r >> 24] ^
        t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
  }
  return ~step_bytes(r, p, len);
}

// *crc is read before it is written, so callers must initialise it; 0 starts a new checksum.
int32_t CRC32_c(IAlgUtils& /*self*/, const void* buf, uint64_t len, uint32_t* crc) {
  *crc = crc32_update(*crc, buf, len);
  return 0;
}

}  // namespace algutils
