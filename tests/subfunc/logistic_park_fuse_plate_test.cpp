// The plate state of a bay: cache, type ranking, vote, rectangles and the
// plate entries of the output.
#include <gtest/gtest.h>

#include "logistic_park_fuse_fixture.h"

namespace park_fuse_test {
namespace {

using logistic_park_fuse::FusePlate;

// Builds a reading of one-byte characters without going through the intake. The length is in
// bytes, and the zeroed struct ends the text. The default rectangle gives a score02 of 100 x 40 =
// 4000. An empty text with valid 0 stands for a plate seen but not read. The copies are not
// bounded, so the text must fit the arrays.
FusePlate ParkPlateOf(int32_t type, const std::string& text, int32_t valid = 1,
                      qvivs_image_rect_t rect = {{400, 500}, {500, 540}}) {
  FusePlate plate{};
  plate.valid = valid;
  plate.plate_type = type;
  plate.element_size = 1;
  plate.length = static_cast<int32_t>(text.size());
  std::memcpy(plate.value, text.data(), text.size());
  std::memcpy(plate.utf8, text.data(), text.size());
  plate.rect = rect;
  plate.center = {static_cast<int16_t>((rect.ul.x + rect.lr.x) / 2),
                  static_cast<int16_t>((rect.ul.y + rect.lr.y) / 2)};
  plate.rule_index = 0;
  plate.site_type = 3;
  plate.score02 = static_cast<float>((rect.lr.x - rect.ul.x) * (rect.lr.y - rect.ul.y));
  return plate;
}

// Writes plates straight into the frame and runs the plate state step on them, so cache and vote
// are tested apart from the intake. The site is set by hand to 3, as no vehicle is placed here.
class ParkPlateTest : public ParkFuseTest {
 protected:
  void SetUp() override {
    ParkFuseTest::SetUp();
    ASSERT_EQ(SetRule(rule_), 0);
    fuse_->set_video_rate(8);
    // PlateFrame does not advance the frame number, so a later update_frame of 100 is this value.
    fuse_->set_frame_nr(100);
    fuse_->state(0).cur_site = 3;
  }
  int PlateFrame(const std::vector<FusePlate>& plates) {
    // Clears the frame, the alarms and the result but not the bay state, so the plate cache grows
    // from call to call. The loop below does not check the table size; keep the list within it.
    fuse_->ParkFuseFluseAuto(0);
    logistic_park_fuse::BayFrame& frame = fuse_->frame(0);
    for (const FusePlate& p : plates) frame.plates[frame.plate_num++] = p;
    return fuse_->ParkFusePlateStateHeadTail(0);
  }
  // One reading per frame.
  void Readings(const std::vector<FusePlate>& plates) {
    for (const FusePlate& p : plates) PlateFrame({p});
  }
  // Takes length as a number of bytes, which holds for one-byte readings. For four-byte code
  // points it would cut the text short, so those tests read utf8 instead.
  std::string ResultText(int i) {
    return std::string(reinterpret_cast<const char*>(fuse_->result(0).plates[i].value),
                       static_cast<size_t>(fuse_->result(0).plates[i].length));
  }

