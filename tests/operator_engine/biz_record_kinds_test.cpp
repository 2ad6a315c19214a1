// Steps that read the records of a call by their kind, over the records of
// every result container of the library, called in the engine's order
// (ReadParams, PreProcess, the container's GetResultFromItem,
// PostProcessWithQvpipe): the text steps rewrite only the texts of text
// containers and leave every other record as it is with an Error line; the
// picture steps refuse every record but a picture record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "biz_step_table.h"
#include "biz_text_split_fixture.h"
#include "business_steps/biz_base.h"
#include "containers/mem_base.h"
#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "engine/record_kinds.h"
#include "fake_model_runner.h"
#include "qv_test/loader_inputs.h"
#include "qvivs_imgpreproc.h"
#include "qvop_matrix.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "util/record_capacity.h"

namespace biz_record_kinds_test {

using Lines = std::vector<ox_test::LogLine>;

// Every result container of the library.
std::vector<std::string> ContainerNames() { return biz_test::RegisteredNames("Mem"); }

// The capacities every container reads, under each of their keys.
constexpr char kContainerParams[] =
    R"({"meta_num": 4, "obj_num": 4, "max_obj_num": 4, "attr_num": 3, "str_len": 8,
        "conf_len": 8, "string_length": 16, "feature_size": 16, "img_width": 16,
        "img_height": 16, "max_width": 16, "max_height": 16, "max_img_num": 2,
        "mem_width": 16, "mem_height": 16, "mem_obj": 2, "max_mem_num": 2})";

// The containers whose objects carry text records.
const std::set<std::string> kTextContainers = {"MemTEXT", "MemLLM"};
// Containers of integer, multi-integer and string classes that must hold
// objects after the fill, so their rows are not vacuous.
const std::set<std::string> kFilledClassContainers = {
    "MemOC",     "MemOCATTRSINT",   "MemOCMULTIATTR", "MemXRAYLIQUID",
    "MemSALMON", "MemOCATTRSTRING", "MemOCSC"};

// A record of container `name` made with kContainerParams, freed (and
// its FreeMem checked) when this goes.
struct ContainerRecord {
  explicit ContainerRecord(const std::string& name, const char* json = kContainerParams)
      : container(CreateOperatorInstance<MemBASE>(name, nullptr)) {
    EXPECT_NE(container, nullptr) << name;
    if (container == nullptr) return;
    rapidjson::Document params;
    params.Parse(json);
    container->ReadParams(params);
    record = container->AllocMem();
    EXPECT_NE(record, nullptr) << name;
  }
  ~ContainerRecord() {
    if (record != nullptr) {
      EXPECT_EQ(container->FreeMem(record), 0);
    }
  }
  ContainerRecord(const ContainerRecord&) = delete;
  ContainerRecord& operator=(const ContainerRecord&) = delete;

  std::shared_ptr<MemBASE> container;
  void* record = nullptr;
};

// What a text step may change in a classification record: the count, and
// per object in use its words and the first 32 bytes of each attribute in
// use (every kind has at least that many), a string's characters and a
// text record's words.
std::vector<uint8_t> OcSnapshot(const qvpipe_output_oc_t& record) {
  std::vector<uint8_t> bytes;
  const auto add = [&bytes](const void* from, size_t size) {
    const auto* p = static_cast<const uint8_t*>(from);
    bytes.insert(bytes.end(), p, p + size);
  };
  OutputRecordCapacity capacity;
  const bool known = LookupRecordCapacity(&record, &capacity);
  add(&record, sizeof(record));
  const int32_t objects =
      known && record.obj_num > capacity.objects ? capacity.objects : record.obj_num;
  for (int32_t i = 0; record.meta_attr != nullptr && i < objects; ++i) {
    const qvpipe_oc_object_t& object = record.meta_attr[i];
    add(&object, sizeof(object));
    for (int32_t a = 0; object.attr_array != nullptr && a < object.attr_num; ++a) {
      const void* attribute = object.attr_array[a];
      if (attribute == nullptr) continue;
      add(attribute, 32);
      const auto* string = RecordAs<const qvpipe_attr_string_t>(attribute);
      if (string != nullptr && string->text != nullptr && known) {
        add(string->text, static_cast<size_t>(capacity.text_length));
      }
      const auto* custom = RecordAs<const qvpipe_attr_custom_t>(attribute);
      const auto* text =
          custom != nullptr ? RecordAs<const qvivs_result_text_tag>(custom->payload) : nullptr;
      if (text != nullptr) add(text, sizeof(*text));
    }
  }
  return bytes;
}

std::vector<uint8_t> RecordSnapshot(const void* record) {
  if (const auto* oc = RecordAs<const qvpipe_output_oc_t>(record)) return OcSnapshot(*oc);
  const auto* p = static_cast<const uint8_t*>(record);
  return std::vector<uint8_t>(p, p + 128);  // every output record's own bytes
}

std::vector<ox_test::LogLine> Errors(const Lines& lines) {
  Lines errors;
  for (const ox_test::LogLine& line : lines) {
    if (line.first == "Error") errors.push_back(line);
  }
  return errors;
}

struct TextStep {
  const char* name;
  const char* tag;    // of its refusal line
  int32_t char_size;  // of a text it rewrote; 0: merges leave it
};

const TextStep kTextSteps[] = {
    {"BizTEXTENCODE", "[BizTEXTENCODE]", 4},
    {"BizUNICODE2STRING", "[BizUNICODE2STRING]", 3},
    {"BizTEXTSPLITCONCAT", "[biz_text_split_concat]", 0},
    {"BizTEXTTABLEPROCESS", "[biz_text_clear_background]", 0},
};

