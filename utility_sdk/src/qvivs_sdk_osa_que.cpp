// Bounded pointer queues, message queues (priority heaps) and the module
// shells of queues, priority queues, message queues and mailboxes.
#include "qvivs_sdk_osa_que.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "osa_wait_counts.h"
#include "qvivs_sdk.h"
#include "sdk_deadline.h"
#include "sdk_debug_output.h"
#include "sdk_log.h"
#include "sdk_module_shell.h"

// Fields of the queue objects, so named like them rather than file-local.
struct QueStats {
  // Once a call ends without being cancelled, its total has gone up by one and so has either ok or
  // fail. fullCnt and emptyCnt count blocked looks instead, so a single call that wakes several
  // times raises them several times.
  unsigned putTotal, putOk, putFail;
  unsigned getTotal, getOk, getFail;
  unsigned fullCnt, emptyCnt;
};

// Heap element; the larger prio leaves first.
struct MsgQEntry {
  uint32_t prio;
  void* data;
};

// Ring buffer of caller pointers. The count tells full from empty, because rd equals wr in both
// cases: with capacity 4, four puts bring wr back to 0 while rd is still 0, and count is 4.
struct qvivs_sdk_osa_que_obj_s {
  unsigned rd, wr;
  unsigned capacity;
  unsigned count;
  void** slots;
  pthread_mutex_t mutex;
  pthread_cond_t notEmpty;
  pthread_cond_t notFull;
  int debug;
  int id;
  char name[128];
  QueStats stats;
  // Time of the last listing, statistics reset or creation; the Consume column shows the
  // milliseconds since then.
  uint32_t listMs;
  qvivs_sdk::ModuleObjectLink link;
  unsigned waiters;  // threads inside a wait on a condition, under `mutex`
};

// Binary max-heap on prio: the parent of entry i is i/2 and its children are 2i and 2i+1, which is
// why the heap starts at 1.
struct qvivs_sdk_osa_msgq_obj_s {
  unsigned capacity;
  unsigned count;
  MsgQEntry* entries;  // capacity + 1; the heap is entries[1..count]
  pthread_mutex_t mutex;
  pthread_cond_t notEmpty;
  pthread_cond_t notFull;
  int debug;
  int id;
  char name[128];
  QueStats stats;
  uint32_t listMs;
  qvivs_sdk::ModuleObjectLink link;
  unsigned waiters;  // threads inside a wait on a condition, under `mutex`
};

namespace {

using Que = qvivs_sdk_osa_que_obj_s;
using MsgQ = qvivs_sdk_osa_msgq_obj_s;

constexpr const char* kRed = "\33[0;32;31m";
constexpr const char* kPlain = "\33[m";

// A local static is built on first use, so it does not depend on the order in which files
// initialise their globals.
qvivs_sdk::ModuleShell& QueModule() {
  static qvivs_sdk::ModuleShell shell({"Que", "QVIVS_SDK_Osa_QuePrintObjName"});
  return shell;
}

// A second lock of the same name as the queue module's.
qvivs_sdk::ModuleShell& QuePriModule() {
  static qvivs_sdk::ModuleShell shell({"Que", "QVIVS_SDK_Osa_QuePriPrintObjName"});
  return shell;
}

qvivs_sdk::ModuleShell& MsgQModule() {
  static qvivs_sdk::ModuleShell shell({"MsgQ", "QVIVS_SDK_Osa_MsgQPrintObjName"});
  return shell;
}

qvivs_sdk::ModuleShell& MbxModule() {
  static qvivs_sdk::ModuleShell shell({"Mbx", "QVIVS_SDK_Osa_MbxPrintObjName"});
  return shell;
}

template <typename T>
T* QueFromLink(qvivs_sdk::ModuleObjectLink* link) {
  // The link is embedded in the object, so its address minus its offset in T is the object's
  // address.
  return reinterpret_cast<T*>(reinterpret_cast<char*>(link) - offsetof(T, link));
}

// A cancelled condition wait takes the mutex again before its cleanup handlers run, so this
// decrement happens under the mutex like the normal one.
void LeaveQueueWait(void* waiters) { --*static_cast<unsigned*>(waiters); }

// One wait on `cond` (until `deadline` when given), counted in *waiters for
// as long as it lasts, a cancelled wait included: a delete must not destroy
// a condition that a thread still waits on.
int CountedCondWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline,
                    unsigned* waiters) {
  int ret = 0;
  ++*waiters;
  pthread_cleanup_push(LeaveQueueWait, waiters);
  ret = deadline == nullptr ? pthread_cond_wait(cond, mutex)
                            : pthread_cond_timedwait(cond, mutex, deadline);
  // Removes the handler without running it; the next line does the decrement for a wait that
  // returned.
  pthread_cleanup_pop(0);
  --*waiters;
  return ret;
}

