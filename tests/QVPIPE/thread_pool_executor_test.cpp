/*
 * Checks the executor that wraps the thread pool: how an options record becomes a named, sized and
 * pinned pool, which records are refused, and how processors are picked by their maximum
 * frequency. The fixture tests build an executor from options, give it tasks, and read the outcome
 * back from the captured log, above all from the table that the "thread" debug command prints.
 * Table cells are compared by position: title first, header second, then one row per worker. The
 * processor tests point the selection code at a temporary tree that has to stay alive during the
 * calls. Refused creations are also checked for leftovers in the set of monitored workers.
 */
#include "scheduler/thread_pool_executor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pipe_thread_fixture.h"
#include "proto/thread_pool_executor_config.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/platform.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk_test_hooks.h"
#include "util/task_monitor_internal.h"

namespace qvpipe {
namespace thread_pool_executor_test {

using qvpipe_test::Gate;
using qvpipe_test::TableLines;
using qvpipe_test::WaitUntil;

// DEBUG for the use-ratio tables, TRACE for the workers' records.
constexpr int32_t kTraceAndDebugMask = 0x3 | (1 << LOG_LEVEL_DEBUG) | (1 << 5);

// Uses the kernel's thread id, not pthread_self, because the result is compared with the table's
// tid column and builds a /proc/self/task path.
int32_t CallerTid() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// A fake processor tree: cpu<N>/cpufreq/cpuinfo_max_freq with the given
// first lines; a processor without an entry has no file.
class CpuTree {
 public:
  explicit CpuTree(const std::vector<std::pair<int, std::string>>& lines) {
    for (const auto& line : lines) {
      const std::string dir = dir_.path() + "/cpu" + std::to_string(line.first);
      // mkdir makes one level at a time, so the processor's directory has to exist before its
      // cpufreq directory.
      mkdir(dir.c_str(), 0755);
      mkdir((dir + "/cpufreq").c_str(), 0755);
      dir_.Write("cpu" + std::to_string(line.first) + "/cpufreq/cpuinfo_max_freq", line.second);
    }
    // The root is switched after the last file is written, so a selection call made through this
    // tree finds it complete.
    internal::SetCpuTreeRootForTest(dir_.path());
  }
  // The body of a destructor runs before the members are destroyed, so the root stops pointing at
  // dir_ while that directory still exists.
  ~CpuTree() { internal::SetCpuTreeRootForTest(""); }
  // A copy would reset the shared root when it goes, taking the tree away from the object still in
  // use.
  CpuTree(const CpuTree&) = delete;
  CpuTree& operator=(const CpuTree&) = delete;

  // Has to match the path written by the constructor, since tests compare it with the file name in
  // "Couldn't parse" messages.
  std::string FilePath(int processor) const {
    return dir_.path() + "/cpu" + std::to_string(processor) + "/cpufreq/cpuinfo_max_freq";
  }

 private:
  qv_test::TempDir dir_;
};

class ExecutorFactoryTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    config_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "PIPE", qv_test::BarePipePrefix(kTraceAndDebugMask));
    log_ = std::make_unique<qv_test::PipeLogCapture>();
  }
  // Takes things down in the reverse order of SetUp: the capture ends before the log configuration
  // it was started under.
  void TearDown() override {
    log_.reset();
    config_.reset();
    qvpipe_test::PipeSdkTest::TearDown();
  }

  static QvPipeOptions Options(int32_t num_threads) {
    QvPipeOptions options;
    options.GetExtensionThreadPool(QvPipeOptions::kThreadPoolExtension)
        ->set_num_threads(num_threads);
    return options;
  }
  // Hands out a pointer into the caller's own record, so a change made through it is part of what
  // is later passed to Make or Create. Use it only while that options object lives.
  static ThreadPoolExecutorOptions* Pool(QvPipeOptions& options) {
    return options.GetExtensionThreadPool(QvPipeOptions::kThreadPoolExtension);
  }
  // Goes through the registry by name, so it also covers the registration. A failed creation is
  // recorded as a test failure and comes back as null, which is why callers assert on the pointer
  // before they use it.
  static std::unique_ptr<Executor> Make(const QvPipeOptions& options) {
    StatusOr<Executor*> made = ExecutorRegistry::Get()->Invoke("ThreadPoolExecutor", options);
    EXPECT_TRUE(made.ok()) << made.status().ToString();
    return std::unique_ptr<Executor>(made.ok() ? *made : nullptr);
  }
  // The rows of the table that "thread" prints now.
  std::vector<std::vector<std::string>> Table(Executor& executor) {
    // Older tables have to go first, because the loop below returns the first one it finds.
    log_->Clear();
    const char* thread[] = {"thread"};
    EXPECT_TRUE(executor.Debug(1, thread).ok());
    for (const std::string& text : log_->Texts()) {
      if (text.find("thread pool name: ") != std::string::npos) return TableLines(text);
    }
    // No table gives an empty result, so callers assert on the row count before they index into
    // rows.
    return {};
  }

  std::unique_ptr<qv_test::ScopedPipeLogConfig> config_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
};

