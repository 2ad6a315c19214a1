// X-ray segmentation: the item's 16-bit grey picture, scaled to [0, 1] and
// resized to the model input, goes in as raw data; the output map, resized
// back to the picture, becomes a 0/255 mask at the picture's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/alg_base.h"
#include "rapidjson/document.h"

class AlgOSXRAY : public AlgBASE {
 public:
  // Makes the shared handle's matrix resize prefer the plain unit; 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // The first item's picture as the model's one raw block (the others get
  // empty blocks). 0 (also for an empty batch, with an Error line); -1
  // after an Error line for a picture or input it cannot use, or the code
  // of a failed resize or setter.
  int32_t PreProcess(std::vector<item_in_t>& batch) override;
  // One mask per entry from the first active row's map; 0, -1 after an
  // Error line, or the code of a failed resize.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 private:
  // The picture of the last PreProcess.
  int32_t picture_height_ = 0;
  int32_t picture_width_ = 0;
  // Work planes kept from call to call: the picture's size (the scaled
  // picture, then the map resized back) and the model input's.
  std::vector<float> picture_plane_;
  std::vector<float> input_plane_;
  // The masks handed out by the last PostProcess, of mask_bytes_ each.
  std::vector<std::shared_ptr<uint8_t>> masks_;
  size_t mask_bytes_ = 0;
};
