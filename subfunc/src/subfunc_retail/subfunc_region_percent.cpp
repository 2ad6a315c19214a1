/*
 * Measures how much of each configured region a frame's segmentation mask covers. SetRegions,
 * reached through Control, paints the regions into one byte mask in which value i + 1 stands for
 * region i and 0 for none; Process then counts region and covered pixels in a single pass and
 * writes one ratio per reported region. ReadConfig fixes the mask size and clears the mask, so it
 * has to run before the regions are set. The segmentation mask must have exactly that size.
 */
#include "subfunc_retail/subfunc_region_percent.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "alg_params.h"
#include "func_record.h"
#include "ocr_func.h"
#include "ocr_func_log.h"
#include "polygon_utils.h"
#include "qv_json_reader.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_region_coverage.h"
#include "stream_lookup.h"

namespace subfunc_retail {

namespace {

constexpr int kSetRegionsCmd = 9;
constexpr int32_t kDefaultMaskSide = 512;
// Larger sides are refused: the mask is side x side bytes.
constexpr int32_t kMaxMaskSide = 8192;
// Region coordinates are given on a grid of 1024 units a side, whatever the mask size.
constexpr int32_t kGridSide = 1024;

}  // namespace

int SubfuncRegionPercent::ReadConfig(std::string config) {
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, config.data(), config.size())) {
    OCR_FUNC_LOGE(" parse json %s error\n", config.c_str());
    return kOcrFuncConfigParseError;
  }
  // The sides go back to the defaults on each successful parse, so a size from an earlier
  // configuration does not survive one that omits it.
  mask_h_ = kDefaultMaskSide;
  mask_w_ = kDefaultMaskSide;
  if (document.IsObject()) {
    const auto params = document.FindMember("alg_params");
    if (params != document.MemberEnd() && params->value.IsObject()) {
      TakeAlgParamInt(params->value, "mask_h", 1, kMaxMaskSide, &mask_h_);
      TakeAlgParamInt(params->value, "mask_w", 1, kMaxMaskSide, &mask_w_);
    }
  }
  region_mask_.assign(static_cast<size_t>(mask_h_) * static_cast<size_t>(mask_w_), 0);
  return 0;
}

void* SubfuncRegionPercent::AllocOutputMem() {
  return NewFuncRecordWithPayloads(kResultKind, kMaxObjects, QVPIPE_REGION_COVERAGE_LABEL,
                                   sizeof(qvpipe_region_coverage_t));
}

int SubfuncRegionPercent::ReleaseOutputMem(void* record) {
  FreeFuncRecordWithPayloads(static_cast<qvpipe_output_func_ocr_t*>(record), kMaxObjects);
  return 0;
}

// Commands other than the region one are ignored and answered with 0.
int SubfuncRegionPercent::Control(int cmd, void* param) {
  return cmd == kSetRegionsCmd ? SetRegions(param) : 0;
}

int SubfuncRegionPercent::SetRegions(const void* param) {
  const auto* cfg = static_cast<const qvivs_region_cfg_t*>(param);
  if (cfg == nullptr) {
    OCR_FUNC_LOGE("region cfg is Null!\n");
    return -2;
  }
  const int32_t count = cfg->region_num;
  if (count > 0) {
    if (cfg->region_item == nullptr) {
      OCR_FUNC_LOGE("region num > 0 buf region is Null!\n");
      return -2;
    }
    if (count > kMaxRegions) {
      OCR_FUNC_LOGE("too many regions %d > max region num %d!\n", count, kMaxRegions);
      return -2;
    }
    // Checked before anything changes, so a refused command keeps the old
    // regions.
    for (int32_t i = 0; i < count; ++i) {
      const int32_t points = cfg->region_item[i].point_num;
      if (points < 0 || points > kMaxRegionPoints) {
        OCR_FUNC_LOGE("region %d point num %d out of range 0..%d!\n", i, points, kMaxRegionPoints);
        return -2;
      }
    }
  }
  std::fill(region_mask_.begin(), region_mask_.end(), 0);
  // A count of 0 or below is a valid command that clears all regions.
  const int32_t used = std::max(count, 0);
  for (int32_t i = 0; i < used; ++i) {
    const RegionItem& item = cfg->region_item[i];
    MaskPoint points[kMaxRegionPoints];
    for (int32_t j = 0; j < item.point_num; ++j) {
      // Scales from grid to mask: 256 on a 512 wide mask gives 512 * 256 / 1024 = 128.
      points[j].x = static_cast<int16_t>(mask_w_ * item.points[j].x / kGridSide);
      points[j].y = static_cast<int16_t>(mask_h_ * item.points[j].y / kGridSide);
    }
    // Regions are painted in order, so a pixel shared by two belongs to the later one and counts
    // only there. The value i + 1 has to fit into a byte, which limits kMaxRegions to 255.
    FillPolygonMask(points, item.point_num, mask_h_, mask_w_, region_mask_.data(),
                    static_cast<uint8_t>(i + 1));
    region_ids_[i] = item.region_id;
  }
  region_num_ = used;
  return 0;
}

