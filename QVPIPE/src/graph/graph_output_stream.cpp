/*
 * Gives a graph output stream a receiving end outside any node: a private input stream and handler
 * are attached to the output stream manager as a mirror, and an observer pulls the packets out and
 * passes them to a callback. Initialize creates both objects, so it has to succeed before
 * PrepareForRun or DeliverPackets is called. Because packets are drained directly by
 * DeliverPackets, the handler's scheduling and input set methods have no role here and log a fatal
 * error when reached.
 */
#include "graph/graph_output_stream.h"

#include <utility>
#include <vector>

#include "log/qvpipe_log.h"
#include "util/status_builder.h"
#include "util/tag_map.h"

namespace qvpipe {
namespace internal {

NodeReadiness GraphOutputStream::GraphOutputStreamHandler::GetNodeReadiness(
    Timestamp* min_stream_timestamp) {
  (void)min_stream_timestamp;
  QVPIPE_LOG(FATAL) << "GraphOutputStreamHandler::GetNodeReadiness should never be invoked.";
  return NodeReadiness::kNotReady;
}

void GraphOutputStream::GraphOutputStreamHandler::FillInputSet(Timestamp input_timestamp,
                                                               InputStreamShardSet* input_set,
                                                               FillInputSetResult* result) {
  (void)input_timestamp;
  (void)input_set;
  (void)result;
  QVPIPE_LOG(FATAL) << "GraphOutputStreamHandler::FillInputSet should never be invoked.";
}

void GraphOutputStream::GraphOutputStreamHandler::RestoreInputSet(InputStreamShardSet* input_set) {
  (void)input_set;
  QVPIPE_LOG(FATAL) << "GraphOutputStreamHandler::RestoreInputSet should never be invoked.";
}

void GraphOutputStream::GraphOutputStreamHandler::PrepareSchedule() {
  QVPIPE_LOG(FATAL) << "GraphOutputStreamHandler::PrepareSchedule should never be invoked.";
}

// Builds the handler and the stream, then connects them. This object owns both; the handler and
// the output stream manager receive raw pointers, so this object must outlive their use of them.
Status GraphOutputStream::Initialize(const std::string& stream_name, const PacketType* packet_type,
                                     OutputStreamManager* output_stream_manager) {
  QVPIPE_RET_CHECK(output_stream_manager);
  // The graph passes only names of its own output streams, so this holds.
  StatusOr<std::shared_ptr<tool::TagMap>> tag_map =
      tool::TagMap::MakeFromNames(std::vector<std::string>{stream_name});
  input_stream_handler_ = std::make_unique<GraphOutputStreamHandler>(
      std::move(tag_map).value(), nullptr, QvPipeOptions(), false);
  input_stream_ = std::make_unique<InputStreamManager>();
  QVPIPE_RETURN_IF_ERROR(input_stream_->Initialize(stream_name, packet_type, false));
  QVPIPE_RETURN_IF_ERROR(input_stream_handler_->AttachInputStreamManagers(input_stream_.get()));
  // Registration comes last, so a failure in the earlier steps returns before the output stream
  // manager learns of a handler that has no stream attached.
  output_stream_manager->AddMirror(input_stream_handler_.get(), 0, -1);
  return OkStatus();
}

// Only the second and fourth arguments carry the caller's callbacks; the first is a no-op and the
// third is null.
void GraphOutputStream::PrepareForRun(std::function<void()> notification_callback,
                                      std::function<void(Status)> error_callback) {
  input_stream_handler_->PrepareForRun([] {}, std::move(notification_callback), nullptr,
                                       std::move(error_callback));
}

Status OutputStreamObserver::Initialize(const std::string& stream_name,
                                        const PacketType* packet_type,
                                        PacketCallback packet_callback,
                                        OutputStreamManager* output_stream_manager) {
  QVPIPE_RET_CHECK(output_stream_manager);
  // Stored before the base class registers the mirror, so the callback is already in place once
  // the stream is connected.
  packet_callback_ = std::move(packet_callback);
  return GraphOutputStream::Initialize(stream_name, packet_type, output_stream_manager);
}

// Pops one packet per pass at the stream's minimum timestamp until the stream reports empty. A
// callback error ends the loop at once: the failing packet has already been popped, and later ones
// stay queued.
Status OutputStreamObserver::DeliverPackets() {
  while (true) {
    bool is_empty = false;
    const Timestamp timestamp = input_stream_->MinTimestampOrBound(&is_empty);
    if (is_empty) return OkStatus();
    int32_t num_packets_dropped = 0;
    bool stream_is_done = false;
    const Packet packet =
        input_stream_->PopPacketAtTimestamp(timestamp, &num_packets_dropped, &stream_is_done);
    // The timestamp was the minimum in the queue, so popping at it should skip nothing; a nonzero
    // count is returned as an error.
    QVPIPE_RET_CHECK_EQ(num_packets_dropped, 0)
        << "Dropped " << num_packets_dropped << " packet(s) on input stream \""
        << input_stream_->Name() << "\".";
    // A concurrent loop took this packet after we read its timestamp; the
    // callback must not see an empty packet (its payload read is fatal).
    if (packet.IsEmpty()) continue;
    QVPIPE_RETURN_IF_ERROR(packet_callback_(packet));
  }
}

}  // namespace internal
}  // namespace qvpipe
