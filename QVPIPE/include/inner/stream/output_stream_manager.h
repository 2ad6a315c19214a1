// One output stream of the graph: owns the stream's OutputStreamSpec, knows the
// downstream input streams it feeds (its mirrors) and delivers the packets a
// calculator put into an output shard to every mirror.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "stream/output_stream_shard.h"

namespace qvpipe {

class CalculatorNode;
class InputStreamHandler;

namespace output_stream_manager {
// The process-wide mutex of restamped deliveries.
std::recursive_mutex& RestampMutex();
}  // namespace output_stream_manager

class OutputStreamManager {
 public:
  struct Mirror {
    InputStreamHandler* input_stream_handler;
    int id;                // the input's id in that handler
    int32_t stream_index;  // its flat index in the graph; -1 for a graph output
  };

  OutputStreamManager() = default;
  OutputStreamManager(const OutputStreamManager&) = delete;
  OutputStreamManager& operator=(const OutputStreamManager&) = delete;

  Status Initialize(const std::string& name, const PacketType* packet_type);
  // The OutputStreamSpec takes the error callback; intro data unlocked, no offset, empty
  // header; reopens the stream (the bound keeps its value).
  void PrepareForRun(std::function<void(const Status&)> error_callback);
  // A null handler is a broken invariant.
  void AddMirror(InputStreamHandler* input_stream_handler, int id, int32_t stream_index);
  void FreezeIntroData() {}
  void SetMaxQueueSize(int32_t max_queue_size);
  void ResetShard(OutputStreamShard* output_stream_shard);
  // Always the zero timestamp: no bound leaves an open output.
  Timestamp OutputBound(const OutputStreamShard& shard, Timestamp input_timestamp) const;
  // Stores the bound and delivers the shard's packets to the mirrors (copies
  // to all but the last, which takes them), restamped first when asked;
  // then empties the shard's queue.
  void PropagateUpdatesToMirrors(Timestamp next_timestamp_bound,
                                 OutputStreamShard* output_stream_shard);
  // A copy of one packet to every mirror.
  void ForwardPacket(const Packet& packet);
  // Once: bound Done, and Done to every mirror.
  void Close();
  bool IsClosed();

  OutputStreamSpec* Spec() { return &output_stream_spec_; }
  // After a header is set, the stream's intro data may not change.
  void LockIntroData() { output_stream_spec_.locked_intro_data = true; }
  const std::string& Name() const { return output_stream_spec_.name; }
  const std::vector<Mirror>& Mirrors() const { return mirrors_; }
  Timestamp NextTimestampBound();
  void SetNodeLabel(const std::string& label) { node_label_ = label; }
  const std::string& NodeLabel() const { return node_label_; }
  void SetRestamp(bool restamp) { restamp_ = restamp; }
  bool Restamp() const { return restamp_; }
  void SetNode(CalculatorNode* node) { node_ = node; }
  CalculatorNode* Node() const { return node_; }

 private:
  void DeliverLocked(std::list<Packet>* packets);
  void ClearQueue(OutputStreamShard* output_stream_shard);

  OutputStreamSpec output_stream_spec_;
  std::vector<Mirror> mirrors_;
  std::mutex stream_mutex_;
  Timestamp next_timestamp_bound_;
  // Written under stream_mutex_; IsClosed, asked at every propagation,
  // reads it without.
  std::atomic<bool> closed_{false};
  std::string node_label_;
  bool restamp_ = false;
  CalculatorNode* node_ = nullptr;
};

}  // namespace qvpipe
