// Flow with a feature memory: per item the network takes the picture and
// the feature memory of the item's camera, and returns a flow field
// ("flowout") and the camera's next memory ("featout"). The flow, resized
// to the item's region and scaled to it, becomes the item's feature map.
// Every frame_interval-th Forward runs the network. One call at a time.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "algorithms/alg_base.h"
#include "qvivs_pic_img.h"
#include "qvop_matrix.h"

class AlgFLOWMEM : public AlgBASE {
 public:
  // Logs the colour space and memory type of the pictures it creates.
  AlgFLOWMEM();
  // Frees the pictures, the memories and the work matrices.
  ~AlgFLOWMEM() override;

  // The integer keys, logged; a frame interval below 1 acts as 1 (warned).
  // Always 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Skips the frames between intervals (0, no results); else pre-resizes,
  // makes the cameras' memories, and runs PreProcess, the model and
  // PostProcess. The first failure's code; frame_count advances on success
  // and on skipped frames only.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
  // The pictures, then each item's camera memory into the input "feature".
  // 0; -2 when "feature" differs from the configured memory size or holds
  // fewer entries than the batch.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // One feature map per item and the cameras' new memories. 0 or the last
  // utility result; -6 wrong output types, -2 no data, -1 unusable outputs.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  int32_t roi_mode() const { return roi_mode_; }
  uint32_t frame_count() const { return frame_count_; }
  int32_t frame_interval() const { return frame_interval_; }
  // The camera's pre-resized picture or feature memory; null when none.
  const qvivs_pic_img_t* resized_picture(int32_t camera) const;
  qvop_matrix_t feature_memory(int32_t camera) const;

 private:
  int32_t PrepareItem(item_in_t& item, void* mem, void* alg_util);
  int32_t StoreEntry(std::vector<item_alg_t>& results, size_t j, const uint8_t* features,
                     const int* feature_steps, const float* map, int32_t c, int32_t h, int32_t w);

  int32_t frame_interval_ = 1;
  int32_t resize_width_ = 512;
  int32_t resize_height_ = 512;
  int32_t pre_resize_enable_ = 0;
  int32_t featmem_width_ = 32;
  int32_t featmem_height_ = 32;
  int32_t featmem_channel_ = 256;
  int32_t save_memory_enable_ = 0;
  int32_t roi_mode_ = 0;
  uint32_t frame_count_ = 0;
  qvop_matrix_t resized_flow_ = nullptr;
  qvop_matrix_t single_flow_ = nullptr;
  std::map<int32_t, qvivs_pic_img_t> resized_pictures_;
  std::map<int32_t, qvop_matrix_t> feature_memories_;
};
