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
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

 private:
  // Where one merge writes.
  enum class MergeTarget { kPlane0, kPlane1, kPictureZero, kScratch };

  // Tiles `source` into `items`; false when the model's sizes give no
  // sound grid (logged by the caller).
  bool Tile(const item_in_t& source, std::vector<item_in_t>& items);
  bool ReadModelSizes();
  // Averages pictures first .. first + count - 1 into `target`; false when
  // nothing was written.
  template <typename Sample>
  bool Merge(qvpipe_output_ig_t* record, const OutputRecordCapacity& capacity, int32_t first,
             int32_t count, MergeTarget target);
  // Sets picture 0's merged size from the reference picture once per call.
  bool SetMergedSize(qvpipe_image_list_t* list, int32_t pictures, uint32_t plane_bytes,
                     int32_t planes, uint32_t sample_bytes, bool to_scratch);
  void ClearPlane(qvvis_pic_v2_t& picture, const OutputRecordCapacity& capacity, int32_t plane);
  void ConvertScratchInto(qvvis_pic_v2_t& picture, uint32_t picture_bytes);

  int32_t overlap = 0;
  int32_t edgecut = 0;
  int32_t tile_width = 0;
  int32_t tile_height = 0;
  int32_t channels = 1;
  int32_t scale = 1;
  std::vector<int32_t> color_list;
  qvivs_pic_img_t scratch = qvivs_pic_img_t();
  std::unique_ptr<qvop_nnx_platform_config_t> platform_config;
  void* alg_utils = nullptr;
  int32_t high_low_energy = 0;

  qvivs_pic_img_t scratch_made_ = qvivs_pic_img_t();  // as created, for the destroy
  bool merged_size_set_ = false;
};
