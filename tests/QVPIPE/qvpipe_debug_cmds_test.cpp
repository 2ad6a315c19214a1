/*
 * Exercises the console debug commands: the pure argument parsers, the handlers for log level,
 * time points and thread tracing, and the camera frame table. Each test wraps its words as argc
 * and argv, calls a handler and compares the status with what reached the log, console or a file.
 * The time-point profiler, the thread tracer and the log levels are state of the whole process, so
 * the fixtures switch them back and the tests clear captured output before a step they measure.
 * The tracer also needs the test thread signed in, which happens at load, before any test runs.
 */
#include "sdk/qvpipe_debug_cmds.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "packet/operator_io.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk_utils_thrtracer.h"

namespace qvpipe {
namespace qvpipe_debug_cmds_test {

// Words as a console hands them on; a null entry stands for a null word.
class Words {
 public:
  explicit Words(std::vector<const char*> words) {
    for (const char* word : words) {
      if (word == nullptr) {
        argv_.push_back(nullptr);
        continue;
      }
      // Each string has its own heap allocation, so its characters stay put when the vector grows.
      // Short strings stored directly in the vector would move and leave argv_ dangling.
      owned_.push_back(std::make_unique<std::string>(word));
      // Gives a writable, null-terminated word, as a handler taking char** expects.
      argv_.push_back(&(*owned_.back())[0]);
    }
  }
  // Null words are counted too, so a handler can meet a null pointer within argc.
  int argc() const { return static_cast<int>(argv_.size()); }
  // Unlike main's argv there is no null entry after the last word, and the pointers last only as
  // long as this object.
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::unique_ptr<std::string>> owned_;
  std::vector<char*> argv_;
};

// Answer to fewer than three words, when not even the switch is known. The next text differs in
// the switch's wording and answers a switch on that lacks its epoch or print flag.
const char kProfilerUsage[] =
    "usage: <profiler_en> <op:name of op,all for all op> <en:0/1> <epoch> <print_each_epoch> "
    "[full_path_log_file]";
const char kProfilerOnUsage[] =
    "usage: <profiler_en> <op:name of op,all for all op> <0/1> <epoch> <print_each_epoch> "
    "[full_path_log_file]";

// When an error is given, only the status is compared and `expected` is ignored. Its values stand
// in the order enable, op_name, epoch, print_each_epoch, log_file, log_file_size.
struct ProfilerEnCase {
  std::vector<const char*> words;
  const char* error;  // null: OK
  ProfilerEnArgs expected;
};

TEST(ProfilerEnArgsTest, WordsGiveTheSwitchOrTheUsage) {
  // The rows fix these rules: "all" becomes an empty name, a nonzero number switches on, "x" reads
  // as 0 and so switches off, and switching off ignores the words after it. A negative size
  // becomes 0, and words after the size are ignored.
  const ProfilerEnCase cases[] = {
      {{"profiler_en"}, kProfilerUsage, {}},
      {{"profiler_en", "all"}, kProfilerUsage, {}},
      {{"profiler_en", "all", "0"}, nullptr, {false, "", 0, false, "", 0}},
      {{"profiler_en", "det", "0", "10", "1", "./f"}, nullptr, {false, "det", 0, false, "", 0}},
      {{"profiler_en", "all", "1"}, kProfilerOnUsage, {}},
      {{"profiler_en", "all", "1", "10"}, kProfilerOnUsage, {}},
      {{"profiler_en", "all", "1", "10", "1", "./log.txt"},
       nullptr,
       {true, "", 10, true, "./log.txt", 0}},
      {{"profiler_en", "det", "2", "5", "0"}, nullptr, {true, "det", 5, false, "", 0}},
      {{"profiler_en", "det", "1", "5", "1", "./f", "64", "extra"},
       nullptr,
       {true, "det", 5, true, "./f", 64}},
      {{"profiler_en", "det", "1", "5", "1", "./f", "-64"},
       nullptr,
       {true, "det", 5, true, "./f", 0}},
      {{"profiler_en", "det", "x", "5", "1"}, nullptr, {false, "det", 0, false, "", 0}},
  };
  for (const ProfilerEnCase& c : cases) {
    Words words(c.words);
    ProfilerEnArgs args;
    // A leftover value: the rows that switch off expect 0, so the parser has to overwrite it and
    // not just leave it alone.
    args.epoch = -7;
    const Status status = ParseProfilerEnArgs(words.argc(), words.argv(), &args);
    SCOPED_TRACE(std::to_string(c.words.size()) + " words, " + c.words.back());
    if (c.error != nullptr) {
      EXPECT_EQ(status.code(), -3);
      EXPECT_EQ(status.message(), c.error);
      continue;
    }
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(args.enable, c.expected.enable);
    EXPECT_EQ(args.op_name, c.expected.op_name);
    EXPECT_EQ(args.epoch, c.expected.epoch);
    EXPECT_EQ(args.print_each_epoch, c.expected.print_each_epoch);
    EXPECT_EQ(args.log_file, c.expected.log_file);
    EXPECT_EQ(args.log_file_size, c.expected.log_file_size);
  }
}

// When ok is false, the remaining fields are not compared.
struct AlgIoCase {
  std::vector<const char*> words;
  bool ok;
  std::string op_name;
  bool en;
  std::string log_file;
  int32_t log_file_size;
  std::vector<std::string> output_names;
};

TEST(AlgIoArgsTest, NamesThenSwitchThenFileThenSize) {
  // Words before the switch are output names, even "-1"; a 0 or 1 ends them. With "1 ./a ./b 7 ./c
  // 9" the file is ./b and the size 7, and the rest is not looked at. Without a switch the result
  // is off, a null word is skipped, and a size too large for 32 bits is clamped to the maximum.
  const AlgIoCase cases[] = {
      {{"alg_io"}, false, "", false, "", 0, {}},
      {{"alg_io", "op1"}, false, "", false, "", 0, {}},
      {{"alg_io", "op1", "out_a", "out_b", "1", "/tmp/a.txt", "100"},
       true,
       "op1",
       true,
       "/tmp/a.txt",
       100,
       {"out_a", "out_b"}},
      {{"alg_io", "all", "1"}, true, "", true, "", 0, {}},
      {{"alg_io", "op1", "out_a"}, true, "op1", false, "", 0, {"out_a"}},
      {{"alg_io", "op1", "0", "./f"}, true, "op1", false, "./f", 0, {}},
      // A later file replaces an earlier one; scanning ends at the size.
      {{"alg_io", "op1", "1", "./a", "./b", "7", "./c", "9"}, true, "op1", true, "./b", 7, {}},
      {{"alg_io", "op1", "x", "-1", "1"}, true, "op1", true, "", 0, {"x", "-1"}},
      {{"alg_io", "op1", "1", "./a", "99999999999"}, true, "op1", true, "./a", INT32_MAX, {}},
      {{"alg_io", "op1", nullptr, "out", "1"}, true, "op1", true, "", 0, {"out"}},
  };
  for (const AlgIoCase& c : cases) {
    Words words(c.words);
    OpIOLogParam param;
    // Must be gone after a successful parse, also in the rows that name no outputs.
    param.output_names = {"stale"};
    const Status status = ParseAlgIoArgs(words.argc(), words.argv(), &param);
    // Only the count is printed, because a word in these rows can be null.
    SCOPED_TRACE(std::to_string(c.words.size()) + " words");
    if (!c.ok) {
      EXPECT_EQ(status.code(), -3);
      EXPECT_EQ(status.message(),
                "usage: alg_io <op_name> [output_name ...] <0/1> [full_path_log_file] "
                "[log_file_size]");
      continue;
    }
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(param.op_name, c.op_name);
    EXPECT_EQ(param.en, c.en);
    EXPECT_EQ(param.log_file, c.log_file);
    EXPECT_EQ(param.log_file_size, c.log_file_size);
    EXPECT_EQ(param.output_names, c.output_names);
  }
}

// Members are built in declaration order and destroyed in reverse, so the console capture
// surrounds the log setup and the log capture.
class LoglevelTest : public ::testing::Test {
 protected:
  qv_test::PipeConsoleCapture console_;
  qv_test::ScopedPipeLogConfig bare_{"PIPE", qv_test::BarePipePrefix(15), true};
  qv_test::PipeLogCapture log_;
};

TEST_F(LoglevelTest, MaskOfTheDefaultModuleOrOfANamedOne) {
  // Drops whatever was printed before, so the exact comparison sees only the command's own answer.
  console_.Clear();
  Words level({"loglevel", "15"});
  ASSERT_TRUE(SetLoglevel(level.argc(), level.argv()).ok());
  EXPECT_EQ(GetLogLevel(), 15);
  EXPECT_EQ(console_.Text(), "pipe set log level: 15\n");

  console_.Clear();
  Words module({"loglevel", "PIPE", "3"});
  ASSERT_TRUE(SetLoglevel(module.argc(), module.argv()).ok());
  EXPECT_EQ(console_.Text(), "pipe set module:PIPE\n log level:3\n");
  // Mask 3 holds the error and warning bits but not the info bit, 4, hence warnings on and info
  // off.
  EXPECT_FALSE(QvpipeLogIsOff("PIPE", LOG_LEVEL_WARN));
  EXPECT_TRUE(QvpipeLogIsOff("PIPE", LOG_LEVEL_INFO));
  // The module form leaves the default level at the 15 set above.
  EXPECT_EQ(GetLogLevel(), 15);
  // The confirmations go to the console and not through the log.
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(LoglevelTest, BadUsageIsLoggedAndAnswersOk) {
  const int32_t before = GetLogLevel();
  // Two words work with a number, as in "loglevel 15"; a module name alone lacks its mask and gets
  // the module usage.
  Words module_only({"loglevel", "PIPE"});
  Words alone({"loglevel"});
  console_.Clear();
  EXPECT_TRUE(SetLoglevel(module_only.argc(), module_only.argv()).ok());
  EXPECT_TRUE(SetLoglevel(alone.argc(), alone.argv()).ok());
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"  argc[ 2 ] must be >= 4, use <loglevel module xxx>\n",
                                      "  argc[ 1 ] must be >= 3, use <loglevel xxx xxx>\n"}));
  EXPECT_EQ(console_.Text(), "");
  // A refused command must leave the level untouched, since its OK status alone does not tell the
  // two outcomes apart.
  EXPECT_EQ(GetLogLevel(), before);
}

