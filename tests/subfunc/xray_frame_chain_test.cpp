// The belt chain through the sub-function module on one thread: lasting ids,
// one completion per bag, the first-output time stamps, positions on the
// belt in both views, and full resets of the three nodes in the middle of
// the ride.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "xray_frame_chain_fixture.h"

namespace subfunc_test {
namespace {

// What the frame reported of one id over the ride (main view).
struct ChainBag {
  int complete = 0;         // 4368
  int cached = 0;           // 4352
  int32_t stamp = -1;       // time stamp of the completing picture
  int first = -1;           // picture of the first sighting
  int last = -1;            // picture of the last sighting
  int first_complete = -1;  // picture of the completion
  int belt_bag = -2;        // the belt bag it lies on; -1: none, or more than one
  bool stamps_ok = true;
  bool sides_ok = true;
};

using ChainWindow = std::function<int32_t(int)>;

// The belt bag under a sighting of a picture showing belt columns from
// `offset`: the one that covers at least half of its width; -1 for none.
int ChainBagUnder(const qv_test::XrayBagBelt& belt, int32_t offset, const ChainSighting& s) {
  const int32_t width = s.rect.right - s.rect.left + 1;
  for (size_t b = 0; b < belt.bags().size(); ++b) {
    const qv_test::XrayBeltBag& bag = belt.bags()[b];
    const int32_t overlap = std::min<int32_t>(s.rect.right, bag.x1 - offset) -
                            std::max<int32_t>(s.rect.left, bag.x0 - offset) + 1;
    if (2 * overlap >= width) return static_cast<int>(b);
  }
  return -1;
}

// Side-view sightings of the ride that lie on no bag of the side belt
// (columns as ChainBagUnder, and some row of the bag), as "picture: sighting".
std::vector<std::string> ChainStraySideSightings(const std::vector<ChainPicture>& ride,
                                                 const qv_test::XrayBagBelt& side,
                                                 const ChainWindow& window) {
  std::vector<std::string> strays;
  for (size_t t = 0; t < ride.size(); ++t) {
    for (const ChainSighting& s : ride[t].views[1]) {
      const int under = ChainBagUnder(side, window(static_cast<int>(t)), s);
      if (under >= 0 && s.rect.top <= side.bags()[static_cast<size_t>(under)].y1 &&
          s.rect.bottom >= side.bags()[static_cast<size_t>(under)].y0) {
        continue;
      }
      std::ostringstream text;
      text << t << ": " << s;
      strays.push_back(text.str());
    }
  }
  return strays;
}

std::map<int32_t, ChainBag> ChainBagsOf(const std::vector<ChainPicture>& ride,
                                        const qv_test::XrayBagBelt& belt,
                                        const ChainWindow& window) {
  std::map<int32_t, ChainBag> bags;
  for (size_t t = 0; t < ride.size(); ++t) {
    const ChainPicture& picture = ride[t];
    std::set<int32_t> side_ids;
    for (const ChainSighting& s : picture.views[1]) side_ids.insert(s.id);
    for (const ChainSighting& s : picture.views[0]) {
      ChainBag& bag = bags[s.id];
      if (bag.first < 0) bag.first = static_cast<int>(t);
      bag.last = static_cast<int>(t);
      if (s.type == subfunc_xray::kFrameTypeComplete) {
        if (bag.complete++ == 0) bag.first_complete = static_cast<int>(t);
        bag.stamp = static_cast<int32_t>(kChainStampBase + t);
      } else {
        ++bag.cached;
      }
      if (s.stamp_low != bag.stamp || s.stamp_high != static_cast<int32_t>(kChainStampHigh)) {
        bag.stamps_ok = false;
      }
      if (side_ids.count(s.id) == 0) bag.sides_ok = false;
      const int under = ChainBagUnder(belt, window(static_cast<int>(t)), s);
      if (bag.belt_bag == -2) bag.belt_bag = under;
      if (bag.belt_bag != under) bag.belt_bag = -1;
    }
  }
  return bags;
}

TEST_F(XrayFrameChainTest, EveryBagGetsOneLastingIdAndIsReportedCompleteOnce) {
  const std::vector<ChainPicture> ride = Ride(260);
  ASSERT_EQ(ride.size(), 260u);
  int followed = 0;
  for (const auto& entry : ChainBagsOf(ride, belt_, window_)) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(entry.second.complete, 1);
    EXPECT_TRUE(entry.second.stamps_ok);
    EXPECT_GE(entry.second.belt_bag, 0);
    if (entry.second.first_complete < kChainLeadPictures) continue;
    ++followed;
    EXPECT_GT(entry.second.cached, 10);
    EXPECT_TRUE(entry.second.sides_ok);
  }
  EXPECT_EQ(followed, kChainBags);
  EXPECT_EQ(ChainStraySideSightings(ride, side_belt_, window_), std::vector<std::string>{});
}

// A bag in the picture when the nodes restart may come back in pieces
// under new ids (the cutter starts over); each piece keeps its id until it
// leaves, and no id returns. The second reset follows the first closely:
// bags cached since the first are then still near enough to show again in
// the new coordinates, unless the frame drops them.
TEST_F(XrayFrameChainTest, FullResetRestartsCoordinatesWhileIdsKeepCounting) {
  const std::vector<int> restarts = {120, 150};
  const int pictures = 240;
  const std::vector<ChainPicture> ride = Ride(pictures, restarts);
  ASSERT_EQ(ride.size(), static_cast<size_t>(pictures));
  for (const int r : restarts) {
    EXPECT_EQ(ride[static_cast<size_t>(r - 1)].unusual, 0) << r;
    EXPECT_EQ(ride[static_cast<size_t>(r)].unusual, 1) << r;
  }
  const auto epoch_of = [&restarts](int t) {
    return static_cast<size_t>(
        std::count_if(restarts.begin(), restarts.end(), [t](int r) { return r <= t; }));
  };
  const std::map<int32_t, ChainBag> bags = ChainBagsOf(ride, belt_, window_);
  std::vector<std::set<int32_t>> epoch_ids(restarts.size() + 1);
  for (const auto& entry : bags) {
    SCOPED_TRACE(entry.first);
    const ChainBag& bag = entry.second;
    EXPECT_EQ(bag.complete, 1);
    EXPECT_TRUE(bag.stamps_ok);
    EXPECT_GE(bag.belt_bag, 0);
    EXPECT_EQ(epoch_of(bag.first), epoch_of(bag.last));
    if (bag.first >= kChainLeadPictures) {
      EXPECT_TRUE(bag.sides_ok);
    }
    epoch_ids[epoch_of(bag.first)].insert(entry.first);
  }
  for (size_t e = 1; e < epoch_ids.size(); ++e) {
    ASSERT_FALSE(epoch_ids[e].empty()) << e;
    ASSERT_FALSE(epoch_ids[e - 1].empty()) << e;
    EXPECT_GT(*epoch_ids[e].begin(), *epoch_ids[e - 1].rbegin()) << e;
  }
  // Bags that enter after the last reset: one id each.
  int entering = 0;
  for (size_t b = 0; b < belt_.bags().size(); ++b) {
    if (belt_.bags()[b].x1 >= ChainWindowOffset(restarts.back())) continue;
    SCOPED_TRACE(b);
    ++entering;
    std::vector<int32_t> ids;
    for (const auto& entry : bags) {
      if (entry.second.belt_bag == static_cast<int>(b)) ids.push_back(entry.first);
    }
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_GT(bags.at(ids[0]).cached, 10);
    EXPECT_TRUE(bags.at(ids[0]).sides_ok);
  }
  EXPECT_EQ(entering, 2);
  EXPECT_EQ(ChainStraySideSightings(ride, side_belt_, window_), std::vector<std::string>{});
}

// The bags the frame reported complete in the main view, as
// "picture: sighting".
std::vector<std::string> ChainCompletions(const std::vector<ChainPicture>& ride) {
  std::vector<std::string> completions;
  for (size_t t = 0; t < ride.size(); ++t) {
    for (const ChainSighting& s : ride[t].views[0]) {
      if (s.type != subfunc_xray::kFrameTypeComplete) continue;
      std::ostringstream text;
      text << t << ": " << s;
      completions.push_back(text.str());
    }
  }
  return completions;
}

// The side view's tracker flags some pictures on its own: its matches fail
// where the main view's hold. Every view moves by the main view's offset,
// so such a flag restarts nothing: the main view reports what it reports
// riding alone.
TEST_F(XrayFrameChainTest, SideViewFlagsAloneLeaveTheMainViewsReportsAsWithoutIt) {
  constexpr int kPictures = 200;
  UseLongBelt(kPictures, 33);  // a belt whose side view flags alone twice
  const std::vector<ChainPicture> both = Ride(kPictures);
  views_ = 1;
  const std::vector<ChainPicture> alone = Ride(kPictures);
  ASSERT_EQ(both.size(), static_cast<size_t>(kPictures));
  ASSERT_EQ(alone.size(), static_cast<size_t>(kPictures));
  const auto side_alone = std::count_if(both.begin(), both.end(), [](const ChainPicture& p) {
    return p.side_unusual == 1 && p.unusual == 0;
  });
  EXPECT_GE(side_alone, 2);
  const std::vector<std::string> completions = ChainCompletions(alone);
  EXPECT_GE(completions.size(), 8u);
  EXPECT_EQ(ChainCompletions(both), completions);
  for (size_t t = 0; t < both.size(); ++t) {
    ASSERT_EQ(both[t].unusual, alone[t].unusual) << t;
    ASSERT_EQ(both[t].views[0], alone[t].views[0]) << t;  // the first difference is enough
  }
}

// A motion of the belt: `go` pictures at `speed` pixels, then `rest` at
// `second` times it, over and over.
struct ChainMotion {
  const char* name;
  int32_t speed;
  int go;
  int32_t second;
  int rest;
};

// Rides of the main view over belts of bags painted in runs (no stretch
// repeats within a group, so a right reading can be told from a wrong one),
// with the tracker's log read picture by picture.
class XrayMovingBeltChainTest : public XrayFrameChainTest {
 protected:
  // The ride of `motion`; every reading that the jump check refused
  // although it was the belt's, as "picture: log line", into
  // `refused_right`.
  std::vector<ChainPicture> RideMotion(const ChainMotion& motion, int pictures,
                                       std::vector<std::string>* refused_right) {
    std::vector<int32_t> motions(static_cast<size_t>(pictures), 0);
    for (int t = 1; t < pictures; ++t) {
      const bool going = (t - 1) % (motion.go + motion.rest) < motion.go;
      motions[t] = going ? motion.speed : motion.second * motion.speed;
    }
    UseMovingBelt(motions, 3, kChainWidth / 2);
    views_ = 1;
    SetLevel(ALG_LOG_INFO);
    log_.Clear();
    return Ride(pictures, {}, [&](int t) {
      for (const LogLine& line : Lines()) {
        float reading = 0;
        float last = 0;
        if (std::sscanf(line.message.c_str(),
                        "[track info] :: track_unusual offset %f jumps from the last one's %f",
                        &reading, &last) == 2 &&
            std::fabs(std::trunc(-reading) - static_cast<float>(motions[t])) <= 1.0f) {
          refused_right->push_back(std::to_string(t) + ": " + line.message);
        }
      }
      log_.Clear();
    });
  }
};

// Belts that stop and go or turn round at 12 to 20 pixels a picture: the
// tracker reads every change, so nothing is flagged, nothing restarts and
// no bag is reported complete more than twice (a long bag is force-cut
// once).
TEST_F(XrayMovingBeltChainTest, BeltsThatStopAndGoOrTurnRoundAreNotRestarted) {
  constexpr int kPictures = 120;
  const ChainMotion motions[] = {
      {"stop and go", 20, 12, 0, 8},
      {"reversing", 12, 30, -1, 10},
      {"reversing", 16, 30, -1, 10},
  };
  for (const ChainMotion& motion : motions) {
    SCOPED_TRACE(testing::Message() << motion.name << " at " << motion.speed);
    std::vector<std::string> refused_right;
    const std::vector<ChainPicture> ride = RideMotion(motion, kPictures, &refused_right);
    ASSERT_EQ(ride.size(), static_cast<size_t>(kPictures));
    EXPECT_EQ(refused_right, std::vector<std::string>{});
    for (int t = 1; t < kPictures; ++t) EXPECT_EQ(ride[t].unusual, 0) << t;
    std::map<int, int> completions;  // per belt bag
    for (size_t t = 0; t < ride.size(); ++t) {
      for (const ChainSighting& s : ride[t].views[0]) {
        if (s.type != subfunc_xray::kFrameTypeComplete) continue;
        ++completions[ChainBagUnder(belt_, window_(static_cast<int>(t)), s)];
      }
    }
    EXPECT_GE(completions.size(), 3u);
    for (const auto& entry : completions) EXPECT_LE(entry.second, 2) << "bag " << entry.first;
  }
}

}  // namespace
}  // namespace subfunc_test
