// Feature matching: handles, the records of both modes, the best match per
// tile, the class mask with its table, and the refusals.
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform_sim/sim_control.h"
#include "subfunc_fixture.h"
#include "subfunc_qbfm/subfunc_feature_match.h"

namespace subfunc_test {
namespace {

using subfunc_qbfm::SubfuncFeatureMatch;

// Runs SubfuncFeatureMatch on hand-built retrieval results and checks its return codes, log lines
// and output record. MatchTiles collects the match lists and Link() wires them into the pointer
// structure that Process reads. The fixture's Make() must come before Run(), because the
// configured mode decides which record is allocated, or whether there is one. Stream maps hold
// shared_ptrs with an empty deleter, so the tiles and the record stay owned by the test and must
// outlive the call.
std::shared_ptr<void> MatchBorrow(void* p) {
  return std::shared_ptr<void>(p, [](void*) {});
}

struct MatchEntry {
  int32_t sub_type;
  float similarity;
};

// Tiles, each with one retrieval result over its matches (obj_type is
// 100 + sub_type, obj_id_in_db 1000 + tile, db_id 7).
struct MatchTiles {
  // Stores one tile and leaves its pointers unset until Link(). A tile added after Link() is not
  // seen until Link() runs again.
  void Add(const std::vector<MatchEntry>& items) {
    matches.emplace_back();
    for (const MatchEntry& s : items) {
      qvpipe_qbic_match_t m{};
      m.obj_type = 100 + s.sub_type;
      m.sub_type = s.sub_type;
      m.similarity = s.similarity;
      // results has not grown yet, so its size is the index of this tile: the fifth tile gets id
      // 1004.
      m.obj_id_in_db = 1000 + static_cast<int32_t>(results.size());
      m.db_id = 7;
      matches.back().push_back(m);
    }
    results.emplace_back();
    attrs.emplace_back();
    pointers.emplace_back();
  }
  // Rebuilds the pointer chain from entry to attribute to result to matches. The returned
  // structure points into this object, so it must stay alive and in place while in use. Calling it
  // again overwrites manual changes to labels, match pointers and counts.
  qvpipe_output_oc_t* Link() {
    entries.assign(results.size(), qvpipe_oc_object_t{});
    for (size_t i = 0; i < results.size(); ++i) {
      results[i].matches = matches[i].data();
      results[i].ResultFeatrueNumber = static_cast<int32_t>(matches[i].size());
      attrs[i].struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
      attrs[i].label = QVPIPE_ATTR_LABEL_QBIC_RESULT;
      attrs[i].payload = &results[i];
      pointers[i] = &attrs[i];
      entries[i].attr_array = &pointers[i];
      entries[i].attr_num = 1;
    }
    // Taken after assign(), which may move the vector's storage.
    oc.meta_attr = entries.data();
    oc.obj_num = static_cast<int32_t>(entries.size());
    return &oc;
  }
  std::deque<std::vector<qvpipe_qbic_match_t>> matches;
  std::deque<qvpipe_qbic_result_t> results;
  std::deque<qvpipe_attr_custom_t> attrs;
  std::deque<void*> pointers;
  std::vector<qvpipe_oc_object_t> entries;
  qvpipe_output_oc_t oc{};
};

class FeatureMatchTest : public SubfuncTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first. The function gets its platform configuration through
    // block_, base_ and platform_, which are fixture members and so outlive it.
    SubfuncTest::SetUp();
    platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    base_.platform_config_ptr = &platform_;
    block_.base = &base_;
  }
  void TearDown() override {
    // The record goes back to the function that allocated it, so this must precede the reset of
    // func_. Modes without a record leave record_ null and skip the release.
    if (func_ != nullptr && record_ != nullptr) func_->ReleaseOutputMem(record_);
    func_.reset();
    SubfuncTest::TearDown();
  }
  // Takes the members of alg_params without their braces. A failed ASSERT here leaves just this
  // helper, so tests that read the record check record_ themselves. Call it once per test, since a
  // second call would drop the first record without releasing it.
  void Make(const std::string& params) {
    func_ = std::make_unique<SubfuncFeatureMatch>();
    ASSERT_EQ(func_->ReadConfig(R"({"alg_params": {)" + params + "}}"), 0);
    ASSERT_EQ(func_->SetCreateParams(&block_), 0);
    record_ = func_->AllocOutputMem();
  }
  // Links the tiles anew before processing, so a test that damages the linked structure has to
  // call Process itself.
  int Run(MatchTiles& tiles, const char* out_name) {
    qvpipe::OperatorDataMap input{{"qbic.oc_out", MatchBorrow(tiles.Link())}};
    qvpipe::OperatorDataMap output{{out_name, MatchBorrow(record_)}};
    return func_->Process(input, output);
  }
  // Oc() fits the record of mode 0 and Os() that of mode 1. The cast is unchecked, so the wrong
  // one reads foreign memory.
  qvpipe_output_oc_t* Oc() const { return static_cast<qvpipe_output_oc_t*>(record_); }
  qvpipe_output_os_t* Os() const { return static_cast<qvpipe_output_os_t*>(record_); }
  const qvpipe_attr_multi_sint32_t& Multi(int i, int k) const {
    return *static_cast<qvpipe_attr_multi_sint32_t*>(Oc()->meta_attr[i].attr_array[k]);
  }
  // Keeps the Error lines in log order, so lines of other levels do not disturb the comparison.
  std::vector<LogLine> Errors() const {
    std::vector<LogLine> errors;
    for (const LogLine& line : Lines())
      if (line.level == "Error") errors.push_back(line);
    return errors;
  }

  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
  std::unique_ptr<SubfuncFeatureMatch> func_;
  // Owned by the test, and null if the mode has no record.
  void* record_ = nullptr;
};