// ---- Option errors ----

struct RefusedCase {
  // Becomes the last part of the test's name through the lambda at the instantiation, so it needs
  // to be unique and made of letters, digits or underscores.
  const char* what;
  int32_t num_threads;
  int32_t stack_size;
  const char* message;
};

class ExecutorOptionRefusalTest : public ExecutorFactoryTest,
                                  public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ExecutorOptionRefusalTest, GivesInvalidArgumentAndNoExecutor) {
  QvPipeOptions options = Options(GetParam().num_threads);
  Pool(options)->set_stack_size(GetParam().stack_size);
  const StatusOr<Executor*> made = ThreadPoolExecutor::Create(options);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.status().code(), static_cast<int32_t>(StatusCode::kInvalidArgument));
  EXPECT_EQ(made.status().message(), GetParam().message);
  // The refusal has to leave no worker registered with the monitor, even when the thread count
  // itself was valid, as in the NegativeStack case with one thread.
  EXPECT_EQ(internal::MonitoredWorkerCount(), 0u);
}

// Zero threads counts as "not specified", while -2 is reported as a value that should be positive.
// A stack size of -1 is refused, yet 0 is accepted, as a later test shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutorOptionRefusalTest,
    ::testing::Values(
        RefusedCase{"NoThreads", 0, 0,
                    "num_threads is not specified in ThreadPoolExecutorOptions."},
        RefusedCase{"NegativeThreads", -2, 0,
                    "; The num_threads field in ThreadPoolExecutorOptions should be positive but "
                    "is -2\n"},
        RefusedCase{"NegativeStack", 1, -1,
                    "; The stack_size field in ThreadPoolExecutorOptions should be positive but "
                    "is -1\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.what; });

TEST_F(ExecutorFactoryTest, OptionsWithoutThreadPoolRecordLackTheThreadCount) {
  const StatusOr<Executor*> made = ThreadPoolExecutor::Create(QvPipeOptions());
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.status().message(), "num_threads is not specified in ThreadPoolExecutorOptions.");
}

// ---- Pools ----

struct PoolNameCase {
  const char* what;
  const char* prefix;
  std::vector<int32_t> cpu_id;
  const char* pool_name;
  // Expected text of the cpu_set column, where "-1" means that no processors were set.
  const char* cpu_cell;
};

class ExecutorPoolNameTest : public ExecutorFactoryTest,
                             public ::testing::WithParamInterface<PoolNameCase> {};

TEST_P(ExecutorPoolNameTest, NamesThePoolFromPrefixOrProcessorDigits) {
  QvPipeOptions options = Options(2);
  Pool(options)->set_thread_name_prefix(GetParam().prefix);
  Pool(options)->set_cpu_id(GetParam().cpu_id);
  std::unique_ptr<Executor> executor = Make(options);
  ASSERT_NE(executor, nullptr);
  const auto lines = Table(*executor);
  // Two workers give four lines: title, header and one row per worker. Row 2 is the first worker
  // and column 7 its cpu_set.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0][0], std::string("thread pool name: ") + GetParam().pool_name + " size:2");
  ASSERT_EQ(lines[2].size(), 9u);
  EXPECT_EQ(lines[2][7], GetParam().cpu_cell);
}

// Without a prefix the processor numbers are joined without a separator, so {0, 1} gives
// "qvpipe_01". A prefix wins over them for the name but not for the pinning: {1, 0} with "det" is
// named "qvpipe_det" and still shows "0/1", in ascending order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutorPoolNameTest,
    ::testing::Values(PoolNameCase{"Prefix", "det", {}, "qvpipe_det", "-1"},
                      PoolNameCase{"Nothing", "", {}, "qvpipe", "-1"},
                      PoolNameCase{"Processors", "", {0, 1}, "qvpipe_01", "0/1"},
                      PoolNameCase{"PrefixBeatsProcessors", "det", {1, 0}, "qvpipe_det", "0/1"}),
    [](const ::testing::TestParamInfo<PoolNameCase>& info) { return info.param.what; });

