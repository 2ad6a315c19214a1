/*
 * Follows bags on a moving belt from picture to picture and gives each one an id that stays the
 * same while it is cut into view. Run gathers the cuts, the belt movement and the main picture.
 * Then it updates the belt offset, drops bags that left the kept range, assigns ids, reports
 * cached bags, reports and stores the new complete ones, and stamps the results. Bags are pooled
 * in belt coordinates, so each step depends on the offset set first. Scaling, pools, id counter
 * and first-seen table live on between calls, which makes the order of pictures matter.
 */
#include "subfunc_xray/xray_frame.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "ocr_func_log.h"
#include "subfunc_xray/xray_oc_record.h"

namespace subfunc_xray {
namespace {

constexpr int kFrameStreamError = -2;

// Declared apart from its definition because GCC does not accept the attribute after the parameter
// list of a definition. The attribute makes the compiler check arguments against the format.
void FramePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FramePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

// Truncates toward zero, so -3.7 becomes -3. The limits are the largest floats below 2^31 in
// magnitude, and the negated first test also sends NaN to the smallest integer.
int32_t FrameTrunc(float value) {
  // Belt coordinates far outside the int range would be undefined to convert.
  if (!(value > -2147483520.0f)) return std::numeric_limits<int32_t>::min();
  if (!(value < 2147483520.0f)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would turn it negative.
int16_t FrameClamp16(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(value, INT16_MIN), INT16_MAX));
}

// The frame-level attributes of one "oc_out" record of view `view`.
void ReadFrameAttributes(const qvpipe_output_oc_t* record, int view, XrayFrameTrack* track,
                         int32_t* scale_unusual, int32_t* scan_flag) {
  if (record == nullptr || record->attr_array == nullptr) return;
  // An attribute that is not found leaves the target as it was, so the defaults set in Run stay in
  // force.
  const auto int_of = [record](int32_t label, int32_t* value) {
    const void* found =
        qvpipe_find_attr(record->attr_array, record->attr_num, QVPIPE_ATTR_TYPE_SINT32, label);
    if (found != nullptr) *value = static_cast<const qvpipe_attr_sint32_t*>(found)->value;
  };
  const auto float_of = [record](int32_t label, float* value) {
    const void* found =
        qvpipe_find_attr(record->attr_array, record->attr_num, QVPIPE_ATTR_TYPE_FLOAT, label);
    if (found != nullptr) *value = static_cast<const qvpipe_attr_float_t*>(found)->value;
  };
  // Read before the service type is looked at, so either kind of record of the main view can carry
  // the scan state.
  if (view == 0) int_of(QVPIPE_ATTR_LABEL_SCAN_STATE, scan_flag);
  // A record of this type reports its unusual flag through scale_unusual and returns early. Its
  // flag therefore does not reach the track, where it would reset the belt offset and empty the
  // pools.
  if (record->service_type == kFrameScaleServiceType) {
    if (view == 0) int_of(QVPIPE_ATTR_LABEL_UNUSUAL_FLAG, scale_unusual);
    return;
  }
  int_of(QVPIPE_ATTR_LABEL_UNUSUAL_FLAG, &track->unusual);
  float_of(QVPIPE_ATTR_LABEL_BELT_OFFSET, &track->offset);
  float_of(QVPIPE_ATTR_LABEL_SECOND_OFFSET, &track->second_offset);
  float_of(QVPIPE_ATTR_LABEL_SCALE, &track->scale);
}

// Overlap of two inclusive rectangles over the smaller area.
bool FrameBagsMatch(const XrayFrameBag& a, const XrayFrameBag& b) {
  // Coordinates are inclusive, hence the + 1: rectangles that share a single column overlap by a
  // width of 1. The 64-bit arithmetic keeps differences of extreme belt coordinates from
  // overflowing.
  const int64_t w = static_cast<int64_t>(std::min(a.x1, b.x1)) - std::max(a.x0, b.x0) + 1;
  const int64_t h = static_cast<int64_t>(std::min(a.y1, b.y1)) - std::max(a.y0, b.y0) + 1;
  if (w <= 0 || h <= 0) return false;
  const int64_t area_a =
      (static_cast<int64_t>(a.x1) - a.x0 + 1) * (static_cast<int64_t>(a.y1) - a.y0 + 1);
  const int64_t area_b =
      (static_cast<int64_t>(b.x1) - b.x0 + 1) * (static_cast<int64_t>(b.y1) - b.y0 + 1);
  const int64_t smaller = std::min(area_a, area_b);
  if (smaller <= 0) return false;
  // Two 100 by 100 bags that share 30 columns score 3000 / 10000 = 0.3 and match; sharing exactly
  // 20 columns scores 0.2 and does not. Dividing by the smaller area lets a small partial bag
  // match the larger one it grows into.
  return static_cast<double>(w * h) / static_cast<double>(smaller) > 0.2;
}

// Fills the gap with the last entry, so order is not kept and an index held across the call may
// name another bag. The index must lie below the count.
void RemoveBag(XrayFrameBag* bags, int32_t* num, int32_t index) {
  bags[index] = bags[*num - 1];
  --*num;
}

// Adds a bag; a full pool gives up the entry with the smallest id (the
// first of equal ones).
void AddBag(XrayFrameBag* bags, int32_t* num, int32_t capacity, const XrayFrameBag& bag) {
  if (*num < capacity) {
    bags[(*num)++] = bag;
    return;
  }
  // Ids come from a counter that only goes up, so the smallest id belongs to the bag that was
  // numbered first.
  int32_t smallest = 0;
  for (int32_t i = 1; i < *num; ++i) {
    if (bags[i].id < bags[smallest].id) smallest = i;
  }
  bags[smallest] = bag;
}

// Searches both pools because a bag keeps its id when it moves from the half pool to the full one.
bool PoolHolds(const XrayFramePools& pools, int32_t id) {
  for (int32_t i = 0; i < pools.full_bag_num; ++i) {
    if (pools.full_bags[i].id == id) return true;
  }
  for (int32_t i = 0; i < pools.half_bag_num; ++i) {
    if (pools.half_bags[i].id == id) return true;
  }
  return false;
}

// Gives the payload of the first attribute, the block that AllocOutputMem attaches to each slot.
// The result can be null, so callers test it before writing.
int32_t* StateWords(qvpipe_od_object_t* object) {
  if (object->attr_array == nullptr || object->attr_num < 1 || object->attr_array[0] == nullptr) {
    return nullptr;
  }
  auto* attr = static_cast<qvpipe_attr_custom_t*>(object->attr_array[0]);
  return static_cast<int32_t*>(attr->payload);
}

}  // namespace

SubfuncXrayFrame::SubfuncXrayFrame() {
  // An id of -1 marks a free slot.
  for (XrayFirstSeen& entry : first_seen_) entry = {-1, 0, 0};
}

int SubfuncXrayFrame::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* out = static_cast<qvpipe_output_od_t*>(record);
  if (out->objects != nullptr) {
    // Walks the full capacity and not num, because the attributes belong to the slots whether or
    // not they were used. Null checks let it also take a half-built record from AllocOutputMem.
    for (int32_t i = 0; i < kFrameMaxObjects; ++i) {
      qvpipe_od_object_t& object = out->objects[i];
      if (object.attr_array == nullptr) continue;
      for (int32_t a = 0; a < object.attr_num; ++a) {
        auto* attr = static_cast<qvpipe_attr_custom_t*>(object.attr_array[a]);
        if (attr == nullptr) continue;
        std::free(attr->payload);
        std::free(attr);
      }
      std::free(object.attr_array);
    }
  }
  std::free(out->objects);
  std::free(out);
  return 0;
}

