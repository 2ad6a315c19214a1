/*
 * Tests DebugConsole by itself, without a pipe: registering and removing words, dispatching a
 * command line, the help listing, the "all" run and the locking. Handlers here either record the
 * words they were given or append a line to a report file, and the tests compare statuses, log
 * records and file contents with exact texts. A second fixture registers the built-in commands of
 * a pipe with recording handlers and checks their order, help texts and aliases. The console
 * borrows a mutex that the fixture owns, which lets a test probe whether it is held.
 */
#include "sdk/qvpipe_debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "util/table_util.h"

namespace qvpipe {
namespace qvpipe_debug_test {

// A command line as the console receives it: words owned here, argv beside.
class CmdLine {
 public:
  // argv_ points into the strings of words_, so the pointers are taken after the move and words_
  // must stay unchanged from then on. Use an object in place: a copy would carry pointers into the
  // original's strings.
  explicit CmdLine(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& word : words_) argv_.push_back(&word[0]);
  }
  // No null pointer closes argv, so whoever reads the line has to go by this count.
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// What a handler saw of one call.
struct SeenCall {
  // Copies, because the argv that the handler saw is gone once the call returns.
  std::vector<std::string> words;
};

// The expected listing entry for one word, to the character. Block("x", "hx") is a rule of 129
// dashes, "cmd :x " with its trailing blank, "desc:hx", the rule again and an empty line. Help
// texts that begin with a line break therefore start below "desc:".
std::string Block(const std::string& word, const std::string& help) {
  const std::string rule(129, '-');
  return rule + "\ncmd :" + word + " \ndesc:" + help + "\n" + rule + "\n\n";
}

// Gives each test a fresh console with no words in it, a log capture, and handlers to register.
// The console is called directly, so only words that the test adds exist.
class DebugConsoleTest : public ::testing::Test {
 protected:
  Status Run(std::vector<std::string> words) {
    CmdLine line(std::move(words));
    return console_.Debug(line.argc(), line.argv());
  }

  // A handler that records its words and answers `result`.
  DebugCmdHandler Recorder(std::vector<SeenCall>* calls, Status result = OkStatus()) {
    // The lambda keeps the bare pointer, so the vector must be alive whenever the word is run. The
    // status is captured by value and is the same on each call.
    return [calls, result](int argc, char** argv) {
      calls->push_back(SeenCall{std::vector<std::string>(argv, argv + argc)});
      return result;
    };
  }

  // A handler that appends its word to the report file of the line.
  static Status Report(int argc, char** argv) {
    // File and size limit come from the command line itself, as they do for a real report, and
    // argv[0] in the text shows which word wrote it.
    const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
    StreamOutput(std::string("report of ") + argv[0], args.path, args.size_kib, 0, LOG_LEVEL_DEBUG);
    return OkStatus();
  }

  // Members are built from top to bottom and destroyed in reverse: the settings are in place
  // before the capture starts, and the mutex outlives the console that holds a reference to it.
  qv_test::ScopedPipeLogConfig bare_{"PIPE", qv_test::BarePipePrefix(15)};
  qv_test::PipeLogCapture log_;
  std::mutex mutex_;
  DebugConsole console_{mutex_};
};

TEST_F(DebugConsoleTest, NoWordIsRefusedAndListsTheCommands) {
  ASSERT_TRUE(console_.DebugRegister("x", Report, "hx", true).ok());
  // Registering "x" has logged a record too, which the clear removes from view.
  log_.Clear();
  // With a count of 0 the console must refuse before it looks at argv, which is null here.
  const Status status = console_.Debug(0, nullptr);
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(), " argc must be >= 1");
  EXPECT_NE(log_.AllText().find(Block("x", "hx")), std::string::npos) << log_.AllText();
}

TEST_F(DebugConsoleTest, UnknownWordIsLoggedListedAndRefused) {
  ASSERT_TRUE(console_.DebugRegister("x", Report, "hx", true).ok());
  log_.Clear();
  const Status status = Run({"nope", "./f"});
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(), " invalid cmd nope");
  const std::vector<std::string> texts = log_.Texts();
  // Exactly two records, the refusal and then the listing. The logged refusal has a colon and a
  // line break that the returned message lacks, so the two texts are checked separately.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], " invalid cmd: nope\n");
  EXPECT_EQ(texts[1], " \n" + Block("x", "hx") + "\n\n");
}

