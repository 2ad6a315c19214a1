// Filling one text result per picture from the operator's named inputs.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/text_recognition/vds_log.h"
#include "calculator/operator_callback.h"
#include "object_type_map.h"
#include "text_recognition_result.h"

namespace text_recognition_result {

namespace {

constexpr int32_t kOcTextService = 61;
constexpr int32_t kTuTextService = 1;

// A result is filled by the first input with content only.
bool ResultIsEmpty(const qvivs_detect_result_tag* result) {
  // The counts decide, not the pointers, so the first input that sets a count wins the picture, in
  // the order FillFromInputs meets them.
  return result->obj_num <= 0 && result->alert_num <= 0;
}

// count zero-filled entries of `size` bytes; null when the count is not
// positive, too large or the memory handle refuses.
void* CallocArray(qvivs_sdk_utils_mem_hdl mem, int32_t count, size_t size) {
  // Dividing instead of multiplying keeps the check itself from overflowing: with a 32-bit size_t
  // and entries of 148 bytes, 29020049 is the largest count let through. size must not be 0.
  if (count <= 0 || static_cast<uint64_t>(count) > SIZE_MAX / size) return nullptr;
  return QVIVS_SDK_Utils_Mem_CallocCpu(mem, static_cast<size_t>(count) * size);
}

// The object array of a result with `count` objects; false (result left
// empty) when there is no memory for it.
bool AllocObjects(qvivs_sdk_utils_mem_hdl mem, int32_t count, qvivs_detect_result_tag* result) {
  // The count is set only once the memory is there, so after a failure a later input may still
  // fill the result. The zeroed entries let callers leave out fields they have no value for.
  auto* objs = static_cast<qvivs_result_obj_tag*>(CallocArray(mem, count, sizeof(qvivs_result_obj_tag)));
  if (objs == nullptr) {
    VDS_LOG(ERROR) << "ERROR ret:" << -1;
    return false;
  }
  result->obj_num = count;
  result->obj_ptr = objs;
  return true;
}

void SetRect(qvivs_result_obj_tag* obj, const qvpipe_rect_s16_t& rect) {
  obj->rect[0] = rect.left;
  obj->rect[1] = rect.top;
  obj->rect[2] = rect.right;
  obj->rect[3] = rect.bottom;
}

// x 100, toward zero; scores outside the 32-bit range saturate.
int32_t Percent(float confidence) {
  const double value = static_cast<double>(confidence) * 100.0;
  // NaN is sorted out first because it passes neither range test, and converting it to an integer
  // is undefined, as it is for values out of range. 0.29f is stored just below 0.29, so it gives
  // 28; 1.0f gives 100.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

const qvpipe_attr_custom_t* CustomAttr(void* const* attrs, int32_t index) {
  const void* attr = attrs[index];
  // The type word is read before the cast, as the array can mix attribute kinds. A returned
  // attribute has a payload, so callers test only the result; attrs itself must not be null.
  if (attr == nullptr || QVIVS_STRUCT_TYPE(attr) != QVPIPE_ATTR_TYPE_CUSTOM) return nullptr;
  const auto* custom = static_cast<const qvpipe_attr_custom_t*>(attr);
  return custom->payload != nullptr ? custom : nullptr;
}

// Appends the payloads of the custom attributes of `label`, in order,
// while the object has room.
void TakeLabelled(void* const* attrs, int32_t attr_num, int32_t label, qvivs_result_obj_tag* obj) {
  if (attrs == nullptr) return;
  // obj->attr_num is both the count and the next free place, so it must be 0 on the first call.
  // With attributes labelled A, B, A and label A wanted, the first and third payloads land in
  // places 0 and 1. The pointers are borrowed: the payloads stay with the input record.
  for (int32_t i = 0; i < attr_num && obj->attr_num < QVIVS_RESULT_OBJ_ATTR_MAX; ++i) {
    const qvpipe_attr_custom_t* attr = CustomAttr(attrs, i);
    if (attr == nullptr || attr->label != label) continue;
    obj->attr_array[obj->attr_num++] = attr->payload;
  }
}

// Types outside this list, 2 for example, get a warning in TextRecognition_FillOcrResult and leave
// the result as it was.
bool IsFuncOcrService(int32_t type) {
  return type == 1 || type == 28 || type == 33 || type == 34 || type == 37;
}

int32_t InnerFillTextResult(qvivs_sdk_utils_mem_hdl mem, const qvpipe_output_func_ocr_t* out,
                            qvivs_detect_result_tag* result) {
  if (!AllocObjects(mem, out->obj_num, result)) return -1;
  for (int32_t i = 0; i < out->obj_num; ++i) {
    const qvpipe_func_ocr_object_t& src = out->objects[i];
    qvivs_result_obj_tag* obj = &result->obj_ptr[i];
    obj->size = kObjSizeWord;
    obj->obj_type = ObjectTypeOfClass(src.coarse_type);
    obj->sub_type = src.sub_type;
    SetRect(obj, src.rect);
    obj->attr_num = 0;
    VDS_LOG(INFO) << "func ocr out, obj idx:" << i << ", attr num:" << src.attr_num;
    if (src.attr_array == nullptr) continue;
    // k walks the source attributes and obj->attr_num the places taken, so skipped attributes
    // leave no gap and only kept ones count against the limit.
    for (int32_t k = 0; k < src.attr_num && obj->attr_num < QVIVS_RESULT_OBJ_ATTR_MAX; ++k) {
      const qvpipe_attr_custom_t* attr = CustomAttr(src.attr_array, k);
      if (attr == nullptr) continue;
      // The known labels differ only in what they log; after their break the payload pointer is
      // appended, not copied. Each cast relies on the label alone to tell the payload's type.
      switch (attr->label) {
        case QVPIPE_ATTR_LABEL_TEXT:
        case QVPIPE_ATTR_LABEL_FUNC_TEXT: {
          const auto* text = static_cast<const qvivs_result_text_tag*>(attr->payload);
          VDS_LOG(INFO) << "text type:" << text->text_type << ", length:" << text->text_len;
          break;
        }
        case QVPIPE_ATTR_LABEL_TEXT_SUMMARY: {
          const auto* summary = static_cast<const qvpipe_text_summary_t*>(attr->payload);
          VDS_LOG(INFO) << "obj num:" << summary->obj_num << ", text num:" << summary->text_num;
          break;
        }
        case QVPIPE_ATTR_LABEL_GROUP_TEXT: {
          const auto* group = static_cast<const qvpipe_group_text_t*>(attr->payload);
          VDS_LOG(INFO) << "obj idx:" << i << ", attr idx:" << k
                        << ", group text type:" << group->group_type
                        << ", text num:" << group->text_num;
          for (int32_t t = 0; group->texts != nullptr && t < group->text_num; ++t) {
            VDS_LOG(INFO) << "text idx:" << t << ", text type:" << group->texts[t].text_type
                          << ", length:" << group->texts[t].text_len;
          }
          break;
        }
        case QVPIPE_ATTR_LABEL_FUNC_EXTRA:
          break;
        default:
          VDS_LOG(WARN) << "alg attr label:" << attr->label << ", not support.";
          // This continue belongs to the inner for loop, so it skips the append after the switch.
          continue;
      }
      obj->attr_array[obj->attr_num++] = attr->payload;
    }
  }
  return 0;
}

int32_t InnerFillEntityResult(qvivs_sdk_utils_mem_hdl mem, const qvpipe_output_tu_t* out,
                              qvivs_detect_result_tag* result) {
  VDS_LOG(INFO) << "tu out obj num:" << out->entity_num;
  if (!AllocObjects(mem, out->entity_num, result)) return -1;
  for (int32_t i = 0; i < out->entity_num; ++i) {
    const qvpipe_tu_entity_t& entity = out->entities[i];
    qvivs_result_obj_tag* obj = &result->obj_ptr[i];
    obj->size = kObjSizeWord;
    VDS_LOG(INFO) << "attr num:" << entity.attr_num;
    // An entity of another type keeps its place with only the size word set, so indexes still
    // match the input.
    if (entity.struct_type != QVPIPE_STRUCT_TYPE_TU_ENTITY) continue;
    // No class code is looked up here: text entities get 92, the type ObjectTypeByClassId also
    // gives for classes 80 and 154.
    obj->obj_type = 92;
    obj->attr_num = 0;
    TakeLabelled(entity.attr_array, entity.attr_num, QVPIPE_ATTR_LABEL_TU_TEXT, obj);
  }
  return 0;
}

// One event text into a text record that owns its copy of the text.
int32_t FillAttrTextResult(qvivs_sdk_utils_mem_hdl mem, const qvivs_result_text_tag* src,
                           qvivs_result_text_tag* dst) {
  std::memcpy(reinterpret_cast<uint8_t*>(dst) + 8, reinterpret_cast<const uint8_t*>(src) + 8,
              sizeof(qvivs_result_text_tag) - 8);
  dst->size = kTextSizeWord;
  dst->struct_type = QVIVS_RESULT_TEXT_STRUCT_TYPE;
  // The block copy may have brought the source's pointer along. It is cleared before any return,
  // because TextRecognition_ResultMemFree frees the text of a record with a positive length.
  dst->text = nullptr;
  VDS_LOG(INFO) << "text length:" << dst->text_len << ", text color:" << dst->text_color;
  if (dst->text_len <= 0) return 0;
  // Exactly text_len bytes are taken and no terminator is added, so readers must go by text_len.
  void* text = src->text != nullptr ? QVIVS_SDK_Utils_Mem_CallocCpu(mem, static_cast<size_t>(dst->text_len))
                                    : nullptr;
  if (text == nullptr) {
    // A length without bytes would send readers past the end.
    dst->text_len = 0;
    // text is null here for one of two reasons: a source without bytes is treated as an empty
    // text, while a refused allocation is an error.
    if (src->text != nullptr) {
      VDS_LOG(ERROR) << "ERROR ret:" << -1;
      return -1;
    }
    return 0;
  }
  std::memcpy(text, src->text, static_cast<size_t>(dst->text_len));
  dst->text = text;
  return 0;
}

// Turns the event's text attributes into owned records. Link attributes get no record of their
// own: their values are kept aside and written into the last text after the loop, wherever the
// links stood in the list.
int32_t FillTbaAttrResult(qvivs_sdk_utils_mem_hdl mem, const qvpipe_event_obj_t* src,
                          qvivs_result_obj_tag* obj) {
  VDS_LOG(INFO) << "attr num:" << src->attr_num;
  int32_t texts = 0;
  bool linked = false;
  int32_t text_obj_id = 0;
  uint32_t related_frame_id = 0;
  // attr_array holds 16 entries, whatever count the event claims.
  for (int32_t i = 0; i < src->attr_num && i < QVIVS_RESULT_OBJ_ATTR_MAX &&
                      texts < QVIVS_RESULT_OBJ_ATTR_MAX;
       ++i) {
    const void* attr = src->attr_array[i];
    if (attr == nullptr) continue;
    const uint32_t type = QVIVS_STRUCT_TYPE(attr);
    if (type == QVIVS_RESULT_TEXT_STRUCT_TYPE) {
      auto* text = static_cast<qvivs_result_text_tag*>(
          QVIVS_SDK_Utils_Mem_CallocCpu(mem, sizeof(qvivs_result_text_tag)));
      if (text == nullptr) {
        VDS_LOG(ERROR) << "ERROR ret:" << -1;
        return -1;
      }
      // The record is attached and counted before it is filled, so that
      // TextRecognition_ResultMemFree still finds it when the fill fails.
      obj->attr_array[texts++] = text;
      obj->attr_num = texts;
      if (FillAttrTextResult(mem, static_cast<const qvivs_result_text_tag*>(attr), text) != 0) {
        return -1;
      }
    } else if (type == QVPIPE_STRUCT_TYPE_TEXT_OBJ_LINK) {
      // When several links of one kind occur, the last one wins.
      text_obj_id = static_cast<const qvpipe_event_link_t*>(attr)->value;
      linked = true;
      VDS_LOG(INFO) << "tba out text obj id:" << text_obj_id;
    } else if (type == QVPIPE_STRUCT_TYPE_FRAME_LINK) {
      const qvvis_pic_v2_t* picture = static_cast<const qvpipe_event_link_t*>(attr)->picture;
      if (picture == nullptr) continue;
      related_frame_id = static_cast<uint32_t>(picture->index);
      linked = true;
      VDS_LOG(INFO) << "tba out related frame id:" << related_frame_id;
    } else {
      VDS_LOG(WARN) << "tba out attrType error:" << type;
    }
  }
  // For the attributes text A, text B, object link 7 and a frame link to picture 120, only B gets
  // text_obj_id 7 and related_frame_id 120. If just one kind of link was met, the other value is
  // written as 0.
  if (linked) {
    // Links without any text need a record to carry them. Its length of -1 tells
    // TextRecognition_ResultMemFree that there are no bytes to free.
    if (texts == 0) {
      auto* text = static_cast<qvivs_result_text_tag*>(
          QVIVS_SDK_Utils_Mem_CallocCpu(mem, sizeof(qvivs_result_text_tag)));
      if (text == nullptr) {
        VDS_LOG(ERROR) << "ERROR ret:" << -1;
        return -1;
      }
      text->size = kTextSizeWord;
      text->struct_type = QVIVS_RESULT_TEXT_STRUCT_TYPE;
      text->text_len = -1;
      obj->attr_array[texts++] = text;
    }
    auto* last = static_cast<qvivs_result_text_tag*>(const_cast<void*>(obj->attr_array[texts - 1]));
    last->related_frame_id = related_frame_id;
    last->text_obj_id = text_obj_id;
  }
  // Counts the link-only record too, which was attached without updating attr_num.
  obj->attr_num = texts;
  return 0;
}

}  // namespace

int32_t TextRecognition_FillOdResult(qvivs_sdk_utils_mem_hdl memHandle,
                                     const qvpipe_output_od_t* od_out,
                                     qvivs_detect_result_tag* result) {
  // A count of 0 with a null array is a valid empty record; only a positive count without its
  // array is treated as missing. The other fill functions test the same way.
  if (od_out == nullptr || (od_out->num > 0 && od_out->objects == nullptr)) {
    VDS_LOG(INFO) << "alg od out is null.";
    return 0;
  }
  VDS_LOG(INFO) << "od out obj num:" << od_out->num;
  // AllocObjects overwrites obj_ptr, so a result that already holds objects must not get past this
  // test or their block would be lost.
  if (od_out->num <= 0 || !ResultIsEmpty(result)) return 0;
  if (!AllocObjects(memHandle, od_out->num, result)) return -1;
  for (int32_t i = 0; i < od_out->num; ++i) {
    const qvpipe_od_object_t& src = od_out->objects[i];
    qvivs_result_obj_tag* obj = &result->obj_ptr[i];
    obj->size = kObjSizeWord;
    SetRect(obj, src.rect);
    obj->attr_num = 0;
    obj->obj_type = ObjectTypeOfClass(src.coarse_type);
    obj->sub_type = src.sub_type;
  }
  return 0;
}

int32_t TextRecognition_FillOcResult(qvivs_sdk_utils_mem_hdl memHandle,
                                     const qvpipe_output_oc_t* oc_out,
                                     qvivs_detect_result_tag* result) {
  if (oc_out == nullptr || (oc_out->obj_num > 0 && oc_out->meta_attr == nullptr)) {
    VDS_LOG(INFO) << "alg oc out is null.";
    return 0;
  }
  VDS_LOG(INFO) << "oc out obj num:" << oc_out->obj_num;
  if (oc_out->obj_num <= 0 || !ResultIsEmpty(result)) return 0;
  if (!AllocObjects(memHandle, oc_out->obj_num, result)) return -1;
  for (int32_t j = 0; j < oc_out->obj_num; ++j) {
    const qvpipe_oc_object_t& src = oc_out->meta_attr[j];
    qvivs_result_obj_tag* obj = &result->obj_ptr[j];
    obj->size = kObjSizeWord;
    VDS_LOG(INFO) << "oc out obj index:" << j << ", attr num:" << src.attr_num;
    // With another service type the result still gets its full number of objects, each with
    // nothing but the size word.
    if (oc_out->service_type != kOcTextService) continue;
    const void* source = src.source_info;
    // Rectangle, types and confidence come from the detection behind source_info. Without one they
    // stay 0, and the text attributes are taken all the same.
    if (source != nullptr && QVIVS_STRUCT_TYPE(source) == QVPIPE_STRUCT_TYPE_OD_OBJECT) {
      const auto* detection = static_cast<const qvpipe_od_object_t*>(source);
      SetRect(obj, detection->rect);
      obj->sub_type = detection->sub_type;
      obj->obj_type = ObjectTypeOfClass(detection->coarse_type);
      obj->confidence = Percent(detection->confidence);
    } else {
      VDS_LOG(INFO) << "OC sourc info is null or type error.";
    }
    obj->attr_num = 0;
    TakeLabelled(src.attr_array, src.attr_num, QVPIPE_ATTR_LABEL_OC_TEXT, obj);
  }
  return 0;
}

int32_t TextRecognition_FillOcrResult(qvivs_sdk_utils_mem_hdl memHandle,
                                      const qvpipe_output_func_ocr_t* func_out,
                                      qvivs_detect_result_tag* result) {
  if (func_out == nullptr || (func_out->obj_num > 0 && func_out->objects == nullptr)) {
    VDS_LOG(INFO) << "func ocr out is null.";
    return 0;
  }
  VDS_LOG(INFO) << "func ocr out obj num:" << func_out->obj_num;
  if (func_out->obj_num <= 0 || !ResultIsEmpty(result)) return 0;
  // An unsupported type returns 0 and leaves the result empty, so a later input can still fill it.
  // Coming after the content test, the warning stays silent for records that would not be used
  // anyway.
  if (!IsFuncOcrService(func_out->service_type)) {
    VDS_LOG(WARN) << "func ocr result type:" << func_out->service_type << ", not support!";
    return 0;
  }
  return InnerFillTextResult(memHandle, func_out, result);
}

int32_t TextRecognition_FillTuResult(qvivs_sdk_utils_mem_hdl memHandle,
                                     const qvpipe_output_tu_t* tu_out,
                                     qvivs_detect_result_tag* result) {
  if (tu_out == nullptr || (tu_out->entity_num > 0 && tu_out->entities == nullptr)) {
    VDS_LOG(INFO) << "alg tu out is null.";
    return 0;
  }
  if (tu_out->entity_num <= 0 || !ResultIsEmpty(result)) return 0;
  if (tu_out->service_type != kTuTextService) {
    VDS_LOG(WARN) << "tu result type:" << tu_out->service_type << ", not support!";
    return 0;
  }
  return InnerFillEntityResult(memHandle, tu_out, result);
}

int32_t TextRecognition_FillTbaResult(qvivs_sdk_utils_mem_hdl memHandle,
                                      const qvpipe_event_t* tba_out,
                                      qvivs_detect_result_tag* result) {
  if (tba_out == nullptr || (tba_out->event_num > 0 && tba_out->events == nullptr)) {
    VDS_LOG(INFO) << "alg tba out is null.";
    return 0;
  }
  VDS_LOG(INFO) << "tba out alert num:" << tba_out->event_num;
  if (tba_out->event_num <= 0 || !ResultIsEmpty(result)) return 0;
  auto* alerts = static_cast<qvivs_result_alert_tag*>(
      CallocArray(memHandle, tba_out->event_num, sizeof(qvivs_result_alert_tag)));
  if (alerts == nullptr) {
    VDS_LOG(ERROR) << "ERROR ret:" << -1;
    return -1;
  }
  // Count and array are set before the loop so that a failure in it leaves something
  // TextRecognition_ResultMemFree can release: the array is zeroed, and alerts not reached have a
  // null obj, which it skips. Such a result no longer counts as empty.
  result->alert_num = tba_out->event_num;
  result->alert_ptr = alerts;
  for (int32_t k = 0; k < tba_out->event_num; ++k) {
    const qvpipe_event_entry_t& event = tba_out->events[k];
    qvivs_result_alert_tag* alert = &alerts[k];
    alert->obj_num = event.obj_num;
    alert->event_word = event.event_word;
    // An alert holds 42 links; a negative count holds none.
    int32_t links = event.link_num < 0 ? 0 : event.link_num;
    if (links > QVIVS_RESULT_ALERT_LINK_MAX) links = QVIVS_RESULT_ALERT_LINK_MAX;
    alert->link_num = links;
    for (int32_t l = 0; l < links; ++l) alert->links[l] = event.links[l];
    VDS_LOG(INFO) << "tba out alert index:" << k << ", obj num:" << event.obj_num;

    auto* obj = static_cast<qvivs_result_obj_tag*>(
        QVIVS_SDK_Utils_Mem_CallocCpu(memHandle, sizeof(qvivs_result_obj_tag)));
    if (obj == nullptr) {
      VDS_LOG(ERROR) << "ERROR ret:" << -1;
      return -1;
    }
    // Attached before it is filled, so a failure below cannot lose it. An event without an object
    // leaves a record with only the size word.
    alert->obj = obj;
    obj->size = kObjSizeWord;
    const qvpipe_event_obj_t* src = event.obj;
    if (src == nullptr) continue;
    obj->struct_type = src->struct_type;
    std::memcpy(obj->rect, src->rect, sizeof(obj->rect));
    // Taken as given, without the ObjectTypeOfClass lookup that the od, oc and func ocr objects go
    // through.
    obj->obj_type = src->obj_type;
    obj->carried = src->carried;
    obj->sub_type = src->sub_type;
    if (FillTbaAttrResult(memHandle, src, obj) != 0) return -1;
  }
  return 0;
}

namespace {

using DataMaps = std::vector<qvpipe::OperatorDataMap>;

// The stream name of a key: what follows the producing node's name.
std::string StreamName(const std::string& key) {
  // "reader.od_out" gives "od_out", and a key without a dot is used whole. Dropping the node name
  // keeps a node called, say, "frame_reader" from matching the word "frame" in FillFromInputs.
  const size_t dot = key.rfind('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

bool Has(const std::string& stream, const char* word) {
  return stream.find(word) != std::string::npos;
}

void TakePicture(const std::shared_ptr<void>& entry, qvivs_detect_result_tag* result) {
  std::shared_ptr<void> held = entry;
  auto* picture = static_cast<qvvis_pic_v2_t*>(held.get());
  // Without a picture, camera_id and frame_index keep the zeros set by
  // TextRecognition_GetResultPtr.
  if (picture == nullptr) return;
  result->camera_id = picture->camera_id;
  result->frame_index = static_cast<uint32_t>(picture->index);
  result->picture = picture;
  VDS_LOG(INFO) << "[getResult]cameraId:" << picture->camera_id << ", frameId:" << picture->index
                << ", width:" << picture->width << ", height:" << picture->height;
}

void FillFromInputs(ResultHndl* hndl, const qvpipe::OperatorDataMap& inputs,
                    qvivs_detect_result_tag* result) {
  qvivs_sdk_utils_mem_hdl mem = hndl->memHandle;
  // The stream name alone decides which record type the value is cast to, so it has to match what
  // the producer stores. Null values go on to the called functions, which take them as missing.
  // Names that match no word are ignored.
  for (const auto& entry : inputs) {
    VDS_LOG(INFO) << "AlgName:" << entry.first;
    const std::string stream = StreamName(entry.first);
    const void* value = entry.second.get();
    if (Has(stream, "frame")) {
      TakePicture(entry.second, result);
    } else if (Has(stream, "od_out")) {
      // The fill codes are not used here or below: a picture whose fill failed still gets its
      // result, with what was filled up to then.
      TextRecognition_FillOdResult(mem, static_cast<const qvpipe_output_od_t*>(value), result);
    } else if (Has(stream, "oc_out")) {
      TextRecognition_FillOcResult(mem, static_cast<const qvpipe_output_oc_t*>(value), result);
    } else if (Has(stream, "func_out")) {
      TextRecognition_FillOcrResult(mem, static_cast<const qvpipe_output_func_ocr_t*>(value),
                                    result);
    } else if (Has(stream, "tu_out")) {
      TextRecognition_FillTuResult(mem, static_cast<const qvpipe_output_tu_t*>(value), result);
    } else if (Has(stream, "tba_out")) {
      TextRecognition_FillTbaResult(mem, static_cast<const qvpipe_event_t*>(value), result);
    }
  }
}

}  // namespace

int32_t BUSINESS_TextRecognition_Result_Process(void* handle, void* inputs, void* outputs) {
  auto* hndl = static_cast<ResultHndl*>(handle);
  auto* in = static_cast<DataMaps*>(inputs);
  auto* out = static_cast<DataMaps*>(outputs);
  if (hndl == nullptr || in == nullptr || out == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  for (size_t i = 0; i < in->size(); ++i) {
    // Waits while no slot is free. Results put into out stay held while the loop runs, so depth
    // has to be at least the number of pictures in one call.
    std::shared_ptr<qvivs_detect_result_tag> holder = TextRecognition_GetResultPtr(hndl);
    qvivs_detect_result_tag* result = holder.get();
    result->size = kResultSizeWord;
    result->alert_num = 0;
    result->obj_num = 0;
    FillFromInputs(hndl, (*in)[i], result);
    // Without an output map the holder ends here and its deleter puts the slot back.
    if (i >= out->size()) continue;
    for (auto& entry : (*out)[i]) {
      if (entry.first.find("detect_result") != std::string::npos) {
        // Only keys already in the map are served. Matching entries share the one slot, and the
        // deleter travels with each copy of the holder.
        entry.second = holder;
      } else {
        VDS_LOG(WARN) << "text detect result is null.";
      }
    }
  }
  return 0;
}

}  // namespace text_recognition_result
