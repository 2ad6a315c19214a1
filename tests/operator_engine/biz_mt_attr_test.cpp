/*
 * Checks two attribute steps through tables of cases and their log lines. The string step works in
 * two stages that share state: PostProcess maps class indices to character values, switches some
 * to a small form, sets unwanted ones to -2 and notes a group number per detection.
 * PostProcessWithQvpipe then writes texts and group numbers into the output records, drops the -2
 * objects and resets the counters. The stages are matched by position, so output objects must come
 * in the order of the detections. The integer step is tested on output records alone and fills
 * them from four parallel lists.
 */
#include "business_steps/biz_mt_attr.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "biz_attr_records.h"
#include "biz_test_records.h"
#include "ox_test_fixture.h"
#include "util/record_capacity.h"

namespace biz_mt_attr_test {

using biz_test::AttrRecord;
using biz_test::Det;
using Lines = std::vector<ox_test::LogLine>;

// A character detection: `value` is also its class index under the
// identity table below.
item_od_obj_t Char(int value, int l, int t, int r, int b) { return Det(l, t, r, b, 0.5f, value); }

// The class index of every value 0 to 127 is the value itself.
std::vector<int32_t> IdentityTable() {
  // Negative indices and those from 128 up are not listed, which the seeded test uses to reach the
  // unmapped path.
  std::vector<int32_t> table(128);
  for (int32_t i = 0; i < 128; ++i) table[static_cast<size_t>(i)] = i;
  return table;
}

// Entries over items with a 100 x 100 region.
struct Entries {
  // The entries hold pointers into this vector, so it must keep the size it gets in the
  // constructor.
  std::vector<item_in_t> items;
  std::vector<item_alg_t> entries;

  explicit Entries(const std::vector<std::vector<item_od_obj_t>>& per_entry)
      : items(per_entry.size()), entries(per_entry.size()) {
    for (size_t i = 0; i < per_entry.size(); ++i) {
      // The area 100 x 100 = 10000 is what the size rule for a single character compares with.
      items[i].rect = qvivs_image_rect_t{{0, 0}, {100, 100}};
      entries[i].item = &items[i];
      entries[i].od_result = std::make_shared<item_od_out_t>();
      entries[i].od_result->objs = per_entry[i];
    }
  }
  // The step changes labels in place, so this reads the mapped, small or removed values in
  // detection order.
  std::vector<int32_t> Labels(size_t entry) const {
    std::vector<int32_t> out;
    for (const auto& o : entries[entry].od_result->objs) out.push_back(o.label);
    return out;
  }
};

class BizMtAttrTest : public ox_test::OxLogTest {
 protected:
  // A parse error is reported here with its text; otherwise a typo in a test's JSON would show up
  // as missing keys.
  int32_t Read(BizBASE& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  // Takes the whole log and keeps one level, so a second call sees only what was logged in
  // between.
  Lines Matching(const std::string& level) {
    Lines found;
    for (const auto& line : TakeLines()) {
      if (line.first == level) found.push_back(line);
    }
    return found;
  }
};

TEST_F(BizMtAttrTest, StringStepReadsMethodThenTheListsWithTheirLines) {
  BizMTATTRSTRING step;
  ASSERT_EQ(Read(step, R"({"method": "ascii", "sub_type": [65, 55], "coarse_type": [9]})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param method: ascii\n"},
                                {"Debug", "[BizMTATTRSTRING] method:ascii\n"},
                                {"Info", "param sub_type_0 : 65\n"},
                                {"Info", "param sub_type_1 : 55\n"},
                                {"Info", "param coarse_type_0 : 9\n"}}));
  EXPECT_EQ(step.handler, &BizMTATTRSTRING::AsciiHandler);
  EXPECT_EQ(step.sub_type, (std::vector<int32_t>{65, 55}));