class BizRecordKindsTest : public text_split_test::TextSplitTest {
 protected:
  std::shared_ptr<BizBASE> MakeTextStep(const TextStep& text_step) {
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(text_step.name, resource_);
    EXPECT_NE(step, nullptr);
    rapidjson::Document params;
    params.SetObject();
    if (step != nullptr) {
      EXPECT_EQ(step->ReadParams(params), 0);
    }
    return step;
  }
  // A call's first part: StartCall and PreProcess of one work record.
  void StartTextCall(BizBASE& step) {
    step.StartCall();
    // A flat box: the piece steps pass it on as it is.
    items_ = {text_split_test::TextBoxRecord(picture_, 4, 4, 4, 4)};
    ASSERT_EQ(step.PreProcess(items_), 0);
    ASSERT_EQ(items_.size(), 1u);
  }
  // The entry of the call's work record: three classes, a feature, an
  // answer, so that every kind of container makes objects of it.
  item_alg_t Entry() {
    item_alg_t entry;
    entry.src_object = &parent_;
    entry.item = &items_[0];
    entry.oc_result = std::make_shared<item_oc_out_t>();
    entry.oc_result->rect = qvivs_image_rect_t{{1, 2}, {30, 40}};
    entry.oc_result->cls = {{1, 12, 0.5f}, {2, 13, 0.75f}, {3, 14, 0.25f}};
    item_feat_t feature;
    feature.c = 1;
    feature.h = 1;
    feature.w = 4;
    feature.data = std::shared_ptr<float>(new float[4]{1, 2, 3, 4}, std::default_delete<float[]>());
    entry.oc_result->feats = {feature};
    entry.lm_result = std::make_shared<item_lm_out_t>();
    entry.lm_result->texts = {"answer"};
    return entry;
  }
  // Clears a classification record and fills `count` objects of the call's
  // entry into it.
  void FillFromEntry(MemBASE& container, void* record, int count) {
    items_ = {item_in_t()};
    ASSERT_EQ(container.ClearMem(record), 0);
    for (int k = 0; k < count; ++k) container.GetResultFromItem(Entry(), record);
  }
  static Lines Refusal(const TextStep& text_step, size_t output) {
    return {{"Error", std::string(text_step.tag) + " output " + std::to_string(output) +
                          " is not a text output, left as it is!\n"}};
  }

  // One call of `step` whose output is `record` of `container`, cleared
  // and filled by the container from the call's entry.
  void RunTextCall(BizBASE& step, const TextStep& text_step, const std::string& container_name,
                   MemBASE& container, void* record) {
    SCOPED_TRACE(container_name + " / " + text_step.name);
    StartTextCall(step);
    ASSERT_EQ(container.ClearMem(record), 0);
    const bool classification = RecordAs<qvpipe_output_oc_t>(record) != nullptr;
    // Only classification records get a result: the other containers read
    // results of other kinds, and their empty records are refused as they are.
    if (classification) container.GetResultFromItem(Entry(), record);
    const auto* oc = RecordAs<const qvpipe_output_oc_t>(record);
    const int32_t objects = oc != nullptr ? oc->obj_num : 0;
    const bool text = kTextContainers.count(container_name) != 0;
    if (text || kFilledClassContainers.count(container_name) != 0) {
      EXPECT_GT(objects, 0);
    }
    const std::vector<uint8_t> before = RecordSnapshot(record);
    TakeLines();

    std::vector<void*> outputs{record};
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    const bool refused = !classification || (objects > 0 && !text);
    EXPECT_EQ(Errors(TakeLines()), refused ? Refusal(text_step, 0) : Lines{});
    if (refused || objects == 0) {
      EXPECT_TRUE(RecordSnapshot(record) == before);
    } else if (text_step.char_size != 0) {
      EXPECT_EQ(TextRecordOf(oc->meta_attr[0])->char_size, text_step.char_size);
    }
  }

  text_split_test::DrawnPicture picture_{16, 16, 255};
  std::vector<item_in_t> items_;
  int parent_ = 0;
};

// Each text step, one call after the other, over the records of every
// container: integer, multi-value and string classes hold no text record
// where the steps would write one.
TEST_F(BizRecordKindsTest, TextStepsRewriteOnlyTheTextsOfTextContainers) {
  const std::vector<std::string> names = ContainerNames();
  for (const char* needed : {"MemOC", "MemOCATTRSTRING", "MemTEXT", "MemLLM", "MemOD", "MemIG"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
  }
  std::vector<std::shared_ptr<BizBASE>> steps;
  for (const TextStep& text_step : kTextSteps) steps.push_back(MakeTextStep(text_step));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ContainerRecord made(name);
    ASSERT_NE(made.record, nullptr);
    for (size_t s = 0; s < steps.size(); ++s) {
      ASSERT_NE(steps[s], nullptr);
      RunTextCall(*steps[s], kTextSteps[s], name, *made.container, made.record);
    }
  }
}

