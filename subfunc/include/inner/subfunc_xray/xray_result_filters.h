// The X-ray filters that combine two upstream results of one frame: the
// main-body filter (results that overlap no reference object) and the
// classification filter (detections from positive classes, or removal of
// the detections a classifier marks negative).
#pragma once

#include <string>

#include "subfunc_xray/xray_base.h"

namespace subfunc_xray {

constexpr int32_t kXrayServiceReference = 52;
constexpr int32_t kXrayServiceBag = 53;
constexpr int32_t kXrayServiceResult = 54;
constexpr int32_t kXrayCoarseTypeDefault = 43;
// Coarse class values up to this one are replaced by the default.
constexpr int32_t kXrayCoarseValueFloor = 65536;
constexpr float kXrayDefaultIouThreshold = 0.5f;

// All four coordinates equal.
inline bool XraySameRect(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Keeps the result objects (service 54) whose IoU with every reference
// object (service 52) stays at or below "iou_threshold" (0.5 unless
// configured). Both inputs are required (-2 without one).
class SubfuncXrayMainbodyResFilter : public SubfuncXrayBase {
 public:
  int ReadConfig(std::string config) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

  float iou_threshold() const { return iou_threshold_; }

 private:
  float iou_threshold_ = kXrayDefaultIouThreshold;
};

// Positive mode: one detection per unclassified source object with a
// positive top-N entry (service 54). Negative mode ("is_neg_res" non-zero):
// the "od_out" detections (required) less the first one per negative
// entry's source rectangle (service 52). The "oc_out" input is required;
// a malformed classification object fails the frame with -1, keeping what
// was written so far.
class SubfuncXrayFCResFilter : public SubfuncXrayBase {
 public:
  int ReadConfig(std::string config) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

 private:
  int32_t is_neg_res_ = 0;
};

}  // namespace subfunc_xray
