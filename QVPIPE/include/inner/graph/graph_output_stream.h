// A window on one output stream of a running graph from outside it: a private
// input stream is attached as a mirror of the output stream, so every packet
// the producing node emits there is queued here too. The observer hands those
// packets to a callback; that callback is how results leave the graph.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "packet/packet.h"
#include "packet/packet_type.h"
#include "stream/input_stream_handler.h"
#include "stream/input_stream_manager.h"
#include "stream/output_stream_manager.h"
#include "util/status.h"

namespace qvpipe {
namespace internal {

class GraphOutputStream {
 public:
  // Only the queueing half of an input stream handler: there is no node
  // behind it, so its scheduling operations are fatal when reached.
  class GraphOutputStreamHandler : public InputStreamHandler {
   public:
    GraphOutputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                             CalculatorContextManager* calculator_context_manager,
                             const QvPipeOptions& options, bool calculator_run_in_parallel)
        : InputStreamHandler(std::move(tag_map), calculator_context_manager, options,
                             calculator_run_in_parallel) {}

    NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override;
    void FillInputSet(Timestamp input_timestamp, InputStreamShardSet* input_set,
                      FillInputSetResult* result) override;
    void RestoreInputSet(InputStreamShardSet* input_set) override;
    void PrepareSchedule() override;
  };

  GraphOutputStream() = default;
  GraphOutputStream(const GraphOutputStream&) = delete;
  GraphOutputStream& operator=(const GraphOutputStream&) = delete;
  virtual ~GraphOutputStream() = default;

  // Once, before the graph starts. Attaches the private stream as a mirror of
  // `output_stream_manager` last, so nothing is attached on a failure. A null
  // manager is an Internal failure naming "output_stream_manager".
  Status Initialize(const std::string& stream_name, const PacketType* packet_type,
                    OutputStreamManager* output_stream_manager);

  // Once per run: `notification_callback` is called whenever packets or a
  // bound reach the private stream; `error_callback` gets stream errors.
  virtual void PrepareForRun(std::function<void()> notification_callback,
                             std::function<void(Status)> error_callback);
  // Called from the notification callback, on the delivering thread.
  virtual Status DeliverPackets() = 0;
  // Called whenever the graph records an error.
  virtual void OnGraphError() {}

  // The private stream; null before Initialize.
  InputStreamManager* input_stream() { return input_stream_.get(); }

 protected:
  std::unique_ptr<GraphOutputStreamHandler> input_stream_handler_;
  std::unique_ptr<InputStreamManager> input_stream_;
};

class OutputStreamObserver : public GraphOutputStream {
 public:
  using PacketCallback = std::function<Status(const Packet&)>;

  // Takes the callback over, then initialises the base; a null manager is an
  // Internal failure naming "output_stream_manager".
  Status Initialize(const std::string& stream_name, const PacketType* packet_type,
                    PacketCallback packet_callback, OutputStreamManager* output_stream_manager);

  // Hands queued packets to the callback in queue order until none is left;
  // a bound alone calls nothing. A failing callback ends the loop with its
  // status and the rest stays queued for the next call. Two loops may run at
  // once on one observer (no lock of its own): each packet reaches exactly
  // one callback call, and the callback may run concurrently.
  Status DeliverPackets() override;

 private:
  PacketCallback packet_callback_;
};

}  // namespace internal
}  // namespace qvpipe
