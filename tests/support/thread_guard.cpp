#include "qv_test/thread_guard.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<uint64_t> g_starts{0};
// Threads started as above and still running their function.
// Never destroyed: a detached thread may end after the program's statics.
std::mutex& g_live_mutex = *new std::mutex;
std::condition_variable& g_live_changed = *new std::condition_variable;
int g_live = 0;
// Each test start opens a new epoch; a thread belongs to the epoch it
// started in. Only the threads of the last epoch still need time to end: an
// older one had its chance at an earlier test's start and is long-lived (a
// log writer, a pool kept by the suite), not ending.
int g_epoch = 0;
int g_live_in_epoch = 0;
// Set while the utility SDK starts: the monitors its start-up leaves
// running are the SDK's own, and the utility_sdk suite, whose tests all
// start threads, runs them under ThreadSanitizer. They count neither as
// starts nor as live threads, or every test that opens a memory handle
// would count as threaded.
thread_local int t_in_sdk_start = 0;

class Live {
 public:
  explicit Live(bool counted) : counted_(counted) {
    if (!counted_) return;
    std::lock_guard<std::mutex> lock(g_live_mutex);
    ++g_live;
    ++g_live_in_epoch;
    epoch_ = g_epoch;
  }
  ~Live() {
    if (!counted_) return;
    std::lock_guard<std::mutex> lock(g_live_mutex);
    --g_live;
    if (epoch_ == g_epoch) --g_live_in_epoch;
    g_live_changed.notify_all();
  }
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

 private:
  bool counted_;
  int epoch_ = 0;
};

bool CountStart() {
  if (t_in_sdk_start > 0) return false;
  g_starts.fetch_add(1);
  return true;
}

struct PthreadStart {
  void* (*start)(void*);
  void* arg;
  bool counted;
};

void* CountedPthread(void* raw) {
  const PthreadStart start = *static_cast<PthreadStart*>(raw);
  delete static_cast<PthreadStart*>(raw);
  // Its destructor also runs when the thread leaves by pthread_exit.
  Live live(start.counted);
  return start.start(start.arg);
}

// std::thread runs its function through a _State's _M_run: the counted
// state runs the original one.
struct CountedState : std::thread::_State {
  CountedState(std::thread::_State* inner, bool counted) : inner_(inner), counted_(counted) {}
  void _M_run() override {
    Live live(counted_);
    inner_->_M_run();
  }
  std::unique_ptr<std::thread::_State> inner_;
  bool counted_;
};

}  // namespace

// The link routes every reference to these through the wrappers below
// (-Wl,--wrap, qv_test_thread_guard in tests/CMakeLists.txt). std::thread's
// constructor (and std::async's) calls the out-of-line _M_start_thread; its
// by-value unique_ptr travels as a pointer to the caller's object.
extern "C" {
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                          void* (*start)(void*), void* arg);
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                          void* (*start)(void*), void* arg) {
  auto* counted = new PthreadStart{start, arg, CountStart()};
  const int ret = __real_pthread_create(thread, attr, CountedPthread, counted);
  if (ret != 0) delete counted;
  return ret;
}

void __real__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE(
    std::thread* self, std::unique_ptr<std::thread::_State>* state, void (*depend)());
void __wrap__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE(
    std::thread* self, std::unique_ptr<std::thread::_State>* state, void (*depend)()) {
  std::unique_ptr<std::thread::_State> counted(new CountedState(state->release(), CountStart()));
  __real__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE(
      self, &counted, depend);
}

// Weak: an executable without the utility SDK has no QVIVS_SDK_Init.
int __real_QVIVS_SDK_Init(void) __attribute__((weak));
int __wrap_QVIVS_SDK_Init(void) {
  ++t_in_sdk_start;
  const int ret = __real_QVIVS_SDK_Init();
  --t_in_sdk_start;
  return ret;
}
}