// Builds a zeroed record in which each slot owns one attribute with a state payload, so that
// filling an object later needs no allocation. The result is the caller's until it goes to
// ReleaseOutputMem.
void* SubfuncXrayFrame::AllocOutputMem() {
  auto* record = static_cast<qvpipe_output_od_t*>(std::calloc(1, sizeof(qvpipe_output_od_t)));
  if (record == nullptr) return nullptr;
  record->service_type = kFrameServiceType;
  record->objects =
      static_cast<qvpipe_od_object_t*>(std::calloc(kFrameMaxObjects, sizeof(qvpipe_od_object_t)));
  if (record->objects == nullptr) {
    std::free(record);
    return nullptr;
  }
  for (int32_t i = 0; i < kFrameMaxObjects; ++i) {
    qvpipe_od_object_t& object = record->objects[i];
    object.attr_array = static_cast<void**>(std::calloc(1, sizeof(void*)));
    if (object.attr_array == nullptr) break;
    object.attr_num = 1;
    auto* attr = static_cast<qvpipe_attr_custom_t*>(std::calloc(1, sizeof(qvpipe_attr_custom_t)));
    object.attr_array[0] = attr;
    if (attr == nullptr) break;
    attr->size = QVPIPE_ATTR_CUSTOM_SIZE;
    attr->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr->label = QVPIPE_ATTR_LABEL_BAG_STATE;
    attr->payload = std::calloc(1, kFrameStateBytes);
    if (attr->payload == nullptr) break;
    // Success is returned from inside the loop, after the last slot is complete. Falling out of
    // the loop therefore means an allocation failed, and the zeroed remainder lets
    // ReleaseOutputMem free just what exists.
    if (i + 1 == kFrameMaxObjects) return record;
  }
  ReleaseOutputMem(record);
  return nullptr;
}

