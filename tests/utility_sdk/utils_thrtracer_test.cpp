// Thread tracer: sign-in, stamps and their limits, the pairing of begin and
// end samples and the JSON report.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/stress.h"
#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk_utils_thrtracer.h"
#include "sdk_thrtracer_inner.h"

namespace {

using qv_test::UtilityLogCapture;

// A thread that stays alive for the whole test (so no later thread shares
// its identifier) and runs what it is given, one call at a time.
class TracedThread {
 public:
  // thread_ is the last member, so the mutex, the condition variable and the job exist before Loop
  // starts. Declaring it earlier would let Loop use members not yet constructed.
  TracedThread() : thread_([this] { Loop(); }) {}
  ~TracedThread() {
    {
      // The flag changes under the mutex, so Loop cannot miss it between testing its condition and
      // going to sleep.
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Hands fn to the thread and blocks until Loop has emptied job_. Capturing fn and result by
  // reference works because this frame stays alive until then. fn must return a value of a
  // default-constructible type, as result is created first.
  template <typename Fn>
  auto Run(Fn fn) -> decltype(fn()) {
    decltype(fn()) result{};
    std::unique_lock<std::mutex> lock(mu_);
    job_ = [&] { result = fn(); };
    // Sent with the mutex held; Loop can take the job only once the wait below releases it.
    cv_.notify_all();
    cv_.wait(lock, [this] { return !job_; });
    return result;
  }
  // Asked on the thread itself, in the unsigned long form that the log and the report use for
  // thread ids.
  unsigned long Id() {
    return Run([] { return static_cast<unsigned long>(pthread_self()); });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return stop_ || static_cast<bool>(job_); });
      // The job is looked at before stop_, so one already handed over still runs before the thread
      // ends.
      if (job_) {
        // Runs with mu_ held, so a job must not call Run on its own TracedThread: it would block
        // on that mutex.
        job_();
        // An empty job_ is what Run waits for, so it is cleared after the call, when result has
        // been written.
        job_ = nullptr;
        cv_.notify_all();
        continue;
      }
      if (stop_) return;
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;
};

class ThrTracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this variable set, stamps in the first seconds are refused and these tests would fail;
    // ThrTracerSkip covers that mode instead.
    if (std::getenv("THREADTRACERSKIP") != nullptr) GTEST_SKIP() << "THREADTRACERSKIP is set";
    // Sign-ins survive even DeInit, so without a reset the threads of an earlier test would still
    // be counted and reported.
    qvivs_sdk::ThrTracerReset();
  }
  void TearDown() override { qvivs_sdk::ThrTracerReset(); }

  // Fixes the category, a batch size of 2 and null pointers, leaving what the tests vary. Results
  // are 0 or -1, so several joined with | give 0 only if all of them succeeded.
  static int Stamp(const char* phase, const char* name, int frame = 0) {
    return QVIVS_SDK_Utils_ThrTracer_Stamp("cat", phase, 2, frame, name, nullptr, nullptr);
  }

  // Writes the report and parses it, which throws on invalid JSON. The raw text stays in text_
  // because parsing loses spacing and key order.
  nlohmann::json Report() {
    std::string path = dir_.path() + "/trace.json";
    EXPECT_EQ(QVIVS_SDK_Utils_ThrTracer_Report(path.c_str()), 0);
    text_ = qv_test::ReadFileText(path);
    return nlohmann::json::parse(text_);
  }

  // Picks one thread's begin and end events in file order, leaving out the "M" objects that carry
  // thread names.
  static std::vector<nlohmann::json> EventsOf(const nlohmann::json& report, unsigned long tid) {
    std::vector<nlohmann::json> events;
    for (const auto& e : report["traceEvents"]) {
      if (e["ph"] != "M" && e["tid"].get<unsigned long>() == tid) events.push_back(e);
    }
    return events;
  }

  qv_test::TempDir dir_;
  std::string text_;
};

