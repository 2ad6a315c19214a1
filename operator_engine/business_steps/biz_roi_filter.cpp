/*
 * Limits a model's output objects to the regions that came in with the work records. Before the
 * model, BizRoiRegionFold::PreProcess stores each record's polygon and bounding box under its
 * input index and leaves one whole-picture record per input. After it, each step takes the object
 * list at output position k, looks up the regions stored under k and shortens the list in place.
 * BizROIFILTER decides by centre or by overlap, BizROIFILTERGAGE by horizontal extent. StartCall
 * must come before PreProcess, so that no earlier regions take part.
 */
#include "business_steps/biz_roi_filter.h"

#include <algorithm>
#include <cstring>

#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_roi_math.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"

REGISTER_BIZ_STEP(BizROIFILTER);
REGISTER_BIZ_STEP(BizROIFILTERGAGE);

namespace {

// Shared empty lists that PolygonsOf and BoxesOf can return by reference for a key without
// regions.
const std::vector<std::vector<item_point_f_t>> kNoPolygons;
const std::vector<BizRoiRegionBox> kNoBoxes;

const rapidjson::Value* RoiFilterMember(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return nullptr;
  const auto found = params.FindMember(key);
  return found == params.MemberEnd() ? nullptr : &found->value;
}

// Whether slot objects of `record` may take `count` points.
bool RoiPointsFit(const qvpipe_od_object_t& slot, int32_t room, int32_t count) {
  // A negative room counts as no known limit; the slot still needs a points array of its own.
  return slot.points != nullptr && (room < 0 || room >= count);
}

// The fields a filter carries with an object besides its outline.
struct RoiCarried {
  float confidence;
  int32_t coarse_type;
  int32_t sub_type;
  int32_t camera_id;
  int32_t ext_values[3];
  uint64_t source_info_slot;
};

// Returns a copy, so the source object may be overwritten before the values are put back, even
// when source and target are the same slot.
RoiCarried RoiCarriedOf(const qvpipe_od_object_t& o) {
  RoiCarried c{};
  c.confidence = o.confidence;
  c.coarse_type = o.coarse_type;
  c.sub_type = o.sub_type;
  c.camera_id = o.camera_id;
  std::memcpy(c.ext_values, o.ext_values, sizeof(c.ext_values));
  c.source_info_slot = o.source_info_slot;
  return c;
}

void RoiPutCarried(const RoiCarried& c, qvpipe_od_object_t* o) {
  o->confidence = c.confidence;
  o->coarse_type = c.coarse_type;
  o->sub_type = c.sub_type;
  o->camera_id = c.camera_id;
  std::memcpy(o->ext_values, c.ext_values, sizeof(c.ext_values));
  o->source_info_slot = c.source_info_slot;
}

// Moves the last object of `record` into slot `to` and drops the last.
void RoiMoveLastInto(qvpipe_output_od_t* record, int32_t to, int32_t point_room) {
  // Fills the gap with the last object instead of shifting the rest, so the order is not kept.
  // With five objects, dropping slot 1 puts object 4 there and leaves four. The caller must test
  // slot `to` again, as it now holds an object not yet judged.
  const int32_t last = record->num - 1;
  if (last != to) {
    const qvpipe_od_object_t& from = record->objects[last];
    qvpipe_od_object_t* slot = &record->objects[to];
    slot->rect = from.rect;
    int32_t count = from.point_num > 0 && from.points != nullptr ? from.point_num : 0;
    if (point_room >= 0) count = std::min(count, point_room);
    if (count > 0 && slot->points != nullptr) {
      // The points are copied, not the pointer, so every slot keeps its own array. Points beyond
      // the room are cut off, and a slot without an array ends with a count of 0.
      std::memmove(slot->points, from.points, static_cast<size_t>(count) * sizeof(*slot->points));
    } else {
      count = 0;
    }
    slot->point_num = count;
    RoiPutCarried(RoiCarriedOf(from), slot);
  }
  record->num = last;
}

// The object-list record behind output `position`, or null (with the
// other-kind line for a record of another kind).
qvpipe_output_od_t* RoiObjectList(void* output, size_t position, const char* step) {
  qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(output, position, step);
  // An empty list is treated like a missing one, so callers can rely on at least one object.
  if (record == nullptr || record->objects == nullptr || record->num <= 0) return nullptr;
  return record;
}

int64_t RoiArea(int64_t x0, int64_t y0, int64_t x1, int64_t y1) { return (x1 - x0) * (y1 - y0); }

}  // namespace