  // Another method keeps the handler; every list is replaced, a missing one
  // is emptied with a Warning.
  ASSERT_EQ(Read(step, R"({"method": "regex", "sub_type": [7]})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param method: regex\n"},
                                {"Debug", "[BizMTATTRSTRING] method:regex\n"},
                                {"Error", "[BizMTATTRSTRING] not support method:regex\n"},
                                {"Info", "param sub_type_0 : 7\n"},
                                {"Warning", "node name coarse_type not found!\n"}}));
  EXPECT_EQ(step.handler, &BizMTATTRSTRING::AsciiHandler);
  // `method` holds the last name read even when it is unsupported, so it can differ from the
  // method the handler stands for.
  EXPECT_EQ(step.method, "regex");
  EXPECT_EQ(step.sub_type, (std::vector<int32_t>{7}));
  EXPECT_TRUE(step.coarse_type.empty());
}

TEST_F(BizMtAttrTest, ReadersKeepGoingOverWrongFormsAndNull) {
  BizMTATTRSTRING step;
  // Elements that are not integers become 0 instead of being left out, so later elements keep
  // their index. A list of the wrong form is reported and reading goes on.
  ASSERT_EQ(Read(step, R"({"method": 5, "sub_type": {"a": 1}, "coarse_type": [1, "x", 2.5]})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "node name method is not a string!\n"},
                                {"Debug", "[BizMTATTRSTRING] method:\n"},
                                {"Error", "[BizMTATTRSTRING] not support method:\n"},
                                {"Error", "node name sub_type is not an array!\n"},
                                {"Info", "param coarse_type_0 : 1\n"},
                                {"Info", "param coarse_type_1 : 0\n"},
                                {"Info", "param coarse_type_2 : 0\n"}}));
  // This step never read a supported method, so there is no earlier handler to keep.
  EXPECT_EQ(step.handler, nullptr);
  EXPECT_EQ(step.coarse_type, (std::vector<int32_t>{1, 0, 0}));
  // A null JSON value is no failure either: the call returns 0 and the lists end up empty.
  EXPECT_EQ(step.ReadParams(rapidjson::Value()), 0);
  EXPECT_TRUE(step.coarse_type.empty());
}

TEST_F(BizMtAttrTest, IntegerStepReadsItsFourListsInOrder) {
  BizMTATTRSINT32 step;
  // At this level the Info line per element disappears and only the two missing lists remain, in
  // reading order.
  SetLevel(ALG_LOG_WARNING);
  ASSERT_EQ(Read(step, R"({"coarse_type": [1], "value": [2]})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "node name label not found!\n"},
                                {"Warning", "node name sub_type not found!\n"}}));
  SetLevel(ALG_LOG_VERBOSE);
  // The keys stand in the reverse of the expected lines, which shows that the reader fixes the
  // order, not the JSON.
  ASSERT_EQ(Read(step, R"({"coarse_type": [4], "sub_type": [3], "value": [2], "label": [1]})"), 0);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"param label_0 : 1\n", "param value_0 : 2\n",
                                      "param sub_type_0 : 3\n", "param coarse_type_0 : 4\n"}));
}

// `want` holds the labels after PostProcess; -2 stands for a detection to be removed.
struct GroupCase {
  const char* name;
  std::vector<item_od_obj_t> in;
  std::vector<int32_t> want;
};

