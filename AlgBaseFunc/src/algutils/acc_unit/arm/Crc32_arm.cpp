// CRC-32 on the NEON unit (see Crc32_arm.h).
#include "algutils/Crc32_arm.h"

namespace algutils {

int32_t CRC32_arm(IAlgUtils& /*self*/, const void* buf, uint64_t len, uint32_t* crc) {
  const auto* data = static_cast<const uint8_t*>(buf);
  const uint32_t state = crc32_arm_has_instructions()
                             ? crc32_arm_instruction_walk(~*crc, data, len)
                             : crc32_arm_walk<Crc32TableSteps>(~*crc, data, len);
  *crc = ~state;
  return 0;
}

}  // namespace algutils
