#include "algorithms/alg_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_test_doubles.h"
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
    AlgBASE::PreProcess(batch);
    return pre_result;
  }
  int32_t PostProcess(std::vector<item_alg_t>& results) override {
    ++post_calls;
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
  const ForwardCase cases[] = {
      {"AllSucceed", 0, 0, 0, 0, 1, 1, nullptr},
      {"PreProcessFails", -3, 0, 0, -3, 0, 0, "alg preprocess failed!\n"},
      {"RunFails", 0, -5, 0, -5, 1, 0, "model run failed!\n"},
      {"PostProcessFails", 0, 0, -2, -2, 1, 1, "alg postprocess failed!\n"},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.label);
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
    EXPECT_EQ(TakeLines(), expected);
  }
}

TEST_F(AlgBaseTest, ForwardWithoutAModelFailsLikeAFailedRun) {
  TestAlg alg;
  std::vector<item_in_t> items(1);
  std::vector<item_alg_t> results(1);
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
  EXPECT_EQ(alg.AlgBASE::PreProcess(items), 0);
  EXPECT_EQ(items.size(), 3u);
  auto model = std::make_shared<engine_test::TestModel>();
  EXPECT_EQ(alg.SetModel(model), 0);
  EXPECT_EQ(model.use_count(), 2);
}

}  // namespace alg_base_test
