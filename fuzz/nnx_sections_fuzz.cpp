// Well-formed containers around fuzzed sections: the input holds the
// version text, the node definitions and CNN sections (name, bytes), split
// at a separator; the writer enciphers them and computes every checksum, so
// the fuzzer's bytes reach the section parsers and the node definitions.
#include <cstring>

#include "nnx_fuzz_common.h"

namespace {

// Both newlines belong to the separator, so splitting leaves neither of them on the neighbouring
// parts. A model whose bytes contained this exact text would be cut in two.
constexpr char kSeparator[] = "\n@@section@@\n";

// The text after the last separator is added even when it is empty, so the result has at least one
// part and a caller may read part 0 unchecked. Two separators in a row give an empty part.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  const size_t width = std::strlen(kSeparator);
  for (;;) {
    const size_t next = text.find(kSeparator, at);
    if (next == std::string::npos) break;
    parts.push_back(text.substr(at, next - at));
    at = next + width;
  }
  parts.push_back(text.substr(at));
  return parts;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i != 0 ? kSeparator : "") + parts[i];
  return text;
}

// The nodes are spliced in as raw text, so each must be a complete JSON object; the ToolConfig
// entry stays first.
std::string Config(const std::string& node, const std::vector<std::string>& others = {}) {
  std::string config = R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":"model",)"
                       R"("alg_version":"1"}},)" +
                       node;
  for (const std::string& other : others) config += "," + other;
  return config + "]";
}

std::vector<std::string> SectionSeeds() {
  const std::string model = qv_fuzz::NnxMeanModel();
  qv_test::NnxInferenceNode node;
  const std::string version = qv_test::NnxDefaultVersion();
  std::vector<std::string> seeds;
  seeds.push_back(Join({version, Config(node.Json()), "cls", model}));
  seeds.push_back(Join({version, Config(node.Json(), qv_fuzz::NnxOtherNodes()), "cls", model}));
  // Changed only after the earlier seeds were built as text, so those keep the default node.
  node.common = R"(,"bottom_data_type":["uint8"],"top_data_type":["uint8"])";
  node.param = R"(,"net_type":"roi","max_roi_frame_cnt":2,"top_origin":["prob"])";
  seeds.push_back(Join({version, Config(node.Json()), "cls", model}));
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(SectionSeeds());
  return qv_fuzz::NnxStartOnce();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts =
      Split(std::string(reinterpret_cast<const char*>(data), size));
  qv_test::NnxContainerWriter writer;
  writer.Version(parts[0]);
  if (parts.size() > 1) writer.Config(parts[1]);
  // Sections are name and bytes pairs from part 2 on, at most three (i = 2, 4, 6). With five parts
  // only parts 2 and 3 are used; the unpaired fifth is dropped.
  for (size_t i = 2; i + 1 < parts.size() && i < 8; i += 2) writer.Cnn(parts[i], parts[i + 1]);
  const std::string image = writer.Build();
  const std::string path = qv_fuzz::ScratchDir().Write("sections.nnx", image);
  qv_fuzz::NnxExercise(path);
  return 0;
}
