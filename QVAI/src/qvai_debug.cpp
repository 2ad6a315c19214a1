// The framework console: dispatch of a command line to the framework's own
// words, the utility SDK's command map and the pipe's console.
#include "qvai_debug.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "log/qvpipe_log.h"
#include "packet/operator_io.h"
#include "qvai_alg_out.h"
#include "qvai_alg_printers.h"
#include "qvai_log.h"
#include "qvai_mem_report.h"
#include "qvai_version.h"
#include "qvai_version_check.h"
#include "qvivs_sdk_debug_cmd.h"
#include "records/qvpipe_comm_debug_reg.h"
#include "sdk/qvpipe_control_param.h"
#include "util/table_util.h"

namespace qvai {
namespace {

// Error, warning and debug: the dataflow log while a line runs in the pipe.
constexpr int32_t kForwardLogMask = 11;
constexpr int kMaxConsoleArgc = 32;
constexpr int kVersionLevel = 6;
constexpr int kResultInfoLevel = 3;

constexpr const char* kAlgOutHelp =
    "\n  alg_out:          print alg output;\n"
    "                    usage: <alg_out> [output_name ...] <0/1> [full_path_log_file]\n"
    "                    \"output_name\":if \"output_name\" is all,means print all alg output;if "
    "not, means print output, \"output_name\" must in file \"graph.proto\"\n"
    "                    example: alg_out all 1 ./all.txt\n  ";
constexpr const char* kAlgVersionHelp =
    "\n  alg_version:      print alg version;\n"
    "                    usage: <alg_version> <op_name> [full_path_log_file]\n"
    "                    example: alg_version all ./log.txt\n  ";
constexpr const char* kResultHelp =
    "\n  result:      print ai result;\n"
    "                    usage: <result> [full_path_log_file]\n"
    "                    example: result ./log.txt\n  ";

std::atomic<PipeDebugFn> g_pipe_debug{nullptr};
std::atomic<SdkDebugRtFn> g_sdk_debug{nullptr};

using Words = std::vector<std::string>;

// Argument vectors of words the callee may not keep.
class Argv {
 public:
  // pointers_ points into the strings of words_, so an Argv must be used where it was built: a
  // copy would still point at the first one's text. The characters are writable, so a callee can
  // change its words without touching the caller's argv. The closing null follows the convention
  // of main and is not counted by argc().
  explicit Argv(Words words) : words_(std::move(words)) {
    for (std::string& word : words_) pointers_.push_back(&word[0]);
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  Words words_;
  std::vector<char*> pointers_;
};

Words WordsOf(int argc, char** argv, int from = 0) {
  Words words;
  for (int i = from; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

int SdkDebug(Words words) {
  Argv line(std::move(words));
  const SdkDebugRtFn fn = g_sdk_debug.load();
  return fn != nullptr ? fn(line.argc(), line.argv()) : QVIVS_SDK_DebugRt(line.argc(), line.argv());
}

qvpipe::Status PipeDebug(QVAI& object, Words words) {
  if (object.pipe == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kFailedPrecondition, "the handle has no pipe");
  }
  Argv line(std::move(words));
  const PipeDebugFn fn = g_pipe_debug.load();
  return fn != nullptr ? fn(*object.pipe, line.argc(), line.argv())
                       : object.pipe->Debug(line.argc(), line.argv());
}

// A forward with the mask the console line found on entry restored after.
qvpipe::Status Forward(QVAI& object, int32_t entry_mask, Words words) {
  qvpipe::SetLogLevel(kForwardLogMask);
  qvpipe::Status status = PipeDebug(object, std::move(words));
  // The status is held back until the mask is restored, so a failed line leaves the same log level
  // as a good one.
  qvpipe::SetLogLevel(entry_mask);
  return status;
}

qvpipe::Status InvalidArgument(const std::string& text) {
  return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, text);
}

qvpipe::Status LoggedInvalidArgument(const std::string& text) {
  QVAI_LOG(ERROR) << text;
  return InvalidArgument(text);
}

qvpipe::Status RetStatus(int ret) { return InvalidArgument("ret " + std::to_string(ret)); }

// Tells numbers from names on the console. A sign is no digit, so "-1" counts as a name; the cast
// is needed because isdigit is undefined for negative char values.
bool StartsWithDigit(const char* word) {
  return word != nullptr && std::isdigit(static_cast<unsigned char>(word[0])) != 0;
}

// Clamps instead of failing: "-5" and "abc" give 0, "4096k" gives 4096, and a number past INT_MAX
// gives INT_MAX.
int SizeLimit(const char* word) {
  const long value = std::strtol(word, nullptr, 10);
  return static_cast<int>(std::min<long>(std::max<long>(value, 0), INT_MAX));
}

qvpipe::Status RestoreUtilsLogLevel(int32_t mask) {
  const int ret = SdkDebug({"loglevel", std::to_string(mask)});
  return ret != 0 ? RetStatus(ret) : qvpipe::OkStatus();
}

// "loglevel 15" goes to the SDK and the pipe, "loglevel alg name 3" to AlgBaseFunc_SetLogLevel,
// and "loglevel fw 15" to the SDK and the pipe as "loglevel 15". Other forms of three or more
// words return OK and change nothing. Where the pipe is called, its status is the result and the
// SDK's return value is dropped.
qvpipe::Status DebugLogLevel(QVAI& object, int argc, char** argv) {
  if (argc == 1) {
    return LoggedInvalidArgument(" argc[1] must be >= 2, use <loglevel xxx xxx> or <loglevel xxx>");
  }
  const std::string first = argv[1];
  if (argc == 2 && (first == "alg" || first == "fw")) {
    return LoggedInvalidArgument(
        " debug param error, need add number of loglevel,such as <loglevel fw 15>");
  }
  // The pipe's own loglevel sets the mask: no restore after these forwards.
  if (argc == 2) {
    SdkDebug(WordsOf(2, argv));
    return PipeDebug(object, WordsOf(2, argv));
  }
  if (argc == 4 && first == "alg") {
    AlgBaseFunc_SetLogLevel(argv[2], static_cast<int>(std::strtol(argv[3], nullptr, 10)));
    return qvpipe::OkStatus();
  }
  if (first == "fw") {
    const Words line = {"loglevel", argv[2]};
    // A level that does not start with a digit goes to the pipe alone.
    if (StartsWithDigit(argv[2])) SdkDebug(line);
    return PipeDebug(object, line);
  }
  return qvpipe::OkStatus();
}

// Rewrites the short form into a pipe command. "pl time f.txt" becomes time_print 1 100 f.txt, "pl
// time_inval 50 f.txt" becomes time_print 1 50 f.txt, and "pl data f.txt" becomes the single word
// "pl data" followed by f.txt.
qvpipe::Status DebugPl(QVAI& object, int32_t mask, int argc, char** argv) {
  if (argc < 2) {
    return InvalidArgument(" argc[" + std::to_string(argc) +
                           "] must be >= 2, use <pl data or pl time ..>");
  }
  const std::string form = argv[1];
  Words words;
  int file_index = 2;
  if (form == "time") {
    words = {"time_print", "1", "100"};
  } else if (form == "time_inval") {
    // The epoch is part of the form: without it nothing is forwarded.
    if (argc < 3) {
      return LoggedInvalidArgument(" argc[" + std::to_string(argc) +
                                   "] must be >= 3, use <pl time_inval epoch [file]>");
    }
    words = {"time_print", "1", argv[2]};
    file_index = 3;
  } else {
    words = {std::string(argv[0]) + " " + form};
  }
  if (argc > file_index) words.emplace_back(argv[file_index]);
  return Forward(object, mask, words);
}

// "alg 1 30 a.txt" goes out as profiler_en all 1 30 1 a.txt; the file is optional and further
// words are dropped.
qvpipe::Status DebugAlg(QVAI& object, int32_t mask, int argc, char** argv) {
  if (argc < 3) {
    return InvalidArgument(" argc[" + std::to_string(argc) +
                           "] must be >= 3, use <alg 0/1 nframe ..>");
  }
  Words words = {"profiler_en", "all", argv[1], argv[2], "1"};
  if (argc > 3) words.emplace_back(argv[3]);
  return Forward(object, mask, words);
}

// Picks the form by word count: "tracer en 1" sends "tracer en" and 1, while a two-word line sends
// its second word as the log name, even if that word is "en". Other shapes log an error and run
// help, whose status becomes the result.
qvpipe::Status DebugPrintTrancerInfo(QVAI& object, int32_t mask, int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "en") {
    return Forward(object, mask, {"tracer en", argv[2]});
  }
  if (argc == 2) return Forward(object, mask, {"tracer", argv[1]});
  QVAI_LOG(ERROR) << "cmd format error, use <tracer en 0/1> or <tracer log_name>";
  return Forward(object, mask, {"help"});
}

// Console words of the pipe that hold the handle only weakly: the pipe is
// the handle's.
std::function<qvpipe::Status(int, char**)> HandlerOf(QVAI& object,
                                                     qvpipe::Status (*handler)(QVAI&, int,
                                                                               char**)) {
  // A shared_ptr here would form a cycle, handle to pipe to handler to handle, and the object
  // would never be freed. weak_from_this needs an object already owned by a shared_ptr, as
  // QVAI_Create arranges with make_shared.
  std::weak_ptr<QVAI> weak = object.weak_from_this();
  return [weak, handler](int argc, char** argv) {
    const std::shared_ptr<QVAI> locked = weak.lock();
    if (locked == nullptr) {
      return qvpipe::Status(qvpipe::StatusCode::kFailedPrecondition, "the handle is gone");
    }
    return handler(*locked, argc, argv);
  };
}

// The pipe must exist, since it is not checked here. record and request are locals passed by
// address, so they are valid only until Control returns.
qvpipe::Status DebugOpCommand(QVAI& object, const std::string& op_name, int32_t cmd,
                              uint64_t func_slot) {
  qvpipe_comm_debug_reg_tag record{};
  record.size = sizeof(record);
  record.func_slot = func_slot;
  qvpipe::NodeCtrlParam request{op_name, cmd, &record};
  return object.pipe->Control(10, &request);
}

// Carries a function pointer as an integer: fn is stored through the member of its own type and
// read back as func_slot, which works only as long as these members share storage in the record.
template <typename Fn>
uint64_t FuncSlot(Fn fn) {
  qvpipe_comm_debug_reg_tag record{};
  if constexpr (std::is_same<Fn, qvpipe_debug_cmd_reg_func>::value) {
    record.reg_func = fn;
  } else {
    record.unreg_func = fn;
  }
  return record.func_slot;
}

}  // namespace

// Passing null for either one restores the real console for it. The two stores are separate, so a
// line running meanwhile may meet one new and one old console.
void SetDebugConsolesForTest(PipeDebugFn pipe_debug, SdkDebugRtFn sdk_debug) {
  g_pipe_debug.store(pipe_debug);
  g_sdk_debug.store(sdk_debug);
}

// Runs one SDK debug line, or five of them for "all", between setting and restoring the SDK's log
// level. The level put back is the pipe's mask as read on entry, not a value asked of the SDK.
// argv[0] is read without a null check, so callers must pass real words.
qvpipe::Status PrintAllDebugUtlOption(int argc, char** argv) {
  if (argc <= 0) return InvalidArgument("debug argc is" + std::to_string(argc) + " invalid");
  const int32_t mask = qvpipe::GetLogLevel();
  int ret = SdkDebug({"loglevel", std::to_string(kForwardLogMask)});
  if (ret != 0) return RetStatus(ret);
  if (std::string(argv[0]) != "all") {
    ret = SdkDebug(WordsOf(argc, argv));
    const qvpipe::Status restored = RestoreUtilsLogLevel(mask);
    // The line's own failure outranks a failed restore, which shows only when the line went well.
    if (ret != 0) return RetStatus(ret);
    return restored;
  }
  std::string rest;
  for (int i = 1; i < argc; ++i) rest += argv[i];
  for (const char* word : {"sys", "thread", "que", "mutex", "mem"}) {
    QVAI_LOG(WARN) << "utils debug option:" << word << " " << rest;
    // Only the first word changes: "all a.txt" runs "sys a.txt", then "thread a.txt", and so on to
    // "mem a.txt".
    Words line = WordsOf(argc, argv);
    line[0] = word;
    ret = SdkDebug(line);
    if (ret != 0) {
      // The first failing word ends the run; the level is still restored, and the word's error is
      // returned rather than the restore's.
      RestoreUtilsLogLevel(mask).IgnoreError();
      return RetStatus(ret);
    }
  }
  return RestoreUtilsLogLevel(mask);
}

// Tries the framework's own words first, then commands registered with the pipe, then the SDK, and
// last the pipe's help. The order decides who owns a name: a framework word such as alg is
// rewritten here even if the pipe registers the same name, and an unknown word shows help only
// after the SDK has refused it.
qvpipe::Status QvaiDebug(QVAI& object, int argc, char** argv) {
  if (argc <= 0 || argc > kMaxConsoleArgc) {
    return LoggedInvalidArgument(" invalid argc:" + std::to_string(argc) +
                                 ",should be [0,32], please check it!");
  }
  // Every word is read by some form: a null one is refused before any.
  for (int i = 0; i < argc; ++i) {
    if (argv == nullptr || argv[i] == nullptr) {
      return LoggedInvalidArgument(" argv[" + std::to_string(i) + "] is null, please check it!");
    }
  }
  // Read before anything can change it, because each Forward below sets its own mask and must put
  // this one back.
  const int32_t mask = qvpipe::GetLogLevel();
  const std::string word = argv[0];
  if (word == "utils") {
    if (argc == 1) return LoggedInvalidArgument(" argc[1] must be >= 2, use <utils xxx...>");
    return PrintAllDebugUtlOption(argc - 1, argv + 1);
  }
  if (word == "loglevel") return DebugLogLevel(object, argc, argv);
  if (word == "perf_rep") {
    SavePerformanceReport(object.graph_config.graph_name(), argc, argv);
    return Forward(object, mask, WordsOf(argc, argv));
  }
  if (word == "version") {
    PrintQvaiVersion(argc, argv).IgnoreError();
    return Forward(object, mask, WordsOf(argc, argv));
  }
  if (word == "pl") return DebugPl(object, mask, argc, argv);
  if (word == "alg") return DebugAlg(object, mask, argc, argv);
  if (word == "tracer") return DebugPrintTrancerInfo(object, mask, argc, argv);
  if (object.pipe != nullptr && object.pipe->IsDebugCmdRegistered(word)) {
    // These three words go to both consoles: the SDK's run comes first with its errors ignored,
    // and the pipe's decides the result.
    if (word == "all" || word == "help" || word == "thread") {
      PrintAllDebugUtlOption(argc, argv).IgnoreError();
    }
    if (word == "all") PrintResultInfo(object, argc, argv).IgnoreError();
    return Forward(object, mask, WordsOf(argc, argv));
  }
  if (PrintAllDebugUtlOption(argc, argv).ok()) return qvpipe::OkStatus();
  return Forward(object, mask, {"help"});
}

// Turns the status into the integer the host sees, 0 for OK. The guard lives to the end of the
// call, because DeInitialize waits for running entries before it takes the pipe down.
int Debug(qvai_interface_tag* table, int argc, char** argv) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return kNullTableResult;
  ApiRunningGuard guard(*object);
  const qvpipe::Status status = QvaiDebug(*object, argc, argv);
  if (status.ok()) return 0;
  QVAI_LOG(ERROR) << status.ToString();
  return StatusToInt(status);
}