// Several outputs in one call, and text records whose objects are not all
// text objects: an object without attributes, or with an attribute of
// another kind first. A refused record keeps every object as it was.
TEST_F(BizRecordKindsTest, EachOutputIsTakenOrLeftWhole) {
  for (const TextStep& text_step : kTextSteps) {
    SCOPED_TRACE(text_step.name);
    std::shared_ptr<BizBASE> step = MakeTextStep(text_step);
    ASSERT_NE(step, nullptr);
    const char* text_params = R"({"meta_num": 4, "string_length": 16})";
    auto* first = static_cast<qvpipe_output_oc_t*>(MakeRecord("MemTEXT", text_params));
    MemBASE& texts = *container_;
    auto* classes = static_cast<qvpipe_output_oc_t*>(MakeRecord("MemOC", kContainerParams));
    MemBASE& class_container = *container_;
    auto* no_attributes = static_cast<qvpipe_output_oc_t*>(MakeRecord("MemTEXT", text_params));
    auto* mixed = static_cast<qvpipe_output_oc_t*>(MakeRecord("MemTEXT", text_params));
    StartTextCall(*step);
    for (qvpipe_output_oc_t* record : {first, no_attributes, mixed}) {
      // Two lines of different sources and boxes, so that the merges keep
      // both.
      item_alg_t entry = Entry();
      items_[0].rect_id = 1;
      ASSERT_EQ(texts.GetResultFromItem(entry, record), 0);
      int other = 0;
      entry.src_object = &other;
      items_[0].rect_id = 2;
      ASSERT_EQ(texts.GetResultFromItem(entry, record), 0);
      ASSERT_EQ(record->obj_num, 2);
    }
    ASSERT_EQ(class_container.GetResultFromItem(Entry(), classes), 0);
    no_attributes->meta_attr[1].attr_num = 0;
    qvpipe_attr_sint32_t integer{};
    integer.size = QVPIPE_ATTR_SINT32_SIZE;
    integer.struct_type = QVPIPE_ATTR_TYPE_SINT32;
    integer.label = QVPIPE_ATTR_LABEL_TEXT;
    void* text_attribute = mixed->meta_attr[1].attr_array[0];
    mixed->meta_attr[1].attr_array[0] = &integer;
    std::vector<std::vector<uint8_t>> before;
    for (const void* record :
         {static_cast<const void*>(classes), static_cast<const void*>(no_attributes),
          static_cast<const void*>(mixed)}) {
      before.push_back(RecordSnapshot(record));
    }
    TakeLines();
    std::vector<void*> outputs{first, classes, nullptr, no_attributes, mixed};
    EXPECT_EQ(step->PostProcessWithQvpipe(outputs), 0);
    Lines refused = Refusal(text_step, 1);
    for (size_t output : {3u, 4u}) refused.push_back(Refusal(text_step, output)[0]);
    EXPECT_EQ(Errors(TakeLines()), refused);
    EXPECT_TRUE(RecordSnapshot(classes) == before[0]);
    EXPECT_TRUE(RecordSnapshot(no_attributes) == before[1]);
    EXPECT_TRUE(RecordSnapshot(mixed) == before[2]);
    EXPECT_EQ(first->obj_num, 2);
    if (text_step.char_size != 0) {
      for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(TextRecordOf(first->meta_attr[i])->char_size, text_step.char_size);
      }
    }
    mixed->meta_attr[1].attr_array[0] = text_attribute;
  }
}

// The language-model container's texts are bytes: the text steps, which
// count their buffers in four-byte codes, must not merge or convert more
// than its buffer holds. Two long answers of one key (the container keeps
// no box number, so every object shares rect_id 0 and the call's source)
// under a length bound above what the buffer holds.
TEST_F(BizRecordKindsTest, LanguageModelTextsStayWithinTheirBuffers) {
  for (const TextStep& text_step : kTextSteps) {
    SCOPED_TRACE(text_step.name);
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(text_step.name, resource_);
    ASSERT_NE(step, nullptr);
    rapidjson::Document params;
    params.Parse(R"({"max_length": 100000})");
    ASSERT_EQ(step->ReadParams(params), 0);
    auto* record = static_cast<qvpipe_output_oc_t*>(MakeRecord("MemLLM", R"({"meta_num": 3})"));
    ASSERT_NE(record, nullptr);
    StartTextCall(*step);
    item_alg_t entry = Entry();
    // Codes that are valid code points, so the conversion runs its whole length.
    entry.lm_result->texts = {std::string(4095, 'A')};
    for (int k = 0; k < 3; ++k) ASSERT_EQ(container_->GetResultFromItem(entry, record), 0);
    ASSERT_EQ(record->obj_num, 3);
    TakeLines();
    std::vector<void*> outputs{record};
    EXPECT_EQ(step->PostProcessWithQvpipe(outputs), 0);
    // The merges keep one group, its buffer full: 1,024 codes.
    ASSERT_EQ(record->obj_num, text_step.char_size == 0 ? 1 : 3);
    for (int32_t i = 0; i < record->obj_num; ++i) {
      const qvivs_result_text_tag* text = TextRecordOf(record->meta_attr[i]);
      ASSERT_NE(text, nullptr);
      if (text_step.char_size == 0) {
        EXPECT_EQ(text->text_len, 4096);
      } else {
        EXPECT_LE(text->text_len, 4095) << i;
      }
    }
  }
}

