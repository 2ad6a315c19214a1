#include "containers/mem_ig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container_test_doubles.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "qvop_image.h"
#include "qvop_matrix.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;

// An image result of rows x cols elements of `elem` bytes, every byte
// `value`, described as a cols x rows picture of colour space `cs`.
struct ImageResult {
  ImageResult(int32_t rows, int32_t cols, int32_t elem, uint8_t value, int32_t cs = 3)
      : bytes(static_cast<size_t>(rows) * cols * elem, value) {
    result.rows = rows;
    result.cols = cols;
    result.elem_bytes = elem;
    result.data = bytes.data();
    result.width = cols;
    result.height = rows;
    result.stride = cols;
    result.color_space = cs;
    result.reserved2[0] = 0x00140010;  // (16, 20)
    result.reserved2[1] = 0x00640050;  // (80, 100)
  }
  item_alg_t Entry() {
    item_alg_t entry;
    entry.ig_result = std::shared_ptr<item_ig_out_t>(&result, [](item_ig_out_t*) {});
    return entry;
  }
  std::vector<uint8_t> bytes;
  item_ig_out_t result;
};

class MemIgTest : public ox_test::ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);  // serves the pictures
  }
  void TearDown() override {
    ContainerTest::TearDown();
    records_.clear();
    container_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  qvpipe_output_ig_t* Make(const char* name, const char* json) {
    return static_cast<qvpipe_output_ig_t*>(MakeRecord(name, json));
  }
  static int32_t Pictures(const qvpipe_output_ig_t* ig) {
    OutputRecordCapacity capacity;
    EXPECT_TRUE(LookupRecordCapacity(ig, &capacity));
    return capacity.pictures;
  }
};

TEST_F(MemIgTest, TilesCoverTheFrameWithOverlap) {
  qvpipe_output_ig_t* ig = Make("MemIG", R"({"overlap": 32, "img_width": 256, "img_height": 256,
      "color_space": 12, "max_width": 1000, "max_height": 600})");
  ASSERT_NE(ig, nullptr);
  EXPECT_EQ(ig->size, 128u);
  EXPECT_EQ(ig->struct_type, 29u);
  EXPECT_EQ(ig->img_list->struct_type, 30u);
  ASSERT_EQ(Pictures(ig), 16);
  const qvvis_pic_v2_t* pictures = ig->img_list->images;
  EXPECT_EQ(pictures[0].width, 1000);
  EXPECT_EQ(pictures[0].height, 600);
  EXPECT_EQ(pictures[0].color_space, 12);
  EXPECT_NE(pictures[0].buffer_addr1.addr1, nullptr);
  for (int i = 1; i < 16; ++i) {
    EXPECT_EQ(pictures[i].size, 536);
    EXPECT_EQ(pictures[i].width, 256) << i;
    EXPECT_EQ(pictures[i].color_space, 16) << i;
  }
  // Picture 0 is no planar RGB: results start at the tiles.
  ImageResult tile(256, 256, 3, 7, QVIVS_COLORSPACE_RGB24P);
  ASSERT_EQ(container_->GetResultFromItem(tile.Entry(), ig), 0);
  EXPECT_EQ(ig->img_list->num_frame, 2);
  EXPECT_EQ(pictures[1].color_space, QVIVS_COLORSPACE_RGB24P);
  EXPECT_EQ(pictures[1].stride, 256);
  EXPECT_EQ(static_cast<const uint8_t*>(pictures[1].buffer_addr1.addr1)[256 * 256 * 3 - 1], 7);
  EXPECT_EQ(pictures[1].placement.ul.x, 16);
  EXPECT_EQ(pictures[1].placement.ul.y, 20);
  EXPECT_EQ(pictures[1].placement.lr.x, 80);
  EXPECT_EQ(pictures[1].placement.lr.y, 100);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(MemIgTest, PlanarRgbFrameFillsFromPictureZero) {
  qvpipe_output_ig_t* ig = Make("MemIG", R"({"img_width": 32, "img_height": 32,
      "color_space": 16, "max_width": 64, "max_height": 32, "sr_scale": 2})");
  ASSERT_EQ(Pictures(ig), 3);
  EXPECT_EQ(ig->img_list->images[0].width, 128);
  EXPECT_EQ(ig->img_list->images[0].height, 64);
  EXPECT_EQ(ig->img_list->images[1].width, 64);
  ImageResult frame(64, 128, 3, 9, QVIVS_COLORSPACE_RGB24P);
  ASSERT_EQ(container_->GetResultFromItem(frame.Entry(), ig), 0);
  EXPECT_EQ(ig->img_list->num_frame, 1);
  EXPECT_EQ(static_cast<const uint8_t*>(ig->img_list->images[0].buffer_addr1.addr1)[0], 9);
}

