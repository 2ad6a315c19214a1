/*
 * Groups a node's input streams into sync sets and runs the node on one set at a time, when its
 * streams all have a packet at the same timestamp. PrepareForRunImpl() builds the sets from the
 * options, GetNodeReadiness() selects a ready set through ScanSyncSets(), and FillInputSet() pops
 * that set's packets and releases the selection, or keeps it until a batch is used up. The sets
 * and the selected index are shared under sync_set_mutex_. RestoreInputSet() relies on the set
 * index saved by each successful fill.
 */
#include "instance/stream_handler/intra_frame_syncset_ish.h"

#include <limits>
#include <set>

#include "base/timestamp_text.h"
#include "log/qvpipe_log.h"
#include "util/config_refusal.h"

namespace qvpipe {
namespace intra_frame_syncset_ish {

constexpr int64_t kDoneValue = std::numeric_limits<int64_t>::max();

const std::function<void()> kRegistration = InputStreamHandlerRegistry::Get()->Register(
    "IntraFrameSyncSet",
    [](std::shared_ptr<tool::TagMap> tag_map, CalculatorContextManager* context_manager,
       const QvPipeOptions& options, bool run_in_parallel) -> std::unique_ptr<InputStreamHandler> {
      return std::make_unique<IntraFrameSyncSet>(std::move(tag_map), context_manager, options,
                                                 run_in_parallel);
    });

}  // namespace intra_frame_syncset_ish

// Turns stream names from the options into lists of stream ids. The caller holds sync_set_mutex_
// and has emptied sync_sets_, because sets are appended here. After an error, sets built so far
// remain and the caller clears them.
Status IntraFrameSyncSet::BuildSyncSets() {
  const SyncSetInputStreamHandlerDefaultOptions* extension =
      options_.GetExtensionISHSyncSet(QvPipeOptions::kSyncSetExtension);
  std::set<int> used_ids;
  for (const SyncSetInputStreamHandlerDefaultOptions_SyncSet& sync_set : extension->sync_set()) {
    // An empty set is refused because later code takes the first stream of a set without asking
    // whether there is one.
    if (!(0 < sync_set.input_stream_size())) {
      return RefusedConfiguration(__FILE__, __LINE__,
                                  "Check failed: (0)<(sync_set.input_stream_size()) ");
    }
    std::vector<int> ids;
    for (const std::string& name : sync_set.input_stream()) {
      int id = -1;
      for (int candidate = input_stream_managers_.BeginId();
           candidate < input_stream_managers_.EndId(); ++candidate) {
        if (input_stream_managers_.Get(candidate)->Name() == name) {
          id = candidate;
          break;
        }
      }
      if (id < 0) {
        return RefusedConfiguration(__FILE__, __LINE__, "Check failed: id.IsValid() ",
                                    "stream \"" + name + "\" is not found.");
      }
      // A stream in two sets would have its packets taken by whichever set ran first, and the
      // other could not complete.
      if (used_ids.count(id) != 0) {
        return RefusedConfiguration(__FILE__, __LINE__,
                                    "Check failed: !::qvpipe::ContainsKey(used_ids, id) ",
                                    "stream \"" + name + "\" is in more than one sync set.");
      }
      QVPIPE_LOG(DEBUG) << "input_stream:" << name << ",id:" << id;
      used_ids.insert(id);
      ids.push_back(id);
    }
    sync_sets_.push_back(ids);
  }
  // Streams not named in the options form one more set together. With streams 0 to 3 and a
  // configured set of 0 and 1, the result is {0, 1} and {2, 3}. With no configured set, all
  // streams are synchronised as one.
  std::vector<int> rest;
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    if (used_ids.count(id) == 0) rest.push_back(id);
  }
  if (!rest.empty()) sync_sets_.push_back(rest);
  return OkStatus();
}

