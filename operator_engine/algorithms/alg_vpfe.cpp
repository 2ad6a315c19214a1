/*
 * Feeds visual prompts to a model as a stack of polygon masks with one label each, and copies the
 * model's feature outputs back to the results. PreProcess runs the base step, maps the "prompt"
 * and "prompt_label" tensors into a PromptInputs view and fills it, either item by item from the
 * attached prompt data or, in debug mode, from two binary files beside the model. mask_ and
 * polygon_ are scratch members reused for each slot, so slots are filled one at a time.
 * PostProcess hands over to CopyPromptFeatureOutputs.
 */
#include "algorithms/alg_vpfe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "algorithms/alg_mtrex_prompt_encoder.h"
#include "algorithms/alg_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "qvop_matrix.h"
#include "records/qvpipe_output_records.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgVPFE);

namespace {

// Returned for an item without prompt data, with an empty prompt list, or with a prompt that lacks
// its information or outline.
constexpr int32_t kVpfeNoPromptData = -7002;
constexpr char kVpfePromptInput[] = "prompt";
constexpr char kVpfeLabelInput[] = "prompt_label";

// Type 0 shares the label -1 with unused slots, but its polygon is still drawn into the mask.
float VpfeLabelOfPromptType(int32_t type) {
  switch (type) {
    case 0:
      return -1.0f;
    case 1:
      return 1.0f;
    default:
      return 0.0f;
  }
}

// The payload of the last prompt-information attribute, or null.
const vp_prompt_info_t* VpfePromptInfoOf(const qvpipe_od_object_t* prompt) {
  const vp_prompt_info_t* found = nullptr;
  if (prompt == nullptr) return nullptr;
  // The search does not stop at the first match, so with several matching attributes the last one
  // decides, even if its payload is null.
  for (int32_t a = 0; a < prompt->attr_num; ++a) {
    const auto* attribute = ObjectAttribute<const qvpipe_attr_custom_t>(*prompt, a);
    if (attribute != nullptr && attribute->label == QVPIPE_ATTR_LABEL_PROMPT_INFO) {
      found = static_cast<const vp_prompt_info_t*>(attribute->payload);
    }
  }
  return found;
}

// Every float32 of a file, read to its end; none when it does not open.
std::vector<float> VpfeReadFloats(const std::string& path) {
  std::vector<float> values;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return values;
  float block[1024];
  size_t got = 0;
  // fread counts whole floats, so stray bytes at the end are dropped. A file of 6000 bytes gives
  // 1024 and then 476 values before the read returns 0.
  while ((got = std::fread(block, sizeof(float), 1024, file)) > 0) {
    values.insert(values.end(), block, block + got);
  }
  std::fclose(file);
  return values;
}

}  // namespace

// The two prompt inputs: slot k is plane k of "prompt" (item k / N, slot
// k % N) and value k of "prompt_label".
struct AlgVPFE::PromptInputs {
  uint8_t* planes = nullptr;
  float* labels = nullptr;
  int64_t batch = 0, slots_per_item = 0, height = 0, width = 0;
  int64_t step0 = 0, step1 = 0, step2 = 0;
  int64_t label_count = 0;

  // The smaller of the two tensors sets the limit: 2 items of 4 planes with only 6 labels give 6
  // slots.
  int64_t Slots() const { return std::min(batch * slots_per_item, label_count); }
  int64_t PlaneValues() const { return height * width; }
  void WritePlane(int64_t slot, const float* values) const {
    // With 4 slots per item, slot 5 is plane 1 of item 1, at step0 + step1. A tensor with no slots
    // per item has Slots() 0, so callers do not get here and the division holds.
    uint8_t* plane = planes + (slot / slots_per_item) * step0 + (slot % slots_per_item) * step1;
    const size_t row_bytes = static_cast<size_t>(width) * sizeof(float);
    // Rows without padding are copied in one go; otherwise each row is placed by its own step.
    if (step2 == static_cast<int64_t>(row_bytes)) {
      std::memcpy(plane, values, row_bytes * static_cast<size_t>(height));
      return;
    }
    for (int64_t y = 0; y < height; ++y)
      std::memcpy(plane + y * step2, values + y * width, row_bytes);
  }
};

