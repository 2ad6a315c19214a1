/*
 * Rewrites model outputs in place, turning class numbers into configured classes and integer
 * attributes. ReadParams fills two class maps and two entry lists indexed by class number;
 * PostProcessWithQvpipe then sends each output by its structure type to the mapping for
 * classification, detection or mask records. The first record after a configuration is checked
 * against it, and first_call is cleared only when that check passes, so a bad configuration is
 * reported again on the next call. The flag is shared by the three kinds: the kind that comes
 * first is the one checked.
 */
#include "business_steps/biz_type_map_attr_sint.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_payload_records.h"
#include "util/record_capacity.h"

REGISTER_BIZ_STEP(BizTYPEMAPATTRSINT);

namespace {

// "key" as an integer into *single or an integer array into *table,
// printed; false with the key's Error line for any other form.
bool AttrSintReadClassKey(const rapidjson::Value& params, const char* key, const char* list_head,
                          BizClassMap* map) {
  // Accepts the same forms as ReadIntOrIntList, but logs under this step's tag and prints what it
  // read.
  const rapidjson::Value* member = StepMember(params, key);
  if (member == nullptr) return true;
  bool good = member->IsInt() || member->IsArray();
  if (good && member->IsArray()) {
    // All elements are checked before the first is stored, because GetInt may only be called on an
    // integer.
    for (const auto& element : member->GetArray()) good = good && element.IsInt();
  }
  if (!good) {
    OX_LOGE("[BizTYPEMAPATTRSINT] Invalid %s format!\n", key);
    return false;
  }
  if (member->IsInt()) {
    map->fixed = member->GetInt();
    std::printf("[BizTYPEMAPATTRSINT] %s:%2d\n", key, map->fixed);
    return true;
  }
  std::string line = std::string("[BizTYPEMAPATTRSINT] ") + list_head;
  // The longest text, "-2147483648,", takes 12 characters and the terminator, so 16 are enough.
  char number[16];
  for (const auto& element : member->GetArray()) {
    map->table.push_back(element.GetInt());
    std::snprintf(number, sizeof(number), "%2d,", element.GetInt());
    line += number;
  }
  std::printf("%s]\n", line.c_str());
  return true;
}

// "attr_label" or "attr_value": an integer into *single, or an array whose
// elements are integers or integer arrays into *entries; *longest grows to
// the longest element.
bool AttrSintReadEntryKey(const rapidjson::Value& params, const char* key, const char* list_head,
                          int32_t* single, std::vector<BizAttrEntry>* entries, size_t* longest) {
  const rapidjson::Value* member = StepMember(params, key);
  if (member == nullptr) return true;
  bool good = member->IsInt() || member->IsArray();
  if (good && member->IsArray()) {
    for (const auto& element : member->GetArray()) {
      if (element.IsArray()) {
        // One level of nesting is allowed: an array inside an element array is no integer and
        // fails the key.
        for (const auto& value : element.GetArray()) good = good && value.IsInt();
      } else {
        good = good && element.IsInt();
      }
    }
  }
  if (!good) {
    OX_LOGE("[BizTYPEMAPATTRSINT] Invalid %s format!\n", key);
    return false;
  }
  if (member->IsInt()) {
    *single = member->GetInt();
    std::printf("[BizTYPEMAPATTRSINT] %s:%2d\n", key, *single);
    return true;
  }
  std::string line = std::string("[BizTYPEMAPATTRSINT] ") + list_head;
  char number[16];
  // The position in the array is the class number the entry serves. [3, [1, 2], -1] gives class 0
  // the single 3, class 1 a list of two and class 2 an absent entry, and raises *longest to 2.
  for (const auto& element : member->GetArray()) {
    BizAttrEntry entry;
    if (element.IsInt()) {
      entry.single = element.GetInt();
      // A negative integer marks a class without attributes; MapObjectList then sets the object's
      // attribute count to 0.
      entry.present = entry.single >= 0;
      std::snprintf(number, sizeof(number), "%2d,", entry.single);
      line += number;
      *longest = std::max<size_t>(*longest, 1);
    } else {
      // A list counts as present even when empty; as a label it leads to no attributes written.
      entry.present = true;
      entry.is_list = true;
      line += "[";
      for (const auto& value : element.GetArray()) {
        entry.list.push_back(value.GetInt());
        std::snprintf(number, sizeof(number), "%2d,", value.GetInt());
        line += number;
      }
      line += "],";
      *longest = std::max(*longest, entry.list.size());
    }
    entries->push_back(std::move(entry));
  }
  std::printf("%s]\n", line.c_str());
  return true;
}

// One level of the mapping, logging why a number cannot be mapped.
bool AttrSintMapLevel(const BizClassMap& map, const char* level, int32_t* number) {
  // Like BizClassMap::ApplyOrWarn, but an Error the caller must act on: it ends the mapping of the
  // record.
  if (map.Apply(number)) return true;
  OX_LOGE("[BizTYPEMAPATTRSINT] not set %s type map or map array is too short %zu!\n", level,
          map.table.size());
  return false;
}

// Attribute records an object of `record` may be given: the container's
// capacity for a record it made, else the ones the object already holds.
int32_t AttrSintRoom(const void* record, int32_t held) {
  OutputRecordCapacity capacity;
  // The capacity is asked first because the held count is no measure of the room: this step
  // overwrites it with the number of attributes written.
  if (LookupRecordCapacity(record, &capacity)) return capacity.attributes;
  return held;
}

// Writes the attributes of label entry `label` and value entry `value`
// with confidence `confidence` into `array` (at most `room` integer
// attributes); the number written.
int32_t AttrSintWrite(void** array, int32_t room, const BizAttrEntry& label,
                      const BizAttrEntry& value, float confidence) {
  // Two single entries give one attribute. Otherwise a single is repeated over the other side's
  // list: labels {1, 2} with value 7 give (1, 7) and (2, 7). Two lists are paired by position up
  // to the end of the shorter one; only values left over go without a warning.
  size_t wanted = 1;
  if (label.is_list) {
    wanted = label.list.size();
    if (value.is_list && value.list.size() < wanted) {
      OX_LOGW("[BizTYPEMAPATTRSINT] label num:%zu > value num:%zu, the rest skipped!\n",
              label.list.size(), value.list.size());
      wanted = value.list.size();
    }
  } else if (value.is_list) {
    wanted = value.list.size();
  }
  size_t written = 0;
  for (; written < wanted; ++written) {
    // Compared as signed 64-bit numbers, so a negative room allows nothing instead of becoming a
    // huge unsigned number. A null slot ends the writing as well.
    auto* attribute = array == nullptr || static_cast<int64_t>(written) >= room
                          ? nullptr
                          : RecordAs<qvpipe_attr_sint32_t>(array[written]);
    if (attribute == nullptr) {
      OX_LOGW("[BizTYPEMAPATTRSINT] attribute room %zu < attr mapping num %zu!\n", written, wanted);
      break;
    }
    attribute->label = label.is_list ? label.list[written] : label.single;
    attribute->value = value.is_list ? value.list[written] : value.single;
    attribute->confidence = confidence;
  }
  // May be less than wanted; the callers store it as attr_num, so the count covers just the
  // attributes written here.
  return static_cast<int32_t>(written);
}

}  // namespace

