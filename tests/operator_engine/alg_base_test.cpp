/*
 * Drives AlgBASE through a batch: PreProcess keeps the items and hands them to the model, the
 * model runs, PostProcess fills the results, and Forward returns the first non-zero code. TestAlg
 * sets the step results by hand to test that chain, while PlainAlg keeps the default PreProcess to
 * test how inputs are chosen. TestModel returns a set run result and counts its runs;
 * FakeModelRunner also records what reaches its picture and raw data setters. Cases that share one
 * model must clear its records between rounds.
 */
#include "algorithms/alg_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_doubles.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"

namespace alg_base_test {

using ox_test::LogLine;

// An algorithm whose PreProcess and PostProcess results are set by the
// test, counting its PostProcess calls.
class TestAlg : public AlgBASE {
 public:
  int32_t pre_result = 0;
  int32_t post_result = 0;
  int post_calls = 0;

  int32_t PreProcess(std::vector<item_in_t>& batch) override {
    // The base step still runs, but its result is dropped, so Forward sees the code chosen by the
    // test.
    AlgBASE::PreProcess(batch);
    return pre_result;
  }
  const std::vector<item_in_t>& kept() const { return items; }
  int32_t PostProcess(std::vector<item_alg_t>& results) override {
    ++post_calls;
    // Creating the result objects here leaves a trace in the caller's vector, so a null od_result
    // afterwards means that this step didn't run.
    for (item_alg_t& entry : results) entry.od_result = std::make_shared<item_od_out_t>();
    return post_result;
  }
};

struct ForwardCase {
  const char* label;
  int32_t pre, run, post;
  int32_t result;
  int runs;
  int post_calls;
  const char* error;
};

using AlgBaseTest = ox_test::OxLogTest;

TEST_F(AlgBaseTest, ForwardRunsTheThreeStepsAndStopsAtTheFirstFailure) {
  // The columns show where the chain stops: a failing PreProcess leaves both counts at 0, a
  // failing run is counted once with no PostProcess call, and a failing PostProcess has a count of
  // 1 for both.
  const ForwardCase cases[] = {
      {"AllSucceed", 0, 0, 0, 0, 1, 1, nullptr},
      {"PreProcessFails", -3, 0, 0, -3, 0, 0, "alg preprocess failed!\n"},
      {"RunFails", 0, -5, 0, -5, 1, 0, "model run failed!\n"},
      {"PostProcessFails", 0, 0, -2, -2, 1, 1, "alg postprocess failed!\n"},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new model and algorithm for each case start the run and call counts from zero.
    auto model = std::make_shared<engine_test::TestModel>();
    model->SetRunResult(c.run);
    TestAlg alg;
    ASSERT_EQ(alg.SetModel(model), 0);
    alg.pre_result = c.pre;
    alg.post_result = c.post;
    std::vector<item_in_t> items(2);
    std::vector<item_alg_t> results(2);
    EXPECT_EQ(alg.Forward(items, results), c.result);
    EXPECT_EQ(model->runs(), c.runs);
    EXPECT_EQ(alg.post_calls, c.post_calls);
    if (c.post_calls == 0) {
      EXPECT_EQ(results[0].od_result, nullptr) << "no result objects without PostProcess";
    }
    std::vector<LogLine> expected;
    if (c.error != nullptr) expected.emplace_back("Error", c.error);
    // TakeLines has to empty the log as it reads, since each round expects just its own line and
    // not those of earlier rounds.
    EXPECT_EQ(TakeLines(), expected);
  }
}

TEST_F(AlgBaseTest, ForwardWithoutAModelFailsLikeAFailedRun) {
  TestAlg alg;
  std::vector<item_in_t> items(1);
  std::vector<item_alg_t> results(1);
  // The exact code is left open; it only has to be non-zero, with the same message as a failed
  // run.
  EXPECT_NE(alg.Forward(items, results), 0);
  EXPECT_EQ(alg.post_calls, 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "model run failed!\n"}}));
}