TEST_F(BizMtAttrTest, PostProcessMarksSmallFormsAndRemovalsTable) {
  // A small digit is stored as its number, so '7' (55) becomes 7, and a small letter as its lower
  // case. When a digit and an upper case letter have equal areas, the digit turns small; with 'K'
  // at 9 x 10 = 90 against 100, 'K' becomes 'k' instead. Beyond two detections a matching group is
  // looked up first, and whatever is not in it gets -2.
  const std::vector<GroupCase> cases = {
      // One digit: 900 < 0.1 x 10000 becomes small; 1600 does not.
      {"small digit", {Char('7', 0, 0, 30, 30)}, {7}},
      {"large digit", {Char('7', 0, 0, 40, 40)}, {'7'}},
      {"one letter", {Char('A', 0, 0, 5, 5)}, {'A'}},
      {"small S", {Char('S', 0, 0, 5, 5)}, {'s'}},
      // Negative sizes count by their absolute area.
      {"negative box", {Char('7', 30, 30, 0, 0)}, {7}},
      {"upper then digit", {Char('A', 0, 0, 10, 10), Char('7', 20, 0, 30, 10)}, {'A', 7}},
      {"digit then upper", {Char('4', 0, 0, 10, 10), Char('M', 20, 0, 30, 10)}, {4, 'M'}},
      {"equal areas", {Char('6', 0, 0, 10, 10), Char('K', 20, 0, 30, 10)}, {6, 'K'}},
      {"second smaller", {Char('6', 0, 0, 10, 10), Char('K', 20, 0, 29, 10)}, {'6', 'k'}},
      {"no rule", {Char('a', 0, 0, 10, 10), Char('b', 20, 0, 30, 10)}, {'a', 'b'}},
      {"group of three",
       {Char('1', 0, 0, 10, 10), Char('a', 20, 0, 30, 10), Char('x', 40, 0, 50, 10)},
       {'1', 'a', -2}},
      // The pair is ('N', end): the upper N makes no small form of the end.
      {"end pair",
       {Char('z', 0, 0, 10, 10), Char(3, 20, 0, 30, 10), Char('N', 40, 0, 50, 10)},
       {-2, 3, 'N'}},
      // The first matching row wins: ('A','7') before ('7','6').
      {"first row",
       {Char('6', 0, 0, 10, 10), Char('7', 20, 0, 30, 10), Char('A', 40, 0, 50, 10)},
       {-2, 7, 'A'}},
      {"no row",
       {Char('b', 0, 0, 5, 5), Char('d', 0, 0, 5, 5), Char('g', 0, 0, 5, 5)},
       {-2, -2, -2}},
      // A value 0 belongs to the group {0}; alone it makes no pair.
      {"zero stays",
       {Char('b', 0, 0, 5, 5), Char(0, 0, 0, 5, 5), Char('g', 0, 0, 5, 5)},
       {-2, 0, -2}},
      // Two members of the group plus one: the pair rules run on them.
      {"pair in four",
       {Char('q', 0, 0, 10, 10), Char('7', 20, 0, 30, 10), Char('6', 40, 0, 45, 5),
        Char('r', 0, 0, 1, 1)},
       {-2, '7', 6, -2}},
  };
  for (const auto& c : cases) {
    // Each case needs a new step, because a compact_flag raised by an earlier case would stay
    // raised.
    BizMTATTRSTRING step;
    step.sub_type = IdentityTable();
    Entries entries({c.in});
    ASSERT_EQ(step.PostProcess(entries.entries), 0) << c.name;
    EXPECT_EQ(entries.Labels(0), c.want) << c.name;
    // The flag follows the number of detections in the entry: more than two start the group
    // search, whose removals need the later compaction.
    EXPECT_EQ(step.compact_flag, c.in.size() > 2 ? 1 : 0) << c.name;
  }
}

TEST_F(BizMtAttrTest, OverFloatIsLoggedAndGroupsShowInTheDebugLines) {
  BizMTATTRSTRING step;
  step.sub_type = IdentityTable();
  // Left 30 and right 0 give a width of -30 with a height of 30, so the signed product is -900.
  Entries negative({{Char('7', 30, 0, 0, 30)}});
  ASSERT_EQ(step.PostProcess(negative.entries), 0);
  EXPECT_EQ(Matching("Debug"),
            (Lines{{"Debug", "[BizMTATTRSTRING] box width/height over-float\n"}}));
  // The group is logged as character codes: 49 is '1' and 97 is 'a'. 'b' is outside it.
  Entries three({{Char('1', 0, 0, 5, 5), Char('a', 0, 0, 5, 5), Char('b', 0, 0, 5, 5)}});
  ASSERT_EQ(step.PostProcess(three.entries), 0);
  EXPECT_EQ(Matching("Debug"),
            (Lines{{"Debug", "[BizMTATTRSTRING] detected od_group is [49, 97], size = 2\n"}}));
  // None of the three values belongs to a pair, so the search ends at the group {0}, logged as [0,
  // 0] with size 1. No detection has the value 0, hence the count of 0 members.
  Entries none({{Char('b', 0, 0, 5, 5), Char('c', 0, 0, 5, 5), Char('d', 0, 0, 5, 5)}});
  ASSERT_EQ(step.PostProcess(none.entries), 0);
  EXPECT_EQ(Matching("Debug"),
            (Lines{{"Debug", "[BizMTATTRSTRING] detected od_group is [0, 0], size = 1\n"},
                   {"Debug", "[BizMTATTRSTRING] od_index.size() != 2 : is 0\n"}}));
}

