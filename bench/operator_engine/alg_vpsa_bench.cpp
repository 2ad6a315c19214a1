// The visual-prompt segmentation's per-item mask work beside a memcpy of
// the same traffic (counter "x_memcpy"), on 512 x 512 mask planes: four
// categories (score planes, arg-max, copy), one category (thresholding)
// and one category of a 1280 x 720 picture scaled on its longest side (the
// covered 288 x 512 region resized back, then thresholded).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_vpsa.h"
#include "engine/shared_resource.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"
#include "records/qvivs_control_payloads.h"

namespace {

constexpr int kSide = 512;
constexpr int kCamera = 1;
constexpr size_t kPlane = static_cast<size_t>(kSide) * kSide;

// A host whose database d holds one positive example of subtype d.
struct CategoryHost {
  qbic_interface_t record = {};

  static int32_t Query(void*, qbic_db_query_t* query) {
    qbic_query_feature_t header = {};
    header.data_size = 48;
    header.protocol_version = 1;
    std::memcpy(query->table[0].feature, &header, sizeof(header));
    const int32_t positive = 1;
    std::memcpy(query->table[0].feature + 8, &positive, 4);
    const int32_t info[2] = {118, query->db_id};
    std::memcpy(query->table[0].info, info, sizeof(info));
    query->feat_num = 1;
    return 0;
  }
  CategoryHost() { record.query = &CategoryHost::Query; }
};

// Prompts {categories, 1, 2}; "maskout" {1, categories, 512, 512} with
// half of every plane positive; "score" {1, categories, 1, 1}.
class SegmentationModel : public engine_test::TestModel {
 public:
  explicit SegmentationModel(int categories) {
    prompts_.assign(static_cast<size_t>(categories) * 2, 0.0f);
    const int prompt_sizes[3] = {categories, 1, 2};
    QVOP_Matrix_Create2(&prompt_matrix_, 3, prompt_sizes, nullptr, QVOP_MATRIX_32F, prompts_.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    masks_.assign(static_cast<size_t>(categories) * kPlane, -1.0f);
    for (size_t i = 0; i < masks_.size(); ++i) {
      if ((i / 7) % 2 == 0) masks_[i] = 1.0f;
    }
    const int mask_sizes[4] = {1, categories, kSide, kSide};
    QVOP_Matrix_Create2(&mask_matrix_, 4, mask_sizes, nullptr, QVOP_MATRIX_32F, masks_.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    for (int k = 0; k < categories; ++k) scores_.push_back(0.9f - 0.1f * static_cast<float>(k));
    const int score_sizes[4] = {1, categories, 1, 1};
    QVOP_Matrix_Create2(&score_matrix_, 4, score_sizes, nullptr, QVOP_MATRIX_32F, scores_.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
  }
  ~SegmentationModel() override {
    QVOP_Matrix_Destroy(prompt_matrix_);
    QVOP_Matrix_Destroy(mask_matrix_);
    QVOP_Matrix_Destroy(score_matrix_);
  }
  ModelOutput GetOutput(const std::string& name) override {
    if (name == "maskout") return ModelOutput{mask_matrix_, 0};
    if (name == "score") return ModelOutput{score_matrix_, 0};
    return ModelOutput{nullptr, -1};
  }
  qvop_matrix_t GetInput(const std::string& name) override {
    return name == "visual_prompt" ? prompt_matrix_ : nullptr;
  }

 private:
  std::vector<float> prompts_, masks_, scores_;
  qvop_matrix_t prompt_matrix_ = nullptr;
  qvop_matrix_t mask_matrix_ = nullptr;
  qvop_matrix_t score_matrix_ = nullptr;
};

// An algorithm with `categories` categories of camera kCamera, ready for
// gatherOutput.
struct Segmenter {
  CategoryHost host;
  std::shared_ptr<SharedResource> resource = std::make_shared<SharedResource>(nullptr);
  std::shared_ptr<SegmentationModel> model;
  AlgVPSA alg;
  bool ok = false;

  Segmenter(int categories, bool resize) : model(std::make_shared<SegmentationModel>(categories)) {
    alg.SetSharedResource(resource);
    alg.SetModel(model);
    rapidjson::Document params;
    const std::string json = R"({"feature_size":8,"max_obj_num_indb":2,"enable_built_in_feat":0,)"
                             R"("max_class_num":)" +
                             std::to_string(categories) + R"(,"resize_longest_side":)" +
                             std::to_string(resize ? 1 : 0) + "}";
    params.Parse(json.c_str());
    uint8_t handle[64] = {};
    void* address = &host.record;
    std::memcpy(handle + 8, &address, sizeof(address));
    std::memcpy(handle + 16, &kCamera, sizeof(kCamera));
    std::vector<int32_t> ids, types = {118}, subtypes = {0};
    std::vector<qvivs_compare_db_entry_t> entries(static_cast<size_t>(categories));
    for (int k = 0; k < categories; ++k) {
      ids.push_back(k + 1);
      entries[static_cast<size_t>(k)].db_id = k + 1;
    }
    qvivs_compare_cfg_info_t cfg = {};
    cfg.channel = kCamera;
    cfg.obj_num = 1;
    cfg.obj_type = types.data();
    cfg.obj_subtype = subtypes.data();
    cfg.db_id = ids.data();
    cfg.db_num = categories;
    qvivs_compare_db_info_t dbs = {};
    dbs.channel = kCamera;
    dbs.db = entries.data();
    dbs.db_num = categories;
    item_in_t item;
    item.image.image_info.camera_id = kCamera;
    ok = alg.ReadParams(params) == 0 && alg.Control(1013, handle) == 0 &&
         alg.Control(1014, &cfg) == 0 && alg.Control(1012, &dbs) == 0 &&
         alg.gatherPromptFeature(item) == 0;
  }
};

void RunGatherOutput(benchmark::State& state, int categories, bool resize, size_t read,
                     size_t written) {
  QVIVS_SDK_Init();
  {
    Segmenter segmenter(categories, resize);
    if (!segmenter.ok) state.SkipWithError("set-up failed");
    item_in_t item;
    item.image.image_info.camera_id = kCamera;
    item.image.image_info.width = resize ? 1280 : kSide;
    item.image.image_info.height = resize ? 720 : kSide;
    item_alg_t entry;
    qv_bench::RunAgainstMemcpy(state, read, written, kPlane, [&] {
      if (segmenter.alg.gatherOutput(item, &entry) != 0) state.SkipWithError("gatherOutput failed");
      benchmark::DoNotOptimize(entry.os_result.get());
    });
  }
  QVIVS_SDK_DeInit();
}

// Four categories: their logit planes read, four score planes written
// (planes 1-4 cleared then filled), five read by the arg-max, which writes
// a byte plane that is copied into the result.
void BM_GatherOutputFourCategories(benchmark::State& state) {
  const size_t floats = kPlane * sizeof(float);
  RunGatherOutput(state, 4, false, 4 * floats + 5 * floats + kPlane, 8 * floats + 2 * kPlane);
}
BENCHMARK(BM_GatherOutputFourCategories)->Unit(benchmark::kMicrosecond);

// One category: its logit plane read, a byte plane written.
void BM_GatherOutputOneCategory(benchmark::State& state) {
  RunGatherOutput(state, 1, false, kPlane * sizeof(float), kPlane);
}
BENCHMARK(BM_GatherOutputOneCategory)->Unit(benchmark::kMicrosecond);

// The 288 x 512 region read and resized into a 512 x 512 plane, which is
// read again for the byte plane.
void BM_GatherOutputResized(benchmark::State& state) {
  const size_t floats = kPlane * sizeof(float);
  RunGatherOutput(state, 1, true, 288 * kSide * sizeof(float) + floats, floats + kPlane);
}
BENCHMARK(BM_GatherOutputResized)->Unit(benchmark::kMicrosecond);

}  // namespace