// The process's time-point tracer, switched off again after each test.
class TimeCmdTest : public ::testing::Test {
 protected:
  // The profiler is one object for the whole process, so a switch or epoch left on would carry
  // over into later tests.
  void TearDown() override {
    profiler_->SetTimeEnable(false);
    profiler_->SetPrintParam(false, 0, "", 0);
  }

  // Handlers share one signature, so a test passes the function itself. The words live until the
  // handler returns.
  Status Run(Status (*handler)(Profiler&, int, char**), std::vector<const char*> words) {
    Words line(std::move(words));
    return handler(*profiler_, line.argc(), line.argv());
  }

  // Sends `count` frames out of the pipe; the number of tables printed.
  size_t FramesOut(int count) {
    // Restricts the count to the frames sent by this call.
    log_.Clear();
    for (int i = 0; i < count; ++i) {
      const Packet packet = Adopt(new OperatorIO()).SetCameraId(0).SetFrameId(i);
      // Gives the frame a recorded point before it is reported, standing in for its entry into the
      // pipe.
      profiler_->RecordTimePoint(packet, "pipe_in", 0);
      profiler_->PrintFrameTime(packet);
    }
    size_t tables = 0;
    for (const std::string& text : log_.Texts()) {
      // Counts log records with the table heading, one per printed table, however many lines a
      // table has.
      if (text.find("TimeStamp with frame") != std::string::npos) ++tables;
    }
    return tables;
  }

