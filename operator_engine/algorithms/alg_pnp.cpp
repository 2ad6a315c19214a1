/*
 * Turns grey 16-bit or planar RGB tiles into normalised float planes with a noise-level plane,
 * hands them to a model and converts its output back to integer pictures. ReadParams fixes the
 * intensities and builds the 256-entry tables that StageItem looks up by the high byte of each
 * sample. PreProcess keeps a copy of the batch in items and the staged floats in input_buffer.
 * PostProcess reads both again, for colour space and for the darkest samples, so it must follow
 * the PreProcess of the same batch. Control picks the configuration section by the mode that
 * ReadParams stored.
 */
#include "algorithms/alg_pnp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <utility>

#include "algorithms/alg_ig_padding.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_pic_img.h"
#include "qvop_matrix.h"
#include "records/qvpipe_payload_records.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgPNP);

namespace {

constexpr float kPnp8BitScale = 0.00390625f;         // 2^-8
// The largest sample, 65535, becomes 65535 / 65536, just under 1.0. The value 1.0 therefore stays
// free for samples the validity mask rules out.
constexpr float kPnp16BitScale = 1.52587890625e-5f;  // 2^-16
constexpr int32_t kPnpForwardBlobType = 0;
// Input samples at most this bright (16-bit 0 and 1) are kept as they went
// in: the model cannot make them darker and must not lift them.
constexpr double kPnpKeepLevel = 3.05e-5;

// The largest float not above kPnpKeepLevel: comparing floats with it is
// comparing them in double with the level.
float PnpKeepLevel() {
  // The cast rounds to the nearest float, which may lie above the double level; one step towards
  // zero then restores the bound. A sample of 2 is staged as 3.0517578125e-5, just over 3.05e-5,
  // so the level separates 1 from 2 by a narrow margin.
  float level = static_cast<float>(kPnpKeepLevel);
  if (static_cast<double>(level) > kPnpKeepLevel) level = std::nextafter(level, 0.0f);
  return level;
}

using PnpSegments = std::vector<std::vector<float>>;

bool PnpIsFourNumbers(const rapidjson::Value& segment) {
  // The array test must come first, because Size() may only be called on an array.
  if (!segment.IsArray() || segment.Size() != 4) return false;
  for (const auto& number : segment.GetArray()) {
    if (!number.IsNumber()) return false;
  }
  return true;
}

// 256 entries, x = i / 256: the first segment with th1 <= x < th2 gives
// (x * k + b) * intensity / 255; entries no segment covers keep their value.
void PnpBuildTable(const PnpSegments& segments, float intensity, float* table) {
  for (int i = 0; i < 256; ++i) {
    // Dividing by 256 is exact in a float, so thresholds meet x without rounding. Entry i serves
    // the samples from 256 * i to 256 * i + 255.
    const float x = static_cast<float>(i * 0.00390625);
    for (const std::vector<float>& s : segments) {
      // The upper bound is exclusive, so of two segments that share a threshold only the later one
      // covers it. A th2 of 1.0 still covers the last entry, whose x is 0.99609375.
      if (s[0] <= x && x < s[1]) {
        // With k = 2, b = 1 and intensity 51, entry 64 has x = 0.25 and gets (0.5 + 1) * 51 / 255
        // = 0.3. The fused form rounds once, so writing it as a separate product and sum could
        // change the last bits.
        table[i] = std::fma(x, s[2], s[3]) * intensity / 255.0f;
        break;
      }
    }
  }
}

// Appends the four-number elements of `list` to `segments` (others are
// skipped with their line) and rebuilds `table` from all of them.
void PnpReadSegmentList(const rapidjson::Value& list, float intensity, PnpSegments* segments,
                        float* table) {
  const char* skipped =
      "[AlgPNP::ReadParams] noise map size should equals 4 , means (th1, th2, k, b).\n";
  if (!list.IsArray()) {
    OX_LOGI("%s", skipped);
  } else {
    for (const auto& segment : list.GetArray()) {
      if (!PnpIsFourNumbers(segment)) {
        OX_LOGI("%s", skipped);
        continue;
      }
      std::vector<float> kept;
      for (const auto& number : segment.GetArray()) {
        kept.push_back(static_cast<float>(number.GetDouble()));
      }
      // List order is kept because the table takes the first segment that matches.
      segments->push_back(std::move(kept));
    }
  }
  // Runs even when no element was accepted, so segments already held are applied again with the
  // intensity passed in.
  PnpBuildTable(*segments, intensity, table);
}

// A real-number literal a float can hold.
bool PnpIsFloat(const rapidjson::Value& value) {
  // A literal 25 is refused here and 25.0 accepted, unlike inside an array, where PnpIsNumber
  // takes both. The range is tested before callers narrow to float, since converting an
  // out-of-range double is undefined.
  return value.IsDouble() && std::fabs(value.GetDouble()) <= static_cast<double>(FLT_MAX);
}

// A number a float can hold (integer literals too).
bool PnpIsNumber(const rapidjson::Value& value) {
  return value.IsNumber() && std::fabs(value.GetDouble()) <= static_cast<double>(FLT_MAX);
}

// Where the validity mask of an item lies: its rows and columns from the
// region's top-left corner on, and its row length in bytes. No mask: null.
struct PnpMask {
  const uint8_t* first = nullptr;
  size_t stride = 0;
  int32_t rows = 0;
  int32_t cols = 0;
};

// The mask plane of the item's side record, read with the record's own
// geometry when it gives one, else with the picture's (a byte per sample
// at the picture's row length in samples).
PnpMask PnpMaskOf(const item_in_t& item, size_t picture_stride) {
  PnpMask mask;
  const auto* record = item.custom_data.Get<qvpipe_seg_mask_t>();
  if (record == nullptr || record->data == nullptr) return mask;
  const qvivs_pic_img_info_t& info = item.image.image_info;
  int64_t width = info.width;
  int64_t height = info.height;
  int64_t stride = static_cast<int64_t>(picture_stride);
  // The record's geometry is used whole or not at all; one missing value makes all three fall back
  // to the picture's.
  if (record->width > 0 && record->height > 0 && record->stride > 0) {
    width = record->width;
    height = record->height;
    stride = record->stride;
  }
  // Keeps a column index from running into the next row. A stride of 0 also makes the width 0, so
  // the test below then reports no mask.
  width = std::min(width, stride);
  const int64_t left = item.rect.ul.x;
  const int64_t top = item.rect.ul.y;
  // A corner outside the plane yields the empty mask, so rows and cols are at least 1 whenever
  // first is set.
  if (left < 0 || top < 0 || left >= width || top >= height) return mask;
  // The mask is addressed in picture coordinates: a corner at (10, 2) with a stride of 640 starts
  // at byte 1290.
  mask.first = record->data + static_cast<size_t>(left + top * stride);
  mask.stride = static_cast<size_t>(stride);
  // These count up to the mask's own edge and may be more or less than the region needs, so
  // StageItem limits its loops by both.
  mask.rows = static_cast<int32_t>(height - top);
  mask.cols = static_cast<int32_t>(width - left);
  return mask;
}

}  // namespace

