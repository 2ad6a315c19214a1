// The pipe facade's debug console: the built-in words bound to this pipe's
// graph, frame accounting and recording, and the tables the facade prints
// while it flushes and de-initialises.
#include <string>

#include "calculator/calculator_graph.h"
#include "instance/calculator/customize_op.h"
#include "log/qvpipe_log.h"
#include "sdk/qvpipe_control_param.h"
#include "sdk/qvpipe_debug_cmds.h"
#include "sdk/qvpipe_impl.h"
#include "sdk/qvpipe_init.h"
#include "util/table_util.h"

namespace qvpipe {
namespace qvpipe_debug_pipe_internal {

// Node command 6's parameter as the operators read it: the switch first.
struct OperatorTracerParam {
  // The operators receive this struct through the pointer in NodeCtrlParam::param and cannot see
  // its type, so the order and types of the fields are a layout both sides have to agree on.
  bool enable = false;
  // SwitchOperatorTracer sets only the switch, so the operators get -1 here from this pipe.
  int32_t camera_id = -1;
};

// Control takes its command as a plain number, so these two values must stay equal to the ones it
// dispatches on. This one needs only the node name in NodeCtrlParam.
constexpr int32_t kControlBypassOperator = 12;
// This command carries a second command in NodeCtrlParam::cmd, which selects the action for the
// named node, and that action's argument in NodeCtrlParam::param.
constexpr int32_t kControlNodeCommand = 11;

}  // namespace qvpipe_debug_pipe_internal

Status QvPipe::Debug(int argc, char** argv) { return impl_->Debug(argc, argv); }

bool QvPipe::IsDebugCmdRegistered(const std::string& word) {
  return impl_->IsDebugCmdRegistered(word);
}

// The handler and the help text are taken by value and moved through both layers into the console,
// so a caller can pass temporaries.
Status QvPipe::DebugRegister(const std::string& word, std::function<Status(int, char**)> handler,
                             std::string help, bool enable) {
  return impl_->DebugRegister(word, std::move(handler), std::move(help), enable);
}

Status QvPipe::Impl::Debug(int argc, char** argv) { return debug_console_.Debug(argc, argv); }

bool QvPipe::Impl::IsDebugCmdRegistered(const std::string& word) const {
  return debug_console_.IsDebugCmdRegistered(word);
}

Status QvPipe::Impl::DebugRegister(const std::string& word, DebugCmdHandler handler,
                                   std::string help, bool enable) {
  return debug_console_.DebugRegister(word, std::move(handler), std::move(help), enable);
}

// Must run after graph_ is set, since the graph is dereferenced at once and its raw pointer is
// kept in the hooks and in many handlers. That pointer does not keep the graph alive: replacing
// graph_ later would leave the registered words pointing at the old one.
Status QvPipe::Impl::RegisterDebugCmds() {
  BypassDebugOperators();
  CalculatorGraph* graph = graph_.get();
  PipelineVisualGraph hooks;
  // The hooks give PipelineVisual just the graph calls it needs, without a dependency on the graph
  // itself.
  hooks.enable_profiler = [graph](bool enable) {
    // Only the switch comes from the caller; the remaining profiler arguments are fixed here,
    // unlike in the kProfilerEn handler, which takes them from the command line.
    return graph->EnableProfiler(enable ? 1 : 0, "", 1, true, "", 0);
  };
  hooks.record_node_infos = [graph](const std::string& path, const std::string& name,
                                    int32_t interval_ms, int32_t size_limit_kib) {
    return graph->RecordNodeInfos(path, name, interval_ms, size_limit_kib);
  };
  hooks.set_record_interval = [graph](int32_t interval_ms) {
    return graph->SetRecordTimeInterval(interval_ms);
  };
  hooks.clear_profiler_enabled = [graph] { graph->ClearProfilerEnabled(); };
  // The name is read when the hook is called, not when it is registered.
  hooks.graph_name = [graph] { return graph->validated_graph()->Config().graph_name(); };
  // Has to exist before the words are registered, because the kPipelineVisual handler dereferences
  // it without a check.
  pipeline_visual_ = std::make_unique<PipelineVisual>(std::move(hooks));
  CameraFlush::Tables tables;
  // The tables call back into this object, so camera_flush_ must not print after the Impl is gone.
  tables.input_que = [this] { PrintInputQueTable(); };
  tables.frame_cnt = [this] { PrintFrameCntTable(); };
  tables.using_packet = [this] { PrintUsingPacketText(); };
  camera_flush_.SetTables(std::move(tables));
  return RegisterPipeDebugCmds(debug_console_,
                               [this](PipeDebugCmd cmd) { return DebugHandlerOf(cmd); });
}

// Applies the bypass option from the configuration at start-up, by sending the same control
// command a caller could send later. It does nothing unless the graph is configured with debug on.
void QvPipe::Impl::BypassDebugOperators() {
  const GraphConfig& config = graph_->validated_graph()->Config();
  if (!config.debug()) return;
  for (const GraphConfig_Node& node : config.node()) {
    // All three conditions must hold: a CustomizeOp node, explicit operator options, and bypass
    // set in them.
    if (node.calculator() != "CustomizeOp" || !node.has_operator_options() ||
        !node.operator_options().bypass()) {
      continue;
    }
    NodeCtrlParam param;
    param.node_name = node.name();
    // A refused node is passed over, so it neither stops the remaining nodes nor makes
    // RegisterDebugCmds fail.
    Control(qvpipe_debug_pipe_internal::kControlBypassOperator, &param).IgnoreError();
  }
}

// Sends the tracer switch to every node of the graph by name, whatever its calculator is. The
// kTracerEn handler hands this method to SetTracerEn as a callback.
void QvPipe::Impl::SwitchOperatorTracer(bool on) {
  qvpipe_debug_pipe_internal::OperatorTracerParam tracer;
  tracer.enable = on;
  for (const std::string& name : graph_->NodeNames()) {
    NodeCtrlParam param;
    param.node_name = name;
    param.cmd = CMD_PIPE_CTRL_OP_TRACER;
    // All nodes share one local parameter, so the pointer is valid only until this method returns
    // and must not be kept by an operator.
    param.param = &tracer;
    // Errors are dropped so that one node refusing the command does not leave the nodes after it
    // unswitched.
    Control(qvpipe_debug_pipe_internal::kControlNodeCommand, &param).IgnoreError();
  }
}

// Zero arguments and a null argv stand for a word typed without options, so the table printers
// here can share the console's functions.
void QvPipe::Impl::PrintFrameCntTable() { PrintFrameCnt(*accounting_, 0, nullptr).IgnoreError(); }

void QvPipe::Impl::PrintUsingPacketText() {
  PrintDebugText(accounting_->UsingPacketText(), 0, nullptr).IgnoreError();
}

void QvPipe::Impl::PrintInputQueTable() { graph_->PrintInputQueInfo("", 0).IgnoreError(); }

// Prints the closing tables in a fixed order. Returned statuses are dropped, so a table that fails
// does not hold back the ones after it. The input queues are printed twice, before the counters
// and again after the scheduler information, which lets the two states be compared.
void QvPipe::Impl::PrintFinalTables() {
  PrintUsingPacketText();
  PrintInputQueTable();
  graph_->GetCounterFactory()->PrintCounters("", 0);
  PrintFrameCntTable();
  graph_->PrintSchedulerInfo("", 0).IgnoreError();
  PrintInputQueTable();
  // ExecutorsDebug expects console-style arguments, where element 0 is the word itself, hence a
  // count of 1.
  const char* thread_word[] = {"thread"};
  graph_->ExecutorsDebug(1, thread_word).IgnoreError();
}

// Maps a built-in command to its handler. The handlers capture this or the raw graph pointer and
// own neither, so they are valid only as long as the pipe and its graph. Report words share one
// pattern: ReadDebugReportArgs turns the arguments into a path and a size limit, which go to the
// graph.
DebugCmdHandler QvPipe::Impl::DebugHandlerOf(PipeDebugCmd cmd) {
  CalculatorGraph* graph = graph_.get();
  switch (cmd) {
    case PipeDebugCmd::kHelp:
      return [this](int argc, char** argv) { return debug_console_.PrintHelp(argc, argv); };
    case PipeDebugCmd::kAll:
      return [this](int argc, char** argv) { return debug_console_.PrintAllCmd(argc, argv); };
    case PipeDebugCmd::kFrameCnt:
      return [this](int argc, char** argv) { return PrintFrameCnt(*accounting_, argc, argv); };
    case PipeDebugCmd::kUsingPacket:
      return [this](int argc, char** argv) {
        return PrintDebugText(accounting_->UsingPacketText(), argc, argv);
      };
    case PipeDebugCmd::kVersion:
      return [](int argc, char** argv) { return PrintDebugText(QvpipeVersionText(), argc, argv); };
    case PipeDebugCmd::kProto:
      return
          [this](int argc, char** argv) { return PrintDebugText(RunningConfigJson(), argc, argv); };
    case PipeDebugCmd::kData:
      return [graph](int argc, char** argv) {
        const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
        // The print status is dropped, so this word reports success even if the table could not be
        // written.
        graph->PrintInputQueInfo(args.path, args.size_kib).IgnoreError();
        return OkStatus();
      };
    case PipeDebugCmd::kProfilerPrint:
      return [graph](int argc, char** argv) {
        const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
        return graph->PrintProfilerInfo(args.path, args.size_kib);
      };
    case PipeDebugCmd::kOpCnt:
      return [graph](int argc, char** argv) {
        const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
        graph->GetCounterFactory()->PrintCounters(args.path, args.size_kib);
        return OkStatus();
      };
    case PipeDebugCmd::kThread:
      return [graph](int argc, char** argv) {
        // The executors print first, and their result is ignored; the word's status comes from the
        // scheduler table alone.
        graph->ExecutorsDebug(argc, argv).IgnoreError();
        const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
        return graph->PrintSchedulerInfo(args.path, args.size_kib);
      };
    case PipeDebugCmd::kThreadUseEn:
    case PipeDebugCmd::kThreadUsePrint:
      // Both words pass their arguments on whole, leaving ExecutorsDebug to tell them apart.
      return [graph](int argc, char** argv) { return graph->ExecutorsDebug(argc, argv); };
    case PipeDebugCmd::kProfilerEn:
      return [graph](int argc, char** argv) {
        ProfilerEnArgs args;
        // A parse error returns before the graph is touched, so a mistyped command changes no
        // profiler setting.
        QVPIPE_RETURN_IF_ERROR(ParseProfilerEnArgs(argc, argv, &args));
        if (!args.enable) return OkStatus();
        return graph->EnableProfiler(1, args.op_name, args.epoch, args.print_each_epoch,
                                     args.log_file, args.log_file_size);
      };
    case PipeDebugCmd::kAlgIo:
      return [graph](int argc, char** argv) {
        OpIOLogParam param;
        QVPIPE_RETURN_IF_ERROR(ParseAlgIoArgs(argc, argv, &param));
        return graph->SetIOLog(param);
      };
    case PipeDebugCmd::kTracerEn:
      return [this](int argc, char** argv) {
        // SetTracerEn parses the arguments and receives the sweep over the nodes as a callback.
        return SetTracerEn(this, argc, argv, [this](bool on) { SwitchOperatorTracer(on); });
      };
    case PipeDebugCmd::kTracerPrint:
      return PrintTracer;
    case PipeDebugCmd::kTimeEn:
      return [this](int argc, char** argv) { return SetTimeEn(*profiler_, argc, argv); };
    case PipeDebugCmd::kTimePrint:
      return [this](int argc, char** argv) { return PrintTime(*profiler_, argc, argv); };
    case PipeDebugCmd::kLoglevel:
      return SetLoglevel;
    case PipeDebugCmd::kPerfRep:
      return [graph](int argc, char** argv) {
        // Element 0 is the word, so the directory is argument 1 and the size argument 2. With argc
        // 1 the report goes to PerformanceDataResult with size 0; with argc 2 the given directory
        // is used, still with size 0.
        const std::string directory =
            argc >= 2 && argv[1] != nullptr ? argv[1] : "PerformanceDataResult";
        const int32_t size = argc >= 3 ? ReadDebugReportArgs(argc, argv).size_kib : 0;
        graph
            ->SavePerformanceReport(directory, graph->validated_graph()->Config().graph_name(),
                                    size)
            .IgnoreError();
        return OkStatus();
      };
    case PipeDebugCmd::kPipelineVisual:
      return [this](int argc, char** argv) {
        // Without even the word itself the general help is printed first; saveNodeVisualInfo still
        // runs and decides the status.
        if (argc < 1) debug_console_.PrintHelp(0, nullptr).IgnoreError();
        return pipeline_visual_->saveNodeVisualInfo(argc, argv);
      };
    case PipeDebugCmd::kRemainPacket:
      return [graph](int argc, char** argv) {
        const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
        graph->RemainQueInfo(args.path, args.size_kib);
        return OkStatus();
      };
    case PipeDebugCmd::kShardQueue:
      return [graph](int argc, char** argv) {
        const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
        graph->ShardQueueInfo(args.path, args.size_kib);
        return OkStatus();
      };
    case PipeDebugCmd::kInputCheck:
      return [graph](int argc, char** argv) {
        const DebugReportArgs args = ReadDebugReportArgs(argc, argv);
        return graph->PrintInputCheckFailInfo(args.path, args.size_kib);
      };
    case PipeDebugCmd::kCallAlgApiCnt:
      return [graph](int argc, char** argv) {
        std::string path = ReadDebugReportArgs(argc, argv).path;
        return graph->PrintCallAlgApiCnt(path, ReadDebugReportArgs(argc, argv).size_kib);
      };
  }
  // Reached only for a value without a case above. A new PipeDebugCmd needs its own case, or its
  // handler is empty.
  return nullptr;
}

}  // namespace qvpipe
