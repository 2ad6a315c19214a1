// The running form of one graph configuration: the validated configuration,
// one stream manager per stream, one node per configured node, the graph's
// own input streams, its executors and its scheduler.
//
// Initialisation runs once on the caller's thread before any run. Errors are
// recorded from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/counter.h"
#include "calculator/calculator_node.h"
#include "graph/graph_output_stream.h"
#include "graph/validated_graph_config.h"
#include "instance/calculator/op_io_log.h"
#include "packet/packet.h"
#include "packet/packet_type.h"
#include "proto/calculator_config.h"
#include "proto/customize_param.h"
#include "proto/thread_pool_executor_config.h"
#include "scheduler/executor.h"
#include "scheduler/scheduler.h"
#include "stream/input_stream_manager.h"
#include "stream/output_stream_manager.h"
#include "stream/output_stream_shard.h"
#include "util/flush_param.h"
#include "util/spin_then_block_mutex.h"
#include "util/status.h"

namespace qvpipe {
namespace internal {

// One input stream of the graph: the writing side of a virtual node's output.
// Packets enter through one of a few slots chosen by camera id, each with
// its own lock and shard: puts of one camera keep their order, and puts of
// cameras in different slots never wait for each other.
struct GraphInputStream {
  static constexpr size_t kSlots = 16;
  struct Slot {
    std::mutex mutex;
    OutputStreamShard shard;  // under mutex
  };

  explicit GraphInputStream(OutputStreamManager* manager) : output_stream_manager(manager) {
    for (Slot& slot : slots) slot.shard.SetSpec(manager->Spec());
  }

  Slot& SlotOf(int32_t camera_id) {
    return slots[static_cast<uint32_t>(camera_id) % kSlots];
  }
  void PrepareForRun(std::function<void(const Status&)> error_callback);
  // Queues the packet in its camera's slot and delivers it to the mirrors
  // under that slot's lock. When `refuse` (the graph's error flag) is set
  // once the packet is queued, the packet is dropped instead and false
  // returned.
  bool AddAndPropagate(Packet&& packet, const std::atomic<bool>& refuse);
  // Delivers what the slots still hold, then closes the stream.
  void Close();
  // Locks the stream's intro data.
  void SetHeader(const Packet& header);

  OutputStreamManager* const output_stream_manager;
  Slot slots[kSlots];
};

// The default thread count: `num_threads` unless it is 0 or -1; else
// 2 * processors + 1, capped at 64 and, for "SelfAdaption", at `node_count`.
int32_t ComputeDefaultThreadCount(int64_t num_threads, const std::string& threadpool_policy,
                                  int32_t processors, int32_t node_count);

// The graphs that use a shared default pool; 0 when it is not registered.
int32_t SharedExecutorUseCount(const Executor* executor);

}  // namespace internal

class CalculatorGraph {
 public:
  CalculatorGraph();
  // Neither stops a run nor releases the shared pool's count: wait for the
  // run and call DeInitExecutor first.
  virtual ~CalculatorGraph();
  CalculatorGraph(const CalculatorGraph&) = delete;
  CalculatorGraph& operator=(const CalculatorGraph&) = delete;

  // Graph input stream name -> header packet.
  using StreamHeaderMap = std::map<std::string, Packet>;

  // Validates and expands `config` with `param`, then initialises from it.
  Status Initialize(const GraphConfig& config, const CustomizeParam& param);
  // Takes `validated_graph` over. A second call fails and changes nothing;
  // a failure after the validation keeps what was made so far.
  Status Initialize(std::unique_ptr<ValidatedGraphConfig> validated_graph);

  // --- Run (facade threads) ---

  // Prepares nodes, streams and observers and starts the scheduler. Node
  // errors while preparing are recorded, not returned; a failure only for
  // an uninitialised graph.
  Status StartRun(const StreamHeaderMap& stream_headers);
  // StartRun and WaitUntilDone for a graph without input streams.
  virtual Status Run();
  // Hands `packet` to a graph input stream. Blocks while the stream's
  // virtual node is throttled; refuses (and drops) the packet while the run
  // has errors. Additions to one stream are serialised by the caller.
  Status AddPacketToInputStream(const std::string& stream_name, Packet&& packet);
  // Closes every graph input stream; always OK.
  Status CloseAllInputStreams();
  // Waits for the scheduler, then returns the run's combined errors and
  // cleans up for the next run.
  Status WaitUntilDone();
  // Every node in id order; the first failing node's error ends it.
  Status Flush(const FlushParam& param);

  // --- Node switches and lookups (facade threads, also during a run) ---

