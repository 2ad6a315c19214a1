// The default input stream handler: the node's input streams are grouped
// into sync sets; a set is ready when every one of its streams has a packet
// at its head and all heads carry the same timestamp value. Only the first
// stream's packet reaches the calculator; the others' packets at that
// timestamp are discarded. Ready sets are served earliest timestamp first,
// equal timestamps round robin.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "stream/input_stream_handler.h"

namespace qvpipe {

class IntraFrameSyncSet : public InputStreamHandler {
 public:
  using InputStreamHandler::InputStreamHandler;

  // Builds the sync sets from the options (sets in option order, then one
  // set of the streams no record names). Faulty options are reported
  // through the error callback and leave no set.
  void PrepareForRunImpl(std::function<void()> ready_callback,
                         std::function<void()> input_ready_callback,
                         std::function<void(CalculatorContext*)> schedule_callback,
                         std::function<void(Status)> error_callback,
                         InputStreamManager::PacketCallback packet_callback,
                         InputStreamManager::PassOnCallback pass_on_callback) override;
  NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override;
  void FillInputSet(Timestamp input_timestamp, InputStreamShardSet* input_set,
                    FillInputSetResult* result) override;
  void RestoreInputSet(InputStreamShardSet* input_set) override;
  void PrepareSchedule() override;

  const std::vector<std::vector<int>>& SyncSets() const { return sync_sets_; }

 private:
  Status BuildSyncSets();
  // One scan of the sets; the index of the earliest ready set or -1.
  int ScanSyncSets(Timestamp* min_stream_timestamp);

  std::mutex sync_set_mutex_;
  std::vector<std::vector<int>> sync_sets_;
  int ready_sync_set_index_ = -1;
  int last_sync_set_index_ = 0;
  std::deque<int> backup_ready_sync_set_index_;
  int batch_stream_id_ = -1;
};

}  // namespace qvpipe
