/*
 * Measures how long an operator takes per frame and counts calls to its APIs and failed input
 * checks. Update() feeds timing samples into two sets of figures: those of the current epoch,
 * which are reset when the epoch is full, and running totals, which GetProfilerData() reports.
 * Timing state is shared under stats_mutex_, input check failures have check_mutex_, and API
 * counts use atomics for the fixed names and mutex_ for others. Enable() has to give an epoch of
 * at least 1 before samples are timed.
 */
#include "instance/calculator/op_profiler.h"

#include <chrono>
#include <cstdio>
#include <limits>

#include "log/qvpipe_log.h"
#include "util/table_util.h"

namespace qvpipe {
namespace op_profiler {

// The steady clock does not jump when the system time is changed. Its values have no calendar
// meaning, so just the difference of two readings is of use.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string FloatCell(float value) {
  char text[64];
  // The longest float in this format has a sign, 39 digits, a point and 6 decimals, 47 characters
  // in all, so 64 is enough.
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return text;
}

// In the order of OpProfiler::Api.
const char* const kApiNames[] = {"create", "control", "process", "destroy"};

// The API's index in kApiNames; -1 for another name.
int KnownApi(const std::string& api) {
  for (int i = 0; i < OpProfiler::kApiCount; ++i) {
    if (api == kApiNames[i]) return i;
  }
  return -1;
}

}  // namespace op_profiler

// The extremes start reversed, maximum at the lowest value and minimum at the highest, so the
// first sample replaces both without a special case.
OpProfiler::OpProfiler(const std::string& op_name)
    : op_name_(op_name),
      max_(std::numeric_limits<int64_t>::min()),
      min_(std::numeric_limits<int64_t>::max()),
      total_max_(std::numeric_limits<int64_t>::min()),
      total_min_(std::numeric_limits<int64_t>::max()) {}

// Restarts the time window and the sums behind throughput and overall average. The epoch is stored
// as given; Update() is what refuses values below 1.
Status OpProfiler::Enable(bool enable, int32_t epoch, bool print_each, const std::string& log_file,
                          int32_t log_file_size) {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  enable_ = enable;
  epoch_ = epoch;
  print_each_ = print_each;
  log_file_ = log_file;
  log_file_size_ = log_file_size;
  start_time_ = last_time_ = op_profiler::NowNs();
  frame_cnt_ = 0;
  total_sum_ = 0;
  return OkStatus();
}

Status OpProfiler::Start() {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  start_time_ = last_time_ = op_profiler::NowNs();
  started_.store(true);
  return OkStatus();
}

bool OpProfiler::Started() const { return started_.load(); }

void OpProfiler::SetRunning(bool running) { running_.store(running); }

float OpProfiler::WindowSeconds() const {
  // The division is on integers, so the window is cut to whole seconds: 2.9 s counts as 2. This
  // takes no lock; the callers hold stats_mutex_.
  return static_cast<float>((last_time_ - start_time_) / 1000000000);
}

float OpProfiler::Throughput() const {
  const float seconds = WindowSeconds();
  // In the first second the window is 0, and the result is 0 instead of a division by zero. With
  // 90 frames in 2.9 s the result is 90 / 2 = 45.
  return seconds == 0.0f ? 0.0f : static_cast<float>(frame_cnt_) / seconds;
}

void OpProfiler::Update(int64_t duration_us, const OpProfilerSample& sample) {
  std::unique_lock<std::mutex> lock(stats_mutex_);
  // The lifetime frame count and the latest frame's identity are kept up to date even while
  // profiling is disabled.
  total_frame_ += static_cast<uint64_t>(static_cast<int64_t>(sample.count));
  camera_id_ = sample.camera_id;
  frame_id_ = sample.frame_id;
  timestamp_ = sample.timestamp;
  if (!enable_) return;
  if (epoch_ <= 0) {
    // The lock is released before logging so that other threads do not wait for the log output.
    lock.unlock();
    QVPIPE_LOG(ERROR) << "the value of epoch_ must >=1, please check debug params of profiler_en";
    return;
  }
  // A full epoch is closed by the next call, before that call's sample is added. With an epoch of
  // 100 and batches of 40 the counts run 40, 80, 120, and the fourth call closes the epoch with
  // 120 frames. Testing count_ for 0 also protects the division below.
  if (count_ != 0 && count_ >= static_cast<uint64_t>(epoch_)) {
    PrintEpochTable(Throughput());
    // PrintEpochTable() reads slots 0 to 2 by index as average, maximum and minimum, so this order
    // has to stay.
    last_result_ = {static_cast<int64_t>(sum_ / count_),
                    max_,
                    min_,
                    static_cast<int64_t>(Throughput()),
                    static_cast<int64_t>(frame_cnt_),
                    static_cast<int64_t>(WindowSeconds())};
    count_ = 0;
    sum_ = 0;
    max_ = std::numeric_limits<int64_t>::min();
    min_ = std::numeric_limits<int64_t>::max();
  }
  // An empty sample has to stop here because the per-frame time below divides by the count. The
  // values for the message are copied while the lock is still held.
  if (sample.count == 0) {
    const uint64_t count = count_;
    const int64_t max = max_;
    lock.unlock();
    QVPIPE_LOG(ERROR) << "duration: " << duration_us << " cnt:" << 0 << " count_: " << count
                      << " max_" << max;
    return;
  }
  const uint64_t frames = static_cast<uint64_t>(static_cast<int64_t>(sample.count));
  count_ += frames;
  frame_cnt_ += frames;
  sum_ += static_cast<uint64_t>(duration_us);
  total_sum_ += static_cast<uint64_t>(duration_us);
  // The extremes compare batch averages, not single frames: 10000 us for 4 frames enters as 2500,
  // even if one of the four took longer.
  const int64_t per_frame = duration_us / sample.count;
  if (per_frame > max_) max_ = per_frame;
  if (per_frame < min_) min_ = per_frame;
  if (per_frame > total_max_) total_max_ = per_frame;
  if (per_frame < total_min_) total_min_ = per_frame;
  // The window ends at the last counted sample, so idle time after it does not lower the
  // throughput.
  last_time_ = op_profiler::NowNs();
  running_.store(false);
}

