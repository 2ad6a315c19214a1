/*
 * Folds bytes into a caller-held 64-bit hash, singly or as eight-byte words, and fills buffers
 * from a caller's generator, so successive fills continue one sequence.
 */
#include <cstddef>
#include <cstdint>
#include <random>

#include "qv_test/fnv_checksum.h"
#include "qv_test/random_bytes.h"

namespace qv_test {

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

uint64_t FnvWords(uint64_t h, const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    // Starts from the highest byte, so p[i] ends up lowest whatever the host's byte order.
    for (int k = 7; k >= 0; --k) w = w << 8 | p[i + static_cast<size_t>(k)];
    h = (h ^ w) * 0x100000001b3ull;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

void FillFromGenerator(uint8_t* p, size_t n, std::mt19937& rng) {
  for (size_t i = 0; i < n; i += 4) {
    // One draw serves four bytes: n = 6 takes two draws and discards half the second.
    const uint32_t r = rng();
    for (size_t k = 0; k < 4 && i + k < n; ++k) p[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
}

void FillWithTopBytes(uint8_t* p, size_t n, std::mt19937& rng) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng() >> 24);
}

}  // namespace qv_test