TEST_F(MemIgTest, ResultsBeyondThePicturesAreRefused) {
  qvpipe_output_ig_t* ig = Make("MemIGSR", R"({"img_width": 16, "img_height": 16,
      "color_space": 3, "max_img_num": 1})");
  // One byte past the picture's buffer, then the whole buffer, in a layout
  // of no colour space: the block alone bounds them.
  const int32_t buffer = static_cast<int32_t>(QVIVS_ImageCalSize(16, 16, 3));
  ImageResult large(buffer + 1, 1, 1, 1, 99);
  ASSERT_EQ(container_->GetResultFromItem(large.Entry(), ig), 0);
  EXPECT_EQ(ig->img_list->num_frame, 0);
  EXPECT_EQ(TakeLines().size(), 1u);
  ImageResult fits(buffer, 1, 1, 2, 99);
  ASSERT_EQ(container_->GetResultFromItem(fits.Entry(), ig), 0);
  // Past the last picture: one line a call, however many results follow.
  const std::vector<LogLine> full{{"Error", "image num is over than max 1 !!!\n"}};
  for (int call = 0; call < 2; ++call) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(container_->GetResultFromItem(fits.Entry(), ig), 0);
    EXPECT_EQ(ig->img_list->num_frame, 1);
    EXPECT_EQ(TakeLines(), full) << call;
    ASSERT_EQ(container_->ClearMem(ig), 0);
    ASSERT_EQ(container_->GetResultFromItem(fits.Entry(), ig), 0);
  }
}

TEST_F(MemIgTest, FailedCreationIsLoggedAndLeavesThePictureEmpty) {
  auto container = CreateOperatorInstance<MemBASE>("MemIG", nullptr);
  rapidjson::Document params;
  params.Parse(R"({"img_width": 16, "img_height": 16, "color_space": 12,
                   "max_width": 15, "max_height": 16})");
  ASSERT_EQ(container->ReadParams(params), 0);
  TakeLines();
  auto* ig = static_cast<qvpipe_output_ig_t*>(container->AllocMem());
  records_.emplace_back(container, ig);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[MemIG] Image create failed! ret:-1\n"}}));
  EXPECT_EQ(ig->img_list->images[0].buffer_addr1.addr1, nullptr);
  EXPECT_NE(ig->img_list->images[1].buffer_addr1.addr1, nullptr);
}

TEST_F(MemIgTest, SixteenBitLayoutsOwnTheirPlanes) {
  qvpipe_output_ig_t* ig = Make("MemIG", R"({"img_width": 8, "img_height": 8,
      "color_space": 26, "max_width": 16, "max_height": 8})");
  ASSERT_EQ(Pictures(ig), 5);  // the frame and two tiles of each energy
  const qvvis_pic_v2_t* pictures = ig->img_list->images;
  EXPECT_EQ(pictures[0].color_space, 26);
  EXPECT_NE(pictures[0].buffer_addr1.addr2, nullptr);
  EXPECT_EQ(pictures[1].buffer_addr1.addr2, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(pictures[0].buffer_addr1.addr1)[16 * 8 * 2 - 1], 0);
  ImageResult frame(8, 16, 2, 4);
  ASSERT_EQ(container_->GetResultFromItem(frame.Entry(), ig), 0);
  EXPECT_EQ(ig->img_list->num_frame, 1);
}

