/*
 * Gathers text for a model from several streams and turns it into items. DataloaderTEXT first
 * collects the streams' records in a TextInputs, then adds object texts, the "multidata_out" text,
 * the per-frame note and a whole-picture item, in that order. Text travels either as wide
 * characters in the item's text or as raw bytes in custom_data, depending on its source.
 * DataloaderVLMTEXT yields the per-frame text only when the picture's extension names a certain
 * scene.
 */
#include "dataloaders/dataloader_text.h"

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "dataloaders/loader_records.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_per_frame_info.h"

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderTEXT);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderVLMTEXT);

namespace {

// Borrowed pointers into the operator's input, valid only as long as that map is. Null means that
// the stream did not come or its record could not be used.
struct TextInputs {
  const qvvis_pic_v2_t* picture = nullptr;
  const qvpipe_output_func_ocr_t* func = nullptr;
  const qvpipe_output_oc_t* oc = nullptr;
  const qvivs_input_tag* multidata = nullptr;
  const qvpipe_per_frame_info_t* per_frame = nullptr;
};

// Where a stream occurs more than once, the last entry wins, even a null one. An "oc_out" record
// that LoaderRecordOf turns down leaves oc null, so LoadObjectTexts then chooses its mode as if
// the stream were absent.
TextInputs FindTextInputs(const qvpipe::OperatorDataMap& input) {
  TextInputs in;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    const void* record = entry.second.get();
    if (stream == "frame") {
      in.picture = static_cast<const qvvis_pic_v2_t*>(record);
    } else if (stream == "func_out") {
      in.func = static_cast<const qvpipe_output_func_ocr_t*>(record);
    } else if (stream == "oc_out") {
      in.oc = LoaderRecordOf<qvpipe_output_oc_t>(record, "DataloaderTEXT", "oc_out");
    } else if (stream == "multidata_out") {
      in.multidata = static_cast<const qvivs_input_tag*>(record);
    } else if (stream == "per_frame_info") {
      in.per_frame = static_cast<const qvpipe_per_frame_info_t*>(record);
    }
  }
  return in;
}

// An object's attributes, whichever stream it came from.
struct TextObject {
  void* const* attr_array;
  int32_t attr_num;
};

// The wide form: four corner points and length / 4 characters. False when
// the text is missing.
bool FillWideText(const qvivs_result_text_tag& found, item_in_t* record) {
  // text_len counts bytes at four per character, and a remainder is dropped: 22 bytes give 5
  // characters. A count of zero succeeds with an empty text even when the pointer is null.
  const int32_t count = found.text_len > 0 ? found.text_len / 4 : 0;
  if (count > 0 && found.text == nullptr) return false;
  // Each 32-bit word packs two signed 16-bit coordinates, x in the first two bytes and y in the
  // next two. On a little-endian machine 0x0014000A gives the point (10, 20).
  for (uint32_t word : found.related_box) {
    int16_t point[2];
    std::memcpy(point, &word, sizeof(point));
    record->polygon.push_back({static_cast<float>(point[0]), static_cast<float>(point[1])});
  }
  record->text.resize(static_cast<size_t>(count));
  for (int32_t c = 0; c < count; ++c) {
    // Going through memcpy avoids an unaligned 32-bit read, since the text pointer promises no
    // alignment. Characters above U+FFFF survive the cast to wchar_t only where that type has 32
    // bits, as on Linux.
    uint32_t code;
    std::memcpy(&code, static_cast<const uint8_t*>(found.text) + 4 * c, sizeof(code));
    record->text[static_cast<size_t>(c)] = static_cast<wchar_t>(code);
  }
  return true;
}

// The narrow form: bytes to the first 0, at most text_len of them (the
// record needs no end mark), in custom_data. False when the text is missing.
bool FillNarrowText(const qvivs_result_text_tag& found, item_in_t* record) {
  // Unlike the wide form, a null text fails here even when its length is zero. With text_len 5,
  // the bytes "ab", 0, "cd" give "ab".
  if (found.text == nullptr) return false;
  const auto* bytes = static_cast<const char*>(found.text);
  const size_t length = found.text_len > 0 ? static_cast<size_t>(found.text_len) : 0;
  auto text = std::make_shared<std::string>(bytes, strnlen(bytes, length));
  OX_LOGD("dataloader text get \"%s\"\n", text->c_str());
  record->custom_data = std::move(text);
  return true;
}

