// Every business step of the library inside an engine operator, as a camera
// host's graph calls it: the operator table's create, process and destroy,
// the real data loader and result container the step works with, and a test
// algorithm whose results depend on each work record alone (never on its
// input or its place in a batch). The graph hands every packet queued on an
// operator to one call, so a call carries several frames: output k must be
// exactly what a call of input k alone gives, or the step refuses several
// inputs with -1 and one Error line; and a call cut short by a failing
// sibling step changes nothing of the next call.
//
// Rows per step: one input; two inputs of one size; two of different sizes,
// smaller first and larger first; three inputs; two inputs after a call cut
// short. Every input differs from the others in content; inputs come from
// different cameras, so a step that keeps state per camera sees each
// camera's first frame, as a call of that input alone on a fresh operator
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/alg_ig_frame.h"
#include "biz_step_table.h"
#include "business_steps/biz_base.h"
#include "business_steps/biz_registry.h"
#include "engine/operator_class_registry.h"
#include "engine/record_kinds.h"
#include "engine/side_data.h"
#include "fake_model_runner.h"
#include "models/model_base.h"
#include "ox_od_engine_fixture.h"
#include "qv_test/loader_inputs.h"
#include "qvivs_imgpreproc.h"
#include "qvop_matrix.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "util/record_capacity.h"

