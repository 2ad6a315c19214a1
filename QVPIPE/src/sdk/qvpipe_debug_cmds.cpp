/*
 * Reads the arguments of single debug commands and carries out those that need only a profiler,
 * the frame accounting, the log or the thread tracer. The two parsers just fill a struct for their
 * caller to apply, while the other commands act at once. Arguments count from argv[1], as argv[0]
 * is the command word. The thread tracer is shared by the whole process, so a mutex-guarded set of
 * pipes decides when it starts and stops.
 */
#include "sdk/qvpipe_debug_cmds.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "log/qvpipe_log.h"
#include "qvivs_sdk_utils_thrtracer.h"
#include "sdk/qvpipe_debug.h"
#include "util/table_util.h"

namespace qvpipe {
namespace qvpipe_debug_cmds_internal {

Status Usage(const char* text) { return Status(StatusCode::kInvalidArgument, text); }

// "all" stands for every operator, which the graph reads as the empty name.
std::string OperatorName(const char* word) {
  if (word == nullptr) return "";
  const std::string name = word;
  return name == "all" ? "" : name;
}

// A negative limit becomes 0, as does a null word or one without a number.
int32_t SizeArg(const char* word) { return std::max(DebugArgToInt(word), 0); }

// The pipes through which the thread tracer was switched on; it runs while
// the set is not empty.
struct TracingPipes {
  std::mutex mutex;
  std::map<const void*, int32_t> pipes;
};

TracingPipes& GetTracingPipes() {
  static TracingPipes* tracing = new TracingPipes();  // used until the process ends
  return *tracing;
}

}  // namespace qvpipe_debug_cmds_internal

// Switching off needs only the name and 0, switching on also the epoch and the print flag:
// "profiler_en all 1 10 1 ./log.txt" gives an empty name, epoch 10, printing on and that file.
// After an error args may be partly filled, so use it only when the status is OK.
Status ParseProfilerEnArgs(int argc, char** argv, ProfilerEnArgs* args) {
  if (argc < 3) {
    return qvpipe_debug_cmds_internal::Usage(
        "usage: <profiler_en> <op:name of op,all for all op> <en:0/1> <epoch> <print_each_epoch> "
        "[full_path_log_file]");
  }
  *args = ProfilerEnArgs();
  args->op_name = qvpipe_debug_cmds_internal::OperatorName(argv[1]);
  // Switching off ends here, and the fields after the name keep the defaults of ProfilerEnArgs.
  if (DebugArgToInt(argv[2]) == 0) return OkStatus();
  if (argc <= 4) {
    return qvpipe_debug_cmds_internal::Usage(
        "usage: <profiler_en> <op:name of op,all for all op> <0/1> <epoch> <print_each_epoch> "
        "[full_path_log_file]");
  }
  args->enable = true;
  args->epoch = DebugArgToInt(argv[3]);
  args->print_each_epoch = DebugArgToInt(argv[4]) != 0;
  if (argc >= 6 && argv[5] != nullptr) args->log_file = argv[5];
  if (argc >= 7) args->log_file_size = qvpipe_debug_cmds_internal::SizeArg(argv[6]);
  return OkStatus();
}

Status ParseAlgIoArgs(int argc, char** argv, OpIOLogParam* param) {
  if (argc < 3) {
    return qvpipe_debug_cmds_internal::Usage(
        "usage: alg_io <op_name> [output_name ...] <0/1> [full_path_log_file] [log_file_size]");
  }
  *param = OpIOLogParam();
  param->op_name = qvpipe_debug_cmds_internal::OperatorName(argv[1]);
  // The first word starting with a digit is the switch and divides the list: names before it, file
  // and size after it. "alg_io all out 1 ./log.txt 64" gives the output "out", en true,
  // "./log.txt" and 64. If no such word follows, en keeps its default and the result is still OK.
  enum { kNames, kFiles } stage = kNames;
  for (int i = 2; i < argc; ++i) {
    const char* word = argv[i];
    if (word == nullptr) continue;
    if (stage == kNames) {
      if (DebugArgIsNumber(word)) {
        param->en = DebugArgToInt(word) != 0;
        stage = kFiles;
      } else {
        param->output_names.emplace_back(word);
      }
    } else if (DebugArgIsNumber(word)) {
      param->log_file_size = qvpipe_debug_cmds_internal::SizeArg(word);
      break;
    } else {
      param->log_file = word;
    }
  }
  return OkStatus();
}

Status SetLoglevel(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) {
    QVPIPE_LOG(ERROR) << " argc[" << argc << "] must be >= 3, use <loglevel xxx xxx>";
    return OkStatus();
  }
  // A leading digit selects the general level, so "loglevel 4" sets that one, while "loglevel mod
  // 3" sets level 3 for the module "mod".
  if (DebugArgIsNumber(argv[1])) {
    SetLogLevel(DebugArgToInt(argv[1]));
    return OkStatus();
  }
  if (argc == 2) {
    QVPIPE_LOG(ERROR) << " argc[" << argc << "] must be >= 4, use <loglevel module xxx>";
    return OkStatus();
  }
  SetModuleLogLevel(argv[1], DebugArgToInt(argv[2]));
  return OkStatus();
}

