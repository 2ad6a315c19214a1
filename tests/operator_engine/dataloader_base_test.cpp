/*
 * Checks how the base loader gathers the records of several inputs into one list and cuts that
 * list into batches. The fixture gives the loader a test model, which supplies the batch size, and
 * a control panel whose address has to turn up in the records. Tests call CollectItems first,
 * because GetItems, GetBatchCount and GetBatch report on what a collection left behind. Steps set
 * with SetBizList work on the records of one input at a time, and a failing one ends the
 * collection with its code.
 */
#include "dataloaders/dataloader_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "engine_test_doubles.h"
#include "ox_test_fixture.h"

namespace dataloader_base_test {

using engine_test::Input;
using engine_test::TestLoader;
using engine_test::TestModel;
using engine_test::TestStep;

class DataloaderBaseTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    ox_test::OxLogTest::SetUp();
    model_ = std::make_shared<TestModel>();
    // The loader reads the size from this model later on, so a test can change it after SetModel
    // and see the effect in its next call.
    model_->SetBatchSize(4);
    loader_.SetModel(model_);
    loader_.SetControlPanel(&panel_);
  }
  // Reduces the collected records to the index of the input each came from, so that one vector
  // comparison checks count, order and origin together.
  std::vector<int32_t> InputIndices() {
    std::vector<int32_t> indices;
    for (const item_in_t& item : loader_.GetItems()) indices.push_back(item.input_index);
    return indices;
  }
  std::shared_ptr<TestModel> model_;
  ControlActionManager panel_;
  TestLoader loader_;
};

// One row of the table below: records_per_input has an entry for each input, and the last two
// fields are what the loader must report for it.
struct CollectCase {
  const char* label;
  std::vector<int> records_per_input;
  int32_t batch_size;
  std::vector<int32_t> input_indices;
  int32_t batch_count;
};

// TwoAndThree makes five records, which need two batches of up to 4. In BatchOfOne the middle
// input makes nothing, yet the third keeps index 2: the index counts inputs, not inputs that had
// records.
TEST_F(DataloaderBaseTest, RecordsOfEveryInputInOrderWithTheirInputAndPanel) {
  const CollectCase cases[] = {
      {"NoInputs", {}, 4, {}, 0},
      {"LoadersMakeNothing", {0, 0}, 4, {}, 0},
      {"TwoAndThree", {2, 3}, 4, {0, 0, 1, 1, 1}, 2},
      {"ExactBatches", {4, 4}, 4, {0, 0, 0, 0, 1, 1, 1, 1}, 2},
      {"BatchOfOne", {1, 0, 2}, 1, {0, 2, 2}, 3},
  };
  for (const CollectCase& c : cases) {
    SCOPED_TRACE(c.label);
    model_->SetBatchSize(c.batch_size);
    std::vector<qvpipe::OperatorDataMap> inputs;
    for (int count : c.records_per_input) inputs.push_back(Input(count));
    ASSERT_EQ(loader_.CollectItems(inputs), 0);
    EXPECT_EQ(InputIndices(), c.input_indices);
    EXPECT_EQ(loader_.GetBatchCount(), c.batch_count);
    for (const item_in_t& item : loader_.GetItems()) EXPECT_EQ(item.control_panel, &panel_);
  }
}

TEST_F(DataloaderBaseTest, BatchesAreCopiesCutAtTheBatchSizeReadAtEachCall) {
  std::vector<qvpipe::OperatorDataMap> inputs = {Input(9)};
  ASSERT_EQ(loader_.CollectItems(inputs), 0);
  EXPECT_EQ(loader_.GetBatchCount(), 3);
  // Nine records at size 4 are cut into 4, 4 and 1, so batch 2 starts at record 2 * 4 = 8 and
  // holds only that one.
  std::vector<item_in_t> last = loader_.GetBatch(2);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].rect_id, 8);
  std::vector<item_in_t> first = loader_.GetBatch(0);
  ASSERT_EQ(first.size(), 4u);
  first[0].note = "changed";
  first[0].raw_data.push_back(1.0f);
  EXPECT_EQ(loader_.GetBatch(0)[0].note, "record 0") << "a batch is a copy";
  EXPECT_TRUE(loader_.GetBatch(0)[0].raw_data.empty());
  EXPECT_TRUE(loader_.GetBatch(3).empty());

  // No new collection is needed: at size 5, batch 1 starts at record 5 and takes the remaining
  // four, 5 to 8.
  model_->SetBatchSize(5);
  std::vector<item_in_t> second = loader_.GetBatch(1);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0].rect_id, 5);
}