// The order of the keys matters: intensity is read before mapping, because its count decides which
// mapping shape is accepted and its value is multiplied into the tables. Every lookup is guarded
// by the object test, as rapidjson allows member access on objects only.
int32_t AlgPNP::ReadParams(const rapidjson::Value& params) {
  const bool object = params.IsObject();
  if (object && params.HasMember("mode")) {
    if (!params["mode"].IsString()) {
      OX_LOGI("[AlgPNP::ReadParams] mode should be string!\n");
    } else {
      mode.assign(params["mode"].GetString(), params["mode"].GetStringLength());
    }
  }
  if (!object || !params.HasMember("noise_mode")) {
    OX_LOGI("[AlgPNP::ReadParams] params don't have noise_mode!\n");
  } else if (!params["noise_mode"].IsString()) {
    OX_LOGI("[AlgPNP::ReadParams] noise_mode should be string!\n");
  } else {
    noise_mode.assign(params["noise_mode"].GetString(), params["noise_mode"].GetStringLength());
  }
  if (!object || !params.HasMember("intensity")) {
    OX_LOGI("[AlgPNP::ReadParams] params don't have intensity!\n");
  } else {
    const rapidjson::Value& value = params["intensity"];
    // An empty array also lands here, and the intensities and their count keep their earlier
    // values.
    if (value.IsArray() && value.Size() != 1 && value.Size() != 2) {
      OX_LOGE(
          "[AlgPNP::ReadParams] params intensity error! The number of parameter intensity is not 2 "
          "or 1! \n");
    } else if (value.IsArray()) {
      bool numbers = true;
      for (const auto& element : value.GetArray()) numbers = numbers && PnpIsNumber(element);
      if (!numbers) {
        OX_LOGI("[AlgPNP::ReadParams] intensity should be float!\n");
      } else if (value.Size() == 2) {
        // With two numbers the first belongs to the "high" label and the second to "low"; the
        // mapping's two lists follow the same order.
        intensity_high = static_cast<float>(value[0].GetDouble());
        intensity_low = static_cast<float>(value[1].GetDouble());
        intensity_count = 2.0f;
      } else {
        intensity = static_cast<float>(value[0].GetDouble());
        intensity_count = 1.0f;
      }
    } else if (PnpIsFloat(value)) {
      intensity = static_cast<float>(value.GetDouble());
      intensity_count = 1.0f;
      OX_LOGI("param %s : %f\n", "intensity", static_cast<double>(intensity));
    } else {
      OX_LOGI("[AlgPNP::ReadParams] intensity should be float!\n");
    }
  }
  if (!object || !params.HasMember("mapping")) {
    OX_LOGI("[AlgPNP::ReadParams] params don't have noise mapping.\n");
  } else if (!params["mapping"].IsArray()) {
    OX_LOGI("[AlgPNP::ReadParams] noise mapping should be array.\n");
  } else {
    const rapidjson::Value& mapping = params["mapping"];
    const rapidjson::SizeType size = mapping.Size();
    // Four elements are taken as the segments themselves. Any other number of segments must be
    // wrapped in one outer array, so three are written as [[s1, s2, s3]]. A lone unwrapped segment
    // reaches the size 1 case, where its four numbers are each skipped as non-segments.
    if (intensity_count == 1.0f && size == 4) {
      PnpReadSegmentList(mapping, intensity, &segments, noise_table);
    } else if (intensity_count == 1.0f && size == 1) {
      PnpReadSegmentList(mapping[0], intensity, &segments, noise_table);
    } else if (intensity_count == 2.0f && size == 2) {
      PnpReadSegmentList(mapping[0], intensity_high, &segments_high, noise_table_high);
      PnpReadSegmentList(mapping[1], intensity_low, &segments_low, noise_table_low);
    } else {
      OX_LOGE(
          "[AlgPNP::ReadParams] params mapping error! The number of parameter mapping is not 2 or "
          "1! \n");
    }
  }
  return 0;
}