Status SetTimeEn(Profiler& profiler, int argc, char** argv) {
  if (argc != 2) return qvpipe_debug_cmds_internal::Usage("usage: <time_en>  <0/1> ");
  const int32_t value = DebugArgToInt(argv[1]);
  profiler.SetTimeEnable(value != 0);
  QVPIPE_LOG(DEBUG) << "time_en:" << value << "ok!";
  return OkStatus();
}

Status PrintTime(Profiler& profiler, int argc, char** argv) {
  if (argc < 3) {
    return qvpipe_debug_cmds_internal::Usage(
        "usage: <time_print>  <0/1> <epoch> [full_path_log_file] [log_file_size]");
  }
  const bool enable = DebugArgToInt(argv[1]) != 0;
  // When printing is switched off the typed epoch is ignored and 1 is passed, yet the word must be
  // present to get past the argc check.
  const int32_t epoch = enable ? DebugArgToInt(argv[2]) : 1;
  const std::string log_file = argc >= 4 && argv[3] != nullptr ? argv[3] : "";
  const int32_t log_file_size = argc >= 5 ? qvpipe_debug_cmds_internal::SizeArg(argv[4]) : 0;
  profiler.SetPrintParam(enable, epoch, log_file, log_file_size);
  QVPIPE_LOG(DEBUG) << "time_print:   ok!";
  return OkStatus();
}

Status PrintFrameCnt(const FrameAccounting& accounting, int argc, char** argv) {
  const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
  TableUtil table;
  table.SetOutputFile(args.path, args.size_kib);
  table.SetTitle("Camera Recv-Release Info");
  table.AddHeader(std::vector<std::string>{"CameraId", "Recv", "Release"});
  // The totals and the camera rows come from separate calls, so while frames are moving the rows
  // need not add up to this one.
  table.AddRow({"All", std::to_string(accounting.TotalRecvCnt()),
                std::to_string(accounting.TotalReleaseCnt())});
  for (const FrameAccounting::CameraFrameCnt& count : accounting.CameraFrameCnts()) {
    table.AddRow({std::to_string(count.camera_id), std::to_string(count.recv),
                  std::to_string(count.release)});
  }
  table.Output(LOG_LEVEL_DEBUG);
  return OkStatus();
}

// The pipe pointer is only a key and is not dereferenced. switch_operators runs with the tracing
// mutex held, so it must not call this function again.
Status SetTracerEn(const void* pipe, int argc, char** argv,
                   const std::function<void(bool on)>& switch_operators) {
  if (argc != 2) return qvpipe_debug_cmds_internal::Usage("usage: <tracer_en>  <0/1> ");
  qvpipe_debug_cmds_internal::TracingPipes& tracing = qvpipe_debug_cmds_internal::GetTracingPipes();
  std::lock_guard<std::mutex> lock(tracing.mutex);
  const int32_t value = DebugArgToInt(argv[1]);
  if (value == 1) {
    // The first pipe starts the tracer before its operators are switched on; below, the operators
    // are switched off before the last pipe stops it. Repeating 1 for the same pipe changes
    // nothing.
    if (tracing.pipes.empty()) {
      QVIVS_SDK_Utils_ThrTracer_Init();
      QVPIPE_LOG(DEBUG) << "QVIVS_SDK_Utils_ThrTracer_Init";
    }
    if (tracing.pipes.count(pipe) == 0) {
      switch_operators(true);
      tracing.pipes[pipe] = 1;
    }
  } else if (value == 0) {
    if (tracing.pipes.erase(pipe) != 0) switch_operators(false);
    if (tracing.pipes.empty()) {
      QVIVS_SDK_Utils_ThrTracer_DeInit();
      QVPIPE_LOG(DEBUG) << "QVIVS_SDK_Utils_ThrTracer_DeInit";
    }
  }
  QVPIPE_LOG(DEBUG) << "tracer_en:" << value << "ok!";
  return OkStatus();
}

Status PrintTracer(int argc, char** argv) {
  // The path is required here, unlike in the table reports, because it is handed straight to the
  // tracer.
  if (argc != 2 || argv[1] == nullptr) {
    return qvpipe_debug_cmds_internal::Usage("usage: <tracer_print> <full_path_log_file> ");
  }
  QVIVS_SDK_Utils_ThrTracer_Report(argv[1]);
  QVPIPE_LOG(DEBUG) << "tracer_print:   ok!";
  return OkStatus();
}

}  // namespace qvpipe
