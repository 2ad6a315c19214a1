// The X-ray filter that drops detections repeating an object of the host's
// history block (the picture's type-8 extension).
#pragma once

#include <string>
#include <vector>

#include "subfunc_xray/xray_base.h"
#include "xray_filter_records.h"

namespace subfunc_xray {

// The history records of a picture's extension, in entry, list and record
// order, appended to `records` (cleared first). Nothing for a null
// extension or another type; counts are clamped (lists to 16, negative to
// 0) and null arrays or lists are skipped.
void CollectXrayHistory(const void* extension, std::vector<const XrayHistoryRecord*>* records);

// Keeps the detections that no same-type history record covers by more
// than "cover_thresh" (0.5). Inputs "frame" and "od_out" are required (-2).
class SubfuncXrayHistoryObjFilter : public SubfuncXrayBase {
 public:
  int ReadConfig(std::string config) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

 private:
  float cover_thresh_ = 0.5f;
  std::vector<const XrayHistoryRecord*> history_;  // reused every frame
};

}  // namespace subfunc_xray