TEST_F(DebugConsoleTest, WordWithABlankMatchesOnlyAsOneArgument) {
  std::vector<SeenCall> calls;
  ASSERT_TRUE(console_.DebugRegister("pl data", Recorder(&calls), "h", true).ok());
  ASSERT_TRUE(Run({"pl data", "./a.txt", "7"}).ok());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].words, (std::vector<std::string>{"pl data", "./a.txt", "7"}));

  // Only the first argument is looked up, so a split "pl data" is a search for "pl". The match is
  // also exact in case, as the upper-case line shows, and neither line reaches the handler.
  const Status split = Run({"pl", "data"});
  EXPECT_EQ(split.message(), " invalid cmd pl");
  EXPECT_EQ(Run({"PL DATA"}).code(), -3);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DebugConsoleTest, FailureCarriesTheUsageAndTheHelpText) {
  std::vector<SeenCall> calls;
  const Status failure(StatusCode::kInvalidArgument, "usage: <w> <0/1>");
  ASSERT_TRUE(console_.DebugRegister("w", Recorder(&calls, failure), "\n  w: help\n", true).ok());
  const Status status = Run({"w"});
  EXPECT_EQ(status.code(), -3);
  // The final message is the handler's own text, then ";  failed, use:", the help text and a line
  // break. This help already ends in a line break, hence the two at the end. The handler's code is
  // kept.
  EXPECT_EQ(status.message(), "usage: <w> <0/1>;  failed, use:\n  w: help\n\n");

  // A lower layer's return code reaches the caller too.
  ASSERT_TRUE(console_.DebugRegister("r", Recorder(&calls, RetStatus(5, "low")), "hr", true).ok());
  // The code of the lower layer, 5, survives the rewriting of the message, so a caller can still
  // read it through ret().
  const Status low = Run({"r"});
  EXPECT_EQ(low.ret(), 5);
  EXPECT_EQ(low.message(), "low;  failed, use:hr\n");
}

TEST_F(DebugConsoleTest, DuplicateKeepsTheFirstAndRemovingNeedsARegisteredWord) {
  std::vector<SeenCall> first;
  std::vector<SeenCall> second;
  ASSERT_TRUE(console_.DebugRegister("x", Recorder(&first), "h1", true).ok());
  // The refused registration must leave no trace: the next run of "x" goes to the first handler,
  // and the second one stays unused until the word has been removed and added anew.
  const Status duplicate = console_.DebugRegister("x", Recorder(&second), "h2", true);
  EXPECT_EQ(duplicate.code(), -6);
  EXPECT_EQ(duplicate.message(), "register x failed!");
  ASSERT_TRUE(Run({"x"}).ok());
  EXPECT_EQ(first.size(), 1u);
  EXPECT_TRUE(second.empty());

  // Removing a word that does not exist has its own code, -14, apart from the -6 of a duplicate.
  // The message really has no gap between the word and "register".
  const Status absent = console_.DebugRegister("y", nullptr, "", false);
  EXPECT_EQ(absent.code(), -14);
  EXPECT_EQ(absent.message(), "invalid cmd:yregister first!");

  ASSERT_TRUE(console_.DebugRegister("x", nullptr, "", false).ok());
  EXPECT_FALSE(console_.IsDebugCmdRegistered("x"));
  EXPECT_EQ(Run({"x"}).message(), " invalid cmd x");
  // The word can come back with another handler.
  ASSERT_TRUE(console_.DebugRegister("x", Recorder(&second), "h2", true).ok());
  ASSERT_TRUE(Run({"x"}).ok());
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(DebugConsoleTest, RegistrationLogsTheWordAndItsCount) {
  ASSERT_TRUE(console_.DebugRegister("x", Report, "h", true).ok());
  ASSERT_FALSE(console_.DebugRegister("x", Report, "h", true).ok());
  // The count is taken before the insertion, so it is 0 for a new word and 1 for a word already
  // present. The refused attempt is logged as well.
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" x count: 0\n", " x count: 1\n"}));
}

