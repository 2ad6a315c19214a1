// An engine operator's configuration file as the operator reads it at
// creation: the "param" object (model, data loader, algorithm, container and
// business-step classes and their parameters) and the "general" section with
// its model files; then the model's own parameter text merged in. The input
// is the file, and after a line "\n--\n" the model's parameter text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/config.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> Seeds() {
  return {
      R"({"param": {"alg": {"type": "YOLO", "param": {"thr": 0.5}}, "mem_que": {"type": "OD"}},
          "general": {"models": ["det.nnx"]}})"
      "\n--\n"
      R"({"thr": 0.3, "classes": 3})",
      R"({"param": {"model_type": "BATCH", "dataloader_type": "TEXT", "alg": {"type": "DB"},
          "mem_que": {"type": "TEXT"}, "biz": [{"type": "BOXFILTER", "param": {}}, {}]},
          "general": {"model_type": "MULTI", "models": ["a-1.nnx", "a-4.nnx", 3]}})",
      R"({"param": {"model_type": "KITE", "dataloader_type": 5, "alg": {"type": 3},
          "mem_que": {"type": ["OD"]}, "biz": {"type": "BOXFILTER"}}, "general": {"model_type": 1}})",
      R"({"general": {}})"
      "\n--\n"
      R"({"a": [1, 2]})",
      "[]\n--\n{}",
      "{",
      ""};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n--\n");
  const std::string file = input.substr(0, split);
  const std::string path = qv_fuzz::WriteScratch("op.json", data, file.size());
  Config config(path);
  if (!config.IsValid()) return 0;
  for (int round = 0; round < 2; ++round) {
    config.GetModelType("general");
    config.GetModelFiles("general");
    config.GetDataloaderType();
    config.GetAlgType();
    config.GetMemType();
    const int32_t steps = config.GetBizCount();
    for (int32_t i = -1; i <= steps; ++i) {
      config.GetBizType(i);
      config.GetBizParam(i);
    }
    config.GetAlgParam();
    config.GetMemParam();
    if (round == 0 && split != std::string::npos) config.MergeModelParams(input.substr(split + 4));
  }
  return 0;
}