int32_t BizTYPEMAPATTRSINT::ReadParams(const rapidjson::Value& params) {
  BizClassMap read_coarse;
  BizClassMap read_sub;
  // An absent attribute key keeps the integer held so far, whereas the class maps and entry lists
  // start empty and are replaced in any case.
  int32_t read_label = attr_label;
  int32_t read_value = attr_value;
  std::vector<BizAttrEntry> read_labels;
  std::vector<BizAttrEntry> read_values;
  // Starts at 1, as even a single label and value need one attribute.
  size_t longest = 1;
  if (!AttrSintReadClassKey(params, "coarse_type", "coarse_type_list:[", &read_coarse) ||
      !AttrSintReadClassKey(params, "sub_type", "sub_type_list:   [", &read_sub) ||
      !AttrSintReadEntryKey(params, "attr_label", "attr_label_list: [", &read_label, &read_labels,
                            &longest) ||
      !AttrSintReadEntryKey(params, "attr_value", "attr_value_list: [", &read_value, &read_values,
                            &longest)) {
    return -1;
  }
  // Reached only when all four keys were good, so a failed reading leaves the former configuration
  // in force.
  coarse = std::move(read_coarse);
  sub = std::move(read_sub);
  attr_label = read_label;
  attr_value = read_value;
  labels = std::move(read_labels);
  values = std::move(read_values);
  mapping_num = static_cast<int32_t>(std::min<size_t>(longest, INT32_MAX));
  // The new configuration has to be checked against the next record.
  first_call = true;
  return 0;
}

