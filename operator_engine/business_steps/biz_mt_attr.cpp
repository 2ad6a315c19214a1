/*
 * Writes a text or integer attribute for each character detection that has room for one. The
 * string step works in two passes: PostProcess replaces class indices by character values, decides
 * which character of a pair is small and notes a group number per detection. PostProcessWithQvpipe
 * then expects those values in the output objects' sub_type, adds group number, coarse type and
 * text, and drops marked objects. The passes share group_ids, the two counters and compact_flag,
 * so PostProcess must run first, and the second pass resets the counters for the next call. The
 * integer step needs only the output pass and its four parallel lists.
 */
#include "business_steps/biz_mt_attr.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "util/record_capacity.h"

REGISTER_BIZ_STEP(BizMTATTRSTRING);
REGISTER_BIZ_STEP(BizMTATTRSINT32);

namespace {

// The label word every attribute carries at byte 12 (a string attribute's
// `text_limit`).
constexpr int32_t kCharAttrLabel = 176;

// ProcessEntry also keeps its chosen group in this type; {0, 0} with a size of 1 means that no
// pair was found.
struct CharPair {
  int32_t first;
  int32_t second;
};

// Neighbouring characters that form a group, searched in this order.
constexpr CharPair kAdjacentPairs[] = {
    {'1', 'a'}, {'A', '7'}, {'7', '6'}, {'6', 'K'}, {'K', 'C'}, {'C', 'q'}, {'Q', '2'},
    {'2', 'f'}, {'F', 'S'}, {'S', '4'}, {'4', 'm'}, {'M', 't'}, {'T', 'n'}, {'N', kBizCharEnd},
};

// A partner from this set settles a pair without comparing areas: the digit-set character beside
// it becomes the small one.
bool IsUpper(int32_t v) {
  return v == 'A' || v == 'F' || v == 'M' || v == 'N' || v == 'Q' || v == 'T';
}

// The digit set and the small form of each of its characters; 0 for others.
int32_t SmallForm(int32_t v) {
  // Digits become their numeric value ('7', code 55, becomes 7) and letters their lower-case code.
  // AsciiHandler relies on these forms to choose the '-' prefix.
  switch (v) {
    case '1':
    case '2':
    case '4':
    case '6':
    case '7':
      return v - '0';
    case 'S':
      return 's';
    case 'K':
      return 'k';
    case 'C':
      return 'c';
    default:
      return 0;
  }
}
// Zero can stand for "not in the set" because no member has 0 as its small form.
bool IsDigitSet(int32_t v) { return SmallForm(v) != 0; }

bool Contains(const std::vector<int32_t>& list, int32_t v) {
  for (int32_t x : list) {
    if (x == v) return true;
  }
  return false;
}

int64_t DetectionArea(const item_od_obj_t& o) {
  return BizCharBoxArea(o.rect.ul.x, o.rect.ul.y, o.rect.lr.x, o.rect.lr.y, "[BizMTATTRSTRING]");
}

}  // namespace

void BizReadIntList(const rapidjson::Value& params, const char* key, std::vector<int32_t>* list) {
  // Clearing first means that both early returns below leave an empty list, not the values of an
  // earlier read.
  list->clear();
  // A value that is no object has no members to look up.
  const rapidjson::Value* array = nullptr;
  if (params.IsObject()) {
    const auto found = params.FindMember(key);
    if (found != params.MemberEnd()) array = &found->value;
  }
  if (array == nullptr) {
    OX_LOGW("node name %s not found!\n", key);
    return;
  }
  if (!array->IsArray()) {
    OX_LOGE("node name %s is not an array!\n", key);
    return;
  }
  // Zero filling keeps positions aligned: a bad element stays 0 in its own place, so entry i still
  // matches entry i of the parallel lists.
  list->assign(array->Size(), 0);
  for (rapidjson::SizeType i = 0; i < array->Size(); ++i) {
    if ((*array)[i].IsInt()) (*list)[i] = (*array)[i].GetInt();
    OX_LOGI("param %s_%zu : %d\n", key, static_cast<size_t>(i), (*list)[i]);
  }
}

void BizReadAttrMethod(const rapidjson::Value& params, const char* step, BizAttrHandler ascii,
                       std::string* method, BizAttrHandler* handler) {
  ReadParamString(params, "method", method);
  OX_LOGD("%s method:%s\n", step, method->c_str());
  if (*method == "ascii") {
    *handler = ascii;
  } else {
    // The handler keeps its former value here. When that is null, PostProcessWithQvpipe still
    // writes group numbers but no coarse types or texts.
    OX_LOGE("%s not support method:%s\n", step, method->c_str());
  }
}