namespace biz_several_inputs_test {

// ---- The operator's model and algorithm ----

// A model of batch size 3, so that the work records of several inputs share
// batches and an input's records are split between batches. Its input and
// output matrices are those of a picture-to-picture model of 8 x 8 tiles at
// scale 1 and one channel.
class ModelTESTEVERYINPUT : public engine_test::FakeModelRunner {
 public:
  ModelTESTEVERYINPUT() {
    batch_size = 3;
    int in[] = {1, 1, 8, 8};
    int out[] = {1, 1, 8, 8};
    QVOP_Matrix_Create2(&input_, 4, in, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
    QVOP_Matrix_Create2(&output_, 4, out, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
    input_names = {"in"};
    output_names = {"out"};
    inputs["in"] = input_;
    outputs["out"] = ModelOutput{output_, 0};
  }
  ~ModelTESTEVERYINPUT() override {
    QVOP_Matrix_Destroy(input_);
    QVOP_Matrix_Destroy(output_);
  }

 private:
  qvop_matrix_t input_ = nullptr;
  qvop_matrix_t output_ = nullptr;
};
REGISTER_OPERATOR_CLASS(ModelBASE, ModelTESTEVERYINPUT);

// A sample of a picture's first plane, 0 outside it or without planes.
uint32_t EverySample(const qvivs_pic_img_t& image, int32_t x, int32_t y) {
  const qvivs_pic_img_info_t& info = image.image_info;
  const auto* plane = static_cast<const uint8_t*>(image.buffer_addr1.addr1);
  if (plane == nullptr || x < 0 || y < 0 || x >= info.width || y >= info.height) return 0;
  const int32_t cs = info.color_space;
  if (cs == 25 || cs == 26) {
    return reinterpret_cast<const uint16_t*>(plane)[size_t(y) * info.stride + x];
  }
  return plane[size_t(y) * info.stride + x];
}

// What a work record is, folded into a few words: its rectangle, picture
// size and corner samples, polygon, text, raw values, side data and frame
// information; every step's change of a record shows in its results.
struct RecordWords {
  int16_t x0, y0, x1, y1;
  int32_t words[3];
};
RecordWords WordsOf(const item_in_t& item) {
  RecordWords w;
  w.x0 = item.rect.ul.x;
  w.y0 = item.rect.ul.y;
  w.x1 = item.rect.lr.x;
  w.y1 = item.rect.lr.y;
  uint32_t fold = 2166136261u;
  const auto mix = [&fold](uint32_t v) { fold = (fold ^ v) * 16777619u; };
  mix(static_cast<uint32_t>(item.image.image_info.width));
  mix(static_cast<uint32_t>(item.image.image_info.height));
  mix(static_cast<uint32_t>(item.image.image_info.color_space));
  mix(EverySample(item.image, item.rect.ul.x, item.rect.ul.y));
  mix(EverySample(item.image, item.rect.lr.x, item.rect.lr.y));
  for (const item_point_f_t& p : item.polygon) {
    mix(static_cast<uint32_t>(p.x * 16));
    mix(static_cast<uint32_t>(p.y * 16));
  }
  for (wchar_t c : item.text) mix(static_cast<uint32_t>(c));
  for (float v : item.raw_data) mix(static_cast<uint32_t>(v * 64));
  mix(static_cast<uint32_t>(item.object.coarse_type));
  mix(static_cast<uint32_t>(item.object.sub_type));
  mix(static_cast<uint32_t>(item.rect_id));
  for (uint8_t b : item.frame_info.bytes) mix(b);
  mix(static_cast<uint32_t>(item.custom_data.kind()));
  if (const int32_t* word = item.custom_data.Get<int32_t>()) mix(static_cast<uint32_t>(*word));
  if (const std::string* text = item.custom_data.Get<std::string>()) {
    for (char c : *text) mix(static_cast<uint8_t>(c));
  }
  if (const auto* chats = item.custom_data.Get<ChatRequests>()) {
    mix(static_cast<uint32_t>(chats->chats.size()));
    for (char c : chats->request) mix(static_cast<uint8_t>(c));
  }
  if (const auto* prompts = item.custom_data.Get<VisualPromptData>()) {
    mix(static_cast<uint32_t>(prompts->obj_info.size()));
  }
  for (char c : item.note) mix(static_cast<uint8_t>(c));
  w.words[0] = static_cast<int32_t>(fold & 0x7FFFFFFF);
  w.words[1] = static_cast<int32_t>(item.polygon.size() * 100 + item.text.size());
  w.words[2] = static_cast<int32_t>(item.raw_data.size());
  return w;
}

// The algorithm of every row. "result" chooses the result each work record
// gets: "od" detections, "oc" classes, "feat" a feature, "text" character
// codes, "lm" one answer per chat of the record, "ig" the record's tile
// given back (16-bit pictures only).
class AlgTESTEVERYINPUT : public AlgBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override {
    if (params.IsObject() && params.HasMember("result") && params["result"].IsString()) {
      kind_ = params["result"].GetString();
    }
    return 0;
  }
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override {
    for (size_t i = 0; i < items.size() && i < results.size(); ++i) {
      Fill(items[i], &results[i]);
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }

 private:
  void Fill(const item_in_t& item, item_alg_t* entry) const {
    const RecordWords w = WordsOf(item);
    const int32_t width = std::max(w.x1 - w.x0, 4);
    const int32_t height = std::max(w.y1 - w.y0, 4);
    const auto box = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      return qvivs_image_rect_t{{static_cast<int16_t>(x0), static_cast<int16_t>(y0)},
                                {static_cast<int16_t>(x1), static_cast<int16_t>(y1)}};
    };
    if (kind_ == "od") {
      entry->od_result = std::make_shared<item_od_out_t>();
      const qvivs_image_rect_t boxes[] = {
          box(w.x0, w.y0, w.x1, w.y1), box(w.x0, w.y0, w.x0 + width / 2, w.y0 + height / 2),
          box(w.x0 + width / 4, w.y0 + height / 3, w.x0 + width, w.y0 + height)};
      for (int k = 0; k < 3; ++k) {
        item_od_obj_t found{};
        found.rect = boxes[k];
        found.point_num = 4;
        found.points[0] = PackOdPoint(boxes[k].ul.x, boxes[k].ul.y);
        found.points[1] = PackOdPoint(boxes[k].lr.x, boxes[k].ul.y);
        found.points[2] = PackOdPoint(boxes[k].lr.x, boxes[k].lr.y);
        found.points[3] = PackOdPoint(boxes[k].ul.x, boxes[k].lr.y);
        found.label = (w.x0 + w.y0 + k) % 3;
        found.confidence = 0.4f + static_cast<float>((w.x0 * 7 + w.y0 + k * 13) % 50) / 100.0f;
        std::memcpy(found.ext, w.words, sizeof(found.ext));
        entry->od_result->objs.push_back(found);
      }
    } else if (kind_ == "oc" || kind_ == "text" || kind_ == "feat") {
      entry->oc_result = std::make_shared<item_oc_out_t>();
      entry->oc_result->rect = box(w.x0, w.y0, w.x1, w.y1);
      const int32_t count = kind_ == "text" ? 3 + (w.x0 + w.words[0]) % 5 : 2;
      for (int32_t n = 0; kind_ != "feat" && n < count; ++n) {
        item_oc_cls_t cls;
        cls.bold_type = (w.x0 + n) % 3;
        cls.sub_type =
            kind_ == "text" ? 1 + (w.words[0] + 7 * n) % 60 : (w.y0 + w.words[1] + n) % 4;
        cls.confidence = 0.5f + static_cast<float>((w.x1 + n) % 40) / 100.0f;
        entry->oc_result->cls.push_back(cls);
      }
      if (kind_ == "feat") {
        item_feat_t feature;
        feature.c = 4;
        feature.h = 1;
        feature.w = 1;
        feature.data = std::shared_ptr<float>(new float[4], std::default_delete<float[]>());
        feature.data.get()[0] = static_cast<float>(w.words[0] % 1000);
        feature.data.get()[1] = static_cast<float>(w.x0 - w.x1);
        feature.data.get()[2] = static_cast<float>(w.y1 - w.y0 + 1);
        feature.data.get()[3] = static_cast<float>(w.words[2]);
        entry->oc_result->feats.push_back(feature);
      }
    } else if (kind_ == "os") {
      entry->os_result = MaskOf(item, w);
    } else if (kind_ == "lmjson") {
      entry->lm_result = std::make_shared<item_lm_out_t>();
      entry->lm_result->texts.push_back("{\"person\": [\"walking\", \"red\"], \"car" +
                                        std::to_string(w.words[0] % 7) + "\": [\"big\"]}");
    } else if (kind_ == "lm") {
      entry->lm_result = std::make_shared<item_lm_out_t>();
      const auto* requests = item.custom_data.Get<ChatRequests>();
      const size_t chats = requests != nullptr ? std::max<size_t>(requests->chats.size(), 1) : 1;
      const std::string request = requests != nullptr ? requests->request : std::string();
      const std::string tag = std::to_string(request.size() % 97);
      for (size_t n = 0; n < chats; ++n) {
        entry->lm_result->texts.push_back("person" + tag + ":walking,red\ncar" + std::to_string(n) +
                                          ":big");
      }
    } else if (kind_ == "ig") {
      entry->ig_result = TileOf(item);
    }
  }
  // A segmentation of the record's picture: a class per sample from its
  // value, two instances over the record's rectangle and a class table.
  static std::shared_ptr<item_os_out_t> MaskOf(const item_in_t& item, const RecordWords& w) {
    const int32_t width = item.image.image_info.width;
    const int32_t height = item.image.image_info.height;
    auto result = std::make_shared<item_os_out_t>();
    if (width <= 0 || height <= 0) return result;
    result->width = width;
    result->height = height;
    result->stride = width;
    result->bits = 8;
    const size_t plane = size_t(width) * size_t(height);
    result->data = std::shared_ptr<uint8_t>(new uint8_t[plane], std::default_delete<uint8_t[]>());
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        result->data.get()[size_t(y) * width + x] =
            static_cast<uint8_t>((EverySample(item.image, x, y) >> 3) % 4);
      }
    }
    result->sem_obj_types = {{1, 10 + w.words[2] % 5}, {2, 20}};
    result->sem_obj_subtypes = {{1, 11 + w.words[0] % 5}, {2, 21}};
    for (int k = 0; k < 2; ++k) {
      item_os_inst_t instance;
      instance.rect = {{static_cast<int16_t>(k * width / 4), static_cast<int16_t>(k * height / 3)},
                       {static_cast<int16_t>(width / 2 + k * width / 4),
                        static_cast<int16_t>(height / 2 + k * height / 3)}};
      instance.mask = result->data;
      instance.label = (w.words[0] + k) % 2;
      instance.confidence = 0.3f + 0.4f * static_cast<float>(k);
      result->instances.push_back(instance);
    }
    return result;
  }
  // The record's 8 x 8 tile of a 16-bit picture, given back as the tiling
  // model's result.
  static std::shared_ptr<item_ig_out_t> TileOf(const item_in_t& item) {
    const int32_t side = 8;
    auto result = std::make_shared<item_ig_out_t>();
    auto* samples = reinterpret_cast<uint16_t*>(IgMakeResult(item, side, side, 2, result.get()));
    std::fill(samples, samples + side * side, uint16_t{0});
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) {
        const int32_t sx = item.rect.ul.x + x;
        const int32_t sy = item.rect.ul.y + y;
        if (sx > item.rect.lr.x || sy > item.rect.lr.y) continue;
        samples[y * side + x] = static_cast<uint16_t>(EverySample(item.image, sx, sy));
      }
    }
    result->data_bytes = size_t(side) * side * 2;
    return result;
  }

  std::string kind_ = "od";
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTEVERYINPUT);

// A sibling step after the tested one whose PreProcess fails the first call
// of its operator when "fail_first" is 1.
class BizTESTCUTSHORT : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override {
    fail_first_ = params.IsObject() && params.HasMember("fail_first") &&
                  params["fail_first"].IsInt() && params["fail_first"].GetInt() == 1;
    return 0;
  }
  void StartCall() override { ++calls_; }
  int32_t PreProcess(std::vector<item_in_t>&) override {
    return fail_first_ && calls_ == 1 ? -7 : 0;
  }

 private:
  bool fail_first_ = false;
  int calls_ = 0;
};
REGISTER_BIZ_STEP(BizTESTCUTSHORT);

// ---- What an output holds, as a reader sees it ----

