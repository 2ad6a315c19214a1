// The X-ray scale and scan detector ("SUBFUNC_XRAY_SCALE_DET"): watches
// the monitor picture of an X-ray machine and reports per frame whether the
// operator has just changed the display scale and whether the machine is
// scanning.
//
// It recognises the machine brand from the logo strip under the X-ray image
// (that places the indicators), finds the user-interface bar, reads the scan
// indicator from the companion YUYV picture, and watches a band of text with
// a cross-shaped mark in the detection region: a change of the text left of
// the mark while the rest stays calm is a scale event, held for 200 frames.
//
// Output, per view, in its "oc_out" record (service_type 38) whose own list
// holds five 32-byte attributes: 152 scale flag (integer), 153 and 154 0.0,
// 155 1.0 (floats), 207 scan state (integer: -1 not tested, 0, 1).
//
// Commands: 4008 (XrayFrameInfo: brand-recognition setting, reset word,
// configured region), 15 (no effect); every command re-reads the camera
// configuration files ("scan_enable", "brand_type", "scan_level").
//
// The steps are virtual so that a derived class can replace one; one call
// at a time per object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_xray/xray_screen_analysis.h"
#include "xray_records.h"

namespace subfunc_xray {

constexpr int kXrayScaleDetAttrNum = 5;
constexpr int32_t kXrayScaleDetService = 38;
constexpr int kXrayColumnCapacity = 1024;
constexpr int kXrayColumnRows = 2048;
constexpr int32_t kXrayScaleHoldFrames = 200;

// A rectangle of four 16-bit values (1/1024 units or pixels).
struct XrayRect16 {
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
};

// The brand search state.
struct XrayUiInfo {
  int32_t running = 1;
  int32_t frame_count = 0;
  int32_t stable_count = 0;
  int32_t last_bottom = 0;
  int32_t next_match = 0;
  int32_t brand_setting = -1;
  int32_t enable = 0;
  int32_t new_brand = -1;
  int32_t period = 216000;
};

class SubfuncXrayScaleDet : public FuncBase {
 public:
  // Creates the memory handle "xray_track", every buffer and the ten brand
  // templates; throws std::runtime_error (after "QVIVS_SDK_Utils_Mem_Create
  // failed\n") when any cannot be made. Needs the utility SDK started.
  SubfuncXrayScaleDet();
  ~SubfuncXrayScaleDet() override;

  // A zeroed "oc_out" record (service 38) with five zeroed attributes; null
  // when it cannot be made.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // One map per view: inputs "*.frame" (camera 0's picture is the main one,
  // its `companion` the YUYV scan picture), outputs "*.oc_out". 0, or -2 for
  // 1 or 2 views missed, an unsupported stream, no camera-0 picture, fewer
  // records than views or an unusable picture.
  int Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
          std::vector<qvpipe::OperatorDataMap>& outputs) override;
  int Control(int cmd, void* param) override;

  // Brand index 0..9 or -1 (updates the brand search).
  virtual int detectBrand(const XrayGreyPlane& plane);
  virtual int xrayScaleDetUpdateAlg(const XrayFrameInfo& info);
  virtual int xrayScaleDetUpdateVideo(const void* info);
  // Brand index to the newly recognised brand code and, for some indices,
  // the brand detection rectangle.
  virtual void setBrandParams(int brand_index);
  virtual int32_t findTopEdge(const XrayGreyPlane& plane, int32_t start, int step);
  virtual int32_t findBottomEdge(const XrayGreyPlane& plane, int32_t start, int step);
  virtual int32_t findLeftEdge(const XrayGreyPlane& plane, int32_t start, int step);
  virtual int32_t findRightEdge(const XrayGreyPlane& plane, int32_t start, int step);
  virtual void updateUiBottom(const XrayGreyPlane& plane);
  // 0, -1 (region size outside 10..512) or -2 (no room under the image).
  virtual int setDetRegion(const XrayRect16& rect, const XrayGreyPlane& plane);
  // 1 scanning, 0 not; 1 for a colour space other than 20 or another type.
  virtual int Xray_Scan(const qvvis_pic_v2_t& picture, int scan_type, const XrayRect16& rect);

