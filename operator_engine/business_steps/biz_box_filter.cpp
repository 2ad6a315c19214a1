/*
 * Thins out detector boxes in two stages. After a batch, PostProcess hands one entry's detections
 * at a time to FilterDetections, which sorts them by row band, drops those outside the size
 * bounds, fills in missing corner points and then suppresses overlapping boxes. At the end of the
 * call, PostProcessWithQvpipe judges the finished output records by class, aspect and type pair
 * and closes the gaps in place. ReadParams sets the thresholds of both stages and must run before
 * them. The working lists are members that both stages overwrite, so one step object must not run
 * on two threads at once.
 */
#include "business_steps/biz_box_filter.h"

#include <cmath>
#include <cstring>

#include "algorithms/alg_params.h"
#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_sort.h"
#include "engine/ox_log.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizBOXFILTER);

namespace {

// Null stands for an absent key as well as for params that are no object, so a JSON null
// configuration leaves the defaults in force.
const rapidjson::Value* BoxFilterMember(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return nullptr;
  const auto found = params.FindMember(key);
  return found == params.MemberEnd() ? nullptr : &found->value;
}

// Appends the integer elements of `array`; false (nothing appended) when one
// is no 32-bit integer.
bool AppendIntArray(const rapidjson::Value& array, std::vector<int32_t>* out) {
  // The elements are checked in a pass of their own, so a bad one at the end cannot leave half the
  // array in the list.
  for (const auto& element : array.GetArray()) {
    if (!element.IsInt()) return false;
  }
  for (const auto& element : array.GetArray()) out->push_back(element.GetInt());
  return true;
}

// "key": an integer into `single` or an array into `list`; false on any
// other form.
bool ReadIntOrList(const rapidjson::Value& params, const char* key, int32_t* single,
                   std::vector<int32_t>* list) {
  // An absent key succeeds and leaves both targets alone. An array leaves `single` at its earlier
  // value, which lets the caller tell the two forms apart later.
  const rapidjson::Value* member = BoxFilterMember(params, key);
  if (member == nullptr) return true;
  if (member->IsInt()) {
    *single = member->GetInt();
    return true;
  }
  if (member->IsArray() && AppendIntArray(*member, list)) return true;
  OX_LOGE("Invalid %s format!\n", key);
  return false;
}

// A ratio is kept as read, but one outside [0, 1] is reported.
void ReadRatio(const rapidjson::Value& object, const char* key, float* value) {
  if (ReadParamFloat(object, key, value, ParamLog::kQuiet) && (*value > 1.0f || *value < 0.0f)) {
    OX_LOGE("Invalid %s value!\n", key);
  }
}

// One of the two size-filter objects: upper and lower bound, upper and
// lower ratio.
bool ReadBoundsObject(const rapidjson::Value& params, const char* key, const char* const names[4],
                      int32_t* upper, int32_t* lower, float* ratio_upper, float* ratio_lower) {
  // `names` must list the keys as upper, lower, ratio upper, ratio lower, since the four outputs
  // are matched to them by position.
  const rapidjson::Value* object = BoxFilterMember(params, key);
  if (object == nullptr) return true;
  if (!object->IsObject()) {
    OX_LOGE("Invalid %s format!\n", key);
    return false;
  }
  // The results of these reads are not looked at: only an object of the wrong form fails the step,
  // not a bad bound inside it.
  ReadParamInt(*object, names[0], upper, ParamLog::kQuiet);
  ReadParamInt(*object, names[1], lower, ParamLog::kQuiet);
  ReadRatio(*object, names[2], ratio_upper);
  ReadRatio(*object, names[3], ratio_lower);
  return true;
}

// A top-level int whose wrong form fails the reading.
bool ReadStrictInt(const rapidjson::Value& params, const char* key, int32_t* value) {
  if (BoxFilterMember(params, key) == nullptr) return true;
  return ReadParamInt(params, key, value, ParamLog::kQuiet);
}

// The edges are widened to 64 bits so that the differences and area products built from them are
// computed in 64 bits too.
int64_t Left(const item_od_obj_t& o) { return o.rect.ul.x; }
int64_t Top(const item_od_obj_t& o) { return o.rect.ul.y; }
int64_t Right(const item_od_obj_t& o) { return o.rect.lr.x; }
int64_t Bottom(const item_od_obj_t& o) { return o.rect.lr.y; }

// The integer part of a float, saturated to int64 (NaN gives 0).
int64_t IntegerPart(float value) {
  // Only NaN differs from itself. The limits lie just inside the int64 range of about 9.22e18,
  // because casting a float beyond that range is undefined.
  if (!(value == value)) return 0;
  if (value >= 9.2e18f) return INT64_MAX;
  if (value <= -9.2e18f) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// Applies height, height ratio, area and area ratio in turn, with inclusive bounds. The absolute
// bounds see whole numbers, the ratios floats. A box of 100 x 54 in a picture of 1920 x 1080 has
// height 54, height ratio 0.05, area 5400 and area ratio of about 0.0026.
bool PassesSize(const BizBOXFILTER& step, const item_od_obj_t& o, uint32_t width, uint32_t height) {
  const float h = static_cast<float>(Bottom(o) - Top(o));
  const int64_t h_int = IntegerPart(h);
  if (h_int < step.boxH_lower || h_int > step.boxH_upper) return false;
  // The ratio is this box's own; a picture without height has none to test.
  if (height != 0) {
    const float ratio = h / static_cast<float>(height);
    if (!(ratio >= step.boxH_ratio_lower && ratio <= step.boxH_ratio_upper)) return false;
  }
  const float area = static_cast<float>(Right(o) - Left(o)) * h;
  const int64_t area_int = IntegerPart(area);
  if (area_int < step.boxArea_lower || area_int > step.boxArea_upper) return false;
  // One factor is widened before the multiplication, so the product of two 32-bit sizes cannot
  // wrap.
  const uint64_t picture = static_cast<uint64_t>(height) * width;
  // An empty picture leaves no defined ratio: the box goes.
  if (picture == 0) return false;
  const float area_ratio = area / static_cast<float>(picture);
  return area_ratio >= step.boxArea_ratio_lower && area_ratio <= step.boxArea_ratio_upper;
}

int64_t BoxArea(const item_od_obj_t& o) { return (Right(o) - Left(o)) * (Bottom(o) - Top(o)); }

}  // namespace

// Tops 100 and 110 order by top whatever the lefts are; tops 100 and 130 order by left. With tops
// 0, 10 and 20 the first precedes the second and the second the third, yet the third precedes the
// first if it lies further left. Such a cycle breaks what std::sort demands of its comparison.
bool BizRowBandLess::operator()(const item_od_obj_t& a, const item_od_obj_t& b) const {
  const int32_t dy = static_cast<int32_t>(a.rect.ul.y) - static_cast<int32_t>(b.rect.ul.y);
  if (dy <= 16 && dy >= -16) return a.rect.ul.y < b.rect.ul.y;
  return a.rect.ul.x < b.rect.ul.x;
}

// Stops with -1 at the first malformed key; what was read before it stays set. Arrays are appended
// to the member lists, not put in place of their contents.
int32_t BizBOXFILTER::ReadParams(const rapidjson::Value& params) {
  if (const rapidjson::Value* aspect = BoxFilterMember(params, "aspect_ratio")) {
    if (!aspect->IsObject()) {
      OX_LOGE("Invalid aspect_ratio format!\n");
      return -1;
    }
    ReadParamFloat(*aspect, "lower_limit", &lower_limit, ParamLog::kQuiet);
    ReadParamFloat(*aspect, "upper_limit", &upper_limit, ParamLog::kQuiet);
  }
  if (const rapidjson::Value* classes = BoxFilterMember(params, "filter_cls_lists")) {
    if (!classes->IsArray() || !AppendIntArray(*classes, &filter_cls_lists)) {
      OX_LOGE("Invalid filter_cls_lists format!\n");
      return -1;
    }
  }
  if (!ReadIntOrList(params, "coarse_type", &coarse_type, &coarse_type_list)) return -1;
  if (!ReadIntOrList(params, "sub_type", &sub_type, &sub_type_list)) return -1;
  static const char* const kHeightKeys[4] = {"boxH_upper", "boxH_lower", "boxH_ratio_upper",
                                             "boxH_ratio_lower"};
  if (!ReadBoundsObject(params, "boxH_filter", kHeightKeys, &boxH_upper, &boxH_lower,
                        &boxH_ratio_upper, &boxH_ratio_lower)) {
    return -1;
  }
  static const char* const kAreaKeys[4] = {"boxArea_upper", "boxArea_lower", "boxArea_ratio_upper",
                                           "boxArea_ratio_lower"};
  if (!ReadBoundsObject(params, "boxArea_filter", kAreaKeys, &boxArea_upper, &boxArea_lower,
                        &boxArea_ratio_upper, &boxArea_ratio_lower)) {
    return -1;
  }
  if (!ReadStrictInt(params, "boxNmsIou_thr", &boxNmsIou_thr)) return -1;
  if (!ReadStrictInt(params, "boxContain_thr", &boxContain_thr)) return -1;
  return 0;
}

// The sort comes before the suppression because the outcome there depends on the order: each pair
// is visited once, and a tie in confidence goes to the earlier box. The survivors return to `objs`
// in sorted order.
void BizBOXFILTER::FilterDetections(std::vector<item_od_obj_t>& objs, uint32_t width,
                                    uint32_t height) {
  // The swap avoids copying the detections. It leaves the previous entry's boxes in `objs`, hence
  // the clear that follows.
  sorted_.swap(objs);
  objs.clear();
  BizMergeSort(sorted_, scratch_, BizRowBandLess());

  kept_.clear();
  for (const item_od_obj_t& o : sorted_) {
    if (!PassesSize(*this, o, width, height)) continue;
    kept_.push_back(o);
    item_od_obj_t& k = kept_.back();
    // A box without points gets its rectangle's corners, running from top left over top right and
    // bottom right to bottom left. A box that brings its own points keeps them.
    if (k.point_num == 0) {
      k.point_num = 4;
      k.points[0] = PackOdPoint(k.rect.ul.x, k.rect.ul.y);
      k.points[1] = PackOdPoint(k.rect.lr.x, k.rect.ul.y);
      k.points[2] = PackOdPoint(k.rect.lr.x, k.rect.lr.y);
      k.points[3] = PackOdPoint(k.rect.ul.x, k.rect.lr.y);
    }
  }

  const size_t n = kept_.size();
  suppressed_.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // A box already suppressed takes no further part, but those it removed earlier stay removed.
    if (suppressed_[i] != 0) continue;
    const item_od_obj_t& a = kept_[i];
    const int64_t area_a = BoxArea(a);
    for (size_t j = i + 1; j < n; ++j) {
      if (suppressed_[j] != 0) continue;
      const item_od_obj_t& b = kept_[j];
      const int64_t area_b = BoxArea(b);
      const int64_t ix0 = Left(a) > Left(b) ? Left(a) : Left(b);
      const int64_t ix1 = Right(a) < Right(b) ? Right(a) : Right(b);
      const int64_t iy0 = Top(a) > Top(b) ? Top(a) : Top(b);
      const int64_t iy1 = Bottom(a) < Bottom(b) ? Bottom(a) : Bottom(b);
      bool by_confidence = false;
      // The comparison is strict, so boxes that merely share an edge do not overlap. Passing it
      // also means that both boxes have positive width and height, so the union below is positive.
      if (ix0 < ix1 && iy0 < iy1) {
        const int64_t inter = (ix1 - ix0) * (iy1 - iy0);
        const int64_t divisor = area_a + area_b - inter;
        // Overlap in whole percent, rounded down. Two boxes of 100 x 100 shifted by 50 pixels
        // share 5000 of a union of 15000, which gives 33. The value cannot exceed 100, so the
        // default threshold of 100 turns this test off.
        const int64_t iou = divisor == 0 ? 0 : (100 * inter) / divisor;
        if (iou > boxNmsIou_thr) {
          by_confidence = true;
        } else if (area_a > area_b) {
          // The smaller box goes when more than boxContain_thr percent of it lies inside the
          // larger. With area 400, threshold 90 and 380 shared pixels the limit is 360, so it is
          // dropped. At the default of 100 the shared part cannot exceed the limit.
          if (inter > area_b * boxContain_thr / 100) suppressed_[j] = 1;
        } else if (inter > area_a * boxContain_thr / 100) {
          // Equal areas land here too, so of two such boxes the earlier one goes.
          suppressed_[i] = 1;
          // Box i is out, so comparing it further could only remove boxes on behalf of one that is
          // gone.
          break;
        }
      } else if (boxNmsIou_thr < 0) {
        // An overlap of 0 still exceeds a negative threshold, so even boxes apart from each other
        // compete by confidence.
        by_confidence = true;
      }
      if (by_confidence) {
        // Only a strictly lower confidence removes the earlier box; on a tie the later one goes.
        if (a.confidence < b.confidence) {
          suppressed_[i] = 1;
          break;
        }
        suppressed_[j] = 1;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (suppressed_[i] == 0) objs.push_back(kept_[i]);
  }
}

int32_t BizBOXFILTER::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.od_result == nullptr || entry.item == nullptr) continue;
    // Only the low 16 bits are used: 65536 becomes 0, which PassesSize treats as an empty picture,
    // dropping the entry's boxes.
    const uint32_t width =
        static_cast<uint16_t>(static_cast<uint32_t>(entry.item->image.image_info.width));
    const uint32_t height =
        static_cast<uint16_t>(static_cast<uint32_t>(entry.item->image.image_info.height));
    FilterDetections(entry.od_result->objs, width, height);
  }
  return 0;
}

