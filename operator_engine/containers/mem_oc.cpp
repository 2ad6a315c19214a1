/*
 * Builds, fills, clears and frees output records whose objects carry preallocated attributes:
 * integers, strings, value lists or text. ReadParams sets a container's sizes, Shape() turns them
 * into an OcRecordShape, and AllocOcRecord and FreeOcRecord both work from that shape, so the
 * parameters must not change while a record lives. GetResultFromItem copies one algorithm result
 * into the next slots and counts obj_num up; ClearMem makes the slots reusable without releasing
 * them. Some containers make an object per class of the result, others one object per call.
 * Objects beyond the capacity are logged and dropped, and the call still returns 0.
 */
#include "containers/mem_oc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "containers/mem_arrays.h"
#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_rects.h"
#include "util/record_capacity.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemOC);
REGISTER_OPERATOR_CLASS(MemBASE, MemXRAYLIQUID);
REGISTER_OPERATOR_CLASS(MemBASE, MemSALMON);
REGISTER_OPERATOR_CLASS(MemBASE, MemOCATTRSINT);
REGISTER_OPERATOR_CLASS(MemBASE, MemOCATTRSTRING);
REGISTER_OPERATOR_CLASS(MemBASE, MemOCMULTIATTR);
REGISTER_OPERATOR_CLASS(MemBASE, MemOCSC);
REGISTER_OPERATOR_CLASS(MemBASE, MemOCSCTEXT);

namespace {

// MemOCSCTEXT: objects per record, text bytes kept of a class text.
constexpr int32_t kScTextObjects = 100;
constexpr int32_t kScTextLength = 256;
// Only stored in the attribute's text_limit field; the copy in MemOCSCTEXT::GetResultFromItem is
// bounded by kScTextLength instead.
constexpr int32_t kScTextLimit = 200;
constexpr int32_t kScTextServiceType = 32;
// Written to value_limit of each value list; the lists themselves are allocated with
// QVPIPE_ATTR_MULTI_SINT32_VALUES entries.
constexpr int32_t kMultiValueLimit = 64;

// The one source of the attribute count for allocation, release and the registered capacity, so
// the three agree. A custom text record has exactly one attribute; otherwise a label list wins
// over shape.attributes. With label_count 2 the count is 2, whatever attributes says; with
// label_count 0 and attributes 4 it is 4.
size_t OcAttributeCount(const OcRecordShape& shape) {
  if (shape.attr_kind == QVPIPE_ATTR_TYPE_CUSTOM) return 1;
  return shape.label_count > 0 ? static_cast<size_t>(shape.label_count)
                               : CapacityCount(shape.attributes);
}

// Gives one object its attributes according to attr_kind; a kind that is not custom, integer or
// string gets value lists. Each array is stored in the object before its elements are filled, so
// if a later allocation throws, FreeOcRecord can still reach what was made. A count of 0 leaves
// attr_array null and attr_num 0.
void AllocOcAttributes(const OcRecordShape& shape, qvpipe_oc_object_t* object) {
  const size_t count = OcAttributeCount(shape);
  if (count == 0) return;
  if (shape.attr_kind == QVPIPE_ATTR_TYPE_CUSTOM) {
    object->attr_array = NewTextAttributes(shape.custom_label, shape.text_record_stamped,
                                           CapacityCount(shape.text_words), shape.direction);
  } else if (shape.attr_kind == QVPIPE_ATTR_TYPE_SINT32) {
    object->attr_array = NewAttributeArray<qvpipe_attr_sint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
      auto* attribute = static_cast<qvpipe_attr_sint32_t*>(object->attr_array[i]);
      attribute->size = QVPIPE_ATTR_SINT32_SIZE;
      attribute->struct_type = QVPIPE_ATTR_TYPE_SINT32;
      // Here count equals label_count whenever labels are given, so i stays inside the label list.
      // Without labels the attributes are told apart by position alone and carry label 0.
      attribute->label = shape.label_count > 0 ? shape.labels[i] : 0;
    }
  } else if (shape.attr_kind == QVPIPE_ATTR_TYPE_STRING) {
    object->attr_array = NewAttributeArray<qvpipe_attr_string_t>(count);
    for (size_t i = 0; i < count; ++i) {
      auto* attribute = static_cast<qvpipe_attr_string_t*>(object->attr_array[i]);
      attribute->size = QVPIPE_ATTR_STRING_SIZE;
      attribute->struct_type = QVPIPE_ATTR_TYPE_STRING;
      attribute->length = shape.initial_length;
      attribute->text_limit = shape.text_limit;
      // A length of zero or less leaves the pointer null, so code that writes text or confs has to
      // check the configured length first.
      if (shape.text_bytes > 0) attribute->text = NewZeroed<char>(CapacityCount(shape.text_bytes));
      if (shape.scores > 0) attribute->confs = NewZeroed<uint32_t>(CapacityCount(shape.scores));
      attribute->conf_num = shape.scores;
    }
  } else {
    object->attr_array = NewAttributeArray<qvpipe_attr_multi_sint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
      auto* attribute = static_cast<qvpipe_attr_multi_sint32_t*>(object->attr_array[i]);
      attribute->size = QVPIPE_ATTR_MULTI_SINT32_SIZE;
      attribute->struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
      attribute->value_limit = kMultiValueLimit;
      attribute->values = NewZeroed<int32_t>(QVPIPE_ATTR_MULTI_SINT32_VALUES);
      attribute->confs = NewZeroed<uint32_t>(QVPIPE_ATTR_MULTI_SINT32_VALUES);
    }
  }
  // Starts as the number allocated, but a container may change it later, as MemOCATTRSINT does, so
  // it says how many attributes are in use and not how many exist.
  object->attr_num = static_cast<int32_t>(count);
}

