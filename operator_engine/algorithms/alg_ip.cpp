/*
 * Fills listed columns of 16-bit pictures with a model that takes a picture plane and a mask
 * plane, or hands the tile back when no column is listed. Forward makes that choice: with columns
 * it runs PreProcess, the model and PostProcess in this order, otherwise PostProcess alone.
 * ReadParams has to come first, because line_index both decides the path and feeds the mask.
 * PreProcess keeps the batch in items, where PostProcess finds the picture record of an entry that
 * carries none. Both paths clip the region and repeat its border through the same helpers.
 */
#include "algorithms/alg_ip.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "algorithms/alg_ig_padding.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgIP);

namespace {

// Maps a sample to just under 1: 32768 becomes 0.5 and 65535 about 0.99998, so the 1.0 of a listed
// column lies above every real sample.
constexpr float kIp16BitScale = 1.52587890625e-5f;  // 2^-16
constexpr int32_t kIpForwardBlobType = 0;

// A JSON number as a float; beyond a float's range it is out of any width.
float IpColumnValue(const rapidjson::Value& number) {
  const double value = number.GetDouble();
  // Converting a double outside float's range is undefined, so a number such as 1e300 becomes an
  // infinity, which BuildLineMask then refuses.
  if (std::fabs(value) > static_cast<double>(FLT_MAX)) {
    return value > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// The record entry k describes: its own, else the batch copy's.
const item_in_t* IpItemOf(const std::vector<item_alg_t>& results,
                          const std::vector<item_in_t>& items, size_t k) {
  if (results[k].item != nullptr) return results[k].item;
  // An index past the kept batch gives null, and the callers skip that entry.
  return k < items.size() ? &items[k] : nullptr;
}

}  // namespace

int32_t AlgIP::ReadParams(const rapidjson::Value& params) {
  // RapidJSON's HasMember asserts on anything but an object, so both lookups depend on this test.
  const bool object = params.IsObject();
  if (object && params.HasMember("mode")) {
    if (!params["mode"].IsString()) {
      OX_LOGI("[AlgIP::ReadParams] mode should be string!\n");
    } else {
      mode.assign(params["mode"].GetString(), params["mode"].GetStringLength());
    }
  }
  if (object && params.HasMember("line_index")) {
    const rapidjson::Value& list = params["line_index"];
    if (!list.IsArray()) {
      OX_LOGI("[AlgIP::ReadParams] mode should be array!\n");
    } else {
      for (const auto& element : list.GetArray()) {
        if (!element.IsNumber()) {
          OX_LOGI("[AlgIP::ReadParams] line_index should hold numbers!\n");
          // Only the bad element is dropped; the numbers around it are still taken.
          continue;
        }
        line_index.push_back(IpColumnValue(element));
      }
    }
  }
  return 0;
}

// One float per picture column, 1 for listed and 0 for the rest. Fractions are cut: with width 100
// the values 12 and 12.7 both mark column 12, while 100 and -0.5 are refused. A width of 0 or less
// leaves the mask empty and refuses every value.
void AlgIP::BuildLineMask(int32_t width) {
  line_mask.assign(width > 0 ? static_cast<size_t>(width) : 0, 0.0f);
  for (const float v : line_index) {
    // The range test has to come before the cast: a negative or infinite float has no defined
    // index, and a large one would land outside the mask.
    if (v >= 0.0f && v < static_cast<float>(width)) {
      line_mask[static_cast<size_t>(v)] = 1.0f;
    } else {
      OX_LOGE("line_index is out of width!\n");
    }
  }
}

// Writes one item into two planes: scaled samples in the first h x w floats of the block, the mask
// in the next h x w. A picture of another format or a region that clips to nothing is not staged,
// but its block still goes to the model, so block numbers keep matching item numbers.
void AlgIP::StageItem(const item_in_t& item, float* block) {
  const qvivs_pic_img_info_t& info = item.image.image_info;
  if (!IgIs16Bit(info.color_space)) {
    OX_LOGE("[AlgIP::PreProcess] color space %d is not a 16-bit picture!\n", info.color_space);
    return;
  }
  const int32_t h = input_buffer.h();
  const int32_t w = input_buffer.w();
  const IgRegionCopy copy = IgClipRegion(item, h, w);
  if (copy.rows <= 0 || copy.cols <= 0) return;
  const size_t left = static_cast<size_t>(item.rect.ul.x);
  const size_t top = static_cast<size_t>(item.rect.ul.y);
  // The picture's stride counts bytes.
  const size_t stride = static_cast<size_t>(info.stride > 0 ? info.stride : 0) / 2;
  // All in samples: a stride of 3840 bytes is 1920 samples, so a region at x 16, y 2 starts at 16
  // + 2 * 1920 = 3856.
  const auto* first =
      static_cast<const uint16_t*>(item.image.buffer_addr1.addr1) + left + top * stride;
  // Columns past the mask's width are not listed.
  const size_t listed_cols =
      left < line_mask.size() ? std::min(line_mask.size() - left, static_cast<size_t>(copy.cols))
                              : 0;
  // With a mask of 100 columns, left 90 and 32 columns to copy, 10 are looked up and the other 22
  // count as unlisted. Clamping the offset keeps the pointer inside the mask or at its end when
  // the region starts further right; listed_cols is then 0 and nothing is read.
  const float* mask = line_mask.data() + std::min(left, line_mask.size());
  // Both planes are padded alike, so when the region's last column is listed, the padding to its
  // right is marked as well.
  IgFillPadded(copy, h, w, block, block + static_cast<size_t>(h) * w,
               [&](int32_t y, float* row0, float* row1) {
                 const uint16_t* from = first + static_cast<size_t>(y) * stride;
                 for (size_t x = 0; x < static_cast<size_t>(copy.cols); ++x) {
                   const float m = x < listed_cols ? mask[x] : 0.0f;
                   row1[x] = m;
                   // A listed column loses its own sample here, so the model gets 1.0 and not the
                   // pixel it is to replace.
                   row0[x] = m > 0.0f ? m : static_cast<float>(from[x]) * kIp16BitScale;
                 }
               });
}

int32_t AlgIP::PreProcess(std::vector<item_in_t>& batch) {
  if (batch.empty()) OX_LOGE("[AlgIP::PreProcess] input is empty!\n");
  items = batch;
  if (line_mask.empty() && !items.empty()) BuildLineMask(items.front().image.image_info.width);
  if (model == nullptr) return 0;
  const std::vector<std::string> names = model->GetInputNames();
  if (names.empty()) return 0;
  qvop_matrix_t input = model->GetInput(names.front());
  if (input == nullptr) {
    OX_LOGE("[AlgIP::PreProcess] get input %s failed!\n", names.front().c_str());
    return -1;
  }
  const int32_t planes = QVOP_Matrix_Size(input, 1);
  // Plane 1 carries the mask.
  if (planes < 2) {
    OX_LOGE("[AlgIP::PreProcess] model input has %d planes, needs 2!\n", planes);
    return -1;
  }
  input_buffer.Ensure(QVOP_Matrix_Size(input, 0), planes, QVOP_Matrix_Size(input, 2),
                      QVOP_Matrix_Size(input, 3));
  if (input_buffer.empty()) {
    OX_LOGE("[AlgIP::PreProcess] model input has no room!\n");
    return -1;
  }
  std::vector<std::pair<const int32_t*, int32_t>> blocks;
  for (size_t i = 0; i < items.size(); ++i) {
    // Items beyond the model's batch are dropped with an error line, since they have no block in
    // the buffer; the earlier ones still go in.
    if (i >= static_cast<size_t>(input_buffer.n())) {
      OX_LOGE("[AlgIP::PreProcess] item %u is beyond the batch of %d!\n", static_cast<unsigned>(i),
              input_buffer.n());
      break;
    }
    float* block = input_buffer.block(i);
    StageItem(items[i], block);
    // The float block is passed as raw 32-bit words: only the pointer type changes, no value is
    // converted.
    blocks.emplace_back(reinterpret_cast<const int32_t*>(block),
                        static_cast<int32_t>(input_buffer.block_floats()));
  }
  return model->SetInputRawdata(names.front(), blocks);
}

// Copies the samples unscaled. The zero fill comes first, so a region that clips to nothing gives
// an all-zero picture and not leftover memory.
void AlgIP::PaddedRegion(const item_in_t& item, int32_t h, int32_t w,
                         item_ig_out_t* result) const {
  auto* samples = reinterpret_cast<uint16_t*>(IgMakeResult(item, h, w, 2, result));
  std::fill(samples, samples + static_cast<size_t>(h) * w, 0);
  const IgRegionCopy copy = IgClipRegion(item, h, w);
  if (copy.rows <= 0 || copy.cols <= 0) return;
  const qvivs_pic_img_info_t& info = item.image.image_info;
  const size_t stride = static_cast<size_t>(info.stride > 0 ? info.stride : 0) / 2;
  const auto* first = static_cast<const uint16_t*>(item.image.buffer_addr1.addr1) +
                      static_cast<size_t>(item.rect.ul.x) +
                      static_cast<size_t>(item.rect.ul.y) * stride;
  // A null second plane makes the helper pad one plane only; the cast is needed because the
  // template cannot deduce its sample type from a bare nullptr.
  IgFillPadded(copy, h, w, samples, static_cast<uint16_t*>(nullptr),
               [&](int32_t y, uint16_t* row0, uint16_t*) {
                 std::memcpy(row0, first + static_cast<size_t>(y) * stride,
                             static_cast<size_t>(copy.cols) * sizeof(uint16_t));
               });
}

int32_t AlgIP::PostProcess(std::vector<item_alg_t>& results) {
  // Each entry gets its result object before anything can fail, so it is not null after an error,
  // and an entry skipped below keeps an empty one.
  for (item_alg_t& entry : results) entry.ig_result = std::make_shared<item_ig_out_t>();
  if (line_index.empty()) {
    // No model ran: each entry's region, padded to the model input.
    const std::vector<std::string> names =
        model != nullptr ? model->GetInputNames() : std::vector<std::string>();
    qvop_matrix_t input = names.empty() ? nullptr : model->GetInput(names.front());
    const int32_t h = input != nullptr ? QVOP_Matrix_Size(input, 2) : -1;
    const int32_t w = input != nullptr ? QVOP_Matrix_Size(input, 3) : -1;
    if (h <= 0 || w <= 0) {
      OX_LOGE("model input is unreadable!\n");
      return -1;
    }
    for (size_t k = 0; k < results.size(); ++k) {
      // Forward does not call PreProcess on this path, so an entry here relies on its own item
      // pointer.
      const item_in_t* item = IpItemOf(results, items, k);
      // Only 16-bit pictures are this class's to paint.
      if (item == nullptr || !IgIs16Bit(item->image.image_info.color_space)) continue;
      PaddedRegion(*item, h, w, results[k].ig_result.get());
    }
    return 0;
  }
  IgForwardOutput output;
  const int32_t read = IgReadForwardOutput(model.get(), kIpForwardBlobType, items.size(), results.size(), &output);
  if (read != 0) return read;
  if (output.count == 0) return 0;
  const float* values = output.values;
  const size_t count = output.count;
  const int32_t planes = output.planes;
  const int32_t h = output.h;
  const int32_t w = output.w;
  const size_t plane_floats = static_cast<size_t>(h) * w;
  for (size_t k = 0; k < count; ++k) {
    const item_in_t* item = IpItemOf(results, items, k);
    if (item == nullptr || !IgIs16Bit(item->image.image_info.color_space)) continue;
    uint8_t* samples = IgMakeResult(*item, h, w, 2, results[k].ig_result.get());
    // Only the first plane of an entry is converted: with 2 planes of 4096 floats, entry 3 starts
    // at 3 * 2 * 4096 = 24576.
    IgConvertToU16(values + static_cast<size_t>(k) * planes * plane_floats, plane_floats,
                   reinterpret_cast<uint16_t*>(samples));
  }
  return 0;
}

int32_t AlgIP::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  if (!line_index.empty()) {
    int32_t ret = PreProcess(batch);
    if (ret != 0) {
      OX_LOGE("alg preprocess failed!\n");
      return ret;
    }
    // Without a model nothing can run; reported like a failed run.
    ret = model != nullptr ? model->Run() : -1;
    if (ret != 0) {
      OX_LOGE("model run failed!\n");
      return ret;
    }
  }
  const int32_t ret = PostProcess(results);
  if (ret != 0) OX_LOGE("alg postprocess failed!\n");
  return ret;
}

// Static because IgControlReload takes it as a plain function; the cast holds because Control
// passes its own object. The mode is compared exactly, case included.
const char* AlgIP::ControlSection(AlgBASE* alg) {
  const std::string& mode = static_cast<AlgIP*>(alg)->mode;
  OX_LOGI("[AlgIP::Control] mode : %s !\n", mode.c_str());
  return mode == "IP" ? "InpaintingCfgIP" : nullptr;
}

int32_t AlgIP::Control(int32_t kind, const void* payload) {
  static const IgControlRule kRule = {"[AlgIP::Control] ", {"InpaintingCfgIP"}, ALG_LOG_INFO, 0,
                                      true};
  return IgControlReload(this, kind, payload, kRule, ControlSection);
}
