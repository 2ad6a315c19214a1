// The NEON header gives the same results natively on ARM and through SIMDe.
#include <gtest/gtest.h>
#include <math.h>

#include <cstdint>
#include <random>

#include "qv_neon.h"

namespace {

TEST(NeonHeader, SaturatingAddClampsAtBothEnds) {
  const int8_t a[8] = {100, -100, 0, 127, -128, 1, -1, 50};
  const int8_t b[8] = {100, -100, 0, 1, -1, -1, 1, 50};
  const int8_t expect[8] = {127, -128, 0, 127, -128, 0, 0, 100};
  int8_t out[8];
  vst1_s8(out, vqadd_s8(vld1_s8(a), vld1_s8(b)));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect[i]) << "lane " << i;
}

TEST(NeonHeader, UnsignedSaturatingSubtractFloorsAtZero) {
  const uint8_t a[16] = {0, 1, 2, 3, 250, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  uint8_t out[16];
  vst1q_u8(out, vqsubq_u8(vld1q_u8(a), vdupq_n_u8(20)));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], a[i] > 20 ? a[i] - 20 : 0) << "lane " << i;
}

TEST(NeonHeader, RoundingNarrowingShiftMatchesScalarRule) {
  const int32_t v[4] = {3, 5, -3, 1 << 20};
  int16_t out[4];
  vst1_s16(out, vrshrn_n_s32(vld1q_s32(v), 1));
  // Rounding right shift: (v + 1) >> 1, truncated to 16 bits.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(out[i], static_cast<int16_t>((v[i] + 1) >> 1)) << "lane " << i;
}

// acc + b x c rounded once. Lane 0 is a sum just below a halfway point
// between two floats, which rounding to double first would move onto it
// (and then up, to the even neighbour); lane 1 lies below the normal range
// (compared off the target only).
TEST(NeonHeader, FusedMultiplyAddRoundsOnce) {
  const float one_ulp = ldexpf(1.0f, -23);
  const float acc[4] = {1.0f + one_ulp, ldexpf(1.0f, -140), 3.0f, -1.0f};
  const float b[4] = {1.0f + one_ulp, ldexpf(1.0f, -10), 0.1f, 1.0f / 3.0f};
  const float c[4] = {ldexpf(1.0f - one_ulp, -24), ldexpf(1.5f, -120), 0.7f, 3.0f};
  float out[4];
  vst1q_f32(out, qv_vfmaq_f32(vld1q_f32(acc), vld1q_f32(b), vld1q_f32(c)));
  EXPECT_EQ(out[0], 1.0f + one_ulp) << "twice rounded it would be " << 1.0f + 2 * one_ulp;
  // The target's vector unit flushes subnormal results to zero.
  const int lanes_as_fmaf[] = {0, QV_NEON_NATIVE ? 0 : 1, 2, 3};
  for (int i : lanes_as_fmaf) EXPECT_EQ(out[i], fmaf(b[i], c[i], acc[i])) << "lane " << i;
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
  for (int n = 0; n < 1000; ++n) {
    float x[4], y[4], z[4];
    for (int i = 0; i < 4; ++i) x[i] = any(rng), y[i] = any(rng), z[i] = any(rng);
    vst1q_f32(out, qv_vfmaq_f32(vld1q_f32(x), vld1q_f32(y), vld1q_f32(z)));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(out[i], fmaf(y[i], z[i], x[i])) << "seed 2024 draw " << n;
  }
}

TEST(NeonHeader, PointerWidthIsTheTargetsDataModel) {
#if defined(__arm__)
  EXPECT_EQ(sizeof(void*), 4u);
  EXPECT_EQ(QV_NEON_NATIVE, 1);
#else
  EXPECT_EQ(QV_NEON_NATIVE, 0);
#endif
}

}  // namespace