TEST_F(BizMtAttrTest, GroupNumbersPerEntryAreWrittenAndResetCompactionKept) {
  BizMTATTRSTRING step;
  ASSERT_EQ(Read(step, R"({"method": "ascii"})"), 0);
  // The table has to be set after ReadParams, which empties lists that the JSON does not name.
  step.sub_type = IdentityTable();
  step.coarse_type.assign(128, 5);
  // The three detections get group 1. The empty second entry still uses up number 2, so 'Q' in the
  // next call gets 3.
  Entries first(
      {{Char('1', 0, 0, 10, 10), Char('a', 20, 0, 30, 10), Char('x', 40, 0, 50, 10)}, {}});
  ASSERT_EQ(step.PostProcess(first.entries), 0);
  Entries second({{Char('Q', 0, 0, 50, 50)}});
  ASSERT_EQ(step.PostProcess(second.entries), 0);
  // Entries 1, 2 (empty) and 3.
  EXPECT_EQ(step.group_counter, 4);
  EXPECT_EQ(step.object_counter, 4);

  // The container's record of the call: the removed character goes.
  AttrRecord out(4);
  // The objects repeat the detections of both PostProcess calls in order, since group numbers are
  // looked up by position.
  out.Add('1', '1');
  out.Add('a', 'a');
  out.Add(-2, -2);
  out.Add('Q', 'Q');
  std::vector<void*> outputs = {&out.record};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(out.record.num, 3);
  EXPECT_EQ(out.Texts(), (std::vector<std::string>{"+1", "-a", "+Q"}));
  std::vector<int32_t> groups;
  for (int32_t j = 0; j < 3; ++j)
    groups.push_back(out.objects[static_cast<size_t>(j)].ext_values[0]);
  // 'Q' moves from position 3 to 2 and keeps its group 3, so the numbers must be assigned before
  // the objects are shifted.
  EXPECT_EQ(groups, (std::vector<int32_t>{1, 1, 3}));
  EXPECT_EQ(out.objects[0].coarse_type, 5);
  // -2 is no ASCII value and not listed.
  EXPECT_EQ(Matching("Warning"),
            (Lines{{"Warning", "[BizMTATTRSTRING] sub_type:-2 has no coarse_type\n"}}));
  // Without this reset the next round would go on counting from 4 and its objects would pick up
  // numbers of this one.
  EXPECT_EQ(step.group_counter, 1);
  EXPECT_EQ(step.object_counter, 0);
  EXPECT_EQ(step.group_ids, std::vector<int32_t>(30, 0));
  // The flag is not part of the reset.
  EXPECT_EQ(step.compact_flag, 1);

  // Compaction stays on for later calls.
  AttrRecord later(2);
  later.Add(-2, -2);
  later.Add('b', 'b');
  outputs = {&later.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(later.record.num, 1);
  EXPECT_EQ(later.Text(0), "-b");
}

TEST_F(BizMtAttrTest, WithoutHandlerOnlyGroupsAndRemovals) {
  BizMTATTRSTRING step;
  step.sub_type = IdentityTable();
  // The state is set by hand in place of a PostProcess call: compaction on, and a group for the
  // first position only.
  step.compact_flag = 1;
  step.group_ids[0] = 7;
  AttrRecord out(2);
  out.Add(1, -2);
  // The 99 is a leftover that must be overwritten even though this position has no group.
  out.Add(3, 'c').ext_values[0] = 99;
  std::vector<void*> outputs = {&out.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(out.record.num, 1);
  // The object 'c' has moved to the front with its own types; with no handler set, neither the
  // coarse type nor the attribute count changes.
  EXPECT_EQ(out.objects[0].sub_type, 'c');
  EXPECT_EQ(out.objects[0].coarse_type, 3);
  EXPECT_EQ(out.objects[0].ext_values[0], 0);  // the second slot had no group
  EXPECT_EQ(out.objects[0].attr_num, 0);
}

struct AsciiCase {
  int32_t sub_type;
  int32_t ret;
  std::string text;
};

TEST_F(BizMtAttrTest, AsciiHandlerTable) {
  // The sign tells small from large. 1, 2, 4, 6 and 7 are small digits and come out as '-' plus
  // the printable digit, while 5 is not among them and keeps its raw byte after a '+'. Codes from
  // 97 up get '-', and 96 still gets '+'. 3 writes a word, and 0 succeeds with an empty text.
  const std::vector<AsciiCase> cases = {
      {3, 0, "-End"}, {0, 0, ""},    {1, 0, "-1"},    {2, 0, "-2"},      {4, 0, "-4"},
      {6, 0, "-6"},   {7, 0, "-7"},  {5, 0, "+\x05"}, {'A', 0, "+A"},    {'7', 0, "+7"},
      {96, 0, "+`"},  {97, 0, "-a"}, {'s', 0, "-s"},  {127, 0, "-\x7f"},
  };
  for (const auto& c : cases) {
    AttrRecord out(1);
    qvpipe_od_object_t& o = out.Add(0, c.sub_type);
    qvpipe_attr_string_t& a = out.strings[0];
    // Leftovers from an earlier use of the record; the handler must replace both, also for the
    // empty text of value 0.
    a.length = 3;
    a.conf_num = 5;
    EXPECT_EQ(BizMTATTRSTRING::AsciiHandler(&o, AttrRecord::Room()), c.ret) << c.sub_type;
    EXPECT_EQ(out.Text(0), c.text) << c.sub_type;
    EXPECT_EQ(o.attr_num, 1);
    EXPECT_EQ(a.text_limit, 176);
    EXPECT_EQ(a.conf_num, 0);
  }
}

TEST_F(BizMtAttrTest, AsciiHandlerLeavesOtherValuesAndKindsAlone) {
  // One value just past the upper bound, one far above it and the removal mark.
  for (int32_t v : {200, -2, 128}) {
    AttrRecord out(1);
    qvpipe_od_object_t& o = out.Add(0, v);
    // Preset values that must survive: the range check has to come before any write to the
    // attribute.
    out.strings[0].length = 3;
    out.strings[0].text_limit = 8;
    TakeLines();
    EXPECT_EQ(BizMTATTRSTRING::AsciiHandler(&o, AttrRecord::Room(-1)), -2);
    EXPECT_EQ(out.strings[0].length, 3);
    EXPECT_EQ(out.strings[0].text_limit, 8);
    EXPECT_EQ(o.attr_num, 0);
    EXPECT_EQ(TakeLines(),
              (Lines{{"Debug", "[BizMTATTRSTRING] ascii sub_type must in:[0, 127], but:" +
                                   std::to_string(v) + "\n"}}));
  }
  // An integer first attribute, or none at all.
  AttrRecord ints(2, [](size_t) { return true; });
  // The value 'A' is valid, so only the kind of the attribute can cause the refusal. An integer
  // attribute reports 2 where the handler needs 1.
  qvpipe_od_object_t& o = ints.Add(0, 'A');
  EXPECT_EQ(BizMTATTRSTRING::AsciiHandler(&o, AttrRecord::Room(-1)), -2);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[BizMTATTRSTRING] attr_array label:2!=1\n"}}));
  EXPECT_EQ(ints.integers[0].label, 0);
  // A zeroed object has a null attr_array. It is reported as label 0 instead of being read.
  qvpipe_od_object_t bare{};
  bare.sub_type = 'A';
  EXPECT_EQ(BizMTATTRSTRING::AsciiHandler(&bare, AttrRecord::Room(-1)), -2);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[BizMTATTRSTRING] attr_array label:0!=1\n"}}));
}

TEST_F(BizMtAttrTest, AsciiHandlerWritesNoMoreThanTheBufferHolds) {
  AttrRecord out(2);
  qvpipe_od_object_t& end = out.Add(0, 3);
  // "-End" needs four bytes and only three are offered. The text is refused as a whole, so the
  // buffer keeps its zeros and no partial word appears.
  EXPECT_EQ(BizMTATTRSTRING::AsciiHandler(&end, AttrRecord::Room(3)), -2);
  EXPECT_EQ(out.strings[0].length, 0);
  EXPECT_EQ(std::string(out.texts[0].data(), 4), std::string(4, '\0'));
  qvpipe_od_object_t& none = out.Add(0, 'A');
  // A null text pointer is refused like a buffer that is too short, and the length stays 0.
  out.strings[1].text = nullptr;
  EXPECT_EQ(BizMTATTRSTRING::AsciiHandler(&none, AttrRecord::Room(-1)), -2);
  EXPECT_EQ(out.strings[1].length, 0);
  // The room comes from the record's capacity when the pool made it.
  BizMTATTRSTRING step;
  ASSERT_EQ(Read(step, R"({"method": "ascii"})"), 0);
  AttrRecord small(1);
  small.Add(0, 3);
  OutputRecordCapacity capacity = AttrRecord::Capacity(1);
  // The registered capacity decides how much may be written: two bytes are too few for "-End".
  capacity.text_length = 2;
  RegisterRecordCapacity(&small.record, capacity);
  std::vector<void*> outputs = {&small.record};
  TakeLines();
  // The handler's refusal shows up only in the log; the step itself still returns 0.
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(
      Matching("Error"),
      (Lines{{"Error", "[BizMTATTRSTRING] attr_array value buffer holds less than 4 bytes\n"}}));
  EXPECT_EQ(small.strings[0].length, 0);
  EXPECT_EQ(small.texts[0][0], '\0');
}

TEST_F(BizMtAttrTest, LabelErrorOfTheStringStepIsIgnoredByItsCaller) {
  BizMTATTRSTRING step;
  ASSERT_EQ(Read(step, R"({"method": "ascii", "sub_type": [65], "coarse_type": [1]})"), 0);
  // The first object gets an integer attribute and the second a string one, so the error comes
  // before the object that can be written.
  AttrRecord out(2, [](size_t i) { return i == 0; });
  out.Add(0, 'A');
  out.Add(0, 'A');
  std::vector<void*> outputs = {&out.record};
  TakeLines();
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(Matching("Error"), (Lines{{"Error", "[BizMTATTRSTRING] attr_array label:2!=1\n"}}));
  // The second text proves that the loop went on after the error. The integer step behaves
  // differently and stops at a wrong kind.
  EXPECT_EQ(out.Text(1), "+A");
}

TEST_F(BizMtAttrTest, IntegerStepMapsTypesAndWritesTheAttribute) {
  BizMTATTRSINT32 step;
  ASSERT_EQ(Read(step, R"({"label": [10, 11, 12], "value": [5, 6, 7], "sub_type": [0, 1, 20],
                           "coarse_type": [0, 1, 30]})"),
            0);
  AttrRecord out(2, [](size_t) { return true; });
  // The sub type 2 is the index into the four lists: label 12, value 7, sub type 20 and coarse
  // type 30. Both types of the object are overwritten with the mapped ones.
  out.Add(2, 2);
  out.Add(1, 0);
  std::vector<void*> outputs = {&out.record};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(out.objects[0].coarse_type, 30);
  EXPECT_EQ(out.objects[0].sub_type, 20);
  EXPECT_EQ(out.objects[0].attr_num, 1);
  const qvpipe_attr_sint32_t& a = AttrRecord::Integer(out.objects[0]);
  EXPECT_EQ(a.label, 12);
  EXPECT_EQ(a.value, 7);
  EXPECT_EQ(a.confidence, 1.0f);
  // The class index is the sub type: a differing coarse type is reported.
  EXPECT_EQ(out.objects[1].coarse_type, 0);
  // The sub type 0 selects value 5; the coarse type 1 would have selected 6.
  EXPECT_EQ(AttrRecord::Integer(out.objects[1]).value, 5);
  EXPECT_EQ(Matching("Warning"),
            (Lines{{"Warning", "[BizMTATTRSINT32] coarse_type:1 != sub_type:0\n"}}));
}

TEST_F(BizMtAttrTest, IntegerStepStopsAtAStringAttribute) {
  BizMTATTRSINT32 step;
  step.label = {10, 11};
  step.value = {5, 6};
  step.sub_type = {40, 41};
  step.coarse_type = {50, 51};
  // Only the middle object has a string attribute, so there is a good object before the failure
  // and one after it.
  AttrRecord out(3, [](size_t i) { return i != 1; });
  out.Add(0, 0);
  out.Add(1, 1);
  out.Add(1, 1);
  // This record would be accepted on its own. It shows whether the failure also ends the walk over
  // the remaining records.
  AttrRecord untouched(1, [](size_t) { return true; });
  untouched.Add(0, 0);
  std::vector<void*> outputs = {&out.record, &untouched.record};
  TakeLines();
  // Unlike the string step, a wrong attribute kind ends the call with -2, and what was written
  // before it stays.
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), -2);
  EXPECT_EQ(Matching("Error"), (Lines{{"Error", "[BizMTATTRSINT32] attr_array label:1!=2\n"}}));
  EXPECT_EQ(AttrRecord::Integer(out.objects[0]).label, 10);
  // The failing object has its types, the rest nothing.
  EXPECT_EQ(out.objects[1].sub_type, 41);
  // Still the incoming index 1; a processed object would show 41.
  EXPECT_EQ(out.objects[2].sub_type, 1);
  EXPECT_EQ(AttrRecord::Integer(out.objects[2]).label, 0);
  // Still 0 instead of 40, so the second record was never started.
  EXPECT_EQ(untouched.objects[0].sub_type, 0);
}

