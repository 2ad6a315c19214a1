/*
 * Rewrites attributes of classification records in place. Both steps take their settings in
 * ReadParams, then walk records, objects and attributes in PostProcessWithQvpipe, reaching each
 * record through TypeMapOcRecord. The first step puts class numbers through a BizClassMap and
 * refuses to run while that map is unset. The second touches attribute 0 only and also runs on its
 * defaults.
 */
#include "business_steps/biz_type_map_steps.h"

#include <cstdio>
#include <cstring>

#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizTYPEMAPAISC);
REGISTER_BIZ_STEP(BizTYPEMAPATTRSTRING);

namespace {

constexpr uint32_t kClassificationOutput = QVPIPE_STRUCT_TYPE_OC;

// The classification record `output` designates, or null for a null
// pointer; `*type` is its output type.
qvpipe_output_oc_t* TypeMapOcRecord(void* output, uint32_t* type) {
  if (output == nullptr) return nullptr;
  *type = QVIVS_STRUCT_TYPE(output);
  // The cast is made whatever the type is, so a caller must compare *type with
  // kClassificationOutput before it reads a field of the record.
  return static_cast<qvpipe_output_oc_t*>(output);
}

}  // namespace

int32_t BizTYPEMAPAISC::ReadParams(const rapidjson::Value& params) {
  return coarse.Read(params, "coarse_type") ? 0 : -1;
}

int32_t BizTYPEMAPAISC::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // Checked before the first record, so this -1 leaves the outputs as they were.
  if (coarse.Unset()) {
    OX_LOGW("type map is invalid!\n");
    return -1;
  }
  for (void* output : outputs) {
    uint32_t type = 0;
    qvpipe_output_oc_t* record = TypeMapOcRecord(output, &type);
    if (record == nullptr) continue;
    if (type != kClassificationOutput) {
      OX_LOGW("unsupported output type %d! skip!\n", static_cast<int32_t>(type));
      continue;
    }
    if (record->meta_attr == nullptr) continue;
    for (int32_t i = 0; i < record->obj_num; ++i) {
      const qvpipe_oc_object_t& object = record->meta_attr[i];
      for (int32_t a = 0; a < object.attr_num; ++a) {
        if (auto* integer = ObjectAttribute<qvpipe_attr_sint32_t>(object, a)) {
          // A plain integer is mapped only under this label; the multi-integer branch below has no
          // such condition.
          if (integer->label == QVPIPE_ATTR_LABEL_BOLD_TYPE)
            coarse.ApplyOrWarn("coarse", &integer->value);
        } else if (auto* multi = ObjectAttribute<qvpipe_attr_multi_sint32_t>(object, a)) {
          coarse.ApplyOrWarn("coarse", &multi->value_limit);
        }
      }
    }
  }
  return 0;
}

int32_t BizTYPEMAPATTRSTRING::ReadParams(const rapidjson::Value& params) {
  // Back to the defaults first, so a key missing this time does not keep the value of an earlier
  // read. After an error, the keys read before the bad one stay set.
  attr_label = -1;
  attr_num = -1;
  attr_value.clear();
  struct IntKey {
    const char* key;
    int32_t* value;
  };
  for (const IntKey& entry : {IntKey{"attr_label", &attr_label}, IntKey{"attr_num", &attr_num}}) {
    const rapidjson::Value* member = StepMember(params, entry.key);
    if (member == nullptr) continue;
    if (!member->IsInt()) {
      OX_LOGE("[BizTYPEMAPATTRSTRING] Invalid %s format!\n", entry.key);
      return -1;
    }
    *entry.value = member->GetInt();
    std::printf("[BizTYPEMAPATTRSTRING] %s:%2d\n", entry.key, *entry.value);
  }
  const rapidjson::Value* value = StepMember(params, "attr_value");
  if (value == nullptr) return 0;
  if (!value->IsString()) {
    OX_LOGE("[BizTYPEMAPATTRSTRING] Invalid attr_value format!\n");
    return -1;
  }
  // The table ends at the string's first zero, as its printed form does.
  attr_value.assign(value->GetString(), strnlen(value->GetString(), kAttrValueMax));
  std::printf("[BizTYPEMAPATTRSTRING] attr_value:%s\n", attr_value.c_str());
  return 0;
}

int32_t BizTYPEMAPATTRSTRING::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (void* output : outputs) {
    uint32_t type = 0;
    qvpipe_output_oc_t* record = TypeMapOcRecord(output, &type);
    if (record == nullptr || type != kClassificationOutput || record->meta_attr == nullptr)
      continue;
    for (int32_t i = 0; i < record->obj_num; ++i) {
      const qvpipe_oc_object_t& object = record->meta_attr[i];
      // The first matching kind ends the chain. Each kind takes attr_label in a field of its own,
      // and an attribute of none of the four kinds stays unchanged.
      if (auto* text = ObjectAttribute<qvpipe_attr_string_t>(object, 0)) {
        text->text_limit = attr_label;
        for (int32_t k = 0; text->text != nullptr && k < text->length; ++k) {
          const auto byte = static_cast<unsigned char>(text->text[k]);
          // With attr_value "abc", a text byte of 1 becomes 'b' and a byte of 3 stays, being past
          // the table. Reading the byte as unsigned keeps values from 128 up from turning into
          // negative indexes.
          if (byte < attr_value.size()) text->text[k] = attr_value[byte];
        }
      } else if (auto* integer = ObjectAttribute<qvpipe_attr_sint32_t>(object, 0)) {
        integer->label = attr_label;
      } else if (auto* multi = ObjectAttribute<qvpipe_attr_multi_sint32_t>(object, 0)) {
        multi->value_limit = attr_label;
      } else if (auto* custom = ObjectAttribute<qvpipe_attr_custom_t>(object, 0)) {
        custom->label = attr_label;
      }
    }
  }
  return 0;
}
