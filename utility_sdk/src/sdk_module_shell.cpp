/*
 * Gives a module a reference count, a lock and a list of its live objects. The first Start creates
 * the lock and runs the module's own start work; further ones only add to the count. The last Stop
 * runs the own stop work and then tears down the lock, unless objects are still linked. Link and
 * Unlink keep the list and its count in step under the lock, so they need a started module.
 */
#include "sdk_module_shell.h"

#include <cstdio>
#include <cstring>

#include "sdk_log.h"

namespace qvivs_sdk {

ModuleShell::ModuleShell(const ModuleShellSpec& spec) : spec_(spec) {
  // The list is circular around head_; empty means that head_ points to itself.
  head_.prev = head_.next = &head_;
}

// Forgets the list without touching its objects and starts ids from 0 again, so it belongs only
// where no object is linked and no lock is live.
void ModuleShell::ResetRecord() {
  head_.prev = head_.next = &head_;
  lock_ = nullptr;
  objectCount_.store(0, std::memory_order_release);
  nextId_ = 0;
  refCount_.store(0, std::memory_order_release);
  started_.store(0, std::memory_order_release);
  ownStartUndone_ = false;
}

int ModuleShell::CreateLock() {
  if (spec_.plainLock) return pthread_mutex_init(&plain_, nullptr);
  qvivs_sdk_osa_mutex_create_prm_s prm{};
  if (spec_.lockName != nullptr) {
    std::snprintf(prm.name, sizeof(prm.name), "%s", spec_.lockName);
  } else {
    std::snprintf(prm.name, sizeof(prm.name), "Module_%s", spec_.word);
  }
  prm.lockCount = 1;
  int ret = QVIVS_SDK_Osa_MutexCreate(&lock_, &prm);
  if (ret != 0 && lock_ != nullptr) {
    // A listed mutex whose system init failed is of no use as a lock.
    QVIVS_SDK_Osa_MutexDelete(lock_);
    lock_ = nullptr;
  }
  // Success without a handle is turned into an error, so a return of 0 means that Lock has
  // something to work on.
  if (ret == 0 && lock_ == nullptr) ret = -1;
  return ret;
}

int ModuleShell::DestroyLock() {
  if (spec_.plainLock) return pthread_mutex_destroy(&plain_);
  int ret = QVIVS_SDK_Osa_MutexDelete(lock_);
  if (ret == 0) lock_ = nullptr;
  return ret;
}

void ModuleShell::Lock() {
  if (spec_.plainLock) {
    pthread_mutex_lock(&plain_);
  } else {
    QVIVS_SDK_Osa_MutexLock(lock_);
  }
}

void ModuleShell::Unlock() {
  if (spec_.plainLock) {
    pthread_mutex_unlock(&plain_);
  } else {
    QVIVS_SDK_Osa_MutexUnlock(lock_);
  }
}

int ModuleShell::Start(const char* function, const std::function<int()>& ownStart) {
  if (IsStarted()) {
    Lock();
    // After a refused final Stop the module is still marked started with a count of 0, so this
    // brings it back to 1.
    int count = refCount_.fetch_add(1) + 1;
    Unlock();
    QVU_INFO_AT(function, "Module refCnt:%d\n", count);
    // The function remembered from the first Start is run here, not the one passed to this call.
    // If it fails, the reference just taken is given back.
    if (ownStartUndone_ && lastOwnStart_) {
      // A refused final stop had already run the own stop work.
      int ret = lastOwnStart_();
      if (ret != 0) {
        Lock();
        refCount_.fetch_sub(1);
        Unlock();
        return ret;
      }
      ownStartUndone_ = false;
    }
    return 0;
  }
  ResetRecord();
  int ret = CreateLock();
  if (ret != 0) return ret;
  // Set before the own start work runs, so that work can already call functions that check for a
  // started module.
  started_.store(1, std::memory_order_release);
  refCount_.store(1, std::memory_order_release);
  QVU_INFO_AT(function, "Moduel inited!\n");
  lastOwnStart_ = ownStart;
  if (ownStart) {
    int own = ownStart();
    if (own != 0) {
      // All or nothing: a module whose own start failed is not left running.
      started_.store(0, std::memory_order_release);
      DestroyLock();
      ResetRecord();
      return own;
    }
  }
  return 0;
}

void ModuleShell::PrintLeaks(const char* function, int line) {
  const char* text = spec_.leakText != nullptr ? spec_.leakText : " res leak,pls check...\n";
  QVU_ERR_AT(function, line, "%s", text);
  ForEach([this](ModuleObjectLink* obj) {
    QVU_WARN_AT(spec_.printObjFunction, __LINE__, " obj name:%s\n", obj->name);
  });
}

// Returns 0 while other users remain and also when the count is already 0. If the own stop work
// fails or objects are left, the module stays started with a count of 0, and a new Start is needed
// before Stop acts again.
int ModuleShell::Stop(const char* function, const std::function<int()>& ownStop) {
  int count = RefCount();
  if (count == 0) {
    QVU_WARN_AT(function, __LINE__, "invalid refCnt:%d\n", count);
    return 0;
  }
  Lock();
  unsigned left = static_cast<unsigned>(refCount_.fetch_sub(1) - 1);
  Unlock();
  if (left > 0) {
    QVU_WARN_AT(function, __LINE__, "pModule->refCnt:%u\n", left);
    return 0;
  }
  if (ownStop && !ownStartUndone_) {
    int ret = ownStop();
    if (ret != 0) return ret;
    // Remembered in case the leak check below refuses the stop: the next Start then repeats the
    // own start work. After a complete stop ResetRecord clears it.
    ownStartUndone_ = true;
  }
  // The lock and list are kept here, so the leftover objects can still be unlinked.
  if (ObjectCount() > 0) {
    PrintLeaks(function, __LINE__);
    return -1;
  }
  QVU_INFO_AT(function, "pModule->refCnt:%u\n", left);
  int ret = DestroyLock();
  if (ret != 0) {
    QVU_ERR_AT(function, __LINE__, "Module mutext destroy failed:%d\n", ret);
    return ret;
  }
  ResetRecord();
  lastOwnStart_ = nullptr;
  QVU_INFO_AT(function, "Module Deinited!\n");
  return 0;
}

bool ModuleShell::CheckStarted(const char* function, int line) const {
  if (IsStarted()) return true;
  QVU_WARN_AT(function, line, " Call QVIVS_SDK_Init First And QVIVS_SDK_Deinit when destroy!!\n");
  QVU_ASSERT_RECORD_AT(function, line);
  return false;
}

// Ids count up from 0 and are not reused after Unlink; only ResetRecord restarts them.
int ModuleShell::Link(ModuleObjectLink* obj, int* idField) {
  Lock();
  obj->id = nextId_++;
  if (idField != nullptr) *idField = obj->id;
  LinkAtTail(&head_, obj);
  objectCount_.fetch_add(1);
  Unlock();
  return obj->id;
}

// Puts an object back at the tail with the id it already has.
void ModuleShell::Relink(ModuleObjectLink* obj) {
  Lock();
  LinkAtTail(&head_, obj);
  objectCount_.fetch_add(1);
  Unlock();
}

void ModuleShell::Unlink(ModuleObjectLink* obj) {
  Lock();
  // The count drops only when UnlinkFromList reports a removal, so it keeps matching the list.
  if (UnlinkFromList(obj)) objectCount_.fetch_sub(1);
  Unlock();
}

}  // namespace qvivs_sdk
