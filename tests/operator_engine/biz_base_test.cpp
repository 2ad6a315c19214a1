/*
 * Pins down what a step inherits from BizBASE: hooks that return 0 and leave their arguments
 * alone, a model reference that SetModel replaces, and a destruction order in which the model goes
 * before the shared resource.
 */
#include "business_steps/biz_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine_test_doubles.h"

namespace biz_base_test {

// Compiles only while BizBASE has no pure virtual method.
class PlainStep : public BizBASE {};

// A model that checks, when it dies, that its holder still holds the
// shared resource: a step releases its model before its ModuleBase part.
class WatchingModel : public engine_test::TestModel {
 public:
  // Holds the resource weakly, since a strong reference would keep it alive and make the check
  // pass in any order. The flag must outlive the model.
  explicit WatchingModel(std::weak_ptr<SharedResource> resource, bool* resource_alive)
      : resource_(std::move(resource)), resource_alive_(resource_alive) {}
  ~WatchingModel() override { *resource_alive_ = !resource_.expired(); }

 private:
  std::weak_ptr<SharedResource> resource_;
  bool* resource_alive_;
};

TEST(BizBaseTest, AStepThatOverridesNothingPassesEverythingThrough) {
  PlainStep step;
  rapidjson::Document params;
  params.SetObject();
  EXPECT_EQ(step.ReadParams(params), 0);
  std::vector<item_in_t> items(2);
  items[1].rect_id = 5;
  EXPECT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].rect_id, 5);
  std::vector<item_alg_t> results(3);
  EXPECT_EQ(step.PostProcess(results), 0);
  EXPECT_EQ(results.size(), 3u);
  int record = 0;
  std::vector<void*> outputs = {&record};
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(outputs, std::vector<void*>{&record});
}

TEST(BizBaseTest, SetModelKeepsAnyPointerTheEmptyOneIncluded) {
  PlainStep step;
  auto model = std::make_shared<engine_test::TestModel>();
  EXPECT_EQ(step.SetModel(model), 0);
  // One reference is the test's, the other the step's.
  EXPECT_EQ(model.use_count(), 2);
  EXPECT_EQ(step.SetModel(nullptr), 0);
  EXPECT_EQ(model.use_count(), 1) << "the previous model is released";
}

TEST(BizBaseTest, TheModelGoesBeforeTheSharedResource) {
  bool resource_alive = false;
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    auto step = std::make_unique<PlainStep>();
    step->SetSharedResource(resource);
    step->SetModel(std::make_shared<WatchingModel>(resource, &resource_alive));
    // Leaves the step as the only owner; otherwise the resource would outlive the model whatever
    // the order.
    resource.reset();
  }
  EXPECT_TRUE(resource_alive);
}

}  // namespace biz_base_test
