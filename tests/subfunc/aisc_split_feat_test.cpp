// Feature split: configuration, the output record, the detection feature
// and its refusals, the classification features and the stream names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "subfunc_aisc/subfunc_aisc_split_feat.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_aisc::SubfuncAISCSPLITFEAT;

std::shared_ptr<void> SplitBorrow(void* p) {
  return std::shared_ptr<void>(p, [](void*) {});
}

// A detection record with feat_count features of one blob list.
struct SplitDetection {
  explicit SplitDetection(int32_t height, int32_t width, int32_t feats = 1, int32_t blob_num = 1) {
    values.resize(static_cast<size_t>(height > 0 && width > 0 ? height * width : 0));
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7) - 2.5f;
    blobs[0].height = height;
    blobs[0].width = width;
    blobs[0].data = values.data();
    map.tensor_num = blob_num;
    map.tensors = blobs;
    od.feat_count = feats;
    od.feat_list = &map;
  }
  std::vector<float> values;
  qvpipe_tensor_t blobs[2]{};
  qvpipe_feat_map_t map{};
  qvpipe_output_od_t od{};
};

// A classification record whose attributes carry features of `featsize`
// bytes (head included), values v*(k+1).
struct SplitClassified {
  void Add(int32_t featsize, float scale) {
    buffers.emplace_back(static_cast<size_t>(featsize > 40 ? featsize : 40), 0);
    auto* values = reinterpret_cast<float*>(buffers.back().data() + 40);
    for (int32_t k = 0; k < (featsize - 40) / 4; ++k) values[k] = scale * static_cast<float>(k + 1);
    feats.emplace_back();
    feats.back().size = 128;
    feats.back().length = featsize;
    outputs.emplace_back();
    attrs.emplace_back();
  }
  // Links everything (after the last Add: the deques keep addresses).
  qvpipe_output_oc_t* Link() {
    pointers.clear();
    for (size_t i = 0; i < attrs.size(); ++i) {
      feats[i].pfeat = buffers[i].data();
      outputs[i].value = &feats[i];
      attrs[i].struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
      attrs[i].label = QVPIPE_ATTR_LABEL_FEATURE;
      attrs[i].payload = &outputs[i];
      pointers.push_back(&attrs[i]);
    }
    entry.attr_array = pointers.data();
    entry.attr_num = static_cast<int32_t>(pointers.size());
    oc.meta_attr = &entry;
    oc.obj_num = 1;
    return &oc;
  }
  std::deque<std::vector<uint8_t>> buffers;
  std::deque<qvivs_alg_cbir_p_feat_t> feats;
  std::deque<qvivs_alg_cbir_p_feat_output_t> outputs;
  std::deque<qvpipe_attr_custom_t> attrs;
  std::vector<void*> pointers;
  qvpipe_oc_object_t entry{};
  qvpipe_output_oc_t oc{};
};

class AiscSplitFeatTest : public SubfuncTest {
 protected:
  void TearDown() override {
    if (record_ != nullptr) func_.ReleaseOutputMem(record_);
    SubfuncTest::TearDown();
  }
  void Make(int32_t size, int32_t version = 7) {
    ASSERT_EQ(func_.ReadConfig(R"({"alg_params": {"feature_size": )" + std::to_string(size) +
                               R"(, "feature_version": )" + std::to_string(version) + "}}"),
              0);
    record_ = static_cast<qvpipe_output_oc_t*>(func_.AllocOutputMem());
    ASSERT_NE(record_, nullptr);
  }
  qvivs_alg_cbir_p_feat_t* Feat() const {
    auto* attr = static_cast<qvpipe_attr_custom_t*>(record_->meta_attr[0].attr_array[0]);
    return static_cast<qvivs_alg_cbir_p_feat_output_t*>(attr->payload)->value;
  }
  const float* Values() const { return reinterpret_cast<const float*>(Feat()->pfeat + 40); }
  int Run(qvpipe::OperatorDataMap input) {
    qvpipe::OperatorDataMap output;
    output["split.oc_out"] = SplitBorrow(record_);
    return func_.Process(input, output);
  }
  std::vector<LogLine> Errors() const {
    std::vector<LogLine> errors;
    for (const LogLine& line : Lines())
      if (line.level == "Error") errors.push_back(line);
    return errors;
  }