// With a single intensity the label is ignored. With two, a label other than these exact
// lower-case words gets noise_table, which mapping fills only under a single intensity.
const float* AlgPNP::TableFor(const item_in_t& item) const {
  if (intensity_count == 2.0f) {
    if (item.text == L"high") return noise_table_high;
    if (item.text == L"low") return noise_table_low;
  }
  return noise_table;
}

// Each early return leaves the rest of the block as it was and reports nothing to the caller, so
// PreProcess still hands that block to the model.
void AlgPNP::StageItem(const item_in_t& item, float* block) {
  const int32_t planes = input_buffer.p();
  const int32_t h = input_buffer.h();
  const int32_t w = input_buffer.w();
  const size_t plane_floats = static_cast<size_t>(h) * w;
  const qvivs_pic_img_info_t& info = item.image.image_info;
  const size_t left = static_cast<size_t>(std::max<int16_t>(item.rect.ul.x, 0));
  const size_t top = static_cast<size_t>(std::max<int16_t>(item.rect.ul.y, 0));
  if (IgIs16Bit(info.color_space)) {
    if (planes != 1 && planes != 2) {
      OX_LOGE("[AlgPNP::PreProcess] data_channel is not 1 or 2!\n");
      return;
    }
    // The picture's stride counts bytes.
    const size_t stride = static_cast<size_t>(info.stride > 0 ? info.stride : 0) / 2;
    const IgRegionCopy copy = IgClipRegion(item, h, w);
    if (copy.rows <= 0 || copy.cols <= 0) return;
    const auto* first =
        static_cast<const uint16_t*>(item.image.buffer_addr1.addr1) + left + top * stride;
    const PnpMask mask = PnpMaskOf(item, stride);
    const float* table = TableFor(item);
    // The callback writes one row of the region at a time, and row1 is null when the model has a
    // single plane.
    IgFillPadded(copy, h, w, block, planes == 2 ? block + plane_floats : nullptr,
                 [&](int32_t y, float* row0, float* row1) {
                   const uint16_t* from = first + static_cast<size_t>(y) * stride;
                   for (int32_t x = 0; x < copy.cols; ++x) {
                     row0[x] = static_cast<float>(from[x]) * kPnp16BitScale;
                   }
                   if (row1 != nullptr) {
                     // A sample of 16384 has high byte 64 and so reads the entry built for x =
                     // 0.25.
                     for (int32_t x = 0; x < copy.cols; ++x) row1[x] = table[from[x] >> 8];
                   }
                   // Rows and columns past the mask's edge count as valid and keep their samples.
                   if (mask.first == nullptr || y >= mask.rows) return;
                   const uint8_t* valid = mask.first + static_cast<size_t>(y) * mask.stride;
                   const int32_t masked = std::min(copy.cols, mask.cols);
                   for (int32_t x = 0; x < masked; ++x) {
                     // This must come after the sample copy, which it overwrites. The noise level
                     // in row1 still comes from the real sample. Because 1.0 is far above the keep
                     // level, PostProcess takes the model's value here even where the picture was
                     // black.
                     if (valid[x] == 0) row0[x] = 1.0f;
                   }
                 });
    return;
  }
  if (info.color_space == QVIVS_COLORSPACE_RGB24P) {
    // Three colour planes and the noise plane.
    if (planes < 4) {
      OX_LOGE("[AlgPNP::PreProcess] model input has %d planes, RGB needs 4!\n", planes);
      return;
    }
    const IgRegionCopy copy = IgClipRegion(item, h, w);
    const void* colour[3] = {item.image.buffer_addr1.addr1, item.image.buffer_addr1.addr2,
                             item.image.buffer_addr1.addr3};
    if (copy.rows <= 0 || copy.cols <= 0 || colour[1] == nullptr || colour[2] == nullptr) return;
    const size_t stride = static_cast<size_t>(info.stride > 0 ? info.stride : 0);
    // Colour tiles bypass the tables and the energy label: an intensity of 25.5 gives 0.1 for
    // every copied sample.
    const float noise = intensity / 255.0f;
    for (int32_t r = 0; r < copy.rows; ++r) {
      // Source rows advance by the picture's stride and destination rows by the model's width, so
      // the two offsets are kept apart.
      const size_t at = static_cast<size_t>(r) * w;
      for (int p = 0; p < 3; ++p) {
        const uint8_t* from = static_cast<const uint8_t*>(colour[p]) + left + (top + r) * stride;
        float* to = block + p * plane_floats + at;
        for (int32_t c = 0; c < copy.cols; ++c) to[c] = static_cast<float>(from[c]) * kPnp8BitScale;
      }
      std::fill(block + 3 * plane_floats + at, block + 3 * plane_floats + at + copy.cols, noise);
    }
    return;
  }
  OX_LOGE("[AlgPNP::PreProcess] No matching input_color_space!\n");
}

