// Instance segmentation: boxes with class scores and mask coefficients plus
// a set of prototype masks. A multi-class suppression picks the instances;
// each gets a 0/1 mask at its picture's size, cut to its box.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"
#include "qvivs_alg_utils.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"

class AlgYOLOSEG : public AlgBASE {
 public:
  AlgYOLOSEG();
  ~AlgYOLOSEG() override;

  // "nms_threshold" and "score_threshold" (quiet: only a wrong type is
  // logged); 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // The two outputs: detections (rows, 4 + K + N, A, 1) and prototypes
  // (rows, N, PH, PW). 0, or -1 / -2 after an Error line.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  const qvivs_alg_utils_multiclass_nms_param_tag& nms_param() const { return nms_param_; }

 private:
  // Sizes the work matrices were made for.
  struct WorkSizes {
    int32_t anchors = 0;
    int32_t classes = 0;
    int32_t prototypes = 0;
    int32_t proto_height = 0;
    int32_t proto_width = 0;
    bool operator==(const WorkSizes& o) const {
      return anchors == o.anchors && classes == o.classes && prototypes == o.prototypes &&
             proto_height == o.proto_height && proto_width == o.proto_width;
    }
  };
  // The work matrices for `sizes`, made again when the sizes changed. 0,
  // or -1 after an Error line with none left.
  int32_t PrepareWork(const WorkSizes& sizes);
  void DestroyWork();

  qvop_matrix_t boxes_ = nullptr;       // (1, A, 4) corner boxes
  qvop_matrix_t scores_ = nullptr;      // (1, K, A)
  qvop_matrix_t kept_ = nullptr;        // (rows, 6) class, score, box
  qvop_matrix_t kept_index_ = nullptr;  // (rows) anchor of each kept row
  qvop_matrix_t coefficients_ = nullptr;  // 1 x N
  qvop_matrix_t logits_ = nullptr;        // 1 x (PH·PW)
  qvop_matrix_t proto_mask_ = nullptr;    // PH x PW bytes
  WorkSizes work_sizes_;
  qvivs_alg_utils_multiclass_nms_param_tag nms_param_;
  qvivs_alg_utils_matrix_multiply_param_tag multiply_param_;
};