TEST_F(AlgBaseTest, DefaultsAcceptEverything) {
  TestAlg alg;
  rapidjson::Document params;
  params.Parse(R"({"thresh": 2})");
  EXPECT_EQ(alg.ReadParams(params), 0);
  EXPECT_EQ(alg.ReadParams(rapidjson::Value()), 0);
  int payload = 0;
  EXPECT_EQ(alg.Control(7, &payload), 0);
  EXPECT_EQ(alg.Control(3, nullptr), 0);
  std::vector<item_in_t> items(3);
  // The qualified name skips TestAlg's override. No model is set yet, so the default step has to
  // accept that and leave the three items in place.
  EXPECT_EQ(alg.AlgBASE::PreProcess(items), 0);
  EXPECT_EQ(items.size(), 3u);
  auto model = std::make_shared<engine_test::TestModel>();
  EXPECT_EQ(alg.SetModel(model), 0);
  // One reference is the local variable and the other the algorithm's, so the model lives on even
  // if the caller lets go of it.
  EXPECT_EQ(model.use_count(), 2);
}

// An algorithm keeping the default PreProcess.
class PlainAlg : public AlgBASE {
 public:
  const std::vector<item_in_t>& kept() const { return items; }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};

// A record whose picture is w x h with a distinct address, and region
// (l, t)-(r, b).
item_in_t PictureItem(int32_t w, int32_t h, int16_t l, int16_t t, int16_t r, int16_t b) {
  item_in_t item;
  item.image.image_info.width = w;
  item.image.image_info.height = h;
  // The address is just a number made from the width, such as 0x1000 + 640 = 0x1280, so that two
  // pictures can be told apart. It points at no picture and must not be read through.
  item.image.buffer_addr1.addr1 = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + w));
  item.rect = {{l, t}, {r, b}};
  item.note = "w" + std::to_string(w);
  return item;
}

struct PreProcessFixture : AlgBaseTest {
  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  PlainAlg alg;
  void SetUp() override {
    AlgBaseTest::SetUp();
    alg.SetModel(model);
    // The default step sends to the first name, so "data" is the expected target and "texts" is
    // there to catch a wrong pick.
    model->input_names = {"data", "texts"};
  }
};

TEST_F(PreProcessFixture, PicturesGoToTheFirstInputThroughThePreprocNodeInBatchOrder) {
  // The second region starts at -3, outside its picture, and has to reach the runner unchanged:
  // the default step doesn't clip.
  std::vector<item_in_t> batch = {PictureItem(640, 480, 1, 2, 300, 400),
                                  PictureItem(1920, 1080, -3, 0, 1919, 1079)};
  ASSERT_EQ(alg.PreProcess(batch), 0);
  ASSERT_EQ(model->image_calls.size(), 1u);
  EXPECT_TRUE(model->raw_calls.empty());
  const auto& call = model->image_calls[0];
  EXPECT_EQ(call.node_name, "preproc");
  EXPECT_EQ(call.blob_name, "data");
  ASSERT_EQ(call.regions.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // memcmp compares whole records, padding and picture address included, so the items must be
    // passed on as they are and in batch order.
    EXPECT_EQ(std::memcmp(&call.regions[i].image, &batch[i].image, sizeof(qvivs_pic_img_t)), 0);
    EXPECT_EQ(std::memcmp(&call.regions[i].rect, &batch[i].rect, sizeof(qvivs_image_rect_t)), 0);
  }
  // The kept copy is the algorithm's own.
  batch[0].note = "changed";
  ASSERT_EQ(alg.kept().size(), 2u);
  EXPECT_EQ(alg.kept()[0].note, "w640");
  EXPECT_EQ(alg.kept()[1].image.image_info.width, 1920);
}