// Chooses the source before reading anything. With "func_out" the texts are wide and come from its
// objects, and "oc_out" beside it serves only to check the object count; "oc_out" alone gives
// narrow texts. A mismatch of the two counts, or a "multidata_out" record in any of these cases,
// leaves the count at 0 and so adds no object records.
void LoadObjectTexts(const TextInputs& in, std::vector<item_in_t>* records) {
  int32_t count = 0;
  bool wide = true;
  if (in.func != nullptr && in.oc != nullptr) {
    if (in.func->obj_num != in.oc->obj_num) {
      OX_LOGE("func_out num %d != oc_out num %d\n", in.func->obj_num, in.oc->obj_num);
    } else if (in.multidata == nullptr) {
      count = in.func->obj_num;
    }
  } else if (in.func != nullptr) {
    if (in.multidata == nullptr) count = in.func->obj_num;
  } else if (in.oc != nullptr) {
    if (in.multidata == nullptr) {
      OX_LOGI("Dataloader Mode [oc_out]\n");
      count = in.oc->obj_num;
      wide = false;
    }
  }
  OX_LOGD("dataloader objnum [%d]\n", count);
  // Tests the array of the chosen form only. With neither stream present, wide is still true and
  // func is null, so this returns too.
  if (wide ? in.func == nullptr || in.func->objects == nullptr
           : in.oc == nullptr || in.oc->meta_attr == nullptr) {
    return;
  }

  // The object records and the three that may follow them.
  records->reserve(static_cast<size_t>(count > 0 ? count : 0) + 3);
  // An object whose first attribute is missing takes over the last one seen: attributes A, none, B
  // give the texts of A, A and B. It is updated before the kind and label checks, so an attribute
  // they reject is passed on as well and rejected again.
  const void* previous = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const TextObject object =
        wide ? TextObject{in.func->objects[i].attr_array, in.func->objects[i].attr_num}
             : TextObject{in.oc->meta_attr[i].attr_array, in.oc->meta_attr[i].attr_num};
    // Another count is only reported; the first attribute is still the one used.
    if (object.attr_num != 1) OX_LOGE("func_out attr_num is %d not 1!\n", object.attr_num);
    // No attribute list at all: nothing to read, no record.
    if (object.attr_array == nullptr) continue;
    const void* first = AttributeSlot(object, 0, object.attr_num);
    if (first == nullptr) first = previous;
    records->emplace_back();
    // With no attribute here and none before, the empty record stays in the list. The rejections
    // below, in contrast, take their record back.
    if (first == nullptr) continue;
    previous = first;
    // Another kind keeps other fields where a text attribute's label and
    // record pointer would be.
    const auto* attribute = RecordAs<const qvpipe_attr_custom_t>(first);
    if (attribute == nullptr) {
      OX_LOGW("attr kind is %d not QVPIPE_ATTR_TYPE_CUSTOM!\n",
              static_cast<int32_t>(QVIVS_STRUCT_TYPE(first)));
      records->pop_back();
      continue;
    }
    if (attribute->label != QVPIPE_ATTR_LABEL_TEXT) {
      OX_LOGW("attr label is %d not QVPIPE_ATTR_TEXT!\n", attribute->label);
      records->pop_back();
      continue;
    }
    // A text attribute of another container may carry another payload.
    const auto* found = RecordAs<const qvivs_result_text_tag>(attribute->payload);
    if (found == nullptr && attribute->payload != nullptr) {
      OX_LOGW("attr payload kind is %d not QVPIPE_STRUCT_TYPE_TEXT!\n",
              static_cast<int32_t>(QVIVS_STRUCT_TYPE(attribute->payload)));
    }
    // Both fill functions return false before they touch the record, so removing it loses no
    // partial result.
    const bool filled = found != nullptr && (wide ? FillWideText(*found, &records->back())
                                                  : FillNarrowText(*found, &records->back()));
    if (!filled) records->pop_back();
  }
}