// Puts belt and picture coordinates back on top of each other: scale 1, no offset, and an empty
// range in both views.
void SubfuncXrayFrame::resetScalingInfo() {
  scaling_ = {1.0f, 0.0f, 0.0f};
  for (XrayFrameViewInfo& info : info_) {
    info.lo = 0.0f;
    info.hi = 0.0f;
  }
}

void SubfuncXrayFrame::updateScalingInfo(const XrayFrameTrack tracks[kFrameViewCount], int views,
                                         const qvvis_pic_v2_t& main) {
  // The cutter places the side view's bags by the main view's movement: the
  // side view's cache follows the same belt and restarts with it.
  scaling_ = {scaling_.scale * 1.0f, scaling_.offset_x * 1.0f + tracks[0].offset,
              scaling_.offset_y * 1.0f + 0.0f};
  // After a break in tracking the old belt positions no longer relate to the picture, so both
  // views drop their pools along with the offset. The id counter is not reset, so bags seen
  // afterwards get new ids.
  if (tracks[0].unusual != 0) {
    resetScalingInfo();
    for (XrayFrameViewInfo& info : info_) {
      info.pools.full_bag_num = 0;
      info.pools.half_bag_num = 0;
    }
  }
  const XrayFrameScaling& s = scaling_;
  for (int view = 0; view < views; ++view) {
    XrayFrameViewInfo& info = info_[view];
    OCR_FUNC_LOGD("[cumulant_scaling_info] view %d :: cumulant_scaling_info [%.2f, %.2f, %.2f]\n",
                  view, static_cast<double>(s.scale), static_cast<double>(s.offset_x),
                  static_cast<double>(s.offset_y));
    OCR_FUNC_LOGD("[cumulant_scaling_info] convert_coord_ori \n");
    OCR_FUNC_LOGD("[cumulant_scaling_info] landmark_range_x \n");
    // The picture's left and right edges in belt coordinates. With scale 1, an offset of 300 and a
    // width of 1000 they are -300 and 700, and the kept range grows to include them.
    const float a = static_cast<float>(FrameTrunc((0.0f - s.offset_x) / s.scale));
    const float b =
        static_cast<float>(FrameTrunc((static_cast<float>(main.width) - s.offset_x) / s.scale));
    info.lo = std::min(info.lo, a);
    info.hi = std::max(info.hi, b);
    // The range would otherwise grow as long as the belt runs. The end at the current picture
    // stays and the far end is pulled in; bags beyond it are then dropped by updatePools.
    if (info.hi - info.lo > kFrameMaxLandmarkWidth) {
      // Cut the side away from the picture.
      if (info.lo == a) info.hi = info.lo + kFrameMaxLandmarkWidth;
      if (b == info.hi) info.lo = info.hi - kFrameMaxLandmarkWidth;
    }
  }
}

void SubfuncXrayFrame::updatePools(int views) {
  for (int view = 0; view < views; ++view) {
    XrayFrameViewInfo& info = info_[view];
    const int32_t lo = FrameTrunc(info.lo);
    const int32_t hi = FrameTrunc(info.hi);
    const auto outside = [lo, hi](const XrayFrameBag& bag) {
      // A bag stays while it overlaps the range by more than a shared edge; equal coordinates
      // count as outside.
      return !(std::max(bag.x0, lo) < std::min(bag.x1, hi));
    };
    // Runs from the end because RemoveBag moves the last entry into the gap. Going downwards, that
    // entry has already been tested, so none is passed over.
    for (int32_t i = info.pools.full_bag_num - 1; i >= 0; --i) {
      if (outside(info.pools.full_bags[i])) {
        RemoveBag(info.pools.full_bags, &info.pools.full_bag_num, i);
      }
    }
    for (int32_t i = info.pools.half_bag_num - 1; i >= 0; --i) {
      if (outside(info.pools.half_bags[i])) {
        RemoveBag(info.pools.half_bags, &info.pools.half_bag_num, i);
      }
    }
  }
}

