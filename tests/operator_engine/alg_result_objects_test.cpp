/*
 * Checks two rules of the result types: how a signed point is packed into one 32-bit word, and how
 * long a feature map's array lives once its record has been copied.
 */
#include "algorithms/alg_result_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace alg_result_objects_test {

TEST(AlgResultObjectsTest, PointsPackXLowAndYHighBothSigned) {
  struct Case {
    int16_t x, y;
    uint32_t packed;
  };
  // 300 is 0x012C and -2 is 0xFFFE, so the last row packs to 0xFFFE012C; the (-1, 0) row catches
  // the sign of x spilling into y's half.
  const Case cases[] = {
      {0, 0, 0u},           {1, 2, 0x00020001u},          {-1, 0, 0x0000FFFFu},
      {0, -1, 0xFFFF0000u}, {-32768, 32767, 0x7FFF8000u}, {300, -2, 0xFFFE012Cu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    const uint32_t packed = PackOdPoint(c.x, c.y);
    EXPECT_EQ(packed, c.packed);
    // Readers take the halves back as signed values.
    EXPECT_EQ(static_cast<int16_t>(packed & 0xFFFFu), c.x);
    EXPECT_EQ(static_cast<int16_t>(packed >> 16), c.y);
  }
}

TEST(AlgResultObjectsTest, ACopiedFeatureMapSharesItsArrayUntilTheLastHolderGoes) {
  int freed = 0;
  auto out = std::make_shared<item_od_out_t>();
  EXPECT_TRUE(out->objs.empty());
  EXPECT_TRUE(out->feats.empty());
  item_feat_t map;
  map.c = 2;
  map.h = 1;
  map.w = 3;
  // The deleter is spelled out because a shared pointer to float would call plain delete on the
  // array.
  map.data = std::shared_ptr<float>(new float[6]{1, 2, 3, 4, 5, 6}, [&freed](float* p) {
    ++freed;
    delete[] p;
  });
  out->feats.push_back(map);
  item_feat_t copy = out->feats[0];
  EXPECT_EQ(copy.data.get(), map.data.get());
  map = item_feat_t();
  out.reset();
  EXPECT_EQ(freed, 0) << "the copy still holds the array";
  EXPECT_EQ(copy.data.get()[5], 6.0f);
  copy.data.reset();
  EXPECT_EQ(freed, 1);
}

}  // namespace alg_result_objects_test