  CarportRuleBuilder rule_;
};

TEST_F(ParkPlateTest, UnvisitedBayWarnsEveryFrame) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(PlateFrame({}), -15);
    EXPECT_EQ(fuse_->result(0).plate_num, 0);
  }
  int warnings = 0;
  // rfind with position 0 matches at the start of the line only, which leaves the rest of the
  // message open.
  for (const auto& line : Lines())
    if (line.message.rfind("plate_type_counts02.size() > 0 failed at ", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, 3);
}

// Three A, two B and four unread plates make nine readings. The unread ones outnumber A, yet A
// wins with 3: they add to the number of readings but get no votes.
TEST_F(ParkPlateTest, MostFrequentReadingWins) {
  Readings({ParkPlateOf(1, "A111"), ParkPlateOf(1, "A111"), ParkPlateOf(1, "B222"),
            ParkPlateOf(1, "A111"), ParkPlateOf(1, "B222"), ParkPlateOf(1, "", 0),
            ParkPlateOf(1, "", 0), ParkPlateOf(1, "", 0), ParkPlateOf(1, "", 0)});
  EXPECT_EQ(fuse_->result(0).plate_num, 1);  // nine readings, A counted 3
  PlateFrame({ParkPlateOf(1, "", 0)});
  ASSERT_EQ(fuse_->result(0).plate_num, 1);
  EXPECT_EQ(ResultText(0), "A111");
  EXPECT_EQ(fuse_->result(0).plates[0].vote_count, 3);
  EXPECT_EQ(fuse_->result(0).plates[0].plate_type, 1);
}

TEST_F(ParkPlateTest, NoReadingReachesThree) {
  Readings({ParkPlateOf(1, "A111"), ParkPlateOf(1, "A111"), ParkPlateOf(1, "B222"),
            ParkPlateOf(1, "B222")});
  // Six unread plates bring the cache to ten, past the eight needed for a vote. A and B have two
  // votes each, and a winner needs three.
  for (int i = 0; i < 6; ++i) PlateFrame({ParkPlateOf(1, "", 0)});
  EXPECT_EQ(fuse_->state(0).plate_cache.size(), 10u);
  EXPECT_EQ(fuse_->result(0).plate_num, 0);
}

// The two readings differ in the second code point alone. Comparing length 2 as bytes would see
// just the equal start and count eight votes; four shows that whole elements are compared. At four
// votes each, the one read first is reported.
TEST_F(ParkPlateTest, ReadingsOfOtherWidthsDoNotAgree) {
  FusePlate wide = ParkPlateOf(1, "");
  wide.element_size = 4;
  wide.length = 2;
  const uint32_t codes[2] = {0x41, 0x42};
  std::memcpy(wide.value, codes, sizeof(codes));
  FusePlate other = wide;
  const uint32_t other_codes[2] = {0x41, 0x43};
  std::memcpy(other.value, other_codes, sizeof(other_codes));
  Readings({wide, other, other, wide, other, wide, other, wide});
  ASSERT_EQ(fuse_->result(0).plate_num, 1);
  EXPECT_EQ(fuse_->result(0).plates[0].vote_count, 4);
  // The readings came in with an empty utf8, so this text must have been made from the code points
  // in value.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fuse_->result(0).plates[0].utf8)), "AB");
}

TEST_F(ParkPlateTest, SevenReadingsAreNeverReported) {
  for (int i = 0; i < 7; ++i) PlateFrame({ParkPlateOf(1, "A111")});
  EXPECT_EQ(fuse_->result(0).plate_num, 0);
  PlateFrame({ParkPlateOf(1, "A111")});
  EXPECT_EQ(fuse_->result(0).plate_num, 1);
}

// By count the order is type 1 with 20, type 2 with 15, type 3 with 9, type 4 with 8. The first
// three are voted on. Type 4 has enough readings to be reported but is ranked out, and type 2 uses
// up its place without a winner.
TEST_F(ParkPlateTest, OnlyTheThreeMostFrequentTypes) {
  const struct {
    int32_t type;
    int readings;
    const char* text;  // null: a different reading each time
  } types[] = {{4, 8, "D444"}, {2, 15, nullptr}, {3, 9, "C333"}, {1, 20, "A111"}};
  for (const auto& t : types) {
    for (int i = 0; i < t.readings; ++i) {
      const std::string text = t.text != nullptr ? t.text : "B" + std::to_string(i);
      fuse_->state(0).plate_cache.push_back(ParkPlateOf(t.type, text));
    }
  }
  PlateFrame({});
  ASSERT_EQ(fuse_->result(0).plate_num, 2);  // type 2 without a winner, type 4 not voted on
  EXPECT_EQ(ResultText(0), "A111");
  // Results are packed: type 3 ranks third but takes index 1, since type 2 gave none.
  EXPECT_EQ(ResultText(1), "C333");
  EXPECT_EQ(fuse_->state(0).master_type, 1);
}

TEST_F(ParkPlateTest, CacheClearedAfterEightEmptyFrames) {
  for (int i = 0; i < 10; ++i) PlateFrame({ParkPlateOf(1, "A111")});
  ASSERT_EQ(fuse_->state(0).plate_cache.size(), 10u);
  // PlateFrame does not set the site or its count, so both are given here. With site 0 a count of
  // 7 leaves the cache alone and 8 empties it.
  fuse_->state(0).cur_site = 0;
  fuse_->state(0).cur_count = 7;
  PlateFrame({});
  EXPECT_EQ(fuse_->state(0).plate_cache.size(), 10u);
  fuse_->state(0).cur_count = 8;
  // The frame that clears the cache returns 0, unlike the -15 of a bay whose cache was empty from
  // the start.
  EXPECT_EQ(PlateFrame({}), 0);
  EXPECT_TRUE(fuse_->state(0).plate_cache.empty());
  EXPECT_EQ(fuse_->state(0).update_frame, -1);
  EXPECT_TRUE(
      HasLine("Debug", Prefixed("ParkFusePlateStateHeadTail",
                                "PlateConditionClear in CAR_TAIL static_plate_obj_num 10\n")));
}

// The cache stops at 150 readings. A new one then competes with the smallest score of its own
// type, here 60 at index 5. A score of 50 is dropped although index 7 holds 10, because that is
// type 2; a score of 500 replaces index 5.
TEST_F(ParkPlateTest, FullCacheKeepsTheLargerReadings) {
  std::vector<FusePlate>& cache = fuse_->state(0).plate_cache;
  for (int i = 0; i < 150; ++i) {
    FusePlate p = ParkPlateOf(i == 7 ? 2 : 1, "A111");
    p.score02 = 100.0f + static_cast<float>(i);
    cache.push_back(p);
  }
  cache[5].score02 = 60.0f;
  cache[7].score02 = 10.0f;  // smaller, but of another type
  FusePlate small = ParkPlateOf(1, "S");
  small.score02 = 50.0f;
  PlateFrame({small});
  EXPECT_EQ(cache.size(), 150u);
  for (const FusePlate& p : cache) ASSERT_NE(p.score02, 50.0f);
  FusePlate large = ParkPlateOf(1, "L");
  large.score02 = 500.0f;
  PlateFrame({large});
  EXPECT_EQ(cache[5].score02, 500.0f);  // the smallest of type 1
  EXPECT_EQ(cache[7].score02, 10.0f);
  EXPECT_EQ(cache[0].score02, 100.0f);
}

TEST_F(ParkPlateTest, RectangleFromTheTypeCacheOnceUpdated) {
  const qvivs_image_rect_t seen = {{400, 500}, {500, 540}};
  int updated_at = -1;
  for (int frame = 1; frame <= 12; ++frame) {
    PlateFrame({ParkPlateOf(1, "A111", 1, seen)});
    // The alarm is cleared with each frame, so the first frame that raises it has to be noted on
    // the way.
    if (fuse_->alarm(0)[logistic_park_fuse::kAlarmUpdateCache] == 1 && updated_at < 0)
      updated_at = frame;
  }
  EXPECT_EQ(updated_at, 9);  // eight readings, a stable site from the ninth frame
  EXPECT_EQ(fuse_->state(0).update_frame, 100);
  const qvpipe_park_fuse_plate_t& entry = fuse_->output(0).plates[0];
  EXPECT_EQ(entry.size, 128);
  EXPECT_EQ(entry.plate_type, 1);
  EXPECT_EQ(entry.rect.ul.x, 400);
  EXPECT_EQ(entry.rect.lr.y, 540);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.text)), "A111");
  EXPECT_EQ(fuse_->result(0).relate_cache, 1);
  // A reading elsewhere leaves the cached position.
  PlateFrame({ParkPlateOf(1, "A111", 1, {{10, 10}, {20, 20}})});
  // The new reading is at x 10, but once the type has a cached rectangle the output keeps using
  // it.
  EXPECT_EQ(fuse_->output(0).plates[0].rect.ul.x, 400);
}

