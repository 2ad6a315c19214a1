/*
 * Feeds hand-made detection and prototype tensors through a fake model runner into the
 * segmentation decoder and checks the instances, rects and byte masks that come out. SegOutputs
 * builds the two tensors. The fixture's Run wraps them as the outputs "det" and "proto", sizes one
 * item per picture and calls PostProcess, and ExpectMask then compares a whole mask. The fixture
 * brings up the SDK and a shared resource before the algorithm exists and releases them in
 * reverse. Log lines are part of the expected result, so tests drain them with TakeLines.
 */
#include "algorithms/alg_yolo_seg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "engine/shared_resource.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_yolo_seg_test {

using ox_test::LogLine;
using text_test::FloatTensor;

// One anchor of a detection row: box centre and size in model pixels,
// one score per class, one coefficient per prototype.
struct SegAnchor {
  float cx, cy, w, h;
  std::vector<float> scores;
  std::vector<float> coefficients;
};

// Both outputs of a batch: `rows` detection rows of A anchors (anchors not
// listed score 0 everywhere) and prototypes where prototype n is
// `proto_values[n]` at every cell.
class SegOutputs {
 public:
  // The channels of a detection row are four box values, then the class scores, then one
  // coefficient per prototype. Three classes and two prototypes thus give 4 + 3 + 2 = 9 channels.
  // The prototype count comes from the length of proto_values, so both tensors agree on it.
  SegOutputs(int rows, int anchors, int classes, const std::vector<float>& proto_values, int ph,
             int pw)
      : classes_(classes),
        protos_(static_cast<int>(proto_values.size())),
        detections({rows, 4 + classes + static_cast<int>(proto_values.size()), anchors, 1}),
        prototypes({rows, static_cast<int>(proto_values.size()), ph, pw}) {
    // A prototype that is constant over its cells makes the logit of an instance the same
    // everywhere. The expected mask is then one value inside the rect, whatever resampling brings
    // the small prototype up to picture size.
    for (int r = 0; r < rows; ++r)
      for (int n = 0; n < protos_; ++n)
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x) prototypes.At(r, n, y, x) = proto_values[n];
  }
  // Writes one anchor down the channel axis. The scores need at least classes_ entries and the
  // coefficients at least protos_ entries, since at() throws on a shorter vector; surplus entries
  // are ignored.
  void Set(int row, int a, const SegAnchor& anchor) {
    const float box[4] = {anchor.cx, anchor.cy, anchor.w, anchor.h};
    for (int c = 0; c < 4; ++c) detections.At(row, c, a, 0) = box[c];
    for (int k = 0; k < classes_; ++k) detections.At(row, 4 + k, a, 0) = anchor.scores.at(k);
    for (int n = 0; n < protos_; ++n)
      detections.At(row, 4 + classes_ + n, a, 0) = anchor.coefficients.at(n);
  }

  int classes_, protos_;
  // The tensors are public so that a test can pass their handles one by one or change the active
  // range before decoding.
  FloatTensor detections;
  FloatTensor prototypes;
};

