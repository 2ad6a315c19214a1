/*
 * Follows detected rectangles from frame to frame by overlap and returns one smoothed rectangle
 * per object. Each update() offers the detections to confirmed tracks first and the rest to
 * tentative ones, then promotes or drops tracks and appends records to a per-id history, which
 * getSmoothedObjects() averages. A confirmed track corrects its alpha-beta-gamma filter with each
 * match and takes its rectangle from the filter's prediction when it has none. An id returns to
 * the free list only when its track is dropped.
 */
#include "subfunc_motion_sense/motion_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace subfunc_motion_sense {

namespace {

// Constant-acceleration step. The position is advanced first because it needs the old velocity:
// c=10, v=2, a=1, dt=1 gives c=12.5 and then v=3.
void PredictComponent(float& c, float& v, float a, float dt) {
  const double d = dt;
  c = static_cast<float>(static_cast<double>(c) + (d * v + d * (0.5 * a * d)));
  v = v + dt * a;
}

// Spreads the residual between measurement and prediction over all three states. With r=4, dt=1,
// alpha=0.5, beta=0.4 and gamma=0.1, c gains 2, v gains 1.6 and a gains 0.4/0.5=0.8. dt must not
// be zero, since both v and a divide by it.
void CorrectComponent(float& c, float& v, float& a, float m, float alpha, float beta, float gamma,
                      float dt) {
  const float r = m - c;
  c = c + alpha * r;
  v = v + (r * beta) / dt;
  a = static_cast<float>(static_cast<double>(a) +
                         static_cast<double>(r * gamma) / (0.5 * dt * static_cast<double>(dt)));
}

// Truncation toward zero that stays defined for a filter gone astray.
int32_t MotionTruncate(float v) {
  // NaN fails both range tests below, so it has to leave before the cast, which is undefined for
  // it.
  if (std::isnan(v)) return 0;
  // As a float this bound rounds up to 2147483648, so the test catches exactly the values that are
  // too large for int32.
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

// Keeps the step in dt, which correct() divides by, so a predict() with a nonzero step has to come
// before any correct().
void MotionTrack::predict(float step) {
  dt = step;
  PredictComponent(x, vx, ax, dt);
  PredictComponent(y, vy, ay, dt);
  PredictComponent(w, vw, aw, dt);
  PredictComponent(h, vh, ah, dt);
}

void MotionTrack::correct(float mx, float my, float mw, float mh) {
  CorrectComponent(x, vx, ax, mx, alpha, beta, gamma, dt);
  CorrectComponent(y, vy, ay, my, alpha, beta, gamma, dt);
  CorrectComponent(w, vw, aw, mw, alpha, beta, gamma, dt);
  CorrectComponent(h, vh, ah, mh, alpha, beta, gamma, dt);
}

// The filter tracks left, top, width and height. The subtractions are done in int, so a box from
// -30000 to 30000 yields 60000 instead of wrapping in 16 bits.
void MotionTrack::correct(const qvpipe_rect_s16_t& rect) {
  correct(static_cast<float>(rect.left), static_cast<float>(rect.top),
          static_cast<float>(rect.right - rect.left), static_cast<float>(rect.bottom - rect.top));
}

// Two 10x10 boxes shifted by 5 in one axis share 50 of 150, giving 0.33. Two empty boxes give 0/0,
// a NaN, which fails every "greater than" test the callers make and so never matches.
float MotionTracker::iou(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  // 64-bit: int16 corners can span more than 32 bits of area.
  int64_t iw = static_cast<int64_t>(std::min(a.right, b.right)) - std::max(a.left, b.left);
  int64_t ih = static_cast<int64_t>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  if (iw < 0) iw = 0;
  if (ih < 0) ih = 0;
  const int64_t inter = iw * ih;
  const int64_t area_a = (static_cast<int64_t>(a.right) - a.left) * (a.bottom - a.top);
  const int64_t area_b = (static_cast<int64_t>(b.right) - b.left) * (b.bottom - b.top);
  const int64_t uni = area_a + area_b - inter;
  return static_cast<float>(inter) / static_cast<float>(uni);
}

int32_t MotionTracker::FrameWord(int64_t frame) {
  // The record's frame word holds the count modulo 2^32.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(frame)));
}

// With the current word at 2 and a stored word of -1 (0xFFFFFFFF), the unsigned difference is 3.
// The result is never negative, so a word later than frame_ would read as a huge age.
int64_t MotionTracker::FramesSince(int32_t frame_word) const {
  // Modulo 2^32, as the word was written: right across the word's wrap.
  return static_cast<int64_t>(static_cast<uint32_t>(FrameWord(frame_)) -
                              static_cast<uint32_t>(frame_word));
}

// Released ids are used up before the counter grows. The track starts with one appearance and no
// misses, so it can be confirmed in its first frame if min_appearances is 0.
void MotionTracker::createTentative(const qvpipe_od_object_t& detection) {
  int32_t id = 0;
  if (!free_ids_.empty()) {
    id = *free_ids_.begin();
    free_ids_.erase(free_ids_.begin());
  } else {
    id = ++id_counter_;
  }
  // This only warns; the track is still created, and the caller limits how many objects are
  // written out.
  if (id >= params_.max_obj_num) {
    printf("MotionSense Waring!!!track_id greater than %d!!!!!\n", params_.max_obj_num);
  }
  MotionTrack track;
  track.alpha = params_.filter_alpha;
  track.beta = params_.filter_beta;
  track.gamma = params_.filter_gamma;
  track.appearances = 1;
  track.misses = 0;
  track.record = detection;
  track.record.detect_id = id;
  MotionTrack& stored = tentative_tracks_[id] = track;
  stored.predict(params_.dt);
  stored.correct(detection.rect);
}

// Takes the tentative track with the highest overlap, the first one on a tie. A match replaces
// only the rectangle and clears misses; the filter and the other record fields stay as the
// creating detection left them.
void MotionTracker::matchOrCreateTentative(const qvpipe_od_object_t& detection) {
  float best = -1.0f;
  MotionTrack* match = nullptr;
  for (auto& entry : tentative_tracks_) {
    const float v = iou(detection.rect, entry.second.record.rect);
    if (v > best) {
      best = v;
      match = &entry.second;
    }
  }
  if (match != nullptr && best > params_.match_iou_threshold) {
    match->record.rect = detection.rect;
    match->misses = 0;
  } else {
    createTentative(detection);
  }
}

bool MotionTracker::overlapsMatched(const std::vector<qvpipe_od_object_t>& detections,
                                    const std::vector<bool>& matched, size_t d) const {
  for (size_t m = 0; m < detections.size(); ++m) {
    if (matched[m] && iou(detections[m].rect, detections[d].rect) > params_.match_iou_threshold) {
      return true;
    }
  }
  return false;
}

// The order of the steps matters: all counters are advanced as if every track had missed, matching
// then clears the misses, and only after that are tracks promoted, dropped or coasted.
void MotionTracker::update(const std::vector<qvpipe_od_object_t>& detections, int64_t frame) {
  frame_ = frame;
  const int32_t frame_word = FrameWord(frame);
  for (auto& entry : confirmed_tracks_) {
    entry.second.appearances = 0;
    ++entry.second.misses;
    entry.second.record.frame_id = frame_word;
  }
  for (auto& entry : tentative_tracks_) {
    ++entry.second.appearances;
    ++entry.second.misses;
    entry.second.record.frame_id = frame_word;
  }

  // A detection a confirmed track matched is that track's alone: later
  // confirmed tracks seek among the others, so two tracks that drifted onto
  // one object do not both hold it. Every detection no confirmed track
  // matched is matched against the tentative tracks or starts one, unless
  // it overlaps a matched one as a match would: that is a second box of a
  // held object, as two such boxes of one frame make one tentative track.
  // A confirmed track without a match hands nothing on and only coasts, so
  // an object another track holds never gets a second track.
  std::vector<bool> matched(detections.size(), false);
  for (auto& entry : confirmed_tracks_) {
    MotionTrack& track = entry.second;
    float best = -1.0f;
    size_t candidate = detections.size();
    for (size_t d = 0; d < detections.size(); ++d) {
      if (matched[d]) continue;
      const float v = iou(track.record.rect, detections[d].rect);
      if (v > best) {
        best = v;
        candidate = d;
      }
    }
    // Every overlap undefined (empty rectangles): nothing to match.
    if (candidate == detections.size() || !(best > params_.match_iou_threshold)) continue;
    // Claimed for the rest of this frame. Tracks choose in map order, so an earlier track takes
    // its best box even if a later one overlaps it more.
    matched[candidate] = true;
    track.predict(params_.dt);
    track.correct(detections[candidate].rect);
    // While matched, the record carries the raw detection; the filter is only kept up to date for
    // later coasting.
    track.record.rect = detections[candidate].rect;
    track.appearances = 1;
    track.misses = 0;
  }
  for (size_t d = 0; d < detections.size(); ++d) {
    if (!matched[d] && !overlapsMatched(detections, matched, d)) {
      matchOrCreateTentative(detections[d]);
    }
  }

  for (auto it = tentative_tracks_.begin(); it != tentative_tracks_.end();) {
    MotionTrack& track = it->second;
    // Needs an unbroken run of matches: with min_appearances 3, a track created in frame 1 reaches
    // 4 appearances and is confirmed in frame 4.
    if (track.appearances > params_.min_appearances && track.misses == 0) {
      confirmed_tracks_[it->first] = track;
      it = tentative_tracks_.erase(it);
    } else if (track.misses > params_.max_disappearance) {
      free_ids_.insert(it->first);
      it = tentative_tracks_.erase(it);
    } else {
      // A miss restarts the run, so the next match counts as appearance 1 again.
      if (track.misses > 0) track.appearances = 0;
      ++it;
    }
  }

  for (auto it = confirmed_tracks_.begin(); it != confirmed_tracks_.end();) {
    MotionTrack& track = it->second;
    // With max_disappearance 0 the misses test holds even for a track matched in this frame; its
    // appearances value, then above 0, is what keeps it.
    if (track.misses >= params_.max_disappearance && track.appearances == 0) {
      free_ids_.insert(it->first);
      it = confirmed_tracks_.erase(it);
      continue;
    }
    if (track.misses > 0) {
      track.predict(params_.dt);
      const int32_t tx = MotionTruncate(track.x);
      const int32_t ty = MotionTruncate(track.y);
      const int32_t tw = MotionTruncate(track.w);
      const int32_t th = MotionTruncate(track.h);
      const int16_t sx = static_cast<int16_t>(tx);
      const int16_t sy = static_cast<int16_t>(ty);
      // Only the corner is clamped, not the size: x=-5 with width 20 gives left 0 and right 15, so
      // the box shrinks as it leaves the picture.
      track.record.rect.left = std::max<int16_t>(0, sx);
      track.record.rect.top = std::max<int16_t>(0, sy);
      track.record.rect.right = static_cast<int16_t>(static_cast<int64_t>(tx) + tw);
      track.record.rect.bottom = static_cast<int16_t>(static_cast<int64_t>(ty) + th);
      // The filter is corrected with its own truncated prediction, since there is no measurement.
      track.correct(static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(tw),
                    static_cast<float>(th));
    }
    ++it;
  }

  // Tentative tracks are shown only during the first frames, while nothing is confirmed. After
  // that, with no confirmed track, the history is neither extended nor aged.
  if (!confirmed_tracks_.empty()) {
    updateHistory(confirmed_tracks_);
  } else if (frame < params_.smooth_window_size) {
    updateHistory(tentative_tracks_);
  }
}

// Old queues are dropped before new records are added. With min_appearances 3, a queue last fed in
// frame 10 survives frame 13 and goes in frame 14.
void MotionTracker::updateHistory(const TrackMap& tracks) {
  for (auto it = history_.begin(); it != history_.end();) {
    if (it->second.empty() ||
        FramesSince(it->second.back().frame_id) > static_cast<int64_t>(params_.min_appearances)) {
      it = history_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& entry : tracks) {
    std::deque<qvpipe_od_object_t>& queue = history_[entry.second.record.detect_id];
    queue.push_back(entry.second.record);
    while (!queue.empty() && static_cast<int64_t>(queue.size()) > params_.smooth_window_size) {
      queue.pop_front();
    }
  }
}

// Averages each corner over the queue and takes all other fields from the newest record. Division
// truncates toward zero: lefts of 10, 11 and 13 give 34/3, so 11.
std::vector<qvpipe_od_object_t> MotionTracker::getSmoothedObjects() const {
  std::vector<qvpipe_od_object_t> objects;
  objects.reserve(history_.size());
  for (const auto& entry : history_) {
    const std::deque<qvpipe_od_object_t>& queue = entry.second;
    if (queue.empty()) continue;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    for (const qvpipe_od_object_t& record : queue) {
      left += record.rect.left;
      top += record.rect.top;
      right += record.rect.right;
      bottom += record.rect.bottom;
    }
    const int64_t n = static_cast<int64_t>(queue.size());
    qvpipe_od_object_t out = queue.back();
    out.rect.left = static_cast<int16_t>(left / n);
    out.rect.top = static_cast<int16_t>(top / n);
    out.rect.right = static_cast<int16_t>(right / n);
    out.rect.bottom = static_cast<int16_t>(bottom / n);
    objects.push_back(out);
  }
  return objects;
}

}  // namespace subfunc_motion_sense