  std::shared_ptr<Profiler> profiler_ = Profiler::GetInstance();
  qv_test::ScopedPipeLogConfig bare_{"PIPE", qv_test::BarePipePrefix(15)};
  qv_test::PipeLogCapture log_;
};

TEST_F(TimeCmdTest, TimeEnSwitchesRecordingWithExactlyOneWord) {
  ASSERT_TRUE(Run(SetTimeEn, {"time_en", "1"}).ok());
  EXPECT_TRUE(profiler_->TimeEnabled());
  EXPECT_EQ(log_.Texts().back(), " time_en: 1 ok!\n");
  // The first word is not checked; only the number of words and the switch count.
  ASSERT_TRUE(Run(SetTimeEn, {"pl en", "0"}).ok());
  EXPECT_FALSE(profiler_->TimeEnabled());
  // One word too few and one too many. Had the second been applied, its "1" would have turned
  // recording on, which the last check would notice.
  for (const auto& words :
       {std::vector<const char*>{"time_en"}, std::vector<const char*>{"time_en", "1", "2"}}) {
    const Status status = Run(SetTimeEn, words);
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), "usage: <time_en>  <0/1> ");
  }
  EXPECT_FALSE(profiler_->TimeEnabled());
}

TEST_F(TimeCmdTest, TimePrintSetsTheEpochAndTheFile) {
  qv_test::TempDir dir;
  const std::string file = dir.path() + "/t.txt";
  ASSERT_TRUE(Run(SetTimeEn, {"time_en", "1"}).ok());

  ASSERT_TRUE(Run(PrintTime, {"time_print", "1", "0"}).ok());
  EXPECT_EQ(log_.Texts().back(), " time_print:   ok!\n");
  // With epoch 0 every frame prints its own table.
  EXPECT_EQ(FramesOut(3), 3u);

  ASSERT_TRUE(Run(PrintTime, {"time_print", "1", "3", file.c_str(), "8"}).ok());
  // Epoch 3 prints on every third frame, so six frames give two tables.
  EXPECT_EQ(FramesOut(6), 2u);
  EXPECT_NE(qv_test::ReadFileText(file).find("TimeStamp with frame"), std::string::npos);

  // Off: no tables, and the count starts again with epoch 1.
  ASSERT_TRUE(Run(PrintTime, {"time_print", "1", "4"}).ok());
  // Two frames stay short of the epoch of 4, so nothing is printed and the count is left partway.
  EXPECT_EQ(FramesOut(2), 0u);
  ASSERT_TRUE(Run(PrintTime, {"time_print", "0", "5"}).ok());
  EXPECT_EQ(FramesOut(2), 0u);
  ASSERT_TRUE(Run(PrintTime, {"time_print", "1", "0"}).ok());
  // The very first frame prints, so neither the partial count nor the earlier epochs of 4 and 5
  // still have an effect.
  EXPECT_EQ(FramesOut(1), 1u);

  const Status status = Run(PrintTime, {"time_print", "1"});
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(),
            "usage: <time_print>  <0/1> <epoch> [full_path_log_file] [log_file_size]");
}