TEST_F(BizMtAttrTest, ClassIndexesOutsideTheListsKeepTheirValues) {
  // String step: an unlisted index is neither mapped nor a group member
  // (97 would pair with '1' as 'a').
  BizMTATTRSTRING step;
  // Index 0 maps to '1' and index 1 to 'b'; 97 and -1 have no entry.
  step.sub_type = {'1', 'b'};
  Entries entries(
      {{Char(0, 0, 0, 5, 5), Char(97, 0, 0, 5, 5), Char(1, 0, 0, 5, 5), Char(-1, 0, 0, 5, 5)}});
  ASSERT_EQ(step.PostProcess(entries.entries), 0);
  // Four detections trigger the group search. With the raw 97 left out, '1' has no partner, so no
  // pair is found and all four are removed.
  EXPECT_EQ(entries.Labels(0), (std::vector<int32_t>{-2, -2, -2, -2}));
  EXPECT_EQ(Matching("Warning"),
            (Lines{{"Warning", "[BizMTATTRSTRING] class index:97 not in the sub_type list\n"},
                   {"Warning", "[BizMTATTRSTRING] class index:-1 not in the sub_type list\n"}}));

  // Integer step: such an object keeps its types and gets no attribute.
  BizMTATTRSINT32 ints;
  ints.label = {10, 11, 12};
  ints.value = {5, 6, 7};
  ints.sub_type = {0, 1, 20};
  // This list is one shorter than the other three, so index 2 counts as unlisted: an index must be
  // inside all four lists.
  ints.coarse_type = {0, 1};
  AttrRecord out(3, [](size_t) { return true; });
  out.Add(2, 2);
  out.Add(-4, -4);
  out.Add(1, 1);
  std::vector<void*> outputs = {&out.record};
  EXPECT_EQ(ints.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(out.objects[0].sub_type, 2);
  EXPECT_EQ(out.objects[0].attr_num, 0);
  EXPECT_EQ(out.objects[1].sub_type, -4);
  EXPECT_EQ(AttrRecord::Integer(out.objects[2]).label, 11);
  EXPECT_EQ(Matching("Warning"),
            (Lines{{"Warning", "[BizMTATTRSINT32] class index:2 not in the lists\n"},
                   {"Warning", "[BizMTATTRSINT32] class index:-4 not in the lists\n"}}));
}

TEST_F(BizMtAttrTest, ObjectsWithoutAttributeRecordsAreSkipped) {
  BizMTATTRSINT32 step;
  step.label = {10};
  step.value = {5};
  step.sub_type = {3};
  step.coarse_type = {4};
  AttrRecord out(2, [](size_t) { return true; });
  // A null attribute array is logged with label 0 and skipped, while an attribute of the wrong
  // kind would end the call.
  out.Add(0, 0).attr_array = nullptr;
  out.Add(0, 0);
  std::vector<void*> outputs = {&out.record};
  TakeLines();
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(Matching("Error"), (Lines{{"Error", "[BizMTATTRSINT32] attr_array label:0!=2\n"}}));
  // The object after the skipped one still gets its label.
  EXPECT_EQ(AttrRecord::Integer(out.objects[1]).label, 10);
}

TEST_F(BizMtAttrTest, GroupsStopAtThirtyDetectionsPerCall) {
  BizMTATTRSTRING step;
  step.sub_type = IdentityTable();
  std::vector<item_od_obj_t> many;
  // 28 per entry lets the limit of 30 fall inside the second entry: positions 0 to 27 get group 1,
  // and only 28 and 29 get group 2.
  for (int i = 0; i < 28; ++i) many.push_back(Char('b', 0, 0, 5, 5));
  Entries first({many, many});
  ASSERT_EQ(step.PostProcess(first.entries), 0);
  Entries second({many});
  ASSERT_EQ(step.PostProcess(second.entries), 0);
  // The counter stops at 30 although 3 x 28 = 84 detections went through the two calls, and the
  // Warning below appears once for both.
  EXPECT_EQ(step.object_counter, 30);
  EXPECT_EQ(step.group_ids[27], 1);
  EXPECT_EQ(step.group_ids[29], 2);
  EXPECT_EQ(
      Matching("Warning"),
      (Lines{{"Warning",
              "[BizMTATTRSTRING] more than 30 detections in one call, later ones get group 0\n"}}));
  AttrRecord out(32);
  // The 77 shows that positions 30 and 31 are set to 0 and not just left alone.
  for (int i = 0; i < 32; ++i) out.Add(0, 'b').ext_values[0] = 77;
  std::vector<void*> outputs = {&out.record};
  // This call ends the round: it clears the counters and also lets the limit be reported again.
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(out.objects[29].ext_values[0], 2);
  EXPECT_EQ(out.objects[30].ext_values[0], 0);
  EXPECT_EQ(out.objects[31].ext_values[0], 0);
  // The next call warns again.
  Entries third({many, many});
  ASSERT_EQ(step.PostProcess(third.entries), 0);
  EXPECT_EQ(Matching("Warning").size(), 1u);
}

TEST_F(BizMtAttrTest, SeededDetectionsStayInsideTheirRecords) {
  std::mt19937 rng(144);
  std::uniform_int_distribution<int> count(0, 60);
  std::uniform_int_distribution<int> coord(-32768, 32767);
  std::uniform_int_distribution<int> cls(-3, 140);
  SetLevel(ALG_LOG_ERROR);
  for (int round = 0; round < 40; ++round) {
    BizMTATTRSTRING step;
    step.sub_type = IdentityTable();
    // The list is shorter than the 128 entries of sub_type, so values from 100 up take the path
    // without a coarse type.
    step.coarse_type.assign(100, 1);
    step.handler = &BizMTATTRSTRING::AsciiHandler;
    std::vector<std::vector<item_od_obj_t>> per_entry(1 + round % 3);
    size_t total = 0;
    for (auto& objs : per_entry) {
      // Up to 60 detections per entry cross the limit of 30 group numbers in some rounds, while a
      // count of 0 gives empty entries.
      const int n = count(rng);
      for (int i = 0; i < n; ++i) {
        objs.push_back(Char(cls(rng), coord(rng), coord(rng), coord(rng), coord(rng)));
      }
      total += objs.size();
    }
    Entries entries(per_entry);
    // Extreme corners for the first entry's region, to go with box sides of up to 65535; 65535 x
    // 65535 = 4294836225 exceeds a signed 32-bit integer.
    entries.items[0].rect = qvivs_image_rect_t{{-32768, 32767}, {32767, -32768}};
    ASSERT_EQ(step.PostProcess(entries.entries), 0);
    AttrRecord out(total);
    for (const auto& e : entries.entries) {
      // The judged labels, including -2, become the output objects in detection order, which keeps
      // the positions in step with the stored group numbers.
      for (const auto& o : e.od_result->objs) out.Add(o.label, o.label);
    }
    std::vector<void*> outputs = {&out.record};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    // Compaction may only shrink the record, and `num` then bounds the objects that are still
    // valid to read.
    ASSERT_LE(out.record.num, static_cast<int32_t>(total));
    for (int32_t j = 0; j < out.record.num; ++j) {
      const qvpipe_od_object_t& o = out.objects[static_cast<size_t>(j)];
      // The longest text is "-End" with four bytes; the other forms have a sign and one character,
      // or nothing.
      EXPECT_LE(AttrRecord::String(o).length, 4);
      EXPECT_NE(o.sub_type, -2);
    }
  }
}

}  // namespace biz_mt_attr_test
