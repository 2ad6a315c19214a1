// Tracking of the motion-sense detections: rectangles matched by overlap
// (a detection to one confirmed track at most; the detections no confirmed
// track matched, and that overlap no matched one as a match would, to the
// tentative tracks or to new ones), each track smoothed by an
// alpha-beta-gamma filter that also predicts it while unseen (a confirmed
// track without a match coasts), promotion after enough consecutive
// sightings, removal after enough misses, ids of removed tracks reused
// smallest first, and output rectangles averaged over a per-id history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "records/qvpipe_output_records.h"

namespace subfunc_motion_sense {

struct MotionTrack {
  float alpha = 0.0f;
  float beta = 0.0f;
  float gamma = 0.0f;
  float dt = 0.0f;
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  float vx = 0.0f, vy = 0.0f, vw = 0.0f, vh = 0.0f;
  float ax = 0.0f, ay = 0.0f, aw = 0.0f, ah = 0.0f;
  qvpipe_od_object_t record{};
  int32_t appearances = 0;
  int32_t misses = 0;

  void predict(float step);
  void correct(float mx, float my, float mw, float mh);
  void correct(const qvpipe_rect_s16_t& rect);
};

struct MotionTrackerParams {
  int32_t smooth_window_size = 40;
  int32_t max_obj_num = 10;
  int32_t min_appearances = 3;
  int32_t max_disappearance = 8;
  float match_iou_threshold = 0.6f;
  float filter_alpha = 0.8f;
  float filter_beta = 0.2f;
  float filter_gamma = 0.01f;
  float dt = 1.0f;
};

class MotionTracker {
 public:
  using TrackMap = std::map<int32_t, MotionTrack>;
  using History = std::map<int32_t, std::deque<qvpipe_od_object_t>>;

  void setParams(const MotionTrackerParams& params) { params_ = params; }
  const MotionTrackerParams& params() const { return params_; }

  // One step with a non-empty list of detections; `frame` counts the frames
  // that brought detections, from 1 (64 bits: it never wraps). Records carry
  // it modulo 2^32 in their 32-bit frame word.
  void update(const std::vector<qvpipe_od_object_t>& detections, int64_t frame);
  // One record per history entry, ascending track id, rectangles averaged.
  std::vector<qvpipe_od_object_t> getSmoothedObjects() const;

  // Overlap of two rectangles; 0 / 0 (both empty) gives NaN.
  static float iou(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b);

  const TrackMap& confirmed_tracks() const { return confirmed_tracks_; }
  const TrackMap& tentative_tracks() const { return tentative_tracks_; }
  const std::set<int32_t>& free_ids() const { return free_ids_; }
  int32_t id_counter() const { return id_counter_; }
  const History& history() const { return history_; }

 private:
  void updateHistory(const TrackMap& tracks);
  static int32_t FrameWord(int64_t frame);
  // Frames from the one whose frame word is `frame_word` to the current one.
  int64_t FramesSince(int32_t frame_word) const;
  // Whether detection `d` overlaps one of the `matched` detections by more
  // than the match threshold.
  bool overlapsMatched(const std::vector<qvpipe_od_object_t>& detections,
                       const std::vector<bool>& matched, size_t d) const;
  void matchOrCreateTentative(const qvpipe_od_object_t& detection);
  void createTentative(const qvpipe_od_object_t& detection);

  MotionTrackerParams params_;
  TrackMap confirmed_tracks_;
  TrackMap tentative_tracks_;
  std::set<int32_t> free_ids_;
  int32_t id_counter_ = 0;
  int64_t frame_ = 0;
  History history_;
};

}  // namespace subfunc_motion_sense
