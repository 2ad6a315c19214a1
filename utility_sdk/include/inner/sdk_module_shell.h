// The module shell: the start/stop pattern every utility-SDK module follows.
//
// A module owns one static ModuleShell and plugs its own work into it:
//
//   static qvivs_sdk::ModuleShell g_que({"Que", "QVIVS_SDK_Osa_QuePrintObjName"});
//   int QVIVS_SDK_Osa_QueInit(void) { return g_que.Start(__func__); }
//   int QVIVS_SDK_Osa_QueDeInit(void) { return g_que.Stop(__func__); }
//
// Start: the first call creates the lock ("Module_" + word, a counting mutex
// of the mutex module; the mutex module itself uses a plain system mutex),
// logs "Moduel inited!" under the caller's function name and runs the
// module's own start work; a failure of that work undoes the start and is
// returned. Later calls raise the reference count ("Module refCnt:%d").
//
// Stop: a count already 0 warns "invalid refCnt"; a count still above 0
// after lowering warns "pModule->refCnt"; the final stop runs the module's
// own stop work, then refuses with -1 while objects remain, listing them
// ("res leak,pls check..." or the module's own leak text, and one " obj
// name:%s" per object under the module's print-function name). A refused
// stop keeps the lock and the started flag; the next Start runs the own
// start work again if the refused stop had already undone it.
//
// Objects embed a ModuleObjectLink; creators gate on CheckStarted (which
// writes the "Call QVIVS_SDK_Init First" warning and the ASSERT record),
// then Link; deleters Unlink before they destroy anything the listings
// touch (and Relink when the deletion fails). All take the module lock. ForEach walks the
// list under the module lock, so listings may run while objects come and go.
//
// Threading: Link, Unlink, ForEach and later starts/stops are safe from any
// thread; the first start and the final stop are serialised by the caller
// (the SDK start mutex).
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>

#include "qvivs_sdk_osa_mutex.h"

namespace qvivs_sdk {

// Intrusive list links; name points at the object's own name.
struct ModuleObjectLink {
  ModuleObjectLink* prev = nullptr;
  ModuleObjectLink* next = nullptr;
  const char* name = "";
  int id = -1;
};

// Puts obj at the tail of the circular list headed by head.
inline void LinkAtTail(ModuleObjectLink* head, ModuleObjectLink* obj) {
  obj->prev = head->prev;
  obj->next = head;
  head->prev->next = obj;
  head->prev = obj;
}

// Takes obj out of its list; false when it was not linked (never, or
// already unlinked).
inline bool UnlinkFromList(ModuleObjectLink* obj) {
  if (obj->next == nullptr) return false;
  obj->prev->next = obj->next;
  obj->next->prev = obj->prev;
  obj->prev = obj->next = nullptr;
  return true;
}

struct ModuleShellSpec {
  const char* word;                // "Que" -> lock "Module_Que"
  const char* printObjFunction;    // function name of the " obj name" lines
  const char* leakText = nullptr;  // error text; null = " res leak,pls check...\n"
  bool plainLock = false;          // true only for the mutex module
  const char* lockName = nullptr;  // overrides "Module_" + word
};

class ModuleShell {
 public:
  explicit ModuleShell(const ModuleShellSpec& spec);
  ModuleShell(const ModuleShell&) = delete;
  ModuleShell& operator=(const ModuleShell&) = delete;

  // See the header comment. ownStart/ownStop return 0 or an error code.
  int Start(const char* function, const std::function<int()>& ownStart = {});
  int Stop(const char* function, const std::function<int()>& ownStop = {});

  bool IsStarted() const { return started_.load(std::memory_order_acquire) != 0; }
  int RefCount() const { return refCount_.load(std::memory_order_acquire); }

  // True when started; otherwise logs the use-before-init warning and the
  // ASSERT record under the given function and line.
  bool CheckStarted(const char* function, int line) const;

  // Appends under the module lock and hands out the next id, stored in the
  // link and, under the same lock, in *idField when given (listings read it).
  int Link(ModuleObjectLink* obj, int* idField = nullptr);
  void Unlink(ModuleObjectLink* obj);
  // Puts back an object whose deletion failed after Unlink; keeps its id.
  void Relink(ModuleObjectLink* obj);
  int ObjectCount() const { return objectCount_.load(std::memory_order_acquire); }

  // Calls fn(link) for each object in creation order, under the module lock.
  template <typename Fn>
  void ForEach(Fn&& fn) {
    if (!IsStarted()) return;
    Lock();
    for (ModuleObjectLink* it = head_.next; it != &head_; it = it->next) fn(it);
    Unlock();
  }

  void Lock();
  void Unlock();

 private:
  void ResetRecord();
  int CreateLock();
  int DestroyLock();
  void PrintLeaks(const char* function, int line);

  ModuleShellSpec spec_;
  pthread_mutex_t plain_ = PTHREAD_MUTEX_INITIALIZER;
  qvivs_sdk_osa_mutex_hdl lock_ = nullptr;
  ModuleObjectLink head_;  // sentinel of the circular list
  std::atomic<int> started_{0};
  std::atomic<int> objectCount_{0};
  int nextId_ = 0;
  std::atomic<int> refCount_{0};
  bool ownStartUndone_ = false;
  std::function<int()> lastOwnStart_;
};

}  // namespace qvivs_sdk
