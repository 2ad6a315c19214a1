/*
 * Drives PipelineVisual with command words, as a debug console would, against a fake graph whose
 * hooks note what they were called with. A "start" line sets the fake's profiling flag, a line
 * with a file starts a recording on another thread, and that recording waits in the fake until
 * "end" or End() clears the flag. The test thread and the recording thread meet at the fake's
 * mutex and condition variable. The order matters: a file line without "start" gives a recording
 * that returns at once. The last test sends random lines through a whole console and checks only
 * the range of the statuses.
 */
#include "sdk/pipeline_visual.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "sdk/qvpipe_debug.h"
#include "sdk/qvpipe_debug_cmds.h"

namespace qvpipe {
namespace pipeline_visual_test {

// One call of the record hook; the thread id lets a test show that the recording ran off the
// calling thread.
struct RecordCall {
  std::string path;
  std::string name;
  int32_t interval_ms;
  int32_t size_limit_kib;
  std::thread::id thread;
};

// A graph whose recording runs, like the real one, until profiling is off.
class FakeVisualGraph {
 public:
  // The hooks capture `this`, so the graph has to outlive the PipelineVisual that holds them.
  PipelineVisualGraph Hooks() {
    PipelineVisualGraph hooks;
    hooks.enable_profiler = [this](bool enable) {
      std::lock_guard<std::mutex> lock(mutex_);
      profiling_ = enable;
      switches_.push_back(enable);
      changed_.notify_all();
      // The flag has already changed when this status is returned, so an "end" that reports an
      // error still releases a waiting recording.
      return enable_result_;
    };
    hooks.record_node_infos = [this](const std::string& path, const std::string& name,
                                     int32_t interval_ms, int32_t size_limit_kib) {
      // A unique_lock, because the wait below must give up the mutex while it sleeps; otherwise
      // the switch hook could never get in to clear the flag.
      std::unique_lock<std::mutex> lock(mutex_);
      records_.push_back({path, name, interval_ms, size_limit_kib, std::this_thread::get_id()});
      ++active_;
      changed_.notify_all();
      // The predicate is tested before the first sleep, so with profiling off the call returns at
      // once. The 30 s limit turns a recording nobody ends into an error status instead of a hang.
      const bool ended =
          changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !profiling_; });
      --active_;
      changed_.notify_all();
      return ended ? OkStatus() : Status(StatusCode::kDeadlineExceeded, "still profiling");
    };
    // Only notes the value: a recording already running keeps the interval_ms it was started with.
    hooks.set_record_interval = [this](int32_t interval_ms) {
      std::lock_guard<std::mutex> lock(mutex_);
      intervals_.push_back(interval_ms);
      return OkStatus();
    };
    // Clears the flag without adding to switches_, so a test can tell the End() path, counted in
    // clears_, from the "end" command.
    hooks.clear_profiler_enabled = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      profiling_ = false;
      ++clears_;
      changed_.notify_all();
    };
    hooks.graph_name = [] { return std::string("graph_a"); };
    return hooks;
  }

  // Waits until `count` recordings have started and one of them runs.
  bool WaitRecording(size_t count) {
    // Both conditions are needed: records_ keeps finished calls, so the count alone would also
    // accept a recording that has already returned. Gives false after 30 s.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return records_.size() >= count && active_ > 0; });
  }
  // Returns a copy made under the lock, since the recording thread may append while the caller
  // looks at the result.
  std::vector<RecordCall> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  int Active() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool profiling_ = false;
  int active_ = 0;
  int clears_ = 0;
  // What the enable hook answers; it stays ok until a test stores an error here.
  Status enable_result_;
  std::vector<bool> switches_;
  std::vector<RecordCall> records_;
  std::vector<int32_t> intervals_;
};

// Needs the started SDK of its base class: without it the recording thread cannot be created, as
// PipelineVisualNoSdkTest shows.
class PipelineVisualTest : public qvpipe_test::PipeSdkTest {
 protected:
  // Takes the words by value so that argv can point into writable buffers; the pointers are good
  // only until this returns.
  Status Run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    return visual_.saveNodeVisualInfo(static_cast<int>(argv.size()), argv.data());
  }

  // Declared before visual_, so it is destroyed after it and the hooks' captured pointer stays
  // valid for visual_'s whole life.
  FakeVisualGraph graph_;
  PipelineVisual visual_{graph_.Hooks()};
};