TEST_F(DebugConsoleTest, HelpListsEveryWordInRegistrationOrderToLogAndFile) {
  qv_test::TempDir dir;
  const std::string file = dir.path() + "/help.txt";
  // "zeta" goes in before "alpha", so a listing sorted by name would fail.
  ASSERT_TRUE(console_.DebugRegister("zeta", Report, "hz", true).ok());
  ASSERT_TRUE(console_.DebugRegister("alpha", Report, "ha", true).ok());
  log_.Clear();
  // PrintHelp is called directly and takes its file from the second word; "help" itself is not
  // registered here and so does not appear in the listing.
  CmdLine line({"help", file});
  ASSERT_TRUE(console_.PrintHelp(line.argc(), line.argv()).ok());
  const std::string listing = Block("zeta", "hz") + Block("alpha", "ha");
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" \n" + listing + "\n\n"}));
  const std::string written = qv_test::ReadFileText(file);
  // The file has text ahead of the listing, so only its tail is compared: the length of the
  // listing plus 1 for the closing line break.
  EXPECT_EQ(written.substr(written.size() - listing.size() - 1), listing + "\n");
}

TEST_F(DebugConsoleTest, AllRunsTheGeneralWordsWithTheSameWordsIntoOneFile) {
  qv_test::TempDir dir;
  const std::string file = dir.path() + "/all.txt";
  std::vector<SeenCall> calls;
  // The handler records its words and then passes them to Report, so the calls and the file can
  // both be checked. "private" is registered but never made a general word, so "all" has to skip
  // it.
  for (const char* word : {"one", "private", "two"}) {
    ASSERT_TRUE(console_
                    .DebugRegister(
                        word,
                        [&calls](int argc, char** argv) {
                          calls.push_back(SeenCall{std::vector<std::string>(argv, argv + argc)});
                          return Report(argc, argv);
                        },
                        "h", true)
                    .ok());
  }
  // General words run in the order in which they were added, not in the order of registration, and
  // the repeated "two" has no effect: the three calls leave the sequence two, one.
  console_.AddGeneralCmd("two");
  console_.AddGeneralCmd("one");
  console_.AddGeneralCmd("two");
  CmdLine line({"all", file, "0"});
  ASSERT_TRUE(console_.PrintAllCmd(line.argc(), line.argv()).ok());
  ASSERT_EQ(calls.size(), 2u);
  // Each command sees the line given to "all" with only the first word replaced by its own name,
  // so the file and the limit reach it unchanged.
  EXPECT_EQ(calls[0].words, (std::vector<std::string>{"two", file, "0"}));
  EXPECT_EQ(calls[1].words, (std::vector<std::string>{"one", file, "0"}));
  // Each report follows a time line of its own.
  const std::string written = qv_test::ReadFileText(file);
  const size_t two = written.find("report of two\n");
  const size_t one = written.find("report of one\n");
  ASSERT_NE(two, std::string::npos) << written;
  ASSERT_NE(one, std::string::npos) << written;
  EXPECT_LT(two, one);
  // The line break at position 0 belongs to the time line that precedes the first report. The
  // second time line starts the same way, which puts an empty line between the end of "report of
  // two" and what follows.
  EXPECT_EQ(written.find('\n'), 0u);
  EXPECT_NE(written.substr(two, one - two).find("\n\n"), std::string::npos) << written;
}

