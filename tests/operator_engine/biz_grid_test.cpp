#include "business_steps/biz_grid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container_test_doubles.h"
#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace {

using ox_test::LogLine;

// A matrix of `sizes` whose storage is made on first use.
struct GridMatrix {
  explicit GridMatrix(std::vector<int> sizes) {
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                                  QVOP_MATRIX_32F, nullptr, nullptr, 0),
              0);
  }
  ~GridMatrix() { QVOP_Matrix_Destroy(matrix); }
  qvop_matrix_t matrix = nullptr;
};

class BizGridTest : public ox_test::ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
  }
  void TearDown() override {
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
    input_.reset(new GridMatrix({1, 3, side, side}));
    output_.reset(new GridMatrix({1, channels, out, out}));
    runner_ = std::make_shared<engine_test::FakeModelRunner>();
    runner_->input_names = {"in"};
    runner_->output_names = {"out"};
    runner_->inputs["in"] = input_->matrix;
    runner_->outputs["out"] = ModelOutput{output_->matrix, 0};
    step_ = CreateOperatorInstance<BizBASE>("BizGRID", nullptr);
    EXPECT_NE(step_, nullptr);
    step_->SetModel(runner_);
    rapidjson::Document params;
    params.Parse(json);
    return step_->ReadParams(params);
  }
  static item_in_t Picture(int32_t width, int32_t height, int32_t cs, int32_t channels = 1) {
    item_in_t item;
    item.input_index = 3;
    item.image.image_info.width = width;
    item.image.image_info.height = height;
    item.image.image_info.stride = width;
    item.image.image_info.color_space = cs;
    item.image.image_info.channels = channels;
    item.text = L"t";
    item.custom_data = std::make_shared<int>(7);
    return item;
  }
  qvpipe_output_ig_t* Record(const char* json) {
    return static_cast<qvpipe_output_ig_t*>(MakeRecord("MemIG", json));
  }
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
  qvvis_pic_v2_t& tile = record->img_list->images[index];
  auto* plane = static_cast<Sample*>(tile.buffer_addr1.addr1);
  for (size_t i = 0; i < samples; ++i) plane[i] = value;
  tile.placement = region;
}

qvivs_image_rect_t GridRect(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  return qvivs_image_rect_t{{x0, y0}, {x1, y1}};
}

std::vector<uint16_t> Row16(const qvpipe_output_ig_t* record, int plane, int width) {
  const qvvis_pic_v2_t& p = record->img_list->images[0];
  const auto* data =
      static_cast<const uint16_t*>(plane == 0 ? p.buffer_addr1.addr1 : p.buffer_addr1.addr2);
  return std::vector<uint16_t>(data, data + width);
}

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
  EXPECT_TRUE(TakeLines().size() >= 3u);
}

TEST_F(BizGridTest, ReadParamsChecksTheEdgeCut) {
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
    step_.reset();
    TakeLines();
    EXPECT_EQ(MakeStep(c.json, 4, 1, 4), c.result);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

TEST_F(BizGridTest, TilesRowsOuterWithTheLastTileCutAtTheEdge) {
  ASSERT_EQ(MakeStep("{\"overlap\":32}", 512, 3, 1024), 0);
  std::vector<item_in_t> items{Picture(1000, 600, 16, 3)};
  const auto shared = items[0].custom_data;
  ASSERT_EQ(step_->PreProcess(items), 0);
  const int16_t xs[][2] = {{0, 511}, {480, 991}, {960, 999}};
  const int16_t ys[][2] = {{0, 511}, {480, 599}};
  ASSERT_EQ(items.size(), 6u);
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
  std::vector<item_in_t> small{Picture(512, 300, 16, 3)};
  ASSERT_EQ(step_->PreProcess(small), 0);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].rect.lr.x, 511);
  EXPECT_EQ(small[0].rect.lr.y, 299);
}

TEST_F(BizGridTest, PassesFollowHighLowEnergy) {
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
    TakeLines();
    EXPECT_EQ(step_->PreProcess(c.items), -2);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", line}}));
  }
}

TEST_F(BizGridTest, ConvertedPictureIsTiledFromTheScratch) {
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
  item.image = source;
  std::vector<item_in_t> items{item};
  ASSERT_EQ(step_->PreProcess(items), 0);
  ASSERT_EQ(items.size(), 2u);
  const qvivs_pic_img_t& tiled = items[0].image;
  EXPECT_EQ(tiled.image_info.color_space, QVIVS_COLORSPACE_RGB24P);
  EXPECT_EQ(tiled.image_info.width, 6);
  EXPECT_NE(tiled.buffer_addr1.addr1, source.buffer_addr1.addr1);
  EXPECT_EQ(static_cast<const uint8_t*>(tiled.buffer_addr1.addr1)[5], 10);
  EXPECT_EQ(static_cast<const uint8_t*>(tiled.buffer_addr1.addr2)[5], 20);
  EXPECT_EQ(static_cast<const uint8_t*>(tiled.buffer_addr1.addr3)[5], 30);
  EXPECT_EQ(QVIVS_ImageDestroy(&source), 0);
}

