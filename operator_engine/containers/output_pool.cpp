/*
 * Records cycle between a bounded queue and shared pointers whose deleter leads back to
 * ReturnRecord. The constructor fills the queue, TakeRecord wraps a dequeued record, and
 * FillOutputs stores such pointers in the outputs. The deleters hold the shared state and not the
 * Queue, so a return works the same way before and after the destructor has run. The mutex and the
 * closed flag decide whether a returning record is queued, set aside or freed.
 */
#include "containers/output_pool.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "engine/ox_log.h"

// What the pool and the deleters of its records share. Once the pool is
// gone (`closed`), a record that comes back is freed instead of queued.
struct OutputPoolState {
  std::shared_ptr<MemBASE> mem;
  qvivs_sdk_osa_que_hdl que = nullptr;
  std::mutex mutex;            // orders returns against the pool's end
  std::vector<void*> records;  // every record not yet freed
  std::vector<void*> lost;     // out of circulation after a failed clear or put
  bool closed = false;
};

namespace {

// Compares addresses only and ignores a record that is not listed. Callers hold the state's mutex,
// since the list is shared with returning threads.
void ForgetRecord(std::vector<void*>* list, void* record) {
  auto found = std::find(list->begin(), list->end(), record);
  if (found != list->end()) list->erase(found);
}

void ReturnRecord(const std::shared_ptr<OutputPoolState>& state, void* record) {
  // Only this thread holds the record now, so it is cleared unlocked.
  const int32_t cleared = state->mem->ClearMem(record);
  std::lock_guard<std::mutex> lock(state->mutex);
  // Tested before the clear result: after closing there is no queue to return to, so the record is
  // freed even when clearing it failed.
  if (state->closed) {
    state->mem->FreeMem(record);
    ForgetRecord(&state->records, record);
    return;
  }
  if (cleared != 0) {
    OX_LOGE("clear output ptr failed!\n");
    state->lost.push_back(record);
    return;
  }
  // The put happens under the lock so that the destructor cannot close and delete the queue in
  // between. It finds room because the queue was created for as many elements as there are
  // records.
  if (QVIVS_SDK_Osa_QuePut(state->que, record, -1) != 0) {
    OX_LOGE("put output ptr failed!\n");
    state->lost.push_back(record);
  }
}

}  // namespace

Queue::Queue(const std::shared_ptr<MemBASE>& mem, int32_t depth)
    : state_(std::make_shared<OutputPoolState>()) {
  state_->mem = mem;
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = depth;
  std::snprintf(prm.name, sizeof(prm.name), "%s", "RIR_UZ");
  prm.debug = 1;
  if (mem == nullptr || depth < 1 || QVIVS_SDK_Osa_QueCreate(&state_->que, &prm) != 0) {
    state_->que = nullptr;
    OX_LOGE("create output que failed! depth %d\n", depth);
    return;
  }
  OX_LOGI("que len: %d\n", QVIVS_SDK_Osa_QueGetMaxCount(state_->que));
  state_->records.reserve(static_cast<size_t>(depth));
  try {
    for (int32_t i = 0; i < depth; ++i) {
      // The slot is added before the allocation, so the catch block can drop exactly one entry
      // whether the first or a later AllocMem threw.
      state_->records.push_back(nullptr);
      state_->records.back() = mem->AllocMem();
      if (QVIVS_SDK_Osa_QuePut(state_->que, state_->records.back(), -1) != 0) {
        OX_LOGE("put output ptr failed!\n");
        state_->lost.push_back(state_->records.back());
      }
    }
  } catch (...) {
    state_->records.pop_back();  // the slot whose allocation threw
    for (void* record : state_->records) mem->FreeMem(record);
    QVIVS_SDK_Osa_QueDelete(state_->que);
    throw;
  }
  std::shared_ptr<OutputPoolState> state = state_;
  // The lambda captures the state by value; capturing `this` would leave late returns with a
  // dangling pool.
  release_ = [state](void* record) { ReturnRecord(state, record); };
}

Queue::~Queue() {
  if (state_->que == nullptr) return;
  std::vector<void*> freed;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    // A zero timeout ends the drain once the queue is empty; waiting here would hang on records
    // that readers still hold.
    void* record = nullptr;
    while (QVIVS_SDK_Osa_QueGet(state_->que, &record, 0) == 0) freed.push_back(record);
    freed.insert(freed.end(), state_->lost.begin(), state_->lost.end());
    state_->lost.clear();
    for (void* done : freed) {
      state_->mem->FreeMem(done);
      ForgetRecord(&state_->records, done);
    }
  }
  // No return queues anything once the pool is closed.
  QVIVS_SDK_Osa_QueDelete(state_->que);
}

bool Queue::IsValid() const { return state_->que != nullptr; }

qvivs_sdk_osa_que_hdl Queue::que() const { return state_->que; }

std::shared_ptr<void> Queue::TakeRecord() {
  if (state_->que == nullptr) return nullptr;
  void* record = nullptr;
  // Waits without the mutex: ReturnRecord needs it to put a record back, so holding it here would
  // block the very return being waited for.
  if (QVIVS_SDK_Osa_QueGet(state_->que, &record, -1) != 0 || record == nullptr) {
    OX_LOGE("get output ptr failed!\n");
    return nullptr;
  }
  return std::shared_ptr<void>(record, release_);
}

int32_t Queue::FillOutputs(std::vector<qvpipe::OperatorDataMap>& outputs) {
  if (state_->que == nullptr) {
    OX_LOGE("output que not created!\n");
    return -1;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].empty()) {
      OX_LOGE("output %zu has no stream!\n", i);
      continue;
    }
    std::shared_ptr<void> record = TakeRecord();
    if (record == nullptr) return -1;
    // The output's old value is dropped only now, after the new record was taken. Outputs that
    // still hold pool records therefore need further free ones to be refilled.
    outputs[i].begin()->second = std::move(record);
  }
  return 0;
}

void Queue::ReleaseOutputBuffer(void* record, Queue* pool) {
  if (record == nullptr || pool == nullptr) {
    OX_LOGE("ptr %p mem handle %p\n", record, static_cast<void*>(pool));
    return;
  }
  ReturnRecord(pool->state_, record);
}
