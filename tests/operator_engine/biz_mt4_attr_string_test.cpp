/*
 * Checks a business step that picks at most one small character out of the detections and marks it
 * by multiplying its label by ten. Region payloads travel through a control panel to
 * GetCircleInfo, which turns them into a circle. PostProcess pools the detections of its entries,
 * takes the smallest candidate inside that circle and weighs it against its neighbours.
 * PostProcessWithQvpipe later reads the marked value from an output record and writes it as text.
 * The fixture sets the step's table and handler directly, so only the parameter test needs JSON,
 * and the log lines show which path was taken.
 */
#include "business_steps/biz_mt4_attr_string.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "biz_attr_records.h"
#include "biz_test_records.h"
#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"
#include "records/qvivs_region_cfg.h"

namespace biz_mt4_attr_string_test {

using biz_test::AttrRecord;
using biz_test::Det;
using Lines = std::vector<ox_test::LogLine>;
using Points = std::vector<std::pair<int16_t, int16_t>>;

// The struct starts zeroed, so points beyond the given ones stay (0, 0), and the bound on i keeps
// the writes inside the fixed array.
RegionItem Region(const Points& points) {
  RegionItem region{};
  region.camera_id = 1;
  region.point_num = static_cast<int32_t>(points.size());
  for (size_t i = 0; i < points.size() && i < QVIVS_REGION_MAX_POINTS; ++i) {
    region.points[i].x = points[i].first;
    region.points[i].y = points[i].second;
  }
  return region;
}

// The list points into `regions`, which lives only until this function returns, so that pointer
// must not be used after Set.
int SendRegions(ControlActionManager& panel, std::vector<RegionItem> regions) {
  qvivs_region_cfg_t list{};
  list.region_item = regions.data();
  list.region_num = static_cast<int32_t>(regions.size());
  return panel.Set(9, &list);
}

// Indices 0 to 127 map to themselves, so a label in these tests can be read as a character code.
// The seeded test also draws indices outside this range.
std::vector<int32_t> IdentityTable() {
  std::vector<int32_t> table(128);
  for (int32_t i = 0; i < 128; ++i) table[static_cast<size_t>(i)] = i;
  return table;
}

item_od_obj_t Char(int value, int l, int t, int r, int b) { return Det(l, t, r, b, 0.5f, value); }

// Entries of items sharing one control panel.
struct Entries {
  // The constructor points the items at this member and the entries into `items`. Growing `items`
  // or copying the struct afterwards would leave pointers to the old objects.
  ControlActionManager panel;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> entries;

  explicit Entries(const std::vector<std::vector<item_od_obj_t>>& per_entry)
      : items(per_entry.size()), entries(per_entry.size()) {
    for (size_t i = 0; i < per_entry.size(); ++i) {
      items[i].control_panel = &panel;
      entries[i].item = &items[i];
      entries[i].od_result = std::make_shared<item_od_out_t>();
      entries[i].od_result->objs = per_entry[i];
    }
  }
  // PostProcess writes its result over the labels it was given, so this returns the judged values
  // in detection order.
  std::vector<int32_t> Labels(size_t entry) const {
    std::vector<int32_t> out;
    for (const auto& o : entries[entry].od_result->objs) out.push_back(o.label);
    return out;
  }
};

class BizMt4AttrStringTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    step_.sub_type = IdentityTable();
    step_.handler = &BizMT4ATTRSTRING::AsciiHandler;
  }
  // TakeLines empties the log, so lines of the other levels are dropped here as well and cannot be
  // checked afterwards.
  Lines Matching(const std::string& level) {
    Lines found;
    for (const auto& line : TakeLines()) {
      if (line.first == level) found.push_back(line);
    }
    return found;
  }
  // The labels after PostProcess of one entry under the default circle
  // (centre (960, 540), radius 62: square 898..1022).
  std::vector<int32_t> Judge(const std::vector<item_od_obj_t>& objs) {
    Entries entries({objs});
    EXPECT_EQ(step_.PostProcess(entries.entries), 0);
    return entries.Labels(0);
  }
  BizMT4ATTRSTRING step_;
};

TEST_F(BizMt4AttrStringTest, ReadParamsUsesItsOwnPrefix) {
  BizMT4ATTRSTRING step;
  rapidjson::Document doc;
  // sub_type is absent on purpose: the reader warns, goes on to coarse_type and still returns 0.
  doc.Parse(R"({"method": "ascii", "coarse_type": [3]})");
  ASSERT_EQ(step.ReadParams(doc), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param method: ascii\n"},
                                {"Debug", "[BizMT4ATTRSTRING] method:ascii\n"},
                                {"Warning", "node name sub_type not found!\n"},
                                {"Info", "param coarse_type_0 : 3\n"}}));
  EXPECT_EQ(step.handler, &BizMT4ATTRSTRING::AsciiHandler);
  // An unsupported method is only logged as an Error; the handler from the first call has to
  // survive.
  doc.Parse(R"({"method": "regex"})");
  ASSERT_EQ(step.ReadParams(doc), 0);
  EXPECT_EQ(Matching("Error"), (Lines{{"Error", "[BizMT4ATTRSTRING] not support method:regex\n"}}));
  EXPECT_EQ(step.handler, &BizMT4ATTRSTRING::AsciiHandler);
}

