/*
 * Replaces class numbers in place inside a frame's output records. ReadParams loads the coarse and
 * the sub map; PostProcessWithQvpipe then reads each record's type word and hands the record to
 * the matching Map method, which casts without testing again. Both maps must be set before the
 * first frame. Masks go through a 256-entry lookup built anew for each mask, so the map is not
 * asked per pixel unless a byte has no mapping.
 */
#include "business_steps/biz_class_number_map.h"

#include <cstdint>
#include <utility>

#include "business_steps/biz_oc_attributes.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

REGISTER_BIZ_STEP(BizTYPEMAP);

int32_t BizTYPEMAP::ReadParams(const rapidjson::Value& params) {
  BizClassMap read_coarse;
  BizClassMap read_sub;
  // Read into locals, so a failure in the second key cannot leave a new coarse map beside an old
  // sub map.
  if (!read_coarse.Read(params, "coarse_type") || !read_sub.Read(params, "sub_type")) return -1;
  coarse = std::move(read_coarse);
  sub = std::move(read_sub);
  return 0;
}

void BizTYPEMAP::MapClassification(void* output) const {
  const auto* record = static_cast<const qvpipe_output_oc_t*>(output);
  ForEachOcAttribute(*record, [this](int32_t, void* attribute) {
    if (auto* integer = RecordAs<qvpipe_attr_sint32_t>(attribute)) {
      if (integer->label == QVPIPE_ATTR_LABEL_BOLD_TYPE) {
        coarse.ApplyOrWarn("coarse", &integer->value);
      } else if (integer->label == QVPIPE_ATTR_LABEL_CLASS) {
        sub.ApplyOrWarn("sub", &integer->value);
      }
    } else if (auto* multi = RecordAs<qvpipe_attr_multi_sint32_t>(attribute)) {
      coarse.ApplyOrWarn("coarse", &multi->value_limit);
      // The null test sits in the loop condition, so a positive length without values is skipped.
      for (int32_t v = 0; multi->values != nullptr && v < multi->length; ++v) {
        sub.ApplyOrWarn("sub", &multi->values[v]);
      }
    }
  });
}

void BizTYPEMAP::MapObjectList(void* output) const {
  auto* record = static_cast<qvpipe_output_od_t*>(output);
  if (record->objects == nullptr) return;
  for (int32_t i = 0; i < record->num; ++i) {
    qvpipe_od_object_t& object = record->objects[i];
    coarse.ApplyOrWarn("coarse", &object.coarse_type);
    sub.ApplyOrWarn("sub", &object.sub_type);
  }
}

void BizTYPEMAP::MapMask(void* output) {
  const auto* record = static_cast<const qvpipe_output_os_t*>(output);
  const size_t bytes = BizMaskBytes(*record);
  if (bytes == 0) return;
  // The sub level answers each byte value alike, so it is asked once per
  // value; a table with no gap then maps the mask through lookups alone.
  bool complete = true;
  for (int32_t value = 0; value < 256; ++value) {
    int32_t mapped = value;
    const bool found = sub.Apply(&mapped);
    // The result is cut to a byte: a mapped number of 300 is stored as 44.
    byte_map_[static_cast<size_t>(value)] = static_cast<uint8_t>(found ? mapped : value);
    byte_missing_[static_cast<size_t>(value)] = found ? 0 : 1;
    complete = complete && found;
  }
  uint8_t* data = record->mask->data;
  if (complete) {
    // Each byte is read once and overwritten once, so mappings do not chain: with 1 to 2 and 2 to
    // 3, a byte 1 ends as 2.
    for (size_t i = 0; i < bytes; ++i) data[i] = byte_map_[data[i]];
    return;
  }
  for (size_t i = 0; i < bytes; ++i) {
    if (byte_missing_[data[i]] != 0) {
      int32_t kept = data[i];
      sub.ApplyOrWarn("sub", &kept);  // the warning; the byte stays
      continue;
    }
    data[i] = byte_map_[data[i]];
  }
}

int32_t BizTYPEMAP::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // Checked before the loop, so no record is changed when one level is missing.
  if (coarse.Unset() || sub.Unset()) {
    OX_LOGW("type map is invalid!\n");
    return -1;
  }
  for (void* output : outputs) {
    if (output == nullptr) continue;
    const uint32_t type = QVIVS_STRUCT_TYPE(output);
    switch (type) {
      case QVPIPE_STRUCT_TYPE_OC:
        MapClassification(output);
        break;
      case QVPIPE_STRUCT_TYPE_OD:
        MapObjectList(output);
        break;
      case QVPIPE_STRUCT_TYPE_SEG:
        MapMask(output);
        break;
      default:
        OX_LOGW("unsupported output type %d! skip!\n", static_cast<int32_t>(type));
        break;
    }
  }
  return 0;
}