// The feature loader takes every classification attribute's payload as a
// feature output, whatever its label (a feature container may be given any
// label), but only from a custom attribute: an integer's value or a string's
// characters are no payload pointer. Records of every container, filled
// from one entry: the feature containers' objects each give one record of
// their values, the others none.
TEST_F(BizRecordKindsTest, FeatureLoaderReadsFeaturesOnlyFromCustomAttributes) {
  std::shared_ptr<DataloaderBASE> loader =
      CreateOperatorInstance<DataloaderBASE>("DataloaderFEATINPUT", nullptr);
  ASSERT_NE(loader, nullptr);
  const std::set<std::string> feature_containers = {"MemREID"};
  size_t refused = 0;
  for (const std::string& name : ContainerNames()) {
    SCOPED_TRACE(name);
    ContainerRecord made(name);
    ASSERT_NE(made.record, nullptr);
    void* record = made.record;
    auto* oc = RecordAs<qvpipe_output_oc_t>(record);
    if (oc != nullptr) {
      FillFromEntry(*made.container, record, 1);
      if (kFilledClassContainers.count(name) != 0) {
        EXPECT_GT(oc->obj_num, 0);
      }
      TakeLines();
      const qvpipe::OperatorDataMap input{
          {"producer.oc_out", std::shared_ptr<void>(record, [](void*) {})}};
      const std::vector<item_in_t> records = loader->Load(input);
      const Lines lines = TakeLines();
      if (feature_containers.count(name) != 0) {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].raw_data, (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(lines, Lines{});
      } else {
        EXPECT_EQ(records.size(), 0u);
      }
      // Each attribute of another kind, or custom with another payload, is
      // refused by its own line.
      for (int32_t i = 0; i < oc->obj_num && oc->meta_attr != nullptr; ++i) {
        const qvpipe_oc_object_t& object = oc->meta_attr[i];
        for (int32_t a = 0; a < object.attr_num; ++a) {
          const void* attribute = object.attr_array[a];
          const auto* custom = RecordAs<const qvpipe_attr_custom_t>(attribute);
          std::string line;
          if (custom == nullptr) {
            line = "the dataloader_feat_input attr kind is " +
                   std::to_string(QVIVS_STRUCT_TYPE(attribute)) + " not QVPIPE_ATTR_TYPE_CUSTOM!\n";
          } else if (custom->payload != nullptr && QVIVS_STRUCT_TYPE(custom->payload) != 1) {
            line = "the dataloader_feat_input payload kind is " +
                   std::to_string(QVIVS_STRUCT_TYPE(custom->payload)) + " not a feature output!\n";
          } else {
            continue;
          }
          ++refused;
          EXPECT_NE(std::find(lines.begin(), lines.end(), ox_test::LogLine{"Error", line}),
                    lines.end())
              << line;
        }
      }
    }
  }
  EXPECT_GT(refused, 10u);
}

// The augmentation step packs the features of a feature container's
// objects into object 0; the custom attributes of other containers (texts,
// flow values, HSI payloads) are no feature outputs, and their records stay
// as they are.
TEST_F(BizRecordKindsTest, AugmentationPacksOnlyFeatureOutputs) {
  std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>("BizIMGAUG", resource_);
  ASSERT_NE(step, nullptr);
  rapidjson::Document params;
  params.Parse(R"({"need_data_aug": 1, "data_aug_iters": 2})");
  ASSERT_EQ(step->ReadParams(params), 0);
  // Input 0's one record becomes the two copies whose features are packed.
  qvivs_pic_img_t picture = qvivs_pic_img_t();
  ASSERT_EQ(QVIVS_ImageCreateEmpty(&picture, 16, 8, QVIVS_COLORSPACE_NV12, 1), 0);
  std::vector<item_in_t> copies(1);
  copies[0].image = picture;
  ASSERT_EQ(step->PreProcess(copies), 0);
  ASSERT_EQ(copies.size(), 2u);
  const std::set<std::string> feature_containers = {"MemREID"};
  for (const std::string& name : ContainerNames()) {
    SCOPED_TRACE(name);
    ContainerRecord made(name);
    ASSERT_NE(made.record, nullptr);
    void* record = made.record;
    auto* oc = RecordAs<qvpipe_output_oc_t>(record);
    if (oc != nullptr) {
      // Two objects: a feature container's are packed into one.
      FillFromEntry(*made.container, record, 2);
      const int32_t objects = oc->obj_num;
      const std::vector<uint8_t> before = RecordSnapshot(record);
      TakeLines();
      std::vector<void*> outputs{record};
      EXPECT_EQ(step->PostProcessWithQvpipe(outputs), 0);
      const Lines errors = Errors(TakeLines());
      if (feature_containers.count(name) != 0) {
        ASSERT_EQ(objects, 2);
        EXPECT_EQ(oc->obj_num, 1);
        EXPECT_EQ(errors, Lines{});
      } else {
        EXPECT_TRUE(RecordSnapshot(record) == before);
        if (objects > 0) {
          EXPECT_EQ(errors.size(), 1u);
        }
      }
    }
  }
  EXPECT_EQ(QVIVS_ImageDestroy(&picture), 0);
}

// A matrix of `sizes` for the tiling step's model.
struct KindsMatrix {
  explicit KindsMatrix(std::vector<int> sizes) {
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                                  QVOP_MATRIX_32F, nullptr, nullptr, 0),
              0);
  }
  ~KindsMatrix() { QVOP_Matrix_Destroy(matrix); }
  KindsMatrix(const KindsMatrix&) = delete;
  KindsMatrix& operator=(const KindsMatrix&) = delete;
  qvop_matrix_t matrix = nullptr;
};

