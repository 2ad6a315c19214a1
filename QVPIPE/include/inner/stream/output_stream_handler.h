// A node's output side: holds the node's output stream managers, gives the
// shards of each calculator context their specs, and after every invocation
// propagates the shards' packets through the managers. The propagation loop
// of parallel nodes is the concrete handler's.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/collection.h"
#include "calculator/calculator_context_manager.h"
#include "proto/qvpipe_options_config.h"
#include "stream/output_stream_manager.h"
#include "util/function_registry.h"

namespace qvpipe {

class OutputStreamHandler {
 public:
  using ManagerSet = Collection<OutputStreamManager*>;

  enum PropagationState : int32_t {
    kIdle = 0,
    kPropagatingOutputs = 1,
    kPropagatingBound = 2,
    kPropagationPending = 3,
  };

  // A null context manager is a broken invariant.
  OutputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                      CalculatorContextManager* calculator_context_manager,
                      const QvPipeOptions& options, bool calculator_run_in_parallel);
  OutputStreamHandler(const OutputStreamHandler&) = delete;
  OutputStreamHandler& operator=(const OutputStreamHandler&) = delete;
  virtual ~OutputStreamHandler() = default;

  Status AttachOutputStreamManagers(OutputStreamManager* managers);
  void SetNodeLabel(const std::string& label);
  void SetRestamp(bool restamp);
  void SetNode(CalculatorNode* node);
  // "" without outputs.
  std::string FirstOutputStreamName() const;
  void PrepareForRun(const std::function<void(const Status&)>& error_callback);
  Status SetupOutputShards(OutputStreamShardSet* output_shards);
  Status Open(OutputStreamShardSet* output_shards);
  void PrepareOutputs(Timestamp input_timestamp, OutputStreamShardSet* output_shards);
  // After an invocation: serial nodes propagate the default context's
  // outputs at once; parallel ones queue the timestamp for the loop.
  void PostProcess(Timestamp input_timestamp);
  void PropagateOutputPackets(Timestamp input_timestamp, OutputStreamShardSet* output_shards);
  void UpdateTaskTimestampBound(Timestamp timestamp);
  void EmptyTimestampHook(Timestamp timestamp) { (void)timestamp; }
  // Done and the remaining packets of `output_shards` (may be null) to the
  // mirrors, then every manager closes.
  void Close(OutputStreamShardSet* output_shards);
  // The packet passed on to every open output.
  void ForwardPacket(const Packet& packet);

  ManagerSet& OutputStreamManagers() { return output_stream_managers_; }

 protected:
  // Runs with timestamp_mutex_ held and in state kIdle.
  virtual void PropagationLoop() = 0;

  ManagerSet output_stream_managers_;
  CalculatorContextManager* calculator_context_manager_;
  QvPipeOptions options_;
  bool calculator_run_in_parallel_;
  std::mutex timestamp_mutex_;
  std::set<Timestamp> completed_input_timestamps_;
  Timestamp task_timestamp_bound_;
  int32_t propagation_state_ = kIdle;
};

// Handlers by registered name: (output tag map, context manager, options,
// run in parallel).
using OutputStreamHandlerRegistry =
    FunctionRegistry<std::unique_ptr<OutputStreamHandler>, std::shared_ptr<tool::TagMap>,
                     CalculatorContextManager*, const QvPipeOptions&, bool>;

}  // namespace qvpipe