TEST_F(FeatureMatchTest, ConfigAndHandles) {
  SubfuncFeatureMatch func;
  EXPECT_EQ(func.output_mode(), 1);
  EXPECT_EQ(func.ReadConfig("{"), -11);
  EXPECT_EQ(func.ReadConfig(R"({"alg_params": {"output_mode": 0}})"), 0);
  EXPECT_EQ(func.output_mode(), 0);
  // Lines() is compared as a whole, so whatever reading the configuration logged is dropped first.
  log_.Clear();
  // A refused memory handle is passed over; the utility handle makes its own.
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  EXPECT_EQ(func.SetCreateParams(&block_), 0);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{{"Error", "[SetCreateParams] QVIVS_SDK_Utils_Mem_Create failed\n"}}));
  log_.Clear();
  SubfuncFeatureMatch other;
  // Its platform pointer is null, so the utility handle cannot be made. Unlike a refused memory
  // handle, that fails the call.
  qvpipe_create_base_tag no_platform{};
  qvpipe_create_func_ocr_tag block{};
  block.base = &no_platform;
  EXPECT_EQ(other.SetCreateParams(&block), -1);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Error", "[SetCreateParams] QVIVS_ALG_Utils_Create failed\n"}}));
}

TEST_F(FeatureMatchTest, ModeZeroWritesTheBestMatchPerTile) {
  Make(R"("output_mode": 0)");
  ASSERT_NE(record_, nullptr);
  EXPECT_EQ(Oc()->service_type, 57);
  EXPECT_EQ(Multi(199, 19).size, 64u);
  MatchTiles tiles;
  // Nine tiles form a 3 x 3 grid. The first match wins in each, for example 0.54 against 0.1 in
  // tile 4.
  for (int i = 0; i < 9; ++i) tiles.Add({{i, 0.5f + 0.01f * i}, {40, 0.1f}});
  EXPECT_EQ(Run(tiles, "m.oc_out"), 0);
  EXPECT_EQ(Oc()->obj_num, 9);
  // Tile 4 is row 1, column 1 of cells 64 wide and high, so its rectangle runs from 64 to 128 both
  // ways.
  const qvpipe_oc_object_t& tile4 = Oc()->meta_attr[4];
  EXPECT_EQ(tile4.rect.left, 64);
  EXPECT_EQ(tile4.rect.top, 64);
  EXPECT_EQ(tile4.rect.right, 128);
  EXPECT_EQ(tile4.rect.bottom, 128);
  EXPECT_EQ(tile4.attr_num, 4);
  // The label tells what an attribute holds: 135 the object type (100 + 4), 2 the sub type, 95 the
  // database object id (1000 + 4) and 96 the database id.
  const int32_t labels[] = {135, 2, 95, 96};
  const int32_t values[] = {104, 4, 1004, 7};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Multi(4, k).value_limit, labels[k]);
    EXPECT_EQ(Multi(4, k).length, 1);
    EXPECT_EQ(Multi(4, k).values[0], values[k]);
  }
  float confidence = 0;
  // The similarity is stored as the raw bytes of a float, hence the copy instead of a conversion.
  std::memcpy(&confidence, Multi(4, 1).confs, 4);
  EXPECT_FLOAT_EQ(confidence, 0.54f);
  // Tile 8 is row 2, column 2: left is 2 * 64 = 128 and bottom 3 * 64 = 192.
  EXPECT_EQ(Oc()->meta_attr[8].rect.left, 128);
  EXPECT_EQ(Oc()->meta_attr[8].rect.bottom, 192);
}

