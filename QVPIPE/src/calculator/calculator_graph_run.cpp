/*
 * Runs an initialized graph: prepares it, feeds packets in, holds producers back while queues are
 * full, and finally collects errors and resets state. StartRun prepares everything before the
 * scheduler starts; packets then go from AddPacketToInputStream through a slot of
 * GraphInputStream, picked by camera id, to the mirrors of the output stream manager.
 * UpdateThrottledNodes is the callback for changes in queue fullness and keeps full_input_streams_
 * and node_throttled_ in step, the state a waiting put looks at. WaitUntilDone ends a run through
 * CompleteRun.
 */
#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calculator/calculator_graph.h"
#include "log/qvpipe_log.h"
#include "util/status_builder.h"
#include "util/status_util.h"

namespace qvpipe {

namespace internal {

void GraphInputStream::PrepareForRun(std::function<void(const Status&)> error_callback) {
  output_stream_manager->PrepareForRun(std::move(error_callback));
}

// Puts one packet into its camera's slot and passes it on under that slot's own lock, so packets
// in different slots do not wait for each other here. Returns false if the graph has failed, and
// then leaves the slot's queue empty.
bool GraphInputStream::AddAndPropagate(Packet&& packet, const std::atomic<bool>& refuse) {
  Slot& slot = SlotOf(packet.camera_id());
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.shard.AddPacket(std::move(packet));
  if (refuse.load()) {
    // A refused packet must not reach the nodes when the stream closes.
    slot.shard.Queue()->clear();
    return false;
  }
  if (slot.shard.Queue()->empty()) {
    QVPIPE_LOG(FATAL) << "Check failed: !shard_.IsEmpty() "
                      << "Shard with name \"" << output_stream_manager->Name() << "\" failed";
  }
  output_stream_manager->PropagateUpdatesToMirrors(
      slot.shard.LastPacketTimestamp().NextAllowedInStream(), &slot.shard);
  return true;
}

// Sends on whatever a slot still holds with the final bound Done, then closes the manager. It can
// be called twice in one run, from CloseAllInputStreams and again from CleanupAfterRun.
void GraphInputStream::Close() {
  for (Slot& slot : slots) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.shard.Queue()->empty()) {
      output_stream_manager->PropagateUpdatesToMirrors(Timestamp::Done(), &slot.shard);
    }
  }
  output_stream_manager->Close();
}

// Each slot gets the same header before the intro data is locked.
void GraphInputStream::SetHeader(const Packet& header) {
  for (Slot& slot : slots) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.shard.SetHeader(header);
  }
  output_stream_manager->LockIntroData();
}

}  // namespace internal

Status CalculatorGraph::StartRun(const StreamHeaderMap& stream_headers) {
  QVPIPE_RET_CHECK(initialized_).SetAppend() << "CalculatorGraph is not initialized.";
  QVPIPE_RETURN_IF_ERROR(PrepareForRun(stream_headers));
  scheduler_.Start();
  return OkStatus();
}

Status CalculatorGraph::Run() {
  QVPIPE_RET_CHECK(graph_input_streams_.empty()).SetAppend()
      << "When using graph input streams, call StartRun() instead of Run() so that "
         "AddPacketToInputStream() and CloseInputStream() can be called.";
  QVPIPE_RETURN_IF_ERROR(StartRun(StreamHeaderMap()));
  return WaitUntilDone();
}

