// The tile merge of the picture tiling step (four 512 x 512 16-bit tiles
// overlapping by 32; one 8-bit three-plane tile), the tiling of a 1920 x
// 1080 packed RGB picture (its conversion to planar RGB), the picture
// container taking those four tiles, and the object layer step on a 1500 x
// 400 picture with four layers, each beside a memcpy of the bytes it moves.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "business_steps/biz_grid.h"
#include "business_steps/biz_obj_layer.h"
#include "containers/mem_ig.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace {

// A runner whose first input and output have the given sizes.
class GridBenchModel : public engine_test::TestModel {
 public:
  // Creates both matrices with four dimensions and no data pointer. The vectors are taken by value
  // because the call is given a pointer to their elements.
  GridBenchModel(std::vector<int> in, std::vector<int> out) {
    QVOP_Matrix_Create2(&in_, 4, in.data(), nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
    QVOP_Matrix_Create2(&out_, 4, out.data(), nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
  }
  // The matrices belong to this object and are released here, so the runner has to be gone before
  // the SDK is shut down.
  ~GridBenchModel() override {
    QVOP_Matrix_Destroy(in_);
    QVOP_Matrix_Destroy(out_);
  }
  std::vector<std::string> GetOutputNames() override { return {"out"}; }
  std::vector<std::string> GetInputNames() override { return {"in"}; }
  // The name is ignored: whichever output is asked for, the same matrix is returned, and GetInput
  // does likewise.
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{out_, 0}; }
  qvop_matrix_t GetInput(const std::string&) override { return in_; }

 private:
  qvop_matrix_t in_ = nullptr;
  qvop_matrix_t out_ = nullptr;
};

// The parameters are read before the allocation because they carry the picture sizes. The caller
// owns the record and hands it back through FreeMem of the same container.
qvpipe_output_ig_t* GridBenchRecord(MemIG& container, const char* json) {
  rapidjson::Document params;
  params.Parse(json);
  container.ReadParams(params);
  return static_cast<qvpipe_output_ig_t*>(container.AllocMem());
}

// Tiles a blank picture description once to learn the tile placements, fills the record's tiles
// with constant bytes, then times only the merge. The inner block destroys the step and the
// container before QVIVS_SDK_DeInit runs.
void GridBenchMerge(benchmark::State& state, int32_t cs, int channels, int tiles_per_side) {
  QVIVS_SDK_Init();
  {
    const int side = 512;
    // Two 512 tiles sharing 32 samples cover 2 * 512 - 32 = 992 on each side; a single tile covers
    // 512.
    const int width = tiles_per_side == 1 ? side : 2 * side - 32;
    BizGRID step;
    step.SetModel(std::make_shared<GridBenchModel>(std::vector<int>{1, 3, side, side},
                                                   std::vector<int>{1, channels, side, side}));
    rapidjson::Document params;
    params.Parse(tiles_per_side == 1 ? "{}" : "{\"overlap\":32,\"edgecut\":8}");
    step.ReadParams(params);
    std::vector<item_in_t> items(1);
    items[0].image.image_info.width = width;
    items[0].image.image_info.height = width;
    items[0].image.image_info.channels = channels;
    items[0].image.image_info.color_space = cs;
    step.PreProcess(items);
    MemIG container;
    char json[160];
    // With three-digit widths the text is about 100 characters long, which fits the 160-byte
    // buffer.
    std::snprintf(json, sizeof(json),
                  "{\"img_width\":512,\"img_height\":512,\"max_width\":%d,\"max_height\":%d,"
                  "\"overlap\":32,\"color_space\":%d}",
                  width, width, cs);
    auto* record = GridBenchRecord(container, json);
    const size_t sample = cs == 16 ? 1 : 2;
    // Read after PreProcess, which turns the single picture item into one item per tile.
    const int count = static_cast<int>(items.size());
    for (int i = 0; i < count; ++i) {
      qvvis_pic_v2_t& tile = record->img_list->images[i];
      // The merge needs to know where each tile belongs, so the rectangle from the tiling is
      // carried over to the matching picture.
      tile.placement = items[static_cast<size_t>(i)].rect;
      // Each tile gets its own byte value, 37 for the first and 38 for the second. A 16-bit tile
      // takes 512 * 512 * 2 = 524288 bytes.
      std::memset(tile.buffer_addr1.addr1, 37 + i, size_t{side} * side * sample * channels);
    }
    qvvis_pic_v2_t& first = record->img_list->images[0];
    record->img_list->num_frame = count;
    std::vector<void*> outputs{record};
    const size_t read = size_t(count) * side * side * sample * channels;
    const size_t written = size_t(width) * width * sample * channels;
    qv_bench::RunAgainstMemcpy(state, read, written, written, [&] {
      // The first picture carries the size of the whole merged picture, 992 for four tiles and not
      // 512. It is set before each merge so that all runs start from the same values.
      first.width = first.height = first.stride = width;
      step.PostProcessWithQvpipe(outputs);
    });
    container.FreeMem(record);
  }
  QVIVS_SDK_DeInit();
}

void BM_GridMergeFour16BitTiles(benchmark::State& state) { GridBenchMerge(state, 25, 1, 2); }

// A frame of packed RGB tiled: converted to planar RGB, then cut into
// 512 x 512 tiles overlapping by 32.
void BM_GridTileConverted1080p(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    constexpr int32_t kW = 1920;
    constexpr int32_t kH = 1080;
    BizGRID step;
    step.SetModel(std::make_shared<GridBenchModel>(std::vector<int>{1, 3, 512, 512},
                                                   std::vector<int>{1, 3, 512, 512}));
    rapidjson::Document params;
    params.Parse("{\"overlap\":32}");
    step.ReadParams(params);
    qvivs_pic_img_t picture = qvivs_pic_img_t();
    // Created once and reused by each run, so its allocation is not timed. It is destroyed after
    // the loop and before the SDK is shut down.
    QVIVS_ImageCreateEmpty(&picture, kW, kH, QVIVS_COLORSPACE_RGB24, 0);
    std::memset(picture.buffer_addr1.addr1, 90, size_t{kW} * kH * 3);
    std::vector<item_in_t> items;
    const size_t bytes = size_t{kW} * kH * 3;
    qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
      // PreProcess leaves tiles in the list, so each run first puts back a single item for the
      // whole frame.
      items.assign(1, item_in_t());
      items[0].image = picture;
      items[0].image.image_info.channels = 3;
      step.StartCall();
      step.PreProcess(items);
      benchmark::DoNotOptimize(items.data());
    });
    QVIVS_ImageDestroy(&picture);
  }
  QVIVS_SDK_DeInit();
}

