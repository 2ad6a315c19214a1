// "SUBFUNC_POLYGON": turns the label mask of a segmentation ("os_out") into
// polygons in picture coordinates. The mask is cleaned by an erosion, a
// dilation and a median filter; the outer contours of its non-zero regions
// are reduced to at most 30 points each and scaled to the picture ("frame").
// One output object per contour, with its points and bounding rectangle.
#pragma once

#include <cstdint>
#include <string>

#include "func_base.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace subfunc_retail {

class SubfuncPolygon : public FuncBase {
 public:
  static constexpr int kMaxObjects = 100;
  static constexpr uint32_t kMaxPoints = 30;
  static constexpr int32_t kResultKind = 6;

  SubfuncPolygon();
  ~SubfuncPolygon() override;

  int ReadConfig(std::string config) override;
  // Makes the utility handle (from the creation block's platform record)
  // and the contour buffer; a failure is logged and returned.
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0; -1 (one error line) while the handles are not made; -2 for a stream
  // of another kind, several "os_out" or "frame" streams, a missing one or
  // a mask it cannot read.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

  // The kernel sides in force (for the configuration tests).
  int erode_size() const { return erode_prm_.kernel_x; }
  int dilate_size() const { return dilate_prm_.kernel_x; }
  int blur_size() const { return blur_prm_.kernel_x; }

 private:
  void* alg_utils_handle = nullptr;
  qvop_buffer_t buffer_cntrs = nullptr;
  qvivs_alg_utils_dilate_erode_param_tag erode_prm_{};
  qvivs_alg_utils_dilate_erode_param_tag dilate_prm_{};
  qvivs_alg_utils_medianblur_param_tag blur_prm_{};
  qvivs_alg_utils_find_contours_param_tag contour_prm_{};
};

}  // namespace subfunc_retail
