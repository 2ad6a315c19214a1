// Two-frame flow: the network compares each item's region of the camera's
// last processed picture ("preproc1") with the current one ("preproc2").
// Pictures above the size limit are pre-resized to it first. The flow,
// resized to the region's cells and scaled, becomes the item's feature map.
// Every frame_interval-th frame runs the network. One call at a time.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "algorithms/alg_base.h"
#include "qvivs_pic_img.h"
#include "qvop_matrix.h"

class AlgOPTICALFLOWDEEP : public AlgBASE {
 public:
  // Logs the colour space and memory type of the pictures it creates.
  AlgOPTICALFLOWDEEP();
  // Frees the pictures and the work matrix.
  ~AlgOPTICALFLOWDEEP() override;

  // The cell divisors and output sizes silently, the cache keys logged;
  // divisors and interval below 1 act as 1 (warned). Always 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Pre-resizes large pictures, makes the cameras' pictures, feeds both
  // inputs; runs the network on due frames and then keeps each region as
  // the camera's previous picture. 0; -17 for a picture over the limit
  // (without save_cache_enable) or a stored picture of another size; else
  // the first failure's code.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
  // The previous and the current pictures to the two inputs. 0; -1 for a
  // network with fewer than two inputs; a refused input's code.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // One feature map per item. 0 or the utility's failure; -1 output count,
  // unusable output or a region under one cell; -6 output type; -2 no data.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  int32_t width_limit() const { return width_limit_; }
  int32_t height_limit() const { return height_limit_; }
  int32_t save_cache_enable() const { return save_cache_enable_; }
  uint32_t frame_count() const { return frame_count_; }
  // The camera's stored picture; null when none.
  const qvivs_pic_img_t* previous_picture(int32_t camera) const;
  const qvivs_pic_img_t* resized_picture(int32_t camera) const;

 private:
  int32_t PrepareItem(item_in_t& item);
  int32_t CopyPictureRegion(const qvivs_pic_img_t& source, const qvivs_image_rect_t& region,
                            qvivs_pic_img_t* target);
  int32_t CreatePicture(std::map<int32_t, qvivs_pic_img_t>* pictures, int32_t camera);

  int32_t num_row_ = 1;
  int32_t num_col_ = 1;
  int32_t frame_interval_ = 1;
  int32_t width_limit_ = 512;
  int32_t height_limit_ = 512;
  int32_t save_memory_enable_ = 0;
  int32_t save_cache_enable_ = 0;
  uint32_t frame_count_ = 0;
  qvop_matrix_t resized_flow_ = nullptr;
  std::map<int32_t, qvivs_pic_img_t> resized_pictures_;
  std::map<int32_t, qvivs_pic_img_t> previous_pictures_;
};
