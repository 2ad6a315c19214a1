/*
 * Connects callbacks supplied by the host to the framework: frame release, log writing, task
 * timeouts, algorithm masking and asynchronous tasks. Where the framework needs its own function
 * in between, the host's callback is stored first and a wrapper is registered that later calls it
 * with the host's own context. Log and timeout callbacks live in process-wide registries with a
 * mutex each, the others in the QVAI object found through the interface table. Asynchronous tasks
 * run on a pool that is created on first use and ended by StopAsyncProcessTaskFunc.
 */
#include "qvai_callback.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "business_op/qvai_business_op.h"
#include "qvai_log.h"
#include "qvivs_sdk_utils_log.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvvis_pic_v2.h"
#include "threadpool/threadpool.h"

namespace qvai {
namespace {

// The host's log writer as the utility SDK's log reaches it.
struct LogBridge {
  // Guards the function and its user data as a pair, so a write never combines a new function with
  // old data.
  std::mutex mutex;
  qvpipe::LogWriteFunc func = nullptr;
  void* user_data = nullptr;
};

LogBridge& Bridge() {
  static LogBridge* bridge = new LogBridge;  // used by late log writes
  return *bridge;
}

// The monitor's task record reaches the host as the exported C record.
static_assert(sizeof(qvpipe::ThreadTimeoutInfo) == sizeof(qvivs_except_task_tag), "task record");
// ExceptionCbFunc reinterprets one record as the other, so equal size is not enough: the fields
// the host reads must also sit at the same offsets.
static_assert(offsetof(qvpipe::ThreadTimeoutInfo, task_name) ==
                  offsetof(qvivs_except_task_tag, task_name),
              "task name");
static_assert(offsetof(qvpipe::ThreadTimeoutInfo, consumeMs) ==
                  offsetof(qvivs_except_task_tag, consume_ms),
              "run time");

struct HostExceptCb {
  qvivs_except_cb_fn func = nullptr;
  void* context = nullptr;
};

struct ExceptRegistry {
  std::mutex mutex;
  // One entry per interface table; the table pointer serves only as a key.
  std::map<const qvai_interface_tag*, HostExceptCb> entries;
};

ExceptRegistry& ExceptionRegistry() {
  static ExceptRegistry* registry = new ExceptRegistry;  // the monitor may call late
  return *registry;
}

// The framework passes the QVAI object as user data, and this swaps the host's own pointer back
// in. The host's result is returned as it is.
int ReleaseDataWrapper(void* user, void** items, int count) {
  QVAI& object = *static_cast<QVAI*>(user);
  const qvai_release_items_cb host = object.release_frame_cb_block.release_data;
  if (host == nullptr) return 0;
  return host(object.release_frame_cb_block.user_data, items, count);
}

}  // namespace

// Keeps the host's block in the object and gives the business operator a second copy. With
// nnruntime set, that copy points to the wrappers and carries the object as user data; otherwise
// it is the host's block unchanged.
int RegReleaseFrameCallBack(qvai_interface_tag* table, const qvai_callback_block_tag* block) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return kNullTableResult;
  if (block == nullptr) {
    QVAI_LOG(ERROR) << "RegReleaseFrameCallBack: null block";
    return kNullTableResult;
  }
  // Stored before registration because the wrappers read the host's functions from here as soon as
  // they are called.
  object->release_frame_cb_block = *block;
  qvai_callback_block_tag handed = *block;
  if (object->nnruntime) {
    handed.release_frame = &ReleaseFrameWrapper;
    handed.user_data = object;
    // Data records share the block's user data: they go through the
    // framework too, uncounted.
    handed.release_data = block->release_data != nullptr ? &ReleaseDataWrapper : nullptr;
  }
  const qvpipe::Status status = object->business_op->RegReleaseCallBack(handed);
  if (!status.ok()) {
    QVAI_LOG(ERROR) << status.ToString();
    return StatusToInt(status);
  }
  return 0;
}

// Stands in for the host's frame release so that the pipe can count frames per camera. It returns
// 0 whatever the host's callback answers.
int ReleaseFrameWrapper(void* user, void** items, int count) {
  QVAI& object = *static_cast<QVAI*>(user);
  const qvai_release_items_cb host = object.release_frame_cb_block.release_frame;
  if (host != nullptr) host(object.release_frame_cb_block.user_data, items, count);
  if (items != nullptr && count > 0 && items[0] != nullptr && object.pipe != nullptr) {
    const auto* picture = static_cast<const qvvis_pic_v2_tag*>(items[0]);
    object.pipe->RecordCameraFrameCnt(picture->camera_id, 1);
  }
  return 0;
}