TEST_F(ExecutorFactoryTest, WorkerThreadsCarryThePoolName) {
  QV_SKIP_UNDER_EMULATOR("/proc/self/task/*/comm is the emulator's");
  QvPipeOptions options = Options(1);
  Pool(options)->set_thread_name_prefix("det");
  std::unique_ptr<Executor> executor = Make(options);
  ASSERT_NE(executor, nullptr);
  std::mutex mutex;
  std::string comm_text;
  int32_t tid = 0;
  std::atomic<bool> done{false};
  executor->Schedule([&](std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    tid = CallerTid();
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::getline(comm, comm_text);
    // Set while the mutex is held; the test thread takes the same mutex before it reads tid and
    // the name.
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(comm_text, WorkerThreadName("qvpipe_det", tid));
}

TEST_F(ExecutorFactoryTest, StackSizeZeroIsAcceptedAndTheStartAndEndAreTraced) {
  QvPipeOptions options = Options(2);
  Pool(options)->set_stack_size(0);
  std::unique_ptr<Executor> executor = Make(options);
  ASSERT_NE(executor, nullptr);
  const std::vector<std::string> texts = log_->Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), " Started thread pool with  2  threads.\n"),
            texts.end());
  // Cleared so that the first record seen afterwards is the one written by the destruction.
  log_->Clear();
  executor.reset();
  EXPECT_EQ(log_->Texts().front(), " Terminating thread pool.\n");
}

TEST_F(ExecutorFactoryTest, AddTaskRunsTheQueueOnAWorkerWhoseTableShowsTheQueuesName) {
  // A queue that reports a fixed name and the thread it ran on. It is declared before the
  // executor, so it outlives the executor that was given its address.
  class OneNameQueue : public TaskQueue {
   public:
    void RunNextTask(std::string& task_name) override {
      task_name = "queue_node";
      tid = CallerTid();
    }
    std::atomic<int32_t> tid{0};
  } queue;
  std::unique_ptr<Executor> executor = Make(Options(1));
  ASSERT_NE(executor, nullptr);
  executor->AddTask(&queue);
  ASSERT_TRUE(WaitUntil([&] { return queue.tid.load() != 0; }));
  // A different thread id shows that AddTask did not run the queue inline on the calling thread.
  EXPECT_NE(queue.tid.load(), CallerTid());
  // The worker records the name after the task returns.
  ASSERT_TRUE(WaitUntil([&] {
    const auto lines = Table(*executor);
    return lines.size() == 3 && lines[2].size() == 9 && lines[2][8] == "queue_node";
  }));
  EXPECT_EQ(Table(*executor)[2][2], std::to_string(queue.tid.load()));
}

