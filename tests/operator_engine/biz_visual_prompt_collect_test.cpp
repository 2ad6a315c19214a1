/*
 * Checks how a step cuts long prompt lists into records of at most num_batch_collect entries.
 * PreProcess changes the item vector in place: an input record keeps its first batch, and the rest
 * goes into records appended behind the inputs. PromptRecord builds inputs whose entries are
 * addresses within one array, and SlotsOf turns them back into numbers, so a test can follow an
 * entry from input to result. Read covers the configuration and captures what ReadParams prints,
 * while log lines are compared through TakeLines.
 */
#include "business_steps/biz_visual_prompt_collect.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataloaders/dataloader_visual_prompt.h"
#include "ox_test_fixture.h"

namespace biz_visual_prompt_collect_test {

using Entries = std::vector<int>;
using Lines = std::vector<ox_test::LogLine>;

// Prompt entries are addresses of these slots; an entry reads back as its
// slot number.
int g_prompt_slots[256];

const VisualPromptData* PromptDataOf(const item_in_t& item) {
  return item.custom_data.Get<VisualPromptData>();
}

Entries SlotsOf(const item_in_t& item) {
  Entries slots;
  // The data pointer is not checked, so the record has to carry prompt data, with or without
  // entries.
  for (void* entry : PromptDataOf(item)->obj_info) {
    // Pointer subtraction is defined within one array only, so an entry must be the address of a
    // slot in g_prompt_slots.
    slots.push_back(static_cast<int>(static_cast<int*>(entry) - g_prompt_slots));
  }
  return slots;
}

// Record `index` of a picture of width 100 + index, its entries from slot
// 10 x index on, one feature entry, a control panel and a note.
item_in_t PromptRecord(int32_t index, int count) {
  // Up to 10 entries per record keep the slot ranges apart: record 0 owns 0 to 9, record 1 owns 10
  // to 19.
  item_in_t item;
  item.input_index = index;
  item.image.image_info.width = 100 + index;
  item.rect = qvivs_image_rect_t{{static_cast<int16_t>(index), 2}, {30, 40}};
  // Just a non-null marker that shows whether the field is carried over. No manager lives at this
  // address, so it must not be dereferenced.
  item.control_panel = reinterpret_cast<ControlActionManager*>(&g_prompt_slots[255]);
  item.note = "prompt";
  auto data = std::make_shared<VisualPromptData>();
  for (int k = 0; k < count; ++k) data->obj_info.push_back(&g_prompt_slots[10 * index + k]);
  // Tells an input's own data from the data of a created record, which has no feature entry.
  data->feat_info.push_back(&g_prompt_slots[254]);
  item.custom_data = data;
  return item;
}

class BizVisualPromptCollectTest : public ox_test::OxLogTest {
 protected:
  int32_t Read(BizVISUALPROMPTCOLLECT& step, const char* json, std::string* printed) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    // The capture encloses ReadParams alone. GoogleTest allows one stdout capture at a time, and
    // reading it below also ends it.
    testing::internal::CaptureStdout();
    const int32_t result = step.ReadParams(doc);
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }
};

TEST_F(BizVisualPromptCollectTest, BatchSizeKey) {
  struct Case {
    const char* config;
    int32_t result;
    int32_t batch;
    std::string printed;
    Lines lines;
  };
  // 3.0 is refused although its value is whole, and 4294967296 is 2^32, beyond int32. A refused
  // value leaves the default of 1 in place, as does a missing key, which is no error.
  const Lines not_int = {{"Error", "[BizVISUALPROMPTCOLLECT] num_batch_collect is not int\n"}};
  // The number is printed at least two characters wide, so 3 gets an extra blank and -1 does not.
  const Case cases[] = {
      {R"({"num_batch_collect": 3})", 0, 3, "[BizVISUALPROMPTCOLLECT] num_batch_collect:  3\n", {}},
      {R"({"num_batch_collect": -1})",
       0,
       -1,
       "[BizVISUALPROMPTCOLLECT] num_batch_collect: -1\n",
       {}},
      {R"({"num_batch_collect": "3"})", -1, 1, "", not_int},
      {R"({"num_batch_collect": 3.0})", -1, 1, "", not_int},
      {R"({"num_batch_collect": 4294967296})", -1, 1, "", not_int},
      {R"({})", 0, 1, "", {}},
  };
  for (const Case& c : cases) {
    BizVISUALPROMPTCOLLECT step;
    std::string printed;
    EXPECT_EQ(Read(step, c.config, &printed), c.result) << c.config;
    EXPECT_EQ(step.num_batch_collect, c.batch) << c.config;
    EXPECT_EQ(printed, c.printed) << c.config;
    EXPECT_EQ(TakeLines(), c.lines) << c.config;
  }
}

