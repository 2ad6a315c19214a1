/*
 * Checks how the prompt encoder turns each item's object box into a row of the prompt_bboxes
 * input, and how it copies the model's output rows into the results. A scripted runner stands in
 * for the model: it records the picture and raw-data calls and exposes its input buffer, so the
 * tests compare exact floats and log lines. The scale, set by pictures and kept between calls,
 * links one PreProcess to the next. PostProcess is tested on its own, with outputs registered by
 * hand.
 */
#include "algorithms/alg_mtrex_prompt_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "prompt_alg_fixture.h"
#include "prompt_model_runner.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_mtrex_prompt_encoder_test {

using ox_test::LogLine;
using prompt_test::PromptModelRunner;
using text_test::FloatTensor;

// The item region (10, 10)-(20, 20) is fixed and differs from the prompt box, so a test would
// notice if the encoder used the wrong one of the two.
item_in_t BoxItem(int32_t width, int32_t height, int16_t left, int16_t top, int16_t right,
                  int16_t bottom) {
  item_in_t item;
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  item.rect = {{10, 10}, {20, 20}};
  item.object.rect = {{left, top}, {right, bottom}};
  return item;
}

class AlgMtrexPromptEncoderTest : public prompt_test::PromptAlgTest<AlgMTREXPROMPTENCODER> {
 protected:
  void SetUp() override {
    PromptAlgTest::SetUp();
    model_->input_names = {"img", "prompt_bboxes"};
    // Two rows more than the 128 the encoder fills, so a write past its limit lands in rows that
    // can be checked. Rows nobody wrote read -7. The vector belongs to model_; boxes_ only points
    // at it.
    boxes_ = &model_->AddInput("prompt_bboxes", {1, 130, 4});
  }
  std::vector<float> Row(size_t r) const {
    return std::vector<float>(boxes_->begin() + static_cast<long>(4 * r),
                              boxes_->begin() + static_cast<long>(4 * r + 4));
  }
  // Registers an output whose values tell their row and channel: base 100, row 1, channel 2 gives
  // 112. Only element (0, 0) of each channel is set, so the last two sizes should be 1. The
  // tensors are held by pointer, which keeps the returned reference valid when more are added.
  FloatTensor& AddOutput(const std::string& name, const std::vector<int>& sizes, float base) {
    tensors_.push_back(std::make_unique<FloatTensor>(sizes));
    FloatTensor& tensor = *tensors_.back();
    for (int r = 0; r < sizes[0]; ++r)
      for (int c = 0; c < sizes[1]; ++c) tensor.At(r, c, 0, 0) = base + 10 * r + c;
    model_->output_names.push_back(name);
    model_->outputs[name] = ModelOutput{tensor.get(), 0};
    return tensor;
  }

  std::vector<float>* boxes_ = nullptr;
};

TEST_F(AlgMtrexPromptEncoderTest, IsMadeByName) {
  std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>("AlgMTREXPROMPTENCODER", nullptr);
  EXPECT_NE(dynamic_cast<AlgMTREXPROMPTENCODER*>(made.get()), nullptr);
}

TEST_F(AlgMtrexPromptEncoderTest, BoxesGoInDividedByThePicturesScaleWithTheWholePicture) {
  EXPECT_EQ(Read(R"({"inference_h":1024,"inference_w":1024})"), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "param inference_w : 1024\n"},
                                               {"Info", "param inference_h : 1024\n"}}));
  // The factor is the larger of 2048 / 1024 = 2 and 1024 / 1024 = 1, and it divides both axes:
  // 100, 50, 300, 250 become 50, 25, 150, 125.
  ASSERT_EQ(Pre({BoxItem(2048, 1024, 100, 50, 300, 250)}), 0);
  EXPECT_EQ(alg_.Scale(), 2.0f);
  EXPECT_EQ(Row(0), (std::vector<float>{50, 25, 150, 125}));
  EXPECT_EQ(Row(1), std::vector<float>(4, -7.0f));
  // The region sent is the whole picture, not the item's.
  ASSERT_EQ(model_->image_calls.size(), 1u);
  EXPECT_EQ(model_->image_calls[0].node_name, "preproc");
  EXPECT_EQ(model_->image_calls[0].blob_name, "img");
  const qvivs_image_rect_t& rect = model_->image_calls[0].regions.at(0).rect;
  EXPECT_EQ(rect.ul.x, 0);
  EXPECT_EQ(rect.ul.y, 0);
  EXPECT_EQ(rect.lr.x, 2047);
  EXPECT_EQ(rect.lr.y, 1023);
}

TEST_F(AlgMtrexPromptEncoderTest, WithoutSizesTheInputIs1280AndRawDataKeepsTheScale) {
  // Before any picture the factor is 1.
  item_in_t raw = BoxItem(0, 0, 8, 6, 4, 2);
  // An item with raw data goes through the runner's raw call and leaves the scale as it was.
  raw.raw_data = {1, 2};
  ASSERT_EQ(Pre({raw}), 0);
  EXPECT_EQ(Row(0), (std::vector<float>{8, 6, 4, 2}));
  ASSERT_EQ(model_->raw_calls.size(), 1u);
  // Against the default 1280 the width gives 2 and the height 0.5, so the scale becomes 2. The
  // next raw item is divided by it too: 8, 6, 4, 2 become 4, 3, 2, 1.
  ASSERT_EQ(Pre({BoxItem(2560, 640, 8, 6, 4, 2)}), 0);
  EXPECT_EQ(alg_.Scale(), 2.0f);
  ASSERT_EQ(Pre({raw}), 0);
  EXPECT_EQ(Row(0), (std::vector<float>{4, 3, 2, 1}));
  EXPECT_EQ(model_->raw_calls.size(), 2u);
}

