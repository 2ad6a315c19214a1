/*
 * Tests the Rate cycle timer against a hand-driven clock, then the Duration and TimePoint
 * arithmetic beneath it. A test sets FakeWall to the moment a cycle's work ends and calls Sleep,
 * which reads the time and sleeps through the callbacks from Clock. The recorded sleeps, the log
 * and the next cycle start then show how Rate treated an early, late or set-back clock. One test
 * uses the real system clock instead.
 */
#include "util/rate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kHourNs = 3600LL * 1000 * kMs;

// A wall clock the test sets; a sleep moves it on by the time slept, less
// a step back set to happen during the next sleep.
class FakeWall {
 public:
  explicit FakeWall(int64_t start_ns) : now_ns_(start_ns) {}
  RateClock Clock() {
    // Both callbacks capture this, so the FakeWall must stay in place and outlive each Rate that
    // uses its clock.
    return RateClock{[this] { return TimePoint(now_ns_); },
                     [this](Duration span) {
                       sleeps_.push_back(span.ToNanoseconds());
                       now_ns_ += span.ToNanoseconds() - step_back_ns_;
                       // The step back applies to one sleep only; later sleeps move the clock on
                       // normally.
                       step_back_ns_ = 0;
                     }};
  }
  void Set(int64_t ns) { now_ns_ = ns; }
  void SetBackDuringNextSleep(int64_t ns) { step_back_ns_ = ns; }
  int64_t now() const { return now_ns_; }
  // How long each sleep lasted.
  const std::vector<int64_t>& sleeps() const { return sleeps_; }

 private:
  int64_t now_ns_;
  int64_t step_back_ns_ = 0;
  std::vector<int64_t> sleeps_;
};

class RateTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1000 * kHourNs;

  RateTest() : config_("PIPE", qv_test::BarePipePrefix(0x3)), wall_(kStart) {}

  qv_test::ScopedPipeLogConfig config_;
  qv_test::PipeLogCapture log_;
  FakeWall wall_;
};

TEST_F(RateTest, SleepsTheRestOfThePeriod) {
  Rate rate(2 * kMs, wall_.Clock());
  wall_.Set(kStart + 1 * kMs);
  rate.Sleep();
  EXPECT_EQ(wall_.sleeps(), (std::vector<int64_t>{1 * kMs}));
  // The cycle time is the 1 ms spent before Sleep was called, without the sleep itself.
  EXPECT_EQ(rate.actual_cycle_time().ToNanoseconds(), 1 * kMs);
  EXPECT_EQ(rate.cycle_start().ToNanoseconds(), kStart + 2 * kMs);
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(RateTest, ACycleMoreThanAPeriodLateSkipsTheMissedCycles) {
  Rate rate(2 * kMs, wall_.Clock());
  wall_.Set(kStart + 1 * kMs);
  rate.Sleep();  // the cycle ends at +2 ms
  wall_.Set(kStart + 7 * kMs);
  // This cycle began at +2 ms and was due to end at +4 ms. At +7 ms it is 3 ms late, more than the
  // 2 ms period, so Rate does not sleep.
  rate.Sleep();
  EXPECT_EQ(wall_.sleeps().size(), 1u);
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" Detect forward jumps in time\n"}));
  EXPECT_EQ(rate.actual_cycle_time().ToNanoseconds(), 5 * kMs);
  // The next cycle starts from the current time.
  EXPECT_EQ(rate.cycle_start().ToNanoseconds(), kStart + 7 * kMs);
  wall_.Set(kStart + 8 * kMs);
  rate.Sleep();
  EXPECT_EQ(wall_.sleeps().back(), 1 * kMs);
  EXPECT_EQ(wall_.now(), kStart + 9 * kMs);
}

TEST_F(RateTest, ACycleLessThanAPeriodLateKeepsTheCadence) {
  Rate rate(2 * kMs, wall_.Clock());
  wall_.Set(kStart + 3 * kMs);
  rate.Sleep();
  EXPECT_TRUE(wall_.sleeps().empty());
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" Detect forward jumps in time\n"}));
  // The cycle ended 1 ms late, yet the next one counts from the due time of +2 ms, not from +3 ms.
  // It is therefore due at +4 ms, and the Sleep at +3.5 ms lasts 0.5 ms.
  EXPECT_EQ(rate.cycle_start().ToNanoseconds(), kStart + 2 * kMs);
  wall_.Set(kStart + 3 * kMs + 500000);
  rate.Sleep();
  EXPECT_EQ(wall_.now(), kStart + 4 * kMs);
}

TEST_F(RateTest, AClockSetBackGivesAWarningAndAWholePeriod) {
  Rate rate(2 * kMs, wall_.Clock());
  wall_.Set(kStart - kHourNs);
  rate.Sleep();
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" Detect backward jumps in time\n"}));
  EXPECT_EQ(wall_.sleeps(), (std::vector<int64_t>{2 * kMs}));
  // The new cycle start is based on the set-back time plus one period; keeping the old start would
  // leave it an hour ahead of the clock.
  EXPECT_EQ(rate.cycle_start().ToNanoseconds(), kStart - kHourNs + 2 * kMs);
}

// Set back while the rate sleeps: the sleep still ends after the rest of
// the period, and the next cycle is a normal one after the warning.
TEST_F(RateTest, AClockSetBackDuringTheSleepDoesNotStretchIt) {
  Rate rate(2 * kMs, wall_.Clock());
  wall_.Set(kStart + 1 * kMs);
  wall_.SetBackDuringNextSleep(kHourNs);
  rate.Sleep();
  EXPECT_EQ(wall_.sleeps(), (std::vector<int64_t>{1 * kMs}));
  EXPECT_TRUE(log_.Texts().empty());
  // The clock now reads an hour less than the end of the first cycle, so this call sees the
  // backward jump and sleeps a whole period.
  rate.Sleep();
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" Detect backward jumps in time\n"}));
  EXPECT_EQ(wall_.sleeps(), (std::vector<int64_t>{1 * kMs, 2 * kMs}));
}

TEST_F(RateTest, TheWallClockRateKeepsItsPeriod) {
  Rate rate(2 * kMs);
  const auto start = std::chrono::system_clock::now();
  for (int i = 0; i < 5; ++i) rate.Sleep();
  // Five cycles of 2 ms from construction; a loaded machine only adds time.
  EXPECT_GE(std::chrono::system_clock::now() - start, std::chrono::microseconds(9000));
}

struct DurationCase {
  double seconds;
  int64_t nanoseconds;
};

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

// The tiny cases are a tenth of a nanosecond either side of zero. Both must give 0, whereas
// rounding down would turn the negative one into -1.
TEST_P(DurationTest, FromSecondsTruncatesTowardZero) {
  EXPECT_EQ(Duration::FromSeconds(GetParam().seconds).ToNanoseconds(), GetParam().nanoseconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, DurationTest,
                         ::testing::Values(DurationCase{1.5, 1500000000},
                                           DurationCase{-0.5, -500000000}, DurationCase{1e-10, 0},
                                           DurationCase{-1e-10, 0}, DurationCase{0.002, 2000000}));

TEST(TimePointTest, ArithmeticAndOrder) {
  const TimePoint a(100);
  const TimePoint b = a + Duration(50);
  EXPECT_EQ(b.ToNanoseconds(), 150);
  EXPECT_EQ((b - a).ToNanoseconds(), 50);
  EXPECT_EQ((a - b).ToNanoseconds(), -50);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(Duration(-1) < Duration(0));
}

}  // namespace
}  // namespace qvpipe