// The two containers are locked one after the other, never together, and the counters are loaded
// one by one, so the numbers may not belong to the same instant while results flow. DeInitialize
// passes argc 0 and a null argv, which yields an empty file name and size 0.
qvpipe::Status PrintResultInfo(QVAI& object, int argc, char** argv) {
  size_t queued = 0;
  size_t held = 0;
  {
    std::lock_guard<std::mutex> lock(object.result_que_mutex);
    queued = object.result_que.size();
  }
  {
    std::lock_guard<std::mutex> lock(object.result_map_mutex);
    held = object.result_packet_map.size();
  }
  const std::string text =
      "result_que: " + std::to_string(queued) + "\n" +
      "result_packet_map: " + std::to_string(held) + "\n" +
      "result_from_pipe: " + std::to_string(object.result_from_pipe.load()) + "\n" +
      "result_to_app: " + std::to_string(object.result_to_app.load()) + "\n" +
      "release_from_app: " + std::to_string(object.release_from_app.load()) + "\n" +
      "callback_to_app: " + std::to_string(object.callback_to_app.load()) + "\n" +
      "result_from_pipe_skip: " + std::to_string(object.result_from_pipe_skip.load()) + "\n" +
      "result_release_invalid: " + std::to_string(object.result_release_invalid.load()) + "\n";
  const std::string file = argc > 1 && argv != nullptr && argv[1] != nullptr ? argv[1] : "";
  const int size = argc > 2 && argv != nullptr && argv[2] != nullptr ? SizeLimit(argv[2]) : 0;
  qvpipe::StreamOutput(text, file, size, 0, kResultInfoLevel);
  return qvpipe::OkStatus();
}

