// The X-ray image motion tracker ("SUBFUNC_XRAY_TRACK"): measures frame by
// frame how far the scrolling baggage image of an X-ray screen has moved
// horizontally, and flags frames whose measurement is not trustworthy.
//
// Method: strong horizontal gradients on a coarse grid of the grey plane
// (one per cell of 16 sampled columns, then one per group of four cells)
// are matched against the previous frame ("last") and a reference frame
// ("base"); the displacement is voted in a 128-bin histogram.
//
// Output, per frame, in the pooled "oc_out" record (service_type 0) whose
// own attribute list holds four 32-byte attributes:
//   0 kind 2 label 152: unusual flag (1: displacement not trustworthy)
//   1 kind 4 label 153: displacement in pixels (integer-valued float;
//                       positive when the content moves right)
//   2 kind 4 label 154: 0
//   3 kind 4 label 155: 1.0
//
// Commands: 4008 (XrayFrameInfo: tracking region, update values, camera id,
// reset word; also reloads the tracker's configuration-file tables and
// takes "interval_grad" from camera 0's file) and 15 (qvivs_video_info_tag:
// a new picture geometry resets).
//
// The side view (camera 1) keeps its own grids and running values: it is
// measured only against its own earlier pictures, and its flag is its own
// (the cutter and the bag frame follow the main view's). Every other
// camera id is tracked as the main view. Commands act on both views.
//
// A reading one group (64 sampled columns) off the belt's motion is caught
// two ways: the base and the last frame disagree by a group, or the reading
// jumps from the last motion that went through as a belt cannot (see
// kXrayTrackMaxMotionChange). Either flags the picture. A jump that the
// next picture reads again is the belt's own and goes through. A picture
// with too few values to measure leaves the motion as it was.
//
// The algorithm steps are virtual so that a derived class can replace one
// (tests script matchGrids). One call at a time per object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "func_base.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvivs_input_frames.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"
#include "xray_records.h"

namespace subfunc_xray {

constexpr int kXrayTrackGridCapacity = 131072;
constexpr int kXrayTrackCellWidth = 16;
constexpr int kXrayTrackGroupWidth = 64;
constexpr int kXrayTrackHalfRange = 64;
constexpr int kXrayTrackBins = 2 * kXrayTrackHalfRange;
constexpr int kXrayTrackAttrNum = 4;
constexpr int kXrayTrackMinPicture = 64;
constexpr int kXrayTrackMaxPicture = 4096;
constexpr int32_t kXrayTrackFullReset = 0xFFFF;
constexpr int32_t kXrayTrackDefaultValue0 = 105;
constexpr int32_t kXrayTrackDefaultValue1 = 7;
constexpr int32_t kXrayTrackMinIntervalGrad = 1;
constexpr int32_t kXrayTrackMaxIntervalGrad = 4;
constexpr int32_t kXrayTrackViews = 2;
// The jump check, in whole sampled columns. A belt changes its motion from
// one picture to the next by at most kXrayTrackMaxMotionChange, unless it
// stops or starts from standing (standing read within
// kXrayTrackStandTolerance) to less than kXrayTrackMaxStartMotion, or turns
// round at its speed (within kXrayTrackTurnTolerance). A reading a group
// off is none of these, except near half a group a picture: there a turn
// and the motion's one-group alias are the same reading, and a misread
// near 0 passes as a stop; only a match that did not fail may stop, start
// or turn the belt.
constexpr float kXrayTrackMaxMotionChange = kXrayTrackGroupWidth / 4.0f;
constexpr float kXrayTrackMaxStartMotion = kXrayTrackGroupWidth * 5 / 8.0f;
constexpr float kXrayTrackStandTolerance = 2.0f;
constexpr float kXrayTrackTurnTolerance = 2.0f;

struct XrayTrackCell {
  int32_t value;     // gradient, 0 for none
  int32_t position;  // within the cell (group), -1 for none
};

// A grid of cells, row after row; `cells` has room for
// kXrayTrackGridCapacity entries.
struct XrayTrackGrid {
  int32_t cells_per_row;
  int32_t rows;
  int32_t last_shift;  // sampled columns the last cell of a row is shifted left
  XrayTrackCell* cells;
};

// One frame's features: the frame number, the raw grid and its reduction.
struct XrayTrackFeatures {
  int32_t id;
  int32_t status;
  XrayTrackGrid raw;
  XrayTrackGrid reduced;
};

// Tracking region in 1/1024 of the picture's width and height.
struct XrayTrackRegion {
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
  bool operator==(const XrayTrackRegion& o) const {
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
  }
};

// A region in picture pixels, both ends included.
struct XrayTrackPixelRegion {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
};

class SubfuncXrayTrack : public FuncBase {
 public:
  // Creates the memory handle "xray_track" and every buffer; throws
  // std::runtime_error (after "QVIVS_SDK_Utils_Mem_Create failed\n") when
  // either cannot be made, so the module fails creation. Needs the utility
  // SDK started.
  SubfuncXrayTrack();
  ~SubfuncXrayTrack() override;

  // A zeroed 128-byte "oc_out" record whose own list points to four zeroed
  // 32-byte attributes (attr_num 4); null when it cannot be made.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // One view: input "frame" (the picture, grey plane at addr1) and
  // optionally "oc_out" (the scale detector's record, service 38); output
  // "oc_out". 0, or -2 for an unsupported stream, a missing picture or
  // output, or a picture outside 64..4096 pixels, without plane or with a
  // stride below its width.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  // 4008 and 15 as above (-1 for a null record); 0 for other commands.
  int Control(int cmd, void* param) override;

