// The X-ray bag cutter ("SUBFUNC_XRAY_CUTBAG"): cuts single bags out of
// the scrolling pictures of a baggage scanner, one "od_out" record per view
// (camera 0 main view, camera 1 side view).
//
// Per picture time Run reads the tracker's "oc_out" of the first view
// (label 152 unusual flag, 153 belt offset, 154 second offset, 155 scale):
// every view moves by the main view's offset and restarts on its flag; the
// side view's own flag is left to the host. It keeps a belt coordinate
// system (one scaling for both views), examines only the part of the main
// view's region of interest not examined before (getDetectRegion), cuts
// bags there (xray_cutbag_analysis.h), numbers the complete ones (type
// 4368; 4384 for a bag cut by a ROI edge, id 0), suppresses bags already
// reported and maps the bags into the side view.
//
// Settings come from the per-camera configuration files (xray_cfg_file.h),
// re-read at every Control call; command 4008 sets a camera's ROI and
// 0xffff in its reset word restarts the belt coordinates.
//
// One call at a time per object. The still-picture counter is shared by all
// cutters in the process (atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_xray/xray_cutbag_analysis.h"
#include "xray_records.h"

namespace subfunc_xray {

constexpr int kCutbagViewCount = 2;
constexpr int32_t kCutbagMaxObjects = 50;
constexpr int32_t kCutbagServiceType = 53;
constexpr int32_t kCutbagTypeComplete = 4368;
constexpr int32_t kCutbagTypeEdge = 4384;
constexpr int32_t kCutbagEdgeMargin = 5;
constexpr int32_t kCutbagMinArea = 224;
constexpr int32_t kCutbagStillLimit = 35;  // promote after more than this
constexpr int32_t kCutbagTrimStill = 34;   // force trim after more than this
constexpr int32_t kCutbagHistoryCapacity = 1000;
constexpr int32_t kCutbagFullReset = 0xffff;
constexpr int32_t kCutbagMinPicture = 65;
constexpr int32_t kCutbagMaxPicture = 4096;
constexpr int32_t kCutbagDefaultDelay = 240;
constexpr int32_t kCutbagMaxDelay = 400;
constexpr int32_t kCutbagDefaultDark = 180;

// Cumulative scaling of the belt: image x = belt x * scale + offset_x.
struct XrayScaling {
  float scale;
  float offset_x;
  float offset_y;
};

// The tracking attributes of one picture time.
struct XrayTrackInfo {
  int32_t unusual;
  float offset;
  float second_offset;
  float scale;
};

// The five settings of the configuration file (0: default behaviour).
struct XrayCutbagSettings {
  int32_t force_cut_ratio;
  int32_t bg_thresh;
  int32_t dark_thresh;
  int32_t daley_length;
  int32_t feature_thresh;
};

// The shared still-picture counter (tests read and reset it).
std::atomic<int32_t>& XrayCutbagStillCounter();

class SubfuncXrayCutbag : public FuncBase {
 public:
  // Creates the memory handle "xray_cutbag" and every buffer but the main
  // view's two integral images, which cutBags makes to fit the region of
  // interest (at most 64 MiB each); throws std::runtime_error after
  // "QVIVS_SDK_Utils_Mem_Create failed\n" when any cannot be made. Needs the
  // utility SDK started.
  SubfuncXrayCutbag();
  ~SubfuncXrayCutbag() override;

  // A zeroed od record (service 53) with room for 50 zeroed objects; null
  // when it cannot be made.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // One picture time: map j holds the inputs of view j, outputs[j] its
  // "od_out". 0; -1 when an integral image cannot be made; -2 for an
  // unsupported output, no main picture or fewer outputs than views; -4 for
  // a picture outside 65..4096, without plane or with a stride below its
  // width.
  int Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
          std::vector<qvpipe::OperatorDataMap>& outputs) override;
  // 4008 (XrayFrameInfo) and 15; every command then re-reads the
  // configuration files and applies camera 0's keys. Always 0.
  int Control(int cmd, void* param) override;