// Undoes the belt movement: with scale 1 and an offset of 12, picture column 100 is belt column
// 88. When the offset grows to 15, ImageRect places the same bag at column 103.
XrayFrameBag SubfuncXrayFrame::BeltBag(const qvpipe_rect_s16_t& rect, int32_t id,
                                       int32_t force) const {
  const XrayFrameScaling& s = scaling_;
  const auto belt_x = [&s](int16_t x) {
    return FrameTrunc((static_cast<float>(x) - s.offset_x) / s.scale);
  };
  const auto belt_y = [&s](int16_t y) {
    return FrameTrunc((static_cast<float>(y) - s.offset_y) / s.scale);
  };
  return {belt_x(rect.left), belt_y(rect.top), belt_x(rect.right), belt_y(rect.bottom), id, force};
}

// Inverse of BeltBag up to truncation: with an offset of 0.5, column 10 becomes 9 on the belt and
// comes back as 9. Clamping is needed because a pooled bag may lie far outside the picture.
qvpipe_rect_s16_t SubfuncXrayFrame::ImageRect(const XrayFrameBag& bag) const {
  const XrayFrameScaling& s = scaling_;
  const auto image_x = [&s](int32_t x) {
    return FrameClamp16(FrameTrunc(static_cast<float>(x) * s.scale + s.offset_x));
  };
  const auto image_y = [&s](int32_t y) {
    return FrameClamp16(FrameTrunc(static_cast<float>(y) * s.scale + s.offset_y));
  };
  return {image_x(bag.x0), image_y(bag.y0), image_x(bag.x1), image_y(bag.y1)};
}

int SubfuncXrayFrame::setBagID(std::vector<XrayFrameCut> cuts[kFrameViewCount], int views) {
  std::vector<XrayFrameCut>& main = cuts[0];
  const int32_t count = static_cast<int32_t>(main.size());
  OCR_FUNC_LOGD("[XRAY Frame Scale] :: setBagID 1 %d\n", count);
  const bool two = views == kFrameViewCount;
  // Cuts of the two views are paired by index, so unequal counts cannot be matched. The function
  // returns here before an id or a pool is changed.
  if (two && cuts[1].size() != main.size()) {
    OCR_FUNC_LOGE("cutbag num error! main view num %d != side view num %d!\n", count,
                  static_cast<int>(cuts[1].size()));
    return -1;
  }
  XrayFramePools& pools0 = info_[0].pools;
  XrayFramePools& pools1 = info_[1].pools;
  for (int32_t i = 0; i < count; ++i) {
    XrayFrameCut& object = main[static_cast<size_t>(i)];
    OCR_FUNC_LOGD("[XRAY Frame Scale] :: setBagID 2  %d\n", i);
    OCR_FUNC_LOGD("[setBagID] :: %d this->info[0].pools.half_bag_num %d\n", i, pools0.half_bag_num);
    const XrayFrameBag belt = BeltBag(object.rect, 0, object.force);
    int32_t match = -1;
    // Only the main view is compared, and the first half bag that matches wins. The side view
    // takes its entry from the same index.
    for (int32_t j = 0; j < pools0.half_bag_num; ++j) {
      const XrayFrameBag& half = pools0.half_bags[j];
      OCR_FUNC_LOGD("[setBagID] :: checkInBagRange [%d,%d vs %d,%d] [%d,%d vs %d,%d]\n", belt.x0,
                    belt.x1, half.x0, half.x1, belt.y0, belt.y1, half.y0, half.y1);
      if (FrameBagsMatch(belt, half)) {
        match = j;
        break;
      }
    }
    if (match >= 0) {
      XrayFrameBag& half = pools0.half_bags[match];
      object.id = half.id;
      // The entry moves to the new position and keeps its id, so the next picture is compared with
      // where the bag was last seen.
      half = {belt.x0, belt.y0, belt.x1, belt.y1, half.id, object.force};
      // The side pool may hold fewer entries than the main one after a
      // picture with unequal views.
      const bool side_entry = two && match < pools1.half_bag_num;
      if (side_entry) {
        XrayFrameCut& side = cuts[1][static_cast<size_t>(i)];
        XrayFrameBag& side_half = pools1.half_bags[match];
        side.id = side_half.id;
        side_half = BeltBag(side.rect, side_half.id, object.force);
      }
      // A finished bag leaves the half pool, and setCurrentBags later puts it in the full one.
      // Both views remove the same index, so their entries stay paired after the last one fills
      // the gap.
      if (object.type == kFrameTypeComplete) {
        RemoveBag(pools0.half_bags, &pools0.half_bag_num, match);
        if (side_entry) RemoveBag(pools1.half_bags, &pools1.half_bag_num, match);
      }
      continue;
    }
    // No half bag matched, so this is a new bag, and both views share the new number.
    ++bag_id_count_;
    OCR_FUNC_LOGD("[XRAY Frame Scale] :: ifmatch setBagID 2 this->bag_id_count %d\n",
                  bag_id_count_);
    object.id = bag_id_count_;
    if (two) cuts[1][static_cast<size_t>(i)].id = bag_id_count_;
    // A bag that is complete at first sight skips the half pool and goes straight to the full one
    // in setCurrentBags.
    if (object.type != kFrameTypePartial) continue;
    for (int view = 0; view < views; ++view) {
      OCR_FUNC_LOGD("[XRAY Frame Scale] :: ifmatch setBagID  view  %d %d\n", view, bag_id_count_);
      const XrayFrameCut& source = view == 0 ? object : cuts[1][static_cast<size_t>(i)];
      XrayFramePools& pools = info_[view].pools;
      AddBag(pools.half_bags, &pools.half_bag_num, kFrameHalfPoolSize,
             BeltBag(source.rect, bag_id_count_, object.force));
    }
  }
  return 0;
}

