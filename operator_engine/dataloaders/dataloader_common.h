// The default data loader: picks one input's picture and turns the object
// source the input offers (configured regions, configured rectangles,
// detections, tracked objects, sub-function objects, common objects,
// classifications, cached rectangles; the first present) into work records,
// failing all of them one whole-picture record.
#pragma once

#include <vector>

#include "dataloaders/dataloader_base.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvivs_text_records.h"
#include "records/qvvis_pic_v2.h"

// The points of a region that count (0 to QVIVS_REGION_MAX_POINTS), and
// their bounding box in the region's own units.
int32_t RegionPointCount(const RegionItem& region);
qvivs_image_rect_t RegionBounds(const RegionItem& region);

class DataloaderCOMMON : public DataloaderBASE {
 public:
  DataloaderCOMMON() = default;

  // No picture ("frame", "frame_improc", else the one "func_out" or
  // "cache_out" carries): a warning and no records.
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;

 protected:
  // Where the configured coordinates (1/1024 of the picture) land in pixels;
  // loaders for other coordinate systems replace these two.
  virtual void PlaceRegion(const RegionItem& region, const qvvis_pic_v2_t& picture,
                           item_in_t* record) const;
  virtual qvivs_image_rect_t PlaceRect(const qvivs_text_rect_tag& rect,
                                       const qvvis_pic_v2_t& picture) const;
};
