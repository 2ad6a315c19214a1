/*
 * Writes three kinds of text result into output records: recognised lines as class codes, entities
 * cut out of a shared text, and a language model's answer as bytes. ReadParams sets the
 * capacities, AllocMem builds records with text buffers of that size, and GetResultFromItem fills
 * the next unused slot and then raises the record's counter. Freeing and clearing size their work
 * from the same members, so the parameters must not change while a record is alive. In all three
 * kinds text_len is a byte count.
 */
#include "containers/mem_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "containers/mem_arrays.h"
#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "engine/record_rects.h"
#include "util/record_capacity.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemTEXT);
REGISTER_OPERATOR_CLASS(MemBASE, MemTU);
REGISTER_OPERATOR_CLASS(MemBASE, MemLLM);

namespace {

constexpr int32_t kTextServiceType = 30;
constexpr int32_t kTuServiceType = 1;
constexpr int32_t kLlmServiceType = 99;
constexpr int32_t kLlmTextBytes = 4096;
constexpr int32_t kHorizontal = 1;
constexpr int32_t kVertical = 2;
constexpr int32_t kTuCharSize = 4;

// A box corner as the text record keeps it: x in the low, y in the high half.
uint32_t TextBoxPoint(int16_t x, int16_t y) {
  // The step through uint16_t keeps a negative x from spreading its sign bits into the y half: x =
  // -1, y = 2 gives 0x0002FFFF.
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
         (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

int32_t* TextCodes(qvivs_result_text_tag* text) {
  // The record exposes its text as const; the containers here write through this pointer to fill
  // and clear the buffer.
  return static_cast<int32_t*>(const_cast<void*>(text->text));
}

// The text record of an entity of a MemTU record: unstamped, of label 82.
qvivs_result_text_tag* TuTextOf(const qvpipe_tu_entity_t& entity) {
  const auto* attribute = ObjectAttribute<qvpipe_attr_custom_t>(entity, 0);
  return attribute != nullptr ? static_cast<qvivs_result_text_tag*>(attribute->payload) : nullptr;
}

}  // namespace

// MemTEXT

int32_t MemTEXT::ReadParams(const rapidjson::Value& params) {
  MemOC::ReadParams(params);
  string_length = ReadMemParamPlain(params, "string_length");
  // Set on every read, so a missing key, a value that is not a string or any text other than "ver"
  // means horizontal.
  text_direction = kHorizontal;
  if (params.IsObject()) {
    const auto found = params.FindMember("text_direction");
    if (found != params.MemberEnd() && found->value.IsString() &&
        std::string(found->value.GetString(), found->value.GetStringLength()) == "ver") {
      text_direction = kVertical;
    }
  }
  return 0;
}

OcRecordShape MemTEXT::Shape() const {
  OcRecordShape shape;
  shape.objects = meta_num;
  shape.object_size = 0;
  shape.object_type = 0;
  shape.service_type = kTextServiceType;
  shape.attr_kind = QVPIPE_ATTR_TYPE_CUSTOM;
  shape.custom_label = QVPIPE_ATTR_LABEL_TEXT;
  // One four-byte word per character code: a string_length of 32 needs 128 bytes, the same size
  // ClearMem zeroes.
  shape.text_words = string_length;
  shape.direction = text_direction;
  return shape;
}

int32_t MemTEXT::ClearMem(void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  // Only slots in use are zeroed, and the minimum keeps a counter above the capacity from leading
  // past the allocated objects.
  const int32_t filled = std::min(oc->obj_num, meta_num);
  for (int32_t i = 0; i < filled; ++i) {
    qvivs_result_text_tag* text = TextRecordOf(oc->meta_attr[i]);
    // GetResultFromItem writes just the codes a line has, so without this a shorter line would
    // leave the tail of an older one behind it in the buffer.
    if (text != nullptr) std::memset(TextCodes(text), 0, CapacityCount(string_length) * 4);
  }
  oc->obj_num = 0;
  return 0;
}

// Appends one recognised line as one object. A missing result, a line that is too long and a full
// record all return 0 with the record unchanged; only a null record is an error.
int32_t MemTEXT::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) {
    OX_LOGE("output record is null!\n");
    return -1;
  }
  if (entry.oc_result == nullptr) return 0;
  const std::vector<item_oc_cls_t>& cls = entry.oc_result->cls;
  // Refused alone: the picture's other lines still come through.
  if (cls.size() > CapacityCount(string_length)) {
    OX_LOGE("text is too long (%zu>%zu)!\n", cls.size(), CapacityCount(string_length));
    return 0;
  }
  if (oc->obj_num >= meta_num) {
    OX_LOGE("[mem_text] mem_text num is over than max %d !!!\n", meta_num);
    return 0;
  }
  qvpipe_oc_object_t& object = oc->meta_attr[oc->obj_num];
  const qvivs_image_rect_t& rect = entry.oc_result->rect;
  object.rect = RecordRectOf(rect);
  object.source_info = entry.src_object;
  qvivs_result_text_tag* text = TextRecordOf(object);
  // Corners run from the upper left to the upper right, lower right and lower left.
  text->related_box[0] = TextBoxPoint(rect.ul.x, rect.ul.y);
  text->related_box[1] = TextBoxPoint(rect.lr.x, rect.ul.y);
  text->related_box[2] = TextBoxPoint(rect.lr.x, rect.lr.y);
  text->related_box[3] = TextBoxPoint(rect.ul.x, rect.lr.y);
  text->rect_id = entry.item != nullptr ? entry.item->rect_id : 0;
  int32_t* codes = TextCodes(text);
  for (size_t n = 0; n < cls.size(); ++n) codes[n] = cls[n].sub_type;
  // In bytes, as every reader of the record takes it: four per code.
  text->text_len = static_cast<int32_t>(cls.size() * sizeof(int32_t));
  // Raised last, so the count covers only objects that are completely filled.
  ++oc->obj_num;
  return 0;
}

