// One invocation's view of a node: the input shards with the packets of the
// invocation, the output shards collecting what it produces, the queue of
// its input timestamps and the node's shared state. A context is used by one
// invocation at a time.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "base/collection.h"
#include "calculator/calculator_state.h"
#include "stream/input_stream_shard.h"
#include "stream/output_stream_shard.h"
#include "util/status.h"
#include "util/tag_map.h"

namespace qvpipe {

using InputStreamShardSet = Collection<InputStreamShard>;
using OutputStreamShardSet = Collection<OutputStreamShard>;

class CalculatorContext {
 public:
  CalculatorContext(CalculatorState* calculator_state, std::shared_ptr<tool::TagMap> input_tag_map,
                    std::shared_ptr<tool::TagMap> output_tag_map);
  CalculatorContext(const CalculatorContext&) = delete;
  CalculatorContext& operator=(const CalculatorContext&) = delete;

  InputStreamShardSet& Inputs() { return inputs_; }
  const InputStreamShardSet& Inputs() const { return inputs_; }
  OutputStreamShardSet& Outputs() { return outputs_; }
  const OutputStreamShardSet& Outputs() const { return outputs_; }

  // The node's name; a context without a state is a broken invariant.
  const std::string& NodeName() const;
  // The calculator options of the state's configuration copy, created empty
  // on first use (the graph's node record stays as it is).
  const CalculatorOptions& Options();
  // SetOffset on every output shard.
  void SetOffset(int64_t offset);

  // The invocation's input timestamps, oldest first; the front is the one
  // being processed. Owned by the context manager's operations.
  std::deque<Timestamp>& InputTimestamps() { return input_timestamps_; }
  const std::deque<Timestamp>& InputTimestamps() const { return input_timestamps_; }
  Timestamp InputTimestamp() const {
    return input_timestamps_.empty() ? Timestamp::Unstarted() : input_timestamps_.front();
  }
  CalculatorState* GetCalculatorState() const { return calculator_state_; }
  const Status& GraphStatus() const { return graph_status_; }
  void SetGraphStatus(const Status& status) { graph_status_ = status; }

 private:
  CalculatorState* calculator_state_;
  InputStreamShardSet inputs_;
  OutputStreamShardSet outputs_;
  std::deque<Timestamp> input_timestamps_;
  Status graph_status_;
};

}  // namespace qvpipe