// Installs the host's log writer in two places, first in qvpipe and then in the utility SDK. A
// null function inside the record means unregister, while a null record is an error.
int RegisterLogWriteCb(qvai_interface_tag*, const qvpipe::LogWriteCallbackInfo* info) {
  if (info == nullptr) {
    QVAI_LOG(ERROR) << "invalid cbInfo";
    return -1;
  }
  if (info->func == nullptr) return qvpipe::UnregisterLogWriteCallback();
  if (qvpipe::RegisterLogWriteCallback(info) < 0) {
    QVAI_LOG(ERROR) << "Failed to register the external qvpipe log interface!";
    return -1;
  }
  int ret = 0;
  {
    LogBridge& bridge = Bridge();
    std::lock_guard<std::mutex> lock(bridge.mutex);
    // The pair is filled in before the SDK learns of the bridge, so its first write already finds
    // a writer.
    bridge.func = info->func;
    bridge.user_data = info->user_data;
    qvivs_sdk_utils_log_reg_s reg{};
    reg.write = &ExternalUtilsLogWrite;
    ret = QVIVS_SDK_Utils_LogRegister(&reg);
  }
  if (ret < 0) {
    QVAI_LOG(ERROR) << "Failed to register the external utils log interface!";
    return -1;
  }
  return ret;
}

// Forwards a log line of the utility SDK to the host. The host's function runs under the bridge's
// lock, so writes come one at a time and it must not log through the same SDK itself.
int ExternalUtilsLogWrite(int type, int, const char* format, va_list args) {
  LogBridge& bridge = Bridge();
  {
    std::lock_guard<std::mutex> lock(bridge.mutex);
    if (bridge.func != nullptr) return bridge.func(bridge.user_data, type, format, args);
  }
  QVAI_LOG(ERROR) << "param error!";
  return -1;
}

int RegisterExceptionCb(qvai_interface_tag* table, void* registration) {
  if (registration == nullptr) {
    QVAI_LOG(ERROR) << "invalid cbInfo";
    return -1;
  }
  const qvai_except_cb_tag* host =
      static_cast<const qvai_except_cb_reg_tag*>(registration)->pExceptCb;
  if (host == nullptr) {
    QVAI_LOG(ERROR) << "invalid cbInfo->pExceptCb";
    return -1;
  }
  qvpipe::ExceptCbInfo entry;
  std::memset(&entry, 0, sizeof(entry));
  entry.period_ms = host->period_ms;
  entry.timeout_ms = host->timeout_ms;
  {
    ExceptRegistry& registry = ExceptionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The first registration of a table stays in force: a second one only logs a warning and
    // leaves function and context alone. RemoveExceptionCb has to come first to replace them.
    auto found = registry.entries.find(table);
    if (found != registry.entries.end()) {
      QVAI_LOG(WARN) << "except func already register, func: " << (found->second.func != nullptr)
                     << " cbCtx: " << found->second.context;
    } else {
      registry.entries.emplace(table, HostExceptCb{host->func, host->context});
    }
  }
  // The monitor gets the shared dispatcher, not the host's function, since several tables can be
  // registered at once.
  entry.func = &ExceptionCbFunc;
  return qvpipe::RegisterExceptionCb(&entry);
}

// Passes a timeout to each registered host in turn and stops at the first nonzero result, which it
// returns. The lock is held meanwhile, so a host callback must not register or remove callbacks.
int32_t ExceptionCbFunc(void*, qvpipe::ThreadTimeoutInfo* info) {
  ExceptRegistry& registry = ExceptionRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto* task = reinterpret_cast<qvivs_except_task_tag*>(info);
  for (const auto& entry : registry.entries) {
    const HostExceptCb& cb = entry.second;
    const int32_t ret = cb.func != nullptr ? cb.func(cb.context, task) : 0;
    if (ret != 0) {
      QVAI_LOG(ERROR) << "exceptCb func failed, func: " << (cb.func != nullptr)
                      << " except cbCtx: " << cb.context;
      return ret;
    }
  }
  return 0;
}

// Waits for a dispatch in progress, so once this returns ExceptionCbFunc no longer calls the host
// for that table. An unknown table is ignored.
void RemoveExceptionCb(const qvai_interface_tag* table) {
  ExceptRegistry& registry = ExceptionRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.entries.erase(table);
}

