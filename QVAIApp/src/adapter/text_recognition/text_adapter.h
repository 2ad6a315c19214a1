// The object behind every handle: the framework handle, the application
// configuration, the queues and slots of pictures and results, and the
// handle block the host calls through.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log_throttle.h"
#include "qvai.h"
#include "qvai_control.h"
#include "qvivs_sdk_osa_que.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvivs_vds.h"

namespace text_adapter {

constexpr int kDefaultQueLength = 64;
constexpr int kDefaultAlertNum = 50;
// The limit of each wait inside a handle's calls, one per wait. Where a
// destroy wraps other calls, the waits end in this order: a call running
// on the block when the destroy began (a detach waiting for its camera's
// results, a picture call waiting for a slot or, in schedule mode 1, for
// its results) ends first, since the destroy gives back the results still
// queued and its own wait for running calls (kEntryWaitMs) is at least each
// of theirs (asserted below); then the framework's teardown waits for its
// entries (its own limit), then the destroy for the picture slots
// (kRecoveryWaitMs).
// A picture call: a free picture slot, and the schedule-mode-1 turn.
constexpr int32_t kPictureWaitMs = 5000;
// A schedule-mode-1 call: each of its results.
constexpr int32_t kResultWaitMs = 30000;
// A camera detach: the host's release of that camera's results.
constexpr int32_t kDetachWaitMs = QVIVS_VDS_DETACH_WAIT_MS;
// A destroy: the calls still running on the block.
constexpr int32_t kEntryWaitMs = 30000;
// A destroy: the picture slots coming back.
constexpr int32_t kRecoveryWaitMs = 30000;
static_assert(kEntryWaitMs >= kPictureWaitMs && kEntryWaitMs >= kResultWaitMs &&
                  kEntryWaitMs >= kDetachWaitMs,
              "a destroy outwaits each call it waits for");

// One text function of the configuration.
struct TextFuncCfg {
  int32_t enable_sp = 0;
  std::vector<std::string> op_list;
  std::vector<std::string> multi_op_list;
  // Their op_type pointers point into the two lists above, which therefore
  // never change once the record is stored.
  std::vector<qvai_extract_frame_param_tag> extract_params;
  std::set<int32_t> cameras;  // cameras that received the extract params (extract_mutex)
};

// A picture that results refer to, per camera and picture index.
struct ReleaseImgInfo {
  int32_t cnt = 0;  // delivered text records (of the rule function) not yet released
  int32_t relatedIndex = 0;
  int32_t release_image_flag = 0;  // 1 once the framework released the picture
  int32_t related_cnt = 0;         // text records of the camera's latest result
  qvvis_pic_v2_tag* picture = nullptr;
};

// The host's release-image callback: its user data, the pictures, their count.
using HostReleaseImageCb = int (*)(void* user_data, qvvis_pic_v2_tag** pictures, int count);

// What is out of a camera: pictures a picture call took (counted from its
// detach check on) and the framework has not released, whose results are
// still to come, and result slots given to the camera and not yet back.
struct CameraOut {
  int32_t pictures = 0;
  int32_t results = 0;
};

// The text-function update record (128 bytes, zero-filled).
struct TextFuncUpdate {
  uint32_t reserved0[2];
  uint64_t func_type;
  int32_t camera_id;
  int32_t disable;  // logged only
  uint8_t reserved1[104];
};
static_assert(sizeof(TextFuncUpdate) == 128, "update record");

class TextAdapter {
 public:
  TextAdapter() = default;
  TextAdapter(const TextAdapter&) = delete;
  TextAdapter& operator=(const TextAdapter&) = delete;