  // Empty `op_name`: every node; else the first node whose name contains it.
  Status EnableProfiler(int enable, const std::string& op_name, int epoch, bool print_each_epoch,
                        const std::string& log_file, int log_file_size);
  // Every node whose name contains the operator name (all for an empty one).
  Status SetIOLog(const OpIOLogParam& param);
  Status PrintCallAlgApiCnt(std::string& log_file, int option);
  // Exact name match; null when none.
  CalculatorNode* FindCalculatorNode(const std::string& name);
  bool HasInputStream(const std::string& name) const;
  std::vector<std::string> GraphInputStreamNames() const;
  std::vector<std::string> NodeNames() const;
  std::vector<std::string> GraphOutputStreamNames() const;

  // Drops this graph's count of a shared default pool and every executor
  // reference. Not during a run.
  Status DeInitExecutor();
  // The default pool's size for the graph's thread settings.
  int32_t DefaultThreadCount() const;

  // Appends `status` to the run's errors, raises the error flags and hands
  // the status text to the error callback. Any thread.
  void RecordError(const Status& status);
  // An empty callback is Invalid argument and keeps the old one.
  Status SetErrorCallback(std::function<void(const std::string&)> error_callback);
  // Queue-size callback of every node input stream: throttles or releases
  // the stream's upstream sources (or graph input). Any thread.
  void UpdateThrottledNodes(InputStreamManager* stream, bool* stream_was_full);
  // Whether full input streams hold node `node_id` back.
  bool IsNodeThrottled(int node_id);
  // Raises the limit of every full stream by one past its size, or with
  // report_deadlock records a deadlock; whether any stream was full. The
  // observers' own streams are left alone.
  bool UnthrottleSources();

  // Between Initialize and the first StartRun: attaches an observer to the
  // output stream `stream_name`; its callback receives the stream's packets
  // on the delivering threads. Internal before Initialize, Not found for a
  // name that is no output stream.
  Status ObserveOutputStream(const std::string& stream_name,
                             std::function<Status(const Packet&)> packet_callback);
  const std::vector<std::shared_ptr<internal::GraphOutputStream>>& GraphOutputStreams() const {
    return graph_output_streams_;
  }

  int32_t GraphInputStreamCount() const {
    return static_cast<int32_t>(graph_input_streams_.size());
  }
  int32_t ClosedGraphInputStreamCount() const { return closed_graph_input_count_.load(); }

  bool Initialized() const { return initialized_; }
  bool HasError() const { return has_error_.load(); }
  std::vector<Status> Errors();
  int32_t MaxQueueSize() const { return max_queue_size_; }
  const std::map<std::string, std::shared_ptr<Executor>>& Executors() const { return executors_; }
  // The virtual node id of a graph input stream; -1 for none.
  int32_t GraphInputNodeId(const std::string& name) const;
  // The graph always makes a basic factory, whose counters can be printed.
  BasicCounterFactory* GetCounterFactory() const {
    return static_cast<BasicCounterFactory*>(counter_factory_.get());
  }
  int NodeCount() const { return nodes_ ? static_cast<int>(nodes_->size()) : 0; }
  CalculatorNode* Node(int node_id) { return &(*nodes_)[static_cast<size_t>(node_id)]; }
  const ValidatedGraphConfig* validated_graph() const { return validated_graph_.get(); }
  internal::Scheduler* SchedulerForTest() { return &scheduler_; }
  // Null when the graph has no input stream of that name.
  internal::GraphInputStream* GraphInputStreamForTest(const std::string& name) {
    auto found = graph_input_streams_.find(name);
    return found == graph_input_streams_.end() ? nullptr : found->second.get();
  }
  int32_t ProfilerEnabled() const { return profiler_enabled_; }
  int64_t ProfilerStartTime() const { return profiler_start_time_; }
  // Puts `executor` (may be null) under `name` in the executor map only.
  void PutExecutorForTest(const std::string& name, std::shared_ptr<Executor> executor) {
    executors_[name] = std::move(executor);
  }

  // --- Debug tables and reports (console or de-initialising thread, also
  // during a run; figures are read through the nodes' own accessors) ---

  // Logs "ThreadPool:" and each executor's name ("default" for the empty
  // one) at DEBUG and runs its Debug with the words; the first failing
  // executor's status is returned unchanged. Serialised process-wide.
  Status ExecutorsDebug(int32_t argc, const char* const* argv);
  // Tables at DEBUG and, with a path, appended to that file under the
  // limit (KiB, 0 none). Always OK; the profiler and input-check tables are
  // left out when no node has such figures.
  Status PrintSchedulerInfo(const std::string& path, int32_t size_limit_kib);
  Status PrintInputQueInfo(const std::string& path, int32_t size_limit_kib);
  Status PrintProfilerInfo(const std::string& path, int32_t size_limit_kib);
  Status PrintInputCheckFailInfo(const std::string& path, int32_t size_limit_kib);
  // Every node's remaining-queue or shard-queue tables, in node order.
  void RemainQueInfo(const std::string& path, int32_t size_limit_kib);
  void ShardQueueInfo(const std::string& path, int32_t size_limit_kib);