BizRoiRegionBox BizRoiPolygonBox(const std::vector<item_point_f_t>& polygon, int32_t width,
                                 int32_t height) {
  // The bounds start reversed so that the first point can replace them. An empty polygon leaves
  // them reversed, which is why the filters test for an empty polygon before they use its box.
  int16_t x0 = 10000;
  int16_t y0 = 10000;
  int16_t x1 = 0;
  int16_t y1 = 0;
  for (const item_point_f_t& p : polygon) {
    if (p.x > x1) x1 = BizRoiSat16(BizRoiTrunc(p.x));
    if (p.y > y1) y1 = BizRoiSat16(BizRoiTrunc(p.y));
    if (p.x < x0) x0 = BizRoiSat16(BizRoiTrunc(p.x));
    if (p.y < y0) y0 = BizRoiSat16(BizRoiTrunc(p.y));
  }
  BizRoiRegionBox box;
  // Clips to the picture: x values 10.7 and 200.9 truncate to 10 and 200, and a width of 200 cuts
  // the latter to 199.
  box.x0 = BizRoiSat16(BizRoiMax(x0, 0));
  box.y0 = BizRoiSat16(BizRoiMax(y0, 0));
  box.x1 = BizRoiSat16(BizRoiMin(x1, int64_t{width} - 1));
  box.y1 = BizRoiSat16(BizRoiMin(y1, int64_t{height} - 1));
  return box;
}

// Counts the edges crossed by a ray to the right; an odd number means inside. In the square (0,0)
// to (10,10), the point (5,5) crosses only the edge at x = 10. An empty polygon returns false, so
// callers that let it accept everything must check for that themselves.
bool BizRoiCentreInPolygon(const std::vector<item_point_f_t>& polygon, int32_t cx, int32_t cy) {
  const size_t n = polygon.size();
  bool inside = false;
  for (size_t k = 0; k < n; ++k) {
    const item_point_f_t& a = polygon[k];
    const item_point_f_t& b = polygon[(k + 1) % n];
    // A horizontal edge would divide by zero below.
    if (a.y == b.y) continue;
    const float fy = static_cast<float>(cy);
    // The lower y belongs to the edge and the upper does not, so a vertex shared by two edges is
    // not counted twice when the ray passes through it.
    if (fy < std::min(a.y, b.y) || fy >= std::max(a.y, b.y)) continue;
    const double x = static_cast<double>(a.x) + static_cast<double>(fy - a.y) *
                                                    static_cast<double>(b.x - a.x) /
                                                    static_cast<double>(b.y - a.y);
    // The strict comparison puts a point on the left side of an upright square inside and one on
    // the right side outside.
    if (x > cx) inside = !inside;
  }
  return inside;
}

void BizRoiRegionFold::StartCall() {
  // Regions an unfinished call left behind would make every record of a
  // frame look folded already, and filter a frame without records of its
  // own.
  roi_points.clear();
  roi_boxes.clear();
}

int32_t BizRoiRegionFold::PreProcess(std::vector<item_in_t>& items) {
  std::vector<uint8_t> keep(items.size(), 0);
  // Runs backwards, so the last record of each input survives and the polygons are stored in
  // reverse order. For inputs 0, 0, 1 the records at 1 and 2 stay, and input 0 lists the polygon
  // of record 1 before that of record 0. FilterOverlap tries regions in this stored order.
  for (size_t i = items.size(); i-- > 0;) {
    item_in_t& item = items[i];
    const int32_t width = item.image.image_info.width;
    const int32_t height = item.image.image_info.height;
    const BizRoiRegionBox box = BizRoiPolygonBox(item.polygon, width, height);
    const auto found = roi_points.find(item.input_index);
    if (found == roi_points.end()) {
      roi_points[item.input_index] = {item.polygon};
      // Assigns rather than appends, so boxes still held under this key from before are replaced.
      roi_boxes[item.input_index] = {box};
      // The surviving record now stands for all regions of its input, so the model must see the
      // whole picture.
      item.rect = BizRoiToRect(BizRoiBox{0, 0, int64_t{width} - 1, int64_t{height} - 1});
      keep[i] = 1;
    } else {
      found->second.push_back(item.polygon);
      roi_boxes[item.input_index].push_back(box);
    }
  }
  // Closes the gaps while keeping the survivors in their order; the test avoids moving a record
  // onto itself.
  size_t out = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (keep[i] == 0) continue;
    if (out != i) items[out] = std::move(items[i]);
    ++out;
  }
  items.resize(out);
  return 0;
}