// The tile merge after a call that tiled a two-byte picture, and the layer
// step, over the records of every container that makes no picture record.
TEST_F(BizRecordKindsTest, PictureStepsRefuseRecordsOfOtherKinds) {
  KindsMatrix input({1, 3, 4, 4});
  KindsMatrix output({1, 1, 4, 4});
  auto runner = std::make_shared<engine_test::FakeModelRunner>();
  runner->input_names = {"in"};
  runner->output_names = {"out"};
  runner->inputs["in"] = input.matrix;
  runner->outputs["out"] = ModelOutput{output.matrix, 0};
  std::shared_ptr<BizBASE> grid = CreateOperatorInstance<BizBASE>("BizGRID", nullptr);
  ASSERT_NE(grid, nullptr);
  grid->SetModel(runner);
  rapidjson::Document none;
  none.SetObject();
  ASSERT_EQ(grid->ReadParams(none), 0);
  std::shared_ptr<BizBASE> layer = CreateOperatorInstance<BizBASE>("BizOBJLAYER", nullptr);
  ASSERT_NE(layer, nullptr);
  size_t refused = 0;
  for (const std::string& name : ContainerNames()) {
    SCOPED_TRACE(name);
    ContainerRecord made(name);
    ASSERT_NE(made.record, nullptr);
    void* record = made.record;
    if (RecordAs<qvpipe_output_ig_t>(record) == nullptr) {
      ++refused;
      item_in_t picture;
      picture.image.image_info.width = 4;
      picture.image.image_info.height = 4;
      picture.image.image_info.stride = 4;
      picture.image.image_info.color_space = 25;  // one plane of two-byte samples
      picture.image.image_info.channels = 1;
      std::vector<item_in_t> items{picture};
      ASSERT_EQ(grid->PreProcess(items), 0);
      const std::vector<uint8_t> before = RecordSnapshot(record);
      TakeLines();
      std::vector<void*> outputs{record};
      EXPECT_EQ(grid->PostProcessWithQvpipe(outputs), -1);
      EXPECT_EQ(TakeLines(),
                (Lines{{"Error", "[BizGRID] output 0 is not a picture output, left as it is!\n"}}));
      EXPECT_TRUE(RecordSnapshot(record) == before);

      std::vector<item_in_t> none_items;
      ASSERT_EQ(layer->PreProcess(none_items), 0);
      EXPECT_EQ(layer->PostProcessWithQvpipe(outputs), -1);
      EXPECT_EQ(TakeLines(), (Lines{{"Error",
                                     "[BizOBJLAYER] output 0 is not a picture output, left as it "
                                     "is!\n"}}));
      EXPECT_TRUE(RecordSnapshot(record) == before);
    }
  }
  EXPECT_GT(refused, 20u);
}

// kContainerParams with outlines and features for the detection
// containers, and `attributes` attribute slots per object.
void DetectionParams(int32_t attributes, rapidjson::Document* params) {
  params->Parse(kContainerParams);
  auto& allocator = params->GetAllocator();
  (*params)["attr_num"].SetInt(attributes);
  params->AddMember("polygon_pts_number", 4, allocator);
  params->AddMember("value_len", 8, allocator);
  rapidjson::Value shape(rapidjson::kArrayType);
  for (int32_t size : {2, 1, 1, 4}) shape.PushBack(size, allocator);
  params->AddMember("feats_shape", shape, allocator);
}

// The steps that take an output as a detection record.
const std::set<std::string> kDetectionSteps = {
    "BizBOXFILTER",         "BizBOXSPLIT",      "BizCLASSCORRECTION", "BizMTATTRSTRING",
    "BizMTATTRSINT32",      "BizMT4ATTRSTRING", "BizFORMLOCATION",    "BizFORMPOSITION",
    "Biz2RDODGAGE",         "BizADDFEATINFO",   "BizROIFILTER",       "BizROIFILTERGAGE",
    "BizROIEXPANDSQUAREOUT"};

// How the objects of a filled record carry their attributes.
enum class Slots { kFilled, kNoAttributes, kNullFirst, kOtherKindFirst };

struct SlotsCase {
  Slots slots;
  const char* what;
};
const SlotsCase kSlotsCases[] = {
    {Slots::kFilled, "filled"},
    {Slots::kNoAttributes, "no attribute slots"},
    {Slots::kNullFirst, "null first slot"},
    {Slots::kOtherKindFirst, "a custom attribute first"},
};

// A container's records for the detection-step calls: a new one per call
// (steps rewrite what a container made, a type map empties attribute
// counts, and the engine gives one operator's records to its own steps
// only), cleared and filled from two detections and the classes of the
// call's entry, its objects' first slots then changed as the case says and
// put back before the container frees it.
class DetectionCallRecord {
 public:
  DetectionCallRecord(const std::string& name, Slots slots)
      : container_(CreateOperatorInstance<MemBASE>(name, nullptr)), slots_(slots) {
    other_.size = QVPIPE_ATTR_CUSTOM_SIZE;
    other_.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    EXPECT_NE(container_, nullptr) << name;
    if (container_ == nullptr) return;
    rapidjson::Document params;
    DetectionParams(slots == Slots::kNoAttributes ? 0 : 3, &params);
    container_->ReadParams(params);
  }
  ~DetectionCallRecord() { Free(); }
  DetectionCallRecord(const DetectionCallRecord&) = delete;
  DetectionCallRecord& operator=(const DetectionCallRecord&) = delete;

  void* record() const { return record_; }
  bool detection() const { return RecordAs<qvpipe_output_od_t>(record_) != nullptr; }
  // A detection or classification record, whose objects carry attributes.
  bool has_objects() const {
    return detection() || RecordAs<qvpipe_output_oc_t>(record_) != nullptr;
  }

