// The handle's remaining entries: the host's callback registrations, the
// debug command, the version query and the destruction of the handle.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "handle_registry.h"
#include "log/qvpipe_log.h"
#include "qvai_api.h"
#include "qvivs_sdk_osa_que.h"
#include "text_adapter.h"
#include "vds_log.h"
#include "vds_version.h"

namespace text_adapter {

namespace {

constexpr char kLogFileWrite[] = "logfile_write";

void LogSolutionVersion() {
  qvivs_vds_version_tag version;
  std::memset(&version, 0, sizeof(version));
  QVIVS_VDS_GetVersion(&version);
}

// Refuses while the host holds results; otherwise hands no result to the
// host any more and gives back those still queued, so that a detach waiting
// for them can finish. Entry held by the caller.
int BeginDestroying(TextAdapter* adapter) {
  const int held = MarkDestroying(adapter);
  if (held < 0) {
    LogBeingDestroyed(adapter);
    return QVIVS_VDS_ERR_DESTROYING;
  }
  if (held > 0) {
    VDS_LOG(ERROR) << "please get all result first, last count:" << held;
    return -1;
  }
  TakeBackQueuedResults(adapter);
  return 0;
}

// Stops the pump (it takes no further result) and gives back what it
// queued meanwhile. The pump cannot be waiting for a free slot: none is
// held and the queued ones came back.
void StopResults(TextAdapter* adapter) {
  {
    std::lock_guard<std::mutex> lock(adapter->result_mutex);
    adapter->pump_stopped = true;
  }
  TakeBackQueuedResults(adapter);
}

// Undoes BeginDestroying and StopResults for a handle that stays.
void ResumeResults(TextAdapter* adapter) {
  {
    std::lock_guard<std::mutex> lock(adapter->result_mutex);
    adapter->pump_stopped = false;
  }
  adapter->delivery_stopped = false;
}

// Every picture the adapter still tracks goes back to the host; then the
// wait for the picture slots, bounded so a lost slot cannot hold the host
// for ever. False (logged with the slots still out) when the limit passed.
bool RecoverPictures(TextAdapter* adapter) {
  std::vector<int32_t> cameras;
  {
    std::lock_guard<std::mutex> lock(adapter->image_mutex);
    for (const auto& camera : adapter->released_images) cameras.push_back(camera.first);
  }
  for (int32_t camera : cameras) ReleaseFrameRes(adapter, camera);
  if (adapter->image_que == nullptr) return true;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(adapter->recovery_wait_ms);
  while (QVIVS_SDK_Osa_QueGetCount(adapter->image_que) < adapter->que_length) {
    if (std::chrono::steady_clock::now() >= deadline) {
      VDS_LOG(ERROR) << "image resource recovery timed out, slots out:"
                     << adapter->que_length - QVIVS_SDK_Osa_QueGetCount(adapter->image_que);
      return false;
    }
    VDS_LOG(INFO) << "Waiting for image resource recovery.";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

int QVIVS_VDS_TEXT_RegProcessDoneCallBack(qvivs_vds_text_handle_tag* block,
                                          const qvivs_vds_process_done_reg_tag* reg) {
  TextAdapter* adapter = AdapterOfBlock(block);
  if (adapter == nullptr || reg == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  std::lock_guard<std::mutex> lock(adapter->result_mutex);  // the pump calls it under this
  adapter->process_done_cb = reg->callback;
  adapter->process_done_user = reg->user_data;
  return 0;
}

int QVIVS_VDS_TEXT_RegReleaseImageCallBack(qvivs_vds_text_handle_tag* block,
                                           const qvivs_vds_release_image_reg_tag* reg) {
  TextAdapter* adapter = AdapterOfBlock(block);
  if (adapter == nullptr || reg == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  std::lock_guard<std::mutex> lock(adapter->image_mutex);  // read under this
  adapter->release_image_cb = reg->callback;
  adapter->release_image_user = reg->user_data;
  return 0;
}

int QVISV_VDS_TEXT_RegisterLogWriteCb(void* block_word1,
                                      const alg_basefunc_log_write_cb_s* registration) {
  VDS_LOG(INFO) << "RegisterLogWriteCb called.";
  TextAdapter* adapter = AdapterOfWord1(block_word1);
  if (adapter == nullptr || registration == nullptr || registration->write == nullptr ||
      adapter->qvai_handle == nullptr || adapter->qvai_handle->RegisterLogWriteCb == nullptr) {
    VDS_LOG(ERROR) << "param error.";
    return -1;
  }
  AlgBaseFunc_RegisterLogWriteCb(registration);
  const qvpipe::LogWriteCallbackInfo info{registration->write, registration->context};
  qvai_interface_tag* table = adapter->qvai_handle;
  return table->RegisterLogWriteCb(table, &info);
}

int QVIVS_VDS_TEXT_RegisterExceptionCb(void* block_word1, void* registration, void*) {
  TextAdapter* adapter = AdapterOfWord1(block_word1);
  if (adapter == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  qvai_interface_tag* table = adapter->qvai_handle;
  if (table != nullptr && table->RegisterExceptionCb != nullptr) {
    table->RegisterExceptionCb(table, registration);  // its result is not the host's
  }
  return 0;
}

int QVIVS_VDS_TEXT_Debug(void* block_word1, int argc, char** argv) {
  TextAdapter* adapter = AdapterOfWord1(block_word1);
  if (adapter == nullptr || (argc > 0 && argv == nullptr)) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  if (argc <= 0) {
    LogSolutionVersion();
    return 0;
  }
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) {
      VDS_LOG(ERROR) << "invalid parameter(null pointer).";
      return -1;
    }
  }
  if (std::strncmp(argv[0], kLogFileWrite, sizeof(kLogFileWrite) - 1) == 0) {
    VDS_LOG(INFO) << "Debug cmd:";
    for (int i = 0; i < argc; ++i) VDS_LOG(INFO) << argv[i];
    LogSolutionVersion();
    return 0;
  }
  qvai_interface_tag* table = adapter->qvai_handle;
  int ret = table != nullptr && table->Debug != nullptr ? table->Debug(table, argc, argv) : -1;
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  LogSolutionVersion();
  return 0;
}

int QVIVS_VDS_TEXT_GetVersion(void* block_word1, qvivs_vds_text_version_tag* version) {
  TextAdapter* adapter = AdapterOfWord1(block_word1);
  if (adapter == nullptr || version == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  version->version = QVIVS_VDS_TEXT_VERSION;
  version->op_version = GetTextOpVersionText();
  version->lib_version = GetLibVersionText();
  return 0;
}

int QVIVS_VDS_TEXT_DestoryHandle(void* block_word1) {
  if (block_word1 == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  qvivs_vds_text_handle_tag* block = BlockOfWord1(block_word1);
  TextAdapter* adapter = nullptr;
  {
    EntryHold hold(block);
    if (hold.adapter() == nullptr) return hold.refusal();
    adapter = hold.adapter();
    VDS_LOG(WARN) << "destory text handle start.";
    // Refuse before anything is taken apart: a refused handle keeps working.
    const int ret = BeginDestroying(adapter);
    if (ret != 0) return ret;
  }
  // From here no new call enters the block; running ones are waited for.
  // Their own waits end first (see kEntryWaitMs): a detach among them had
  // its queued results given back above.
  switch (CloseHandleBlock(block, std::chrono::milliseconds(kEntryWaitMs), &adapter)) {
    case CloseResult::kNotLive:
      return -1;
    case CloseResult::kBeingClosed:
      return QVIVS_VDS_ERR_DESTROYING;
    case CloseResult::kEntriesRunning:
      ResumeResults(adapter);
      return QVIVS_VDS_ERR_BUSY;
    case CloseResult::kClosing:
      break;
  }
  StopResults(adapter);
  if (adapter->qvai_handle != nullptr) {
    int ret = Qvai().Destroy(adapter->qvai_handle);
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      ResumeResults(adapter);
      ReopenHandleBlock(block);
      return ret;
    }
    adapter->qvai_handle = nullptr;
  }
  // The framework is gone and has released every frame.
  const bool recovered = RecoverPictures(adapter);
  int ret = TeardownTextAdapter(adapter);
  VDS_LOG(WARN) << "destory text handle end.";
  // The handle is gone either way: a failed step must not read as a refusal.
  if (ret != 0 || !recovered) {
    VDS_LOG(ERROR) << "destory text handle teardown failed, ret:" << ret;
    return QVIVS_VDS_ERR_TEARDOWN;
  }
  return 0;
}

void FillHandleEntries(qvivs_vds_text_handle_tag* block) {
  block->DestoryHandle = &QVIVS_VDS_TEXT_DestoryHandle;
  block->Debug = &HeldEntry<&QVIVS_VDS_TEXT_Debug>::Call;
  block->RegisterExceptionCb = &HeldEntry<&QVIVS_VDS_TEXT_RegisterExceptionCb>::Call;
  block->GetVersion = &HeldEntry<&QVIVS_VDS_TEXT_GetVersion>::Call;
  block->RegisterLogWriteCb = &HeldEntry<&QVISV_VDS_TEXT_RegisterLogWriteCb>::Call;
  block->RegProcessDoneCallBack = &HeldEntry<&QVIVS_VDS_TEXT_RegProcessDoneCallBack>::Call;
  block->RegReleaseImageCallBack = &HeldEntry<&QVIVS_VDS_TEXT_RegReleaseImageCallBack>::Call;
}

}  // namespace text_adapter