// The input entries an output may point back to, by the name a description
// gives them: a description reads the same in every process.
std::map<const void*, std::string>& KnownSources() {
  static std::map<const void*, std::string> known;
  return known;
}

class RecordText {
 public:
  void Word(const char* name, int64_t value) { out_ << name << '=' << value << ' '; }
  void Real(const char* name, double value) { out_ << name << '=' << value << ' '; }
  void Bytes(const char* name, const void* data, size_t size) {
    out_ << name << '=';
    uint32_t fold = 2166136261u;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; p != nullptr && i < size; ++i) fold = (fold ^ p[i]) * 16777619u;
    out_ << size << ':' << fold << ' ';
  }
  void Rect(const qvpipe_rect_s16_t& rect) {
    Word("l", rect.left);
    Word("t", rect.top);
    Word("r", rect.right);
    Word("b", rect.bottom);
  }
  void Pointer(const char* name, const void* value) {
    const auto found = KnownSources().find(value);
    out_ << name << '='
         << (value == nullptr                ? "null"
             : found != KnownSources().end() ? found->second
                                             : "other")
         << ' ';
  }
  void Line() { out_ << '\n'; }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

void DescribeAttribute(const void* attribute, const OutputRecordCapacity* capacity,
                       RecordText* text) {
  if (attribute == nullptr) {
    text->Word("attr", -1);
    return;
  }
  if (const auto* a = RecordAs<const qvpipe_attr_sint32_t>(attribute)) {
    text->Word("int", a->label);
    text->Word("v", a->value);
    text->Real("c", a->confidence);
  } else if (const auto* s = RecordAs<const qvpipe_attr_string_t>(attribute)) {
    const int32_t limit = capacity != nullptr ? capacity->text_length : s->text_limit;
    const int32_t length = std::max(0, std::min(s->length, limit));
    text->Word("str", s->length);
    text->Word("limit", s->text_limit);
    text->Bytes("text", s->text, static_cast<size_t>(length));
    text->Real("c", s->confidence);
  } else if (const auto* m = RecordAs<const qvpipe_attr_multi_sint32_t>(attribute)) {
    text->Word("multi", m->length);
    text->Word("limit", m->value_limit);
    const int32_t count = std::max(0, std::min(m->length, QVPIPE_ATTR_MULTI_SINT32_VALUES));
    text->Bytes("values", m->values, static_cast<size_t>(count) * sizeof(int32_t));
  } else if (const auto* c = RecordAs<const qvpipe_attr_custom_t>(attribute)) {
    text->Word("custom", c->label);
    if (const auto* t = RecordAs<const qvivs_result_text_tag>(c->payload)) {
      text->Word("len", t->text_len);
      text->Word("char", t->char_size);
      text->Word("obj", t->text_obj_id);
      text->Bytes("text", t->text, static_cast<size_t>(std::max(t->text_len, 0)));
      text->Bytes("box", t->related_box, sizeof(t->related_box));
    } else if (const auto* f = RecordAs<const qvivs_alg_cbir_p_feat_output_t>(c->payload)) {
      if (f->value != nullptr) {
        text->Word("feat", f->value->length);
        text->Bytes("bytes", f->value->pfeat, static_cast<size_t>(std::max(f->value->length, 0)));
      }
    }
  } else {
    text->Word("kind", static_cast<int64_t>(QVIVS_STRUCT_TYPE(attribute)));
  }
}

// The first `slots` attributes of an object's array.
void DescribeAttributes(void* const* attributes, int32_t slots,
                        const OutputRecordCapacity* capacity, RecordText* text) {
  for (int32_t a = 0; attributes != nullptr && a < slots; ++a) {
    DescribeAttribute(attributes[a], capacity, text);
  }
}

std::string DescribeOd(const qvpipe_output_od_t& od) {
  RecordText text;
  OutputRecordCapacity capacity;
  const bool known = LookupRecordCapacity(&od, &capacity);
  text.Word("od", od.num);
  text.Word("service", od.service_type);
  text.Word("feats", od.feat_count);
  text.Line();
  const int32_t count = known ? std::min(od.num, capacity.objects) : od.num;
  for (int32_t i = 0; od.objects != nullptr && i < count; ++i) {
    const qvpipe_od_object_t& o = od.objects[i];
    text.Rect(o.rect);
    text.Real("c", o.confidence);
    text.Word("coarse", o.coarse_type);
    text.Word("sub", o.sub_type);
    text.Word("id", o.detect_id);
    text.Bytes("ext", o.ext_values, sizeof(o.ext_values));
    text.Word("cam", o.camera_id);
    text.Word("frame", o.frame_id);
    text.Pointer("src", o.source_info);
    const int32_t points = known ? std::min(o.point_num, capacity.points) : 0;
    text.Word("points", o.point_num);
    text.Bytes("xy", o.points, static_cast<size_t>(std::max(points, 0)) * sizeof(*o.points));
    text.Word("attrs", o.attr_num);
    DescribeAttributes(o.attr_array, known ? std::min(o.attr_num, capacity.attributes) : 0,
                       known ? &capacity : nullptr, &text);
    text.Line();
  }
  for (int32_t f = 0; od.feat_list != nullptr && f < od.feat_count; ++f) {
    const qvpipe_feat_map_t& map = od.feat_list[f];
    text.Word("tensors", map.tensor_num);
    for (int32_t t = 0; map.tensors != nullptr && t < map.tensor_num; ++t) {
      const qvpipe_tensor_t& tensor = map.tensors[t];
      const size_t values = size_t(std::max(tensor.height, 0)) * size_t(std::max(tensor.width, 0)) *
                            size_t(std::max(tensor.channels, 0));
      text.Bytes("tensor", tensor.data, values * sizeof(float));
    }
    text.Line();
  }
  return text.str();
}

std::string DescribeOc(const qvpipe_output_oc_t& oc) {
  RecordText text;
  OutputRecordCapacity capacity;
  const bool known = LookupRecordCapacity(&oc, &capacity);
  text.Word("oc", oc.obj_num);
  text.Word("service", oc.service_type);
  text.Line();
  const int32_t count = known ? std::min(oc.obj_num, capacity.objects) : oc.obj_num;
  for (int32_t i = 0; oc.meta_attr != nullptr && i < count; ++i) {
    const qvpipe_oc_object_t& o = oc.meta_attr[i];
    text.Rect(o.rect);
    text.Pointer("src", o.source_info);
    text.Word("attrs", o.attr_num);
    const int32_t slots = known && capacity.attributes > 0
                              ? std::min(o.attr_num, capacity.attributes)
                              : std::min(o.attr_num, 1);
    DescribeAttributes(o.attr_array, slots, known ? &capacity : nullptr, &text);
    text.Line();
  }
  return text.str();
}