// Resets the state of the last run, then wires up inputs, nodes and observers, and sets queue
// limits and headers last. A node that fails to prepare is recorded, not returned, so this still
// succeeds and the error surfaces from a put or from WaitUntilDone.
Status CalculatorGraph::PrepareForRun(const StreamHeaderMap& stream_headers) {
  {
    std::lock_guard<std::mutex> lock(error_mutex_);
    errors_.clear();
    has_error_ = false;
  }
  closed_graph_input_count_ = 0;
  scheduler_.ResetForRun();
  {
    std::lock_guard<internal::SpinThenBlockMutex> lock(full_input_streams_mutex_);
    full_input_streams_.clear();
    // One list per calculator plus one per graph input, matching the virtual ids: 3 nodes and 2
    // inputs give 5 lists, with the inputs at 3 and 4.
    full_input_streams_.resize(nodes_->size() + graph_input_streams_.size());
    throttled_graph_inputs_ = 0;
    const size_t flags = full_input_streams_.size();
    // Allocated on the first run and kept, because IsNodeThrottled and puts read the flags without
    // the lock.
    if (node_throttled_ == nullptr) {
      node_throttled_ = std::make_unique<std::atomic<bool>[]>(flags);
      node_throttled_count_ = flags;
    }
    for (size_t i = 0; i < flags; ++i) node_throttled_[i] = false;
  }
  const std::function<void(const Status&)> record_error = [this](const Status& status) {
    RecordError(status);
  };
  for (auto& named_stream : graph_input_streams_) named_stream.second->PrepareForRun(record_error);

  const InputStreamManager::QueueSizeCallback queue_size_changed =
      [this](InputStreamManager* stream, bool* stream_was_full) {
        UpdateThrottledNodes(stream, stream_was_full);
      };
  for (CalculatorNode& node : *nodes_) {
    CalculatorNode* const node_pointer = &node;
    // The same function serves both callbacks, as UpdateThrottledNodes works out the direction
    // from the queue itself.
    node.SetQueueSizeCallbacks(queue_size_changed, queue_size_changed);
    scheduler_.AssignNodeToSchedulerQueue(node_pointer);
    const Status prepared = node.PrepareForRun(
        side_packets_, [this, node_pointer] { scheduler_.ScheduleNodeForOpen(node_pointer); },
        [this, node_pointer] { scheduler_.QueueOpenedSource(node_pointer); },
        [this, node_pointer](CalculatorContext* calculator_context) {
          scheduler_.ScheduleNodeIfNotThrottled(node_pointer, calculator_context);
        },
        [this](Status status) { RecordError(status); }, counter_factory_.get());
    if (!prepared.ok()) RecordError(prepared);
  }

  for (const std::shared_ptr<internal::GraphOutputStream>& observer : graph_output_streams_) {
    internal::GraphOutputStream* const stream = observer.get();
    stream->PrepareForRun(
        [this, stream] {
          const Status delivered = stream->DeliverPackets();
          if (!delivered.ok()) RecordError(delivered);
          scheduler_.ObservedOutputEmitted();
        },
        [this](Status status) { RecordError(status); });
  }

  for (CalculatorNode& node : *nodes_) node.SetMaxInputStreamQueueSize(max_queue_size_);
  for (CalculatorNode& node : *nodes_) {
    if (!node.IsSource()) continue;
    scheduler_.AddUnopenedSourceNode(&node);
    has_sources_ = true;
  }
  for (auto& named_stream : graph_input_streams_) {
    auto header = stream_headers.find(named_stream.first);
    named_stream.second->SetHeader(header == stream_headers.end() ? Packet() : header->second);
  }
  return OkStatus();
}

Status CalculatorGraph::AddPacketToInputStream(const std::string& stream_name, Packet&& packet) {
  QVPIPE_LOG(TRACE) << " use right reference";
  return AddPacketToInputStreamInternal(stream_name, std::move(packet));
}

