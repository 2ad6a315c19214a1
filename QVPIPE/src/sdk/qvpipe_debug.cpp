/*
 * Keeps a registry of text commands for a debug console and runs the handler whose word equals
 * argv[0]. RegisterPipeDebugCmds fills the registry from a fixed table, asking its caller for a
 * handler for each command id; Debug then looks a word up, copies the entry and calls it with the
 * whole argument list. The registry and the list behind "all" share one mutex, which is released
 * before a handler runs or the help is printed. Plain reports take their file and size limit from
 * the arguments through ReadDebugReportArgs.
 */
#include "sdk/qvpipe_debug.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "log/qvpipe_log.h"
#include "util/status_builder.h"
#include "util/table_util.h"

namespace qvpipe {
namespace qvpipe_debug_internal {

// Built on first use and then shared by reference. Initialising a function-local static is
// thread-safe, so several threads may ask for help at once.
const std::string& HelpRule() {
  static const std::string rule(129, '-');
  return rule;
}

Status ArgcError() { return Status(StatusCode::kInvalidArgument, " argc must be >= 1"); }

// One built-in command: its word, its alias, and whether "all" runs it.
struct PipeDebugCmdEntry {
  // Passed to handler_of to obtain the handler, which then serves both the word and its alias.
  PipeDebugCmd cmd;
  const char* word;
  const char* help;
  // Null when the command has no second word. Otherwise the alias is registered as a command of
  // its own, with alias_help as its text.
  const char* alias;
  const char* alias_help;
  // True puts the word on the list that "all" runs. Those commands receive whatever was typed
  // after "all", so one that needs arguments of its own, such as time_en with its 0/1, has to stay
  // false.
  bool general;
};

// The texts are the console's own, spelling included.
const PipeDebugCmdEntry kPipeDebugCmdTable[] = {
    {PipeDebugCmd::kHelp, "help",
     "\n  help:       print all debug cmd info;\n                    usage: help "
     "[full_path_log_file]\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kFrameCnt, "frame_cnt",
     "\n  frame_cnt:       print each camera recv and release frame cnt;\n                    "
     "usage: <frame_cnt> [full_path_log_file] [log_file_size]\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kData, "data",
     "\n  data:             print input data information of each op;\n                   usage: "
     "<data> [full_path_log_file] [log_file_size]\n                   example: data ./data.txt\n  ",
     "pl data",
     "\n  pl data:       print input data information of each op;\n                   usage: <pl "
     "data> [full_path_log_file] [log_file_size]\n                   example: pl data ./data.txt\n "
     " ",
     true},
    {PipeDebugCmd::kProfilerPrint, "profiler_print",
     "\n  profiler_print:   print op's profiler infomation which is enable, set \"proifler_en 1\" "
     "first;\n                    usage: <profiler_print>  [full_path_log_file]\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kOpCnt, "op_cnt",
     "\n  op_cnt:           print each op runing cnt;\n                    usage: <op_cnt> "
     "[full_path_log_file] [log_file_size]\n                ]\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kProto, "proto",
     "\n    proto:          get proto cfg;\n                    usage: <proto> "
     "[full_path_log_file] [log_file_size]\n  ",
     "pl df",
     "\n    pl df:          get proto cfg;\n                    usage: <pl df> "
     "[full_path_log_file] [log_file_size]\n  ",
     true},
    {PipeDebugCmd::kThread, "thread",
     "\n   thread:          print thread pool scheduler information;\n                    usage: "
     "<thread> [full_path_log_file] [log_file_size]\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kUsingPacket, "using_packet",
     "\n  using_packet:    print packet hold by qvpipe;\n                   usage: <using_packet> "
     "[full_path_log_file] [log_file_size]\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kVersion, "version",
     "\n  version:       print framework version info;\n                    usage: version "
     "[full_path_log_file]\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kProfilerEn, "profiler_en",
     "\n  profiler_en:      profiler each op;\n                    usage: <profiler_en> <op_name> "
     "<0/1> [epoch] [print_each_epoch] [full_path_log_file] [log_file_size]\n                    "
     "which \"epoch\" and \"print_each_epoch\" valid only when <0/1> is 1\n                    "
     "\"epoch\":  profiler period, value type is int;\n                    \"print_each_epoch\" : "
     "print consume time when each epoch done, value is 0/1;\n                    example: "
     "profiler_en all 1 10 1 ./log.txt\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kTracerEn, "tracer_en",
     "\n  tracer_en:        enable tracer of each time point along pipeline;\n                    "
     "usage: <tracer_en> <0/1>\n  ",
     "tracer en",
     "\n  tracer en:        enable tracer of each time point along pipeline;\n                    "
     "usage: <tracer en> <0/1>\n  ",
     false},
    {PipeDebugCmd::kThreadUseEn, "thread_use_en",
     "\n   thread_use_en:   enable or reset thread pool thread use ratio;\n                    "
     "usage: <thread_use_en> [epoch] [full_path_log_file] [log_file_size]\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kThreadUsePrint, "thread_use_print",
     "\n   thread_use_print:print thread pool thread use ratio information;\n                    "
     "usage: <thread_use_print> [full_path_log_file]\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kTracerPrint, "tracer_print",
     "\n  tracer_print:      print timepoint of frame each epoch, set \"tracer_en 1\" first;\n     "
     "               usage: <tracer_print> <full_path_log_file>\n                 output the "
     "tracer log_file\n  ",
     "tracer",
     "\n  tracer:            print timepoint of frame each epoch, set \"tracer_en 1\" first;\n     "
     "               usage: <tracer> <full_path_log_file>\n                 output the tracer "
     "log_file\n  ",
     false},
    {PipeDebugCmd::kTimeEn, "time_en",
     "\n  time_en:          enable tracer of each time point along pipeline about each frame;\n    "
     "                usage: <time_en> <0/1>\n  ",
     "pl en",
     "\n  pl en:          enable tracer of each time point along pipeline about each frame;\n      "
     "              usage: <pl en> <0/1>\n  ",
     false},
    {PipeDebugCmd::kTimePrint, "time_print",
     "\n  time_print:      print timepoint of frame each epoch, set \"time_en 1\" first;\n         "
     "           usage: 1.<time_print> <en> <epoch> [full_path_log_file]\n                        "
     "\"en\"   :  enable,value is 0/1\n                        \"epoch\":  print when every epoch "
     "frame, value type is int, valid when en=1;\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kLoglevel, "loglevel",
     "\n    loglevel:       set loglevel;\n                    usage: <loglevel> <alg/fw> "
     "<alg_module_name> <level_value>\n                                    alg  alg_module_name: "
     "AlgBaseFunc(default)  level_value: 0(silent) 1(fatal) 2(error) 3(warning) 4(info) 5(debug) "
     "6(verbose)\n                                    fw  level_value: 8(dbg) 4(info) 2(warn) "
     "1(err), used by bit or, `-1` print all, `0`\n                   print nothing\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kPerfRep, "perf_rep",
     "\n  save_performance_report:    save performance report to PerformanceDataResult/;\n         "
     "           usage: \t  1.<perf_rep> [report_file_full_path]\n                    example:  "
     "perf_rep ./PerformanceDataResult/\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kAll, "all",
     "\n  PrintAllCmd:    print all qvpipe general cmd result;\n                    usage: \t  "
     "1.<all> [full_path_log_file]\n                    example:  all ./debug.log\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kAlgIo, "alg_io",
     "\n  alg_io:           alg_io each op;\n                    usage: alg_io <op_name> "
     "[output_name ...] <0/1> [full_path_log_file] [log_file_size]\n                    example: "
     "alg_io all 1 ./log.txt\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kPipelineVisual, "pipeline_visual",
     "\n  pipeline_visual:  print current node of pipeLine json info;\n                    usage: "
     "\t  1. start/end           //enable on/off\n                              2. "
     "<record_time_interval> [full_path_log_file]  //set time interval and position of save file\n "
     "                             3. interval <value>  \t\t//set time interval\n                  "
     "  example:  First step:pipeline_visual start;\n                              Second "
     "step:pipeline_visual 20 ./debug.json;\n                              Third step:waiting "
     "sometime, and input: pipeline_visual end\n  ",
     nullptr, nullptr, false},
    {PipeDebugCmd::kRemainPacket, "remain_packet",
     "\n  remain_packet:             print remain_packet info;\n                   usage: "
     "<remain_packet> [full_path_log_file] [log_file_size]\n                   example: "
     "remain_packet ./remain_packet.txt\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kShardQueue, "shard_queue",
     "\n  shard_queue:             print shard_queue info;\n                   usage: "
     "<shard_queue> [full_path_log_file]\n                   example: shard_queue "
     "./shard_queue.txt\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kInputCheck, "input_check",
     "\n  input_check:   print op's input check fail info;\n                    usage: "
     "<input_check> [full_path_log_file] [log_file_size]\n  ",
     nullptr, nullptr, true},
    {PipeDebugCmd::kCallAlgApiCnt, "call_alg_api_cnt",
     "\n  call_alg_api_cnt:  print call alg api create/control/process/destroy count;\n            "
     "         usage: <call_alg_api_cnt> <full_path_log_file>\n  ",
     nullptr, nullptr, false},
};

}  // namespace qvpipe_debug_internal

// Reads a leading decimal number and stops at the first character that does not fit: "12abc" gives
// 12, while "abc", an empty word and null give 0. Callers therefore cannot tell a word without a
// number from a real zero.
int32_t DebugArgToInt(const char* arg) {
  if (arg == nullptr) return 0;
  // strtol saturates at the limits of long. Where long has 64 bits, "3000000000" arrives whole and
  // is cut to 2147483647 below.
  const long value = std::strtol(arg, nullptr, 10);
  // Held within int32 so that a huge number cannot wrap into a small one.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Looks at the first character only: "20" and "3x" count as numbers, "-1", "./log.txt" and an
// empty word do not. ParseAlgIoArgs and SetLoglevel use this to tell numbers from names and paths.
bool DebugArgIsNumber(const char* arg) {
  // The cast is needed because isdigit is undefined for negative values, which a plain char
  // outside ASCII can have.
  return arg != nullptr && std::isdigit(static_cast<unsigned char>(arg[0])) != 0;
}

// Expects the order word, path, size: {"proto", "./p.txt", "64"} gives the path "./p.txt" and the
// limit 64. An absent argument leaves its field at the default, and argv is not touched when argc
// is below 2, which is what makes PrintHelp(0, nullptr) valid.
DebugReportArgs ReadDebugReportArgs(int argc, char** argv) {
  DebugReportArgs args;
  if (argc >= 2 && argv[1] != nullptr) args.path = argv[1];
  // A negative limit would rewrite the file at every report.
  if (argc >= 3) args.size_kib = std::max(DebugArgToInt(argv[2]), 0);
  return args;
}

// Returns OK in every case, so a command that ends with this call, as PrintHelp does, cannot fail
// at this point.
Status PrintDebugText(const std::string& text, int argc, char** argv) {
  const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
  StreamOutput(text, args.path, args.size_kib, 0, LOG_LEVEL_DEBUG);
  return OkStatus();
}

// argv[0] is the command word, not a program name, and the handler gets the same argc and argv, so
// its own arguments start at argv[1]. A call without a word prints the help and also returns an
// error.
Status DebugConsole::Debug(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    PrintHelp(0, nullptr);
    return qvpipe_debug_internal::ArgcError();
  }
  // Compared whole and with case. The alias "pl data" matches only if it arrives as a single
  // argument; split in two, the word looked up would be "pl".
  const std::string word = argv[0];
  // Holds a copy of the registry entry, so the handler and its help text stay valid even if the
  // command is unregistered while it runs.
  DebugCmd cmd;
  if (!Find(word, &cmd)) return InvalidCmd(word);
  // Outside the registry lock: a handler may take the owner's lock or
  // change the registry itself.
  const Status status = cmd.handler(argc, argv);
  if (status.ok()) return OkStatus();
  // The handler's own status is passed on with the command's help text added, so a usage mistake
  // shows the caller the right form.
  return StatusBuilder(status, __FILE__, __LINE__) << " failed, use:" << cmd.help;
}

bool DebugConsole::IsDebugCmdRegistered(const std::string& word) const {
  DebugCmd unused;
  return Find(word, &unused);
}

// With enable true the word is added, with false it is removed, and then handler and help are not
// used. A word is unique: adding it again fails with kAlreadyExists and leaves the first handler
// in place, and removing an unknown one fails with kUnavailable.
Status DebugConsole::DebugRegister(const std::string& word, DebugCmdHandler handler,
                                   std::string help, bool enable) {
  // Logged before the change and outside the lock: the log takes locks of
  // its own, and handlers that log may run under callers' locks.
  QVPIPE_LOG(INFO) << word << "count:" << (IsDebugCmdRegistered(word) ? 1 : 0);
  std::lock_guard<std::mutex> lock(mutex_);
  // Searched again under the lock that also covers the change. The answer logged above came from
  // an earlier lock, and another thread may have added or removed the word since.
  const auto found = std::find_if(registry_.begin(), registry_.end(),
                                  [&](const auto& entry) { return entry.first == word; });
  if (enable) {
    if (found != registry_.end()) {
      return Status(StatusCode::kAlreadyExists, "register " + word + " failed!");
    }
    // New commands go to the end, so PrintHelp lists them in the order of registration.
    registry_.emplace_back(word, DebugCmd{std::move(handler), std::move(help)});
    return OkStatus();
  }
  if (found == registry_.end()) {
    return Status(StatusCode::kUnavailable, "invalid cmd:" + word + "register first!");
  }
  registry_.erase(found);
  return OkStatus();
}

// The word must also be registered by the time "all" runs, because PrintAllCmd stops at the first
// one it cannot find. Adding a word twice keeps it once, so "all" does not repeat it.
void DebugConsole::AddGeneralCmd(const std::string& word) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(general_cmds_.begin(), general_cmds_.end(), word) == general_cmds_.end()) {
    general_cmds_.push_back(word);
  }
}

