// A mutex that tries a short while before it sleeps. The per-frame queues
// are held for well under a microsecond, while a sleep and the wake-up that
// ends it cost tens of microseconds on a busy host: a thread that finds
// such a queue held waits for it on its processor instead.
#pragma once

#include <mutex>

namespace qvpipe {
namespace internal {

class SpinThenBlockMutex {
 public:
  SpinThenBlockMutex() = default;
  SpinThenBlockMutex(const SpinThenBlockMutex&) = delete;
  SpinThenBlockMutex& operator=(const SpinThenBlockMutex&) = delete;

  void lock() {
    for (int round = 0; round < kTries; ++round) {
      if (mutex_.try_lock()) return;
      Pause();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  // About a microsecond of pauses.
  static constexpr int kTries = 64;

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
  }

  std::mutex mutex_;
};

}  // namespace internal
}  // namespace qvpipe
