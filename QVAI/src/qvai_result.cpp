#include "qvai_result.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "packet/operator_io.h"
#include "qvai_debug.h"
#include "qvai_log.h"
#include "qvivs_sdk_osa.h"
#include "threadpool/threadpool_monitor.h"

namespace qvai {
namespace {

constexpr int kResultSemMaxCount = 1024;

const char* const kResultKindWords[] = {"qvai_result", "detect_result", "custom_result"};

// Per kind, for the whole process: the empty-queue record is written on the
// 1st, 1001st, ... call.
std::atomic<uint32_t> g_empty_result_calls[3];

// The first output of the packet's own entries whose name holds `word`.
void* FindResultRecord(const qvpipe::Packet& packet, const char* word) {
  qvpipe::OperatorIO& io = packet.Get<qvpipe::OperatorIO>();
  std::lock_guard<std::mutex> lock(io.mutex);
  const qvpipe::OutputIndexSet& indices = packet.output_indices();
  for (size_t i = 0; i < io.entries.size(); ++i) {
    if (io.entries[i].first.find(word) == std::string::npos) continue;
    if (indices.count(static_cast<int32_t>(i)) == 0) continue;
    return io.entries[i].second.get();
  }
  return nullptr;
}

bool HoldsAnyResultRecord(const qvpipe::Packet& packet) {
  for (const char* word : kResultKindWords) {
    if (FindResultRecord(packet, word) != nullptr) return true;
  }
  return false;
}

// The packet's own outputs, by name, comma separated.
std::string OutputNames(const qvpipe::Packet& packet) {
  qvpipe::OperatorIO& io = packet.Get<qvpipe::OperatorIO>();
  std::lock_guard<std::mutex> lock(io.mutex);
  std::string names;
  for (int32_t index : packet.output_indices()) {
    if (index < 0 || static_cast<size_t>(index) >= io.entries.size()) continue;
    if (!names.empty()) names += ",";
    names += io.entries[static_cast<size_t>(index)].first;
  }
  return names;
}

std::atomic<ResultSemCreateFn> g_sem_create{nullptr};

qvpipe::Status CreateResultSem(qvivs_sdk_osa_sem_hdl* sem, const char* name) {
  qvivs_sdk_osa_sem_create_prm_s prm{};
  prm.debug = 1;
  prm.maxCount = kResultSemMaxCount;
  prm.initCount = 0;
  std::snprintf(prm.name, sizeof(prm.name), "%s", name);
  const ResultSemCreateFn create = g_sem_create.load();
  const int ret = create != nullptr ? create(sem, &prm) : QVIVS_SDK_Osa_SemCreate(sem, &prm);
  if (ret != 0) *sem = nullptr;
  return qvpipe::RetStatus(ret, std::string(name) + " create failed");
}

// Takes one announced result, if any.
bool TakePending(ProcessDoneControl& control) {
  int64_t pending = control.pending.load();
  while (pending > 0) {
    if (control.pending.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

void AnnounceResult(QVAI& object) {
  qvai_process_data_cb callback = nullptr;
  void* user_data = nullptr;
  {
    std::lock_guard<std::mutex> lock(object.data_cb_mutex);
    callback = object.data_cb_block.process_data;
    user_data = object.data_cb_block.user_data;
  }
  if (callback == nullptr) return;
  object.callback_to_app.fetch_add(1);
  callback(user_data, 1);
}

// The semaphore drops posts beyond its maximum: every wake-up announces all
// the results counted so far, so none is announced twice or lost.
void* ProcessDoneThreadTask(void* arg) {
  QVAI& object = *static_cast<QVAI*>(arg);
  ProcessDoneControl& control = object.processdone_cc_;
  for (;;) {
    if (QVIVS_SDK_Osa_SemPend(control.sem, -1) != 0) {
      QVAI_LOG(ERROR) << "ProcessData SemPend failed!";
      continue;
    }
    if (control.stop.load()) {
      // The handle was written before the thread could start.
      QVIVS_SDK_Osa_ThrExit(control.thr_handle, nullptr);
      return nullptr;
    }
    while (TakePending(control)) AnnounceResult(object);
  }
}

}  // namespace

void ResultCallback(std::shared_ptr<void> user, const qvpipe::Packet& packet) {
  // Keeps the object alive for the whole call.
  const std::shared_ptr<QVAI> object = std::static_pointer_cast<QVAI>(std::move(user));
  if (object == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(object->result_que_mutex);
    if (!object->result_intake) {
      object->result_from_pipe_skip.fetch_add(1);
      QVAI_LOG(WARN) << "AI handle has been destroy,pop ai result~";
      return;
    }
    object->result_que.push_back(packet);
    object->result_from_pipe.fetch_add(1);
  }
  std::unique_lock<std::mutex> lock(object->sync_get_mutex);
  if (object->sync_get) {
    if (object->sync_mode == 0 && QVIVS_SDK_Osa_SemPost(object->policy_sem) != 0) {
      QVAI_LOG(ERROR) << "ResultCallback SemPost failed!";
    }
    return;
  }
  lock.unlock();
  // In sync mode no thread announces results.
  if (object->sync_mode != 0) return;
  ProcessDoneControl& control = object->processdone_cc_;
  // The thread announces every pending result before it waits again: only
  // the first of a run needs to wake it, later ones ride on that wake-up.
  if (control.pending.fetch_add(1) != 0) return;
  if (QVIVS_SDK_Osa_SemPost(control.sem) != 0) {
    QVAI_LOG(ERROR) << "processdone_test ResultCallback SemPost failed!";
  }
}

namespace {

// The retrieved results that alg_out prints, collected only while it is on.
class AlgOutPrints {
 public:
  explicit AlgOutPrints(QVAI& object) : object_(object), active_(object.alg_out_debug.active()) {}
  ~AlgOutPrints() {
    for (const qvpipe::Packet& packet : packets_) UpdateAlgOutDebug(object_, packet);
  }
  AlgOutPrints(const AlgOutPrints&) = delete;
  AlgOutPrints& operator=(const AlgOutPrints&) = delete;
  void Add(const qvpipe::Packet& packet) {
    if (active_) packets_.push_back(packet);
  }

 private:
  QVAI& object_;
  const bool active_;
  std::vector<qvpipe::Packet> packets_;
};

}  // namespace

int GetResult(QVAI& object, ResultKind kind, unsigned int* count, void** results, int* all_taken) {
  const int kind_index = static_cast<int>(kind);
  const char* word = kResultKindWords[kind_index];
  QVAI_LOG(INFO) << "ENTER GetResult";
  // Packets whose record was handed out already, and packets no retrieval
  // could ever take: dropped after the locks, since a drop may call back
  // into the host.
  std::vector<qvpipe::Packet> dropped;
  // Printed after the queue's lock is released.
  AlgOutPrints prints(object);
  std::lock_guard<std::mutex> lock(object.result_que_mutex);
  const size_t queued = object.result_que.size();
  const size_t wanted = *count == 0 ? queued : *count;
  size_t delivered = 0;
  while (delivered < wanted && !object.result_que.empty()) {
    qvpipe::Packet& front = object.result_que.front();
    void* record = FindResultRecord(front, word);
    if (record == nullptr) {
      // Handing out null would make the host touch it, and waiting at the
      // front for another kind's retrieval would hold every later result
      // for ever (a host may take one kind only): the packet goes back with
      // its records, and so its pictures.
      if (HoldsAnyResultRecord(front)) {
        QVAI_LOG(ERROR) << (std::string("Can't get result of ") + word +
                            ", result dropped, graph output:")
                        << OutputNames(front);
      } else {
        QVAI_LOG(ERROR) << "result without a result record dropped, graph output:"
                        << OutputNames(front);
      }
      dropped.push_back(std::move(front));
      object.result_que.pop_front();
      continue;
    }
    results[delivered++] = record;
    prints.Add(front);
    {
      std::lock_guard<std::mutex> map_lock(object.result_map_mutex);
      object.result_to_app.fetch_add(1);
      if (object.spare_result_nodes.empty()) {
        auto inserted = object.result_packet_map.try_emplace(record, std::move(front));
        if (!inserted.second) dropped.push_back(std::move(front));
      } else {
        QVAI::ResultNode node = std::move(object.spare_result_nodes.back());
        object.spare_result_nodes.pop_back();
        node.key() = record;
        node.mapped() = std::move(front);
        auto inserted = object.result_packet_map.insert(std::move(node));
        if (!inserted.inserted) {
          dropped.push_back(std::move(inserted.node.mapped()));
          object.spare_result_nodes.push_back(std::move(inserted.node));
        }
      }
    }
    object.result_que.pop_front();
  }
  const int taken_all = object.result_que.empty() ? 1 : 0;
  *count = static_cast<unsigned int>(delivered);
  *all_taken = taken_all;
  if (delivered == 0) {
    if (queued == 0 && g_empty_result_calls[kind_index].fetch_add(1) % 1000 == 0) {
      QVAI_LOG(INFO) << "can not get result,result num is 0";
    }
    return -1;
  }
  return 0;
}

namespace {

int GetResultEntry(qvai_interface_tag* table, ResultKind kind, unsigned int* count, void** results,
                   int* all_taken) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return kNullTableResult;
  if (count == nullptr || results == nullptr || all_taken == nullptr) {
    QVAI_LOG(ERROR) << "GetResult: null count, results or all_taken";
    return kNullTableResult;
  }
  return GetResult(*object, kind, count, results, all_taken);
}

}  // namespace

int GetQvaiResult(qvai_interface_tag* table, unsigned int* count, void** results, int* all_taken) {
  return GetResultEntry(table, ResultKind::kQvai, count, results, all_taken);
}

int GetDetectResult(qvai_interface_tag* table, unsigned int* count, void** results,
                    int* all_taken) {
  return GetResultEntry(table, ResultKind::kDetect, count, results, all_taken);
}

int GetCustomResult(qvai_interface_tag* table, unsigned int* count, void** results,
                    int* all_taken) {
  return GetResultEntry(table, ResultKind::kCustom, count, results, all_taken);
}

int ReleaseResult(qvai_interface_tag* table, int count, void** results) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return kNullTableResult;
  QVAI_LOG(TRACE) << "ENTER ReleaseResult";
  if (count <= 0) return 0;
  if (results == nullptr) {
    QVAI_LOG(ERROR) << "ReleaseResult: null results";
    return kNullTableResult;
  }
  // Dropping a packet may run the host's release callbacks, which may come
  // back here: the packets go after the map's lock is left, a chunk at a
  // time, and their emptied nodes are kept for the next hand-outs.
  constexpr int kChunk = 16;
  QVAI::ResultNode released[kChunk];
  int invalid = 0;
  for (int next = 0; next < count;) {
    int held = 0;
    {
      std::lock_guard<std::mutex> lock(object->result_map_mutex);
      for (; next < count && held < kChunk; ++next) {
        auto found = object->result_packet_map.find(results[next]);
        if (found == object->result_packet_map.end()) {
          ++invalid;
          object->result_release_invalid.fetch_add(1);
          QVAI_LOG(ERROR) << " invalid result: " << results[next];
          continue;
        }
        released[held++] = object->result_packet_map.extract(found);
        object->release_from_app.fetch_add(1);
      }
    }
    if (held == 0) continue;
    for (int i = 0; i < held; ++i) released[i].mapped() = qvpipe::Packet();
    std::lock_guard<std::mutex> lock(object->result_map_mutex);
    for (int i = 0; i < held; ++i) {
      if (object->spare_result_nodes.size() < QVAI::kSpareResultNodes) {
        object->spare_result_nodes.push_back(std::move(released[i]));
      } else {
        released[i] = QVAI::ResultNode();
      }
    }
  }
  return invalid == 0 ? 0 : -1;
}

int RegProcessDataCallBack(qvai_interface_tag* table, const qvai_callback_block_tag* block) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return kNullTableResult;
  if (block == nullptr) {
    QVAI_LOG(ERROR) << "RegProcessDataCallBack: null block";
    return kNullTableResult;
  }
  std::lock_guard<std::mutex> lock(object->data_cb_mutex);
  object->data_cb_block = *block;
  return 0;
}

qvpipe::Status ClearQvaiResultQue(QVAI& object, int32_t camera_id) {
  // Dropped after the lock: a drop may call back into the host.
  std::deque<qvpipe::Packet> dropped;
  std::lock_guard<std::mutex> lock(object.result_que_mutex);
  if (camera_id == -1) {
    dropped.swap(object.result_que);
    QVAI_LOG(INFO) << "clear " << dropped.size() << " alg result in QVAI success!";
  } else {
    std::deque<qvpipe::Packet> kept;
    for (qvpipe::Packet& packet : object.result_que) {
      (packet.camera_id() == camera_id ? dropped : kept).push_back(std::move(packet));
    }
    object.result_que.swap(kept);
  }
  return qvpipe::OkStatus();
}

qvpipe::Status CloseResultIntake(QVAI& object) {
  std::deque<qvpipe::Packet> dropped;  // after the locks: a drop may call the host
  std::lock_guard<std::mutex> lock(object.result_que_mutex);
  std::lock_guard<std::mutex> map_lock(object.result_map_mutex);
  if (!object.result_packet_map.empty()) {
    return qvpipe::Status(
        qvpipe::StatusCode::kUnavailable,
        "results not released: " + std::to_string(object.result_packet_map.size()));
  }
  object.result_intake = false;
  dropped.swap(object.result_que);
  QVAI_LOG(INFO) << "clear " << dropped.size() << " alg result in QVAI success!";
  return qvpipe::OkStatus();
}

void SetResultSemCreateForTest(ResultSemCreateFn fn) { g_sem_create.store(fn); }

qvpipe::Status InitProcessPolicySem(QVAI& object) {
  qvpipe::Status status = CreateResultSem(&object.policy_sem, "PolicySem");
  if (!status.ok()) {
    QVAI_LOG(ERROR) << "Porcess Policy SemCreate failed!";
    return qvpipe::Status(qvpipe::StatusCode::kInternal, "Porcess Policy SemCreate failed!");
  }
  return status;
}

qvpipe::Status DeInitProcessPolicySem(QVAI& object) {
  if (object.policy_sem == nullptr) return qvpipe::OkStatus();
  const int ret = QVIVS_SDK_Osa_SemDelete(object.policy_sem);
  if (ret != 0) {
    QVAI_LOG(ERROR) << " Delete Monitor Sem failed: " << ret;
    return qvpipe::Status(qvpipe::StatusCode::kInternal,
                          " Delete Monitor Sem failed: " + std::to_string(ret));
  }
  object.policy_sem = nullptr;
  return qvpipe::OkStatus();
}

qvpipe::Status CreateProcessDoneThread(QVAI& object) {
  ProcessDoneControl& control = object.processdone_cc_;
  control.stop.store(false);
  control.pending.store(0);
  if (!CreateResultSem(&control.sem, "processdone_sem").ok()) {
    QVAI_LOG(ERROR) << "SemCreate failed!";
    return qvpipe::Status(qvpipe::StatusCode::kInternal, "SemCreate failed!");
  }
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = &ProcessDoneThreadTask;
  prm.priority = threadpool_monitor::MiddleRoundRobinPriority();
  prm.stackSize = 0;
  prm.arg = &object;
  prm.schedType = QVIVS_SDK_THR_SCHED_RR;
  std::snprintf(prm.name, sizeof(prm.name), "processdone_thread");
  const int ret = QVIVS_SDK_Osa_ThrCreate(&control.thr_handle, &prm);
  if (ret != 0) {
    // A refused start leaves no thread behind; the semaphore goes too.
    QVAI_LOG(ERROR) << "ThrCreate failed!";
    control.thr_handle = nullptr;
    QVIVS_SDK_Osa_SemDelete(control.sem);
    control.sem = nullptr;
    return qvpipe::Status(qvpipe::StatusCode::kInternal,
                          "ThrCreate failed! ret: " + std::to_string(ret));
  }
  return qvpipe::OkStatus();
}

qvpipe::Status DestroyProcessDoneThread(QVAI& object) {
  ProcessDoneControl& control = object.processdone_cc_;
  control.stop.store(true);
  if (control.sem != nullptr) QVIVS_SDK_Osa_SemPost(control.sem);
  if (control.thr_handle == nullptr) {
    QVAI_LOG(WARN) << "processdone_cc_.thr_handle is null!";
  } else {
    // The thread leaves at its next wake-up (a host callback it is in
    // finishes first); joining waits for exactly that.
    const int ret = QVIVS_SDK_Osa_ThrDelete(control.thr_handle, 0);
    if (ret != 0) return qvpipe::RetStatus(ret, "Delete ProcessDone thread failed");
    control.thr_handle = nullptr;
  }
  if (control.sem != nullptr) {
    const int ret = QVIVS_SDK_Osa_SemDelete(control.sem);
    if (ret != 0) return qvpipe::RetStatus(ret, "Delete ProcessDone thread Sem failed");
    control.sem = nullptr;
  }
  QVAI_LOG(INFO) << "ProcessDone thread delete ok!";
  return qvpipe::OkStatus();
}

}  // namespace qvai
