/*
 * Prepares picture regions for a two-plane float model and converts its answer back to picture
 * samples. ReadParams sets the mode, the intensity and a 256-entry noise table; PreProcess writes
 * each region's scaled samples and their noise levels into input_buffer and passes its blocks to
 * the model. PostProcess pairs output rows with the items PreProcess kept, so it has to follow the
 * PreProcess of the same batch.
 */
#include "algorithms/alg_nr.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgNR);

namespace {

// Both depths land in the same range from 0 to just below 1: 128 in 8 bits and 32768 in 16 bits
// both become 0.5.
constexpr float kNr8BitScale = 0.00390625f;        // 2^-8
constexpr float kNr16BitScale = 1.52587890625e-5f;  // 2^-16
constexpr int32_t kNrForwardBlobType = 0;

bool IsFourNumbers(const rapidjson::Value& segment) {
  if (!segment.IsArray() || segment.Size() != 4) return false;
  for (const auto& number : segment.GetArray()) {
    if (!number.IsNumber()) return false;
  }
  return true;
}

// Writes one region into the two planes of a block, sample by sample.
template <typename Sample, typename Noise>
void StageRegion(const Sample* first, size_t source_stride, const IgRegionCopy& copy, float scale,
                 int32_t w, size_t plane_floats, float* block, Noise noise) {
  // Source rows advance by source_stride samples but block rows by w floats, even when the clipped
  // region has fewer columns than w.
  for (int32_t r = 0; r < copy.rows; ++r) {
    const Sample* from = first + static_cast<size_t>(r) * source_stride;
    float* plane0 = block + static_cast<size_t>(r) * w;
    // The noise plane starts plane_floats after the sample plane, so both values of a sample share
    // the same row and column offset.
    float* plane1 = plane0 + plane_floats;
    for (int32_t c = 0; c < copy.cols; ++c) {
      const Sample v = from[c];
      const float s = static_cast<float>(v) * scale;
      plane0[c] = s;
      plane1[c] = noise(v, s);
    }
  }
}

}  // namespace

int32_t AlgNR::ReadParams(const rapidjson::Value& params) {
  // HasMember may only be asked of a JSON object, so each key test below checks this first.
  const bool object = params.IsObject();
  if (!object || !params.HasMember("noise_mode")) {
    OX_LOGI("[AlgNR::ReadParams] params don't have noise_mode!\n");
  } else if (!params["noise_mode"].IsString()) {
    OX_LOGI("[AlgNR::ReadParams] noise_mode should be string!\n");
  } else {
    noise_mode.assign(params["noise_mode"].GetString(), params["noise_mode"].GetStringLength());
  }
  if (!object || !params.HasMember("intensity")) {
    OX_LOGI("[AlgNR::ReadParams] params don't have intensity!\n");
  } else {
    const rapidjson::Value& value = params["intensity"];
    // IsDouble refuses integer literals: 5.0 is taken, while 5 keeps the old intensity. The
    // FLT_MAX bound keeps the narrowing to float in range.
    if (!value.IsDouble() || std::fabs(value.GetDouble()) > static_cast<double>(FLT_MAX)) {
      OX_LOGI("[AlgNR::ReadParams] intensity should be float!\n");
    } else {
      intensity = static_cast<float>(value.GetDouble());
      OX_LOGI("param %s : %f\n", "intensity", static_cast<double>(intensity));
    }
  }
  if (!object || !params.HasMember("mapping")) {
    OX_LOGI("[AlgNR::ReadParams] params don't have noise mapping.\n");
  } else if (!params["mapping"].IsArray()) {
    OX_LOGI("[AlgNR::ReadParams] noise mapping should be array.\n");
  } else {
    for (const auto& segment : params["mapping"].GetArray()) {
      // A malformed segment is skipped alone; the well-formed ones around it are still added.
      if (!IsFourNumbers(segment)) {
        OX_LOGI(
            "[AlgNR::ReadParams] noise map size should equals 4 , means (th1, th2, k, b).\n");
        continue;
      }
      std::vector<float> kept;
      for (const auto& number : segment.GetArray()) {
        kept.push_back(static_cast<float>(number.GetDouble()));
      }
      segments.push_back(std::move(kept));
    }
    // Runs after intensity has been read, because the table entries have the intensity multiplied
    // in.
    RebuildTable();
  }
  return 0;
}

// Evaluates the piecewise linear noise curve once per 8-bit level, so staging needs only a lookup.
// With the segment (0, 0.5, 2, 1) and intensity 10, level 64 gives x = 0.25, then 0.25 * 2 + 1 =
// 1.5 and 1.5 * 10 / 255, about 0.059.
void AlgNR::RebuildTable() {
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i * 0.00390625);
    for (const std::vector<float>& s : segments) {
      // Segments are half-open, so a level on a shared border belongs to the one starting there.
      // Where segments overlap, the one added first wins.
      if (s[0] <= x && x < s[1]) {
        noise_table[i] = std::fma(x, s[2], s[3]) * intensity / 255.0f;
        break;
      }
    }
  }
}