int32_t AlgVPFE::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "resize_longest_side", &resize_longest_side);
  ReadParamInt(params, "enable_local_debug", &enable_local_debug);
  return 0;
}

int32_t AlgVPFE::PreProcess(std::vector<item_in_t>& batch) {
  int32_t ret = AlgBASE::PreProcess(batch);
  if (ret != 0) return ret;
  qvop_matrix_t prompt = model != nullptr ? model->GetInput(kVpfePromptInput) : nullptr;
  qvop_matrix_t label = model != nullptr ? model->GetInput(kVpfeLabelInput) : nullptr;
  PromptInputs inputs;
  // The checks run left to right and any failure leaves the pointers null, which the single error
  // below reports. Values along a row must be adjacent because WritePlane copies rows as one
  // block.
  if (prompt != nullptr && label != nullptr && QVOP_Matrix_Ndims(prompt) >= 4 &&
      QVOP_Matrix_ElementSize(prompt) == static_cast<int>(sizeof(float)) &&
      QVOP_Matrix_ElementSize(label) == static_cast<int>(sizeof(float)) &&
      QVOP_Matrix_Write(prompt) == 0 && QVOP_Matrix_Write(label) == 0 &&
      QVOP_Matrix_Stepi(prompt, 3) == static_cast<int>(sizeof(float))) {
    inputs.planes = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(prompt, nullptr));
    inputs.labels = static_cast<float*>(QVOP_Matrix_Ptr2(label, nullptr));
    inputs.batch = QVOP_Matrix_Size(prompt, 0);
    inputs.slots_per_item = QVOP_Matrix_Size(prompt, 1);
    inputs.height = QVOP_Matrix_Size(prompt, 2);
    inputs.width = QVOP_Matrix_Size(prompt, 3);
    inputs.step0 = QVOP_Matrix_Stepi(prompt, 0);
    inputs.step1 = QVOP_Matrix_Stepi(prompt, 1);
    inputs.step2 = QVOP_Matrix_Stepi(prompt, 2);
    // Labels are counted from the bytes the tensor spans and later indexed flat. A 2 x 4 label
    // tensor with a first step of 16 bytes gives 2 x 16 / 4 = 8.
    inputs.label_count =
        std::max<int64_t>(int64_t{QVOP_Matrix_Size(label, 0)} * QVOP_Matrix_Stepi(label, 0), 0) /
        static_cast<int64_t>(sizeof(float));
  }
  if (inputs.planes == nullptr || inputs.labels == nullptr) {
    OX_LOGE("[%s]prompt inputs %s and %s not found!\n", "PreProcess", kVpfePromptInput,
            kVpfeLabelInput);
    return -1;
  }
  mask_.resize(static_cast<size_t>(inputs.PlaneValues()));
  // Debug files replace the prompts entirely, so the items need no prompt data and the batch check
  // below does not apply.
  if (enable_local_debug != 0) return FillFromDebugFiles(inputs);
  // Each item takes a full set of slots however few prompts it has. With 4 slots per item and 8
  // usable slots, a third item is refused.
  if (static_cast<int64_t>(items.size()) * inputs.slots_per_item > inputs.Slots()) {
    OX_LOGE("[%s]batch %zu > prompt input batch %d\n", "PreProcess", items.size(),
            static_cast<int32_t>(inputs.batch));
    return -1;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    ret = FillItemSlots(items[i], i, inputs);
    if (ret != 0) return ret;
  }
  return 0;
}