// argv[1] and argv[2] may give a file and a size limit. The error paths call it with (0, nullptr)
// and so print with the defaults.
Status DebugConsole::PrintHelp(int argc, char** argv) {
  const std::string& rule = qvpipe_debug_internal::HelpRule();
  std::string text;
  {
    // The lock covers only the building of the text. Printing comes after it, so slow output does
    // not hold up other console calls.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : registry_) {
      text += rule + "\n";
      text += "cmd :" + entry.first + " \ndesc:" + entry.second.help + "\n";
      text += rule + "\n\n";
    }
  }
  return PrintDebugText(text, argc, argv);
}

// Runs the general commands in the order they were added, each with the arguments given to "all":
// {"all", "./debug.log"} becomes {"frame_cnt", "./debug.log"}, then {"data", "./debug.log"}, and
// so on. The first unknown word or failing handler ends the run, and the commands after it are not
// tried.
Status DebugConsole::PrintAllCmd(int argc, char** argv) {
  if (argc < 1 || argv == nullptr) {
    PrintHelp(0, nullptr);
    return qvpipe_debug_internal::ArgcError();
  }
  std::vector<std::string> general;
  {
    // The list is copied because Find and the handlers below may take this mutex, and a std::mutex
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    general = general_cmds_;
  }
  // A separate array of the argument pointers, so that replacing the first one leaves the caller's
  // argv as it was.
  std::vector<char*> words(argv, argv + argc);
  for (std::string& word : general) {
    QVPIPE_LOG(DEBUG) << "qvpipe debug all cmd:" << word;
    DebugCmd cmd;
    if (!Find(word, &cmd)) return InvalidCmd(word);
    // Points into the string held by general, which outlives the call. Handlers take char**, so
    // the loop variable cannot be const.
    words[0] = &word[0];
    const Status status = cmd.handler(argc, words.data());
    if (!status.ok()) {
      return StatusBuilder(status, __FILE__, __LINE__) << " failed, use:" << cmd.help;
    }
  }
  return OkStatus();
}