// A picture of an image record: its header, and the 16-bit samples its
// header claims as far as its planes hold them (`plane_bytes`).
std::string DescribePicture(const qvvis_pic_v2_t& picture, const uint32_t plane_bytes[3]) {
  RecordText text;
  text.Word("w", picture.width);
  text.Word("h", picture.height);
  text.Word("stride", picture.stride);
  text.Word("cs", picture.color_space);
  text.Word("x0", picture.placement.ul.x);
  text.Word("y0", picture.placement.ul.y);
  text.Word("x1", picture.placement.lr.x);
  text.Word("y1", picture.placement.lr.y);
  if (picture.color_space == 25 || picture.color_space == 26) {
    const size_t plane = size_t(std::max(picture.width, 0)) * size_t(std::max(picture.height, 0));
    text.Bytes("p0", picture.buffer_addr1.addr1, std::min<size_t>(plane * 2, plane_bytes[0]));
    text.Bytes("p1", picture.buffer_addr1.addr2, std::min<size_t>(plane * 2, plane_bytes[1]));
  }
  return text.str();
}

std::string DescribeIg(const qvpipe_output_ig_t& ig) {
  RecordText text;
  const qvpipe_image_list_t* list = ig.img_list;
  if (list == nullptr) return "ig none";
  text.Word("ig", list->num_frame);
  text.Line();
  std::string all = text.str();
  OutputRecordCapacity capacity;
  if (!LookupRecordCapacity(&ig, &capacity)) return all + "unknown capacity";
  // Picture 0 holds the merge; the others hold the tiles as filled.
  for (int32_t p = 0; list->images != nullptr && p < std::min(list->num_frame, capacity.pictures);
       ++p) {
    const uint32_t* bytes =
        p == 0 ? capacity.first_picture_plane_bytes : capacity.picture_plane_bytes;
    all += DescribePicture(list->images[p], bytes) + "\n";
  }
  return all;
}

std::string DescribeOs(const qvpipe_output_os_t& os) {
  RecordText text;
  OutputRecordCapacity capacity;
  const bool known = LookupRecordCapacity(&os, &capacity);
  text.Word("os", os.instance_num);
  text.Word("service", os.service_type);
  if (const qvpipe_seg_mask_t* mask = os.mask) {
    text.Word("w", mask->width);
    text.Word("h", mask->height);
    text.Word("bits", mask->bits);
    text.Word("stride", mask->stride);
    const size_t bytes = size_t(std::max(mask->stride, 0)) * size_t(std::max(mask->height, 0));
    text.Bytes("mask", mask->data, bytes);
  }
  if (os.type_map_kind == QVPIPE_TYPE_MAP_KIND && os.type_map != nullptr) {
    const qvpipe_type_map_t& map = *os.type_map;
    text.Word("typemap", map.entry_num);
    const int32_t entries = known ? std::min(map.entry_num, capacity.type_map_entries) : 0;
    for (int32_t i = 0; map.entries != nullptr && i < entries; ++i) {
      text.Word("key", map.entries[i].key);
      text.Word("v0", map.entries[i].value0);
      text.Word("v1", map.entries[i].value1);
    }
  }
  text.Line();
  const int32_t instances = known ? std::min(os.instance_num, capacity.objects) : 0;
  for (int32_t i = 0; os.instances != nullptr && i < instances; ++i) {
    const qvpipe_seg_instance_t& instance = os.instances[i];
    text.Rect(instance.rect);
    text.Word("coarse", instance.coarse_type);
    text.Word("sub", instance.sub_type);
    text.Real("c", instance.confidence);
    text.Pointer("src", instance.source_info);
    text.Bytes(
        "mask", instance.mask,
        size_t(std::max(instance.mask_height, 0)) * size_t(std::max(instance.mask_width, 0)));
    text.Line();
  }
  return text.str();
}

// An output as its reader sees it; the record's kind decides what is read.
std::string DescribeOutput(const void* record) {
  if (record == nullptr) return "none";
  if (const auto* od = RecordAs<const qvpipe_output_od_t>(record)) return DescribeOd(*od);
  if (const auto* oc = RecordAs<const qvpipe_output_oc_t>(record)) return DescribeOc(*oc);
  if (const auto* ig = RecordAs<const qvpipe_output_ig_t>(record)) return DescribeIg(*ig);
  if (const auto* os = RecordAs<const qvpipe_output_os_t>(record)) return DescribeOs(*os);
  RecordText text;
  text.Bytes("record", record, 128);
  return text.str();
}

// ---- The inputs of the calls ----

// What an input of a call carries, by the loader it is made for.
enum class Feed {
  kDetections,         // "frame" (nv12) and "od_out" of three detections
  kUniformDetections,  // one detection over a picture of one value (flips keep it)
  kQuery,              // "multidata_out" with a language-model request
  kEnergies,           // "multidata_out" with two 16-bit two-plane pictures
  kScan,               // "multidata_out" with one 16-bit one-plane picture
  kSignal,             // "frame_signal": a channel's amplitudes and phases
  kPrompts,            // "frame" and "od_out" of prompt objects (service type 18)
};

// One camera's packet. Its records live as long as it does; the same
// packet is given to the call of it alone and to the calls of several.
class EveryInput {
 public:
  EveryInput(Feed feed, int32_t width, int32_t height, int32_t seed) {
    switch (feed) {
      case Feed::kDetections:
      case Feed::kUniformDetections:
        MakeFrame(width, height, seed, feed == Feed::kUniformDetections);
        // A picture of one value has one detection: the record an
        // augmentation copies.
        MakeDetections(width, height, seed, feed == Feed::kUniformDetections ? 1 : 3);
        break;
      case Feed::kQuery:
        MakeQuery(seed);
        break;
      case Feed::kEnergies:
        MakeEnergies(width, height, seed, 2);
        input_.size = 64;
        input_.num_frame = 1;
        input_.data = &block_;
        map_["xray.multidata_out"] = std::shared_ptr<void>(&input_, [](void*) {});
        break;
      case Feed::kScan:
        MakeEnergies(width, height, seed, 1);
        block_.payload = &pictures_[0];
        input_.size = 64;
        input_.num_frame = 1;
        input_.data = &block_;
        map_["xray.multidata_out"] = std::shared_ptr<void>(&input_, [](void*) {});
        break;
      case Feed::kSignal:
        MakeSignal(width / 16, seed);
        break;
      case Feed::kPrompts:
        MakeFrame(width, height, seed, false);
        MakeDetections(width, height, seed);
        static_cast<qvpipe_output_od_t*>(map_["integration.od_out"].get())->service_type = 18;
        break;
    }
  }
  ~EveryInput() {
    if (image_.buffer_addr1.addr1 != nullptr) QVIVS_ImageDestroy(&image_);
    KnownSources().clear();
  }
  EveryInput(const EveryInput&) = delete;
  EveryInput& operator=(const EveryInput&) = delete;

  const qvpipe::OperatorDataMap& map() const { return map_; }