// Waits while this graph input is throttled, then adds the packet. Once the graph has failed it
// returns the collected errors instead of waiting, and it does the same if the failure shows up
// while the packet is being added.
Status CalculatorGraph::AddPacketToInputStreamInternal(const std::string& stream_name,
                                                       Packet&& packet) {
  auto found = graph_input_streams_.find(stream_name);
  internal::GraphInputStream* stream =
      found == graph_input_streams_.end() ? nullptr : found->second.get();
  QVPIPE_RET_CHECK(stream).SetAppend() << CalculatorNode::Substitute(
      "AddPacketToInputStream called on input stream \"$0\" which is not a graph input stream.",
      stream_name);
  const size_t node_id = static_cast<size_t>(graph_input_node_ids_.at(stream_name));

  Status result;
  // Unless this input is throttled or the graph failed there is nothing to
  // wait for: puts then take no lock that every camera shares (the flag is
  // written with the fullness sets). A put that waited reads the flag again
  // before it takes the lock: the node freeing room takes it too.
  while ((throttled_graph_inputs_.load() != 0 && node_throttled_[node_id].load()) || has_error_) {
    std::unique_lock<internal::SpinThenBlockMutex> lock(full_input_streams_mutex_);
    if (has_error_) {
      lock.unlock();
      CollectErrors("Graph has errors: ", &result);
      return result;
    }
    if (full_input_streams_[node_id].empty()) break;
    scheduler_.WaitUntilGraphInputStreamUnthrottled(&full_input_streams_mutex_);
    // release() drops ownership without unlocking, so this relies on the wait to come back with
    // the mutex already unlocked; the next pass locks it afresh.
    lock.release();
  }

  // has_error_ goes by reference, so an error raised after the loop is still seen once the packet
  // is in its slot.
  if (!stream->AddAndPropagate(std::move(packet), has_error_)) {
    CollectErrors("Graph has errors: ", &result);
    QVPIPE_LOG(INFO) << "Graph has errors, packet not propagated from " << __FILE__ << ":"
                     << __LINE__;
    return result;
  }
  QVPIPE_LOG(TRACE) << "Packet added directly to: " << stream_name;
  scheduler_.GraphInputPacketAdded();
  return OkStatus();
}

Status CalculatorGraph::CloseAllInputStreams() {
  for (auto& named_stream : graph_input_streams_) named_stream.second->Close();
  closed_graph_input_count_ = static_cast<int32_t>(graph_input_streams_.size());
  scheduler_.AllGraphInputStreamsClosed();
  return OkStatus();
}

Status CalculatorGraph::WaitUntilDone() {
  QVPIPE_LOG(TRACE) << "Waiting for scheduler to terminate...";
  QVPIPE_RETURN_IF_ERROR(scheduler_.WaitUntilDone());
  QVPIPE_LOG(TRACE) << "Scheduler terminated.";
  return CompleteRun();
}

Status CalculatorGraph::CompleteRun() {
  Status status = OkStatus();
  // Must come before the cleanup, which hands this status to each node and then empties errors_.
  CollectErrors(&status);
  CleanupAfterRun(&status);
  return status;
}

// Leaves status untouched when nothing was recorded, so CompleteRun keeps its Ok.
bool CalculatorGraph::CollectErrors(const std::string& prefix, Status* status) {
  std::lock_guard<std::mutex> lock(error_mutex_);
  if (errors_.empty()) return false;
  *status = tool::CombineStatus(prefix, errors_);
  return true;
}

bool CalculatorGraph::CollectErrors(Status* status) {
  return CollectErrors("CalculatorGraph::Run() failed in Run: ", status);
}

void CalculatorGraph::CleanupAfterRun(Status* status) {
  for (auto& named_stream : graph_input_streams_) named_stream.second->Close();
  for (CalculatorNode& node : *nodes_) node.CleanupAfterRun(*status);
  for (const std::shared_ptr<internal::GraphOutputStream>& observer : graph_output_streams_) {
    observer->input_stream()->Close();
    observer->input_stream()->DiscardQueued();
  }
  scheduler_.CleanupAfterRun();
  {
    std::lock_guard<std::mutex> lock(error_mutex_);
    errors_.clear();
    has_error_ = false;
  }
  std::lock_guard<internal::SpinThenBlockMutex> lock(full_input_streams_mutex_);
  for (std::vector<InputStreamManager*>& streams : full_input_streams_) streams.clear();
  // With the lists gone, a late fullness callback finds no list to change in UpdateThrottledNodes.
  // The flag array stays allocated and is reset instead.
  full_input_streams_.clear();
  throttled_graph_inputs_ = 0;
  for (size_t i = 0; i < node_throttled_count_.load(); ++i) node_throttled_[i] = false;
}

