/*
 * Finds one undersized character near a circle, marks it by multiplying its label by ten, and
 * writes text attributes on output objects. PostProcess maps labels through sub_type, pools the
 * characters of the whole batch, takes the smallest box overlapping the circle's square as
 * candidate, and checks it against its nearest neighbours. PostProcessWithQvpipe works on output
 * records and hands their objects to the configured handler. AsciiHandler reads a sub type above
 * 150 as marked and divides by ten to get the character back. ReadParams has to come first, since
 * it sets the handler and the label table.
 */
#include "business_steps/biz_mt4_attr_string.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_sort.h"
#include "control_actions/control_action_manager.h"
#include "engine/ox_log.h"
#include "records/qvivs_region_cfg.h"

REGISTER_BIZ_STEP(BizMT4ATTRSTRING);

namespace {

constexpr int32_t kSetRegionKind = 9;
constexpr int32_t kCircleCoarseType = 175;
constexpr int32_t kCircleAttrLabel = 176;
constexpr const char* kStep = "[BizMT4ATTRSTRING]";

// The character read before `c` in a row of small characters; 0 (no
// character) for one that has none.
char Predecessor(char c) {
  // Read as a chain, the pairs give the row 1, a, 4, 8, k, t, f, n, x, o, m, h, e. The first of
  // them, '1', has no predecessor and yields 0.
  static const char kPairs[][2] = {{'a', '1'}, {'4', 'a'}, {'8', '4'}, {'k', '8'},
                                   {'t', 'k'}, {'f', 't'}, {'n', 'f'}, {'x', 'n'},
                                   {'o', 'x'}, {'m', 'o'}, {'h', 'm'}, {'e', 'h'}};
  for (const auto& pair : kPairs) {
    if (pair[0] == c) return pair[1];
  }
  return 0;
}

int64_t CharArea(const qvivs_image_rect_t& b) {
  return BizCharBoxArea(b.ul.x, b.ul.y, b.lr.x, b.lr.y, kStep);
}

// Distance between two boxes, 0 when they touch or overlap.
double BoxGap(const qvivs_image_rect_t& b, const qvivs_image_rect_t& j) {
  // The comparisons are strict, so boxes that share an edge coordinate count as touching.
  const bool apart = b.lr.x < j.ul.x || j.lr.x < b.ul.x || j.lr.y < b.ul.y || b.lr.y < j.ul.y;
  if (!apart) return 0.0;
  // On an axis where the boxes overlap the difference is 0, so the gap is then measured along the
  // other axis alone. A box ending at (10, 10) and one starting at (13, 14) give 3 and 4, a gap of
  // 5.
  const int64_t dx = std::max<int64_t>({0, int64_t{j.ul.x} - b.lr.x, int64_t{b.ul.x} - j.lr.x});
  const int64_t dy = std::max<int64_t>({0, int64_t{j.ul.y} - b.lr.y, int64_t{b.ul.y} - j.lr.y});
  return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

}  // namespace

int32_t BizMT4ATTRSTRING::ReadParams(const rapidjson::Value& params) {
  BizReadAttrMethod(params, kStep, &BizMT4ATTRSTRING::AsciiHandler, &method, &handler);
  BizReadIntList(params, "sub_type", &sub_type);
  BizReadIntList(params, "coarse_type", &coarse_type);
  return 0;
}

void BizMT4ATTRSTRING::GetCircleInfo(const item_in_t* item, BizCircle* circle) {
  const ControlActionManager* panel = item != nullptr ? item->control_panel : nullptr;
  const auto* regions = panel != nullptr
                            ? static_cast<const qvivs_region_cfg_t*>(panel->Get(kSetRegionKind))
                            : nullptr;
  if (regions == nullptr) {
    OX_LOGI("[%s] cfg_roi is invalid\n", "PostProcess");
    // The circle stays as the caller passed it: the default one, or the one read for an earlier
    // entry.
    return;
  }
  for (int32_t i = 0; i < regions->region_num && regions->region_item != nullptr; ++i) {
    const RegionItem& region = regions->region_item[i];
    if (region.point_num != 4) {
      OX_LOGI("[%s] cfg_roi nCount is invalid\n", "GetCircleInfo");
      return;
    }
    const int32_t x0 = region.points[0].x;
    const int32_t y0 = region.points[0].y;
    // The radius is half the horizontal distance between points 0 and 2, and it also serves for
    // the vertical centre; the region's height is not read. With x from 900 to 1020 and a top of
    // 500, the radius is 60 and the centre (960, 560). Point 0 has to be the upper left corner for
    // the centre to fall inside the region.
    const int32_t radius = std::abs(int32_t{region.points[2].x} - x0) / 2;
    circle->radius = static_cast<int16_t>(radius);
    circle->center_x = static_cast<int16_t>(x0 + radius);
    circle->center_y = static_cast<int16_t>(y0 + radius);
    OX_LOGD("MtDetRadius:[%d], MtDetCenterX:[%d], MtDetCenterY:[%d]\n", circle->radius,
            circle->center_x, circle->center_y);
  }
}

int32_t BizMT4ATTRSTRING::PostProcess(std::vector<item_alg_t>& results) {
  // Declared outside the loop, so a single circle serves the whole batch: the last one that an
  // entry's regions set.
  BizCircle circle;
  // The pooled items hold indices into the results of this call, so leftovers from an earlier call
  // must go.
  pooled_.clear();
  for (size_t e = 0; e < results.size(); ++e) {
    item_alg_t& entry = results[e];
    GetCircleInfo(entry.item, &circle);
    if (entry.od_result == nullptr) continue;
    std::vector<item_od_obj_t>& objs = entry.od_result->objs;
    for (size_t d = 0; d < objs.size(); ++d) {
      const int32_t index = objs[d].label;
      if (index >= 0 && static_cast<size_t>(index) < sub_type.size()) {
        objs[d].label = sub_type[static_cast<size_t>(index)];
      } else {
        OX_LOGW("%s class index:%d not in the sub_type list\n", kStep, index);
      }
      const int32_t v = objs[d].label;
      // Labels of 2 or less are mapped like the others but not treated as characters.
      if (v <= 2) continue;
      // The end label is represented by 'e', the last link in the row of Predecessor; other labels
      // keep their low byte as the character.
      const char character = v == kBizCharEnd ? 'e' : static_cast<char>(v & 0xFF);
      pooled_.push_back(PooledChar{objs[d].rect, character, e, d});
    }
  }
  OX_LOGD("Detected char nums: [%d]\n", static_cast<int32_t>(pooled_.size()));
  if (pooled_.empty()) return 0;

  const int32_t left = int32_t{circle.center_x} - circle.radius;
  const int32_t top = int32_t{circle.center_y} - circle.radius;
  const int32_t right = int32_t{circle.center_x} + circle.radius;
  const int32_t bottom = int32_t{circle.center_y} + circle.radius;
  // Both ends are inclusive, hence the + 1: radius 62 gives 125 by 125, or 15625.
  const float square = static_cast<float>(int64_t{right - left + 1} * (bottom - top + 1));
  int64_t best_area = 99999999;
  // The pool's size serves as the "no candidate" value, tested after the loop.
  size_t candidate = pooled_.size();
  for (size_t i = 0; i < pooled_.size(); ++i) {
    const qvivs_image_rect_t& b = pooled_[i].box;
    // Taken without the + 1, so a box that merely touches the square's edge has width 0 and does
    // not count as overlapping.
    const int32_t ow = std::min<int32_t>(right, b.lr.x) - std::max<int32_t>(left, b.ul.x);
    const int32_t oh = std::min<int32_t>(bottom, b.lr.y) - std::max<int32_t>(top, b.ul.y);
    float ratio = 0.0f;
    if (ow > 0 && oh > 0) {
      const float inter = static_cast<float>(int64_t{ow + 1} * (oh + 1));
      // This is the part of the square that the box covers, not a ratio to the union of both. The
      // selection below needs nothing more than its being above zero.
      ratio =
          static_cast<float>(static_cast<double>(inter) / (static_cast<double>(square) + 0.000001));
    }
    const int64_t area = CharArea(b);
    OX_LOGD("the circle IoU of [%c] is [%f]\n", pooled_[i].character, static_cast<double>(ratio));
    // The strict comparison keeps the earlier of two boxes with equal area.
    if (ratio > 0.0f && area < best_area) {
      best_area = area;
      candidate = i;
    }
  }
  if (candidate == pooled_.size()) return 0;
  const char c = pooled_[candidate].character;
  const qvivs_image_rect_t& box = pooled_[candidate].box;
  OX_LOGD("maybe small char is [%c]\n", c);
  OX_LOGD("maybe small char area is [%d]\n", static_cast<int32_t>(best_area));

  gaps_.clear();
  for (size_t j = 0; j < pooled_.size(); ++j) {
    // The candidate is measured against itself too, with gap 0, and so normally takes one of the
    // four places kept below. It cannot confirm itself, because no character is its own
    // predecessor.
    const double gap = BoxGap(box, pooled_[j].box);
    OX_LOGD("dis = [%f]\n", gap);
    gaps_.push_back(Gap{gap, j});
  }
  // Breaking ties by index makes the order, and with it the four neighbours kept, the same on
  // every run.
  BizMergeSort(gaps_, gap_scratch_, [](const Gap& a, const Gap& b) {
    if (a.gap != b.gap) return a.gap < b.gap;
    return a.index < b.index;
  });
  const size_t kept = std::min<size_t>(4, gaps_.size());

  bool small = false;
  // The end character is accepted without looking at neighbours, and '1' is never judged small.
  if (c == 'e') {
    small = true;
  } else if (c != '1') {
    const char before = Predecessor(c);
    for (size_t k = 0; k < kept && !small; ++k) {
      const PooledChar& neighbour = pooled_[gaps_[k].index];
      (void)CharArea(box);  // reports the candidate's own negative size again
      // The neighbour must be the expected predecessor, closer than 80 and more than three times
      // as large. For a candidate '8' of area 399, a '4' of area 1600 gives 1600 / 400 = 4 and
      // passes; one of area 1200 gives exactly 3 and fails. The + 1 keeps a candidate area of zero
      // from dividing by zero.
      const double quotient =
          static_cast<double>(CharArea(neighbour.box)) / static_cast<double>(best_area + 1);
      small = gaps_[k].gap < 80.0 && before != 0 && neighbour.character == before &&
              static_cast<float>(quotient) > 3.0f;
    }
  }
  if (!small) return 0;
  OX_LOGD("Judge small char is [%c] \n", c);
  // Only the candidate's own detection is marked.
  item_od_obj_t& marked =
      results[pooled_[candidate].entry].od_result->objs[pooled_[candidate].detection];
  // Multiplied in 64 bits and then clamped, since ten times a large label may not fit the label's
  // type. An 'a', 97, becomes 970.
  const int64_t scaled = int64_t{marked.label} * 10;
  marked.label =
      static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, scaled)));
  return 0;
}

