// The prompt-driven algorithms' per-frame work beside a memcpy of the same
// traffic (counter "x_memcpy"): the box decoder's PostProcess on 900
// candidates (threshold, sort, suppression, detections), the polygon fill
// of a 200-point outline into a 1024 x 1024 mask, and the visual-prompt
// feature extractor's PreProcess with 8 prompt slots of 256 x 256.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <valarray>
#include <vector>

#include "algorithms/alg_mtrex_decoder.h"
#include "algorithms/alg_vpfe.h"
#include "algorithms/polygon_processor.h"
#include "dataloaders/dataloader_visual_prompt.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"
#include "records/qvivs_control_payloads.h"

namespace {

// A runner whose inputs and outputs are dense float matrices by name.
class MatrixModel : public engine_test::TestModel {
 public:
  // The handles are destroyed here, while the value buffers they were created over still exist;
  // the map frees those afterwards.
  ~MatrixModel() override {
    for (auto& entry : matrices_) QVOP_Matrix_Destroy(entry.second.matrix);
  }
  // Returns the stored buffer for the caller to fill. The reference stays valid while further
  // names are added, because map nodes do not move, but the vector must not be resized. Add each
  // name once: a second call would replace the handle without destroying the first.
  std::vector<float>& Add(const std::string& name, const std::vector<int>& sizes) {
    Held& held = matrices_[name];
    size_t count = 1;
    for (int size : sizes) count *= static_cast<size_t>(size);
    held.values.assign(count, 0.0f);
    QVOP_Matrix_Create2(&held.matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                        QVOP_MATRIX_32F, held.values.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    // Covers the whole first dimension, so sizes must not be empty.
    QVOP_Matrix_SetActiveRange(held.matrix, 0, 0, sizes[0]);
    return held.values;
  }
  // No benchmark here adds a matrix called "img", so looking this name up gives null.
  std::vector<std::string> GetInputNames() override { return {"img"}; }
  // Inputs and outputs share one map, so any added name can be fetched either way; an unknown one
  // gives a default ModelOutput.
  ModelOutput GetOutput(const std::string& name) override {
    auto found = matrices_.find(name);
    return found == matrices_.end() ? ModelOutput{} : ModelOutput{found->second.matrix, 0};
  }
  qvop_matrix_t GetInput(const std::string& name) override {
    auto found = matrices_.find(name);
    return found == matrices_.end() ? nullptr : found->second.matrix;
  }

 private:
  // Keeps a buffer together with its matrix, so that both have the same lifetime.
  struct Held {
    std::vector<float> values;
    qvop_matrix_t matrix = nullptr;
  };
  std::map<std::string, Held> matrices_;
};

// An outline of `count` points around (cx, cy) whose radius swings between
// 0.6 and 1 of `radius`: concave, many spans per row.
std::vector<qvpipe_point_s16_t> Flower(int count, float cx, float cy, float radius) {
  std::vector<qvpipe_point_s16_t> points;
  for (int k = 0; k < count; ++k) {
    const double angle = 2 * M_PI * k / count;
    // The sine makes seven lobes around the outline. With radius 480 the distance from the centre
    // runs from 288 to 480, which around (512, 512) stays within 32 to 992 and so inside a mask of
    // 1024.
    const double r = radius * (0.8 + 0.2 * std::sin(7 * angle));
    points.push_back({static_cast<int16_t>(cx + r * std::cos(angle)),
                      static_cast<int16_t>(cy + r * std::sin(angle))});
  }
  return points;
}

// Everything up to the timed call is set-up: the file, the matrices, the candidates and the prompt
// state. Only PostProcess is repeated, on the same unchanged candidates.
void BM_MtrexDecoderPostProcess(benchmark::State& state) {
  const int candidates = static_cast<int>(state.range(0));
  QVIVS_SDK_Init();
  {
    // The empty embedding lies beside the model as a ".dat" file.
    char path[] = "/tmp/mtrex_bench_XXXXXX.dat";
    // The 4 is the length of the ".dat" suffix, which mkstemps keeps while it replaces the six X
    // characters with a unique name.
    const int fd = mkstemps(path, 4);
    // Only the name is needed: the file is opened again with fopen for writing.
    if (fd >= 0) close(fd);
    std::FILE* file = std::fopen(path, "wb");
    // Four floats, as many as the "prompt_embeddings" matrix holds.
    const float embedding[4] = {1, 2, 3, 4};
    if (file != nullptr) {
      std::fwrite(embedding, sizeof(float), 4, file);
      std::fclose(file);
    }
    auto model = std::make_shared<MatrixModel>();
    model->Load({std::string(path)}, nullptr);
    model->Add("prompt_embeddings", {1, 4, 1});
    model->Add("logits_attn_mask", {1, 4});
    std::vector<float>& boxes = model->Add("boxes", {1, candidates, 4});
    std::vector<float>& labels = model->Add("det_labels", {1, candidates});
    std::vector<float>& scores = model->Add("cls_logits", {1, candidates});
    // Lays out squares of side 20 to 79 as left, top, right, bottom. Candidate 40 starts at (1480
    // % 1200, 2120 % 1200) = (280, 920) with side 60, so its box is 280, 920, 340, 980. The steps
    // 37 and 53 spread the boxes over the area.
    for (int j = 0; j < candidates; ++j) {
      const float x = static_cast<float>((j * 37) % 1200);
      const float y = static_cast<float>((j * 53) % 1200);
      const float size = 20.0f + static_cast<float>(j % 60);
      boxes[4 * j + 0] = x;
      boxes[4 * j + 1] = y;
      boxes[4 * j + 2] = x + size;
      boxes[4 * j + 3] = y + size;
      labels[j] = static_cast<float>(j % 4);
      // 7919 shares no factor with 1000, so up to 1000 candidates get different scores and the
      // order of a sort by score does not depend on ties. Candidate 1 scores 0.919.
      scores[j] = static_cast<float>((j * 7919) % 1000) / 1000.0f;
    }
    AlgMTREXDECODER alg;
    alg.SetModel(model);
    rapidjson::Document params;
    // The prompt limit follows the number of candidates, 900 in the registered run.
    params.Parse(
        (R"({"enable_built_in_feat":1,"max_prompt_num":)" + std::to_string(candidates) + "}")
            .c_str());
    qvivs_compare_db_info_t none = {};
    item_in_t item;
    item.image.image_info.width = 1920;
    item.image.image_info.height = 1080;
    // The order matters and || keeps it: parameters first, then the control call, then the prompt
    // features. The first failure skips the later steps and marks the run as failed.
    if (alg.ReadParams(params) != 0 || alg.Control(2006, &none) != 0 ||
        alg.gatherPromptFeature(item) != 0) {
      state.SkipWithError("set-up failed");
    }
    std::vector<item_alg_t> results(1);
    // Four box coordinates, a label and a score per candidate: 21600 bytes for 900.
    const size_t read = static_cast<size_t>(candidates) * 6 * sizeof(float);
    size_t kept = 0;
    qv_bench::RunAgainstMemcpy(state, read, read, read, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("post-process failed");
      // Keeps the count of the latest run, reported below as a counter. It shows how many boxes
      // survived, on which the cost of building the detections depends.
      kept = results[0].od_result->objs.size();
    });
    state.counters["detections"] = static_cast<double>(kept);
    alg.SetModel(nullptr);
    // Removed only after the timed runs, when nothing here needs the file any more.
    std::remove(path);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_MtrexDecoderPostProcess)->Arg(900)->Unit(benchmark::kMicrosecond);

// Works on plain memory alone, so unlike its neighbours it does not start the SDK.
void BM_FillPolygonRegion(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  const int side = 1024;
  const std::vector<qvpipe_point_s16_t> outline = Flower(points, 512, 512, 480);
  vpsam_polygon_t polygon;
  // The count is stored apart from the points and must equal the number pushed below.
  polygon.count = points;
  for (const qvpipe_point_s16_t& p : outline) {
    polygon.points.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
  }
  // valarray takes the value first and the count second, the reverse of vector.
  std::valarray<float> mask(0.0f, static_cast<size_t>(side) * side);
  PolygonProcessor processor;
  const size_t bytes = mask.size() * sizeof(float);
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    // The mask is not cleared between runs; every run passes the same polygon and value, so the
    // work stays the same.
    processor.fillPolygonRegion(polygon, mask, side, 1.0f);
    benchmark::DoNotOptimize(&mask[0]);
  });
}
BENCHMARK(BM_FillPolygonRegion)->Arg(200)->Unit(benchmark::kMicrosecond);

