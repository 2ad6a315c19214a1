// A soak of the host interface: host threads feed two handles, a collector
// takes and releases their results, an update thread sends rules and
// algorithm updates and attaches and detaches a camera of its own, and a
// console thread runs debug commands. Each minute it prints pictures per
// second, p50/p99 latency (put to return) and resident memory. At the end
// every picture came back exactly once, every result taken went back, both
// handles are destroyed and nothing is left.
//
// QV_SOAK_SECONDS (default 20) and QV_SOAK_FEEDERS (default 2) size it;
// `./build.sh soak [minutes]` runs it long with 8 feeders.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <thread>
#include <vector>

#include "platform_sim/sim_control.h"
#include "qv_test/temp_dir.h"
#include "qv_test/watchdog.h"
#include "vds_text_e2e_stack.h"

namespace vds_e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kFeedCamera = 0;    // the feeders'
constexpr int32_t kUpdateCamera = 1;  // fed, attached and detached by the update thread only
constexpr auto kSoakLimit = std::chrono::seconds(300);
constexpr size_t kMostPerCall = 8;  // pictures in one call of a feeder

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

size_t ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// Resident memory of one kind ("RssAnon", "RssFile") from /proc/self/status:
// the heap and stacks against code and data pages touched late.
size_t StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key + ":") {
      size_t value = 0;
      status >> value;
      return value;
    }
  }
  return 0;
}

// Bytes the allocator has handed out and not yet got back: what the process
// holds, beside what the allocator keeps for reuse (resident either way).
size_t HeapInUseKiB() {
  const struct mallinfo2 info = ::mallinfo2();
  return (info.uordblks + info.hblkhd) / 1024;
}

size_t PeakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss);
}

// Latencies of one report period in logarithmic buckets (32 per doubling,
// 1 us to about 70 s): a fixed size whatever the rate, so the soak's own
// record does not grow with the pictures it counts.
class Latencies {
 public:
  static constexpr int kPerDoubling = 32;
  static constexpr int kBuckets = 26 * kPerDoubling;

  void Add(double seconds) {
    const double micros = std::max(1.0, seconds * 1e6);
    const int at = static_cast<int>(std::log2(micros) * kPerDoubling);
    ++counts_[static_cast<size_t>(std::min(at, kBuckets - 1))];
    ++total_;
  }
  void Merge(const Latencies& other) {
    for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
  }
  void Clear() {
    counts_.fill(0);
    total_ = 0;
  }
  // The upper edge of the bucket holding the `fraction` point, microseconds.
  double PercentileMicros(double fraction) const {
    if (total_ == 0) return 0.0;
    const uint64_t rank = std::min(total_ - 1, static_cast<uint64_t>(fraction * total_));
    uint64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
      seen += counts_[i];
      if (seen > rank) return std::exp2(static_cast<double>(i + 1) / kPerDoubling);
    }
    return std::exp2(static_cast<double>(kBuckets) / kPerDoubling);
  }

 private:
  std::array<uint64_t, kBuckets> counts_{};
  uint64_t total_ = 0;
};

// Records of pictures keyed by their index, in a table of fixed size: the
// soak's own bookkeeping allocates nothing per picture, so none of its
// records are made on a host thread and freed on a framework one, growing
// the allocator's per-thread pools that resident memory counts. Open
// addressing on the index, which runs up by one per picture.
class IndexTable {
 public:
  struct Record {
    int32_t index = -1;  // -1: free
    int32_t camera = 0;
    Clock::time_point at;
  };