// Created records follow the inputs in the order they were cut: two lists of 4 by 2 give the first
// halves of both, then the second halves. A batch size of 0 leaves the input record empty and
// moves the whole list into one new record; a negative size cuts nothing.
TEST_F(BizVisualPromptCollectTest, LongPromptListsAreCutIntoBatches) {
  struct Case {
    const char* name;
    int32_t batch;
    std::vector<int> counts;  // entries of the input records
    // Per record of the result: its input and its entries.
    std::vector<std::pair<int32_t, Entries>> records;
  };
  const Case cases[] = {
      {"7 by 3", 3, {7}, {{0, {0, 1, 2}}, {0, {3, 4, 5}}, {0, {6}}}},
      {"6 by 3", 3, {6}, {{0, {0, 1, 2}}, {0, {3, 4, 5}}}},
      {"2 by 3", 3, {2}, {{0, {0, 1}}}},
      {"3 by 3", 3, {3}, {{0, {0, 1, 2}}}},
      {"4 by 1", 1, {4}, {{0, {0}}, {0, {1}}, {0, {2}}, {0, {3}}}},
      {"batch 0", 0, {3}, {{0, {}}, {0, {0, 1, 2}}}},
      {"negative batch", -1, {4}, {{0, {0, 1, 2, 3}}}},
      {"two records of 4 by 2",
       2,
       {4, 4},
       {{0, {0, 1}}, {1, {10, 11}}, {0, {2, 3}}, {1, {12, 13}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BizVISUALPROMPTCOLLECT step;
    step.num_batch_collect = c.batch;
    std::vector<item_in_t> items;
    for (size_t r = 0; r < c.counts.size(); ++r) {
      items.push_back(PromptRecord(static_cast<int32_t>(r), c.counts[r]));
    }
    // Addresses taken before the call, to tell afterwards whether an input still holds the same
    // data object and not an equal copy.
    std::vector<const void*> originals;
    for (const item_in_t& item : items)
      originals.push_back(item.custom_data.Get<VisualPromptData>());
    ASSERT_EQ(step.PreProcess(items), 0);
    ASSERT_EQ(items.size(), c.records.size());
    for (size_t r = 0; r < items.size(); ++r) {
      const item_in_t& item = items[r];
      const int32_t input = c.records[r].first;
      EXPECT_EQ(item.input_index, input) << r;
      EXPECT_EQ(SlotsOf(item), c.records[r].second) << r;
      EXPECT_EQ(item.image.image_info.width, 100 + input) << r;
      EXPECT_EQ(item.rect.ul.x, input) << r;
      EXPECT_EQ(item.rect.lr.y, 40) << r;
      // New records are appended, so the position alone tells them from the inputs. They take over
      // the index, image and rectangle of their input.
      const bool created = r >= c.counts.size();
      // The input records keep their own data; created ones get fresh data
      // and nothing else.
      EXPECT_EQ(item.custom_data.Get<VisualPromptData>() == originals[static_cast<size_t>(input)],
                !created)
          << r;
      EXPECT_EQ(PromptDataOf(item)->feat_info.size(), created ? 0u : 1u) << r;
      EXPECT_EQ(item.control_panel == nullptr, created) << r;
      EXPECT_EQ(item.note.empty(), created) << r;
    }
    EXPECT_TRUE(TakeLines().empty());
  }
}

// The first record cuts the shared list of 5 down to 2 entries and creates {2, 3} and {4}. The
// second record then finds 2 entries, which fit, so it creates nothing and the total is 4 records.
TEST_F(BizVisualPromptCollectTest, RecordsSharingAListSeeItShortened) {
  BizVISUALPROMPTCOLLECT step;
  step.num_batch_collect = 2;
  std::vector<item_in_t> items = {PromptRecord(0, 5), PromptRecord(1, 0)};
  items[1].custom_data = items[0].custom_data;
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(SlotsOf(items[0]), (Entries{0, 1}));
  EXPECT_EQ(SlotsOf(items[1]), (Entries{0, 1}));
  EXPECT_EQ(SlotsOf(items[2]), (Entries{2, 3}));
  EXPECT_EQ(SlotsOf(items[3]), (Entries{4}));
  EXPECT_EQ(items[3].input_index, 0);
}

TEST_F(BizVisualPromptCollectTest, ARecordWithoutPromptsStopsTheCall) {
  struct Case {
    const char* name;
    bool data;  // false: no custom data; true: data with no entries
    std::string message;
  };
  const Case cases[] = {
      {"no data", false, "[BizVISUALPROMPTCOLLECT] item_in custom_data is null\n"},
      {"no entries", true, "[BizVISUALPROMPTCOLLECT] obj_info is null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BizVISUALPROMPTCOLLECT step;
    step.num_batch_collect = 2;
    // Record 0 is cut before record 1 stops the call, which puts its remaining entry at index 3.
    // There is no rollback, so a caller that gets -7002 holds a partly cut vector.
    std::vector<item_in_t> items = {PromptRecord(0, 3), PromptRecord(1, 0), PromptRecord(2, 4)};
    if (!c.data) items[1].custom_data.reset();
    EXPECT_EQ(step.PreProcess(items), -7002);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.message}}));
    // The batches split before the record stay; later records are untouched.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(SlotsOf(items[0]), (Entries{0, 1}));
    EXPECT_EQ(SlotsOf(items[2]), (Entries{20, 21, 22, 23}));
    EXPECT_EQ(SlotsOf(items[3]), (Entries{2}));
  }
}