 private:
  void MakeFrame(int32_t width, int32_t height, int32_t seed, bool uniform) {
    EXPECT_EQ(QVIVS_ImageCreateEmpty(&image_, width, height, QVIVS_COLORSPACE_NV12,
                                     QVIVS_IMAGE_MEM_FLAG_DEVICE),
              0);
    auto* y = static_cast<uint8_t*>(image_.buffer_addr1.addr1);
    auto* uv = static_cast<uint8_t*>(image_.buffer_addr1.addr2);
    for (int32_t r = 0; y != nullptr && r < height; ++r) {
      for (int32_t c = 0; c < width; ++c) {
        y[size_t(r) * image_.image_info.stride + c] =
            static_cast<uint8_t>(uniform ? 40 + 30 * seed : (r * 3 + c * 7 + seed * 29) & 0xFF);
      }
    }
    for (int32_t r = 0; uv != nullptr && r < height / 2; ++r) {
      std::memset(uv + size_t(r) * image_.image_info.uv_stride, 128, size_t(width));
    }
    auto frame = std::make_shared<qvvis_pic_v2_t>();
    QvivsPicImgToPicV2(&image_, frame.get());
    frame->camera_id = seed;
    frame->index = seed;
    frame_ = frame;
    map_["integration.frame"] = frame;
  }
  void MakeDetections(int32_t width, int32_t height, int32_t seed, int32_t count = 3) {
    std::vector<qvpipe_od_object_t> objects;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t x0 = (seed * 5 + k * 11) % (width / 2);
      const int32_t y0 = (seed * 3 + k * 7) % (height / 2);
      const int32_t x1 = std::min(width - 1, x0 + 8 + (seed + k * 5) % (width / 2));
      const int32_t y1 = std::min(height - 1, y0 + 6 + (seed * 2 + k) % (height / 2));
      objects.push_back(
          qv_test::OdObject(qvpipe_rect_s16_t{static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                                              static_cast<int16_t>(x1), static_cast<int16_t>(y1)},
                            (seed + k) % 3, 0.5f + 0.1f * static_cast<float>(k)));
    }
    std::shared_ptr<qvpipe_output_od_t> od = qv_test::OdRecord(objects);
    for (int32_t k = 0; k < count; ++k) {
      KnownSources()[&od->objects[k]] =
          "input" + std::to_string(seed) + ".object" + std::to_string(k);
    }
    map_["integration.od_out"] = od;
  }
  void MakeQuery(int32_t seed) {
    const char* endpoints[] = {"objdet", "behavior"};
    query_ = std::string("{\"endpoint\": \"") + endpoints[seed % 2] +
             "\", \"json\": {\"query\": \"camera " + std::to_string(seed) +
             " sees a red car\", \"lan_src\": \"English\", \"lan_dst\": \"French\"}}";
    string_ = qvivs_input_string_tag{};
    string_.text = &query_[0];
    KnownSources()[string_.text] = "input" + std::to_string(seed) + ".query";
    string_.length = static_cast<int32_t>(query_.size());
    text_ = qvivs_input_text_tag{};
    text_.string = &string_;
    data_ = qvivs_input_data_tag{};
    data_.type = QVIVS_INPUT_DATA_TYPE_TEXT_RECORD;
    data_.text = &text_;
    input_ = qvivs_input_tag{};
    input_.data = &data_;
    map_["integration.multidata_out"] = std::shared_ptr<void>(&input_, [](void*) {});
  }
  void MakeSignal(int32_t samples, int32_t seed) {
    for (int32_t i = 0; i < samples; ++i) {
      signal_amps_.push_back(static_cast<uint32_t>(200 + (i * 97 + seed * 31) % 700));
      signal_phases_.push_back(static_cast<uint32_t>(100 + (i * 53 + seed * 17) % 800));
    }
    auto record = std::make_shared<qvivs_signal_1d_t>();
    std::memset(record.get(), 0, sizeof(qvivs_signal_1d_t));
    record->size = QVIVS_SIGNAL_1D_SIZE;
    record->signal_type = QVIVS_SIGNAL_1D_TYPE_RECORD;
    record->channel_id = seed;
    record->freq_samples = samples;
    record->samples = signal_amps_.data();
    record->phases = signal_phases_.data();
    map_["integration.frame_signal"] = record;
  }
  // `count` 16-bit two-plane pictures of the scan, in `pictures_`, listed
  // in `list_` carried by `block_`.
  void MakeEnergies(int32_t width, int32_t height, int32_t seed, int32_t count) {
    for (int32_t p = 0; p < count; ++p) {
      for (int32_t c = 0; c < 2; ++c) {
        std::vector<uint16_t>& plane = samples_[p * 2 + c];
        plane.resize(size_t(width) * height);
        for (size_t i = 0; i < plane.size(); ++i) {
          plane[i] = static_cast<uint16_t>(1000 + (i * 7 + size_t(seed) * 131 + p * 50 + c) % 900);
        }
      }
      qvvis_pic_v2_t picture = {};
      picture.size = QVVIS_PIC_V2_SIZE;
      picture.width = width;
      picture.height = height;
      picture.stride = width;
      picture.word3 = 1;
      // A scan of one picture has one plane (the loader makes one record).
      picture.color_space = count == 1 ? 25 : 26;
      picture.camera_id = seed;
      picture.buffer_addr1.addr1 = samples_[p * 2].data();
      picture.buffer_addr1.addr2 = samples_[p * 2 + 1].data();
      pictures_.push_back(picture);
    }
    list_ = qvivs_input_picture_list_tag{};
    list_.pic_num = count;
    list_.pictures = pictures_.data();
    block_ = qvivs_input_data_tag{};
    block_.size = 64;
    block_.payload = &list_;
    input_ = qvivs_input_tag{};
  }

  qvpipe::OperatorDataMap map_;
  qvivs_pic_img_t image_ = qvivs_pic_img_t();
  std::shared_ptr<qvvis_pic_v2_t> frame_;
  std::string query_;
  qvivs_input_string_tag string_ = {};
  qvivs_input_text_tag text_ = {};
  qvivs_input_data_tag data_ = {};
  qvivs_input_tag input_ = {};
  std::vector<uint16_t> samples_[4];
  std::vector<uint32_t> signal_amps_;
  std::vector<uint32_t> signal_phases_;
  std::vector<qvvis_pic_v2_t> pictures_;
  qvivs_input_picture_list_tag list_ = {};
  qvivs_input_data_tag block_ = {};
};

// ---- The rows ----

// The loader, container and results a step works with.
struct Setup {
  const char* loader;
  const char* container;  // the "mem_que" object
  const char* result;     // the algorithm's "result"
  Feed feed;
};

const Setup kDetect = {
    "COMMON", R"({"type": "ODATTRSINT", "obj_num": 24, "attr_num": 2, "polygon_pts_number": 4})",
    "od", Feed::kDetections};
const Setup kDetectStrings = {
    "COMMON", R"({"type": "ODATTRSTRING", "obj_num": 24, "attr_num": 1, "value_len": 8})", "od",
    Feed::kDetections};
const Setup kClasses = {"COMMON", R"({"type": "OC", "meta_num": 24})", "oc", Feed::kDetections};
const Setup kCounts = {"COMMON", R"({"type": "SALMON", "obj_num": 24})", "oc", Feed::kDetections};
const Setup kFeatures = {"COMMON", R"({"type": "REID", "meta_num": 24, "feature_size": 16})",
                         "feat", Feed::kUniformDetections};
