// The handler of policy "sync_all": all input streams form one group; the
// node runs at the earliest head timestamp once no empty stream could still
// receive an earlier packet, and gets every stream's packet at it.
#pragma once

#include "instance/stream_handler/input_stream_handler_immediate.h"

namespace qvpipe {

class DefaultInputStreamHandler : public PerStreamFillHandler {
 public:
  // Takes the batch size of the options' default-handler extension, if any.
  DefaultInputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                            CalculatorContextManager* calculator_context_manager,
                            const QvPipeOptions& options, bool calculator_run_in_parallel);

  NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override;
  void FillInputSet(Timestamp input_timestamp, InputStreamShardSet* input_set,
                    FillInputSetResult* result) override;
};

}  // namespace qvpipe