TEST_F(PipelineVisualTest, StartRecordAndEnd) {
  ASSERT_TRUE(Run({"pipeline_visual", "start"}).ok());
  EXPECT_EQ(graph_.switches_, std::vector<bool>{true});
  ASSERT_TRUE(Run({"pipeline_visual", "20", "./debug.json"}).ok());
  // A second start, before the first thread got going or while it records,
  // changes nothing.
  ASSERT_TRUE(Run({"pipeline_visual", "30", "./other.json"}).ok());
  // The record hook runs on its own thread, so the test has to wait for it before it can rely on a
  // recording being under way.
  ASSERT_TRUE(graph_.WaitRecording(1));
  EXPECT_TRUE(visual_.Running());
  ASSERT_TRUE(Run({"pipeline_visual", "./third.json"}).ok());

  // Makes the coming "end" fail in the hook: its kNotFound comes back as -5, yet the recording is
  // still stopped.
  graph_.enable_result_ = Status(StatusCode::kNotFound, "no operator");
  const Status ended = Run({"pipeline_visual", "end"});
  EXPECT_EQ(ended.code(), -5);
  EXPECT_FALSE(visual_.Running());
  // Checked without waiting: the recording has already left the hook when the "end" line returns.
  EXPECT_EQ(graph_.Active(), 0);
  const std::vector<RecordCall> records = graph_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, "./debug.json");
  EXPECT_EQ(records[0].name, "graph_a");
  EXPECT_EQ(records[0].interval_ms, 20);
  EXPECT_EQ(records[0].size_limit_kib, 0);
  EXPECT_NE(records[0].thread, std::this_thread::get_id());
  // The three lines with a file added no switch; only "start" and "end" did.
  EXPECT_EQ(graph_.switches_, (std::vector<bool>{true, false}));
}

TEST_F(PipelineVisualTest, FileAloneRecordsEveryTenMilliseconds) {
  ASSERT_TRUE(Run({"pipeline_visual", "start"}).ok());
  ASSERT_TRUE(Run({"pipeline_visual", "./a.json"}).ok());
  ASSERT_TRUE(graph_.WaitRecording(1));
  EXPECT_EQ(graph_.Records()[0].path, "./a.json");
  EXPECT_EQ(graph_.Records()[0].interval_ms, 10);
  ASSERT_TRUE(Run({"pipeline_visual", "end"}).ok());
}

// While idle, "interval 50" hands 50 to the graph and also starts a recording, with the last word
// "50" as its path and the default 10 ms. "interval 70" then finds it running and only hands on
// the 70, so there is still one record.
TEST_F(PipelineVisualTest, IntervalSetsTheGraphsIntervalAndStartsWhenIdle) {
  ASSERT_TRUE(Run({"pipeline_visual", "start"}).ok());
  ASSERT_TRUE(Run({"pipeline_visual", "interval", "50"}).ok());
  ASSERT_TRUE(graph_.WaitRecording(1));
  EXPECT_EQ(graph_.Records()[0].path, "50");
  EXPECT_EQ(graph_.Records()[0].interval_ms, 10);
  ASSERT_TRUE(Run({"pipeline_visual", "interval", "70"}).ok());
  EXPECT_EQ(graph_.intervals_, (std::vector<int32_t>{50, 70}));
  ASSERT_TRUE(Run({"pipeline_visual", "end"}).ok());
  EXPECT_EQ(graph_.Records().size(), 1u);
}

// A lone "5" is not taken as a file the way "./a.json" is, and a word too many voids an otherwise
// good line. These lines still return ok; only an argc of 0 gives an error, -3.
TEST_F(PipelineVisualTest, OtherWordsChangeNothing) {
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"pipeline_visual", "5"},
           {"pipeline_visual"},
           {"pipeline_visual", "20", "./f", "extra"},
       }) {
    EXPECT_TRUE(Run(words).ok());
  }
  EXPECT_TRUE(graph_.switches_.empty());
  EXPECT_TRUE(graph_.Records().empty());
  EXPECT_FALSE(visual_.Running());
  EXPECT_EQ(visual_.saveNodeVisualInfo(0, nullptr).code(), -3);
  // End without a thread switches profiling off and joins nothing.
  ASSERT_TRUE(Run({"pipeline_visual", "end"}).ok());
  EXPECT_EQ(graph_.switches_, std::vector<bool>{false});
}