namespace {

// Offset of the word the move carries beside the source reference.
constexpr size_t kMovedWordOffset = 112;
// This checks the object's size only. If the record's fields are rearranged, the offset has to be
// checked by hand.
static_assert(kMovedWordOffset + sizeof(uint32_t) <= sizeof(qvpipe_od_object_t),
              "moved word inside the object");

// Divides the top edge by the left edge: corners (10,20), (110,20), (110,70), (10,70) give 100 /
// 50 = 2. Objects without exactly four points or with no left-edge height give 0, which passes the
// default lower limit of -1 but fails a positive one.
float AspectOf(const qvpipe_od_object_t& object) {
  if (object.point_num != 4 || object.points == nullptr) return 0.0f;
  const qvpipe_point_s16_t* p = object.points;
  if (p[3].y == p[0].y) return 0.0f;
  return static_cast<float>(p[1].x - p[0].x) / static_cast<float>(p[3].y - p[0].y);
}

// Moves `from` into `to`: the filter's fields only, points into to's own
// buffer; the rest of `to` stays.
void MoveObject(const qvpipe_od_object_t& from, qvpipe_od_object_t* to) {
  to->rect = from.rect;
  to->point_num = from.point_num;
  // The points are copied, not the pointer, so two objects do not end up sharing one buffer. The
  // target's buffer must have room for the source's count.
  if (from.point_num > 0 && from.points != nullptr && to->points != nullptr) {
    std::memmove(to->points, from.points,
                 static_cast<size_t>(from.point_num) * sizeof(qvpipe_point_s16_t));
  }
  to->confidence = from.confidence;
  to->coarse_type = from.coarse_type;
  to->sub_type = from.sub_type;
  to->source_info_slot = from.source_info_slot;
  std::memcpy(reinterpret_cast<uint8_t*>(to) + kMovedWordOffset,
              reinterpret_cast<const uint8_t*>(&from) + kMovedWordOffset, sizeof(uint32_t));
}

}  // namespace