// Mirrors the branches of AllocOcAttributes; a new attribute kind has to be added to both. The
// count comes from the shape and not from object->attr_num, which may have been set to 0 or 1
// since, and would then leave attributes behind. After an allocation that stopped halfway this
// also runs on objects whose attr_array is still null.
void FreeOcAttributes(const OcRecordShape& shape, qvpipe_oc_object_t* object) {
  const size_t count = OcAttributeCount(shape);
  if (shape.attr_kind == QVPIPE_ATTR_TYPE_CUSTOM) {
    FreeTextAttributes(object->attr_array);
  } else if (shape.attr_kind == QVPIPE_ATTR_TYPE_SINT32) {
    FreeAttributeArray<qvpipe_attr_sint32_t>(object->attr_array, count);
  } else if (shape.attr_kind == QVPIPE_ATTR_TYPE_STRING) {
    FreeStringAttributes(object->attr_array, count);
  } else {
    FreeMultiAttributes(object->attr_array, count);
  }
}

OutputRecordCapacity OcCapacity(const OcRecordShape& shape) {
  OutputRecordCapacity capacity;
  capacity.objects = shape.objects;
  // Counted by OcAttributeCount, so a labelled or custom shape reports what was really allocated
  // even where shape.attributes says something else.
  capacity.attributes = static_cast<int32_t>(OcAttributeCount(shape));
  // A text record's buffer is counted in the four-byte codes the text steps
  // write into it, whatever the container itself writes (the language
  // model's answers are bytes).
  capacity.text_length =
      shape.attr_kind == QVPIPE_ATTR_TYPE_CUSTOM ? shape.text_words : shape.text_length;
  capacity.scores = shape.scores;
  return capacity;
}

// A null record is an error, for which the callers return -1; a null result is not, and they
// return 0 for it.
qvpipe_output_oc_t* OcRecordOf(void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) OX_LOGE("output record is null!\n");
  return oc;
}

// Valid only for records of integer attributes and for an index below the allocated count, since
// neither is checked.
qvpipe_attr_sint32_t* IntAttribute(const qvpipe_oc_object_t& object, size_t index) {
  return static_cast<qvpipe_attr_sint32_t*>(object.attr_array[index]);
}

// Rectangle and source of the object the entry makes.
qvpipe_oc_object_t& StartOcObject(const item_alg_t& entry, qvpipe_output_oc_t* oc) {
  // Picks the slot at obj_num without counting it: the caller raises obj_num once the object is
  // filled. Until then the slot is not part of the record, and a second call would hand out the
  // same one. The caller must have checked that entry.oc_result is set and that a slot is free.
  qvpipe_oc_object_t& object = oc->meta_attr[oc->obj_num];
  object.rect = RecordRectOf(entry.oc_result->rect);
  object.source_info = entry.src_object;
  return object;
}