// Waits on `cond` while `blocked()` holds; the caller holds `mutex`. Each
// blocked look raises *blockedCount. 0 when no longer blocked, -1 for no
// wait (time-out 0) or a failed wait, -2 at the deadline.
template <typename Blocked>
int WaitWhile(pthread_cond_t* cond, pthread_mutex_t* mutex, unsigned* waiters, int timeoutMs,
              const timespec& deadline, Blocked blocked, unsigned* blockedCount,
              const char* function) {
  // Looked at again after each wake-up, since a wake-up can be spurious or another thread may have
  // taken the slot or element first.
  while (blocked()) {
    (*blockedCount)++;
    // The look has already been counted, so a non-blocking try on a full or empty queue still
    // shows in the statistics.
    if (timeoutMs == 0) return -1;
    if (timeoutMs < 0) {
      int ret = CountedCondWait(cond, mutex, nullptr, waiters);
      if (ret != 0) {
        QVU_ERR_AT(function, __LINE__, "pthread_cond_wait failed, ret:%d\n", ret);
        return -1;
      }
      continue;
    }
    // The deadline is absolute, so repeated waits share one budget: with a 100 ms time-out, a
    // wake-up at 40 ms that finds the queue still blocked leaves 60 ms.
    int ret = CountedCondWait(cond, mutex, &deadline, waiters);
    // The state can change while the timed-out thread is getting the mutex back, so a last look
    // turns such a case into success.
    if (ret == ETIMEDOUT) return blocked() ? -2 : 0;
    if (ret != 0) {
      QVU_ERR_AT(function, __LINE__, "pthread_cond_timedwait failed, ret:%d\n", ret);
      return -1;
    }
  }
  return 0;
}

timespec DeadlineFor(int timeoutMs) {
  // The zero value is a placeholder: WaitWhile reads the deadline only for a positive time-out.
  return timeoutMs > 0 ? qvivs_sdk::MonotonicDeadline(timeoutMs) : timespec{0, 0};
}

// Mutex and the two conditions of a queue or message queue.
bool InitSync(pthread_mutex_t* mutex, pthread_cond_t* notEmpty, pthread_cond_t* notFull) {
  if (pthread_mutex_init(mutex, nullptr) != 0) return false;
  // From here each failure undoes what was already set up, so a false return leaves nothing for
  // the caller to destroy.
  if (qvivs_sdk::InitMonotonicCond(notEmpty) != 0) {
    pthread_mutex_destroy(mutex);
    return false;
  }
  if (qvivs_sdk::InitMonotonicCond(notFull) != 0) {
    pthread_cond_destroy(notEmpty);
    pthread_mutex_destroy(mutex);
    return false;
  }
  return true;
}

bool DestroySync(pthread_mutex_t* mutex, pthread_cond_t* notEmpty, pthread_cond_t* notFull) {
  bool ok = pthread_cond_destroy(notEmpty) == 0;
  // The call stands to the left of &&, so an earlier failure does not skip it; the mutex below is
  // handled the same way.
  ok = pthread_cond_destroy(notFull) == 0 && ok;
  return pthread_mutex_destroy(mutex) == 0 && ok;
}

