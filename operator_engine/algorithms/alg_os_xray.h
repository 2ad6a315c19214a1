// X-ray segmentation: the item's 16-bit grey picture, scaled to [0, 1] and
// resized to the model input, goes in as raw data; the output map, resized
// back to the picture, becomes a 0/255 mask at the picture's size.
#pragma once

#include <cstdint>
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
};