  qvivs_sdk_utils_mem_hdl mem_handle = nullptr;
  qvivs_sdk_osa_que_hdl idle_que = nullptr;
  qvivs_sdk_osa_que_hdl done_que = nullptr;
  qvivs_sdk_osa_que_hdl image_que = nullptr;
  qvvis_pic_v2_tag* picture_slots = nullptr;          // que_length records
  qvivs_vds_text_result_tag* result_slots = nullptr;  // que_length records
  qvai_interface_tag* qvai_handle = nullptr;
  qvivs_vds_text_handle_tag* handle_block = nullptr;
  int32_t rel_coordinate = 0;
  int32_t chip_id = 0;
  int32_t max_camera_count = 1;
  int32_t enable_sp = 0;
  int32_t que_length = kDefaultQueLength;
  int32_t alert_num = kDefaultAlertNum;
  int32_t schedule_mode = 0;
  int32_t picture_wait_ms = kPictureWaitMs;
  int32_t result_wait_ms = kResultWaitMs;
  int32_t recovery_wait_ms = kRecoveryWaitMs;
  // Read under the out mutex, at each wake of the detach's wait.
  int32_t detach_wait_ms = kDetachWaitMs;
  // Lines a busy host can trigger on every call: the empty-picture-queue
  // warning, the refusals while the handle is being destroyed (of every
  // entry), and those of a camera being detached.
  LogThrottle empty_que_warning;
  LogThrottle destroying_refusal;
  LogThrottle detaching_refusal;
  // One schedule-mode-1 call at a time: each collects the next done results
  // as its own. A flag under a plain mutex, not a timed mutex: the timed
  // lock's clock-based wait is invisible to the thread checker.
  std::mutex collect_mutex;
  std::condition_variable collect_cv;
  bool collect_busy = false;
  std::string plat_cfg;
  std::map<uint64_t, TextFuncCfg> text_funcs;
  std::map<int32_t, std::vector<uint64_t>> camera_funcs;
  // Cameras whose detach is running (func_mutex): still attached until it
  // commits, but no picture or function of theirs is taken meanwhile.
  std::set<int32_t> detaching_cameras;
  std::mutex image_mutex;
  std::mutex func_mutex;
  // The functions' extract records and the cameras they were sent for;
  // held while they are sent (never taken by a framework callback).
  std::mutex extract_mutex;
  std::mutex result_mutex;
  std::map<std::string, std::string> post_op_cfg;
  std::map<int32_t, int32_t> rule_funcs;  // camera -> function type of its rule
  std::map<int32_t, std::map<int32_t, ReleaseImgInfo>> released_images;
  HostReleaseImageCb release_image_cb = nullptr;
  void* release_image_user = nullptr;
  // One mark per picture slot: set once the framework wrapped the slot
  // into a graph input, so a failed hand-over knows which ones it still owns.
  std::unique_ptr<std::atomic<uint8_t>[]> slot_wrapped;

  // The host's process-done callback and its user data.
  int (*process_done_cb)(void* user_data) = nullptr;
  void* process_done_user = nullptr;
  // Where each result slot is (SlotState), so only slots the host holds
  // can be released. Slot camera ids change under this mutex too.
  std::mutex slot_state_mutex;
  std::unique_ptr<uint8_t[]> slot_states;
  // What a camera detach waits for, per camera (`out_mutex`, taken last and
  // never held while anything else is taken: frame releases come under the
  // graph's own locks); `out_changed` tells a waiting detach it fell.
  std::mutex out_mutex;
  std::condition_variable out_changed;
  std::map<int32_t, CameraOut> camera_out;
  // Set (result mutex) once destruction passed its checks: the pump takes
  // no further result from the framework.
  bool pump_stopped = false;
  // Set (slot state mutex) while a destruction runs that found no result
  // with the host: no result is handed to the host any more, and the pump
  // gives new ones straight back.
  std::atomic<bool> delivery_stopped{false};

  // Post-process registrations per camera.
  std::mutex post_proc_mutex;
  std::map<int32_t, struct PostProcReg*> post_proc_regs;