TEST_F(FeatureMatchTest, ModeZeroWritesAtMostItsEntries) {
  Make(R"("output_mode": 0)");
  MatchTiles tiles;
  // The record has 200 entries. The 100 surplus tiles are dropped and the frame still succeeds.
  for (int i = 0; i < 300; ++i) tiles.Add({{1, 0.5f}});
  EXPECT_EQ(Run(tiles, "m.oc_out"), 0);
  EXPECT_EQ(Oc()->obj_num, 200);
}

TEST_F(FeatureMatchTest, TileRefusals) {
  Make(R"("output_mode": 0)");
  {
    MatchTiles tiles;
    tiles.Add({{1, 0.5f}});
    tiles.Add({{1, 0.5f}});
    tiles.Link();
    // The damage is done to the second tile, so the check has to reach past the first. It must
    // follow Link(), which would write the right label back.
    tiles.attrs[1].label = 44;
    qvpipe::OperatorDataMap input{{"q.oc_out", MatchBorrow(&tiles.oc)}};
    qvpipe::OperatorDataMap output{{"m.oc_out", MatchBorrow(record_)}};
    EXPECT_EQ(func_->Process(input, output), -7002);
    tiles.attrs[1].label = 133;
    tiles.results[1].matches = nullptr;
    EXPECT_EQ(func_->Process(input, output), -7002);
    tiles.results[1].matches = tiles.matches[1].data();
    // A zero count gives -1, while a wrong label or a null match pointer gives -7002.
    tiles.results[1].ResultFeatrueNumber = 0;
    EXPECT_EQ(func_->Process(input, output), -1);
    // A missing input and an unsupported stream name both return -2; the log line tells them
    // apart.
    qvpipe::OperatorDataMap none;
    EXPECT_EQ(func_->Process(none, output), -2);
    qvpipe::OperatorDataMap wrong{{"q.od_out", MatchBorrow(&tiles.oc)}};
    EXPECT_EQ(func_->Process(wrong, output), -2);
  }
  EXPECT_EQ(Errors(),
            (std::vector<LogLine>{{"Error", "[Process] Custom Attr Pointer is NULL !!!"},
                                  {"Error", "[Process] QBIC result is NULL !!!"},
                                  {"Error", "[Process] Wrong number for ResultFeatrueNumber: 0\n"},
                                  {"Error", "[Process] Input oc_out is NULL !!!\n"},
                                  {"Error", "input_type_name not supported\n"}}));
}

