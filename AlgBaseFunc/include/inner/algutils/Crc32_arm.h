// CRC-32 on the NEON unit: the processor's CRC32B / CRC32W instructions
// where it has them (ARMv8 in 32-bit state), else the same walk with table
// steps that give what the instructions give. The value equals the plain
// kernel's (Crc32_c.h) for every buffer.
#pragma once

#include <stdint.h>
#include <string.h>

#include "algutils/Crc32_c.h"
#include "algutils/IAlgUtils.h"

namespace algutils {

namespace crc32_arm_detail {

inline uint64_t DistanceTo(const uint8_t* at, uintptr_t boundary) {
  return (boundary - (reinterpret_cast<uintptr_t>(at) & (boundary - 1))) & (boundary - 1);
}

template <typename Steps>
inline uint32_t Pair(uint32_t state, const uint8_t* at) {
  uint32_t low;
  uint32_t high;
  memcpy(&low, at, sizeof low);
  memcpy(&high, at + 4, sizeof high);
  return Steps::Word(Steps::Word(state, low), high);
}

}  // namespace crc32_arm_detail

// The walk over `len` bytes from `state` (the running value's complement):
// bytes up to the next 8-byte boundary, word pairs up to the next 64-byte
// boundary, 64-byte stretches, the remaining word pairs, the last bytes;
// buffers that end before the first 8-byte boundary go byte by byte.
// `Steps` gives the register-state steps as static functions Byte(state,
// value) and Word(state, value): every kind of step has its own loop with
// the steps inlined, no call per word. Returns the new state.
template <typename Steps>
inline uint32_t crc32_arm_walk(uint32_t state, const uint8_t* data, uint64_t len) {
  using crc32_arm_detail::DistanceTo;
  using crc32_arm_detail::Pair;
  const uint8_t* p = data;
  const uint64_t head = DistanceTo(p, 8);
  if (len <= head) {
    for (uint64_t i = 0; i < len; ++i) state = Steps::Byte(state, p[i]);
    return state;
  }
  for (uint64_t i = 0; i < head; ++i) state = Steps::Byte(state, p[i]);
  p += head;
  len -= head;
  // Pairs of words up to the 64-byte boundary, if the data reaches it.
  const uint64_t to_line = DistanceTo(p, 64);
  if (len >= to_line)
    for (uint64_t left = to_line; left > 0; left -= 8, p += 8, len -= 8)
      state = Pair<Steps>(state, p);
  for (; len >= 64; p += 64, len -= 64)
    for (int w = 0; w < 64; w += 8) state = Pair<Steps>(state, p + w);
  for (; len >= 8; p += 8, len -= 8) state = Pair<Steps>(state, p);
  for (uint64_t i = 0; i < len; ++i) state = Steps::Byte(state, p[i]);
  return state;
}

// The table steps (Crc32_c.h).
struct Crc32TableSteps {
  static uint32_t Byte(uint32_t state, uint8_t value) {
    return crc32_state_step_byte(state, value);
  }
  static uint32_t Word(uint32_t state, uint32_t value) {
    return crc32_state_step_word(state, value);
  }
};

// Whether the build and the processor have the CRC32B / CRC32W
// instructions (asked once per process).
bool crc32_arm_has_instructions();

// The walk with the instruction steps, and the two steps alone (for
// comparison); only where crc32_arm_has_instructions() answers true.
uint32_t crc32_arm_instruction_walk(uint32_t state, const uint8_t* data, uint64_t len);
uint32_t crc32_arm_instruction_step_byte(uint32_t state, uint8_t value);
uint32_t crc32_arm_instruction_step_word(uint32_t state, uint32_t value);

// The NEON unit's kernel of "Crc32": *crc becomes the running value after
// all `len` bytes of `buf` (the whole 64-bit length). The public checks
// guarantee non-null pointers. Returns 0. Any thread.
int32_t CRC32_arm(IAlgUtils& self, const void* buf, uint64_t len, uint32_t* crc);

}  // namespace algutils
