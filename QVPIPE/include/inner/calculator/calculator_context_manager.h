// Hands out a node's calculator contexts: one default context for a node
// that runs serially, one context per input timestamp for a node that runs
// in parallel (kept in timestamp order so outputs leave in order, and reused
// through an idle queue so shard arrays are built once).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "calculator/calculator_context.h"

namespace qvpipe {

class CalculatorContextManager {
 public:
  using SetupShardsCallback = std::function<Status(CalculatorContext*)>;

  // A null state is a broken invariant.
  void Initialize(CalculatorState* calculator_state, std::shared_ptr<tool::TagMap> input_tag_map,
                  std::shared_ptr<tool::TagMap> output_tag_map, bool calculator_run_in_parallel);
  // Builds a new default context and returns the callback's status for it.
  Status PrepareForRun(SetupShardsCallback setup_shards_callback);
  // Destroys every context; the default one comes back with PrepareForRun.
  void CleanupAfterRun();

  CalculatorContext* GetDefaultCalculatorContext() const;
  // The default context for a serial node; else a context for the timestamp
  // (a reused idle one, or a new one set up by the callback). A timestamp
  // already in flight is a broken invariant.
  CalculatorContext* PrepareCalculatorContext(Timestamp input_timestamp);
  // The earliest context in flight and its timestamp (parallel nodes only).
  CalculatorContext* GetFrontCalculatorContext(Timestamp* context_input_timestamp);
  // Moves the earliest context in flight to the idle queue.
  void RecycleCalculatorContext();
  bool HasActiveContexts();

  void PushInputTimestampToContext(CalculatorContext* calculator_context,
                                   Timestamp input_timestamp);
  void PopInputTimestampFromContext(CalculatorContext* calculator_context);
  void ClearInputTimestampFromContext(CalculatorContext* calculator_context);

  bool RunsInParallel() const { return calculator_run_in_parallel_; }
  size_t NumIdleContexts();

 private:
  std::unique_ptr<CalculatorContext> MakeContext() const;

  CalculatorState* calculator_state_ = nullptr;
  std::shared_ptr<tool::TagMap> input_tag_map_;
  std::shared_ptr<tool::TagMap> output_tag_map_;
  bool calculator_run_in_parallel_ = false;
  SetupShardsCallback setup_shards_callback_;
  std::unique_ptr<CalculatorContext> default_context_;
  std::mutex contexts_mutex_;
  std::map<Timestamp, std::unique_ptr<CalculatorContext>> active_contexts_;
  std::deque<std::unique_ptr<CalculatorContext>> idle_contexts_;
};

}  // namespace qvpipe