// The object that one call of a one-object-per-call container fills, or
// null when the call adds none: no result, or the record full (logged with
// `full_format` and the capacity).
qvpipe_oc_object_t* CallObject(const item_alg_t& entry, qvpipe_output_oc_t* oc, int32_t capacity,
                               const char* full_format) {
  if (entry.oc_result == nullptr) return nullptr;
  // With capacity 2, the first two calls get slots 0 and 1; the third finds obj_num at 2, logs and
  // gets null.
  if (oc->obj_num >= capacity) {
    OX_LOGE(full_format, capacity);
    return nullptr;
  }
  return &StartOcObject(entry, oc);
}

}  // namespace

// Makes a record with all objects and attributes of the shape in place, so that filling it later
// needs no allocation for them. obj_num starts at 0: the objects exist but none counts as a result
// yet. The caller owns the record and must release it through FreeOcRecord with an equal shape.
void* AllocOcRecord(const OcRecordShape& shape) {
  auto* oc = new qvpipe_output_oc_t();
  try {
    oc->size = QVPIPE_OUTPUT_OC_SIZE;
    oc->struct_type = QVPIPE_STRUCT_TYPE_OC;
    oc->service_type = shape.service_type;
    const size_t objects = CapacityCount(shape.objects);
    oc->meta_attr = NewZeroed<qvpipe_oc_object_t>(objects);
    for (size_t i = 0; i < objects; ++i) {
      qvpipe_oc_object_t& object = oc->meta_attr[i];
      object.size = shape.object_size;
      object.struct_type = shape.object_type;
      AllocOcAttributes(shape, &object);
    }
  } catch (...) {
    // Releases the partly built record before passing the exception on. This relies on the zeroed
    // start: meta_attr is null if the object array itself failed, and objects not reached yet have
    // no attributes.
    FreeOcRecord(oc, shape);
    throw;
  }
  // Registered only once everything is allocated, so a capacity is never announced for a record
  // that is still incomplete.
  RegisterRecordCapacity(oc, OcCapacity(shape));
  return oc;
}

// Returns -1 for a null record, else 0. The shape must match the one used for allocation, because
// its object count bounds the loop and its attribute kind selects how the attributes are released.
int32_t FreeOcRecord(void* record, const OcRecordShape& shape) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  // Done while the record still exists, so no capacity stays registered under an address that has
  // been given back.
  DropRecordCapacity(oc);
  if (oc->meta_attr != nullptr) {
    for (size_t i = 0; i < CapacityCount(shape.objects); ++i) {
      FreeOcAttributes(shape, &oc->meta_attr[i]);
    }
  }
  delete[] oc->meta_attr;
  delete oc;
  return 0;
}

// Only the object count goes back to 0. Rectangles, attributes and their buffers keep their old
// contents until a later result overwrites them; containers that need more reset do it in their
// own ClearMem.
int32_t ClearOcRecord(void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  oc->obj_num = 0;
  return 0;
}

// MemOC

int32_t MemOC::ReadParams(const rapidjson::Value& params) {
  meta_num = ReadMemParamPlain(params, "meta_num");
  return 0;
}

// The two labels make label_count 2, which fixes the attributes per object: index 0 is the bold
// type, index 1 the class.
OcRecordShape MemOC::Shape() const {
  OcRecordShape shape;
  shape.objects = meta_num;
  shape.labels[0] = QVPIPE_ATTR_LABEL_BOLD_TYPE;
  shape.labels[1] = QVPIPE_ATTR_LABEL_CLASS;
  shape.label_count = 2;
  return shape;
}

void* MemOC::AllocMem() { return AllocOcRecord(Shape()); }

int32_t MemOC::FreeMem(void* record) { return FreeOcRecord(record, Shape()); }

int32_t MemOC::ClearMem(void* record) { return ClearOcRecord(record); }

