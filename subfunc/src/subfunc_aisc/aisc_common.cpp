/*
 * Two guarded readers for the sub-functions: one loads a configuration file as text, the other
 * walks a classification record down to one attribute, with null for a missing array.
 */
#include "subfunc_aisc/aisc_common.h"

#include "file_text.h"
#include "ocr_func_log.h"

namespace subfunc_aisc {

std::string ReadConfigFile(const std::string& path) {
  std::string text;
  const FileTextResult read = ReadFileText(path, &text);
  if (read == FileTextResult::kNotOpened) {
    OCR_FUNC_LOGE("can not find conf file %s", path.c_str());
    return std::string();
  }
  // A directory opens but does not read: nothing is returned for it.
  return read == FileTextResult::kRead ? text : std::string();
}

// Neither index is compared with obj_num or attr_num, so callers must bound both.
const void* AiscOcAttribute(const qvpipe_output_oc_t& record, int32_t obj, int32_t attr) {
  if (record.meta_attr == nullptr) return nullptr;
  const qvpipe_oc_object_t& object = record.meta_attr[obj];
  if (object.attr_array == nullptr) return nullptr;
  return object.attr_array[attr];
}

}  // namespace subfunc_aisc