TEST_F(ThrTracerTest, NestedItemsGiveFourEventsWithEndsPairedByName) {
  TracedThread t;
  UtilityLogCapture log;
  ASSERT_EQ(t.Run([] { return QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "worker_a"); }), 0);
  EXPECT_TRUE(log.Has("(QVIVS_SDK_Utils_ThrTracer_SignIn):ThreadTracer: clock resolution: "));
  EXPECT_TRUE(log.Has(":ThreadTracer:thread id: " + std::to_string(t.Id()) +
                      ", thread name: worker_a..\n"));
  // Init follows the sign-in because it gives buffers to the threads known at that point.
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] ThreadTracer: iThreadCnt:1\n"));
  ASSERT_EQ(t.Run([] {
    return Stamp("B", "x", 1) | Stamp("B", "y", 2) | Stamp("E", "y", 3) | Stamp("E", "x", 4);
  }),
            0);
  log.Clear();
  nlohmann::json report = Report();
  auto events = EventsOf(report, t.Id());
  ASSERT_EQ(events.size(), 4u) << text_;
  EXPECT_EQ(events[0]["ph"], "B");
  EXPECT_EQ(events[0]["name"], "x");
  EXPECT_EQ(events[0]["args"], nlohmann::json::object());
  EXPECT_EQ(events[2]["ph"], "E");
  EXPECT_EQ(events[2]["name"], "y");
  // The arguments belong to the end stamp: y ended with frame 3, although it began with frame 2.
  EXPECT_EQ(events[2]["args"]["frameId"], 3);
  EXPECT_EQ(events[3]["name"], "x");
  EXPECT_EQ(events[3]["args"]["batchSize"], 2);
  // The summary of a successful report is logged at ERROR level too, so this line does not mean
  // failure.
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrTracer_Report|%d): "
                      "ThreadTracer: Wrote 4 events (0 discarded) to " +
                      dir_.path() + "/trace.json\n"))
      << log.Text();
  EXPECT_TRUE(log.HasLine("[qvivs_utils] ThreadTracer:thread number: 1.\n"));
  // Times never go back within the thread.
  EXPECT_LE(events[0]["ts"].get<long long>(), events[3]["ts"].get<long long>());
}

TEST_F(ThrTracerTest, ReportKeepsTheKeyOrderAndTheArgsTextAndOneMetadataObjectPerThread) {
  TracedThread a;
  TracedThread b;
  a.Run([] { return QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "first"); });
  b.Run([] { return QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "quote\"back\\slash"); });
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  // A handle whose printed form is as wide as a pointer gets.
  void* handle = reinterpret_cast<void*>(~static_cast<uintptr_t>(0) - 15);
  // -2147483647 takes 11 characters, as many as a 32-bit int can need. Together with the wide
  // handle it makes the numeric arguments as long as they get, so a buffer cut short would show in
  // the text.
  a.Run([handle] {
    return QVIVS_SDK_Utils_ThrTracer_Stamp("op", "B", -2147483647, -2147483647, "n\"a\\me", nullptr,
                                           handle) |
           QVIVS_SDK_Utils_ThrTracer_Stamp("op", "E", -2147483647, -2147483647, "n\"a\\me", nullptr,
                                           handle);
  });
  nlohmann::json report = Report();
  ASSERT_TRUE(report.contains("traceEvents"));
  // rfind with position 0 tests only the start of the text, so this is a prefix check.
  EXPECT_EQ(text_.rfind("{\"traceEvents\":[\n", 0), 0u);
  EXPECT_EQ(text_.substr(text_.size() - 4), "\n]}\n");

  // The begin event, exactly; the end event's args in their order and spacing.
  char begin[256];
  // Stops at the timestamp, whose value differs on each run; the next check picks up right after
  // it.
  std::snprintf(begin, sizeof(begin), "{\"cat\":\"op\",\"pid\":0,\"tid\":%lu,\"ts\":", a.Id());
  EXPECT_NE(text_.find(begin), std::string::npos) << text_;
  EXPECT_NE(text_.find(",\"ph\":\"B\",\"name\":\"n\\\"a\\\\me\",\"args\":{}}"), std::string::npos)
      << text_;
  EXPECT_NE(text_.find("{\"preempted\":"), std::string::npos);
  EXPECT_NE(text_.find(",\"voluntary\":"), std::string::npos);
  EXPECT_NE(text_.find(",\"dutycycle(%)\":"), std::string::npos);
  EXPECT_NE(text_.find(", \"cpuID\":"), std::string::npos);
  char tail[256];
  // Built with the same %p as the stamp's handle should be printed with, so the check does not
  // depend on how the platform writes pointers.
  std::snprintf(tail, sizeof(tail),
                ", \"batchSize\":-2147483647, \"algHandle\":\"%p\", \"frameId\":-2147483647}}",
                handle);
  EXPECT_NE(text_.find(tail), std::string::npos) << text_;

  // Metadata: one per signed-in thread, in sign-in order, names escaped.
  std::vector<nlohmann::json> meta;
  // Keeps file order, so meta[0] has to be the thread that signed in first.
  for (const auto& e : report["traceEvents"]) {
    if (e["ph"] == "M") meta.push_back(e);
  }
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0]["tid"].get<unsigned long>(), a.Id());
  EXPECT_EQ(meta[0]["args"]["name"], "first");
  EXPECT_EQ(meta[1]["args"]["name"], "quote\"back\\slash");
  char metaText[256];
  std::snprintf(metaText, sizeof(metaText),
                "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 0, \"tid\": %lu, \"args\": { "
                "\"name\" : \"first\" } }",
                a.Id());
  EXPECT_NE(text_.find(metaText), std::string::npos) << text_;
  // An event closes with "}}" but a metadata object with "} }", so this text occurs only where the
  // last event meets the first thread name, and it proves the comma between them.
  EXPECT_NE(text_.find("}},\n{\"name\": \"thread_name\""), std::string::npos) << text_;
}