TEST_F(PipelineVisualTest, ThreadThatEndedEarlyIsJoinedBeforeTheNext) {
  // Profiling off: the recording returns at once and its thread ends.
  ASSERT_TRUE(Run({"pipeline_visual", "20", "./early.json"}).ok());
  // The wait is needed because a file line changes nothing while a recording counts as running, so
  // the "./late.json" line could be dropped.
  ASSERT_TRUE(qvpipe_test::WaitUntil([this] { return !visual_.Running(); }));
  ASSERT_TRUE(Run({"pipeline_visual", "start"}).ok());
  ASSERT_TRUE(Run({"pipeline_visual", "20", "./late.json"}).ok());
  // Asks for 2 because the early recording stays in records_; a count of 1 would not prove that
  // the second one started.
  ASSERT_TRUE(graph_.WaitRecording(2));
  EXPECT_EQ(graph_.Records()[1].path, "./late.json");
  ASSERT_TRUE(Run({"pipeline_visual", "end"}).ok());
}

TEST_F(PipelineVisualTest, EndOfThePipeStopsARunningRecording) {
  ASSERT_TRUE(Run({"pipeline_visual", "start"}).ok());
  ASSERT_TRUE(Run({"pipeline_visual", "20", "./f"}).ok());
  ASSERT_TRUE(graph_.WaitRecording(1));
  visual_.End();
  EXPECT_EQ(graph_.clears_, 1);
  EXPECT_EQ(graph_.Active(), 0);
  EXPECT_FALSE(visual_.Running());
  // A second End() finds nothing to stop: clears_ stays at 1, so the clear hook was not called
  // again.
  visual_.End();
  EXPECT_EQ(graph_.clears_, 1);
}

// A plain TEST, so no fixture starts the SDK and thread creation fails. The command still returns
// ok; the failure shows only in the log and in Running().
TEST(PipelineVisualNoSdkTest, ThreadThatCannotStartIsLogged) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(15));
  // On the heap: ThreadSanitizer forgets a freed mutex, not one on a reused
  // stack address.
  auto log = std::make_unique<qv_test::PipeLogCapture>();
  auto graph = std::make_unique<FakeVisualGraph>();
  auto visual = std::make_unique<PipelineVisual>(graph->Hooks());
  std::string words[] = {"pipeline_visual", "20", "./f"};
  char* argv[] = {&words[0][0], &words[1][0], &words[2][0]};
  ASSERT_TRUE(visual->saveNodeVisualInfo(3, argv).ok());
  EXPECT_FALSE(visual->Running());
  EXPECT_NE(log->AllText().find("Thread create failed, ret=-1"), std::string::npos)
      << log->AllText();
}