// The tracer has a fixed number of slots per process and every pool worker
// of an earlier test keeps one for good: the test thread signs in at load.
const int kDebugCmdTestTracerSignIn = QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "cmd_test");

// The result is checked here because a load-time initializer runs outside any test that could
// report the failure.
void SignInTestThread() { ASSERT_EQ(kDebugCmdTestTracerSignIn, 0); }

// Whether the utility thread tracer records: a signed-in thread's stamp is
// refused once its buffers are gone.
bool ThreadTracerRuns() {
  // Asking has a side effect: when tracing runs, the stamp stays in the buffer as an event named
  // "probe", which the report test looks for.
  return QVIVS_SDK_Utils_ThrTracer_Stamp("cat", "B", 1, 1, "probe", nullptr, nullptr) == 0;
}

class TracerCmdTest : public ::testing::Test {
 protected:
  void SetUp() override { SignInTestThread(); }
  // The set of tracing pipes outlives the fixture and is keyed by address, so both pipes are
  // removed before their addresses go away. The empty callbacks replace the recording one, and
  // switching off a pipe that is not on is allowed.
  void TearDown() override {
    Words off({"tracer_en", "0"});
    (void)SetTracerEn(&pipe_a_, off.argc(), off.argv(), [](bool) {});
    (void)SetTracerEn(&pipe_b_, off.argc(), off.argv(), [](bool) {});
  }

  // Runs tracer_en through `pipe`; the switches its operators received.
  Status Tracer(const int* pipe, std::vector<const char*> words) {
    Words line(std::move(words));
    // The callback stands for switching a pipe's operators; recording the pipe with the value
    // shows who was switched and in which order.
    return SetTracerEn(pipe, line.argc(), line.argv(),
                       [this, pipe](bool on) { switched_.emplace_back(pipe, on); });
  }

  // Only the addresses are used, as the identities of two pipes.
  int pipe_a_ = 0;
  int pipe_b_ = 0;
  std::vector<std::pair<const int*, bool>> switched_;
  qv_test::ScopedPipeLogConfig bare_{"PIPE", qv_test::BarePipePrefix(15)};
  qv_test::PipeLogCapture log_;
};

