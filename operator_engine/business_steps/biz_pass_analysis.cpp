/*
 * Turns the two line masks of each work record into labelled four-point detections. PostProcess
 * fetches the shared handles, then for each entry binarises the map into images_, lets Analyse
 * fill polygons_, and scales the polygons that have a class to region coordinates. The images and
 * vectors are members reused from entry to entry, so Analyse begins by clearing the vectors, and
 * each entry has to be binarised anew.
 */
#include "business_steps/biz_pass_analysis.h"

#include <cstring>

#include "business_steps/biz_registry.h"
#include "business_steps/biz_roi_math.h"
#include "business_steps/biz_unet_maps.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizPASSANALYSIS);

int32_t BizPASSANALYSIS::ReadParams(const rapidjson::Value& params) {
  (void)params;
  return 0;
}

void BizPASSANALYSIS::Analyse(void* alg_handle, qvivs_sdk_utils_mem_hdl mem) {
  segments_.clear();
  lines_.clear();
  crossings_.clear();
  polygons_.clear();
  // Has to run before BizCrossingPoints, which overwrites plane 0 with its crossing marks.
  BizExtractSegments(alg_handle, mem, images_.Plane(0), images_.contour_param(),
                     BizLineAxis::kHorizontal, kSegmentThreshold, &segments_);
  for (BizLineSegment& s : segments_) {
    // BizClusterLines stretches a line leftwards by x0 and rightwards by x1, so the ends must be
    // in that order.
    if (s.x0 > s.x1) s = BizLineSegment{s.x1, s.y1, s.x0, s.y0};
  }
  BizClusterLines(segments_, &lines_);
  BizSortLines(&lines_);
  const BizPassQuad header = BizHeaderBand(lines_);
  // A failure here leaves polygons_ empty: the entry gets no detections and the batch goes on.
  if (BizCrossingPoints(alg_handle, mem, images_.Plane(0), images_.Plane(1), &crossings_) != 0)
    return;
  BizPassPolygons(&crossings_, header, &polygons_);
}

int32_t BizPASSANALYSIS::PostProcess(std::vector<item_alg_t>& results) {
  void* alg_handle = shared_resource ? shared_resource->GetAlgUtilHandle() : nullptr;
  if (alg_handle == nullptr) {
    OX_LOGE("pass analysis has no algorithm-utility handle!\n");
    return -1;
  }
  qvivs_sdk_utils_mem_hdl mem = shared_resource->GetMemHandle();
  images_.AttachMemHandle(mem);
  if (!images_.Ready()) {
    OX_LOGE("pass analysis mask images are missing!\n");
    return -1;
  }
  for (std::size_t e = 0; e < results.size(); ++e) {
    item_alg_t& entry = results[e];
    const item_feat_t* map = BizCheckedLineMap(entry, e);
    if (map == nullptr) return -1;
    images_.Binarise(*map);
    Analyse(alg_handle, mem);
    const BizMaskScale scale = BizMaskScaleOf(entry.item->rect);
    for (std::size_t k = 0; k < polygons_.size(); ++k) {
      const int32_t label = BizPassPolygonClass(k);
      if (label == 0) continue;
      item_od_obj_t object;
      // Fields not set below, the rect among them, stay zero.
      std::memset(&object, 0, sizeof(object));
      object.point_num = 4;
      object.label = label;
      for (int32_t i = 0; i < 4; ++i) {
        int64_t x = BizMaskToRegionX(scale, polygons_[k].points[i].x);
        int64_t y = BizMaskToRegionY(scale, polygons_[k].points[i].y);
        // Corners are held to 0..w and 0..h, both ends included, before they are narrowed to 16
        // bits.
        x = BizRoiMin(BizRoiMax(x, 0), scale.w);
        y = BizRoiMin(BizRoiMax(y, 0), scale.h);
        object.points[i] = PackOdPoint(BizRoiSat16(x), BizRoiSat16(y));
      }
      entry.od_result->objs.push_back(object);
    }
  }
  BizReleaseFeatMaps(results);
  return 0;
}