  // The gradient grid of `region` sampled every `row_step` rows and
  // `column_step` columns, cells of `cell_width` sampled columns. -1 for
  // fewer than 32 rows or 4 cells (or more cells than the grid holds).
  virtual int get_grid_feature(XrayTrackGrid* grid, const uint8_t* plane, int32_t stride,
                               const XrayTrackPixelRegion& region, int row_step, int column_step,
                               int cell_width);
  // Groups of group_width / cell_width cells of `grid` after skipping
  // skip_start and skip_end columns (rounded to cells) into `out`; the
  // number of groups holding a gradient above 9.
  virtual int reduceGrid(XrayTrackGrid* out, const XrayTrackGrid& grid, int skip_start,
                         int skip_end, int group_width, int cell_width);
  virtual void copyFeatures(XrayTrackFeatures* to, const XrayTrackFeatures& from);
  // The displacement (positions of p minus those of q) voted by the groups
  // of two reduced grids whose gradients reach `min_gradient`; sets the
  // unusual flag and `rate` (0..100) as it judges the vote.
  virtual float estimateOffset(const XrayTrackGrid& p, const XrayTrackGrid& q, int half_range,
                               int count_p, int count_q, int min_gradient, float* rate);
  // Reduces both feature sets and estimates the displacement of `current`
  // against `reference`, retrying with weaker gradients while unusual.
  virtual float matchGrids(XrayTrackFeatures* current, XrayTrackFeatures* reference, int skip_start,
                           int skip_end, int group_width, int cell_width, float* rate);
  virtual int xrayTrackUpdateAlg(const XrayFrameInfo& info);
  virtual int xrayTrackUpdateVideo(const qvivs_video_info_tag& info);
  virtual void resetTrack();

  // These read the view of the last picture.
  int32_t track_unusual() const { return state().track_unusual; }
  int32_t accumulated_offset() const { return state().accumulated_offset; }
  bool base_valid() const { return state().base_valid; }
  int32_t interval_grad() const { return interval_grad_; }
  int32_t frame_count() const { return state().frame_count; }
  int32_t camera_id() const { return camera_id_; }
  int32_t scale_flag() const { return scale_flag_; }
  XrayTrackRegion region() const { return region_; }
  int32_t update_value0() const { return update_values_[0]; }
  int32_t update_value1() const { return update_values_[1]; }

 protected:
  void set_track_unusual(int32_t flag) { state().track_unusual = flag; }

 private:
  struct Memory;
  // What the jump check knows of a view's belt motion: nothing (after a
  // reset), the last motion that went through, or that and the jump
  // refused on the picture before.
  class MotionCheck {
   public:
    // A reading the matches trust: whether the belt can have moved so (a
    // stop, start or turn only when the match it comes from `measured` it,
    // i.e. did not fail).
    // One that goes through becomes the motion; a refused one is remembered
    // for the next picture only.
    bool Believe(float reading, bool measured);
    // A picture without a reading to judge (flagged by its matches, or with
    // too few values): the motion stays, a refused jump lapses.
    void Skip();
    void Forget();
    float motion() const { return motion_; }

   private:
    enum class Phase { kUnknown, kTrusted, kJumpRefused };
    Phase phase_ = Phase::kUnknown;
    float motion_ = 0;
    float jump_ = 0;
  };
  // The running state of one view.
  struct ViewState {
    XrayTrackFeatures current{};
    XrayTrackFeatures last{};
    XrayTrackFeatures base{};
    int32_t frame_count = 0;
    int32_t accumulated_offset = 0;
    bool base_valid = false;
    int32_t track_unusual = 1;
    float rate_a = 0;
    float rate_b = 0;
    float rate_mean = 100.0f;
    float last_rate = 0;
    MotionCheck motion;
    // The last estimateOffset of the picture had too few values to measure.
    bool few_values = false;
  };

  int CollectStreams(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output,
                     const qvvis_pic_v2_t** picture, qvpipe_output_oc_t** out);
  void ReadScaleFlag(const qvpipe_output_oc_t* record);
  int TrackPicture(const qvvis_pic_v2_t& picture, qvpipe_output_oc_t* out);
  // Step of a frame with a valid base: the displacement since the last
  // frame, judged against both the base and the last frame.
  float MatchWithBase();
  // The running state of the view of the picture being tracked.
  ViewState& state() { return views_[view_]; }
  const ViewState& state() const { return views_[view_]; }

  std::unique_ptr<Memory> memory_;
  std::array<ViewState, kXrayTrackViews> views_;
  int32_t interval_grad_ = 1;
  XrayTrackRegion region_{0, 0, 1023, 1023};
  int32_t camera_id_ = -1;
  int32_t update_values_[2] = {kXrayTrackDefaultValue0, kXrayTrackDefaultValue1};
  int32_t video_info_[6] = {};
  int32_t scale_flag_ = 0;
  std::array<int32_t, kXrayTrackBins> histogram_{};
  std::array<int32_t, kXrayTrackBins> column_votes_{};
  std::array<int32_t, kXrayTrackBins> column_histogram_{};
  int view_ = 0;  // the view of the picture being tracked
};

}  // namespace subfunc_xray