TEST_F(MemIgTest, ObjectLayersFillOnePicturePerLayer) {
  qvpipe_output_ig_t* ig = Make("MemIGOBJLAYER", R"({"mem_height": 80, "max_mem_num": 6})");
  ASSERT_NE(ig, nullptr);
  EXPECT_EQ(ig->service_type, 9);
  ASSERT_EQ(Pictures(ig), 6);
  // 5 layers of 3 planes of 64 x 128 values: value = layer * 1000 + plane * 100 + row.
  const int32_t rows = 64;
  const int32_t cols = 128;
  std::vector<uint16_t> values(static_cast<size_t>(5) * 3 * rows * cols);
  for (int l = 0; l < 5; ++l)
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
          values[((static_cast<size_t>(l) * 3 + p) * rows + r) * cols + c] =
              static_cast<uint16_t>(l * 1000 + p * 100 + r);
  item_ig_out_t result;
  result.reserved0 = 128;
  result.rows = rows;
  result.cols = cols;
  result.elem_bytes = 2;
  result.data = values.data();
  result.data_bytes = values.size() * sizeof(uint16_t);
  item_alg_t entry;
  entry.ig_result = std::shared_ptr<item_ig_out_t>(&result, [](item_ig_out_t*) {});
  ASSERT_EQ(container_->GetResultFromItem(entry, ig), 0);
  EXPECT_EQ(ig->img_list->num_frame, 5);
  for (int l = 0; l < 5; ++l) {
    const qvvis_pic_v2_t& picture = ig->img_list->images[l];
    EXPECT_EQ(picture.width, 128);
    EXPECT_EQ(picture.height, 64);
    EXPECT_EQ(picture.stride, 1920);
    for (int p = 0; p < 2; ++p) {
      const auto* plane = static_cast<const uint16_t*>(p == 0 ? picture.buffer_addr1.addr1
                                                              : picture.buffer_addr1.addr2);
      EXPECT_EQ(plane[0], l * 1000 + p * 100);
      EXPECT_EQ(plane[63 * 1920 + 127], l * 1000 + p * 100 + 63);
      EXPECT_EQ(plane[63 * 1920 + 128], 0xFFFF);  // past the layer's columns
      EXPECT_EQ(plane[64 * 1920], 0xFFFF);        // past its rows
    }
  }
  EXPECT_EQ(static_cast<const uint16_t*>(ig->img_list->images[5].buffer_addr1.addr1)[0], 0xFFFF);
  // A second result has room for one layer only.
  ASSERT_EQ(container_->GetResultFromItem(entry, ig), 0);
  EXPECT_EQ(ig->img_list->num_frame, 6);
  EXPECT_EQ(TakeLines().size(), 1u);
}

// 5 layers of 3 planes are configured; the result holds fewer planes. Each
// case's data is allocated to exactly what it holds (asan sees a read past it).
TEST_F(MemIgTest, ObjectLayersStopAtThePlanesTheResultHolds) {
  struct Case {
    size_t held_planes;
    int32_t layers;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {13, 4}, {14, 5}, {40, 5}};
  const int32_t rows = 4;
  const int32_t cols = 8;
  const size_t plane_values = static_cast<size_t>(rows) * cols;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_planes);
    qvpipe_output_ig_t* ig = Make("MemIGOBJLAYER", R"({"mem_height": 8, "max_mem_num": 6})");
    ASSERT_NE(ig, nullptr);
    std::unique_ptr<uint16_t[]> values(new uint16_t[c.held_planes * plane_values + 1]);
    for (size_t k = 0; k < c.held_planes * plane_values; ++k) {
      values[k] = static_cast<uint16_t>(k / plane_values);  // the plane's index
    }
    item_ig_out_t result;
    result.reserved0 = cols;
    result.rows = rows;
    result.cols = cols;
    result.elem_bytes = 2;
    result.data = values.get();
    result.data_bytes = c.held_planes * plane_values * sizeof(uint16_t);
    item_alg_t entry;
    entry.ig_result = std::shared_ptr<item_ig_out_t>(&result, [](item_ig_out_t*) {});
    ASSERT_EQ(container_->GetResultFromItem(entry, ig), 0);
    EXPECT_EQ(ig->img_list->num_frame, c.layers);
    for (int32_t l = 0; l < 6; ++l) {
      const qvvis_pic_v2_t& picture = ig->img_list->images[l];
      const auto* first = static_cast<const uint16_t*>(picture.buffer_addr1.addr1);
      const auto* second = static_cast<const uint16_t*>(picture.buffer_addr1.addr2);
      // Pictures not given keep their fill.
      const int expected_first = l < c.layers ? 3 * l : 0xFFFF;
      const int expected_second = l < c.layers ? 3 * l + 1 : 0xFFFF;
      EXPECT_EQ(first[(rows - 1) * 1920 + cols - 1], expected_first) << "layer " << l;
      EXPECT_EQ(second[(rows - 1) * 1920 + cols - 1], expected_second) << "layer " << l;
    }
  }
}