// Writes a plane and a label for every slot of the item. With 4 slots and 2 prompts, the last two
// get a zero plane and the label -1, which overwrites what an earlier batch left there. Prompts
// beyond the slot count are ignored.
int32_t AlgVPFE::FillItemSlots(const item_in_t& item, size_t index, const PromptInputs& inputs) {
  const auto* data = item.custom_data.Get<VisualPromptData>();
  if (data == nullptr) {
    OX_LOGE("[%s]custom_data info is null\n", "PreProcess");
    return kVpfeNoPromptData;
  }
  if (data->obj_info.empty()) {
    OX_LOGE("[%s] obj_info is null\n", "PreProcess");
    return kVpfeNoPromptData;
  }
  const int32_t picture_width = item.image.image_info.width;
  const int32_t picture_height = item.image.image_info.height;
  for (int64_t s = 0; s < inputs.slots_per_item; ++s) {
    // The scratch plane still holds the previous slot's polygon and has to be cleared before the
    // next one is drawn.
    mask_ = 0.0f;
    float label = -1.0f;
    if (s < static_cast<int64_t>(data->obj_info.size())) {
      const vp_prompt_info_t* info =
          VpfePromptInfoOf(static_cast<const qvpipe_od_object_t*>(data->obj_info[s]));
      if (info == nullptr) {
        OX_LOGE("[%s]prompt info is null\n", "PreProcess");
        return kVpfeNoPromptData;
      }
      if (info->outline == nullptr || info->outline->points == nullptr) {
        OX_LOGE("[%s]prompt info outline is null\n", "PreProcess");
        return kVpfeNoPromptData;
      }
      // The outline belongs to the picture while the mask has the input's size, so it is converted
      // before filling. A non-zero status goes back to the caller unchanged.
      const int32_t ret =
          convertCoordinates(*info->outline, picture_width, picture_height, &polygon_,
                             static_cast<int32_t>(inputs.width),
                             static_cast<int32_t>(inputs.height), resize_longest_side);
      if (ret != 0) {
        OX_LOGE("[%s]convertCoordinates error, status %d\n", "PreProcess", ret);
        return ret;
      }
      polygon_processor_.fillPolygonRegion(polygon_, mask_, static_cast<int32_t>(inputs.width),
                                           1.0f);
      label = VpfeLabelOfPromptType(info->prompt_type);
    }
    const int64_t slot = static_cast<int64_t>(index) * inputs.slots_per_item + s;
    // An empty plane has no first element whose address could be taken; the label is still
    // written.
    if (inputs.PlaneValues() > 0) inputs.WritePlane(slot, &mask_[0]);
    inputs.labels[slot] = label;
  }
  return 0;
}

// PreProcess has already obtained both inputs through the model, so the pointer is not null here.
int32_t AlgVPFE::FillFromDebugFiles(const PromptInputs& inputs) {
  const std::vector<std::string>& files = model->GetModelFiles();
  if (files.size() > 1) {
    OX_LOGE("[%s]models_path size > 1\n", "PreProcess");
    return -2;
  }
  // Without a model file there is no directory to read from.
  if (files.empty()) {
    OX_LOGE("[%s]models_path is empty\n", "PreProcess");
    return -2;
  }
  const std::string& path = files.front();
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? path : path.substr(0, slash);
  const std::vector<float> masks = VpfeReadFloats(directory + "/prompt_mask.bin");
  const std::vector<float> labels = VpfeReadFloats(directory + "/prompt_label.bin");
  // Planes the mask file holds whole, labels it has, slots the input has.
  const int64_t plane = inputs.PlaneValues();
  // The scarcest source decides: 8 labels, 4 slots and a mask file of three and a half planes give
  // 3. Slots after that are not written, and a file that cannot be opened gives 0.
  int64_t count = std::min(static_cast<int64_t>(labels.size()), inputs.Slots());
  if (plane > 0) count = std::min(count, static_cast<int64_t>(masks.size()) / plane);
  for (int64_t k = 0; k < count; ++k) {
    if (plane > 0) inputs.WritePlane(k, masks.data() + k * plane);
    inputs.labels[k] = labels[static_cast<size_t>(k)];
  }
  return 0;
}

// Debug runs pass a callback that saves the output tensor it receives to a fixed name in the
// working directory; normal runs pass none.
int32_t AlgVPFE::PostProcess(std::vector<item_alg_t>& results) {
  if (enable_local_debug == 0) return CopyPromptFeatureOutputs(model.get(), results);
  return CopyPromptFeatureOutputs(model.get(), results, [](const ModelOutput& output) {
    QVOP_Matrix_SaveBinary(output.matrix, "infer_output.bin");
  });
}