const std::vector<std::vector<item_point_f_t>>& BizRoiRegionFold::PolygonsOf(int32_t key) const {
  const auto found = roi_points.find(key);
  return found == roi_points.end() ? kNoPolygons : found->second;
}

const std::vector<BizRoiRegionBox>& BizRoiRegionFold::BoxesOf(int32_t key) const {
  const auto found = roi_boxes.find(key);
  return found == roi_boxes.end() ? kNoBoxes : found->second;
}

// An absent key leaves its member as it is. A threshold of 0 is refused but a negative one passes,
// and roi_mode is already stored when the threshold fails.
int32_t BizROIFILTER::ReadParams(const rapidjson::Value& params) {
  if (const rapidjson::Value* mode = RoiFilterMember(params, "roi_mode")) {
    if (!mode->IsInt()) {
      OX_LOGE("Invalid roi_mode format!\n");
      return -1;
    }
    roi_mode = mode->GetInt();
  }
  if (const rapidjson::Value* thresh = RoiFilterMember(params, "iou_thresh")) {
    if (!thresh->IsInt() || thresh->GetInt() == 0) {
      OX_LOGE("Invalid iou_thresh format!\n");
      return -1;
    }
    iou_thresh = thresh->GetInt();
  }
  return 0;
}

// Pairs each object with the first free region that reaches the threshold, not with the best one,
// and gives the object that region's box as its outline. A region serves one object at most, so
// earlier objects have priority. Objects without a match are dropped, and so are all of them when
// the key has no regions.
void BizROIFILTER::FilterOverlap(qvpipe_output_od_t* record, int32_t key) {
  const std::vector<std::vector<item_point_f_t>>& polygons = PolygonsOf(key);
  const std::vector<BizRoiRegionBox>& boxes = BoxesOf(key);
  const size_t regions = std::min(polygons.size(), boxes.size());
  taken_.assign(regions, 0);
  const int32_t point_room = BizRecordPointRoom(record);
  int32_t j = 0;
  for (int32_t m = 0; m < record->num; ++m) {
    const qvpipe_od_object_t& object = record->objects[m];
    const int64_t ox0 = object.rect.left;
    const int64_t oy0 = object.rect.top;
    const int64_t ox1 = object.rect.right;
    const int64_t oy1 = object.rect.bottom;
    for (size_t n = 0; n < regions; ++n) {
      if (polygons[n].empty() || taken_[n] != 0) continue;
      const BizRoiRegionBox& box = boxes[n];
      const int64_t ix0 = BizRoiMax(ox0, box.x0);
      const int64_t iy0 = BizRoiMax(oy0, box.y0);
      const int64_t ix1 = BizRoiMin(ox1, box.x1);
      const int64_t iy1 = BizRoiMin(oy1, box.y1);
      bool match = false;
      if (ix0 < ix1 && iy0 < iy1) {
        const int64_t inter = (ix1 - ix0) * (iy1 - iy0);
        // Overlap is a whole percentage, rounded down. An object 0..100 by 0..100 and a region
        // 50..150 by 0..100 share 5000 of a union of 15000, which gives 33: a threshold of 33
        // matches, 34 does not.
        const int64_t uni =
            RoiArea(ox0, oy0, ox1, oy1) + RoiArea(box.x0, box.y0, box.x1, box.y1) - inter;
        const int64_t pct = uni == 0 ? 0 : inter * 100 / uni;
        match = pct >= iou_thresh;
      } else {
        // Without overlap the percentage is 0, which only a threshold below 1 accepts.
        match = iou_thresh < 1;
      }
      if (!match) continue;
      // Slot j is never ahead of object m, so writing it cannot destroy an object still to be
      // read. It may be the same object, hence the copy first.
      const RoiCarried carried = RoiCarriedOf(object);
      qvpipe_od_object_t* slot = &record->objects[j];
      RoiPutCarried(carried, slot);
      slot->rect = qvpipe_rect_s16_t{box.x0, box.y0, box.x1, box.y1};
      if (RoiPointsFit(*slot, point_room, 4)) {
        slot->points[0] = qvpipe_point_s16_t{box.x0, box.y0};
        slot->points[1] = qvpipe_point_s16_t{box.x1, box.y0};
        slot->points[2] = qvpipe_point_s16_t{box.x1, box.y1};
        slot->points[3] = qvpipe_point_s16_t{box.x0, box.y1};
        slot->point_num = 4;
      } else {
        slot->point_num = 0;
      }
      taken_[n] = 1;
      ++j;
      break;
    }
  }
  record->num = j;
}