int32_t BizMT4ATTRSTRING::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // Without a handler the records are left alone, coarse type included.
  if (handler == nullptr) return 0;
  for (size_t o = 0; o < outputs.size(); ++o) {
    qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(outputs[o], o, "BizMT4ATTRSTRING");
    if (record == nullptr || record->objects == nullptr || record->num <= 0) continue;
    const BizAttrRoom room = BizRecordAttrRoom(record);
    for (int32_t j = 0; j < record->num; ++j) {
      record->objects[j].coarse_type = kCircleCoarseType;
      // The handler's result is not used, so an object it rejects does not stop the ones after it.
      handler(&record->objects[j], room);
    }
  }
  return 0;
}

int32_t BizMT4ATTRSTRING::AsciiHandler(qvpipe_od_object_t* object, const BizAttrRoom& room) {
  auto* attribute = BizFirstAttribute<qvpipe_attr_string_t>(object, room, kStep);
  if (attribute == nullptr) return -2;
  object->attr_num = 1;
  // Emptied before the sub type is looked at, so the paths that write no text leave an empty
  // string and not the previous content.
  attribute->length = 0;
  attribute->text_limit = kCircleAttrLabel;
  attribute->conf_num = 0;
  const int32_t v = object->sub_type;
  // "-End" fills the four bytes exactly, with no terminator; the length travels separately.
  char value[4] = {0, 0, 0, 0};
  int32_t length = 0;
  if (v == 30) {
    std::memcpy(value, "-End", 4);
    length = 4;
  } else if (v == '1' || v <= 2) {
    return 0;
  } else if (v > 150) {
    // Dividing by ten takes the mark off again: 970 gives 97, so the text is "-a". An unmarked 97
    // is not above 150 and keeps length 0.
    value[0] = '-';
    value[1] = static_cast<char>(v / 10);
    length = 2;
  }
  if (length > 0) {
    // A negative room.text sets no limit here; otherwise the text must fit completely. On failure
    // the attribute keeps the length 0 set above.
    if (attribute->text == nullptr || (room.text >= 0 && room.text < length)) {
      OX_LOGE("%s attr_array value buffer holds less than %d bytes\n", kStep, length);
      return -2;
    }
    std::memcpy(attribute->text, value, static_cast<size_t>(length));
    attribute->length = length;
    if (v == 30) {
      OX_LOGD("[BizMTATTRSTRING] ######################## ascii length:%d, value: End\n", length);
    } else {
      OX_LOGD("[BizMTATTRSTRING] ######################## ascii length:%d, value: %c%c\n", length,
              value[0], value[1]);
    }
  }
  OX_LOGD("sub_type = %d\n", v);
  return 0;
}
