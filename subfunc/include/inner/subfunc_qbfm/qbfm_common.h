// What the feature-matching and feature-packaging sub-functions share: their
// memory handle and their output streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "calculator/operator_callback.h"
#include "ocr_func_log.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvpipe_output_records.h"
#include "stream_lookup.h"

namespace subfunc_qbfm {

// A named memory handle (accounting on, any memory type), deleted with the
// object. Without a handle every allocation fails.
class QbfmMemory {
 public:
  QbfmMemory() = default;
  QbfmMemory(const QbfmMemory&) = delete;
  QbfmMemory& operator=(const QbfmMemory&) = delete;
  ~QbfmMemory() {
    if (handle_ != nullptr) QVIVS_SDK_Utils_Mem_Delete(handle_);
  }

  // The creation's result, after "[SetCreateParams] QVIVS_SDK_Utils_Mem_Create
  // failed\n" when it fails.
  int Create(const char* name) {
    qvivs_sdk_utils_mem_create_s params;
    std::memset(&params, 0, sizeof(params));
    params.debug = 1;
    std::snprintf(params.name, sizeof(params.name), "%s", name);
    params.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
    params.devId = -1;
    const int ret = QVIVS_SDK_Utils_Mem_Create(&handle_, &params);
    if (ret != 0) {
      handle_ = nullptr;
      OCR_FUNC_LOGE("[%s] QVIVS_SDK_Utils_Mem_Create failed\n", "SetCreateParams");
    }
    return ret;
  }
  qvivs_sdk_utils_mem_hdl handle() const { return handle_; }
  // Zeroed bytes, or null.
  void* Calloc(size_t bytes) {
    return handle_ == nullptr ? nullptr : QVIVS_SDK_Utils_Mem_CallocCpu(handle_, bytes);
  }
  void Free(void* block) {
    if (block != nullptr && handle_ != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(handle_, block);
  }
  // A zeroed one-value multi-value attribute of `label` with its value and
  // confidence slots; null when memory runs out (nothing is left).
  qvpipe_attr_multi_sint32_t* NewMultiAttr(int32_t label) {
    auto* attr =
        static_cast<qvpipe_attr_multi_sint32_t*>(Calloc(sizeof(qvpipe_attr_multi_sint32_t)));
    if (attr == nullptr) return nullptr;
    attr->size = QVPIPE_ATTR_MULTI_SINT32_SIZE;
    attr->struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
    attr->length = 1;
    attr->value_limit = label;
    attr->values = static_cast<int32_t*>(Calloc(sizeof(int32_t)));
    attr->confs = static_cast<uint32_t*>(Calloc(sizeof(uint32_t)));
    if (attr->values == nullptr || attr->confs == nullptr) {
      FreeMultiAttr(attr);
      return nullptr;
    }
    return attr;
  }
  // Frees what NewMultiAttr made; null is ignored.
  void FreeMultiAttr(void* record) {
    auto* attr = static_cast<qvpipe_attr_multi_sint32_t*>(record);
    if (attr == nullptr) return;
    Free(attr->values);
    Free(attr->confs);
    Free(attr);
  }

 private:
  qvivs_sdk_utils_mem_hdl handle_ = nullptr;
};

// Sets *first / *second to the records of the outputs of those kinds (see
// FindSingleStream); false after "input_type_name not supported\n" when an
// output of another kind is present.
inline bool QbfmFindOutputs(const qvpipe::OperatorDataMap& output, const char* first_kind,
                            void** first, const char* second_kind, void** second) {
  return OnlyStreamsOfKinds(output, {first_kind, second_kind}) &&
         FindSingleStream(output, first_kind, OtherKinds::kIgnored, first) &&
         FindSingleStream(output, second_kind, OtherKinds::kIgnored, second);
}

}  // namespace subfunc_qbfm