int32_t BizBOXFILTER::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // The lists count only when both have the same non-zero length; otherwise the single pair
  // applies, and only if both its values differ from -1.
  const bool pair_lists =
      !coarse_type_list.empty() && coarse_type_list.size() == sub_type_list.size();
  const bool single_pair = coarse_type != -1 && sub_type != -1;
  for (size_t o = 0; o < outputs.size(); ++o) {
    qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(outputs[o], o, "BizBOXFILTER");
    if (record == nullptr || record->objects == nullptr || record->num <= 0) continue;
    const size_t num = static_cast<size_t>(record->num);
    qvpipe_od_object_t* objects = record->objects;
    keep_.assign(num, 0);
    for (size_t j = 0; j < num; ++j) {
      const qvpipe_od_object_t& o = objects[j];
      bool keep = true;
      bool listed = false;
      for (int32_t cls : filter_cls_lists) listed = listed || cls == o.sub_type;
      if (listed) {
        keep = false;
      } else {
        const float r = AspectOf(o);
        keep = lower_limit <= r && r <= upper_limit;
      }
      // Where types are configured, the pair alone decides and replaces the class and aspect
      // result.
      if (pair_lists) {
        keep = false;
        // The lists pair up by index: coarse types 1, 2 with sub types 5, 6 keep (1,5) and (2,6),
        // but not (1,6).
        for (size_t k = 0; k < coarse_type_list.size(); ++k) {
          if (coarse_type_list[k] == o.coarse_type && sub_type_list[k] == o.sub_type) keep = true;
        }
      } else if (single_pair) {
        keep = o.coarse_type == coarse_type && o.sub_type == sub_type;
      }
      keep_[j] = keep ? 1 : 0;
    }
    // Each gap, lowest first, takes the highest kept object not yet moved.
    size_t removed = 0;
    for (size_t j = 0; j < num; ++j) removed += keep_[j] == 0 ? 1 : 0;
    size_t high = num;
    // With keep flags 0 1 0 1 1, object 4 moves to slot 0 and object 3 to slot 2, leaving 4, 1, 3
    // and a count of 3. This saves moves but does not preserve the order of the objects.
    for (size_t p = 0; p < num; ++p) {
      if (keep_[p] != 0) continue;
      while (high > p + 1 && keep_[high - 1] == 0) --high;
      // Nothing kept remains above this gap, so it belongs to the tail that the new count cuts
      // off.
      if (high <= p + 1) continue;
      --high;
      MoveObject(objects[high], &objects[p]);
      // The vacated slot becomes a gap itself, so the search from the top does not pick it again.
      keep_[high] = 0;
      keep_[p] = 1;
    }
    record->num -= static_cast<int32_t>(removed);
  }
  return 0;
}