// Widens a bag toward the neighbour it was cut from, so that the two boxes meet in the picture.
// The neighbour is the pooled bag with the preceding id and a force type of 1. If its left edge
// lies within the tolerance of this bag's right edge, the right edge moves out by the margin; the
// mirrored case moves the left edge. The height then covers both, and the search ends at the first
// neighbour that touches.
void SubfuncXrayFrame::Stitch(int view, int32_t id, int32_t tolerance,
                              qvpipe_rect_s16_t* rect) const {
  const XrayFramePools& pools = info_[view].pools;
  for (int32_t k = 0; k < pools.full_bag_num; ++k) {
    const XrayFrameBag& other = pools.full_bags[k];
    if (other.id != id - 1 || other.force_type != 1) continue;
    const qvpipe_rect_s16_t o = ImageRect(other);
    if (std::abs(o.left - rect->right) <= tolerance) {
      rect->right = FrameClamp16(rect->right + kFrameStitchMargin);
    } else if (std::abs(o.right - rect->left) <= tolerance) {
      rect->left = FrameClamp16(rect->left - kFrameStitchMargin);
    } else {
      continue;
    }
    rect->top = std::min(rect->top, o.top);
    rect->bottom = std::max(rect->bottom, o.bottom);
    return;
  }
}

bool SubfuncXrayFrame::AppendObject(qvpipe_output_od_t* out, int view,
                                    const qvpipe_rect_s16_t& rect, int32_t type, int32_t id,
                                    int32_t force) {
  if (out->num >= kFrameMaxObjects) {
    // The record has room for no more.
    OCR_FUNC_LOGW("SubfuncXrayFrame :: view %d more than %d bags, bag %d dropped\n", view,
                  kFrameMaxObjects, id);
    return false;
  }
  // Takes the next slot without clearing it, so the fields below are set each time; the slot keeps
  // its own attribute block.
  qvpipe_od_object_t& object = out->objects[out->num++];
  object.rect = rect;
  object.confidence = 1.0f;
  object.coarse_type = kFrameCoarseType;
  object.sub_type = type;
  object.detect_id = id;
  object.dup_mark = 0;
  int32_t* words = StateWords(&object);
  // Plain assignment wipes the state of the slot's earlier use. Bookkeeping sets the lowest bit
  // afterwards, so a reported object ends with 1, or with 3 if its cut was forced.
  if (words != nullptr) words[kFrameObjStateWord] = force == 1 ? 2 : 0;
  return true;
}

// Must run before setCurrentBags. At this point the full pool holds only bags from earlier
// pictures, so a bag completed in this one is not reported a second time as cached.
void SubfuncXrayFrame::selectPoolBags(const qvvis_pic_v2_t& main,
                                      qvpipe_output_od_t* outs[kFrameViewCount], int views) {
  for (int view = 0; view < views; ++view) {
    if (outs[view] == nullptr) continue;
    const XrayFrameScaling& s = scaling_;
    // The first and last picture columns in belt coordinates. Cached bags that do not overlap this
    // span stay in the pool but are not reported.
    const int32_t a = FrameTrunc((0.0f - s.offset_x) / s.scale);
    const int32_t b = FrameTrunc((static_cast<float>(main.width - 1) - s.offset_x) / s.scale);
    const XrayFramePools& pools = info_[view].pools;
    for (int32_t i = 0; i < pools.full_bag_num; ++i) {
      const XrayFrameBag& bag = pools.full_bags[i];
      if (!(std::max(bag.y0, 0) < std::min(bag.y1, main.height - 1))) continue;
      if (!(std::max(bag.x0, a) < std::min(bag.x1, b))) continue;
      qvpipe_rect_s16_t rect = ImageRect(bag);
      Stitch(view, bag.id, kFramePoolTolerance, &rect);
      AppendObject(outs[view], view, rect, kFrameTypeCached, bag.id, bag.force_type);
    }
  }
}