// x, y and r are the expected circle; `lines` is the expected log without its Warning entries.
struct CircleCase {
  const char* name;
  std::vector<RegionItem> regions;  // empty: no payload
  int16_t x;
  int16_t y;
  int16_t r;
  Lines lines;
};

TEST_F(BizMt4AttrStringTest, CircleFromTheSetRegionPayloadTable) {
  // The radius is |100 - 300| / 2 = 100, from the x values of the first and third point, and the
  // centre is (100 + 100, 100 + 100) = (200, 200).
  const RegionItem square = Region({{100, 100}, {300, 100}, {300, 300}, {100, 300}});
  // The same corners, but starting at x = 300: the radius stays 100 while the centre x becomes 300
  // + 100 = 400, outside the region.
  const RegionItem mirrored = Region({{300, 100}, {100, 100}, {100, 300}, {300, 300}});
  const RegionItem small = Region({{10, 20}, {30, 20}, {30, 40}, {10, 40}});
  // Three points are too few. The search ends here, keeps what earlier regions set and does not
  // reach later ones.
  const RegionItem triangle = Region({{0, 0}, {50, 0}, {50, 50}});
  const std::vector<CircleCase> cases = {
      {"no payload", {}, 960, 540, 62, {{"Info", "[PostProcess] cfg_roi is invalid\n"}}},
      {"square", {square}, 200, 200, 100,
       {{"Debug", "MtDetRadius:[100], MtDetCenterX:[200], MtDetCenterY:[200]\n"}}},
      // The radius is half the absolute x difference; the centre x0 + r.
      {"first point right of the third", {mirrored}, 400, 200, 100,
       {{"Debug", "MtDetRadius:[100], MtDetCenterX:[400], MtDetCenterY:[200]\n"}}},
      {"last region wins", {square, small}, 20, 30, 10,
       {{"Debug", "MtDetRadius:[100], MtDetCenterX:[200], MtDetCenterY:[200]\n"},
        {"Debug", "MtDetRadius:[10], MtDetCenterX:[20], MtDetCenterY:[30]\n"}}},
      {"three points end the search", {square, triangle, small}, 200, 200, 100,
       {{"Debug", "MtDetRadius:[100], MtDetCenterX:[200], MtDetCenterY:[200]\n"},
        {"Info", "[GetCircleInfo] cfg_roi nCount is invalid\n"}}},
  };
  for (const auto& c : cases) {
    ControlActionManager panel;
    if (!c.regions.empty()) {
      ASSERT_EQ(SendRegions(panel, c.regions), 0) << c.name;
    }
    item_in_t item;
    item.control_panel = &panel;
    // Drops whatever the Set call logged, so only lines from GetCircleInfo reach the comparison.
    TakeLines();
    // The defaults matter: the case without a payload expects 960, 540 and 62 from a circle nobody
    // wrote to.
    BizCircle circle;
    BizMT4ATTRSTRING::GetCircleInfo(&item, &circle);
    EXPECT_EQ(circle.center_x, c.x) << c.name;
    EXPECT_EQ(circle.center_y, c.y) << c.name;
    EXPECT_EQ(circle.radius, c.r) << c.name;
    Lines lines;
    for (const auto& line : TakeLines()) {
      if (line.first != "Warning") lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST_F(BizMt4AttrStringTest, SmallCharacterBesideItsLargerPredecessorIsMarked) {
  // 'a' (area 100) inside the circle, '1' (1200 > 3 x 101) 30 px right.
  const item_od_obj_t a = Char('a', 950, 530, 960, 540);
  // The gap runs from the right edge of 'a' to the left edge of '1': 990 - 960 = 30, with no
  // vertical part because the y ranges overlap. The mark is 97 x 10 = 970.
  EXPECT_EQ(Judge({Char('1', 990, 500, 1010, 560), a}), (std::vector<int32_t>{'1', 970}));
  // 80 px away is too far; 79 is near enough.
  EXPECT_EQ(Judge({Char('1', 1040, 500, 1060, 560), a}), (std::vector<int32_t>{'1', 'a'}));
  // 1039 - 960 = 79 passes while 1040 - 960 = 80 fails, so the limit of 80 is exclusive.
  EXPECT_EQ(Judge({Char('1', 1039, 500, 1059, 560), a}), (std::vector<int32_t>{'1', 970}));
  // Not more than three times larger: 303 = 3 x 101.
  EXPECT_EQ(Judge({Char('1', 990, 500, 993, 601), a}), (std::vector<int32_t>{'1', 'a'}));
  // The neighbour must be the predecessor.
  EXPECT_EQ(Judge({Char('4', 990, 500, 1010, 560), a}), (std::vector<int32_t>{'4', 'a'}));
  // A diagonal gap: dx 30, dy 80 gives 85.4.
  EXPECT_EQ(Judge({Char('1', 990, 620, 1010, 680), a}), (std::vector<int32_t>{'1', 'a'}));
}

TEST_F(BizMt4AttrStringTest, CandidateRulesTable) {
  // A '1' is never small, an end mark always.
  EXPECT_EQ(Judge({Char('1', 950, 530, 960, 540), Char('1', 970, 500, 1010, 560)}),
            (std::vector<int32_t>{'1', '1'}));
  // There is no neighbour here at all, so an end mark needs no predecessor: 3 x 10 = 30.
  EXPECT_EQ(Judge({Char(3, 950, 530, 960, 540)}), (std::vector<int32_t>{30}));
  // Equal smallest areas: the first.
  EXPECT_EQ(Judge({Char(3, 950, 530, 960, 540), Char(3, 930, 530, 940, 540)}),
            (std::vector<int32_t>{30, 3}));
  // A box touching the square along an edge is no candidate, even if smaller.
  EXPECT_EQ(Judge({Char(3, 1022, 500, 1030, 510), Char(3, 950, 530, 970, 550)}),
            (std::vector<int32_t>{3, 30}));
  // The first box ends at y = 478 = 540 - 62, the top of the square. With 10 x 8 = 80 against 20 x
  // 20 = 400 it would win if it counted.
  EXPECT_EQ(Judge({Char(3, 900, 470, 910, 478), Char(3, 950, 530, 970, 550)}),
            (std::vector<int32_t>{3, 30}));
  // Values up to 2 are no characters.
  EXPECT_EQ(Judge({Char(2, 950, 530, 960, 540), Char(0, 950, 530, 960, 540)}),
            (std::vector<int32_t>{2, 0}));
  // Nothing inside the circle: nothing marked.
  EXPECT_EQ(Judge({Char(3, 0, 0, 10, 10)}), (std::vector<int32_t>{3}));
}

TEST_F(BizMt4AttrStringTest, JudgementLogsItsSteps) {
  SetLevel(ALG_LOG_DEBUG);
  Entries entries({{Char('a', 950, 530, 960, 540), Char('1', 990, 500, 1010, 560)}});
  ASSERT_EQ(step_.PostProcess(entries.entries), 0);
  // The IoU counts both end pixels of a side: 11 x 11 = 121 and 21 x 61 = 1281 over 125 x 125 =
  // 15625 give 0.007744 and 0.081984. The area line uses plain differences, 10 x 10 = 100.
  // Distance 0 is the candidate measured against itself.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "[PostProcess] cfg_roi is invalid\n", "Detected char nums: [2]\n",
                "the circle IoU of [a] is [0.007744]\n", "the circle IoU of [1] is [0.081984]\n",
                "maybe small char is [a]\n", "maybe small char area is [100]\n", "dis = [0.000000]\n",
                "dis = [30.000000]\n", "Judge small char is [a] \n"}));
}

