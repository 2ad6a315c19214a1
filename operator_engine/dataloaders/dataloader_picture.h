// Loaders whose records lie on the input's picture beside the common one:
// the medical loader (configured coordinates in pixels), the merge loader
// (the objects of every producer at once) and the whole-picture loader.
#pragma once

#include <vector>

#include "dataloaders/dataloader_common.h"

// The common loader with regions and configured rectangles taken as pixels
// of the picture, unscaled and unclipped.
class DataloaderMEDICAL : public DataloaderCOMMON {
 public:
  DataloaderMEDICAL() = default;

 protected:
  void PlaceRegion(const RegionItem& region, const qvvis_pic_v2_t& picture,
                   item_in_t* record) const override;
  qvivs_image_rect_t PlaceRect(const qvivs_text_rect_tag& rect,
                               const qvvis_pic_v2_t& picture) const override;
};

// One record per object of every "od_out", "ot_out", "func_out",
// "com_obj_out" and "oc_out" record, in that order of kinds, on the "frame"
// picture; one whole-picture record when no result record came at all.
class DataloaderMERGE : public DataloaderBASE {
 public:
  DataloaderMERGE() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

// One whole-picture record of the picture that "frame", "ig_out" or
// "frame_ig" gives (the entry the map yields last wins).
class DataloaderIR : public DataloaderBASE {
 public:
  DataloaderIR() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};
