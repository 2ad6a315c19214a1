// The plates of the vehicle in the bay: readings of many frames are cached,
// the most frequent plate types chosen, the most frequent reading of each
// type wins, and each winner takes a stable rectangle.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_log.h"
#include "subfunc_logistic/ocr_subfunc_logistic_park_fuse.h"

namespace logistic_park_fuse {

namespace {

// Turns single-frame plate readings into one steady result per plate type for a bay.
// ParkFusePlateStateHeadTail drives the work: it smooths the number of plates and the type seen at
// each position, adds the frame's plates to a cache, and lets the most frequent types vote on
// their text. Winners go to the bay's result, and the main type's largest rectangle is remembered
// across frames. PlateEntries runs last, since it copies both the winners and the remembered
// rectangles to the output. Once the bay has been empty long enough, the state is cleared.
constexpr const char* kParkPlateFile =
    "subfunc/src/subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_plate_state";
constexpr int32_t kParkPlateClearFrames = 8;
constexpr int32_t kParkPlateFilterN = 4;
// A type needs this many cached readings to be voted on at all; within the vote,
// kParkPlateMinVotes of them must then agree on the same text.
constexpr int32_t kParkPlateMinReadings = 8;
constexpr int32_t kParkPlateMaxTypes = 3;
constexpr int32_t kParkPlateMaxGathered = 50;
constexpr int32_t kParkPlateMinVotes = 3;

float ParkRectArea(const qvivs_image_rect_t& r) {
  return static_cast<float>((r.lr.x - r.ul.x) * (r.lr.y - r.ul.y));
}

// Guards the byte comparison of two readings: 32 four-byte elements fill the 128 bytes and pass,
// 33 would need 132 and fail.
bool ParkPlateCountable(const FusePlate& p) {
  return p.valid == 1 && p.length > 0 && p.length < kPlateValueBytes &&
         (p.element_size == 1 || p.element_size == 4) &&
         p.length * p.element_size <= kPlateValueBytes;
}

// Two readings agree when they hold the same elements.
bool ParkSameReading(const FusePlate& a, const FusePlate& b) {
  // Length and element size are compared first, so the byte count used by memcmp holds for both
  // records.
  return a.length == b.length && a.element_size == b.element_size &&
         std::memcmp(a.value, b.value, static_cast<size_t>(a.length * a.element_size)) == 0;
}

const char* ParkPlateText(const FusePlate& p) { return reinterpret_cast<const char*>(p.utf8); }

}  // namespace

// Orders the frame's plates by position and feeds each plate's type to the filter of its place.
// The local arrays hold MAX_FUSE_PLATE_NUM entries, so plate_num must not exceed that; the caller
// makes sure of it.
int SubfuncLogisticParkFuse::PlateRelativeSiteCaclu(int rule_index) {
  BayState& bay = states_[rule_index];
  BayFrame& frame = frames_[rule_index];
  const int32_t n = frame.plate_num;
  qvivs_image_point_t centres[MAX_FUSE_PLATE_NUM] = {};
  int32_t sites[MAX_FUSE_PLATE_NUM] = {};
  for (int32_t k = 0; k < n; ++k) centres[k] = frame.plates[k].center;
  int ret = SortPointSites(centres, sites, n);
  PARK_FUSE_CHECK(0 == ret, kParkPlateFile);
  bool used[MAX_FUSE_PLATE_NUM] = {};
  for (int32_t k = 0; k < n; ++k) {
    FusePlate& plate = frame.plates[k];
    const int32_t plate_relative_site = sites[k];
    PARK_FUSE_CHECK(plate_relative_site >= 0, kParkPlateFile);
    PARK_FUSE_CHECK(plate_relative_site < MAX_FUSE_PLATE_NUM, kParkPlateFile);
    plate.relative_site = plate_relative_site;
    StableStateRecord& filter = bay.site_type_filters[plate_relative_site];
    const int32_t stable = StableStateFilter(plate.plate_type, &filter, kParkPlateFilterN);
    used[plate_relative_site] = true;
    PARK_FUSE_LOGI("[%p] [%s]relative site %d type:befor filter %d after filter %d\n", self_,
                   __func__, plate_relative_site, plate.plate_type, stable);
    // The filter was updated just above, so this compares with its newest state. The rectangle is
    // taken only when the current type agrees with the stable one, which keeps a single misread
    // type from moving it.
    if (filter.stable_count >= 1 && plate.plate_type == filter.stable) {
      bay.site_rects[plate_relative_site] = plate.rect;
      PARK_FUSE_LOGD(
          "[%p] [%s]plate_index %d string valid %d rect [%d %d %d %d] relative_site %d\n", self_,
          __func__, k, plate.valid, plate.rect.ul.x, plate.rect.ul.y, plate.rect.lr.x,
          plate.rect.lr.y, plate_relative_site);
    }
  }
  // Places without a plate in this frame are fed type 0, so that a type seen there earlier does
  // not remain stable for good.
  for (int32_t s = 0; s < MAX_FUSE_PLATE_NUM; ++s)
    if (!used[s]) StableStateFilter(0, &bay.site_type_filters[s], kParkPlateFilterN);
  return 0;
}

int SubfuncLogisticParkFuse::PlateCacheAppend(BayState* bay, const FusePlate& plate) {
  std::vector<FusePlate>& cache = bay->plate_cache;
  const auto max_num = static_cast<size_t>(kPlateCacheSize);
  // The cache grows only up to kPlateCacheSize; after that, entries are overwritten in place and
  // its size stays the same.
  if (cache.size() < max_num) {
    cache.push_back(plate);
    return 0;
  }
  // A full cache keeps the larger (closer) readings of each type.
  size_t replace_index = 0;
  for (size_t k = 1; k < cache.size(); ++k) {
    if (cache[k].plate_type == plate.plate_type && cache[k].score02 < cache[replace_index].score02)
      replace_index = k;
  }
  PARK_FUSE_CHECK(replace_index < max_num, kParkPlateFile);
  if (plate.score02 >= cache[replace_index].score02) cache[replace_index] = plate;
  return 0;
}

// Counts the cached readings per plate type and sorts the pairs by falling count, so the first
// entry is the most frequent type.
void SubfuncLogisticParkFuse::PlateTopNClass(const BayState& bay,
                                             std::vector<std::pair<int32_t, int32_t>>* types) {
  types->clear();
  for (const FusePlate& plate : bay.plate_cache) {
    auto it = std::find_if(types->begin(), types->end(), [&](const std::pair<int32_t, int32_t>& t) {
      return t.first == plate.plate_type;
    });
    if (it == types->end()) {
      types->emplace_back(plate.plate_type, 1);
    } else {
      ++it->second;
    }
  }
  // The sort is stable, so types with equal counts stay in the order they first appear in the
  // cache. Cached types 2, 1, 1, 2, 3 give (2, 2), (1, 2), (3, 1), and type 2 leads.
  std::stable_sort(types->begin(), types->end(),
                   [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
                     return a.second > b.second;
                   });
  for (const auto& t : *types)
    PARK_FUSE_LOGI("[%p] [%s]v0.2 plate_type %d count %d\n", self_, __func__, t.first, t.second);
}

// Picks the most frequent reading of one type and appends it to the bay's result. The result stays
// unchanged if too few readings agree or it is already full.
void SubfuncLogisticParkFuse::PlateVoteType(int rule_index, int32_t type) {
  BayState& bay = states_[rule_index];
  BayResult& result = results_[rule_index];
  // Holds pointers into plate_cache, so the cache must not grow or be cleared while the vote runs.
  std::vector<const FusePlate*> gathered;
  gathered.reserve(kParkPlateMaxGathered);
  for (const FusePlate& plate : bay.plate_cache) {
    if (plate.plate_type != type) continue;
    if (gathered.size() < static_cast<size_t>(kParkPlateMaxGathered)) {
      gathered.push_back(&plate);
      continue;
    }
    // Beyond 50 readings, a new one replaces the smallest gathered so far if its area is at least
    // as large, so the vote rests on the closest views.
    size_t lowest = 0;
    for (size_t k = 1; k < gathered.size(); ++k)
      if (gathered[k]->score02 < gathered[lowest]->score02) lowest = k;
    if (plate.score02 >= gathered[lowest]->score02) gathered[lowest] = &plate;
  }
  for (size_t k = 0; k < gathered.size(); ++k) {
    PARK_FUSE_LOGD("[%p] [%s]type %d gathered %d valid %d length %d score %f\n", self_, __func__,
                   type, static_cast<int>(k), gathered[k]->valid, gathered[k]->length,
                   static_cast<double>(gathered[k]->score02));
  }
  if (gathered.size() <= 3) return;
  std::vector<int32_t> counts(gathered.size(), 0);
  std::vector<bool> marked(gathered.size(), false);
  size_t winner = 0;
  int32_t max_count = 0;
  for (size_t j = 0; j < gathered.size(); ++j) {
    // A reading already counted in an earlier group is skipped, so only the first member of a
    // group carries its count. For readings A, A, B, A, B the counts are 3 at index 0 and 2 at
    // index 2, and A wins with just enough votes.
    if (marked[j] || !ParkPlateCountable(*gathered[j])) continue;
    marked[j] = true;
    counts[j] = 1;
    for (size_t k = j + 1; k < gathered.size(); ++k) {
      if (marked[k] || !ParkPlateCountable(*gathered[k])) continue;
      if (!ParkSameReading(*gathered[j], *gathered[k])) continue;
      marked[k] = true;
      ++counts[j];
    }
    // The strict comparison leaves a tie with the group that was met first.
    if (counts[j] > max_count) {
      max_count = counts[j];
      winner = j;
    }
  }
  if (max_count < kParkPlateMinVotes || result.plate_num >= kResultPlateNum) return;
  const FusePlate& best = *gathered[winner];
  PARK_FUSE_LOGD("[%p] [%s]plate type %d max_count_plate %s plate_site %d max_count %d \n", self_,
                 __func__, type, ParkPlateText(best), best.relative_site, max_count);
  FusePlate& out = result.plates[result.plate_num];
  out = best;
  // The winning reading may come from an old frame, so its own rectangle and score are dropped in
  // favour of those of the place where the type is now stable.
  std::memset(&out.rect, 0, sizeof(out.rect));
  out.score01 = 0.0f;
  out.score02 = 0.0f;
  out.vote_count = max_count;
  // If the type is stable at several places, the last one gives the rectangle. If it is stable at
  // none, the rectangle and the score stay zero, and the plate cannot become the remembered one
  // later.
  for (int32_t s = 0; s < MAX_FUSE_PLATE_NUM; ++s) {
    const StableStateRecord& filter = bay.site_type_filters[s];
    if (filter.stable_count >= 1 && filter.stable == type) {
      out.rect = bay.site_rects[s];
      out.score02 = ParkRectArea(out.rect);
    }
  }
  PlateValueToUtf8(&out);
  PARK_FUSE_LOGI(
      "[%p] [%s]plate alarm message %d score %f length %d elment %d str(utf-8) %s value %s rect "
      "[%d %d %d %d]\n",
      self_, __func__, result.plate_num, static_cast<double>(out.score02), out.length,
      out.element_size, ParkPlateText(out), ParkPlateText(out), out.rect.ul.x, out.rect.ul.y,
      out.rect.lr.x, out.rect.lr.y);
  PARK_FUSE_LOGI("[%p] [%s]plate alarm message value to utf-8 %s elment %d\n", self_, __func__,
                 ParkPlateText(out), out.element_size);
  ++result.plate_num;
}

// Copies the voted plates to the output entries and chooses their rectangle: the voted one until a
// rectangle has been remembered, the remembered one of the same type afterwards.
void SubfuncLogisticParkFuse::PlateEntries(int rule_index) {
  const BayState& bay = states_[rule_index];
  BayResult& result = results_[rule_index];
  for (int32_t i = 0; i < result.plate_num; ++i) {
    const FusePlate& plate = result.plates[i];
    qvpipe_park_fuse_plate_t& entry = outputs_[rule_index].plates[i];
    entry.size = QVPIPE_PARK_FUSE_PLATE_SIZE;
    entry.plate_color = plate.plate_color;
    // One-byte text is copied up to 16 bytes. Only the reading's own length is written, so the
    // rest of the entry's text keeps what it held before.
    if (plate.element_size == 1 && plate.length < 17) {
      std::memcpy(entry.text, plate.value, static_cast<size_t>(plate.length));
    } else if (plate.element_size == 4) {
      int32_t count = plate.length;
      if (count > QVPIPE_PARK_FUSE_PLATE_CHARS) {
        PARK_FUSE_LOGW("[%p] [%s]plate_index %d length %d cut to %d\n", self_,
                       "ParkFusePlateStateHeadTail", i, count, QVPIPE_PARK_FUSE_PLATE_CHARS);
        count = QVPIPE_PARK_FUSE_PLATE_CHARS;
      }
      entry.code_point_num = count;
      std::memcpy(entry.code_points, plate.value, static_cast<size_t>(count) * 4u);
    } else {
      PARK_FUSE_LOGE("[%p] [%s]plate_index %d length %d elment_size %d not valid\n", self_,
                     "ParkFusePlateStateHeadTail", i, plate.length, plate.element_size);
    }
    entry.plate_type = plate.plate_type;
    // update_frame is -1 after a clear and takes the frame number when a rectangle is remembered,
    // so a value below 1 means there is nothing in the cache to use.
    if (bay.update_frame < 1) {
      entry.rect = plate.rect;
    } else {
      const auto it = bay.type_rect_cache.find(plate.plate_type);
      if (it != bay.type_rect_cache.end()) {
        entry.rect = it->second;
        result.relate_cache = 1;
      } else {
        // Only main types enter the cache, so another type gets an empty rectangle here rather
        // than one that belongs to a different plate.
        std::memset(&entry.rect, 0, sizeof(entry.rect));
      }
    }
    PARK_FUSE_LOGD("[%p] [%s]plate cache frame %d type %d value %s rect [%d %d %d %d]\n", self_,
                   "ParkFusePlateStateHeadTail", bay.update_frame, entry.plate_type,
                   ParkPlateText(plate), entry.rect.ul.x, entry.rect.ul.y, entry.rect.lr.x,
                   entry.rect.lr.y);
  }
}

// Runs the plate steps for one bay and one frame. The order matters: the place rectangles must be
// current before the vote reads them, and the remembered rectangle before PlateEntries copies it.
int SubfuncLogisticParkFuse::ParkFusePlateStateHeadTail(int rule_index) {
  BayState& bay = states_[rule_index];
  BayFrame& frame = frames_[rule_index];
  BayResult& result = results_[rule_index];
  PARK_FUSE_LOGD("[%p] [%s]plate process cur_site %d count %d site_thresh %d count_thresh %d\n",
                 self_, __func__, bay.cur_site, bay.cur_count, 0, kParkPlateClearFrames);
  // With cur_site below 1 for at least 8 counts the bay is treated as left. The plate state is
  // cleared once; later calls find the cache empty and return at once.
  if (bay.cur_site < 1 && bay.cur_count >= kParkPlateClearFrames) {
    if (bay.plate_cache.empty()) return 0;
    PARK_FUSE_LOGD("[%p] [%s]PlateConditionClear in CAR_TAIL static_plate_obj_num %d\n", self_,
                   __func__, static_cast<int32_t>(bay.plate_cache.size()));
    ClearPlateState(&bay);
    bay.update_frame = -1;
    return 0;
  }
  const int32_t stable =
      StableStateFilter(frame.plate_num, &bay.plate_num_filter, kParkPlateFilterN);
  PARK_FUSE_LOGI("[%p] [%s]befor filter plate num %d after filter %d\n", self_, __func__,
                 frame.plate_num, stable);
  // Positions are worked out only when the current plate count equals the filtered one. A frame
  // that misses a plate would shift the order and feed types to the wrong places.
  if (frame.plate_num == stable && frame.plate_num < MAX_FUSE_PLATE_NUM) {
    const int ret = PlateRelativeSiteCaclu(rule_index);
    PARK_FUSE_CHECK(0 == ret, kParkPlateFile);
  }
  // Readings are cached even in frames where the position step was skipped, since the text vote
  // does not depend on the place.
  for (int32_t k = 0; k < frame.plate_num; ++k) {
    const int ret = PlateCacheAppend(&bay, frame.plates[k]);
    PARK_FUSE_CHECK(0 == ret, kParkPlateFile);
  }
  std::vector<std::pair<int32_t, int32_t>> plate_type_counts02;
  PlateTopNClass(bay, &plate_type_counts02);
  int32_t max_types_num = 0;
  // This pass only counts the types for the log; the loop below applies the same limits again and
  // does the voting.
  for (const auto& t : plate_type_counts02) {
    if (t.second < kParkPlateMinReadings || max_types_num >= kParkPlateMaxTypes) continue;
    ++max_types_num;
  }
  PARK_FUSE_LOGI("[%p] [%s]max_types_num:%d\n", self_, __func__, max_types_num);
  int32_t voted = 0;
  // With counts 20, 12, 9, 8 and 3, the first three types are voted on. The fourth has enough
  // readings but comes after the limit of three, and the last has too few.
  for (const auto& t : plate_type_counts02) {
    if (t.second < kParkPlateMinReadings || voted >= kParkPlateMaxTypes) continue;
    ++voted;
    PlateVoteType(rule_index, t.first);
  }
  // front() needs at least one entry, and the list is empty as long as no plate has been cached.
  PARK_FUSE_CHECK(plate_type_counts02.size() > 0, kParkPlateFile);
  const int32_t master = plate_type_counts02.front().first;
  // Scores of different types are not comparable here: a new main type starts from zero, so its
  // first rectangle with an area can be remembered.
  if (master != bay.master_type) bay.master_score = 0.0f;
  bay.master_type = master;
  for (int32_t i = 0; i < result.plate_num; ++i) {
    const FusePlate& plate = result.plates[i];
    // Only a strictly larger area replaces the remembered rectangle. After 4800, a plate of 4500
    // changes nothing, while one of 5000 updates the rectangle, the frame number and the alarm
    // flag.
    if (plate.plate_type != bay.master_type || plate.score02 <= bay.master_score) continue;
    bay.master_score = plate.score02;
    bay.update_frame = frame_nr_;
    bay.type_rect_cache[plate.plate_type] = plate.rect;
    alarms_[rule_index][kAlarmUpdateCache] = 1;
    PARK_FUSE_LOGD("[%p] [%s]update_cache %d master type %d score %f string valid %d\n", self_,
                   __func__, frame_nr_, bay.master_type, static_cast<double>(bay.master_score),
                   plate.valid);
  }
  for (const auto& entry : bay.type_rect_cache) {
    PARK_FUSE_LOGD("[%p] [%s]cache_type %d rect [%d %d %d %d]\n", self_, __func__, entry.first,
                   entry.second.ul.x, entry.second.ul.y, entry.second.lr.x, entry.second.lr.y);
  }
  PlateEntries(rule_index);
  return 0;
}

}  // namespace logistic_park_fuse
