// The application configuration file as the text handle reads it at
// creation: object "text_recognition" with its platform file, queue length,
// post-operator table and function list (operator lists, extract
// parameters, the special-picture switch), read into a fresh adapter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "adapter/text_recognition/text_adapter.h"

namespace {

std::vector<std::string> Seeds() {
  return {
      R"({"text_recognition":{"plat_cfg":"p.json","que_length":8,)"
      R"("post_op_cfg":[{"op_type":"TextResult","op_out_name":"out"}],)"
      R"("text_func":[{"func_type":1,"enable_sp":1,"op_list":["det","rec"],)"
      R"("multi_op_list":["trk"],"extract_frame":[{"op_type":["det","trk"],"in_cnt":1,"out_cnt":2}]}]}})",
      R"({"text_recognition":{"text_func":[{"func_type":2,"op_list":[],"multi_op_list":[]},)"
      R"({"func_type":3,"op_list":["a"]}]}})",
      R"({"text_recognition":{"que_length":-1,"post_op_cfg":{"a":{"op_type":"x","op_out_name":"y"}}}})",
      R"({"text_recognition":{"text_func":{"f":{"func_type":18446744073709551615}}}})",
      R"({"text_recognition":[]})",
      R"({"other":1})",
      R"({"text_recognition":{"text_func":[{"func_type":"1"}]}})",
      "{",
      ""};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qv_fuzz::WriteScratch("app.json", data, size);
  text_adapter::TextAdapter adapter;
  text_adapter::ParseTextAdaptCfg(&adapter, path);
  return 0;
}
