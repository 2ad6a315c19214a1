// The feature sub-functions per frame, each beside a memcpy of the values
// it reads, timed in the same loop (x_memcpy = frame time / copy time):
// the split of one 512-value detection feature, the class mask of 64 tiles
// with 8 classes each at 512 x 512, the packing of 256 features of 256
// values.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_feature_match.h"
#include "subfunc_aisc/subfunc_aisc_split_feat.h"
#include "subfunc_qbfm/subfunc_feature_match.h"
#include "subfunc_qbfm/subfunc_feature_warpper.h"

namespace {

using FeatureClock = std::chrono::steady_clock;

double FeatureSeconds(FeatureClock::time_point from, FeatureClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The empty deleter keeps the map from freeing records that are locals here or that the operator
// releases itself.
std::shared_ptr<void> FeatureKeep(void* p) {
  return std::shared_ptr<void>(p, [](void*) {});
}

// Times `frame` and a copy of `bytes` per iteration.
template <typename Frame>
void FeatureLoop(benchmark::State& state, size_t bytes, Frame frame) {
  // The source is filled with ones and the target with zeros, so both are already written before
  // the first timed copy.
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  double run = 0, copy = 0;
  for (auto _ : state) {
    const auto t0 = FeatureClock::now();
    benchmark::DoNotOptimize(frame());
    // Makes the compiler assume that memory was read and changed, so the frame's writes cannot be
    // postponed past the clock reading that follows.
    benchmark::ClobberMemory();
    const auto t1 = FeatureClock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t2 = FeatureClock::now();
    run += FeatureSeconds(t0, t1);
    copy += FeatureSeconds(t1, t2);
  }
  // Compares total times, so the value depends on the byte count the caller passes in: doubling
  // that count would roughly halve the ratio for the same frame.
  state.counters["x_memcpy"] = run / copy;
}

void BM_FeatureSplit512(benchmark::State& state) {
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  subfunc_aisc::SubfuncAISCSPLITFEAT func;
  func.ReadConfig(R"({"alg_params": {"feature_size": 2048}})");
  void* record = func.AllocOutputMem();
  std::vector<float> values(512, 0.25f);
  qvpipe_tensor_t blob{};
  // The feature is described as one row, 1 high and 512 wide, over the values vector, which it
  // points to and does not own.
  blob.height = 1;
  blob.width = 512;
  blob.data = values.data();
  qvpipe_feat_map_t map{};
  map.tensor_num = 1;
  map.tensors = &blob;
  qvpipe_output_od_t od{};
  od.feat_count = 1;
  od.feat_list = &map;
  const qvpipe::OperatorDataMap input{{"det.od_out", FeatureKeep(&od)}};
  qvpipe::OperatorDataMap output{{"split.oc_out", FeatureKeep(record)}};
  // The reference is 512 floats of 4 bytes, 2,048 bytes. A copy that short takes very little time,
  // so the clock readings themselves weigh on both sides of this ratio.
  FeatureLoop(state, values.size() * sizeof(float), [&] { return func.Process(input, output); });
  func.ReleaseOutputMem(record);
}
BENCHMARK(BM_FeatureSplit512);

void BM_FeatureMatchMask512(benchmark::State& state) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  {
    // Kept in an inner block so that the operator is gone before QVIVS_SDK_DeInit runs.
    subfunc_qbfm::SubfuncFeatureMatch func;
    func.ReadConfig(R"({"alg_params": {"output_mode": 1, "mask_height": 512, "mask_width": 512}})");
    qvop_nnx_platform_config_t platform{};
    platform.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    qvpipe_create_base_tag base{};
    base.platform_config_ptr = &platform;
    qvpipe_create_func_ocr_tag block{};
    block.base = &base;
    func.SetCreateParams(&block);
    void* record = func.AllocOutputMem();
    constexpr int kTiles = 64, kClasses = 8;
    // One flat array holds the matches tile by tile: class c of tile t is at t * 8 + c, so tile 5,
    // class 3 is element 43.
    std::vector<qvpipe_qbic_match_t> matches(kTiles * kClasses);
    std::vector<qvpipe_qbic_result_t> results(kTiles);
    std::vector<qvpipe_attr_custom_t> attrs(kTiles);
    std::vector<void*> pointers(kTiles);
    std::vector<qvpipe_oc_object_t> entries(kTiles);
    for (int t = 0; t < kTiles; ++t) {
      for (int c = 0; c < kClasses; ++c) {
        qvpipe_qbic_match_t& m = matches[static_cast<size_t>(t * kClasses + c)];
        m.sub_type = c;
        // Gives repeatable scores from 0 to 10/11 that vary with tile and class: tile 1, class 2
        // gives 13 % 11 = 2, so about 0.18.
        m.similarity = static_cast<float>((t * 7 + c * 3) % 11) / 11.0f;
      }
      // Each tile's result points at the first of its 8 matches in the shared array, which is why
      // that array has its full size before the loop.
      results[t].matches = &matches[static_cast<size_t>(t * kClasses)];
      results[t].ResultFeatrueNumber = kClasses;
      attrs[t].struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
      attrs[t].label = QVPIPE_ATTR_LABEL_QBIC_RESULT;
      attrs[t].payload = &results[t];
      pointers[t] = &attrs[t];
      // An entry reaches its matches through four steps: pointer slot, custom attribute, payload
      // and result. The label set above marks the payload as a match result.
      entries[t].attr_array = &pointers[t];
      entries[t].attr_num = 1;
    }
    qvpipe_output_oc_t tiles{};
    tiles.meta_attr = entries.data();
    tiles.obj_num = kTiles;
    const qvpipe::OperatorDataMap input{{"qbic.oc_out", FeatureKeep(&tiles)}};
    qvpipe::OperatorDataMap output{{"m.os_out", FeatureKeep(record)}};
    // The resized class planes are the bulk of what a frame reads.
    FeatureLoop(state, size_t{kClasses} * 512 * 512 * sizeof(float),
                [&] { return func.Process(input, output); });
    func.ReleaseOutputMem(record);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_FeatureMatchMask512)->Unit(benchmark::kMillisecond);

void BM_FeaturePack256(benchmark::State& state) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  {
    subfunc_qbfm::SubfuncFeatureWarpper func;
    func.ReadConfig(R"({"alg_params": {"feat_size": 256, "output_mode": 1}})");
    // The block stays zeroed, with no base or platform config attached, unlike in the mask
    // benchmark above.
    qvpipe_create_func_ocr_tag block{};
    func.SetCreateParams(&block);
    void* record = func.AllocOutputMem();
    constexpr int kFeatures = 256, kValues = 256;
    // The braces make the first factor a size_t, so the product is computed in that type. It comes
    // to 65,536 floats, or 262,144 bytes for the reference copy.
    std::vector<float> values(size_t{kFeatures} * kValues, 0.5f);
    std::vector<qvpipe_tensor_t> blobs(kFeatures);
    std::vector<qvpipe_feat_map_t> maps(kFeatures);
    std::vector<qvpipe_od_object_t> objects(kFeatures), sources(kFeatures);
    for (int i = 0; i < kFeatures; ++i) {
      blobs[i].height = 1;
      blobs[i].stride = 1;
      // The 256 values lie along the channels here, with height and stride 1, whereas the split
      // benchmark lays its feature along the width.
      blobs[i].channels = kValues;
      // The features lie back to back in values, so feature 3 starts at element 768.
      blobs[i].data = &values[static_cast<size_t>(i) * kValues];
      maps[i].tensor_num = 1;
      maps[i].tensors = &blobs[i];
      sources[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      // Objects and feature maps are matched by index, with equal counts set below; each object
      // also points to a detection of its own as its source.
      objects[i].source_info = &sources[i];
    }
    qvpipe_output_od_t od{};
    od.objects = objects.data();
    od.num = kFeatures;
    od.feat_list = maps.data();
    od.feat_count = kFeatures;
    const qvpipe::OperatorDataMap input{{"det.od_out", FeatureKeep(&od)}};
    qvpipe::OperatorDataMap output{{"w.oc_out", FeatureKeep(record)}};
    FeatureLoop(state, values.size() * sizeof(float), [&] { return func.Process(input, output); });
    func.ReleaseOutputMem(record);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_FeaturePack256);

}  // namespace
