// Text functions of a camera: checks, attachment, operator activation,
// extract-frame parameters and the mask of operators a picture skips.
#include <algorithm>
#include <cstring>
#include <string>

#include "qvai_api.h"
#include "text_adapter.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

void LogTextFunc(const TextFuncUpdate& update) {
  VDS_LOG(WARN) << "Text alg func:" << update.func_type << ", cameraid:" << update.camera_id
                << ", disable:" << update.disable;
}

// Every operator of the function, each mapped to "create".
std::map<std::string, int32_t> FunctionOps(const TextAdapter& adapter, uint64_t func_type) {
  // Keyed by name, so an operator in both lists is activated once. A type that is not configured
  // gives an empty map.
  std::map<std::string, int32_t> ops;
  auto func = adapter.text_funcs.find(func_type);
  if (func == adapter.text_funcs.end()) return ops;
  for (const std::string& name : func->second.multi_op_list) ops[name] = QVAI_OP_ALG_CREATE;
  for (const std::string& name : func->second.op_list) ops[name] = QVAI_OP_ALG_CREATE;
  return ops;
}

// Under the function mutex: attaches or updates the camera. True when the
// function's operators must be activated.
int AttachTextFunc(TextAdapter* adapter, TextFuncUpdate* update, bool* activate) {
  *activate = false;
  // Checked before anything is changed, so a refused call leaves the camera's functions and the
  // update record as they were.
  int ret = RefuseIfDetaching(adapter, update->camera_id);
  if (ret != 0) return ret;
  auto attached = adapter->camera_funcs.find(update->camera_id);
  if (attached == adapter->camera_funcs.end()) {
    // May rewrite the type in the caller's record, so the attachment below and the activation in
    // UpdateTextFunc use the resolved type, not the requested one.
    ret = CheckTextFuncType(adapter, &update->func_type);
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
    adapter->camera_funcs[update->camera_id] = {update->func_type};
    LogTextFunc(*update);
    VDS_LOG(WARN) << "cameraId attach:" << update->camera_id;
    qvai_ctrl_camera_tag attach{};
    attach.camera_id = update->camera_id;
    attach.enable = 1;
    // Sent with the function mutex held: TextMaskAlgFunc takes the same mutex, so it cannot see
    // the camera's new entry until the attach has succeeded or the entry has been erased again.
    ret = Qvai().Control(adapter->qvai_handle, QVAI_CTRL_ATTACH_CAMERA, &attach);
    if (ret != 0) {
      // Not attached: kept, the camera's next pictures would pass as attached.
      adapter->camera_funcs.erase(update->camera_id);
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
    *activate = true;
    return 0;
  }
  std::vector<uint64_t>& funcs = attached->second;
  // With a single configured function there is nothing to choose: the requested type is replaced
  // by the attached one, and the operators are activated again on each such call.
  if (adapter->text_funcs.size() <= 1) {
    update->func_type = funcs.front();
    *activate = true;
    return 0;
  }
  // With several functions, 0 stands for the camera's first attached one, whose activation was
  // already requested when the camera was attached.
  if (update->func_type == 0) {
    update->func_type = funcs.front();
    return 0;
  }
  ret = CheckTextFuncType(adapter, &update->func_type);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  // A function the camera already has needs no second activation, and skipping it keeps the list
  // free of duplicates.
  if (std::find(funcs.begin(), funcs.end(), update->func_type) != funcs.end()) return 0;
  // Appended, so front() stays the function the camera was attached with. After attaching 3 and
  // then adding 5 the list is {3, 5}, and both a later update with type 0 and a picture that names
  // no function resolve to 3.
  funcs.push_back(update->func_type);
  LogTextFunc(*update);
  *activate = true;
  return 0;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

int RefuseIfDetaching(TextAdapter* adapter, int32_t camera_id) {
  if (adapter->detaching_cameras.count(camera_id) == 0) return 0;
  return LogDetachingRefusal(adapter, camera_id);
}

int LogDetachingRefusal(TextAdapter* adapter, int32_t camera_id) {
  LogThrottled(&adapter->detaching_refusal, ThrottledLevel::kError,
               "camera being detached, call refused, cameraid: " + std::to_string(camera_id));
  return QVIVS_VDS_ERR_DETACHING;
}

// With one function configured, any request is accepted and overwritten: if only 7 exists, a
// request for 9 becomes 7. With 7 and 8 configured, 0 and 9 are both refused and 8 passes
// unchanged. With none configured, every type is refused.
int CheckTextFuncType(TextAdapter* adapter, uint64_t* func_type) {
  if (adapter->text_funcs.size() == 1) {
    *func_type = adapter->text_funcs.begin()->first;
    return 0;
  }
  if (adapter->text_funcs.size() > 1 && *func_type == 0) {
    VDS_LOG(ERROR) << "enable vds text func first!";
    return -1;
  }
  if (adapter->text_funcs.count(*func_type) != 0) return 0;
  VDS_LOG(ERROR) << "vds text func:" << *func_type << ", not support.";
  return -1;
}

int UpdateTextFunc(TextAdapter* adapter, TextFuncUpdate* update) {
  bool activate = false;
  {
    std::lock_guard<std::mutex> lock(adapter->func_mutex);
    int ret = AttachTextFunc(adapter, update, &activate);
    // Returns 0 as well when the camera already had the function and nothing is left to activate.
    // The function mutex is released here, so CreateAlg runs without it.
    if (ret != 0 || !activate) return ret;
  }
  int ret = CreateAlg(adapter, FunctionOps(*adapter, update->func_type), update->camera_id);
  if (ret != 0) VDS_LOG(ERROR) << "ERROR ret:" << ret;
  return ret;
}

int SetExtractFrameParams(TextAdapter* adapter, const TextFuncUpdate& update) {
  // A type that is not configured has nothing to send; the map stays as read.
  auto found = adapter->text_funcs.find(update.func_type);
  if (found == adapter->text_funcs.end()) return 0;
  TextFuncCfg& func = found->second;
  // Host threads attach cameras at once: one sends a camera's records, and
  // the shared records carry one camera at a time.
  std::lock_guard<std::mutex> lock(adapter->extract_mutex);
  // Tested under the lock, so of two threads attaching the same camera the second waits, then
  // finds the records sent and returns.
  if (func.cameras.count(update.camera_id) != 0) return 0;
  for (qvai_extract_frame_param_tag& param : func.extract_params) {
    param.camera_id = update.camera_id;
    Qvai().Control(adapter->qvai_handle, QVAI_CTRL_SET_EXTRACT_FRAME_PARAM, &param);
  }
  // Marked only after the loop, while the mutex is still held: no other call can find the camera
  // listed with part of its records still to be sent.
  func.cameras.insert(update.camera_id);
  return 0;
}

// Lists the operators the picture must skip: those of the other configured functions that its own
// does not use. If the picture runs a function with op_list {a, b} and another has {a, c}, only c
// is written. The adapter is taken from the picture's owner, not from the user data.
int TextMaskAlgFunc(void*, qvai_mask_alg_info_tag* info) {
  auto* picture = info != nullptr ? static_cast<const qvvis_pic_v2_tag*>(info->frame) : nullptr;
  auto* adapter = picture != nullptr ? static_cast<TextAdapter*>(picture->owner) : nullptr;
  if (adapter == nullptr) {
    VDS_LOG(ERROR) << "invalid param!";
    return -1;
  }
  // The buffers offered are read before the count is reset.
  const int32_t capacity = info->names != nullptr ? info->name_count : 0;
  // Reset before the attachment check, so a failing return for an unattached camera also reports
  // zero names.
  info->name_count = 0;
  std::lock_guard<std::mutex> lock(adapter->func_mutex);
  auto attached = adapter->camera_funcs.find(picture->camera_id);
  if (attached == adapter->camera_funcs.end()) {
    VDS_LOG(ERROR) << "cameraId:" << picture->camera_id << ", not attach!";
    return -1;
  }
  // The default is the camera's first attached function; a frame configuration with a non-zero
  // type overrides it for this picture alone. Both version fields must match before the type is
  // read.
  uint64_t func_type = attached->second.front();
  auto* ext = static_cast<const qvivs_pic_ext_tag*>(picture->extension);
  if (ext != nullptr && ext->version == QVIVS_PIC_EXT_VERSION && ext->frame_cfg != nullptr &&
      ext->frame_cfg->version == QVIVS_PIC_EXT_VERSION && ext->frame_cfg->func_type != 0) {
    func_type = static_cast<uint64_t>(static_cast<int64_t>(ext->frame_cfg->func_type));
  }
  VDS_LOG(INFO) << "cameraId:" << picture->camera_id << ", index:" << picture->index
                << ", text func:" << func_type;
  static const TextFuncCfg kNoFunc;
  auto own = adapter->text_funcs.find(func_type);
  // A type that is not configured runs with empty lists, so the operators of all configured
  // functions are offered for masking.
  const TextFuncCfg& running = own != adapter->text_funcs.end() ? own->second : kNoFunc;
  auto add_name = [&](const std::string& name) {
    // Names beyond the offered capacity are dropped without an error. A name that two other
    // functions share is written twice and uses two places.
    if (info->name_count >= capacity) return;
    char* buffer = info->names[info->name_count];
    // One byte is kept for the terminator, so a longer name is cut to QVAI_MASK_NAME_SIZE - 1
    // bytes.
    size_t length = std::min(name.size(), static_cast<size_t>(QVAI_MASK_NAME_SIZE - 1));
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    ++info->name_count;
  };
  for (const auto& other : adapter->text_funcs) {
    if (other.first == func_type) continue;
    // Each list is compared with its counterpart in the running function, op_list with op_list and
    // multi_op_list with multi_op_list.
    for (const std::string& name : other.second.op_list) {
      if (!Contains(running.op_list, name)) add_name(name);
    }
    for (const std::string& name : other.second.multi_op_list) {
      if (!Contains(running.multi_op_list, name)) add_name(name);
    }
  }
  return 0;
}

}  // namespace text_adapter