void IntraFrameSyncSet::PrepareForRunImpl(std::function<void()> ready_callback,
                                          std::function<void()> input_ready_callback,
                                          std::function<void(CalculatorContext*)> schedule_callback,
                                          std::function<void(Status)> error_callback,
                                          InputStreamManager::PacketCallback packet_callback,
                                          InputStreamManager::PassOnCallback pass_on_callback) {
  Status built;
  {
    std::lock_guard<std::mutex> lock(sync_set_mutex_);
    sync_sets_.clear();
    built = BuildSyncSets();
    // Faulty options leave no set: the node closes at once and the graph
    // has the error.
    if (!built.ok()) sync_sets_.clear();
    QVPIPE_LOG(DEBUG) << "sync_sets_.size=" << sync_sets_.size();
    for (size_t index = 0; index < sync_sets_.size(); ++index) {
      QVPIPE_LOG(DEBUG) << "SyncSet: " << index;
      for (int id : sync_sets_[index]) QVPIPE_LOG(DEBUG) << "id: " << id;
    }
    // -1 means that no set is selected, so the next readiness check has to scan.
    ready_sync_set_index_ = -1;
  }
  InputStreamHandler::PrepareForRunImpl(std::move(ready_callback), std::move(input_ready_callback),
                                        std::move(schedule_callback), std::move(error_callback),
                                        std::move(packet_callback), std::move(pass_on_callback));
  // The error is reported after the base class has been given the callbacks and after the lock is
  // released, so the callback does not run under sync_set_mutex_.
  if (!built.ok()) error_callback_(built);
}

// Returns the index of the ready set with the smallest timestamp, or -1. Sets whose streams are
// all done are removed on the way, so indexes may shift during the scan. The caller holds
// sync_set_mutex_.
int IntraFrameSyncSet::ScanSyncSets(Timestamp* min_stream_timestamp) {
  int chosen = -1;
  Timestamp earliest;
  int count = static_cast<int>(sync_sets_.size());
  int i = 0;
  while (i < count) {
    // The scan starts behind the set used last, so that sets take turns: with three sets and last
    // index 1, the order is 2, 0, 1.
    const int k = (last_sync_set_index_ + 1 + i) % count;
    *min_stream_timestamp = Timestamp::Done();
    const std::vector<int>& sync_set = sync_sets_[static_cast<size_t>(k)];
    QVPIPE_CHECK(sync_set.size() > 0);
    size_t ready = 0;
    size_t done = 0;
    for (int id : sync_set) {
      InputStreamManager* stream = input_stream_managers_.Get(id);
      bool empty = true;
      const Timestamp timestamp = stream->MinTimestampOrBound(&empty);
      if (!empty) {
        // The end marker means that no earlier stream of this set has given a timestamp yet. After
        // that, a head that differs, such as 6 after 5, ends the check and leaves ready below the
        // set's size.
        if (min_stream_timestamp->Value() != intra_frame_syncset_ish::kDoneValue &&
            timestamp.Value() != min_stream_timestamp->Value()) {
          break;
        }
        // With batch tracking a matching head is not enough; each stream's whole batch has to be
        // there before the set may start.
        if (batch_tracking_ && !stream->CheckBatchReady(stream->FindPacketAtTimestamp(timestamp))) {
          break;
        }
        ++ready;
      } else if (timestamp.Value() == intra_frame_syncset_ish::kDoneValue) {
        ++done;
      }
      if (timestamp < *min_stream_timestamp) *min_stream_timestamp = timestamp;
      QVPIPE_LOG(TRACE) << DebugStreamNames() << "sync_set_index:" << k << " id:" << id
                        << (empty ? " empty" : " not empty") << " size:" << stream->QueueSize();
    }
    if (ready == sync_set.size()) {
      // The comparison is strict, so among sets with equal timestamps the one visited first wins,
      // which preserves the turns.
      if (chosen < 0 || *min_stream_timestamp < earliest) {
        chosen = k;
        earliest = *min_stream_timestamp;
      }
      // The scan goes on after a ready set, since a later one may hold an earlier timestamp.
      ++i;
    } else if (done == sync_set.size()) {
      QVPIPE_LOG(TRACE) << "erase sync_set_id: " << k;
      sync_sets_.erase(sync_sets_.begin() + k);
      // The chosen set moves down with the others behind the erased one.
      if (chosen > k) --chosen;
      count = static_cast<int>(sync_sets_.size());
    } else {
      ++i;
    }
  }
  // The output was overwritten by each set visited, so the chosen set's timestamp is put back for
  // the fill.
  if (chosen >= 0) *min_stream_timestamp = earliest;
  return chosen;
}

