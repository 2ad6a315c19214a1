/*
 * Counts the users of a module and keeps its mutex and object list. Start reports through first
 * whether the caller must do the module's own start work. Release only returns the remaining
 * count; the mutex stays until Destroy is called.
 */
#include "utils_ref_module.h"

#include <cstdio>

#include "sdk_log.h"

namespace qvivs_sdk {

RefModule::RefModule(const char* lockName) : lockName_(lockName) {
  head_.prev = head_.next = &head_;
}

void RefModule::Reset() {
  head_.prev = head_.next = &head_;
  lock_ = nullptr;
  count_.store(0);
  refValue_.store(0);
  nextId_ = 0;
  inited_.store(0, std::memory_order_release);
}

int RefModule::Start(const char* function, bool* first) {
  *first = false;
  if (Inited()) {
    Lock();
    int value = refValue_.fetch_add(1) + 1;
    Unlock();
    QVU_INFO_AT(function, " refValue:%d\n", value);
    return 0;
  }
  Reset();
  qvivs_sdk_osa_mutex_create_prm_s prm{};
  std::snprintf(prm.name, sizeof(prm.name), "%s", lockName_);
  prm.lockCount = 1;
  int ret = QVIVS_SDK_Osa_MutexCreate(&lock_, &prm);
  if (ret != 0) {
    // A failed create may still have handed back a handle, which has to be deleted.
    if (lock_ != nullptr) QVIVS_SDK_Osa_MutexDelete(lock_);
    lock_ = nullptr;
    return ret;
  }
  refValue_.store(1);
  inited_.store(1, std::memory_order_release);
  *first = true;
  return 0;
}

// Needs a live mutex, so Start must have succeeded before. Returns -1 and leaves the count alone
// when it is already 0.
int RefModule::Release() {
  Lock();
  int value = refValue_.load();
  if (value <= 0) {
    Unlock();
    return -1;
  }
  value = refValue_.fetch_sub(1) - 1;
  Unlock();
  return value;
}

int RefModule::Destroy() {
  int ret = QVIVS_SDK_Osa_MutexDelete(lock_);
  // If the delete fails, the record stays as it was and still counts as initialised.
  if (ret == 0) Reset();
  return ret;
}

void RefModule::Lock() { QVIVS_SDK_Osa_MutexLock(lock_); }
void RefModule::Unlock() { QVIVS_SDK_Osa_MutexUnlock(lock_); }

void RefModule::Link(ModuleObjectLink* obj) {
  Lock();
  obj->id = nextId_++;
  LinkAtTail(&head_, obj);
  count_.fetch_add(1);
  Unlock();
}

void RefModule::Unlink(ModuleObjectLink* obj) {
  Lock();
  if (UnlinkFromList(obj)) count_.fetch_sub(1);
  Unlock();
}

// obj is only compared by address and not dereferenced, so a pointer that is no longer valid can
// be looked up.
bool RefModule::Contains(const ModuleObjectLink* obj) {
  bool found = false;
  Lock();
  ForEachLocked([&](ModuleObjectLink* it) { found = found || it == obj; });
  Unlock();
  return found;
}

}  // namespace qvivs_sdk