TEST_F(FeatureMatchTest, OtherModeFailsEveryFrame) {
  // Reading the configuration and creating the handles both succeed with mode 2. It first shows in
  // the null record, then in the failure of the frame.
  Make(R"("output_mode": 2)");
  EXPECT_EQ(record_, nullptr);
  MatchTiles tiles;
  tiles.Add({{1, 0.5f}});
  EXPECT_EQ(Run(tiles, "m.oc_out"), -1);
  EXPECT_EQ(Errors(),
            (std::vector<LogLine>{
                {"Error", "[Process] Please check out_mode or out pointer is null !!!\n"}}));
}

TEST_F(FeatureMatchTest, ClassListOrdersBySubTypeFirstMatchWins) {
  qvpipe_qbic_match_t m[3]{};
  m[0].sub_type = 7;
  m[0].similarity = 0.9f;
  m[1].sub_type = 3;
  m[1].similarity = 0.8f;
  m[2].sub_type = 7;
  m[2].similarity = 0.5f;
  qvpipe_qbic_result_t result{};
  result.matches = m;
  result.ResultFeatrueNumber = 3;
  // TileClasses is static, so no Make() is needed. The sub types 7, 3, 7 become 3, 7, and the
  // second 7 with 0.5 does not replace the first with 0.9.
  const auto classes = SubfuncFeatureMatch::TileClasses(result);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].sub_type, 3);
  EXPECT_FLOAT_EQ(classes[0].similarity, 0.8f);
  EXPECT_EQ(classes[1].sub_type, 7);
  EXPECT_FLOAT_EQ(classes[1].similarity, 0.9f);
}

TEST_F(FeatureMatchTest, ModeOneMaskAndTable) {
  Make(R"("output_mode": 1, "mask_height": 8, "mask_width": 8)");
  ASSERT_NE(record_, nullptr);
  EXPECT_EQ(Os()->size, 128u);
  EXPECT_EQ(Os()->struct_type, 3u);
  EXPECT_EQ(Os()->service_type, 100);
  EXPECT_EQ(Os()->type_map_kind, 8);
  EXPECT_EQ(Os()->type_map->size, 128u);
  EXPECT_EQ(Os()->type_map->struct_type, 8u);
  // Four tiles (grid 2): the left column prefers class 3, the right one 7.
  MatchTiles tiles;
  tiles.Add({{3, 5.0f}, {7, 1.0f}});
  tiles.Add({{7, 5.0f}, {3, 1.0f}});
  tiles.Add({{3, 5.0f}, {7, 1.0f}});
  tiles.Add({{7, 5.0f}, {3, 1.0f}});
  // The lines expected at the end are of level Info, so the level has to let them through.
  SetLevel(ALG_LOG_INFO);
  EXPECT_EQ(Run(tiles, "m.os_out"), 0);
  EXPECT_EQ(func_->grid(), 2);
  EXPECT_EQ(func_->class_count(), 2);
  const qvpipe_seg_mask_t& mask = *Os()->mask;
  EXPECT_EQ(mask.width, 8);
  EXPECT_EQ(mask.height, 8);
  EXPECT_EQ(mask.bits, 8);
  EXPECT_EQ(mask.stride, 8);
  // A pixel holds the index of its class in sub type order, so class 3 is 0 and class 7 is 1. Just
  // the outer columns are checked; where the value changes between them is left open.
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(mask.data[y * 8 + 0], 0) << y;
    EXPECT_EQ(mask.data[y * 8 + 7], 1) << y;
  }
  EXPECT_EQ(Os()->type_map->entry_num, 2);
  // The key is the pixel value, value0 the object type and value1 the sub type.
  EXPECT_EQ(Os()->type_map->entries[1].key, 1);
  EXPECT_EQ(Os()->type_map->entries[1].value0, 107);
  EXPECT_EQ(Os()->type_map->entries[1].value1, 7);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{
                         {"Info", "[Process] pixel_value:0,coarse_type:103,sub_type:3\n"},
                         {"Info", "[Process] pixel_value:1,coarse_type:107,sub_type:7\n"}}));
}

