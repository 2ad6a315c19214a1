#include "algorithms/alg_crnn.h"

#include <cstdint>
#include <memory>
#include <string>

#include "algorithms/alg_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgCRNN);

namespace {

constexpr int32_t kCrnnForwardBlobType = 0;
// A class scoring above this ends the search of its step at once.
constexpr float kCrnnSureScore = 0.5f;

// The best class of one step of K scores: the first that beats every one
// before it and scores above kCrnnSureScore, else the highest; index 0
// with score -1.0 when no score exceeds -1.0.
void CrnnBestClass(const float* scores, int32_t classes, int32_t* index, float* score) {
  float best = -1.0f;
  int32_t best_index = 0;
  for (int32_t i = 0; i < classes; ++i) {
    if (scores[i] > best) {
      best = scores[i];
      best_index = i;
      if (best > kCrnnSureScore) break;
    }
  }
  *index = best_index;
  *score = best;
}

}  // namespace

int32_t AlgCRNN::PreProcess(std::vector<item_in_t>& batch) { return AlgBASE::PreProcess(batch); }

int32_t AlgCRNN::ReadParams(const rapidjson::Value& params) {
  ReadParamFloat(params, "activation_thresh", &activation_thresh);
  ReadParamInt(params, "blank_index", &blank_index);
  return 0;
}

int32_t AlgCRNN::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) entry.oc_result = std::make_shared<item_oc_out_t>();
  ModelOutput output;
  if (FindBatchOutput(model.get(), kCrnnForwardBlobType, "NetResultForward", results.size(),
                      &output) != 0) {
    return -1;
  }
  const int32_t length = static_cast<int32_t>(results.size());
  const int32_t steps = QVOP_Matrix_Size(output.matrix, 2);
  const int32_t classes = QVOP_Matrix_Size(output.matrix, 3);
  const int64_t step_bytes = QVOP_Matrix_Stepi(output.matrix, 2);
  if (steps < 1) {
    OX_LOGE("get error time step %d!\n", steps);
    return -1;
  }
  // Items are T steps of K values: further channels would put each item's
  // steps elsewhere than they are read from.
  const int32_t channels = QVOP_Matrix_Size(output.matrix, 1);
  if (channels != 1) {
    OX_LOGE("output channels %d != 1!\n", channels);
    return -1;
  }
  FloatOutput read;
  if (ReadFloatOutput(output.matrix, 4, 0, &read) != 0) return -1;
  // Each step is read as K floats.
  if (classes < 0 || QVOP_Matrix_Stepi(output.matrix, 3) != 4 || step_bytes % 4 != 0 ||
      step_bytes < 4 * static_cast<int64_t>(classes)) {
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -1;
  }
  if (!FloatOutputHolds(read, static_cast<int64_t>(length) * steps * step_bytes / 4)) return -1;
  const auto* base = reinterpret_cast<const uint8_t*>(read.values);
  if (items.size() < results.size()) {
    OX_LOGE("item num %zu < result num %zu!\n", items.size(), results.size());
    return -1;
  }
  std::vector<int32_t> best_index(static_cast<size_t>(steps));
  std::vector<float> best_score(static_cast<size_t>(steps));
  const int64_t row_bytes = step_bytes * steps;
  for (int32_t r = 0; r < length; ++r) {
    const uint8_t* row = base + row_bytes * r;
    for (int32_t t = 0; t < steps; ++t) {
      CrnnBestClass(reinterpret_cast<const float*>(row + step_bytes * t), classes,
                    &best_index[static_cast<size_t>(t)], &best_score[static_cast<size_t>(t)]);
    }
    item_alg_t& entry = results[static_cast<size_t>(r)];
    std::vector<item_oc_cls_t>& cls = entry.oc_result->cls;
    for (int32_t t = 0; t < steps; ++t) {
      const size_t at = static_cast<size_t>(t);
      const float score = best_score[at];
      const int32_t index = best_index[at];
      if (score < activation_thresh) {
        best_index[at] = -1;  // breaks a repeat
        continue;
      }
      if (index != blank_index && (t == 0 || index != best_index[at - 1])) {
        cls.push_back(item_oc_cls_t{0, index, score});
      }
    }
    const item_in_t& item = items[static_cast<size_t>(r)];
    entry.oc_result->rect = item.rect;
    entry.src_object = item.src_object;
  }
  return 0;
}
