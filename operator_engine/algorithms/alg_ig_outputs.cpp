#include "algorithms/alg_ig_outputs.h"

#include <algorithm>
#include <memory>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_pic_img.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgOBJLAYER);
REGISTER_OPERATOR_CLASS(AlgBASE, AlgREALESRGAN);

namespace {

constexpr int32_t kIgOutForwardBlobType = 0;
constexpr int32_t kIgOutObjLayerColour = kIgColourU16C2P;

// The record entry k describes: its own, else the batch copy's.
const item_in_t* IgOutItemOf(const std::vector<item_alg_t>& results,
                             const std::vector<item_in_t>& items, size_t k) {
  if (results[k].item != nullptr) return results[k].item;
  return k < items.size() ? &items[k] : nullptr;
}

// A result of the output's h x w (also its source sizes), `colour`, the
// item's rectangle, and `bytes` sample bytes for the caller to write.
uint8_t* IgOutMakeResult(const item_in_t* item, int32_t h, int32_t w, int32_t pixel_bytes,
                         int32_t colour, size_t bytes, item_ig_out_t* result) {
  result->reserved0 = w;
  result->rows = h;
  result->cols = w;
  result->elem_bytes = pixel_bytes;
  result->width = w;
  result->height = h;
  result->stride = w;
  result->color_space = colour;
  if (item != nullptr) {
    result->reserved2[0] = static_cast<int32_t>(PackOdPoint(item->rect.ul.x, item->rect.ul.y));
    result->reserved2[1] = static_cast<int32_t>(PackOdPoint(item->rect.lr.x, item->rect.lr.y));
  }
  std::shared_ptr<uint8_t> samples(new uint8_t[bytes], std::default_delete<uint8_t[]>());
  result->data = samples.get();
  result->data_owner = samples;
  result->data_bytes = bytes;
  return samples.get();
}

// The float times 65535 as an unsigned 32-bit value (negative and NaN 0,
// saturated above), of which the low 16 bits are kept: values above 1.0
// wrap, as the object-layer model's consumers expect.
void IgOutToLayerSamples(const float* in, size_t count, uint16_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const float v = in[i] * 65535.0f;
    const uint32_t wide = !(v > 0.0f)          ? 0u
                          : v >= 4294967296.0f ? 0xFFFFFFFFu
                                               : static_cast<uint32_t>(v);
    out[i] = static_cast<uint16_t>(wide & 0xFFFFu);
  }
}

// 0 below 0 (and NaN), 255 above 255, else truncated: the output is on the
// sample scale already.
void IgOutToGreySamples(const float* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const float f = in[i];
    out[i] = !(f > 0.0f) ? 0 : f > 255.0f ? 255 : static_cast<uint8_t>(f);
  }
}

}  // namespace

int32_t AlgOBJLAYER::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) entry.ig_result = std::make_shared<item_ig_out_t>();
  ModelOutput output;
  if (FindSingleOutput(model.get(), kIgOutForwardBlobType, "NetResultForward", &output) != 0) {
    return -1;
  }
  FloatOutput read;
  const int32_t opened = ReadFloatOutput(output.matrix, 1, 0, &read);
  if (opened != 0) return opened;
  const float* values = read.values;
  int32_t start = 0;
  int32_t length = 0;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &length) != 0) {
    OX_LOGE("QVOP_Matrix_GetActiveRange Failed!\n");
    return -2;
  }
  // Row k is entry k's: a range starting later has no entry to go to.
  if (start != 0) {
    OX_LOGE("output range start %d != 0!\n", start);
    return -1;
  }
  const size_t count = std::min(static_cast<size_t>(std::max(length, 0)), results.size());
  const int32_t planes = QVOP_Matrix_Size(output.matrix, 1);
  const int32_t h = QVOP_Matrix_Size(output.matrix, 2);
  const int32_t w = QVOP_Matrix_Size(output.matrix, 3);
  // An output without planes has no samples to give: its results stay empty.
  if (planes <= 0) {
    for (size_t k = 0; k < count; ++k) OX_LOGE("alg_objlayer: channel is 0!\n");
    return 0;
  }
  if (h <= 0 || w <= 0) return 0;
  const size_t slice = static_cast<size_t>(planes) * h * w;
  if (!FloatOutputHolds(read, static_cast<int64_t>(count * slice))) return -1;
  for (size_t k = 0; k < count; ++k) {
    uint8_t* samples =
        IgOutMakeResult(IgOutItemOf(results, items, k), h, w, 2, kIgOutObjLayerColour,
                        slice * sizeof(uint16_t), results[k].ig_result.get());
    IgOutToLayerSamples(values + k * slice, slice, reinterpret_cast<uint16_t*>(samples));
  }
  return 0;
}

int32_t AlgREALESRGAN::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) entry.ig_result = std::make_shared<item_ig_out_t>();
  ModelOutput output;
  if (FindSingleOutput(model.get(), kIgOutForwardBlobType, "NetResultForward", &output) != 0) {
    return -1;
  }
  FloatOutput read;
  const int32_t opened = ReadFloatOutput(output.matrix, 1, 0, &read);
  if (opened != 0) return opened;
  const float* values = read.values;
  int32_t start = 0;
  int32_t length = 0;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &length) != 0) {
    start = 0;
    length = 0;
  }
  if (length < 0 || static_cast<size_t>(length) != results.size()) {
    OX_LOGE("batchsize %d != output size %zu\n", length, results.size());
    return -1;
  }
  // Row k is entry k's: a range starting later has no entry to go to.
  if (start != 0) {
    OX_LOGE("output range start %d != 0!\n", start);
    return -1;
  }
  const int32_t planes = QVOP_Matrix_Size(output.matrix, 1);
  const int32_t h = QVOP_Matrix_Size(output.matrix, 2);
  const int32_t w = QVOP_Matrix_Size(output.matrix, 3);
  if (planes <= 0 || h <= 0 || w <= 0) return 0;
  const size_t plane_floats = static_cast<size_t>(h) * w;
  // Item k starts one dimension-0 step after item k - 1, whatever the
  // planes per item.
  const int32_t step = QVOP_Matrix_Stepi(output.matrix, 0);
  const size_t item_floats = step > 0 ? static_cast<size_t>(step) / sizeof(float)
                                      : static_cast<size_t>(planes) * plane_floats;
  if (!results.empty() &&
      !FloatOutputHolds(read,
                        static_cast<int64_t>((results.size() - 1) * item_floats + plane_floats))) {
    return -1;
  }
  for (size_t k = 0; k < results.size(); ++k) {
    uint8_t* samples =
        IgOutMakeResult(IgOutItemOf(results, items, k), h, w, 1, QVIVS_COLORSPACE_GRAY,
                        planes * plane_floats, results[k].ig_result.get());
    IgOutToGreySamples(values + k * item_floats, plane_floats, samples);
    // The further planes' room holds no samples.
    std::fill(samples + plane_floats, samples + planes * plane_floats, 0);
  }
  return 0;
}