int RegMaskAlgFuncCallBack(qvai_interface_tag* table, qvai_mask_alg_func_cb callback) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return -1;
  object->mask_alg_cb = callback;
  // The callback's context is the interface table, not the QVAI object.
  object->mask_alg_user = table;
  return 0;
}

int AsyncProcessTaskFunc(qvai_interface_tag* table, const qvai_async_task_func_info_tag* task) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return -1;
  const int ret = ObjectAsyncProcessTaskFunc(*object, task);
  if (ret != 0) QVAI_LOG(ERROR) << "ai->AsyncProcessTaskFunc failed!";
  return ret;
}

// Copies the task and queues it, so the caller may discard its record and name on return. The
// user_data pointer is copied but not what it points to, which must last until task and done
// function have run.
int ObjectAsyncProcessTaskFunc(QVAI& object, const qvai_async_task_func_info_tag* task) {
  std::lock_guard<std::mutex> lock(object.async_mutex);
  // After a stop the task is dropped and 0 is still returned, so 0 does not prove that it will
  // run.
  if (!object.async_enable) return 0;
  if (task == nullptr || task->task_func == nullptr) {
    QVAI_LOG(ERROR) << "qvai_async_task_func_info_t or  task_func is null pls check!!";
    return -1;
  }
  if (object.async_pool == nullptr) {
    // Held locally until Start succeeds: after a failure async_pool stays null and the next task
    // tries again.
    auto pool = std::make_unique<ThreadPool>(2);
    const qvpipe::Status started = pool->Start();
    if (!started.ok()) {
      QVAI_LOG(ERROR) << started.ToString();
      return -1;
    }
    object.async_pool = std::move(pool);
    QVAI_LOG(INFO) << "Create async_thread_pool success!";
  }
  auto mem = static_cast<qvivs_sdk_utils_mem_hdl>(object.mem_hndl);
  auto* copy = static_cast<qvai_async_task_func_info_tag*>(
      QVIVS_SDK_Utils_Mem_CallocCpu(mem, sizeof(qvai_async_task_func_info_tag)));
  const char* name = task->name != nullptr ? task->name : "No_Name_Func";
  // One more byte for the terminator: "abc" needs 4.
  const size_t size = std::strlen(name) + 1;
  char* name_copy = static_cast<char*>(QVIVS_SDK_Utils_Mem_CallocCpu(mem, size));
  // Either allocation can fail alone, so the one that succeeded is given back.
  if (copy == nullptr || name_copy == nullptr) {
    if (copy != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(mem, copy);
    if (name_copy != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(mem, name_copy);
    QVAI_LOG(ERROR) << "async task copy alloc failed!";
    return -1;
  }
  std::memcpy(name_copy, name, size);
  copy->name = name_copy;
  copy->task_func = task->task_func;
  copy->done_func = task->done_func;
  copy->user_data = task->user_data;
  // The queued function shares ownership, and the last copy frees the memory. The name is freed
  // first because it is reached through the record.
  std::shared_ptr<qvai_async_task_func_info_tag> held(
      copy, [mem](qvai_async_task_func_info_tag* record) {
        QVAI_LOG(INFO) << "qvai_async_task_func_info_t RELEASE";
        QVIVS_SDK_Utils_Mem_FreeCpu(mem, const_cast<char*>(record->name));
        QVIVS_SDK_Utils_Mem_FreeCpu(mem, record);
      });
  object.async_pool->Schedule([held](std::string& task_name) {
    QVAI_LOG(INFO) << "task_name : " << held->name << " start!";
    task_name = held->name;
    held->task_func(held->user_data);
    // The done function is optional and runs on the same pool thread, right after the task.
    if (held->done_func != nullptr) held->done_func(held->user_data, held->name);
  });
  return 0;
}

// The flag is cleared under the lock that submission takes, so no later task can create a new
// pool. A second call finds no pool and does nothing more.
int StopAsyncProcessTaskFunc(QVAI& object) {
  std::unique_ptr<ThreadPool> pool;
  {
    std::lock_guard<std::mutex> lock(object.async_mutex);
    object.async_enable = false;
    pool = std::move(object.async_pool);
    // Destroyed under the lock: a task submitted meanwhile sees the flag.
    pool.reset();
  }
  QVAI_LOG(INFO) << "Stop AsyncProcessTaskFunc success!";
  return 0;
}

}  // namespace qvai