TEST_F(DebugConsoleTest, AllStopsAtARemovedOrFailingGeneralWord) {
  std::vector<SeenCall> calls;
  for (const char* word : {"a", "b", "c"}) {
    ASSERT_TRUE(console_.DebugRegister(word, Recorder(&calls), "h", true).ok());
    console_.AddGeneralCmd(word);
  }
  // Removing "b" takes away its handler but not its place among the general words. The run
  // therefore does "a", fails on the lookup of "b" and never gets to "c", which leaves one
  // recorded call.
  ASSERT_TRUE(console_.DebugRegister("b", nullptr, "", false).ok());
  ASSERT_TRUE(console_
                  .DebugRegister(
                      "all",
                      [this](int argc, char** argv) { return console_.PrintAllCmd(argc, argv); },
                      "hall", true)
                  .ok());
  calls.clear();
  // This error passes through the console twice. The lookup of "b" has no help text to offer, so
  // the text that is appended is that of "all", the word the outer call was running.
  const Status through_console = Run({"all"});
  EXPECT_EQ(through_console.code(), -3);
  EXPECT_EQ(through_console.message(), " invalid cmd b;  failed, use:hall\n");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].words, std::vector<std::string>{"a"});

  const Status failure(StatusCode::kInternal, "broken");
  // Once registered again, "b" runs as a general word without another AddGeneralCmd, and in its
  // old place between "a" and "c". It fails, so two calls are recorded. PrintAllCmd is called
  // directly this time, so just the help of "b" is appended.
  ASSERT_TRUE(console_.DebugRegister("b", Recorder(&calls, failure), "hb", true).ok());
  calls.clear();
  CmdLine again({"all"});
  const Status failed = console_.PrintAllCmd(again.argc(), again.argv());
  EXPECT_EQ(failed.code(), -13);
  EXPECT_EQ(failed.message(), "broken;  failed, use:hb\n");
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(DebugConsoleTest, HandlerRunsOutsideTheRegistryLock) {
  bool lock_was_free = false;
  ASSERT_TRUE(console_
                  .DebugRegister(
                      "probe",
                      [this, &lock_was_free](int, char**) {
                        // A handler may change the registry, which takes this same mutex, so the
                        // console has to let go of it before the call.
                        lock_was_free = mutex_.try_lock();
                        if (!lock_was_free) return Status(StatusCode::kInternal, "locked");
                        // std::mutex is not recursive: without this unlock the registration in the
                        // next statement would wait for itself forever.
                        mutex_.unlock();
                        return console_.DebugRegister("added", Report, "h", true);
                      },
                      "h", true)
                  .ok());
  ASSERT_TRUE(Run({"probe"}).ok());
  EXPECT_TRUE(lock_was_free);
  EXPECT_TRUE(console_.IsDebugCmdRegistered("added"));
}

// Words come and go on one thread while another runs commands: every
// lookup is made under the registry lock (ThreadSanitizer sees a race
// otherwise) and every run finds its word.
TEST_F(DebugConsoleTest, CommandsRunWhileWordsAreRegisteredAndRemoved) {
  // Counts the handler's calls, to be compared with the number of lines sent at the end.
  std::atomic<int> runs{0};
  ASSERT_TRUE(console_
                  .DebugRegister(
                      "stay",
                      [&runs](int, char**) {
                        runs.fetch_add(1);
                        return OkStatus();
                      },
                      "h", true)
                  .ok());
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread changer([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The names repeat after 16 rounds, which mixes new words, refused duplicates and removals.
      // Round 1 adds w1, round 17 is refused because w1 is still there, and round 33, a multiple
      // of 3, removes it. Results are ignored because refusals are expected.
      const std::string word = "w" + std::to_string(i % 16);
      (void)console_.DebugRegister(word, Report, std::string(64, 'h'), true);
      if (i % 3 == 0) (void)console_.DebugRegister(word, nullptr, "", false);
      changes.fetch_add(1);
    }
  });
  int expected = 0;
  // Both conditions must be met, 2000 changes and 200 runs, so that the two threads do overlap
  // even when one of them starts late or runs slowly.
  while (changes.load() < 2000 || expected < 200) {
    ASSERT_TRUE(Run({"stay"}).ok());
    ++expected;
  }
  // The flag has to be set before the join, as the other thread loops until it sees it.
  stop.store(true);
  changer.join();
  // Equality shows that no run was lost and none reached the handler twice.
  EXPECT_EQ(runs.load(), expected);
}

// One command line and the file and limit expected from it. The words are plain pointers so that a
// case can hold a null one.
struct ReportArgsCase {
  std::vector<const char*> words;
  std::string path;
  int32_t size_kib;
};