TEST_F(ParkPlateTest, EntriesHoldSixteenCodePoints) {
  FusePlate wide = ParkPlateOf(1, "");
  wide.element_size = 4;
  wide.length = 20;
  for (int i = 0; i < 20; ++i) {
    const uint32_t code = 0x41u + static_cast<uint32_t>(i);
    // value is an array of bytes, so each code point is copied to its own four-byte offset.
    std::memcpy(wide.value + 4 * i, &code, 4);
  }
  for (int i = 0; i < 8; ++i) PlateFrame({wide});
  ASSERT_EQ(fuse_->result(0).plate_num, 1);
  const qvpipe_park_fuse_plate_t& entry = fuse_->output(0).plates[0];
  EXPECT_EQ(entry.code_point_num, 16);
  // The codes start at 0x41, so the sixteenth and last one kept is 0x41 + 15 = 0x50.
  EXPECT_EQ(entry.code_points[15], 0x50u);
  EXPECT_TRUE(HasLine(
      "Warning", Prefixed("ParkFusePlateStateHeadTail", "plate_index 0 length 20 cut to 16\n")));
  FusePlate long_bytes = ParkPlateOf(2, "ABCDEFGHIJKLMNOPQ");  // 17 bytes
  // Without this the type 1 readings would still be voted on and give a second result.
  fuse_->state(0).plate_cache.clear();
  for (int i = 0; i < 8; ++i) PlateFrame({long_bytes});
  ASSERT_EQ(fuse_->result(0).plate_num, 1);
  // One-byte text above 16 is not cut like code points are. The plate stays in the result, but its
  // output entry has no text.
  EXPECT_EQ(fuse_->output(0).plates[0].text[0], 0);
  EXPECT_TRUE(HasLine("Error", Prefixed("ParkFusePlateStateHeadTail",
                                        "plate_index 0 length 17 elment_size 1 not valid\n")));
}

}  // namespace
}  // namespace park_fuse_test
