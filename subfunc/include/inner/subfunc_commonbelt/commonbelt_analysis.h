// The conveyor-belt analysis shared by "SUBFUNC_COMMONBELT" and
// "SUBFUNC_COMMONBELT_EDA": a quadrilateral ROI marks the belt; per frame the
// running state (optical flow), the areas of material, empty belt and
// background (a square label mask over the ROI's bounding box), loading,
// clogging, deviation and run-off, and the reported foreign objects, lumps
// and idlers. The two sub-functions differ only in the BeltVariant they pass.
//
// Mask labels: 0 background, 1 empty belt, 2 material. The mask must be
// exactly side x side bytes per row (stride at least the side); any other
// mask is not read and its areas stay 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "func_base.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"

namespace subfunc_commonbelt {

// What sets the two belt sub-functions apart.
struct BeltVariant {
  int32_t mask_side;        // 128 or 256 cells per mask row and column
  double runoff_threshold;  // run-off factor 2 below this rate, else 1
  bool eda;                 // log wording and levels of the EDA variant
  // Belt: sub-function 5 analyses the clogging mask; a "service_type" 2
  // classification carries foreign objects; new oversized lumps are totalled.
  // EDA: foreign objects come as tracks of class 48; the running state is
  // cleared each frame; an unknown output name ends the frame with -2.
};

constexpr BeltVariant kBeltVariant = {128, 0.99, false};
constexpr BeltVariant kBeltEdaVariant = {256, 0.95, true};

constexpr int kBeltMaxObjects = 200;
constexpr int32_t kBeltResultKind = 23;
constexpr int32_t kBeltStatusLabel = 130;
constexpr int32_t kBeltClogSubFunc = 5;

// The 128-byte value block of output object 0.
struct BeltStatusBlock {
  int32_t size;  // 128
  int32_t kind;  // 54
  float loading_rate;
  int32_t running_state;
  float deviation_degree;
  float clogging_degree;
  int32_t runoff_factor;
  int32_t reserved0[5];
  int32_t deviation_side;
  int32_t large_object_total;
  int32_t reserved1[18];
};
static_assert(sizeof(BeltStatusBlock) == 128, "status block");
static_assert(offsetof(BeltStatusBlock, runoff_factor) == 24, "run-off word");
static_assert(offsetof(BeltStatusBlock, deviation_side) == 48, "side word");
static_assert(offsetof(BeltStatusBlock, large_object_total) == 52, "total word");

// A polygon of up to 4 points (the ROI is a quadrilateral).
struct BeltPolygon {
  int32_t point_num = 0;
  qvpipe_point_s16_t points[4] = {};
};

// The per-frame areas, cleared at the start of every frame.
struct BeltAreas {
  int32_t left_idler_count = 0;
  int32_t right_idler_count = 0;
  int32_t left_idler_area = 0;
  int32_t right_idler_area = 0;
  int32_t material_in_roi = 0;
  int32_t empty_belt_in_roi = 0;
  int32_t left_bg_in_roi = 0;
  int32_t right_bg_in_roi = 0;
  int32_t belt_in_roi_and_band = 0;
  int32_t belt_in_band = 0;
  int32_t left_bg_in_band = 0;
  int32_t right_bg_in_band = 0;
};

// The deviation and the run-off rate of one frame's areas.
struct BeltRunoff {
  int32_t deviation_side = 0;  // 3 or 4
  float deviation_degree = 0.0f;
  float runout_rate = 0.0f;
};

// Side and degree of the deviation, and the run-off rate, from `areas`.
BeltRunoff ComputeBeltRunoff(const BeltAreas& areas);

// The run-off factor for `rate`: 2 below `threshold`, else 1; a rate outside
// [0, 1] logs an error, keeps `*factor` and returns false.
bool UpdateRunoffFactor(float rate, double threshold, int32_t* factor);

// `points` (4) ordered top-left, top-right, bottom-right, bottom-left: by
// ascending y (stable), then the top and the bottom pair by x.
void OrderRoiPoints(qvpipe_point_s16_t points[4]);

// Whether (x, y) lies inside `polygon` by the crossing rule: each edge whose
// ends differ in y and with lo <= y < hi toggles when x lies left of it.
bool InsideBeltPolygon(const BeltPolygon& polygon, int32_t x, int32_t y);

class CommonBeltAnalysis : public FuncBase {
 public:
  explicit CommonBeltAnalysis(const BeltVariant& variant);
  ~CommonBeltAnalysis() override;

