// The pieces every X-ray "oc_out" writer shares: the output record with its
// own list of 32-byte attributes, the attribute writers, the stream-name
// suffix and the X-ray memory handles.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr_func_log.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvpipe_output_records.h"
#include "stream_name.h"

namespace subfunc_xray {

constexpr size_t kXrayAttrBytes = 32;

// Frees a record made by XrayAllocOcRecord with `attr_num`; null is ignored.
inline void XrayReleaseOcRecord(void* record, int attr_num) {
  if (record == nullptr) return;
  auto* out = static_cast<qvpipe_output_oc_t*>(record);
  if (out->attr_array != nullptr) {
    for (int i = 0; i < attr_num; ++i) std::free(out->attr_array[i]);
  }
  std::free(out->attr_array);
  std::free(out);
}

// A zeroed "oc_out" record whose own list points to `attr_num` zeroed
// attributes; null when it cannot be made.
inline qvpipe_output_oc_t* XrayAllocOcRecord(int attr_num) {
  auto* record = static_cast<qvpipe_output_oc_t*>(std::calloc(1, sizeof(qvpipe_output_oc_t)));
  if (record == nullptr) return nullptr;
  record->attr_array =
      static_cast<void**>(std::calloc(static_cast<size_t>(attr_num), sizeof(void*)));
  if (record->attr_array == nullptr) {
    std::free(record);
    return nullptr;
  }
  record->attr_num = attr_num;
  for (int i = 0; i < attr_num; ++i) {
    record->attr_array[i] = std::calloc(1, kXrayAttrBytes);
    if (record->attr_array[i] == nullptr) {
      XrayReleaseOcRecord(record, attr_num);
      return nullptr;
    }
  }
  return record;
}

// True when the record's own list holds `attr_num` attributes.
inline bool XrayOcRecordUsable(const qvpipe_output_oc_t* out, int attr_num) {
  if (out == nullptr || out->attr_array == nullptr || out->attr_num < attr_num) return false;
  for (int i = 0; i < attr_num; ++i) {
    if (out->attr_array[i] == nullptr) return false;
  }
  return true;
}

inline void XraySetIntAttr(void* attr, int32_t label, int32_t value) {
  auto* made = static_cast<qvpipe_attr_sint32_t*>(attr);
  made->struct_type = QVPIPE_ATTR_TYPE_SINT32;
  made->label = label;
  made->value = value;
}

inline void XraySetFloatAttr(void* attr, int32_t label, float value) {
  auto* made = static_cast<qvpipe_attr_float_t*>(attr);
  made->struct_type = QVPIPE_ATTR_TYPE_FLOAT;
  made->label = label;
  made->value = value;
}

// Logs "QVIVS_SDK_Utils_Mem_Create failed\n" and throws: a sub-function
// without its memory is not made.
[[noreturn]] inline void XrayMemoryFailed() {
  OCR_FUNC_LOGE("QVIVS_SDK_Utils_Mem_Create failed\n");
  throw std::runtime_error("xray_track memory");
}

// A memory handle named `name` with leak accounting; throws through
// XrayMemoryFailed when it cannot be made.
inline qvivs_sdk_utils_mem_hdl XrayCreateMemHandle(const char* name) {
  qvivs_sdk_utils_mem_create_s param;
  std::memset(&param, 0, sizeof(param));
  param.debug = 1;
  std::strncpy(param.name, name, sizeof(param.name) - 1);
  param.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  param.devId = -1;
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  if (QVIVS_SDK_Utils_Mem_Create(&handle, &param) != 0) XrayMemoryFailed();
  return handle;
}

inline qvivs_sdk_utils_mem_hdl XrayCreateTrackHandle() { return XrayCreateMemHandle("xray_track"); }

// A memory handle and every buffer taken from it, released together.
struct XrayMemoryBlocks {
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  std::vector<void*> blocks;

  explicit XrayMemoryBlocks(const char* name) : handle(XrayCreateMemHandle(name)) {}
  ~XrayMemoryBlocks() { Release(); }
  XrayMemoryBlocks(const XrayMemoryBlocks&) = delete;
  XrayMemoryBlocks& operator=(const XrayMemoryBlocks&) = delete;

  // Cleared unless `cleared` is false (for buffers written before read).
  template <typename T>
  T* Take(size_t count, bool cleared = true) {
    void* block = cleared ? QVIVS_SDK_Utils_Mem_CallocCpu(handle, sizeof(T) * count)
                          : QVIVS_SDK_Utils_Mem_AllocCpu(handle, sizeof(T) * count);
    if (block == nullptr) {
      Release();
      XrayMemoryFailed();
    }
    blocks.push_back(block);
    return static_cast<T*>(block);
  }
  void Release() {
    if (handle == nullptr) return;
    for (void* block : blocks) QVIVS_SDK_Utils_Mem_FreeCpu(handle, block);
    blocks.clear();
    QVIVS_SDK_Utils_Mem_Delete(handle);
    handle = nullptr;
  }
};

}  // namespace subfunc_xray