int32_t AlgPNP::PreProcess(std::vector<item_in_t>& batch) {
  if (batch.empty()) OX_LOGE("[AlgPNP::PreProcess] input is empty!\n");
  // Copied before any early return, since PostProcess needs each item's region and colour space.
  // An empty batch therefore also clears the items of the call before.
  items = batch;
  if (model == nullptr) return 0;
  const std::vector<std::string> names = model->GetInputNames();
  if (names.empty()) return 0;
  qvop_matrix_t input = model->GetInput(names.front());
  if (input == nullptr) {
    OX_LOGE("[AlgPNP::PreProcess] get input %s failed!\n", names.front().c_str());
    return -1;
  }
  // Must precede the loop, because blocks collects pointers into this buffer that have to stay
  // valid until SetInputRawdata.
  input_buffer.Ensure(QVOP_Matrix_Size(input, 0), QVOP_Matrix_Size(input, 1),
                      QVOP_Matrix_Size(input, 2), QVOP_Matrix_Size(input, 3));
  if (input_buffer.empty()) {
    OX_LOGE("[AlgPNP::PreProcess] model input has no room!\n");
    return -1;
  }
  std::vector<std::pair<const int32_t*, int32_t>> blocks;
  for (size_t i = 0; i < items.size(); ++i) {
    // Surplus items are not staged but remain in items; PostProcess checks the same limit before
    // it reads a staged block.
    if (i >= static_cast<size_t>(input_buffer.n())) {
      OX_LOGE("[AlgPNP::PreProcess] item %u is beyond the batch of %d!\n", static_cast<unsigned>(i),
              input_buffer.n());
      break;
    }
    float* block = input_buffer.block(i);
    StageItem(items[i], block);
    // Only the pointer type changes: the float bits go through unconverted, and the length counts
    // 4-byte elements, not bytes.
    blocks.emplace_back(reinterpret_cast<const int32_t*>(block),
                        static_cast<int32_t>(input_buffer.block_floats()));
  }
  return model->SetInputRawdata(names.front(), blocks);
}

