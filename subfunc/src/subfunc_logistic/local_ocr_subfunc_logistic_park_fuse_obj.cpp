// The park fusion's intake: detections become fuse objects placed in the
// bay, plate readings become plate records, the attribute classifier gives
// vehicles their door state and the segmentation gives the label map.
#include <algorithm>
#include <cstring>

#include "subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_log.h"
#include "subfunc_logistic/ocr_subfunc_logistic_park_fuse.h"

namespace logistic_park_fuse {

namespace {

// Fills the per-bay frame records that the later fusion steps read. Detections go first:
// ParkFuseODProcess turns a box into a fuse object, ParkFuseObjSite finds its bay, and only
// objects inside a bay are appended to frames_. Plate and attribute results are then joined to
// those stored objects by detect_id, so for country code 1 plates, and for door states, detections
// must already be in place. Plates under other country codes locate their own bay from their own
// box. The segmentation step does not depend on the others and only hands its label map to the
// bays.
constexpr const char* kParkObjFile =
    "subfunc/src/subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_obj";
// Compared with struct_type of the result object itself, while kParkDetectionSource is compared
// with the struct type of the record that source_info points to.
constexpr int32_t kParkPlateObjectType = 7;
constexpr int32_t kParkDetectionSource = 6;
constexpr int32_t kParkPlateTextLabel = 11;
constexpr int32_t kParkPlateTypeLabel = 12;
constexpr int32_t kParkPlateColorLabel = 14;
constexpr int32_t kParkPlateCodeLabel = 21;
constexpr int32_t kParkCoarseLabel = 1;
constexpr int32_t kParkSubTypeLabel = 2;
// Plates without a matching detection get ids counted up from here; the id serves only the site
// search and its logs and is not copied to the plate record.
constexpr int32_t kParkFirstSyntheticId = 100;
// Used twice for the bay's bottom edge: as the distance at which the edge starts to move, and as
// the gap left below the point once it has moved.
constexpr int32_t kParkBottomMargin = 10;

qvivs_image_rect_t ParkObjRect(const qvpipe_rect_s16_t& r) {
  qvivs_image_rect_t rect;
  rect.ul.x = r.left;
  rect.ul.y = r.top;
  rect.lr.x = r.right;
  rect.lr.y = r.bottom;
  return rect;
}

// The label of an attribute record (the fourth word for the kinds read
// here), and its kind.
int32_t ParkAttrWord(const void* attr, int word) { return static_cast<const int32_t*>(attr)[word]; }

}  // namespace

// Appends to frames_ and never resets it, so a second call within one frame adds objects to those
// already stored. An object that lies in no bay is dropped without an error.
int SubfuncLogisticParkFuse::ParkFuseODProcess(const qvpipe_output_od_t* ptr_od_in) {
  PARK_FUSE_CHECK(NULL != ptr_od_in, kParkObjFile);
  PARK_FUSE_LOGD("[%p] [%s]od service_type %d\n", self_, __func__, ptr_od_in->service_type);
  PARK_FUSE_LOGD("[%p] [%s]ptr_od_in->num %d\n", self_, __func__, ptr_od_in->num);
  // A null array or a negative count is treated as an empty detection list, so the loop is skipped
  // and the call still succeeds.
  const int32_t count = ptr_od_in->objects == nullptr ? 0 : std::max(ptr_od_in->num, 0);
  const LogisticFrameSize size = {frame_width_, frame_height_};
  for (int32_t index = 0; index < count; ++index) {
    const qvpipe_od_object_t& od = ptr_od_in->objects[index];
    const qvivs_image_rect_t rect = ParkObjRect(od.rect);
    PARK_FUSE_LOGD("[%p] [%s]OD index %d detect_id %d rect [%d %d %d %d] corase %d sub_type %d\n\n",
                   self_, __func__, index, od.detect_id, rect.ul.x, rect.ul.y, rect.lr.x, rect.lr.y,
                   od.coarse_type, od.sub_type);
    // Other coarse types never reach frames_, so a plate or attribute result that refers to them
    // finds no match later.
    if (od.coarse_type != 1 && od.coarse_type != 2 && od.coarse_type != 13) continue;
    if (IsRectValid(&rect, &size) != 1) {
      PARK_FUSE_LOGD("[%p] [%s]rect not valid\n\n", self_, __func__);
      continue;
    }
    FuseObject obj;
    // Fields not set below, such as door_state, start at zero and stay so unless ParkFuseOCProcess
    // finds the object.
    std::memset(&obj, 0, sizeof(obj));
    obj.valid = 1;
    obj.type = od.coarse_type;
    obj.sub_type = od.sub_type;
    obj.confidence = od.confidence;
    obj.rect = rect;
    obj.detect_id = od.detect_id;
    obj.rule_index = -1;
    const int ret = ParkFuseObjSite(&obj);
    PARK_FUSE_CHECK(0 == ret, kParkObjFile);
    // The bay index is used as an array index right after this, so the -1 for "in no bay" must be
    // filtered out first.
    if (obj.rule_index < 0) continue;
    BayFrame& frame = frames_[obj.rule_index];
    const int32_t obj_num = frame.obj_num;
    // obj_num is the index of the next free slot, so it has to be below the array size before the
    // write; the count is raised only after the object is stored.
    PARK_FUSE_CHECK(obj_num < MAX_FUSE_OBJ_NUM, kParkObjFile);
    frame.objects[obj_num] = obj;
    frame.obj_num = obj_num + 1;
    PARK_FUSE_LOGD(
        "[%p] [%s]OD index %d detect_id %d type %d rule_index %d obj_index_in_rule %d site_type "
        "%d\n",
        self_, __func__, index, obj.detect_id, obj.type, obj.rule_index, obj_num, obj.site_type);
  }
  return 0;
}

// Computes the object's centres in frame pixels and in the 1024 scale that the bay rules are
// compared in, then tries the bays in turn. Success does not mean a bay was found: callers must
// look at rule_index, which stays -1 without a match. Both detections and plates without a
// detection come through here.
int SubfuncLogisticParkFuse::ParkFuseObjSite(FuseObject* ptr_obj) {
  PARK_FUSE_CHECK(NULL != ptr_obj, kParkObjFile);
  int ret = MidPoint(ptr_obj->rect.ul, ptr_obj->rect.lr, &ptr_obj->center);
  PARK_FUSE_CHECK(0 == ret, kParkObjFile);
  qvivs_image_region_t polygon;
  std::memset(&polygon, 0, sizeof(polygon));
  // The corners run from upper left to upper right, lower right and lower left. Points 0 and 2 are
  // therefore a diagonal and points 2 and 3 the bottom edge, which the midpoint calls below depend
  // on.
  polygon.point_num = 4;
  polygon.points[0] = ptr_obj->rect.ul;
  polygon.points[1].x = ptr_obj->rect.lr.x;
  polygon.points[1].y = ptr_obj->rect.ul.y;
  polygon.points[2] = ptr_obj->rect.lr;
  polygon.points[3].x = ptr_obj->rect.ul.x;
  polygon.points[3].y = ptr_obj->rect.lr.y;
  // For a box from (100, 50) to (300, 250), the centre is (200, 150) and the bottom centre is
  // (200, 250).
  ret = MidPoint(polygon.points[2], polygon.points[3], &ptr_obj->bottom_center);
  PARK_FUSE_CHECK(0 == ret, kParkObjFile);
  const LogisticFrameSize size = {frame_width_, frame_height_};
  qvivs_image_region_t dst_points;
  std::memset(&dst_points, 0, sizeof(dst_points));
  ret = PolygonTo1024(&size, &polygon, &dst_points);
  PARK_FUSE_CHECK(0 == ret, kParkObjFile);
  PARK_FUSE_CHECK(4 == dst_points.point_num, kParkObjFile);
  ptr_obj->ploy_variation = dst_points;
  PARK_FUSE_LOGD("[%p] [%s]detect_id %d rect2ploy_1024 point:0,2 [%d %d %d %d]\n", self_, __func__,
                 ptr_obj->detect_id, dst_points.points[0].x, dst_points.points[0].y,
                 dst_points.points[2].x, dst_points.points[2].y);
  ptr_obj->rule_index = -1;
  // The loop does not stop at a match, so where bays overlap the one with the highest index sets
  // rule_index and site_type. With no valid rules, the 1024 centres are never computed either.
  for (int i = 0; i < valid_rule_num_; ++i) {
    PARK_FUSE_CHECK(4 == ptr_obj->ploy_variation.point_num, kParkObjFile);
    const qvivs_image_point_t* p = ptr_obj->ploy_variation.points;
    MidPoint(p[0], p[2], &ptr_obj->center_1024);
    PARK_FUSE_LOGD("[%p] [%s]detect_id %d center[%d %d]\n", self_, __func__, ptr_obj->detect_id,
                   ptr_obj->center_1024.x, ptr_obj->center_1024.y);
    // The bay test uses this bottom middle point rather than the box centre, so the place where
    // the object meets the ground decides its bay.
    MidPoint(p[2], p[3], &ptr_obj->obj_bottom_center);
    PARK_FUSE_LOGD("[%p] [%s]detect_id %d obj_bottom_center[%d %d]\n", self_, __func__,
                   ptr_obj->detect_id, ptr_obj->obj_bottom_center.x, ptr_obj->obj_bottom_center.y);
    ParkFuseObjRuleBackParking(ptr_obj, i);
  }
  return 0;
}

// Tests the bottom centre against one bay and, on a hit, overwrites rule_index and site_type. On a
// miss it leaves both alone, so a match from an earlier bay survives.
int SubfuncLogisticParkFuse::ParkFuseObjRuleBackParking(FuseObject* ptr_obj, int rule_index) {
  const BayRule& rule = rules_[rule_index];
  const qvivs_image_point_t b = ptr_obj->obj_bottom_center;
  PARK_FUSE_LOGD("[%p] [%s]rule index %d detect_id %d obj_bottom_center [%d %d]\n", self_, __func__,
                 rule_index, ptr_obj->detect_id, b.x, b.y);
  // Works on a copy, because the bottom corners may be moved for this object and the stored rule
  // must keep its shape for the next one.
  qvivs_image_region_t quad = rule.ordered;
  qvivs_image_point_t* q = quad.points;
  // A vehicle at the back of the bay stands partly beyond its bottom edge.
  if (b.y >= q[2].y - kParkBottomMargin || b.y >= q[3].y - kParkBottomMargin) {
    // With bottom corners at y 900, a point at y 895 is past 890, so the corners go to y 905. A
    // point at y 880 leaves the bay as it is.
    const int32_t y = b.y + kParkBottomMargin;
    qvivs_image_point_t moved;
    // The corner slides along its own side edge, so the bay keeps the direction of its sides while
    // it grows. If no point is found at that height, the corner stays where it was.
    if (LinePointAt(q[0], q[3], y, 'Y', &moved) == 0) q[3] = moved;
    PARK_FUSE_LOGD("[%p] [%s]extend bottom park_region:[%d %d]\n", self_, __func__, q[3].x, q[3].y);
    if (LinePointAt(q[1], q[2], y, 'Y', &moved) == 0) q[2] = moved;
    PARK_FUSE_LOGD("[%p] [%s]extend bottom park_region:[%d %d]\n", self_, __func__, q[2].x, q[2].y);
  }
  if (IsPointInConvexPolygon(b, &quad) != 1) {
    PARK_FUSE_LOGD("[%p] [%s]detect_id %d not in rule index %d\n", self_, __func__,
                   ptr_obj->detect_id, rule_index);
    return 0;
  }
  // Set only after the polygon test has passed; the callers take a value of zero or more as proof
  // that the object is in that bay.
  ptr_obj->rule_index = rule_index;
  PARK_FUSE_LOGD("[%p] [%s]detect_id %d in rule index %d\n", self_, __func__, ptr_obj->detect_id,
                 rule_index);
  // The chain amounts to comparing with the largest of the three lower lines. With top 200, out
  // 600, in 700 and bottom 650, y 199 is above, y 690 is inside and y 700 is at the bottom.
  if (b.y < rule.y_top) {
    ptr_obj->site_type = kSiteAbove;
  } else if (b.y < rule.car_out_line_y || b.y < rule.car_in_line_y || b.y < rule.y_bottom) {
    ptr_obj->site_type = kSiteInside;
  } else {
    ptr_obj->site_type = kSiteBottom;
  }
  PARK_FUSE_LOGD(
      "[%p] [%s]detect_id %d obj_bottom_center.y %d in [top:%d out:%d in:%d bottom:%d]\n", self_,
      __func__, ptr_obj->detect_id, b.y, rule.y_top, rule.car_out_line_y, rule.car_in_line_y,
      rule.y_bottom);
  return 0;
}

// Copies a reading into the fixed-size record, marks it valid and derives its UTF-8 text. The
// element size is a divisor here, so it must not be zero; the callers pass 1 for text bytes and 4
// for code values.
void SubfuncLogisticParkFuse::StorePlateValue(const void* elements, int32_t length,
                                              int32_t element_size, FusePlate* plate) const {
  // The record holds 128 bytes: 128 one-byte or 32 four-byte elements.
  const int32_t room = kPlateValueBytes / element_size;
  // A list of 40 four-byte codes is cut to 32, which fills the 128 bytes exactly. Without the cut
  // the copy below would run past the record.
  if (length > room) {
    PARK_FUSE_LOGW("[%p] [%s]plate length %d cut to %d\n", self_, "ParkFusePRProcessV2", length,
                   room);
    length = room;
  }
  plate->valid = 1;
  plate->element_size = element_size;
  plate->length = length;
  // Clears what an earlier attribute may have left, so a shorter reading does not keep the tail of
  // a longer one.
  std::memset(plate->value, 0, sizeof(plate->value));
  std::memcpy(plate->value, elements, static_cast<size_t>(length * element_size));
  PlateValueToUtf8(plate);
}

// Rebuilds utf8 from value, length and element_size, so it can be called again whenever those
// change. An element size of 4 is read as UTF-32 and everything else as GBK.
void PlateValueToUtf8(FusePlate* plate) {
  std::memset(plate->utf8, 0, sizeof(plate->utf8));
  if (plate->element_size == 4) {
    uint32_t points[kPlateMaxCodePoints];
    // value is a byte array, so the codes are copied into aligned words rather than read through a
    // cast pointer. The whole array is copied, but only the first length codes are converted.
    std::memcpy(points, plate->value, sizeof(points));
    Utf32ToUtf8(points, plate->utf8, std::min(plate->length, kPlateMaxCodePoints));
  } else {
    GbkToUtf8(plate->value, plate->utf8, std::min(plate->length, kLogisticTextMaxInput));
  }
}

// Walks the attributes and fills the record from the kinds and labels it knows; the rest are
// ignored. The result of the reading is plate->valid, not the return value, which is always 0. If
// both a text and a code list are present, the later one in the array replaces the earlier one.
int SubfuncLogisticParkFuse::ReadPlateAttributes(const qvpipe_oc_object_t& object, int index,
                                                 FusePlate* plate) {
  void* const* attrs = object.attr_array;
  const int32_t attr_num = attrs == nullptr ? 0 : std::max(object.attr_num, 0);
  PARK_FUSE_LOGD("[%p] [%s]index_pr %d attr_num %d attr_array %p\n", self_, "ParkFusePRProcessV2",
                 index, attr_num, static_cast<const void*>(attrs));
  plate->word13 = 13;
  for (int32_t k = 0; k < attr_num; ++k) {
    const void* attr = attrs[k];
    if (attr == nullptr) continue;
    const int32_t kind = ParkAttrWord(attr, 1);
    // The label is read before the kind is checked, so an attribute record must be at least four
    // 32-bit words long, whatever its kind.
    const int32_t label = ParkAttrWord(attr, 3);
    PARK_FUSE_LOGD("[%p] [%s]index_attr %d  attr_array %p attr_type %d\n", self_,
                   "ParkFusePRProcessV2", k, attr, kind);
    if (kind == QVPIPE_ATTR_TYPE_STRING && label == kParkPlateTextLabel) {
      const auto* text = static_cast<const qvpipe_attr_string_t*>(attr);
      // An empty reading is skipped before StorePlateValue, which would otherwise mark the plate
      // valid with no characters.
      if (text->length <= 0 || text->text == nullptr) continue;
      PARK_FUSE_LOGD("[%p] [%s]QVPIPE_ATTR_TYPE_STRING length %d addr %p\n", self_,
                     "ParkFusePRProcessV2", text->length, static_cast<const void*>(text->text));
      StorePlateValue(text->text, text->length, 1, plate);
    } else if (kind == QVPIPE_ATTR_TYPE_MULTI_SINT32 && label == kParkPlateCodeLabel) {
      const auto* codes = static_cast<const qvpipe_attr_multi_sint32_t*>(attr);
      if (codes->length <= 0 || codes->values == nullptr) continue;
      PARK_FUSE_LOGD("[%p] [%s]QVPIPE_ATTR_TYPE_MULTI_SINT32 length %d addr %p\n", self_,
                     "ParkFusePRProcessV2", codes->length, static_cast<const void*>(codes->values));
      StorePlateValue(codes->values, codes->length, 4, plate);
    } else if (kind == QVPIPE_ATTR_TYPE_SINT32 && label == kParkPlateTypeLabel) {
      plate->plate_type = static_cast<const qvpipe_attr_sint32_t*>(attr)->value;
      plate->type_word2 = ParkAttrWord(attr, 2);
    } else if (kind == QVPIPE_ATTR_TYPE_SINT32 && label == kParkPlateColorLabel) {
      plate->plate_color = static_cast<const qvpipe_attr_sint32_t*>(attr)->value;
    }
  }
  return 0;
}

// Gives each plate object a position and a bay, reads its attributes and appends it to the bay's
// plates if it holds a reading. For country code 1 the position comes from the stored detection
// that the plate refers to, otherwise from the plate's own box.
int SubfuncLogisticParkFuse::ParkFusePRProcessV2(const qvpipe_output_oc_t* ptr_pr_input) {
  PARK_FUSE_CHECK(NULL != ptr_pr_input, kParkObjFile);
  PARK_FUSE_LOGI("[%p] [%s]frame %d ptr_pr_input->obj_num %d\n", self_, __func__, frame_nr_,
                 ptr_pr_input->obj_num);
  const qvpipe_oc_object_t* meta_attr = ptr_pr_input->meta_attr;
  PARK_FUSE_CHECK(NULL != meta_attr, kParkObjFile);
  BayFrame* park_fuse_alg_ = frames_;
  int32_t synthetic_id = kParkFirstSyntheticId;
  const int32_t count = std::max(ptr_pr_input->obj_num, 0);
  for (int32_t index_pr = 0; index_pr < count; ++index_pr) {
    const qvpipe_oc_object_t& object = meta_attr[index_pr];
    const auto type = static_cast<int32_t>(object.struct_type);
    PARK_FUSE_LOGD("[%p] [%s]index_pr %d meta_attr[index_pr].type %d\n", self_, __func__, index_pr,
                   type);
    if (type != kParkPlateObjectType) continue;
    PARK_FUSE_LOGD("[%p] [%s]index_pr %d oc rect [%d %d %d %d]\n", self_, __func__, index_pr,
                   object.rect.left, object.rect.top, object.rect.right, object.rect.bottom);
    FusePlate plate;
    ResetPlateRecord(&plate);
    PARK_FUSE_LOGD("[%p] [%s]country_code_ %d\n", self_, __func__, country_code_);
    const FuseObject* owner = nullptr;
    // Declared outside the branch because owner may point to it and is still read after the branch
    // has ended.
    FuseObject own;
    if (country_code_ == 1) {
      // A plate counts only on a vehicle found in a bay this frame.
      const auto* source = static_cast<const qvpipe_od_object_t*>(object.source_info);
      // A missing source becomes -1, which differs from kParkDetectionSource, so the check below
      // also covers null before detect_id is read.
      const int32_t source_type =
          source == nullptr ? -1 : static_cast<int32_t>(QVIVS_STRUCT_TYPE(source));
      PARK_FUSE_LOGD("[%p] [%s]source_info addr %p type %d\n", self_, __func__,
                     static_cast<const void*>(source), source_type);
      if (source_type != kParkDetectionSource) continue;
      // Searches the objects stored by ParkFuseODProcess in all valid bays. There is no early
      // exit, so with a repeated detect_id the last one found is the owner.
      for (int r = 0; r < valid_rule_num_; ++r) {
        for (int32_t k = 0; k < frames_[r].obj_num; ++k) {
          if (frames_[r].objects[k].detect_id != source->detect_id) continue;
          owner = &frames_[r].objects[k];
          PARK_FUSE_LOGD(
              "[%p] [%s]index_pr %d, detect_id %d, source_rule_id %d, source_obj_id %d\n", self_,
              __func__, index_pr, source->detect_id, r, k);
        }
      }
      if (owner == nullptr || owner->rule_index < 0) continue;
      PARK_FUSE_LOGD("[%p] [%s]index_pr %d source_info type %d rect [%d %d %d %d]\n", self_,
                     __func__, index_pr, source_type, owner->rect.ul.x, owner->rect.ul.y,
                     owner->rect.lr.x, owner->rect.lr.y);
    } else {
      std::memset(&own, 0, sizeof(own));
      own.valid = 1;
      own.rect = ParkObjRect(object.rect);
      // The counter moves on even when the plate turns out to be in no bay: the first plate gets
      // 100 and the second 101, whatever became of the first.
      own.detect_id = synthetic_id++;
      own.rule_index = -1;
      if (ParkFuseObjSite(&own) != 0 || own.rule_index < 0) continue;
      owner = &own;
      PARK_FUSE_LOGD("[%p] [%s]index_pr %d, source_rule_id %d\n", self_, __func__, index_pr,
                     own.rule_index);
    }
    // With country code 1 these are the box and centres of the detection, not of object.rect, so
    // the area score below is measured on the detection box too.
    plate.rect = owner->rect;
    plate.center = owner->center;
    plate.center_1024 = owner->center_1024;
    plate.bottom_center = owner->bottom_center;
    plate.bottom_center_1024 = owner->obj_bottom_center;
    plate.rule_index = owner->rule_index;
    plate.site_type = owner->site_type;
    ReadPlateAttributes(object, index_pr, &plate);
    // Plates without a readable text or code list are logged but not stored, so the plates in
    // frames_ all carry a reading.
    if (plate.valid == 1) {
      // The score is the box area in pixels: a box from (100, 50) to (220, 90) scores 120 * 40 =
      // 4800. The plate cache uses it to prefer larger views.
      plate.score02 = static_cast<float>((plate.rect.lr.x - plate.rect.ul.x) *
                                         (plate.rect.lr.y - plate.rect.ul.y));
      const int32_t source_rule_id = plate.rule_index;
      PARK_FUSE_CHECK(park_fuse_alg_[source_rule_id].plate_num < MAX_FUSE_PLATE_NUM, kParkObjFile);
      park_fuse_alg_[source_rule_id].plates[park_fuse_alg_[source_rule_id].plate_num++] = plate;
    }
    PARK_FUSE_LOGI(
        "[%p] [%s]index_pr %d vaild %d type %d color %d str %s value %s socre01 %f score02 %f\n",
        self_, __func__, index_pr, plate.valid, plate.plate_type, plate.plate_color,
        reinterpret_cast<const char*>(plate.utf8),
        plate.element_size == 1 ? reinterpret_cast<const char*>(plate.value) : "",
        static_cast<double>(plate.score01), static_cast<double>(plate.score02));
  }
  return 0;
}

// Finds the stored detection behind each classified object and writes the sub type into its
// door_state. It changes objects already in frames_ and adds none, so it has no effect before
// ParkFuseODProcess has run.
int SubfuncLogisticParkFuse::ParkFuseOCProcess(const qvpipe_output_oc_t* oc_input) {
  PARK_FUSE_CHECK(oc_input, kParkObjFile);
  PARK_FUSE_LOGD("[%p] [%s]service_type %d obj_num %d\n", self_, __func__, oc_input->service_type,
                 oc_input->obj_num);
  const int32_t count = oc_input->meta_attr == nullptr ? 0 : std::max(oc_input->obj_num, 0);
  for (int32_t index = 0; index < count; ++index) {
    const qvpipe_oc_object_t& object = oc_input->meta_attr[index];
    // Both values restart at zero for each object; without a sub type attribute, a matched vehicle
    // therefore gets door state 0. The coarse type is only logged.
    int32_t coarse_type = 0;
    int32_t sub_type = 0;
    const int32_t attr_num = object.attr_array == nullptr ? 0 : std::max(object.attr_num, 0);
    for (int32_t k = 0; k < attr_num; ++k) {
      const void* attr = object.attr_array[k];
      if (attr == nullptr || ParkAttrWord(attr, 1) != QVPIPE_ATTR_TYPE_SINT32) continue;
      const auto* value = static_cast<const qvpipe_attr_sint32_t*>(attr);
      if (value->label == kParkCoarseLabel) coarse_type = value->value;
      if (value->label == kParkSubTypeLabel) sub_type = value->value;
    }
    PARK_FUSE_LOGD("[%p] [%s]oc_obj_index %d,coarse_type %d sub_type %d\n", self_, __func__, index,
                   coarse_type, sub_type);
    const auto* source = static_cast<const qvpipe_od_object_t*>(object.source_info);
    if (source == nullptr) {
      PARK_FUSE_LOGD("[%p] [%s]oc_obj_index %d source info is NULL\n", self_, __func__, index);
      continue;
    }
    if (static_cast<int32_t>(QVIVS_STRUCT_TYPE(source)) != kParkDetectionSource) continue;
    FuseObject* ptr_obj = nullptr;
    for (int r = 0; r < valid_rule_num_; ++r) {
      for (int32_t k = 0; k < frames_[r].obj_num; ++k) {
        if (frames_[r].objects[k].detect_id != source->detect_id) continue;
        ptr_obj = &frames_[r].objects[k];
        PARK_FUSE_LOGD("[%p] [%s]detect_id %d,rule_id %d,obj_id %d\n", self_, __func__,
                       source->detect_id, r, k);
      }
    }
    if (ptr_obj == nullptr) continue;
    PARK_FUSE_LOGD("[%p] [%s]match obj detect id %d type %d rect [%d %d %d %d]\n", self_, __func__,
                   ptr_obj->detect_id, ptr_obj->type, ptr_obj->rect.ul.x, ptr_obj->rect.ul.y,
                   ptr_obj->rect.lr.x, ptr_obj->rect.lr.y);
    // Detections of three coarse types are stored, but a door state belongs to vehicles only, so a
    // match of another type fails this check.
    PARK_FUSE_CHECK(QVIVS_ALG_OBJ_TYPE_VEHICLE == ptr_obj->type, kParkObjFile);
    ptr_obj->door_state = sub_type;
  }
  return 0;
}

// Keeps a pointer to the mask data and copies nothing, so the buffer must stay alive as long as
// the frames' label is read. The size is checked before any frame is touched, so a rejected map
// leaves the label pointers as they were.
int SubfuncLogisticParkFuse::ParkFuseOSProcess(const qvpipe_output_os_t* os_input) {
  PARK_FUSE_CHECK(os_input, kParkObjFile);
  PARK_FUSE_CHECK(NULL != os_input->mask, kParkObjFile);
  PARK_FUSE_CHECK(NULL != os_input->mask->data, kParkObjFile);
  const qvpipe_seg_mask_t* mask = os_input->mask;
  // The loading measurement reads 512 rows of 512 bytes.
  if (mask->width != kLabelSide || mask->height != kLabelSide || mask->stride != kLabelSide) {
    PARK_FUSE_LOGE("[%p] [%s]label map %dx%d stride %d is not %dx%d, not used\n", self_, __func__,
                   mask->width, mask->height, mask->stride, kLabelSide, kLabelSide);
    return kLogisticParamError;
  }
  // One map covers the whole picture, so every bay record shares the same pointer, including those
  // without a valid rule.
  for (BayFrame& frame : frames_) frame.label = mask->data;
  PARK_FUSE_LOGD("[%p] [%s]map addr %p\n", self_, __func__, static_cast<const void*>(mask->data));
  return 0;
}

}  // namespace logistic_park_fuse