// The record's view of a picture's planes as the image calls see them: the
// bytes from each plane's start to its last row's end.
std::vector<int64_t> MemIgPlaneViewBytes(const qvvis_pic_v2_t& picture) {
  qvivs_pic_img_t record;
  QvvisPicV2ToPicImg(&picture, &record);
  std::vector<int64_t> bytes;
  qvop_image_t image = nullptr;
  if (QVOP_Image_Create_FromQVivsPicImg(&image, &record, 0) != 0) return bytes;
  for (int p = 0; p < QVOP_Image_MatrixNumber(image); ++p) {
    const qvop_matrix_t plane = QVOP_Image_GetMatrix(image, p);
    bytes.push_back(int64_t{QVOP_Matrix_Rows(plane) - 1} * QVOP_Matrix_Step(plane) +
                    int64_t{QVOP_Matrix_Cols(plane)} * QVOP_Matrix_ElementSize(plane));
  }
  QVOP_Image_Destroy(image);
  return bytes;
}

// Every planar colour space a container makes, at odd heights and their
// even neighbours, in one record of one and of three pictures: each plane
// holds its own bytes (to the next plane's start; the last to the block's
// end), at least what the plane's rows need, and writing all of them stays
// inside the picture's block (asan).
TEST_F(MemIgTest, EachPlaneOfABlockHoldsItsOwnBytes) {
  const int32_t spaces[] = {QVIVS_COLORSPACE_I420,   QVIVS_COLORSPACE_I422,
                            QVIVS_COLORSPACE_I444,   QVIVS_COLORSPACE_NV12,
                            QVIVS_COLORSPACE_NV21,   QVIVS_COLORSPACE_RGB24P,
                            QVIVS_COLORSPACE_BGR24P, 19};
  const int32_t sizes[][2] = {{16, 15},   {16, 16}, {64, 47}, {64, 48}, {640, 479},
                              {640, 480}, {1, 1},   {1, 2},   {2, 2},   {17, 15}};
  for (const int32_t cs : spaces) {
    for (const auto& size : sizes) {
      const bool refused = (cs == QVIVS_COLORSPACE_NV12 || cs == QVIVS_COLORSPACE_NV21) &&
                           ((size[0] | size[1]) & 1) != 0;
      if (refused) continue;  // the SDK makes no odd nv12 or nv21 picture
      for (const int32_t count : {1, 3}) {
        SCOPED_TRACE("colour space " + std::to_string(cs) + ", " + std::to_string(size[0]) + "x" +
                     std::to_string(size[1]) + ", pictures " + std::to_string(count));
        const std::string json = "{\"img_width\": " + std::to_string(size[0]) +
                                 ", \"img_height\": " + std::to_string(size[1]) +
                                 ", \"color_space\": " + std::to_string(cs) +
                                 ", \"max_img_num\": " + std::to_string(count) + "}";
        qvpipe_output_ig_t* ig = Make("MemIGSR", json.c_str());
        ASSERT_NE(ig, nullptr);
        OutputRecordCapacity capacity;
        ASSERT_TRUE(LookupRecordCapacity(ig, &capacity));
        for (int32_t i = 0; i < count; ++i) {
          const qvvis_pic_v2_t& picture = ig->img_list->images[i];
          const uint32_t* bytes =
              i == 0 ? capacity.first_picture_plane_bytes : capacity.picture_plane_bytes;
          const uint32_t block =
              i == 0 ? capacity.first_picture_block_bytes : capacity.picture_block_bytes;
          // Each address sits in an 8-byte slot of the record.
          uint8_t* const starts[3] = {static_cast<uint8_t*>(picture.buffer_addr1.addr1),
                                      static_cast<uint8_t*>(picture.buffer_addr1.addr2),
                                      static_cast<uint8_t*>(picture.buffer_addr1.addr3)};
          const std::vector<int64_t> needed = MemIgPlaneViewBytes(picture);
          uint64_t sum = 0;
          for (int p = 0; p < 3; ++p) {
            if (starts[p] == nullptr) {
              EXPECT_EQ(bytes[p], 0u) << "plane " << p;
              continue;
            }
            if (p < 2 && starts[p + 1] != nullptr) {
              EXPECT_EQ(bytes[p], static_cast<uint64_t>(starts[p + 1] - starts[p]))
                  << "plane " << p;
            }
            if (static_cast<size_t>(p) < needed.size()) {
              EXPECT_GE(int64_t{bytes[p]}, needed[static_cast<size_t>(p)]) << "plane " << p;
            }
            std::memset(starts[p], 0x5A, bytes[p]);  // asan: within the block
            sum += bytes[p];
          }
          EXPECT_EQ(block, sum);
          std::memset(starts[0], 0x3C, block);
        }
      }
    }
  }
}