// Creation shared by queues and message queues: `allocStorage` sets the
// element array (`storage`) of q->capacity + `spareElems` elements, null
// when out of memory.
template <typename Q, typename Elem, typename AllocStorage>
int CreateQueue(qvivs_sdk::ModuleShell& module, Q** hdl, const qvivs_sdk_osa_que_create_prm_s* prm,
                Elem* Q::*storage, unsigned spareElems, AllocStorage allocStorage,
                const char* function) {
  // The public function's name is passed in because __func__ here would name this shared template.
  QVU_CHECK_RET_AT(function, hdl != nullptr && prm != nullptr, -1);
  *hdl = nullptr;
  if (!module.CheckStarted(function, __LINE__)) return -1;
  // A queue that can hold nothing is refused to the caller.
  QVU_CHECK_RET_AT(function, prm->maxElemCnt > 0, -1);
  // So is one whose array size does not fit a size_t (32-bit builds): it
  // would wrap to a short array.
  QVU_CHECK_RET_AT(function,
                   static_cast<uint64_t>(prm->maxElemCnt) + spareElems <=
                       std::numeric_limits<size_t>::max() / sizeof(Elem),
                   -1);
  // The zeroed block gives the indexes, count, statistics and waiters their starting values; none
  // of them is set below.
  auto* q = static_cast<Q*>(QVIVS_SDK_MemCalloc(sizeof(Q)));
  QVU_CHECK_RET_AT(function, q != nullptr, -1);
  new (&q->link) qvivs_sdk::ModuleObjectLink();
  // Must be set before allocStorage runs, which reads the capacity from q.
  q->capacity = static_cast<unsigned>(prm->maxElemCnt);
  allocStorage(q);
  // The member pointer selects the array: slots for a queue, entries for a message queue.
  if (q->*storage == nullptr) {
    QVIVS_SDK_MemFree(q);
    QVU_CHECK_RET_AT(function, false, -1);
  }
  std::snprintf(q->name, sizeof(q->name), "%.127s", prm->name);
  q->link.name = q->name;
  q->debug = prm->debug;
  q->listMs = QVIVS_SDK_Osa_GetCurMs();
  // InitSync cleans up after itself, so only the two memory blocks are left to free on failure.
  if (!InitSync(&q->mutex, &q->notEmpty, &q->notFull)) {
    QVIVS_SDK_MemFree(q->*storage);
    QVIVS_SDK_MemFree(q);
    QVU_CHECK_RET_AT(function, false, -1);
  }
  *hdl = q;
  // Linked last: once in the list, a debug walk can lock the mutex and read the name and counts,
  // so the object has to be complete.
  module.Link(&q->link, &q->id);
  return 0;
}

template <typename Q, typename Elem>
int DeleteQueue(qvivs_sdk::ModuleShell& module, Q* hdl, Elem* Q::*storage, const char* function) {
  QVU_CHECK_RET_AT(function, hdl != nullptr, -1);
  // A thread still waiting would keep the conditions busy for ever: the
  // delete is refused and the queue stays usable.
  pthread_mutex_lock(&hdl->mutex);
  // A snapshot: a thread that has not begun to wait is not in it, so callers must have stopped
  // using the queue before they delete it.
  const unsigned waiting = hdl->waiters;
  pthread_mutex_unlock(&hdl->mutex);
  QVU_CHECK_RET_AT(function, waiting == 0, -1);
  // Unlinked first: once out of the list no listing can be inside its lock.
  module.Unlink(&hdl->link);
  if (!DestroySync(&hdl->mutex, &hdl->notEmpty, &hdl->notFull)) {
    module.Relink(&hdl->link);
    QVU_CHECK_RET_AT(function, false, -1);
  }
  // The array goes first because its pointer lives in the object. Pointers still queued are
  // dropped, not freed; what they point at remains the users' concern.
  QVIVS_SDK_MemFree(hdl->*storage);
  QVIVS_SDK_MemFree(hdl);
  return 0;
}

// ---- listings ----

unsigned Percent(unsigned part, unsigned total) { return total == 0 ? 0 : part * 100 / total; }