// Before the nodes exist this succeeds at once; afterwards the first node that fails ends the
// flush.
Status CalculatorGraph::Flush(const FlushParam& param) {
  if (!nodes_) return OkStatus();
  for (CalculatorNode& node : *nodes_) QVPIPE_RETURN_IF_ERROR(node.Flush(param));
  return OkStatus();
}

// Records that a stream became full or got room again, for the sources upstream of it or, if a
// graph input feeds it, for that input. Say its producer has the ancestor sources 0 and 2: when
// the stream fills up it enters both lists; when it has room it leaves them, and a source whose
// list is then empty may be scheduled again. A source held back by two full streams waits until
// both have room.
void CalculatorGraph::UpdateThrottledNodes(InputStreamManager* stream, bool* stream_was_full) {
  const int output_stream_index = validated_graph_->OutputStreamIndex(stream->Name());
  // Node streams are always fed by an output of the same name; without one
  // there is no producer whose sets could be indexed.
  if (output_stream_index < 0) return;
  const int producer =
      validated_graph_->OutputStreamInfos()[static_cast<size_t>(output_stream_index)]
          .parent_node.index;
  const int node_count = NodeCount();
  // A graph input's virtual node is its own source; read in place, not
  // copied per change of fullness.
  const std::unordered_set<int>* ancestors =
      producer < node_count
          ? &validated_graph_->CalculatorInfos()[static_cast<size_t>(producer)].AncestorSources()
          : nullptr;

  std::vector<CalculatorNode*> nodes_to_schedule;
  {
    std::lock_guard<internal::SpinThenBlockMutex> lock(full_input_streams_mutex_);
    // Read under the lock, so overlapping callbacks act on the current fullness and not on a value
    // taken earlier.
    const bool full = stream->QueueIsFull();
    auto update = [&](int node_id) {
      // Outside a run the sets are gone and nothing is throttled.
      if (static_cast<size_t>(node_id) >= full_input_streams_.size()) return;
      QVPIPE_LOG(TRACE) << "Stream \"" << stream->Name() << "\" is "
                        << (full ? "throttling" : "no longer throttling") << " node with node ID "
                        << node_id;
      std::vector<InputStreamManager*>& streams =
          full_input_streams_[static_cast<size_t>(node_id)];
      const bool was_throttled = !streams.empty();
      const auto found = std::find(streams.begin(), streams.end(), stream);
      const size_t count = found == streams.end() ? 0 : 1;
      // The was-full flags and the sets must agree.
      if (full) {
        QVPIPE_CHECK_EQ(count, 0u);
        streams.push_back(stream);
      } else {
        QVPIPE_CHECK_EQ(count, 1u);
        *found = streams.back();
        streams.pop_back();
      }
      const bool is_throttled = !streams.empty();
      node_throttled_[static_cast<size_t>(node_id)] = is_throttled;
      if (node_id >= node_count) {
        // Changes just when a list turns empty or non-empty, so it counts throttled inputs, not
        // full streams. At 0, and without errors, a put skips the lock.
        if (is_throttled != was_throttled) throttled_graph_inputs_ += is_throttled ? 1 : -1;
        if (!is_throttled) {
          scheduler_.GraphInputStreamUnthrottled();
        } else if (!was_throttled) {
          scheduler_.GraphInputStreamThrottled();
        }
      } else if (!is_throttled) {
        CalculatorNode* node = Node(node_id);
        if (node->Activated() && !node->Closed()) nodes_to_schedule.push_back(node);
      }
    };
    // A repeated callback for an unchanged state does nothing, which keeps a stream from being
    // entered or removed twice.
    if (full != *stream_was_full) {
      if (ancestors == nullptr) {
        update(producer);
      } else {
        for (const int node_id : *ancestors) update(node_id);
      }
    }
    *stream_was_full = full;
  }
  // Runs after the lock is gone, so scheduling does not hold up puts and callbacks that need that
  // mutex.
  if (!nodes_to_schedule.empty()) scheduler_.ScheduleUnthrottledReadyNodes(nodes_to_schedule);
}

}  // namespace qvpipe