void BizReportAttributeKind(const void* found, uint32_t kind, const char* step) {
  const uint32_t found_kind = found != nullptr ? QVIVS_STRUCT_TYPE(found) : 0u;
  OX_LOGE("%s attr_array label:%d!=%d\n", step, static_cast<int32_t>(found_kind),
          static_cast<int32_t>(kind));
}

BizAttrRoom BizRecordAttrRoom(const qvpipe_output_od_t* record) {
  BizAttrRoom room;
  OutputRecordCapacity capacity;
  // A failed lookup returns the -1 defaults, which make BizFirstSlot go by the object's own
  // attr_num.
  if (!LookupRecordCapacity(record, &capacity)) return room;
  room.attributes = capacity.attributes;
  room.text = capacity.text_length;
  return room;
}

int64_t BizCharBoxArea(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* step) {
  const int16_t w = static_cast<int16_t>(right - left);
  const int16_t h = static_cast<int16_t>(bottom - top);
  if (w < 0 || h < 0) OX_LOGD("%s box width/height over-float\n", step);
  // The absolute value makes the area independent of corner order: w = -20 and h = 10 give 200.
  return std::llabs(static_cast<int64_t>(w) * h);
}

int32_t BizMTATTRSTRING::ReadParams(const rapidjson::Value& params) {
  BizReadAttrMethod(params, "[BizMTATTRSTRING]", &BizMTATTRSTRING::AsciiHandler, &method, &handler);
  // sub_type turns a class index into a character value. coarse_type is parallel to it and is
  // looked up later by the position at which the value stands in sub_type.
  BizReadIntList(params, "sub_type", &sub_type);
  BizReadIntList(params, "coarse_type", &coarse_type);
  return 0;
}

void BizMTATTRSTRING::ApplyPairRules(std::vector<item_od_obj_t>& objs, size_t first,
                                     size_t second) {
  // Decisions read values_ and original_ while only objs is written, so at most one of the two
  // labels changes. A pair in which neither character is in the digit set stays as it is.
  const int32_t f = values_[first];
  const int32_t e = values_[second];
  if (IsDigitSet(f) && IsUpper(e)) {
    objs[first].label = SmallForm(f);
  } else if (IsDigitSet(e) && IsUpper(f)) {
    objs[second].label = SmallForm(e);
  } else if (IsDigitSet(f) && IsDigitSet(e)) {
    // Either character could be the small one here, so the smaller box decides. With areas 300 and
    // 120 the second is made small; equal areas make the first one small.
    if (DetectionArea(original_[second]) < DetectionArea(original_[first])) {
      objs[second].label = SmallForm(e);
    } else {
      objs[first].label = SmallForm(f);
    }
  }
}