// The caller has already added the record, so an early return or another data type leaves it in
// the list without text, though with its picture if there is one. The text-record form keeps all
// length bytes, zeros included, and stores them both decoded and raw; the normal form stops at the
// first zero and stores only the raw bytes. For "ab", 0, "c" with length 4 that means 4 bytes
// against 2.
void LoadMultidataText(const qvivs_input_tag& multidata, item_in_t* record) {
  const qvivs_input_data_tag* data = multidata.data;
  if (data == nullptr) return;
  const qvivs_input_string_tag* string = data->text != nullptr ? data->text->string : nullptr;
  if (data->type == QVIVS_INPUT_DATA_TYPE_TEXT_RECORD) {
    if (string == nullptr) return;
    auto bytes = std::make_shared<std::string>();
    if (string->text != nullptr && string->length > 0) {
      bytes->assign(string->text, static_cast<size_t>(string->length));
    }
    OX_LOGD("dataloader text get \"%s\"\n", bytes->c_str());
    // Decoding must come before the move, which leaves bytes null.
    record->text = DecodeTextBytes(*bytes);
    record->custom_data = std::move(bytes);
  } else if (data->type == QVIVS_INPUT_DATA_TYPE_NORMAL_TEXT) {
    OX_LOGD("dataloader->data_pool->datatype==QVIVS_INPUT_DATA_TYPE_NORMAL_TEXT\n");
    if (string == nullptr || string->text == nullptr || string->length < 0) return;
    // The record's length bounds the text: a host may leave out the end mark.
    auto bytes = std::make_shared<std::string>(
        string->text, strnlen(string->text, static_cast<size_t>(string->length)));
    OX_LOGD("dataloader text get \"%s\"\n", bytes->c_str());
    record->custom_data = std::move(bytes);
  }
}

// The scene of a multimodal text question.
constexpr int32_t kVlmSceneType = 40;
constexpr int32_t kVlmSceneSubType = 1;

}  // namespace

// Decodes UTF-8 leniently: the lead byte alone decides how many bytes a character takes, and the
// marker bits of the bytes after it are masked off without being checked. Each step moves on by at
// least one byte, so the loop ends on any input.
std::wstring DecodeTextBytes(const std::string& bytes) {
  std::wstring decoded;
  const size_t size = bytes.size();
  size_t at = 0;
  while (at < size) {
    // Without the step through uint8_t, a signed char holding 0xE4 would widen to 0xFFFFFFE4 and
    // be taken for an invalid lead.
    const uint32_t lead = static_cast<uint8_t>(bytes[at]);
    size_t need = 1;
    if (lead >= 0xF8) {
      need = 0;
    } else if (lead >= 0xF0) {
      need = 4;
    } else if (lead >= 0xE0) {
      need = 3;
    } else if (lead >= 0x80) {
      need = 2;
    }
    // This also keeps next() from reading past the end. A bad or cut-off sequence gives one zero
    // character and moves on by a single byte, so its remaining bytes are tried again: E4 BD at
    // the end of the text gives two zeros, as BD too asks for one more byte than is left.
    if (need == 0 || at + need > size) {
      decoded.push_back(0);
      ++at;
      continue;
    }
    auto next = [&](size_t k) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + k]));
    };
    uint32_t code = lead;
    if (need == 2) {
      code = ((lead & 0x1F) << 6) | (next(1) & 0x3F);
    } else if (need == 3) {
      // The 16-bit mask removes the lead's marker bits after the shift. E4 BD A0 gives 0x4000 |
      // 0x0F40 | 0x0020 = 0x4F60.
      code = ((lead << 12) & 0xFFFF) | ((next(1) & 0x3F) << 6) | (next(2) & 0x3F);
    } else if (need == 4) {
      code = ((lead & 0x07) << 18) | ((next(1) & 0x3F) << 12) | ((next(2) & 0x3F) << 6) |
             (next(3) & 0x3F);
    }
    decoded.push_back(static_cast<wchar_t>(code));
    at += need;
  }
  return decoded;
}

