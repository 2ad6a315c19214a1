// Steps that run a detector once over the whole picture and keep only the
// detections inside the regions the records of the frame carried: the
// records of a frame fold into one whole-picture record, and the frame's
// object list is filtered against the remembered regions afterwards.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "business_steps/biz_base.h"
#include "records/qvpipe_output_records.h"

// A region's box: four 16-bit corners, clamped to the picture.
struct BizRoiRegionBox {
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
};

// The folding both filters share.
class BizRoiRegionFold : public BizBASE {
 public:
  // Drops the regions an earlier call left when it was cut short before
  // its filtering ran.
  void StartCall() override;
  // Per frame (`input_index`), the last record stays and covers the whole
  // picture; the others go. The regions of the frame's records are kept in
  // reverse record order.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  std::unordered_map<int32_t, std::vector<std::vector<item_point_f_t>>> roi_points;
  std::unordered_map<int32_t, std::vector<BizRoiRegionBox>> roi_boxes;

 protected:
  BizRoiRegionFold() = default;
  ~BizRoiRegionFold() override = default;

  // The polygons and boxes of frame `key` (empty lists when none).
  const std::vector<std::vector<item_point_f_t>>& PolygonsOf(int32_t key) const;
  const std::vector<BizRoiRegionBox>& BoxesOf(int32_t key) const;
};

// The box around `polygon`, clamped to a width x height picture.
BizRoiRegionBox BizRoiPolygonBox(const std::vector<item_point_f_t>& polygon, int32_t width,
                                 int32_t height);

// True when the centre (cx, cy) has an odd number of edge crossings to its
// right; horizontal edges do not count, each edge is half-open in y.
bool BizRoiCentreInPolygon(const std::vector<item_point_f_t>& polygon, int32_t cx, int32_t cy);

class BizROIFILTER : public BizRoiRegionFold {
 public:
  BizROIFILTER() = default;
  ~BizROIFILTER() override = default;

  // "roi_mode" and "iou_thresh", each an integer; a wrong type, or an
  // "iou_thresh" of 0, fails (-1) with an Error line.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Output record k is filtered with the regions of frame k.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  int32_t roi_mode = 0;
  int32_t iou_thresh = 30;

 private:
  void FilterOverlap(qvpipe_output_od_t* record, int32_t key);
  void FilterCentre(qvpipe_output_od_t* record, int32_t key);
  std::vector<uint8_t> taken_;
};

// Keeps an object whose horizontal extent lies within one region box.
class BizROIFILTERGAGE : public BizRoiRegionFold {
 public:
  BizROIFILTERGAGE() = default;
  ~BizROIFILTERGAGE() override = default;

  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;
};