void SubfuncXrayFrame::setCurrentBags(const std::vector<XrayFrameCut> cuts[kFrameViewCount],
                                      qvpipe_output_od_t* outs[kFrameViewCount], int views) {
  for (int view = 0; view < views; ++view) {
    XrayFramePools& pools = info_[view].pools;
    for (const XrayFrameCut& cut : cuts[view]) {
      if (cut.type != kFrameTypeComplete) continue;
      // A view without an output record still fills its pool, so tracking does not depend on who
      // reads the result.
      if (outs[view] != nullptr) {
        qvpipe_rect_s16_t rect = cut.rect;
        Stitch(view, cut.id, kFrameCurrentTolerance, &rect);
        AppendObject(outs[view], view, rect, kFrameTypeComplete, cut.id, cut.force);
      }
      // The cut's own rectangle is stored, not the stitched one, so margins do not add up over
      // later pictures. Adding it inside the loop lets the next cut of the same picture be
      // stitched to this one.
      AddBag(pools.full_bags, &pools.full_bag_num, kFrameFullPoolSize,
             BeltBag(cut.rect, cut.id, cut.force));
      OCR_FUNC_LOGD("this->info[view].pools.full_bags[p_i].force_type %d\n", cut.force);
    }
  }
}

int32_t SubfuncXrayFrame::FindFirstSeen(int32_t id) const {
  // Without this test an id of -1 would match a free slot.
  if (id == -1) return -1;
  for (int32_t i = 0; i < kFrameFirstSeenSize; ++i) {
    if (first_seen_[i].id == id) return i;
  }
  return -1;
}

// Must run after the pools and outputs are filled, since it looks up bags in the main view's pools
// and writes into the reported objects.
void SubfuncXrayFrame::Bookkeeping(const XrayFrameTrack tracks[kFrameViewCount], int views,
                                   int32_t scan_flag, const qvvis_pic_v2_t& main,
                                   qvpipe_output_od_t* outs[kFrameViewCount]) {
  bool scan_recent = false;
  if (scan_flag > 0) {
    last_scan_frameid_ = frame_count_;
    scan_recent = true;
  } else {
    // A scan counts as recent for a fixed number of pictures after the last one that had the flag.
    // The picture counter goes up only after this comparison.
    scan_recent = frame_count_ - last_scan_frameid_ < kFrameScanPictures;
  }
  ++frame_count_;
  OCR_FUNC_LOGD(
      "last_scan_frameid %d,check bag rotate_flag %d[ track_unusual %d, track_offset %d] \n",
      last_scan_frameid_, rotate_flag_, tracks[0].unusual, FrameTrunc(tracks[0].offset));

  // Distance travelled in the current direction, with its sign. A reversal first resets it to 0
  // and drops that picture's step: from 30, a step of -4 gives 0 and the next -4 gives -4. A step
  // of 0 changes nothing.
  if (tracks[0].unusual != 0) {
    movement_ = 0;
    direction_ = 0;
  } else {
    const float d = tracks[0].offset;
    if (d > 0) {
      direction_ = 1;
      movement_ = movement_ < 0 ? 0 : FrameTrunc(static_cast<float>(movement_) + d);
    } else if (d < 0) {
      direction_ = -1;
      movement_ = movement_ < 1 ? FrameTrunc(static_cast<float>(movement_) + d) : 0;
    }
  }

  // Slots of bags that left both pools are freed first, so that the bags added below can use them.
  for (XrayFirstSeen& entry : first_seen_) {
    if (entry.id != -1 && !PoolHolds(info_[0].pools, entry.id)) entry = {-1, 0, 0};
  }
  if (outs[0] != nullptr) {
    for (int32_t i = 0; i < outs[0]->num; ++i) {
      const int32_t id = outs[0]->objects[i].detect_id;
      if (FindFirstSeen(id) >= 0) continue;
      for (XrayFirstSeen& entry : first_seen_) {
        // If no slot is free the bag goes unrecorded, and the loop below leaves it with the stamp
        // of the current picture.
        if (entry.id != -1) continue;
        entry = {id, main.timestamp_low, main.timestamp_hight};
        break;
      }
    }
  }

  for (int view = 0; view < views; ++view) {
    if (outs[view] == nullptr) continue;
    for (int32_t i = 0; i < outs[view]->num; ++i) {
      qvpipe_od_object_t& object = outs[view]->objects[i];
      int32_t* words = StateWords(&object);
      if (words == nullptr) continue;
      // The current time is the default and is replaced below by the time the id was first
      // reported, so a bag keeps one stamp for as long as it is tracked.
      words[kFrameStampLowWord] = static_cast<int32_t>(main.timestamp_low);
      words[kFrameStampHighWord] = static_cast<int32_t>(main.timestamp_hight);
      words[kFrameObjStateWord] |= 1;
      const int32_t found = FindFirstSeen(object.detect_id);
      if (found < 0) continue;
      words[kFrameStampLowWord] = static_cast<int32_t>(first_seen_[found].stamp_low);
      words[kFrameStampHighWord] = static_cast<int32_t>(first_seen_[found].stamp_high);
      if (object.sub_type != kFrameTypeComplete) continue;
      FramePrint("xray_debug full [%d,%d,%d,%d] [%d,%d,%d]", object.rect.left, object.rect.top,
                 object.rect.right, object.rect.bottom, rotate_flag_, movement_,
                 scan_recent ? 1 : 0);
      // The belt must have run far enough in the direction that goes with the rotate flag:
      // positive movement for 0, negative for 1. The outcome only affects the printed line.
      if (scan_recent && ((rotate_flag_ == 0 && movement_ > kFrameScanMovement) ||
                          (rotate_flag_ == 1 && movement_ < -kFrameScanMovement))) {
        FramePrint("  SCAN");
      }
      FramePrint(" obj_state %d\n", words[kFrameObjStateWord]);
      std::fflush(stdout);
    }
  }
}