TEST_F(DataloaderBaseTest, AFailingStepStopsTheCallWithItsCode) {
  auto first = std::make_shared<TestStep>();
  int calls = 0;
  // The step compares this with a call counter that is already at least 1, so 0 lets the whole
  // first collection pass.
  int fail_at = 0;
  auto second = std::make_shared<TestStep>(
      [&calls, &fail_at](std::vector<item_in_t>&) { return ++calls == fail_at ? -7 : 0; });
  loader_.SetBizList({first, second});
  std::vector<qvpipe::OperatorDataMap> inputs = {Input(2), Input(3)};
  ASSERT_EQ(loader_.CollectItems(inputs), 0);
  const int32_t batches = loader_.GetBatchCount();
  TakeLines();
  calls = 0;
  fail_at = 2;  // the second input of the next call
  std::vector<qvpipe::OperatorDataMap> again = {Input(1), Input(3), Input(2)};
  EXPECT_EQ(loader_.CollectItems(again), -7);
  // The number in the message is the step's position counted from 0, so 1 means the second step of
  // the list.
  EXPECT_EQ(TakeLines(),
            (std::vector<ox_test::LogLine>{{"Error", "1th biz PreProcess failed!\n"}}));
  EXPECT_EQ(InputIndices(), (std::vector<int32_t>{0})) << "the first input's records stay";
  // The first collection had five records and so two batches. The failed call leaves that count
  // alone although only one record is now in the list.
  EXPECT_EQ(loader_.GetBatchCount(), batches);
}

TEST_F(DataloaderBaseTest, StepsSeeEachInputInListOrderAndMayEmptyIt) {
  std::vector<std::string> order;
  auto empties_second = std::make_shared<TestStep>([&order](std::vector<item_in_t>& records) {
    order.push_back("a" + std::to_string(records.size()));
    if (records.size() == 3) records.clear();
    return 0;
  });
  auto counts = std::make_shared<TestStep>([&order](std::vector<item_in_t>& records) {
    order.push_back("b" + std::to_string(records.size()));
    return 0;
  });
  loader_.SetBizList({empties_second, counts});
  std::vector<qvpipe::OperatorDataMap> inputs = {Input(2), Input(3), Input(1)};
  ASSERT_EQ(loader_.CollectItems(inputs), 0);
  // The emptied second input still goes through the later step, which sees it with size 0 (b0).
  EXPECT_EQ(order, (std::vector<std::string>{"a2", "b2", "a3", "b0", "a1", "b1"}));
  EXPECT_EQ(InputIndices(), (std::vector<int32_t>{0, 0, 2}));
  EXPECT_EQ(loader_.GetBatchCount(), 1);
}

TEST_F(DataloaderBaseTest, ABatchSizeBelowOneIsRefusedWithoutDividing) {
  std::vector<qvpipe::OperatorDataMap> inputs = {Input(3)};
  ASSERT_EQ(loader_.CollectItems(inputs), 0);
  for (int32_t size : {0, -2}) {
    SCOPED_TRACE(size);
    model_->SetBatchSize(size);
    TakeLines();
    EXPECT_EQ(loader_.CollectItems(inputs), -2);
    EXPECT_EQ(TakeLines(), (std::vector<ox_test::LogLine>{
                               {"Error", "invalid batch size " + std::to_string(size) + "!\n"}}));
    // The refused call also resets the count that the successful collection above had set.
    EXPECT_EQ(loader_.GetBatchCount(), 0);
    EXPECT_TRUE(loader_.GetBatch(0).empty());
  }
  TestLoader without_model;
  EXPECT_EQ(without_model.CollectItems(inputs), -2);
}

TEST(StreamNameOfKeyTest, TheNameIsThePartAfterTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"integration_io_distribute.frame_rect", "frame_rect"},
      {"x.y.frame_rect", "frame_rect"},
      {"frame_rect", "frame_rect"},
      {"node.", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StreamNameOfKey(c.first), c.second) << c.first;
}

}  // namespace dataloader_base_test