const Setup kTexts = {"COMMON", R"({"type": "TEXT", "meta_num": 24, "string_length": 16})", "text",
                      Feed::kDetections};
const Setup kLanguage = {"LLM", R"({"type": "LLM", "meta_num": 8})", "lm", Feed::kQuery};
const Setup kLanguageJson = {"LLM", R"({"type": "LLM", "meta_num": 8})", "lmjson", Feed::kQuery};
const Setup kSignals = {"RAWDATA", R"({"type": "REID", "meta_num": 8, "feature_size": 16})", "feat",
                        Feed::kSignal};
const Setup kPromptBatches = {"VISUALPROMPT",
                              R"({"type": "OD", "obj_num": 24, "polygon_pts_number": 4})", "od",
                              Feed::kPrompts};
const Setup kScanMasks = {"XRAY", R"({"type": "VPSA", "width": 96, "height": 64, "typemap": 8})",
                          "os", Feed::kScan};
const Setup kScanInstances = {
    "XRAY", R"({"type": "YOLOSEG", "max_instances_num": 16, "max_width": 96, "max_height": 64})",
    "os", Feed::kScan};
const Setup kTiles = {"XRAYINPUT",
                      R"({"type": "IG", "overlap": 2, "img_width": 8, "img_height": 8,
                          "max_width": 48, "max_height": 32, "color_space": 26})",
                      "ig", Feed::kEnergies};

// What the host set on the operator before its calls.
enum class Control {
  kNone,
  kMaskRegion,  // control kind 9: a masking region over the left half
};

// What output k is compared with.
enum class Rule {
  kAlone,   // a call of input k alone on a fresh operator
  kInTurn,  // calls of one input each, in the call's order, on one operator
};

struct StepRow {
  const char* step;    // the configuration's type: the class name after "Biz"
  const char* params;  // its "param"
  const Setup* setup;
  const char* before = nullptr;  // steps that run first, as a chain has them
  Control control = Control::kNone;
  Rule rule = Rule::kAlone;
};

// The signal steps after the first take its prepared values.
constexpr char kSignalPreparation[] =
    R"({"type": "SIGNALPREPROCESS", "param": {"length": 3, "amp_thresh": 300, "phase_offset": 100}})";

const StepRow kStepRows[] = {
    {"2RDODGAGE", "{}", &kDetect},
    {"2RDODSCALEMARK", "{}", &kDetect},
    {"ADDFEATINFO", "{}", &kDetect},
    {"BELTOPTICALFLOW", "{}", &kDetect},
    {"BOXFILTER", R"({"boxNmsIou_thr": 30, "lower_limit": 0.0, "upper_limit": 100.0})", &kDetect},
    {"BOXMERGE", R"({"h_ratio_threshold": 0.5, "filter_rect": [0.0, 0.0, 0.0, 0.0]})", &kDetect},
    {"BOXSHUNT", R"({"od_mode": 1, "WH_ratio_minThresh": 1.2, "WH_ratio_maxThresh": 3.0})",
     &kDetect},
    {"BOXSPLIT", R"({"split_rule_cls": [0, 1]})", &kDetect},
    {"BOXTOPN", R"({"top_num": 2})", &kDetect},
    {"CLASSCORRECTION",
     R"({"w_h_ratio_thre": [0.5, 2], "sub_type": [0, 1], "corr_cls_map": [1, 0]})", &kDetect},
    {"CLASSFILTER", "{}", &kDetect},
    {"FORMLOCATION", "{}", &kDetect},
    {"FORMPOSITION", "{}", &kDetect},
    {"MTATTRSINT32",
     R"({"label": [10, 11], "value": [5, 6], "sub_type": [0, 1], "coarse_type": [0, 1]})",
     &kDetect},
    {"OSDBOX", "{}", &kDetect},
    {"REGIONMASKFILTER", "{}", &kDetect, nullptr, Control::kMaskRegion},
    {"ROIADJUSTCENTER", R"({"fixed_w": 12, "fixed_h": 10})", &kDetect},
    {"ROICROP", "{}", &kDetect},
    {"ROIEXPAND", "{}", &kDetect},
    {"ROIEXPANDRATE", R"({"expand_rate": 0.25, "offset_rate": 0.1})", &kDetect},
    {"ROIEXPANDSQUAREIN", "{}", &kDetect},
    {"ROIEXPANDSQUAREOUT", R"({"coarse_type": [0, 1, 2]})", &kDetect},
    {"ROIFILTER", "{}", &kDetect},
    {"ROIFILTERGAGE", "{}", &kDetect},
    {"ROISORT", "{}", &kDetect},
    {"ROISPLIT", R"({"num_col": 2, "num_row": 2})", &kDetect},
    {"RULETOROI", "{}", &kDetect},
    {"SCENEFILTER", "{}", &kDetect},
    {"SERVICETYPE", R"({"service_type": 7})", &kDetect},
    // The schedule spreads the operator's frames over the cameras it has
    // seen, within a call as over calls.
    {"SKIPFRAME", R"({"mode": 1, "interval": 2})", &kDetect, nullptr, Control::kNone,
     Rule::kInTurn},
    {"TYPEFILTER", R"({"coarse_type": [0, 1], "max_obj_nums": 2})", &kDetect},
    {"TYPEMAP", R"({"coarse_type": [5, 6, 7], "sub_type": [8, 9, 10]})", &kDetect},
    {"TYPEMAPATTRSINT", R"({"coarse_type": [5, 6, 7]})", &kDetect},
    {"UNETCOORD", "{}", &kDetect},
    {"TABLEANALYSIS", "{}", &kDetect},
    {"PASSANALYSIS", "{}", &kDetect},
    {"CHARFILTERGESEA", "{}", &kDetect},
    {"MTATTRSTRING", R"({"method": "ascii", "sub_type": [0, 1], "coarse_type": [2, 3]})",
     &kDetectStrings},
    {"MT4ATTRSTRING", R"({"method": "ascii"})", &kDetectStrings},
    {"MULTILABELTYPEMAP", R"({"coarse_type": [3, 4], "sub_type": [[1, 2, 3, 4], [5, 6, 7, 8]]})",
     &kClasses},
    {"TYPEMAPAISC", R"({"coarse_type": [5, 6, 7]})", &kClasses},
    {"TYPEMAPATTRSTRING", "{}", &kClasses},
    {"MTANGLECOMPLETE", R"({"angle": [0, 30, 60, 90], "angle_thres": 45})", &kClasses},
    {"MTSTRCOMPLETE", R"({"sub_type": [100, 101, 102, 103]})", &kClasses},
    {"SALMONCOUNT", "{}", &kCounts},
    {"XRAYLIQUIDMAP", "{}", &kClasses},
    {"IMGAUG", R"({"need_data_aug": 1, "data_aug_iters": 3})", &kFeatures},
    {"L2NORM", "{}", &kFeatures},
    {"CLIPGLFEATSPLIT", R"({"need_split_feat": 1})", &kFeatures},
    {"AISCFEFILTER", "{}", &kFeatures},
    {"TEXTENCODE", R"({"dict_type": 3})", &kTexts},
    {"UNICODE2STRING", "{}", &kTexts},
    {"TEXTSPLITCONCAT", "{}", &kTexts},
    {"TEXTTABLEPROCESS", "{}", &kTexts},
    {"TEXTSHUNT", R"({"oc_mode": 0, "shortText_lenThresh": 1})", &kTexts},
    {"TEXTCONCAT", "{}", &kTexts},
    {"LLMENTIREOBJ", "{}", &kLanguage},
    {"LLMENTIREWENSOUTU", "{}", &kLanguageJson},
    {"LLMTRANSLATE", "{}", &kLanguage},
    {"WORDSSENSITY", R"({"use_llm": 1})", &kLanguage},
    {"ZSPARSE", "{}", &kLanguage},
    {"GRID", R"({"overlap": 2})", &kTiles},
    {"WATERMODELRECHECK", "{}", &kDetect},
    {"SIGNALPREPROCESS", R"({"length": 3, "amp_thresh": 300, "phase_offset": 100})", &kSignals},
    {"SIGNALAMPFILTER", R"({"thresh": 500})", &kSignals, kSignalPreparation},
    {"SIGNALCENTRALIZE", "{}", &kSignals, kSignalPreparation},
    {"VISUALPROMPTCOLLECT", R"({"num_batch_collect": 2})", &kPromptBatches},
    {"XRAYMASKREPAIR", R"({"threshold": 0.02})", &kScanMasks},
    {"MASKTYPEMAP", R"({"typemap": [[1, 2, 3], [4, 5, 6]]})", &kScanMasks},
    {"XRAYYOLOSEGLIQUID",
     R"({"coarse_type": 3, "sub_type": [5, 6], "score_threshold": [0.1, 0.1]})", &kScanInstances},
};

