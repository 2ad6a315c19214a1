/*
 * Provides the contexts in which a node's invocations run. A serial node uses one default context
 * throughout, whereas a parallel node gets one context per input timestamp, moved from the active
 * table to an idle list when finished and reused from there. Initialize must come first, then
 * PrepareForRun, which stores the callback that later contexts need. The mutex covers the active
 * and idle containers, not the contents of a context.
 */
#include "calculator/calculator_context_manager.h"

#include "base/timestamp_text.h"
#include "log/qvpipe_log.h"

namespace qvpipe {

void CalculatorContextManager::Initialize(CalculatorState* calculator_state,
                                          std::shared_ptr<tool::TagMap> input_tag_map,
                                          std::shared_ptr<tool::TagMap> output_tag_map,
                                          bool calculator_run_in_parallel) {
  QVPIPE_CHECK(calculator_state);
  calculator_state_ = calculator_state;
  input_tag_map_ = std::move(input_tag_map);
  output_tag_map_ = std::move(output_tag_map);
  calculator_run_in_parallel_ = calculator_run_in_parallel;
}

std::unique_ptr<CalculatorContext> CalculatorContextManager::MakeContext() const {
  return std::make_unique<CalculatorContext>(calculator_state_, input_tag_map_, output_tag_map_);
}

// Makes the default context in parallel mode as well. A setup failure here is returned to the
// caller.
Status CalculatorContextManager::PrepareForRun(SetupShardsCallback setup_shards_callback) {
  setup_shards_callback_ = std::move(setup_shards_callback);
  default_context_ = MakeContext();
  return setup_shards_callback_(default_context_.get());
}

// Destroys the contexts, so pointers handed out earlier must no longer be in use.
void CalculatorContextManager::CleanupAfterRun() {
  default_context_.reset();
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  active_contexts_.clear();
  idle_contexts_.clear();
}

CalculatorContext* CalculatorContextManager::GetDefaultCalculatorContext() const {
  QVPIPE_CHECK(default_context_.get());
  return default_context_.get();
}

CalculatorContext* CalculatorContextManager::PrepareCalculatorContext(Timestamp input_timestamp) {
  if (!calculator_run_in_parallel_) return GetDefaultCalculatorContext();
  // Held through the setup callback as well, so that callback must not call a method here that
  // takes this mutex again.
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  if (active_contexts_.count(input_timestamp) != 0) {
    QVPIPE_LOG(FATAL) << "Check failed: !::qvpipe::ContainsKey(active_contexts_, input_timestamp) "
                      << "Multiple invocations with the same timestamps are not allowed with "
                         "parallel execution, input_timestamp = "
                      << TimestampText(input_timestamp);
  }
  std::unique_ptr<CalculatorContext> context;
  if (idle_contexts_.empty()) {
    context = MakeContext();
    const Status status = setup_shards_callback_(context.get());
    if (!status.ok()) {
      // This function returns only a pointer and has no status to pass on, so a failed setup is
      // fatal here, unlike in PrepareForRun.
      QVPIPE_LOG(FATAL) << NonOkStatusMessage(status, "setup_shards_callback_(new_context.get())");
    }
  } else {
    // The context idle for longest is taken first. Its shards were set up when it was made, so the
    // callback is not run again.
    context = std::move(idle_contexts_.front());
    idle_contexts_.pop_front();
  }
  CalculatorContext* prepared = context.get();
  // Moving the owner into the table leaves the context at its address, so the pointer taken before
  // stays valid.
  active_contexts_.emplace(input_timestamp, std::move(context));
  return prepared;
}

// Only for parallel nodes with an active context. The entry stays in the table, and its timestamp
// is reported through the argument.
CalculatorContext* CalculatorContextManager::GetFrontCalculatorContext(
    Timestamp* context_input_timestamp) {
  QVPIPE_CHECK(calculator_run_in_parallel_);
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  QVPIPE_CHECK(!active_contexts_.empty());
  auto front = active_contexts_.begin();
  *context_input_timestamp = front->first;
  return front->second.get();
}

// Retires whichever entry is first now, the one GetFrontCalculatorContext would return, so the
// caller must be done with that context.
void CalculatorContextManager::RecycleCalculatorContext() {
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  QVPIPE_CHECK(!active_contexts_.empty());
  auto front = active_contexts_.begin();
  // Ownership has to leave the entry before the erase, which would otherwise destroy the context.
  // Its input timestamps are not cleared here.
  idle_contexts_.push_back(std::move(front->second));
  active_contexts_.erase(front);
}

// A serial node never fills the active table, so the answer is false without locking.
bool CalculatorContextManager::HasActiveContexts() {
  if (!calculator_run_in_parallel_) return false;
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  return !active_contexts_.empty();
}

size_t CalculatorContextManager::NumIdleContexts() {
  std::lock_guard<std::mutex> lock(contexts_mutex_);
  return idle_contexts_.size();
}

// Timestamps queue first in, first out: added at the back here and removed from the front by
// PopInputTimestampFromContext. No lock is taken, so callers must not change one context's queue
// concurrently.
void CalculatorContextManager::PushInputTimestampToContext(CalculatorContext* calculator_context,
                                                           Timestamp input_timestamp) {
  QVPIPE_CHECK(calculator_context);
  calculator_context->InputTimestamps().push_back(input_timestamp);
}

void CalculatorContextManager::PopInputTimestampFromContext(CalculatorContext* calculator_context) {
  QVPIPE_CHECK(calculator_context);
  std::deque<Timestamp>& input_timestamps_ = calculator_context->InputTimestamps();
  QVPIPE_CHECK(!input_timestamps_.empty());
  input_timestamps_.pop_front();
}

void CalculatorContextManager::ClearInputTimestampFromContext(
    CalculatorContext* calculator_context) {
  QVPIPE_CHECK(calculator_context);
  std::deque<Timestamp>& input_timestamps_ = calculator_context->InputTimestamps();
  // Clearing an already empty queue fails this check; it is not treated as a no-op.
  QVPIPE_CHECK(!input_timestamps_.empty());
  input_timestamps_.clear();
}

}  // namespace qvpipe
