/*
 * Builds one text recognition handle and takes it down again. Creation takes a library reference,
 * then BuildTextHandle adds the framework handle, memory handle, handle block, configuration,
 * platform, queues with their slots, and the startup operators. What each step obtains is recorded
 * in the adapter, so TeardownTextAdapter can undo a creation that stopped halfway as well as a
 * complete one. Result slots start in the idle queue and pictures in the image queue, while the
 * done queue starts empty. The block becomes live in the handle registry only after every step
 * succeeded.
 */
#include "text_adapter.h"

#include <cstdio>
#include <cstring>

#include "handle_registry.h"
#include "qvai_api.h"
#include "vds_lifetime.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

// Every slot block must fit one allocation of the SDK (whose size field is
// 32 bits on every build): a product that does not is refused, not wrapped.
bool SlotSizesFit(int64_t que_length, int64_t alert_num, bool enable_sp) {
  // Dividing the limit instead of multiplying the count means no product is formed that could
  // itself overflow; a count at or below the rounded-down quotient still fits.
  const int64_t limit = QVIVS_SDK_MEMORY_MAX_SIZE;
  if (que_length < 1) return true;  // the queues refuse it
  if (que_length > limit / static_cast<int64_t>(sizeof(qvvis_pic_v2_tag))) return false;
  if (que_length > limit / static_cast<int64_t>(sizeof(qvivs_vds_text_result_tag))) return false;
  if (!enable_sp) return true;
  // Alert records are allocated slot by slot, so the bound applies to one slot's alert_num and not
  // to que_length times alert_num. Without enable_sp no such array is made.
  return alert_num <= limit / static_cast<int64_t>(sizeof(qvivs_result_alert_tag));
}

// Returns the SDK's code unchanged so that a chain of creations can stop at the first failure. A
// name longer than the field is cut and still terminated.
int CreateQueue(qvivs_sdk_osa_que_hdl* queue, const char* name, int32_t length) {
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = length;
  std::snprintf(prm.name, sizeof(prm.name), "%s", name);
  prm.debug = 1;
  int ret = QVIVS_SDK_Osa_QueCreate(queue, &prm);
  if (ret != 0) VDS_LOG(ERROR) << "ERROR ret:" << ret;
  return ret;
}

// Alert storage of one result slot: alert number records, each with its
// own object block.
int MakeOwnAlerts(TextAdapter* adapter, qvivs_vds_text_result_tag* slot) {
  size_t count = static_cast<size_t>(adapter->alert_num);
  // The array is stored in the slot before its objects are allocated, so after a failure midway
  // FreeSlots can reach it. FreeSlots relies on the entries not reached being null.
  slot->own_alerts = static_cast<qvivs_result_alert_tag*>(
      QVIVS_SDK_Utils_Mem_CallocCpu(adapter->mem_handle, count * sizeof(qvivs_result_alert_tag)));
  if (slot->own_alerts == nullptr) return -1;
  for (size_t i = 0; i < count; ++i) {
    slot->own_alerts[i].obj = static_cast<qvivs_result_obj_tag*>(
        QVIVS_SDK_Utils_Mem_CallocCpu(adapter->mem_handle, sizeof(qvivs_result_obj_tag)));
    if (slot->own_alerts[i].obj == nullptr) return -1;
  }
  return 0;
}

