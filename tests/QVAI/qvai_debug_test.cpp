// The framework console over a real handle: what each command line hands to
// the utility SDK's command map and to the pipe's console (recorded by
// wrappers around both), the framework's own words, the operators' console
// registration and the printing of retrieved outputs.
#include "qvai_debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "handle_fixture.h"
#include "log/qvpipe_log.h"
#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qv_test/temp_dir.h"
#include "qvai.h"
#include "qvai_alg_out.h"
#include "qvai_alg_printers.h"
#include "qvai_object.h"
#include "qvai_result.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_debug_cmd.h"
#include "records/qvpipe_comm_debug_reg.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

namespace qvai {
namespace {

using qvai_test::Ops;
using qvai_test::PipelinesFile;
using qvai_test::TheScript;
using ConsoleLine = std::vector<std::string>;

// What reached each console, and how the SDK's spy answers.
struct ConsoleSpy {
  // Held by the spies while they record and by Reset. The tests read the vectors without it, once
  // the console call has returned.
  std::mutex mutex;
  std::vector<ConsoleLine> sdk;
  std::vector<ConsoleLine> pipe;
  // Grows in step with pipe: entry i is the mask at the moment line i of pipe arrived.
  std::vector<int32_t> pipe_masks;     // the default log mask while the pipe ran
  bool sdk_through = false;            // run the real command map
  bool pipe_through = false;           // run the real pipe console
  // An entry here wins over sdk_through: the scripted word is answered without running the real
  // map.
  std::map<std::string, int> sdk_ret;  // by word; absent: 0
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    sdk.clear();
    pipe.clear();
    pipe_masks.clear();
    sdk_through = false;
    pipe_through = false;
    sdk_ret.clear();
  }
};
// The spies are free functions with no context argument, so what they record has to live at
// namespace scope.
ConsoleSpy g_spy;

// Copies the words, so a recording outlives the caller's buffers. A null word is written as
// "<null>", since building a std::string from a null pointer is undefined.
ConsoleLine LineOf(int argc, char** argv) {
  ConsoleLine line;
  for (int i = 0; i < argc; ++i) line.emplace_back(argv[i] != nullptr ? argv[i] : "<null>");
  return line;
}

// Records the line, then answers in this order: the scripted result for the first word, the real
// command map if sdk_through is set, else 0. The first word must not be null, because it is the
// lookup key.
int SpySdk(int argc, char** argv) {
  bool through = false;
  int ret = 0;
  {
    std::lock_guard<std::mutex> lock(g_spy.mutex);
    g_spy.sdk.push_back(LineOf(argc, argv));
    through = g_spy.sdk_through;
    const auto scripted = g_spy.sdk_ret.find(argv[0]);
    if (scripted != g_spy.sdk_ret.end()) return scripted->second;
  }
  // Runs outside the lock. The mutex is not recursive, so a command that came back into a spy
  // would otherwise deadlock.
  if (through) ret = QVIVS_SDK_DebugRt(argc, argv);
  return ret;
}

qvpipe::Status SpyPipe(qvpipe::QvPipe& pipe, int argc, char** argv) {
  bool through = false;
  {
    std::lock_guard<std::mutex> lock(g_spy.mutex);
    g_spy.pipe.push_back(LineOf(argc, argv));
    // Sampled before the pipe acts on the line, so a forwarded loglevel shows the mask it arrived
    // under, not the one it sets.
    g_spy.pipe_masks.push_back(qvpipe::GetLogLevel());
    through = g_spy.pipe_through;
  }
  // With pipe_through off the pipe sees nothing and the line counts as a success.
  return through ? pipe.Debug(argc, argv) : qvpipe::OkStatus();
}

// An argument vector that owns its words.
class ConsoleWords {
 public:
  // The pointers are taken after the copy is complete. words_ must not change afterwards, or they
  // would dangle. An empty word is fine too: &word[0] is then its terminator.
  explicit ConsoleWords(const ConsoleLine& words) : words_(words) {
    for (std::string& word : words_) pointers_.push_back(&word[0]);
    // Closes the vector as main's argv is closed. argc() counts words_, so this null is not part
    // of the count.
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  ConsoleLine words_;
  std::vector<char*> pointers_;
};

// Differs from 11, the mask the framework switches to, so a missing restore shows up in the
// checks.
constexpr int32_t kEntryMask = 0x1f;

// Gives each test a freshly created handle whose two consoles are the spies, with the log mask at
// kEntryMask and empty recordings.
class ConsoleTest : public qvai_test::QvaiTest {
 protected:
  void SetUp() override {
    QvaiTest::SetUp();
    // The mask is process-wide, so the value found here is put back in TearDown.
    saved_mask_ = qvpipe::GetLogLevel();
    TheScript().Reset();
    Ops().Reset();
    g_spy.Reset();
    RegisterSolutionModules(&qvai_test::TestSolutions);
    // Installed before the handle exists, so lines sent during creation meet the spies as well.
    // The second Reset below drops them.
    SetDebugConsolesForTest(&SpyPipe, &SpySdk);
    qvai_create_tag create{};
    create.pipeline_file = file_.path().c_str();
    ASSERT_EQ(QVAI_Create(&table_, &create), 0) << log().AllText();
    // Set after creation, so that whatever QVAI_Create does to the mask cannot change the value
    // the tests compare with.
    qvpipe::SetLogLevel(kEntryMask);
    g_spy.Reset();
    log().Clear();
  }
  void TearDown() override {
    SetDebugConsolesForTest(nullptr, nullptr);
    // Null when creation failed or when a test destroyed the handle itself and cleared the
    // pointer; this keeps a handle from being destroyed twice.
    if (table_ != nullptr) {
      EXPECT_EQ(QVAI_Destroy(table_), 0);
    }
    RegisterSolutionModules(nullptr);
    qvpipe::SetLogLevel(saved_mask_);
    TheScript().Reset();
    Ops().Reset();
    QvaiTest::TearDown();
  }
  QVAI& object() { return *QvaiOfTable(table_); }
  // Goes through the handle's public table, so the result is the plain integer an application
  // gets. The words live until the call has returned.
  int Run(const ConsoleLine& line) {
    ConsoleWords words(line);
    return table_->Debug(table_, words.argc(), words.argv());
  }
  // A file that cannot be opened reads as an empty string, so a missing report fails the caller's
  // text check instead of stopping the test.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  PipelinesFile file_;
  qvai_interface_tag* table_ = nullptr;
  int32_t saved_mask_ = 0;
};

// 0x1f is written in decimal, so the expected line is "loglevel 31".
const ConsoleLine kRestore = {"loglevel", std::to_string(kEntryMask)};
// The framework wraps its SDK commands in this line and kRestore, so a forwarded "mem" is recorded
// as three lines: loglevel 11, mem, loglevel 31.
const ConsoleLine kUtilsMask = {"loglevel", "11"};

TEST_F(ConsoleTest, EachLineReachesTheConsolesItNames) {
  struct Case {
    ConsoleLine line;
    int want;
    std::vector<ConsoleLine> sdk;
    std::vector<ConsoleLine> pipe;
  };
  // Each row holds the typed words, the returned status, then the lines expected at the SDK and at
  // the pipe. Rows with -3 expect both lists empty: a refused line is not forwarded in part. "pl
  // time" fills in the interval 100, while "pl time_inval 7 f" becomes "time_print 1 7 f". For "pl
  // data" and "tracer en" the first two words reach the pipe joined by a space as one word, with
  // the rest following separately.
  const Case cases[] = {
      {{"utils"}, -3, {}, {}},
      {{"utils", "mem"}, 0, {kUtilsMask, {"mem"}, kRestore}, {}},
      {{"loglevel"}, -3, {}, {}},
      {{"loglevel", "15"}, 0, {{"loglevel", "15"}}, {{"loglevel", "15"}}},
      {{"loglevel", "fw", "15"}, 0, {{"loglevel", "15"}}, {{"loglevel", "15"}}},
      {{"loglevel", "fw", "x"}, 0, {}, {{"loglevel", "x"}}},
      {{"loglevel", "fw"}, -3, {}, {}},
      {{"loglevel", "alg"}, -3, {}, {}},
      {{"loglevel", "alg", "5"}, 0, {}, {}},
      {{"loglevel", "x", "y", "z"}, 0, {}, {}},
      {{"pl"}, -3, {}, {}},
      {{"pl", "time"}, 0, {}, {{"time_print", "1", "100"}}},
      {{"pl", "time", "f"}, 0, {}, {{"time_print", "1", "100", "f"}}},
      {{"pl", "time_inval", "7"}, 0, {}, {{"time_print", "1", "7"}}},
      {{"pl", "time_inval", "7", "f"}, 0, {}, {{"time_print", "1", "7", "f"}}},
      {{"pl", "time_inval"}, -3, {}, {}},
      {{"pl", "data", "f"}, 0, {}, {{"pl data", "f"}}},
      {{"alg", "1"}, -3, {}, {}},
      {{"alg", "1", "10"}, 0, {}, {{"profiler_en", "all", "1", "10", "1"}}},
      {{"alg", "1", "10", "f"}, 0, {}, {{"profiler_en", "all", "1", "10", "1", "f"}}},
      {{"tracer", "en", "1"}, 0, {}, {{"tracer en", "1"}}},
      {{"tracer", "x"}, 0, {}, {{"tracer", "x"}}},
      {{"tracer"}, 0, {}, {{"help"}}},
      {{"tracer", "en", "1", "2"}, 0, {}, {{"help"}}},
      {{"all"},
       0,
       {kUtilsMask, {"sys"}, {"thread"}, {"que"}, {"mutex"}, {"mem"}, kRestore},
       {{"all"}}},
      {{"help"}, 0, {kUtilsMask, {"help"}, kRestore}, {{"help"}}},
      {{"thread"}, 0, {kUtilsMask, {"thread"}, kRestore}, {{"thread"}}},
      {{"result"}, 0, {}, {{"result"}}},
      {{"h109_nobody_knows"}, 0, {kUtilsMask, {"h109_nobody_knows"}, kRestore}, {}},
  };
  for (const Case& c : cases) {
    // Names the failing row by its first word and its word count, for example "pl / 3".
    SCOPED_TRACE(c.line.empty() ? "" : c.line[0] + " / " + std::to_string(c.line.size()));
    g_spy.Reset();
    EXPECT_EQ(Run(c.line), c.want);
    EXPECT_EQ(g_spy.sdk, c.sdk);
    EXPECT_EQ(g_spy.pipe, c.pipe);
    // The mask has to be back after refused lines as well as forwarded ones. The loglevel rows do
    // not move it either, because the spies record those lines without running them.
    EXPECT_EQ(qvpipe::GetLogLevel(), kEntryMask);
  }
}

TEST_F(ConsoleTest, AWordNeitherConsoleKnowsEndsInBothHelps) {
  // Both real consoles run here. The spy's default answer of 0 would count as the SDK knowing the
  // word, and the pipe's help would not be reached.
  g_spy.sdk_through = true;
  g_spy.pipe_through = true;
  EXPECT_EQ(Run({"h109_nobody_knows"}), 0);
  EXPECT_EQ(g_spy.sdk, (std::vector<ConsoleLine>{kUtilsMask, {"h109_nobody_knows"}, kRestore}));
  EXPECT_EQ(g_spy.pipe, (std::vector<ConsoleLine>{{"help"}}));
  // The pipe's help's status is the line's.
  g_spy.Reset();
  // Reset also cleared both through flags, so this entry supplies the SDK's refusal and the pipe
  // spy answers OK. The line returns 0 although the SDK said -1.
  g_spy.sdk_ret["h109_nobody_knows"] = -1;
  EXPECT_EQ(Run({"h109_nobody_knows", "x"}), 0);
  EXPECT_EQ(g_spy.pipe, (std::vector<ConsoleLine>{{"help"}}));
}

TEST_F(ConsoleTest, ForwardsRunAtMaskElevenAndLoglevelForwardsKeepTheMask) {
  Run({"pl", "data"});
  Run({"loglevel", "15"});
  Run({"loglevel", "fw", "15"});
  Run({"help"});
  // One entry per line above, in order: "pl data" and "help" run at 11, while the two loglevel
  // lines run at the caller's mask. Lowering the mask around a loglevel line and restoring it
  // afterwards would undo the change the user asked for.
  EXPECT_EQ(g_spy.pipe_masks, (std::vector<int32_t>{11, kEntryMask, kEntryMask, 11}));
  EXPECT_EQ(qvpipe::GetLogLevel(), kEntryMask);
}

TEST_F(ConsoleTest, AlgLoglevelSetsOnlyThatModule) {
  // Module levels are kept outside the handle and outlive it, so the old value is read first and
  // written back at the end.
  const int before = AlgBaseFunc_GetLogLevel("RIR_UZ");
  EXPECT_EQ(Run({"loglevel", "alg", "RIR_UZ", "5"}), 0);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("RIR_UZ"), 5);
  // The line is handled entirely in the framework, so neither console hears of it.
  EXPECT_TRUE(g_spy.sdk.empty());
  EXPECT_TRUE(g_spy.pipe.empty());
  AlgBaseFunc_SetLogLevel("RIR_UZ", before);
}

TEST_F(ConsoleTest, UsageErrorsAreLoggedWithTheirTexts) {
  struct Case {
    ConsoleLine line;
    const char* text;
  };
  const Case cases[] = {
      {{"utils"}, " argc[1] must be >= 2, use <utils xxx...>"},
      {{"loglevel"}, " argc[1] must be >= 2, use <loglevel xxx xxx> or <loglevel xxx>"},
      {{"loglevel", "fw"},
       " debug param error, need add number of loglevel,such as <loglevel fw 15>"},
      {{"pl", "time_inval"}, " argc[2] must be >= 3, use <pl time_inval epoch [file]>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log().Clear();
    EXPECT_EQ(Run(c.line), -3);
    // The log puts one more space before the message, which already starts with one, and ends it
    // with a newline.
    EXPECT_TRUE(Logged(std::string(" ") + c.text + "\n")) << log().AllText();
  }
  // Usage errors that are only returned.
  ConsoleWords pl({"pl"});
  // Called directly because the table's Debug returns just the integer; the message is visible in
  // the Status alone.
  const qvpipe::Status status = QvaiDebug(object(), pl.argc(), pl.argv());
  EXPECT_EQ(status.message(), " argc[1] must be >= 2, use <pl data or pl time ..>");
  ConsoleWords alg({"alg", "1"});
  EXPECT_EQ(QvaiDebug(object(), alg.argc(), alg.argv()).message(),
            " argc[2] must be >= 3, use <alg 0/1 nframe ..>");
  log().Clear();
  // Too many words for tracer is a usage message, not an error status: the table of lines above
  // expects 0 and the pipe's help for the same word count.
  Run({"tracer", "a", "b", "c"});
  EXPECT_TRUE(Logged(" cmd format error, use <tracer en 0/1> or <tracer log_name>\n"))
      << log().AllText();
}

TEST_F(ConsoleTest, BadArgumentCountsAndNullWordsReachNoConsole) {
  // One word over the limit of 32.
  std::vector<std::string> many(33, "help");
  ConsoleWords words(many);
  EXPECT_EQ(table_->Debug(table_, 33, words.argv()), -3);
  EXPECT_TRUE(Logged("  invalid argc:33,should be [0,32], please check it!\n")) << log().AllText();
  EXPECT_EQ(table_->Debug(table_, 0, words.argv()), -3);
  EXPECT_EQ(table_->Debug(table_, -1, words.argv()), -3);
  EXPECT_EQ(table_->Debug(table_, 1, nullptr), -3);
  char pl[] = "pl";
  char time_inval[] = "time_inval";
  // The null at index 2 lies inside the count of 3 passed below, so it is refused. The one at
  // index 3 is merely the terminator.
  char* with_null[] = {pl, time_inval, nullptr, nullptr};
  EXPECT_EQ(table_->Debug(table_, 3, with_null), -3);
  EXPECT_TRUE(Logged("  argv[2] is null, please check it!\n")) << log().AllText();
  // The first word selects the command, so a null there must be caught before any comparison with
  // it.
  char* first_null[] = {nullptr, pl};
  EXPECT_EQ(table_->Debug(table_, 2, first_null), -3);
  EXPECT_TRUE(g_spy.sdk.empty());
  EXPECT_TRUE(g_spy.pipe.empty());
  // Refused calls must also give back their count of running API calls, or the handle would look
  // busy for good.
  EXPECT_EQ(object().api_running_cnt.load(), 0);
}

TEST_F(ConsoleTest, UtilsAllRunsTheFixedListAndAFailureReportsItsResult) {
  EXPECT_EQ(Run({"utils", "all", "x", "y"}), 0);
  // "all" is replaced by the five fixed options in this order, and the extra words are repeated
  // after each. The mask is lowered and restored once around the whole list, not per option.
  EXPECT_EQ(g_spy.sdk, (std::vector<ConsoleLine>{kUtilsMask,
                                                 {"sys", "x", "y"},
                                                 {"thread", "x", "y"},
                                                 {"que", "x", "y"},
                                                 {"mutex", "x", "y"},
                                                 {"mem", "x", "y"},
                                                 kRestore}));
  // The extra words are logged run together, so "x" and "y" appear as "xy".
  EXPECT_TRUE(Logged(" utils debug option: mutex   xy\n")) << log().AllText();

  g_spy.Reset();
  // "que" is third in the list, so "mutex" and "mem" must not run, yet the restoring line still
  // has to follow.
  g_spy.sdk_ret["que"] = 5;
  ConsoleWords all({"all", "x"});
  const qvpipe::Status failed = PrintAllDebugUtlOption(all.argc(), all.argv());
  // The SDK's own number does not become the status code. It survives in the message, and the code
  // is -3 whatever the SDK returned.
  EXPECT_EQ(failed.code(), -3);
  EXPECT_EQ(failed.message(), "ret 5");
  EXPECT_EQ(g_spy.sdk, (std::vector<ConsoleLine>{
                           kUtilsMask, {"sys", "x"}, {"thread", "x"}, {"que", "x"}, kRestore}));

  g_spy.Reset();
  // A single option takes the same path as the list: the failure is reported as -3 after the mask
  // has been restored.
  g_spy.sdk_ret["mem"] = -1;
  EXPECT_EQ(Run({"utils", "mem"}), -3);
  EXPECT_EQ(g_spy.sdk, (std::vector<ConsoleLine>{kUtilsMask, {"mem"}, kRestore}));

  // The mask change itself failing stops at once.
  g_spy.Reset();
  g_spy.sdk_ret["loglevel"] = 2;
  ConsoleWords mem({"mem"});
  EXPECT_EQ(PrintAllDebugUtlOption(mem.argc(), mem.argv()).message(), "ret 2");
  // No kRestore here, since the mask was not changed and there is nothing to put back.
  EXPECT_EQ(g_spy.sdk, (std::vector<ConsoleLine>{kUtilsMask}));
  EXPECT_EQ(PrintAllDebugUtlOption(0, mem.argv()).message(), "debug argc is0 invalid");
}

TEST_F(ConsoleTest, VersionPrintsTheBuildThenForwards) {
  qv_test::TempDir dir;
  const std::string path = dir.path() + "/version.txt";
  EXPECT_EQ(Run({"version", path}), 0);
  // The same path goes on to the pipe. The spy writes nothing, so the text read below is the
  // framework's own part.
  EXPECT_EQ(g_spy.pipe, (std::vector<ConsoleLine>{{"version", path}}));
  const std::string text = ReadFile(path);
  // A pattern, because date, time and the last part of the version differ between builds. The day
  // may begin with a space, as in "Jan  1 2024", hence the class [ 0-9].
  const std::regex want(
      "qvai Compiled @[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
      "version: 1\\.0\\.0\\.[0-9a-f]{40}\n");
  EXPECT_TRUE(std::regex_search(text, want)) << text;
}

TEST_F(ConsoleTest, PerfRepWritesTheMemoryReportThenForwardsEvenAfterAFailure) {
  qv_test::TempDir dir;
  // Not created by the test, so finding Alg_mem.json in it also shows that the command makes the
  // directory.
  const std::string report_dir = dir.path() + "/report";
  EXPECT_EQ(Run({"perf_rep", report_dir}), 0);
  EXPECT_NE(ReadFile(report_dir + "/Alg_mem.json").find("\"pstContainerObj\":\"alpha\""),
            std::string::npos);
  EXPECT_EQ(g_spy.pipe, (std::vector<ConsoleLine>{{"perf_rep", report_dir}}));

  g_spy.Reset();
  // The parent is a regular file, so no directory can be made below it and the report has to fail.
  // The line is forwarded even so, and its status is the pipe's 0.
  const std::string blocked = dir.Write("file", "x") + "/sub";
  EXPECT_EQ(Run({"perf_rep", blocked}), 0);
  EXPECT_EQ(g_spy.pipe, (std::vector<ConsoleLine>{{"perf_rep", blocked}}));
}

TEST_F(ConsoleTest, ResultPrintsItsEightCounters) {
  QVAI& handle = object();
  // Six different values, so two counters printed in each other's place would be noticed. The two
  // container sizes stay 0 because no frame has run.
  handle.result_from_pipe = 3;
  handle.result_to_app = 4;
  handle.release_from_app = 5;
  handle.callback_to_app = 6;
  handle.result_from_pipe_skip = 7;
  handle.result_release_invalid = 8;
  qv_test::TempDir dir;
  const std::string path = dir.path() + "/result.txt";
  // "result" is registered with the pipe, so the printing happens only when the pipe's real
  // console runs the line.
  g_spy.pipe_through = true;
  EXPECT_EQ(Run({"result", path}), 0);
  EXPECT_NE(ReadFile(path).find("result_que: 0\nresult_packet_map: 0\nresult_from_pipe: 3\n"
                                "result_to_app: 4\nrelease_from_app: 5\ncallback_to_app: 6\n"
                                "result_from_pipe_skip: 7\nresult_release_invalid: 8\n"),
            std::string::npos)
      << ReadFile(path);
  // No result was really handed over or released, so these invented counts are cleared before
  // TearDown destroys the handle.
  handle.result_from_pipe = 0;
  handle.result_to_app = 0;
  handle.release_from_app = 0;
}

TEST_F(ConsoleTest, CreationRegistersTheFrameworkWords) {
  for (const char* word : {"alg_out", "alg_version", "result", "fault_alg_version"}) {
    EXPECT_TRUE(object().pipe->IsDebugCmdRegistered(word)) << word;
  }
  // The help listing carries the texts as registered.
  g_spy.pipe_through = true;
  // The real pipe writes its help to the log, so the listing is checked there. Layout and line
  // breaks are compared as well as the words.
  EXPECT_EQ(Run({"help"}), 0);
  const std::string all = log().AllText();
  for (const char* help :
       {"\n  alg_out:          print alg output;\n                    usage: <alg_out> "
        "[output_name ...] <0/1> [full_path_log_file]\n                    \"output_name\":if "
        "\"output_name\" is all,means print all alg output;if not, means print output, "
        "\"output_name\" must in file \"graph.proto\"\n                    example: alg_out all 1 "
        "./all.txt\n  ",
        "\n  alg_version:      print alg version;\n                    usage: <alg_version> "
        "<op_name> [full_path_log_file]\n                    example: alg_version all "
        "./log.txt\n  ",
        "\n  result:      print ai result;\n                    usage: <result> "
        "[full_path_log_file]\n                    example: result ./log.txt\n  "}) {
    EXPECT_NE(all.find(help), std::string::npos) << help << "\n---\n" << all;
  }
  // A second registration fails in the pipe.
  const qvpipe::Status again = RegisterDebugCmds(object());
  // The words are still registered from QVAI_Create, and the message names the one that was
  // refused.
  EXPECT_EQ(again.code(), -6);
  EXPECT_EQ(again.message(), "register alg_out failed!");
}

// Node command 1 to every node, and the printer registration to the
// business operator; neither can fail the creation.
TEST_F(ConsoleTest, TheNodesAndTheBusinessOperatorGetTheirPrinterFunctions) {
  // A raw copy of the record, so that its byte layout can be checked: the size in bytes 0 to 3,
  // the function pointer from byte 8, zeros elsewhere up to 64.
  std::vector<uint8_t> seen;
  TheScript().on_business_info = [&seen](int type, void* record) {
    if (type != kBusinessInfoAlgOutReg) return qvpipe::OkStatus();
    const auto* bytes = static_cast<const uint8_t*>(record);
    seen.assign(bytes, bytes + 64);
    // The operator reports a failure on purpose. SetAlgOutRegFunc must still return OK and leave
    // just a log entry.
    return qvpipe::Status(qvpipe::StatusCode::kInternal, "scripted");
  };
  log().Clear();
  EXPECT_TRUE(SetAlgOutRegFunc(object()).ok());
  EXPECT_TRUE(Logged(" ctrl.op_name: op_a cmd: 1\n")) << log().AllText();
  EXPECT_NE(log().AllText().find("scripted"), std::string::npos) << log().AllText();
  ASSERT_EQ(seen.size(), 64u);
  uint32_t size = 0;
  // The fields are copied out with memcpy because a byte buffer gives no promise of alignment for
  // wider types.
  std::memcpy(&size, seen.data(), 4);
  EXPECT_EQ(size, 64u);
  AlgOutRegFn reg = nullptr;
  std::memcpy(&reg, seen.data() + 8, sizeof(reg));
  EXPECT_EQ(reg, &AlgOutRegFunc);
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(seen[i], 0) << i;
  // With 8-byte pointers this covers bytes 16 to 63.
  for (size_t i = 8 + sizeof(reg); i < 64; ++i) EXPECT_EQ(seen[i], 0) << i;
}

// A module whose operators register a console word of their own with the
// function the framework hands them.
std::atomic<int> g_word_runs{0};
// When not zero, the module returns this value for an unregistration and leaves unreg_func
// uncalled.
std::atomic<int> g_unreg_ret{0};
int RunOperatorWord(int, char**) {
  ++g_word_runs;
  return 0;
}
int32_t RegModuleInit() { return 0; }
// The handle owns a heap int that carries no meaning; RegModuleDestroy deletes it.
int32_t RegModuleCreate(void** handle, void*) {
  *handle = new int(0);
  return 0;
}
// The cast comes before the command is known, which is harmless because the record is read in the
// two debug commands alone. Other commands succeed without touching the parameter.
int32_t RegModuleControl(void*, int32_t command, void* parameter) {
  auto* record = static_cast<qvpipe_comm_debug_reg_tag*>(parameter);
  if (command == QVPIPE_CMD_COMM_DEBUG_REG) {
    if (record->size != sizeof(*record)) return -1;
    // A local, so its address is good only while reg_func runs.
    qvivs_sdk_debug_cmd_s cmd{};
    std::snprintf(cmd.name, sizeof(cmd.name), "h109_op_word");
    cmd.func = &RunOperatorWord;
    return record->reg_func(&cmd);
  }
  if (command == QVPIPE_CMD_COMM_DEBUG_UNREG) {
    if (g_unreg_ret.load() != 0) return g_unreg_ret.load();
    return record->unreg_func("h109_op_word");
  }
  return 0;
}
int32_t RegModuleProcess(void*, void*, void*) { return 0; }
int32_t RegModuleDestroy(void* handle) {
  delete static_cast<int*>(handle);
  return 0;
}
// One solution, "alpha", with one module. The table starts zeroed, so entries not set here stay
// null, and RegModuleInit serves as deinit as well because it does nothing.
SolutionModules RegSolutions() {
  qvpipe::OperatorFunc table{};
  table.init = RegModuleInit;
  table.create = RegModuleCreate;
  table.control = RegModuleControl;
  table.process = RegModuleProcess;
  table.destroy = RegModuleDestroy;
  table.deinit = RegModuleInit;
  return {{"alpha", {{"t_op", table}}}};
}

TEST_F(ConsoleTest, AnOperatorRegistersAWordThatTheConsoleThenRuns) {
  // The fixture's handle was created with other modules, so it is replaced by one created after
  // the new registration.
  ASSERT_EQ(QVAI_Destroy(table_), 0);
  table_ = nullptr;
  RegisterSolutionModules(&RegSolutions);
  TheScript().actives = {qvai_test::Active("op_a")};
  qvai_create_tag create{};
  create.pipeline_file = file_.path().c_str();
  log().Clear();
  ASSERT_EQ(QVAI_Create(&table_, &create), 0) << log().AllText();
  EXPECT_TRUE(Logged(" debug cmd reg func op_name: op_a\n")) << log().AllText();
  g_spy.Reset();
  // The word lives in the SDK's real map, so the spy has to pass the line on for RunOperatorWord
  // to be reached.
  g_spy.sdk_through = true;
  g_word_runs = 0;
  EXPECT_EQ(Run({"h109_op_word"}), 0);
  EXPECT_EQ(g_word_runs.load(), 1);
  // The SDK accepted the word, so the fallback to the pipe's help must not happen.
  EXPECT_TRUE(g_spy.pipe.empty());

  // Before destruction the word goes again; a failing unregistration is
  // only a warning.
  log().Clear();
  EXPECT_TRUE(PreDestroy(object(), "op_a").ok());
  EXPECT_TRUE(Logged(" debug cmd unreg func op_name: op_a\n")) << log().AllText();
  g_spy.Reset();
  g_spy.sdk_through = true;
  EXPECT_EQ(Run({"h109_op_word"}), 0);
  // The count stays at 1: the word is unknown again and the line ends in the pipe's help.
  EXPECT_EQ(g_word_runs.load(), 1);
  EXPECT_EQ(g_spy.pipe, (std::vector<ConsoleLine>{{"help"}}));
  g_unreg_ret = -1;
  log().Clear();
  EXPECT_TRUE(PreDestroy(object(), "op_a").ok());
  // The framework's own (bare) record of the failed status.
  bool warned = false;
  for (const std::string& text : log().Texts()) {
    // rfind with position 0 tests whether the text begins with a space, without searching further
    // in.
    warned |= text.rfind(" ", 0) == 0 && text.find("ret:-1") != std::string::npos;
  }
  EXPECT_TRUE(warned) << log().AllText();
  // The value lives at namespace scope and would make later unregistrations fail too, including
  // any during TearDown.
  g_unreg_ret = 0;
}

// Teardown prints the result statistics before and after the pipe's flush.
TEST_F(ConsoleTest, TeardownPrintsTheResultStatisticsTwice) {
  log().Clear();
  ASSERT_EQ(QVAI_Destroy(table_), 0);
  table_ = nullptr;
  int printed = 0;
  for (const std::string& text : log().Texts()) {
    // Counts log texts, not occurrences, so the two printings have to arrive as separate records.
    printed += text.find("\nresult_que: 0\nresult_packet_map: 0\n") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(printed, 2) << log().AllText();
}

// Random lines: every one gives a status, none reads past its words.
TEST_F(ConsoleTest, RandomLinesGiveStatuses) {
  // A new seed for each run; the trace prints it with a failure, so the same lines can be
  // generated again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Mixes commands, sub-words and arguments so that partly valid lines come up often. The long
  // number does not fit in 64 bits, and the empty string is a word of length zero.
  const char* const pool[] = {"utils",
                              "loglevel",
                              "perf_rep",
                              "version",
                              "pl",
                              "alg",
                              "tracer",
                              "alg_out",
                              "alg_version",
                              "result",
                              "all",
                              "help",
                              "thread",
                              "fw",
                              "time",
                              "time_inval",
                              "en",
                              "data",
                              "0",
                              "1",
                              "15",
                              "99999999999999999999",
                              "-7",
                              "x",
                              "",
                              "mem"};
  qv_test::TempDir dir;
  // Reports without a directory land in the working directory.
  qv_test::ScopedWorkingDir in_dir(dir.path());
  for (int round = 0; round < 300; ++round) {
    // 0 to 40 words, so both refused ranges, 0 and above 32, come up beside the accepted counts.
    const int argc = static_cast<int>(random() % 41);
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
      words.emplace_back(pool[random() % (sizeof(pool) / sizeof(*pool))]);
    // No file lands outside the test's directory.
    for (std::string& word : words) {
      if (word == "x") word = dir.path() + "/x";
    }
    std::vector<char*> argv;
    // About one word in nine is null. The pointers are taken after the words have their final
    // text, since assigning a longer path could move a string's buffer.
    for (std::string& word : words) argv.push_back(random() % 9 == 0 ? nullptr : &word[0]);
    argv.push_back(nullptr);
    const int ret = table_->Debug(table_, argc, argv.data());
    // A status is 0 or a negative code down to -16, so a positive value would mean that a
    // console's raw result leaked out.
    EXPECT_LE(ret, 0);
    EXPECT_GE(ret, -16);
  }
  EXPECT_EQ(qvpipe::GetLogLevel(), kEntryMask);
}

}  // namespace
}  // namespace qvai