// Planes allocated apart (the 16-bit layouts), odd and even heights: each
// plane holds its own width x height samples, and a result is copied into
// plane 0 only, never on into another allocation.
TEST_F(MemIgTest, PlanesAllocatedApartHoldTheirOwnSamples) {
  const int32_t sizes[][2] = {{16, 15}, {16, 16}, {64, 47}, {64, 48}, {1, 1}, {1, 2}};
  for (const int32_t cs : {25, 26}) {
    for (const auto& size : sizes) {
      SCOPED_TRACE("colour space " + std::to_string(cs) + ", " + std::to_string(size[0]) + "x" +
                   std::to_string(size[1]));
      const std::string json = "{\"img_width\": " + std::to_string(size[0]) +
                               ", \"img_height\": " + std::to_string(size[1]) +
                               ", \"max_width\": " + std::to_string(2 * size[0]) +
                               ", \"max_height\": " + std::to_string(size[1]) +
                               ", \"color_space\": " + std::to_string(cs) + "}";
      qvpipe_output_ig_t* ig = Make("MemIG", json.c_str());
      ASSERT_NE(ig, nullptr);
      OutputRecordCapacity capacity;
      ASSERT_TRUE(LookupRecordCapacity(ig, &capacity));
      const uint32_t frame = static_cast<uint32_t>(2 * size[0] * size[1] * 2);
      const uint32_t tile = static_cast<uint32_t>(size[0] * size[1] * 2);
      const uint32_t first[3] = {frame, cs == 26 ? frame : 0u, 0u};
      const uint32_t others[3] = {tile, 0u, 0u};
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(capacity.first_picture_plane_bytes[p], first[p]) << p;
        EXPECT_EQ(capacity.picture_plane_bytes[p], others[p]) << p;
      }
      EXPECT_EQ(capacity.first_picture_block_bytes, frame);
      EXPECT_EQ(capacity.picture_block_bytes, tile);
      ImageResult over(size[1], 2 * size[0] + 1, 2, 7, cs);
      ASSERT_EQ(container_->GetResultFromItem(over.Entry(), ig), 0);
      EXPECT_EQ(ig->img_list->num_frame, 0) << "a result over plane 0 is refused";
      ImageResult result(size[1], 2 * size[0], 2, 7, cs);
      ASSERT_EQ(container_->GetResultFromItem(result.Entry(), ig), 0);
      EXPECT_EQ(ig->img_list->num_frame, 1);
    }
  }
}

// Image destruction that fails while `failures` lasts.
class FailingMemIGSR : public MemIGSR {
 public:
  int failures = 0;
  int destroyed = 0;