// The name picks the rule, with emptyQ tested first. For a capacity of 8, an emptyQ is red at any
// count but 8, a fullQ is red from 1 upwards, and other queues are red from 1 to 7 but plain at 0
// and 8.
const char* CountColourQue(const char* name, unsigned count, unsigned capacity) {
  if (std::strstr(name, "emptyQ") != nullptr) return count != capacity ? kRed : kPlain;
  if (std::strstr(name, "fullQ") != nullptr) return count > 0 ? kRed : kPlain;
  return (count > 0 && count < capacity) ? kRed : kPlain;
}

void PrintRow(const char* idFormat, int id, const char* name, unsigned capacity, unsigned count,
              const char* countColour, const QueStats& s, uint32_t consumeMs) {
  // The id is formatted on its own because the two tables use different widths. The longest int
  // has 11 characters, so 16 bytes are enough.
  char idCell[16];
  std::snprintf(idCell, sizeof(idCell), idFormat, id);
  QVU_DBG(
      "|%s|%-80s|%5d|%s%5d%s|%10d|%10d|%s%10d(%2d%%)%s|%10d|%10d|%s%10d(%2d%%)%s|%10d|%10d|%10d|\n",
      idCell, name, static_cast<int>(capacity), countColour, static_cast<int>(count), kPlain,
      static_cast<int>(s.putTotal), static_cast<int>(s.putOk), s.putFail > 0 ? kRed : kPlain,
      static_cast<int>(s.putFail), static_cast<int>(Percent(s.putFail, s.putTotal)), kPlain,
      static_cast<int>(s.getTotal), static_cast<int>(s.getOk), s.getFail > 0 ? kRed : kPlain,
      static_cast<int>(s.getFail), static_cast<int>(Percent(s.getFail, s.getTotal)), kPlain,
      static_cast<int>(s.fullCnt), static_cast<int>(s.emptyCnt), static_cast<int>(consumeMs));
}

template <typename Q, typename Colour>
void PrintObjRow(Q* q, const char* idFormat, Colour colour) {
  // Held for the whole row, so that its figures belong to one moment.
  pthread_mutex_lock(&q->mutex);
  uint32_t now = QVIVS_SDK_Osa_GetCurMs();
  // Unsigned subtraction survives a wrap of the 32-bit clock: from 4294967290 to 10 gives 16 ms.
  PrintRow(idFormat, q->id, q->name, q->capacity, q->count, colour(q), q->stats, now - q->listMs);
  // Restarts the interval, so listing a queue changes what its next listing shows.
  q->listMs = now;
  pthread_mutex_unlock(&q->mutex);
}

template <typename Q>
void SetDebug(Q* q, int enable) {
  pthread_mutex_lock(&q->mutex);
  q->debug = enable;
  pthread_mutex_unlock(&q->mutex);
}

template <typename Q>
void ResetStats(Q* q) {
  pthread_mutex_lock(&q->mutex);
  // Only the statistics and the interval restart; queued elements and the count stay as they are.
  q->stats = QueStats{};
  q->listMs = QVIVS_SDK_Osa_GetCurMs();
  pthread_mutex_unlock(&q->mutex);
}

// The parts in which the queue and message-queue listings differ.
struct ListingForm {
  const char* word;
  const char* header1;
  const char* header2;
  const char* rule;
  const char* idFormat;
};

// The column widths have to match the row format in PrintRow; the id column is 6 wide here and 3
// wide for message queues.
const ListingForm kQueListing = {"que",
                                 "|    Id|                                                         "
                                 "                       |     |  "
                                 "Cur|                                  Put|                       "
                                 "           Get|      Full|     "
                                 "Empty|   Consume|\n",
                                 "|      |                                                         "
                                 "                   Name| QLen|"
                                 "Count|     Total|        Ok|           Fail|     Total|        "
                                 "Ok|           Fail|          |     "
                                 "     |    (ms)  |\n",
                                 "|------|---------------------------------------------------------"
                                 "-----------------------|-----|"
                                 "-----|----------|----------|---------------|----------|----------"
                                 "|---------------|----------|---"
                                 "-------|----------|\n",
                                 "%6d"};

