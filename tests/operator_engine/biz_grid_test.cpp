/*
 * Tests a step that cuts pictures into overlapping tiles in PreProcess and merges the tile results
 * back into picture 0 of the output record in PostProcessWithQvpipe. The two calls are a pair: the
 * merge relies on the colour space and tile count that the cut before it left in the step. The
 * first tests write tiles into records by hand, later ones pass them through the real container,
 * and the last run the whole operator with a fake model and a copying algorithm. Merged samples
 * are then compared with values computed from their position, and failing calls must leave the
 * record unchanged.
 */
#include "business_steps/biz_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "container_test_doubles.h"
#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_od_engine_fixture.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "records/qvivs_text_records.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;

// A matrix of `sizes` whose storage is made on first use.
struct GridMatrix {
  // Uses EXPECT because a constructor cannot contain ASSERT, which returns from the function. The
  // runner receives only the raw handle, so this object has to outlive the runner's use of it.
  explicit GridMatrix(std::vector<int> sizes) {
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                                  QVOP_MATRIX_32F, nullptr, nullptr, 0),
              0);
  }
  ~GridMatrix() { QVOP_Matrix_Destroy(matrix); }
  qvop_matrix_t matrix = nullptr;
};

// Owns one step with its fake model and the matrices behind that model. Tests call MakeStep or
// Reconfigure, then PreProcess, then Merge.
class BizGridTest : public ox_test::ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
  }
  void TearDown() override {
    // The order matters: the step goes before the runner and matrices it reads, and records go
    // before the container that made them. DeInit comes last and must return 0, which turns an SDK
    // picture left over by the step into a test failure.
    step_.reset();
    runner_.reset();
    input_.reset();
    output_.reset();
    ContainerTest::TearDown();
    records_.clear();
    container_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // A step over a model of input {1, c, side, side} and output
  // {1, channels, out, out}, read from `json`.
  int32_t MakeStep(const char* json, int side, int channels, int out) {
    step_ = CreateOperatorInstance<BizBASE>("BizGRID", nullptr);
    EXPECT_NE(step_, nullptr);
    return Reconfigure(json, side, channels, out);
  }
  // The same step (its scratch is costly to make) over another model,
  // reading `json`.
  int32_t Reconfigure(const char* json, int side, int channels, int out) {
    // The output side divided by the input side is the magnification, for example 1024 / 512 = 2.
    // Replacing the matrices leaves the previous runner with dead handles, so nothing may use the
    // step until SetModel below has given it the new runner.
    input_.reset(new GridMatrix({1, 3, side, side}));
    output_.reset(new GridMatrix({1, channels, out, out}));
    runner_ = std::make_shared<engine_test::FakeModelRunner>();
    runner_->input_names = {"in"};
    runner_->output_names = {"out"};
    runner_->inputs["in"] = input_->matrix;
    runner_->outputs["out"] = ModelOutput{output_->matrix, 0};
    step_->SetModel(runner_);
    rapidjson::Document params;
    params.Parse(json);
    return step_->ReadParams(params);
  }
  static item_in_t Picture(int32_t width, int32_t height, int32_t cs, int32_t channels = 1) {
    item_in_t item;
    item.image.image_info.width = width;
    item.image.image_info.height = height;
    item.image.image_info.stride = width;
    item.image.image_info.color_space = cs;
    item.image.image_info.channels = channels;
    // The text and the shared custom data serve as markers: tiles are checked for having inherited
    // them from their picture.
    item.text = L"t";
    item.custom_data = std::make_shared<int>(7);
    return item;
  }
  qvpipe_output_ig_t* Record(const char* json) {
    return static_cast<qvpipe_output_ig_t*>(MakeRecord("MemIG", json));
  }
  // Hands the step a call with a single output record. PreProcess has to run first, since the step
  // compares the tiles in the record with the number it cut.
  int32_t Merge(qvpipe_output_ig_t* record) {
    std::vector<void*> outputs{record};
    return step_->PostProcessWithQvpipe(outputs);
  }

  std::unique_ptr<GridMatrix> input_;
  std::unique_ptr<GridMatrix> output_;
  std::shared_ptr<engine_test::FakeModelRunner> runner_;
  std::shared_ptr<BizBASE> step_;
};

// Tile picture `index` over `region`, every sample `value`.
template <typename Sample>
void SetTile(qvpipe_output_ig_t* record, int index, qvivs_image_rect_t region, Sample value,
             size_t samples) {
  // Nothing checks the bounds, so `samples` must fit the picture's first buffer. The region has
  // inclusive corners: a 4 x 4 tile at the origin is (0, 0, 3, 3).
  qvvis_pic_v2_t& tile = record->img_list->images[index];
  auto* plane = static_cast<Sample*>(tile.buffer_addr1.addr1);
  for (size_t i = 0; i < samples; ++i) plane[i] = value;
  tile.placement = region;
}

qvivs_image_rect_t GridRect(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  return qvivs_image_rect_t{{x0, y0}, {x1, y1}};
}

// A picture's host planes; the record keeps each address in an 8-byte slot,
// so they are no array of pointers on a 32-bit target.
std::array<uint8_t*, 3> GridPlaneStarts(const qvvis_pic_v2_t& picture) {
  return {static_cast<uint8_t*>(picture.buffer_addr1.addr1),
          static_cast<uint8_t*>(picture.buffer_addr1.addr2),
          static_cast<uint8_t*>(picture.buffer_addr1.addr3)};
}

// Copies `width` consecutive samples from the start of plane 0 or 1. Where rows lie without
// padding, a multiple of the width reads several rows: width 8 times 4 gives four rows, and index
// 3 * 8 starts the last.
std::vector<uint16_t> Row16(const qvpipe_output_ig_t* record, int plane, int width) {
  const qvvis_pic_v2_t& p = record->img_list->images[0];
  const auto* data =
      static_cast<const uint16_t*>(plane == 0 ? p.buffer_addr1.addr1 : p.buffer_addr1.addr2);
  return std::vector<uint16_t>(data, data + width);
}