void BizMTATTRSTRING::ProcessEntry(item_alg_t& entry) {
  std::vector<item_od_obj_t>& objs = entry.od_result->objs;
  // This copy and values_ belong to the current entry only, and ApplyPairRules reads both, so they
  // must be filled before it is called.
  original_ = objs;
  values_.assign(objs.size(), 0);
  // The value list starts with 0, so a group of {0} always finds its value.
  std::vector<int32_t> value_list(1, kBizCharNone);
  for (size_t i = 0; i < objs.size(); ++i) {
    const int32_t index = objs[i].label;
    if (index >= 0 && static_cast<size_t>(index) < sub_type.size()) {
      objs[i].label = sub_type[static_cast<size_t>(index)];
      value_list.push_back(objs[i].label);
    } else {
      // The unmapped index stays in the label and in values_, but it is not put in value_list, so
      // it cannot help to choose a group.
      OX_LOGW("[BizMTATTRSTRING] class index:%d not in the sub_type list\n", index);
    }
    values_[i] = objs[i].label;
    // object_counter runs on over all entries until the output pass resets it, so slots follow the
    // order of detections. Once kGroupSlots are filled, it stops and the warning appears once.
    if (object_counter < kGroupSlots) {
      group_ids[static_cast<size_t>(object_counter++)] = group_counter;
    } else if (!groups_full_warned_) {
      OX_LOGW("[BizMTATTRSTRING] more than %d detections in one call, later ones get group 0\n",
              kGroupSlots);
      groups_full_warned_ = true;
    }
  }
  // Raised before the early returns below, so each entry uses up one number whatever its
  // detections. After a reset the first entry gets 1, which leaves 0 for detections without a
  // recorded group.
  ++group_counter;

  const size_t n = objs.size();
  if (n == 1) {
    const int32_t v = values_[0];
    if (!IsDigitSet(v)) return;
    // Without an item the region is empty and its area 0. No detection area is below that, so the
    // character keeps its large form.
    const qvivs_image_rect_t region =
        entry.item != nullptr ? entry.item->rect : qvivs_image_rect_t{};
    const int64_t item_area =
        BizCharBoxArea(region.ul.x, region.ul.y, region.lr.x, region.lr.y, "[BizMTATTRSTRING]");
    // With no partner to compare, the item's own size is the measure. In an item of 100 x 50 the
    // limit is 500, so a '4' in a 20 x 20 box (400) becomes 4.
    if (static_cast<double>(DetectionArea(original_[0])) < 0.1 * static_cast<double>(item_area)) {
      objs[0].label = SmallForm(v);
    }
  } else if (n == 2) {
    ApplyPairRules(objs, 0, 1);
  } else if (n > 2) {
    // Only this branch marks objects as removed, and this flag tells PostProcessWithQvpipe to drop
    // them.
    compact_flag = 1;
    CharPair group{kBizCharNone, kBizCharNone};
    int32_t group_size = 1;
    // The first row with both values present wins, so table order is priority: 'A', '7' and '6'
    // together give {'A', '7'}, not {'7', '6'}.
    for (const CharPair& row : kAdjacentPairs) {
      if (Contains(value_list, row.first) && Contains(value_list, row.second)) {
        group = row;
        group_size = 2;
        break;
      }
    }
    OX_LOGD("[BizMTATTRSTRING] detected od_group is [%d, %d], size = %d\n", group.first,
            group.second, group_size);
    size_t pair[2] = {0, 0};
    size_t pair_size = 0;
    for (size_t i = 0; i < n; ++i) {
      const bool in_group =
          values_[i] == group.first || (group_size == 2 && values_[i] == group.second);
      if (in_group) {
        // Only the first two positions are stored, while pair_size goes on counting so that
        // surplus matches can be noticed below.
        if (pair_size < 2) pair[pair_size] = i;
        ++pair_size;
      } else {
        objs[i].label = kBizCharRemoved;
      }
    }
    // Members are matched by value, so repeats count: 'A', 'A', '7' gives 3. All three then stay
    // in the group with their large forms.
    if (pair_size != 2) {
      OX_LOGD("[BizMTATTRSTRING] od_index.size() != 2 : is %d\n", static_cast<int32_t>(pair_size));
      return;
    }
    ApplyPairRules(objs, pair[0], pair[1]);
  }
}

int32_t BizMTATTRSTRING::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.od_result == nullptr) {
      // A missing result still uses up a group number, which keeps the numbers in step with the
      // entries.
      ++group_counter;
      continue;
    }
    ProcessEntry(entry);
  }
  return 0;
}

int32_t BizMTATTRSTRING::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(outputs[o], o, "BizMTATTRSTRING");
    if (record == nullptr || record->objects == nullptr || record->num <= 0) continue;
    const BizAttrRoom room = BizRecordAttrRoom(record);
    const size_t num = static_cast<size_t>(record->num);
    for (size_t j = 0; j < num; ++j) {
      qvpipe_od_object_t& object = record->objects[j];
      object.ext_values[0] = j < group_ids.size() ? group_ids[j] : 0;
      if (handler == nullptr) continue;
      // The object carries the mapped value, not the class index, so its position is searched for.
      // With sub_type {65, 55} and coarse_type {10, 11}, a 55 is found at 1 and gets 11; the first
      // match counts.
      size_t p = 0;
      while (p < sub_type.size() && sub_type[p] != object.sub_type) ++p;
      if (p < sub_type.size() && p < coarse_type.size()) {
        object.coarse_type = coarse_type[p];
      } else {
        OX_LOGW("[BizMTATTRSTRING] sub_type:%d has no coarse_type\n", object.sub_type);
      }
      handler(&object, room);
    }
    if (compact_flag == 1) {
      // Whole objects trade places, so every slot keeps buffers of its own.
      size_t kept = 0;
      // Kept objects move forward in their order and removed ones end up behind num. Sub types
      // {65, -2, 55} become {65, 55, -2} with num = 2.
      for (size_t j = 0; j < num; ++j) {
        if (record->objects[j].sub_type == kBizCharRemoved) continue;
        if (kept != j) std::swap(record->objects[kept], record->objects[j]);
        ++kept;
      }
      record->num = static_cast<int32_t>(kept);
    }
  }
  group_counter = 1;
  object_counter = 0;
  group_ids.assign(kGroupSlots, 0);
  groups_full_warned_ = false;
  return 0;
}

