// The CPU work of a letterboxed scaler job on a 416x416 nv12 destination:
// the fill of the whole picture (against a memset of its bytes) and the
// overlay copy of the scaled 416x234 picture (against a memcpy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_bench/memcpy_ratio.h"
#include "sgm33x_imgpreproc_inner.h"

namespace sgm33x_imgpreproc_bench {

// An nv12 picture over host memory of its own; plane 1 right behind the rows.
struct HostNv12 {
  HostNv12(int32_t w, int32_t h) : bytes(size_t(w) * size_t(h) * 3 / 2, 0x40) {
    std::memset(&record, 0, sizeof(record));
    qvivs_pic_img_info_t& i = record.image_info;
    i.width = w, i.height = h, i.stride = w, i.uv_stride = w;
    i.color_space = QVIVS_COLORSPACE_NV12;
    record.buffer_addr1.addr1 = bytes.data();
    record.buffer_addr1.addr2 = bytes.data() + size_t(w) * size_t(h);
  }
  std::vector<uint8_t> bytes;
  qvivs_pic_img_t record;
};

void BM_ScalerFillNv12(benchmark::State& state) {
  HostNv12 dst(416, 416);
  const size_t bytes = dst.bytes.size();
  // Written bytes only: the copy moves as much as a memset of them.
  qv_bench::RunAgainstMemcpy(state, 0, 2 * bytes, bytes, [&] {
    if (fill_image_local(&dst.record, 0x801020) != 0) state.SkipWithError("fill refused");
  });
}
BENCHMARK(BM_ScalerFillNv12)->Unit(benchmark::kMicrosecond);

void BM_ScalerOverlayNv12(benchmark::State& state) {
  HostNv12 tmp(416, 234), dst(416, 416);
  qvivs_image_rect_t whole{}, inside{};
  whole.lr.x = 415, whole.lr.y = 233;
  inside.ul.y = 90, inside.lr.x = 415, inside.lr.y = 323;
  const size_t bytes = tmp.bytes.size();
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    sgm33x_imgpreproc::ImageOverlying(&tmp.record, &whole, &dst.record, &inside);
  });
}
BENCHMARK(BM_ScalerOverlayNv12)->Unit(benchmark::kMicrosecond);

}  // namespace sgm33x_imgpreproc_bench
