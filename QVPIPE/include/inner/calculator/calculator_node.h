// One node of a running graph: owns the node's calculator, its state and
// contexts, its input and output stream handlers and the small state
// machine the scheduler drives. Operator nodes also keep their operator's
// lifecycle (created, bypassed) and decide per packet whether it is used,
// discarded or passed on.
//
// Lock order: process_mutex_ before status_mutex_; status_mutex_ is never
// held while the calculator or the input stream handler's scheduling runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/counter.h"
#include "calculator/calculator_base.h"
#include "calculator/calculator_context_manager.h"
#include "calculator/calculator_state.h"
#include "graph/validated_graph_config.h"
#include "packet/packet.h"
#include "stream/input_stream_handler.h"
#include "stream/input_stream_manager.h"
#include "stream/output_stream_handler.h"
#include "stream/output_stream_manager.h"
#include "util/flush_param.h"
#include "util/qvpipe_util.h"
#include "util/status.h"

namespace qvpipe {

namespace internal {
class SchedulerQueue;
}  // namespace internal

class CustomizeOp;

enum class OperatorStatus : int32_t { INIT = 0, CREATE = 1, BYPASS = 2 };

// Parameter of node command 9: the caller names an upstream node, the node
// writes the flat index of its input fed through it (-1 when none).
struct UpstreamInputIndexParam {
  std::string node_name;
  int32_t index = -1;
};

class CalculatorNode {
 public:
  enum NodeState : int32_t {
    kStateUninitialized = 0,
    kStatePrepared = 1,
    kStateOpened = 2,
    kStateActive = 3,
    kStateClosed = 5,
  };
  enum SchedulingState : int32_t { kIdle = 0, kScheduling = 1, kSchedulingPending = 2 };
  enum NodeKind : int32_t { kOperatorNode = 0, kDistributionNode = 1, kOtherNode = 2 };
  // Node commands answered by ControlNode itself.
  static constexpr int32_t kSetCameraUtilCommand = 5;
  static constexpr int32_t kFindUpstreamInputCommand = 9;
  // The operator command whose output packets the node delivers.
  static constexpr int32_t kEmitOutputsCommand = 34;

  CalculatorNode();
  CalculatorNode(const CalculatorNode&) = delete;
  CalculatorNode& operator=(const CalculatorNode&) = delete;
  ~CalculatorNode();

  // Builds the node `node_id` of `validated_graph` (kept, not owned): kind,
  // handlers, state, contexts, and the wiring of its streams into the
  // graph's flat manager arrays. Writes the configured buffer size hint.
  // QVPIPE_RET_CHECK failures for null arguments and unwired streams; the
  // registries' Not found for unknown handlers; Invalid argument for a
  // parallel node whose batch limits the handler would refuse.
  // Initialising thread only.
  Status Initialize(ValidatedGraphConfig* validated_graph, int node_id,
                    InputStreamManager* input_stream_managers,
                    OutputStreamManager* output_stream_managers, int* buffer_size_hint);

  // Before opening only (fatal otherwise). Takes status_mutex_.
  void SetExecutor(const std::string& executor);
  // Need the input stream handler (fatal otherwise); initialising thread.
  void SetMaxInputStreamQueueSize(int32_t max_queue_size);
  void SetQueueSizeCallbacks(InputStreamManager::QueueSizeCallback becomes_full,
                             InputStreamManager::QueueSizeCallback becomes_not_full);
  // The input stream handler's flush status.
  Status Flush(const FlushParam& param);

  // --- Run lifecycle (graph and scheduler) ---