// Appends one object per class of the result, all with the result's rectangle and source. With
// meta_num 3 and one object already present, a result of four classes adds two, then logs and
// returns 0; the objects already added stay.
int32_t MemOC::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_oc_t* oc = OcRecordOf(record);
  if (oc == nullptr) return -1;
  if (entry.oc_result == nullptr || entry.oc_result->cls.empty()) return 0;
  // Taken from the shape the record is allocated with, so FillAttributes does not run past the
  // attributes an object has.
  const int32_t attributes = Shape().label_count;
  for (const item_oc_cls_t& cls : entry.oc_result->cls) {
    if (oc->obj_num >= meta_num) {
      OX_LOGE("oc detect num is over than max %d !!!\n", meta_num);
      return 0;
    }
    qvpipe_oc_object_t& object = StartOcObject(entry, oc);
    if (LogsObjects()) {
      OX_LOGD("obj %d:\n", oc->obj_num + 1);
      OX_LOGD("  rect: %hd, %hd, %hd, %hd\n", object.rect.left, object.rect.top, object.rect.right,
              object.rect.bottom);
    }
    FillAttributes(cls, &object, attributes);
    ++oc->obj_num;
  }
  return 0;
}

// Goes by each attribute's label rather than its position, so the order of labels in Shape() may
// change freely. A class with sub_type 7 and bold_type 1 gives attribute 0 the value 1 and
// attribute 1 the value 7, both with the same confidence. An attribute with another label is left
// as it was.
void MemOC::FillAttributes(const item_oc_cls_t& cls, qvpipe_oc_object_t* object,
                           int32_t count) const {
  for (size_t i = 0; i < CapacityCount(count); ++i) {
    qvpipe_attr_sint32_t* attribute = IntAttribute(*object, i);
    if (attribute->label == QVPIPE_ATTR_LABEL_CLASS) {
      attribute->confidence = cls.confidence;
      attribute->value = cls.sub_type;
      OX_LOGD("  sub_type: %d\n", attribute->value);
    } else if (attribute->label == QVPIPE_ATTR_LABEL_BOLD_TYPE) {
      attribute->confidence = cls.confidence;
      attribute->value = cls.bold_type;
      OX_LOGD("  bold_type: %d\n", attribute->value);
    }
  }
}

// MemXRAYLIQUID

OcRecordShape MemXRAYLIQUID::Shape() const {
  // Adds a third label behind MemOC's two; index 2 must stay the next free position if MemOC gains
  // a label.
  OcRecordShape shape = MemOC::Shape();
  shape.labels[2] = QVPIPE_ATTR_LABEL_LIQUID_CLASS;
  shape.label_count = 3;
  return shape;
}

// The class and the liquid class both take sub_type, so sub_type 7 with bold_type 1 fills the
// three attributes with 1, 7 and 7.
void MemXRAYLIQUID::FillAttributes(const item_oc_cls_t& cls, qvpipe_oc_object_t* object,
                                   int32_t count) const {
  for (size_t i = 0; i < CapacityCount(count); ++i) {
    qvpipe_attr_sint32_t* attribute = IntAttribute(*object, i);
    if (attribute->label == QVPIPE_ATTR_LABEL_CLASS ||
        attribute->label == QVPIPE_ATTR_LABEL_LIQUID_CLASS) {
      attribute->confidence = cls.confidence;
      attribute->value = cls.sub_type;
    } else if (attribute->label == QVPIPE_ATTR_LABEL_BOLD_TYPE) {
      attribute->confidence = cls.confidence;
      attribute->value = cls.bold_type;
    }
  }
}

// MemSALMON

int32_t MemSALMON::ReadParams(const rapidjson::Value& params) {
  ReadMemParamReported(params, "obj_num", &obj_num);
  return 0;
}

OcRecordShape MemSALMON::Shape() const {
  OcRecordShape shape;
  shape.objects = obj_num;
  // Objects of this record carry 0 as size and type, so a reader cannot tell their structure from
  // those fields.
  shape.object_size = 0;
  shape.object_type = 0;
  shape.labels[0] = QVPIPE_ATTR_LABEL_SALMON_CLASS;
  shape.label_count = 1;
  return shape;
}

