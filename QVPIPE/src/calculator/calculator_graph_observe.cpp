/*
 * Attaches a callback to a named output stream through an observer that joins
 * graph_output_streams_, the list that run preparation, error reporting and cleanup walk.
 */
#include <memory>
#include <utility>

#include "calculator/calculator_graph.h"
#include "util/status_builder.h"

namespace qvpipe {

Status CalculatorGraph::ObserveOutputStream(const std::string& stream_name,
                                            std::function<Status(const Packet&)> packet_callback) {
  QVPIPE_RET_CHECK(initialized_).SetAppend() << "CalculatorGraph is not initialized.";
  const int index = validated_graph_->OutputStreamIndex(stream_name);
  if (index < 0) {
    return StatusBuilder(StatusCode::kNotFound, __FILE__, __LINE__)
           << "Unable to attach observer to output stream \"" << stream_name
           << "\" because it doesn't exist.";
  }
  auto observer = std::make_shared<internal::OutputStreamObserver>();
  QVPIPE_RETURN_IF_ERROR(observer->Initialize(
      stream_name, &any_packet_type_, std::move(packet_callback), &output_stream_managers_[index]));
  // PrepareForRun connects the observers it finds in this list, so one must be attached before
  // StartRun to take part in that run.
  graph_output_streams_.push_back(std::move(observer));
  return OkStatus();
}

}  // namespace qvpipe
