// Exact zero sums of the fused multiply-add emulation: computed without
// the library call, with the sign the fused operation gives.
#include <gtest/gtest.h>
#include <math.h>

#include "qv_neon.h"

namespace neon_fused_zero_test {

TEST(NeonFusedZero, ZeroSumsKeepTheFusedSign) {
  struct Row {
    float acc, b, c;
  };
  const Row rows[] = {
      {0.0f, 0.0f, 1.0f},  {-0.0f, -0.0f, 1.0f}, {-0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, -1.0f},
      {-3.0f, 1.5f, 2.0f}, {-0.0f, 2.0f, -0.0f}, {0.0f, -2.0f, 0.0f}, {-0.0f, -0.0f, -0.0f},
  };
  for (const Row& r : rows) {
    const float want = fmaf(r.b, r.c, r.acc);
    const float got = qv_fused_multiply_add(r.acc, r.b, r.c);
    EXPECT_EQ(got, 0.0f);
    EXPECT_EQ(signbit(got), signbit(want)) << r.acc << " + " << r.b << " x " << r.c;
    float lanes[4];
    vst1q_f32(lanes, qv_vfmaq_f32(vdupq_n_f32(r.acc), vdupq_n_f32(r.b), vdupq_n_f32(r.c)));
    for (float lane : lanes) EXPECT_EQ(signbit(lane), signbit(want));
  }
}

}  // namespace neon_fused_zero_test