TEST_F(TracerCmdTest, OperatorsAreSwitchedOncePerPipe) {
  ASSERT_TRUE(Tracer(&pipe_a_, {"tracer_en", "1"}).ok());
  EXPECT_TRUE(ThreadTracerRuns());
  log_.Clear();
  // Repeating the command is acknowledged in the log but does not call the operators again, so one
  // entry remains. The first word is again not compared.
  ASSERT_TRUE(Tracer(&pipe_a_, {"tracer en", "1"}).ok());
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{" tracer_en: 1 ok!\n"});
  EXPECT_EQ(switched_, (std::vector<std::pair<const int*, bool>>{{&pipe_a_, true}}));

  // A nonzero number other than 1 also means on, so for a pipe already on nothing changes.
  ASSERT_TRUE(Tracer(&pipe_a_, {"tracer_en", "2"}).ok());
  EXPECT_EQ(switched_.size(), 1u);
  EXPECT_TRUE(ThreadTracerRuns());
}

TEST_F(TracerCmdTest, ThreadTracerStopsWithTheLastPipe) {
  ASSERT_TRUE(Tracer(&pipe_a_, {"tracer_en", "1"}).ok());
  ASSERT_TRUE(Tracer(&pipe_b_, {"tracer_en", "1"}).ok());
  ASSERT_TRUE(Tracer(&pipe_a_, {"tracer_en", "0"}).ok());
  // Pipe b is still in the set, so switching off a reaches a's operators but leaves the shared
  // tracer running.
  EXPECT_TRUE(ThreadTracerRuns());
  log_.Clear();
  ASSERT_TRUE(Tracer(&pipe_b_, {"tracer_en", "0"}).ok());
  EXPECT_FALSE(ThreadTracerRuns());
  // The shutdown line appears only for the last pipe and comes before the acknowledgement.
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" QVIVS_SDK_Utils_ThrTracer_DeInit\n",
                                                    " tracer_en: 0 ok!\n"}));
  EXPECT_EQ(switched_,
            (std::vector<std::pair<const int*, bool>>{
                {&pipe_a_, true}, {&pipe_b_, true}, {&pipe_a_, false}, {&pipe_b_, false}}));
  // Off again with nobody on stops the stopped tracer once more, harmlessly.
  ASSERT_TRUE(Tracer(&pipe_a_, {"tracer_en", "0"}).ok());
  EXPECT_FALSE(ThreadTracerRuns());
  // Pipe a was already off, so its operators are not called again and the count stays at the four
  // real changes.
  EXPECT_EQ(switched_.size(), 4u);
  // And it starts again.
  ASSERT_TRUE(Tracer(&pipe_b_, {"tracer_en", "1"}).ok());
  EXPECT_TRUE(ThreadTracerRuns());
}

TEST_F(TracerCmdTest, WrongWordCountsAreRefused) {
  for (const auto& words :
       {std::vector<const char*>{"tracer_en"}, std::vector<const char*>{"tracer_en", "1", "1"}}) {
    const Status status = Tracer(&pipe_a_, words);
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), "usage: <tracer_en>  <0/1> ");
  }
  // The word count is checked before the callback is used, so refused commands switch nothing.
  EXPECT_TRUE(switched_.empty());
  // The last entry has the right number of words but a null file name, which is refused with the
  // same usage.
  for (const auto& words :
       {std::vector<const char*>{"tracer_print"}, std::vector<const char*>{"tracer", "./a", "./b"},
        std::vector<const char*>{"tracer", nullptr}}) {
    Words line(words);
    const Status status = PrintTracer(line.argc(), line.argv());
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), "usage: <tracer_print> <full_path_log_file> ");
  }
}

TEST_F(TracerCmdTest, TracerPrintWritesTheReportFile) {
  qv_test::TempDir dir;
  const std::string file = dir.path() + "/trace.json";
  ASSERT_TRUE(Tracer(&pipe_a_, {"tracer_en", "1"}).ok());
  // Besides checking the tracer, this leaves the event the report must contain.
  ASSERT_TRUE(ThreadTracerRuns());
  Words line({"tracer_print", file.c_str()});
  ASSERT_TRUE(PrintTracer(line.argc(), line.argv()).ok());
  EXPECT_NE(qv_test::ReadFileText(file).find("probe"), std::string::npos);
  EXPECT_EQ(log_.Texts().back(), " tracer_print:   ok!\n");
}