TEST_F(BizMt4AttrStringTest, OnlyTheCandidatesOwnDetectionIsMarked) {
  // The candidate is the second pooled character (entry 0, detection 1);
  // entry 1's second detection shares that count.
  Entries entries({{Char('1', 990, 500, 1010, 560), Char('a', 950, 530, 960, 540)},
                   {Char('q', 0, 0, 30, 30), Char('r', 40, 0, 70, 30)}});
  ASSERT_EQ(step_.PostProcess(entries.entries), 0);
  EXPECT_EQ(entries.Labels(0), (std::vector<int32_t>{'1', 970}));
  EXPECT_EQ(entries.Labels(1), (std::vector<int32_t>{'q', 'r'}));
}

TEST_F(BizMt4AttrStringTest, CircleCarriesOverEntriesAndRestartsEachCall) {
  Entries entries({{}, {Char(3, 150, 150, 160, 160)}});
  ASSERT_EQ(SendRegions(entries.panel, {Region({{100, 100}, {300, 100}, {300, 300}, {100, 300}})}), 0);
  // Entry 0 has the regions but no detections, entry 1 a detection but no panel. Its box lies
  // inside the payload square 100..300 and outside the default one, so the label 30 proves that
  // entry 0's circle was still in use.
  entries.items[1].control_panel = nullptr;
  ASSERT_EQ(step_.PostProcess(entries.entries), 0);
  EXPECT_EQ(entries.Labels(1), (std::vector<int32_t>{30}));
  // A later call without payload is back at the default circle.
  EXPECT_EQ(Judge({Char(3, 150, 150, 160, 160)}), (std::vector<int32_t>{3}));
}