TEST_F(BizVisualPromptCollectTest, NoRecordsNothingToDo) {
  BizVISUALPROMPTCOLLECT step;
  std::vector<item_in_t> items;
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_TRUE(items.empty());
}

// Seeded batch sizes and list lengths: every input entry ends up in exactly
// one record, in order, no record holding more than the batch size.
TEST_F(BizVisualPromptCollectTest, RandomBatchesRobustness) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    BizVISUALPROMPTCOLLECT step;
    // Covers both special sizes, 0 and -1, and the largest int32, which no list here reaches.
    const int32_t sizes[] = {0, 1, 2, 3, 5, 9, -1, 2147483647};
    step.num_batch_collect = sizes[rng() % 8];
    const int inputs = 1 + static_cast<int>(rng() % 4);
    std::vector<item_in_t> items;
    // Lists hold 1 to 10 entries: an empty one would end the call with -7002, and an eleventh
    // would run into the next record's slots.
    for (int r = 0; r < inputs; ++r)
      items.push_back(PromptRecord(r, 1 + static_cast<int>(rng() % 10)));
    // Read before the call, because PreProcess shortens the inputs' lists in place.
    std::vector<Entries> expected(static_cast<size_t>(inputs));
    for (int r = 0; r < inputs; ++r)
      expected[static_cast<size_t>(r)] = SlotsOf(items[static_cast<size_t>(r)]);
    ASSERT_EQ(step.PreProcess(items), 0);
    std::vector<Entries> gathered(static_cast<size_t>(inputs));
    for (size_t r = 0; r < items.size(); ++r) {
      const Entries slots = SlotsOf(items[r]);
      // A negative size sets no limit, and with size 0 the created records hold whole lists. The
      // inputs themselves have to be empty then.
      const bool bounded = step.num_batch_collect < 0 ||
                           slots.size() <= static_cast<size_t>(step.num_batch_collect) ||
                           (step.num_batch_collect == 0 && r >= static_cast<size_t>(inputs));
      EXPECT_TRUE(bounded) << r;
      // Appending in vector order restores a list only if the batches of an input stand in their
      // order, so the comparison below catches lost, doubled and reordered entries alike.
      auto& all = gathered[static_cast<size_t>(items[r].input_index)];
      all.insert(all.end(), slots.begin(), slots.end());
    }
    EXPECT_EQ(gathered, expected);
  }
}

}  // namespace biz_visual_prompt_collect_test