TEST_F(ExecutorFactoryTest, ScheduledTasksAllRunBeforeTheExecutorIsGone) {
  std::unique_ptr<Executor> executor = Make(Options(3));
  ASSERT_NE(executor, nullptr);
  Gate gate;
  std::atomic<int> runs{0};
  for (int i = 0; i < 3; ++i) {
    executor->Schedule([&](std::string&) {
      gate.Pass();
      ++runs;
    });
  }
  // All three held at once: the executor runs tasks on three threads.
  ASSERT_TRUE(gate.WaitHeld(3));
  // Queued while the three workers are held at the gate, so these tasks are still waiting when it
  // opens.
  for (int i = 0; i < 20; ++i) executor->Schedule([&](std::string&) { ++runs; });
  gate.Open();
  // Destruction starts right after the gate opens, so it has to let the queue run dry: 3 held
  // tasks plus 20 queued ones make 23 runs.
  executor.reset();
  EXPECT_EQ(runs.load(), 23);
}

// The pool cannot start its workers: the factory returns that failure and
// leaves no executor and no monitored worker behind.
TEST_F(ExecutorFactoryTest, AnExecutorWhoseWorkersCannotStartIsNotMade) {
  qvivs_sdk::FailThrMonitorMutexForTest(1);
  const StatusOr<Executor*> made = ThreadPoolExecutor::Create(Options(2));
  // Set back before the first ASSERT, which would otherwise leave the test early with the failure
  // still switched on for later tests.
  qvivs_sdk::FailThrMonitorMutexForTest(0);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.status().message().find("thread create fail!"), std::string::npos)
      << made.status().message();
  EXPECT_EQ(internal::MonitoredWorkerCount(), 0u);
  // A further creation has to succeed, so the failed one may not leave state behind that blocks a
  // new pool.
  std::unique_ptr<Executor> later = Make(Options(1));
  EXPECT_NE(later, nullptr);
}

// ---- Processor choice ----

struct CoresCase {
  const char* what;
  std::vector<std::pair<int, std::string>> lines;
  std::set<int32_t> fast;
  std::set<int32_t> slow;
};

class CoreSelectionTest : public ::testing::TestWithParam<CoresCase> {
 protected:
  // The largest trees below describe processors 0 to 3, so a machine with fewer online would not
  // consult all their files.
  void SetUp() override {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 4) GTEST_SKIP() << "needs four online processors";
  }
};

TEST_P(CoreSelectionTest, ChoosesTheProcessorsAtEitherEnd) {
  CpuTree tree(GetParam().lines);
  const StatusOr<std::set<int32_t>> fast = GetFastCores();
  const StatusOr<std::set<int32_t>> slow = GetSlowCores();
  ASSERT_TRUE(fast.ok()) << fast.status().ToString();
  ASSERT_TRUE(slow.ok()) << slow.status().ToString();
  EXPECT_EQ(*fast, GetParam().fast);
  EXPECT_EQ(*slow, GetParam().slow);
}

// Only the two ends count: with 3, 2 and 1 the fast set is {0}, the slow set {2}, and processor 1
// is in neither. When the readable processors are all equal, or none is readable, both sets are
// empty and that is no error. A missing file drops that processor: 5, none, 7, 5 gives fast {2}
// and slow {0, 3}. The last case needs more than 32 bits, since 4294967296 cut to 32 bits would be
// 0 and swap the two sets.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreSelectionTest,
    ::testing::Values(
        CoresCase{"TwoFrequencies",
                  {{0, "1800000\n"}, {1, "1200000\n"}, {2, "1800000\n"}, {3, "1200000\n"}},
                  {0, 2},
                  {1, 3}},
        CoresCase{"ThreeFrequencies", {{0, "3\n"}, {1, "2\n"}, {2, "1\n"}}, {0}, {2}},
        CoresCase{"AllEqualMeansNoPinning", {{0, "1200000\n"}, {1, "1200000"}}, {}, {}},
        CoresCase{
            "UnreadableProcessorIsLeftOut", {{0, "5\n"}, {2, "7\n"}, {3, "5\n"}}, {2}, {0, 3}},
        CoresCase{"OneReadableIsAllOfThem", {{1, "5\n"}}, {}, {}},
        CoresCase{"NoneReadable", {}, {}, {}},
        CoresCase{"BlanksBeforeTheNumber", {{0, "  900\n"}, {1, "1000\n"}}, {1}, {0}},
        CoresCase{"BeyondThirtyTwoBits", {{0, "4294967296\n"}, {1, "4294967295\n"}}, {0}, {1}}),
    [](const ::testing::TestParamInfo<CoresCase>& info) { return info.param.what; });

