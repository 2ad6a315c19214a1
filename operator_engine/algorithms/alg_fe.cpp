/*
 * Turns a model's float output tensors into feature maps owned by the results, so they no longer
 * depend on the model's own matrices. Each PostProcess gives every entry a fresh result object,
 * gathers pointers to the feature lists inside, and passes them to CopyFeatureOutputs. That
 * function walks the outputs by name, checks each one's type, range and shape before reading it,
 * and appends one copied row per entry. The two classes differ only in which result object holds
 * the lists.
 */
#include "algorithms/alg_fe.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgFE);
REGISTER_OPERATOR_CLASS(AlgBASE, AlgPATCHCORE);

namespace {

constexpr int32_t kFeForwardBlobType = 0;

// Copies row `r` of the 4-D float tensor into `to` (c·h·w floats), reading
// at the tensor's steps.
void CopyFeatureRow(const uint8_t* first, const int* sizes, const int* steps, int32_t r,
                    float* to) {
  const int64_t c = sizes[1], h = sizes[2], w = sizes[3];
  const uint8_t* row = first + static_cast<int64_t>(steps[0]) * r;
  // Only the steps inside one row matter here, since a single row is copied. With c=2, h=3, w=4 a
  // dense row has steps 48, 16 and 4 and goes over as one block of 96 bytes; a line step of 32
  // would take the loops below.
  const bool dense = steps[3] == 4 && steps[2] == 4 * w && steps[1] == 4 * w * h;
  if (dense) {
    std::memcpy(to, row, static_cast<size_t>(c * h * w) * sizeof(float));
    return;
  }
  for (int64_t k = 0; k < c; ++k) {
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* line = row + steps[1] * k + steps[2] * y;
      for (int64_t x = 0; x < w; ++x) {
        std::memcpy(to++, line + steps[3] * x, sizeof(float));
      }
    }
  }
}

}  // namespace

int32_t CopyFeatureOutputs(ModelBASE* model, size_t entries,
                           std::vector<std::vector<item_feat_t>*>& feats,
                           const FeatureCopyOptions& options) {
  if (model == nullptr) return 0;
  // Kept in a named string because `tag` points into it for the rest of the function.
  const std::string where =
      options.function != nullptr ? "[" + std::string(options.function) + "]" : std::string();
  const char* tag = where.c_str();
  for (const std::string& name : model->GetOutputNames()) {
    const ModelOutput output = model->GetOutput(name);
    if (output.type != kFeForwardBlobType) {
      OX_LOGE("%soutput blob type %d is not NetResultForward!\n", tag, output.type);
      return -1;
    }
    // Calling an empty std::function throws, hence the test. The callback runs before the range
    // and shape checks, so it may see an output that is refused further down.
    if (options.typed_output) options.typed_output(output);
    const auto* first = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
    if (first == nullptr) {
      OX_LOGE("%sQVOP_Matrix_Ptr2 result Failed!\n", tag);
      return -2;
    }
    int32_t start = 0;
    int32_t length = 0;
    if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &length) != 0) {
      OX_LOGE("%sget active range failed!\n", tag);
      return -1;
    }
    // The sign is tested first, because a negative length cast to size_t would become a huge
    // count. Equality also keeps r below `entries`, the index bound of `feats`.
    if (length < 0 || static_cast<size_t>(length) != entries) {
      OX_LOGE("%sbatchsize %d != output size %zu\n", tag, length, entries);
      return -1;
    }
    // Row r goes to entry r: a range starting later would index past the
    // batch.
    if (start != 0) {
      OX_LOGE("%soutput range start %d != 0!\n", tag, start);
      return -1;
    }
    const int32_t dims = QVOP_Matrix_Ndims(output.matrix);
    // Must come before sizes[3] and steps[3] are read.
    if (dims < 4) {
      OX_LOGE("%soutput dims %d < 4!\n", tag, dims);
      return -1;
    }
    if (QVOP_Matrix_ElementSize(output.matrix) != static_cast<int>(sizeof(float))) {
      OX_LOGE("%soutput element size %d is not float!\n", tag,
              QVOP_Matrix_ElementSize(output.matrix));
      return -1;
    }
    const int* sizes = QVOP_Matrix_Sizes(output.matrix);
    const int* steps = QVOP_Matrix_Steps(output.matrix);
    const size_t n = static_cast<size_t>(sizes[1]) * static_cast<size_t>(sizes[2]) *
                     static_cast<size_t>(sizes[3]);
    for (int32_t r = 0; r < length; ++r) {
      // The memory comes from new[], so the pointer is given the array deleter. A map with a zero
      // dimension still gets one float.
      std::shared_ptr<float> data(new float[n > 0 ? n : 1], std::default_delete<float[]>());
      CopyFeatureRow(first, sizes, steps, r, data.get());
      feats[static_cast<size_t>(r)]->push_back(item_feat_t{sizes[1], sizes[2], sizes[3], data});
    }
  }
  return 0;
}

int32_t AlgFE::PostProcess(std::vector<item_alg_t>& results) {
  std::vector<std::vector<item_feat_t>*> feats;
  for (item_alg_t& entry : results) {
    entry.oc_result = std::make_shared<item_oc_out_t>();
    // The pointer stays good while the entry holds this result object. Pushing in the order of
    // `results` makes index r of `feats` mean entry r.
    feats.push_back(&entry.oc_result->feats);
  }
  return CopyFeatureOutputs(model.get(), results.size(), feats);
}

int32_t AlgPATCHCORE::PostProcess(std::vector<item_alg_t>& results) {
  std::vector<std::vector<item_feat_t>*> feats;
  for (item_alg_t& entry : results) {
    entry.od_result = std::make_shared<item_od_out_t>();
    feats.push_back(&entry.od_result->feats);
  }
  return CopyFeatureOutputs(model.get(), results.size(), feats);
}
