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

// Byte by byte. Defined in checksums.cpp, compiled with the library's
// flags: the full-HD pins hash tens of megabytes.
uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n);

// Over 64-bit little-endian words, the tail byte by byte.
uint64_t FnvWords(uint64_t h, const uint8_t* p, size_t n);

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
