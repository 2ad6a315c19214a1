// The scale-and-convert driver on 1080p images, each run beside a memcpy of
// the same traffic (bytes read plus bytes written). MB/s are of source. The
// "RGB to YUV" family sits beside the colour converter's of that name.
#include <benchmark/benchmark.h>
#include <stdarg.h>

#include <cstdint>
#include <random>

#include "alg_module_log.h"
#include "algutils/ScaleConvert.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace {

// Measures one conversion driver over format changes, range changes, a region copy and a
// downscale. Each benchmark starts the SDK through a scope object, builds random source and
// destination images, and hands them to a shared runner. The runner makes one untimed trial
// request and times the same request only if the trial succeeds. The scope is declared before the
// images, so they are destroyed while the SDK is still running.
constexpr int kWidth = 1920, kHeight = 1080;

// Discards the log line and returns 0, so log output does not reach the console or weigh on the
// timings.
int DropScaleConvertLine(void*, int, const char*, va_list) { return 0; }

// A started SDK with the module log silenced, for one benchmark.
class SdkScope {
 public:
  // A failed start marks the benchmark as skipped and leaves started_ false; callers must check
  // started() and return before creating images.
  explicit SdkScope(benchmark::State& state) {
    started_ = QVIVS_SDK_Init() == 0;
    if (!started_) {
      state.SkipWithError("SDK start failed");
      return;
    }
    alg_basefunc_log_write_cb_s drop{&DropScaleConvertLine, nullptr};
    AlgBaseFunc_RegisterLogWriteCb(&drop);
  }
  ~SdkScope() {
    // The log callback is removed before the SDK stops. The stop itself is tied to started_, so a
    // failed start is not paired with a shutdown.
    AlgBaseFunc_RegisterLogWriteCb(nullptr);
    if (started_) QVIVS_SDK_DeInit();
  }
  SdkScope(const SdkScope&) = delete;
  SdkScope& operator=(const SdkScope&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// An image of random bytes that the image allocates; destroyed with it.
class BenchImage {
 public:
  BenchImage(int code, int width, int height) {
    QVOP_Image_Create(&image_, width, height, code, QVOP_MATRIX_8U, nullptr, 0, 0);
    // Seeding with the colour code makes the content repeatable from run to run for a given format
    // and size.
    std::mt19937 rng(static_cast<unsigned>(code));
    // The null test covers a failed creation: the object then stays empty with a byte count of 0,
    // and the runner turns it into a skip.
    for (int i = 0; image_ != nullptr && i < QVOP_Image_MatrixNumber(image_); ++i) {
      qvop_matrix_t m = QVOP_Image_GetMatrix(image_, i);
      QVOP_Matrix_Write(m);
      auto* data = static_cast<uint8_t*>(QVOP_Matrix_Ptr(m, 0, 0));
      // Rows times step fills whole rows including any padding, and the same figure goes into
      // bytes(), so reported traffic covers the padding too.
      const size_t n = static_cast<size_t>(QVOP_Matrix_Rows(m)) * QVOP_Matrix_Step(m);
      for (size_t k = 0; k < n; ++k) data[k] = static_cast<uint8_t>(rng());
      bytes_ += n;
    }
  }
  ~BenchImage() {
    if (image_ != nullptr) QVOP_Image_Destroy(image_);
  }
  BenchImage(const BenchImage&) = delete;
  BenchImage& operator=(const BenchImage&) = delete;
  qvop_image_t get() const { return image_; }
  size_t bytes() const { return bytes_; }
  // Both corners are inclusive: x from 320 to 1599 is 1280 pixels wide. Later conversions then
  // work on this rectangle instead of the whole picture.
  void Region(int x0, int y0, int x1, int y1) {
    qvivs_rect_t rect{};
    rect.ul.x = x0;
    rect.ul.y = y0;
    rect.lr.x = x1;
    rect.lr.y = y1;
    QVOP_Image_SetROI(image_, &rect);
  }

 private:
  qvop_image_t image_ = nullptr;
  size_t bytes_ = 0;
};

void RunScaleConvert(benchmark::State& state, BenchImage& src, BenchImage& dst, size_t read,
                     size_t written, const char* csc) {
  // The null tests come first, so the trial call gets only created images. It also shows whether
  // the driver accepts this format pair and csc mode, which is why the timed calls drop their
  // result.
  if (src.get() == nullptr || dst.get() == nullptr ||
      algutils::ScaleConvert(src.get(), dst.get(), nullptr, csc) != 0) {
    state.SkipWithError("request refused");
    return;
  }
  // The source size is passed twice, as bytes read and as the base of the MB/s figure.
  qv_bench::RunAgainstMemcpy(state, read, written, read,
                             [&] { algutils::ScaleConvert(src.get(), dst.get(), nullptr, csc); });
}

// Whole 1080p pictures of two codes, csc mode `csc`.
void BM_Convert(benchmark::State& state, int src_code, int dst_code, const char* csc) {
  SdkScope sdk(state);
  if (!sdk.started()) return;
  BenchImage src(src_code, kWidth, kHeight), dst(dst_code, kWidth, kHeight);
  RunScaleConvert(state, src, dst, src.bytes(), dst.bytes(), csc);
}

// Both ends share one layout here, so the csc mode is what sets these two cases apart.
BENCHMARK_CAPTURE(BM_Convert, yuv420_from_jpeg, QVOP_IVS_COLORSPACE_YUV420,
                  QVOP_IVS_COLORSPACE_YUV420, "from_jpeg")
    ->Name("ScaleConvert/range YUV420 from_jpeg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuv420_to_jpeg, QVOP_IVS_COLORSPACE_YUV420,
                  QVOP_IVS_COLORSPACE_YUV420, "to_jpeg")
    ->Name("ScaleConvert/range YUV420 to_jpeg")
    ->Unit(benchmark::kMillisecond);
// The same format pair runs under three csc modes, so the difference between the three shows what
// the range change costs.
BENCHMARK_CAPTURE(BM_Convert, yuv444_to_nv12, QVOP_IVS_COLORSPACE_YUV444,
                  QVOP_IVS_COLORSPACE_YUV420SP, "default")
    ->Name("ScaleConvert/YUV444 to YUV420SP default")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuv444_to_nv12_from, QVOP_IVS_COLORSPACE_YUV444,
                  QVOP_IVS_COLORSPACE_YUV420SP, "from_jpeg")
    ->Name("ScaleConvert/YUV444 to YUV420SP from_jpeg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuv444_to_nv12_to, QVOP_IVS_COLORSPACE_YUV444,
                  QVOP_IVS_COLORSPACE_YUV420SP, "to_jpeg")
    ->Name("ScaleConvert/YUV444 to YUV420SP to_jpeg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuv420_to_nv12_from, QVOP_IVS_COLORSPACE_YUV420,
                  QVOP_IVS_COLORSPACE_YUV420SP, "from_jpeg")
    ->Name("ScaleConvert/YUV420 to YUV420SP from_jpeg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuyv_to_nv12, QVOP_IVS_COLORSPACE_YUYV, QVOP_IVS_COLORSPACE_YUV420SP,
                  "default")
    ->Name("ScaleConvert/YUYV to YUV420SP default")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuyv_to_nv12_to, QVOP_IVS_COLORSPACE_YUYV,
                  QVOP_IVS_COLORSPACE_YUV420SP, "to_jpeg")
    ->Name("ScaleConvert/YUYV to YUV420SP to_jpeg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuv422_to_yuv420, QVOP_IVS_COLORSPACE_YUV422,
                  QVOP_IVS_COLORSPACE_YUV420, "default")
    ->Name("ScaleConvert/YUV422 to YUV420 default")
    ->Unit(benchmark::kMillisecond);