int SubfuncXrayFrame::Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
                          std::vector<qvpipe::OperatorDataMap>& outputs) {
  const int views = static_cast<int>(inputs.size());
  OCR_FUNC_LOGD(
      "################################ SubfuncXrayFrame Process "
      "%d################################\n",
      views);
  if (views < 1 || views > kFrameViewCount) {
    OCR_FUNC_LOGE("view_num [%d] not support.\n", views);
    return kFrameStreamError;
  }
  // No movement and scale 1 stand in for a view whose record lacks these attributes.
  XrayFrameTrack tracks[kFrameViewCount] = {{0, 0.0f, 0.0f, 1.0f}, {0, 0.0f, 0.0f, 1.0f}};
  int32_t scale_unusual = 0;
  int32_t scan_flag = 0;
  const qvvis_pic_v2_t* main = nullptr;
  std::vector<XrayFrameCut> cuts[kFrameViewCount];
  for (int view = 0; view < views; ++view) {
    for (const auto& entry : inputs[static_cast<size_t>(view)]) {
      bool has_dot = false;
      const std::string suffix = StreamKind(entry.first, &has_dot);
      if (!has_dot) {
        OCR_FUNC_LOGW("input_type_name [%s] format wrong.\n", entry.first.c_str());
        continue;
      }
      if (suffix == "oc_out") {
        ReadFrameAttributes(static_cast<const qvpipe_output_oc_t*>(entry.second.get()), view,
                            &tracks[view], &scale_unusual, &scan_flag);
      } else if (suffix == "frame") {
        const auto* picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
        // The main picture is chosen by camera id and not by the view it came with. It supplies
        // the width, the height and the time stamps.
        if (picture != nullptr && picture->camera_id == 0) main = picture;
      } else if (suffix == "od_out") {
        const auto* record = static_cast<const qvpipe_output_od_t*>(entry.second.get());
        // Detection records of another service type are passed over without an error.
        if (record == nullptr || record->service_type != kFrameServiceType) continue;
        OCR_FUNC_LOGD(
            "################################ SubfuncXrayCutbag result show "
            "################################\n");
        for (int32_t i = 0; record->objects != nullptr && i < record->num; ++i) {
          const qvpipe_od_object_t& o = record->objects[i];
          OCR_FUNC_LOGD("SubfuncXrayCutbag result :: bag %d  type %d, %d,%.2f,[%d,%d,%d,%d]\n", i,
                        o.sub_type, o.detect_id, static_cast<double>(o.confidence), o.rect.left,
                        o.rect.top, o.rect.right, o.rect.bottom);
          cuts[view].push_back({o.rect, o.sub_type, o.force_cut, o.detect_id});
        }
      } else {
        OCR_FUNC_LOGE("input_type_name not supported\n");
        return kFrameStreamError;
      }
    }
  }
  qvpipe_output_od_t* outs[kFrameViewCount] = {};
  for (size_t view = 0; view < outputs.size(); ++view) {
    for (auto& entry : outputs[view]) {
      bool has_dot = false;
      const std::string suffix = StreamKind(entry.first, &has_dot);
      if (suffix != "od_out") {
        OCR_FUNC_LOGE("output_type_name [%s] not supported\n", entry.first.c_str());
        return kFrameStreamError;
      }
      auto* record = static_cast<qvpipe_output_od_t*>(entry.second.get());
      if (record == nullptr || record->objects == nullptr) continue;
      // Every usable output is emptied before processing, including one for a view that has no
      // input; such a view gets no entry in outs.
      record->num = 0;
      if (view < static_cast<size_t>(views)) outs[view] = record;
    }
  }
  // Checked before the tracking state is touched, so a call without a main picture leaves offset,
  // pools and ids as they were.
  if (main == nullptr) {
    OCR_FUNC_LOGE("SubfuncXrayFrame :: no main view picture\n");
    return kFrameStreamError;
  }

  OCR_FUNC_LOGD("[XRAY Frame Scale] :: scale_det_info.track_unusual = %d\n", scale_unusual);
  // From here the order is fixed: the offset first, because each later step converts coordinates
  // with it, and the pruning before the matching, so that ids are not taken from bags that left
  // the range.
  updateScalingInfo(tracks, views, *main);
  OCR_FUNC_LOGD("[XRAY Frame Scale] :: updatePools\n");
  updatePools(views);
  OCR_FUNC_LOGD("[XRAY Frame Scale] :: setBagID\n");
  setBagID(cuts, views);
  OCR_FUNC_LOGD("[XRAY Frame Scale] :: selectPoolBags\n");
  selectPoolBags(*main, outs, views);
  setCurrentBags(cuts, outs, views);
  // The pools were already updated, so tracking goes on while this picture reports nothing.
  // Emptying the outputs before Bookkeeping also keeps unreported bags out of the first-seen
  // table.
  if (scale_unusual == 1) {
    for (qvpipe_output_od_t* out : outs) {
      if (out != nullptr) out->num = 0;
    }
  }
  Bookkeeping(tracks, views, scan_flag, *main, outs);

  for (int view = 0; view < views; ++view) {
    if (outs[view] == nullptr) continue;
    for (int32_t i = 0; i < outs[view]->num; ++i) {
      qvpipe_od_object_t& o = outs[view]->objects[i];
      const int32_t* words = StateWords(&o);
      OCR_FUNC_LOGD("SubfuncXrayFrame result :: view %d,%d,%d,%d,%d,%.2f,%d,%d,%d,%d,%d,%d,%d\n",
                    view, i, o.sub_type, o.detect_id, o.coarse_type,
                    static_cast<double>(o.confidence), o.rect.left, o.rect.top, o.rect.right,
                    o.rect.bottom, words != nullptr ? words[kFrameStampLowWord] : 0,
                    words != nullptr ? words[kFrameStampHighWord] : 0,
                    words != nullptr ? words[kFrameObjStateWord] : 0);
    }
  }
  for (int view = 0; view < views; ++view) {
    const XrayFramePools& pools = info_[view].pools;
    for (int32_t i = 0; i < pools.full_bag_num; ++i) {
      const XrayFrameBag& bag = pools.full_bags[i];
      OCR_FUNC_LOGD("[setCurrentBags] :: view %d full_bag %d - id %d,type %d, rect [%d,%d]\n", view,
                    i, bag.id, bag.force_type, bag.x0, bag.x1);
    }
    for (int32_t i = 0; i < pools.half_bag_num; ++i) {
      const XrayFrameBag& bag = pools.half_bags[i];
      OCR_FUNC_LOGD("[setCurrentBags] :: view %d half_bag %d - id %d,type %d, rect [%d,%d]\n", view,
                    i, bag.id, bag.force_type, bag.x0, bag.x1);
    }
  }
  return 0;
}

void SubfuncXrayFrame::xrayFrameUpdateVideo(const qvivs_video_info_tag& video) {
  OCR_FUNC_LOGI("SubfuncXrayFrame::xrayFrameUpdateVideo = start\n");
  // Only camera 0, the one that also supplies the main picture, sets the flag used in the scan
  // test.
  if (video.camera_id == 0) rotate_flag_ = video.rotate_flags;
  OCR_FUNC_LOGI("SubfuncXrayFrame::xrayFrameUpdateVideo = end\n");
}

// Other commands and a null parameter are ignored, and the result is 0 either way.
int SubfuncXrayFrame::Control(int cmd, void* param) {
  OCR_FUNC_LOGI("SubfuncXrayFrame::Control = start\n");
  if (cmd == QVIVS_CMD_VIDEO_INFO && param != nullptr) {
    xrayFrameUpdateVideo(*static_cast<const qvivs_video_info_tag*>(param));
  }
  OCR_FUNC_LOGI("SubfuncXrayFrame::Control = end\n");
  return 0;
}

}  // namespace subfunc_xray