  explicit IndexTable(size_t capacity) : slots_(capacity) {}
  // False when full: the soak counts that as a fault.
  bool Insert(const Record& record) {
    if (size_ + 1 >= slots_.size()) return false;
    size_t at = Home(record.index);
    while (slots_[at].index >= 0 && slots_[at].index != record.index) at = Next(at);
    if (slots_[at].index < 0) ++size_;
    slots_[at] = record;
    return true;
  }
  Record* Find(int32_t index) {
    for (size_t at = Home(index); slots_[at].index >= 0; at = Next(at)) {
      if (slots_[at].index == index) return &slots_[at];
    }
    return nullptr;
  }
  bool Erase(int32_t index) {
    Record* found = Find(index);
    if (found == nullptr) return false;
    EraseAt(static_cast<size_t>(found - slots_.data()));
    return true;
  }
  // Erases every record `drop` answers true for; returns how many.
  template <typename Drop>
  size_t EraseIf(Drop drop) {
    std::vector<int32_t> dropped;
    for (const Record& record : slots_) {
      if (record.index >= 0 && drop(record)) dropped.push_back(record.index);
    }
    for (int32_t index : dropped) Erase(index);
    return dropped.size();
  }
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Record& record : slots_) {
      if (record.index >= 0) visit(record);
    }
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  size_t Home(int32_t index) const { return static_cast<uint32_t>(index) % slots_.size(); }
  size_t Next(size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }
  // Moves later records of the probe run back over the hole.
  void EraseAt(size_t hole) {
    slots_[hole].index = -1;
    --size_;
    for (size_t at = Next(hole); slots_[at].index >= 0; at = Next(at)) {
      const size_t home = Home(slots_[at].index);
      const bool stays = hole < at ? (hole < home && home <= at) : (hole < home || home <= at);
      if (stays) continue;
      slots_[hole] = slots_[at];
      slots_[at].index = -1;
      hole = at;
    }
  }

  std::vector<Record> slots_;
  size_t size_ = 0;
};

// Everything the soak saw of one handle. Pictures are keyed by a process
// -wide index: one still out is in `out`; a return of one not out (twice,
// or never fed) counts in `faults`. A result taken of a picture not
// awaiting one counts there too.
struct SoakHandle {
  qvivs_vds_text_handle_tag* block = nullptr;
  std::mutex* shared_mutex = nullptr;  // the soak's, for the collector's wait
  std::condition_variable* shared_changed = nullptr;
  int* shared_announced = nullptr;

  std::mutex mutex;
  std::condition_variable returned_changed;
  // Pictures out, with when they were fed (`at`).
  IndexTable out{1024};
  // Pictures whose result was not taken yet, with their camera and when
  // they came back (`at`; zero before).
  IndexTable awaiting_result{4096};
  // Camera 1 results dropped by a detach, counted once their pictures have
  // been back a while, so the record does not grow.
  uint64_t dropped_results = 0;
  Latencies latencies;  // since the last report
  uint64_t fed = 0;
  uint64_t returned = 0;
  uint64_t results = 0;
  uint64_t faults = 0;
  uint64_t feed_failures = 0;
  uint64_t release_failures = 0;

  void* Word1() const { return &block->reserved0[0]; }

  static int Done(void* user) {
    auto* handle = static_cast<SoakHandle*>(user);
    {
      std::lock_guard<std::mutex> lock(*handle->shared_mutex);
      ++*handle->shared_announced;
    }
    handle->shared_changed->notify_all();
    return 0;
  }
  static int Returned(void* user, qvvis_pic_v2_tag** pictures, int count) {
    auto* handle = static_cast<SoakHandle*>(user);
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(handle->mutex);
      for (int i = 0; i < count; ++i) {
        const IndexTable::Record* found = handle->out.Find(pictures[i]->index);
        if (found == nullptr) {
          ++handle->faults;
          continue;
        }
        handle->latencies.Add(std::chrono::duration<double>(now - found->at).count());
        handle->out.Erase(pictures[i]->index);
        IndexTable::Record* awaited = handle->awaiting_result.Find(pictures[i]->index);
        if (awaited != nullptr) awaited->at = now;
        ++handle->returned;
      }
    }
    handle->returned_changed.notify_all();
    return 0;
  }

  // Feeds `pictures` in one call, recording them first (a picture may come
  // back before the call returns).
  void Feed(std::vector<std::unique_ptr<HostPicture>>& pictures) {
    qvvis_pic_v2_tag* records[kMostPerCall];
    const size_t count = std::min(pictures.size(), kMostPerCall);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (pictures.size() > count) ++faults;  // a call the soak cannot keep track of
      for (size_t i = 0; i < count; ++i) {
        const qvvis_pic_v2_tag& record = pictures[i]->record;
        if (!out.Insert({record.index, record.camera_id, Clock::now()}) ||
            !awaiting_result.Insert({record.index, record.camera_id, Clock::time_point()})) {
          ++faults;  // more out than the soak keeps
        }
        records[i] = &pictures[i]->record;
      }
      fed += count;
    }
    if (block->ProcessImageMulti(block, static_cast<unsigned int>(count), records, nullptr) != 0) {
      // Counted as a failure; its pictures are not waited for.
      std::lock_guard<std::mutex> lock(mutex);
      ++feed_failures;
      for (size_t i = 0; i < count; ++i) {
        out.Erase(records[i]->index);
        awaiting_result.Erase(records[i]->index);
      }
    }
  }
  // Caller holds `mutex`. A result of camera 1 still awaited for a picture
  // back for some seconds was dropped at a detach: a result is queued
  // before its picture goes back, and the collector takes it at once.
  void PruneDropped() {
    const Clock::time_point before = Clock::now() - std::chrono::seconds(5);
    dropped_results += awaiting_result.EraseIf([&](const IndexTable::Record& awaited) {
      return awaited.camera == kUpdateCamera && awaited.at != Clock::time_point() &&
             awaited.at < before;
    });
  }
  bool IsOut(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return out.Find(index) != nullptr;
  }
  // Takes and releases every waiting result.
  void Collect() {
    qvivs_vds_text_result_tag* slots[32];
    for (;;) {
      int room = 32, complete = 0;
      if (block->GetResultsV2(block, &room, slots, &complete) != 0 || room <= 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < room; ++i) {
          const auto index = static_cast<int32_t>(slots[i]->result.frame_index);
          if (!awaiting_result.Erase(index)) ++faults;
          ++results;
        }
      }
      if (block->ReleaseResults(block, room, slots) != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        ++release_failures;
      }
    }
  }
};