// Builds the prompt objects as a chain of raw pointers: object, attribute list, attribute, prompt
// information, outline record, points. Each link lives in one of the local vectors, which must
// stay in place until the timed runs end.
void BM_VpfePreProcess(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  const int side = 256;
  QVIVS_SDK_Init();
  {
    auto model = std::make_shared<MatrixModel>();
    model->Add("prompt", {1, slots, side, side});
    model->Add("prompt_label", {1, slots});
    // The prompt objects: one outline each, a custom attribute pointing to
    // its prompt information.
    std::vector<std::vector<qvpipe_point_s16_t>> outlines;
    // This and the vectors below get their full size at once, because addresses of their elements
    // are stored while they are filled.
    std::vector<vp_prompt_outline_t> outline_records(static_cast<size_t>(slots));
    std::vector<vp_prompt_info_t> infos(static_cast<size_t>(slots));
    std::vector<qvpipe_attr_custom_t> attributes(static_cast<size_t>(slots));
    std::vector<void*> attribute_lists(static_cast<size_t>(slots));
    std::vector<qvpipe_od_object_t> objects(static_cast<size_t>(slots));
    auto data = std::make_shared<VisualPromptData>();
    for (int s = 0; s < slots; ++s) {
      // Centres lie 100 apart in rows of eight, with 80 between rows. Eight slots reach from x =
      // 30 to 910, inside the 1024-wide picture.
      outlines.push_back(Flower(50, 120.0f + 100 * (s % 8), 200.0f + 80 * (s / 8), 90));
    }
    for (size_t s = 0; s < static_cast<size_t>(slots); ++s) {
      // The records are plain structures; clearing them first leaves every field not set here at
      // zero.
      std::memset(&outline_records[s], 0, sizeof(outline_records[s]));
      outline_records[s].points = outlines[s].data();
      outline_records[s].point_num = static_cast<int32_t>(outlines[s].size());
      std::memset(&infos[s], 0, sizeof(infos[s]));
      infos[s].outline = &outline_records[s];
      infos[s].prompt_type = 1;
      std::memset(&attributes[s], 0, sizeof(attributes[s]));
      attributes[s].struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
      attributes[s].label = QVPIPE_ATTR_LABEL_PROMPT_INFO;
      attributes[s].payload = &infos[s];
      attribute_lists[s] = &attributes[s];
      std::memset(&objects[s], 0, sizeof(objects[s]));
      // The list has one entry, so the address of that single pointer serves as the array.
      objects[s].attr_array = &attribute_lists[s];
      objects[s].attr_num = 1;
      data->obj_info.push_back(&objects[s]);
    }
    std::vector<item_in_t> items(1);
    items[0].image.image_info.width = 1024;
    items[0].image.image_info.height = 1024;
    items[0].custom_data = data;
    AlgVPFE alg;
    alg.SetModel(model);
    // 8 slots of 256 x 256 floats are 2097152 bytes, the size of the "prompt" matrix.
    const size_t bytes = static_cast<size_t>(slots) * side * side * sizeof(float);
    qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
      if (alg.PreProcess(items) != 0) state.SkipWithError("pre-process failed");
    });
    alg.SetModel(nullptr);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_VpfePreProcess)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
