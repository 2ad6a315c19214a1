// The pipe's node-state recording ("pipeline_visual"): a thread of its own,
// "pipeline_visual_debug", has the graph write node-information reports
// into a file while the graph's profiling is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "qvivs_sdk_osa_thr.h"
#include "util/status.h"

namespace qvpipe {

// What the recording asks of the graph.
struct PipelineVisualGraph {
  // Profiling of every operator on (epoch 1, printing each epoch) or off.
  std::function<Status(bool enable)> enable_profiler;
  // Writes reports until profiling goes off; blocks meanwhile.
  std::function<Status(const std::string& path, const std::string& name, int32_t interval_ms,
                       int32_t size_limit_kib)>
      record_node_infos;
  std::function<Status(int32_t interval_ms)> set_record_interval;
  // Ends a running recording at its next check.
  std::function<void()> clear_profiler_enabled;
  std::function<std::string()> graph_name;
};

class PipelineVisual {
 public:
  explicit PipelineVisual(PipelineVisualGraph graph) : graph_(std::move(graph)) {}
  // Ends a recording that still runs.
  ~PipelineVisual() { End(); }
  PipelineVisual(const PipelineVisual&) = delete;
  PipelineVisual& operator=(const PipelineVisual&) = delete;

  // "pipeline_visual start | end | <interval> <file> | <file> | interval
  // <value>". start and end answer the profiling switch's status; a thread
  // that cannot start is logged (WARN) and the command is OK. Commands are
  // serialised; any thread.
  Status saveNodeVisualInfo(int argc, char** argv);
  // De-initialisation: ends a running recording and joins its thread.
  void End();
  // Whether a recording thread is alive.
  bool Running() const { return running_.load(); }

 private:
  // Starts "pipeline_visual_debug"; Invalid argument "Thread create
  // failed, ret=<n>" when the thread module refuses.
  Status StartNodeVisualThread();
  static void* saveNodeInfos(void* self);
  // Joins and forgets a thread that was started; always OK.
  Status destroyNodeInfosThr();
  void StartRecording(const std::string& file_path, int32_t interval_ms);

  PipelineVisualGraph graph_;
  std::mutex command_mutex_;  // one command (or the end) at a time
  std::string graph_name_;
  std::string file_path_;
  int32_t size_limit_ = 0;
  std::atomic<int32_t> interval_{10};
  // Set from the start of a thread until its routine returns, so that a
  // thread just created counts as running and is never started twice.
  std::atomic<bool> running_{false};
  qvivs_sdk_osa_thr_hdl thread_ = nullptr;
};

}  // namespace qvpipe