  // The scale pipeline's steps; the results as described in the source.
  int findUiBand(const XrayGreyPlane& plane);
  int32_t calcUiThreshold(const XrayGreyPlane& plane);
  int binarizeDetRegion(const XrayGreyPlane& plane, int32_t threshold);
  void removeIsolatedPoints();
  int32_t findScaleMark();
  int detectScaleChange(int32_t limit, int step);

  // The kernels of the sums (NEON by default).
  void set_kernels(const XrayScreenKernels& kernels) { kernels_ = kernels; }

  const XrayUiInfo& ui_info() const { return ui_; }
  int32_t brand_code() const { return brand_code_; }
  XrayRect16 brand_rect() const { return brand_rect_; }
  XrayRect16 internal_roi() const { return internal_; }
  XrayRect16 external_roi() const { return external_; }
  int32_t ui_bottom() const { return ui_region_.y1; }
  int32_t band_first() const { return band_first_; }
  int32_t band_end() const { return band_end_; }
  int32_t band_stable() const { return band_stable_; }
  int32_t threshold() const { return threshold_; }
  int32_t hold_count() const { return hold_count_; }
  int32_t frame_count() const { return frame_count_; }
  int32_t scan_state() const { return scan_state_; }
  int32_t scan_enable() const { return scan_enable_; }
  int32_t configured_brand_type() const { return configured_brand_type_; }
  int32_t scan_level() const { return scan_level_; }
  int32_t mark_column() const { return previous_mark_; }
  // Column image access (column relative to the external region).
  int32_t* current_binary(int32_t column) { return Column(0, column); }
  int32_t* current_grey(int32_t column) { return Column(1, column); }
  int32_t* previous_grey(int32_t column) { return Column(3, column); }
  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }
  // Sets the external region's size and the band for tests of single steps.
  void set_region_for_test(int32_t columns, int32_t rows, int32_t band_first, int32_t band_end,
                           int32_t internal_dx);

 private:
  struct Memory;

  int32_t* Column(int image, int32_t column);
  // Zeroes what a region of this size reaches for the first time, so the
  // images read as zero where no frame wrote them.
  void ClearColumnsUpTo(int32_t columns, int32_t rows);
  int CollectViews(const std::vector<qvpipe::OperatorDataMap>& inputs,
                   std::vector<qvpipe::OperatorDataMap>& outputs, const qvvis_pic_v2_t** main,
                   std::vector<qvpipe_output_oc_t*>* records);
  void ReadConfigValues();
  void RestartSearch();
  int MatchBrands();
  void ScalePipeline(const XrayGreyPlane& plane);
  void LogViewResults(bool early);
  void CopyExternalRegion(const XrayGreyPlane& plane);
  int ChooseScanType(XrayRect16* rect) const;

  std::unique_ptr<Memory> memory_;
  XrayScreenKernels kernels_ = kXrayNeonKernels;
  std::vector<qvpipe_output_oc_t*> results_;

  XrayUiInfo ui_;
  XrayKeypoints keypoints_{};
  XrayKeypoints templates_[kXrayBrandCapacity] = {};

  int32_t cleared_columns_ = 0;
  int32_t cleared_rows_ = 0;
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  int32_t band_first_ = 0;
  int32_t band_end_ = 0;
  int32_t band_stable_ = -1;
  int32_t threshold_ = -1;
  int32_t previous_mark_ = 0;
  int32_t previous_mark_valid_ = 0;
  int32_t scale_flag_ = 0;
  float outside_measure_ = 0;
  float inside_measure_ = 0;
  int32_t hold_count_ = 0;
  int32_t frame_count_ = 0;
  int32_t last_outside_frame_ = 0;
  int32_t last_event_frame_ = 0;
  int32_t event_flag_ = 0;
  int32_t ui_search_ = 1;

  XrayRect16 configured_{0, 0, 0, 0};
  int32_t use_configured_ = 0;
  XrayRect16 internal_{0, 0, 0, 0};
  XrayRect16 external_{0, 0, 0, 0};
  XrayRect16 ui_region_{0, 0, 0, 0};  // only y1 (bottom) is computed
  XrayRect16 brand_rect_{-1, 0, 0, 0};

  int32_t brand_code_ = -1;
  int32_t configured_brand_type_ = 0;
  int32_t scan_level_ = 1;
  int32_t scan_state_ = -1;
  int32_t scan_enable_ = 1;
};

}  // namespace subfunc_xray