TEST_F(BizMt4AttrStringTest, OutputAttributesTable) {
  struct Case {
    int32_t sub_type;
    std::string text;
  };
  // Values above 150 are divided by ten and written after a '-': 970 gives 97, which is 'a', and
  // 151 gives 15. 30 is the marked end. The others, such as an unmarked 97, give an empty text.
  const std::vector<Case> cases = {{970, "-a"}, {30, "-End"}, {'1', ""},  {2, ""},
                                   {-5, ""},    {'a', ""},    {150, ""}, {151, "-\x0f"},
                                   {490, "-1"}};
  AttrRecord out(cases.size());
  for (const auto& c : cases) out.Add(9, c.sub_type);
  std::vector<void*> outputs = {&out.record};
  ASSERT_EQ(step_.PostProcessWithQvpipe(outputs), 0);
  for (size_t j = 0; j < cases.size(); ++j) {
    EXPECT_EQ(out.Text(j), cases[j].text) << cases[j].sub_type;
    // The coarse type 9 is replaced for every sub type in the table, and even an empty text counts
    // as one attribute.
    EXPECT_EQ(out.objects[j].coarse_type, 175);
    EXPECT_EQ(out.objects[j].attr_num, 1);
    EXPECT_EQ(out.strings[j].text_limit, 176);
  }
  // Without a handler nothing is written; a wrong kind is skipped.
  BizMT4ATTRSTRING bare;
  AttrRecord kept(1);
  kept.Add(9, 970);
  outputs = {&kept.record};
  ASSERT_EQ(bare.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(kept.objects[0].coarse_type, 9);
  EXPECT_EQ(kept.objects[0].attr_num, 0);
  // The predicate gives the first object an integer attribute, whose label 2 fails the check for
  // 1. The loop goes on, so the second object still gets its text.
  AttrRecord ints(2, [](size_t i) { return i == 0; });
  ints.Add(9, 970);
  ints.Add(9, 970);
  outputs = {&ints.record};
  TakeLines();
  ASSERT_EQ(step_.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(Matching("Error"), (Lines{{"Error", "[BizMT4ATTRSTRING] attr_array label:2!=1\n"}}));
  EXPECT_EQ(ints.Text(1), "-a");
}

TEST_F(BizMt4AttrStringTest, SeededDetectionsAndPayloads) {
  std::mt19937 rng(131);
  // The full 16-bit range allows reversed boxes and sides of up to 65535, whose square no longer
  // fits a signed 32-bit integer.
  std::uniform_int_distribution<int> coord(-32768, 32767);
  std::uniform_int_distribution<int> count(0, 60);
  std::uniform_int_distribution<int> cls(-3, 140);
  // Two or three points end the circle search, so the rounds can meet both accepted and rejected
  // regions.
  std::uniform_int_distribution<int> points(2, 6);
  SetLevel(ALG_LOG_ERROR);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<item_od_obj_t>> per_entry(1 + round % 3);
    for (auto& objs : per_entry) {
      const int n = count(rng);
      for (int i = 0; i < n; ++i) {
        // C++ leaves the order of these draws open, so compilers may build different boxes from
        // the same seed; the checks below hold for any of them.
        objs.push_back(Char(cls(rng), coord(rng), coord(rng), coord(rng), coord(rng)));
      }
    }
    Entries entries(per_entry);
    std::vector<RegionItem> regions;
    // Every fifth round sends no regions and runs with the default circle.
    const int region_count = round % 5;
    for (int k = 0; k < region_count; ++k) {
      Points pts;
      const int n = points(rng);
      for (int p = 0; p < n; ++p) {
        pts.emplace_back(static_cast<int16_t>(coord(rng)), static_cast<int16_t>(coord(rng)));
      }
      regions.push_back(Region(pts));
    }
    if (!regions.empty()) SendRegions(entries.panel, regions);
    ASSERT_EQ(step_.PostProcess(entries.entries), 0);
    // Mapping is the identity (or nothing) here: only the mark changes a
    // value, and at most one detection is marked.
    size_t marked = 0;
    for (size_t e = 0; e < per_entry.size(); ++e) {
      const auto& objs = entries.entries[e].od_result->objs;
      ASSERT_EQ(objs.size(), per_entry[e].size());
      // `per_entry` still holds the input labels, because Entries works on copies.
      for (size_t d = 0; d < objs.size(); ++d) marked += objs[d].label != per_entry[e][d].label ? 1 : 0;
    }
    // Having no candidate is a valid outcome, so only the upper bound is checked.
    EXPECT_LE(marked, 1u);
  }
}

}  // namespace biz_mt4_attr_string_test