  // Installs the callbacks, takes the services, creates the calculator and
  // opens it. Empty callbacks and missing services fail before anything
  // changes; an open error is annotated " Open node: <name> failed!\n".
  Status PrepareForRun(const std::map<std::string, Packet>& all_side_packets,
                       std::function<void()> ready_for_open_callback,
                       std::function<void()> source_node_opened_callback,
                       std::function<void(CalculatorContext*)> schedule_callback,
                       std::function<void(Status)> error_callback, CounterFactory* counter_factory);
  Status OpenNode();
  void NodeOpened();
  // Source nodes: opened -> active (fatal from any other state).
  void ActivateNode();
  // Input-ready callback: starts the scheduling loop unless one runs.
  void CheckIfBecameReady();
  // True (and one more invocation in flight) while below max_in_flight.
  bool TryToBeginScheduling();
  // One invocation ended; runs or re-arms the scheduling loop.
  void EndScheduling();
  // Runs one invocation under process_mutex_. A Done context closes the
  // node; StatusStop is returned for the scheduler to close the node.
  Status ProcessNode(CalculatorContext* calculator_context);
  // A second close is a QVPIPE_RET_CHECK failure. `graph_run_ended` leaves
  // the output streams to the graph.
  Status CloseNode(const Status& graph_status, bool graph_run_ended);
  void CloseInputStreams();
  void CloseOutputStreams(OutputStreamShardSet* outputs);
  // Closes an open node, deletes the calculator and resets the state.
  void CleanupAfterRun(const Status& graph_status);
  Status ConnectShardsToStreams(CalculatorContext* calculator_context);
  Timestamp SourceProcessOrder(const CalculatorContext* calculator_context) const;

  bool Closed();
  bool Activated();
  // No inputs and at least one output.
  bool IsSource() const;

  // --- Operator control (operator nodes) ---

  Status CreateOperator(void* param);
  Status BypassOperator();
  Status DestroyOperator();
  Status ControlOperator(int32_t command, void* param);
  // Commands 5 (camera-id utility) and 9 (UpstreamInputIndexParam); others
  // go to the calculator. No lock.
  Status ControlNode(int32_t command, void* param);
  Status EnableProfiler(bool enable, int32_t epoch, bool print_each, const std::string& log_file,
                        int32_t log_file_size);
  Status GetProfilerData(std::vector<int64_t>* data);
  Status GetAlgCreateInfo(std::vector<int64_t>* info);
  Status GetInputCheckFailInfo(std::unordered_map<std::string, int32_t>* info);
  Status PrintCallAlgApiCnt(const std::string& file, int32_t size);
  // Null unless the calculator is an operator calculator. No lock.
  void* GetOperatorHandle();
  // The packet callback: use, discard or pass on. Any thread, no lock.
  Status CheckValidity(const Packet& packet, InputStreamManager::PacketAction& action);
  int32_t FindUpstreamInputIndex(const std::string& name, bool* found);

  // --- Debug information ---

  // "[name, type with output stream: first]" or
  // "[name, type with node ID: id and <input stream names>]". Any thread.
  std::string DebugName() const;
  // The first "$0" of `format` replaced by `argument`.
  static std::string Substitute(const std::string& format, const std::string& argument);
  std::vector<InputStreamHandler::QueueSizes> InputQueueSizes();
  void RemainQueInfo(const std::string& path, int32_t size_limit_kib);
  void ShardQueueInfo(const std::string& path, int32_t size_limit_kib);
  std::vector<InputStreamManager::Statistics> InputQueInfo();
  ScheduleStatistics ScheduleInfo();

  // --- Accessors ---

  int Id() const { return node_id_; }
  const std::string& Name() const { return name_; }
  const std::string& Executor() const { return executor_; }
  int32_t MaxInFlight() const { return max_in_flight_; }
  bool RunsInParallel() const { return calculator_context_manager_.RunsInParallel(); }
  int32_t SourceLayer() const { return source_layer_; }
  int32_t SchedulePriority() const { return schedule_priority_; }
  bool IsRelated() const { return related_; }
  bool IsOperator() const { return is_operator_; }
  int32_t NodeKind() const { return node_kind_; }
  const std::string& OpType() const { return op_type_; }
  OperatorStatus GetOperatorStatus() const { return operator_status_.load(); }
  InputStreamHandler* GetInputStreamHandler() const { return input_stream_handler_.get(); }
  OutputStreamHandler* GetOutputStreamHandler() const { return output_stream_handler_.get(); }
  CalculatorState* GetCalculatorState() const { return calculator_state_.get(); }
  CalculatorBase* GetCalculator() const { return calculator_.get(); }
  CalculatorContext* GetDefaultCalculatorContext() const {
    return calculator_context_manager_.GetDefaultCalculatorContext();
  }
  QvpipeUtil* CameraUtil() const { return camera_util_; }
  // Upstream node -> flat index of the last input it feeds.
  const std::map<CalculatorNode*, int32_t>& UpstreamInputIndex() const {
    return upstream_input_index_;
  }
  void SetSchedulerQueue(internal::SchedulerQueue* queue) { scheduler_queue_ = queue; }
  internal::SchedulerQueue* GetSchedulerQueue() const { return scheduler_queue_; }
  // Taken only by the scheduler queue around one run of the node.
  std::mutex& RunMutex() { return run_mutex_; }

