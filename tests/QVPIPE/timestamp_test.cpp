/*
 * Pins down a 64-bit timestamp that carries a round flag beside its value, and the global counter
 * that hands such stamps out. The tests move the counter through a hook to reach the wrap and to
 * choose the current round, because Max() and clamped sums take their flag from it. Tables cover
 * addition and the step to the next allowed stamp; the other tests cover text, classes, order and
 * the checks that end the process.
 */
#include "base/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "base/timestamp_test_hook.h"
#include "qv_test/death_test.h"

namespace qvpipe {
namespace {

// Both ends of the int64_t range are reserved for named values: kMin + 1 to kMin + 3 at the bottom
// and kMax - 3 to kMax at the top. Min and Max are the innermost of them, not the numeric limits
// themselves.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Skips the check that makes the one-argument constructor die on special values, so the tables can
// use special values and either flag.
Timestamp At(int64_t value, int32_t flag) { return Timestamp::CreateNoErrorChecking(value, flag); }

// Puts the counter back where it was found would need a reader; instead each
// test that moves it leaves round flag 0 behind.
class TimestampTest : public ::testing::Test {
 protected:
  void TearDown() override { internal::SetGlobalTimestampCounterForTest(100, 0); }
};

// The load-time state can only be seen in a fresh process (its own ctest
// entry runs this test alone).
TEST(TimestampFreshProcessTest, CounterStartsAtZero) {
  if (getenv("QVPIPE_FRESH_PROCESS") == nullptr) GTEST_SKIP() << "needs a fresh process";
  const Timestamp first = Timestamp::NextGlobal();
  EXPECT_EQ(first.Value(), 0);
  EXPECT_EQ(first.RoundFlag(), 0);
  EXPECT_EQ(Timestamp::NextGlobal().Value(), 1);
}

TEST_F(TimestampTest, CounterCountsUp) {
  internal::SetGlobalTimestampCounterForTest(41, 0);
  EXPECT_EQ(Timestamp::NextGlobal(), At(41, 0));
  EXPECT_EQ(Timestamp::NextGlobal(), At(42, 0));
}

TEST_F(TimestampTest, CounterWrapsToTheNextRound) {
  // kMax - 11 is the last value handed out in a round. The next stamp is 1 with the other flag; 0
  // is skipped.
  internal::SetGlobalTimestampCounterForTest(kMax - 11, 0);
  EXPECT_EQ(Timestamp::NextGlobal(), At(kMax - 11, 0));  // the last value of a cycle
  EXPECT_EQ(Timestamp::NextGlobal(), At(1, 1));
  EXPECT_EQ(Timestamp::NextGlobal(), At(2, 1));
  EXPECT_EQ(Timestamp::Max().RoundFlag(), 1);
  // The flag alternates between 0 and 1, so the round after flag 1 carries 0 again.
  internal::SetGlobalTimestampCounterForTest(kMax - 10, 1);
  EXPECT_EQ(Timestamp::NextGlobal(), At(1, 0));
}

TEST_F(TimestampTest, DebugStrings) {
  EXPECT_EQ(At(kMin + 1, 0).DebugString(), "Timestamp::Unstarted()");
  EXPECT_EQ(At(kMin + 2, 0).DebugString(), "Timestamp::PreStream()");
  EXPECT_EQ(At(kMin + 3, 0).DebugString(), "Timestamp::Min()");
  EXPECT_EQ(At(kMax - 3, 0).DebugString(), "Timestamp::Max()");
  EXPECT_EQ(At(kMax - 2, 0).DebugString(), "Timestamp::PostStream()");
  EXPECT_EQ(At(kMax - 1, 0).DebugString(), "Timestamp::OneOverPostStream()");
  EXPECT_EQ(At(kMax, 1).DebugString(), "Timestamp::Done()");
  EXPECT_EQ(Timestamp(42).DebugString(), "42");
  EXPECT_EQ(Timestamp(-7).DebugString(), "-7");
  std::ostringstream out;
  out << Timestamp::PreStream();
  EXPECT_EQ(out.str(), "Timestamp::PreStream()");
}

TEST_F(TimestampTest, ValueClasses) {
  EXPECT_TRUE(Timestamp::PreStream().IsAllowedInStream());
  EXPECT_TRUE(Timestamp::PostStream().IsAllowedInStream());
  EXPECT_FALSE(Timestamp::OneOverPostStream().IsAllowedInStream());
  EXPECT_FALSE(Timestamp::Done().IsAllowedInStream());
  EXPECT_FALSE(Timestamp::Unstarted().IsAllowedInStream());
  EXPECT_TRUE(Timestamp::Min().IsRangeValue());
  EXPECT_TRUE(Timestamp::Max().IsRangeValue());
  EXPECT_FALSE(Timestamp::PreStream().IsRangeValue());
  EXPECT_TRUE(Timestamp::Max().IsSpecialValue());
  // kMax - 4 and kMin + 4 are the inner neighbours of Max and Min, the outermost values that are
  // not special.
  EXPECT_FALSE(Timestamp(kMax - 4).IsSpecialValue());
  EXPECT_FALSE(Timestamp(kMin + 4).IsSpecialValue());
}

struct AddCase {
  Timestamp start;
  int64_t offset;
  Timestamp expected;
};

class TimestampAddTest : public TimestampTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(TimestampAddTest, ClampedAtTheBounds) {
  internal::SetGlobalTimestampCounterForTest(5, 1);  // clamped results carry flag 1
  const AddCase& c = GetParam();
  EXPECT_EQ(c.start + c.offset, c.expected)
      << c.start.DebugString() << " + " << c.offset << " gave " << (c.start + c.offset).Value();
}

// Min + 5 - 10 is kMin - 2, outside int64_t, so the clamp cannot rest on a sum formed first.
// Adding 0 to Max or Min also goes through the clamp: the value stays and the flag becomes the
// current round's.
INSTANTIATE_TEST_SUITE_P(
    Table, TimestampAddTest,
    ::testing::Values(AddCase{At(kMax - 4, 0), 1, At(kMax - 3, 1)},    // Max - 1 + 1: Max
                      AddCase{At(kMax - 4, 0), 2, At(kMax - 3, 1)},    // Max - 1 + 2: Max
                      AddCase{At(kMax - 3, 0), 0, At(kMax - 3, 1)},    // Max + 0: Max
                      AddCase{At(kMin + 8, 0), -10, At(kMin + 3, 1)},  // Min + 5 - 10: Min
                      AddCase{At(kMin + 3, 0), 0, At(kMin + 3, 1)},    // Min + 0: Min
                      AddCase{At(7, 0), 0, At(7, 0)},
                      // A plain sum carries flag 0 whatever the source's flag.
                      AddCase{At(7, 1), 3, At(10, 0)}, AddCase{At(7, 1), -10, At(-3, 0)},
                      AddCase{At(0, 0), kMax, At(kMax - 3, 1)},
                      AddCase{At(0, 0), kMin, At(kMin + 3, 1)}));

struct NextCase {
  Timestamp start;
  int32_t global_flag;
  Timestamp expected;
};

class NextAllowedTest : public TimestampTest, public ::testing::WithParamInterface<NextCase> {};

// PreStream, Max and PostStream go to OneOverPostStream of the current round, and that rule comes
// before the round check: PostStream with flag 1 under global flag 0 gives kMax - 1, not Min. A
// plain step is an addition and so carries flag 0, as 5 with flag 1 becoming 6 with flag 0 shows.
TEST_P(NextAllowedTest, NextInStream) {
  const NextCase& c = GetParam();
  internal::SetGlobalTimestampCounterForTest(5, c.global_flag);
  EXPECT_EQ(c.start.NextAllowedInStream(), c.expected) << c.start.DebugString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, NextAllowedTest,
    ::testing::Values(NextCase{At(kMin + 2, 0), 0, At(kMax - 1, 0)},  // PreStream
                      NextCase{At(kMax - 3, 0), 1, At(kMax - 1, 1)},  // Max
                      NextCase{At(kMax - 2, 1), 0, At(kMax - 1, 0)},  // PostStream
                      NextCase{At(5, 0), 0, At(6, 0)}, NextCase{At(5, 1), 1, At(6, 0)},
                      // Another round: every value comes after Min of this round.
                      NextCase{At(5, 1), 0, At(kMin + 3, 0)},
                      NextCase{At(kMin + 3, 0), 0, At(kMin + 4, 0)},
                      NextCase{At(kMax - 4, 0), 0, At(kMax - 3, 0)}));

// Within a round the smaller value comes first. Across rounds it is the other way about, which
// suits the wrap: kMax - 11 with flag 0 comes before 1 with flag 1. Equality needs both value and
// flag to match.
TEST_F(TimestampTest, OrderWithRoundFlags) {
  EXPECT_TRUE(At(5, 0) < At(7, 0));
  EXPECT_TRUE(At(7, 0) < At(5, 1));  // different rounds: the larger value first
  EXPECT_FALSE(At(5, 1) < At(7, 0));
  EXPECT_TRUE(At(5, 0) <= At(5, 0));
  EXPECT_TRUE(At(6, 1) >= At(6, 1));
  EXPECT_NE(At(5, 0), At(5, 1));
}

TEST(TimestampDeathTest, FailedChecks) {
  qv_test::UseRobustDeathTestStyle();
  EXPECT_DEATH(Timestamp(kMax - 3),
               "Check failed: !IsSpecialValue\\(\\)  Cannot directly create a Timestamp with a "
               "special value:  Timestamp::Max\\(\\)");
  // kMin has no name of its own, yet falls in the special range, so asking for its text is fatal.
  EXPECT_DEATH(At(kMin, 0).DebugString(), "\\] Unknown special type\\.");
  EXPECT_DEATH(At(kMin + 1, 0).NextAllowedInStream(),
               "Check failed: IsAllowedInStream\\(\\)  Timestamp is:  Timestamp::Unstarted\\(\\)");
  // PostStream may appear in a stream but lies outside Min to Max, and addition accepts range
  // values alone.
  EXPECT_DEATH(Timestamp::PostStream() + 1,
               "Check failed: IsRangeValue\\(\\)  Timestamp is:  Timestamp::PostStream\\(\\)");
}

}  // namespace
}  // namespace qvpipe