qvpipe::Status PrintQvaiVersion(int argc, char** argv) {
  const std::string text = std::string("qvai Compiled @") + __DATE__ + " " + __TIME__ + "\n" +
                           "version: " + std::to_string(kQvaiVersionMajor) + "." +
                           std::to_string(kQvaiVersionMinor) + "." +
                           std::to_string(kQvaiVersionPatch) + "." + QVAI_GIT_HASH + "\n";
  const std::string file = argc > 1 && argv != nullptr && argv[1] != nullptr ? argv[1] : "";
  const int size = argc > 2 && argv != nullptr && argv[2] != nullptr ? SizeLimit(argv[2]) : 0;
  qvpipe::StreamOutput(text, file, size, 0, kVersionLevel);
  return qvpipe::OkStatus();
}

// Needs the pipe, its graph configuration and the business operator in place, hence its position
// in Initialize. A failed DebugRegister stops the sequence, while failures of the two calls after
// the first one are ignored.
qvpipe::Status RegisterDebugCmds(QVAI& object) {
  qvpipe::Status status =
      object.pipe->DebugRegister("alg_out", HandlerOf(object, &DebugAlgOut), kAlgOutHelp, true);
  if (!status.ok()) return status;
  RegisterDefaultAlgOutStrFunc().IgnoreError();
  SetAlgOutRegFunc(object).IgnoreError();
  status = object.pipe->DebugRegister("alg_version", HandlerOf(object, &DebugAlgVersion),
                                      kAlgVersionHelp, true);
  if (!status.ok()) return status;
  return object.pipe->DebugRegister("result", HandlerOf(object, &PrintResultInfo), kResultHelp,
                                    true);
}