  // What the teardown gives back.
  bool library_held = false;
  bool platform_held = false;
  int32_t slots_made = 0;  // result slots whose alert storage was made
};

// A camera's post-process registration (from the adapter's memory handle).
struct PostProcReg {
  qvivs_vds_post_proc_reg_tag* host;       // copy of the host's record
  qvivs_vds_post_proc_result_tag* result;  // reused for every call
};

enum SlotState : uint8_t { kSlotIdle = 0, kSlotQueued = 1, kSlotHeld = 2 };

// Reads the application configuration file into the adapter. 0 or -1.
int ParseTextAdaptCfg(TextAdapter* adapter, const std::string& path);
// Asks the framework for a handle over the graph file and registers the
// adapter's callbacks. 0 or the framework's code.
int CreateQVAIHandle(TextAdapter* adapter, const char* cfg_path);
int CreateTextMemHandle(TextAdapter* adapter);
// Creates the three queues and fills them with slots. 0, -1 or the SDK's code.
int CreateTextQue(TextAdapter* adapter);
int DestoryTextQue(TextAdapter* adapter);
// Activates the operators of `ops` for the camera (0x10007). 0 or the
// framework's code.
int CreateAlg(TextAdapter* adapter, const std::map<std::string, int32_t>& ops, int32_t camera_id);
// Gives back everything the adapter holds (framework handle, queues,
// slots, block, memory handle, platform reference) and frees it. Null is
// ignored. Host thread; no framework callback may run any more. The memory
// handle's delete code, else the platform release's code.
int TeardownTextAdapter(TextAdapter* adapter);
// Activates the operators that handle `cmd` and that the camera's function
// uses, naming them in the command record. 0, -1 (nobody handles it, or the
// camera is not attached) or the framework's code.
int CreateAlgByCmd(TextAdapter* adapter, int32_t cmd, qvai_ctrl_common_tag* command);

// The adapter of a block entry called with the block, or with block + 1 word.
inline TextAdapter* AdapterOfBlock(const qvivs_vds_text_handle_tag* block) {
  return block != nullptr ? static_cast<TextAdapter*>(block->adapter) : nullptr;
}
inline TextAdapter* AdapterOfWord1(const void* block_word1) {
  return block_word1 != nullptr
             ? static_cast<TextAdapter*>(static_cast<void* const*>(block_word1)[-1])
             : nullptr;
}

// Text functions of a camera.
// QVIVS_VDS_ERR_DETACHING (logged through the handle's throttle) while the
// camera's detach runs, else 0. Function mutex held by the caller.
int RefuseIfDetaching(TextAdapter* adapter, int32_t camera_id);
// The line of a call refused for the camera's detach, through the handle's
// throttle. QVIVS_VDS_ERR_DETACHING.
int LogDetachingRefusal(TextAdapter* adapter, int32_t camera_id);
int CheckTextFuncType(TextAdapter* adapter, uint64_t* func_type);
int UpdateTextFunc(TextAdapter* adapter, TextFuncUpdate* update);
int SetExtractFrameParams(TextAdapter* adapter, const TextFuncUpdate& update);

// Picture references (image mutex held by the callers of the last two).
int UpdateFrameInfoInner(TextAdapter* adapter, qvvis_pic_v2_tag* picture,
                         qvivs_result_text_tag* text, int32_t rule_func_type);
int UpdateFrameInfo(TextAdapter* adapter, qvvis_pic_v2_tag* picture,
                    const qvivs_detect_result_tag* result);
void UpdateReleaseImgsInfo(TextAdapter* adapter, int* count, qvvis_pic_v2_tag** pictures);
void ReleaseFrameRes(TextAdapter* adapter, int32_t camera_id);
// Adds `change` to what is out of each of the `count` cameras listed (a
// camera once per entry) and wakes a waiting detach. Takes the out mutex.
void CountCameraOut(TextAdapter* adapter, const int32_t* cameras, int count, CameraOut change);
// What is out of the camera. Out mutex held by the caller.
CameraOut CameraOutOf(const TextAdapter& adapter, int32_t camera_id);
// Calls the host's release-image callback, if any, for the pictures.
void CallHostRelease(TextAdapter* adapter, qvvis_pic_v2_tag** pictures, int count);

// Picture input of the handle block.
int QVIVS_VDS_TEXT_ProcessImageMulti(qvivs_vds_text_handle_tag* block, unsigned int count,
                                     qvvis_pic_v2_tag* const* pictures, void** results);

// Fills the block's picture-input entry points.
void FillPictureEntries(qvivs_vds_text_handle_tag* block);

// Result delivery of the handle block.
int QVIVS_VDS_TEXT_GetResultsV2(qvivs_vds_text_handle_tag* block, int* count,
                                qvivs_vds_text_result_tag** results, int* complete);
int QVIVS_VDS_TEXT_ReleaseResults(qvivs_vds_text_handle_tag* block, int count,
                                  qvivs_vds_text_result_tag** results);
void FillResultEntries(qvivs_vds_text_handle_tag* block);
// Takes up to `count` done results in queue order (timeout as the queue's),
// marking them held by the host. The number taken.
int TakeDoneResults(TextAdapter* adapter, int count, qvivs_vds_text_result_tag** results,
                    int timeout_ms);
// Unless the host holds results (taken, not released), marks the adapter
// destroying, so that none is handed to the host any more. The number held
// (0: marked), or -1 when another destruction marked it.
int MarkDestroying(TextAdapter* adapter);
// ERROR "handle is being destroyed!", through the handle's throttle: every
// entry refusing for that reason shares it.
inline void LogBeingDestroyed(TextAdapter* adapter) {
  LogThrottled(&adapter->destroying_refusal, ThrottledLevel::kError, "handle is being destroyed!");
}
// Gives every result still waiting in the done queue back to the framework,
// as a release would. The number given back.
int TakeBackQueuedResults(TextAdapter* adapter);

// Rule and algorithm-information updates, registrations, debug, version
// and destruction of the handle block.
int QVIVS_VDS_TEXT_UpdateRuleInfo(void* block_word1, int count, TbaRule* rules);
int QVIVS_VDS_TEXT_UpdateAlgorithmInfo(void* block_word1, qvivs_vds_alg_info_tag* info);
int QVIVS_VDS_TEXT_RegProcessDoneCallBack(qvivs_vds_text_handle_tag* block,
                                          const qvivs_vds_process_done_reg_tag* reg);
int QVIVS_VDS_TEXT_RegReleaseImageCallBack(qvivs_vds_text_handle_tag* block,
                                           const qvivs_vds_release_image_reg_tag* reg);
int QVISV_VDS_TEXT_RegisterLogWriteCb(void* block_word1,
                                      const alg_basefunc_log_write_cb_s* registration);
int QVIVS_VDS_TEXT_RegisterExceptionCb(void* block_word1, void* registration, void* reserved);
int QVIVS_VDS_TEXT_Debug(void* block_word1, int argc, char** argv);
int QVIVS_VDS_TEXT_GetVersion(void* block_word1, qvivs_vds_text_version_tag* version);
int QVIVS_VDS_TEXT_DestoryHandle(void* block_word1);
void FillUpdateEntries(qvivs_vds_text_handle_tag* block);
void FillHandleEntries(qvivs_vds_text_handle_tag* block);

// Post-process callbacks.
int QVISV_VDS_TEXT_RegisterPostProcCb(void* block_word1,
                                      const qvivs_vds_post_proc_reg_tag* registration);
// Post-process mutex held by the caller. 0.
int RemovePostProcReg(TextAdapter* adapter, int32_t camera_id);

// Result conversion and filtering (result mutex held; the last two also
// the image mutex).
void NormalizeResult(TextAdapter* adapter, int32_t width, int32_t height,
                     qvivs_result_obj_tag* obj);
void UpdateDetectResult(TextAdapter* adapter, qvivs_vds_text_result_tag* slot,
                        const qvivs_detect_result_tag* result);
int AddCustomDetectResult(TextAdapter* adapter, qvivs_result_text_tag* text, uint32_t obj_type,
                          const qvivs_detect_result_tag* result);
// The framework result a slot carries (kept in the copy's reserved words).
qvivs_detect_result_tag* SlotFrameworkResult(const qvivs_vds_text_result_tag* slot);

// Framework callbacks of a handle.
int TextProcDataCb(void* adapter, unsigned int count);
int TextReleaseImage(void* adapter, void** pictures, int count);
int TextPerFrameCb(void* user_data, const void* picture, qvai_frame_cfg_map_t* entries);
int TextMaskAlgFunc(void* user_data, qvai_mask_alg_info_tag* info);
int TextAlgResultCbFunc(void* adapter, const std::string& op_type,
                        const std::vector<qvai_result_entry_t>& entries);

}  // namespace text_adapter