std::vector<item_in_t> DataloaderTEXT::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const TextInputs in = FindTextInputs(input);
  LoadObjectTexts(in, &records);
  // At this point the list holds object texts only, so this must run before the records below are
  // added; the per-frame note, for one, carries no picture.
  if (in.picture != nullptr && (in.func != nullptr || in.oc != nullptr)) {
    for (item_in_t& record : records) {
      FillRecordImage(*in.picture, &record);
      SetWholePictureRect(*in.picture, &record);
    }
  }
  if (in.multidata != nullptr) {
    records.emplace_back();
    item_in_t& record = records.back();
    if (in.picture != nullptr) {
      record.frame = *in.picture;
      FillRecordImage(*in.picture, &record);
      SetWholePictureRect(*in.picture, &record);
    }
    LoadMultidataText(*in.multidata, &record);
  }
  // The note's length alone bounds it, and a negative length gives an empty note, not a huge
  // size_t.
  if (in.per_frame != nullptr) {
    const qvivs_extra_text_tag* text = qvpipe_per_frame_text(in.per_frame);
    if (text != nullptr) {
      records.emplace_back();
      item_in_t& record = records.back();
      record.note.assign(text->text, static_cast<size_t>(text->length > 0 ? text->length : 0));
      OX_LOGD("dataloader text [per_framdes_info] get [%s]\n", record.note.c_str());
    }
  }
  // A "multidata_out" record already carries the picture, so the extra item is added only without
  // one. Two object texts, a per-frame text and a picture give 2 + 1 + 1 = 4 records.
  if (in.picture != nullptr && in.multidata == nullptr)
    AddWholePictureRecord(&records, *in.picture);
  return records;
}

// setlocale changes the locale of the whole process to the environment's, not just this object's,
// and may race with other threads that use the locale; construct the loader before such threads
// run.
DataloaderVLMTEXT::DataloaderVLMTEXT() { std::setlocale(LC_ALL, ""); }

std::vector<item_in_t> DataloaderVLMTEXT::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvvis_pic_v2_t* picture = nullptr;
  const qvpipe_per_frame_info_t* per_frame = nullptr;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    if (stream == "frame") {
      picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
    } else if (stream == "per_frame_info") {
      per_frame = static_cast<const qvpipe_per_frame_info_t*>(entry.second.get());
    }
  }
  const auto* ext =
      picture != nullptr ? static_cast<const qvivs_pic_ext_tag*>(picture->extension) : nullptr;
  // The version is compared before the extra fields are read, because their layout is known only
  // for that version.
  if (ext == nullptr || ext->version != QVIVS_PIC_EXT_VERSION || ext->extra_num < 1 ||
      ext->extra_data == nullptr) {
    return records;
  }
  for (int32_t i = 0; i < ext->extra_num; ++i) {
    // The entry is viewed as a scene before its kind is known, so nothing but kind may be read
    // until the test below has passed.
    const auto* scene = reinterpret_cast<const qvivs_extra_scene_tag*>(ext->extra_data[i]);
    if (scene == nullptr || scene->kind != QVIVS_EXTRA_DATA_SCENE) continue;
    OX_LOGD("scene_type: %d scene_sub_type: %d \n", scene->scene_type, scene->scene_sub_type);
    if (scene->scene_type != kVlmSceneType || scene->scene_sub_type != kVlmSceneSubType) continue;
    const qvivs_extra_text_tag* text = qvpipe_per_frame_text(per_frame);
    if (text == nullptr) continue;
    // Every matching scene entry adds a record with the same text, so two matches give two equal
    // notes.
    records.emplace_back();
    item_in_t& record = records.back();
    // The text need not end with a zero: only its length counts, and the
    // log reads the copy.
    record.note.assign(text->text, static_cast<size_t>(text->length > 0 ? text->length : 0));
    OX_LOGD("the pVlmPerFrame->text->value is %s!!\n ", record.note.c_str());
  }
  return records;
}