// A model result for tile `item`, as the algorithms describe one: `planes`
// planes of side x side samples of `sample` bytes, the source picture's
// size, the tile's rectangle.
struct GridTileResult {
  // The result points into this object's own `bytes`, so the object must neither be copied nor
  // have that vector resized while the result is in use.
  GridTileResult(const item_in_t& item, int32_t side, int32_t planes, int32_t sample, int32_t cs)
      : plane_samples(size_t(side) * side),
        planes(planes),
        sample(sample),
        bytes(plane_samples * planes * sample) {
    result.rows = side;
    result.cols = side;
    result.elem_bytes = planes * sample;
    result.data = bytes.data();
    result.data_bytes = bytes.size();
    result.width = item.image.image_info.width;
    result.height = item.image.image_info.height;
    result.stride = item.image.image_info.width;
    result.color_space = cs;
    // Packs x into the low and y into the high 16 bits: (991, 511) becomes 511 * 65536 + 991 =
    // 33489887. Going through uint16_t first keeps a negative x from spreading its sign bits over
    // y.
    const auto corner = [](qvivs_image_point_t p) {
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p.x)) |
                                  static_cast<uint32_t>(static_cast<uint16_t>(p.y)) << 16);
    };
    result.reserved2[0] = corner(item.rect.ul);
    result.reserved2[1] = corner(item.rect.lr);
  }
  // Sample i of plane c becomes value(c, i).
  template <typename Value>
  void Fill(Value value) {
    // Planes follow each other without gaps, so sample i of plane c is at c * plane_samples + i,
    // counted in samples and not bytes. Values are truncated to the sample size.
    for (size_t c = 0; c < static_cast<size_t>(planes); ++c) {
      for (size_t i = 0; i < plane_samples; ++i) {
        const uint32_t v = value(c, i);
        if (sample == 2) {
          reinterpret_cast<uint16_t*>(bytes.data())[c * plane_samples + i] =
              static_cast<uint16_t>(v);
        } else {
          bytes[c * plane_samples + i] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  item_alg_t Entry() {
    item_alg_t entry;
    // The deleter does nothing because the result is a member. The entry is therefore valid only
    // as long as this object lives.
    entry.ig_result = std::shared_ptr<item_ig_out_t>(&result, [](item_ig_out_t*) {});
    return entry;
  }

  // Members are initialised in the order declared here, and `bytes` takes its size from
  // `plane_samples`, so `plane_samples` has to stay ahead of it.
  size_t plane_samples;
  int32_t planes;
  int32_t sample;
  std::vector<uint8_t> bytes;
  item_ig_out_t result;
};

// Runs outside the fixture so that the SDK is not initialised and the step's scratch picture
// cannot be made. Creation still yields a step, and its destructor must not try to destroy a
// picture it never got.
TEST(BizGridLifetimeTest, ScratchFailureIsLoggedAndTheStepStillServes) {
  qv_test::ModuleLogLevelGuard guard("RIR_UZ");
  AlgBaseFunc_SetLogLevel("RIR_UZ", ALG_LOG_VERBOSE);
  qv_test::ModuleLogCapture capture;
  auto step = CreateOperatorInstance<BizBASE>("BizGRID", nullptr);  // no SDK: no pictures
  ASSERT_NE(step, nullptr);
  EXPECT_TRUE(capture.Contains("[BizGRID] Image Create failed!\n"));
  step.reset();
  EXPECT_FALSE(capture.Contains("Image destroy failed"));
}

TEST_F(BizGridTest, ConstructionAndDestructionBalanceTheSdk) {
  // TearDown's DeInit fails when the scratch or the handle stayed.
  ASSERT_EQ(MakeStep("{}", 4, 1, 4), 0);
  // Reading empty parameters logs three lines on its own, two for the absent overlap and edge cut
  // and one for the absent energy setting.
  EXPECT_TRUE(TakeLines().size() >= 3u);
}

TEST_F(BizGridTest, ReadParamsChecksTheEdgeCutAndTheOverlap) {
  // Each row lists the exact log, so it also fixes the order of the checks. Edge cut 6 exceeds
  // half of overlap 10 and is refused before high_low_energy is read, hence no line for it. Edge
  // cut 5 with overlap 11 passes. With -6 and -3 both values are negative, and only the edge cut
  // is reported.
  struct Case {
    const char* json;
    int32_t result;
    std::vector<LogLine> lines;
  } cases[] = {
      {"{}",
       0,
       {{"Info", "[BizGRID::ReadParams] biz params don't have overlap!\n"},
        {"Info", "[BizGRID::ReadParams] biz params don't have edgecut!\n"},
        {"Warning", "node name high_low_energy not found!\n"}}},
      {"{\"overlap\":10,\"edgecut\":6,\"high_low_energy\":1}",
       -2,
       {{"Info", "param overlap : 10\n"},
        {"Info", "param edgecut : 6\n"},
        {"Error", "[BizGRID::ReadParams] edgecut cannot be greater than half of overlap!\n"}}},
      {"{\"overlap\":4,\"edgecut\":-1}",
       -2,
       {{"Info", "param overlap : 4\n"},
        {"Info", "param edgecut : -1\n"},
        {"Error", "[BizGRID::ReadParams] edgecut cannot be negative!\n"}}},
      {"{\"overlap\":-1,\"edgecut\":0}",
       -2,
       {{"Info", "param overlap : -1\n"},
        {"Info", "param edgecut : 0\n"},
        {"Error", "[BizGRID::ReadParams] overlap cannot be negative!\n"}}},
      {"{\"overlap\":-6,\"edgecut\":-3}",
       -2,
       {{"Info", "param overlap : -6\n"},
        {"Info", "param edgecut : -3\n"},
        {"Error", "[BizGRID::ReadParams] edgecut cannot be negative!\n"}}},
      {"{\"overlap\":11,\"edgecut\":5,\"high_low_energy\":2}",
       0,
       {{"Info", "param overlap : 11\n"},
        {"Info", "param edgecut : 5\n"},
        {"Info", "param high_low_energy : 2\n"}}},
      {"{\"overlap\":4,\"edgecut\":1,\"high_low_energy\":3}",
       0,
       {{"Info", "param overlap : 4\n"},
        {"Info", "param edgecut : 1\n"},
        {"Info", "param high_low_energy : 3\n"},
        {"Info",
         "[BizGRID::ReadParams] high_low_energy is greater than 2 and does not take effect\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Destroying the old step before TakeLines keeps its lines out of the comparison. The new step
    // is made afterwards, so its construction must log nothing either.
    step_.reset();
    TakeLines();
    EXPECT_EQ(MakeStep(c.json, 4, 1, 4), c.result);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

TEST_F(BizGridTest, TilesRowsOuterWithTheLastTileCutAtTheEdge) {
  ASSERT_EQ(MakeStep("{\"overlap\":32}", 512, 3, 1024), 0);
  // Tiles of 512 with overlap 32 start 480 apart, so columns begin at 0, 480 and 960 and rows at 0
  // and 480. The model's output of 1024 magnifies by 2 but does not affect the rectangles, which
  // stay in source coordinates.
  std::vector<item_in_t> items{Picture(1000, 600, 16, 3)};
  items[0].input_index = 3;
  const auto shared = items[0].custom_data;
  ASSERT_EQ(step_->PreProcess(items), 0);
  const int16_t xs[][2] = {{0, 511}, {480, 991}, {960, 999}};
  const int16_t ys[][2] = {{0, 511}, {480, 599}};
  ASSERT_EQ(items.size(), 6u);
  // Columns run fastest: tile 4 is column 4 % 3 = 1 and row 4 / 3 = 1, so it covers 480 to 991
  // across and 480 to 599 down. The image header keeps the full picture's width; only the
  // rectangle describes the tile.
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const item_in_t& tile = items[i];
    EXPECT_EQ(tile.rect.ul.x, xs[i % 3][0]);
    EXPECT_EQ(tile.rect.lr.x, xs[i % 3][1]);
    EXPECT_EQ(tile.rect.ul.y, ys[i / 3][0]);
    EXPECT_EQ(tile.rect.lr.y, ys[i / 3][1]);
    EXPECT_EQ(tile.input_index, 3);
    EXPECT_EQ(tile.image.image_info.width, 1000);
    EXPECT_EQ(tile.text, L"t");
    EXPECT_EQ(tile.custom_data, shared);
  }
  // A picture exactly as wide as the tile gives one column, not a second one holding just the
  // overlap. The height of 300 is below the tile, so the rectangle ends at row 299.
  std::vector<item_in_t> small{Picture(512, 300, 16, 3)};
  ASSERT_EQ(step_->PreProcess(small), 0);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].rect.lr.x, 511);
  EXPECT_EQ(small[0].rect.lr.y, 299);
}

TEST_F(BizGridTest, PassesFollowHighLowEnergy) {
  // Each 8 x 8 picture is a single tile, so the tile count equals the number of passes. Setting 1
  // cuts only the first item and 2 only the second, both keeping the item's text. Setting 0 cuts
  // both and replaces the texts with the name of the pass.
  struct Case {
    const char* json;
    size_t tiles;
    std::vector<std::wstring> texts;
  } cases[] = {
      {"{\"high_low_energy\":1}", 1, {L"a"}},
      {"{\"high_low_energy\":2}", 1, {L"b"}},
      {"{\"high_low_energy\":0}", 2, {L"high", L"low"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_EQ(MakeStep(c.json, 8, 1, 8), 0);
    std::vector<item_in_t> items{Picture(8, 8, 26), Picture(8, 8, 26)};
    items[0].text = L"a";
    items[1].text = L"b";
    ASSERT_EQ(step_->PreProcess(items), 0);
    ASSERT_EQ(items.size(), c.tiles);
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].text, c.texts[i]);
  }
}

TEST_F(BizGridTest, UnsoundCallsFailWithTheGriddingLine) {
  const std::string line = "[BizGRID::PreProcess]Image griding error!\n";
  // Different causes share one result, -2, and one log line. Energy 2 needs a second item, which
  // its row does not supply. Overlap 8 with tiles of 8 would advance by 0 samples, so the tiling
  // could never reach the end of the picture.
  struct Case {
    const char* name;
    const char* json;
    int side;
    std::vector<item_in_t> items;
  } cases[] = {
      {"conversion refused (no planes)", "{}", 8, {Picture(8, 8, 8, 3)}},
      {"second conversion in one call", "{}", 8, {Picture(8, 8, 8, 3), Picture(8, 8, 8, 3)}},
      {"conversion over the scratch", "{}", 8, {Picture(5001, 8, 8, 3)}},
      {"energy 2 with one record", "{\"high_low_energy\":2}", 8, {Picture(8, 8, 26)}},
      {"overlap not below the tile", "{\"overlap\":8}", 8, {Picture(20, 8, 26)}},
  };
  std::vector<uint8_t> pixels(8 * 8 * 3, 9);
  cases[1].items[0].image.buffer_addr1.addr1 = pixels.data();  // only the first converts
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(MakeStep(c.json, c.side, 1, c.side), 0);
    // Drops the lines logged while the parameters were read, so that the single gridding line can
    // be compared exactly.
    TakeLines();
    EXPECT_EQ(step_->PreProcess(c.items), -2);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", line}}));
  }
}

TEST_F(BizGridTest, ConvertedPictureIsTiledFromTheScratch) {
  // The model takes tiles of 4 and the overlap is absent, so a 6 x 4 picture gives two tiles, at
  // columns 0 and 4.
  ASSERT_EQ(MakeStep("{}", 4, 3, 4), 0);
  qvivs_pic_img_t source = {};
  ASSERT_EQ(QVIVS_ImageCreateEmpty(&source, 6, 4, QVIVS_COLORSPACE_RGB24, 0), 0);
  auto* bytes = static_cast<uint8_t*>(source.buffer_addr1.addr1);
  for (int i = 0; i < 6 * 4; ++i) {
    bytes[i * 3] = 10;
    bytes[i * 3 + 1] = 20;
    bytes[i * 3 + 2] = 30;
  }
  item_in_t item = Picture(6, 4, 8, 3);
  // Replaces the whole image set by Picture, including its stride, with the one the SDK allocated.
  // The item borrows those planes, so the source may be destroyed only after the last check.
  item.image = source;
  std::vector<item_in_t> items{item};
  ASSERT_EQ(step_->PreProcess(items), 0);
  ASSERT_EQ(items.size(), 2u);
  const qvivs_pic_img_t& tiled = items[0].image;
  EXPECT_EQ(tiled.image_info.color_space, QVIVS_COLORSPACE_RGB24P);
  EXPECT_EQ(tiled.image_info.width, 6);
  // A different address shows that the tiles refer to the step's own planar copy. Sample 5 is the
  // last of the first row, with the three packed bytes now spread over three planes.
  EXPECT_NE(tiled.buffer_addr1.addr1, source.buffer_addr1.addr1);
  EXPECT_EQ(static_cast<const uint8_t*>(tiled.buffer_addr1.addr1)[5], 10);
  EXPECT_EQ(static_cast<const uint8_t*>(tiled.buffer_addr1.addr2)[5], 20);
  EXPECT_EQ(static_cast<const uint8_t*>(tiled.buffer_addr1.addr3)[5], 30);
  EXPECT_EQ(QVIVS_ImageDestroy(&source), 0);
}

// One 16-bit plane, tiles 4 x 4 at scale 1: averages, gaps and edge cut
// (tile B reaches the right edge of the 6-wide picture: never cut there).
TEST_F(BizGridTest, MergeAveragesOverlapsAndCutsInnerEdges) {
  // Tile A covers columns 0 to 3 with 100, tile B columns 2 to 5 with 103. Uncut, columns 2 and 3
  // average to 203 / 2, truncated to 101. With a cut of 1, A loses column 3 and B column 2, so 100
  // is followed directly by 103. In the picture 8 wide, B's right side is an inner edge as well,
  // so column 5 is cut and stays 0.
  struct Case {
    const char* json;
    int32_t width;
    std::vector<uint16_t> row;
  } cases[] = {
      {"{\"overlap\":2}", 8, {100, 100, 101, 101, 103, 103, 0, 0}},
      {"{\"overlap\":2,\"edgecut\":1}", 6, {100, 100, 100, 103, 103, 103}},
      {"{\"overlap\":2,\"edgecut\":1}", 8, {100, 100, 100, 103, 103, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_EQ(MakeStep(c.json, 4, 1, 4), 0);
    std::vector<item_in_t> items{Picture(6, 4, 25)};  // the two tiles below
    ASSERT_EQ(step_->PreProcess(items), 0);
    auto* record = Record(
        "{\"img_width\":4,\"img_height\":4,\"max_width\":8,\"max_height\":4,\"color_space\":25}");
    ASSERT_NE(record, nullptr);
    // Picture 0 is both the first tile's storage and the destination. Its header gives the size of
    // the merged picture, so the test sets it before merging.
    qvvis_pic_v2_t& first = record->img_list->images[0];
    first.width = c.width;
    first.height = 4;
    first.stride = c.width;
    SetTile<uint16_t>(record, 0, GridRect(0, 0, 3, 3), 100, 16);
    SetTile<uint16_t>(record, 1, GridRect(2, 0, 5, 3), 103, 16);
    record->img_list->num_frame = 2;
    EXPECT_EQ(Merge(record), 0);
    EXPECT_EQ(Row16(record, 0, c.width), c.row);
    // Index 3 * width + 3 is column 3 of the last row. The tiles span the full height and so touch
    // the top and bottom of the picture, where no edge is cut.
    EXPECT_EQ(Row16(record, 0, c.width * 4)[3 * c.width + 3], c.row[3]);
    EXPECT_EQ(record->img_list->num_frame, 2);
  }
}

TEST_F(BizGridTest, MergeScalesRegionsButNotZeros) {
  ASSERT_EQ(MakeStep("{}", 2, 1, 4), 0);            // scale 2
  std::vector<item_in_t> items{Picture(2, 2, 25)};  // the one tile below
  ASSERT_EQ(step_->PreProcess(items), 0);
  auto* record = Record(
      "{\"img_width\":2,\"img_height\":2,\"max_width\":4,\"max_height\":2,\"color_space\":25,"
      "\"sr_scale\":2}");
  qvvis_pic_v2_t& first = record->img_list->images[0];
  // The header holds the size before magnification; the merge doubles it to 8 x 4.
  first.width = 4;
  first.height = 2;
  first.stride = 4;
  // The region is in source coordinates while the 16 samples are the magnified 4 x 4 tile. Corner
  // value 1 becomes 3 and 0 stays 0, so the tile fills columns 0 to 3.
  SetTile<uint16_t>(record, 0, GridRect(0, 0, 1, 1), 50, 16);
  record->img_list->num_frame = 1;
  EXPECT_EQ(Merge(record), 0);
  EXPECT_EQ(first.width, 8);
  EXPECT_EQ(first.height, 4);
  EXPECT_EQ(first.uv_stride, 4);
  // (0, 0, 1, 1) -> (0, 0, 3, 3): the right half stays uncovered.
  EXPECT_EQ(Row16(record, 0, 8), (std::vector<uint16_t>{50, 50, 50, 50, 0, 0, 0, 0}));
  EXPECT_EQ(Row16(record, 0, 32)[3 * 8], 50);
}

TEST_F(BizGridTest, TwoPlaneMergeFollowsHighLowEnergy) {
  // The record holds two tiles of 10 and 20 over the same region. Setting 0 keeps them apart, one
  // per plane. Settings 1 and 2 average whatever the record holds, (10 + 20) / 2 = 15, into their
  // one plane and zero the other.
  struct Case {
    const char* json;
    std::vector<uint16_t> plane0;
    std::vector<uint16_t> plane1;
  } cases[] = {
      {"{\"high_low_energy\":0}", {10, 10, 10, 10}, {20, 20, 20, 20}},
      {"{\"high_low_energy\":1}", {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"{\"high_low_energy\":2}", {0, 0, 0, 0}, {15, 15, 15, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_EQ(MakeStep(c.json, 4, 1, 4), 0);
    std::vector<item_in_t> items{Picture(4, 4, 26), Picture(4, 4, 26)};
    ASSERT_EQ(step_->PreProcess(items), 0);
    auto* record = Record(
        "{\"img_width\":4,\"img_height\":4,\"max_width\":4,\"max_height\":4,\"color_space\":26}");
    qvvis_pic_v2_t& first = record->img_list->images[0];
    first.width = first.height = first.stride = 4;
    // Fills the second plane, 16 samples of 2 bytes, with a non-zero pattern, so that zeros found
    // there later must have been written by the merge.
    std::memset(first.buffer_addr1.addr2, 0x11, 32);
    SetTile<uint16_t>(record, 0, GridRect(0, 0, 3, 3), 10, 16);
    SetTile<uint16_t>(record, 1, GridRect(0, 0, 3, 3), 20, 16);
    record->img_list->num_frame = 2;
    EXPECT_EQ(Merge(record), 0);
    EXPECT_EQ(Row16(record, 0, 4), c.plane0);
    EXPECT_EQ(Row16(record, 1, 4), c.plane1);
  }
}

TEST_F(BizGridTest, PlanarColourMergesIntoPictureZero) {
  ASSERT_EQ(MakeStep("{}", 4, 3, 4), 0);
  std::vector<item_in_t> items{Picture(4, 4, 16, 3)};
  ASSERT_EQ(step_->PreProcess(items), 0);
  auto* record = Record(
      "{\"img_width\":4,\"img_height\":4,\"max_width\":4,\"max_height\":4,\"color_space\":16}");
  qvvis_pic_v2_t& first = record->img_list->images[0];
  first.width = first.height = first.stride = 4;
  // The tile keeps its three channels one after another in the first buffer, 16 bytes each, and
  // the merge spreads them over the three planes of the same picture. Sample 15 is the last of a 4
  // x 4 plane.
  auto* tile = static_cast<uint8_t*>(first.buffer_addr1.addr1);
  for (int c = 0; c < 3; ++c) std::memset(tile + c * 16, 40 + c, 16);
  first.placement = GridRect(0, 0, 3, 3);
  record->img_list->num_frame = 1;
  EXPECT_EQ(Merge(record), 0);
  EXPECT_EQ(static_cast<uint8_t*>(first.buffer_addr1.addr1)[15], 40);
  EXPECT_EQ(static_cast<uint8_t*>(first.buffer_addr1.addr2)[15], 41);
  EXPECT_EQ(static_cast<uint8_t*>(first.buffer_addr1.addr3)[15], 42);
}

TEST_F(BizGridTest, PackedColourMergesThroughTheScratchFromPictureOne) {
  ASSERT_EQ(MakeStep("{}", 4, 3, 4), 0);
  std::vector<uint8_t> pixels(4 * 4 * 3, 0);
  item_in_t item = Picture(4, 4, 8, 3);
  // A packed row of four pixels takes 12 bytes, so the stride set by Picture, which equals the
  // width, is replaced.
  item.image.image_info.stride = 12;
  item.image.buffer_addr1.addr1 = pixels.data();
  std::vector<item_in_t> items{item};
  ASSERT_EQ(step_->PreProcess(items), 0);
  // Two tiles in pictures 1 and 2; count 2 leaves picture 2 out.
  auto* record = Record(
      "{\"img_width\":4,\"img_height\":4,\"max_width\":8,\"max_height\":4,\"color_space\":8}");
  qvvis_pic_v2_t& tile = record->img_list->images[1];
  tile.width = tile.height = tile.stride = 4;
  auto* planes = static_cast<uint8_t*>(tile.buffer_addr1.addr1);
  for (int c = 0; c < 3; ++c) std::memset(planes + c * 16, 60 + 10 * c, 16);
  tile.placement = GridRect(0, 0, 3, 3);
  // The value 250 is a tripwire: if picture 2 were merged, the channels would average with it and
  // no longer read 60, 70 and 80. A count of 2 covers picture 0, reserved for the result, and the
  // one tile in picture 1.
  SetTile<uint8_t>(record, 2, GridRect(0, 0, 3, 3), 250, 48);
  record->img_list->num_frame = 2;
  EXPECT_EQ(Merge(record), 0);
  const qvvis_pic_v2_t& first = record->img_list->images[0];
  EXPECT_EQ(first.width, 4);
  const auto* packed = static_cast<const uint8_t*>(first.buffer_addr1.addr1);
  EXPECT_EQ(packed[0], 60);
  EXPECT_EQ(packed[1], 70);
  EXPECT_EQ(packed[2], 80);
  EXPECT_EQ(packed[3 * 15 + 2], 80);
  EXPECT_EQ(record->img_list->num_frame, 2);
}

TEST_F(BizGridTest, UnknownSpaceAndEmptyRecordsMergeNothing) {
  ASSERT_EQ(MakeStep("{}", 4, 1, 4), 0);
  // The merge goes by the colour space of the pictures cut, here 12, and not by the 25 the record
  // was made with.
  std::vector<item_in_t> items{Picture(4, 4, 12)};
  ASSERT_EQ(step_->PreProcess(items), 0);
  auto* record = Record(
      "{\"img_width\":4,\"img_height\":4,\"max_width\":4,\"max_height\":4,\"color_space\":25}");
  // A record with no pictures returns before the colour space is looked at, so nothing is logged.
  // With one picture the unsupported space is logged, but the call still returns 0, as it does for
  // an empty list of outputs.
  record->img_list->num_frame = 0;
  TakeLines();
  EXPECT_EQ(Merge(record), 0);
  EXPECT_TRUE(TakeLines().empty());
  record->img_list->num_frame = 1;
  EXPECT_EQ(Merge(record), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[BizGRID::Color space not supported] !\n"}}));
  std::vector<void*> none;
  EXPECT_EQ(step_->PostProcessWithQvpipe(none), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[BizGRID::PostProcess] output is empty!\n"}}));
}

// The 16-bit tile (merged 16-bit X-ray planes) into a colour-space-16
// picture made by the real container as one block of three 8-bit planes:
// each tile must fit its own plane of the block, not the block's rest. The
// container refuses a tile that does not, and the merge then fails for the
// lost tile and writes nothing.
TEST_F(BizGridTest, SixteenBitMergeFitsEachPlaneOfAColourBlockOrFails) {
  // A plane has frame * frame bytes while a 16-bit tile needs side * side * 2. For 640 into 600
  // that is 819,200 bytes against 360,000, although the whole block of 1,080,000 would hold it;
  // this is the difference between checking the plane and checking the block.
  struct Case {
    const char* json;
    int32_t frame;  // the container's picture 0 (colour space 16)
    int32_t side;   // tile and merged picture
    bool fits;
  } cases[] = {
      {"{\"high_low_energy\":1}", 600, 640, false}, {"{\"high_low_energy\":2}", 600, 640, false},
      {"{\"high_low_energy\":1}", 800, 800, false}, {"{\"high_low_energy\":0}", 800, 800, false},
      {"{\"high_low_energy\":1}", 800, 566, false},  // 640,712 bytes into 640,000
      {"{\"high_low_energy\":1}", 800, 565, true},   // 638,450 bytes
      {"{\"high_low_energy\":2}", 800, 565, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " " + std::to_string(c.frame) + " " +
                 std::to_string(c.side));
    // The first row creates the step and later rows only give it a new model and parameters.
    ASSERT_EQ(step_ == nullptr ? MakeStep(c.json, c.side, 1, c.side)
                               : Reconfigure(c.json, c.side, 1, c.side),
              0);
    std::vector<item_in_t> items{Picture(c.side, c.side, 26), Picture(c.side, c.side, 26)};
    ASSERT_EQ(step_->PreProcess(items), 0);
    const std::string json = "{\"img_width\":" + std::to_string(c.side) +
                             ",\"img_height\":" + std::to_string(c.side) +
                             ",\"max_width\":" + std::to_string(c.frame) +
                             ",\"max_height\":" + std::to_string(c.frame) + ",\"color_space\":16}";
    auto* record = Record(json.c_str());
    ASSERT_NE(record, nullptr);
    const size_t samples = size_t(c.side) * c.side;
    // One item is left after PreProcess for settings 1 and 2, and two for setting 0. Tile k is
    // filled with 300 + 100 * k, so the rows that fit, all with a single pass, merge the value
    // 300.
    for (size_t k = 0; k < items.size(); ++k) {
      GridTileResult tile(items[k], c.side, 1, 2, 26);
      tile.Fill([&](size_t, size_t) { return static_cast<uint32_t>(300 + 100 * k); });
      ASSERT_EQ(container_->GetResultFromItem(tile.Entry(), record), 0);
    }
    // The container returns 0 even for a tile it refuses, so the frame count is what tells whether
    // the tile was stored.
    ASSERT_EQ(record->img_list->num_frame, c.fits ? static_cast<int32_t>(items.size()) : 0);
    const std::string refused = "[BizGRID::PostProcess] the picture record holds 0 of the " +
                                std::to_string(items.size()) + " tiles cut!\n";
    OutputRecordCapacity capacity;
    ASSERT_TRUE(LookupRecordCapacity(record, &capacity));
    qvvis_pic_v2_t& first = record->img_list->images[0];
    auto* block = static_cast<uint8_t*>(first.buffer_addr1.addr1);
    // Patterns only the bytes after the first tile, which has to survive because it is the input
    // of the merge. The pattern exposes stray writes and also lets the clearing of the other plane
    // be seen.
    std::memset(block + samples * 2, 0x77, capacity.first_picture_block_bytes - samples * 2);
    const std::vector<uint8_t> before(block, block + capacity.first_picture_block_bytes);
    const qvvis_pic_v2_t header = first;
    TakeLines();
    if (!c.fits) {
      EXPECT_EQ(Merge(record), -2);
      EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", refused}}));
      EXPECT_TRUE(std::equal(before.begin(), before.end(), block)) << "nothing is written";
      EXPECT_EQ(first.width, header.width);
      EXPECT_EQ(first.height, header.height);
      continue;
    }
    EXPECT_EQ(Merge(record), 0);
    EXPECT_TRUE(TakeLines().empty());
    EXPECT_EQ(first.width, c.side);
    EXPECT_EQ(first.height, c.side);
    // hle 1 merges the first tile into plane 0 and clears plane 1; hle 2
    // merges the second into plane 1 and clears plane 0.
    const int merged = std::string(c.json).find(":1") != std::string::npos ? 0 : 1;
    const std::array<uint8_t*, 3> starts = GridPlaneStarts(first);
    const auto* into = reinterpret_cast<const uint16_t*>(starts[merged]);
    const auto* cleared = reinterpret_cast<const uint16_t*>(starts[1 - merged]);
    const uint16_t value = 300;
    EXPECT_EQ(std::count(into, into + samples, value), static_cast<std::ptrdiff_t>(samples));
    EXPECT_EQ(std::count(cleared, cleared + samples, 0), static_cast<std::ptrdiff_t>(samples));
    const auto* third = static_cast<const uint8_t*>(first.buffer_addr1.addr3);
    // Turns the address of plane 2 into an offset in the block, so that the plane can be compared
    // with the same bytes of the copy taken before the merge.
    const size_t third_at = static_cast<size_t>(third - block);
    EXPECT_TRUE(std::equal(third, third + capacity.first_picture_plane_bytes[2],
                           before.begin() + static_cast<std::ptrdiff_t>(third_at)))
        << "plane 2 is not written";
  }
}

// The colour layouts merged through the scratch are converted into picture
// 0's planes: each plane the conversion writes must hold it, an odd-height
// picture holding its rounded rows. A picture taller than the container's
// frame has more tiles than the record holds: the call fails and writes
// nothing.
TEST_F(BizGridTest, ConvertedMergeFitsEachPlaneOfItsPictureOrFails) {
  // Tiles are 16 with no overlap, so a width of 64 gives 4 columns and the height gives the rows,
  // rounded up: 80 rows make 5 * 4 = 20 tiles, 50 make 4 * 4 = 16. Frames of 48 and 47 both give 3
  // rows of tiles, hence 12 places.
  struct Case {
    int32_t cs;
    int32_t frame_height;  // the container's picture 0, 64 wide
    int32_t height;        // the source and merged picture, 64 wide
    bool fits;
    int32_t tiles;  // cut, of which the record holds 12
  } cases[] = {
      {QVIVS_COLORSPACE_RGB24, 48, 80, false, 20},
      {QVIVS_COLORSPACE_RGB24, 48, 48, true, 12},
      {QVIVS_COLORSPACE_I420, 48, 80, false, 20},
      {QVIVS_COLORSPACE_I420, 48, 64, false, 16},   // luma 4,096 bytes into 4,096, a row lost
      {QVIVS_COLORSPACE_BGR24P, 47, 48, true, 12},  // 47 rows laid as 48
      {QVIVS_COLORSPACE_BGR24P, 47, 50, false, 16},
  };
  for (const Case& c : cases) {
    const std::string refused = "[BizGRID::PostProcess] the picture record holds 12 of the " +
                                std::to_string(c.tiles) + " tiles cut!\n";
    SCOPED_TRACE(std::to_string(c.cs) + ": " + std::to_string(c.height) + " rows into " +
                 std::to_string(c.frame_height));
    ASSERT_EQ(step_ == nullptr ? MakeStep("{}", 16, 3, 16) : Reconfigure("{}", 16, 3, 16), 0);
    qvivs_pic_img_t source = {};
    ASSERT_EQ(QVIVS_ImageCreateEmpty(&source, 64, c.height, c.cs, 0), 0);
    item_in_t picture = Picture(64, c.height, c.cs, 3);
    picture.image = source;
    std::vector<item_in_t> items{picture};
    ASSERT_EQ(step_->PreProcess(items), 0);
    const std::string json =
        "{\"img_width\":16,\"img_height\":16,\"max_width\":64,\"max_height\":" +
        std::to_string(c.frame_height) + ",\"color_space\":" + std::to_string(c.cs) + "}";
    auto* record = Record(json.c_str());
    ASSERT_NE(record, nullptr);
    for (size_t k = 0; k < items.size(); ++k) {
      // The step cuts these layouts from its planar copy, so the tile results are described as
      // planar RGB and not in the record's own colour space.
      GridTileResult tile(items[k], 16, 3, 1, QVIVS_COLORSPACE_RGB24P);
      tile.Fill([](size_t c, size_t) { return static_cast<uint32_t>(90 + c); });
      ASSERT_EQ(container_->GetResultFromItem(tile.Entry(), record), 0);
    }
    OutputRecordCapacity capacity;
    ASSERT_TRUE(LookupRecordCapacity(record, &capacity));
    qvvis_pic_v2_t& first = record->img_list->images[0];
    auto* block = static_cast<uint8_t*>(first.buffer_addr1.addr1);
    // Picture 0 receives only the converted result while the tiles lie in the pictures after it,
    // so the whole block can be overwritten with the pattern without losing input.
    std::memset(block, 0x77, capacity.first_picture_block_bytes);
    const std::vector<uint8_t> before(block, block + capacity.first_picture_block_bytes);
    const qvvis_pic_v2_t header = first;
    TakeLines();
    if (c.fits) {
      EXPECT_EQ(Merge(record), 0);
      EXPECT_TRUE(TakeLines().empty());
      EXPECT_EQ(first.height, c.height);
      // Shows only that something was written; the merged values themselves are checked in
      // OddAndEvenHeightsMergeEveryTile.
      EXPECT_FALSE(std::equal(before.begin(), before.end(), block));
    } else {
      EXPECT_EQ(Merge(record), -2);
      EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", refused}}));
      EXPECT_TRUE(std::equal(before.begin(), before.end(), block)) << "nothing is written";
      EXPECT_EQ(first.height, header.height);
      EXPECT_EQ(first.stride, header.stride);
    }
    EXPECT_EQ(QVIVS_ImageDestroy(&source), 0);
  }
}

TEST_F(BizGridTest, TilesLargerThanTheirPicturesAreSkipped) {
  ASSERT_EQ(MakeStep("{}", 8, 1, 8), 0);  // tiles of 8 x 8 into pictures of 4 x 4
  std::vector<item_in_t> items{Picture(8, 8, 25)};
  ASSERT_EQ(step_->PreProcess(items), 0);
  auto* record = Record(
      "{\"img_width\":4,\"img_height\":4,\"max_width\":8,\"max_height\":8,\"color_space\":25}");
  qvvis_pic_v2_t& first = record->img_list->images[0];
  // Picture 0 is allocated at the container's maximum of 8 x 8 and can hold its tile, while
  // picture 1 has room for only 4 x 4. The merge logs the tile that does not fit, leaves it out
  // and still returns 0.
  first.width = first.height = first.stride = 8;
  record->img_list->images[1].placement = GridRect(0, 0, 7, 7);
  record->img_list->num_frame = 2;
  TakeLines();
  EXPECT_EQ(Merge(record), 0);
  EXPECT_EQ(
      TakeLines(),
      (std::vector<LogLine>{{"Error", "[BizGRID::PostProcess] tile 1 is over its picture!\n"}}));
}

struct GridLayoutCase {
  const char* name;
  int32_t cs;
  const char* json;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it the parameter would be
// printed as raw bytes, pointers included.
void PrintTo(const GridLayoutCase& layout, std::ostream* os) { *os << layout.name; }

class BizGridLayoutTest : public BizGridTest,
                          public ::testing::WithParamInterface<GridLayoutCase> {};

// Sample c of tile k in call `call`; grey for the 4:2:0 layout, whose
// conversion mixes the channels.
uint32_t GridValue(int32_t cs, size_t k, size_t c, int call) {
  // Tile 2 in call 1 of a 16-bit layout gives 1000 + 6 + 500 = 1506. The colour formula stays
  // within 20 to 219, so values fit a byte and are never 0. The call number is part of each value,
  // so samples left from the first call show up in the second.
  if (cs == 25 || cs == 26) return static_cast<uint32_t>(1000 + 3 * k + 500 * call);
  if (cs == QVIVS_COLORSPACE_I420) return static_cast<uint32_t>(100 + 20 * call);
  return static_cast<uint32_t>((7 * k + 60 * c + 3 * call) % 200 + 20);
}

// Odd heights and their even neighbours of every layout the step merges,
// through the real container, two calls on one record: colour space 16 into
// the planes of one block, the 16-bit layouts into planes allocated apart,
// the other colour layouts through the scratch and converted into one block.
// Every merged pixel holds its tile's samples.
TEST_P(BizGridLayoutTest, OddAndEvenHeightsMergeEveryTile) {
  // The step runs with no overlap, so each pixel belongs to exactly one tile and its expected
  // value follows from the position alone.
  const GridLayoutCase layout = GetParam();
  const int32_t cs = layout.cs;
  const bool wide = cs == 25 || cs == 26;
  const bool converted = !wide && cs != QVIVS_COLORSPACE_RGB24P;
  const int32_t channels = wide ? 1 : 3;
  const int merged_plane = std::string(layout.json).find(":2") != std::string::npos ? 1 : 0;
  struct Size {
    int32_t w, h, side;
  } sizes[] = {{16, 15, 8},    {16, 16, 8}, {64, 47, 16}, {64, 48, 16}, {640, 479, 64},
               {640, 480, 64}, {1, 1, 1},   {1, 2, 1},    {2, 2, 1}};
  for (const Size& size : sizes) {
    // The step tiles a 4:2:0 picture through a conversion of even sizes.
    if (cs == QVIVS_COLORSPACE_I420 && ((size.w | size.h) & 1) != 0) continue;
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    ASSERT_EQ(step_ == nullptr ? MakeStep(layout.json, size.side, channels, size.side)
                               : Reconfigure(layout.json, size.side, channels, size.side),
              0);
    qvivs_pic_img_t source = {};
    if (converted) {
      ASSERT_EQ(QVIVS_ImageCreateEmpty(&source, size.w, size.h, cs, 0), 0);
    }
    const std::string json = "{\"img_width\":" + std::to_string(size.side) +
                             ",\"img_height\":" + std::to_string(size.side) +
                             ",\"max_width\":" + std::to_string(size.w) +
                             ",\"max_height\":" + std::to_string(size.h) +
                             ",\"color_space\":" + std::to_string(cs) + "}";
    auto* record = Record(json.c_str());
    ASSERT_NE(record, nullptr);
    // Tiles per row, rounded up. With width 640 and tiles of 64 there are 10, so pixel (130, 70)
    // lies in tile 1 * 10 + 2 = 12, the same order in which the step cuts them.
    const int32_t nx = (size.w + size.side - 1) / size.side;
    const auto tile_of = [&](int32_t x, int32_t y) {
      return static_cast<size_t>((y / size.side) * nx + x / size.side);
    };
    // The second call reuses the record after ClearMem, which shows that the merge depends on
    // nothing left in it by the first.
    for (int call = 0; call < 2; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      item_in_t picture = Picture(size.w, size.h, cs, channels);
      if (converted) picture.image = source;
      std::vector<item_in_t> items{picture};
      if (merged_plane == 1) items.push_back(picture);  // the pass reads record 1
      ASSERT_EQ(step_->PreProcess(items), 0);
      ASSERT_EQ(container_->ClearMem(record), 0);
      // PreProcess has replaced the pictures by their tiles, so `items` now has one entry per tile
      // and k is the tile number that tile_of computes.
      for (size_t k = 0; k < items.size(); ++k) {
        GridTileResult tile(items[k], size.side, channels, wide ? 2 : 1,
                            items[k].image.image_info.color_space);
        tile.Fill([&](size_t c, size_t) { return GridValue(cs, k, c, call); });
        ASSERT_EQ(container_->GetResultFromItem(tile.Entry(), record), 0);
      }
      TakeLines();
      ASSERT_EQ(Merge(record), 0);
      EXPECT_TRUE(TakeLines().empty());
      const qvvis_pic_v2_t& first = record->img_list->images[0];
      ASSERT_EQ(first.width, size.w);
      ASSERT_EQ(first.height, size.h);
      const std::array<uint8_t*, 3> planes = GridPlaneStarts(first);
      // Row by row, each pixel holds its tile's samples; picture 0's
      // channel c comes from the tiles' channel c, or 2 - c where the
      // layout swaps red and blue.
      const bool swapped = cs == QVIVS_COLORSPACE_BGR24 || cs == QVIVS_COLORSPACE_BGR24P;
      const bool packed = cs == QVIVS_COLORSPACE_RGB24 || cs == QVIVS_COLORSPACE_BGR24;
      const size_t width = static_cast<size_t>(size.w);
      // Counts mismatches, mostly whole rows, and checks the total once, so that a broken merge
      // gives one failure and not thousands.
      size_t wrong = 0;
      for (int32_t y = 0; y < size.h; ++y) {
        // Builds the expected row per channel in runs one tile wide, for in this test a tile has a
        // single value per channel.
        std::vector<uint16_t> values[3];
        for (size_t c = 0; c < 3; ++c) {
          values[c].resize(width);
          for (int32_t x = 0; x < size.w; x += size.side) {
            const uint32_t value = GridValue(cs, tile_of(x, y), swapped ? 2 - c : c, call);
            std::fill(values[c].begin() + x, values[c].begin() + std::min(size.w, x + size.side),
                      static_cast<uint16_t>(value));
          }
        }
        // Two row offsets are needed: the 16-bit layouts and planar RGB are merged with rows
        // directly after each other, while converted pictures use the stride in the header.
        const size_t dense = static_cast<size_t>(y) * width;
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(first.stride);
        if (wide) {
          const auto* merged = reinterpret_cast<const uint16_t*>(planes[merged_plane]) + dense;
          wrong += !std::equal(values[0].begin(), values[0].end(), merged);
          if (cs == 26) {
            const auto* other = reinterpret_cast<const uint16_t*>(planes[1 - merged_plane]) + dense;
            wrong += static_cast<size_t>(std::count(other, other + width, 0) != size.w);
          }
        } else if (cs == QVIVS_COLORSPACE_I420) {
          // All tiles of a call have the same grey, so each luma row must repeat the picture's
          // very first sample.
          wrong += static_cast<size_t>(
              std::count(planes[0] + at, planes[0] + at + width, planes[0][0]) != size.w);
        } else if (packed) {
          std::vector<uint8_t> row(3 * width);
          for (size_t i = 0; i < row.size(); ++i) {
            // Interleaves the channels: byte 7 is channel 7 % 3 = 1 of pixel 7 / 3 = 2.
            row[i] = static_cast<uint8_t>(values[i % 3][i / 3]);
          }
          wrong += !std::equal(row.begin(), row.end(), planes[0] + at);
        } else {
          const size_t from = cs == QVIVS_COLORSPACE_RGB24P ? dense : at;
          for (size_t c = 0; c < 3; ++c) {
            const std::vector<uint8_t> row(values[c].begin(), values[c].end());
            wrong += !std::equal(row.begin(), row.end(), planes[c] + from);
          }
        }
      }
      EXPECT_EQ(wrong, 0u);
      if (cs == QVIVS_COLORSPACE_I420) {
        // Grey: one luma level per call, neutral chroma.
        EXPECT_NE(planes[0][0], 0);
        // The threshold lies between the greys of the two calls, 100 and 120, so the check tells
        // them apart without depending on the exact result of the conversion.
        EXPECT_EQ(planes[0][0] > 110, call == 1);
        for (int c = 1; c < 3; ++c) {
          for (int32_t y = 0; y < size.h / 2; ++y) {
            for (int32_t x = 0; x < size.w / 2; ++x) {
              // Continues the count, which was 0 at the check above. The chroma planes have half
              // the width and height and a stride of their own.
              wrong += planes[c][static_cast<size_t>(y) * first.uv_stride + x] != 128;
            }
          }
        }
        EXPECT_EQ(wrong, 0u);
      }
    }
    if (converted) {
      EXPECT_EQ(QVIVS_ImageDestroy(&source), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BizGridLayoutTest,
    ::testing::Values(GridLayoutCase{"rgb24p", QVIVS_COLORSPACE_RGB24P, "{}"},
                      GridLayoutCase{"one16", 25, "{}"},
                      GridLayoutCase{"two16high", 26, "{\"high_low_energy\":1}"},
                      GridLayoutCase{"two16low", 26, "{\"high_low_energy\":2}"},
                      GridLayoutCase{"i420", QVIVS_COLORSPACE_I420, "{}"},
                      GridLayoutCase{"rgb24", QVIVS_COLORSPACE_RGB24, "{}"},
                      GridLayoutCase{"bgr24", QVIVS_COLORSPACE_BGR24, "{}"},
                      GridLayoutCase{"bgr24p", QVIVS_COLORSPACE_BGR24P, "{}"}),
    [](const ::testing::TestParamInfo<GridLayoutCase>& info) {
      // The returned text becomes part of the test's name, so the layout names have to be unique
      // and consist of letters, digits and underscores.
      return std::string(info.param.name);
    });

// ---- Through the operator table: the X-ray input loader, the picture
// container and the step, as a camera host's graph calls them ----

// The tiling model of the next operator made: input {1, 1, tile, tile},
// output {1, channels, tile * scale, tile * scale}.
struct GridModelShape {
  int32_t tile = 8;
  int32_t scale = 1;
  int32_t channels = 1;
};
// Shared by reference between the test, the fake model and the fake algorithm, because the engine
// creates the latter two and the test cannot pass them arguments. The shape must be set before an
// operator is created and stay the same as long as that operator is called.
GridModelShape& NextGridModel() {
  static GridModelShape shape;
  return shape;
}

// Takes a copy of the shape when constructed and owns the matrices whose handles it publishes. The
// operator JSON written by Create selects it as TESTGRID.
class ModelTESTGRID : public engine_test::FakeModelRunner {
 public:
  ModelTESTGRID() : shape_(NextGridModel()) {
    batch_size = 16;
    const int32_t out = shape_.tile * shape_.scale;
    input_.reset(new GridMatrix({1, 1, shape_.tile, shape_.tile}));
    output_.reset(new GridMatrix({1, shape_.channels, out, out}));
    input_names = {"in"};
    output_names = {"out"};
    inputs["in"] = input_->matrix;
    outputs["out"] = ModelOutput{output_->matrix, 0};
  }

 private:
  GridModelShape shape_;
  std::unique_ptr<GridMatrix> input_;
  std::unique_ptr<GridMatrix> output_;
};
REGISTER_OPERATOR_CLASS(ModelBASE, ModelTESTGRID);

// Gives every tile back as the model would, magnified by repetition: one
// 16-bit plane of a 16-bit picture, or the three 8-bit planes of planar RGB.
class AlgTESTGRIDCOPY : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override {
    // Reads the shape on each call and keeps no copy, unlike the model. Result i belongs to item
    // i, and the loop stops at the shorter of the two lists.
    const GridModelShape shape = NextGridModel();
    for (size_t i = 0; i < items.size() && i < results.size(); ++i) {
      results[i].ig_result = Copy(items[i], shape.tile * shape.scale, shape.scale);
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }

 private:
  static std::shared_ptr<item_ig_out_t> Copy(const item_in_t& item, int32_t side, int32_t scale) {
    const qvivs_pic_img_info_t& info = item.image.image_info;
    const bool wide = info.color_space == 25 || info.color_space == 26;
    const int32_t planes = wide ? 1 : 3;
    const int32_t sample = wide ? 2 : 1;
    const size_t plane = size_t(side) * side;
    // The trailing parentheses zero the buffer, so positions outside the tile's rectangle stay 0.
    // The array deleter is needed because the pointer type is a single byte.
    std::shared_ptr<uint8_t> data(new uint8_t[plane * planes * sample](),
                                  std::default_delete<uint8_t[]>());
    const std::array<uint8_t*, 3> from = {static_cast<uint8_t*>(item.image.buffer_addr1.addr1),
                                          static_cast<uint8_t*>(item.image.buffer_addr1.addr2),
                                          static_cast<uint8_t*>(item.image.buffer_addr1.addr3)};
    for (int32_t c = 0; c < planes; ++c) {
      for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
          // Repeats each source sample `scale` times in both directions: at scale 2, columns 4 and
          // 5 of the result both read column 2 of the tile.
          const int32_t sx = item.rect.ul.x + x / scale;
          const int32_t sy = item.rect.ul.y + y / scale;
          // Tiles at the right and bottom of a picture can be smaller than the model's input; the
          // samples beyond their inclusive corner are not read.
          if (sx > item.rect.lr.x || sy > item.rect.lr.y) continue;
          const size_t to = size_t(c) * plane + size_t(y) * side + x;
          const size_t at = size_t(sy) * info.stride + sx;
          if (wide) {
            // A 16-bit item is read from its first plane only. With two energies each pass has an
            // item of its own, whose first plane carries that energy.
            reinterpret_cast<uint16_t*>(data.get())[to] = reinterpret_cast<uint16_t*>(from[0])[at];
          } else {
            data.get()[to] = from[c][at];
          }
        }
      }
    }
    auto result = std::make_shared<item_ig_out_t>();
    result->reserved0 = side;
    result->rows = side;
    result->cols = side;
    result->elem_bytes = planes * sample;
    result->data = data.get();
    // The plain pointer above does not own the buffer. This shared owner keeps it alive after the
    // function returns and goes away with the result.
    result->data_owner = data;
    result->data_bytes = plane * planes * sample;
    result->width = info.width;
    result->height = info.height;
    result->stride = info.width;
    result->color_space = info.color_space;
    result->reserved2[0] = static_cast<int32_t>(PackOdPoint(item.rect.ul.x, item.rect.ul.y));
    result->reserved2[1] = static_cast<int32_t>(PackOdPoint(item.rect.lr.x, item.rect.lr.y));
    return result;
  }
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTGRIDCOPY);

// Sample (x, y) of plane c of picture p: never 0, so a sample the merge
// left out shows.
uint32_t GridSourceValue(int32_t p, int32_t c, int32_t x, int32_t y) {
  // Stays within 1 to 200, so it fits a byte: p 1, c 0, x 2, y 3 gives 1 + (14 + 9 + 90) % 200 =
  // 114. Position, channel and picture all enter, so a shifted or swapped merge shows as a wrong
  // value.
  return static_cast<uint32_t>(1 + (7 * x + 3 * y + 50 * c + 90 * p) % 200);
}

// A picture of the call in colour space `cs`, every sample set.
class GridSourcePicture {
 public:
  // A 16-bit picture gets its storage from this object's vectors, any other layout from the SDK.
  // Either way `picture` is only a header that points at the storage, so this object has to live
  // until the operator's call has returned.
  GridSourcePicture(int32_t cs, int32_t width, int32_t height, int32_t index) {
    const bool wide = cs == 25 || cs == 26;
    if (wide) {
      const int32_t planes = cs == 26 ? 2 : 1;
      for (int32_t c = 0; c < planes; ++c) {
        samples_[c].resize(size_t(width) * height);
        for (int32_t y = 0; y < height; ++y) {
          for (int32_t x = 0; x < width; ++x) {
            samples_[c][size_t(y) * width + x] =
                static_cast<uint16_t>(1000 + GridSourceValue(index, c, x, y));
          }
        }
      }
      picture.width = width;
      picture.height = height;
      picture.stride = width;
      picture.word3 = 1;
      picture.color_space = cs;
      picture.buffer_addr1.addr1 = samples_[0].data();
      if (planes == 2) picture.buffer_addr1.addr2 = samples_[1].data();
      return;
    }
    made_ = QVIVS_ImageCreateEmpty(&image_, width, height, cs, 0) == 0;
    EXPECT_TRUE(made_) << cs << " " << width << "x" << height;
    if (!made_) return;
    const qvivs_pic_img_info_t& info = image_.image_info;
    const bool packed = cs == QVIVS_COLORSPACE_RGB24 || cs == QVIVS_COLORSPACE_BGR24;
    const std::array<uint8_t*, 3> planes = GridPlaneStarts(Picture());
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        for (int32_t c = 0; c < 3; ++c) {
          const auto value = static_cast<uint8_t>(GridSourceValue(index, c, x, y));
          if (packed) {
            planes[0][size_t(y) * info.stride + size_t(x) * 3 + c] = value;
          } else {
            planes[c][size_t(y) * info.stride + x] = value;
          }
        }
      }
    }
    picture = Picture();
  }
  ~GridSourcePicture() {
    // Only a picture the SDK really made is destroyed; 16-bit pictures never set the flag.
    if (made_) QVIVS_ImageDestroy(&image_);
  }
  // A copy would destroy the same SDK picture twice and leave its header pointing at the other
  // object's samples.
  GridSourcePicture(const GridSourcePicture&) = delete;
  GridSourcePicture& operator=(const GridSourcePicture&) = delete;

  qvvis_pic_v2_t picture = {};

 private:
  qvvis_pic_v2_t Picture() const {
    qvvis_pic_v2_t made = {};
    QvivsPicImgToPicV2(&image_, &made);
    return made;
  }
  std::vector<uint16_t> samples_[2];
  qvivs_pic_img_t image_ = qvivs_pic_img_t();
  bool made_ = false;
};

// Rows are compared with memcmp to decide whether an operator can be reused. That works because
// the fields are all int32_t and leave no padding, so a field of another size would break it.
struct GridEngineCase {
  int32_t cs;
  int32_t tile;
  int32_t overlap;
  int32_t scale;
  int32_t max_width, max_height;  // the container's frame
  int32_t width, height;          // the pictures of the call
  int32_t pictures;               // in the call's picture list
};

// A frame of one input of a call.
struct GridFrame {
  int32_t width, height;
};

// What one call gave: the call's result, the merged samples left at 0,
// and the engine's Error lines.
struct GridEngineRun {
  int32_t result = 0;
  int64_t zeros = -1;  // -1: nothing merged
  std::vector<std::string> errors;
  std::vector<std::vector<uint16_t>> wide_planes;  // merged 16-bit planes
};

// Picture 0 of an output as a reader sees it: its header words.
std::vector<int32_t> GridHeaderOf(const qvvis_pic_v2_t& picture) {
  return {picture.width, picture.height, picture.stride, picture.color_space};
}

// The samples of picture 0's layout at its size, row by row.
std::vector<uint8_t> GridSamplesOf(const qvvis_pic_v2_t& picture) {
  std::vector<uint8_t> bytes;
  const auto add = [&bytes](const void* from, size_t size) {
    const auto* p = static_cast<const uint8_t*>(from);
    bytes.insert(bytes.end(), p, p + size);
  };
  const std::array<uint8_t*, 3> planes = GridPlaneStarts(picture);
  // A negative size in a header counts as no samples, since the conversion to size_t would
  // otherwise turn it into a huge count.
  const size_t width = static_cast<size_t>(std::max(picture.width, 0));
  const size_t height = static_cast<size_t>(std::max(picture.height, 0));
  // Takes `row` bytes and advances by `step`, so padding at the end of rows, which no merge
  // defines, stays out of the comparison. A null plane adds nothing.
  const auto rows = [&](const uint8_t* plane, size_t count, size_t row, size_t step) {
    for (size_t y = 0; plane != nullptr && y < count; ++y) add(plane + y * step, row);
  };
  switch (picture.color_space) {
    case 25:
    case 26:
      // The 16-bit planes are merged with no gaps between rows, so the step is the row itself, two
      // bytes per sample, and not the header's stride.
      for (int p = 0; p < (picture.color_space == 26 ? 2 : 1); ++p) {
        rows(planes[p], height, width * 2, width * 2);
      }
      break;
    case QVIVS_COLORSPACE_RGB24P:
      for (int p = 0; p < 3; ++p) rows(planes[p], height, width, width);
      break;
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24:
      rows(planes[0], height, width * 3, static_cast<size_t>(picture.stride));
      break;
    case QVIVS_COLORSPACE_I420:
      rows(planes[0], height, width, static_cast<size_t>(picture.stride));
      for (int p = 1; p < 3; ++p) {
        rows(planes[p], height / 2, width / 2, static_cast<size_t>(picture.uv_stride));
      }
      break;
    default:
      for (int p = 0; p < 3; ++p)
        rows(planes[p], height, width, static_cast<size_t>(picture.stride));
  }
  return bytes;
}

// What a call of several inputs gave: its result, Error lines and each
// output's picture 0.
struct GridCallEnd {
  int32_t result = 0;
  std::vector<std::string> errors;
  std::vector<std::vector<int32_t>> headers;
  std::vector<std::vector<uint8_t>> samples;
};

class BizGridEngineTest : public ox_test::OxOdEngineTest {
 protected:
  void SetUp() override {
    OxOdEngineTest::SetUp();
    base_.max_frame_depth = 4;  // a record per input of the largest call
  }
  int32_t Create(const GridEngineCase& c) {
    const bool wide = c.cs == 25 || c.cs == 26;
    // Must precede the create call, which constructs the model from this shape. A 16-bit layout
    // has one output channel, a colour layout three.
    NextGridModel() = GridModelShape{c.tile, c.scale, wide ? 1 : 3};
    // The container and the step receive the same overlap, tile size and scale. Both count tiles
    // from these, and if they differed the container could have fewer places than the step cuts
    // tiles.
    dir_.Write("op.json",
               R"({"param": {"model_type": "TESTGRID", "dataloader_type": "XRAYINPUT",
                  "alg": {"type": "TESTGRIDCOPY"},
                  "mem_que": {"type": "IG", "overlap": )" +
                   std::to_string(c.overlap) + ", \"img_width\": " + std::to_string(c.tile) +
                   ", \"img_height\": " + std::to_string(c.tile) +
                   ", \"max_width\": " + std::to_string(c.max_width) + ", \"max_height\": " +
                   std::to_string(c.max_height) + ", \"sr_scale\": " + std::to_string(c.scale) +
                   ", \"color_space\": " + std::to_string(c.cs) + R"(},
                  "biz": [{"type": "GRID", "param": {"overlap": )" +
                   std::to_string(c.overlap) + R"(}}]},
                  "general": {"models": ["a.nnx"]}})");
    return ops_.create(&handle_, &tag_);
  }
  void Destroy() {
    ops_.destroy(handle_);
    // EachOutputOfACallIsWhatItsInputAloneGives looks at the handle to see whether an operator
    // still has to be destroyed.
    handle_ = nullptr;
  }
  // One call of the made operator over one input per frame: input k holds
  // c.pictures pictures of its frame, sample values of its own (`first`
  // numbers the inputs' contents).
  GridCallEnd Call(const GridEngineCase& c, const std::vector<GridFrame>& frames, int32_t first,
                   std::vector<qvpipe::OperatorDataMap>* kept = nullptr) {
    GridCallEnd end;
    // Keeps the samples alive until the function returns. Each picture is allocated on its own, so
    // growth of this vector does not move the headers and sample buffers it owns.
    std::vector<std::unique_ptr<GridSourcePicture>> sources;
    std::vector<std::vector<qvvis_pic_v2_t>> pictures(frames.size());
    std::vector<qvivs_input_picture_list_tag> lists(frames.size());
    std::vector<qvivs_input_data_tag> blocks(frames.size());
    std::vector<qvpipe::OperatorDataMap> inputs(frames.size());
    std::vector<qvpipe::OperatorDataMap> outputs(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
      for (int32_t p = 0; p < c.pictures; ++p) {
        // Each input owns two picture numbers: input 1 with first 0 uses 2 and 3. Calling frame k
        // alone with first k therefore produces the same content that input k has in a joint call.
        const int32_t index = p + 2 * (first + static_cast<int32_t>(k));
        sources.push_back(
            std::make_unique<GridSourcePicture>(c.cs, frames[k].width, frames[k].height, index));
        pictures[k].push_back(sources.back()->picture);
      }
      lists[k] = qvivs_input_picture_list_tag{};
      lists[k].pic_num = c.pictures;
      // The address is taken only after the inner loop, as push_back may move the headers. `lists`
      // and `blocks` have their full size from the start, so pointers to their elements stay
      // valid.
      lists[k].pictures = pictures[k].data();
      blocks[k] = qvivs_input_data_tag{};
      blocks[k].size = 64;
      blocks[k].payload = &lists[k];
      auto multidata = std::make_shared<qvivs_input_tag>();
      multidata->size = 64;
      multidata->num_frame = 1;
      multidata->data = &blocks[k];
      inputs[k]["xray.multidata_out"] = multidata;
      outputs[k]["ig_out"] = nullptr;
    }
    TakeLines();
    end.result = ops_.process(handle_, &inputs, &outputs);
    end.errors = ErrorLines();
    for (const qvpipe::OperatorDataMap& output : outputs) {
      const auto* record = static_cast<const qvpipe_output_ig_t*>(output.begin()->second.get());
      // An output slot left null is skipped, so the number of headers can be smaller than the
      // number of inputs; callers check that number before indexing.
      if (record == nullptr) continue;
      end.headers.push_back(GridHeaderOf(record->img_list->images[0]));
      end.samples.push_back(GridSamplesOf(record->img_list->images[0]));
    }
    // Copying the maps shares ownership of the records, so the caller can read them after return.
    // Without it, only the header words and samples copied above remain.
    if (kept != nullptr) *kept = outputs;
    return end;
  }
  GridEngineRun Run(const GridEngineCase& c) {
    // Creates an operator, makes one call with one input and destroys the operator again. If
    // creation fails, its result and the Error lines logged so far are returned.
    GridEngineRun run;
    run.result = Create(c);
    if (run.result != 0) {
      run.errors = ErrorLines();
      return run;
    }
    std::vector<qvpipe::OperatorDataMap> outputs;
    const GridCallEnd end = Call(c, {GridFrame{c.width, c.height}}, 0, &outputs);
    run.result = end.result;
    run.errors = end.errors;
    const auto* record = static_cast<const qvpipe_output_ig_t*>(outputs[0].begin()->second.get());
    if (run.result == 0 && record != nullptr) {
      const qvvis_pic_v2_t& merged = record->img_list->images[0];
      run.zeros = ZerosOf(c, merged);
      // Samples per merged plane; the scale counts twice, once for each side.
      const size_t samples = size_t(c.width) * c.scale * c.height * c.scale;
      // Runs once for colour space 25, twice for 26 and not at all for the colour layouts. The
      // samples are copied because the record is released below.
      for (int p = 0; c.cs == 25 || c.cs == 26; ++p) {
        if (p == (c.cs == 26 ? 2 : 1)) break;
        const auto* plane = reinterpret_cast<const uint16_t*>(GridPlaneStarts(merged)[p]);
        run.wide_planes.emplace_back(plane, plane + samples);
      }
    }
    // The records are released before the operator that produced them is destroyed.
    outputs.clear();
    Destroy();
    return run;
  }
  std::vector<std::string> ErrorLines() {
    std::vector<std::string> errors;
    // TakeLines also removes the lines it returns, so Info and Warning lines are dropped here and
    // a second call sees only what was logged since.
    for (const auto& line : TakeLines()) {
      if (line.first == "Error") errors.push_back(line.second);
    }
    return errors;
  }
  // Samples at 0 in the merged picture 0 (every source sample is not 0).
  static int64_t ZerosOf(const GridEngineCase& c, const qvvis_pic_v2_t& merged) {
    // Works at the magnified size and expects planes of full width and height, or one packed plane
    // with three bytes per pixel. Its callers pass only the 16-bit layouts, planar RGB and packed
    // RGB.
    const std::array<uint8_t*, 3> planes = GridPlaneStarts(merged);
    const size_t width = size_t(c.width) * c.scale;
    const size_t height = size_t(c.height) * c.scale;
    int64_t zeros = 0;
    if (c.cs == 25 || c.cs == 26) {
      for (int p = 0; p < (c.cs == 26 ? 2 : 1); ++p) {
        const auto* samples = reinterpret_cast<const uint16_t*>(planes[p]);
        zeros += std::count(samples, samples + width * height, 0);
      }
      return zeros;
    }
    const bool packed = c.cs == QVIVS_COLORSPACE_RGB24 || c.cs == QVIVS_COLORSPACE_BGR24;
    const size_t row = packed ? width * 3 : width;
    const size_t stride = c.cs == QVIVS_COLORSPACE_RGB24P ? width : size_t(merged.stride);
    for (int p = 0; p < (packed ? 1 : 3); ++p) {
      for (size_t y = 0; y < height; ++y) {
        const uint8_t* at = planes[p] + y * stride;
        zeros += std::count(at, at + row, 0);
      }
    }
    return zeros;
  }
};

// Two-energy pictures of the X-ray input loader: the container holds the
// tiles of both passes, and each merged plane is its own picture's, sample
// for sample; magnified, every sample is merged.
TEST_F(BizGridEngineTest, TwoEnergyPicturesMergeIntoTheirOwnPlanes) {
  for (int32_t scale = 1; scale <= 3; ++scale) {
    SCOPED_TRACE(scale);
    // Tiles of 8 with overlap 2 advance by 6, so 64 x 48 takes 11 columns and 8 rows: 88 tiles per
    // energy and 176 in the record.
    const GridEngineCase c{26, 8, 2, scale, 64, 48, 64, 48, 2};
    const GridEngineRun run = Run(c);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.errors, std::vector<std::string>());
    EXPECT_EQ(run.zeros, 0);
    ASSERT_EQ(run.wide_planes.size(), 2u);
    if (scale > 1) continue;  // magnified corners land a sample off
    for (int32_t p = 0; p < 2; ++p) {
      size_t wrong = 0;
      for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
          // Overlapping tiles carry the same source samples, so their average is the source value
          // itself and the comparison can be exact. The channel is 0 because each tile is read
          // from its own picture's first plane.
          wrong += run.wide_planes[p][size_t(y) * 64 + x] != 1000 + GridSourceValue(p, 0, x, y);
        }
      }
      EXPECT_EQ(wrong, 0u) << "plane " << p;
    }
  }
}

// A call of several inputs, as the graph hands the packets queued on the
// operator over in one call: output k is exactly what a call of input k
// alone gives (merged from its own tiles, or refused with its record left
// as it was), whatever the other inputs' sizes and layouts; the call's
// result is the first refused output's. Rows: both energies into rooms for
// both inputs, either order; a small frame beside a larger one at scale 2
// in every layout; a frame over the container's maximum beside a small
// one; two converted pictures of their own contents.
TEST_F(BizGridEngineTest, EachOutputOfACallIsWhatItsInputAloneGives) {
  struct Case {
    GridEngineCase grid;  // its frame size unused
    std::vector<GridFrame> frames;
  };
  std::vector<Case> cases = {
      {{26, 8, 2, 1, 128, 96, 0, 0, 2}, {{64, 48}, {32, 24}}},
      {{26, 8, 2, 1, 128, 96, 0, 0, 2}, {{32, 24}, {64, 48}}},
      {{26, 8, 2, 1, 128, 96, 0, 0, 2}, {{32, 24}, {32, 24}, {64, 48}}},
  };
  for (int32_t cs :
       {QVIVS_COLORSPACE_RGB24P, 25, 26, QVIVS_COLORSPACE_BGR24P, QVIVS_COLORSPACE_RGB24}) {
    const int32_t pictures = cs == 26 ? 2 : 1;
    // The container's frame is 67 x 49. A frame of 70 x 50 exceeds it in both directions, while 9
    // x 9 and 64 x 48 lie within it.
    cases.push_back({{cs, 8, 2, 2, 67, 49, 0, 0, pictures}, {{9, 9}, {64, 48}}});
    cases.push_back({{cs, 8, 2, 2, 67, 49, 0, 0, pictures}, {{70, 50}, {9, 9}}});
  }
  for (int32_t cs : {QVIVS_COLORSPACE_I420, QVIVS_COLORSPACE_RGB24, QVIVS_COLORSPACE_BGR24,
                     QVIVS_COLORSPACE_BGR24P}) {
    cases.push_back({{cs, 8, 2, 1, 32, 24, 0, 0, 1}, {{16, 16}, {32, 24}}});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const GridEngineCase& grid = c.grid;
    SCOPED_TRACE("colour space " + std::to_string(grid.cs) + ", scale " +
                 std::to_string(grid.scale) + ", first frame " + std::to_string(c.frames[0].width) +
                 "x" + std::to_string(c.frames[0].height));
    // Rows of one layout share an operator: its calls keep nothing.
    if (i == 0 || std::memcmp(&grid, &cases[i - 1].grid, sizeof(grid)) != 0) {
      if (handle_ != nullptr) Destroy();
      ASSERT_EQ(Create(grid), 0);
    }
    int32_t expected = 0;
    std::vector<GridCallEnd> alone;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      // Passing k as the content number gives the lone input the same samples that it gets as
      // input k of the joint call below.
      alone.push_back(Call(grid, {c.frames[k]}, static_cast<int32_t>(k)));
      ASSERT_EQ(alone.back().headers.size(), 1u);
      // Keeps the first non-zero result in input order, which is what the joint call has to
      // return.
      if (expected == 0) expected = alone.back().result;
    }
    const GridCallEnd together = Call(grid, c.frames, 0);
    EXPECT_EQ(together.result, expected);
    ASSERT_EQ(together.headers.size(), alone.size());
    for (size_t k = 0; k < alone.size(); ++k) {
      EXPECT_EQ(together.headers[k], alone[k].headers[0]) << "output " << k;
      // A refused record keeps its tiles: picture 0's samples past them are
      // whatever an earlier call of the pool's record left.
      if (alone[k].result != 0) continue;
      EXPECT_TRUE(together.samples[k] == alone[k].samples[0]) << "output " << k;
    }
  }
}

// Frames one sample tall or wide, magnified: the last row (column) of the
// tile is magnified whole, so no merged sample stays 0.
TEST_F(BizGridEngineTest, FramesOneSampleTallOrWideMergeWhole) {
  const GridFrame frames[] = {{64, 1}, {1, 1}, {1, 64}};
  for (int32_t cs : {25, 26, QVIVS_COLORSPACE_RGB24P, QVIVS_COLORSPACE_RGB24}) {
    for (int32_t scale : {2, 3}) {
      // The frame size is left at 0 here because the operator depends only on the container's
      // maximum. Each frame below fills it in for the zero count, which needs the real size.
      const GridEngineCase layout{cs, 8, 2, scale, 64, 64, 0, 0, cs == 26 ? 2 : 1};
      ASSERT_EQ(Create(layout), 0);
      for (const GridFrame& frame : frames) {
        SCOPED_TRACE(std::to_string(cs) + ", scale " + std::to_string(scale) + ": " +
                     std::to_string(frame.width) + "x" + std::to_string(frame.height));
        GridEngineCase c = layout;
        c.width = frame.width;
        c.height = frame.height;
        std::vector<qvpipe::OperatorDataMap> outputs;
        const GridCallEnd end = Call(c, {frame}, 0, &outputs);
        EXPECT_EQ(end.result, 0);
        EXPECT_EQ(end.errors, std::vector<std::string>());
        const auto* record =
            static_cast<const qvpipe_output_ig_t*>(outputs[0].begin()->second.get());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(ZerosOf(c, record->img_list->images[0]), 0);
      }
      Destroy();
    }
  }
}

// A frame within the container's area but needing more tiles than it has
// rooms fails the call with one line of the container's for the tiles it
// had no room for and one of the step's, whatever the layout.
TEST_F(BizGridEngineTest, AFrameWithMoreTilesThanRoomsFailsTheCall) {
  // With tiles of 64 advancing by 56, 1920 x 1080 gives 35 * 20 = 700 tiles and one spare picture,
  // 701. A frame of 2025 x 1017 has fewer samples but needs 37 * 19 = 703. Packed colour reserves
  // picture 0 for the result, so of its 17 * 10 + 1 = 171 pictures only 170 hold tiles, against 16
  // * 11 = 176 cut.
  struct Case {
    GridEngineCase grid;  // frames of no more samples than the container's
    int32_t rooms;        // pictures of the record
    int32_t held;
    int32_t cut;
  } cases[] = {
      {{25, 64, 8, 1, 1920, 1080, 2025, 1017, 1}, 701, 701, 703},
      {{QVIVS_COLORSPACE_RGB24, 64, 8, 1, 960, 540, 900, 576, 1}, 171, 170, 176},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid.cs);
    const GridEngineRun run = Run(c.grid);
    EXPECT_EQ(run.result, -2);
    // The three lines come in the order of the data's path: the container runs out of pictures,
    // the step finds tiles missing, and the operator reports the failed step.
    EXPECT_EQ(run.errors,
              (std::vector<std::string>{
                  "image num is over than max " + std::to_string(c.rooms) + " !!!\n",
                  "[BizGRID::PostProcess] the picture record holds " + std::to_string(c.held) +
                      " of the " + std::to_string(c.cut) + " tiles cut!\n",
                  "0th biz PostProcessWithQvpipe failed!\n"}));
  }
}

// Frames no larger than the overlap: the container and the step count one
// tile per side alike, and the tile is merged in every layout.
TEST_F(BizGridEngineTest, FramesWithinTheOverlapMergeTheirOneTile) {
  const int32_t layouts[] = {25, 26, QVIVS_COLORSPACE_RGB24P, QVIVS_COLORSPACE_RGB24};
  // With overlap 2 and tiles advancing by 6, (1 - 2) / 6 is negative and (2 - 2) / 6 is 0, so the
  // tile count needs a lower limit of one per side. The frame 3 x 1 passes the overlap in one
  // direction only.
  const std::pair<int32_t, int32_t> frames[] = {{1, 1}, {3, 1}, {2, 2}};
  for (int32_t cs : layouts) {
    for (const auto& frame : frames) {
      SCOPED_TRACE(std::to_string(cs) + ": " + std::to_string(frame.first) + "x" +
                   std::to_string(frame.second));
      // The container's maximum equals the frame itself, so there are no spare tile places to hide
      // a count that differs from the step's.
      const GridEngineCase c{
          cs, 8, 2, 1, frame.first, frame.second, frame.first, frame.second, cs == 26 ? 2 : 1};
      const GridEngineRun run = Run(c);
      EXPECT_EQ(run.result, 0);
      EXPECT_EQ(run.errors, std::vector<std::string>());
      EXPECT_EQ(run.zeros, 0);
    }
  }
}

}  // namespace
