// "model_name_cfg.json" as the several-file model runner reads it beside
// its first file to choose the one to open. The listed files are not
// containers, so a chosen one fails to open after the choice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "models/model_selection.h"

namespace {

std::vector<std::string> Seeds() {
  return {R"({"model_name":"det_v2.nnx"})", R"({"model_name":"det_v1.nnx","x":[1,{"a":null}]})",
          R"({"model_name":"other.nnx"})",  R"({"name":"det_v2.nnx"})",
          R"({"model_name":7})",            R"({"model_name":"det_v2.nnx\u0000x"})",
          R"(["model_name"])",              "{\"model_name\":\"",
          ""};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = qv_fuzz::ScratchDir().path();
  qv_fuzz::WriteScratch("model_name_cfg.json", data, size);
  ModelMULTI model;
  const qvop_nnx_platform_config_t config{};
  model.Load({dir + "/det_v1.nnx", dir + "/det_v2.nnx"}, &config);
  return 0;
}