bool BizTYPEMAPATTRSINT::CheckOc(const qvpipe_output_oc_t& record) const {
  // Label and value each need an integer or a list.
  if ((attr_label < 0 && labels.empty()) || (attr_value < 0 && values.empty())) {
    OX_LOGE("[BizTYPEMAPATTRSINT] OC biz json is error!\n");
    return false;
  }
  // A fixed label without a label list serves all classes, so the number of values is free:
  // attr_label 2 with five values passes. Four labels with five values fail.
  if ((attr_label < 0 || !labels.empty()) && labels.size() != values.size()) {
    OX_LOGE("[BizTYPEMAPATTRSINT] OC biz json label num:%zu != value num:%zu\n", labels.size(),
            values.size());
    return false;
  }
  // Looks at the first object only; AttrSintWrite still limits every object to its own room.
  if (record.meta_attr != nullptr && record.obj_num > 0 &&
      record.meta_attr[0].attr_num < mapping_num) {
    OX_LOGE("[BizTYPEMAPATTRSINT] OC attr_num:%d< BIZ attr_mapping num:%d!\n",
            record.meta_attr[0].attr_num, mapping_num);
    return false;
  }
  return true;
}

bool BizTYPEMAPATTRSINT::CheckOd(const qvpipe_output_od_t& record) const {
  // Both class levels are required and their tables must be equally long. Two fixed numbers pass,
  // as both tables are empty; a fixed coarse class with a sub table of three entries fails.
  if (coarse.Unset() || sub.Unset() || sub.table.size() != coarse.table.size()) {
    OX_LOGE("[BizTYPEMAPATTRSINT] OD biz json is error!\n");
    return false;
  }
  // Labels are optional here: without them only the classes are mapped.
  if (!labels.empty() && labels.size() != values.size()) {
    OX_LOGE("[BizTYPEMAPATTRSINT] OD biz json label num:%zu != value num:%zu\n", labels.size(),
            values.size());
    return false;
  }
  if (record.objects != nullptr && record.num > 0 && record.objects[0].attr_num < mapping_num) {
    OX_LOGE("[BizTYPEMAPATTRSINT] OD attr_num:%d< BIZ attr_mapping num:%d!\n",
            record.objects[0].attr_num, mapping_num);
    return false;
  }
  return true;
}

int32_t BizTYPEMAPATTRSINT::MapClassification(qvpipe_output_oc_t* record) {
  if (first_call) {
    if (!CheckOc(*record)) return -1;
    first_call = false;
  }
  if (record->meta_attr == nullptr) return 0;
  BizAttrEntry fixed_label;
  fixed_label.present = true;
  fixed_label.single = attr_label;
  for (int32_t i = 0; i < record->obj_num; ++i) {
    qvpipe_oc_object_t& object = record->meta_attr[i];
    // The class sits in the first attribute: without one there is nothing
    // to map.
    const auto* first = ObjectAttribute<const qvpipe_attr_sint32_t>(object, 0);
    if (first == nullptr) continue;
    // Value and confidence are copied out before AttrSintWrite overwrites the object's attributes.
    // The cast turns a negative class into a very large number, so the one range test below
    // catches it too: -1 becomes 4294967295.
    const uint32_t d = static_cast<uint32_t>(first->value);
    const float c = first->confidence;
    // Tested again for each object, since CheckOc does not run when another kind of record has
    // already cleared first_call.
    if (attr_label < 0 && labels.empty()) continue;
    // labels is indexed only without a fixed label, so its length matters only then.
    const bool in_table = d < values.size() && (attr_label >= 0 || d < labels.size());
    if (!in_table) {
      OX_LOGE("[BizTYPEMAPATTRSINT] OC class num > BIZ attr_value num!\n");
      OX_LOGE("[BizTYPEMAPATTRSINT] OC type map failed!\n");
      // Objects before this one keep their new attributes.
      return -1;
    }
    const BizAttrEntry& label = attr_label >= 0 ? fixed_label : labels[d];
    object.attr_num = AttrSintWrite(object.attr_array, AttrSintRoom(record, object.attr_num), label,
                                    values[d], c);
  }
  return 0;
}