// Random command lines through a console whose words run the real handlers
// (the graph's part faked): every line ends with a status, none crashes.
TEST_F(PipelineVisualTest, RandomCommandLinesGiveStatuses) {
  qv_test::TempDir dir;
  // Any word may name a report file: they land in the temporary directory.
  qv_test::ScopedWorkingDir in_dir(dir.path());
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  // Lines may switch the log on ("loglevel all 15"): records are dropped.
  const LogWriteCallbackInfo discard{[](void*, int, const char*, va_list) { return 0; }, nullptr};
  RegisterLogWriteCallback(&discard);
  std::shared_ptr<Profiler> profiler = Profiler::GetInstance();
  // Declared before the console, which is given a reference to it.
  std::mutex mutex;
  DebugConsole console(mutex);
  // Its address is the key passed to SetTracerEn, by the handler and again by the clean-up at the
  // end.
  const int pipe = 0;
  ASSERT_TRUE(
      RegisterPipeDebugCmds(console, [&](PipeDebugCmd cmd) -> DebugCmdHandler {
        // The profiler_en and alg_io handlers stop after parsing and drop the result;
        // pipeline_visual reaches the fixture's object over the fake graph.
        switch (cmd) {
          case PipeDebugCmd::kHelp:
            return [&console](int argc, char** argv) { return console.PrintHelp(argc, argv); };
          case PipeDebugCmd::kAll:
            return [&console](int argc, char** argv) { return console.PrintAllCmd(argc, argv); };
          case PipeDebugCmd::kProfilerEn:
            return [](int argc, char** argv) {
              ProfilerEnArgs args;
              return ParseProfilerEnArgs(argc, argv, &args);
            };
          case PipeDebugCmd::kAlgIo:
            return [](int argc, char** argv) {
              OpIOLogParam param;
              return ParseAlgIoArgs(argc, argv, &param);
            };
          case PipeDebugCmd::kTracerEn:
            return [&pipe](int argc, char** argv) {
              return SetTracerEn(&pipe, argc, argv, [](bool) {});
            };
          case PipeDebugCmd::kTracerPrint:
            return PrintTracer;
          case PipeDebugCmd::kTimeEn:
            return [profiler](int argc, char** argv) { return SetTimeEn(*profiler, argc, argv); };
          case PipeDebugCmd::kTimePrint:
            return [profiler](int argc, char** argv) { return PrintTime(*profiler, argc, argv); };
          case PipeDebugCmd::kLoglevel:
            return SetLoglevel;
          case PipeDebugCmd::kPipelineVisual:
            return [this](int argc, char** argv) { return visual_.saveNodeVisualInfo(argc, argv); };
          default:
            return [](int argc, char** argv) { return PrintDebugText("report", argc, argv); };
        }
      }).ok());
  // Mixes command names, their arguments and awkward words: an empty one, names with a blank, and
  // numbers beyond 32 bits or, with twenty nines, beyond 64 bits.
  const std::vector<std::string> pool = {"help",
                                         "all",
                                         "profiler_en",
                                         "alg_io",
                                         "tracer_en",
                                         "tracer en",
                                         "tracer_print",
                                         "time_en",
                                         "pl en",
                                         "time_print",
                                         "loglevel",
                                         "pipeline_visual",
                                         "data",
                                         "version",
                                         "pl",
                                         "start",
                                         "end",
                                         "interval",
                                         "MOD",
                                         "0",
                                         "1",
                                         "2",
                                         "15",
                                         "-1",
                                         "-99999999999",
                                         "99999999999999999999",
                                         "abc",
                                         "",
                                         dir.path() + "/a.txt",
                                         dir.path() + "/b"};
  const unsigned seed = 20261213u;  // fixed: a failure repeats on every run
  // Used with % rather than a standard distribution, whose results may differ between libraries;
  // the engine's own sequence is fixed by the standard.
  std::mt19937 random(seed);
  for (int line = 0; line < 3000; ++line) {
    // 0 to 8 words. With 0 the console gets argc 0 and an argv that may be null.
    std::vector<std::string> words(random() % 9);
    for (std::string& word : words) word = pool[random() % pool.size()];
    std::vector<char*> argv;
    // Pointers are taken only after the words have their final text, since an assignment can move
    // a string's buffer.
    for (std::string& word : words) argv.push_back(&word[0]);
    const Status status = console.Debug(static_cast<int>(argv.size()), argv.data());
    // Error statuses are expected here; only a code outside -16 to 0 fails.
    ASSERT_GE(status.code(), -16) << "seed " << seed << " line " << line;
    ASSERT_LE(status.code(), 0) << "seed " << seed << " line " << line;
  }
  // A random line may have left a recording waiting in the fake; it has to end before TearDown
  // shuts the SDK down.
  visual_.End();
  std::string off[] = {"tracer_en", "0"};
  char* off_argv[] = {&off[0][0], &off[1][0]};
  (void)SetTracerEn(&pipe, 2, off_argv, [](bool) {});
  UnregisterLogWriteCallback();
  // The profiler is shared by the whole process, so what random lines switched on is undone for
  // later tests.
  profiler->SetTimeEnable(false);
  profiler->SetPrintParam(false, 0, "", 0);
}

}  // namespace pipeline_visual_test
}  // namespace qvpipe
