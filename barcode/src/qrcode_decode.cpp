/*
 * Decodes objects of the configured classes on a frame as QR Codes. Process finds its streams by
 * name, crops each selected object into W0, runs the QR cascade on it and fills one output entry,
 * whether or not anything was read. When there are as many enhanced pictures as selected objects,
 * the enhanced picture is tried first and the object's own crop second. The output's object count
 * doubles as the index of the next entry and of the next enhanced picture.
 */
#include "qrcode_decode.h"

#include <algorithm>
#include <cstdio>

#include "alg_module_log.h"
#include "barcode_result_writer.h"

namespace barcode {
namespace {

constexpr char kQrLogTag[] = "QrcodeDecode";
// Picks the statistics row and the reported code_class, whatever class the object was selected by.
constexpr int32_t kQrClass = 2;

#define QRCODE_LOG(level, ...) ALG_LOG_AT(kQrLogTag, level, "File", "function", __VA_ARGS__)

// Borrowed pointers, null where the stream was not found.
struct QrStreams {
  const qvvis_pic_v2_t* picture = nullptr;
  const qvpipe_output_oc_t* objects = nullptr;
  const qvpipe_output_ig_t* enhanced = nullptr;
  qvpipe_output_oc_t* out = nullptr;
};

// The stream name alone decides the cast, so each name must carry the struct it is cast to here.
// If a name occurs twice, the entry visited last wins.
QrStreams FindQrStreams(qvpipe::OperatorDataMap& inputs, qvpipe::OperatorDataMap& outputs) {
  QrStreams streams;
  for (const auto& entry : inputs) {
    const std::string stream = StreamNameOf(entry.first);
    if (stream == "frame") {
      streams.picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
    } else if (stream == "oc_out") {
      streams.objects = static_cast<const qvpipe_output_oc_t*>(entry.second.get());
    } else if (stream == "ig_out") {
      streams.enhanced = static_cast<const qvpipe_output_ig_t*>(entry.second.get());
    } else {
      QRCODE_LOG(ALG_LOG_WARNING, "input_type_name:[%s] is unnecessary\n", entry.first.c_str());
    }
  }
  for (const auto& entry : outputs) {
    if (StreamNameOf(entry.first) == "oc_out") {
      streams.out = static_cast<qvpipe_output_oc_t*>(entry.second.get());
    } else {
      QRCODE_LOG(ALG_LOG_WARNING, "output_type_name [%s] format wrong.\n", entry.first.c_str());
    }
  }
  return streams;
}

// The enhanced stream is not checked, because decoding can do without it.
const char* MissingQrStream(const QrStreams& streams) {
  if (streams.picture == nullptr) return "frame";
  // The objects come in and the results go out on streams of one name.
  if (streams.objects == nullptr) return "input oc_out";
  if (streams.out == nullptr) return "output oc_out";
  return nullptr;
}

}  // namespace

QrcodeDecode::QrcodeDecode() : BarcodeDecoderCommon(kQrLogTag, "qrcode_decode") {
  std::puts("QrcodeDecode Constrator.");
}

// A single integer goes to subtype_ and an array is appended to subtypes_; Selected accepts a
// match in either. A missing member changes nothing.
int32_t QrcodeDecode::ParseMoreParams(const rapidjson::Value& alg_params) {
  auto member = alg_params.FindMember("subtype");
  if (member == alg_params.MemberEnd()) return 0;
  const rapidjson::Value& value = member->value;
  if (value.IsInt()) {
    subtype_ = value.GetInt();
    return 0;
  }
  if (value.IsArray()) {
    for (const auto& element : value.GetArray())
      subtypes_.push_back(element.IsInt() ? element.GetInt() : 0);
    return 0;
  }
  QRCODE_LOG(ALG_LOG_ERROR, "Invalid subtype format!\n");
  return -1;
}

// The last class attribute wins, and -1 means there is none. The label is compared only once
// struct_type has matched.
int32_t QrcodeDecode::ObjectClass(const qvpipe_oc_object_t& object) {
  int32_t found = -1;
  for (int32_t a = 0; a < object.attr_num && object.attr_array != nullptr; ++a) {
    const auto* attribute = static_cast<const qvpipe_attr_sint32_t*>(object.attr_array[a]);
    if (attribute != nullptr && attribute->struct_type == QVPIPE_ATTR_TYPE_SINT32 &&
        attribute->label == QVPIPE_ATTR_LABEL_CLASS)
      found = attribute->value;
  }
  return found;
}

bool QrcodeDecode::Selected(int32_t object_class) const {
  return object_class == subtype_ ||
         std::find(subtypes_.begin(), subtypes_.end(), object_class) != subtypes_.end();
}

// An unselected object also returns 0, so callers must test the flag, not the status. A selected
// one is cropped without margins, overwriting W0.
int32_t QrcodeDecode::SelectQrObject(const qvpipe_oc_object_t* object, bool* selected) {
  *selected = false;
  if (object == nullptr) {
    QRCODE_LOG(ALG_LOG_ERROR, "[QrcodeDecode] oc obj  is NULL  !!!\n");
    return -1;
  }
  *selected = Selected(ObjectClass(*object));
  if (*selected) CropIntoW0(frame_image(), object->rect, 0.0f, 0.0f, 0.0f);
  return 0;
}

int32_t QrcodeDecode::LoadEnhancedPicture(const qvvis_pic_v2_t* picture) {
  if (picture == nullptr) {
    QRCODE_LOG(ALG_LOG_ERROR, "[QrcodeDecode] ptr_img  is NULL  !!!\n");
    return -1;
  }
  qvivs_pic_img_t image;
  PictureToImage(*picture, &image);
  // A 640 x 480 picture gives 2, 2, 639, 479. The corners are 16-bit, so sides above 32768 do not
  // fit.
  const qvpipe_rect_s16_t whole{2, 2, static_cast<int16_t>(image.image_info.width - 1),
                                static_cast<int16_t>(image.image_info.height - 1)};
  CropIntoW0(image, whole, 0.0f, 0.0f, 0.0f);
  return 0;
}

int32_t QrcodeDecode::Process(qvpipe::OperatorDataMap& inputs, qvpipe::OperatorDataMap& outputs) {
  const QrStreams streams = FindQrStreams(inputs, outputs);
  if (const char* missing = MissingQrStream(streams)) {
    QRCODE_LOG(ALG_LOG_ERROR, "stream [%s] is missing, nothing decoded!\n", missing);
    return -2;
  }
  BeginFrame(*streams.picture, streams.out);
  ZbarFrame zbar;
  if (!zbar.IsValid()) return -1;

  const qvpipe_output_oc_t& in = *streams.objects;
  const int32_t all = in.meta_attr != nullptr ? in.obj_num : 0;
  // Enhanced pictures pair with the selected objects only when there is
  // exactly one per selected object.
  const qvpipe_image_list_t* list =
      streams.enhanced != nullptr ? streams.enhanced->img_list : nullptr;
  // Counts all incoming objects, even those beyond the limit n below. With subtype 2 and classes
  // 2, 5, 2 the count is 2, so a list of two pictures is used and the third object takes picture
  // 1.
  int32_t selected_count = 0;
  for (int32_t i = 0; i < all; ++i) selected_count += Selected(ObjectClass(in.meta_attr[i]));
  const bool use_enhanced = list != nullptr && list->num_frame == selected_count;

  int32_t result = 0;
  const int32_t n = std::min(meta_num(), in.obj_num);
  for (int32_t i = 0; i < n; ++i) {
    const qvpipe_oc_object_t* object = in.meta_attr != nullptr ? &in.meta_attr[i] : nullptr;
    bool selected = false;
    result = SelectQrObject(object, &selected);
    if (!selected) continue;
    if (use_enhanced && streams.out->obj_num < list->num_frame) {
      result = LoadEnhancedPicture(list->images != nullptr ? &list->images[streams.out->obj_num]
                                                           : nullptr);
    }
    // An enhanced picture's scale is its own: no longer side to measure
    // a symbol against.
    BeginRegion(use_enhanced ? 0.0f : LongerSideOf(object->rect));
    DecodeStatsRow* counted = row(kQrClass);
    ++counted->attempts;
    int decoded = RunCascade(Cascade::kQrCode, counted, zbar.image(), zbar.scanner());
    if (decoded < 1 && use_enhanced) {
      // Selecting again puts the frame's crop back into W0 over the enhanced picture. Both tries
      // belong to one attempt, and a failure is counted only if both miss.
      result = SelectQrObject(object, &selected);
      decoded = RunCascade(Cascade::kQrCode, counted, zbar.image(), zbar.scanner());
    }
    if (decoded < 1) ++counted->failures;

    qvpipe_oc_object_t& entry = streams.out->meta_attr[streams.out->obj_num];
    // The entry must already hold a custom attribute with a BarcodeResult payload in slot 0;
    // nothing is allocated here.
    auto* barcode = static_cast<BarcodeResult*>(
        static_cast<qvpipe_attr_custom_t*>(entry.attr_array[0])->payload);
    entry.source_info = object->source_info;
    barcode->code_class = kQrClass;
    WriteRegion(barcode, object->rect);
    WriteDecoded(barcode);
    ++streams.out->obj_num;
  }
  return result;
}

DecodeBase* MakeQrcodeDecode() { return new QrcodeDecode; }

#undef QRCODE_LOG

}  // namespace barcode
