// Detectors whose model ends in the YOLO post-processing node: the node's
// decoded rows become the detections of the batch's items. AlgYOLO reads
// boxes given by centre and size and answers the sensitivity command by
// rewriting the node's per-class score thresholds; AlgYOLOPOLY reads
// quadrilaterals and keeps the well-formed ones.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"

class AlgYOLO : public AlgBASE {
 public:
  // -1 after an Error line when the model's output is not one decoded box
  // output; rows naming no item of the batch are skipped with a Warning.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // Kind 7 sets every class's score threshold to 1 - sensitivity / 100, or
  // back to the model's own below 1; other kinds 0.
  int32_t Control(int32_t kind, const void* payload) override;

 protected:
  // The detection label of a row of item `batch` with class index
  // `class_id`; false skips the row. The class index itself by default.
  virtual bool DetectionLabel(int32_t batch, int32_t class_id, int32_t* label) const;

  // The node's thresholds at the first sensitivity command that was not
  // disabled; they restore the model's own.
  std::vector<float> default_thresholds;
};

class AlgYOLOPOLY : public AlgBASE {
 public:
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};
