/*
 * Feeds a model one picture input and a matrix of boxes, then hands its outputs back as per-entry
 * feature maps. PreProcess keeps the batch in items, derives scale from the picture sizes, fills
 * the first model input and writes the scaled boxes, so the picture input has to be set before the
 * boxes are converted. PostProcess leaves the work to CopyPromptFeatureOutputs, a free function
 * that other callers can use with their own typed_output.
 */
#include "algorithms/alg_mtrex_prompt_encoder.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "algorithms/alg_fe.h"
#include "algorithms/alg_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgMTREXPROMPTENCODER);

namespace {

constexpr char kEncoderBoxInput[] = "prompt_bboxes";
constexpr int64_t kEncoderMaxBoxRows = 128;

}  // namespace

int32_t CopyPromptFeatureOutputs(ModelBASE* model, std::vector<item_alg_t>& results,
                                 const std::function<void(const ModelOutput&)>& typed_output) {
  // These pointers reach into the results' heap objects, which the shared pointers in results keep
  // alive during the copy.
  std::vector<std::vector<item_feat_t>*> feats;
  feats.reserve(results.size());
  for (item_alg_t& entry : results) {
    entry.oc_result = std::make_shared<item_oc_out_t>();
    feats.push_back(&entry.oc_result->feats);
  }
  if (model == nullptr) return 0;
  const size_t outputs = model->GetOutputNames().size();
  // A wrong count is only logged; the copy below still runs over the model's outputs.
  if (outputs != 1) {
    OX_LOGE("[%s]output num %d != 1!\n", "PostProcess", static_cast<int32_t>(outputs));
  }
  FeatureCopyOptions options;
  options.function = "PostProcess";
  options.typed_output = typed_output;
  return CopyFeatureOutputs(model, results.size(), feats, options);
}

int32_t AlgMTREXPROMPTENCODER::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "inference_w", &inference_w);
  ReadParamInt(params, "inference_h", &inference_h);
  return 0;
}

int32_t AlgMTREXPROMPTENCODER::PreProcess(std::vector<item_in_t>& batch) {
  // Cleared before the early returns, so a failed call reports no boxes instead of the previous
  // batch's count.
  box_count = 0;
  items = batch;
  if (model == nullptr) return -1;
  const std::vector<std::string> input_names = model->GetInputNames();
  if (!input_names.empty() && !items.empty()) {
    int32_t ret = 0;
    if (items.front().raw_data.empty()) {
      // The encoder sees the whole picture whatever the item's region.
      std::vector<alg_input_region_t> regions(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        const qvivs_pic_img_info_t& info = items[i].image.image_info;
        regions[i].image = items[i].image;
        regions[i].rect.ul.x = 0;
        regions[i].rect.ul.y = 0;
        // The lower right corner is inclusive: a picture 1920 wide ends at x = 1919.
        regions[i].rect.lr.x = static_cast<int16_t>(info.width - 1);
        regions[i].rect.lr.y = static_cast<int16_t>(info.height - 1);
        // The larger ratio wins, so both sides fit the model input. With 1920x1080 and 1280x1280
        // the ratios are 0.84375 and 1.5, so scale becomes 1.5 and a box edge at x = 300 is
        // written as 200.
        const float picture_scale =
            std::max(static_cast<float>(static_cast<double>(info.height) / inference_h),
                     static_cast<float>(static_cast<double>(info.width) / inference_w));
        // A picture or configuration without size gives no factor to
        // divide by.
        if (std::isfinite(picture_scale) && picture_scale > 0.0f) scale = picture_scale;
      }
      ret = model->SetInputImage("preproc", input_names.front(), regions);
    } else {
      std::vector<std::vector<float>> rows;
      rows.reserve(items.size());
      for (const item_in_t& item : items) rows.push_back(item.raw_data);
      ret = model->SetInputRawdata(input_names.front(), rows);
    }
    // The model would otherwise run on the pictures of the batch before.
    if (ret != 0) return ret;
  }
  qvop_matrix_t boxes = model->GetInput(kEncoderBoxInput);
  float* values = nullptr;
  // The element size is checked because the boxes are written through a float pointer.
  if (boxes != nullptr && QVOP_Matrix_Write(boxes) == 0 &&
      QVOP_Matrix_ElementSize(boxes) == static_cast<int>(sizeof(float))) {
    values = static_cast<float*>(QVOP_Matrix_Ptr2(boxes, nullptr));
  }
  if (values == nullptr) {
    OX_LOGE("[%s]input %s not found!\n", "PreProcess", kEncoderBoxInput);
    return -1;
  }
  // Capacity is counted in bytes: rows times row step, divided by the 16 bytes of one box. 64 rows
  // with a step of 16 give 1024 / 16 = 64 boxes; a negative product counts as 0.
  const int64_t input_rows =
      std::max<int64_t>(int64_t{QVOP_Matrix_Size(boxes, 0)} * QVOP_Matrix_Stepi(boxes, 0), 0) /
      static_cast<int64_t>(4 * sizeof(float));
  const int64_t row_limit = std::min(kEncoderMaxBoxRows, input_rows);
  for (const item_in_t& item : items) {
    // Items past the limit are dropped without a log line, and box_count ends as the number of
    // rows written.
    if (box_count >= row_limit) break;
    const qvivs_image_rect_t& box = item.object.rect;
    float* row = values + 4 * static_cast<int64_t>(box_count);
    row[0] = static_cast<float>(box.ul.x) / scale;
    row[1] = static_cast<float>(box.ul.y) / scale;
    row[2] = static_cast<float>(box.lr.x) / scale;
    row[3] = static_cast<float>(box.lr.y) / scale;
    ++box_count;
  }
  return 0;
}

int32_t AlgMTREXPROMPTENCODER::PostProcess(std::vector<item_alg_t>& results) {
  return CopyPromptFeatureOutputs(model.get(), results);
}
