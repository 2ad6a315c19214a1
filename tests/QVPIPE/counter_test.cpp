/*
 * Checks named counters from BasicCounterFactory: lookup, signed totals beyond 32 bits, increments
 * from several threads, and what PrintCounters sends to the log and to a file. Every test makes
 * its own factory, so no count carries over between tests. The print tests set the level mask
 * before printing, and those that read the log compare whole messages, so a change in spacing or
 * in how the text is split fails them.
 */
#include "base/counter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "qv_test/pipe_log_capture.h"
#include "util/log_switches.h"

namespace qvpipe {
namespace {

TEST(CounterTest, SameNameSameCounter) {
  BasicCounterFactory factory;
  Counter* a = factory.GetCounter("a");
  EXPECT_EQ(factory.GetCounter("a"), a);
  EXPECT_NE(factory.GetCounter("b"), a);
  EXPECT_EQ(a->Get(), 0);
}

TEST(CounterTest, NegativeIncrements) {
  BasicCounterFactory factory;
  Counter* counter = factory.GetCounter("c");
  counter->IncrementBy(-5);
  EXPECT_EQ(counter->Get(), -5);
  counter->Increment();
  counter->Increment();
  EXPECT_EQ(counter->Get(), -3);
  // The total becomes -3 + 4294967294 = 4294967291, more than a signed 32-bit count can hold.
  counter->IncrementBy(INT32_MAX);
  counter->IncrementBy(INT32_MAX);
  EXPECT_EQ(counter->Get(), -3 + 2 * static_cast<int64_t>(INT32_MAX));
}

TEST(CounterTest, ConcurrentIncrementsAreNotLost) {
  BasicCounterFactory factory;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&factory] {
      // Looking the name up on each pass makes the threads race on creating the counter as well as
      // on adding; a second "shared" counter or a lost update would leave less than 4 * 1000.
      for (int i = 0; i < 1000; ++i) factory.GetCounter("shared")->Increment();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(factory.GetCounter("shared")->Get(), 4000);
}

class PrintCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (LogSilentSwitch() != 0 || LogSyncSwitch() != 1) GTEST_SKIP() << "log switches set";
  }
};

TEST_F(PrintCountersTest, HeadingThenByteOrderedLines) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture capture;
  BasicCounterFactory factory;
  factory.GetCounter("a")->IncrementBy(2);
  factory.GetCounter("B")->IncrementBy(-1);
  factory.GetCounter("Z1")->Increment();
  factory.PrintCounters("", 0);
  // Capitals sort first (B is 0x42, Z 0x5A, a 0x61) although "a" was made first; the heading is a
  // message of its own.
  EXPECT_EQ(capture.Texts(),
            (std::vector<std::string>{" QvPipe Counters:\n", " \nB: -1\nZ1: 1\na: 2\n\n\n"}));
}

TEST_F(PrintCountersTest, NothingWhenInfoIsOff) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_ERROR));
  qv_test::PipeLogCapture capture;
  BasicCounterFactory factory;
  // With a counter present, an empty log can only come from the level mask.
  factory.GetCounter("a");
  factory.PrintCounters("", 0);
  EXPECT_TRUE(capture.Texts().empty());
}

TEST_F(PrintCountersTest, EmptyFactoryHasNoHeading) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture capture;
  BasicCounterFactory factory;
  factory.PrintCounters("", 0);
  // The second message is still logged, with no lines between its blanks.
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{" \n\n\n"});
}

TEST_F(PrintCountersTest, AlsoWritesTheFile) {
  // Mask 0 enables no log level, so the file must not depend on logging.
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0));
  const std::string path = ::testing::TempDir() + "qvpipe_counters_test.txt";
  std::remove(path.c_str());
  BasicCounterFactory factory;
  factory.GetCounter("x")->IncrementBy(9);
  factory.PrintCounters(path, 0);
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  // A time line (newline, asctime text, newline), then the counters.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text[0], '\n');
  EXPECT_EQ(text.substr(text.size() - 6), "x: 9\n\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qvpipe
