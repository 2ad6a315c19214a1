// Connected-component labelling on the NEON unit (see CCL_arm.h).
#include "algutils/CCL_arm.h"

#include "algutils/CCL_c.h"
#include "algutils/algutils_kernels.h"
#include "qv_neon.h"

namespace algutils {

namespace ccl_arm {

const char kCclArmFile[] = "AlgBaseFunc/src/algutils/acc_unit/arm/CCL_arm";

// The columns of the set nibbles of `bits` (one nibble per mask byte), from
// column `base` on, in increasing order.
inline uint16_t* EmitChanges(uint64_t bits, int32_t base, uint16_t* out) {
  // One bit per nibble, so each change clears with one step.
  bits &= 0x1111111111111111ull;
  do {
    *out++ = static_cast<uint16_t>(base + (__builtin_ctzll(bits) >> 2));
    bits &= bits - 1;
  } while (bits != 0);
  return out;
}

}  // namespace ccl_arm

void ccl_row_transitions(const uint8_t* mask, int32_t cols, int32_t rows, ptrdiff_t step,
                         int32_t* run_counts, uint16_t* transitions) {
  uint16_t* out = transitions;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = mask + r * step;
    const uint16_t* first = out;
    // Four bits per mask byte, byte k in bits 4k..4k+3: the narrowing
    // shift keeps one nibble of each 0x00 / 0xFF lane. A change is a byte
    // whose nibble differs from the one before it; the last nibble of the
    // step before stands in for column c - 1 (clear before column 0).
    uint64_t before = 0;
    int32_t c = 0;
    for (; c + 16 <= cols; c += 16) {
      const uint8x16_t bytes = vld1q_u8(row + c);
      const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(vtstq_u8(bytes, bytes)), 4);
      const uint64_t set = vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
      const uint64_t changes = set ^ ((set << 4) | before);
      before = set >> 60;
      if (changes != 0) out = ccl_arm::EmitChanges(changes, c, out);
    }
    bool on = c > 0 && row[c - 1] != 0;
    for (; c < cols; ++c) {
      const bool set = row[c] != 0;
      if (set != on) *out++ = static_cast<uint16_t>(c);
      on = set;
    }
    if (on) *out++ = static_cast<uint16_t>(cols);
    run_counts[r] = static_cast<int32_t>(out - first) / 2;
  }
}

int32_t CCL_arm(IAlgUtils& self, void* const* src, uint32_t num, int32_t connectivity,
                int32_t min_area, int32_t /*max_area*/, void** labels, void** stats) {
  static const CclFlavour kFlavour = {&ccl_row_transitions, ccl_arm::kCclArmFile, "CCL_arm"};
  return CCL_t(UnitOf(self), src, num, connectivity, min_area, labels, stats, kFlavour);
}

}  // namespace algutils
