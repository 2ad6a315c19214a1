// The bay's state machines: where the vehicle stands, occupancy, drive-in
// and drive-out, people entering and working, the back door and the
// loading rate. Each raises its alarm for one frame when its reported state
// changes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_log.h"
#include "subfunc_logistic/ocr_subfunc_logistic_park_fuse.h"

namespace logistic_park_fuse {

namespace {

constexpr const char* kParkStateFile =
    "subfunc/src/subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_state";
constexpr int32_t kParkSiteFilterN = 4;
constexpr int32_t kParkWorkerFilterN = 8;
constexpr int32_t kParkReleaseFrames = 60;
constexpr int32_t kParkInactiveVehicle = 0x1000;
constexpr int32_t kParkVoteStep = 50;

int32_t ParkSiteClass(int32_t site) {
  // Site 0 is also what remains when no vehicle is found, so an empty bay falls in the same class
  // as a vehicle before the middle.
  if (site >= 0 && site <= 2) return LESS_MIDDLE_OF_PARK;
  if (site == 3) return MIDDLE_OF_PARK;
  if (site == 4 || site == 5) return OVER_MIDDLE_OF_PARK;
  return 0;
}

}  // namespace

// Holds each state at most once, in the order it was last entered: older entries with the same
// state are squeezed out in place, then the new one goes to the back. Pushing 1 onto 1, 2, 3
// leaves 2, 3, 1. IsStateExist can thus tell whether the vehicle has been on the other side
// without the history growing at every change.
void DriveHistory::PushBack(DriveHistoryEntry entry) {
  size_t kept = 0;
  for (size_t i = 0; i < size_; ++i)
    if (entries_[i].state != entry.state) entries_[kept++] = entries_[i];
  // Classes outside 0 .. 3 never come; should one, the oldest entry goes.
  if (kept == kCapacity) {
    std::copy(entries_.begin() + 1, entries_.end(), entries_.begin());
    --kept;
  }
  entries_[kept] = entry;
  size_ = kept + 1;
}

// Picks the vehicle furthest into the bay and smooths its site. The other state methods read
// cur_site, the counts and vehicle_index from here, so this has to run before them in each frame.
int SubfuncLogisticParkFuse::ParkFuseBaseSiteWithBackParking(int rule_index) {
  BayState& bay = states_[rule_index];
  const BayFrame& frame = frames_[rule_index];
  PARK_FUSE_LOGD("[%p] [%s]rule_index %d od_num %d\n", self_, __func__, rule_index, frame.obj_num);
  int32_t best = 0;
  bay.vehicle_index = -1;
  for (int32_t k = 0; k < frame.obj_num; ++k) {
    const FuseObject& obj = frame.objects[k];
    PARK_FUSE_LOGD("[%p] [%s]od_index %d detect_id %d obj_type %d sub_type %d obj_site %d\n", self_,
                   __func__, k, obj.detect_id, obj.type, obj.sub_type, obj.site_type);
    if (obj.type != QVIVS_ALG_OBJ_TYPE_VEHICLE || obj.sub_type == kParkInactiveVehicle) continue;
    // Strictly greater, so the first of several vehicles at the same site wins, and one at site 0
    // is not chosen: vehicle_index then stays -1.
    if (obj.site_type > best) {
      best = obj.site_type;
      bay.vehicle_index = k;
    }
  }
  if (bay.vehicle_index >= 0)
    PARK_FUSE_LOGD("[%p] [%s]od_index %d be chose activate\n", self_, __func__, bay.vehicle_index);
  const int32_t stable = StableStateFilter(best, &bay.site_filter, kParkSiteFilterN);
  PARK_FUSE_LOGD("[%p] [%s]site_type befor filter %d after %d count %d \n", self_, __func__, best,
                 stable, bay.site_filter.count);
  const int32_t k = bay.cur_site;
  bool change = false;
  // With sites from 0 to 5, only the drop from 5 to 0 exceeds 4. Other changes are taken as soon
  // as the filter delivers them, moves further in included, since their difference is negative.
  // The drop from 5 to 0 waits until the filter count is 60, and cur_count stands still meanwhile.
  if (k - stable <= 4) {
    if (k == stable) {
      ++bay.cur_count;
    } else {
      change = true;
    }
  } else if (bay.site_filter.count == kParkReleaseFrames) {
    // The vehicle left the back of the bay: released after a minute of
    // absence, whether loading is watched or not and whether it drove in.
    const int32_t loading = rules_[rule_index].func.enable_loading_rate;
    if (loading != 0) {
      PARK_FUSE_LOGW("[%p] [%s]in loading sence site_type need change to %d\n", self_, __func__,
                     stable);
    }
    if (bay.tail_flag == 0) {
      PARK_FUSE_LOGD("[%p] [%s]in tail sence site_type need change to %d\n", self_, __func__,
                     stable);
    }
    change = true;
  }
  if (change) {
    // The old site and its count are saved first, because ParkFuseDriveState needs them to
    // recognise a jump across the middle. The new count starts at 0 in the frame of the change, so
    // a cur_count of 5 means the sixth frame.
    bay.pre_site = k;
    bay.pre_count = bay.cur_count;
    bay.cur_site = stable;
    bay.cur_count = 0;
  }
  PARK_FUSE_LOGI("[%p] [%s]rule_index %d cur_site %d cur_count %d pre_site %d pre_count %d\n",
                 self_, __func__, rule_index, bay.cur_site, bay.cur_count, bay.pre_site,
                 bay.pre_count);
  return 0;
}

// Reports 2 for sites 3 to 5 and 1 for sites 0 to 2, but only after the site has held long enough:
// at 25 frames a second and 3 seconds, cur_count must reach 75. The count belongs to the exact
// site, so a move from 4 to 5 starts the wait again. Until it is over, the last reported state
// stands.
int SubfuncLogisticParkFuse::ParkFuseParkStateHeadTail(int rule_index) {
  BayState& bay = states_[rule_index];
  const int64_t count_threshold =
      static_cast<int64_t>(video_rate_) * rules_[rule_index].park_occ_threshold;
  int32_t state = 0;
  if (bay.cur_site >= 3 && bay.cur_site <= 5) {
    state = 2;
  } else if (bay.cur_site >= 0 && bay.cur_site <= 2) {
    state = 1;
  } else {
    alarms_[rule_index][kAlarmStall] = 0;
  }
  if (state != bay.static_stall_state && bay.cur_count >= count_threshold) {
    alarms_[rule_index][kAlarmStall] = 1;
    bay.static_stall_state = state;
  }
  PARK_FUSE_LOGD("[%p] [%s]scene %d count_threshold %d stall_state %d static_stall_state %d\n",
                 self_, __func__, scene_, static_cast<int32_t>(count_threshold), state,
                 bay.static_stall_state);
  results_[rule_index].stall_state = bay.static_stall_state;
  return 0;
}

// Returns a position, so 0 is a hit and -1 a miss; callers have to test for >= 0.
int SubfuncLogisticParkFuse::IsStateExist(const DriveHistory& history, int32_t state) const {
  int found = -1;
  for (size_t i = 0; i < history.Size(); ++i) {
    PARK_FUSE_LOGD("[%p] [%s]states %d/%d map:site(1-less 2-equal 3-over) %d count %d\n", self_,
                   __func__, static_cast<int>(i), static_cast<int>(history.Size()),
                   history.At(i).state, history.At(i).count);
    if (history.At(i).state == state) found = static_cast<int>(i);
  }
  return found;
}

// An event needs an armed test (static_pre_alarm_flag at 0), enough frames on the new side, and
// the opposite side in the history. For a vehicle moving through sites 0, 3 and 4 the history
// becomes 1, 2, 3; the sixth frame at site 3 arms the test and the sixth at site 4 gives
// drive_state 1. Moving out through 3 to 2 gives drive_state 2, there on the fourth frame.
int SubfuncLogisticParkFuse::ParkFuseDriveState(int rule_index) {
  BayState& bay = states_[rule_index];
  const int32_t d = ParkSiteClass(bay.cur_site);
  const int32_t e = ParkSiteClass(bay.pre_site);
  const int32_t b = bay.cur_count;
  const int32_t c = bay.pre_count;
  DriveHistory& static_drive_continue = bay.static_drive_continue;
  if (static_drive_continue.Empty() || static_drive_continue.FixedBack().state != d) {
    static_drive_continue.PushBack({d, b});
  } else {
    static_drive_continue.FixedBack().count = b;
  }
  PARK_FUSE_LOGD("[%p] [%s]rule_index %d static_pre_alarm_flag %d current_site %d\n", self_,
                 __func__, rule_index, bay.static_pre_alarm_flag, bay.cur_site);
  bool test_event = true;
  const bool crossed = (d == LESS_MIDDLE_OF_PARK && e == OVER_MIDDLE_OF_PARK) ||
                       (d == OVER_MIDDLE_OF_PARK && e == LESS_MIDDLE_OF_PARK);
  if (d == MIDDLE_OF_PARK && b > 4) {
    bay.static_pre_alarm_flag = 0;
    // Arms the test for a vehicle that went from one side to the other without a stable site 3
    // between. The old site must have reached a count of 5, and the new one stands at exactly 8,
    // so this happens in one frame per jump.
    test_event = false;
  } else if (b == 8 && c >= 5 && crossed) {
    bay.static_pre_alarm_flag = 0;
  } else if (bay.static_pre_alarm_flag == 1) {
    test_event = false;
  }
  int32_t drive_flag = 0;
  if (test_event) {
    if (b > 4 && d == OVER_MIDDLE_OF_PARK) {
      PARK_FUSE_CHECK(static_drive_continue.FixedBack().state == OVER_MIDDLE_OF_PARK,
                      kParkStateFile);
      if (IsStateExist(static_drive_continue, LESS_MIDDLE_OF_PARK) >= 0) {
        results_[rule_index].drive_state = 1;
        bay.tail_flag = 1;
        drive_flag = 1;
      }
    } else if (b > 2 && d < MIDDLE_OF_PARK) {
      PARK_FUSE_CHECK(static_drive_continue.FixedBack().state == LESS_MIDDLE_OF_PARK,
                      kParkStateFile);
      if (IsStateExist(static_drive_continue, OVER_MIDDLE_OF_PARK) >= 0) {
        results_[rule_index].drive_state = 2;
        bay.tail_flag = 0;
        drive_flag = 1;
      }
    }
  }
  if (drive_flag == 1) {
    // Without disarming and clearing, a vehicle standing still would raise the event again in the
    // following frames. The next call puts the current class back into the empty history, where it
    // becomes the starting side of the next move.
    bay.static_pre_alarm_flag = 1;
    static_drive_continue.Clear();
    alarms_[rule_index][kAlarmDrive] = 1;
  }
  PARK_FUSE_LOGD("[%p] [%s]drive_flag %d,drive_state %d\n", self_, __func__, drive_flag,
                 results_[rule_index].drive_state);
  return 0;
}

int SubfuncLogisticParkFuse::ParkFuseHumanState(int rule_index) {
  BayState& bay = states_[rule_index];
  const BayFrame& frame = frames_[rule_index];
  BayResult& result = results_[rule_index];
  const int32_t k = bay.cur_site;
  PARK_FUSE_LOGD("[%p] [%s]human_entry_activation %d,human_statis_activation %d\n", self_, __func__,
                 k == 3 ? 1 : 0, k > 3 ? 1 : 0);
  int32_t in_park = 0;
  if (k == 3 && frame.obj_num > 0) {
    for (int32_t i = 0; i < frame.obj_num; ++i) {
      const FuseObject& obj = frame.objects[i];
      if (obj.type == QVIVS_ALG_OBJ_TYPE_PERSON && obj.site_type >= 3) ++in_park;
    }
    // Compares with the previous frame's count, unfiltered: while the vehicle stays at site 3,
    // counts of 0, 2, 2, 1, 0 give entry states 2, 1, 2, 1, 2.
    if (in_park == 0 || in_park == bay.static_entry_number) {
      result.entry_state = 2;
    } else {
      result.entry_state = 1;
      alarms_[rule_index][kAlarmEntry] = 1;
    }
    bay.static_entry_number = in_park;
  } else {
    result.entry_state = 2;
    bay.static_entry_number = 0;
  }
  int32_t workers = 0;
  if (k > 3) {
    for (int32_t i = 0; i < frame.obj_num; ++i) {
      const FuseObject& obj = frame.objects[i];
      if (obj.type != QVIVS_ALG_OBJ_TYPE_PERSON || workers >= kMaxWorkers) continue;
      qvpipe_park_fuse_worker_t& worker = result.workers[workers++];
      std::memset(&worker, 0, sizeof(worker));
      worker.detect_id = obj.detect_id;
      worker.rect = obj.rect;
      worker.valid = 1;
    }
    const int32_t stable = StableStateFilter(workers, &bay.worker_filter, kParkWorkerFilterN);
    PARK_FUSE_LOGD("[%p] [%s]befor fileter human count %d,after filter stable_number %d\n", self_,
                   __func__, workers, stable);
    // The filtered number must also equal this frame's raw count, so worker_number agrees with the
    // listed workers when the alarm goes up. In other frames the list is raw and the number is the
    // last stable one, so the two may differ.
    if (stable != bay.static_worker_number && stable == workers) {
      alarms_[rule_index][kAlarmWorker] = 1;
      bay.static_worker_number = stable;
    }
  } else {
    if (bay.static_worker_number > 0) alarms_[rule_index][kAlarmWorker] = 1;
    bay.static_worker_number = 0;
  }
  result.worker_number = bay.static_worker_number;
  PARK_FUSE_LOGD("[%p] [%s]human_in_park_region_count %d,static_entry_number %d\n\n", self_,
                 __func__, in_park, bay.static_entry_number);
  PARK_FUSE_LOGD("[%p] [%s]human_in_door_region_count %d,static_worker_number %d\n\n", self_,
                 __func__, workers, bay.static_worker_number);
  return 0;
}

int SubfuncLogisticParkFuse::ParkFuseDoorState(int rule_index) {
  BayState& bay = states_[rule_index];
  const BayFrame& frame = frames_[rule_index];
  PARK_FUSE_LOGD("[%p] [%s]vehicle_index %d current_site %d\n", self_, __func__, bay.vehicle_index,
                 bay.cur_site);
  int32_t door = 0;
  // The index refers to this frame's objects. With no vehicle chosen it is -1, and the filter is
  // fed a door state of 0.
  if (bay.vehicle_index >= 0 && bay.vehicle_index < frame.obj_num)
    door = frame.objects[bay.vehicle_index].door_state;
  PARK_FUSE_LOGD("[%p] [%s]vehicle_index %d door_state %d\n", self_, __func__, bay.vehicle_index,
                 door);
  const int32_t stable =
      StableStateFilter(door, &bay.door_filter, rules_[rule_index].door_threshold);
  int32_t state = 0;
  // The filter is fed at every site, but a state is reported only from site 4 on. Clearing the
  // remembered result here makes the next stable nonzero state raise the alarm, even if it is the
  // same as before. A stable 0 at the back keeps the last state instead of counting as a change.
  if (bay.cur_site < 4) {
    bay.static_door_result = 0;
  } else if (stable == 0) {
    state = bay.static_door_result;
  } else {
    state = stable;
    if (bay.static_door_result != stable) {
      alarms_[rule_index][kAlarmDoor] = 1;
      bay.static_door_result = stable;
    }
  }
  PARK_FUSE_LOGD("[%p] [%s]rule index %d cur_door_state %d static_door_result %d\n", self_,
                 __func__, rule_index, state, bay.static_door_result);
  results_[rule_index].door_state = state;
  return 0;
}

// Builds the rate in stages: class counts inside the back door, a mapping curve, CommonFilter on
// each frame, then a vote once a minute. The filter runs at every site, but only sites 4 and 5
// collect votes.
int SubfuncLogisticParkFuse::ParkFuseLoadingState(int rule_index) {
  BayState& bay = states_[rule_index];
  const BayRule& rule = rules_[rule_index];
  const uint8_t* label = frames_[rule_index].label;
  PARK_FUSE_CHECK(NULL != label, kParkStateFile);
  const qvivs_image_rect_t& roi = rule.back_door_os_roi;
  PARK_FUSE_LOGI("[%p] [%s]rule_index %d label addr %p\n", self_, __func__, rule_index,
                 static_cast<const void*>(label));
  PARK_FUSE_LOGI("[%p] [%s]back_door_os_roi (for 512):\n\n", self_, __func__);
  PARK_FUSE_LOGI("[%p] [%s]back_door ul (%d %d)\n\n", self_, __func__, roi.ul.x, roi.ul.y);
  PARK_FUSE_LOGI("[%p] [%s]back_door lr (%d %d)\n\n", self_, __func__, roi.lr.x, roi.lr.y);
  int32_t histogram[256] = {};
  int32_t foreground = 0;
  // The lower and right edges are excluded, matching back_door_os_area. ParkRuleToLabelSpace keeps
  // the corners within 0 to 512, so the reads stay inside a 512 x 512 map, and a reversed door
  // yields no pixels.
  for (int32_t y = roi.ul.y; y < roi.lr.y; ++y) {
    const uint8_t* row = label + static_cast<size_t>(y) * kLabelSide;
    for (int32_t x = roi.ul.x; x < roi.lr.x; ++x) ++histogram[row[x]];
  }
  for (int v = 1; v < 256; ++v) foreground += histogram[v];
  for (int v = 0; v < 8; ++v)
    PARK_FUSE_LOGD("[%p] [%s]index_class %d count %d\n", self_, __func__, v, histogram[v]);
  // An empty back-door area (a rule whose back door is not set right) has
  // no foreground.
  const float ratio_fore =
      rule.back_door_os_area > 0
          ? static_cast<float>(foreground) / static_cast<float>(rule.back_door_os_area)
          : 0.0f;
  PARK_FUSE_LOGD("[%p] [%s]ratio_fore %f\n", self_, __func__, static_cast<double>(ratio_fore));
  float r = 0.0f;
  if (ratio_fore >= 0.2f) {
    r = static_cast<float>(histogram[1]) / static_cast<float>(histogram[1] + histogram[2] + 1);
    PARK_FUSE_LOGD("[%p] [%s]loadingrate ori %f\n", self_, __func__, static_cast<double>(r));
    // The + 1 in the divisor above prevents a division by zero and keeps r below 1, so the square
    // root gets a value between about 0.51 and 0.96. An r of 0.4 becomes 0.48; 0.8 becomes sqrt(1
    // - 0.16), about 0.917, and then a rate of 916.
    r = r <= 0.5f ? 1.2f * r : std::sqrt(1.0f - (r - 1.2f) * (r - 1.2f));
    PARK_FUSE_LOGD("[%p] [%s]loadingrate map %f\n", self_, __func__, static_cast<double>(r));
  }
  const auto rate = static_cast<int32_t>(r * 1000.0f);
  PARK_FUSE_LOGD("[%p] [%s]loading rate %d\n", self_, __func__, rate);
  const int32_t filtered = std::min(CommonFilter(rate, &bay.loading_filter), 999);
  PARK_FUSE_LOGD("[%p] [%s]reset_flag %d count %d stable state %d\n", self_, __func__,
                 bay.loading_filter.reset_flag, bay.loading_filter.mode_count,
                 bay.loading_filter.stable_mode);
  PARK_FUSE_LOGD("[%p] [%s]after CommonFilter:filter_loading_rate %d\n", self_, __func__, filtered);
  const int32_t window = video_rate_ * 60;
  PARK_FUSE_LOGD("[%p] [%s]static_loading_count %d --> window_count_nums %d * N\n", self_, __func__,
                 bay.static_loading_count, window);
  if (bay.cur_site == 4 || bay.cur_site == 5) {
    ++bay.static_loading_count;
    bay.loading_vote.window.push_back(filtered);
    // At 25 frames a second the window is 1500 frames. Testing window > 0 first keeps the modulo
    // from dividing by zero.
    if (window > 0 && bay.static_loading_count % window == 0) {
      QuantiVote(&bay.loading_vote, kParkVoteStep);
      PARK_FUSE_LOGD("[%p] [%s]new loading_consist,max_index %d max_count %d\n", self_, __func__,
                     bay.loading_vote.max_index, bay.loading_vote.max_count);
      bay.loading_vote.window.clear();
      const int32_t max_index = bay.loading_vote.max_index;
      // A result of 500 or more needs more backing: with a window of 1500 it takes 375 votes, a
      // lower one 150. If the votes fall short, the previous rate and level stand for another
      // minute.
      const double share = max_index >= 500 ? 0.25 : 0.1;
      if (bay.loading_vote.max_count >= window * share) {
        bay.static_loading_rate = static_cast<float>(max_index) / 1000.0f;
        const int32_t levels = rule.func.loading_rate_levels;
        // Levels above 100 would make the level width 0.
        if (levels > 0 && levels <= 100) {
          // With 5 levels each is 20 wide: a rate of 0.65 gives 65 / 20 = 3.25, cut to 3, and
          // adding 1 makes level 4.
          bay.static_loading_level = static_cast<int32_t>(bay.static_loading_rate * 100.0f /
                                                          static_cast<float>(100 / levels)) +
                                     1;
        }
      }
    }
    // Past the first minute the rate is reported again on every cycle.
    if (rule.cycle_time == 1 && bay.static_loading_count > window)
      alarms_[rule_index][kAlarmLoading] = 1;
  } else {
    if (bay.static_loading_count != 0) {
      bay.static_loading_count = 0;
      bay.loading_vote.window.clear();
    }
    // The drop to 0 is announced only if a rate had been reported, and zeroing it keeps the
    // following frames quiet.
    if (bay.static_loading_rate > 0.0f) {
      bay.static_loading_rate = 0.0f;
      bay.static_loading_level = 0;
      alarms_[rule_index][kAlarmLoading] = 1;
    }
  }
  results_[rule_index].loading_rate = bay.static_loading_rate;
  results_[rule_index].loading_rate_level = bay.static_loading_level;
  PARK_FUSE_LOGD("[%p] [%s]static_loading_rate %f,static_loading_level %d\n", self_, __func__,
                 static_cast<double>(bay.static_loading_rate), bay.static_loading_level);
  return 0;
}

int SubfuncLogisticParkFuse::ParkFuseIntersection(int rule_index) {
  // The plate alarm follows the drive alarm, so ParkFuseDriveState must already have run for this
  // rule in the same frame.
  alarms_[rule_index][kAlarmPlate] = alarms_[rule_index][kAlarmDrive];
  return 0;
}

}  // namespace logistic_park_fuse
