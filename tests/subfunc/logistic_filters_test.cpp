// The voting filters: the state debouncer, the quantising Kalman filter
// with its modes, and the majority vote.
#include "subfunc_logistic/logistic_filters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace logistic_test {
namespace {

std::vector<int32_t> RunStable(const std::vector<int32_t>& inputs, int32_t n) {
  StableStateRecord record{};
  std::vector<int32_t> out;
  for (int32_t v : inputs) out.push_back(StableStateFilter(v, &record, n));
  return out;
}

TEST(LogisticStableStateTest, TakesAValueOnItsFifthRepeat) {
  EXPECT_EQ(RunStable({3, 3, 3, 3, 3}, 4), (std::vector<int32_t>{0, 0, 0, 0, 3}));
  EXPECT_EQ(RunStable({3, 3, 7, 3, 3, 3, 3, 3}, 4), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 3}));
  StableStateRecord record{};
  for (int i = 0; i < 6; ++i) StableStateFilter(9, &record, 4);
  EXPECT_EQ(record.stable, 9);
  EXPECT_EQ(record.stable_count, 6);
  EXPECT_EQ(record.count, 6);
  EXPECT_EQ(record.last, 9);
  // A short interruption keeps the stable value.
  EXPECT_EQ(StableStateFilter(2, &record, 4), 9);
  EXPECT_EQ(record.stable_count, 6);
}

CommonFilterState MakeLogisticFilter() {
  CommonFilterState s{};
  s.step = 50;
  s.window = 5;
  s.init_p = 360000;
  s.init_q = 8;
  s.init_r = 40000;
  s.deviation_threshold = 100;
  s.mode_count_threshold = 8;
  return s;
}

TEST(LogisticCommonFilterTest, ConvergesByTheKalmanSteps) {
  CommonFilterState s = MakeLogisticFilter();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CommonFilter(730, &s), 0) << i;
  // Independent recomputation of the gain: after five updates the variance
  // has shrunk, so the sixth output is well below 0.9 * 700.
  double p = 360000, x = 0;
  for (int i = 0; i < 5; ++i) {
    const double k = p / (p + 40000);
    x += k * (0 - x);
    p = 8 + (1 - k) * p;
  }
  const double k6 = p / (p + 40000);
  EXPECT_NEAR(k6, 0.164, 0.001);
  const int32_t sixth = CommonFilter(730, &s);
  EXPECT_EQ(sixth, 114);
  EXPECT_EQ(sixth, static_cast<int32_t>(k6 * 700));
  int32_t last = sixth;
  for (int i = 0; i < 200; ++i) {
    const int32_t out = CommonFilter(730, &s);
    EXPECT_GE(out, last);
    EXPECT_LE(out, 700);
    last = out;
  }
  EXPECT_GE(last, 690);
}

TEST(LogisticCommonFilterTest, ModesCycleAndReloadVariances) {
  CommonFilterState s = MakeLogisticFilter();
  s.deviation_threshold = 700;  // no deviation while the estimate converges
  CommonFilter(700, &s);
  EXPECT_EQ(s.reset_flag, 1);
  EXPECT_EQ(s.p, 360000 * (1 - 0.9) + 8);
  int calls = 1;
  while (s.reset_flag == 1 && calls < 100) CommonFilter(700, &s), ++calls;
  ASSERT_EQ(s.reset_flag, 2);
  // Mode 1 must be stable (window 5) and have lasted more than 8 calls.
  EXPECT_GT(calls, 8);
  for (int i = 0; i < 30; ++i) CommonFilter(700, &s);
  ASSERT_EQ(s.reset_flag, 2);
  s.deviation_threshold = 100;
  CommonFilter(700, &s);
  ASSERT_EQ(s.reset_flag, 2);
  // A jump far from the estimate marks a deviation.
  CommonFilter(100, &s);
  EXPECT_EQ(s.reset_flag, 3);
  while (s.reset_flag == 3 && calls < 300) CommonFilter(100, &s), ++calls;
  ASSERT_EQ(s.reset_flag, 1);
  // The reload happened at the start of the switching call; one update since.
  const double k = 360000.0 / (360000.0 + 40000.0);
  EXPECT_DOUBLE_EQ(s.p, 8 + (1 - k) * 360000.0);
  EXPECT_EQ(s.q, 8);
  EXPECT_EQ(s.r, 40000);
}

TEST(LogisticCommonFilterTest, UnusableParametersPassTheValueThrough) {
  CommonFilterState s = MakeLogisticFilter();
  s.window = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CommonFilter(730, &s), 730);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[CommonFilter] error init params\n");
  EXPECT_EQ(s.reset_flag, 0);
  s = MakeLogisticFilter();
  s.step = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CommonFilter(730, &s), 730);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[CommonFilter] error init params\n");
}

TEST(LogisticQuantiVoteTest, VoteTable) {
  struct Case {
    std::vector<int32_t> window;
    int32_t step;
    int32_t count;
    int32_t index;
  };
  const Case cases[] = {
      {{120, 130, 480, 490, 510, 1200}, 50, 3, 500},
      {{24, 26}, 50, 1, 0},         // tie: the lower bin
      {{-5, -100, 26}, 50, 1, 50},  // negatives skipped
      {{}, 50, 0, 0},
      {{1000, 1000, 990, 10}, 400, 1, 0},  // 1000 -> 1200: beyond the bins
  };
  for (const auto& c : cases) {
    QuantiVoteState state;
    state.window = c.window;
    state.max_count = -1;
    state.max_index = -1;
    EXPECT_EQ(QuantiVote(&state, c.step), 0);
    EXPECT_EQ(state.max_count, c.count) << c.window.size();
    EXPECT_EQ(state.max_index, c.index) << c.window.size();
    EXPECT_EQ(state.window, c.window);
  }
}

}  // namespace
}  // namespace logistic_test