int32_t BizMTATTRSTRING::AsciiHandler(qvpipe_od_object_t* object, const BizAttrRoom& room) {
  auto* attribute = BizFirstAttribute<qvpipe_attr_string_t>(object, room, "[BizMTATTRSTRING]");
  if (attribute == nullptr) return -2;
  const int32_t v = object->sub_type;
  if (v < 0 || v > 127) {
    OX_LOGD("[BizMTATTRSTRING] ascii sub_type must in:[0, 127], but:%d\n", v);
    return -2;
  }
  // The attribute counts as in use from here on. Its length is zeroed before the buffer check, so
  // a failure there leaves an empty text.
  object->attr_num = 1;
  attribute->length = 0;
  attribute->text_limit = kCharAttrLabel;
  attribute->conf_num = 0;
  char value[4] = {0, 0, 0, 0};
  int32_t length = 0;
  if (v == kBizCharEnd) {
    // All four bytes are used and no terminating zero is stored; the text's extent is given by
    // length alone.
    std::memcpy(value, "-End", 4);
    length = 4;
  } else if (v == 1 || v == 2 || v == 4 || v == 6 || v == 7) {
    value[0] = '-';
    value[1] = static_cast<char>('0' + v);
    length = 2;
  } else if (v != kBizCharNone) {
    // Codes up to 96 take in digits and capitals: 65 gives "+A" and 55 gives "+7", while 115 gives
    // "-s".
    value[0] = v <= 96 ? '+' : '-';
    value[1] = static_cast<char>(v);
    length = 2;
  }
  // The value 0 writes nothing and still succeeds with length 0, so it needs no text buffer.
  if (length > 0) {
    if (attribute->text == nullptr || (room.text >= 0 && room.text < length)) {
      OX_LOGE("[BizMTATTRSTRING] attr_array value buffer holds less than %d bytes\n", length);
      return -2;
    }
    std::memcpy(attribute->text, value, static_cast<size_t>(length));
    attribute->length = length;
  }
  // An empty value shows as blanks rather than as bytes that end the line.
  OX_LOGD("[BizMTATTRSTRING] ascii length:%d, value: %c%c, group_id:%d\n", attribute->length,
          length > 0 ? value[0] : ' ', length > 0 ? value[1] : ' ', object->ext_values[0]);
  return 0;
}

int32_t BizMTATTRSINT32::ReadParams(const rapidjson::Value& params) {
  // The four lists are parallel: entry i of each describes class i.
  BizReadIntList(params, "label", &label);
  BizReadIntList(params, "value", &value);
  BizReadIntList(params, "sub_type", &sub_type);
  BizReadIntList(params, "coarse_type", &coarse_type);
  return 0;
}

int32_t BizMTATTRSINT32::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    qvpipe_output_od_t* record = BizOutputOf<qvpipe_output_od_t>(outputs[o], o, "BizMTATTRSINT32");
    if (record == nullptr || record->objects == nullptr || record->num <= 0) continue;
    const BizAttrRoom room = BizRecordAttrRoom(record);
    for (int32_t j = 0; j < record->num; ++j) {
      qvpipe_od_object_t& object = record->objects[j];
      const int32_t c = object.sub_type;
      if (object.coarse_type != c) {
        OX_LOGW("[BizMTATTRSINT32] coarse_type:%d != sub_type:%d\n", object.coarse_type, c);
      }
      const size_t index = static_cast<size_t>(c);
      // A class must have an entry in all four lists, so the shortest one sets the limit. The sign
      // test comes first because a negative c turns into a huge index.
      if (c < 0 || index >= label.size() || index >= value.size() || index >= sub_type.size() ||
          index >= coarse_type.size()) {
        OX_LOGW("[BizMTATTRSINT32] class index:%d not in the lists\n", c);
        continue;
      }
      // Both types are replaced before the attribute is looked up, so an object without a slot
      // still takes its new types.
      object.coarse_type = coarse_type[index];
      object.sub_type = sub_type[index];
      auto* attribute = BizFirstAttribute<qvpipe_attr_sint32_t>(&object, room, "[BizMTATTRSINT32]");
      // No record to write leaves the object as it is; one of another kind
      // fails the call.
      if (attribute == nullptr && BizFirstSlot(object, room) == nullptr) continue;
      // This ends the call at once: objects already handled keep their changes and later ones are
      // not reached.
      if (attribute == nullptr) return -2;
      object.attr_num = 1;
      attribute->label = label[index];
      attribute->value = value[index];
      attribute->confidence = 1.0f;
    }
  }
  return 0;
}