 protected:
  int32_t DestroyPicture(qvivs_pic_img_t* picture) override {
    if (failures > 0) {
      --failures;
      return -1;
    }
    ++destroyed;
    return MemIGSR::DestroyPicture(picture);
  }
};

TEST_F(MemIgTest, ClearedSuperResolutionRecordKeepsItsBuffersAndFailedDestroyStops) {
  auto container = std::make_shared<FailingMemIGSR>();
  rapidjson::Document params;
  params.Parse(R"({"img_width": 16, "img_height": 16, "max_img_num": 2})");
  ASSERT_EQ(container->ReadParams(params), 0);
  auto* ig = static_cast<qvpipe_output_ig_t*>(container->AllocMem());
  TakeLines();
  void* first_plane = ig->img_list->images[0].buffer_addr1.addr1;
  ASSERT_NE(first_plane, nullptr);
  ImageResult result(16, 16, 1, 3);
  ASSERT_EQ(container->GetResultFromItem(result.Entry(), ig), 0);
  ASSERT_EQ(container->ClearMem(ig), 0);
  EXPECT_EQ(ig->img_list->num_frame, 0);
  EXPECT_EQ(ig->img_list->images[0].buffer_addr1.addr1, first_plane);

  container->failures = 1;
  EXPECT_EQ(container->FreeMem(ig), -1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "[MemIGSR] Image destroy failed!\n"}}));
  EXPECT_EQ(container->destroyed, 0);
  // The record stays; a later call frees the rest.
  EXPECT_EQ(container->FreeMem(ig), 0);
  EXPECT_EQ(container->destroyed, 2);
}

// One count of tiles per side for the container's rooms and the tiling
// step's cut: a frame no larger than a tile is one tile, even within the
// overlap; past it, the steps of tile - overlap that cover the rest.
TEST(TileGridStepsTest, OneTilePerSideUpToTheTileThenTheSteps) {
  struct Case {
    int32_t extent, tile, overlap, steps;
  } cases[] = {
      {1, 8, 2, 1},       {3, 8, 2, 1},         {2, 8, 2, 1},      {8, 8, 2, 1},
      {9, 8, 2, 2},       {14, 8, 2, 2},        {15, 8, 2, 3},     {1000, 512, 32, 3},
      {1000, 256, 32, 5}, {1920, 64, 8, 35},    {2025, 64, 8, 37}, {1080, 64, 8, 20},
      {1017, 64, 8, 19},  {32767, 1, 0, 32767}, {0, 8, 2, 0},      {-5, 8, 2, 0},
      {5, 2, 2, 0},       {5, 2, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TileGridSteps(c.extent, c.tile, c.overlap), c.steps)
        << c.extent << " " << c.tile << " " << c.overlap;
  }
}

// The rooms of a record: the frame and a tile picture per tile of every
// pass; two-energy pictures are tiled twice. A count past a record's 32-bit
// picture count is refused at creation.
TEST_F(MemIgTest, RoomsHoldEveryTileOfEveryPass) {
  struct Case {
    int32_t cs, max_width, max_height, tile, overlap;
    int32_t pictures;  // 0: refused
  } cases[] = {
      {25, 1920, 1080, 64, 8, 701}, {26, 1920, 1080, 64, 8, 1401},
      {26, 64, 48, 8, 2, 177},      {16, 1, 1, 8, 2, 2},
      {8, 3, 1, 8, 2, 2},           {25, 100000, 100000, 1, 0, 0},
      {26, 46341, 23171, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string json = "{\"color_space\": " + std::to_string(c.cs) +
                             ", \"max_width\": " + std::to_string(c.max_width) +
                             ", \"max_height\": " + std::to_string(c.max_height) +
                             ", \"img_width\": " + std::to_string(c.tile) +
                             ", \"img_height\": " + std::to_string(c.tile) +
                             ", \"overlap\": " + std::to_string(c.overlap) + "}";
    SCOPED_TRACE(json);
    auto container = CreateOperatorInstance<MemBASE>("MemIG", nullptr);
    rapidjson::Document params;
    params.Parse(json.c_str());
    TakeLines();
    if (c.pictures == 0) {
      EXPECT_EQ(container->ReadParams(params), -1);
      // Tiles of one sample each: one per sample of the frame and pass.
      const int64_t tiles = (c.cs == 26 ? 2 : 1) * int64_t{c.max_width} * c.max_height;
      const std::vector<LogLine> lines = TakeLines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(),
                (LogLine{"Error", "[MemIG] " + std::to_string(tiles) +
                                      " tile pictures are over the record's " + "2147483646!\n"}));
      continue;
    }
    ASSERT_EQ(container->ReadParams(params), 0);
    auto* ig = static_cast<qvpipe_output_ig_t*>(container->AllocMem());
    records_.emplace_back(container, ig);
    EXPECT_EQ(Pictures(ig), c.pictures);
  }
}

