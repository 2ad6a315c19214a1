#include "algorithms/alg_os_xray.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "algorithms/alg_ig_frame.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qv_neon.h"
#include "qvivs_alg_utils.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgOSXRAY);

namespace {

constexpr int32_t kXrayForwardBlobType = 0;
// Values of the resized map above this are foreground (compared as float:
// a map value of exactly 0.3 is background).
constexpr float kXrayThreshold = 0.3f;

// Destroys the matrices it holds when the call ends, whatever the path.
struct XrayMatrices {
  qvop_matrix_t first = nullptr;
  qvop_matrix_t second = nullptr;
  ~XrayMatrices() {
    if (second != nullptr) QVOP_Matrix_Destroy(second);
    if (first != nullptr) QVOP_Matrix_Destroy(first);
  }
};

// A (1, 1, height, width) float matrix over `plane` (height x width
// floats); null after an Error line.
qvop_matrix_t XrayPlane(int32_t height, int32_t width, float* plane) {
  const int sizes[4] = {1, 1, height, width};
  qvop_matrix_t matrix = nullptr;
  if (height <= 0 || width <= 0 ||
      QVOP_Matrix_Create2(&matrix, 4, sizes, nullptr, QVOP_MATRIX_32F, plane, nullptr,
                          QVOP_SYNC_FLAG_HOST_DATA) != 0) {
    OX_LOGE("create resize matrix %d x %d failed!\n", height, width);
    return nullptr;
  }
  return matrix;
}

// `plane` holds height x width floats, kept when it already does; false
// after an Error line when that many cannot be had.
bool XraySize(std::vector<float>* plane, int32_t height, int32_t width) {
  const int64_t count = static_cast<int64_t>(height) * width;
  if (height <= 0 || width <= 0 ||
      static_cast<uint64_t>(count) > static_cast<uint64_t>(plane->max_size())) {
    OX_LOGE("create resize matrix %d x %d failed!\n", height, width);
    return false;
  }
  try {
    plane->resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    OX_LOGE("create resize matrix %d x %d failed!\n", height, width);
    return false;
  }
  return true;
}

// Samples over 65535 as the division in double rounded to float gives
// them: the reciprocal's product rounds to the same float for every
// 16-bit value (checked over all of them by the tests).
// Fixed-length steps over local copies, so the compiler vectorises them.
void XrayScaleRow(const uint8_t* row, float* out, int32_t width) {
  constexpr double kReciprocal = 1.0 / 65535.0;
  constexpr int32_t kStep = 16;
  int32_t x = 0;
  for (; x + kStep <= width; x += kStep) {
    uint16_t values[kStep];
    float scaled[kStep];
    std::memcpy(values, row + 2 * x, sizeof(values));
    for (int32_t k = 0; k < kStep; ++k)
      scaled[k] = static_cast<float>(static_cast<double>(values[k]) * kReciprocal);
    std::memcpy(out + x, scaled, sizeof(scaled));
  }
  for (; x < width; ++x) {
    uint16_t value = 0;
    std::memcpy(&value, row + 2 * x, sizeof(value));
    out[x] = static_cast<float>(static_cast<double>(value) * kReciprocal);
  }
}

// mask[j] = 255 where map[j] > kXrayThreshold, else 0 (a NaN is
// background); sixteen samples a step, the all-ones or zero lane masks
// narrowed to bytes.
void XrayThresholdMap(const float* map, uint8_t* mask, size_t count) {
  size_t j = 0;
  const float32x4_t threshold = vdupq_n_f32(kXrayThreshold);
  auto above = [&](size_t at) { return vmovn_u32(vcgtq_f32(vld1q_f32(map + at), threshold)); };
  for (; j + 16 <= count; j += 16) {
    const uint16x8_t low = vcombine_u16(above(j), above(j + 4));
    const uint16x8_t high = vcombine_u16(above(j + 8), above(j + 12));
    vst1q_u8(mask + j, vcombine_u8(vmovn_u16(low), vmovn_u16(high)));
  }
  for (; j < count; ++j) mask[j] = map[j] > kXrayThreshold ? 255 : 0;
}

}  // namespace