  // The steps of Run, callable on their own.
  int getDetectRegion(int view, const XrayTrackInfo& track);
  // 0, or -1 (logged, nothing cut) when an integral image cannot be made.
  int cutBags(const XrayPlane& plane, qvpipe_output_od_t* out, const XrayTrackInfo& track);
  void fillBagObjects(qvpipe_output_od_t* out);
  void classifyBagEdges(qvpipe_output_od_t* out);
  void promoteStillBags(qvpipe_output_od_t* out, const XrayTrackInfo& track);
  int updateRegionInfo(const qvpipe_output_od_t* out, const XrayTrackInfo& track);
  void removeReportedBags(qvpipe_output_od_t* out, const XrayTrackInfo& track);
  void mapBagsToSideView(const qvpipe_output_od_t* main_out);
  void cutSideView(const XrayPlane& plane, qvpipe_output_od_t* side_out);
  void xrayCutbagUpdateAlg(const XrayFrameInfo& info);
  void resetScalingInfo();
  // The pixel ROI of a view for a picture of the given size.
  void updatePixelRoi(int view, int32_t width, int32_t height);

  const XrayCutbagSettings& settings() const { return settings_; }
  int32_t texture_threshold() const { return texture_threshold_; }
  int32_t delay() const { return delay_; }
  int32_t direction() const { return direction_; }
  int32_t still_count() const { return still_count_; }
  int32_t bag_id() const { return bag_id_; }
  float landmark_lo() const { return lo_; }
  float landmark_hi() const { return hi_; }
  void set_landmark_range(float lo, float hi) {
    lo_ = lo;
    hi_ = hi;
  }
  const XrayScaling& scaling() const { return scaling_; }
  void set_scaling(const XrayScaling& scaling) { scaling_ = scaling; }
  const XrayCutRect& roi(int view) const { return roi_[view]; }
  const XrayRegion& pixel_roi(int view) const { return pixel_roi_[view]; }
  void set_pixel_roi(int view, const XrayRegion& region) { pixel_roi_[view] = region; }
  int32_t region_count() const { return region_count_; }
  const XrayRegion& region(int index) const { return regions_[index]; }
  int32_t history_count() const { return history_count_; }
  const XrayCutRect& history(int index) const { return history_[index]; }
  void add_history(const XrayCutRect& rect);
  XrayCutbagWork& work(int view) { return work_[view]; }

 private:
  struct Memory;

  int CollectInputs(const std::vector<qvpipe::OperatorDataMap>& inputs,
                    const qvvis_pic_v2_t* pictures[kCutbagViewCount], XrayTrackInfo* track);
  int CollectOutputs(std::vector<qvpipe::OperatorDataMap>& outputs, size_t views,
                     qvpipe_output_od_t* records[kCutbagViewCount]);
  void ApplySettings();
  float ImageX(float belt) const;
  float BeltX(float image) const;
  // Main-view integral image `index` made large enough for the pixel ROI.
  bool ReserveIntegral(int index);

  std::unique_ptr<Memory> memory_;
  XrayCutbagWork work_[kCutbagViewCount]{};
  int64_t integral_bytes_[kCutbagIntegralBuffers] = {};
  XrayCutbagSettings settings_{};
  int32_t texture_threshold_ = 0;
  int32_t delay_ = kCutbagDefaultDelay;
  int32_t bag_id_ = 0;
  float track_offset_ = 0;
  int32_t still_count_ = 0;
  int32_t direction_ = 0;
  float lo_ = 0;
  float hi_ = 0;
  XrayScaling scaling_ = {1, 0, 0};
  XrayCutRect roi_[kCutbagViewCount] = {{0, 0, 1023, 1023}, {0, 0, 1023, 1023}};
  XrayRegion pixel_roi_[kCutbagViewCount]{};
  XrayRegion regions_[2]{};
  int32_t region_count_ = 0;
  XrayCutRect* history_ = nullptr;
  int32_t history_count_ = 0;
  int32_t region_counter_ = 0;
  // Per side-view bag: type, force-cut flag and id of its main-view object.
  int32_t* side_info_ = nullptr;
};

}  // namespace subfunc_xray
