// The CRC32B / CRC32W instruction steps. On 32-bit ARM this file alone is
// built for ARMv8 with the CRC extension (kept out of unity batches), and
// the steps are offered only when the processor reports the extension.
#include "algutils/Crc32_arm.h"

#if defined(__arm__) && defined(__ARM_FEATURE_CRC32)
#include <arm_acle.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace algutils {

#if defined(__arm__) && defined(__ARM_FEATURE_CRC32)

namespace crc32_arm_instructions {

uint32_t ByteStep(uint32_t state, uint8_t value) { return __crc32b(state, value); }
uint32_t WordStep(uint32_t state, uint32_t value) { return __crc32w(state, value); }

}  // namespace crc32_arm_instructions

const Crc32Steps* crc32_arm_instruction_steps() {
  static const Crc32Steps steps = {&crc32_arm_instructions::ByteStep,
                                   &crc32_arm_instructions::WordStep};
  static const bool available = (getauxval(AT_HWCAP2) & HWCAP2_CRC32) != 0;
  return available ? &steps : nullptr;
}

#else

const Crc32Steps* crc32_arm_instruction_steps() { return nullptr; }

#endif

}  // namespace algutils