// The given name replaces the one built from the function, so a filter on "RGB to YUV" selects
// this group and not those above.
BENCHMARK_CAPTURE(BM_Convert, rgb_to_nv12, QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_YUV420SP,
                  "default")
    ->Name("RGB to YUV/ScaleConvert RGB to YUV420SP default")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgba_to_nv12, QVOP_IVS_COLORSPACE_RGBA, QVOP_IVS_COLORSPACE_YUV420SP,
                  "default")
    ->Name("RGB to YUV/ScaleConvert RGBA to YUV420SP default")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgb_to_yuyv, QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_YUYV,
                  "default")
    ->Name("RGB to YUV/ScaleConvert RGB to YUYV default")
    ->Unit(benchmark::kMillisecond);
// Pixels grow from 3 to 4 bytes, so without row padding 6,220,800 bytes are read and 8,294,400
// written.
BENCHMARK_CAPTURE(BM_Convert, rgb_to_rgba, QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_RGBA,
                  "default")
    ->Name("RGB to YUV/ScaleConvert RGB to RGBA repack")
    ->Unit(benchmark::kMillisecond);

// A 1280 x 720 region of one nv12 picture into another.
void BM_RegionCopy(benchmark::State& state) {
  SdkScope sdk(state);
  if (!sdk.started()) return;
  BenchImage src(QVOP_IVS_COLORSPACE_YUV420SP, kWidth, kHeight);
  BenchImage dst(QVOP_IVS_COLORSPACE_YUV420SP, kWidth, kHeight);
  // The offsets are even in both pictures, so they fall on whole chroma samples of the 2 x 2
  // subsampled plane.
  src.Region(320, 180, 1599, 899);
  dst.Region(640, 360, 1919, 1079);
  // Counts the region and not the whole picture: nv12 takes 1.5 bytes per pixel, so 1280 x 720
  // gives 1,382,400 bytes each way.
  const size_t region = 1280 * 720 * 3 / 2;
  RunScaleConvert(state, src, dst, region, region, nullptr);
}
BENCHMARK(BM_RegionCopy)
    ->Name("ScaleConvert/region copy YUV420SP 1280x720")
    ->Unit(benchmark::kMillisecond);

// nv12 1080p scaled to 640 x 360, plane by plane.
void BM_Scale(benchmark::State& state) {
  SdkScope sdk(state);
  if (!sdk.started()) return;
  BenchImage src(QVOP_IVS_COLORSPACE_YUV420SP, kWidth, kHeight);
  // 1920 to 640 and 1080 to 360 are both an exact factor of 3, so the aspect ratio is kept.
  BenchImage dst(QVOP_IVS_COLORSPACE_YUV420SP, 640, 360);
  RunScaleConvert(state, src, dst, src.bytes(), dst.bytes(), nullptr);
}
BENCHMARK(BM_Scale)->Name("ScaleConvert/scale YUV420SP to 640x360")->Unit(benchmark::kMillisecond);

}  // namespace