TEST_F(ThrTracerTest, UnmatchedEndsAreDiscardedAndCounted) {
  TracedThread t;
  t.Run([] { return QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "t"); });
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  t.Run([] { return Stamp("E", "x") | Stamp("B", "y") | Stamp("E", "z") | Stamp("E", "y"); });
  UtilityLogCapture log;
  auto events = EventsOf(Report(), t.Id());
  // The end of x has no begin and the end of z finds only y open, so both are dropped. The begin
  // and end of y remain: 2 written, 2 discarded.
  ASSERT_EQ(events.size(), 2u) << text_;
  EXPECT_EQ(events[0]["ph"], "B");
  EXPECT_EQ(events[1]["name"], "y");
  EXPECT_TRUE(log.Has("ThreadTracer: Wrote 2 events (2 discarded) to ")) << log.Text();
}

TEST_F(ThrTracerTest, ZeroLengthIntervalsStillGiveValidJson) {
  TracedThread t;
  t.Run([] { return QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "t"); });
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  // Many short pairs: some begin and end within the same clock tick.
  t.Run([] {
    int ret = 0;
    // 2000 pairs are 4000 samples, far below the limit of 65536, so the buffer is not cleared and
    // all of them must be reported.
    for (int i = 0; i < 2000; ++i) ret |= Stamp("B", "s") | Stamp("E", "s");
    return ret;
  });
  auto events = EventsOf(Report(), t.Id());
  ASSERT_EQ(events.size(), 4000u);
  for (const auto& e : events) {
    if (e["ph"] != "E") continue;
    // A percentage over zero elapsed time could come out as nan or inf, which JSON does not allow,
    // and the parse in Report would already have thrown.
    long long duty = e["args"]["dutycycle(%)"].get<long long>();
    EXPECT_GE(duty, 0);
  }
}

