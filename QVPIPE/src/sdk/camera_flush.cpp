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
                         GraphFlush graph_flush, RunError run_error)
    : admission_(admission),
      accounting_(accounting),
      graph_flush_(std::move(graph_flush)),
      run_error_(std::move(run_error)) {}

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

Status CameraFlush::CheckRunError() const { return run_error_ ? run_error_() : OkStatus(); }

FlushParam CameraFlush::GraphStateLocked(const std::set<int32_t>* extra, bool wait_release) const {
  std::set<int32_t> keys;
  for (const auto& request : graph_flushing_) keys.insert(request.first);
  if (extra != nullptr) {
    const std::set<int32_t> extra_keys = CameraAdmission::HoldKeys(*extra);
    keys.insert(extra_keys.begin(), extra_keys.end());
  }
  FlushParam state;
  state.wait_release = wait_release;
  state.flush_flag = !keys.empty();
  // One request for every camera makes every camera flush.
  if (keys.count(CameraAdmission::kAllCameras) == 0) state.camera_ids = keys;
  return state;
}

Status CameraFlush::EnterGraphFlushing(const std::set<int32_t>& cameras, bool wait_release) {
  std::lock_guard<std::mutex> lock(graph_mutex_);
  for (int32_t key : CameraAdmission::HoldKeys(cameras)) ++graph_flushing_[key];
  return graph_flush_(GraphStateLocked(nullptr, wait_release));
}

Status CameraFlush::FlushGraphAgain(const std::set<int32_t>& cameras, bool wait_release) {
  std::lock_guard<std::mutex> lock(graph_mutex_);
  return graph_flush_(GraphStateLocked(&cameras, wait_release));
}

Status CameraFlush::LeaveGraphFlushing(const std::set<int32_t>& cameras, bool send) {
  std::lock_guard<std::mutex> lock(graph_mutex_);
  for (int32_t key : CameraAdmission::HoldKeys(cameras)) {
    auto request = graph_flushing_.find(key);
    if (request != graph_flushing_.end() && --request->second == 0) graph_flushing_.erase(request);
  }
  if (!send) return OkStatus();
  return graph_flush_(GraphStateLocked(nullptr, true));
}

Status CameraFlush::Flush(FlushParam* param) {
  QVPIPE_RET_CHECK(nullptr != param);
  param->flush_flag = true;
  QVPIPE_RETURN_IF_ERROR(CheckRunError());
  const std::set<int32_t> cameras = param->camera_ids;
  Status status = EnterGraphFlushing(cameras, param->wait_release);
  if (status.ok()) {
    QVPIPE_LOG(INFO) << "flush total once "
                     << " recv: " << accounting_->TotalRecvCnt()
                     << " release: " << accounting_->TotalReleaseCnt();
    if (param->wait_release) {
      param->flush_flag = true;
      status = cameras.empty() ? FlushAllCamera() : FlushSomeCamera(*param);
    }
  }
  // A failed request leaves the handlers flushing until another request
  // sends the state again.
  const Status left = LeaveGraphFlushing(cameras, status.ok());
  return status.ok() ? left : status;
}

Status CameraFlush::FlushAllCamera() {
  using namespace camera_flush_detail;
  const std::set<int32_t> all;
  admission_->BeginFlushHold(all);
  const auto start = std::chrono::steady_clock::now();
  auto failed = [&](Status status) {
    admission_->EndFlushHold(all, false);
    return status;
  };
  for (;;) {
    Status error = CheckRunError();
    if (!error.ok()) return failed(std::move(error));
    int32_t recv = 0;
    int32_t release = 0;
    if (AllReleased(&recv, &release)) {
      QVPIPE_LOG(INFO) << "flush total ok, "
                       << " recv: " << recv << " release: " << release << " consume "
                       << ElapsedMs(start) << " ms";
      admission_->EndFlushHold(all, true);
      return OkStatus();
    }
    Status flushed = FlushGraphAgain(all, true);
    if (!flushed.ok()) return failed(std::move(flushed));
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
      flushed = FlushGraphAgain(all, true);
      if (!flushed.ok()) return failed(std::move(flushed));
    }
  }
}

Status CameraFlush::FlushSomeCamera(const FlushParam& param) {
  using namespace camera_flush_detail;
  admission_->BeginFlushHold(param.camera_ids);
  auto failed = [&](Status status) {
    admission_->EndFlushHold(param.camera_ids, false);
    return status;
  };
  for (int32_t camera_id : param.camera_ids) {
    const auto start = std::chrono::steady_clock::now();
    int32_t recv = 0;
    int32_t release = 0;
    if (!CameraCounts(camera_id, &recv, &release)) continue;
    while (recv != release) {
      Status error = CheckRunError();
      if (!error.ok()) return failed(std::move(error));
      std::this_thread::sleep_for(kWaitStep);
      // A frame may have reached a queue after the last flush emptied it.
      if (IsLoggingPass(flush_some_reflush_pass, 10)) {
        PrintTable(tables_.using_packet);
        PrintTable(tables_.frame_cnt);
        PrintTable(tables_.using_packet);
        PrintTable(tables_.input_que);
        Status flushed = FlushGraphAgain(param.camera_ids, param.wait_release);
        if (!flushed.ok()) return failed(std::move(flushed));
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
  admission_->EndFlushHold(param.camera_ids, true);
  return OkStatus();
}

Status CameraFlush::WaitInOutEqual(const WaitInOutParam* param) const {
  using namespace camera_flush_detail;
  QVPIPE_RET_CHECK(param);
  QVPIPE_RETURN_IF_ERROR(CheckRunError());
  int32_t recv = 0;
  int32_t release = 0;
  if (param->camera_id == -1) {
    while (!AllReleased(&recv, &release)) {
      std::this_thread::sleep_for(kWaitStep);
      QVPIPE_RETURN_IF_ERROR(CheckRunError());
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
    QVPIPE_RETURN_IF_ERROR(CheckRunError());
    CameraCounts(param->camera_id, &recv, &release);
    if (IsLoggingPass(wait_camera_log_pass, 1000)) {
      QVPIPE_LOG(WARN) << "WaitInOutEqual "
                       << " recv: " << recv << " release: " << release;
    }
  }
  return OkStatus();
}

}  // namespace qvpipe
