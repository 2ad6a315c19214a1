// Two handlers that deliver every stream's packet at the input timestamp:
// the immediate handler runs as soon as any stream holds a packet (or, with
// input batching, once one stream holds a whole batch); the default handler
// runs once no empty stream could still receive an earlier packet. Neither
// takes a lock of its own: they run under the node's scheduling lock.
#pragma once

#include <deque>
#include <set>

#include "stream/input_stream_handler.h"

namespace qvpipe {

// What both share: filling from chosen streams, restoring and committing.
class PerStreamFillHandler : public InputStreamHandler {
 public:
  using InputStreamHandler::InputStreamHandler;

  void RestoreInputSet(InputStreamShardSet* input_set) override;
  void PrepareSchedule() override { filled_stream_sets_.clear(); }

 protected:
  // Pops `id`'s packet at the timestamp and delivers it through the packet
  // check (or directly without one); true when it reached the input set.
  bool FillFromStream(int id, Timestamp input_timestamp, InputStreamShardSet* input_set,
                      FillInputSetResult* result);

  std::deque<std::set<int>> filled_stream_sets_;
};

class ImmediateInputStreamHandler : public PerStreamFillHandler {
 public:
  using PerStreamFillHandler::PerStreamFillHandler;

  NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override;
  void FillInputSet(Timestamp input_timestamp, InputStreamShardSet* input_set,
                    FillInputSetResult* result) override;

 private:
  int batch_stream_index_ = -1;
};

}  // namespace qvpipe