  // One compact JSON line in `directory` + "/Alg_Time.json" for the nodes
  // with both profiler and creation figures; nothing when there are none.
  // Always OK (an unwritable file is logged).
  Status SavePerformanceReport(const std::string& directory, const std::string& name,
                               int32_t size_limit_kib);
  // While profiling is on, appends a node-information line to `path` +
  // ".json" each time the record interval has passed since the last save;
  // returns OK once profiling is off or no node has figures. Blocks: the
  // recording thread runs it.
  Status RecordNodeInfos(const std::string& path, const std::string& name, int32_t interval_ms,
                         int32_t size_limit_kib);
  // The interval a running recording uses from its next check on.
  Status SetRecordTimeInterval(int32_t interval_ms);
  int32_t RecordTimeInterval() const { return pipeline_visual_interval_.load(); }
  // Ends a running recording at its next check.
  void ClearProfilerEnabled();

 private:
  Status InitializeStreams();
  Status InitializeCalculatorNodes();

  Status PrepareForRun(const StreamHeaderMap& stream_headers);
  Status AddPacketToInputStreamInternal(const std::string& stream_name, Packet&& packet);
  Status CompleteRun();
  void CleanupAfterRun(Status* status);
  // Combines the run's errors into `status`; false (status untouched) when
  // there are none.
  bool CollectErrors(const std::string& prefix, Status* status);
  bool CollectErrors(Status* status);

  Status InitializeExecutors();
  Status InitializeThreadPoolExecutor(const ThreadPoolExecutorOptions& template_options,
                                      const std::string& name, const std::set<int>& cpu_set);
  Status CreateThreadPoolExecutor(const ThreadPoolExecutorOptions& template_options,
                                  int32_t thread_count, const std::string& name,
                                  const std::set<int>& cpu_set);
  Status InitializeDefaultExecutor(const ThreadPoolExecutorOptions* default_options,
                                   bool use_application_thread);
  Status CreateDefaultThreadPool(const ThreadPoolExecutorOptions* default_options,
                                 int32_t thread_count);
  Status SetExecutorInternal(const std::string& name, const std::shared_ptr<Executor>& executor);
  const GraphConfig& Config() const { return validated_graph_->Config(); }

  // Written by the console and de-initialisation, read by the recording
  // thread at every check.
  std::atomic<int32_t> pipeline_visual_interval_{0};
  std::atomic<int64_t> profiler_start_time_{0};  // steady clock, ns: the last save
  std::atomic<int32_t> profiler_enabled_{0};
  // Wakes a waiting recording when the flag or the interval changes.
  std::mutex record_mutex_;
  std::condition_variable record_changed_;
  bool initialized_ = false;
  PacketType any_packet_type_;
  std::unique_ptr<ValidatedGraphConfig> validated_graph_;
  bool has_sources_ = false;
  std::unique_ptr<InputStreamManager[]> input_stream_managers_;
  std::unique_ptr<OutputStreamManager[]> output_stream_managers_;
  std::unique_ptr<std::vector<CalculatorNode>> nodes_;
  std::vector<std::shared_ptr<internal::GraphOutputStream>> graph_output_streams_;
  int32_t max_queue_size_ = -1;
  // Per node id, the full input streams holding it back: a handful at most,
  // so a vector, which a change of fullness does not allocate for once grown.
  std::vector<std::vector<InputStreamManager*>> full_input_streams_;
  std::unordered_map<std::string, std::unique_ptr<internal::GraphInputStream>> graph_input_streams_;
  std::unordered_map<std::string, int32_t> graph_input_node_ids_;
  std::unique_ptr<CounterFactory> counter_factory_;
  std::map<std::string, std::shared_ptr<Executor>> executors_;
  std::map<std::string, Packet> side_packets_;
  std::vector<Status> errors_;
  bool use_application_thread_ = false;
  std::mutex error_mutex_;
  std::atomic<bool> has_error_{false};
  internal::SpinThenBlockMutex full_input_streams_mutex_;
  // Graph input nodes whose set above is not empty; written under that mutex.
  std::atomic<int32_t> throttled_graph_inputs_{0};
  // Per node id (virtual graph input nodes after the nodes): whether its set
  // above is not empty. Written under that mutex, read without it by every
  // scheduling; made at the first run and kept, so readers never see it go.
  std::unique_ptr<std::atomic<bool>[]> node_throttled_;
  std::atomic<size_t> node_throttled_count_{0};
  std::atomic<int32_t> closed_graph_input_count_{0};
  internal::Scheduler scheduler_;
  std::function<void(const std::string&)> error_callback_;
};

}  // namespace qvpipe