// Appends one object per class like MemOC, but does not go through StartOcObject: only the source
// and the single attribute are written, and the rectangle is left untouched.
int32_t MemSALMON::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_oc_t* oc = OcRecordOf(record);
  if (oc == nullptr) return -1;
  if (entry.oc_result == nullptr) return 0;
  for (const item_oc_cls_t& cls : entry.oc_result->cls) {
    if (oc->obj_num >= obj_num) {
      OX_LOGE("oc detect num is over than max %d !!!\n", obj_num);
      return 0;
    }
    qvpipe_oc_object_t& object = oc->meta_attr[oc->obj_num];
    object.source_info = entry.src_object;
    qvpipe_attr_sint32_t* attribute = IntAttribute(object, 0);
    attribute->confidence = cls.confidence;
    attribute->value = cls.sub_type;
    ++oc->obj_num;
  }
  return 0;
}

// MemOCATTRSINT

int32_t MemOCATTRSINT::ReadParams(const rapidjson::Value& params) {
  ReadMemParamReported(params, "obj_num", &obj_num);
  ReadMemParamReported(params, "attr_num", &attr_num);
  std::printf("[OC_ATTR_SINT] obj_num:%d attr_num:%d\n", obj_num, attr_num);
  // Refused because each object's result goes into attribute 0, which would not exist.
  if (attr_num <= 0) {
    OX_LOGE("[OC_ATTR_SINT] please check conf attr_num!\n");
    return -1;
  }
  return 0;
}

OcRecordShape MemOCATTRSINT::Shape() const {
  OcRecordShape shape;
  shape.objects = obj_num;
  shape.attributes = attr_num;
  return shape;
}

void* MemOCATTRSINT::AllocMem() { return AllocOcRecord(Shape()); }

int32_t MemOCATTRSINT::FreeMem(void* record) { return FreeOcRecord(record, Shape()); }

// Besides obj_num, sets each object's attr_num to 0, so an object shows no attributes until
// GetResultFromItem fills it and sets 1. The memory for all configured attributes stays, and
// FreeMem finds it through the shape.
int32_t MemOCATTRSINT::ClearMem(void* record) {
  // Has to come first: it also rejects a null record, which the loop below would dereference.
  if (ClearOcRecord(record) != 0) return -1;
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  for (size_t i = 0; i < CapacityCount(obj_num); ++i) oc->meta_attr[i].attr_num = 0;
  return 0;
}

int32_t MemOCATTRSINT::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_oc_t* oc = OcRecordOf(record);
  if (oc == nullptr) return -1;
  if (entry.oc_result == nullptr) return 0;
  for (const item_oc_cls_t& cls : entry.oc_result->cls) {
    if (oc->obj_num >= obj_num) {
      OX_LOGE("[mem_oc_attr_sint] mem_oc_attr_sint num is over than max %d !!!\n", obj_num);
      return 0;
    }
    qvpipe_oc_object_t& object = StartOcObject(entry, oc);
    // Without attributes attr_array is null, so attribute 0 may be touched only under this check.
    // However many attributes are configured, one is filled and attr_num says so.
    if (attr_num > 0) {
      qvpipe_attr_sint32_t* attribute = IntAttribute(object, 0);
      attribute->confidence = cls.confidence;
      attribute->value = cls.sub_type;
      object.attr_num = 1;
    }
    ++oc->obj_num;
  }
  return 0;
}

// MemOCATTRSTRING

int32_t MemOCATTRSTRING::ReadParams(const rapidjson::Value& params) {
  ReadMemParamReported(params, "obj_num", &obj_num);
  ReadMemParamReported(params, "attr_num", &attr_num);
  ReadMemParamReported(params, "str_len", &str_len);
  ReadMemParamReported(params, "conf_len", &conf_len);
  std::printf("[OC_ATTR_SINT] obj_num:%d attr_num:%d string_len %d\n", obj_num, attr_num, str_len);
  if (attr_num <= 0) {
    OX_LOGE("[OC_ATTR_SINT] please check conf attr_num!\n");
    return -1;
  }
  return 0;
}

