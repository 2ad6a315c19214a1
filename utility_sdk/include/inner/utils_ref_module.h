// State shared by the utility modules that count references in a "refValue"
// (thread pool, Arena, ArenaPool): a named lock, the reference value, the
// initialised flag and an intrusive list of the module's objects.
//
// Threading: Start/Release and the list operations take the lock; the first
// start and the final stop are serialised by the caller (the SDK start).
#pragma once

#include <atomic>

#include "qvivs_sdk_osa_mutex.h"
#include "sdk_module_shell.h"

namespace qvivs_sdk {

class RefModule {
 public:
  explicit RefModule(const char* lockName);
  RefModule(const RefModule&) = delete;
  RefModule& operator=(const RefModule&) = delete;

  // First call (not initialised): zeroes the state, creates the lock, value
  // 1, *first = true; returns the lock creation's result. Later calls raise
  // the value under the lock, log " refValue:%d" under `function`, return 0.
  int Start(const char* function, bool* first);

  // Lowers the value under the lock. Returns the value left, or -1 when the
  // value was already 0 or less (nothing changed).
  int Release();

  // Deletes the lock; on success the state is zeroed. 0 or the failure.
  int Destroy();

  bool Inited() const { return inited_.load(std::memory_order_acquire) != 0; }
  int Count() const { return count_.load(std::memory_order_acquire); }
  int RefValue() const { return refValue_.load(std::memory_order_acquire); }

  void Link(ModuleObjectLink* obj);
  void Unlink(ModuleObjectLink* obj);
  // True when obj is in the list (under the lock).
  bool Contains(const ModuleObjectLink* obj);

  void Lock();
  void Unlock();
  // fn(link) for every object, in creation order; the caller holds the lock.
  template <typename Fn>
  void ForEachLocked(Fn&& fn) {
    for (ModuleObjectLink* it = head_.next; it != &head_; it = it->next) fn(it);
  }

 private:
  void Reset();

  const char* lockName_;
  qvivs_sdk_osa_mutex_hdl lock_ = nullptr;
  ModuleObjectLink head_;
  std::atomic<int> inited_{0};
  std::atomic<int> count_{0};
  std::atomic<int> refValue_{0};
  int nextId_ = 0;
};

}  // namespace qvivs_sdk
