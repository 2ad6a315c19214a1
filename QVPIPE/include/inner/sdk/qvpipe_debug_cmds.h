// Handlers of the pipe's console commands that need no more than their
// words and process-wide state: the log masks, the time-point tracer's
// switches, the utility thread tracer, and the argument readers of the
// operator switches (profiling and input/output logging). Each takes the
// command's whole word list (argv[0] is the word) and runs on the caller's
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "instance/calculator/op_io_log.h"
#include "sdk/frame_accounting.h"
#include "util/profiler.h"
#include "util/status.h"

namespace qvpipe {

// What "profiler_en <op|all> <0/1> <epoch> <print_each_epoch> [file] [size]"
// asks for; the empty operator name stands for every operator.
struct ProfilerEnArgs {
  bool enable = false;
  std::string op_name;
  int32_t epoch = 0;
  bool print_each_epoch = false;
  std::string log_file;
  int32_t log_file_size = 0;
};
// Invalid argument with the usage text for too few words; a 0 switch reads
// as enable false, which changes nothing.
Status ParseProfilerEnArgs(int argc, char** argv, ProfilerEnArgs* args);

// "alg_io <op|all> [output_name ...] <0/1> [file] [size]": names up to the
// first word beginning with a digit (the switch), then files up to the next
// one (the size). No digit word leaves the switch off. Invalid argument with
// the usage text for too few words.
Status ParseAlgIoArgs(int argc, char** argv, OpIOLogParam* param);

// "loglevel <mask>" or "loglevel <module> <mask>": bad usage is logged and
// the result is OK.
Status SetLoglevel(int argc, char** argv);

// "time_en <0/1>": time points recorded by every pipe of the process.
Status SetTimeEn(Profiler& profiler, int argc, char** argv);
// "time_print <0/1> <epoch> [file] [size]": the per-frame report settings.
Status PrintTime(Profiler& profiler, int argc, char** argv);

// "frame_cnt [file] [size]": the table "Camera Recv-Release Info" of the
// frames received and released, all cameras first, at DEBUG and to the
// file. Always OK.
Status PrintFrameCnt(const FrameAccounting& accounting, int argc, char** argv);

// "tracer_en <0/1>" through `pipe`: the utility thread tracer runs while
// any pipe has it on; `switch_operators` hands the operators of `pipe`
// their tracer switch (node command 6) when the pipe's own state changes.
// Serialised process-wide, `switch_operators` included.
Status SetTracerEn(const void* pipe, int argc, char** argv,
                   const std::function<void(bool on)>& switch_operators);
// "tracer_print <file>": the thread tracer's report into that file.
Status PrintTracer(int argc, char** argv);

}  // namespace qvpipe