TEST(DebugReportArgsTest, FileAndLimitFollowTheWord) {
  // The limit is read from its leading digits, so "12kib" gives 12, while "abc" and the negative
  // "-5" both give 0. A number too large for 32 bits stops at INT32_MAX instead of wrapping. Words
  // after the third are ignored. A null word counts as missing, and a null file does not prevent
  // the limit behind it from being read.
  const ReportArgsCase cases[] = {
      {{"w"}, "", 0},
      {{"w", "./f"}, "./f", 0},
      {{"w", "./f", "12"}, "./f", 12},
      {{"w", "./f", "12kib", "extra", "99"}, "./f", 12},
      {{"w", "./f", "abc"}, "./f", 0},
      {{"w", "./f", "-5"}, "./f", 0},
      {{"w", "./f", "99999999999999999999"}, "./f", INT32_MAX},
      {{"w", "./f", nullptr}, "./f", 0},
      {{"w", nullptr, "3"}, "", 3},
  };
  for (const ReportArgsCase& c : cases) {
    std::vector<char*> argv;
    // The cast only satisfies the char** signature; these are string literals, so the function may
    // read them but must not write to them.
    for (const char* word : c.words) argv.push_back(const_cast<char*>(word));
    const DebugReportArgs args = ReadDebugReportArgs(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(args.path, c.path) << c.words.size();
    EXPECT_EQ(args.size_kib, c.size_kib) << c.path << " " << c.words.size();
  }
}

// The built-in words of a pipe, with their aliases, in registration order.
struct BuiltInWord {
  const char* word;
  const char* help;
};

// Compared with the real listing character by character, blanks and spelling included, so a change
// to a help text or to the order has to be made here too. An alias such as "pl data" is an entry
// of its own with its own text, placed behind the word it stands for.
const BuiltInWord kBuiltInWords[] = {
    {"help",
     "\n  help:       print all debug cmd info;\n                    usage: help "
     "[full_path_log_file]\n  "},
    {"frame_cnt",
     "\n  frame_cnt:       print each camera recv and release frame cnt;\n                    "
     "usage: <frame_cnt> [full_path_log_file] [log_file_size]\n  "},
    {"data",
     "\n  data:             print input data information of each op;\n                   usage: "
     "<data> [full_path_log_file] [log_file_size]\n                   example: data ./data.txt\n "
     " "},
    {"pl data",
     "\n  pl data:       print input data information of each op;\n                   usage: <pl "
     "data> [full_path_log_file] [log_file_size]\n                   example: pl data ./data.txt\n "
     " "},
    {"profiler_print",
     "\n  profiler_print:   print op's profiler infomation which is enable, set \"proifler_en 1\" "
     "first;\n                    usage: <profiler_print>  [full_path_log_file]\n  "},
    {"op_cnt",
     "\n  op_cnt:           print each op runing cnt;\n                    usage: <op_cnt> "
     "[full_path_log_file] [log_file_size]\n                ]\n  "},
    {"proto",
     "\n    proto:          get proto cfg;\n                    usage: <proto> "
     "[full_path_log_file] [log_file_size]\n  "},
    {"pl df",
     "\n    pl df:          get proto cfg;\n                    usage: <pl df> "
     "[full_path_log_file] [log_file_size]\n  "},
    {"thread",
     "\n   thread:          print thread pool scheduler information;\n                    usage: "
     "<thread> [full_path_log_file] [log_file_size]\n  "},
    {"using_packet",
     "\n  using_packet:    print packet hold by qvpipe;\n                   usage: <using_packet> "
     "[full_path_log_file] [log_file_size]\n  "},
    {"version",
     "\n  version:       print framework version info;\n                    usage: version "
     "[full_path_log_file]\n  "},
    {"profiler_en",
     "\n  profiler_en:      profiler each op;\n                    usage: <profiler_en> <op_name> "
     "<0/1> [epoch] [print_each_epoch] [full_path_log_file] [log_file_size]\n                    "
     "which \"epoch\" and \"print_each_epoch\" valid only when <0/1> is 1\n                    "
     "\"epoch\":  profiler period, value type is int;\n                    \"print_each_epoch\" : "
     "print consume time when each epoch done, value is 0/1;\n                    example: "
     "profiler_en all 1 10 1 ./log.txt\n  "},
    {"tracer_en",
     "\n  tracer_en:        enable tracer of each time point along pipeline;\n                    "
     "usage: <tracer_en> <0/1>\n  "},
    {"tracer en",
     "\n  tracer en:        enable tracer of each time point along pipeline;\n                    "
     "usage: <tracer en> <0/1>\n  "},
    {"thread_use_en",
     "\n   thread_use_en:   enable or reset thread pool thread use ratio;\n                    "
     "usage: <thread_use_en> [epoch] [full_path_log_file] [log_file_size]\n  "},
    {"thread_use_print",
     "\n   thread_use_print:print thread pool thread use ratio information;\n                    "
     "usage: <thread_use_print> [full_path_log_file]\n  "},
    {"tracer_print",
     "\n  tracer_print:      print timepoint of frame each epoch, set \"tracer_en 1\" first;\n     "
     "               usage: <tracer_print> <full_path_log_file>\n                 output the "
     "tracer log_file\n  "},
    {"tracer",
     "\n  tracer:            print timepoint of frame each epoch, set \"tracer_en 1\" first;\n     "
     "               usage: <tracer> <full_path_log_file>\n                 output the tracer "
     "log_file\n  "},
    {"time_en",
     "\n  time_en:          enable tracer of each time point along pipeline about each frame;\n    "
     "                usage: <time_en> <0/1>\n  "},
    {"pl en",
     "\n  pl en:          enable tracer of each time point along pipeline about each frame;\n      "
     "              usage: <pl en> <0/1>\n  "},
    {"time_print",
     "\n  time_print:      print timepoint of frame each epoch, set \"time_en 1\" first;\n         "
     "           usage: 1.<time_print> <en> <epoch> [full_path_log_file]\n                        "
     "\"en\"   :  enable,value is 0/1\n                        \"epoch\":  print when every epoch "
     "frame, value type is int, valid when en=1;\n  "},
    {"loglevel",
     "\n    loglevel:       set loglevel;\n                    usage: <loglevel> <alg/fw> "
     "<alg_module_name> <level_value>\n                                    alg  alg_module_name: "
     "AlgBaseFunc(default)  level_value: 0(silent) 1(fatal) 2(error) 3(warning) 4(info) 5(debug) "
     "6(verbose)\n                                    fw  level_value: 8(dbg) 4(info) 2(warn) "
     "1(err), used by bit or, `-1` print all, `0`\n                   print nothing\n  "},
    {"perf_rep",
     "\n  save_performance_report:    save performance report to PerformanceDataResult/;\n         "
     "           usage: \t  1.<perf_rep> [report_file_full_path]\n                    example:  "
     "perf_rep ./PerformanceDataResult/\n  "},
    {"all",
     "\n  PrintAllCmd:    print all qvpipe general cmd result;\n                    usage: \t  "
     "1.<all> [full_path_log_file]\n                    example:  all ./debug.log\n  "},
    {"alg_io",
     "\n  alg_io:           alg_io each op;\n                    usage: alg_io <op_name> "
     "[output_name ...] <0/1> [full_path_log_file] [log_file_size]\n                    example: "
     "alg_io all 1 ./log.txt\n  "},
    {"pipeline_visual",
     "\n  pipeline_visual:  print current node of pipeLine json info;\n                    usage: "
     "\t  1. start/end           //enable on/off\n                              2. "
     "<record_time_interval> [full_path_log_file]  //set time interval and position of save file\n "
     "                             3. interval <value>  \t\t//set time interval\n                  "
     "  example:  First step:pipeline_visual start;\n                              Second "
     "step:pipeline_visual 20 ./debug.json;\n                              Third step:waiting "
     "sometime, and input: pipeline_visual end\n  "},
    {"remain_packet",
     "\n  remain_packet:             print remain_packet info;\n                   usage: "
     "<remain_packet> [full_path_log_file] [log_file_size]\n                   example: "
     "remain_packet ./remain_packet.txt\n  "},
    {"shard_queue",
     "\n  shard_queue:             print shard_queue info;\n                   usage: "
     "<shard_queue> [full_path_log_file]\n                   example: shard_queue "
     "./shard_queue.txt\n  "},
    {"input_check",
     "\n  input_check:   print op's input check fail info;\n                    usage: "
     "<input_check> [full_path_log_file] [log_file_size]\n  "},
    {"call_alg_api_cnt",
     "\n  call_alg_api_cnt:  print call alg api create/control/process/destroy count;\n            "
     "         usage: <call_alg_api_cnt> <full_path_log_file>\n  "},
};

// Adds the built-in commands to the console of the base fixture, with handlers that do no work and
// only note that they were called.
class PipeDebugCmdsTest : public DebugConsoleTest {
 protected:
  // Every built-in handler records which command it stands for.
  Status RegisterBuiltIns() {
    // The registration asks the given function for the handler of a command, so the tests can
    // supply their own. Each handler remembers its command and also notes argv[0]: an alias then
    // shows the same command under a different word.
    return RegisterPipeDebugCmds(console_, [this](PipeDebugCmd cmd) -> DebugCmdHandler {
      return [this, cmd](int argc, char** argv) {
        ran_.emplace_back(cmd, std::string(argv[0]));
        (void)argc;
        return OkStatus();
      };
    });
  }

  // Calls in the order they happened, as command and word typed.
  std::vector<std::pair<PipeDebugCmd, std::string>> ran_;
};

TEST_F(PipeDebugCmdsTest, HelpListsTheThirtyWordsInOrderWithTheirTexts) {
  ASSERT_TRUE(RegisterBuiltIns().ok());
  std::string listing;
  for (const BuiltInWord& entry : kBuiltInWords) listing += Block(entry.word, entry.help);
  // Drops the records written by the registration, so that the listing is the only one left.
  log_.Clear();
  // An argc of 1 means that no file was named, and the call must then manage with a null argv.
  console_.PrintHelp(1, nullptr);
  ASSERT_EQ(log_.Texts().size(), 1u);
  EXPECT_EQ(log_.Texts()[0], " \n" + listing + "\n\n");
  EXPECT_EQ(std::size(kBuiltInWords), 30u);
}

TEST_F(PipeDebugCmdsTest, AliasesShareTheirWordsHandler) {
  ASSERT_TRUE(RegisterBuiltIns().ok());
  // Pairs a typed word with the command that must answer it. The name alone does not always tell:
  // "tracer" is the printing command and not the switch, and "pl en" belongs to the time switch.
  const std::pair<const char*, PipeDebugCmd> cases[] = {
      {"data", PipeDebugCmd::kData},          {"pl data", PipeDebugCmd::kData},
      {"proto", PipeDebugCmd::kProto},        {"pl df", PipeDebugCmd::kProto},
      {"tracer_en", PipeDebugCmd::kTracerEn}, {"tracer en", PipeDebugCmd::kTracerEn},
      {"tracer", PipeDebugCmd::kTracerPrint}, {"pl en", PipeDebugCmd::kTimeEn},
      {"help", PipeDebugCmd::kHelp},          {"call_alg_api_cnt", PipeDebugCmd::kCallAlgApiCnt},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty record, so the size check proves that one line ran one
    // handler.
    ran_.clear();
    ASSERT_TRUE(Run({c.first}).ok()) << c.first;
    ASSERT_EQ(ran_.size(), 1u) << c.first;
    EXPECT_EQ(ran_[0].first, c.second) << c.first;
  }
}

TEST_F(PipeDebugCmdsTest, AllRunsTheGeneralWordsInOrder) {
  ASSERT_TRUE(RegisterBuiltIns().ok());
  // PrintAllCmd is called directly, so "all" itself does not show up among the recorded words.
  CmdLine line({"all", "./x"});
  ASSERT_TRUE(console_.PrintAllCmd(line.argc(), line.argv()).ok());
  std::vector<std::string> words;
  for (const auto& call : ran_) words.push_back(call.second);
  // These twelve are the general words, in running order. Where a command has an alias only the
  // main word is listed, "data" but not "pl data", so that no report is printed twice.
  EXPECT_EQ(words, (std::vector<std::string>{"frame_cnt", "data", "op_cnt", "proto", "thread",
                                             "using_packet", "version", "thread_use_en",
                                             "thread_use_print", "remain_packet", "shard_queue",
                                             "input_check"}));
}

TEST_F(PipeDebugCmdsTest, RegistrationStopsAtTheFirstTakenWord) {
  ASSERT_TRUE(RegisterBuiltIns().ok());
  // The second attempt meets a taken word at once, since "help" is the first to be registered.
  const Status again = RegisterBuiltIns();
  EXPECT_EQ(again.code(), -6);
  EXPECT_EQ(again.message(), "register help failed!");

  std::mutex other_mutex;
  DebugConsole other(other_mutex);
  // Takes a word from the middle of the list, the fourteenth, to show what a partial registration
  // leaves behind.
  ASSERT_TRUE(other.DebugRegister("tracer en", Report, "mine", true).ok());
  const Status taken = RegisterPipeDebugCmds(other, [](PipeDebugCmd) -> DebugCmdHandler {
    return [](int, char**) { return OkStatus(); };
  });
  EXPECT_EQ(taken.message(), "register tracer en failed!");
  // Words registered before the clash stay and are not rolled back: "tracer_en" comes just ahead
  // of the taken word and is present, while "thread_use_en" comes right after it and was never
  // reached.
  EXPECT_TRUE(other.IsDebugCmdRegistered("tracer_en"));
  EXPECT_FALSE(other.IsDebugCmdRegistered("thread_use_en"));
}

}  // namespace qvpipe_debug_test
}  // namespace qvpipe