const ListingForm kMsgQListing = {
    "msgq",
    "| Id|                                                                                |     |  "
    "Cur|                                  Put|                                  Get|      Full|   "
    "  "
    "Empty|   Consume|\n",
    "|   |                                                                            Name| QLen|"
    "Count|     Total|        Ok|           Fail|     Total|        Ok|           Fail|          | "
    "    "
    "     |    (ms)  |\n",
    "| --|--------------------------------------------------------------------------------|-----|"
    "-----|----------|----------|---------------|----------|----------|---------------|----------|-"
    "--"
    "-------|----------|\n",
    "%3d"};

template <typename Q, typename Colour>
int Debug(qvivs_sdk::ModuleShell& module, Q* one, const qvivs_sdk_debug_prm_s* prm,
          const ListingForm& form, Colour colour, bool msgq) {
  // A null object in a debug command means all linked objects of the module; the walk hands over
  // links, which are turned back into objects.
  auto forOneOrAll = [&](auto fn) {
    if (one != nullptr) {
      fn(one);
      return;
    }
    module.ForEach([&](qvivs_sdk::ModuleObjectLink* link) { fn(QueFromLink<Q>(link)); });
  };
  switch (prm->cmd) {
    case QVIVS_SDK_DEBUG_CMD_SET_EN: {
      if (msgq) {
        QVU_INFO_AT("QVIVS_SDK_Osa_MsgQDebugSetEn", "Total MsgQ cnt:%d\n", module.ObjectCount());
      } else {
        QVU_DBG("Total Que cnt:%d\n", module.ObjectCount());
      }
      // The total has been printed by now, so a command without a value still shows it before
      // failing.
      if (prm->param == nullptr) return -1;
      int enable = *static_cast<const int*>(prm->param);
      int pos = 0;
      forOneOrAll([&](Q* q) {
        // Positions are printed only on a walk over all objects, not for a single one.
        if (one == nullptr) std::printf("%d ", pos++);
        SetDebug(q, enable);
      });
      return 0;
    }
    case QVIVS_SDK_DEBUG_CMD_RESET:
      if (msgq) {
        QVU_DBG("[Reset]MsgQ cnt:%d\n", module.ObjectCount());
      } else {
        QVU_DBG("[Reset]Que cnt:%d\n", module.ObjectCount());
      }
      forOneOrAll([](Q* q) { ResetStats(q); });
      return 0;
    case QVIVS_SDK_DEBUG_CMD_PRINT: {
      qvivs_sdk::DebugOutput out(prm->outFile, form.word);
      if (msgq) {
        QVU_DBG("MsgQ cnt:%d\n", module.ObjectCount());
      } else {
        QVU_DBG("Que cnt:%d\n", module.ObjectCount());
      }
      QVU_DBG("%s", form.header1);
      QVU_DBG("%s", form.header2);
      QVU_DBG("%s", form.rule);
      forOneOrAll([&](Q* q) { PrintObjRow(q, form.idFormat, colour); });
      return 0;
    }
    default:
      QVU_ERR_AT(msgq ? "QVIVS_SDK_Osa_MsgQDebug" : "QVIVS_SDK_Osa_QueDebug", __LINE__,
                 "Invalid cmd:0x%x\n", static_cast<unsigned>(prm->cmd));
      return -1;
  }
}

}  // namespace