// Here str_len serves three ends: the bytes allocated, the capacity registered and the length each
// attribute starts with. No extra byte is reserved for a terminator.
OcRecordShape MemOCATTRSTRING::Shape() const {
  OcRecordShape shape;
  shape.objects = obj_num;
  shape.attr_kind = QVPIPE_ATTR_TYPE_STRING;
  shape.attributes = attr_num;
  shape.text_bytes = str_len;
  shape.text_length = str_len;
  shape.initial_length = str_len;
  shape.scores = conf_len;
  return shape;
}

void* MemOCATTRSTRING::AllocMem() { return AllocOcRecord(Shape()); }

int32_t MemOCATTRSTRING::FreeMem(void* record) { return FreeOcRecord(record, Shape()); }

// Zeroes the texts as well as the count, because a fill writes only its own characters. Without
// this, "XY" written over "ABCDE" would leave "XYCDE" in the buffer, with length 2.
int32_t MemOCATTRSTRING::ClearMem(void* record) {
  if (ClearOcRecord(record) != 0) return -1;
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  // No text buffers were allocated in this case, so there is nothing to zero.
  if (str_len <= 0) return 0;
  for (size_t i = 0; i < CapacityCount(obj_num); ++i) {
    for (size_t a = 0; a < CapacityCount(attr_num); ++a) {
      auto* attribute = static_cast<qvpipe_attr_string_t*>(oc->meta_attr[i].attr_array[a]);
      std::memset(attribute->text, 0, CapacityCount(str_len));
    }
  }
  return 0;
}

// Makes one object per call: the classes of the result are the characters of one string, held in
// attribute 0. With str_len 8, conf_len 4 and six classes, length becomes 6 and conf_num 4. A
// result without classes still adds an object, of length 0.
int32_t MemOCATTRSTRING::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_oc_t* oc = OcRecordOf(record);
  if (oc == nullptr) return -1;
  qvpipe_oc_object_t* object =
      CallObject(entry, oc, obj_num, "[mem_oc_string] string num is over than max %d !!!\n");
  if (object == nullptr) return 0;
  if (attr_num > 0) {
    const std::vector<item_oc_cls_t>& cls = entry.oc_result->cls;
    auto* attribute = static_cast<qvpipe_attr_string_t*>(object->attr_array[0]);
    // Characters past str_len are dropped without a log line. A string that fills the buffer has
    // no terminator, so readers must go by length.
    const size_t characters = std::min(cls.size(), CapacityCount(str_len));
    attribute->length = static_cast<int32_t>(characters);
    // With room for a single score, the first character's score is kept and conf_num stays at the
    // 1 set on allocation. With more room there is a score per character, up to conf_len. With
    // none, confs is null and is not touched.
    if (conf_len == 1 && !cls.empty()) attribute->confs[0] = ScoreBits(cls[0].confidence);
    if (conf_len > 1) {
      const size_t scores = std::min(cls.size(), CapacityCount(conf_len));
      attribute->conf_num = static_cast<int32_t>(scores);
      for (size_t i = 0; i < scores; ++i) attribute->confs[i] = ScoreBits(cls[i].confidence);
    }
    for (size_t i = 0; i < characters; ++i) {
      // Keeps the low byte of the class value: 65 gives 'A', and so does 321, which is 0x141.
      attribute->text[i] = static_cast<char>(cls[i].sub_type & 0xFF);
    }
  }
  ++oc->obj_num;
  return 0;
}

// MemOCMULTIATTR

int32_t MemOCMULTIATTR::ReadParams(const rapidjson::Value& params) {
  max_obj_num = ReadMemParamPlain(params, "max_obj_num");
  attr_num = ReadMemParamPlain(params, "attr_num");
  return 0;
}

OcRecordShape MemOCMULTIATTR::Shape() const {
  OcRecordShape shape;
  shape.objects = max_obj_num;
  shape.attributes = attr_num;
  return shape;
}

void* MemOCMULTIATTR::AllocMem() { return AllocOcRecord(Shape()); }

int32_t MemOCMULTIATTR::FreeMem(void* record) { return FreeOcRecord(record, Shape()); }

int32_t MemOCMULTIATTR::ClearMem(void* record) { return ClearOcRecord(record); }