TEST_F(PreProcessFixture, TheFirstItemDecidesBetweenRawDataAndPictures) {
  struct Case {
    const char* label;
    std::vector<std::vector<float>> raw;  // per item
    bool as_raw;
  };
  // In the first case the items without raw data still get an empty row, so row numbers keep
  // matching item numbers. In the second the first item has none, so both items go as pictures and
  // the later 3.0 is not sent.
  const Case cases[] = {
      {"FirstHasRawData", {{1.5f, 2.0f}, {}, {-4.0f}}, true},
      {"OnlyALaterItemHasRawData", {{}, {3.0f}}, false},
      {"OneItemWithRawData", {{7.0f}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture's model is shared by all the cases, so the calls recorded in the round before
    // have to go first.
    model->image_calls.clear();
    model->raw_calls.clear();
    std::vector<item_in_t> batch;
    for (const auto& raw : c.raw) {
      // Each item has a picture even when it has raw data, which shows that raw data in the first
      // item wins over its picture.
      batch.push_back(PictureItem(64, 32, 0, 0, 63, 31));
      batch.back().raw_data = raw;
    }
    ASSERT_EQ(alg.PreProcess(batch), 0);
    if (c.as_raw) {
      EXPECT_TRUE(model->image_calls.empty());
      ASSERT_EQ(model->raw_calls.size(), 1u);
      EXPECT_EQ(model->raw_calls[0].blob_name, "data");
      EXPECT_EQ(model->raw_calls[0].rows, c.raw);
    } else {
      EXPECT_TRUE(model->raw_calls.empty());
      ASSERT_EQ(model->image_calls.size(), 1u);
      EXPECT_EQ(model->image_calls[0].regions.size(), c.raw.size());
    }
  }
}

TEST_F(PreProcessFixture, WithoutInputNamesNothingIsSentAndForwardGoesOn) {
  model->input_names.clear();
  std::vector<item_in_t> batch = {PictureItem(8, 8, 0, 0, 7, 7)};
  // With both a picture and raw data present, neither setter lacks something to send; the missing
  // input name alone stops them.
  batch[0].raw_data = {1.0f};
  std::vector<item_alg_t> results(1);
  EXPECT_EQ(alg.Forward(batch, results), 0);
  EXPECT_TRUE(model->image_calls.empty());
  EXPECT_TRUE(model->raw_calls.empty());
  EXPECT_EQ(model->runs, 1);
  EXPECT_EQ(alg.kept().size(), 1u);
  EXPECT_TRUE(TakeLines().empty());
}

// An empty batch has no first item to decide by; it replaces the kept one.
TEST_F(PreProcessFixture, AnEmptyBatchSendsNothing) {
  std::vector<item_in_t> batch = {PictureItem(8, 8, 0, 0, 7, 7)};
  ASSERT_EQ(alg.PreProcess(batch), 0);
  // Dropping the first batch's call makes sure that the empty list below speaks for the empty
  // batch.
  model->image_calls.clear();
  batch.clear();
  EXPECT_EQ(alg.PreProcess(batch), 0);
  EXPECT_TRUE(model->image_calls.empty());
  EXPECT_TRUE(model->raw_calls.empty());
  EXPECT_TRUE(alg.kept().empty());
}

// A refused input must not let the model run on the inputs of the batch
// before.
TEST_F(PreProcessFixture, ARefusedInputFailsForwardWithTheRunnersCodeBeforeTheRun) {
  struct Case {
    const char* label;
    bool raw;
    int32_t image_result, raw_result, expected;
  };
  // The last case makes the raw data setter fail while the batch holds a picture. That setter
  // isn't used then, so its code must not reach Forward and the model runs once.
  const Case cases[] = {
      {"PicturesRefused", false, -7, 0, -7},
      {"RawDataRefused", true, 0, -9, -9},
      {"OtherSetterRefusedOnly", false, 0, -9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->runs = 0;
    model->set_image_result = c.image_result;
    model->set_raw_result = c.raw_result;
    std::vector<item_in_t> batch = {PictureItem(8, 8, 0, 0, 7, 7)};
    if (c.raw) batch[0].raw_data = {1.0f};
    std::vector<item_alg_t> results(1);
    EXPECT_EQ(alg.Forward(batch, results), c.expected);
    // A refused input leaves the run count at 0, so the caller gets the setter's own code and no
    // results computed from old inputs.
    EXPECT_EQ(model->runs, c.expected == 0 ? 1 : 0);
    std::vector<LogLine> expected;
    if (c.expected != 0) expected.emplace_back("Error", "alg preprocess failed!\n");
    EXPECT_EQ(TakeLines(), expected);
  }
}

}  // namespace alg_base_test