// Hands AlgOutToStr to each node of the graph, then AlgOutRegFunc to the business operator. Until
// the pipe has delivered its graph configuration, the object's own is used. A refusal is only
// logged, so one node cannot keep the callback from the others, and the result is OK in all cases.
qvpipe::Status SetAlgOutRegFunc(QVAI& object) {
  const qvpipe::GraphConfig& graph =
      object.pipe_graph_config != nullptr ? *object.pipe_graph_config : object.graph_config;
  qvpipe::OpIOLogCbParam param{&AlgOutToStr};
  for (int i = 0; i < graph.node_size(); ++i) {
    const std::string& name = graph.node(i).name();
    QVAI_LOG(INFO) << "ctrl.op_name:" << name << "cmd:" << qvpipe::CMD_PIPE_CTRL_OP_IO_LOG_CB;
    qvpipe::NodeCtrlParam request{name, qvpipe::CMD_PIPE_CTRL_OP_IO_LOG_CB, &param};
    const qvpipe::Status status = object.pipe->Control(11, &request);
    if (!status.ok()) QVAI_LOG(WARN) << status.ToString();
  }
  if (object.business_op != nullptr) {
    AlgOutRegRecord record;
    record.reg_func = &AlgOutRegFunc;
    const qvpipe::Status status =
        object.business_op->GetBusinessInfo(kBusinessInfoAlgOutReg, &record);
    if (!status.ok()) QVAI_LOG(WARN) << status.ToString();
  }
  return qvpipe::OkStatus();
}