extern "C" {

int QVIVS_SDK_Osa_QueInit(void) { return QueModule().Start(__func__); }
int QVIVS_SDK_Osa_QueDeInit(void) { return QueModule().Stop(__func__); }
// The priority-queue and mailbox modules only start and stop a shell here; the priority calls
// below work on plain queues or message queues.
int QVIVS_SDK_Osa_QuePriInit(void) { return QuePriModule().Start(__func__); }
int QVIVS_SDK_Osa_QuePriDeInit(void) { return QuePriModule().Stop(__func__); }
int QVIVS_SDK_Osa_MsgQInit(void) { return MsgQModule().Start(__func__); }
int QVIVS_SDK_Osa_MsgQDeInit(void) { return MsgQModule().Stop(__func__); }
int QVIVS_SDK_Osa_MbxInit(void) { return MbxModule().Start(__func__); }
int QVIVS_SDK_Osa_MbxDeInit(void) { return MbxModule().Stop(__func__); }

int QVIVS_SDK_Osa_QueCreate(qvivs_sdk_osa_que_hdl* hdl, const qvivs_sdk_osa_que_create_prm_s* prm) {
  return CreateQueue(
      QueModule(), hdl, prm, &Que::slots, 0,
      [](Que* q) {
        // The product cannot wrap, because CreateQueue has already checked it against size_t.
        q->slots = static_cast<void**>(QVIVS_SDK_MemAlloc(sizeof(void*) * q->capacity));
        // A put writes a slot before a get can read it, so the fill value is not handed out.
        if (q->slots != nullptr) std::memset(q->slots, 0x78, sizeof(void*) * q->capacity);
      },
      __func__);
}

int QVIVS_SDK_Osa_QueDelete(qvivs_sdk_osa_que_hdl hdl) {
  return DeleteQueue(QueModule(), hdl, &Que::slots, __func__);
}

int QVIVS_SDK_Osa_QuePut(qvivs_sdk_osa_que_hdl hdl, void* data, int timeoutMs) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  // Fixed before the mutex is taken, so time spent getting the mutex counts against the time-out.
  const timespec deadline = DeadlineFor(timeoutMs);
  // Kept in a variable because the cleanup push and pop form one block that must not be left by a
  // return.
  int result = 0;
  // Put waits release the queue on cancellation, like get waits.
  pthread_cleanup_push(qvivs_sdk::UnlockOnCancel, &hdl->mutex);
  // Locking is not a cancellation point, so with deferred cancellation the handler pushed above
  // cannot run before the mutex is held.
  pthread_mutex_lock(&hdl->mutex);
  hdl->stats.putTotal++;
  result = WaitWhile(
      &hdl->notFull, &hdl->mutex, &hdl->waiters, timeoutMs, deadline,
      [hdl] { return hdl->count >= hdl->capacity; }, &hdl->stats.fullCnt, __func__);
  if (result != 0) {
    hdl->stats.putFail++;
  } else {
    hdl->slots[hdl->wr] = data;
    hdl->count++;
    hdl->stats.putOk++;
    // Wraps to the first slot: with capacity 4, index 3 is followed by 0.
    hdl->wr = (hdl->wr + 1) % hdl->capacity;
    // Wakes all waiting gets; the ones that find the queue empty again go back to waiting and
    // raise emptyCnt once more.
    pthread_cond_broadcast(&hdl->notEmpty);
  }
  pthread_mutex_unlock(&hdl->mutex);
  pthread_cleanup_pop(0);
  return result;
}

int QVIVS_SDK_Osa_QueGet(qvivs_sdk_osa_que_hdl hdl, void** data, int timeoutMs) {
  QVU_CHECK_RET(hdl != nullptr && data != nullptr, -1);
  *data = nullptr;
  // The output is already null here, so a failed get leaves null behind. A queued null pointer
  // looks the same, so callers must go by the return value.
  const timespec deadline = DeadlineFor(timeoutMs);
  int result = 0;
  pthread_cleanup_push(qvivs_sdk::UnlockOnCancel, &hdl->mutex);
  pthread_mutex_lock(&hdl->mutex);
  hdl->stats.getTotal++;
  result = WaitWhile(
      &hdl->notEmpty, &hdl->mutex, &hdl->waiters, timeoutMs, deadline,
      [hdl] { return hdl->count == 0; }, &hdl->stats.emptyCnt, __func__);
  if (result != 0) {
    hdl->stats.getFail++;
  } else {
    *data = hdl->slots[hdl->rd];
    hdl->count--;
    hdl->stats.getOk++;
    hdl->rd = (hdl->rd + 1) % hdl->capacity;
    // One slot became free, so waking one waiting put is enough.
    pthread_cond_signal(&hdl->notFull);
  }
  pthread_mutex_unlock(&hdl->mutex);
  pthread_cleanup_pop(0);
  return result;
}

