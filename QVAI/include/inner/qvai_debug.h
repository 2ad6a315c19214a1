// The framework's debug console: a dispatcher in front of the utility SDK's
// command map and the pipe's console, the framework's own console words,
// the operators' debug-command registration and the printing of selected
// algorithm outputs of retrieved results.
#pragma once

#include <string>

#include "packet/packet.h"
#include "qvai.h"
#include "qvai_object.h"
#include "sdk/qvpipe.h"
#include "util/status.h"

namespace qvai {

// The two consoles a line is handed to; tests put recording wrappers in
// (null restores the real one).
using PipeDebugFn = qvpipe::Status (*)(qvpipe::QvPipe& pipe, int argc, char** argv);
using SdkDebugRtFn = int (*)(int argc, char** argv);
void SetDebugConsolesForTest(PipeDebugFn pipe_debug, SdkDebugRtFn sdk_debug);

// Runs one console line (argc 1 to 32, no null word). Usage errors are
// Invalid argument (logged); otherwise the status of the console that took
// the line. Forwards to the pipe run with the default dataflow log mask at
// 11 and restore it (not those of "loglevel"). Host thread.
qvpipe::Status QvaiDebug(QVAI& object, int argc, char** argv);

// Entry 9: QvaiDebug inside the entry guard; 0, or the failed status as an
// int (ERROR).
int Debug(qvai_interface_tag* table, int argc, char** argv);

// One utility-SDK command line ("all": "sys", "thread", "que", "mutex",
// "mem" with the remaining words) with the SDK's mask at 11, then the
// dataflow log's default mask. Invalid argument "ret " and the result for a
// failing command.
qvpipe::Status PrintAllDebugUtlOption(int argc, char** argv);

// "result [file [size]]": the result queue's counters at level 3.
qvpipe::Status PrintResultInfo(QVAI& object, int argc, char** argv);

// "version [file [size]]": build time and version at level 6.
qvpipe::Status PrintQvaiVersion(int argc, char** argv);

// Registers "alg_out", the built-in printers, the nodes' and the business
// operator's printer functions, "alg_version" and "result"; the first
// failing registration. Creating thread.
qvpipe::Status RegisterDebugCmds(QVAI& object);

// Hands every node the output-to-text function (node command 1) and the
// business operator the printer registration (information type 3);
// failures are only logged. OK.
qvpipe::Status SetAlgOutRegFunc(QVAI& object);

// Hands one operator the utility SDK's command registration (operator
// command 2) or unregistration (23); the operator's status.
qvpipe::Status DebugCmdRegFunc(QVAI& object, const std::string& op_name);
qvpipe::Status DebugCmdUnRegFunc(QVAI& object, const std::string& op_name);

// Before an operator is destroyed: unregisters its commands (a failure is
// only logged). OK.
qvpipe::Status PreDestroy(QVAI& object, const std::string& op_name);

// "alg_out [output_name ...] 0/1 [file] [size]".
qvpipe::Status DebugAlgOut(QVAI& object, int argc, char** argv);

// Prints the selected outputs of one retrieved result when alg_out is on;
// otherwise one flag read. The retrieving thread, without the result locks.
void UpdateAlgOutDebug(QVAI& object, const qvpipe::Packet& result);

}  // namespace qvai