struct BadLineCase {
  const char* what;
  const char* line;
};

class CoreSelectionBadLineTest : public ::testing::TestWithParam<BadLineCase> {
 protected:
  // The bad line sits on processor 1, so that processor has to be online for its file to be read.
  void SetUp() override {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two online processors";
  }
};

// Processor 0 gets a good line, so the message can name only the file of processor 1. One bad file
// fails both selections, unlike a missing file, which is skipped.
TEST_P(CoreSelectionBadLineTest, IsInvalidArgumentNamingTheFile) {
  CpuTree tree({{0, "1200000\n"}, {1, GetParam().line}});
  const StatusOr<std::set<int32_t>> fast = GetFastCores();
  ASSERT_FALSE(fast.ok());
  EXPECT_EQ(fast.status().code(), static_cast<int32_t>(StatusCode::kInvalidArgument));
  EXPECT_EQ(fast.status().message(), "Couldn't parse " + tree.FilePath(1));
  EXPECT_FALSE(GetSlowCores().ok());
}

// Only the first line of the file counts: "EmptyLine" fails although a good number follows.
// "TooBig" is 2 to the power 64, one more than 64 unsigned bits hold.
INSTANTIATE_TEST_SUITE_P(Cases, CoreSelectionBadLineTest,
                         ::testing::Values(BadLineCase{"Word", "fast\n"}, BadLineCase{"Empty", ""},
                                           BadLineCase{"EmptyLine", "\n1200000\n"},
                                           BadLineCase{"Negative", "-1\n"},
                                           BadLineCase{"TooBig", "18446744073709551616\n"}),
                         [](const ::testing::TestParamInfo<BadLineCase>& info) {
                           return info.param.what;
                         });

TEST_F(ExecutorFactoryTest, ProcessorPerformanceReplacesTheSetButNotTheName) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 4) GTEST_SKIP() << "needs four online processors";
  CpuTree tree({{0, "1800000\n"}, {1, "1200000\n"}, {2, "1800000\n"}, {3, "1200000\n"}});
  // Processors 1 and 3 are the slow pair and 0 and 2 the fast one, so performance 1 shows "1/3"
  // and 2 shows "0/2". With 3 the processor given by cpu_id stays in use.
  struct {
    int32_t performance;
    const char* cpu_cell;
  } const cases[] = {{1, "1/3"}, {2, "0/2"}, {3, "3"}};
  for (const auto& c : cases) {
    QvPipeOptions options = Options(1);
    Pool(options)->add_cpu_id(3);
    Pool(options)->set_require_processor_performance(c.performance);
    std::unique_ptr<Executor> executor = Make(options);
    ASSERT_NE(executor, nullptr);
    const auto lines = Table(*executor);
    ASSERT_EQ(lines.size(), 3u);
    // The name still comes from the requested processor 3, even in the two cases where the workers
    // are pinned elsewhere.
    EXPECT_EQ(lines[0][0], "thread pool name: qvpipe_3 size:1") << c.performance;
    EXPECT_EQ(lines[2][7], c.cpu_cell) << c.performance;
  }
}

TEST_F(ExecutorFactoryTest, AFrequencyThatIsNotANumberMakesNoExecutor) {
  CpuTree tree({{0, "max\n"}});
  QvPipeOptions options = Options(1);
  Pool(options)->set_require_processor_performance(2);
  const StatusOr<Executor*> made = ThreadPoolExecutor::Create(options);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.status().code(), static_cast<int32_t>(StatusCode::kInvalidArgument));
  // The error of the processor selection reaches the caller of Create with its code and its text
  // unchanged.
  EXPECT_EQ(made.status().message(), "Couldn't parse " + tree.FilePath(0));
  EXPECT_EQ(internal::MonitoredWorkerCount(), 0u);
}

}  // namespace thread_pool_executor_test
}  // namespace qvpipe