int32_t AlgOSXRAY::ReadParams(const rapidjson::Value& params) {
  (void)params;
  void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  if (alg_util != nullptr) QVIVS_ALG_Utils_SetAccUnit(alg_util, "MatrixResize", "C");
  return 0;
}

int32_t AlgOSXRAY::PreProcess(std::vector<item_in_t>& batch) {
  if (batch.empty()) {
    OX_LOGE("[AlgOSXRAY::PreProcess] input is empty!\n");
    items.clear();
    return 0;
  }
  items = batch;
  if (model == nullptr) return 0;
  const std::vector<std::string> input_names = model->GetInputNames();
  if (input_names.empty()) return 0;
  qvop_matrix_t input = model->GetInput(input_names.front());
  if (input == nullptr || QVOP_Matrix_Ndims(input) != 4) {
    OX_LOGE("[AlgOSXRAY::PreProcess] input %s is not a 4-D tensor!\n", input_names.front().c_str());
    return -1;
  }
  const int32_t channels = QVOP_Matrix_Size(input, 1);
  const int32_t height = QVOP_Matrix_Size(input, 2);
  const int32_t width = QVOP_Matrix_Size(input, 3);
  // The one map is the whole block: more channels would be read past it.
  if (channels != 1) {
    OX_LOGE("[AlgOSXRAY::PreProcess] input channels %d != 1!\n", channels);
    return -1;
  }
  const qvivs_pic_img_t& image = items.front().image;
  picture_height_ = image.image_info.height;
  picture_width_ = image.image_info.width;
  const auto* pixels = static_cast<const uint8_t*>(image.buffer_addr1.addr1);
  if (pixels == nullptr || picture_height_ <= 0 || picture_width_ <= 0) {
    OX_LOGE("[AlgOSXRAY::PreProcess] picture %d x %d has no pixels!\n", picture_width_,
            picture_height_);
    return -1;
  }
  // The samples are read as 16-bit words: an 8-bit picture holds half of them.
  if (!IgIs16Bit(image.image_info.color_space)) {
    OX_LOGE("[AlgOSXRAY::PreProcess] color space %d is not a 16-bit picture!\n",
            image.image_info.color_space);
    return -1;
  }
  // Rows at the picture's stride; a stride too short for the row means
  // rows that follow each other directly.
  const int64_t row_bytes = static_cast<int64_t>(picture_width_) * 2;
  const int64_t pitch = std::max<int64_t>(image.image_info.stride, row_bytes);

  void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  // Both planes are the instance's own, reused from call to call.
  if (!XraySize(&picture_plane_, picture_height_, picture_width_)) return -1;
  XrayMatrices work;
  work.first = XrayPlane(picture_height_, picture_width_, picture_plane_.data());
  if (work.first == nullptr) return -1;
  float* scaled = QVOP_Matrix_Write(work.first) == 0
                      ? static_cast<float*>(QVOP_Matrix_Ptr2(work.first, nullptr))
                      : nullptr;
  if (scaled == nullptr) {
    OX_LOGE("create resize matrix %d x %d failed!\n", picture_height_, picture_width_);
    return -1;
  }
  for (int32_t y = 0; y < picture_height_; ++y)
    XrayScaleRow(pixels + pitch * y, scaled + static_cast<int64_t>(picture_width_) * y,
                 picture_width_);
  if (!XraySize(&input_plane_, height, width)) return -1;
  work.second = XrayPlane(height, width, input_plane_.data());
  if (work.second == nullptr) return -1;
  void* sources[1] = {work.first};
  void* targets[1] = {work.second};
  const int32_t resized = QVIVS_ALG_Utils_MatrixResize(alg_util, sources, 1, targets, 0);
  if (resized < 0) {
    OX_LOGE("[AlgOSXRAY::PreProcess] resize failed %d!\n", resized);
    return resized;
  }
  const float* block = QVOP_Matrix_Read(work.second) == 0
                           ? static_cast<const float*>(QVOP_Matrix_Ptr2(work.second, nullptr))
                           : nullptr;
  if (block == nullptr) {
    OX_LOGE("[AlgOSXRAY::PreProcess] resized data is NULL!\n");
    return -1;
  }
  // The runner copies 4-byte words: the floats travel as their bits.
  std::vector<std::pair<const int32_t*, int32_t>> blocks(items.size(), {nullptr, 0});
  blocks.front() = {reinterpret_cast<const int32_t*>(block), height * width};
  return model->SetInputRawdata(input_names.front(), blocks);
}

