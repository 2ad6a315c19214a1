// CRC-32 on the NEON unit: the processor's CRC32B / CRC32W instructions
// where it has them (ARMv8 in 32-bit state), else the same walk with table
// steps that give what the instructions give. The value equals the plain
// kernel's (Crc32_c.h) for every buffer.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// Register-state steps over one byte and over one little-endian 32-bit word
// (the state is the running value's complement).
struct Crc32Steps {
  uint32_t (*byte)(uint32_t state, uint8_t value);
  uint32_t (*word)(uint32_t state, uint32_t value);
};

// The instruction steps, or null when the build or the processor has none
// (asked once per process).
const Crc32Steps* crc32_arm_instruction_steps();

// The table steps.
const Crc32Steps& crc32_arm_table_steps();

// The walk over `len` bytes from `state`: bytes up to the next 8-byte
// boundary, word pairs up to the next 64-byte boundary, 64-byte stretches,
// the remaining word pairs, the last bytes; buffers that end before the
// first 8-byte boundary go byte by byte. Returns the new state.
uint32_t crc32_arm_walk(uint32_t state, const uint8_t* data, uint64_t len, const Crc32Steps& steps);

// The NEON unit's kernel of "Crc32": *crc becomes the running value after
// all `len` bytes of `buf` (the whole 64-bit length). The public checks
// guarantee non-null pointers. Returns 0. Any thread.
int32_t CRC32_arm(IAlgUtils& self, const void* buf, uint64_t len, uint32_t* crc);

}  // namespace algutils