// The steps without a row, and why: each is tested on its own for several
// inputs of a call, or acts on nothing an output shows.
const std::pair<const char*, const char*> kStepsWithoutARow[] = {
    {"BizOBJLAYER",
     "its records are 640 x 640 score tensors of a feature loader and its pictures 1920 x 640: "
     "BizObjLayerTest.EachOutputIsRebuiltFromItsOwnInput"},
    {"BizXRAYLIQUIDOC",
     "its loader needs feature tensors and a machine file of control kind 4009: "
     "BizXrayLiquidOcTest.EachOutputVotesOnlyItsOwnObjects"},
    {"BizXRAYTHRESHSWITCH",
     "it sets the model's node thresholds by the operator's one scene; no output shows it"},
    {"BizTEXTTOKENIZER",
     "it needs a vocabulary file beside the model; each record is tokenized and each entry "
     "normalised by itself"},
};

// The calls of a row, by the inputs they carry (indices into the row's
// inputs: 0 and 1 small, 2 large, 3 of a third size).
struct Scenario {
  const char* name;
  std::vector<size_t> inputs;
  bool cut_short;  // after a call of the same inputs cut short by the sibling
};
const Scenario kScenarios[] = {
    {"one input", {0}, false},          {"two of one size", {0, 1}, false},
    {"smaller first", {0, 2}, false},   {"larger first", {2, 0}, false},
    {"three inputs", {0, 2, 3}, false}, {"after a call cut short", {0, 2}, true},
};

// What one call gave.
struct CallEnd {
  int32_t result = 0;
  std::vector<std::string> outputs;
  std::vector<std::string> errors;  // the step's Error lines (not the engine's)
  bool operator==(const CallEnd& o) const { return result == o.result && outputs == o.outputs; }
};

// A call's result and a fold of its outputs, to set a row beside the same
// row of another build.
std::string DigestOf(const CallEnd& end) {
  uint32_t fold = 2166136261u;
  for (const std::string& output : end.outputs) {
    for (char c : output) fold = (fold ^ static_cast<uint8_t>(c)) * 16777619u;
    fold = (fold ^ 0xFFu) * 16777619u;
  }
  return " [result " + std::to_string(end.result) + ", outputs " + std::to_string(fold) + "]";
}

// The first line where two descriptions part, with its line number.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream left(a);
  std::istringstream right(b);
  std::string x;
  std::string y;
  for (int line = 0;; ++line) {
    const bool more_left = static_cast<bool>(std::getline(left, x));
    const bool more_right = static_cast<bool>(std::getline(right, y));
    if (!more_left && !more_right) return "same";
    if (!more_left) x = "(end)";
    if (!more_right) y = "(end)";
    if (x != y) return "line " + std::to_string(line) + "\n  " + x + "\n  " + y;
  }
}