void BizROIFILTER::FilterCentre(qvpipe_output_od_t* record, int32_t key) {
  const std::vector<std::vector<item_point_f_t>>& polygons = PolygonsOf(key);
  const int32_t point_room = BizRecordPointRoom(record);
  int32_t l = 0;
  // The index advances only when an object is kept, because a drop brings an untested object into
  // slot l. With no polygons stored, every object is dropped.
  while (l < record->num) {
    const qvpipe_od_object_t& object = record->objects[l];
    // The sum is formed in 32 bits, since two 16-bit coordinates can exceed the 16-bit range;
    // their mean fits again.
    const int32_t cx = static_cast<int16_t>((int32_t{object.rect.left} + object.rect.right) / 2);
    const int32_t cy = static_cast<int16_t>((int32_t{object.rect.top} + object.rect.bottom) / 2);
    bool keep = false;
    for (const std::vector<item_point_f_t>& polygon : polygons) {
      // A record without a polygon sets no limit, so one empty polygon keeps every object of this
      // output.
      if (polygon.empty() || BizRoiCentreInPolygon(polygon, cx, cy)) {
        keep = true;
        break;
      }
    }
    if (keep) {
      ++l;
    } else {
      RoiMoveLastInto(record, l, point_room);
    }
  }
}

int32_t BizROIFILTER::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t k = 0; k < outputs.size(); ++k) {
    qvpipe_output_od_t* record = RoiObjectList(outputs[k], k, "BizROIFILTER");
    if (record == nullptr) continue;
    if (roi_mode != 0) {
      FilterOverlap(record, static_cast<int32_t>(k));
    } else {
      FilterCentre(record, static_cast<int32_t>(k));
    }
  }
  // The next PreProcess recognises a key's first record by its absence from roi_points. Boxes may
  // stay behind: both users take the smaller of the two list sizes, so boxes without polygons are
  // not used.
  roi_points.clear();
  return 0;
}

int32_t BizROIFILTERGAGE::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t k = 0; k < outputs.size(); ++k) {
    qvpipe_output_od_t* record = RoiObjectList(outputs[k], k, "BizROIFILTERGAGE");
    if (record == nullptr) continue;
    const std::vector<std::vector<item_point_f_t>>& polygons = PolygonsOf(static_cast<int32_t>(k));
    const std::vector<BizRoiRegionBox>& boxes = BoxesOf(static_cast<int32_t>(k));
    const size_t regions = std::min(polygons.size(), boxes.size());
    const int32_t point_room = BizRecordPointRoom(record);
    int32_t l = 0;
    while (l < record->num) {
      const qvpipe_od_object_t& object = record->objects[l];
      bool keep = false;
      // Only columns are compared, with the borders included; rows play no part. For a region
      // 100..300, an object 120..280 stays and one at 90..200 goes. One fitting region is enough,
      // and an empty polygon accepts everything.
      for (size_t n = 0; n < regions && !keep; ++n) {
        keep = polygons[n].empty() ||
               (object.rect.left >= boxes[n].x0 && object.rect.right <= boxes[n].x1);
      }
      if (keep) {
        ++l;
      } else {
        // The moved object lands in slot l, so l stays put and the loop tests that slot again.
        RoiMoveLastInto(record, l, point_room);
      }
    }
  }
  roi_points.clear();
  return 0;
}
