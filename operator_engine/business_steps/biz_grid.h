// Picture tiling for picture-to-picture models with a small fixed input:
// PreProcess cuts each picture into overlapping tiles of the model's input
// size, PostProcessWithQvpipe averages the processed tiles back into one
// picture at the model's magnification. Handles 8-bit colour pictures and
// the 16-bit X-ray layouts (one plane; two planes of high and low energy).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "business_steps/biz_base.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvpipe_payload_records.h"
#include "util/record_capacity.h"

class BizGRID : public BizBASE {
 public:
  BizGRID();
  ~BizGRID() override;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Merges the tiles into picture 0. 0; -2 (Error line, the record left as
  // it was) when the record holds fewer tiles than PreProcess cut, or the
  // merged picture does not fit the planes it is written to or the
  // scratch's 5000 x 5000.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

 private:
  // Picture 0's size once merged: scale times its reference picture's.
  struct MergedShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
  };

  // Tiles `source` into `items`; false when the model's sizes give no
  // sound grid (logged by the caller).
  bool Tile(const item_in_t& source, std::vector<item_in_t>& items);
  bool ReadModelSizes();
  // The merged shape: 0; 1 when there is no reference picture (nothing to
  // merge); -2 (logged) when it is over the scratch's sides or its stride.
  int32_t MergedShapeOf(const qvpipe_image_list_t& list, int32_t pictures,
                        MergedShape* shape) const;
  // The 16-bit layouts and planar RGB: merged into picture 0's own planes.
  // 0, or -2 (logged, nothing written) when a plane does not hold it.
  int32_t MergeIntoPlanes(qvpipe_image_list_t& list, const OutputRecordCapacity& capacity,
                          int32_t pictures, const MergedShape& shape, int32_t colour);
  // The other colour layouts: merged in the scratch, then converted into
  // picture 0. 0, or -2 (logged, nothing written) when it does not fit.
  int32_t MergeThroughScratch(qvpipe_image_list_t& list, const OutputRecordCapacity& capacity,
                              int32_t pictures, const MergedShape& shape);
  // Averages pictures first .. first + count - 1 into `planes` planes of
  // the shape's samples at `out`, whose room the caller checked.
  template <typename Sample>
  void Merge(const qvpipe_image_list_t& list, const OutputRecordCapacity& capacity,
             int32_t pictures, const MergedShape& shape, int32_t first, int32_t count,
             int32_t planes, void* const out[]);

  int32_t overlap = 0;
  int32_t edgecut = 0;
  int32_t tile_width = 0;
  int32_t tile_height = 0;
  int32_t channels = 1;
  int32_t scale = 1;
  std::vector<int32_t> color_list;
  std::vector<int32_t> tile_counts;  // tiles cut per pass, beside color_list
  qvivs_pic_img_t scratch = qvivs_pic_img_t();
  std::unique_ptr<qvop_nnx_platform_config_t> platform_config;
  void* alg_utils = nullptr;
  int32_t high_low_energy = 0;

  qvivs_pic_img_t scratch_made_ = qvivs_pic_img_t();  // as created, for the destroy
};
