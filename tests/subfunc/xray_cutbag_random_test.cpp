// Robustness of the bag cutter on seeded random input: pictures, regions of
// interest (also beyond the picture), belt movements and profiles. Nothing
// may read outside its buffers (asan), and every object stays inside its
// picture.
#include <random>

#include "xray_cutbag_fixture.h"

namespace subfunc_test {
namespace {

// Both sides start at 65, because a picture 64 pixels wide or high fails with -4 and would end the
// test. Bags begin inside the belt but reach up to 199 pixels further, so some can run past its
// end.
std::shared_ptr<qvvis_pic_v2_t> CutbagRandomPicture(std::mt19937* random, int32_t camera) {
  const int32_t width = 65 + static_cast<int32_t>((*random)() % 400);
  const int32_t height = 65 + static_cast<int32_t>((*random)() % 300);
  qv_test::XrayBagBelt belt(width, height, static_cast<uint8_t>(120 + (*random)() % 136),
                            (*random)());
  const int bags = static_cast<int>((*random)() % 6);
  for (int b = 0; b < bags; ++b) {
    const int32_t x0 = static_cast<int32_t>((*random)() % width);
    const int32_t y0 = static_cast<int32_t>((*random)() % height);
    belt.AddBag({x0, y0, x0 + static_cast<int32_t>((*random)() % 200),
                 y0 + static_cast<int32_t>((*random)() % 200),
                 static_cast<uint8_t>((*random)() % 200)});
  }
  auto picture = belt.Picture(0, width, camera);
  if ((*random)() % 4 == 0) {
    // Pure noise, dark pixels included.
    auto* plane = static_cast<uint8_t*>(picture->buffer_addr1.addr1);
    for (int32_t i = 0; i < width * height; ++i) plane[i] = static_cast<uint8_t>((*random)());
  }
  return picture;
}

// One value in ten is zero or negative, down to -2999, and one in ten lies from 1024 to 31023,
// which still fits int16_t. The sides of a region are drawn independently, so left may also exceed
// right.
int16_t CutbagRandomUnits(std::mt19937* random) {
  const uint32_t pick = (*random)() % 10;
  if (pick == 0) return static_cast<int16_t>(-static_cast<int32_t>((*random)() % 3000));
  if (pick == 1) return static_cast<int16_t>(1024 + (*random)() % 30000);
  return static_cast<int16_t>((*random)() % 1024);
}

// A failed ASSERT leaves just this helper, and the calling loop goes on. Right and bottom are
// inclusive: in a picture 100 wide the largest allowed right is 99.
void CheckCutbagObjects(const qvpipe_output_od_t* record, const qvvis_pic_v2_t& picture) {
  ASSERT_GE(record->num, 0);
  // Checked before the loop, because a count above the record's 50 objects would make the loop
  // read past them.
  ASSERT_LE(record->num, 50);
  for (int32_t i = 0; i < record->num; ++i) {
    const qvpipe_rect_s16_t& r = record->objects[i].rect;
    ASSERT_GE(r.left, 0);
    ASSERT_LE(r.left, r.right);
    ASSERT_LT(r.right, picture.width);
    ASSERT_GE(r.top, 0);
    ASSERT_LE(r.top, r.bottom);
    ASSERT_LT(r.bottom, picture.height);
  }
}

TEST_F(XrayCutbagTest, RandomPicturesRegionsAndMovementsStayInsideThePictures) {
  // GoogleTest reports 0 here unless tests are shuffled, so a plain run uses seed 182 each time.
  const uint32_t seed =
      182u + static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed());
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  ASSERT_NE(Make(), nullptr);
  WriteCfg("daley_length\n" + std::to_string(random() % 600) + "\nforce_cut_ratio\n" +
           std::to_string(random() % 120) + "\n");
  testing::internal::CaptureStdout();
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE(step);
    if (random() % 8 == 0) {
      // Camera 2 does not exist, yet its update must return 0 as well. About one update in six
      // carries 0xffff, the full reset, which rereads the settings file.
      ASSERT_EQ(Update(static_cast<int32_t>(random() % 3), CutbagRandomUnits(&random),
                       CutbagRandomUnits(&random), CutbagRandomUnits(&random),
                       CutbagRandomUnits(&random), random() % 6 == 0 ? 0xffff : 0),
                0);
    }
    const auto main = CutbagRandomPicture(&random, 0);
    const auto side = random() % 2 == 0 ? CutbagRandomPicture(&random, 1) : nullptr;
    // The cast comes before the subtraction, as an unsigned 10 - 80 would wrap. About one offset
    // in three is halved, so a draw of 81 can give 0.5, a movement of part of a pixel.
    const float offset = static_cast<float>(static_cast<int32_t>(random() % 161) - 80) *
                         (random() % 3 == 0 ? 0.5f : 1.0f);
    const int32_t unusual = random() % 10 == 0 ? 1 : 0;
    ASSERT_EQ(Run(main, side, unusual, random() % 4 == 0 ? 0.0f : offset), 0);
    CheckCutbagObjects(records_[0], *main);
    if (side != nullptr) CheckCutbagObjects(records_[1], *side);
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(XrayCutbagTest, RandomProfilesGiveBagsInsideTheRegion) {
  const uint32_t seed =
      1820u + static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed());
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  CutbagOwnedWork owned(16);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int32_t n = 1 + static_cast<int32_t>(random() % subfunc_xray::kCutbagProfileLength);
    std::vector<int32_t> profile(subfunc_xray::kCutbagProfileRoom, 0);
    int32_t level = 0;
    for (int32_t i = 0; i < n; ++i) {
      // A level lasts 16 entries on average. Level 80 gives values from 80 to 84, while level 0
      // stays exactly 0 and so leaves real gaps.
      if (random() % 16 == 0) level = static_cast<int32_t>(random() % 120);
      profile[i] = level == 0 ? 0 : level + static_cast<int32_t>(random() % 5);
    }
    const int32_t direction = static_cast<int32_t>(random() % 3) - 1;
    const int32_t delay = static_cast<int32_t>(random() % 220);
    subfunc_xray::markSegmentsOfProfile(profile.data(), n, direction, delay, owned.work.marks,
                                        owned.work.markers, owned.work.scratch);
    // Two pixels per profile entry, starting at 10: a bag given in profile entries, or without the
    // region's origin, can then fall outside. With n = 100 the region is 10 to 210.
    const subfunc_xray::XrayRegion region{10, 0, 10 + 2 * n, 100};
    const int32_t roi_width = static_cast<int32_t>(random() % 5000);
    // The work is reused, and bags of the previous round belong to a region of another width.
    owned.work.bag_count = 0;
    if (random() % 2 == 0) {
      subfunc_xray::splitBagsForward(profile.data(), n, region, roi_width,
                                     static_cast<int32_t>(random() % 120), &owned.work);
    } else {
      subfunc_xray::splitBagsBackward(profile.data(), n, region, roi_width,
                                      static_cast<int32_t>(random() % 120), &owned.work);
    }
    for (const subfunc_xray::XrayCutRect& bag : owned.Bags()) {
      ASSERT_GE(bag.x0, region.x0);
      ASSERT_LE(bag.x0, bag.x1);
      ASSERT_LE(bag.x1, region.x1);
    }
  }
}

}  // namespace
}  // namespace subfunc_test
