// Seeded robustness of the decoded-code filter, image quality, box
// post-processing and select box: random configuration texts, and records
// with counts up to 300, missing attributes and null pointers. Nothing may
// read or write out of bounds (the address checker watches) and every
// result stays within the output's capacity.
#include <random>
#include <string>
#include <vector>

#include "business_fixture.h"
#include "records/qvpipe_vqa_records.h"
#include "subfunc_iqa/subfunc_iqa.h"
#include "subfunc_retail/subfunc_box_postproc.h"
#include "subfunc_retail/subfunc_select_box.h"
#include "subfunc_xcode/subfunc_xcode_obj_filter.h"

namespace subfunc_test {
namespace business_random_test {
namespace {

// The base count that the tests scale: 200 configurations, 160 track frames, 40 rounds each for
// the other two. The traced seed is enough to repeat a failing round.
constexpr unsigned kSeeds = 40;
const char* const kBusinessKeys[] = {"SUBFUNC_XCODE", "SUBFUNC_IQA", "SUBFUNC_BOX_POSTPROC",
                                     "SUBFUNC_SELECT_BOX"};

// Both ends are included, and `from` must not exceed `to`. Each call advances `rng`, so adding,
// dropping or moving one changes all later data of the same seed.
int Pick(std::mt19937& rng, int from, int to) {
  return std::uniform_int_distribution<int>(from, to)(rng);
}

// Half of the values are scalars, the rest split between arrays and objects. From depth 3 on only
// scalars are drawn, which ends the recursion after at most three nested containers.
std::string RandomValue(std::mt19937& rng, int depth) {
  // Besides plain values these hold numbers outside int32 (4294967295, 1e10, -2147483649), a
  // fraction, and numbers in quotes.
  static const char* const kScalars[] = {
      "0",          "1",    "-1",   "3",    "16",    "4096",  "4097",  "-7",         "2.5",
      "4294967295", "1e10", "true", "null", "\"x\"", "\"1\"", "false", "-2147483649"};
  const int kind = Pick(rng, 0, depth > 2 ? 0 : 3);
  if (kind <= 1) return kScalars[Pick(rng, 0, sizeof(kScalars) / sizeof(kScalars[0]) - 1)];
  if (kind == 2) {
    std::string array = "[";
    // `i` counts down, so the comma is left out after the last element (i == 1) and the array
    // stays well formed; a draw of 0 gives "[]".
    for (int i = Pick(rng, 0, 4); i > 0; --i)
      array += RandomValue(rng, depth + 1) + (i > 1 ? "," : "");
    return array + "]";
  }
  return "{\"k\": " + RandomValue(rng, depth + 1) + "}";
}

// A configuration text: usually JSON with the sub-functions' keys, now and
// then cut short or wrapped in another kind of value.
std::string RandomConfig(std::mt19937& rng) {
  // Keys are drawn with repetition, so one object can hold the same key twice.
  static const char* const kKeys[] = {"max_obj_num", "sub_type",        "wait_frames", "is_drastic",
                                      "carfilter",   "is_film2clarity", "other"};
  std::string params = "{";
  for (int i = Pick(rng, 0, 5); i > 0; --i) {
    params += std::string("\"") + kKeys[Pick(rng, 0, 6)] + "\": " + RandomValue(rng, 0) +
              (i > 1 ? "," : "");
  }
  params += "}";
  std::string text;
  // Three of the six draws reach the default, the complete form. The others leave out the wrapper,
  // put the members in an array, or give "alg_params" a value of any kind.
  switch (Pick(rng, 0, 5)) {
    case 0:
      text = params;
      break;
    case 1:
      text = "[" + params + "]";
      break;
    case 2:
      text = "{\"alg_params\": " + RandomValue(rng, 0) + "}";
      break;
    default:
      text = "{\"alg_name\": \"x\", \"alg_params\": " + params + "}";
      break;
  }
  // One text in six is cut, whatever its shape, to a length from zero to its full size; an empty
  // text is therefore possible.
  if (Pick(rng, 0, 5) == 0)
    text.resize(static_cast<size_t>(Pick(rng, 0, static_cast<int>(text.size()))));
  return text;
}

class BusinessRandomTest : public BusinessSubfuncTest {
 protected:
  // Runs after the base set-up so that this level is the one that stays. No test in this class
  // compares log lines.
  void SetUp() override {
    BusinessSubfuncTest::SetUp();
    SetLevel(ALG_LOG_SILENT);
  }
};

TEST_F(BusinessRandomTest, AnyConfigurationLeavesAUsableSubfunction) {
  for (unsigned seed = 0; seed < 5 * kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string text = RandomConfig(rng);
    for (const char* key : kBusinessKeys) {
      // Asking for FuncBase lets one call serve all four keys. Each call destroys the sub-function
      // made before it, so no earlier pointer may be used afterwards.
      ASSERT_NE(MakeWithText<FuncBase>(key, text), nullptr);
      EXPECT_TRUE(config_result_ == 0 || config_result_ == -1 || config_result_ == -12003)
          << key << " " << text;
    }
    // Only the filter's record depends on its configuration.
    auto* filter = MakeWithText<subfunc_xcode::SubfuncXcodeObjFilter>("SUBFUNC_XCODE", text);
    EXPECT_LE(filter->max_obj_num(), subfunc_xcode::SubfuncXcodeObjFilter::kMaxObjNumLimit);
    // Taken directly rather than through NewOutput, so that the result of the release can be
    // checked. The record has to go back before the next round replaces the filter.
    void* record = filter->AllocOutputMem();
    ASSERT_NE(record, nullptr) << text;
    EXPECT_EQ(filter->ReleaseOutputMem(record), 0);
  }
}

// Attribute records of random kinds, labels and completeness.
struct RandomAttributes {
  // `lists` points to elements in here, and these point into `values` and `confs`. None of the
  // three may reallocate once the first address is taken.
  std::vector<qvpipe_attr_multi_sint32_t> multis;  // also read as integer attributes
  std::vector<std::vector<void*>> lists;
  std::vector<int32_t> values;
  // Floats kept as their bit patterns.
  std::vector<uint32_t> confs;
};

// Adds at most one list and four attributes to `store`, which is what RandomOcRecord reserves per
// object; raising the limit here means raising it there. The returned array belongs to `store`.
void** RandomAttributeList(std::mt19937& rng, RandomAttributes* store, int32_t* count) {
  *count = Pick(rng, 0, 4);
  if (Pick(rng, 0, 9) == 0) return nullptr;  // a count without a list
  store->lists.emplace_back();
  for (int32_t a = 0; a < *count; ++a) {
    if (Pick(rng, 0, 7) == 0) {
      store->lists.back().push_back(nullptr);
      continue;
    }
    store->multis.emplace_back();
    qvpipe_attr_multi_sint32_t& attr = store->multis.back();
    const uint32_t kinds[] = {QVPIPE_ATTR_TYPE_SINT32, QVPIPE_ATTR_TYPE_MULTI_SINT32, 6};
    attr.struct_type = kinds[Pick(rng, 0, 2)];
    // Drawn independently of the storage: a single value is pushed below even when the length says
    // -1, 0 or 2.
    attr.length = Pick(rng, -1, 2);
    attr.value_limit = Pick(rng, 0, 3);  // the label word
    const int32_t value = Pick(rng, -1, 4);
    // Integer attributes keep their value where multi-value ones keep a pointer.
    if (attr.struct_type == QVPIPE_ATTR_TYPE_SINT32) {
      // The cast turns -1 into 4294967295 before it is stored.
      attr.values_slot = static_cast<uint32_t>(value);
    } else if (Pick(rng, 0, 5) != 0) {
      store->values.push_back(value);
      attr.values = &store->values.back();
      if (Pick(rng, 0, 5) != 0) {
        // Confidences run from 0.0 to 10.0 in tenths, so a draw of 57 gives 5.7. They fall on both
        // sides of the 5.0 that the box test checks.
        const float conf = static_cast<float>(Pick(rng, 0, 100)) / 10.0f;
        uint32_t bits = 0;
        std::memcpy(&bits, &conf, sizeof(bits));
        store->confs.push_back(bits);
        attr.confs = &store->confs.back();
      }
    }
    store->lists.back().push_back(&attr);
  }
  return store->lists.back().data();
}

// Owns everything that `record` points to, directly or through the objects, so the whole must live
// as long as the record is in use.
struct RandomClassification {
  std::vector<qvpipe_od_object_t> detections;
  std::vector<qvpipe_oc_object_t> objects;
  RandomAttributes attributes;
  qvpipe_output_oc_t record{};
};

std::shared_ptr<qvpipe_output_oc_t> RandomOcRecord(std::mt19937& rng) {
  auto made = std::make_shared<RandomClassification>();
  const int32_t count = Pick(rng, 0, 300);
  // Reserved in full: attributes and lists are pointed to while they grow.
  made->detections.resize(static_cast<size_t>(count));
  made->objects.resize(static_cast<size_t>(count));
  // Four attributes at most per object: 300 objects need up to 1200 places.
  made->attributes.multis.reserve(static_cast<size_t>(count) * 4);
  made->attributes.lists.reserve(static_cast<size_t>(count));
  made->attributes.values.reserve(static_cast<size_t>(count) * 4);
  made->attributes.confs.reserve(static_cast<size_t>(count) * 4);
  for (int32_t i = 0; i < count; ++i) {
    qvpipe_od_object_t& detection = made->detections[static_cast<size_t>(i)];
    // About one detection in four is of type 7; the filter test expects only type 6 in its output.
    detection.struct_type = static_cast<uint32_t>(Pick(rng, 0, 3) == 0 ? 7 : 6);
    detection.sub_type = Pick(rng, -1, 4);
    qvpipe_oc_object_t& object = made->objects[static_cast<size_t>(i)];
    object.rect = {static_cast<int16_t>(i), 0, static_cast<int16_t>(i + 5), 5};
    object.attr_array = RandomAttributeList(rng, &made->attributes, &object.attr_num);
    object.source_info = Pick(rng, 0, 5) == 0 ? nullptr : &detection;
  }
  // One record in twenty has no object array while `obj_num` still gives the count.
  made->record.meta_attr = Pick(rng, 0, 19) == 0 ? nullptr : made->objects.data();
  made->record.obj_num = count;
  // Points to the inner record but shares ownership of the whole, so the vectors behind it stay
  // alive without a copy.
  return std::shared_ptr<qvpipe_output_oc_t>(made, &made->record);
}

TEST_F(BusinessRandomTest, ClassificationRecordsStayWithinTheOutputs) {
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto record = RandomOcRecord(rng);
    qv_test::LoaderInput input;
    input.Put("oc_out", record);

    // At most 40 against up to 300 objects, so many records hold more than the output can take.
    const uint32_t capacity = static_cast<uint32_t>(Pick(rng, 0, 40));
    auto* filter = Make<subfunc_xcode::SubfuncXcodeObjFilter>(
        "SUBFUNC_XCODE", R"({"max_obj_num": )" + std::to_string(capacity) + "}");
    // Must follow Make, which clears the outputs and replaces the sub-function that this record is
    // allocated from.
    auto* od = NewOutput<qvpipe_output_od_t>("f.od_out");
    ASSERT_EQ(Process(input), 0);
    ASSERT_GE(od->num, 0);
    ASSERT_LE(static_cast<uint32_t>(od->num), filter->max_obj_num());
    for (int32_t i = 0; i < od->num; ++i) EXPECT_EQ(od->objects[i].struct_type, 6u);

    // Releases the filter and its record; `filter` and `od` are dangling from here on.
    Make<subfunc_retail::SubfuncBoxPostproc>("SUBFUNC_BOX_POSTPROC");
    auto* boxes = NewOutput<qvpipe_output_func_ocr_t>("b.func_out");
    ASSERT_EQ(Process(input), 0);
    ASSERT_GE(boxes->obj_num, 0);
    ASSERT_LE(boxes->obj_num, subfunc_retail::SubfuncBoxPostproc::kMaxObjects);
    for (int32_t i = 0; i < boxes->obj_num; ++i) EXPECT_GE(boxes->objects[i].confidence, 5.0f);
  }
}

struct RandomQuality {
  std::vector<std::vector<QualityIndicator>> indicators;
  std::vector<std::vector<VqaPatchResult>> patches;
  VqaResult result{};
  qvpipe_output_vqa_t record{};
};

// The vector stays owned by `made`. One indicator in four has its id shifted by up to 300, and
// values go past 0 to 100 on both sides.
std::vector<QualityIndicator>* RandomIndicators(std::mt19937& rng, RandomQuality* made,
                                                int32_t count) {
  made->indicators.emplace_back(static_cast<size_t>(count));
  for (QualityIndicator& indicator : made->indicators.back()) {
    const int32_t ids[] = {257, 258, 264, 268, 269, 519, 771, 300};
    indicator.id = ids[Pick(rng, 0, 7)] + (Pick(rng, 0, 3) == 0 ? Pick(rng, 0, 300) : 0);
    indicator.value = Pick(rng, -10, 110);
  }
  return &made->indicators.back();
}

std::shared_ptr<qvpipe_output_vqa_t> RandomVqaRecord(std::mt19937& rng) {
  auto made = std::make_shared<RandomQuality>();
  // One record in ten is handed out with nothing filled in.
  if (Pick(rng, 0, 9) == 0) return std::shared_ptr<qvpipe_output_vqa_t>(made, &made->record);
  made->record.result = &made->result;
  made->record.count = Pick(rng, 0, 3);
  const int32_t globals = Pick(rng, 0, 300);
  // One vector for the globals and one per patch, at most 901, so the outer vector never
  // reallocates.
  made->indicators.reserve(1024);
  made->result.globals =
      Pick(rng, 0, 9) == 0 ? nullptr : RandomIndicators(rng, made.get(), globals)->data();
  // One time in ten the count is negated, so a record with 120 globals claims -120.
  made->result.global_num = Pick(rng, 0, 9) == 0 ? -globals : globals;
  const int32_t patches = Pick(rng, 0, 3) == 0 ? Pick(rng, 0, 900) : Pick(rng, 0, 3);
  made->patches.emplace_back(static_cast<size_t>(patches));
  for (int32_t p = 0; p < patches; ++p) {
    VqaPatchResult& patch = made->patches.back()[static_cast<size_t>(p)];
    // Every fourth patch draws an id from 0 to 2, which makes duplicates: patch 4 may carry the id
    // of patch 1.
    patch.patch_id = p % 4 == 0 ? Pick(rng, 0, 2) : p;
    patch.patch_type = Pick(rng, 0, 1);
    const int32_t count = Pick(rng, 0, 3) == 0 ? Pick(rng, 0, 80) : Pick(rng, 0, 2);
    patch.indicator_num = count;
    patch.indicators =
        Pick(rng, 0, 9) == 0 ? nullptr : RandomIndicators(rng, made.get(), count)->data();
  }
  made->result.patch_outputs = Pick(rng, 0, 9) == 0 ? nullptr : made->patches.back().data();
  made->result.patch_outputs_num = patches;
  return std::shared_ptr<qvpipe_output_vqa_t>(made, &made->record);
}

TEST_F(BusinessRandomTest, QualityRecordsStayWithinTheOutput) {
  // Sub-function and output are made once and reused for all seeds, so each frame meets what the
  // earlier ones left behind.
  auto* iqa = Make<subfunc_iqa::SubfuncIQA>(
      "SUBFUNC_IQA", R"({"is_drastic": 1, "is_film2clarity": 1, "carfilter": 1})");
  auto* out = NewOutput<qvpipe_output_func_ocr_t>("q.func_out");
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    qvpipe::OperatorDataMap input;
    for (int k = Pick(rng, 0, 30); k > 0; --k)
      input["n" + std::to_string(k) + ".vqa_out"] = RandomVqaRecord(rng);
    if (Pick(rng, 0, 1) == 0)
      input["c.frame"] = qv_test::LoaderPicture(Pick(rng, 0, 400), Pick(rng, 0, 400), 0);
    const int ret = func_->Process(input, output_);
    EXPECT_TRUE(ret == 0 || ret == -2);
    // The output is walked after a return of -2 as well, from the first object's first attribute
    // through its payload to the result.
    const auto* attr = static_cast<const qvpipe_attr_custom_t*>(out->objects[0].attr_array[0]);
    const VqaResult& result = *static_cast<const qvpipe_output_vqa_t*>(attr->payload)->result;
    ASSERT_GE(result.global_num, 0);
    ASSERT_LE(result.global_num, subfunc_iqa::SubfuncIQA::kMaxIndicators);
    ASSERT_GE(result.patch_outputs_num, 0);
    ASSERT_LE(result.patch_outputs_num, subfunc_iqa::SubfuncIQA::kMaxPatches);
    for (int32_t p = 0; p < result.patch_outputs_num; ++p) {
      ASSERT_LE(result.patch_outputs[p].indicator_num, subfunc_iqa::SubfuncIQA::kMaxIndicators);
    }
  }
  EXPECT_GE(iqa->truck_ratio(), 0.0f);
}

struct RandomTracks {
  std::vector<qvpipe_mot_object_t> tracks;
  std::vector<qvpipe_mot_entry_t> entries;
  qvpipe_output_mot_fused_t record{};
};

TEST_F(BusinessRandomTest, TrackRecordsStayWithinTheOutput) {
  Make<subfunc_retail::SubfuncSelectBox>("SUBFUNC_SELECT_BOX", R"({"wait_frames": 1})");
  auto* out = NewOutput<qvpipe_output_func_ocr_t>("s.func_out");
  for (unsigned seed = 0; seed < 4 * kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Seeds 6 and 7 both run with generator seed 3 and build the same frame twice in a row. 160
    // rounds thus give 80 different frames.
    std::mt19937 rng(seed / 2);  // pairs of equal frames make reports
    auto made = std::make_shared<RandomTracks>();
    const int32_t count = Pick(rng, 0, 300);
    made->tracks.resize(static_cast<size_t>(count));
    made->entries.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      qvpipe_mot_object_t& track = made->tracks[static_cast<size_t>(i)];
      // With up to 300 tracks on 401 ids, duplicate ids within a frame are common.
      track.track_id = Pick(rng, 0, 400);
      // States 3 and 4 are fed in as well, and the checks below require that neither is reported.
      track.state = Pick(rng, 0, 4);
      track.change_flag = Pick(rng, 0, 20) == 0 ? 1 : 0;
      made->entries[static_cast<size_t>(i)].object = Pick(rng, 0, 20) == 0 ? nullptr : &track;
    }
    made->record.entries = Pick(rng, 0, 20) == 0 ? nullptr : made->entries.data();
    made->record.obj_num = count;
    qv_test::LoaderInput input;
    input.Put("ot_out", std::shared_ptr<qvpipe_output_mot_fused_t>(made, &made->record));
    ASSERT_EQ(Process(input), 0);
    ASSERT_GE(out->obj_num, 0);
    ASSERT_LE(out->obj_num, subfunc_retail::SubfuncSelectBox::kMaxObjects);
    for (int32_t i = 0; i < out->obj_num; ++i) {
      // Read while `input` still holds the frame, since `source_info` may point into it.
      const auto* track = static_cast<const qvpipe_mot_object_t*>(out->objects[i].source_info);
      ASSERT_NE(track, nullptr);
      EXPECT_NE(track->state, 3);
      EXPECT_NE(track->state, 4);
    }
  }
}

}  // namespace
}  // namespace business_random_test
}  // namespace subfunc_test
