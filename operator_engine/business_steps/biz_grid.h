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

  // 0; -2 (Error line) for edgecut above overlap / 2, a negative edgecut
  // or a negative overlap.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Forgets the tiles of the previous call.
  void StartCall() override;
  // Cuts the pictures of one input (the records' input_index) into tiles,
  // kept apart from every other input's. A picture taking the conversion
  // is converted into the input's own picture, so no input's tiles read
  // another's. 0; -2 (gridding line) when a picture cannot be tiled.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Merges the tiles of output k into its picture 0, from input k's tiles
  // and judged by them. 0; -1 (Error line) for an output of another kind;
  // -2 (Error line, that record left as it was) when the record holds fewer
  // tiles than PreProcess cut of its input, or the merged picture does not
  // fit the planes it is written to or the scratch's 5000 x 5000. Every
  // output is merged or refused on its own; the first failing code is
  // returned.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

 private:
  // Picture 0's size once merged: scale times its reference picture's.
  struct MergedShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
  };

  // What PreProcess cut of one input: the colour space of each pass, in
  // tiling order, and the tiles each pass cut.
  struct InputTiles {
    std::vector<int32_t> color_list;
    std::vector<int32_t> tile_counts;
  };

  // Tiles `source` into `items`, counting them in `tiles`; false when the
  // model's sizes give no sound grid (logged by the caller).
  bool Tile(const item_in_t& source, InputTiles* tiles, std::vector<item_in_t>& items);
  // Converts `source`'s picture into planar RGB in input `input`'s own
  // picture and points `source` at it; false (nothing logged) when it
  // cannot be made or converted.
  bool Convert(size_t input, item_in_t* source);
  // Merges output `position` from input `position`'s tiles.
  int32_t MergeOutput(void* output, size_t position);
  bool ReadModelSizes();
  // The merged shape: 0; 1 when there is no reference picture (nothing to
  // merge); -2 (logged) when it is over the scratch's sides or its stride.
  int32_t MergedShapeOf(const qvpipe_image_list_t& list, int32_t pictures,
                        MergedShape* shape) const;
  // The 16-bit layouts and planar RGB: merged into picture 0's own planes.
  // 0, or -2 (logged, nothing written) when a plane does not hold it.
  int32_t MergeIntoPlanes(qvpipe_image_list_t& list, const OutputRecordCapacity& capacity,
                          int32_t pictures, const MergedShape& shape, const InputTiles& tiles);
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
  // By input_index; emptied at the start of each call.
  std::vector<InputTiles> inputs_;
  // By input_index: each input's converted picture as made, kept from call
  // to call and made again only for a larger picture.
  std::vector<qvivs_pic_img_t> converted_;
  qvivs_pic_img_t scratch = qvivs_pic_img_t();
  std::unique_ptr<qvop_nnx_platform_config_t> platform_config;
  void* alg_utils = nullptr;
  int32_t high_low_energy = 0;

  qvivs_pic_img_t scratch_made_ = qvivs_pic_img_t();  // as created, for the destroy
};
