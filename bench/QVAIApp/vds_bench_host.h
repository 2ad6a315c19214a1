// Host side of the text-stack benchmarks: the process-done and
// release-image callbacks, the collector that takes and releases results,
// and the put-to-taken latency of each picture (indexed by frame index).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "qvivs_vds.h"

namespace vds_bench {

// Plays the host for one handle and times each picture from put to taken. A feeder stamps the
// picture's start, the process-done callback raises announced_, and Collect wakes, drains the
// results, notes latencies and releases them; the release-image callback then raises returned_,
// which Finish waits for. One mutex and one condition variable serve all these waits. Reserve and
// Register come before the first picture, Reset between rounds.
class HostCollector {
 public:
  using Clock = std::chrono::steady_clock;

  // `track_taken`: feeders wait on a picture's result being taken.
  void Reserve(size_t total, bool track_taken) {
    // Sized up front, so feeders can stamp different elements without a lock and nothing
    // reallocates under them.
    started_at_.resize(total);
    latencies_.reserve(total);
    if (track_taken) {
      // Left empty without tracking; Collect takes the emptiness as its sign to skip the marking.
      taken_.resize(total);
      just_taken_.reserve(8);
    }
  }
  void Register(qvivs_vds_text_handle_tag* block) {
    block_ = block;
    // The callbacks get this object's address, so it must stay in place for as long as the block
    // may call them.
    qvivs_vds_process_done_reg_tag done{&HostCollector::Done, this};
    qvivs_vds_release_image_reg_tag release{&HostCollector::Returned, this};
    block_->RegProcessDoneCallBack(block_, &done);
    block_->RegReleaseImageCallBack(block_, &release);
  }
  void Reset(bool clear_started) {
    if (clear_started) std::fill(started_at_.begin(), started_at_.end(), Clock::time_point());
    // Cleared outside the mutex, so no Collect may be running during a reset.
    latencies_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(taken_.begin(), taken_.end(), 0);
    returned_ = 0;
    // Back to 0 to match Collect, whose seen count starts at 0 on each call.
    announced_ = 0;
  }
  // Call it before putting the picture, or the collector could read a stale stamp.
  void MarkStarted(size_t at) { started_at_[at] = Clock::now(); }
  void WaitTaken(size_t at) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return taken_[at] != 0; });
  }
  // Waits for every picture to come back; the latencies in seconds.
  std::vector<double> Finish(size_t total) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return returned_ >= total; });
    // The mutex does not guard the latencies, so Collect must have returned before this copy is
    // made.
    return latencies_;
  }

  // Takes `batch` (at most kMaxBatch) results per call until `total` were taken.
  static constexpr int kMaxBatch = 32;
  void Collect(size_t total, int batch) {
    size_t taken_total = 0, seen = 0;
    qvivs_vds_text_result_tag* slots[kMaxBatch];
    while (taken_total < total) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return announced_ > seen; });
        // Several announcements may be covered by one wake: going from 3 to 5 sets seen to 5, and
        // the loop below drains whatever is ready.
        seen = announced_;
      }
      for (;;) {
        int room = batch, complete = 0;
        if (block_->GetResultsV2(block_, &room, slots, &complete) != 0 || room <= 0) break;
        // One stamp serves the whole batch and is read before the release, which therefore stays
        // out of the latency.
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < room; ++i) {
          const size_t at = static_cast<size_t>(slots[i]->result.frame_index);
          // A result with an index out of range still counts towards total but adds no latency.
          if (at < started_at_.size()) {
            latencies_.push_back(std::chrono::duration<double>(now - started_at_[at]).count());
            if (!taken_.empty()) just_taken_.push_back(at);
          }
        }
        block_->ReleaseResults(block_, room, slots);
        taken_total += static_cast<size_t>(room);
        if (!taken_.empty()) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t at : just_taken_) taken_[at] = 1;
          }
          just_taken_.clear();
          changed_.notify_all();
        }
      }
    }
  }

 private:
  static int Done(void* user) {
    auto* host = static_cast<HostCollector*>(user);
    {
      std::lock_guard<std::mutex> lock(host->mutex_);
      // Raised under the mutex, so a collector about to sleep cannot miss it. Waiters with
      // different conditions share the variable, hence notify_all.
      ++host->announced_;
    }
    host->changed_.notify_all();
    return 0;
  }
  static int Returned(void* user, qvvis_pic_v2_tag**, int count) {
    auto* host = static_cast<HostCollector*>(user);
    {
      std::lock_guard<std::mutex> lock(host->mutex_);
      host->returned_ += static_cast<size_t>(count);
    }
    host->changed_.notify_all();
    return 0;
  }

  qvivs_vds_text_handle_tag* block_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t returned_ = 0;
  size_t announced_ = 0;
  std::vector<Clock::time_point> started_at_;
  std::vector<double> latencies_;   // collector thread only
  std::vector<size_t> just_taken_;  // collector thread only
  std::vector<char> taken_;         // under mutex_
};

}  // namespace vds_bench
