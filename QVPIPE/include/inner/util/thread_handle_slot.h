// Hands a utility-SDK thread object to the thread it describes. The creator
// learns the handle only when ThrCreate returns, while the new thread may
// already need it (ThrExit, run counts); the thread waits here for it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "qvivs_sdk_osa_thr.h"

namespace qvpipe {
namespace internal {

class ThreadHandleSlot {
 public:
  // Called once by the creator right after ThrCreate, also on failure (null).
  void Publish(qvivs_sdk_osa_thr_hdl handle) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handle_ = handle;
      published_ = true;
    }
    cond_.notify_all();
  }
  // Called by the thread itself; waits for Publish.
  qvivs_sdk_osa_thr_hdl Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return published_; });
    return handle_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  qvivs_sdk_osa_thr_hdl handle_ = nullptr;
  bool published_ = false;
};

}  // namespace internal
}  // namespace qvpipe
