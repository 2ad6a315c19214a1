// The NEON header gives the same results natively on ARM and through SIMDe.
#include "qv_neon.h"

#include <gtest/gtest.h>

#include <cstdint>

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
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], static_cast<int16_t>((v[i] + 1) >> 1)) << "lane " << i;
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