int32_t AlgPNP::PostProcess(std::vector<item_alg_t>& results) {
  // Done before anything can fail, so every entry holds a result object even when an error code is
  // returned.
  for (item_alg_t& entry : results) entry.ig_result = std::make_shared<item_ig_out_t>();
  IgForwardOutput output;
  // The loops below index both items and results up to output.count, so they rely on it staying
  // within the two sizes passed here.
  const int32_t read =
      IgReadForwardOutput(model.get(), kPnpForwardBlobType, items.size(), results.size(), &output);
  if (read != 0) return read;
  if (output.count == 0) return 0;
  const float* values = output.values;
  const size_t count = output.count;
  const int32_t planes = output.planes;
  const int32_t h = output.h;
  const int32_t w = output.w;
  // Colour pictures read three output planes: a narrower output has none
  // to give.
  for (size_t k = 0; k < count; ++k) {
    const int32_t colour = items[k].image.image_info.color_space;
    // Checked for all items in a pass of its own, so a refused batch has no result partly filled
    // in.
    if (!IgIs16Bit(colour) && planes < 3) {
      OX_LOGE("output planes %d < 3 for a picture of colour space %d!\n", planes, colour);
      return -1;
    }
  }
  const size_t plane_floats = static_cast<size_t>(h) * w;
  // The darkest samples are compared where the model output and the item's
  // staged plane 0 overlap.
  const int32_t keep_rows = std::min(h, input_buffer.h());
  // Output and input planes may differ in size, and the loop below must stay inside both.
  const int32_t keep_cols = std::min(w, input_buffer.w());
  const float keep_level = PnpKeepLevel();
  for (size_t k = 0; k < count; ++k) {
    const item_in_t& item = items[k];
    const float* slice = values + static_cast<size_t>(k) * planes * plane_floats;
    item_ig_out_t& result = *results[k].ig_result;
    if (!IgIs16Bit(item.image.image_info.color_space)) {
      // The three colour planes lie one after another in the slice, so a single conversion covers
      // them.
      IgConvertToU8(slice, 3 * plane_floats, IgMakeResult(item, h, w, 3, &result));
      continue;
    }
    auto* samples = reinterpret_cast<uint16_t*>(IgMakeResult(item, h, w, 2, &result));
    // Converts the whole plane first; the loop below then overwrites the dark samples, so the two
    // cannot be swapped.
    IgConvertToU16(slice, plane_floats, samples);
    if (k >= static_cast<size_t>(input_buffer.n())) continue;
    const float* staged = input_buffer.block(k);
    for (int32_t y = 0; y < keep_rows; ++y) {
      // Staged rows are spaced by the input's width and output rows by the output's, so each needs
      // its own offset.
      const float* in = staged + static_cast<size_t>(y) * input_buffer.w();
      uint16_t* out = samples + static_cast<size_t>(y) * w;
      for (int32_t x = 0; x < keep_cols; ++x) {
        // Such a sample converts to 0 (or 1 for a level rounding up).
        const float f = in[x];
        // An input of 1 was staged as 2^-16, and times 65535 that is 0.99998, which truncates to
        // 0. An input of 2 lies above the level and keeps the model's value.
        if (f <= keep_level) out[x] = f > 0.0f ? static_cast<uint16_t>(f * 65535.0f) : 0;
      }
    }
  }
  return 0;
}

// Static so that it can be passed as a plain function; the cast holds because Control hands it
// over together with an AlgPNP. The mode is read when this runs, so it reflects the latest
// ReadParams. Modes other than these two, compared with case, name no section and give null.
const char* AlgPNP::ControlSection(AlgBASE* alg) {
  const std::string& mode = static_cast<AlgPNP*>(alg)->mode;
  OX_LOGI("[AlgPNP::Control] mode : %s !\n", mode.c_str());
  if (mode == "SR") return "NoiseCfgSR";
  if (mode == "DN") return "NoiseCfgDN";
  return nullptr;
}

int32_t AlgPNP::Control(int32_t kind, const void* payload) {
  static const IgControlRule kRule = {
      "[AlgPNP::Control] ", {"NoiseCfgSR", "NoiseCfgDN"}, ALG_LOG_INFO, 0, true};
  return IgControlReload(this, kind, payload, kRule, ControlSection);
}