int QVIVS_SDK_Osa_QueGetCount(qvivs_sdk_osa_que_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  pthread_mutex_lock(&hdl->mutex);
  // True only while the mutex is held; other threads may have changed the count by the time the
  // caller sees it.
  int count = static_cast<int>(hdl->count);
  pthread_mutex_unlock(&hdl->mutex);
  return count;
}

int QVIVS_SDK_Osa_QueIsEmpty(qvivs_sdk_osa_que_hdl hdl) {
  // The error value -1 is non-zero too, so callers should compare with 1 instead of testing for
  // truth.
  QVU_CHECK_RET(hdl != nullptr, -1);
  pthread_mutex_lock(&hdl->mutex);
  int empty = hdl->count == 0 ? 1 : 0;
  pthread_mutex_unlock(&hdl->mutex);
  return empty;
}

int QVIVS_SDK_Osa_QueGetMaxCount(qvivs_sdk_osa_que_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  pthread_mutex_lock(&hdl->mutex);
  int capacity = static_cast<int>(hdl->capacity);
  pthread_mutex_unlock(&hdl->mutex);
  return capacity;
}

int QVIVS_SDK_Osa_MsgQCreate(qvivs_sdk_osa_msgq_hdl* hdl,
                             const qvivs_sdk_osa_que_create_prm_s* prm) {
  // entries[0] stays unused: the heap starts at 1.
  return CreateQueue(
      MsgQModule(), hdl, prm, &MsgQ::entries, 1,
      [](MsgQ* q) {
        // The extra element was part of CreateQueue's size check, and with it index capacity is
        // still inside the array.
        q->entries =
            static_cast<MsgQEntry*>(QVIVS_SDK_MemCalloc(sizeof(MsgQEntry) * (q->capacity + 1)));
      },
      __func__);
}

int QVIVS_SDK_Osa_MsgQDelete(qvivs_sdk_osa_msgq_hdl hdl) {
  return DeleteQueue(MsgQModule(), hdl, &MsgQ::entries, __func__);
}

int QVIVS_SDK_Osa_QuePutWithPrio(qvivs_sdk_osa_quepri_hdl_s* hdl, void* data, int unused,
                                 unsigned int priority) {
  (void)unused;
  QVU_CHECK_RET(hdl != nullptr && hdl->que != nullptr, -1);
  // prioFlag decides which type que points to, so it must match how the queue was created. Flag 0
  // means a plain queue, where the priority is ignored; both paths wait without a time limit.
  if (hdl->prioFlag == 0) return QVIVS_SDK_Osa_QuePut(static_cast<Que*>(hdl->que), data, -1);
  auto* q = static_cast<MsgQ*>(hdl->que);
  int result = 0;
  pthread_cleanup_push(qvivs_sdk::UnlockOnCancel, &q->mutex);
  pthread_mutex_lock(&q->mutex);
  q->stats.putTotal++;
  // Waits like WaitWhile without a time limit, but also logs a warning at each blocked look.
  while (q->count >= q->capacity) {
    q->stats.fullCnt++;
    QVU_WARN("msgq is full!!!, %s wait until ok! \n", q->name);
    int ret = CountedCondWait(&q->notFull, &q->mutex, nullptr, &q->waiters);
    if (ret != 0) {
      QVU_ERR("pthread_cond_wait failed, ret:%d\n", ret);
      q->stats.putFail++;
      result = -1;
      break;
    }
  }
  if (result == 0) {
    // Raised first, so the first element lands in entry 1 and a full heap ends at entry capacity.
    unsigned i = ++q->count;
    q->entries[i] = MsgQEntry{priority, data};
    // Sift up; an equal priority stops the climb.
    while (i > 1 && q->entries[i / 2].prio < q->entries[i].prio) {
      // With priorities 9, 5, 7 in entries 1 to 3, a put of 8 lands in entry 4, changes places
      // with the 5 in entry 2 and stops below the 9, giving 9, 8, 7, 5.
      MsgQEntry parent = q->entries[i / 2];
      q->entries[i / 2] = q->entries[i];
      q->entries[i] = parent;
      i /= 2;
    }
    q->stats.putOk++;
    pthread_cond_broadcast(&q->notEmpty);
  }
  pthread_mutex_unlock(&q->mutex);
  pthread_cleanup_pop(0);
  return result;
}

