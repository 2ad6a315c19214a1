// Typed reads of the records the engine hands between stages: an output
// record, or an attribute record hanging from one of its objects, is taken
// as type T only when its structure-type word is T's kind, so that no
// reader takes one kind's fields through another's layout (an integer
// attribute's value bits as a text pointer).
#pragma once

#include <cstdint>
#include <type_traits>

#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

// The structure-type word of each record type. Left undefined: a type
// without a kind does not compile. Codes are unique only among records that
// occur in the same place (output records, attribute records, payloads).
template <typename T>
struct RecordKindOf;
template <>
struct RecordKindOf<qvpipe_output_oc_t> {
  static constexpr uint32_t kKind = QVPIPE_STRUCT_TYPE_OC;
};
template <>
struct RecordKindOf<qvpipe_output_od_t> {
  static constexpr uint32_t kKind = QVPIPE_STRUCT_TYPE_OD;
};
template <>
struct RecordKindOf<qvpipe_output_os_t> {
  static constexpr uint32_t kKind = QVPIPE_STRUCT_TYPE_SEG;
};
template <>
struct RecordKindOf<qvpipe_output_ig_t> {
  static constexpr uint32_t kKind = QVPIPE_STRUCT_TYPE_IMAGE;
};
template <>
struct RecordKindOf<qvpipe_attr_string_t> {
  static constexpr uint32_t kKind = QVPIPE_ATTR_TYPE_STRING;
};
template <>
struct RecordKindOf<qvpipe_attr_sint32_t> {
  static constexpr uint32_t kKind = QVPIPE_ATTR_TYPE_SINT32;
};
template <>
struct RecordKindOf<qvpipe_attr_multi_sint32_t> {
  static constexpr uint32_t kKind = QVPIPE_ATTR_TYPE_MULTI_SINT32;
};
template <>
struct RecordKindOf<qvpipe_attr_custom_t> {
  static constexpr uint32_t kKind = QVPIPE_ATTR_TYPE_CUSTOM;
};
template <>
struct RecordKindOf<qvivs_result_text_tag> {
  static constexpr uint32_t kKind = QVPIPE_STRUCT_TYPE_TEXT;
};
// A feature output's second word is its kind, 1.
template <>
struct RecordKindOf<qvivs_alg_cbir_p_feat_output_t> {
  static constexpr uint32_t kKind = 1;
};

// The word a log line names an output record's kind by.
template <typename T>
struct RecordKindName;
template <>
struct RecordKindName<qvpipe_output_od_t> {
  static constexpr const char* kName = "detection";
};
template <>
struct RecordKindName<qvpipe_output_oc_t> {
  static constexpr const char* kName = "classification";
};
template <>
struct RecordKindName<qvpipe_output_os_t> {
  static constexpr const char* kName = "segmentation";
};
template <>
struct RecordKindName<qvpipe_output_ig_t> {
  static constexpr const char* kName = "picture";
};

// `record` as a T when its structure-type word is T's kind; null for a null
// record or one of another kind. A const record gives only a const T.
template <typename T, typename Untyped>
T* RecordAs(Untyped* record) {
  static_assert(std::is_void<Untyped>::value, "an untyped record pointer");
  if (record == nullptr || QVIVS_STRUCT_TYPE(record) != RecordKindOf<std::remove_cv_t<T>>::kKind) {
    return nullptr;
  }
  return static_cast<T*>(record);
}

// Slot `index` of `object`'s attribute array (an object of any record that
// keeps attr_array) when the index is one of the first `slots`; null for no
// array or an index outside them.
template <typename Object>
void* AttributeSlot(const Object& object, int32_t index, int32_t slots) {
  if (object.attr_array == nullptr || index < 0 || index >= slots) return nullptr;
  return object.attr_array[index];
}

// Attribute `index` of `object` when it is in use (below attr_num) and of
// T's kind; null otherwise: no array, an index out of use, an empty slot or
// an attribute of another kind.
template <typename T, typename Object>
T* ObjectAttribute(const Object& object, int32_t index) {
  return RecordAs<T>(AttributeSlot(object, index, object.attr_num));
}

// The text record of an object of a text container: the payload of its
// first attribute when that is a custom attribute of the text label whose
// payload is stamped as a text record; null for any other object.
template <typename Object>
qvivs_result_text_tag* TextRecordOf(const Object& object) {
  const auto* attribute = ObjectAttribute<qvpipe_attr_custom_t>(object, 0);
  if (attribute == nullptr || attribute->label != QVPIPE_ATTR_LABEL_TEXT) return nullptr;
  return RecordAs<qvivs_result_text_tag>(attribute->payload);
}