qvpipe::Status DebugCmdRegFunc(QVAI& object, const std::string& op_name) {
  QVAI_LOG(INFO) << "debug cmd reg func op_name:" << op_name;
  return DebugOpCommand(object, op_name, QVPIPE_CMD_COMM_DEBUG_REG,
                        FuncSlot<qvpipe_debug_cmd_reg_func>(&QVIVS_SDK_DebugCmdReg));
}

qvpipe::Status DebugCmdUnRegFunc(QVAI& object, const std::string& op_name) {
  QVAI_LOG(INFO) << "debug cmd unreg func op_name:" << op_name;
  return DebugOpCommand(object, op_name, QVPIPE_CMD_COMM_DEBUG_UNREG,
                        FuncSlot<qvpipe_debug_cmd_unreg_func>(&QVIVS_SDK_DebugCmdUnReg));
}

// Reports OK even if unregistering fails, so that a caller going on to destroy the operator is not
// stopped by it.
qvpipe::Status PreDestroy(QVAI& object, const std::string& op_name) {
  const qvpipe::Status status = DebugCmdUnRegFunc(object, op_name);
  if (!status.ok()) QVAI_LOG(WARN) << status.ToString();
  return qvpipe::OkStatus();
}

// Reads the words relative to the first one that starts with a digit: names before it, that word
// as the switch, then a file, then a size that ends the line. "alg_out a b 1 x.txt 4096" gives
// names a and b, en true, file x.txt and size 4096. So neither an output name nor a file may start
// with a digit, and a line without a switch leaves en false.
qvpipe::Status DebugAlgOut(QVAI& object, int argc, char** argv) {
  QVAI_LOG(OUTPUT) << "alg_out argc:" << argc;
  if (argc < 2 || argv == nullptr) {
    return InvalidArgument(
        "usage: <print_alg_out> <output_name:name of alg output,all for all alg output> "
        "<en:0/1>[full_path_log_file]");
  }
  std::vector<std::string> names;
  bool switch_seen = false;
  bool en = false;
  std::string log_file;
  int size = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    QVAI_LOG(OUTPUT) << "alg_out argc index:" << i << "argv:" << argv[i];
    if (!switch_seen) {
      if (StartsWithDigit(argv[i])) {
        switch_seen = true;
        en = std::strtol(argv[i], nullptr, 10) != 0;
      } else {
        names.emplace_back(argv[i]);
      }
      continue;
    }
    if (StartsWithDigit(argv[i])) {
      size = SizeLimit(argv[i]);
      break;
    }
    log_file = argv[i];
  }
  std::lock_guard<std::mutex> lock(object.result_que_mutex);
  object.alg_out_debug.set(names, en, log_file, size);
  return object.alg_out_debug.Init(&AlgOutToStr);
}

// Takes no lock for alg_out_debug itself, which DebugAlgOut changes under result_que_mutex; a
// caller has to keep the two apart.
void UpdateAlgOutDebug(QVAI& object, const qvpipe::Packet& result) {
  if (!object.alg_out_debug.active()) return;
  const qvpipe::OperatorIO& io = result.Get<qvpipe::OperatorIO>();
  int32_t camera_id = 0;
  int32_t frame_id = 0;
  std::vector<AlgOutDebug::Output> outputs;
  {
    // The entries are copied under the record's mutex, so that Update and Print run after its
    // release and do not hold up others using the record.
    std::lock_guard<std::mutex> lock(io.mutex);
    camera_id = io.camera_id;
    frame_id = io.frame_id;
    outputs = io.entries;
  }
  object.alg_out_debug.Print(object.alg_out_debug.Update(camera_id, frame_id, outputs))
      .IgnoreError();
}

}  // namespace qvai