int QVIVS_SDK_Osa_QueGetWithPrio(qvivs_sdk_osa_quepri_hdl_s* hdl, void** data, int unused) {
  (void)unused;
  QVU_CHECK_RET(hdl != nullptr && hdl->que != nullptr && data != nullptr, -1);
  // A plain queue is read in arrival order, again with no time limit.
  if (hdl->prioFlag == 0) return QVIVS_SDK_Osa_QueGet(static_cast<Que*>(hdl->que), data, -1);
  auto* q = static_cast<MsgQ*>(hdl->que);
  int result = 0;
  // Stays null when the wait fails, so the caller's pointer is still set to a defined value at the
  // end.
  void* out = nullptr;
  pthread_cleanup_push(qvivs_sdk::UnlockOnCancel, &q->mutex);
  pthread_mutex_lock(&q->mutex);
  q->stats.getTotal++;
  while (q->count == 0) {
    q->stats.emptyCnt++;
    int ret = CountedCondWait(&q->notEmpty, &q->mutex, nullptr, &q->waiters);
    if (ret != 0) {
      QVU_ERR("pthread_cond_wait failed, ret:%d\n", ret);
      q->stats.getFail++;
      result = -1;
      break;
    }
  }
  if (result == 0) {
    out = q->entries[1].data;
    // The last entry fills the hole at the top and then sinks. Taking the sole element brings the
    // count to 0 and the loop does not run.
    q->entries[1] = q->entries[q->count];
    q->count--;
    unsigned i = 1;
    while (2 * i <= q->count) {
      unsigned child = 2 * i;
      // The larger child has to move up, or it would end below a smaller one; the bounds test
      // covers a node with only a left child. Taking 9 from 9, 8, 7, 5 puts 5 on top, then swaps
      // it with 8, giving 8, 5, 7.
      if (child + 1 <= q->count && q->entries[child + 1].prio > q->entries[child].prio) ++child;
      // Equal priorities are not served in arrival order: after puts of A, B and C at the same
      // priority, A leaves first, C takes its place at the top and stays there, so C leaves before
      // B.
      if (q->entries[child].prio <= q->entries[i].prio) break;
      MsgQEntry tmp = q->entries[i];
      q->entries[i] = q->entries[child];
      q->entries[child] = tmp;
      i = child;
    }
    q->stats.getOk++;
    // A single entry became free, so a single waiting put is woken.
    pthread_cond_signal(&q->notFull);
  }
  pthread_mutex_unlock(&q->mutex);
  pthread_cleanup_pop(0);
  *data = out;
  return result;
}

int QVIVS_SDK_Osa_QueDebug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  // PrintObjRow calls this with the queue's mutex held, so the count can be read without locking
  // here.
  auto colour = [](Que* q) { return CountColourQue(q->name, q->count, q->capacity); };
  return Debug(QueModule(), static_cast<Que*>(obj), prm, kQueListing, colour, false);
}

int QVIVS_SDK_Osa_MsgQDebug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  // Unlike a plain queue, a message queue is marked red as soon as it holds anything, whatever its
  // name.
  auto colour = [](MsgQ* q) { return q->count > 0 ? kRed : kPlain; };
  return Debug(MsgQModule(), static_cast<MsgQ*>(obj), prm, kMsgQListing, colour, true);
}

}  // extern "C"

namespace qvivs_sdk {

template <typename Q>
int WaiterCountOf(Q* hdl) {
  pthread_mutex_lock(&hdl->mutex);
  // Covers threads waiting to put as well as to get, the same figure that makes a delete refuse.
  // There is no null check, so the handle must be valid.
  int count = static_cast<int>(hdl->waiters);
  pthread_mutex_unlock(&hdl->mutex);
  return count;
}

int QueWaiterCount(qvivs_sdk_osa_que_hdl hdl) { return WaiterCountOf(hdl); }
int MsgQWaiterCount(qvivs_sdk_osa_msgq_hdl hdl) { return WaiterCountOf(hdl); }

}  // namespace qvivs_sdk
