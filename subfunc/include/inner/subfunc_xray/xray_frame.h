// The X-ray bag frame ("SUBFUNC_XRAY_FRAME"): gives every bag the cutter
// (xray_cutbag.h) finds one lasting id across pictures and chooses what to
// report, one "od_out" record per view.
//
// Per view it caches, in belt coordinates, the complete bags seen so far
// (full bags) and the bags seen only partly (half bags). Each picture moves
// the belt coordinates of every view by the main view's tracked offset
// (restarting them on the main view's track flag; the side view's own flag
// is left to the host), drops cached bags that left the covered belt range,
// matches the cutter's bags against the half bags, and writes the cached
// complete bags still visible (4352) and the bags completed now (4368).
// Every object's label-208 block carries the time stamp of the picture that
// first output its id (words 9 and 10) and its state (word 11: 2 force-cut,
// plus 1 once written).
//
// Views are the positions in the input and output lists; the picture of
// camera 0 is the main picture. One call at a time per object.
#pragma once

#include <cstdint>
#include <vector>

#include "func_base.h"
#include "records/qvivs_input_frames.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

namespace subfunc_xray {

constexpr int kFrameViewCount = 2;
constexpr int32_t kFrameMaxObjects = 100;
constexpr int32_t kFrameServiceType = 53;
constexpr int32_t kFrameScaleServiceType = 38;
constexpr int32_t kFrameTypeCached = 4352;
constexpr int32_t kFrameTypeComplete = 4368;
constexpr int32_t kFrameTypePartial = 4384;
constexpr int32_t kFrameCoarseType = 43;
constexpr int32_t kFrameFullPoolSize = 200;
constexpr int32_t kFrameHalfPoolSize = 500;
constexpr int32_t kFrameFirstSeenSize = 400;
constexpr float kFrameMaxLandmarkWidth = 10000.0f;
constexpr int32_t kFrameStitchMargin = 60;
constexpr int32_t kFramePoolTolerance = 20;
constexpr int32_t kFrameCurrentTolerance = 5;
constexpr int32_t kFrameScanPictures = 38;
constexpr int32_t kFrameScanMovement = 63;
constexpr size_t kFrameStateBytes = 128;
// 32-bit words of the label-208 block.
constexpr int kFrameStampLowWord = 9;
constexpr int kFrameStampHighWord = 10;
constexpr int kFrameObjStateWord = 11;

// A cached bag in belt coordinates.
struct XrayFrameBag {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  int32_t id;
  int32_t force_type;
};

struct XrayFramePools {
  XrayFrameBag full_bags[kFrameFullPoolSize];
  int32_t full_bag_num;
  XrayFrameBag half_bags[kFrameHalfPoolSize];
  int32_t half_bag_num;
};

struct XrayFrameViewInfo {
  XrayFramePools pools;
  float lo;
  float hi;
};

struct XrayFrameScaling {
  float scale;
  float offset_x;
  float offset_y;
};

// Track attributes of one view.
struct XrayFrameTrack {
  int32_t unusual;
  float offset;
  float second_offset;
  float scale;
};

// One cutter object as the bag frame works on it (the input stays as given).
struct XrayFrameCut {
  qvpipe_rect_s16_t rect;
  int32_t type;
  int32_t force;
  int32_t id;
};

struct XrayFirstSeen {
  int32_t id;  // -1: free
  uint32_t stamp_low;
  uint32_t stamp_high;
};

class SubfuncXrayFrame : public FuncBase {
 public:
  SubfuncXrayFrame();

  // Service 53, 100 zeroed objects, each with one label-208 attribute
  // pointing to a zeroed 128-byte block; null when it cannot be made.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // One picture time; 0, or -2 for a view count other than 1 or 2, an
  // unsupported stream or no main picture.
  int Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
          std::vector<qvpipe::OperatorDataMap>& outputs) override;
  // Command 15 (qvivs_video_info_tag) takes camera 0's rotate flag. 0.
  int Control(int cmd, void* param) override;

  // The steps of Run, callable on their own. `views` is the view count;
  // `cuts[v]` the cutter's objects of view v (ids written back).
  void updateScalingInfo(const XrayFrameTrack tracks[kFrameViewCount], int views,
                         const qvvis_pic_v2_t& main);
  void updatePools(int views);
  void resetScalingInfo();
  int setBagID(std::vector<XrayFrameCut> cuts[kFrameViewCount], int views);
  void selectPoolBags(const qvvis_pic_v2_t& main, qvpipe_output_od_t* outs[kFrameViewCount],
                      int views);
  void setCurrentBags(const std::vector<XrayFrameCut> cuts[kFrameViewCount],
                      qvpipe_output_od_t* outs[kFrameViewCount], int views);
  void xrayFrameUpdateVideo(const qvivs_video_info_tag& video);

  const XrayFrameViewInfo& info(int view) const { return info_[view]; }
  XrayFrameViewInfo& mutable_info(int view) { return info_[view]; }
  const XrayFrameScaling& scaling() const { return scaling_; }
  int32_t bag_id_count() const { return bag_id_count_; }
  int32_t rotate_flag() const { return rotate_flag_; }
  int32_t movement() const { return movement_; }
  int32_t direction() const { return direction_; }
  int32_t frame_count() const { return frame_count_; }
  int32_t last_scan_frameid() const { return last_scan_frameid_; }
  const XrayFirstSeen& first_seen(int index) const { return first_seen_[index]; }

 private:
  bool AppendObject(qvpipe_output_od_t* out, int view, const qvpipe_rect_s16_t& rect, int32_t type,
                    int32_t id, int32_t force);
  void Stitch(int view, int32_t id, int32_t tolerance, qvpipe_rect_s16_t* rect) const;
  qvpipe_rect_s16_t ImageRect(const XrayFrameBag& bag) const;
  XrayFrameBag BeltBag(const qvpipe_rect_s16_t& rect, int32_t id, int32_t force) const;
  void Bookkeeping(const XrayFrameTrack tracks[kFrameViewCount], int views, int32_t scan_flag,
                   const qvvis_pic_v2_t& main, qvpipe_output_od_t* outs[kFrameViewCount]);
  int32_t FindFirstSeen(int32_t id) const;

  XrayFrameViewInfo info_[kFrameViewCount]{};
  XrayFrameScaling scaling_ = {1, 0, 0};  // of every view
  int32_t bag_id_count_ = 0;
  int32_t rotate_flag_ = -1;
  int32_t frame_count_ = 0;
  int32_t last_scan_frameid_ = 0;
  int32_t movement_ = 0;
  int32_t direction_ = 0;
  XrayFirstSeen first_seen_[kFrameFirstSeenSize];
};

}  // namespace subfunc_xray
