// Raw container bytes: the header, section table, cipher and checksums
// face the fuzzer's bytes directly.
#include "nnx_fuzz_common.h"

namespace {

// Seeds are complete containers around one model, so mutation starts from well-formed files: a
// plain one, one with further nodes, and one with data types named.
std::vector<std::string> ContainerSeeds() {
  const std::string model = qv_fuzz::NnxMeanModel();
  const std::vector<uint8_t> bytes(model.begin(), model.end());
  qv_test::NnxInferenceNode node;
  std::vector<std::string> seeds;
  seeds.push_back(qv_test::NnxModelContainer(bytes, node).Build());
  seeds.push_back(qv_test::NnxModelContainer(bytes, node, "model", qv_test::NnxDefaultVersion(),
                                             qv_fuzz::NnxOtherNodes())
                      .Build());
  // Set only after the first two containers are built, so the third alone carries it.
  node.common = R"(,"bottom_data_type":["uint8"],"top_data_type":["fp16"])";
  seeds.push_back(qv_test::NnxModelContainer(bytes, node).Build());
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(ContainerSeeds());
  return qv_fuzz::NnxStartOnce();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input replaces the same file, so nothing piles up in the scratch directory.
  qv_fuzz::NnxExercise(qv_fuzz::WriteScratch("model.nnx", data, size));
  return 0;
}