// Pictures a thread fed, freed once they came back.
class Kept {
 public:
  void Add(std::vector<std::unique_ptr<HostPicture>>& pictures, SoakHandle* handle) {
    for (auto& picture : pictures) held_.push_back({std::move(picture), handle});
    pictures.clear();
  }
  void Reclaim() {
    while (!held_.empty() && !held_.front().second->IsOut(held_.front().first->record.index)) {
      held_.pop_front();
    }
  }
  size_t size() const { return held_.size(); }

 private:
  std::deque<std::pair<std::unique_ptr<HostPicture>, SoakHandle*>> held_;
};

TEST(VdsTextSoakStress, TwoHandlesHostThreadsUpdatesAndConsole) {
  const int seconds = EnvInt("QV_SOAK_SECONDS", 20);
  const int feeders = EnvInt("QV_SOAK_FEEDERS", 2);
  const int report_every = std::min(seconds, 60);

  qv_test::TempDir root;
  TestOperators operators;
  ASSERT_TRUE(operators.ok);
  Ops().Reset();
  const std::string graph = WriteTextStackFiles(root.path(), Graph::kOd);
  ASSERT_EQ(QVIVS_VDS_Init(), 0);
  ASSERT_EQ(QVIVS_VDS_SetCfgFile(graph.c_str()), 0);
  qvivs_vds_text_cap_tag cap;
  std::memset(&cap, 0, sizeof(cap));
  ASSERT_EQ(QVIVS_VDS_GetCap(&cap), 0);
  cap.rel_coordinate = 1;

  std::mutex soak_mutex;
  std::condition_variable soak_changed;
  int announced = 0;
  bool stop = false;
  bool collected = false;  // the collector's own stop, once every other thread ended
  SoakHandle handles[2];
  for (SoakHandle& handle : handles) {
    handle.shared_mutex = &soak_mutex;
    handle.shared_changed = &soak_changed;
    handle.shared_announced = &announced;
    ASSERT_EQ(QVIVS_VDS_CreateHandle(&handle.block, &cap), 0);
    ASSERT_NE(handle.block, nullptr);
    qvivs_vds_process_done_reg_tag done{&SoakHandle::Done, &handle};
    qvivs_vds_release_image_reg_tag release{&SoakHandle::Returned, &handle};
    ASSERT_EQ(handle.block->RegProcessDoneCallBack(handle.block, &done), 0);
    ASSERT_EQ(handle.block->RegReleaseImageCallBack(handle.block, &release), 0);
  }
  auto stopping = [&] {
    std::lock_guard<std::mutex> lock(soak_mutex);
    return stop;
  };
  // Waits `pause` or until the stop; true while the soak runs.
  auto pause_running = [&](std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(soak_mutex);
    return !soak_changed.wait_for(lock, pause, [&] { return stop; });
  };
  std::atomic<int32_t> next_index{0};

  auto feeder = [&](int id) {
    pthread_setname_np(pthread_self(), "soak_feeder");
    SoakHandle& handle = handles[id % 2];
    uint32_t seed = 2246822519u * static_cast<uint32_t>(id + 1);
    Kept kept;
    while (!stopping()) {
      seed = seed * 1103515245u + 12345u;
      const int count = 1 + static_cast<int>((seed >> 16) % 8);
      std::vector<std::unique_ptr<HostPicture>> pictures;
      for (int k = 0; k < count; ++k) {
        const int32_t index = next_index.fetch_add(1);
        pictures.push_back(std::make_unique<HostPicture>(kFeedCamera, index));
      }
      handle.Feed(pictures);
      kept.Add(pictures, &handle);
      kept.Reclaim();
    }
    // The planes outlive their pictures' return.
    std::unique_lock<std::mutex> lock(handle.mutex);
    handle.returned_changed.wait_for(lock, kSoakLimit, [&] { return handle.out.empty(); });
  };

  std::thread collector([&] {
    pthread_setname_np(pthread_self(), "soak_collector");
    int seen = 0;
    for (;;) {
      bool last = false;
      {
        std::unique_lock<std::mutex> lock(soak_mutex);
        soak_changed.wait(lock, [&] { return announced > seen || collected; });
        last = collected && announced == seen;
        seen = announced;
      }
      for (SoakHandle& handle : handles) handle.Collect();
      if (last) return;
    }
  });

  std::atomic<int> update_failures{0};
  std::thread updater([&] {
    pthread_setname_np(pthread_self(), "soak_updates");
    qvivs_vds_rule_text_func_tag func{};
    TbaRule rule{};
    Kept kept;
    for (int round = 0; pause_running(std::chrono::milliseconds(50)); ++round) {
      SoakHandle& handle = handles[round % 2];
      std::memset(&func, 0, sizeof(func));
      func.type = QVIVS_VDS_RULE_FUNC_TEXT;
      func.id = 1;
      std::memset(&rule, 0, sizeof(rule));
      rule.function_nr = 1;
      rule.enable = 1;
      rule.function_info_ptr[0] = &func;
      const int32_t camera = round % 2 == 0 ? kFeedCamera : kUpdateCamera;
      rule.subfunc.camera_id = camera;
      if (handle.block->UpdateRuleInfo(handle.Word1(), 1, &rule) != 0) ++update_failures;
      qvivs_vds_alg_info_tag info;
      std::memset(&info, 0, sizeof(info));
      info.type = QVIVS_VDS_ALG_INFO_OSD;
      info.words.word8 = camera;
      handle.block->UpdateAlgorithmInfo(handle.Word1(), &info);
      // Camera 1 is attached by feeding it, and detached every other round.
      std::vector<std::unique_ptr<HostPicture>> pictures;
      const int32_t index = next_index.fetch_add(1);
      pictures.push_back(std::make_unique<HostPicture>(kUpdateCamera, index));
      handle.Feed(pictures);
      kept.Add(pictures, &handle);
      if (round % 2 == 1) {
        qvivs_vds_alg_info_tag detach;
        std::memset(&detach, 0, sizeof(detach));
        detach.type = QVIVS_VDS_ALG_INFO_DETACH;
        detach.words.word12 = kUpdateCamera;
        detach.word16 = 1;
        if (handle.block->UpdateAlgorithmInfo(handle.Word1(), &detach) != 0) ++update_failures;
      }
      kept.Reclaim();
    }
    for (SoakHandle& handle : handles) {
      std::unique_lock<std::mutex> lock(handle.mutex);
      handle.returned_changed.wait_for(lock, kSoakLimit, [&] { return handle.out.empty(); });
    }
  });

  std::atomic<int> console_failures{0};
  std::thread console([&] {
    pthread_setname_np(pthread_self(), "soak_console");
    const std::string file = root.path() + "/console.txt";
    const std::vector<std::vector<std::string>> lines = {
        {"result", file}, {"version", file}, {"alg_version", "all"}, {"alg_out", "0"}};
    for (int round = 0; pause_running(std::chrono::milliseconds(20)); ++round) {
      SoakHandle& handle = handles[round % 2];
      std::vector<std::string> words = lines[static_cast<size_t>(round) % lines.size()];
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(&word[0]);
      if (handle.block->Debug(handle.Word1(), static_cast<int>(argv.size()), argv.data()) != 0) {
        ++console_failures;
      }
    }
  });

  std::vector<std::thread> feeding;
  for (int id = 0; id < feeders; ++id) feeding.emplace_back(feeder, id);

  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  size_t resident_after_first = 0;
  size_t resident_last = 0;
  uint64_t returned_before = 0;
  for (int minute = 1;; ++minute) {
    const Clock::time_point at = std::min(end, start + std::chrono::seconds(report_every * minute));
    {
      std::unique_lock<std::mutex> lock(soak_mutex);
      soak_changed.wait_until(lock, at, [&] { return false; });
    }
    Latencies latencies;
    uint64_t returned = 0;
    size_t out = 0;
    for (SoakHandle& handle : handles) {
      std::lock_guard<std::mutex> lock(handle.mutex);
      latencies.Merge(handle.latencies);
      handle.latencies.Clear();
      returned += handle.returned;
      out += handle.out.size();
      handle.PruneDropped();
    }
    {
      // The test operator records every rule control; the soak reads none.
      std::lock_guard<std::mutex> lock(Ops().mutex);
      std::vector<OpRecord::RuleControl>().swap(Ops().rule_controls);
    }
    const double span = static_cast<double>(report_every);
    resident_last = ResidentKiB();
    if (minute == 1) resident_after_first = resident_last;
    std::printf(
        "soak %4d s: %8.0f pictures/s  p50 %8.1f us  p99 %8.1f us  resident %zu KiB"
        " (anonymous %zu, file %zu)  peak %zu KiB  heap in use %zu KiB  pictures out %zu\n",
        report_every * minute, static_cast<double>(returned - returned_before) / span,
        latencies.PercentileMicros(0.5), latencies.PercentileMicros(0.99), resident_last,
        StatusKiB("RssAnon"), StatusKiB("RssFile"), PeakResidentKiB(), HeapInUseKiB(), out);
    std::fflush(stdout);
    returned_before = returned;
    if (at >= end) break;
  }
  {
    std::lock_guard<std::mutex> lock(soak_mutex);
    stop = true;
  }
  soak_changed.notify_all();
  // The collector goes on until the host threads saw their pictures back.
  qv_test::FinishWithin(kSoakLimit, "host threads", [&] {
    for (std::thread& thread : feeding) thread.join();
    updater.join();
    console.join();
    {
      std::lock_guard<std::mutex> lock(soak_mutex);
      collected = true;
    }
    soak_changed.notify_all();
    collector.join();
    return 0;
  });
  // Results of the last pictures may arrive after the collector's last pass.
  for (SoakHandle& handle : handles) handle.Collect();

  EXPECT_EQ(update_failures, 0);
  EXPECT_EQ(console_failures, 0);
  for (SoakHandle& handle : handles) {
    std::lock_guard<std::mutex> lock(handle.mutex);
    EXPECT_GT(handle.fed, 0u);
    EXPECT_EQ(handle.feed_failures, 0u);
    EXPECT_EQ(handle.release_failures, 0u);
    EXPECT_EQ(handle.faults, 0u) << "a picture back twice or a result twice";
    EXPECT_TRUE(handle.out.empty()) << handle.out.size() << " pictures never came back";
    EXPECT_EQ(handle.returned, handle.fed);
    // Only results of camera 1 in the graph at a detach are dropped.
    EXPECT_EQ(handle.awaiting_result.size() + handle.dropped_results, handle.fed - handle.results);
    handle.awaiting_result.ForEach([](const IndexTable::Record& left) {
      EXPECT_EQ(left.camera, kUpdateCamera) << "index " << left.index << " has no result";
    });
  }
  for (SoakHandle& handle : handles) {
    EXPECT_EQ(handle.block->DestoryHandle(handle.Word1()), 0);
    handle.block = nullptr;
  }
  EXPECT_EQ(QVIVS_VDS_UnInit(), 0);
  QVIVS_VDS_SetCfgFile(nullptr);
  EXPECT_EQ(Ops().live, 0);
  for (const char* name : {"vds_text_adapter", "text_recognition_result", "QVAI_mem",
                           "Business_Integration"}) {
    EXPECT_FALSE(FindMem(name).found) << name;
  }
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  // Resident memory settles after the first minute; long runs hold it there.
  if (seconds >= 180) {
    EXPECT_LE(resident_last, resident_after_first + resident_after_first / 100)
        << "after the first minute " << resident_after_first << " KiB";
  }
}

}  // namespace
}  // namespace vds_e2e