  SubfuncAISCSPLITFEAT func_;
  qvpipe_output_oc_t* record_ = nullptr;
};

TEST_F(AiscSplitFeatTest, ConfigReadsBothKeysAndDefaultsToZero) {
  SetLevel(ALG_LOG_VERBOSE);
  EXPECT_EQ(func_.ReadConfig(R"({"alg_params": {"feature_size": 512, "feature_version": 3}})"), 0);
  EXPECT_EQ(func_.feature_size(), 512);
  EXPECT_EQ(func_.feature_version(), 3);
  EXPECT_EQ(func_.ReadConfig(R"({"alg_params": {"feature_version": 9}})"), 0);
  EXPECT_EQ(func_.feature_size(), 0);
  EXPECT_EQ(func_.feature_version(), 9);
  EXPECT_EQ(func_.ReadConfig(R"({"alg_name": "x"})"), 0);
  EXPECT_EQ(func_.feature_version(), 9);
  EXPECT_EQ(func_.ReadConfig("{not json"), -12003);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Info", "[ReadConfig] start\n"},
                                           {"Info", "[ReadConfig] end\n"},
                                           {"Info", "[ReadConfig] start\n"},
                                           {"Info", "[ReadConfig] end\n"},
                                           {"Info", "[ReadConfig] start\n"},
                                           {"Debug", " Do not have alg_params\n"},
                                           {"Info", "[ReadConfig] end\n"},
                                           {"Info", "[ReadConfig] start\n"},
                                           {"Error", " parse json {not json error\n"}}));
}

TEST_F(AiscSplitFeatTest, RecordHoldsOneFeatureBehindItsHead) {
  Make(512, 0x1234);
  EXPECT_EQ(record_->size, 128u);
  EXPECT_EQ(record_->struct_type, 1u);
  EXPECT_EQ(record_->obj_num, 1);
  EXPECT_EQ(record_->service_type, 15);
  const qvpipe_oc_object_t& entry = record_->meta_attr[0];
  EXPECT_EQ(entry.size, 128u);
  EXPECT_EQ(entry.struct_type, 7u);
  EXPECT_EQ(entry.attr_num, 1);
  auto* attr = static_cast<qvpipe_attr_custom_t*>(entry.attr_array[0]);
  EXPECT_EQ(attr->size, 32u);
  EXPECT_EQ(attr->struct_type, 6u);
  EXPECT_EQ(attr->label, 44);
  auto* output = static_cast<qvivs_alg_cbir_p_feat_output_t*>(attr->payload);
  EXPECT_EQ(output->size, 128u);
  EXPECT_EQ(output->kind, 1u);
  EXPECT_EQ(Feat()->size, 128u);
  EXPECT_EQ(Feat()->length, 552);
  // The head, byte by byte: total, count, flag at 14, version at 32, length
  // at 36; every other byte zero.
  std::vector<uint8_t> expect(552, 0);
  const uint32_t total = 552, count = 1, bytes = 512;
  const uint16_t version = 0x1234;
  std::memcpy(&expect[0], &total, 4);
  std::memcpy(&expect[4], &count, 4);
  expect[14] = 1;
  std::memcpy(&expect[32], &version, 2);
  std::memcpy(&expect[36], &bytes, 4);
  EXPECT_EQ(std::vector<uint8_t>(Feat()->pfeat, Feat()->pfeat + 552), expect);
}

TEST_F(AiscSplitFeatTest, DetectionFeatureIsNormalisedInPlaceAndCopied) {
  Make(512);
  SplitDetection det(1, 128);
  std::vector<float> expect = det.values;
  float sum = 0.0f;
  for (float v : expect) sum = std::fmaf(v, v, sum);
  for (float& v : expect) v /= std::sqrt(sum);
  EXPECT_EQ(Run({{"det.od_out", SplitBorrow(&det.od)}}), 0);
  EXPECT_EQ(Feat()->length, 552);
  EXPECT_EQ(det.values, expect);
  EXPECT_EQ(std::vector<float>(Values(), Values() + 128), expect);
  float norm = 0.0f;
  for (int i = 0; i < 128; ++i) norm += Values()[i] * Values()[i];
  EXPECT_NEAR(norm, 1.0f, 1e-5f);
}

