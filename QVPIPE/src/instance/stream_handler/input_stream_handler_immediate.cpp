/*
 * Holds the per-stream filling and restoring shared by handlers, and a handler that runs a node as
 * soon as one stream has a packet, without aligning the streams. With batch tracking it instead
 * stays on one stream until a whole batch is taken. GetNodeReadiness() selects the timestamp, and
 * in batch mode also the stream and batch, that FillInputSet() uses next, so the two have to be
 * called in that order. RestoreInputSet() undoes the latest recorded fill.
 */
#include "instance/stream_handler/input_stream_handler_immediate.h"

#include <limits>

#include "base/timestamp_text.h"
#include "log/qvpipe_log.h"

namespace qvpipe {
namespace input_stream_handler_immediate {

constexpr int64_t kDoneValue = std::numeric_limits<int64_t>::max();

const std::function<void()> kRegistration = InputStreamHandlerRegistry::Get()->Register(
    "ImmediateInputStreamHandler",
    [](std::shared_ptr<tool::TagMap> tag_map, CalculatorContextManager* context_manager,
       const QvPipeOptions& options, bool run_in_parallel) -> std::unique_ptr<InputStreamHandler> {
      return std::make_unique<ImmediateInputStreamHandler>(std::move(tag_map), context_manager,
                                                           options, run_in_parallel);
    });

}  // namespace input_stream_handler_immediate

// Moves the packet at the given timestamp from one stream into the input set. True means that
// something was added to the shard, which is what callers record for a later restore.
bool PerStreamFillHandler::FillFromStream(int id, Timestamp input_timestamp,
                                          InputStreamShardSet* input_set,
                                          FillInputSetResult* result) {
  InputStreamManager* stream = input_stream_managers_.Get(id);
  int32_t num_packets_dropped = 0;
  bool stream_is_done = false;
  Packet packet =
      stream->PopPacketAtTimestamp(input_timestamp, &num_packets_dropped, &stream_is_done);
  result->examined = true;
  // Popping at a timestamp beyond the queue head would lose the packets before it, so a drop means
  // that the wrong timestamp was chosen.
  QVPIPE_CHECK_EQ(num_packets_dropped, 0) << "Dropped " + std::to_string(num_packets_dropped) +
                                                 " packet(s) on input stream \"" + stream->Name() +
                                                 "\".";
  if (packet_callback_) {
    // With a callback an empty packet ends here. Without one it is still added below, because it
    // carries the stream's done flag.
    if (packet.IsEmpty()) return false;
    auto action = static_cast<InputStreamManager::PacketAction>(10);
    packet_callback_(packet, action).IgnoreError();
    // The packet has already left the queue, so kUse alone leads on to the shard and the other
    // actions end its way here.
    switch (action) {
      case InputStreamManager::kUse:
        stream->CountUsed(1);
        break;
      case InputStreamManager::kDiscard:
        stream->CountDiscarded(1);
        return false;
      case InputStreamManager::kPassOn:
        packet_pass_on_callback_(packet);
        stream->CountPassedOn(1);
        return false;
      default:
        return false;
    }
  }
  input_set->Get(id).AddPacket(std::move(packet), stream_is_done);
  result->filled = true;
  return true;
}

void PerStreamFillHandler::RestoreInputSet(InputStreamShardSet* input_set) {
  QVPIPE_CHECK(input_set);
  // There has to be a recorded fill, since back() on an empty list is undefined.
  QVPIPE_CHECK(!filled_stream_sets_.empty());
  for (int id : filled_stream_sets_.back()) {
    // The newest fill comes out of the shard, so a batch gives each frame
    // back once and nothing stale stays in front of the next fill.
    const Packet packet = input_set->Get(id).PopBackPacket();
    // An empty packet was never in the queue, so there is nothing to give back.
    if (packet.IsEmpty()) continue;
    input_stream_managers_.Get(id)->CountUsed(-1);
    // The packet returns to the head, in front of later ones, so the next pop at its timestamp
    // finds it again.
    input_stream_managers_.Get(id)->PushQueueHead(packet);
  }
  filled_stream_sets_.pop_back();
}

NodeReadiness ImmediateInputStreamHandler::GetNodeReadiness(Timestamp* min_stream_timestamp) {
  *min_stream_timestamp = Timestamp::Done();
  Timestamp earliest_head = Timestamp::Done();
  const int count = NumInputStreams();
  int done = 0;
  // Without batches a single packet is enough. If one stream has a packet at 7 and another is
  // empty with bound 3, the node is ready at 7 and does not wait for the second stream.
  if (!batch_tracking_) {
    bool any_packet = false;
    for (int id = 0; id < count; ++id) {
      InputStreamManager* stream = input_stream_managers_.Get(id);
      bool empty = true;
      const Timestamp timestamp = stream->MinTimestampOrBound(&empty);
      if (!empty) {
        if (timestamp < earliest_head) earliest_head = timestamp;
        any_packet = true;
      } else if (timestamp.Value() == input_stream_handler_immediate::kDoneValue) {
        ++done;
      }
      QVPIPE_LOG(TRACE) << stream->Name() << " empty: " << (empty ? "true" : "false")
                        << TimestampText(timestamp);
      if (timestamp < *min_stream_timestamp) *min_stream_timestamp = timestamp;
    }
    // A node without input streams also ends here, because 0 equals 0.
    if (done == count) return NodeReadiness::kReadyForClose;
    // The output may hold the bound of an empty stream, 3 in a case like the above, where no
    // packet can be popped. It is replaced by the earliest real head.
    if (any_packet) {
      *min_stream_timestamp = earliest_head;
      return NodeReadiness::kReadyForProcess;
    }
    return NodeReadiness::kNotReady;
  }
  // A started batch is continued from the same stream, found by its id, before other streams are
  // looked at.
  if (batch_num_ > 0) {
    const Timestamp next =
        input_stream_managers_.Get(batch_stream_index_)->FindPacketByBatchId(batch_id_);
    if (next.Value() != input_stream_handler_immediate::kDoneValue) {
      *min_stream_timestamp = next;
      return NodeReadiness::kReadyForProcess;
    }
    // The rest of the batch cannot be found, so it is given up and the next check scans all
    // streams again.
    batch_num_ = 0;
    return NodeReadiness::kNotReady;
  }
  int earliest_stream = -1;
  for (int id = 0; id < count; ++id) {
    InputStreamManager* stream = input_stream_managers_.Get(id);
    bool empty = true;
    const Timestamp timestamp = stream->MinTimestampOrBound(&empty);
    // Bounds of empty streams are ignored here, since a batch can start only from a real packet.
    if (!empty && timestamp < *min_stream_timestamp) {
      *min_stream_timestamp = timestamp;
      earliest_stream = id;
    }
    if (timestamp.Value() == input_stream_handler_immediate::kDoneValue) ++done;
    QVPIPE_LOG(TRACE) << stream->Name() << " empty: " << (empty ? "true" : "false")
                      << TimestampText(timestamp);
  }
  if (earliest_stream >= 0 && min_stream_timestamp->RoundFlag() == Timestamp::Done().RoundFlag()) {
    InputStreamManager* stream = input_stream_managers_.Get(earliest_stream);
    const Packet head = stream->FindPacketAtTimestamp(*min_stream_timestamp);
    // Just the stream with the earliest head is tested. If its batch is incomplete the node waits,
    // even when a later stream has a full one.
    if (stream->CheckBatchReady(head)) {
      batch_stream_index_ = earliest_stream;
      batch_id_ = head.batch_id();
      // This is the number of fills to come: with 4, the fourth FillInputSet() reaches zero and
      // reports the batch as complete.
      batch_num_ = static_cast<int32_t>(head.batch_num());
      QVPIPE_LOG(TRACE) << "CheckBatchReady get ready batch_num_ == " << batch_num_
                        << " batch_id_== " << batch_id_ << "Camera_id==" << head.camera_id();
      return NodeReadiness::kReadyForProcess;
    }
  }
  return done == count ? NodeReadiness::kReadyForClose : NodeReadiness::kNotReady;
}

void ImmediateInputStreamHandler::FillInputSet(Timestamp input_timestamp,
                                               InputStreamShardSet* input_set,
                                               FillInputSetResult* result) {
  QVPIPE_CHECK(input_timestamp.IsAllowedInStream());
  QVPIPE_CHECK(input_set);
  std::set<int> filled;
  if (batch_tracking_) {
    const bool delivered = FillFromStream(batch_stream_index_, input_timestamp, input_set, result);
    // The count falls even when the callback rejects the packet, otherwise a batch with a
    // discarded frame would never complete.
    if (--batch_num_ == 0) result->batch_complete = true;
    if (delivered) filled.insert(batch_stream_index_);
  } else {
    for (int id = 0; id < NumInputStreams(); ++id) {
      if (FillFromStream(id, input_timestamp, input_set, result)) filled.insert(id);
    }
  }
  // A fill that delivered nothing leaves no entry, so a restore goes back to the last fill with
  // content.
  if (result->filled) filled_stream_sets_.push_back(filled);
}

}  // namespace qvpipe
