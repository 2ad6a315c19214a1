// Reading the detection and classification records of the hand-operation
// assessment: counts clamped to their arrays, null entries skipped, values
// taken from SINT32 attributes only.
#pragma once

#include <cstdint>

#include "ocr_func_log.h"
#include "subfunc_gesea/subfunc_gesea_ex3.h"

namespace subfunc_gesea {
namespace ex3 {

constexpr const char* kOcOtherLine =
    "SubfuncGESEAEX3 ::QVIVS_STRUCT_TYPE(ptr_oc_in->meta_attr[j].attr_array[t]) != "
    "QVPIPE_ATTR_TYPE_SINT32\n";
constexpr const char* kOdOtherLine =
    "SubfuncGESEAEX3 ::QVIVS_STRUCT_TYPE(ptr_od_in->objects[obj_i].attr_array[t]) != "
    "QVPIPE_ATTR_TYPE_SINT32\n";

// A box in 32-bit coordinates, so growing it cannot wrap.
struct Box {
  int32_t l, t, r, b;
};

// Colour index in the fixed six-colour table; anything else (and -1) is 0.
int32_t TableColorIndex(int32_t color_value);
// Valid objects / entries of a record; 0 for a null record or array.
int32_t ObjectCount(const qvpipe_output_od_t* od);
int32_t EntryCount(const qvpipe_output_oc_t* oc);
// Calls fn(attribute) for every SINT32 attribute in order; null entries are
// skipped, other kinds logged with `other_line` (debug).
template <typename Fn>
void ForEachSint32(void* const* attrs, int32_t attr_num, const char* other_line, Fn&& fn) {
  for (int32_t a = 0; attrs != nullptr && a < attr_num; ++a) {
    const auto* attr = static_cast<const qvpipe_attr_sint32_t*>(attrs[a]);
    if (attr == nullptr) continue;
    if (attr->struct_type != QVPIPE_ATTR_TYPE_SINT32) {
      OCR_FUNC_LOGD("%s", other_line);
      continue;
    }
    fn(a, *attr);
  }
}
// The last SINT32 value into `*value` (true), other kinds logged with
// `other_line` (debug); false and `*value` untouched without one.
bool LastSint32(void* const* attrs, int32_t attr_num, int32_t* value, const char* other_line);
Box ToBox(const qvpipe_rect_s16_t& rect);
bool Overlap(const Box& a, const Box& b);
// Intersection over union without +1, single precision; 0 apart.
float IoU(const Box& a, const Box& b);
bool SameRect(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b);
// Last SINT32 value of the first `service` entry repeating `rect` (later
// records override); -1 without one.
int32_t ClassOfRect(const SubfuncGESEAEX3::Classifications& classifications, int32_t service,
                    const qvpipe_rect_s16_t& rect);

}  // namespace ex3
}  // namespace subfunc_gesea