// Makes one object per call and spreads the classes over its attributes by position, unlike
// MemOCATTRSINT, which makes an object of each class. With attr_num 3 and five classes, the first
// three are stored and the other two dropped without a log line.
int32_t MemOCMULTIATTR::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_oc_t* oc = OcRecordOf(record);
  if (oc == nullptr) return -1;
  qvpipe_oc_object_t* object = CallObject(
      entry, oc, max_obj_num, "[mem_oc_muti_attr] mem_oc_muti_attr num is over than max %d !!!\n");
  if (object == nullptr) return 0;
  const std::vector<item_oc_cls_t>& cls = entry.oc_result->cls;
  const size_t filled = std::min(cls.size(), CapacityCount(attr_num));
  for (size_t i = 0; i < filled; ++i) {
    qvpipe_attr_sint32_t* attribute = IntAttribute(*object, i);
    attribute->confidence = cls[i].confidence;
    attribute->value = cls[i].sub_type;
  }
  ++oc->obj_num;
  return 0;
}

// MemOCSC

int32_t MemOCSC::ReadParams(const rapidjson::Value& params) {
  meta_num = ReadMemParamPlain(params, "meta_num");
  return 0;
}

OcRecordShape MemOCSC::Shape() const {
  OcRecordShape shape;
  shape.objects = meta_num;
  shape.attr_kind = QVPIPE_ATTR_TYPE_MULTI_SINT32;
  shape.attributes = 1;
  return shape;
}

void* MemOCSC::AllocMem() { return AllocOcRecord(Shape()); }

int32_t MemOCSC::FreeMem(void* record) { return FreeOcRecord(record, Shape()); }

int32_t MemOCSC::ClearMem(void* record) { return ClearOcRecord(record); }

// Makes one object per call, whose single attribute lists all classes of the result: values[j] and
// confs[j] belong to the same class.
int32_t MemOCSC::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_oc_t* oc = OcRecordOf(record);
  if (oc == nullptr) return -1;
  qvpipe_oc_object_t* object =
      CallObject(entry, oc, meta_num, "oc detect num is over than max %d !!!\n");
  if (object == nullptr) return 0;
  auto* attribute = static_cast<qvpipe_attr_multi_sint32_t*>(object->attr_array[0]);
  const std::vector<item_oc_cls_t>& cls = entry.oc_result->cls;
  // The bound is the allocated length of both lists; classes beyond it are dropped without a log
  // line.
  const size_t values = std::min(cls.size(), static_cast<size_t>(QVPIPE_ATTR_MULTI_SINT32_VALUES));
  for (size_t j = 0; j < values; ++j) {
    attribute->confs[j] = ScoreBits(cls[j].confidence);
    attribute->values[j] = cls[j].sub_type;
  }
  // Marks where this result ends: entries behind it may still hold values of an earlier, longer
  // result.
  attribute->length = static_cast<int32_t>(values);
  ++oc->obj_num;
  return 0;
}

// MemOCSCTEXT

int32_t MemOCSCTEXT::ReadParams(const rapidjson::Value& params) {
  ReadIdList(params);
  ReadStringList(params);
  // Different sizes are reported but do not fail the setup; GetResultFromItem checks each class
  // value against both lists before it uses them.
  if (map_id_list.size() != map_string_list.size()) {
    OX_LOGE("[MemOCSCTEXT] map_id_list size: %d must equal to map_string_list size: %d!\n",
            static_cast<int32_t>(map_id_list.size()), static_cast<int32_t>(map_string_list.size()));
  }
  return 0;
}

void MemOCSCTEXT::ReadIdList(const rapidjson::Value& params) {
  const char* key = "map_id";
  const auto found = params.IsObject() ? params.FindMember(key) : params.MemberEnd();
  if (!params.IsObject() || found == params.MemberEnd()) {
    OX_LOGW("node name %s not found!\n", key);
    return;
  }
  if (!found->value.IsArray()) {
    OX_LOGE("node name %s is not an array!\n", key);
    return;
  }
  // Sized up front so that every entry keeps its place: [3, "x", 7] becomes 3, 0, 7. A missing key
  // or a value that is not an array returns earlier and leaves the list as it was.
  map_id_list.assign(found->value.Size(), 0);
  for (rapidjson::SizeType i = 0; i < found->value.Size(); ++i) {
    if (found->value[i].IsInt()) map_id_list[i] = found->value[i].GetInt();
    OX_LOGI("param %s_%zu : %d\n", key, static_cast<size_t>(i), map_id_list[i]);
  }
}