// MemTU

int32_t MemTU::ReadParams(const rapidjson::Value& params) {
  meta_num = ReadMemParamPlain(params, "meta_num");
  string_length = ReadMemParamPlain(params, "string_length");
  return 0;
}

void* MemTU::AllocMem() {
  // The parentheses zero the record, so entities is null until its array exists. FreeMem tests for
  // that, which lets the catch block below use it even when the array's own allocation throws.
  auto* tu = new qvpipe_output_tu_t();
  try {
    tu->size = sizeof(qvpipe_output_tu_t);
    tu->struct_type = QVPIPE_STRUCT_TYPE_TU;
    tu->service_type = kTuServiceType;
    const size_t entities = CapacityCount(meta_num);
    tu->entities = NewZeroed<qvpipe_tu_entity_t>(entities);
    for (size_t i = 0; i < entities; ++i) {
      qvpipe_tu_entity_t& entity = tu->entities[i];
      entity.size = sizeof(qvpipe_tu_entity_t);
      entity.struct_type = QVPIPE_STRUCT_TYPE_TU_ENTITY;
      entity.attr_array =
          NewTextAttributes(QVPIPE_ATTR_LABEL_TU_TEXT, false, CapacityCount(string_length), 0);
      entity.attr_num = 1;
    }
  } catch (...) {
    FreeMem(tu);
    throw;
  }
  OutputRecordCapacity capacity;
  capacity.objects = meta_num;
  capacity.attributes = 1;
  capacity.text_length = string_length;
  // Stored under the record's address; FreeMem drops the entry again before it deletes the record.
  RegisterRecordCapacity(tu, capacity);
  return tu;
}

int32_t MemTU::FreeMem(void* record) {
  auto* tu = static_cast<qvpipe_output_tu_t*>(record);
  if (tu == nullptr) return -1;
  DropRecordCapacity(tu);
  if (tu->entities != nullptr) {
    // Runs over the capacity, not entity_num, because AllocMem gave every entity a text buffer
    // whether or not it was filled.
    for (size_t i = 0; i < CapacityCount(meta_num); ++i) {
      FreeTextAttributes(tu->entities[i].attr_array);
    }
  }
  delete[] tu->entities;
  delete tu;
  return 0;
}

int32_t MemTU::ClearMem(void* record) {
  auto* tu = static_cast<qvpipe_output_tu_t*>(record);
  if (tu == nullptr) return -1;
  const int32_t filled = std::min(tu->entity_num, meta_num);
  for (int32_t i = 0; i < filled; ++i) {
    qvivs_result_text_tag* text = TuTextOf(tu->entities[i]);
    if (text != nullptr) std::memset(TextCodes(text), 0, CapacityCount(string_length) * 4);
  }
  tu->entity_num = 0;
  return 0;
}

