// A node's input side: it holds the node's input stream managers, receives
// the packets and bounds upstream outputs send, tells the node when
// something arrived, and schedules invocations: it asks the subclass whether
// the node is ready, lets it fill the input set of a calculator context for
// the smallest pending timestamp, gathers several timestamps into one context
// between a minimum and a maximum batch size (the node's min_frame_size and
// frame_size), and hands finished contexts to the scheduler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/collection.h"
#include "calculator/calculator_context_manager.h"
#include "proto/qvpipe_options_config.h"
#include "stream/input_stream_manager.h"
#include "util/flush_param.h"
#include "util/function_registry.h"
#include "util/status.h"

namespace qvpipe {

class CalculatorNode;

enum class NodeReadiness : int32_t { kNotReady = 0, kReadyForProcess = 1, kReadyForClose = 2 };

// What FillInputSet reports; cleared by the caller.
struct FillInputSetResult {
  bool filled = false;          // a packet was placed in the input set
  bool examined = false;        // a stream queue was examined
  bool batch_complete = false;  // the input set completes the current batch
};

// The scheduling counters of a node's debug table.
struct ScheduleStatistics {
  int64_t calls = 0;
  int64_t not_ready = 0;
  int64_t ready_for_process = 0;
  int64_t ready_for_close = 0;
  int64_t batch_checks = 0;
  int64_t scheduled = 0;
  int32_t last_max_batch_size = 1;
  int32_t last_min_batch_size = 1;
};

class InputStreamHandler {
 public:
  using ManagerSet = Collection<InputStreamManager*>;

  // A label and its (max queue size, queue size) pair.
  struct QueueSizes {
    std::string label;
    std::vector<std::pair<int32_t, int32_t>> sizes;
  };

  InputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                     CalculatorContextManager* calculator_context_manager,
                     const QvPipeOptions& options, bool calculator_run_in_parallel);
  InputStreamHandler(const InputStreamHandler&) = delete;
  InputStreamHandler& operator=(const InputStreamHandler&) = delete;
  virtual ~InputStreamHandler() = default;

  // With packet callbacks that accept everything and pass on nothing.
  virtual void PrepareForRun(std::function<void()> ready_callback,
                             std::function<void()> input_ready_callback,
                             std::function<void(CalculatorContext*)> schedule_callback,
                             std::function<void(Status)> error_callback);
  virtual void PrepareForRunImpl(std::function<void()> ready_callback,
                                 std::function<void()> input_ready_callback,
                                 std::function<void(CalculatorContext*)> schedule_callback,
                                 std::function<void(Status)> error_callback,
                                 InputStreamManager::PacketCallback packet_callback,
                                 InputStreamManager::PassOnCallback pass_on_callback);
  // Any thread: into the stream of `id`; the input-ready callback follows
  // when the stream is not empty afterwards.
  virtual void AddPackets(int id, const std::vector<Packet>& packets, int32_t stream_index);
  virtual void MovePackets(int id, std::vector<Packet>* packets, int32_t stream_index);