int32_t AlgOSXRAY::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) entry.os_result = std::make_shared<item_os_out_t>();
  ModelOutput output;
  int32_t start = 0;
  int32_t length = 0;
  if (FindActiveBatchOutput(model.get(), kXrayForwardBlobType, "NetResultForward", results.size(),
                            &output, &start, &length) != 0) {
    return -1;
  }
  if (length == 0) return 0;
  if (QVOP_Matrix_Ndims(output.matrix) != 4 || QVOP_Matrix_Type(output.matrix) != QVOP_MATRIX_32F) {
    OX_LOGE("output is not a 4-D float tensor!\n");
    return -1;
  }
  const int32_t rows = QVOP_Matrix_Size(output.matrix, 0);
  const int32_t height = QVOP_Matrix_Size(output.matrix, 2);
  const int32_t width = QVOP_Matrix_Size(output.matrix, 3);

  void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  XrayMatrices work;
  // Channel 0 of the first active row as a (1, 1, H, W) tensor.
  const int* steps = QVOP_Matrix_Steps(output.matrix);
  QVOP_Matrix_Read(output.matrix);
  auto* host = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
  const int view_sizes[4] = {1, 1, height, width};
  if (host == nullptr || QVOP_Matrix_Create2(&work.first, 4, view_sizes, steps, QVOP_MATRIX_32F,
                                             host + static_cast<int64_t>(start) * steps[0], nullptr,
                                             QVOP_SYNC_FLAG_HOST_DATA) != 0) {
    work.first = nullptr;
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -1;
  }
  if (!XraySize(&picture_plane_, picture_height_, picture_width_)) return -1;
  work.second = XrayPlane(picture_height_, picture_width_, picture_plane_.data());
  if (work.second == nullptr) return -1;
  void* sources[1] = {work.first};
  void* targets[1] = {work.second};
  const int32_t resized = QVIVS_ALG_Utils_MatrixResize(alg_util, sources, 1, targets, 0);
  if (resized < 0) {
    OX_LOGE("[AlgOSXRAY::PostProcess] resize failed %d!\n", resized);
    return resized;
  }
  const float* map = QVOP_Matrix_Read(work.second) == 0
                         ? static_cast<const float*>(QVOP_Matrix_Ptr2(work.second, nullptr))
                         : nullptr;
  if (map == nullptr) {
    OX_LOGE("[AlgOSXRAY::PostProcess] resized data is NULL!\n");
    return -1;
  }
  const size_t plane = static_cast<size_t>(picture_width_) * static_cast<size_t>(picture_height_);
  // Every entry gets the first map; rows beyond the entries get none.
  const size_t masks = std::min(static_cast<size_t>(rows > 0 ? rows : 0), results.size());
  // A mask of the last call that nobody holds any more is written again
  // rather than a fresh one faulted in.
  if (mask_bytes_ != plane) masks_.clear();
  mask_bytes_ = plane;
  if (masks_.size() < masks) masks_.resize(masks);
  for (size_t i = 0; i < masks; ++i) {
    std::shared_ptr<uint8_t>& data = masks_[i];
    if (!data || data.use_count() != 1)
      data = std::shared_ptr<uint8_t>(new uint8_t[plane], std::default_delete<uint8_t[]>());
    // The entries share one map: the first mask is copied to the others.
    if (i == 0)
      XrayThresholdMap(map, data.get(), plane);
    else
      std::memcpy(data.get(), masks_[0].get(), plane);
    item_os_out_t& out = *results[i].os_result;
    out.width = picture_width_;
    out.height = picture_height_;
    out.stride = picture_width_;
    out.bits = 8;
    out.data = data;
  }
  return 0;
}