TEST_F(ThrTracerTest, StampsOfThreadsWithoutBufferOrSignInAreRefused) {
  // One thread for each state: signed in before Init, signed in after it, and not signed in at
  // all.
  TracedThread early;
  TracedThread late;
  TracedThread never;
  early.Run([] { return QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "early"); });
  UtilityLogCapture log;
  // Signed in but no Init yet.
  EXPECT_EQ(early.Run([] { return Stamp("B", "x"); }), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrTracer_Stamp|%d): "
                      "ThreadTracer:stamp sample ptr is null.\n"));
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  EXPECT_EQ(early.Run([] { return Stamp("B", "x"); }), 0);
  // Signed in after Init: no buffer until the next Init.
  late.Run([] { return QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "late"); });
  log.Clear();
  EXPECT_EQ(late.Run([] { return Stamp("B", "x"); }), -1);
  EXPECT_TRUE(log.Has("ThreadTracer:stamp sample ptr is null.\n"));
  // A second Init without a DeInit between gives the late thread its buffer.
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  EXPECT_EQ(late.Run([] { return Stamp("B", "x"); }), 0);
  // Never signed in.
  log.Clear();
  EXPECT_EQ(never.Run([] { return Stamp("B", "x"); }), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrTracer_Stamp|%d): "
      "ThreadTracer: Thread(" +
      std::to_string(never.Id()) + ") was not signed in before recording the first time stamp.\n"));
  EXPECT_TRUE(log.Has("ThreadTracer: Recording has stopped due to sign-in error.\n"));
  // DeInit drops the buffers; sign-ins stay.
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_DeInit(), 0);
  EXPECT_EQ(early.Run([] { return Stamp("B", "x"); }), -1);
  // Early and late remain. The refused stamp of the third thread did not sign it in.
  EXPECT_EQ(qvivs_sdk::ThrTracerThreadCount(), 2);
}

TEST_F(ThrTracerTest, TheStampAfterTheLimitClearsTheBufferAndStartsAgain) {
  TracedThread t;
  t.Run([] { return QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "full"); });
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  ASSERT_EQ(t.Run([] {
    int ret = 0;
    // Fills the buffer exactly. Begins alone are enough, since each stamp takes one sample whether
    // or not an end follows.
    for (int i = 0; i < QVIVS_SDK_THRTRACER_MAX_SAMPLES; ++i) ret |= Stamp("B", "old");
    return ret;
  }),
            0);
  UtilityLogCapture log;
  // Returns 0 although it logs an error: the full buffer is emptied and this stamp becomes its
  // first sample.
  EXPECT_EQ(t.Run([] { return Stamp("B", "new"); }), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrTracer_Stamp|%d): "
                      "ThreadTracer: can not recording samples. Limit(65536) reached.Thread "
                      "id is:" +
                      std::to_string(t.Id()) + "\n"))
      << log.Text();
  auto events = EventsOf(Report(), t.Id());
  // The 65536 old samples are gone, and a begin whose end has not come yet is still written.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "new");
}

TEST_F(ThrTracerTest, SignInStopsAt128ThreadsAndReportNeedsOne) {
  UtilityLogCapture log;
  // Runs before any sign-in, which is the case that has nothing to report.
  EXPECT_EQ(QVIVS_SDK_Utils_ThrTracer_Report((dir_.path() + "/none.json").c_str()), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrTracer_Report|%d): "
                      "ThreadTracer: Nothing to report, 0 threads signed in.\n"));
  for (int i = 0; i < QVIVS_SDK_THRTRACER_MAX_THREADS; ++i) {
    // The same thread under the same name takes a new slot each time, so one thread can fill the
    // table.
    ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "same"), 0) << i;
  }
  EXPECT_EQ(QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "one_too_many"), -1);
  EXPECT_EQ(qvivs_sdk::ThrTracerThreadCount(), QVIVS_SDK_THRTRACER_MAX_THREADS);
  // A path that cannot be opened.
  EXPECT_EQ(QVIVS_SDK_Utils_ThrTracer_Report((dir_.path() + "/no/such/dir.json").c_str()), -1);
}

// Stamps from several threads while others sign in, Init and report.
// Each round reports full sample buffers, seconds under the sanitizers: a
// stress test, with fewer rounds under CI.
class ThrTracerStress : public ThrTracerTest {};