// Two pipes switch at once: the set of tracing pipes is shared by them
// (ThreadSanitizer sees the race without its lock) and ends empty.
TEST_F(TracerCmdTest, PipesSwitchConcurrently) {
  std::atomic<int> switches{0};
  auto toggle = [&switches](const int* pipe) {
    // Each switch on allocates every signed-in thread's sample buffer: a
    // few rounds keep the two threads overlapping without the cost.
    for (int i = 0; i < 12; ++i) {
      // Even rounds switch on and odd ones off, so the twelfth round, i = 11, leaves the pipe off.
      Words line({"tracer_en", i % 2 == 0 ? "1" : "0"});
      // A fatal assertion returns only from this lambda, ending that thread's loop; the total
      // below would then fall short.
      ASSERT_TRUE(SetTracerEn(pipe, line.argc(), line.argv(), [&switches](bool) {
                    switches.fetch_add(1);
                  }).ok());
    }
  };
  std::thread a(toggle, &pipe_a_);
  std::thread b(toggle, &pipe_b_);
  a.join();
  b.join();
  // Each pipe changes its own state in every round, so each of the 2 * 12 commands reaches the
  // callback.
  EXPECT_EQ(switches.load(), 24);
  EXPECT_FALSE(ThreadTracerRuns());
}

// A payload put as the facade puts it, so the accounting counts it.
std::unique_ptr<packet_internal::Holder<OperatorIO>> PutFrame(FrameAccounting* accounting,
                                                              int32_t camera_id) {
  // The holder takes over the raw pointer, and the camera id is set before the frame is counted
  // because counts are kept per camera. Destroying the returned holder is what counts the release.
  OperatorIO* io = new OperatorIO;
  io->camera_id = camera_id;
  auto holder = std::make_unique<packet_internal::Holder<OperatorIO>>(io);
  holder->SetReleaseCallback(accounting->ReleaseCallback());
  accounting->AttachFrameRef(io);
  return holder;
}

TEST(FrameCntTest, TableOfAllCamerasThenEachCamera) {
  // Mask 8 lets only debug records through, the kind the table is logged as.
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(8));
  qv_test::PipeLogCapture log;
  qv_test::TempDir dir;
  const std::string file = dir.path() + "/cnt.txt";
  std::shared_ptr<FrameAccounting> accounting = FrameAccounting::Create();
  Words empty({"frame_cnt"});
  ASSERT_TRUE(PrintFrameCnt(*accounting, empty.argc(), empty.argv()).ok());
  ASSERT_EQ(log.Texts().size(), 1u);
  // With no frames yet there is just the total row, without any camera rows.
  EXPECT_EQ(qvpipe_test::TableLines(log.Texts()[0]),
            (std::vector<std::vector<std::string>>{
                {"Camera Recv-Release Info"}, {"CameraId", "Recv", "Release"}, {"All", "0", "0"}}));

  // Kept alive so the frame counts as received but not released. Declared after the accounting, it
  // is destroyed before it.
  auto held = PutFrame(accounting.get(), 12);
  // The holder is destroyed at once, giving camera 3 its single release.
  PutFrame(accounting.get(), 3).reset();
  auto also_held = PutFrame(accounting.get(), 3);
  log.Clear();
  Words to_file({"frame_cnt", file.c_str(), "4"});
  ASSERT_TRUE(PrintFrameCnt(*accounting, to_file.argc(), to_file.argv()).ok());
  // The totals are 1 + 2 received and 0 + 1 released. Cameras are ordered by number: as text, "12"
  // would come before "3".
  const std::vector<std::vector<std::string>> rows = {{"Camera Recv-Release Info"},
                                                      {"CameraId", "Recv", "Release"},
                                                      {"All", "3", "1"},
                                                      {"3", "2", "1"},
                                                      {"12", "1", "0"}};
  ASSERT_EQ(log.Texts().size(), 1u);
  EXPECT_EQ(qvpipe_test::TableLines(log.Texts()[0]), rows);
  EXPECT_EQ(qvpipe_test::TableLines(qv_test::ReadFileText(file)), rows);
}

TEST(FrameCntTest, TableIsADebugRecord) {
  // Without the debug bit the table is dropped, yet the command still answers OK.
  qv_test::ScopedPipeLogConfig errors_only("PIPE", qv_test::BarePipePrefix(1));
  qv_test::PipeLogCapture log;
  std::shared_ptr<FrameAccounting> accounting = FrameAccounting::Create();
  Words line({"frame_cnt"});
  ASSERT_TRUE(PrintFrameCnt(*accounting, line.argc(), line.argv()).ok());
  EXPECT_TRUE(log.Texts().empty());
}

}  // namespace qvpipe_debug_cmds_test
}  // namespace qvpipe
