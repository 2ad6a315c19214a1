// Post-process callbacks: the boxes of chosen detection operators, per
// camera and picture, handed to the host.
#include <algorithm>
#include <cstring>

#include "qvivs_sdk_utils_mem.h"
#include "records/qvpipe_output_records.h"
#include "text_adapter.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

// Keeps one registration per camera and reports detection boxes to the host through it.
// Registering copies the host's struct and allocates the result record and its box array up front.
// A delivery finds the configured operator, the picture's camera and that camera's registration,
// refills the same record and calls the host on the delivering thread. The map post_proc_regs is
// shared, and registering and delivering both use it under post_proc_mutex.
constexpr int32_t kPostProcBoxType = 70;

// Also takes a half-built registration: the memory comes zeroed, so a part that was not allocated
// is null and skipped. Boxes go before the result that holds their pointer, and reg goes last.
void FreePostProcReg(qvivs_sdk_utils_mem_hdl mem, PostProcReg* reg) {
  if (reg == nullptr) return;
  if (reg->result != nullptr) {
    if (reg->result->boxes != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(mem, reg->result->boxes);
    QVIVS_SDK_Utils_Mem_FreeCpu(mem, reg->result);
  }
  if (reg->host != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(mem, reg->host);
  QVIVS_SDK_Utils_Mem_FreeCpu(mem, reg);
}

// The detection record's boxes into the camera's result record.
void FillBoxes(const qvpipe_output_od_t& od, qvivs_vds_post_proc_result_tag* result) {
  // A missing object array or a negative num gives 0 boxes; a larger num is cut to the length the
  // box array was allocated with.
  const int32_t count = od.objects != nullptr
                            ? std::max(0, std::min<int32_t>(od.num, QVIVS_VDS_POST_PROC_BOX_MAX))
                            : 0;
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_od_object_t& object = od.objects[i];
    qvivs_vds_post_proc_box_tag& box = result->boxes[i];
    box.size = sizeof(box);
    box.rect[0] = object.rect.left;
    box.rect[1] = object.rect.top;
    box.rect[2] = object.rect.right;
    box.rect[3] = object.rect.bottom;
    box.type = kPostProcBoxType;
    std::memcpy(&box.confidence, &object.confidence, sizeof(box.confidence));
  }
  result->box_num = count;
}

}  // namespace

int QVISV_VDS_TEXT_RegisterPostProcCb(void* block_word1,
                                      const qvivs_vds_post_proc_reg_tag* registration) {
  VDS_LOG(INFO) << "RegisterPostProcCb called.";
  TextAdapter* adapter = AdapterOfWord1(block_word1);
  if (adapter == nullptr || registration == nullptr) return -1;
  const int32_t camera = registration->camera_id;
  std::lock_guard<std::mutex> lock(adapter->post_proc_mutex);
  // A second registration for a camera returns 0 but leaves the first in place, so the old one has
  // to be removed before a new one can take effect. Without configured operators nothing is
  // stored.
  if (adapter->post_proc_regs.count(camera) != 0 || adapter->post_op_cfg.empty()) return 0;
  qvivs_sdk_utils_mem_hdl mem = adapter->mem_handle;
  auto* reg = static_cast<PostProcReg*>(QVIVS_SDK_Utils_Mem_CallocCpu(mem, sizeof(PostProcReg)));
  if (reg == nullptr) return -1;
  reg->host = static_cast<qvivs_vds_post_proc_reg_tag*>(
      QVIVS_SDK_Utils_Mem_CallocCpu(mem, sizeof(qvivs_vds_post_proc_reg_tag)));
  reg->result = static_cast<qvivs_vds_post_proc_result_tag*>(
      QVIVS_SDK_Utils_Mem_CallocCpu(mem, sizeof(qvivs_vds_post_proc_result_tag)));
  if (reg->result != nullptr) {
    reg->result->boxes = static_cast<qvivs_vds_post_proc_box_tag*>(QVIVS_SDK_Utils_Mem_CallocCpu(
        mem, QVIVS_VDS_POST_PROC_BOX_MAX * sizeof(qvivs_vds_post_proc_box_tag)));
  }
  if (reg->host == nullptr || reg->result == nullptr || reg->result->boxes == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    FreePostProcReg(mem, reg);
    return -1;
  }
  // A shallow copy: the host's struct may go after this call, but what its pointers lead to must
  // outlive the registration.
  std::memcpy(reg->host, registration, sizeof(*registration));
  adapter->post_proc_regs[camera] = reg;
  VDS_LOG(INFO) << "cameraId:" << camera << ", RegisterPostProcCb.";
  return 0;
}

// Takes no lock itself, so the caller has to keep registering and delivering out meanwhile. An
// unknown camera counts as success.
int RemovePostProcReg(TextAdapter* adapter, int32_t camera_id) {
  auto found = adapter->post_proc_regs.find(camera_id);
  if (found == adapter->post_proc_regs.end()) return 0;
  FreePostProcReg(adapter->mem_handle, found->second);
  adapter->post_proc_regs.erase(found);
  return 0;
}

int TextAlgResultCbFunc(void* user_data, const std::string& op_type,
                        const std::vector<qvai_result_entry_t>& entries) {
  auto* adapter = static_cast<TextAdapter*>(user_data);
  if (adapter == nullptr) return 0;
  auto op = adapter->post_op_cfg.find(op_type);
  if (op == adapter->post_op_cfg.end()) return 0;
  const qvvis_pic_v2_tag* picture = nullptr;
  for (const qvai_result_entry_t& entry : entries) {
    if (entry.first.find("frame") != std::string::npos) {
      picture = static_cast<const qvvis_pic_v2_tag*>(entry.second.get());
      break;
    }
  }
  if (picture == nullptr) return 0;
  const int32_t camera = picture->camera_id;
  std::lock_guard<std::mutex> lock(adapter->post_proc_mutex);
  auto found = adapter->post_proc_regs.find(camera);
  if (found == adapter->post_proc_regs.end()) return 0;
  PostProcReg* reg = found->second;
  qvivs_vds_post_proc_result_tag* result = reg->result;
  for (const qvai_result_entry_t& entry : entries) {
    result->size = sizeof(*result);
    result->picture = const_cast<qvvis_pic_v2_tag*>(picture);
    result->box_num = 0;
    const void* record = entry.second.get();
    // The type check guards the cast below. If no entry passes, box_num stays 0 and the host is
    // still called.
    if (entry.first == op->second && record != nullptr &&
        QVIVS_STRUCT_TYPE(record) == QVPIPE_STRUCT_TYPE_OD) {
      FillBoxes(*static_cast<const qvpipe_output_od_t*>(record), result);
      break;
    }
  }
  if (reg->host->callback != nullptr) {
    VDS_LOG(INFO) << "call od result cb func, cameraid:" << camera << ", od num:" << result->box_num;
    // Runs with post_proc_mutex held, which keeps reg in place but means the callback must not
    // register from here: std::mutex is not recursive. The camera's next delivery overwrites
    // result, so the host has to copy what it keeps.
    reg->host->callback(reg->host->user_data, result, 0);
  }
  return 0;
}

}  // namespace text_adapter
