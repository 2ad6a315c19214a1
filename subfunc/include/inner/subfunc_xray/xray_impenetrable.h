// The X-ray sub-function that reports the regions of a colour X-ray picture
// the rays do not penetrate: nearly black pixels, or the scanner's own
// marking colour, labelled into components, size-filtered and merged.
//
// Configuration ("alg_params"): "max_obj_num" (at most 255: the labels are
// 8-bit, more makes every labelling fail), "min_area" [10], "min_width" [3],
// "min_height" [3], and the two scanner-model prefixes that an update
// file's "Hardware"."MachineType" is matched against:
// "machine_type_prefix_a" (dark threshold 47) and "machine_type_prefix_b"
// (dark threshold 72). Both are absent by default: no machine type matches
// until they are configured, and the dark threshold stays 10.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvop_buffer.h"
#include "qvop_matrix.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_xray/xray_base.h"

namespace subfunc_xray {

constexpr int kXrayImpenetrableConfigError = 53533;
constexpr int32_t kXrayImpenetrableSubType = 7;
constexpr int32_t kXrayDarkThresholdDefault = 10;
constexpr int32_t kXrayDarkThresholdA = 47;
constexpr int32_t kXrayDarkThresholdB = 72;
// Components closer than this (gap between their boxes) are merged.
constexpr float kXrayMergeDistance = 10.0f;

// 1 when the pixel is impenetrable: luma below `dark`, or the marking
// colour (74 < Y < 94, 245 < C1 < 265, C2 > 89).
inline bool XrayImpenetrablePixel(uint8_t y, uint8_t c1, uint8_t c2, int32_t dark) {
  if (y < dark) return true;
  return y > 74 && y < 94 && c1 > 245 && c2 > 89;
}

// Merges rectangles (right and bottom exclusive) whose gap is below the
// merge distance into their union until no such pair is left.
void MergeXrayRects(std::vector<qvpipe_rect_s16_t>* rects);

// Writes one object per rectangle (confidence 1, coarse 43, sub_type 7) up
// to `capacity`, warning when more are given; sets num and service 52.
void WriteXrayImpenetrableObjects(const std::vector<qvpipe_rect_s16_t>& rects,
                                  qvpipe_output_od_t* out, int32_t capacity);

class SubfuncXrayImpenetrable : public SubfuncXrayBase {
 public:
  SubfuncXrayImpenetrable() = default;
  ~SubfuncXrayImpenetrable() override;

  // 53533 for text that does not parse (the component buffer is then not
  // made); -1 when the component buffer cannot be made.
  int ReadConfig(std::string config) override;
  // Creates the algorithm-utility handle; its result on failure.
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  // 0; -1 when the labelling fails; -2 for an unsupported stream, no
  // frame, or a frame without usable planes.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  // The base's; after a loaded update file, the machine type (-1 when the
  // document lacks it).
  int Control(int cmd, void* param) override;

  int32_t dark_threshold() const { return dark_threshold_; }

 private:
  int ApplyMachineType();
  int PrepareMask(int32_t width, int32_t height);
  void MarkRegion(const qvvis_pic_v2_t& frame, const qvpipe_rect_s16_t& region, uint8_t* mask,
                  int mask_step) const;
  int Label(int32_t width, int32_t height);

  int32_t min_area_ = 10;
  int32_t min_width_ = 3;
  int32_t min_height_ = 3;
  int32_t dark_threshold_ = kXrayDarkThresholdDefault;
  std::string prefix_a_;
  std::string prefix_b_;

  void* alg_handle_ = nullptr;
  qvop_matrix_t mask_ = nullptr;
  qvop_matrix_t labels_ = nullptr;
  qvop_buffer_t components_ = nullptr;
  std::vector<qvpipe_rect_s16_t> regions_;  // reused every frame
  std::vector<qvpipe_rect_s16_t> rects_;
};

}  // namespace subfunc_xray