TEST_F(FeatureMatchTest, ClassCountNeverDropsAndTableFollowsTheLastTile) {
  Make(R"("mask_height": 4, "mask_width": 4)");
  MatchTiles wide;
  wide.Add({{1, 0.1f}, {2, 0.2f}, {3, 0.9f}});
  EXPECT_EQ(Run(wide, "m.os_out"), 0);
  EXPECT_EQ(func_->class_count(), 3);
  // With a single tile the grid is 1, so class 3, with index 2 and the highest similarity, fills
  // the whole mask.
  for (int p = 0; p < 16; ++p) EXPECT_EQ(Os()->mask->data[p], 2);
  log_.Clear();
  SetLevel(ALG_LOG_WARNING);
  // One class after three: the count stays at 3 and a warning is logged, but the table already
  // starts with the new class 5.
  MatchTiles narrow;
  narrow.Add({{5, 0.1f}});
  EXPECT_EQ(Run(narrow, "m.os_out"), 0);
  EXPECT_EQ(func_->class_count(), 3);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "[Process] Please check type num!!!\n"}}));
  EXPECT_EQ(Os()->type_map->entries[0].value1, 5);
}

TEST_F(FeatureMatchTest, TilesBeyondTheGridAreSkipped) {
  Make(R"("mask_height": 4, "mask_width": 4)");
  MatchTiles tiles;
  for (int i = 0; i < 4; ++i) tiles.Add({{1, 0.5f}});
  tiles.Add({{1, 0.5f}, {2, 0.6f}, {3, 0.7f}});  // tile 4 of a 2 x 2 grid
  EXPECT_EQ(Run(tiles, "m.os_out"), 0);
  // Tile 4 would have raised the count to 3 and is left out of both the count and the table.
  EXPECT_EQ(func_->class_count(), 1);
  EXPECT_EQ(Os()->type_map->entries[0].value1, 1);
}

TEST_F(FeatureMatchTest, RegisteredUnderItsKey) {
  ASSERT_NE(FindSubfuncFactory("SUBFUNC_FEATUREMATCH"), nullptr);
  // The factory hands over ownership, so the result goes straight into a unique_ptr.
  std::unique_ptr<FuncBase> func(FindSubfuncFactory("SUBFUNC_FEATUREMATCH")());
  EXPECT_NE(dynamic_cast<SubfuncFeatureMatch*>(func.get()), nullptr);
}

// Seeded tile counts (0 to 300) and match lists: nothing outside the
// buffers (asan), every frame 0 or -1.
TEST_F(FeatureMatchTest, SeededTilesStayInside) {
  const unsigned seed = 2189;
  std::mt19937 rng(seed);
  SCOPED_TRACE(seed);
  Make(R"("mask_height": 16, "mask_width": 12)");
  // The function and its record are kept for the whole run, so state left by a large frame meets
  // smaller ones.
  for (int round = 0; round < 20; ++round) {
    MatchTiles tiles;
    const int count = static_cast<int>(rng() % 301);
    for (int i = 0; i < count; ++i) {
      // One to 20 matches, so the refusal of an empty list cannot occur. Sub types come from 30
      // values, so duplicates do.
      std::vector<MatchEntry> items(1 + rng() % 20);
      for (MatchEntry& s : items) s = {static_cast<int32_t>(rng() % 30), (rng() % 100) / 10.0f};
      tiles.Add(items);
    }
    const int ret = Run(tiles, "m.os_out");
    // An empty frame may return 0 or -1; a frame with tiles has to succeed.
    EXPECT_TRUE(ret == 0 || (count == 0 && ret == -1)) << ret;
    // A list can hold up to 20 different sub types, more than the 16 entries the table may report.
    EXPECT_LE(Os()->type_map->entry_num, 16);
  }
}

}  // namespace
}  // namespace subfunc_test
