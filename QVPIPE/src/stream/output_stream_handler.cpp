/*
 * Applies each step of a node's output to its output stream managers, which are looked up by id.
 * AttachOutputStreamManagers has to come first, since the other steps dereference the pointers it
 * stores. Around a run, PrepareOutputs resets the shards from the managers, and PostProcess sends
 * what the shards collected on to the mirrors. That direct path serves nodes that do not run in
 * parallel; in parallel mode, timestamps and a propagation state under timestamp_mutex_ decide
 * when PropagationLoop is entered.
 */
#include "stream/output_stream_handler.h"

#include "log/qvpipe_log.h"

namespace qvpipe {

OutputStreamHandler::OutputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                                         CalculatorContextManager* calculator_context_manager,
                                         const QvPipeOptions& options,
                                         bool calculator_run_in_parallel)
    : output_stream_managers_(std::move(tag_map)),
      calculator_context_manager_(calculator_context_manager),
      options_(options),
      calculator_run_in_parallel_(calculator_run_in_parallel) {
  QVPIPE_CHECK(calculator_context_manager_);
}

// Stores addresses into the caller's array without taking ownership, so the array must cover every
// id up to EndId and outlive this handler's use of it.
Status OutputStreamHandler::AttachOutputStreamManagers(OutputStreamManager* managers) {
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    output_stream_managers_.Get(id) = &managers[id];
  }
  return OkStatus();
}

void OutputStreamHandler::SetNodeLabel(const std::string& label) {
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    output_stream_managers_.Get(id)->SetNodeLabel(label);
  }
}

void OutputStreamHandler::SetRestamp(bool restamp) {
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    output_stream_managers_.Get(id)->SetRestamp(restamp);
  }
}

void OutputStreamHandler::SetNode(CalculatorNode* node) {
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    output_stream_managers_.Get(id)->SetNode(node);
  }
}

// A node without outputs yields an empty string, which keeps Get(0) from being asked for an entry
// that does not exist.
std::string OutputStreamHandler::FirstOutputStreamName() const {
  if (output_stream_managers_.NumEntries() == 0) return "";
  return output_stream_managers_.Get(0)->Name();
}

void OutputStreamHandler::PrepareForRun(const std::function<void(const Status&)>& error_callback) {
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    output_stream_managers_.Get(id)->PrepareForRun(error_callback);
  }
  // Clears what an earlier run left behind; a stale task_timestamp_bound_ would make the
  // increasing check in UpdateTaskTimestampBound fail for a run that starts lower.
  std::lock_guard<std::mutex> lock(timestamp_mutex_);
  completed_input_timestamps_.clear();
  task_timestamp_bound_ = Timestamp();
  propagation_state_ = kIdle;
}

Status OutputStreamHandler::SetupOutputShards(OutputStreamShardSet* output_shards) {
  QVPIPE_CHECK(output_shards);
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    output_shards->Get(id).SetSpec(output_stream_managers_.Get(id)->Spec());
  }
  return OkStatus();
}

Status OutputStreamHandler::Open(OutputStreamShardSet* output_shards) {
  QVPIPE_CHECK(output_shards);
  return OkStatus();
}

void OutputStreamHandler::PrepareOutputs(Timestamp input_timestamp,
                                         OutputStreamShardSet* output_shards) {
  (void)input_timestamp;
  QVPIPE_CHECK(output_shards);
  // Each shard takes over its manager's bound and closed state, so a run starts from what the
  // previous propagation left.
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    output_stream_managers_.Get(id)->ResetShard(&output_shards->Get(id));
  }
}

void OutputStreamHandler::PostProcess(Timestamp input_timestamp) {
  if (!calculator_run_in_parallel_) {
    PropagateOutputPackets(input_timestamp,
                           &calculator_context_manager_->GetDefaultCalculatorContext()->Outputs());
    return;
  }
  QVPIPE_LOG(ERROR) << "Don't Support parallel of same node!\n";
  std::lock_guard<std::mutex> lock(timestamp_mutex_);
  completed_input_timestamps_.insert(input_timestamp);
  // If a propagation is under way, it is only marked as pending instead of entering the loop a
  // second time; an idle handler enters it here with timestamp_mutex_ held.
  if (propagation_state_ == kPropagatingBound) {
    propagation_state_ = kPropagationPending;
  } else if (propagation_state_ == kIdle) {
    PropagationLoop();
  }
}

// Closed managers are skipped, so their shards are not delivered.
void OutputStreamHandler::PropagateOutputPackets(Timestamp input_timestamp,
                                                 OutputStreamShardSet* output_shards) {
  QVPIPE_CHECK(output_shards);
  for (int id = output_shards->BeginId(); id < output_shards->EndId(); ++id) {
    OutputStreamManager* manager = output_stream_managers_.Get(id);
    if (manager->IsClosed()) continue;
    OutputStreamShard* shard = &output_shards->Get(id);
    manager->PropagateUpdatesToMirrors(manager->OutputBound(*shard, input_timestamp), shard);
    // Closing comes after the delivery, so that the last packets reach the mirrors ahead of the
    // Done bound that Close sends them.
    if (shard->IsClosed()) manager->Close();
  }
}

// Does nothing unless the node runs in parallel. The bound must grow: after 30, a repeated 30
// returns early, 40 is taken, and 20 fails the check.
void OutputStreamHandler::UpdateTaskTimestampBound(Timestamp timestamp) {
  if (!calculator_run_in_parallel_) return;
  std::lock_guard<std::mutex> lock(timestamp_mutex_);
  if (timestamp.Value() == task_timestamp_bound_.Value()) return;
  QVPIPE_CHECK_GT(timestamp, task_timestamp_bound_);
  task_timestamp_bound_ = timestamp;
  if (propagation_state_ == kPropagatingBound) {
    propagation_state_ = kPropagationPending;
  } else if (propagation_state_ == kIdle) {
    PropagationLoop();
  }
}

// With shards given, packets still in them are delivered before each manager closes; with null,
// the managers are just closed. Closing a manager twice is harmless, as its Close returns early.
void OutputStreamHandler::Close(OutputStreamShardSet* output_shards) {
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    OutputStreamManager* manager = output_stream_managers_.Get(id);
    if (output_shards != nullptr) {
      manager->PropagateUpdatesToMirrors(Timestamp::Done(), &output_shards->Get(id));
    }
    manager->Close();
  }
}

// Bypasses the shards: the packet goes straight to the mirrors of each open manager, keeping its
// timestamp even where restamping is on.
void OutputStreamHandler::ForwardPacket(const Packet& packet) {
  for (int id = output_stream_managers_.BeginId(); id < output_stream_managers_.EndId(); ++id) {
    OutputStreamManager* manager = output_stream_managers_.Get(id);
    if (!manager->IsClosed()) manager->ForwardPacket(packet);
  }
}

}  // namespace qvpipe