NodeReadiness IntraFrameSyncSet::GetNodeReadiness(Timestamp* min_stream_timestamp) {
  QVPIPE_CHECK(min_stream_timestamp);
  std::lock_guard<std::mutex> lock(sync_set_mutex_);
  if (ready_sync_set_index_ >= 0) {
    // Only an input batch keeps its set between checks; a selection left by
    // an incomplete set is dropped and the sets are scanned again.
    if (batch_tracking_ && batch_stream_id_ >= 0) {
      // While a batch is under way its next packet is looked up by batch id in the set's first
      // stream, and no other set gets a turn.
      const Timestamp next =
          input_stream_managers_.Get(batch_stream_id_)->FindPacketByBatchId(batch_id_);
      if (next.Value() != intra_frame_syncset_ish::kDoneValue) {
        *min_stream_timestamp = next;
        return NodeReadiness::kReadyForProcess;
      }
      // No further packet of the batch was found. The selection is dropped and the next check
      // scans again.
      batch_num_ = 0;
      ready_sync_set_index_ = -1;
      return NodeReadiness::kNotReady;
    }
    ready_sync_set_index_ = -1;
  }
  const int chosen = ScanSyncSets(min_stream_timestamp);
  if (chosen < 0) {
    // No sets are left when all streams are done, when the options were refused, or when the node
    // has no input streams. Nothing can arrive in these cases, so the node closes.
    if (sync_sets_.empty()) {
      *min_stream_timestamp = Timestamp::Done();
      QVPIPE_LOG(TRACE) << DebugStreamNames() << "closeing...";
      return NodeReadiness::kReadyForClose;
    }
    QVPIPE_LOG(TRACE) << DebugStreamNames() << " Not Ready!";
    return NodeReadiness::kNotReady;
  }
  // FillInputSet() takes its set from this index, so it has to be stored before readiness is
  // reported.
  ready_sync_set_index_ = chosen;
  if (batch_tracking_) {
    // The first stream stands for the whole set: its head supplies the batch id and the number of
    // fills to come.
    batch_stream_id_ = sync_sets_[static_cast<size_t>(chosen)][0];
    const Packet head =
        input_stream_managers_.Get(batch_stream_id_)->FindPacketAtTimestamp(*min_stream_timestamp);
    batch_id_ = head.batch_id();
    batch_num_ = static_cast<int32_t>(head.batch_num());
  }
  last_sync_set_index_ = chosen;
  return NodeReadiness::kReadyForProcess;
}

