// Interest points: a detector map (per 8 x 8 cell, 64 pixel scores and a
// no-point score) and a descriptor map (per cell a vector) become at most
// 1000 points of the model input with one L2-normalised descriptor each.
// The algorithm works in its own memory and algorithm-utility handles.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"
#include "rapidjson/document.h"

class AlgSUPERPOINT : public AlgBASE {
 public:
  AlgSUPERPOINT();
  // The utility handle, the work tensors, then the memory handle.
  ~AlgSUPERPOINT() override;

  // "feats_shape" [n, c, h, w] of the detector output; makes the handles
  // and work tensors. 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // The two outputs, one object per item. 0, -1 or -2 after an Error line.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // The full-size descriptor tensor's shape N, D, H, W and the channels of
  // the detector map.
  int32_t channels() const { return channels_; }
  const int32_t* full_shape() const { return full_shape_; }
  // Candidates held before the suppression.
  int32_t candidate_limit() const;

  // How the descriptor samples are rounded: as the utility handle's unit
  // rounds its bilinear enlargement (found by ReadParams).
  enum class Blend { kFused, kPaired };
  Blend blend() const { return blend_; }

 private:
  // One feature map copied from an output.
  struct Map {
    int32_t c = 0, h = 0, w = 0;
    std::vector<float> values;
  };
  struct Point {
    float x, y, score;
  };
  void Release();
  Blend ProbeBlend();
  int32_t Decode(const Map& first, const Map& second, std::vector<Point>* points,
                 std::vector<item_ak_heatmap_t>* descriptors);

  qvivs_sdk_utils_mem_hdl mem_ = nullptr;
  void* alg_util_ = nullptr;
  qvop_nnx_platform_config_t platform_config_;
  int32_t channels_ = 65;                      // CH
  int32_t depth_ = 64;                         // D = CH - 1
  int32_t full_shape_[4] = {1, 64, 240, 320};  // N, D, H, W
  qvop_matrix_t heat_ = nullptr;               // H x W
  qvop_matrix_t detector_ = nullptr;           // (1, CH, H/8, W/8)
  qvop_matrix_t transposed_ = nullptr;         // (1, H/8, W/8, CH)
  qvop_matrix_t softmax_ = nullptr;            // (1, H/8, W/8, CH)
  std::vector<uint8_t> occupied_;              // (H + 2) x (W + 2)
  Blend blend_ = Blend::kFused;
};