int32_t BizTYPEMAPATTRSINT::MapObjectList(qvpipe_output_od_t* record) {
  if (first_call) {
    if (!CheckOd(*record)) return -1;
    first_call = false;
  }
  if (record->objects == nullptr) return 0;
  BizAttrEntry fixed_label;
  fixed_label.present = true;
  fixed_label.single = attr_label;
  for (int32_t i = 0; i < record->num; ++i) {
    qvpipe_od_object_t& object = record->objects[i];
    // Saved before the mapping below replaces it: the attribute entries are indexed by the model's
    // own class number. With coarse table {5, 6, 9}, class 2 becomes 9 but still uses entry 2.
    const int32_t class_number = object.coarse_type;
    const float c = object.confidence;
    // Each level is looked up by its own current number, the sub class by sub_type and not by the
    // coarse class. If the sub level fails, the coarse class has already been rewritten.
    if (!AttrSintMapLevel(coarse, "coarse", &object.coarse_type) ||
        !AttrSintMapLevel(sub, "sub", &object.sub_type)) {
      OX_LOGE("[BizTYPEMAPATTRSINT] OD type map failed!\n");
      return -1;
    }
    // No label configured: the object keeps the attributes it has.
    if (attr_label < 0 && labels.empty()) continue;
    const uint32_t d = static_cast<uint32_t>(class_number);
    const bool in_table = d < values.size() && (attr_label >= 0 || d < labels.size());
    if (!in_table) {
      OX_LOGE("[BizTYPEMAPATTRSINT] OD class num > BIZ attr_value num!\n");
      OX_LOGE("[BizTYPEMAPATTRSINT] OD type map failed!\n");
      return -1;
    }
    const BizAttrEntry& label = attr_label >= 0 ? fixed_label : labels[d];
    // With a fixed label the value entry decides whether the class has attributes, otherwise the
    // label entry does.
    const BizAttrEntry& present = attr_label >= 0 ? values[d] : labels[d];
    if (!present.present) {
      object.attr_num = 0;
      continue;
    }
    object.attr_num = AttrSintWrite(object.attr_array, AttrSintRoom(record, object.attr_num), label,
                                    values[d], c);
  }
  return 0;
}

int32_t BizTYPEMAPATTRSINT::MapMask(const qvpipe_output_os_t* record) {
  if (first_call) {
    // Masks use the sub level alone; the coarse map and the attribute entries play no part.
    if (sub.Unset()) {
      OX_LOGE("[BizTYPEMAPATTRSINT] OS biz json is error!\n");
      return -1;
    }
    first_call = false;
  }
  // Counts whole strides, so any padding at the row ends is mapped like the pixels.
  const size_t bytes = BizMaskBytes(*record);
  if (bytes == 0) return 0;
  // Every byte value maps alike: ask the level once per value.
  std::array<int16_t, 256> lookup{};
  std::array<uint8_t, 256> bytes_of{};
  bool complete = true;
  for (int32_t v = 0; v < 256; ++v) {
    int32_t mapped = v;
    const bool found = sub.Apply(&mapped);
    // The cast to a byte comes first, so a found value lies in 0 to 255 and -1 is left to mean
    // "not mapped"; that is why the table holds 16-bit numbers.
    lookup[static_cast<size_t>(v)] = found ? static_cast<uint8_t>(mapped) : -1;
    bytes_of[static_cast<size_t>(v)] = static_cast<uint8_t>(mapped);
    complete = complete && found;
  }
  uint8_t* data = record->mask->data;
  // True for a fixed value or a table of at least 256 entries: no byte can fail, so the loop needs
  // no test.
  if (complete) {
    for (size_t i = 0; i < bytes; ++i) data[i] = bytes_of[data[i]];
    return 0;
  }
  // A shorter table is enough as long as the mask holds only numbers it covers: with three entries
  // the bytes 0 to 2 are mapped and a 3 ends the call. The bytes before it stay changed.
  for (size_t i = 0; i < bytes; ++i) {
    const int16_t mapped = lookup[data[i]];
    if (mapped < 0) {
      int32_t kept = data[i];
      AttrSintMapLevel(sub, "sub", &kept);  // the reason
      OX_LOGE("[BizTYPEMAPATTRSINT] OS type map failed!\n");
      return -1;
    }
    data[i] = static_cast<uint8_t>(mapped);
  }
  return 0;
}

int32_t BizTYPEMAPATTRSINT::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (void* output : outputs) {
    if (output == nullptr) continue;
    // The type in the structure itself decides which cast below is valid.
    const uint32_t type = QVIVS_STRUCT_TYPE(output);
    int32_t ret = 0;
    switch (type) {
      case QVPIPE_STRUCT_TYPE_OC:
        ret = MapClassification(static_cast<qvpipe_output_oc_t*>(output));
        break;
      case QVPIPE_STRUCT_TYPE_OD:
        ret = MapObjectList(static_cast<qvpipe_output_od_t*>(output));
        break;
      case QVPIPE_STRUCT_TYPE_SEG:
        ret = MapMask(static_cast<const qvpipe_output_os_t*>(output));
        break;
      default:
        OX_LOGE("unsupported output type %d! skip!\n", static_cast<int32_t>(type));
        ret = -1;
        break;
    }
    // The first failure ends the call: outputs already mapped stay mapped and the later ones are
    // not touched.
    if (ret != 0) return ret;
  }
  return 0;
}
