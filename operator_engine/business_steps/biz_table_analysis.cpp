/*
 * Finds the regions of a table from ruling-line masks and appends them to the detections of each
 * work record. PostProcess checks the handle and the mask images once, then takes each entry
 * through binarising, Analyse and scaling back to the record's rectangle. Analyse reads planes 0
 * and 1 and redraws the repaired lines into planes 2 and 3, where the ruling positions are
 * counted. The planes and both segment lists are reused for each entry, so entries have to be
 * handled one after another.
 */
#include "business_steps/biz_table_analysis.h"

#include <cstring>

#include "business_steps/biz_registry.h"
#include "business_steps/biz_table_lines.h"
#include "business_steps/biz_unet_maps.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizTABLEANALYSIS);

int32_t BizTABLEANALYSIS::ReadParams(const rapidjson::Value& params) {
  (void)params;
  return 0;
}

std::vector<qvivs_image_rect_t> BizTABLEANALYSIS::Analyse(void* alg_handle,
                                                          qvivs_sdk_utils_mem_hdl mem,
                                                          int32_t* draw_result) {
  horizontal_.clear();
  vertical_.clear();
  const qvivs_alg_utils_find_contours_param_tag& param = images_.contour_param();
  BizExtractSegments(alg_handle, mem, images_.Plane(0), param, BizLineAxis::kHorizontal,
                     kSegmentThreshold, &horizontal_);
  BizExtractSegments(alg_handle, mem, images_.Plane(1), param, BizLineAxis::kVertical,
                     kSegmentThreshold, &vertical_);
  // Without lines in both directions there is no grid; *draw_result then keeps the value from an
  // earlier entry.
  if (horizontal_.empty() || vertical_.empty()) return {};
  BizNormaliseSegments(&horizontal_, BizLineAxis::kHorizontal);
  BizNormaliseSegments(&vertical_, BizLineAxis::kVertical);
  // Joining follows normalising so that the appended border segments can be joined as well.
  // Straightening comes last because joining and snapping can leave slanted segments.
  BizJoinSegments(&horizontal_);
  BizJoinSegments(&vertical_);
  BizSnapSegments(&horizontal_, &vertical_);
  BizStraightenSegments(&horizontal_);
  BizStraightenSegments(&vertical_);

  // Images 2 and 3 take the redrawn horizontal and vertical lines.
  const std::vector<BizLineSegment>* lists[2] = {&horizontal_, &vertical_};
  for (int32_t k = 0; k < 2; ++k) {
    qvop_matrix_t plane = images_.Plane(2 + k);
    uint8_t* pixels = images_.Pixels(2 + k);
    const int32_t stride = images_.Stride(2 + k);
    QVOP_Matrix_Write(plane);
    std::memset(pixels, 0, static_cast<std::size_t>(stride) * kBizLineMaskSide);
    for (const BizLineSegment& segment : *lists[k])
      *draw_result = BizDrawSegment(pixels, stride, segment);
  }
  // A long horizontal line gives its row a high count, so rows are read from plane 2 and, in the
  // same way, columns from plane 3.
  const std::vector<int32_t> rows =
      BizChooseRulings(BizLineProfile(images_.Pixels(2), images_.Stride(2), true), false);
  const std::vector<int32_t> columns =
      BizChooseRulings(BizLineProfile(images_.Pixels(3), images_.Stride(3), false), true);
  return BizTableRegions(rows, columns);
}

int32_t BizTABLEANALYSIS::PostProcess(std::vector<item_alg_t>& results) {
  void* alg_handle = shared_resource ? shared_resource->GetAlgUtilHandle() : nullptr;
  if (alg_handle == nullptr) {
    OX_LOGE("table analysis has no algorithm-utility handle!\n");
    return -1;
  }
  // The handle check above also covers a null shared_resource, so it can be used from here on.
  qvivs_sdk_utils_mem_hdl mem = shared_resource->GetMemHandle();
  images_.AttachMemHandle(mem);
  if (!images_.Ready()) {
    OX_LOGE("table analysis mask images are missing!\n");
    return -1;
  }
  int32_t draw_result = 0;
  for (std::size_t e = 0; e < results.size(); ++e) {
    item_alg_t& entry = results[e];
    const item_feat_t* map = BizCheckedLineMap(entry, e);
    if (map == nullptr) return -1;
    images_.Binarise(*map);
    const std::vector<qvivs_image_rect_t> regions = Analyse(alg_handle, mem, &draw_result);
    const BizMaskScale scale = BizMaskScaleOf(entry.item->rect);
    for (std::size_t r = 0; r < regions.size(); ++r) {
      item_od_obj_t object;
      // Fields other than rect and label go out as zero.
      std::memset(&object, 0, sizeof(object));
      object.rect = BizTableRegionToRoi(scale, regions[r]);
      // The class depends on the region's place in the list, so the order must stay that of
      // BizTableRegions.
      object.label = BizTableRegionClass(r);
      entry.od_result->objs.push_back(object);
    }
  }
  BizReleaseFeatMaps(results);
  return draw_result;
}
