// The text-result operator's table, handle, result pool and control entry.
#include "text_recognition_result.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "adapter/text_recognition/vds_log.h"
#include "qvai_comm_handle.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_depend_version.h"

namespace text_recognition_result {

namespace {

constexpr int kWaitForever = -1;
constexpr int kNoWait = 0;

// The output-record interfaces the filling reads: od, oc, func_ocr, tu, tba.
const qvpipe_depend_entry_tag kDependencies[] = {
    {1, 0x09010000u}, {3, 0x08030000u}, {10, 0x07020000u}, {23, 0x06000000u}, {7, 0x08000000u},
};

int32_t DeinitModule() { return 0; }

// Null counts as freed, which lets TextRecognition_ResultMemFree walk a result that was filled
// only in part or not at all.
int32_t FreeBlock(qvivs_sdk_utils_mem_hdl mem, void* block) {
  if (block == nullptr) return 0;
  return QVIVS_SDK_Utils_Mem_Free(mem, block, 0);
}

// The holder's deleter: frees what the result owns and puts the slot back.
void ReleaseResult(const std::shared_ptr<ResultHndl>& owner, qvivs_detect_result_tag* result) {
  // The blocks must be freed before the slot is queued: once it is back, another process call may
  // take it at once and clear the very pointers the frees need.
  if (TextRecognition_ResultMemFree(owner->memHandle, result) != 0) {
    VDS_LOG(FATAL) << "Check failed: 0 == TextRecognition_ResultMemFree(pResultHdl->memHandle, "
                      "param) ";
  }
  // The queue has room for depth slots and each slot is in it at most once, so this put finds a
  // place without waiting.
  if (QVIVS_SDK_Osa_QuePut(owner->que_hndl_result_, result, kNoWait) != 0) {
    VDS_LOG(FATAL) << "Check failed: 0 == QVIVS_SDK_Osa_QuePut(pResultHdl->que_hndl_result_, "
                      "param, OSA_TIMEOUT_NONE) ";
  }
}

}  // namespace

ResultHndl::~ResultHndl() {
  // slots is null when create failed before the allocation. Its block came from memHandle, so it
  // has to be freed before mem_owner lets that handle go.
  if (slots != nullptr && QVIVS_SDK_Utils_Mem_Free(memHandle, slots, 0) != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << -1;
  }
  slots = nullptr;
  que_owner.reset();
  mem_owner.reset();
}

qvpipe::OperatorFunc* text_recognition_result_get_ops(qvpipe::OperatorFunc* ops) {
  if (ops == nullptr) return nullptr;
  std::memset(ops, 0, sizeof(*ops));
  ops->init = &BUSINESS_TextRecognition_Result_Init;
  ops->create = &BUSINESS_TextRecognition_Result_Create;
  ops->control = &BUSINESS_TextRecognition_Result_Control;
  ops->process = &BUSINESS_TextRecognition_Result_Process;
  ops->destroy = &BUSINESS_TextRecognition_Result_Destroy;
  ops->deinit = &DeinitModule;
  return ops;
}

int32_t BUSINESS_TextRecognition_Result_Init() {
  VDS_LOG(INFO) << "integration_op_resut compiled at:" << __DATE__ << __TIME__;
  return 0;
}

int32_t BUSINESS_TextRecognition_Result_Create(void** handle, void* create_param) {
  if (handle == nullptr || create_param == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  const auto* base = static_cast<const qvpipe_create_base_tag*>(create_param);
  const int32_t depth = base->max_frame_depth;
  // Without slots every process call would wait forever.
  if (depth < 1 || static_cast<uint64_t>(depth) * sizeof(qvivs_detect_result_tag) > SIZE_MAX) {
    VDS_LOG(ERROR) << "ERROR ret:" << -1;
    return -1;
  }
  // From here a plain return is enough on failure: hndl is the sole owner until the end of create,
  // and ~ResultHndl releases whatever was made so far.
  auto hndl = std::shared_ptr<ResultHndl>(new (std::nothrow) ResultHndl());
  if (hndl == nullptr) {
    VDS_LOG(ERROR) << "ERROR ret:" << -1;
    return -1;
  }
  hndl->depth = depth;

  qvivs_sdk_utils_mem_create_s mem_param;
  std::memset(&mem_param, 0, sizeof(mem_param));
  mem_param.debug = 1;
  // The record was cleared and its last byte is left out of the copy, so the name stays terminated
  // even when cut.
  std::strncpy(mem_param.name, kMemHandleName, sizeof(mem_param.name) - 1);
  mem_param.memType = 0;
  hndl->mem_owner = qvai::CommCreateMemHndl(mem_param);
  if (hndl->mem_owner == nullptr) {
    VDS_LOG(ERROR) << "ERROR ret:" << -1;
    return -1;
  }
  hndl->memHandle = static_cast<qvivs_sdk_utils_mem_hdl>(hndl->mem_owner.get());

  qvivs_sdk_osa_que_create_prm_s que_param;
  std::memset(&que_param, 0, sizeof(que_param));
  que_param.maxElemCnt = depth;
  std::strncpy(que_param.name, kQueueName, sizeof(que_param.name) - 1);
  que_param.debug = 1;
  hndl->que_owner = qvai::CommCreateQue(que_param);
  if (hndl->que_owner == nullptr) {
    VDS_LOG(ERROR) << "ERROR ret:" << -1;
    return -1;
  }
  hndl->que_hndl_result_ = static_cast<qvivs_sdk_osa_que_hdl>(hndl->que_owner.get());

  hndl->slots = static_cast<qvivs_detect_result_tag*>(QVIVS_SDK_Utils_Mem_CallocCpu(
      hndl->memHandle, static_cast<size_t>(depth) * sizeof(qvivs_detect_result_tag)));
  if (hndl->slots == nullptr) {
    VDS_LOG(ERROR) << "ERROR ret:" << -1;
    return -1;
  }
  // The queue lists the free slots and starts full: with depth 3 it holds &slots[0] to &slots[2],
  // so three results can be out at once and a fourth request waits.
  for (int32_t i = 0; i < depth; ++i) {
    const int ret = QVIVS_SDK_Osa_QuePut(hndl->que_hndl_result_, &hndl->slots[i], kWaitForever);
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
  }
  // The raw pointer is taken before the move empties hndl. From then on the instance owns itself
  // through self until destroy, since the host gets only a plain pointer.
  ResultHndl* raw = hndl.get();
  raw->self = std::move(hndl);
  *handle = raw;
  VDS_LOG(INFO) << "Create operator integration_op_result";
  return 0;
}

int32_t BUSINESS_TextRecognition_Result_Control(void* /*handle*/, int32_t cmd, void* param) {
  VDS_LOG(INFO) << " cmd:" << cmd;
  if (cmd != QVPIPE_CMD_COMM_GET_DEPEND_VERSION) return 0;
  if (param == nullptr) {
    VDS_LOG(ERROR) << "QVPIPE_CMD_COMM_GET_DEPEND_VERSION fail.";
    return -1;
  }
  auto* answer = static_cast<qvpipe_depend_version_tag*>(param);
  answer->header_id = kOwnCategory;
  answer->version = 0;
  answer->entries_slot = 0;
  // The answer points at the static table itself, not at a copy, so the receiver must not free it.
  answer->entries = kDependencies;
  answer->entry_count = static_cast<int32_t>(sizeof(kDependencies) / sizeof(kDependencies[0]));
  return 0;
}

int32_t BUSINESS_TextRecognition_Result_Destroy(void* handle) {
  VDS_LOG(INFO) << "Delete operator integration_op_textResult.";
  auto* hndl = static_cast<ResultHndl*>(handle);
  // self is moved into a local below so that, if it is the last reference, ~ResultHndl runs at the
  // return and not while self is being changed. No process call may use the handle during or after
  // this.
  if (hndl == nullptr) return 0;
  // The pool goes now, or with the last result still held downstream.
  std::shared_ptr<ResultHndl> last = std::move(hndl->self);
  return 0;
}

std::shared_ptr<qvivs_detect_result_tag> TextRecognition_GetResultPtr(ResultHndl* hndl) {
  // The empty test only decides on the warning; another worker may change the queue before the
  // get, which does the real waiting.
  if (QVIVS_SDK_Osa_QueIsEmpty(hndl->que_hndl_result_)) {
    text_adapter::WarnThrottled(&hndl->empty_que_warning, "vds text result que is empty!");
  }
  void* slot = nullptr;
  if (QVIVS_SDK_Osa_QueGet(hndl->que_hndl_result_, &slot, kWaitForever) != 0 || slot == nullptr) {
    VDS_LOG(FATAL) << "Check failed: 0 == QVIVS_SDK_Osa_QueGet(pResultHdl->que_hndl_result_, "
                      "(void**)(&result), OSA_TIMEOUT_FOREVER) ";
  }
  auto* result = static_cast<qvivs_detect_result_tag*>(slot);
  // The slot still carries the values of its last use, while the fill functions rely on zero
  // counts and null pointers.
  std::memset(result, 0, sizeof(*result));
  // The copy of self in the deleter keeps queue, memory handle and slots alive until this result
  // is released, even after destroy.
  std::shared_ptr<ResultHndl> owner = hndl->self;
  return std::shared_ptr<qvivs_detect_result_tag>(
      result, [owner](qvivs_detect_result_tag* held) { ReleaseResult(owner, held); });
}

int32_t TextRecognition_ResultMemFree(qvivs_sdk_utils_mem_hdl memHndl,
                                      qvivs_detect_result_tag* result) {
  if (memHndl == nullptr) VDS_LOG(FATAL) << "Check failed: memHndl ";
  if (result == nullptr) VDS_LOG(FATAL) << "Check failed: result ";
  // The attributes of the objects in obj_ptr are not freed: they point at payloads of the input
  // records. Only the texts below the alerts are copies made for the result.
  int32_t ret = FreeBlock(memHndl, result->obj_ptr);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  result->obj_ptr = nullptr;
  for (int32_t a = 0; result->alert_ptr != nullptr && a < result->alert_num; ++a) {
    qvivs_result_obj_tag* obj = result->alert_ptr[a].obj;
    if (obj == nullptr) continue;
    for (int32_t i = 0; i < obj->attr_num && i < QVIVS_RESULT_OBJ_ATTR_MAX; ++i) {
      auto* text = static_cast<qvivs_result_text_tag*>(const_cast<void*>(obj->attr_array[i]));
      if (text == nullptr || text->struct_type != QVIVS_RESULT_TEXT_STRUCT_TYPE) continue;
      // A positive length marks an owned text: link-only records carry -1 and texts without bytes
      // 0, both with a null pointer.
      if (text->text_len > 0) {
        ret = FreeBlock(memHndl, const_cast<void*>(text->text));
        if (ret != 0) {
          VDS_LOG(ERROR) << "ERROR ret:" << ret;
          return ret;
        }
        text->text = nullptr;
      }
      ret = FreeBlock(memHndl, text);
      if (ret != 0) {
        VDS_LOG(ERROR) << "ERROR ret:" << ret;
        return ret;
      }
      obj->attr_array[i] = nullptr;
    }
    // The object goes after its texts, and the alert array after the objects, since each block
    // holds the result's only pointers to the next.
    ret = FreeBlock(memHndl, obj);
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
    result->alert_ptr[a].obj = nullptr;
  }
  ret = FreeBlock(memHndl, result->alert_ptr);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  result->alert_ptr = nullptr;
  return 0;
}

}  // namespace text_recognition_result