// Takes one packet from each stream of the selected set but delivers only the first stream's
// packet. The other packets serve to prove that the set is complete at this timestamp.
void IntraFrameSyncSet::FillInputSet(Timestamp input_timestamp, InputStreamShardSet* input_set,
                                     FillInputSetResult* result) {
  QVPIPE_CHECK(input_timestamp.IsAllowedInStream());
  QVPIPE_CHECK(input_set);
  std::lock_guard<std::mutex> lock(sync_set_mutex_);
  // GetNodeReadiness() must have selected a set, because a negative index would read outside
  // sync_sets_.
  QVPIPE_CHECK_LE(0, ready_sync_set_index_);
  const std::vector<int>& sync_set = sync_sets_[static_cast<size_t>(ready_sync_set_index_)];
  const int first = sync_set[0];
  InputStreamManager* first_stream = input_stream_managers_.Get(first);
  int32_t dropped = 0;
  bool first_done = false;
  Packet current_packet =
      first_stream->PopPacketAtTimestamp(input_timestamp, &dropped, &first_done);
  // There is nothing to deliver, so the selection is released and the next scan starts behind this
  // set.
  if (current_packet.IsEmpty()) {
    QVPIPE_LOG(ERROR) << "current_packet IsEmpty! TimeStamp====" << TimestampText(input_timestamp);
    last_sync_set_index_ = ready_sync_set_index_;
    ready_sync_set_index_ = -1;
    return;
  }
  std::vector<int> popped;
  std::vector<bool> others_done;
  for (size_t i = 1; i < sync_set.size(); ++i) {
    InputStreamManager* stream = input_stream_managers_.Get(sync_set[i]);
    bool done = false;
    const Packet other = stream->PopPacketAtTimestamp(current_packet.timestamp(), &dropped, &done);
    // One missing packet makes the set incomplete, and the fill ends with result unchanged before
    // the packet callback is asked.
    if (other.IsEmpty()) {
      QVPIPE_LOG(INFO) << "sync set packet ing!";
      for (int id : popped) input_stream_managers_.Get(id)->PushQueue(current_packet);
      first_stream->PushQueue(current_packet);
      return;
    }
    popped.push_back(sync_set[i]);
    others_done.push_back(done);
  }
  // Set even if the callback then rejects the packet, so that a rejected frame can be told from an
  // incomplete set.
  result->examined = true;
  bool accepted = false;
  if (packet_callback_) {
    auto action = static_cast<InputStreamManager::PacketAction>(10);
    // The callback is asked once, about the first stream's packet, and its answer holds for the
    // whole set.
    packet_callback_(current_packet, action).IgnoreError();
    switch (action) {
      case InputStreamManager::kUse:
        first_stream->CountUsed(1);
        input_set->Get(first).AddPacket(std::move(current_packet), first_done);
        result->filled = true;
        // Unlike result->filled, this is set only when a callback chose kUse, and it decides
        // whether the other streams count their packets as used.
        accepted = true;
        break;
      case InputStreamManager::kDiscard:
        first_stream->CountDiscarded(1);
        break;
      case InputStreamManager::kPassOn:
        packet_pass_on_callback_(current_packet);
        first_stream->CountPassedOn(1);
        break;
      default:
        break;
    }
  } else {
    input_set->Get(first).AddPacket(std::move(current_packet), first_done);
    result->filled = true;
  }
  for (size_t i = 0; i < popped.size(); ++i) {
    if (accepted) input_stream_managers_.Get(popped[i])->CountUsed(1);
    // Without a callback the other streams still get an entry, an empty packet that carries their
    // done flag.
    if (!packet_callback_) input_set->Get(popped[i]).AddPacket(Packet(), others_done[i]);
  }
  // Saved because ready_sync_set_index_ may be back at -1 when the fill has to be undone. Fills
  // that delivered nothing are left out.
  if (result->filled) backup_ready_sync_set_index_.push_back(ready_sync_set_index_);
  last_sync_set_index_ = ready_sync_set_index_;
  if (!batch_tracking_) {
    ready_sync_set_index_ = -1;
    return;
  }
  // Each completed check of a set uses up one packet of the batch, rejected ones included. With 3
  // packets the selection lasts for three fills, and the third reports the batch as complete.
  --batch_num_;
  if (batch_num_ == 0) {
    result->batch_complete = true;
    ready_sync_set_index_ = -1;
  }
}

// Undoes the latest saved fill, so repeated calls go back through a batch from its newest frame to
// its oldest.
void IntraFrameSyncSet::RestoreInputSet(InputStreamShardSet* input_set) {
  QVPIPE_CHECK(input_set);
  std::lock_guard<std::mutex> lock(sync_set_mutex_);
  QVPIPE_CHECK(!backup_ready_sync_set_index_.empty());
  const int k = backup_ready_sync_set_index_.back();
  QVPIPE_LOG(TRACE) << "backup_ready_sync_set_index_.size : " << backup_ready_sync_set_index_.size()
                    << "ready_sync_set_index: " << k << "sync_sets_.size : " << sync_sets_.size();
  const std::vector<int>& sync_set = sync_sets_[static_cast<size_t>(k)];
  // The newest fill comes out of the shard, so a restored frame neither
  // stays in front of the next one nor is given back twice.
  const Packet packet = input_set->Get(sync_set[0]).PopBackPacket();
  if (packet.IsEmpty()) return;
  input_stream_managers_.Get(sync_set[0])->CountUsed(-1);
  // The fill kept just the first stream's packet, so this one goes to the head of each queue in
  // the set. The streams then agree on a timestamp again and the set can be found ready.
  for (int id : sync_set) input_stream_managers_.Get(id)->PushQueueHead(packet);
  backup_ready_sync_set_index_.pop_back();
}

void IntraFrameSyncSet::PrepareSchedule() {
  std::lock_guard<std::mutex> lock(sync_set_mutex_);
  // Fills made before this point can no longer be restored, and their indexes must not be mistaken
  // for those of the coming run.
  backup_ready_sync_set_index_.clear();
}

}  // namespace qvpipe