// Each test gets its own model, resource and algorithm, but calls within one test share the
// algorithm. Several tests depend on that to see whether state left by one PostProcess call leaks
// into the next.
class AlgYoloSegTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // The SDK has to be up before the shared resource is made, because the algorithm utility
    // handle checked below is obtained through that resource.
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource->GetAlgUtilHandle(), nullptr);
    alg = std::make_unique<AlgYOLOSEG>();
    alg->SetSharedResource(resource);
    alg->SetModel(model);
    // Discards whatever set-up logged, so that a test comparing log lines sees just its own.
    TakeLines();
  }
  void TearDown() override {
    // The algorithm goes first, as it was given the resource, then the resource, and the SDK is
    // shut down after both.
    alg.reset();
    resource.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // One entry per picture size (width, height).
  int32_t Run(SegOutputs& outputs, const std::vector<std::pair<int, int>>& pictures) {
    return RunMatrices(outputs.detections.get(), outputs.prototypes.get(), pictures);
  }
  // Takes raw handles and type codes so that a test can pass a null matrix, a wrong type or
  // mismatched shapes. Run goes through here with both types 0, the code the decoder accepts for
  // its two outputs.
  int32_t RunMatrices(qvop_matrix_t detections, qvop_matrix_t prototypes,
                      const std::vector<std::pair<int, int>>& pictures, int32_t type0 = 0,
                      int32_t type1 = 0) {
    model->output_names = {"det", "proto"};
    model->outputs["det"] = ModelOutput{detections, type0};
    model->outputs["proto"] = ModelOutput{prototypes, type1};
    items.assign(pictures.size(), item_in_t());
    results.assign(pictures.size(), item_alg_t());
    // The decoder finds the picture size through the item pointer of each result. Both vectors get
    // their full size before an address is taken, since growing items later would leave those
    // pointers dangling. No pixels are supplied; width and height are enough for decoding.
    for (size_t i = 0; i < pictures.size(); ++i) {
      items[i].image.image_info.width = pictures[i].first;
      items[i].image.image_info.height = pictures[i].second;
      results[i].item = &items[i];
    }
    return alg->PostProcess(results);
  }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  std::shared_ptr<SharedResource> resource;
  std::unique_ptr<AlgYOLOSEG> alg;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

// The mask of `instance` (width x height bytes) is `inside` within its
// rect and 0 elsewhere.
void ExpectMask(const item_os_inst_t& instance, int width, int height, uint8_t inside) {
  // A fatal assertion leaves this helper but not the calling test, so a missing mask is reported
  // once and is not dereferenced below.
  ASSERT_TRUE(instance.mask);
  const qvivs_image_rect_t& r = instance.rect;
  // Mismatches are counted and checked once, so a wrong mask gives a single failure with its
  // extent, not one message for each pixel.
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The lower right corner is inclusive: a rect from 14 to 26 covers 13 columns. A corner at
      // or past the picture edge does no harm, because the loops stop at width and height.
      const bool in = x >= r.ul.x && x <= r.lr.x && y >= r.ul.y && y <= r.lr.y;
      if (instance.mask.get()[y * width + x] != (in ? inside : 0)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// An absent key keeps its default, 0.9 for suppression and 0.5 for the score. A value of the wrong
// kind logs an error and keeps the default too, yet ReadParams still returns 0. The integer 1 is
// refused as nms_threshold, while the valid score_threshold beside it is still applied.
TEST_F(AlgYoloSegTest, ReadParamsSetsTheThresholdsOfTheSuppressionRecord) {
  struct Case {
    const char* json;
    float nms, score;
    std::vector<LogLine> lines;
  };
  const Case cases[] = {
      {"{}", 0.9f, 0.5f, {}},
      {R"({"nms_threshold": 0.45, "score_threshold": 0.25})", 0.45f, 0.25f, {}},
      {R"({"nms_threshold": 1, "score_threshold": 0.3})",
       0.9f,
       0.3f,
       {{"Error", "Invalid nms_threshold format!\n"}}},
      {R"({"score_threshold": "high"})",
       0.9f,
       0.5f,
       {{"Error", "Invalid score_threshold format!\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new object for each case, so that a threshold set by the previous JSON cannot pass for a
    // default.
    AlgYOLOSEG fresh;
    rapidjson::Document params;
    params.Parse(c.json);
    EXPECT_EQ(fresh.ReadParams(params), 0);
    EXPECT_EQ(TakeLines(), c.lines);
    const qvivs_alg_utils_multiclass_nms_param_tag& p = fresh.nms_param();
    // The record is copied out as twelve 32-bit words, which checks its binary layout and not just
    // its named fields. Words 2 to 4 are floats and are compared as such; the other nine are
    // integers. A field added, moved or resized breaks either the static_assert or one of the
    // comparisons.
    uint32_t words[12];
    static_assert(sizeof(words) == sizeof(p), "twelve words");
    std::memcpy(words, &p, sizeof(words));
    float thresholds[3];
    std::memcpy(thresholds, &words[2], sizeof(thresholds));
    EXPECT_EQ(thresholds[0], c.nms);
    EXPECT_EQ(thresholds[1], c.score);
    EXPECT_EQ(thresholds[2], 0.5f);
    const std::vector<uint32_t> ints = {words[0], words[1], words[5],  words[6], words[7],
                                        words[8], words[9], words[10], words[11]};
    EXPECT_EQ(ints, (std::vector<uint32_t>{0, 100, 20, 1, 1, 0, 0, 0, 0}));
  }
}

// Two entries with pictures of their own size, prototypes of 8 x 10: each
// strong anchor becomes one instance, its box scaled by the picture height
// over four prototype widths and the picture width over four prototype
// heights. Class 0 is the suppression's background: its strong score
// gives nothing.
TEST_F(AlgYoloSegTest, EachStrongAnchorBecomesOneInstanceOfItsEntry) {
  // Prototypes 8 high and 10 wide stand for a scale base of 32 by 40. Since the two differ,
  // swapping height and width in the scaling would show in the rects.
  SegOutputs outputs(2, 4, 3, {1.0f, -1.0f}, 8, 10);
  outputs.Set(0, 0, {20, 20, 4, 4, {0.99f, 0.1f, 0.0f}, {8, 0}});
  // Centre 10, 12 and size 6 by 8 span x 7 to 13 and y 8 to 16. With factors 2 and 1.5 that
  // becomes 14, 12 to 26, 24.
  outputs.Set(0, 2, {10, 12, 6, 8, {0.0f, 0.95f, 0.2f}, {8, 0}});
  // The coefficient -8 on the prototype of -1 gives a logit of +8, so this mask is set through the
  // second prototype, while row 0 uses the first.
  outputs.Set(1, 1, {20, 20, 10, 20, {0.0f, 0.1f, 0.75f}, {0, -8}});
  ASSERT_EQ(Run(outputs, {{64, 60}, {32, 20}}), 0);
  struct Expected {
    int width, height;
    int16_t rect[4];
    int32_t label;
    float confidence;
  };
  // fx = 64 / 32, fy = 60 / 40; then fx = 32 / 32, fy = 20 / 40.
  const Expected expected[2] = {{64, 60, {14, 12, 26, 24}, 1, 0.95f},
                                {32, 20, {15, 5, 25, 15}, 2, 0.75f}};
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    // Results are looked up by entry, so an instance credited to the wrong row shows up as a wrong
    // size, count or label here.
    const item_os_out_t& out = *results[static_cast<size_t>(e)].os_result;
    const Expected& x = expected[e];
    EXPECT_EQ(out.width, x.width);
    EXPECT_EQ(out.height, x.height);
    EXPECT_EQ(out.stride, x.width);
    EXPECT_EQ(out.bits, 8);
    EXPECT_FALSE(out.data);
    ASSERT_EQ(out.instances.size(), 1u);
    const item_os_inst_t& instance = out.instances[0];
    EXPECT_EQ(instance.rect.ul.x, x.rect[0]);
    EXPECT_EQ(instance.rect.ul.y, x.rect[1]);
    EXPECT_EQ(instance.rect.lr.x, x.rect[2]);
    EXPECT_EQ(instance.rect.lr.y, x.rect[3]);
    EXPECT_EQ(instance.label, x.label);
    EXPECT_EQ(instance.coarse_type, x.label);
    EXPECT_EQ(instance.sub_type, x.label);
    EXPECT_EQ(instance.confidence, x.confidence);
    ExpectMask(instance, x.width, x.height, 1);
  }
  EXPECT_TRUE(TakeLines().empty());
}

// The coefficients weigh prototype +1 and prototype -1; the cell is 255
// times the logistic of the sum, a byte of 128 or more inside the rect is
// 1. A logit of exactly 0 gives 127, a NaN one 0.
TEST_F(AlgYoloSegTest, MaskBytesAreZeroOrOneByTheLogisticOfTheProduct) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* label;
    float c0, c1;
    uint8_t inside;
  };
  // Expected values follow from the byte cut at 128. For 0.02 the logistic is about 0.505, and 255
  // times that is about 128.8, byte 128, so the mask is 1. For 4 and 4 the weights cancel to 0,
  // which gives 127.5, byte 127, and the mask is 0.
  const Case cases[] = {
      {"FirstPrototype", 8, 0, 1},    {"SecondPrototype", 0, 8, 0}, {"LogitZero", 4, 4, 0},
      {"JustAboveHalf", 0.02f, 0, 1}, {"NaN", nan, 0, 0},           {"Huge", 1e30f, 0, 1},
      {"HugeNegative", -1e30f, 0, 0},
  };
  // One algorithm decodes the cases in turn. The large positive case comes right after the NaN
  // one, so a NaN surviving in the work matrices between calls would turn its expected 1 into 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SegOutputs outputs(1, 3, 2, {1.0f, -1.0f}, 4, 4);
    outputs.Set(0, 1, {8, 6, 4, 6, {0.0f, 0.9f}, {c.c0, c.c1}});
    ASSERT_EQ(Run(outputs, {{48, 40}}), 0);
    const item_os_out_t& out = *results[0].os_result;
    ASSERT_EQ(out.instances.size(), 1u);
    // fx = 48 / 16, fy = 40 / 16: (6, 3) to (10, 9) scaled.
    EXPECT_EQ(out.instances[0].rect.ul.x, 18);
    // Corners are truncated, not rounded: 3 * 2.5 = 7.5 becomes 7, and 9 * 2.5 = 22.5 becomes 22
    // below.
    EXPECT_EQ(out.instances[0].rect.ul.y, 7);
    EXPECT_EQ(out.instances[0].rect.lr.x, 30);
    EXPECT_EQ(out.instances[0].rect.lr.y, 22);
    ExpectMask(out.instances[0], 48, 40, c.inside);
  }
}

// The product adds to what the logits held: a NaN instance must not spoil
// the next one.
TEST_F(AlgYoloSegTest, ANanInstanceLeavesTheNextMaskIntact) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SegOutputs outputs(1, 4, 2, {1.0f, -1.0f}, 4, 4);
  // The NaN anchor has the higher score and therefore comes out first, ahead of the good one. That
  // order matters, because the leak could only reach an instance decoded after it.
  outputs.Set(0, 0, {3, 3, 2, 2, {0.0f, 0.9f}, {nan, 0}});
  outputs.Set(0, 3, {12, 12, 2, 2, {0.0f, 0.8f}, {8, 0}});
  ASSERT_EQ(Run(outputs, {{16, 16}}), 0);
  const item_os_out_t& out = *results[0].os_result;
  ASSERT_EQ(out.instances.size(), 2u);
  EXPECT_EQ(out.instances[0].confidence, 0.9f);
  ExpectMask(out.instances[0], 16, 16, 0);
  EXPECT_EQ(out.instances[1].confidence, 0.8f);
  EXPECT_EQ(out.instances[1].rect.ul.x, 11);
  ExpectMask(out.instances[1], 16, 16, 1);
}

// A later call with more anchors, classes and prototypes of another size
// than the first: the work matrices follow.
TEST_F(AlgYoloSegTest, LaterCallsOfOtherSizesAreDecodedWhole) {
  SegOutputs small(1, 4, 2, {1.0f, -1.0f}, 4, 4);
  small.Set(0, 1, {8, 8, 4, 4, {0.0f, 0.9f}, {8, 0}});
  ASSERT_EQ(Run(small, {{16, 16}}), 0);
  ASSERT_EQ(results[0].os_result->instances.size(), 1u);

  // Everything grows at once: 40 anchors instead of 4, four classes, three prototypes and cells of
  // 6 by 12. The anchor sits at index 37, so a decoder still limited to the earlier anchor count
  // would miss it.
  SegOutputs large(1, 40, 4, {0.0f, 1.0f, -1.0f}, 6, 12);
  large.Set(0, 37, {20, 10, 8, 4, {0.0f, 0.1f, 0.2f, 0.85f}, {0, 0, -6}});
  ASSERT_EQ(Run(large, {{96, 48}}), 0);
  const item_os_out_t& out = *results[0].os_result;
  ASSERT_EQ(out.instances.size(), 1u);
  // fx = 96 / 24, fy = 48 / 48: (16, 8) to (24, 12).
  EXPECT_EQ(out.instances[0].rect.ul.x, 64);
  EXPECT_EQ(out.instances[0].rect.ul.y, 8);
  // The right edge is 24 * 4 = 96, one past the last column of a picture 96 wide; the rect is
  // expected unclamped here.
  EXPECT_EQ(out.instances[0].rect.lr.x, 96);
  EXPECT_EQ(out.instances[0].rect.lr.y, 12);
  EXPECT_EQ(out.instances[0].label, 3);
  ExpectMask(out.instances[0], 96, 48, 1);

  // And back to the first sizes.
  ASSERT_EQ(Run(small, {{16, 16}}), 0);
  ASSERT_EQ(results[0].os_result->instances.size(), 1u);
  // Going back to the small sizes shows that larger work matrices do not leave old anchors or
  // logits in a smaller decode.
  ExpectMask(results[0].os_result->instances[0], 16, 16, 1);
}

// Each case breaks one condition and leaves the rest acceptable, so the logged line identifies the
// check that fired. A missing prototype address returns -2, the other refusals -1.
TEST_F(AlgYoloSegTest, RefusedOutputsFailWithTheirLine) {
  SegOutputs good(2, 4, 2, {1.0f, -1.0f}, 4, 4);
  SegOutputs no_classes(2, 4, 0, {1.0f, -1.0f}, 4, 4);
  // Three rows leave room for an active range that does not begin at row 0.
  SegOutputs late(3, 4, 2, {1.0f, -1.0f}, 4, 4);
  late.detections.SetRange(1, 2);
  // Eight channels equal 4 + 2 classes + 2 prototypes, so this tensor fits the good prototypes and
  // differs just in having one row for a batch of two.
  FloatTensor one_row({1, 8, 4, 1});
  const int flat_sizes[3] = {2, 8, 4};
  std::vector<float> flat(64, 0.0f);
  qvop_matrix_t three_dims = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&three_dims, 3, flat_sizes, nullptr, QVOP_MATRIX_32F, flat.data(),
                                nullptr, QVOP_SYNC_FLAG_HOST_DATA),
            0);
  struct Case {
    const char* label;
    qvop_matrix_t detections, prototypes;
    int32_t type0, type1;
    int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {"FirstType", good.detections.get(), good.prototypes.get(), 1, 0, -1,
       "output blob type 1 is not NetResultForward!\n"},
      {"SecondType", good.detections.get(), good.prototypes.get(), 0, 2, -1,
       "output blob type 2 is not NetResultForward!\n"},
      {"NoSecondAddress", good.detections.get(), nullptr, 0, 0, -2,
       "QVOP_Matrix_Ptr2 result Failed!\n"},
      {"ThreeDims", three_dims, good.prototypes.get(), 0, 0, -1,
       "output has 3 dimensions, 4 needed!\n"},
      {"NoClasses", no_classes.detections.get(), no_classes.prototypes.get(), 0, 0, -1,
       "output sizes: channels 6, anchors 4, prototypes 2 of 4 x 4!\n"},
      {"RangeNotFromZero", late.detections.get(), late.prototypes.get(), 0, 0, -1,
       "output range start 1 != 0!\n"},
      {"OneRow", one_row.get(), good.prototypes.get(), 0, 0, -1, "batchsize 1 != output size 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RunMatrices(c.detections, c.prototypes, {{16, 16}, {16, 16}}, c.type0, c.type1),
              c.code);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.message}}));
    // Even a refused decode must leave an allocated, empty result in each entry, so that a caller
    // can read the instances without a null check.
    for (const item_alg_t& entry : results) {
      ASSERT_TRUE(entry.os_result);
      EXPECT_TRUE(entry.os_result->instances.empty());
    }
  }
  QVOP_Matrix_Destroy(three_dims);
  // The count of outputs must be exactly two, so one and three are tried as the nearest wrong
  // counts. The entries are given no item pointers here.
  for (size_t count : {size_t{1}, size_t{3}}) {
    model->output_names.assign(count, "det");
    results.assign(2, item_alg_t());
    EXPECT_EQ(alg->PostProcess(results), -1);
    EXPECT_EQ(TakeLines(),
              (std::vector<LogLine>{
                  {"Error", "output out_num " + std::to_string(count) + " is not 2!\n"}}));
  }
}

TEST(AlgYoloSegRegistryTest, IsCreatedByName) {
  // A null instance and one of another class both fail below, because dynamic_cast gives null for
  // either.
  auto made = CreateOperatorInstance<AlgBASE>("AlgYOLOSEG", nullptr);
  EXPECT_NE(dynamic_cast<AlgYOLOSEG*>(made.get()), nullptr);
}

}  // namespace alg_yolo_seg_test