// Copies the entry out instead of returning a pointer to it: once the lock is released, another
// thread may add or erase commands and move the entries. When the word is not found, cmd is left
// unchanged.
bool DebugConsole::Find(const std::string& word, DebugCmd* cmd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : registry_) {
    if (entry.first == word) {
      *cmd = entry.second;
      return true;
    }
  }
  return false;
}

// Must be called without the mutex held, since PrintHelp locks it.
Status DebugConsole::InvalidCmd(const std::string& word) {
  QVPIPE_LOG(ERROR) << "invalid cmd:" << word;
  PrintHelp(0, nullptr);
  return Status(StatusCode::kInvalidArgument, " invalid cmd " + word);
}

// Meant for a console that has none of these words yet. The first word already present ends the
// loop with its error, and the commands registered before it stay.
Status RegisterPipeDebugCmds(DebugConsole& console,
                             const std::function<DebugCmdHandler(PipeDebugCmd)>& handler_of) {
  for (const auto& entry : qvpipe_debug_internal::kPipeDebugCmdTable) {
    const DebugCmdHandler handler = handler_of(entry.cmd);
    QVPIPE_RETURN_IF_ERROR(console.DebugRegister(entry.word, handler, entry.help, true));
    if (entry.alias != nullptr) {
      QVPIPE_RETURN_IF_ERROR(console.DebugRegister(entry.alias, handler, entry.alias_help, true));
    }
    // Only the main word is added, not the alias; otherwise "all" would report data and proto
    // twice, once more as "pl data" and "pl df".
    if (entry.general) console.AddGeneralCmd(entry.word);
  }
  return OkStatus();
}

}  // namespace qvpipe