TEST_F(ThrTracerStress, SignInInitAndReportAreSerialisedAgainstStamps) {
  std::atomic<int> stop{0};
  std::vector<std::thread> stampers;
  for (int i = 0; i < 3; ++i) {
    // The results are ignored on purpose: stamps made before an Init or after a DeInit return -1,
    // and that is expected here.
    stampers.emplace_back([&stop] {
      QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "stamper");
      while (stop.load() == 0) {
        QVIVS_SDK_Utils_ThrTracer_Stamp("c", "B", 1, 1, "w", nullptr, nullptr);
        QVIVS_SDK_Utils_ThrTracer_Stamp("c", "E", 1, 1, "w", nullptr, nullptr);
      }
    });
  }
  // Takes in the lines that refused stamps log while no buffers exist.
  UtilityLogCapture quiet;
  // A report needs a signed-in thread: on a loaded machine the stampers may
  // not have started yet.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (qvivs_sdk::ThrTracerThreadCount() < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  if (qvivs_sdk::ThrTracerThreadCount() < 3) {
    stop.store(1);
    // The threads are joined before FAIL leaves the test, since destroying a joinable std::thread
    // ends the process.
    for (auto& t : stampers) t.join();
    FAIL() << "the stampers never signed in";
  }
  const int rounds = qv_test::StressCount(5, 2);
  for (int round = 0; round < rounds; ++round) {
    // Each round gives the running stampers new buffers, lets them record for 5 ms, reports while
    // they continue and then drops the buffers under them.
    ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string path = dir_.path() + "/round.json";
    ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Report(path.c_str()), 0);
    nlohmann::json report;
    // A sample read while half written could break the JSON, so a clean parse is the check that
    // stamps and report exclude each other.
    EXPECT_NO_THROW(report = nlohmann::json::parse(qv_test::ReadFileText(path)));
    ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_DeInit(), 0);
  }
  stop.store(1);
  // The lambdas hold a reference to stop, so they must have ended before this function returns.
  for (auto& t : stampers) t.join();
}

// Own ctest entry with THREADTRACERSKIP=2: the first two seconds after the
// first sign-in are refused, later stamps recorded.
TEST(ThrTracerSkip, StampsBeforeTheCutoffAreRefused) {
  const char* skip = std::getenv("THREADTRACERSKIP");
  // The reverse of the fixture's condition: an ordinary run skips this test, and a run with the
  // variable set skips the others.
  if (skip == nullptr) GTEST_SKIP() << "THREADTRACERSKIP not set";
  qvivs_sdk::ThrTracerReset();
  UtilityLogCapture log;
  // Read before the sign-in that starts the skip period, so the time measured from here can only
  // be longer than that period.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "skipper"), 0);
  EXPECT_TRUE(log.HasLine(std::string("[qvivs_utils] (QVIVS_SDK_Utils_ThrTracer_SignIn):"
                                      "ThreadTracer: skipping the first ") +
                          std::to_string(std::atoi(skip)) + " seconds before recording.\n"));
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  // Follows the sign-in directly, well inside the skipped seconds. The thread has a buffer by now,
  // so the refusal comes from the cut-off.
  EXPECT_EQ(QVIVS_SDK_Utils_ThrTracer_Stamp("c", "B", 0, 0, "x", nullptr, nullptr), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrTracer_Stamp|%d): "
                      "ThreadTracer: wall_nsec smaller than wallcutoff. Stopped "
                      "Recording.\n"));
  // Wait past the cut-off, then stamps are recorded.
  auto limit = start + std::chrono::seconds(std::atoi(skip) + 30);
  int ret = -1;
  // Tries every 50 ms until a stamp is accepted. With a skip of 2 it gives up after 32 seconds,
  // leaving ret at -1 for the check below.
  while (ret != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ret = QVIVS_SDK_Utils_ThrTracer_Stamp("c", "B", 0, 0, "x", nullptr, nullptr);
  }
  EXPECT_EQ(ret, 0);
  // Shows that no stamp was accepted too early: with a skip of 2, the first success must come at
  // least 2 seconds after start.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(std::atoi(skip)));
  // This test has no fixture to clean up after it, so it drops its own sign-in.
  qvivs_sdk::ThrTracerReset();
}

}  // namespace