void MemOCSCTEXT::ReadStringList(const rapidjson::Value& params) {
  const char* key = "map_string";
  const auto found = params.IsObject() ? params.FindMember(key) : params.MemberEnd();
  if (!params.IsObject() || found == params.MemberEnd()) {
    OX_LOGW("node name %s not found!\n", key);
    return;
  }
  if (!found->value.IsArray()) {
    OX_LOGE("node name %s is not an array!\n", key);
    return;
  }
  // As with the ids, an entry that is not a string stays empty instead of moving the later texts
  // to other class values.
  map_string_list.assign(found->value.Size(), std::string());
  for (rapidjson::SizeType i = 0; i < found->value.Size(); ++i) {
    const rapidjson::Value& text = found->value[i];
    if (text.IsString()) map_string_list[i].assign(text.GetString(), text.GetStringLength());
    OX_LOGI("param %s_%zu : %s\n", key, static_cast<size_t>(i), map_string_list[i].c_str());
  }
}

OcRecordShape MemOCSCTEXT::Shape() const {
  OcRecordShape shape;
  shape.objects = kScTextObjects;
  shape.service_type = kScTextServiceType;
  shape.attr_kind = QVPIPE_ATTR_TYPE_STRING;
  shape.attributes = 1;
  // One byte more than the longest text kept, so that even a text of kScTextLength bytes can be
  // terminated.
  shape.text_bytes = kScTextLength + 1;
  shape.text_length = kScTextLength;
  shape.text_limit = kScTextLimit;
  return shape;
}

void* MemOCSCTEXT::AllocMem() { return AllocOcRecord(Shape()); }

int32_t MemOCSCTEXT::FreeMem(void* record) { return FreeOcRecord(record, Shape()); }

int32_t MemOCSCTEXT::ClearMem(void* record) { return ClearOcRecord(record); }

int32_t MemOCSCTEXT::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_oc_t* oc = OcRecordOf(record);
  if (oc == nullptr) return -1;
  if (entry.oc_result == nullptr) return 0;
  // Each result replaces the objects of the one before, where the other containers append. A call
  // without a result returns earlier and leaves the record as it was.
  oc->obj_num = 0;
  for (const item_oc_cls_t& cls : entry.oc_result->cls) {
    if (oc->obj_num >= kScTextObjects) {
      OX_LOGE("oc detect num is over than max %d !!!\n", kScTextObjects);
      return 0;
    }
    qvpipe_oc_object_t& object = StartOcObject(entry, oc);
    auto* attribute = static_cast<qvpipe_attr_string_t*>(object.attr_array[0]);
    attribute->confidence = cls.confidence;
    // The class value is a position in the lists. The unsigned conversion lets one comparison
    // catch negative values too: -1 becomes 4294967295. With two texts configured, 0 and 1 are
    // found, while 2 and -1 are logged.
    const auto index = static_cast<uint32_t>(cls.sub_type);
    if (index >= map_id_list.size() || index >= map_string_list.size()) {
      OX_LOGE("[MemOCSCTEXT] class value %d has no text!\n", cls.sub_type);
      // The started object is not counted, so the next class reuses its slot and the record gets
      // no gap.
      continue;
    }
    const std::string& text = map_string_list[index];
    // A text of 300 bytes is cut to 256 and terminated at index 256, the last byte of the buffer;
    // one of 5 bytes is terminated at index 5. The attribute's length does not count the
    // terminator.
    const size_t copied = std::min(text.size(), static_cast<size_t>(kScTextLength));
    std::memcpy(attribute->text, text.data(), copied);
    attribute->text[copied] = '\0';
    attribute->text[kScTextLength] = '\0';
    attribute->length = static_cast<int32_t>(copied);
    ++oc->obj_num;
  }
  return 0;
}