TEST_F(AiscSplitFeatTest, SmallerDetectionFeatureSetsItsOwnLength) {
  Make(512);
  SplitDetection det(2, 10);
  EXPECT_EQ(Run({{"det.od_out", SplitBorrow(&det.od)}}), 0);
  EXPECT_EQ(Feat()->length, 80 + 40);
}

TEST_F(AiscSplitFeatTest, RefusedDetectionFeatures) {
  struct Case {
    const char* name;
    int32_t feature_size, height, width, feats, blobs;
    const char* message;
  };
  const Case cases[] = {
      {"two features", 512, 1, 128, 2, 1, "feat num: 2 != 1\n"},
      {"two blobs", 512, 1, 128, 1, 2, "blob num: 2 != 1\n"},
      {"too large", 512, 2, 128, 1, 1, "feat size out of range, 1024 > 512!\n"},
      {"negative dimension", 512, -1, 128, 1, 1, "feat size out of range, -512 > 512!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (record_ != nullptr) func_.ReleaseOutputMem(record_);
    record_ = nullptr;
    Make(c.feature_size);
    log_.Clear();
    SplitDetection det(c.height, c.width, c.feats, c.blobs);
    const std::vector<float> before = det.values;
    EXPECT_EQ(Run({{"det.od_out", SplitBorrow(&det.od)}}), -1);
    EXPECT_EQ(Errors(), (std::vector<LogLine>{{"Error", c.message}}));
    EXPECT_EQ(det.values, before);
    EXPECT_EQ(Feat()->length, c.feature_size + 40);
  }
}

// A feature size no frame could use (absent, no multiple of 4, not
// positive, past the packager's 65536 values, or no integer) is refused by
// the configuration with one line and stays 0, and the creation fails with
// a line naming it: no frame is answered with its features dropped. A
// usable size writes its features, detection and classification alike.
TEST_F(AiscSplitFeatTest, AFeatureSizeNoFrameCanUseFailsTheCreation) {
  struct Case {
    const char* value;  // null: absent
    int32_t size;       // 0 when refused
  };
  const Case cases[] = {{nullptr, 0},      {"6", 0},        {"510", 0},        {"0", 0},
                        {"-4", 0},         {"262148", 0},   {"524288", 0},     {"2147483644", 0},
                        {"4294967300", 0}, {R"("512")", 0}, {"512.0", 0},      {"true", 0},
                        {"4", 4},          {"512", 512},    {"262144", 262144}};
  const LogLine refusal = {
      "Error",
      "[ReadConfig] feature_size must be an integer from 4 to 262144 in steps of 4, keeping 0\n"};
  const std::vector<LogLine> failed_creation = {
      {"Error", "[AllocOutputMem] feature_size 0: a multiple of 4 from 4 to 262144 is needed\n"},
      {"Error", "alloc output mem 0 of 2 failed!\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "absent" : c.value);
    std::string config = R"({"alg_name": "SUBFUNC_AISC_SPLIT_FEAT", "alg_params": {)"
                         R"("feature_version": 3)";
    if (c.value != nullptr) config += std::string(R"(, "feature_size": )") + c.value;
    config += "}}";
    SubfuncAISCSPLITFEAT func;
    log_.Clear();
    EXPECT_EQ(func.ReadConfig(config), 0);
    EXPECT_EQ(func.feature_size(), c.size);
    EXPECT_EQ(func.feature_version(), 3);
    const bool refused = c.size == 0 && c.value != nullptr;
    EXPECT_EQ(Errors(), refused ? std::vector<LogLine>{refusal} : std::vector<LogLine>{});
    dir_.Write(kConfigName, config);
    CreateBlock block(dir_.path(), kConfigName, 2);
    void* handle = nullptr;
    log_.Clear();
    if (c.size == 0) {
      EXPECT_NE(ocr_func_create(&handle, block.get()), 0);
      if (handle != nullptr) {
        EXPECT_EQ(ocr_func_destroy(handle), 0);
      }
      std::vector<LogLine> expected = failed_creation;
      if (refused) expected.insert(expected.begin(), refusal);
      EXPECT_EQ(Errors(), expected);
      continue;
    }
    ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
    for (const bool detection : {true, false}) {
      SplitDetection det(1, c.size / 4);
      SplitClassified oc;
      oc.Add(c.size + 40, 1.0f);
      std::vector<qvpipe::OperatorDataMap> inputs(1);
      if (detection) {
        inputs[0]["det.od_out"] = SplitBorrow(&det.od);
      } else {
        inputs[0]["cls.oc_out"] = SplitBorrow(oc.Link());
      }
      std::vector<qvpipe::OperatorDataMap> outputs(1);
      outputs[0]["split.oc_out"] = nullptr;
      ASSERT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
      const auto* record = static_cast<const qvpipe_output_oc_t*>(outputs[0]["split.oc_out"].get());
      const auto* attr = static_cast<qvpipe_attr_custom_t*>(record->meta_attr[0].attr_array[0]);
      const qvivs_alg_cbir_p_feat_t* feat =
          static_cast<qvivs_alg_cbir_p_feat_output_t*>(attr->payload)->value;
      EXPECT_EQ(feat->length, c.size + 40);
      // The feature is written, of unit length.
      const auto* values = reinterpret_cast<const float*>(feat->pfeat + 40);
      double squares = 0.0;
      for (int32_t i = 0; i < c.size / 4; ++i) squares += double{values[i]} * values[i];
      EXPECT_NEAR(squares, 1.0, 1e-3);
    }
    EXPECT_EQ(ocr_func_destroy(handle), 0);
  }
}

// Only an object whose creation failed meets a frame without a size: it
// refuses detection and classification frames alike.
TEST_F(AiscSplitFeatTest, FramesWithoutASizeAreRefused) {
  SplitDetection det(1, 4);
  SplitClassified oc;
  oc.Add(56, 1.0f);
  for (const bool detection : {true, false}) {
    SubfuncAISCSPLITFEAT func;
    qvpipe::OperatorDataMap input;
    if (detection) {
      input["det.od_out"] = SplitBorrow(&det.od);
    } else {
      input["cls.oc_out"] = SplitBorrow(oc.Link());
    }
    qvpipe::OperatorDataMap output;
    log_.Clear();
    EXPECT_EQ(func.Process(input, output), -1) << detection;
    EXPECT_EQ(
        Errors(),
        (std::vector<LogLine>{{"Error", "feature_size 0 is not a positive multiple of 4!\n"}}));
  }
}

TEST_F(AiscSplitFeatTest, AllZeroFeatureStaysZero) {
  Make(64);
  SplitDetection det(1, 16);
  std::fill(det.values.begin(), det.values.end(), 0.0f);
  det.values[3] = 1e-30f;  // its square underflows: the norm is 0 too
  EXPECT_EQ(Run({{"det.od_out", SplitBorrow(&det.od)}}), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Values()[i], 0.0f) << i;
}

TEST_F(AiscSplitFeatTest, ClassificationFeaturesLastValidWinsAndNullPartsAreSkipped) {
  Make(16);
  SplitClassified oc;
  oc.Add(56, 1.0f);
  oc.Add(56, 2.0f);
  oc.Add(56, 3.0f);
  oc.Add(56, 4.0f);
  oc.Add(56, 5.0f);
  qvpipe_output_oc_t* record = oc.Link();
  oc.pointers[2] = nullptr;
  oc.outputs[3].value = nullptr;
  oc.attrs[4].payload = nullptr;
  EXPECT_EQ(Run({{"cls.oc_out", SplitBorrow(record)}}), 0);
  EXPECT_EQ(Errors(), (std::vector<LogLine>{
                          {"Error", "the qvpipe_attr_custom_t meta_attr attr_array is NULL!\n"},
                          {"Error", "the qvivs_alg_cbir_p_feat_t pfeat is NULL!\n"},
                          {"Error", "the qvivs_alg_cbir_p_feat_output_t value is NULL!\n"}}));
  // The second attribute's values 2, 4, 6, 8 over their norm; the input
  // stays as it was.
  const float norm = std::sqrt(4.0f + 16.0f + 36.0f + 64.0f);
  EXPECT_EQ(std::vector<float>(Values(), Values() + 4),
            (std::vector<float>{2.0f / norm, 4.0f / norm, 6.0f / norm, 8.0f / norm}));
  EXPECT_EQ(reinterpret_cast<const float*>(oc.buffers[1].data() + 40)[3], 8.0f);
  EXPECT_EQ(Feat()->length, 56);
}

TEST_F(AiscSplitFeatTest, ShortClassificationFeaturesAreSkipped) {
  Make(16);
  SplitClassified oc;
  oc.Add(56, 1.0f);
  oc.Add(20, 9.0f);  // shorter than its head
  oc.Add(52, 9.0f);  // 12 value bytes: 4 would be read past its end
  EXPECT_EQ(Run({{"cls.oc_out", SplitBorrow(oc.Link())}}), 0);
  EXPECT_EQ(Errors(),
            (std::vector<LogLine>{
                {"Error", "the oc featsize 20 should not be smaller than FEAT_HEAD_SIZE:40!\n"},
                {"Error", "the oc featsize 52 is smaller than 16 + FEAT_HEAD_SIZE:40!\n"}}));
  EXPECT_FLOAT_EQ(Values()[3], 4.0f / std::sqrt(30.0f));
}

TEST_F(AiscSplitFeatTest, ClassificationWinsOverDetection) {
  Make(16);
  SplitDetection det(1, 4);
  SplitClassified oc;
  oc.Add(56, 1.0f);
  EXPECT_EQ(Run({{"a.od_out", SplitBorrow(&det.od)}, {"b.oc_out", SplitBorrow(oc.Link())}}), 0);
  EXPECT_FLOAT_EQ(Values()[0], 1.0f / std::sqrt(30.0f));
  // The detection record was still normalised.
  EXPECT_NE(det.values[0], -2.5f);
}

TEST_F(AiscSplitFeatTest, StreamNamesWithoutDotAreIgnoredAndNoInputLeavesTheRecord) {
  Make(16);
  SplitDetection det(1, 4);
  std::vector<uint8_t> before(Feat()->pfeat, Feat()->pfeat + 56);
  EXPECT_EQ(Run({{"od_out", SplitBorrow(&det.od)}, {"x.frame", nullptr}}), 0);
  EXPECT_EQ(std::vector<uint8_t>(Feat()->pfeat, Feat()->pfeat + 56), before);
  EXPECT_EQ(det.values[0], -2.5f);
  EXPECT_EQ(Run({{"det.od_out", SplitBorrow(&det.od)}}), 0);
  EXPECT_NE(std::vector<uint8_t>(Feat()->pfeat, Feat()->pfeat + 56), before);
}

TEST_F(AiscSplitFeatTest, RegisteredUnderItsKey) {
  ASSERT_NE(FindSubfuncFactory("SUBFUNC_AISC_SPLIT_FEAT"), nullptr);
  std::unique_ptr<FuncBase> func(FindSubfuncFactory("SUBFUNC_AISC_SPLIT_FEAT")());
  EXPECT_NE(dynamic_cast<SubfuncAISCSPLITFEAT*>(func.get()), nullptr);
}

// Seeded blobs and attribute lists: every frame 0 or -1, nothing read or
// written outside its buffer (asan).
TEST_F(AiscSplitFeatTest, SeededInputsStayInside) {
  const unsigned seed = 189;
  std::mt19937 rng(seed);
  SCOPED_TRACE(seed);
  Make(64);
  for (int round = 0; round < 200; ++round) {
    std::uniform_int_distribution<int> dim(-2, 40);
    SplitDetection det(dim(rng), dim(rng) % 20, rng() % 3, rng() % 3);
    if (rng() % 5 == 0) det.blobs[0].height = 0x7FFFFFFF;
    SplitClassified oc;
    const int attrs = static_cast<int>(rng() % 4);
    for (int a = 0; a < attrs; ++a) oc.Add(static_cast<int32_t>(rng() % 200) - 10, 1.0f);
    qvpipe::OperatorDataMap input;
    if (rng() % 2) input["d.od_out"] = SplitBorrow(&det.od);
    if (attrs > 0) input["c.oc_out"] = SplitBorrow(oc.Link());
    const int ret = Run(input);
    EXPECT_TRUE(ret == 0 || ret == -1);
    EXPECT_LE(Feat()->length, 64 + 40);
  }
}

}  // namespace
}  // namespace subfunc_test