  // A new record filled from `entry`; false when the container made none.
  bool Fill(const item_alg_t& entry) {
    Free();
    if (container_ == nullptr) return false;
    record_ = container_->AllocMem();
    if (record_ == nullptr) return false;
    EXPECT_EQ(container_->ClearMem(record_), 0);
    auto* od = RecordAs<qvpipe_output_od_t>(record_);
    auto* oc = RecordAs<qvpipe_output_oc_t>(record_);
    // The other containers read results of other kinds.
    if (od == nullptr && oc == nullptr) return true;
    container_->GetResultFromItem(entry, record_);
    if (od != nullptr && od->objects != nullptr) {
      for (int32_t i = 0; i < od->num; ++i) Change(&od->objects[i]);
    }
    if (oc != nullptr && oc->meta_attr != nullptr) {
      for (int32_t i = 0; i < oc->obj_num; ++i) Change(&oc->meta_attr[i]);
    }
    return true;
  }

 private:
  template <typename Object>
  void Change(Object* object) {
    if (object->attr_array == nullptr) return;
    if (slots_ != Slots::kNullFirst && slots_ != Slots::kOtherKindFirst) return;
    changed_.emplace_back(object->attr_array, object->attr_array[0]);
    object->attr_array[0] = slots_ == Slots::kNullFirst ? nullptr : &other_;
    // In use, as a step that filled it would leave it.
    if (object->attr_num < 1) object->attr_num = 1;
  }
  void Free() {
    // Arrays, not objects, are remembered: a step may move whole objects.
    for (const auto& slot : changed_) slot.first[0] = slot.second;
    changed_.clear();
    if (record_ != nullptr) {
      EXPECT_EQ(container_->FreeMem(record_), 0);
    }
    record_ = nullptr;
  }

  std::shared_ptr<MemBASE> container_;
  Slots slots_;
  void* record_ = nullptr;
  qvpipe_attr_custom_t other_{};
  std::vector<std::pair<void**, void*>> changed_;
};

class BizDetectionKindsTest : public BizRecordKindsTest {
 public:
  // The call's entry with two four-point detections (classes 0 and 1) and
  // a feature besides the classes.
  item_alg_t DetectionEntry() {
    item_alg_t entry = Entry();
    entry.od_result = std::make_shared<item_od_out_t>();
    for (int32_t k = 0; k < 2; ++k) {
      item_od_obj_t found{};
      const int16_t right = static_cast<int16_t>(10 + 4 * k);
      found.rect = qvivs_image_rect_t{{2, 2}, {right, 8}};
      found.point_num = 4;
      found.points[0] = PackOdPoint(2, 2);
      found.points[1] = PackOdPoint(right, 2);
      found.points[2] = PackOdPoint(right, 8);
      found.points[3] = PackOdPoint(2, 8);
      found.label = k;
      found.confidence = 0.5f;
      entry.od_result->objs.push_back(found);
    }
    entry.od_result->feats = entry.oc_result->feats;
    return entry;
  }
  // One call of `step` with one work record of frame 0, whose output is
  // `record` as the container filled it (in `*before`); the Error lines of
  // its end.
  Lines RunCall(BizBASE& step, DetectionCallRecord& record, std::vector<uint8_t>* before) {
    step.StartCall();
    items_ = {text_split_test::TextBoxRecord(picture_, 2, 2, 10, 8)};
    items_[0].src_object = &parent_;
    const int32_t pre = step.PreProcess(items_);
    items_.resize(1);
    EXPECT_TRUE(record.Fill(DetectionEntry()));
    *before = RecordSnapshot(record.record());
    TakeLines();
    if (pre != 0) return Lines{};
    std::vector<void*> outputs{record.record()};
    step.PostProcessWithQvpipe(outputs);
    return Errors(TakeLines());
  }
  static Lines Refusal(const std::string& step, size_t output) {
    return {{"Error", "[" + step + "] output " + std::to_string(output) +
                          " is not a detection output, left as it is!\n"}};
  }
  const std::shared_ptr<SharedResource>& resource() const { return resource_; }
  std::vector<item_in_t>& items() { return items_; }
};

// Every step of `names` over the records of every container: filled, and
// for detection and classification records also without attribute slots,
// with a null first slot and with an attribute of another kind first.
// `check` sees each call's step, record and Error lines.
template <typename Check>
void RunOverEveryContainerRecord(BizDetectionKindsTest* test, const std::vector<std::string>& names,
                                 Check check) {
  std::vector<std::shared_ptr<BizBASE>> steps;
  for (const std::string& name : names)
    steps.push_back(biz_test::MakeTableStep(name, test->resource()));
  for (const std::string& container : ContainerNames()) {
    for (const SlotsCase& slots : kSlotsCases) {
      DetectionCallRecord record(container, slots.slots);
      if (slots.slots != Slots::kFilled) {
        // Other records have no attribute slots to vary.
        test->items().assign(1, item_in_t());
        ASSERT_TRUE(record.Fill(test->DetectionEntry()));
        if (!record.has_objects()) continue;
      }
      for (size_t s = 0; s < steps.size(); ++s) {
        if (steps[s] == nullptr) continue;
        SCOPED_TRACE(container + " / " + slots.what + " / " + names[s]);
        std::vector<uint8_t> before;
        const Lines errors = test->RunCall(*steps[s], record, &before);
        check(names[s], record, before, errors);
      }
    }
  }
}

