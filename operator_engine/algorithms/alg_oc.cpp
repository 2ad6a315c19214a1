/*
 * Sorts the rows of a model's top-N output into the results of the items they name. PostProcess
 * creates an empty result per entry, then reads the matrix's active rows and appends a class for
 * each valid batch index, relying on the items of the same batch for the rectangles.
 */
#include "algorithms/alg_oc.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgOC);

namespace {

constexpr int32_t kOcTopNBlobType = 2;
constexpr int64_t kOcTopNRowBytes = 64;

}  // namespace

int32_t AlgOC::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) entry.oc_result = std::make_shared<item_oc_out_t>();
  ModelOutput output;
  if (FindSingleOutput(model.get(), kOcTopNBlobType, "NetResultTopN", &output) != 0) return -1;
  int32_t start = 0;
  int32_t length = 0;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &length) != 0) {
    OX_LOGE("QVOP_Matrix_GetActiveRange Failed!\n");
    return -2;
  }
  const auto* first = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
  if (first == nullptr) {
    OX_LOGE("QVOP_Matrix_Ptr2 topN_result Failed!\n");
    return -2;
  }
  const int64_t entries = static_cast<int64_t>(results.size());
  const int64_t known_items = static_cast<int64_t>(items.size());
  // r is an absolute row index, so row 3 is read at byte 192 even when the range starts there.
  for (int64_t r = start; r < static_cast<int64_t>(start) + length; ++r) {
    int32_t words[4];
    std::memcpy(words, first + r * kOcTopNRowBytes, sizeof(words));
    const int32_t batch = words[0];
    // A row must never index past the batch, whatever the node wrote.
    if (batch < 0 || batch >= entries || batch >= known_items) {
      OX_LOGW("invalid param: batchIdx = %d, label = %d\n", batch, words[2]);
      continue;
    }
    // The fourth word holds the bits of a float, so it is copied rather than converted.
    float score = 0.0f;
    std::memcpy(&score, &words[3], sizeof(score));
    item_oc_out_t& out = *results[static_cast<size_t>(batch)].oc_result;
    out.rect = items[static_cast<size_t>(batch)].rect;
    out.cls.push_back(item_oc_cls_t{words[1], words[2], score});
  }
  return 0;
}
