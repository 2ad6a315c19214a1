/*
 * Checks how AlgOC turns top-N rows into class entries per batch item, with hand-built rows in
 * place of a network's output. Decode hands the rows to a fake runner, builds a batch with its
 * result records, runs PreProcess and then PostProcess, and returns the code of the latter. The
 * tests then compare the records with the batch, and the log lines with the expected ones. Runner,
 * algorithm, batch and results are fixture members, so a test can change the runner's outputs
 * between two calls.
 */
#include "algorithms/alg_oc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace alg_oc_test {

using engine_test::DetectionRow;
using engine_test::RowMatrix;
using ox_test::LogLine;

// Row width in 32-bit words. Only the first four are given a meaning here.
constexpr size_t kTopNWords = 16;

// A top-N row: batch index, group, class, score; the rest filled with a
// value no reader should take.
DetectionRow TopNRow(int32_t batch, int32_t group, int32_t cls, float score) {
  // The filler is a large positive number as an int, so a reader that takes the wrong word gets a
  // value no expectation matches.
  DetectionRow row(kTopNWords, 0x7f7f7f7fu);
  row[0] = static_cast<uint32_t>(batch);
  row[1] = static_cast<uint32_t>(group);
  row[2] = static_cast<uint32_t>(cls);
  // Copies the bits of the float. A cast to uint32_t would turn 0.75 into 0.
  std::memcpy(&row[3], &score, 4);
  return row;
}

item_in_t RegionItem(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  item_in_t item;
  item.image.image_info.width = 640;
  item.image.image_info.height = 480;
  item.rect.ul.x = left;
  item.rect.ul.y = top;
  item.rect.lr.x = right;
  item.rect.lr.y = bottom;
  return item;
}

bool SameRect(const qvivs_image_rect_t& a, const qvivs_image_rect_t& b) {
  return a.ul.x == b.ul.x && a.ul.y == b.ul.y && a.lr.x == b.lr.x && a.lr.y == b.lr.y;
}

class AlgOcTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    // The runner is shared, not handed over: the tests go on changing its names and outputs after
    // this call.
    alg.SetModel(model);
    model->output_names = {"top"};
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  // count is the number of batch items, not of rows, so a test can have rows that name no item and
  // items without rows. Type 2 is the one the algorithm accepts as a top-N result.
  int32_t Decode(qvop_matrix_t rows, size_t count, int32_t type = 2) {
    model->outputs["top"] = ModelOutput{rows, type};
    batch.clear();
    for (size_t i = 0; i < count; ++i) {
      // Each item gets its own corners, for example (7, 9, 92, 62) for item 2, so a rectangle
      // taken from the wrong item shows.
      batch.push_back(RegionItem(static_cast<int16_t>(5 + i), static_cast<int16_t>(7 + i),
                                 static_cast<int16_t>(90 + i), static_cast<int16_t>(60 + i)));
    }
    // Fresh records, so nothing an earlier call decoded can satisfy a later check.
    results.assign(count, item_alg_t());
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(alg.PreProcess(batch), 0);
    return alg.PostProcess(results);
  }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  AlgOC alg;
  std::vector<item_in_t> batch;
  std::vector<item_alg_t> results;
};