TEST_F(AlgMtrexPromptEncoderTest, AtMost128RowsAndLaterRowsKeepTheirValues) {
  std::vector<item_in_t> items;
  // A 1280 x 1280 picture has factor 1, so the left edge i shows which item landed in which row.
  for (int i = 0; i < 130; ++i)
    items.push_back(BoxItem(1280, 1280, static_cast<int16_t>(i), 0, 0, 0));
  ASSERT_EQ(Pre(items), 0);
  EXPECT_EQ(alg_.BoxCount(), 128);
  EXPECT_EQ(Row(127), (std::vector<float>{127, 0, 0, 0}));
  EXPECT_EQ(Row(128), std::vector<float>(4, -7.0f));
  EXPECT_EQ(Row(129), std::vector<float>(4, -7.0f));
  // A shorter batch rewrites only its own rows: row 1 still holds item 1 of the first call, and
  // BoxCount tells how many rows are current.
  ASSERT_EQ(Pre({BoxItem(1280, 1280, 500, 1, 2, 3)}), 0);
  EXPECT_EQ(alg_.BoxCount(), 1);
  EXPECT_EQ(Row(0), (std::vector<float>{500, 1, 2, 3}));
  EXPECT_EQ(Row(1), (std::vector<float>{1, 0, 0, 0}));
}

TEST_F(AlgMtrexPromptEncoderTest, RowsEndWithTheInputAndAMissingInputFails) {
  // Two rows of four inside a buffer of four rows.
  std::vector<float>& values = model_->AddSteppedInput("prompt_bboxes", {1, 2, 4}, {32, 16, 4}, 64);
  ASSERT_EQ(Pre({BoxItem(1280, 1280, 1, 1, 1, 1), BoxItem(1280, 1280, 2, 2, 2, 2),
                 BoxItem(1280, 1280, 3, 3, 3, 3)}),
            0);
  EXPECT_EQ(alg_.BoxCount(), 2);
  EXPECT_EQ(std::vector<float>(values.begin() + 8, values.end()), std::vector<float>(8, -7.0f));
  auto bare = std::make_shared<PromptModelRunner>();
  bare->input_names = {"img"};
  // This runner has the picture input but no prompt_bboxes, which PreProcess reports with -1.
  alg_.SetModel(bare);
  EXPECT_EQ(Pre({BoxItem(1280, 1280, 1, 1, 1, 1)}), -1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[PreProcess]input prompt_bboxes not found!\n"}));
}

TEST_F(AlgMtrexPromptEncoderTest, ARefusedPictureEndsPreProcess) {
  model_->set_image_result = -4;
  // The runner's own code is passed on unchanged.
  EXPECT_EQ(Pre({BoxItem(1280, 1280, 1, 1, 1, 1)}), -4);
}

TEST_F(AlgMtrexPromptEncoderTest, PostProcessCopiesEveryOutputsRowsToTheirEntries) {
  AddOutput("a", {2, 3, 1, 1}, 100);
  AddOutput("b", {2, 2, 1, 1}, 200);
  std::vector<item_alg_t> results(2);
  ASSERT_EQ(alg_.PostProcess(results), 0);
  // A second output is logged as an error, yet the call succeeds and both outputs are copied, in
  // the order of output_names.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[PostProcess]output num 2 != 1!\n"}));
  for (size_t e = 0; e < 2; ++e) {
    ASSERT_NE(results[e].oc_result, nullptr);
    const std::vector<item_feat_t>& feats = results[e].oc_result->feats;
    ASSERT_EQ(feats.size(), 2u);
    EXPECT_EQ(feats[0].c, 3);
    EXPECT_EQ(feats[1].c, 2);
    // Entry e receives row e of each output: entry 1 reads 112 from "a" and 211 from "b".
    EXPECT_EQ(feats[0].data.get()[2], 100.0f + 10 * e + 2);
    EXPECT_EQ(feats[1].data.get()[1], 200.0f + 10 * e + 1);
  }
}

TEST_F(AlgMtrexPromptEncoderTest, PostProcessFailuresKeepTheEmptyResults) {
  std::vector<item_alg_t> results(2);
  // Having no output is only logged; the call still returns 0.
  ASSERT_EQ(alg_.PostProcess(results), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[PostProcess]output num 0 != 1!\n"}));
  FloatTensor& short_range = AddOutput("a", {2, 3, 1, 1}, 100);
  // One active row cannot serve two results, so the call fails, but each entry checked already
  // owns a result with no features.
  short_range.SetRange(0, 1);
  EXPECT_EQ(alg_.PostProcess(results), -1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[PostProcess]batchsize 1 != output size 2\n"}));
  ASSERT_NE(results[0].oc_result, nullptr);
  EXPECT_TRUE(results[0].oc_result->feats.empty());
  // The range is still too short here, yet only the type is reported: the type check comes first.
  model_->outputs["a"].type = 3;
  EXPECT_EQ(alg_.PostProcess(results), -1);
  EXPECT_EQ(
      Errors(),
      (std::vector<std::string>{"[PostProcess]output blob type 3 is not NetResultForward!\n"}));
}

}  // namespace alg_mtrex_prompt_encoder_test