class BizSeveralInputsTest : public ox_test::OxOdEngineTest,
                             public ::testing::WithParamInterface<StepRow> {
 protected:
  void SetUp() override {
    OxOdEngineTest::SetUp();
    base_.max_frame_depth = 4;  // a record per input of the largest call
    SetLevel(ALG_LOG_ERROR + 1);
    const StepRow& row = GetParam();
    const int32_t sizes[][2] = {{48, 32}, {48, 32}, {96, 64}, {64, 48}};
    if (row.setup->feed == Feed::kEnergies || row.setup->feed == Feed::kScan) {
      // Within the container's frame: every tile has a room.
      const int32_t tiles[][2] = {{24, 16}, {24, 16}, {48, 32}, {32, 24}};
      for (size_t i = 0; i < 4; ++i) {
        inputs_.push_back(std::make_unique<EveryInput>(row.setup->feed, tiles[i][0], tiles[i][1],
                                                       static_cast<int32_t>(i + 1)));
      }
      return;
    }
    for (size_t i = 0; i < 4; ++i) {
      inputs_.push_back(std::make_unique<EveryInput>(row.setup->feed, sizes[i][0], sizes[i][1],
                                                     static_cast<int32_t>(i + 1)));
    }
  }
  void TearDown() override {
    inputs_.clear();
    OxOdEngineTest::TearDown();
  }
  // A fresh operator of the row's step (none when `with_step` is false)
  // and the sibling, which fails its first call when `fail_first`.
  int32_t Create(bool with_step, bool fail_first) {
    const StepRow& row = GetParam();
    std::string biz = "[";
    if (row.before != nullptr) biz += std::string(row.before) + ", ";
    if (with_step)
      biz += std::string(R"({"type": ")") + row.step + R"(", "param": )" + row.params + "}, ";
    biz += std::string(R"({"type": "TESTCUTSHORT", "param": {"fail_first": )") +
           (fail_first ? "1" : "0") + "}}]";
    dir_.Write("op.json",
               std::string(R"({"param": {"model_type": "TESTEVERYINPUT", "dataloader_type": ")") +
                   row.setup->loader +
                   R"(", "alg": {"type": "TESTEVERYINPUT", "param": {"result": ")" +
                   row.setup->result + R"("}}, "mem_que": )" + row.setup->container +
                   R"(, "biz": )" + biz + R"(}, "general": {"models": ["a.nnx"]}})");
    if (handle_ != nullptr) ops_.destroy(handle_);
    handle_ = nullptr;
    const int32_t made = ops_.create(&handle_, &tag_);
    EXPECT_EQ(made, 0) << TakeMessagesText();
    if (made == 0 && row.control == Control::kMaskRegion) {
      RegionItem region = qv_test::Region(-1, 2, {{0, 0}, {512, 0}, {512, 1023}, {0, 1023}});
      region.enable = 1;
      const std::shared_ptr<qvivs_region_cfg_t> regions = qv_test::RegionRecord({region});
      EXPECT_EQ(ops_.control(handle_, 9, regions.get()), 0);
    }
    return made;
  }
  std::string TakeMessagesText() {
    std::string all;
    for (const std::string& m : TakeMessages()) all += m;
    return all;
  }
  CallEnd Call(const std::vector<size_t>& which) {
    CallEnd end;
    std::vector<qvpipe::OperatorDataMap> inputs;
    std::vector<qvpipe::OperatorDataMap> outputs(which.size());
    for (size_t k = 0; k < which.size(); ++k) {
      inputs.push_back(inputs_[which[k]]->map());
      outputs[k]["out"] = nullptr;
    }
    TakeLines();
    end.result = ops_.process(handle_, &inputs, &outputs);
    for (const auto& line : TakeLines()) {
      if (line.first != "Error") continue;
      const std::string& m = line.second;
      if (m.find("th biz ") != std::string::npos || m == "dataloader collect failed!\n") continue;
      end.errors.push_back(m);
    }
    for (const qvpipe::OperatorDataMap& output : outputs) {
      end.outputs.push_back(output.empty() ? "none" : DescribeOutput(output.begin()->second.get()));
    }
    return end;
  }
  // A call of `which` on a fresh operator.
  CallEnd Fresh(const std::vector<size_t>& which, bool with_step = true) {
    CallEnd end;
    if (Create(with_step, false) != 0) {
      end.result = -100;
      return end;
    }
    end = Call(which);
    ops_.destroy(handle_);
    handle_ = nullptr;
    return end;
  }

  std::vector<std::unique_ptr<EveryInput>> inputs_;
};

// Every step of the library has a row.
TEST(BizSeveralInputsTableTest, EveryStepHasARow) {
  std::set<std::string> rows;
  for (const StepRow& row : kStepRows) rows.insert(std::string("Biz") + row.step);
  for (const auto& without : kStepsWithoutARow) EXPECT_TRUE(rows.insert(without.first).second);
  std::vector<std::string> missing;
  for (const std::string& name : biz_test::StepNames()) {
    if (rows.count(name) == 0) missing.push_back(name);
  }
  EXPECT_EQ(missing, std::vector<std::string>());
}

// Each row: output k of a call of several inputs is what a call of input k
// alone gives, or the step refuses several inputs with -1 and one Error
// line; a call cut short changes nothing of the next. Each verdict is also
// kept as a property of the test ("several: <scenario>").
TEST_P(BizSeveralInputsTest, EachOutputIsWhatItsInputAloneGives) {
  const StepRow& row = GetParam();
  // Calls on fresh operators, by the inputs they carry; a call of one
  // input is what that input alone gives.
  std::map<std::vector<size_t>, CallEnd> fresh;
  const auto fresh_of = [&](const std::vector<size_t>& which) -> const CallEnd& {
    auto found = fresh.find(which);
    if (found == fresh.end()) found = fresh.emplace(which, Fresh(which)).first;
    return found->second;
  };
  for (size_t i = 0; i < inputs_.size(); ++i) fresh_of({i});
  // Whether the step changes anything the table's inputs make.
  RecordProperty("acts", fresh_of({0}) == Fresh({0}, false) ? "no" : "yes");
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    std::string verdict;
    const CallEnd& together = fresh_of(scenario.inputs);
    if (scenario.cut_short) {
      ASSERT_EQ(Create(true, true), 0);
      const CallEnd cut = Call(scenario.inputs);
      EXPECT_NE(cut.result, 0);
      const CallEnd after = Call(scenario.inputs);
      ops_.destroy(handle_);
      handle_ = nullptr;
      verdict = after == together ? "unchanged" : "changed";
      EXPECT_EQ(verdict, "unchanged")
          << "results " << together.result << " / " << after.result << ", output 0 "
          << FirstDifference(together.outputs.empty() ? "" : together.outputs[0],
                             after.outputs.empty() ? "" : after.outputs[0]);
      RecordProperty(std::string("several: ") + scenario.name, verdict + DigestOf(after));
      continue;
    }
    // Under the in-turn rule output k is compared with the k-th of calls of
    // one input each on one operator.
    std::vector<CallEnd> in_turn;
    if (row.rule == Rule::kInTurn) {
      ASSERT_EQ(Create(true, false), 0);
      for (size_t i : scenario.inputs) in_turn.push_back(Call({i}));
      ops_.destroy(handle_);
      handle_ = nullptr;
    }
    const auto own_of = [&](size_t k) -> const CallEnd& {
      return row.rule == Rule::kInTurn ? in_turn[k] : fresh_of({scenario.inputs[k]});
    };
    int32_t expected = 0;
    std::vector<size_t> differing;
    for (size_t k = 0; k < scenario.inputs.size(); ++k) {
      const CallEnd& own = own_of(k);
      if (expected == 0) expected = own.result;
      if (k >= together.outputs.size() || own.outputs.empty() ||
          together.outputs[k] != own.outputs[0]) {
        differing.push_back(k);
      }
    }
    if (together.result == expected && differing.empty()) {
      verdict = row.rule == Rule::kInTurn ? "as in turn" : "as alone";
    } else if (together.result == -1 && together.errors.size() == 1) {
      verdict = "refused: " + together.errors[0];
    } else {
      std::ostringstream text;
      text << "result " << together.result << " (alone " << expected << "), outputs differing:";
      for (size_t k : differing) text << ' ' << k;
      verdict = text.str();
      for (size_t k : differing) {
        const CallEnd& own = own_of(k);
        ADD_FAILURE() << scenario.name << ": output " << k << " (alone, then together) "
                      << FirstDifference(own.outputs.empty() ? "" : own.outputs[0],
                                         k < together.outputs.size() ? together.outputs[k] : "");
      }
    }
    EXPECT_TRUE(verdict.rfind("as ", 0) == 0 || verdict.rfind("refused", 0) == 0) << verdict;
    RecordProperty(std::string("several: ") + scenario.name, verdict + DigestOf(together));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, BizSeveralInputsTest, ::testing::ValuesIn(kStepRows),
                         [](const ::testing::TestParamInfo<StepRow>& info) {
                           std::string name = info.param.step;
                           return name[0] == '2' ? "Two" + name.substr(1) : name;
                         });

}  // namespace biz_several_inputs_test