// The detection steps take only detection records, and leave every other
// record as it was with one Error line (a mask's pointer, a classification
// record's objects or a picture list are no object list); no read or write
// outside a record (the sanitizer's part).
TEST_F(BizDetectionKindsTest, DetectionStepsTakeOnlyDetectionRecords) {
  SetLevel(2);  // Error lines only: thousands of calls
  const std::vector<std::string> all = biz_test::StepNames();
  const std::vector<std::string> names(kDetectionSteps.begin(), kDetectionSteps.end());
  for (const std::string& name : names) {
    EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
  }
  size_t refused = 0;
  size_t taken = 0;
  RunOverEveryContainerRecord(this, names,
                              [&](const std::string& step, const DetectionCallRecord& record,
                                  const std::vector<uint8_t>& before, const Lines& errors) {
                                if (record.detection()) {
                                  ++taken;
                                  const Lines refusal = Refusal(step, 0);
                                  EXPECT_EQ(std::find(errors.begin(), errors.end(), refusal[0]),
                                            errors.end());
                                } else {
                                  ++refused;
                                  EXPECT_EQ(errors, Refusal(step, 0));
                                  EXPECT_TRUE(RecordSnapshot(record.record()) == before);
                                }
                              });
  EXPECT_GT(refused, 300u);
  EXPECT_GT(taken, 100u);
}

