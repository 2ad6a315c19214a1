// The pipe facade's state and operations behind qvpipe::QvPipe.
//
// Lock order: the facade mutex (admission_) is held only for the put check
// with the counting of the admitted frames, and for node commands; never
// while adding packets, flushing or sleeping. The accounting's mutexes are
// inner to it; a graph input stream's slot lock (per camera) is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "calculator/calculator_graph.h"
#include "calculator/operator_registry.h"
#include "sdk/camera_admission.h"
#include "sdk/camera_flush.h"
#include "sdk/frame_accounting.h"
#include "sdk/pipeline_visual.h"
#include "sdk/qvpipe.h"
#include "sdk/qvpipe_debug.h"
#include "util/profiler.h"
#include "util/qvpipe_util.h"
#include "util/status.h"

namespace qvpipe {

class QvPipe::Impl {
 public:
  Impl();
  // Runs the release steps of DeInitialize when it has not run.
  ~Impl();

  Status Initialize(const InitParam* param);
  Status DeInitialize();
  Status PutData(const std::vector<std::string>& input_stream_names, std::vector<Packet>& packets);
  Status Control(int32_t code, void* param);
  Status RegPreProcessCb(const PreProcessCbMap& callbacks);
  Status RegPostProcessCb(const PostProcessCbMap& callbacks);
  Status RegOpApiCb(const OpApiCbMap& callbacks);
  void* GetNodeHandle(const std::string& node_name);
  void RecordCameraFrameCnt(int32_t camera_id, int32_t release_flag);

  // The running (expanded) graph configuration as JSON text, indent 4.
  std::string RunningConfigJson() const;

  CalculatorGraph* graph() { return graph_.get(); }
  CameraAdmission& admission() { return admission_; }
  FrameAccounting& accounting() { return *accounting_; }
  CameraFlush& camera_flush() { return camera_flush_; }
  const std::unordered_map<std::string, std::string>& op_conf_file_map() const {
    return op_conf_file_map_;
  }
  QvpipeUtil* qvpipe_util() { return qvpipe_util_.get(); }
  int32_t error_cnt() const { return error_cnt_.load(); }

  // --- Debug console (qvpipe_debug_pipe.cpp) ---
  Status Debug(int argc, char** argv);
  bool IsDebugCmdRegistered(const std::string& word) const;
  Status DebugRegister(const std::string& word, DebugCmdHandler handler, std::string help,
                       bool enable);
  // Puts "bypass" operators into bypass when the graph's "debug" is on, then
  // registers the built-in words; the first failed registration.
  Status RegisterDebugCmds();
  // The tables printed while flushing and de-initialising: log only.
  void PrintFrameCntTable();
  void PrintUsingPacketText();
  void PrintInputQueTable();

 private:
  Status InitializeConfig(const InitParam* param);
  Status SetCallback(const InitParam* param);
  void SendNodesNnruntime();
  void SendNodesCameraUtil();
  Status AddToInputStream(const std::string& name, const Packet& packet);
  // The payload camera of every packet: not negative (the accounting cannot
  // count it) and the packet's own camera (admission reads that one).
  static Status CheckPayloadCameras(const std::vector<Packet>& packets);
  // DeInitialize's steps; `wait_for_frames` flushes unreleased frames first.
  Status Release(bool wait_for_frames);
  template <typename Func>
  Status RegOpCbFunc(OperatorCbType kind, const std::map<std::string, OperatorCbEntry<Func>>& cbs);

  OperatorRegistration registration_;  // the operator-table mutex and copy
  CameraAdmission admission_;          // the facade mutex and camera state
  std::vector<std::string> graph_input_streams_;
  std::vector<std::string> graph_output_streams_;
  OutputCallback output_cb_ = nullptr;
  std::shared_ptr<void> output_user_;
  ErrorCallback error_cb_ = nullptr;
  std::shared_ptr<void> error_user_;
  std::atomic<int32_t> error_cnt_{0};
  // Held by shared pointer: frame references and payload holders the host
  // keeps past this facade still count into it.
  std::shared_ptr<FrameAccounting> accounting_;
  std::shared_ptr<Profiler> profiler_;
  std::unique_ptr<CalculatorGraph> graph_;
  CameraFlush camera_flush_;  // over admission_, accounting_ and graph_
  std::unordered_map<std::string, std::string> op_conf_file_map_;
  std::shared_ptr<QvpipeUtil> qvpipe_util_;
  bool nnruntime_ = false;
  bool thread_module_ref_ = false;
  bool run_started_ = false;
  bool released_ = false;

  void BypassDebugOperators();
  // Node command 6 to every node: the operators' tracer switch.
  void SwitchOperatorTracer(bool on);
  DebugCmdHandler DebugHandlerOf(PipeDebugCmd cmd);
  // De-initialisation's tables after the run has ended.
  void PrintFinalTables();

  std::mutex debug_mutex_;  // the console's registry
  DebugConsole debug_console_{debug_mutex_};
  std::unique_ptr<PipelineVisual> pipeline_visual_;
};

}  // namespace qvpipe
