// The model container as its readers take it: loaded into a graph (header,
// sections, cipher, checksums, version and node definitions), its names and
// a node value queried, and an engine built over it on the started
// neural-processor stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform_sim/sim_model.h"
#include "qv_test/nnx_model_container.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_platform.h"
#include "qvop_nnx.h"

namespace qv_fuzz {

inline std::string NnxKeyText() { return qv_test::NnxContainerWriter().KeyText(); }

// f32 NCHW "in0" {1,3,4,4} -> channel means "out0" {1,3,1,1}.
inline std::string NnxMeanModel() {
  platform_sim::ModelBuilder b;
  const int in = b.AddInput(platform_sim::F32Nchw("in0", 1, 3, 4, 4));
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", 1, 3, 1, 1));
  b.ChannelMean(out, in);
  const std::vector<uint8_t> bytes = b.Build();
  return std::string(bytes.begin(), bytes.end());
}

// Node descriptions beside the inference node of the seeds.
inline std::vector<std::string> NnxOtherNodes() {
  return {R"({"name":"pre","type":"Preproc","bottom":["img"],"top":["data"],)"
          R"("param":{"resize_mode":"bilinear","fixed_scale":1,"fill_color":[0,0,0],)"
          R"("csc_mode":"bt601","color_space":"rgb","resize_width":4,"resize_height":4}})",
          R"({"name":"flat","type":"Flatten","bottom":["prob"],"top":["flat"],)"
          R"("param":{"axis":1,"end_axis":3}})"};
}

inline int NnxStartOnce() {
  if (QVIVS_SDK_Init() != 0) return 1;
  return QVIVS_SDK_PlatformInit(nullptr) == 0 ? 0 : 1;
}

// Loads the container file at `path` and, when it loads, queries it and
// builds and destroys an engine over it.
inline void NnxExercise(const std::string& path) {
  const std::string key = NnxKeyText();
  char value[256];
  QVOP_NNX_Utils_GetNodeJsonStr(path.c_str(), key.c_str(), "cls", "param/cnn_engine", value,
                                sizeof(value));
  QVOP::NNX::IGraph* graph = nullptr;
  if (QVOP_NNX_Graph_Create_inner(&graph, path.c_str(), key.c_str()) != 0) return;
  const char* names[8] = {};
  unsigned num = 8;
  QVOP_NNX_Graph_GetInputNames(graph, names, &num);
  num = 8;
  QVOP_NNX_Graph_GetOutputNames(graph, names, &num);
  QVOP::NNX::Context* ctx = nullptr;
  if (QVOP_NNX_Ctx_CreateDefault(&ctx) == 0) {
    QVOP::NNX::Engine* engine = nullptr;
    if (QVOP_NNX_Engine_Create(&engine, graph, ctx) == 0) {
      QVOP_NNX_Engine_Run(engine);
      QVOP_NNX_Engine_Destroy(engine);
    }
    QVOP_NNX_Ctx_Destroy(ctx);
  }
  QVOP_NNX_Graph_Destroy(graph);
}

}  // namespace qv_fuzz
