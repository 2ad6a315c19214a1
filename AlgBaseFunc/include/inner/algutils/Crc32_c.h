// CRC-32 (reflected polynomial 0xEDB88320, preset and final inversion) of a
// byte buffer, continuing a running value: chaining calls over consecutive
// pieces gives the CRC of the whole, and 0 stands for nothing processed.
// Pure functions of their arguments; any thread.
#pragma once

#include <stdint.h>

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

// One step of the register state (the running value's complement) over one
// byte, or over one 32-bit word taken as its four bytes in little-endian
// order: what the processor's CRC32B / CRC32W instructions compute.
uint32_t crc32_state_step_byte(uint32_t state, uint8_t value);
uint32_t crc32_state_step_word(uint32_t state, uint32_t value);

}  // namespace algutils
