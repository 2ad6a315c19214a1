// CRC-32 on the NEON unit (see Crc32_arm.h).
#include "algutils/Crc32_arm.h"

#include <string.h>

#include "algutils/Crc32_c.h"

namespace algutils {

namespace crc32_arm_detail {

inline uint32_t LoadWord(const uint8_t* at) {
  uint32_t word;
  memcpy(&word, at, sizeof word);
  return word;
}

inline uint32_t Pair(uint32_t state, const uint8_t* at, const Crc32Steps& steps) {
  state = steps.word(state, LoadWord(at));
  return steps.word(state, LoadWord(at + 4));
}

inline uint64_t DistanceTo(const uint8_t* at, uintptr_t boundary) {
  return (boundary - (reinterpret_cast<uintptr_t>(at) & (boundary - 1))) & (boundary - 1);
}

}  // namespace crc32_arm_detail

const Crc32Steps& crc32_arm_table_steps() {
  static const Crc32Steps steps = {&crc32_state_step_byte, &crc32_state_step_word};
  return steps;
}

uint32_t crc32_arm_walk(uint32_t state, const uint8_t* data, uint64_t len,
                        const Crc32Steps& steps) {
  using namespace crc32_arm_detail;
  const uint8_t* p = data;
  const uint64_t head = DistanceTo(p, 8);
  if (len <= head) {
    for (uint64_t i = 0; i < len; ++i) state = steps.byte(state, p[i]);
    return state;
  }
  for (uint64_t i = 0; i < head; ++i) state = steps.byte(state, p[i]);
  p += head;
  len -= head;
  // Pairs of words up to the 64-byte boundary, if the data reaches it.
  const uint64_t to_line = DistanceTo(p, 64);
  if (len >= to_line)
    for (uint64_t left = to_line; left > 0; left -= 8, p += 8, len -= 8)
      state = Pair(state, p, steps);
  for (; len >= 64; p += 64, len -= 64)
    for (int w = 0; w < 64; w += 8) state = Pair(state, p + w, steps);
  for (; len >= 8; p += 8, len -= 8) state = Pair(state, p, steps);
  for (uint64_t i = 0; i < len; ++i) state = steps.byte(state, p[i]);
  return state;
}

int32_t CRC32_arm(IAlgUtils& /*self*/, const void* buf, uint64_t len, uint32_t* crc) {
  const Crc32Steps* instructions = crc32_arm_instruction_steps();
  const Crc32Steps& steps = instructions != nullptr ? *instructions : crc32_arm_table_steps();
  *crc = ~crc32_arm_walk(~*crc, static_cast<const uint8_t*>(buf), len, steps);
  return 0;
}

}  // namespace algutils
