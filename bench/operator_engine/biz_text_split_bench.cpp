// The long-line step on one 100 x 1200 line and the table-cell step on one
// 300 x 600 cell per call, each against a memcpy of the box's bytes: the
// threshold and dilation over the whole work matrices (arg 0) or over
// views of the box's size (arg 1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "business_steps/biz_text_split_concat.h"
#include "business_steps/biz_text_table_process.h"
#include "engine/shared_resource.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"

namespace {

// A white plane with dark glyph blocks every 40 columns (30 wide) in rows
// 30 % .. 70 % and, for cells, rulings on the four sides.
struct BenchPicture {
  std::vector<uint8_t> plane;
  qvvis_pic_v2_t frame = qvvis_pic_v2_t();

  BenchPicture(int32_t width, int32_t height, bool rulings) : plane(size_t(width) * height, 255) {
    for (int32_t y = height * 3 / 10; y < height * 7 / 10; ++y)
      for (int32_t x = 0; x < width; ++x)
        if (x % 40 < 30) plane[size_t(y) * width + x] = 20;
    if (rulings) {
      for (int32_t x = 0; x < width; ++x) plane[x] = plane[size_t(height - 1) * width + x] = 0;
      for (int32_t y = 0; y < height; ++y)
        plane[size_t(y) * width] = plane[size_t(y) * width + width - 1] = 0;
    }
    frame.width = width;
    frame.height = height;
    frame.stride = width;
    frame.buffer_addr1.addr1 = plane.data();
  }
  item_in_t Record() const {
    item_in_t item;
    item.frame = frame;
    item.rect = qvivs_image_rect_t{
        {0, 0}, {static_cast<int16_t>(frame.width), static_cast<int16_t>(frame.height)}};
    return item;
  }
};

template <class Step>
void RunStep(benchmark::State& state, int32_t width, int32_t height, bool rulings) {
  QVIVS_SDK_Init();
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    Step step;
    step.SetSharedResource(resource);
    step.work.extent =
        state.range(0) == 0 ? TextWorkArea::Extent::kWhole : TextWorkArea::Extent::kCrop;
    // One row and column more: the box's right and bottom corners are
    // inclusive, its crop is width x height.
    BenchPicture picture(width + 1, height + 1, rulings);
    std::vector<item_in_t> items;
    const size_t bytes = size_t(width) * height;
    qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
      items.clear();
      items.push_back(picture.Record());
      if (step.PreProcess(items) != 0) state.SkipWithError("step failed");
      benchmark::DoNotOptimize(items.data());
    });
  }
  QVIVS_SDK_DeInit();
}

void BM_SplitConcatLine_100x1200(benchmark::State& state) {
  RunStep<BizTEXTSPLITCONCAT>(state, 1200, 100, false);
}
BENCHMARK(BM_SplitConcatLine_100x1200)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TableProcessCell_300x600(benchmark::State& state) {
  RunStep<BizTEXTTABLEPROCESS>(state, 600, 300, true);
}
BENCHMARK(BM_TableProcessCell_300x600)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