// Runs with stats_mutex_ held by Update(), which also guarantees a nonzero count_ for the average.
void OpProfiler::PrintEpochTable(float throughput) const {
  if (!print_each_) return;
  TableUtil table;
  table.SetOutputFile(log_file_, log_file_size_);
  char title[256];
  std::snprintf(title, sizeof(title), " epoch:%d total frame:%llu", epoch_,
                static_cast<unsigned long long>(total_frame_));
  table.SetTitle("op: " + op_name_ + title + " frame, consume informaion");
  table.AddHeader({"Op Name", "Avg(us)", "Max(us)", "Min(us)", "Throughout(fps)"});
  const bool previous = !last_result_.empty();
  const int64_t average = previous ? last_result_[0] : static_cast<int64_t>(sum_ / count_);
  const int64_t max = previous ? last_result_[1] : max_;
  const int64_t min = previous ? last_result_[2] : min_;
  table.AddRow({op_name_, std::to_string(average), std::to_string(max), std::to_string(min),
                op_profiler::FloatCell(throughput)});
  table.Output();
}

Status OpProfiler::GetProfilerData(std::vector<int64_t>* data) const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  if (frame_cnt_ == 0) {
    data->clear();
    return OkStatus();
  }
  // Values are appended in a fixed order that callers read by position. In a vector that was
  // empty, the average is at index 0 and the lifetime frame count at index 10.
  data->insert(data->end(), {static_cast<int64_t>(total_sum_ / frame_cnt_), total_max_, total_min_,
                             static_cast<int64_t>(Throughput()), static_cast<int64_t>(frame_cnt_),
                             static_cast<int64_t>(WindowSeconds()), camera_id_, frame_id_,
                             timestamp_, running_.load() ? 1 : 0, static_cast<int64_t>(total_frame_)});
  return OkStatus();
}

void OpProfiler::CountApiEnter(const std::string& api) { CountApiCall(api, true); }

void OpProfiler::CountApiLeave(const std::string& api) { CountApiCall(api, false); }

int32_t OpProfiler::CountApiCall(const std::string& api, bool enter) {
  const int known = op_profiler::KnownApi(api);
  // The four fixed names go to the atomic counters and avoid the lock. Another name gets a map
  // entry, which starts at zero on first use.
  if (known >= 0) return CountApiCall(static_cast<Api>(known), enter);
  std::lock_guard<std::mutex> lock(mutex_);
  ApiCalls& calls = api_cnt_[api];
  return enter ? ++calls.enter : ++calls.leave;
}

int32_t OpProfiler::CountApiCall(Api api, bool enter) {
  // Slot 0 counts entries and slot 1 leaves. fetch_add() gives the old value, so 1 is added to
  // return the count including this call.
  return api_calls_[api][enter ? 0 : 1].fetch_add(1) + 1;
}

std::pair<int32_t, int32_t> OpProfiler::ApiCount(const std::string& api) const {
  const int known = op_profiler::KnownApi(api);
  // The two counters are loaded one after the other, so a call made in between may show in just
  // one of them.
  if (known >= 0) return {api_calls_[known][0].load(), api_calls_[known][1].load()};
  std::lock_guard<std::mutex> lock(mutex_);
  // Looking up with find() keeps a query for an unknown name from creating an entry, which this
  // const method could not do.
  auto found = api_cnt_.find(api);
  if (found == api_cnt_.end()) return {0, 0};
  return {found->second.enter, found->second.leave};
}

Status OpProfiler::PrintCallAlgApiCnt(const std::string& file, int32_t size) const {
  TableUtil table;
  table.SetOutputFile(file, size);
  table.SetTitle("Op Name: " + op_name_ + " call alg api info");
  table.AddHeader({"Api Name", "enter Count", "leave Count"});
  for (int api = 0; api < kApiCount; ++api) {
    table.AddRow({op_profiler::kApiNames[api], std::to_string(api_calls_[api][0].load()),
                  std::to_string(api_calls_[api][1].load())});
  }
  table.Output();
  return OkStatus();
}

int32_t OpProfiler::CountInputCheckFail(const std::string& input_name) {
  std::lock_guard<std::mutex> lock(check_mutex_);
  // A name seen for the first time starts at 0, so its first failure returns 1.
  return ++input_check_fail_[input_name];
}

Status OpProfiler::GetInputCheckFailInfo(std::unordered_map<std::string, int32_t>* info) const {
  std::lock_guard<std::mutex> lock(check_mutex_);
  *info = input_check_fail_;
  return OkStatus();
}

}  // namespace qvpipe