// The container's side of a frame: four 512 x 512 16-bit tile results
// checked and copied into their pictures.
void BM_GridFillFour16BitTiles(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    constexpr int kSide = 512;
    constexpr size_t kTileBytes = size_t{kSide} * kSide * 2;
    MemIG container;
    auto* record = GridBenchRecord(container,
                                   "{\"img_width\":512,\"img_height\":512,\"max_width\":992,"
                                   "\"max_height\":992,\"overlap\":32,\"color_space\":25}");
    std::vector<uint8_t> samples(kTileBytes, 41);
    item_ig_out_t result;
    // Rows and columns describe the 512 tile, while width, height and stride describe the 992
    // picture it is part of.
    result.rows = result.cols = kSide;
    result.elem_bytes = 2;
    result.data = samples.data();
    result.data_bytes = samples.size();
    result.width = result.height = result.stride = 992;
    result.color_space = 25;
    item_alg_t entry;
    // The result lives on the stack, so the deleter does nothing. `entry` is declared after
    // `result` and `samples` and is therefore destroyed before them.
    entry.ig_result = std::shared_ptr<item_ig_out_t>(&result, [](item_ig_out_t*) {});
    qv_bench::RunAgainstMemcpy(state, 4 * kTileBytes, 4 * kTileBytes, 4 * kTileBytes, [&] {
      // Clearing comes first so that each run fills the record from the same state. The four calls
      // pass the same entry, so the tiles have equal contents.
      container.ClearMem(record);
      for (int i = 0; i < 4; ++i) container.GetResultFromItem(entry, record);
    });
    container.FreeMem(record);
  }
  QVIVS_SDK_DeInit();
}
void BM_GridMergeOne8BitColourTile(benchmark::State& state) { GridBenchMerge(state, 16, 3, 1); }