// The other steps over the same records: each call ends, no step reads or
// writes outside a record (the sanitizer's part) and the container takes
// its record back (FreeMem).
TEST_F(BizDetectionKindsTest, OtherStepsOverEveryContainerRecord) {
  SetLevel(2);
  std::vector<std::string> names;
  for (const std::string& name : biz_test::StepNames()) {
    if (kDetectionSteps.count(name) == 0) names.push_back(name);
  }
  for (const char* needed : {"BizTYPEMAPATTRSINT", "BizMTSTRCOMPLETE", "BizTEXTENCODE"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
  }
  size_t calls = 0;
  RunOverEveryContainerRecord(this, names,
                              [&](const std::string&, const DetectionCallRecord&,
                                  const std::vector<uint8_t>&, const Lines&) { ++calls; });
  EXPECT_GT(calls, 1000u);
}

// The liquid loader attaches each detection's first attribute, an integer
// attribute in use, to the records of the detection's features: from the
// records of every container given as "od_out" (the steps having filled
// and counted the first slots), only the integer-attribute detection
// container's make records; a string, custom or missing first attribute,
// or a record of another kind, makes none.
TEST_F(BizDetectionKindsTest, LiquidLoaderAttachesOnlyIntegerFirstAttributes) {
  std::shared_ptr<DataloaderBASE> loader =
      CreateOperatorInstance<DataloaderBASE>("DataloaderLIQUIDOC", nullptr);
  ASSERT_NE(loader, nullptr);
  size_t made = 0;
  for (const std::string& container : ContainerNames()) {
    for (const SlotsCase& slots : kSlotsCases) {
      SCOPED_TRACE(container + " / " + slots.what);
      DetectionCallRecord record(container, slots.slots);
      items_ = {item_in_t()};
      item_alg_t entry = DetectionEntry();
      entry.od_result->feats.push_back(entry.od_result->feats[0]);
      ASSERT_TRUE(record.Fill(entry));
      auto* od = RecordAs<qvpipe_output_od_t>(record.record());
      for (int32_t i = 0; od != nullptr && i < od->num; ++i) {
        qvpipe_od_object_t& object = od->objects[i];
        if (object.attr_array == nullptr) continue;
        object.attr_num = 1;
        auto* integer = ObjectAttribute<qvpipe_attr_sint32_t>(object, 0);
        if (integer != nullptr) {
          integer->label = QVPIPE_ATTR_LABEL_LIQUID_CLASS;
          integer->value = 40 + i;
        }
      }
      const qvpipe::OperatorDataMap input{
          {"producer.od_out", std::shared_ptr<void>(record.record(), [](void*) {})}};
      const std::vector<item_in_t> records = loader->Load(input);
      const bool integers = container == "MemODATTRSINT" && slots.slots == Slots::kFilled;
      ASSERT_EQ(records.size(), integers ? 2u : 0u);
      for (size_t r = 0; r < records.size(); ++r) {
        const auto* attribute = records[r].custom_data.Get<qvpipe_attr_sint32_t>();
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(attribute->value, 40 + static_cast<int32_t>(r));
        EXPECT_EQ(records[r].raw_data, std::vector<float>{1});  // one channel
        ++made;
      }
    }
  }
  EXPECT_EQ(made, 2u);
}

// The steps that read one kind of output record but not the detection kind:
// over the records of every container, a record of another kind is left as
// it is with one Error line, the detection steps' (the multi-label map and
// the ROI steps warned, the mask type map said nothing).
TEST_F(BizDetectionKindsTest, OneKindStepsLeaveOtherKindsWithOneErrorLine) {
  struct OneKindStep {
    const char* name;
    const char* params;
    const char* kind;
    bool (*takes)(void*);
  };
  const OneKindStep steps[] = {
      {"BizMULTILABELTYPEMAP", R"({"coarse_type": [3, 4], "sub_type": [[1, 2], [5, 6]]})",
       "classification",
       [](void* record) { return RecordAs<qvpipe_output_oc_t>(record) != nullptr; }},
      {"BizMASKTYPEMAP", R"({"typemap": [[1, 2, 3]]})", "segmentation",
       [](void* record) { return RecordAs<qvpipe_output_os_t>(record) != nullptr; }},
  };
  size_t refused = 0;
  for (const OneKindStep& one : steps) {
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(one.name, resource());
    ASSERT_NE(step, nullptr);
    rapidjson::Document params;
    params.Parse(one.params);
    ASSERT_EQ(step->ReadParams(params), 0);
    for (const std::string& container : ContainerNames()) {
      SCOPED_TRACE(std::string(one.name) + " / " + container);
      DetectionCallRecord record(container, Slots::kFilled);
      items() = {item_in_t()};
      ASSERT_TRUE(record.Fill(DetectionEntry()));
      const std::vector<uint8_t> before = RecordSnapshot(record.record());
      std::vector<void*> outputs{nullptr, record.record()};
      TakeLines();
      step->StartCall();
      EXPECT_EQ(step->PostProcessWithQvpipe(outputs), 0);
      const Lines lines = TakeLines();
      if (one.takes(record.record())) {
        EXPECT_EQ(Errors(lines), Lines{});
        continue;
      }
      ++refused;
      EXPECT_EQ(lines, (Lines{{"Error", std::string("[") + one.name + "] output 1 is not a " +
                                            one.kind + " output, left as it is!\n"}}));
      EXPECT_TRUE(RecordSnapshot(record.record()) == before);
    }
  }
  EXPECT_GT(refused, 30u);
}

// What a loader made of an input, as a later step reads it.
std::vector<std::string> LoadedRecords(const std::vector<item_in_t>& records) {
  std::vector<std::string> seen;
  for (const item_in_t& record : records) {
    seen.push_back(std::to_string(record.rect.ul.x) + "," + std::to_string(record.rect.ul.y) + "," +
                   std::to_string(record.rect.lr.x) + "," + std::to_string(record.rect.lr.y) +
                   " of " + std::to_string(reinterpret_cast<uintptr_t>(record.src_object)) +
                   " side " + std::to_string(static_cast<int>(record.custom_data.kind())) +
                   " values " + std::to_string(record.raw_data.size()) + " picture " +
                   std::to_string(record.image.image_info.width) + "x" +
                   std::to_string(record.image.image_info.height));
  }
  return seen;
}

// Every loader that reads a detection ("od_out"), classification
// ("oc_out"), segmentation ("os_out") or picture ("ig_out") stream reads it
// by its kind: the record of every container
// given as that stream is taken when it is of the stream's kind; a record
// of another kind (a mask descriptor, a picture list, a classification
// record) is skipped with one Error line, and the loader makes what it
// makes without the stream. (A segmentation record read as detections was
// read 200 bytes past its end, its mask pointer taken for the objects.)
TEST_F(BizDetectionKindsTest, LoadersReadResultStreamsOnlyByTheirKind) {
  enum Kind { kDetection, kClassification, kSegmentation, kPicture };
  struct Reader {
    const char* loader;
    const char* stream;
    Kind kind;  // the stream's
  };
  const Reader readers[] = {
      {"DataloaderCOMMON", "od_out", kDetection},
      {"DataloaderCOMMON", "oc_out", kClassification},
      {"DataloaderMERGE", "od_out", kDetection},
      {"DataloaderMERGE", "oc_out", kClassification},
      {"DataloaderVISUALPROMPT", "od_out", kDetection},
      {"DataloaderFEATINPUT", "od_out", kDetection},
      {"DataloaderFEATINPUT", "oc_out", kClassification},
      {"DataloaderLIQUIDOC", "od_out", kDetection},
      {"DataloaderOBJFEATINPUT", "od_out", kDetection},
      {"DataloaderTEXT", "oc_out", kClassification},
      {"DataloaderXRAY", "ig_out", kPicture},
      {"DataloaderXRAY", "os_out", kSegmentation},
      {"DataloaderIR", "ig_out", kPicture},
  };
  const char* const kind_names[] = {"detection", "classification", "segmentation", "picture"};
  auto frame = qv_test::LoaderPicture(64, 32, 0);
  size_t skipped = 0;
  size_t taken = 0;
  for (const Reader& reader : readers) {
    std::shared_ptr<DataloaderBASE> loader =
        CreateOperatorInstance<DataloaderBASE>(reader.loader, nullptr);
    ASSERT_NE(loader, nullptr) << reader.loader;
    qv_test::LoaderInput without;
    without.Put("frame", frame);
    TakeLines();
    const std::vector<std::string> alone = LoadedRecords(loader->Load(without.map()));
    EXPECT_EQ(Errors(TakeLines()), Lines{});
    for (const std::string& container : ContainerNames()) {
      SCOPED_TRACE(std::string(reader.loader) + " / " + reader.stream + " / " + container);
      DetectionCallRecord record(container, Slots::kFilled);
      items_ = {item_in_t()};
      ASSERT_TRUE(record.Fill(DetectionEntry()));
      qv_test::LoaderInput input;
      input.Put("frame", frame)
          .Put(reader.stream, std::shared_ptr<void>(record.record(), [](void*) {}));
      TakeLines();
      const std::vector<std::string> loaded = LoadedRecords(loader->Load(input.map()));
      const Lines errors = Errors(TakeLines());
      const uint32_t kinds[] = {QVPIPE_STRUCT_TYPE_OD, QVPIPE_STRUCT_TYPE_OC,
                                QVPIPE_STRUCT_TYPE_SEG, QVPIPE_STRUCT_TYPE_IMAGE};
      const bool own_kind = QVIVS_STRUCT_TYPE(record.record()) == kinds[reader.kind];
      const Lines refusal = {{"Error", std::string("[") + reader.loader + "] " + reader.stream +
                                           " is not a " + kind_names[reader.kind] +
                                           " record, skipped!\n"}};
      if (own_kind) {
        ++taken;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), refusal[0]), 0);
      } else {
        ++skipped;
        EXPECT_EQ(errors, refusal);
        EXPECT_EQ(loaded, alone);
      }
    }
  }
  EXPECT_GT(skipped, 250u);
  EXPECT_GT(taken, 30u);
  RecordProperty("skipped", static_cast<int>(skipped));
  RecordProperty("taken", static_cast<int>(taken));
}

}  // namespace biz_record_kinds_test
