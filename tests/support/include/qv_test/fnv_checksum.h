// 64-bit FNV-1a checksums of kernel outputs, for tests that pin today's bytes.
#pragma once

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qv_test {

constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

inline uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

inline uint64_t Fnv(uint64_t h, const std::vector<uint8_t>& bytes) {
  return Fnv(h, bytes.data(), bytes.size());
}

// The checksum as a C++ literal, ready to paste into a table of pins.
inline std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof(text), "0x%016" PRIx64 "ull", v);
  return text;
}

}  // namespace qv_test
