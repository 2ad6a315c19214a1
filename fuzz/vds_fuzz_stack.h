// One text handle over the end-to-end stack of the tests (real framework,
// graph and text-result operator, detection test operator), made once per
// fuzz process, and the host's side of it: pictures counted as they come
// back, and a collector thread that takes and releases the results.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "qv_test/temp_dir.h"
#include "qvivs_vds.h"
#include "vds_text_e2e_stack.h"

namespace qv_fuzz {

class VdsStack {
 public:
  using Clock = std::chrono::steady_clock;
  // Far beyond any run of the graph over one call.
  static constexpr std::chrono::seconds kLateLimit{8};

  // Aborts when the handle cannot be made: the target would test nothing.
  VdsStack() {
    const std::string graph = vds_e2e::WriteTextStackFiles(root_.path(), vds_e2e::Graph::kOd);
    if (!operators_.ok || QVIVS_VDS_Init() != 0) std::abort();
    QVIVS_VDS_SetCfgFile(graph.c_str());
    qvivs_vds_text_cap_tag cap;
    std::memset(&cap, 0, sizeof(cap));
    QVIVS_VDS_GetCap(&cap);
    cap.rel_coordinate = 1;
    if (QVIVS_VDS_CreateHandle(&block, &cap) != 0 || block == nullptr) std::abort();
    qvivs_vds_process_done_reg_tag done{&VdsStack::Done, this};
    qvivs_vds_release_image_reg_tag release{&VdsStack::Returned, this};
    block->RegProcessDoneCallBack(block, &done);
    block->RegReleaseImageCallBack(block, &release);
    collector_ = std::thread([this] { Collect(); });
  }
  ~VdsStack() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    collector_.join();
  }
  VdsStack(const VdsStack&) = delete;
  VdsStack& operator=(const VdsStack&) = delete;

  void* Word1() const { return &block->reserved0[0]; }
  int Returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }
  // Takes and releases every waiting result.
  void TakeResults() {
    std::lock_guard<std::mutex> lock(take_mutex_);
    qvivs_vds_text_result_tag* slots[32];
    for (;;) {
      int room = 32, complete = 0;
      if (block->GetResultsV2(block, &room, slots, &complete) != 0 || room <= 0) return;
      block->ReleaseResults(block, room, slots);
    }
  }
  // Each picture fed carries a stamp of its own in its time stamp words (as
  // a host's capture time would): the release callback names the pictures
  // back, whichever call they came from.
  static uint64_t StampOf(const qvvis_pic_v2_tag& picture) {
    return (static_cast<uint64_t>(picture.timestamp_hight) << 32) | picture.timestamp_low;
  }
  // Stamps `picture` and records it as out.
  void Stamp(qvvis_pic_v2_tag& picture) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t stamp = ++next_stamp_;
    picture.timestamp_low = static_cast<uint32_t>(stamp);
    picture.timestamp_hight = static_cast<uint32_t>(stamp >> 32);
    out_.insert(stamp);
  }
  uint64_t NextStamp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_stamp_ + 1;
  }
  // A refused call: its pictures from stamp `first` on still out may come
  // back (those the framework took) or not (those the call kept); none is
  // waited for. One may come back once within `kLateLimit`; after that it
  // is forgotten, and its return would be a fault.
  void Refused(uint64_t first) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = out_.lower_bound(first); it != out_.end(); it = out_.erase(it)) {
      maybe_.emplace(*it, now);
    }
    // Stamps grow with time, so the expired ones lead: walking the whole
    // record on every refused call took a third of the target's time.
    while (!maybe_.empty() && now - maybe_.begin()->second > kLateLimit) {
      maybe_.erase(maybe_.begin());
    }
  }
  // Waits until no picture from stamp `first` on is out; false after `limit`.
  bool WaitBack(uint64_t first, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return out_.lower_bound(first) == out_.end(); });
  }
  // Waits until `want` pictures came back in all; false after `limit`.
  bool WaitReturned(int want, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return returned_ >= want; });
  }

  qvivs_vds_text_handle_tag* block = nullptr;

 private:
  static int Done(void* user) {
    auto* stack = static_cast<VdsStack*>(user);
    {
      std::lock_guard<std::mutex> lock(stack->mutex_);
      ++stack->announced_;
    }
    stack->changed_.notify_all();
    return 0;
  }
  // The host's collector: a call of more pictures than the handle has
  // free slots waits for results to go back.
  void Collect() {
    int seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return announced_ > seen || stop_; });
        if (stop_) return;
        seen = announced_;
      }
      TakeResults();
    }
  }
  static int Returned(void* user, qvvis_pic_v2_tag** pictures, int count) {
    auto* stack = static_cast<VdsStack*>(user);
    {
      std::lock_guard<std::mutex> lock(stack->mutex_);
      stack->returned_ += count;
      for (int i = 0; i < count; ++i) {
        // A picture not out (back twice, or never fed) is the library's fault.
        if (pictures[i] == nullptr) std::abort();
        const uint64_t stamp = StampOf(*pictures[i]);
        if (stack->out_.erase(stamp) == 0 && stack->maybe_.erase(stamp) == 0) std::abort();
      }
    }
    stack->changed_.notify_all();
    return 0;
  }

  qv_test::TempDir root_;
  vds_e2e::TestOperators operators_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int returned_ = 0;
  uint64_t next_stamp_ = 0;
  std::set<uint64_t> out_;                       // stamps of pictures not yet back
  std::map<uint64_t, Clock::time_point> maybe_;  // of refused calls, by stamp
  int announced_ = 0;
  bool stop_ = false;
  std::mutex take_mutex_;
  std::thread collector_;
};

}  // namespace qv_fuzz
