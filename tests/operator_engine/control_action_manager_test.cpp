/*
 * Checks that ControlActionManager keeps its own copy of a control payload for each command kind:
 * Set takes the caller's record, and Get returns the stored copy, or null while there is none. The
 * log lines tell a first Set, which creates the action, from later ones, which only copy. Payloads
 * are passed as untyped pointers, so a test must supply a record large enough for the kind it
 * names.
 */
#include "control_actions/control_action_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ox_test_fixture.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvivs_region_cfg.h"

namespace control_action_manager_test {

using ox_test::LogLine;
using ControlActionManagerTest = ox_test::OxLogTest;

// A payload of `bytes` bytes, each holding `fill`.
std::vector<uint8_t> Filled(size_t bytes, uint8_t fill) {
  return std::vector<uint8_t>(bytes, fill);
}

// A result of 0 does not mean that something was stored: both refusals return 0, and only the
// warning and a null Get show them.
TEST_F(ControlActionManagerTest, NothingIsStoredForANullPayloadOrAnUnknownKind) {
  ControlActionManager panel;
  EXPECT_EQ(panel.Get(9), nullptr);
  EXPECT_EQ(panel.Set(9, nullptr), 0);
  EXPECT_EQ(panel.Get(9), nullptr);
  std::vector<uint8_t> payload = Filled(256, 1);
  EXPECT_EQ(panel.Set(3, payload.data()), 0);
  EXPECT_EQ(panel.Get(3), nullptr);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Warning", "param is NULL for cmd 9\n"},
                                               {"Warning", "unsupport cmd type 3!\n"}}));
}

TEST_F(ControlActionManagerTest, FirstSetOfAKindMakesItsActionLaterOnesOnlyCopy) {
  ControlActionManager panel;
  qvivs_region_cfg_t regions{};
  ASSERT_EQ(panel.Set(9, &regions), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "add new control action 9!\n"},
                                               {"Info", "process deepcopy for cmd 9\n"}}));
  // The address is kept to compare after the second Set, which must refill the same copy.
  void* copy = panel.Get(9);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &regions);
  ASSERT_EQ(panel.Set(9, &regions), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "process deepcopy for cmd 9\n"}}));
  EXPECT_EQ(panel.Get(9), copy) << "one pointer for the action's life";
}

TEST_F(ControlActionManagerTest, TheActionsResultComesBackUnchanged) {
  ControlActionManager panel;
  RegionItem single_point{};
  // The action for kind 9 refuses this one-point region with -2, a value the manager itself does
  // not give for an unknown kind.
  single_point.point_num = 1;
  qvivs_region_cfg_t regions{};
  regions.region_item = &single_point;
  regions.region_num = 1;
  EXPECT_EQ(panel.Set(9, &regions), -2);
  EXPECT_EQ(panel.Get(9), nullptr) << "no copy was made";
}

TEST_F(ControlActionManagerTest, KindsSharingAClassKeepSeparateCopies) {
  const int32_t pairs[][2] = {{1013, 2005}, {1012, 2006}, {4009, 14004}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::to_string(pair[0]) + "/" + std::to_string(pair[1]));
    ControlActionManager panel;
    // Records of the larger kind's size; the X-ray text must end. Byte 16
    // is a plain word of every pair's record (the X-ray length at byte 20
    // is recomputed from the text).
    std::vector<uint8_t> first = Filled(128, 0), second = Filled(128, 0);
    first[16] = 11;
    second[16] = 22;
    ASSERT_EQ(panel.Set(pair[0], first.data()), 0);
    EXPECT_EQ(panel.Get(pair[1]), nullptr);
    ASSERT_EQ(panel.Set(pair[1], second.data()), 0);
    ASSERT_NE(panel.Get(pair[0]), panel.Get(pair[1]));
    // Were the two kinds to share one copy, the second Set would have overwritten the first and
    // this would read 22.
    EXPECT_EQ(static_cast<uint8_t*>(panel.Get(pair[0]))[16], 11);
    EXPECT_EQ(static_cast<uint8_t*>(panel.Get(pair[1]))[16], 22);
  }
}

}  // namespace control_action_manager_test
