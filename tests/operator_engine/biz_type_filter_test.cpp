/*
 * Checks how BizTYPEFILTER reads its JSON configuration and then drops and caps work records. The
 * tests configure a step, build records with TypeRecords, pass them to PreProcess, which edits the
 * list in place, and compare the surviving ids from IdsOf. Since an id is the position a record
 * started at, one list of ids shows both which records stayed and in what order. TakeLines empties
 * the log capture, so lines of an earlier stage must be taken before those of the next are
 * compared.
 */
#include "business_steps/biz_type_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "biz_step_json.h"
#include "ox_test_fixture.h"

namespace biz_type_filter_test {

using Lines = std::vector<ox_test::LogLine>;
using Ids = std::vector<int32_t>;

// (coarse, sub, confidence) of one work record.
struct Klass {
  int32_t coarse;
  int32_t sub;
  float confidence;
};

// Records carrying ids 0, 1, ... in list order.
std::vector<item_in_t> TypeRecords(const std::vector<Klass>& classes) {
  std::vector<item_in_t> items(classes.size());
  for (size_t i = 0; i < classes.size(); ++i) {
    items[i].object.coarse_type = classes[i].coarse;
    items[i].object.sub_type = classes[i].sub;
    items[i].object.confidence = classes[i].confidence;
    items[i].rect_id = static_cast<int32_t>(i);
  }
  return items;
}

Ids IdsOf(const std::vector<item_in_t>& items) {
  Ids ids;
  for (const item_in_t& item : items) ids.push_back(item.rect_id);
  return ids;
}

class BizTypeFilterTest : public ox_test::OxLogTest {};

TEST_F(BizTypeFilterTest, RecordsAreKeptByClassAndCappedByScore) {
  struct Case {
    const char* config;
    std::vector<Klass> records;
    Ids left;
    std::vector<std::string> errors;  // Error lines, records judged last to first
  };
  // With rows [[10, 11], [20]] for coarse types [1, 2], a sub type counts only in the row of its
  // own coarse type: {1, 20} and {2, 10} go although both numbers occur in the rows, and {3, 7}
  // has no coarse entry.
  const std::vector<Klass> mixed = {{1, 10, .5f}, {1, 11, .5f}, {2, 20, .5f},
                                    {1, 20, .5f}, {2, 10, .5f}, {3, 7, .5f}};
  // A wrong pairing of coarse and sub forms passes the reading and is reported only when records
  // are judged: one line per record, none kept, and PreProcess still returns 0.
  const std::string one_d = "sub_type can not be 1d array!\n";
  const std::string two_d = "sub_type can not be 2d array!\n";
  const std::string bad_sub = "Invalid sub_type format!\n";
  const std::string rows = "Invalid coarse_type and sub_type format!\n";
  // Ties at the cap go to the earlier record: three scores of .5 under a cap of 2 leave ids 0 and
  // 1. A cap of 0 or below sets no limit. Entries such as {} and "x" are passed over in a flat
  // sub_type list, but one nested list makes the whole key count as 2d.
  const Case cases[] = {
      {R"({})", mixed, {0, 1, 2, 3, 4, 5}, {}},
      {R"({"coarse_type": 3})", {{3, 1, .1f}, {4, 1, .1f}, {3, 9, .1f}}, {0, 2}, {}},
      {R"({"coarse_type": [1, 2], "sub_type": [[10, 11], [20]]})", mixed, {0, 1, 2}, {}},
      {R"({"coarse_type": [1, 2], "sub_type": [[10]]})",
       mixed,
       {},
       std::vector<std::string>(6, rows)},
      {R"({"coarse_type": 1, "sub_type": [5, 6]})",
       {{1, 5, .1f}, {1, 7, .1f}, {2, 5, .1f}, {1, 6, .1f}},
       {0, 3},
       {}},
      {R"({"max_obj_nums": 2})", {{0, 0, .5f}, {0, 0, .9f}, {0, 0, .7f}}, {1, 2}, {}},
      {R"({"max_obj_nums": 2})", {{0, 0, .5f}, {0, 0, .5f}, {0, 0, .5f}}, {0, 1}, {}},
      // The remaining rules, in their order.
      {R"({"coarse_type": [1, 2], "sub_type": [7]})",
       {{1, 7, .1f}, {2, 7, .1f}},
       {},
       {one_d, one_d}},
      {R"({"coarse_type": [1, 2], "sub_type": 7})", {{1, 7, .1f}}, {}, {bad_sub}},
      {R"({"coarse_type": [1, 2]})", {{2, 0, .1f}, {3, 0, .1f}, {1, 5, .1f}}, {0, 2}, {}},
      {R"({"coarse_type": [1, 2], "sub_type": [[10], [20, 21]]})",
       {{2, 21, .1f}, {2, 10, .1f}, {1, 10, .1f}},
       {0, 2},
       {}},
      {R"({"coarse_type": 1, "sub_type": [[10]]})", {{1, 10, .1f}}, {}, {two_d}},
      {R"({"coarse_type": 1, "sub_type": 10})",
       {{1, 10, .1f}, {1, 11, .1f}, {2, 10, .1f}},
       {0},
       {}},
      {R"({"coarse_type": 1, "sub_type": [10, 11, {}, "x", [12]]})", {{1, 11, .1f}}, {}, {two_d}},
      {R"({"coarse_type": 1, "sub_type": [10, 11, {}, "x"]})",
       {{1, 11, .1f}, {1, 12, .1f}},
       {0},
       {}},
      {R"({"coarse_type": -1, "sub_type": [[1]]})", {{1, 1, .1f}}, {0}, {}},
      // A row beside a list: the rows decide.
      {R"({"coarse_type": 1, "sub_type": [5, [6]]})", {{1, 5, .1f}}, {}, {two_d}},
      // Both steps together: the cap counts only the records kept.
      {R"({"coarse_type": 1, "max_obj_nums": 1})",
       {{2, 0, .9f}, {1, 0, .2f}, {1, 0, .3f}},
       {2},
       {}},
      {R"({"max_obj_nums": 0})", {{0, 0, .1f}, {0, 0, .2f}}, {0, 1}, {}},
      {R"({"max_obj_nums": -3})", {{0, 0, .1f}, {0, 0, .2f}}, {0, 1}, {}},
      {R"({"max_obj_nums": 5})", {{0, 0, .1f}, {0, 0, .2f}}, {0, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizTYPEFILTER step;
    ASSERT_EQ(biz_test::ReadStepJson(step, c.config), 0);
    std::vector<item_in_t> items = TypeRecords(c.records);
    TakeLines();
    EXPECT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(IdsOf(items), c.left);
    Lines errors;
    for (const std::string& e : c.errors) errors.emplace_back("Error", e);
    EXPECT_EQ(TakeLines(), errors);
  }
}

TEST_F(BizTypeFilterTest, TheCapRanksNanBelowEveryScore) {
  // NaN compares false with every number, so a plain greater-than gives no consistent order once
  // one is present.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> scores;
    int cap;
    Ids left;
  };
  // Survivors stay in list order, not score order: {nan, .2, nan} under a cap of 2 ranks .2 first
  // and then the earlier NaN, yet the ids read 0, 1.
  const Case cases[] = {
      {"a NaN among scores", {nan, .2f, .9f, .5f}, 2, {2, 3}},
      {"NaN is kept only when the cap reaches it", {nan, .2f, nan}, 2, {0, 1}},
      {"many NaNs", {nan, nan, .1f, nan, nan, .3f, nan, nan, .2f}, 3, {2, 5, 8}},
      {"infinities rank as numbers", {-INFINITY, nan, INFINITY}, 2, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BizTYPEFILTER step;
    step.max_obj_nums = c.cap;
    std::vector<Klass> classes;
    for (float s : c.scores) classes.push_back({0, 0, s});
    std::vector<item_in_t> items = TypeRecords(classes);
    ASSERT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(IdsOf(items), c.left);
  }
}

TEST_F(BizTypeFilterTest, BadKeysRefuseTheReadingAndChangeNothing) {
  struct Case {
    const char* config;
    const char* line;
  };
  // Numbers must be JSON integers that fit 32 bits: 1.0 is refused though whole, and so is
  // 4294967296, which is 2^32 and would turn into 0, no cap at all, if cut to 32 bits. In the last
  // case two good keys precede the bad one and must not take effect either.
  const Case cases[] = {
      {R"({"coarse_type": "1"})", "Invalid coarse_type format!\n"},
      {R"({"coarse_type": 1.0})", "Invalid coarse_type format!\n"},
      {R"({"coarse_type": [1, "2"]})", "Invalid coarse_type format!\n"},
      {R"({"coarse_type": [1, [2]]})", "Invalid coarse_type format!\n"},
      {R"({"sub_type": {}})", "Invalid sub_type format!\n"},
      {R"({"sub_type": null})", "Invalid sub_type format!\n"},
      {R"({"sub_type": [[1, 2.5]]})", "Invalid sub_type format!\n"},
      {R"({"sub_type": [[1], [true]]})", "Invalid sub_type format!\n"},
      {R"({"max_obj_nums": 2.5})", "Invalid max_obj_nums format!\n"},
      {R"({"max_obj_nums": "2"})", "Invalid max_obj_nums format!\n"},
      {R"({"max_obj_nums": 4294967296})", "Invalid max_obj_nums format!\n"},
      {R"({"coarse_type": 2, "sub_type": 3, "max_obj_nums": [1]})",
       "Invalid max_obj_nums format!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizTYPEFILTER step;
    ASSERT_EQ(biz_test::ReadStepJson(
                  step, R"({"coarse_type": [4], "sub_type": [[5]], "max_obj_nums": 1})"),
              0);
    EXPECT_EQ(biz_test::ReadStepJson(step, c.config), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.line}}));
    // The configuration in use stays whole.
    std::vector<item_in_t> items = TypeRecords({{4, 5, .1f}, {4, 6, .9f}, {4, 5, .3f}});
    ASSERT_EQ(step.PreProcess(items), 0);
    // Without the sub types id 1 would win with .9, and without the cap ids 0 and 2 would both
    // stay. Ids{2} is a list holding the one id 2, not two zeros.
    EXPECT_EQ(IdsOf(items), Ids{2});
  }
}

TEST_F(BizTypeFilterTest, ASecondReadingReplacesTheConfiguration) {
  BizTYPEFILTER step;
  ASSERT_EQ(
      biz_test::ReadStepJson(step, R"({"coarse_type": [1], "sub_type": [[5]], "max_obj_nums": 1})"),
      0);
  ASSERT_EQ(biz_test::ReadStepJson(step, R"({"coarse_type": [2]})"), 0);
  // Keys missing from the second reading go back to their defaults: the old row [5] would drop
  // both records of class 2, and the old cap of 1 would leave only id 2.
  std::vector<item_in_t> items = TypeRecords({{2, 9, .1f}, {1, 5, .1f}, {2, 0, .2f}});
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(IdsOf(items), (Ids{0, 2}));
}

}  // namespace biz_type_filter_test