// Appends entities until the record is full; those left over are dropped without a message.
int32_t MemTU::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* tu = static_cast<qvpipe_output_tu_t*>(record);
  if (tu == nullptr) {
    OX_LOGE("output record is null!\n");
    return -1;
  }
  if (entry.tu_result == nullptr) return 0;
  const item_tu_out_t& result = *entry.tu_result;
  for (const item_tu_entity_t& found : result.entities) {
    if (tu->entity_num >= meta_num) break;
    qvpipe_tu_entity_t& entity = tu->entities[tu->entity_num];
    qvivs_result_text_tag* text = TuTextOf(entity);
    // Only codes the result's text holds, and at most the text capacity.
    int64_t count = 0;
    if (result.text != nullptr && found.first >= 0 && found.first < result.text_count) {
      // The last index is inclusive, and the 64-bit arithmetic cannot overflow on extreme indices.
      // With first 2, last 9, text_count 8 and string_length 4, the range asks for 8 codes, the
      // text holds 6 from there and the buffer takes 4.
      count = std::min<int64_t>(static_cast<int64_t>(found.last) - found.first + 1,
                                static_cast<int64_t>(result.text_count) - found.first);
      // A last index before the first gives a count of zero or less, raised to 0 here. Such an
      // entity is still added, with its box and type but an empty text.
      count = std::max<int64_t>(0, std::min<int64_t>(count, CapacityCount(string_length)));
    }
    int32_t* codes = TextCodes(text);
    for (int64_t n = 0; n < count; ++n) codes[n] = result.text[found.first + n];
    text->text_type = found.type;
    for (int w = 0; w < 4; ++w) text->related_box[w] = static_cast<uint32_t>(found.quad[w]);
    text->char_size = kTuCharSize;
    text->text_len = static_cast<int32_t>(count) * kTuCharSize;
    text->direction = kHorizontal;
    entity.source_info = entry.src_object;
    ++tu->entity_num;
  }
  return 0;
}

// MemLLM

int32_t MemLLM::ReadParams(const rapidjson::Value& params) {
  meta_num = ReadMemParamPlain(params, "meta_num");
  return 0;
}

OcRecordShape MemLLM::Shape() const {
  OcRecordShape shape;
  shape.objects = meta_num;
  shape.object_type = 0;
  shape.service_type = kLlmServiceType;
  shape.attr_kind = QVPIPE_ATTR_TYPE_CUSTOM;
  shape.custom_label = QVPIPE_ATTR_LABEL_TEXT;
  // The shape counts four-byte words, so 4096 bytes are 1024 words.
  shape.text_words = kLlmTextBytes / 4;
  return shape;
}

void* MemLLM::AllocMem() { return AllocOcRecord(Shape()); }

// The shape is rebuilt from meta_num, so it matches the one used in AllocMem only while meta_num
// is unchanged.
int32_t MemLLM::FreeMem(void* record) { return FreeOcRecord(record, Shape()); }

int32_t MemLLM::ClearMem(void* record) { return ClearOcRecord(record); }

int32_t MemLLM::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) {
    OX_LOGE("output record is null!\n");
    return -1;
  }
  if (oc->obj_num >= meta_num) {
    OX_LOGE("llm meta num is over than max %d !!!\n", meta_num);
    return 0;
  }
  qvpipe_oc_object_t& object = oc->meta_attr[oc->obj_num];
  auto* attribute = ObjectAttribute<qvpipe_attr_custom_t>(object, 0);
  qvivs_result_text_tag* text = TextRecordOf(object);
  // Both sizes are set even when no answer follows. The counter then stays where it is, and the
  // next call fills the same slot.
  attribute->size = QVPIPE_ATTR_CUSTOM_SIZE;
  text->size = kTextRecordSize;
  if (entry.lm_result == nullptr) return 0;
  // Readers take the first text; a result without texts gives an empty one.
  const std::vector<std::string>& texts = entry.lm_result->texts;
  const std::string none;
  // Both branches are const strings with a name or an owner, so the reference binds without a
  // copy; none has to outlive its last use below.
  const std::string& answer = texts.empty() ? none : texts.front();
  // The buffer keeps the zero byte after the answer.
  const size_t length = std::min(answer.size(), static_cast<size_t>(kLlmTextBytes - 1));
  char* bytes = static_cast<char*>(const_cast<void*>(text->text));
  std::memcpy(bytes, answer.data(), length);
  bytes[length] = '\0';
  text->text_len = static_cast<int32_t>(length);
  object.source_info = entry.src_object;
  ++oc->obj_num;
  return 0;
}