 private:
  Status InitializeOutputStreams(OutputStreamManager* output_stream_managers);
  Status InitializeInputStreams(InputStreamManager* input_stream_managers,
                                OutputStreamManager* output_stream_managers);
  Status InitializeInputStreamHandler(InputStreamHandlerConfig& handler_config,
                                      const std::shared_ptr<tool::TagMap>& input_tag_map);
  Status InitializeOutputStreamHandler(OutputStreamHandlerConfig& handler_config,
                                       const std::shared_ptr<tool::TagMap>& output_tag_map);
  Status CheckParallelBatchLimits(const GraphConfig_Node& node_config) const;
  // Called by the thread that moved the scheduling state to kScheduling
  // while the node was open, with the invocations then allowed (both under
  // the status mutex, which is not held here).
  void SchedulingLoop(int32_t allowance);
  // Under status_mutex_.
  void SetStatusLocked(int32_t status) {
    status_ = status;
    closed_.store(status == kStateClosed);
  }
  Status ProcessSourceNode(CalculatorContext* calculator_context);
  Status ProcessNonSourceNode(CalculatorContext* calculator_context);
  // The calculator as an operator calculator, or null.
  CustomizeOp* OperatorCalculator() const;
  CustomizeOp* QueriedOperator() const;
  Status NotOperatorError() const;
  const NodeTypeInfo& TypeInfo() const;
  const std::string& RegistryNamespace() const;

  std::unique_ptr<CalculatorBase> calculator_;
  bool is_operator_ = false;
  std::string op_type_;
  // Atomic: the packet callback reads it on stream threads without a lock.
  std::atomic<OperatorStatus> operator_status_{OperatorStatus::INIT};
  std::unique_ptr<CalculatorState> calculator_state_;
  int node_id_ = -1;
  int32_t schedule_priority_ = 0;
  std::string name_;
  bool related_ = false;
  bool input_batch_ = false;
  std::string op_category_;
  bool inout_different_ = false;
  std::string executor_;
  int32_t source_layer_ = 0;
  int32_t status_ = kStateUninitialized;
  // status_ is kStateClosed; set with it (SetStatusLocked) and read without
  // the lock before every invocation.
  std::atomic<bool> closed_{false};
  int32_t max_in_flight_ = 1;
  int32_t current_in_flight_ = 0;
  int32_t scheduling_state_ = kIdle;
  std::function<void()> ready_for_open_callback_;
  std::function<void()> source_node_opened_callback_;
  CalculatorContextManager calculator_context_manager_;
  std::mutex status_mutex_;
  std::unique_ptr<InputStreamHandler> input_stream_handler_;
  std::unique_ptr<OutputStreamHandler> output_stream_handler_;
  bool needs_to_close_ = false;
  internal::SchedulerQueue* scheduler_queue_ = nullptr;
  ValidatedGraphConfig* validated_graph_ = nullptr;
  bool profiler_enabled_ = false;
  std::map<CalculatorNode*, int32_t> upstream_input_index_;
  int32_t node_kind_ = kOperatorNode;
  QvpipeUtil* camera_util_ = nullptr;
  std::mutex process_mutex_;
  std::mutex run_mutex_;
};

}  // namespace qvpipe