int32_t AlgNR::PreProcess(std::vector<item_in_t>& batch) {
  // An empty batch is logged but not refused here.
  if (batch.empty()) OX_LOGE("[AlgNR::PreProcess] input is empty!\n");
  items = batch;
  if (model == nullptr) return 0;
  const std::vector<std::string> names = model->GetInputNames();
  if (names.empty()) return 0;
  qvop_matrix_t input = model->GetInput(names.front());
  if (input == nullptr) {
    OX_LOGE("[AlgNR::PreProcess] get input %s failed!\n", names.front().c_str());
    return -1;
  }
  const int32_t planes = QVOP_Matrix_Size(input, 1);
  // Plane 1 is the noise plane: a model without it has no room for it.
  if (planes < 2) {
    OX_LOGE("[AlgNR::PreProcess] model input has %d planes, needs 2!\n", planes);
    return -1;
  }
  input_buffer.Ensure(QVOP_Matrix_Size(input, 0), planes, QVOP_Matrix_Size(input, 2),
                      QVOP_Matrix_Size(input, 3));
  if (input_buffer.empty()) {
    OX_LOGE("[AlgNR::PreProcess] model input has no room!\n");
    return -1;
  }
  const int32_t h = input_buffer.h();
  const int32_t w = input_buffer.w();
  const size_t plane_floats = static_cast<size_t>(h) * w;
  const bool common = noise_mode == "common";
  const bool xray = noise_mode == "xray";
  // Local copies let the lambdas below capture plain values instead of this.
  const float strength = intensity;
  const float* table_values = noise_table;
  std::vector<std::pair<const int32_t*, int32_t>> blocks;
  for (uint16_t i = 0; i < items.size(); ++i) {
    if (i >= input_buffer.n()) {
      OX_LOGE("[AlgNR::PreProcess] item %u is beyond the batch of %d!\n",
              static_cast<unsigned>(i), input_buffer.n());
      break;
    }
    const item_in_t& item = items[i];
    float* block = input_buffer.block(i);
    if (!common && !xray) {
      OX_LOGE("[AlgNR::PreProcess] No matching noise_mode!\n");
    } else {
      const IgRegionCopy copy = IgClipRegion(item, h, w);
      const qvivs_pic_img_info_t& info = item.image.image_info;
      const size_t left = static_cast<size_t>(item.rect.ul.x);
      const size_t top = static_cast<size_t>(item.rect.ul.y);
      if (IgIs16Bit(info.color_space)) {
        // The picture's stride counts bytes.
        const size_t stride = static_cast<size_t>(info.stride > 0 ? info.stride : 0) / 2;
        // The offset counts samples, not bytes: with a byte stride of 3840 a row holds 1920
        // samples, so the region at left 4, top 10 starts at sample 19204.
        const auto* first =
            static_cast<const uint16_t*>(item.image.buffer_addr1.addr1) + left + top * stride;
        if (common) {
          // In common mode the noise level grows with the sample: intensity 10 and a sample of 0.5
          // give 10 * 0.5 / 255, about 0.02.
          StageRegion(first, stride, copy, kNr16BitScale, w, plane_floats, block,
                      [strength](uint16_t, float s) { return strength * s / 255.0f; });
        } else {
          // The table has one entry per 8-bit level, so a 16-bit sample is looked up by its high
          // byte: 0x8000 uses entry 128.
          StageRegion(first, stride, copy, kNr16BitScale, w, plane_floats, block,
                      [table_values](uint16_t v, float) { return table_values[v >> 8]; });
        }
      } else {
        const size_t stride = static_cast<size_t>(info.stride > 0 ? info.stride : 0);
        const auto* first =
            static_cast<const uint8_t*>(item.image.buffer_addr1.addr1) + left + top * stride;
        if (common) {
          StageRegion(first, stride, copy, kNr8BitScale, w, plane_floats, block,
                      [strength](uint8_t, float s) { return strength * s / 255.0f; });
        } else {
          StageRegion(first, stride, copy, kNr8BitScale, w, plane_floats, block,
                      [table_values](uint8_t v, float) { return table_values[v]; });
        }
      }
    }
    // The float block is passed under an integer pointer type without converting its values; the
    // second number is its length in floats. The memory belongs to input_buffer, which must not be
    // resized while these pointers are in use.
    blocks.emplace_back(reinterpret_cast<const int32_t*>(block),
                        static_cast<int32_t>(input_buffer.block_floats()));
  }
  return model->SetInputRawdata(names.front(), blocks);
}

int32_t AlgNR::PostProcess(std::vector<item_alg_t>& results) {
  // Results are created before the output is read, so entries hold an empty result even when
  // reading fails.
  for (item_alg_t& entry : results) entry.ig_result = std::make_shared<item_ig_out_t>();
  IgForwardOutput output;
  const int32_t read =
      IgReadForwardOutput(model.get(), kNrForwardBlobType, items.size(), results.size(), &output);
  if (read != 0) return read;
  const size_t plane_floats = static_cast<size_t>(output.h) * output.w;
  for (size_t k = 0; k < output.count; ++k) {
    const item_in_t& item = items[k];
    // Skips whole items including their further planes: with two 64x64 planes, item 1 starts at
    // float 8192.
    const float* plane0 = output.values + k * output.planes * plane_floats;
    item_ig_out_t& result = *results[k].ig_result;
    if (IgIs16Bit(item.image.image_info.color_space)) {
      // Two bytes per sample are requested here, matching the uint16_t view the conversion writes
      // through; the 8-bit branch asks for one.
      uint8_t* samples = IgMakeResult(item, output.h, output.w, 2, &result);
      IgConvertToU16(plane0, plane_floats, reinterpret_cast<uint16_t*>(samples));
    } else {
      IgConvertToU8(plane0, plane_floats, IgMakeResult(item, output.h, output.w, 1, &result));
    }
  }
  return 0;
}

namespace {

// The argument is ignored, so the section name is the same for each instance.
const char* NrSection(AlgBASE*) { return "NoiseCfg"; }

}  // namespace

int32_t AlgNR::Control(int32_t kind, const void* payload) {
  static const IgControlRule kRule = {"", {"NoiseCfg"}, ALG_LOG_ERROR, -1, false};
  return IgControlReload(this, kind, payload, kRule, NrSection);
}