// Frees from the inside out: alert objects, then their array, then the slots that point to it. The
// memory handle must still exist, and que_length and alert_num must be those used for the
// allocation, since they bound the loops. Null checks let it run on a partly built set.
void FreeSlots(TextAdapter* adapter) {
  qvivs_sdk_utils_mem_hdl mem = adapter->mem_handle;
  if (mem == nullptr) return;
  if (adapter->result_slots != nullptr) {
    for (int32_t i = 0; i < adapter->que_length; ++i) {
      qvivs_result_alert_tag* alerts = adapter->result_slots[i].own_alerts;
      if (alerts == nullptr) continue;
      for (int32_t a = 0; a < adapter->alert_num; ++a) {
        if (alerts[a].obj != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(mem, alerts[a].obj);
      }
      QVIVS_SDK_Utils_Mem_FreeCpu(mem, alerts);
    }
    QVIVS_SDK_Utils_Mem_FreeCpu(mem, adapter->result_slots);
    adapter->result_slots = nullptr;
  }
  if (adapter->picture_slots != nullptr) {
    QVIVS_SDK_Utils_Mem_FreeCpu(mem, adapter->picture_slots);
    adapter->picture_slots = nullptr;
  }
}

void FillHandleBlock(TextAdapter* adapter) {
  qvivs_vds_text_handle_tag* block = adapter->handle_block;
  block->adapter = adapter;
  FillPictureEntries(block);
  FillResultEntries(block);
  // The wrapper counts the call as running on the block before the function starts, so
  // CloseHandleBlock waits for it; a block that is not live is refused without reaching the
  // function.
  block->RegisterPostProcCb = &HeldEntry<&QVISV_VDS_TEXT_RegisterPostProcCb>::Call;
  FillUpdateEntries(block);
  FillHandleEntries(block);
}

// Step 6: the business operator's configuration file.
int GetTextConfFile(TextAdapter* adapter, std::string* path) {
  char buffer[QVAI_CONF_PATH_BUFFER_SIZE] = {};
  qvai_ctrl_conf_path_tag query{};
  query.path = buffer;
  Qvai().Control(adapter->qvai_handle, QVAI_CTRL_GET_CONF_PATH, &query);
  // The found flag decides, not the call's return value. It starts at 0, so a control call that
  // leaves the query untouched counts as a failure.
  if (query.found == 0) {
    VDS_LOG(ERROR) << "get text conf file failed.";
    return -1;
  }
  // Ends the text inside the buffer even if the framework filled it to the last byte; the string
  // assignment below reads up to the first zero.
  buffer[sizeof(buffer) - 1] = '\0';
  *path = buffer;
  return 0;
}

void RegisterPostOps(TextAdapter* adapter) {
  if (adapter->post_op_cfg.empty()) return;
  std::vector<business_result_cfg_cb_t> callbacks;
  for (const auto& entry : adapter->post_op_cfg) {
    // Each key of post_op_cfg gets its own record, but all share one function and carry the
    // adapter as their context.
    callbacks.push_back(business_result_cfg_cb_t{&TextAlgResultCbFunc, adapter, entry.first});
  }
  Qvai().Control(adapter->qvai_handle, QVAI_CTRL_REG_RESULT_CB, &callbacks);
}

// Steps 4 to 14 of handle creation; the caller undoes a failure.
int BuildTextHandle(TextAdapter* adapter, const std::string& cfg_path,
                    const qvivs_vds_text_cap_tag* cap, qvivs_vds_text_handle_tag** handle) {
  int ret = CreateQVAIHandle(adapter, cfg_path.c_str());
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  ret = CreateTextMemHandle(adapter);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  adapter->handle_block = NewHandleBlock();
  if (adapter->handle_block == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  FillHandleBlock(adapter);
  *handle = adapter->handle_block;
  std::string conf_path;
  // The query goes through the framework handle, so this cannot move ahead of CreateQVAIHandle.
  // The host's pointer is already set here; QVIVS_VDS_CreateHandle clears it if this or a later
  // step fails.
  if (GetTextConfFile(adapter, &conf_path) != 0) return -1;
  ret = ParseTextAdaptCfg(adapter, conf_path);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  VDS_LOG(WARN) << "text cap info, schedule mode:" << cap->schedule_mode
                << ", pCap cfg file:" << cfg_path << ", rel coordinate:" << cap->rel_coordinate
                << ", chip id:" << cap->chip_id << ", batch size:" << cap->batch_size
                << ", alert num:" << cap->alert_num << ", max channel nr:" << cap->max_channel_num
                << ", max rule num:" << cap->max_rule_num;
  if (adapter->text_funcs.size() > 1) {
    adapter->qvai_handle->RegMaskAlgFuncCallBack(adapter->qvai_handle, &TextMaskAlgFunc);
  }
  RegisterPostOps(adapter);
  ret = AcquirePlatform(cfg_path, adapter->plat_cfg);
  if (ret != 0) return ret;
  // Set only after a successful acquire, so teardown releases the platform only if this adapter
  // holds it.
  adapter->platform_held = true;
  ret = CreateTextQue(adapter);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  qvai_ctrl_value_tag chip{};
  chip.value = adapter->chip_id;
  Qvai().Control(adapter->qvai_handle, QVAI_CTRL_SET_GPU_ID, &chip);  // result not used
  std::map<std::string, int32_t> startup_ops;
  // With a single text function its operators are created at startup. For example, a list of two
  // names other than text_result gives three entries below, while two text functions give
  // text_result alone, and the mask callback is registered instead.
  if (adapter->text_funcs.size() == 1) {
    for (const std::string& name : adapter->text_funcs.begin()->second.multi_op_list) {
      startup_ops[name] = QVAI_OP_ALG_CREATE;
    }
  }
  startup_ops["text_result"] = QVAI_OP_ALG_CREATE;
  ret = CreateAlg(adapter, startup_ops, -1);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  return 0;
}

}  // namespace

int CreateQVAIHandle(TextAdapter* adapter, const char* cfg_path) {
  if (cfg_path == nullptr) {
    VDS_LOG(ERROR) << "get graph file path fail!";
    return -1;
  }
  // Must stay a named local: the create block keeps only a pointer into this string, which has to
  // be valid during the Create call.
  std::string model_dir = GetModelDir(cfg_path);
  qvai_create_tag create{};
  create.pipeline_file = cfg_path;
  create.model_dir = model_dir.c_str();
  create.caller_flag = 1;
  // Only 1 to 31 is passed on: 16 is copied, while 0 or 32 leaves the field at its initial value
  // without an error.
  if (adapter->max_camera_count >= 1 && adapter->max_camera_count <= 31) {
    create.max_camera_count = adapter->max_camera_count;
  }
  int ret = Qvai().Create(&adapter->qvai_handle, &create);
  if (ret != 0) {
    // Teardown destroys any handle that is not null, so a failed creation must not leave a value
    // here.
    adapter->qvai_handle = nullptr;
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  qvai_interface_tag* table = adapter->qvai_handle;
  qvai_callback_block_tag data_block{};
  data_block.size = QVAI_CTRL_BLOCK_SIZE;
  data_block.process_data = &TextProcDataCb;
  // The framework gets the bare adapter pointer in all three registrations, so the adapter must
  // outlive the framework handle. TeardownTextAdapter keeps to this by destroying the handle
  // before it deletes the adapter.
  data_block.user_data = adapter;
  table->RegProcessDataCallBack(table, &data_block);
  qvai_callback_block_tag release_block{};
  release_block.release_frame = &TextReleaseImage;
  release_block.user_data = adapter;
  table->RegReleaseFrameCallBack(table, &release_block);
  qvai_ctrl_frame_cfg_cb_tag frame_cfg{&TextPerFrameCb, adapter};
  Qvai().Control(table, QVAI_CTRL_SET_FRAME_CFG_CB, &frame_cfg);
  return 0;
}

int CreateTextMemHandle(TextAdapter* adapter) {
  qvivs_sdk_utils_mem_create_s prm{};
  prm.debug = 1;
  std::snprintf(prm.name, sizeof(prm.name), "%s", "vds_text_adapter");
  prm.memType = 0;
  int ret = QVIVS_SDK_Utils_Mem_Create(&adapter->mem_handle, &prm);
  if (ret != 0) {
    // Null tells FreeSlots and teardown that there is no memory handle to use or delete.
    adapter->mem_handle = nullptr;
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
  }
  return ret;
}

// Checks the sizes before creating anything, then makes the queues, the slot arrays and the
// initial queue contents. It undoes nothing on failure; the caller's teardown does that from what
// the adapter holds.
int CreateTextQue(TextAdapter* adapter) {
  const int32_t length = adapter->que_length;
  if (!SlotSizesFit(length, adapter->alert_num, adapter->enable_sp == 1)) {
    VDS_LOG(ERROR) << "que_length:" << length << ", alert num:" << adapter->alert_num
                   << ", slot memory too large!";
    return -1;
  }
  int ret = CreateQueue(&adapter->idle_que, "vds_text_idle_que", length);
  if (ret == 0) ret = CreateQueue(&adapter->done_que, "vds_text_done_que", length);
  if (ret == 0) ret = CreateQueue(&adapter->image_que, "vds_text_image_que", length);
  if (ret != 0) return ret;
  // The cast needs a length that is not negative. SlotSizesFit lets a length below 1 pass and
  // leaves its refusal to the queue creation above.
  size_t count = static_cast<size_t>(length);
  // The trailing parentheses zero the elements; without them the state bytes would start with
  // indeterminate values.
  adapter->slot_wrapped.reset(new std::atomic<uint8_t>[count]());
  adapter->slot_states.reset(new uint8_t[count]());
  adapter->result_slots = static_cast<qvivs_vds_text_result_tag*>(QVIVS_SDK_Utils_Mem_CallocCpu(
      adapter->mem_handle, count * sizeof(qvivs_vds_text_result_tag)));
  adapter->picture_slots = static_cast<qvvis_pic_v2_tag*>(
      QVIVS_SDK_Utils_Mem_CallocCpu(adapter->mem_handle, count * sizeof(qvvis_pic_v2_tag)));
  if (adapter->result_slots == nullptr || adapter->picture_slots == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  // Each queue was created for exactly this many elements, so the puts fit: with a length of 4,
  // the idle queue gets 4 result slots and the image queue 4 pictures.
  for (size_t i = 0; i < count; ++i) {
    qvivs_vds_text_result_tag* slot = &adapter->result_slots[i];
    if (adapter->enable_sp == 1 && MakeOwnAlerts(adapter, slot) != 0) {
      VDS_LOG(ERROR) << "invalid parameter(null pointer).";
      return -1;
    }
    // Replaces the zero fill, which would read as camera id 0.
    slot->camera_id = -1;
    ret = QVIVS_SDK_Osa_QuePut(adapter->idle_que, slot, -1);
    if (ret == 0) ret = QVIVS_SDK_Osa_QuePut(adapter->image_que, &adapter->picture_slots[i], -1);
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
  }
  return ret;
}

// Carries on after a failure so that no queue is left behind, and clears each pointer so that a
// second call skips it. The first failure is returned: codes 0, -3 and -5 give -3.
int DestoryTextQue(TextAdapter* adapter) {
  int first_failure = 0;
  for (qvivs_sdk_osa_que_hdl* queue :
       {&adapter->idle_que, &adapter->done_que, &adapter->image_que}) {
    if (*queue == nullptr) continue;
    int ret = QVIVS_SDK_Osa_QueDelete(*queue);
    *queue = nullptr;
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      if (first_failure == 0) first_failure = ret;
    }
  }
  return first_failure;
}

// Sends the operator names with their action codes as one command. An empty map succeeds without
// calling the framework.
int CreateAlg(TextAdapter* adapter, const std::map<std::string, int32_t>& ops, int32_t camera_id) {
  if (ops.empty()) return 0;
  qvai_op_alg_list_t list(ops.begin(), ops.end());
  qvai_ctrl_common_tag command{};
  command.camera_id = camera_id;
  command.param = &list;
  int ret = Qvai().Control(adapter->qvai_handle, QVAI_CTRL_OP_ALG_LIST, &command);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  return 0;
}

// Consumes the adapter: the pointer is invalid afterwards, whatever is returned. A failing step
// does not stop the later ones. The result is the first failure among queues, memory and platform;
// a failed framework Destroy is only logged.
int TeardownTextAdapter(TextAdapter* adapter) {
  if (adapter == nullptr) return 0;
  // The host's block refuses from here on; its words stay valid.
  RetireHandleBlock(adapter->handle_block);
  // A registered block stays allocated for the host, while one from a failed creation has just
  // been freed, so the adapter must not use the pointer again in either case.
  adapter->handle_block = nullptr;
  // The framework goes first: after it no callback reaches the slots.
  if (adapter->qvai_handle != nullptr) {
    int ret = Qvai().Destroy(adapter->qvai_handle);
    if (ret != 0) VDS_LOG(ERROR) << "ERROR ret:" << ret;
    adapter->qvai_handle = nullptr;
  }
  int result = 0;
  // The queues hold pointers into the slot arrays, so they go before FreeSlots.
  int ret = DestoryTextQue(adapter);
  if (ret != 0) result = ret;
  {
    // The inner scope releases the mutex before the adapter that contains it is deleted. Taking
    // begin() anew each round keeps no iterator across a removal, and the loop ends only because
    // each call removes its entry.
    std::lock_guard<std::mutex> lock(adapter->post_proc_mutex);
    while (!adapter->post_proc_regs.empty()) {
      RemovePostProcReg(adapter, adapter->post_proc_regs.begin()->first);
    }
  }
  FreeSlots(adapter);
  if (adapter->mem_handle != nullptr) {
    ret = QVIVS_SDK_Utils_Mem_Delete(adapter->mem_handle);
    if (ret != 0) VDS_LOG(ERROR) << "ERROR ret:" << ret;
    // Keeps an earlier queue failure rather than overwriting it with this code.
    if (result == 0) result = ret;
    adapter->mem_handle = nullptr;
  }
  if (adapter->platform_held) {
    ret = ReleasePlatform();
    if (ret != 0 && result == 0) result = ret;
    adapter->platform_held = false;
  }
  if (adapter->library_held) DropHandleReference();
  delete adapter;
  return result;
}

}  // namespace text_adapter

extern "C" int QVIVS_VDS_CreateHandle(qvivs_vds_text_handle_tag** handle,
                                      qvivs_vds_text_cap_tag* cap) {
  using namespace text_adapter;
  if (handle == nullptr || cap == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  *handle = nullptr;
  if (!LibraryStarted()) {
    VDS_LOG(ERROR) << "Call QVIVS_VDS_Init first!";
    return -1;
  }
  // All checks that can fail without side effects come before the library reference is taken, so
  // their early returns have nothing to undo.
  std::string cfg_path = GetTextCfgPath(cap);
  if (cfg_path.empty()) {
    VDS_LOG(ERROR) << "text cfg file path is null";
    return -1;
  }
  if (!TakeHandleReference()) return -1;
  auto* adapter = new TextAdapter();
  // From here on teardown gives the reference back; the return above needs no undo because no
  // reference was obtained.
  adapter->library_held = true;
  // Zero or a negative number selects the default, so the cast to size_t in MakeOwnAlerts does not
  // see a negative count from the host.
  adapter->alert_num = cap->alert_num < 1 ? kDefaultAlertNum : cap->alert_num;
  adapter->rel_coordinate = cap->rel_coordinate;
  adapter->chip_id = cap->chip_id;
  adapter->max_camera_count = cap->max_channel_num;
  adapter->schedule_mode = cap->schedule_mode;
  qvivs_vds_version_tag version{};
  QVIVS_VDS_GetVersion(&version);
  int ret = BuildTextHandle(adapter, cfg_path, cap, handle);
  if (ret != 0) {
    // Nothing of a failed creation stays behind, and the host keeps no block.
    TeardownTextAdapter(adapter);
    *handle = nullptr;
    // Returns the code of the step that failed, not the result of the teardown, which is dropped.
    return ret;
  }
  RegisterHandleBlock(adapter->handle_block, adapter);
  return 0;
}
