#include "sdk/pipeline_visual.h"

#include <cstdio>
#include <cstring>

#include "log/qvpipe_log.h"
#include "qvivs_sdk_osa_time.h"
#include "sdk/qvpipe_debug.h"

namespace qvpipe {

Status PipelineVisual::saveNodeVisualInfo(int argc, char** argv) {
  if (argc < 1 || argv == nullptr) {
    return Status(StatusCode::kInvalidArgument, " argc must be >= 1");
  }
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return OkStatus();
  }
  std::lock_guard<std::mutex> lock(command_mutex_);
  if (argc == 3) {
    if (!running_.load()) {
      StartRecording(argv[2], DebugArgIsNumber(argv[1]) ? DebugArgToInt(argv[1]) : 10);
    }
    if (std::strcmp(argv[1], "interval") == 0) {
      graph_.set_record_interval(DebugArgToInt(argv[2])).IgnoreError();
    }
    return OkStatus();
  }
  if (argc != 2) return OkStatus();
  const std::string word = argv[1];
  if (word == "start") {
    QVPIPE_LOG(DEBUG) << "set enable: " << 1;
    return graph_.enable_profiler(true);
  }
  if (word == "end") {
    QVPIPE_LOG(DEBUG) << "set enable: " << 0;
    const Status status = graph_.enable_profiler(false);
    while (running_.load()) {
      QVPIPE_LOG(WARN) << "waiting thread exit ...";
      QVIVS_SDK_Osa_Msleep(10);
    }
    destroyNodeInfosThr().IgnoreError();
    return status;
  }
  if (!DebugArgIsNumber(argv[1]) && !running_.load()) StartRecording(word, 10);
  return OkStatus();
}

void PipelineVisual::End() {
  std::lock_guard<std::mutex> lock(command_mutex_);
  if (thread_ == nullptr) return;
  graph_.clear_profiler_enabled();
  destroyNodeInfosThr().IgnoreError();
}

void PipelineVisual::StartRecording(const std::string& file_path, int32_t interval_ms) {
  interval_.store(interval_ms);
  file_path_ = file_path;
  size_limit_ = 0;
  graph_name_ = graph_.graph_name();
  const Status status = StartNodeVisualThread();
  if (!status.ok()) QVPIPE_LOG(WARN) << status.ToString();
}

Status PipelineVisual::StartNodeVisualThread() {
  // A thread that ended on its own is joined before the next one starts, so
  // no handle is lost.
  destroyNodeInfosThr().IgnoreError();
  running_.store(true);
  qvivs_sdk_osa_thr_create_prm_s prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.entry = &PipelineVisual::saveNodeInfos;
  prm.arg = this;
  std::snprintf(prm.name, sizeof(prm.name), "%s", "pipeline_visual_debug");
  const int ret = QVIVS_SDK_Osa_ThrCreate(&thread_, &prm);
  if (ret != 0) {
    running_.store(false);
    thread_ = nullptr;
    return Status(StatusCode::kInvalidArgument, "Thread create failed, ret=" + std::to_string(ret));
  }
  return OkStatus();
}

void* PipelineVisual::saveNodeInfos(void* self) {
  auto* visual = static_cast<PipelineVisual*>(self);
  QVPIPE_LOG(WARN) << "enter in saveNodeInfos thread!";
  visual->graph_
      .record_node_infos(visual->file_path_, visual->graph_name_, visual->interval_.load(),
                         visual->size_limit_)
      .IgnoreError();
  visual->running_.store(false);
  return nullptr;
}

Status PipelineVisual::destroyNodeInfosThr() {
  if (thread_ == nullptr) return OkStatus();
  QVIVS_SDK_Osa_ThrJoin(thread_);
  thread_ = nullptr;
  QVPIPE_LOG(WARN) << "The qvpipe_virsual_thread have been destroyed";
  return OkStatus();
}

}  // namespace qvpipe
