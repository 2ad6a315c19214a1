/*
 * Runs a node on inputs aligned by timestamp: a timestamp is processed once no input stream can
 * still deliver a packet at or before it. GetNodeReadiness() finds that timestamp from the queue
 * heads and bounds, and FillInputSet() then takes the packets at it from the streams. Each fill
 * leaves a record in filled_stream_sets_, which the base class uses to undo the latest fill.
 */
#include "instance/stream_handler/input_stream_handler_default.h"

#include <limits>

#include "base/timestamp_text.h"
#include "log/qvpipe_log.h"

namespace qvpipe {
namespace input_stream_handler_default {

const std::function<void()> kRegistration = InputStreamHandlerRegistry::Get()->Register(
    "DefaultInputStreamHandler",
    [](std::shared_ptr<tool::TagMap> tag_map, CalculatorContextManager* context_manager,
       const QvPipeOptions& options, bool run_in_parallel) -> std::unique_ptr<InputStreamHandler> {
      return std::make_unique<DefaultInputStreamHandler>(std::move(tag_map), context_manager,
                                                         options, run_in_parallel);
    });

}  // namespace input_stream_handler_default

DefaultInputStreamHandler::DefaultInputStreamHandler(
    std::shared_ptr<tool::TagMap> tag_map, CalculatorContextManager* calculator_context_manager,
    const QvPipeOptions& options, bool calculator_run_in_parallel)
    : PerStreamFillHandler(std::move(tag_map), calculator_context_manager, options,
                           calculator_run_in_parallel) {
  if (options_.HasExtension(QvPipeOptions::kDefaultIshExtension)) {
    SetMaxBatchSize(
        options_.GetExtensionISHDefault(QvPipeOptions::kDefaultIshExtension)->batch_size())
        .IgnoreError();
  }
}

NodeReadiness DefaultInputStreamHandler::GetNodeReadiness(Timestamp* min_stream_timestamp) {
  QVPIPE_CHECK(min_stream_timestamp);
  *min_stream_timestamp = Timestamp::Done();
  Timestamp min_bound = Timestamp::Done();
  bool all_non_empty = true;
  for (int id = 0; id < NumInputStreams(); ++id) {
    InputStreamManager* stream = input_stream_managers_.Get(id);
    bool empty = true;
    const Timestamp timestamp = stream->MinTimestampOrBound(&empty);
    if (empty) {
      const bool done = timestamp.Value() == std::numeric_limits<int64_t>::max();
      QVPIPE_LOG(TRACE) << stream->Name() << " empty: " << (empty ? "true" : "false") << " Done? "
                        << (done ? "true" : "false");
      // Just empty streams lower min_bound, the earliest timestamp at which a packet may still
      // arrive.
      if (timestamp < min_bound) min_bound = timestamp;
      all_non_empty = false;
    }
    if (timestamp < *min_stream_timestamp) *min_stream_timestamp = timestamp;
  }
  // The smallest value is the end marker, so no stream holds a packet or will get one.
  if (min_stream_timestamp->Value() == std::numeric_limits<int64_t>::max()) {
    QVPIPE_LOG(TRACE) << DebugStreamNames() << "closeing...";
    return NodeReadiness::kReadyForClose;
  }
  // With a packet at 5 in one stream and another stream empty with bound 8, 5 is below 8 and can
  // be processed. With bound 5 the empty stream may still deliver a packet at 5, so the node
  // waits.
  if (all_non_empty || *min_stream_timestamp < min_bound) return NodeReadiness::kReadyForProcess;
  QVPIPE_CHECK_EQ(min_bound.Value(), min_stream_timestamp->Value());
  return NodeReadiness::kNotReady;
}

void DefaultInputStreamHandler::FillInputSet(Timestamp input_timestamp,
                                             InputStreamShardSet* input_set,
                                             FillInputSetResult* result) {
  QVPIPE_CHECK(input_timestamp.IsAllowedInStream());
  QVPIPE_CHECK(input_set);
  std::set<int> filled;
  for (int id = 0; id < NumInputStreams(); ++id) {
    if (FillFromStream(id, input_timestamp, input_set, result)) filled.insert(id);
  }
  // A set is pushed even when it is empty, so there is one entry per fill for RestoreInputSet() to
  // take back.
  filled_stream_sets_.push_back(filled);
}

}  // namespace qvpipe