// One 16-bit plane, tiles 4 x 4 at scale 1: averages, gaps and edge cut
// (tile B reaches the right edge of the 6-wide picture: never cut there).
TEST_F(BizGridTest, MergeAveragesOverlapsAndCutsInnerEdges) {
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
    std::vector<item_in_t> items{Picture(8, 4, 25)};
    ASSERT_EQ(step_->PreProcess(items), 0);
    auto* record = Record(
        "{\"img_width\":4,\"img_height\":4,\"max_width\":8,\"max_height\":4,\"color_space\":25}");
    ASSERT_NE(record, nullptr);
    qvvis_pic_v2_t& first = record->img_list->images[0];
    first.width = c.width;
    first.height = 4;
    first.stride = c.width;
    SetTile<uint16_t>(record, 0, GridRect(0, 0, 3, 3), 100, 16);
    SetTile<uint16_t>(record, 1, GridRect(2, 0, 5, 3), 103, 16);
    record->img_list->num_frame = 2;
    EXPECT_EQ(Merge(record), 0);
    EXPECT_EQ(Row16(record, 0, c.width), c.row);
    EXPECT_EQ(Row16(record, 0, c.width * 4)[3 * c.width + 3], c.row[3]);
    EXPECT_EQ(record->img_list->num_frame, 2);
  }
}

TEST_F(BizGridTest, MergeScalesRegionsButNotZeros) {
  ASSERT_EQ(MakeStep("{}", 2, 1, 4), 0);  // scale 2
  std::vector<item_in_t> items{Picture(4, 2, 25)};
  ASSERT_EQ(step_->PreProcess(items), 0);
  auto* record = Record(
      "{\"img_width\":2,\"img_height\":2,\"max_width\":4,\"max_height\":2,\"color_space\":25,"
      "\"sr_scale\":2}");
  qvvis_pic_v2_t& first = record->img_list->images[0];
  first.width = 4;
  first.height = 2;
  first.stride = 4;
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
  std::vector<item_in_t> items{Picture(4, 4, 12)};
  ASSERT_EQ(step_->PreProcess(items), 0);
  auto* record = Record(
      "{\"img_width\":4,\"img_height\":4,\"max_width\":4,\"max_height\":4,\"color_space\":25}");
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

// The container makes picture 0 one 600 x 600 block of three 8-bit planes
// and places the first tile result (one 640 x 640 plane of 16-bit samples)
// in it; a plane written at the second plane's start reaches only to the
// block's end (720,000 bytes), short of the 819,200 a merged plane needs.
TEST_F(BizGridTest, PlaneWritesStayWithinTheContainersPlanes) {
  // Plane 0 merged, then plane 1 cleared; plane 1 merged.
  const char* jsons[] = {"{\"high_low_energy\":1}", "{\"high_low_energy\":2}"};
  std::vector<uint16_t> samples(size_t{640} * 640, 9);
  for (const char* json : jsons) {
    SCOPED_TRACE(json);
    step_.reset();
    ASSERT_EQ(MakeStep(json, 640, 1, 640), 0);
    std::vector<item_in_t> items{Picture(640, 640, 26), Picture(640, 640, 26)};
    ASSERT_EQ(step_->PreProcess(items), 0);
    auto* record = Record(
        "{\"img_width\":640,\"img_height\":640,\"max_width\":600,\"max_height\":600,"
        "\"color_space\":16}");
    ASSERT_NE(record, nullptr);
    item_alg_t entry;
    entry.ig_result = std::make_shared<item_ig_out_t>();
    item_ig_out_t& tile = *entry.ig_result;
    tile.rows = 640;
    tile.cols = 640;
    tile.elem_bytes = 2;
    tile.data = samples.data();
    tile.data_bytes = samples.size() * 2;
    tile.width = tile.height = tile.stride = 640;
    tile.color_space = 26;
    tile.reserved2[1] = 639 | (639 << 16);
    ASSERT_EQ(container_->GetResultFromItem(entry, record), 0);
    ASSERT_EQ(record->img_list->num_frame, 1);
    TakeLines();
    EXPECT_EQ(Merge(record), 0);  // asan: no write past the picture's block
    EXPECT_EQ(
        TakeLines(),
        (std::vector<LogLine>{
            {"Error", "[BizGRID::PostProcess] merged picture does not fit its destination!\n"}}));
  }
}

TEST_F(BizGridTest, TilesLargerThanTheirPicturesAreSkipped) {
  ASSERT_EQ(MakeStep("{}", 8, 1, 8), 0);  // tiles of 8 x 8 into pictures of 4 x 4
  std::vector<item_in_t> items{Picture(8, 8, 25)};
  ASSERT_EQ(step_->PreProcess(items), 0);
  auto* record = Record(
      "{\"img_width\":4,\"img_height\":4,\"max_width\":8,\"max_height\":8,\"color_space\":25}");
  qvvis_pic_v2_t& first = record->img_list->images[0];
  first.width = first.height = first.stride = 8;
  record->img_list->images[1].placement = GridRect(0, 0, 7, 7);
  record->img_list->num_frame = 2;
  TakeLines();
  EXPECT_EQ(Merge(record), 0);
  EXPECT_EQ(
      TakeLines(),
      (std::vector<LogLine>{{"Error", "[BizGRID::PostProcess] tile 1 is over its picture!\n"}}));
}

}  // namespace