int SubfuncRegionPercent::Process(const qvpipe::OperatorDataMap& input,
                                  qvpipe::OperatorDataMap& output) {
  // One mask is measured a frame: several are refused.
  void* os_record = nullptr;
  void* out_record = nullptr;
  if (!FindSingleStream(input, "os_out", OtherKinds::kRefused, &os_record) ||
      !FindSingleStream(output, "func_out", OtherKinds::kRefused, &out_record)) {
    return -2;
  }
  const auto* os = static_cast<const qvpipe_output_os_t*>(os_record);
  auto* out = static_cast<qvpipe_output_func_ocr_t*>(out_record);
  if (os == nullptr || out == nullptr) {
    OCR_FUNC_LOGE("frame without %s record!\n", os == nullptr ? "os_out" : "func_out");
    return -2;
  }
  // Region pixels (T) and covered region pixels (C) per region-mask value,
  // counted in one pass.
  uint32_t total[256] = {};
  uint32_t covered[256] = {};
  const size_t pixels = region_mask_.size();
  // Without regions nothing is compared, so the segmentation mask may be missing and the frame is
  // answered with no objects.
  if (pixels > 0 && region_num_ > 0) {
    const qvpipe_seg_mask_t* seg = os->mask;
    // One index runs through both masks, so size and stride must match exactly; padding would
    // shift each later row against the regions.
    if (seg == nullptr || seg->data == nullptr || seg->width != mask_w_ || seg->height != mask_h_ ||
        seg->stride != mask_w_) {
      OCR_FUNC_LOGE("segment mask %dx%d stride %d does not match region mask %dx%d\n",
                    seg == nullptr ? 0 : seg->width, seg == nullptr ? 0 : seg->height,
                    seg == nullptr ? 0 : seg->stride, mask_w_, mask_h_);
      return -2;
    }
    const uint8_t* regions = region_mask_.data();
    const uint8_t* labels = seg->data;
    for (size_t p = 0; p < pixels; ++p) {
      ++total[regions[p]];
      covered[regions[p]] += labels[p] != 0 ? 1u : 0u;
    }
  }
  const int32_t written = std::min(region_num_, kMaxObjects);
  if (region_num_ > kMaxObjects) {
    OCR_FUNC_LOGW("region num %d > max output num %d, the rest is not reported\n", region_num_,
                  kMaxObjects);
  }
  for (int32_t i = 0; i < written; ++i) {
    // The attribute and its payload block belong to the output record from AllocOutputMem; only
    // the contents are written here.
    auto* attr = static_cast<qvpipe_attr_custom_t*>(out->objects[i].attr_array[0]);
    auto* block = static_cast<qvpipe_region_coverage_t*>(attr->payload);
    block->region_id = region_ids_[i];
    // The extra 1 keeps a region without pixels from dividing by 0. It also pulls the ratio down
    // slightly: 99 covered of 99 pixels give 99 / 100 = 0.99.
    block->ratio = pixels == 0
                       ? 0.0f
                       : static_cast<float>(covered[i + 1]) / static_cast<float>(total[i + 1] + 1);
  }
  out->obj_num = written;
  return 0;
}

}  // namespace subfunc_retail