namespace qv_test {
namespace {

// Threads started through the wrappers (the SDK's own monitors aside)
// still running.
int OtherLiveThreads() {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  return g_live;
}

// Threads still live when a test starts, after a thread the earlier test
// let go of (detached, or stopped without a join) has had time to end.
// Threads of older epochs are not waited for again: waiting on a
// long-lived one cost every later test of the process the full wait.
int LiveAtTestStart() {
  std::unique_lock<std::mutex> lock(g_live_mutex);
  g_live_changed.wait_for(lock, std::chrono::seconds(2), [] { return g_live_in_epoch == 0; });
  ++g_epoch;
  g_live_in_epoch = 0;
  return g_live;
}

bool EndsWithPath(const std::string& file, const std::string& listed) {
  if (file == listed) return true;
  return file.size() > listed.size() &&
         file.compare(file.size() - listed.size(), listed.size(), listed) == 0 &&
         file[file.size() - listed.size() - 1] == '/';
}

class ThreadGuard : public testing::EmptyTestEventListener {
 public:
  explicit ThreadGuard(std::vector<std::string> sources) : sources_(std::move(sources)) {
    // Set by ctest for the env entries (qv_add_env_test): whether the
    // entry itself runs under ThreadSanitizer.
    const char* entry = std::getenv("QV_TEST_ENTRY_THREADS");
    entry_unlabelled_ = entry != nullptr && std::strcmp(entry, "0") == 0;
  }

  void OnTestSuiteStart(const testing::TestSuite& /*suite*/) override { Mark(); }

  void OnTestStart(const testing::TestInfo& /*info*/) override {
    // Starts since the last mark (the suite's set-up) count for this test.
    alive_ = LiveAtTestStart();
  }

  void OnTestEnd(const testing::TestInfo& info) override {
    const uint64_t started = ThreadStarts() - mark_;
    alive_ = std::max(alive_, OtherLiveThreads());
    Mark();
    if (started == 0 && alive_ == 0) return;
    const std::string what = std::string(info.test_suite_name()) + "." + info.name() +
                             " (" + info.file() + ") started " + std::to_string(started) +
                             " thread(s) and ran beside " + std::to_string(alive_) +
                             " other live thread(s)";
    if (!Listed(info.file())) {
      ADD_FAILURE() << what
                    << ", but its source is not among its folder's THREADED sources "
                       "(tests/<folder>/CMakeLists.txt): ThreadSanitizer would not run it";
    } else if (entry_unlabelled_) {
      ADD_FAILURE() << what
                    << ", but this ctest entry is not labelled threads "
                       "(qv_add_env_test ... THREADS): ThreadSanitizer would not run it";
    }
  }

  void OnTestSuiteEnd(const testing::TestSuite& suite) override {
    // A thread started by the suite's tear-down.
    const uint64_t started = ThreadStarts() - mark_;
    Mark();
    if (started == 0 || suite.total_test_count() == 0) return;
    const char* file = suite.GetTestInfo(0)->file();
    if (!Listed(file)) {
      ADD_FAILURE() << suite.name() << " (" << file << ") started " << started
                    << " thread(s) in its tear-down, but its source is not among its "
                       "folder's THREADED sources";
    }
  }

 private:
  void Mark() { mark_ = ThreadStarts(); }

  bool Listed(const char* file) const {
    const std::string path = file != nullptr ? file : "";
    for (const std::string& listed : sources_) {
      if (EndsWithPath(path, listed)) return true;
    }
    return false;
  }

  std::vector<std::string> sources_;
  bool entry_unlabelled_ = false;
  uint64_t mark_ = 0;
  int alive_ = 0;
};

}  // namespace

uint64_t ThreadStarts() { return g_starts.load(std::memory_order_relaxed); }

bool InstallThreadGuard(const char* const* sources) {
#if defined(QV_TEST_UNDER_EMULATOR)
  // The lists are kept by the native and sanitizer runs; under the
  // emulator, slower by an order, a thread's end could lag into the next
  // test.
  (void)sources;
  return false;
#else
  std::vector<std::string> list;
  for (; *sources != nullptr; ++sources) list.emplace_back(*sources);
  // Appended after the result printer: end events reach the listeners in
  // reverse order, so a failure added here still counts for the test.
  testing::UnitTest::GetInstance()->listeners().Append(new ThreadGuard(std::move(list)));
  return true;
#endif
}

}  // namespace qv_test