void BM_ObjLayer1500x400FourLayers(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    constexpr int kTile = 640;
    constexpr size_t kPlane = size_t{kTile} * kTile;
    // Two planes of 1500 * 400 = 600000 16-bit samples, filled with 5 and 6. They must outlive the
    // loop, as `source` only points at them.
    std::array<std::vector<uint16_t>, 2> planes{std::vector<uint16_t>(1500 * 400, 5),
                                                std::vector<uint16_t>(1500 * 400, 6)};
    qvvis_pic_v2_t source = qvvis_pic_v2_t();
    source.width = 1500;
    source.height = 400;
    source.stride = 1500;
    source.buffer_addr1.addr1 = planes[0].data();
    source.buffer_addr1.addr2 = planes[1].data();
    std::vector<item_in_t> items(3);
    for (int r = 0; r < 3; ++r) {
      auto boxes = std::make_shared<ObjectRectList>();
      for (int l = 0; l < 4; ++l) {
        // Each item has its own column, starting at x = 0, 640 or 1280, with four boxes 70 high at
        // a pitch of 80. The last one spans 370 to 440 and so reaches below the 400 high picture.
        boxes->push_back(qvpipe_rect_s16_t{
            static_cast<int16_t>(kTile * r), static_cast<int16_t>(130 + 80 * l),
            static_cast<int16_t>(kTile * r + 600), static_cast<int16_t>(200 + 80 * l)});
      }
      items[static_cast<size_t>(r)].custom_data = boxes;
      items[static_cast<size_t>(r)].raw_data.assign(7 * kPlane, 0.5f);
    }
    // Only the first item carries the full picture, through a pointer to the local `source`.
    items[0].frame.companion = &source;
    BizOBJLAYER step;
    // Runs once before the timing, so the loop measures PostProcessWithQvpipe alone.
    step.PreProcess(items);
    MemIGOBJLAYER container;
    rapidjson::Document params;
    params.Parse("{\"max_mem_num\":20}");
    container.ReadParams(params);
    auto* record = static_cast<qvpipe_output_ig_t*>(container.AllocMem());
    std::vector<void*> outputs{record};
    // Two planes of two-byte samples: 1500 * 400 * 2 * 2 = 2400000 bytes.
    const size_t picture_bytes = size_t(1500) * 400 * 2 * 2;
    // Fifteen 640 x 640 tiles with two 16-bit planes, 24576000 bytes, plus the picture itself.
    const size_t read = 15 * kPlane * 2 * 2 + picture_bytes;
    const size_t written = 10 * kPlane * 2 * 2 + 10 * picture_bytes;
    qv_bench::RunAgainstMemcpy(state, read, written, picture_bytes, [&] {
      // The tile width and the count of 15 are set again before each run, so that the step is
      // given the same input every time. The indices stay below the max_mem_num of 20.
      for (int p = 0; p < 15; ++p) record->img_list->images[p].width = kTile;
      record->img_list->num_frame = 15;
      step.PostProcessWithQvpipe(outputs);
    });
    container.FreeMem(record);
  }
  QVIVS_SDK_DeInit();
}

}  // namespace

// Registered outside the unnamed namespace, whose functions can still be named directly within the
// same source file.
BENCHMARK(BM_GridMergeFour16BitTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridTileConverted1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridFillFour16BitTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridMergeOne8BitColourTile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjLayer1500x400FourLayers)->Unit(benchmark::kMillisecond);
