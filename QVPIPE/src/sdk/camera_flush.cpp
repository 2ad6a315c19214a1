#include "sdk/camera_flush.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace camera_flush_detail {

constexpr std::chrono::milliseconds kFlushAllStep{10};
constexpr std::chrono::milliseconds kWaitStep{50};

// Pass counters shared by every facade of the process; they only space out
// logs and extra flushes, but several facades may wait at once.
std::atomic<uint32_t> flush_all_log_pass{0};
std::atomic<uint32_t> flush_all_reflush_pass{0};
std::atomic<uint32_t> flush_some_reflush_pass{0};
std::atomic<uint32_t> flush_some_total_log_pass{0};
std::atomic<uint32_t> flush_some_camera_log_pass{0};
std::atomic<uint32_t> wait_all_log_pass{0};
std::atomic<uint32_t> wait_camera_log_pass{0};

// True on the first pass and on every `period`-th after it.
bool IsLoggingPass(std::atomic<uint32_t>& counter, uint32_t period) {
  return counter.fetch_add(1) % period == 0;
}

void PrintTable(const std::function<void()>& print) {
  if (print) print();
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace camera_flush_detail

void CameraFlush::ResetPassCountersForTest() {
  using namespace camera_flush_detail;
  for (std::atomic<uint32_t>* counter :
       {&flush_all_log_pass, &flush_all_reflush_pass, &flush_some_reflush_pass,
        &flush_some_total_log_pass, &flush_some_camera_log_pass, &wait_all_log_pass,
        &wait_camera_log_pass}) {
    counter->store(0);
  }
}

CameraFlush::CameraFlush(CameraAdmission* admission, const FrameAccounting* accounting,
                         GraphFlush graph_flush)
    : admission_(admission), accounting_(accounting), graph_flush_(std::move(graph_flush)) {}

bool CameraFlush::AllReleased(int32_t* recv, int32_t* release) const {
  *release = accounting_->TotalReleaseCnt();
  *recv = accounting_->TotalRecvCnt();
  return *recv == *release;
}

bool CameraFlush::CameraCounts(int32_t camera_id, int32_t* recv, int32_t* release) const {
  const std::map<int32_t, int32_t> released = accounting_->CameraReleaseCnt();
  const std::map<int32_t, int32_t> received = accounting_->CameraRecvCnt();
  auto found = received.find(camera_id);
  if (found == received.end()) return false;
  *recv = found->second;
  auto found_release = released.find(camera_id);
  *release = found_release == released.end() ? 0 : found_release->second;
  return true;
}

Status CameraFlush::Flush(FlushParam* param) {
  QVPIPE_RET_CHECK(nullptr != param);
  param->flush_flag = true;
  QVPIPE_RETURN_IF_ERROR(graph_flush_(*param));
  QVPIPE_LOG(INFO) << "flush total once "
                   << " recv: " << accounting_->TotalRecvCnt()
                   << " release: " << accounting_->TotalReleaseCnt();
  if (param->wait_release) {
    param->flush_flag = true;
    if (!param->camera_ids.empty()) {
      QVPIPE_RETURN_IF_ERROR(FlushSomeCamera(*param));
    } else {
      QVPIPE_RETURN_IF_ERROR(FlushAllCamera());
    }
  }
  FlushParam leave;
  leave.flush_flag = false;
  leave.wait_release = true;
  return graph_flush_(leave);
}

Status CameraFlush::FlushAllCamera() {
  using namespace camera_flush_detail;
  admission_->SetFlushAll(true);
  const auto start = std::chrono::steady_clock::now();
  FlushParam enter;
  enter.flush_flag = true;
  enter.wait_release = true;
  for (;;) {
    int32_t recv = 0;
    int32_t release = 0;
    if (AllReleased(&recv, &release)) {
      QVPIPE_LOG(INFO) << "flush total ok, "
                       << " recv: " << recv << " release: " << release << " consume "
                       << ElapsedMs(start) << " ms";
      admission_->SetFlushAll(false);
      return OkStatus();
    }
    QVPIPE_RETURN_IF_ERROR(graph_flush_(enter));
    std::this_thread::sleep_for(kFlushAllStep);
    if (IsLoggingPass(flush_all_log_pass, 10)) {
      QVPIPE_LOG(INFO) << "flush total "
                       << " recv: " << accounting_->TotalRecvCnt()
                       << " release: " << accounting_->TotalReleaseCnt();
    }
    // A frame may have reached a queue after the last flush emptied it.
    if (IsLoggingPass(flush_all_reflush_pass, 10)) {
      PrintTable(tables_.input_que);
      PrintTable(tables_.frame_cnt);
      PrintTable(tables_.using_packet);
      QVPIPE_RETURN_IF_ERROR(graph_flush_(enter));
    }
  }
}

Status CameraFlush::FlushSomeCamera(const FlushParam& param) {
  using namespace camera_flush_detail;
  admission_->SetFlushCameras(param.camera_ids);
  for (int32_t camera_id : param.camera_ids) {
    const auto start = std::chrono::steady_clock::now();
    int32_t recv = 0;
    int32_t release = 0;
    if (!CameraCounts(camera_id, &recv, &release)) continue;
    while (recv != release) {
      std::this_thread::sleep_for(kWaitStep);
      // A frame may have reached a queue after the last flush emptied it.
      if (IsLoggingPass(flush_some_reflush_pass, 10)) {
        PrintTable(tables_.using_packet);
        PrintTable(tables_.frame_cnt);
        PrintTable(tables_.using_packet);
        PrintTable(tables_.input_que);
        QVPIPE_RETURN_IF_ERROR(graph_flush_(param));
      }
      if (IsLoggingPass(flush_some_total_log_pass, 10)) {
        QVPIPE_LOG(INFO) << "flush total "
                         << " recv: " << accounting_->TotalRecvCnt()
                         << " release: " << accounting_->TotalReleaseCnt();
      }
      CameraCounts(camera_id, &recv, &release);
      if (IsLoggingPass(flush_some_camera_log_pass, 10)) {
        QVPIPE_LOG(INFO) << " wait camera_id: " << camera_id << " recv: " << recv
                         << " release: " << release;
      }
    }
    QVPIPE_LOG(INFO) << "flush ok, camera_id: " << camera_id << " recv: " << recv
                     << " release: " << release << " consume " << ElapsedMs(start) << " ms";
  }
  admission_->ClearFlushCameras();
  return OkStatus();
}

Status CameraFlush::WaitInOutEqual(const WaitInOutParam* param) const {
  using namespace camera_flush_detail;
  QVPIPE_RET_CHECK(param);
  int32_t recv = 0;
  int32_t release = 0;
  if (param->camera_id == -1) {
    while (!AllReleased(&recv, &release)) {
      std::this_thread::sleep_for(kWaitStep);
      if (IsLoggingPass(wait_all_log_pass, 1000)) {
        QVPIPE_LOG(WARN) << "WaitInOutEqual "
                         << " recv: " << accounting_->TotalRecvCnt()
                         << " release: " << accounting_->TotalReleaseCnt();
      }
    }
    return OkStatus();
  }
  if (!CameraCounts(param->camera_id, &recv, &release)) return OkStatus();
  while (recv != release) {
    std::this_thread::sleep_for(kWaitStep);
    CameraCounts(param->camera_id, &recv, &release);
    if (IsLoggingPass(wait_camera_log_pass, 1000)) {
      QVPIPE_LOG(WARN) << "WaitInOutEqual "
                       << " recv: " << recv << " release: " << release;
    }
  }
  return OkStatus();
}

}  // namespace qvpipe