  int ReadConfig(std::string config) override;
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0, also with optional inputs missing; -2 (nothing analysed) for a frame
  // without "func_out" or a usable "frame", for one with several streams of
  // an input (picture, tracks, material or clogging mask, foreign objects,
  // flow; classifications of other services are all analysed), and in the
  // EDA variant for an unknown output name.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  // 9 ROI (qvivs_region_cfg_t), 4005 calibration line
  // (qvivs_calibration_cfg_t); -7003 for a null record, -8 for a count other
  // than 1, -2 for an ROI of other than 4 points (EDA: 0, ROI kept); 0 for
  // other commands.
  int Control(int cmd, void* param) override;

  const BeltPolygon& roi() const { return roi_; }
  const BeltPolygon& mask_roi() const { return mask_roi_; }
  int32_t roi_center_x() const { return roi_center_x_; }
  int32_t mask_center_x() const { return mask_center_x_; }
  int32_t sub_func() const { return sub_func_; }
  const BeltAreas& areas() const { return areas_; }
  int32_t running_state() const { return running_state_; }
  int32_t runoff_factor() const { return runoff_factor_; }
  int32_t large_object_total() const { return large_object_total_; }

 private:
  struct Frame;

  int SetRoi(const RegionItem& region);
  // The ROI of four corners on the 1024 grid (any order), with its mask ROI
  // over the bounding box, the box and the centres: what command 9 and the
  // creation default set.
  void ApplyRoi(const qvpipe_point_s16_t corners[4]);
  int SetCalibration(const void* param);
  bool CollectStreams(const qvpipe::OperatorDataMap& input, const qvpipe::OperatorDataMap& output,
                      Frame* frame) const;
  void AnalyseFrame(Frame* frame);
  void AnalysisOcResult(const qvpipe_output_oc_t& record, Frame* frame);
  void AnalyseFlow(const qvpipe_oc_object_t& object);
  void AnalyseForeignObject(const qvpipe_oc_object_t& object, Frame* frame);
  void AnalysisOsResult(const qvpipe_output_os_t& record);
  void AnalysisOtResult(const qvpipe_output_mot_fused_t& tracks, Frame* frame);
  // Reports and counts one track; true for an oversized lump.
  bool AnalyseTrack(const qvpipe_mot_object_t& track, double calibration, Frame* frame);
  void GetRunoffResult();
  void LogResults() const;
  void WriteStatus(qvpipe_output_func_ocr_t* out) const;

  // The 1024-grid point of a picture position.
  static int32_t ToGrid(int32_t position, int32_t extent);
  // The mask cell of a 1024-grid point (the ROI's bounding box spans the
  // mask); false when it lies off the mask.
  bool ToMaskCell(int32_t x, int32_t y, int32_t* column, int32_t* row) const;
  // The mask of `record` when it is side x side; null after an error line.
  const qvpipe_seg_mask_t* UsableMask(const qvpipe_output_os_t* record, const char* name) const;
  // The next output object to report into, or null (one warning per frame)
  // when the output is full.
  qvpipe_func_ocr_object_t* NextReportSlot(Frame* frame) const;

  const BeltVariant variant_;
  void* alg_utils_ = nullptr;
  qvivs_sdk_utils_mem_hdl mem_handle_ = nullptr;
  int32_t sub_func_ = 0;
  BeltPolygon roi_;
  BeltPolygon mask_roi_;
  qvivs_calibration_line_t calibration_{};
  int16_t roi_left_ = 0;
  int16_t roi_top_ = 0;
  int16_t roi_right_ = 0;
  int16_t roi_bottom_ = 0;
  int32_t roi_center_x_ = 0;
  int32_t mask_center_x_ = 0;
  BeltAreas areas_;
  float loading_rate_ = 0.0f;
  int32_t running_state_ = 0;
  float deviation_degree_ = 0.0f;
  float clogging_degree_ = 0.0f;
  int32_t runoff_factor_ = 0;
  int32_t deviation_side_ = 0;
  int32_t large_object_total_ = 0;
};

}  // namespace subfunc_commonbelt
