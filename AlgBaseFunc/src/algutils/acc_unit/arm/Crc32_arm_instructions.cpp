// The CRC32B / CRC32W instruction steps and their walk. On 32-bit ARM this
// file alone is built for ARMv8 with the CRC extension (kept out of unity
// batches), and the steps are offered only when the processor reports the
// extension.
#include "algutils/Crc32_arm.h"

#if defined(__arm__) && defined(__ARM_FEATURE_CRC32)
#include <arm_acle.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace algutils {

#if defined(__arm__) && defined(__ARM_FEATURE_CRC32)

namespace crc32_arm_instructions {

struct Steps {
  static uint32_t Byte(uint32_t state, uint8_t value) { return __crc32b(state, value); }
  static uint32_t Word(uint32_t state, uint32_t value) { return __crc32w(state, value); }
};

}  // namespace crc32_arm_instructions

bool crc32_arm_has_instructions() {
  static const bool available = (getauxval(AT_HWCAP2) & HWCAP2_CRC32) != 0;
  return available;
}

#else

namespace crc32_arm_instructions {

// Never chosen: the table steps stand in so that the functions exist.
using Steps = Crc32TableSteps;

}  // namespace crc32_arm_instructions

bool crc32_arm_has_instructions() { return false; }

#endif

uint32_t crc32_arm_instruction_walk(uint32_t state, const uint8_t* data, uint64_t len) {
  return crc32_arm_walk<crc32_arm_instructions::Steps>(state, data, len);
}

uint32_t crc32_arm_instruction_step_byte(uint32_t state, uint8_t value) {
  return crc32_arm_instructions::Steps::Byte(state, value);
}

uint32_t crc32_arm_instruction_step_word(uint32_t state, uint32_t value) {
  return crc32_arm_instructions::Steps::Word(state, value);
}

}  // namespace algutils