// A negative overlap steps tiles by more than their side and leaves a
// column and a row between them that no tile covers: refused, as is every
// overlap the step refuses. 0 and a positive overlap are taken.
TEST_F(MemIgTest, ANegativeOverlapIsRefused) {
  for (int32_t overlap : {-1, -8, INT_MIN, 0, 2}) {
    SCOPED_TRACE(overlap);
    auto container = CreateOperatorInstance<MemBASE>("MemIG", nullptr);
    rapidjson::Document params;
    params.Parse(("{\"color_space\": 25, \"max_width\": 67, \"max_height\": 49, "
                  "\"img_width\": 8, \"img_height\": 8, \"overlap\": " +
                  std::to_string(overlap) + "}")
                     .c_str());
    TakeLines();
    if (overlap >= 0) {
      EXPECT_EQ(container->ReadParams(params), 0);
      continue;
    }
    EXPECT_EQ(container->ReadParams(params), -1);
    const std::vector<LogLine> lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (LogLine{"Error", "[MemIG] overlap " + std::to_string(overlap) +
                                                  " cannot be negative!\n"}));
  }
}

// A result is refused when a plane of its own layout is over the picture's
// plane of that index, where a reader of the header written with it would
// look: not only when it is over the whole block.
TEST_F(MemIgTest, ResultsWhosePlanesDoNotFitThePictureAreRefused) {
  qvpipe_output_ig_t* ig = Make("MemIG", R"({"img_width": 600, "img_height": 600,
      "color_space": 16, "max_width": 600, "max_height": 600})");
  ASSERT_NE(ig, nullptr);
  OutputRecordCapacity capacity;
  ASSERT_TRUE(LookupRecordCapacity(ig, &capacity));
  const uint32_t plane = capacity.first_picture_plane_bytes[0];
  struct Case {
    int32_t side, elem, cs;
    bool taken;
  } cases[] = {
      {640, 2, 26, false},  // 819,200 bytes of plane 0 within the 3-plane block
      {600, 2, 25, false},  // 720,000 bytes
      {600, 2, 26, false}, {640, 1, 16, false}, {600, 3, 16, true},
      {592, 3, 16, true},  {420, 2, 25, true},  // 352,800 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.side) + " " + std::to_string(c.cs));
    ASSERT_EQ(container_->ClearMem(ig), 0);
    const qvvis_pic_v2_t before = ig->img_list->images[0];
    ImageResult result(c.side, c.side, c.elem, 5);
    result.result.color_space = c.cs;
    TakeLines();
    ASSERT_EQ(container_->GetResultFromItem(result.Entry(), ig), 0);
    EXPECT_EQ(ig->img_list->num_frame, c.taken ? 1 : 0);
    const std::vector<LogLine> lines = TakeLines();
    if (c.taken) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    const int64_t bytes = int64_t{c.side} * c.side * (c.cs == 16 ? 1 : 2);
    EXPECT_EQ(lines, (std::vector<LogLine>{{"Error", "image plane 0 of " + std::to_string(bytes) +
                                                         " bytes is over the picture's plane of " +
                                                         std::to_string(plane) + " bytes!\n"}}));
    EXPECT_EQ(ig->img_list->images[0].width, before.width);
    EXPECT_EQ(ig->img_list->images[0].color_space, before.color_space);
  }
}

}  // namespace