TEST_F(AlgOcTest, RowsOfTheActiveRangeBecomeClassEntriesOfTheirItem) {
  // One row before and one after the active range: both name item 1 and
  // must not be read.
  RowMatrix rows({TopNRow(0, 1, 7, 0.75f), TopNRow(0, 2, 3, 0.25f)}, kTopNWords, 1, 1,
                 TopNRow(1, 9, 9, 0.5f));
  // Both active rows name item 0. Item 1 must still get an object, but with no classes and a zero
  // rectangle.
  ASSERT_EQ(Decode(rows.get(), 2), 0);
  ASSERT_TRUE(results[0].oc_result && results[1].oc_result);
  const item_oc_out_t& first = *results[0].oc_result;
  ASSERT_EQ(first.cls.size(), 2u);
  EXPECT_EQ(first.cls[0].bold_type, 1);
  EXPECT_EQ(first.cls[0].sub_type, 7);
  EXPECT_EQ(first.cls[0].confidence, 0.75f);
  EXPECT_EQ(first.cls[1].bold_type, 2);
  EXPECT_EQ(first.cls[1].sub_type, 3);
  EXPECT_EQ(first.cls[1].confidence, 0.25f);
  EXPECT_TRUE(SameRect(first.rect, batch[0].rect));
  EXPECT_TRUE(first.feats.empty());
  const item_oc_out_t& second = *results[1].oc_result;
  EXPECT_TRUE(second.cls.empty());
  EXPECT_TRUE(SameRect(second.rect, qvivs_image_rect_t{}));
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(AlgOcTest, RowsOfSeveralItemsInterleaved) {
  // Entries keep the order of the rows within an item: item 2 gets class 4 and then 6, although a
  // row of item 0 lies between them.
  RowMatrix rows({TopNRow(2, 0, 4, 0.5f), TopNRow(0, 0, 1, 0.9f), TopNRow(2, 1, 6, 0.125f)},
                 kTopNWords);
  ASSERT_EQ(Decode(rows.get(), 3), 0);
  EXPECT_EQ(results[0].oc_result->cls.size(), 1u);
  EXPECT_TRUE(results[1].oc_result->cls.empty());
  ASSERT_EQ(results[2].oc_result->cls.size(), 2u);
  EXPECT_EQ(results[2].oc_result->cls[0].sub_type, 4);
  EXPECT_EQ(results[2].oc_result->cls[1].sub_type, 6);
  EXPECT_TRUE(SameRect(results[2].oc_result->rect, batch[2].rect));
}

// A batch index outside the batch must not index it: the row is skipped
// with a Warning and the others still count.
TEST_F(AlgOcTest, RowsNamingNoEntryAreSkippedWithAWarning) {
  // With two items the valid indexes are 0 and 1, so -1 and 2 are the nearest ones outside on
  // either side.
  RowMatrix rows({TopNRow(-1, 0, 11, 0.5f), TopNRow(1, 0, 2, 0.5f), TopNRow(2, 0, 12, 0.5f)},
                 kTopNWords);
  ASSERT_EQ(Decode(rows.get(), 2), 0);
  EXPECT_TRUE(results[0].oc_result->cls.empty());
  ASSERT_EQ(results[1].oc_result->cls.size(), 1u);
  EXPECT_EQ(results[1].oc_result->cls[0].sub_type, 2);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Warning", "invalid param: batchIdx = -1, label = 11\n"},
                             {"Warning", "invalid param: batchIdx = 2, label = 12\n"}}));
}

TEST_F(AlgOcTest, WrongOrUnreadableOutputsFailWithTheirLineAndEmptyObjects) {
  RowMatrix rows({TopNRow(0, 0, 1, 0.5f)}, kTopNWords);
  // A top-N matrix whose data lives only on the device side: no host address.
  uint32_t device[kTopNWords] = {};
  qvop_matrix_t device_only = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&device_only, 1, static_cast<int>(kTopNWords), 0, QVOP_MATRIX_32S,
                               nullptr, device, QVOP_SYNC_FLAG_HW_DATA),
            0);
  struct Case {
    const char* label;
    std::vector<std::string> names;
    qvop_matrix_t matrix;
    int32_t type;
    int32_t code;
    std::string message;
  };
  // The cases follow the order of the checks: a wrong number of outputs or a wrong type gives -1,
  // and a matrix that cannot be read gives -2. A null matrix appears twice: with type 65535 it
  // stops at the type check, with type 2 it gets as far as the active range.
  const Case cases[] = {
      {"NoOutput", {}, rows.get(), 2, -1, "output num 0 != 1!\n"},
      {"TwoOutputs", {"top", "more"}, rows.get(), 2, -1, "output num 2 != 1!\n"},
      {"ForwardType", {"top"}, rows.get(), 0, -1, "output blob type 0 is not NetResultTopN!\n"},
      {"YoloType", {"top"}, rows.get(), 1, -1, "output blob type 1 is not NetResultTopN!\n"},
      {"FailedGet", {"top"}, nullptr, 65535, -1, "output blob type 65535 is not NetResultTopN!\n"},
      {"NoRange", {"top"}, nullptr, 2, -2, "QVOP_Matrix_GetActiveRange Failed!\n"},
      {"NoHostAddress", {"top"}, device_only, 2, -2, "QVOP_Matrix_Ptr2 topN_result Failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Decode leaves the names alone and sets only the "top" output, so the names have to be set
    // before it.
    model->output_names = c.names;
    EXPECT_EQ(Decode(c.matrix, 2, c.type), c.code);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.message}}));
    // Callers may use oc_result even after a failure: each record has an object, with no classes
    // in it.
    for (const item_alg_t& entry : results) {
      ASSERT_TRUE(entry.oc_result);
      EXPECT_TRUE(entry.oc_result->cls.empty());
    }
  }
  QVOP_Matrix_Destroy(device_only);
}

TEST_F(AlgOcTest, IsCreatedByName) {
  // The cast gives null both for a failed creation and for another class, so one check covers
  // both.
  auto made = CreateOperatorInstance<AlgBASE>("AlgOC", nullptr);
  EXPECT_NE(dynamic_cast<AlgOC*>(made.get()), nullptr);
}

}  // namespace alg_oc_test