  // The subclass's decisions.
  virtual NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) = 0;
  virtual void FillInputSet(Timestamp input_timestamp, InputStreamShardSet* input_set,
                            FillInputSetResult* result) = 0;
  virtual void RestoreInputSet(InputStreamShardSet* input_set) = 0;
  virtual void PrepareSchedule() = 0;

  void SetNextTimestampBound(int id, Timestamp bound);
  Status AttachInputStreamManagers(InputStreamManager* managers);
  // Points every shard's name at its stream manager's name.
  Status AttachInputShards(InputStreamShardSet* input_shards);
  void SetCalculatorNode(CalculatorNode* node, QvpipeUtil* camera_util);
  void SetNodeName(const std::string& node_name);
  // True switches batch counting on in every stream; false leaves them.
  void SetBatchTracking(bool batch_tracking);
  void SetQueueSizeCallbacks(InputStreamManager::QueueSizeCallback becomes_full,
                             InputStreamManager::QueueSizeCallback becomes_not_full);
  void SetMaxQueueSizeAll(int32_t max_queue_size);
  void SetMaxQueueSizeAt(int id, int32_t max_queue_size);
  void CloseInputStreams();
  // Every stream's DiscardQueued; after the run only.
  void DiscardQueuedPackets();
  Status Flush(const FlushParam& param);

  int32_t NumInputStreams() const { return input_stream_managers_.NumEntries(); }
  int32_t NumRegularInputStreams() const { return num_regular_input_streams_; }
  std::string DebugStreamNames() const;
  std::vector<QueueSizes> InputQueueSizes();
  std::vector<InputStreamManager::Statistics> InputQueueStatistics();
  void RemainQueInfo(const std::string& path, int32_t size_limit_kib);
  void ShardQueueInfo(const std::string& path, int32_t size_limit_kib);
  void OpenInputShards(InputStreamShardSet* input_shards) { (void)input_shards; }
  void CompleteInputSet(Timestamp timestamp, InputStreamShardSet* input_shards) {
    (void)timestamp;
    (void)input_shards;
  }

  // Hands filled contexts to the schedule callback, at most `max_allowance`
  // of them; true when at least one went (or the closing context did).
  // `input_bound` is set to the zero timestamp. A batch limit the node's
  // options break is reported through the error callback and nothing is
  // scheduled. Called by one thread at a time per node (the node's
  // scheduling loop); the callback runs without the handler mutex.
  bool ScheduleInvocations(int32_t max_allowance, Timestamp* input_bound);
  // Refused (the limit stays): parallel nodes need 0 / 1; below 0 / 1.
  Status SetMinBatchSize(int32_t batch_size);
  Status SetMaxBatchSize(int32_t batch_size);
  // A consistent copy of the counters.
  ScheduleStatistics GetScheduleStatistics();
  void ResetStatistics();
  // After an invocation: empties the context's timestamp queue and drops
  // the front packet of every input shard.
  void ClearCurrentInputs(CalculatorContext* calculator_context);

  // Fields the concrete handlers use.
  uint64_t batch_id_ = 0;
  int32_t batch_num_ = 0;

 protected:
  ManagerSet input_stream_managers_;
  CalculatorContextManager* calculator_context_manager_;
  QvPipeOptions options_;
  bool calculator_run_in_parallel_;
  bool prepared_context_for_close_ = false;
  std::function<void()> input_ready_callback_;
  std::function<void(CalculatorContext*)> schedule_callback_;
  std::function<void(Status)> error_callback_;
  InputStreamManager::PacketCallback packet_callback_;
  InputStreamManager::PassOnCallback packet_pass_on_callback_;
  std::string node_name_;
  bool batch_tracking_ = false;
  int32_t max_batch_size_ = 1;
  int32_t min_batch_size_ = 1;
  std::function<void()> ready_callback_;
  int32_t num_regular_input_streams_ = 0;
  CalculatorNode* node_ = nullptr;
  ScheduleStatistics schedule_statistics_;  // under handler_mutex_, except calls
  std::atomic<int64_t> calls_{0};           // counted also where no lock is taken
  std::mutex handler_mutex_;

 private:
  // Called with `lock` (on handler_mutex_) held; released for the schedule
  // callback and left released: the caller takes it again only to go on.
  void Schedule(std::unique_lock<std::mutex>& lock, CalculatorContext* context,
                int32_t* invocations);
  // Reads min_frame_size and frame_size of the node's options into the
  // limits; a refused one is the returned error.
  Status UpdateBatchLimits();
};

// Handlers by registered name: (input tag map, context manager, options,
// run in parallel).
using InputStreamHandlerRegistry =
    FunctionRegistry<std::unique_ptr<InputStreamHandler>, std::shared_ptr<tool::TagMap>,
                     CalculatorContextManager*, const QvPipeOptions&, bool>;

}  // namespace qvpipe
