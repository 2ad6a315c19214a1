#include "subfunc_aisc/aisc_common.h"

#include <fstream>
#include <iterator>

#include "ocr_func_log.h"

namespace subfunc_aisc {

std::string ReadConfigFile(const std::string& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    OCR_FUNC_LOGE("can not find conf file %s", path.c_str());
    return std::string();
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A directory opens but does not read: nothing is returned for it.
  if (file.bad()) return std::string();
  return text;
}

std::string AiscStreamName(const std::string& entry_name) {
  const size_t dot = entry_name.find_last_of('.');
  if (dot == std::string::npos) return std::string();
  return entry_name.substr(dot + 1);
}

const void* AiscOcAttribute(const qvpipe_output_oc_t& record, int32_t obj, int32_t attr) {
  if (record.meta_attr == nullptr) return nullptr;
  const qvpipe_oc_object_t& object = record.meta_attr[obj];
  if (object.attr_array == nullptr) return nullptr;
  return object.attr_array[attr];
}

}  // namespace subfunc_aisc
