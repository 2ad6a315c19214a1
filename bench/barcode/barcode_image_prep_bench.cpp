// The barcode preparations: rotation and rectification against a plain
// loop of the same arithmetic and a memcpy of the destination's bytes; the
// crop copy and one region's whole chain against that memcpy; the cost of a
// working image that alternates colour spaces; the edges' direction and the
// straightening of a turned region against a memcpy of the region.
#include <benchmark/benchmark.h>
#include <math.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "alg_module_log.h"
#include "barcode_bench_timing.h"
#include "barcode_image_prep.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"

namespace {

using barcode_bench::TimeThreeWays;

// Each benchmark builds a seeded picture, hands it to the preparation under test and lets a shared
// timing helper run that call against a memcpy. Destination images live outside the timed body, so
// one working image serves all iterations. Rotation and warp also run a plain loop on the same
// input, and a byte difference after the timing turns the run into an error. Every benchmark asks
// SdkStarted first and skips on false; its static local starts the SDK once per process and keeps
// the result for later callers.
bool SdkStarted() {
  static const bool started = [] {
    AlgBaseFunc_SetLogLevel("OCR_barcode", ALG_LOG_WARNING);
    return QVIVS_SDK_Init() == 0;
  }();
  return started;
}

// A working image and the backing picture it refers to. The image reaches its memory only through
// private_data, and the destructor releases that backing picture, so the pair must live as long as
// anything reads the result.
struct BenchWork {
  qvivs_pic_img_t mem{};
  qvivs_pic_img_t image{};
  BenchWork() { image.private_data = &mem; }
  ~BenchWork() { QVIVS_ImageDestroy(&mem); }
  // A copied image would still point at the source object's mem, and both destructors would then
  // destroy pictures they do not hold alone.
  BenchWork(const BenchWork&) = delete;
  BenchWork& operator=(const BenchWork&) = delete;
};

// A source picture whose record points into its own byte vector. Pass it by reference: a copy's
// record would still address the original's bytes.
struct BenchPicture {
  qvivs_pic_img_t record{};
  std::vector<uint8_t> bytes;
  BenchPicture(int32_t cs, int32_t w, int32_t h, int32_t bytes_per_pixel) {
    record.image_info.width = w;
    record.image_info.height = h;
    // Strides count bytes: 300 RGB pixels give 900. An interleaved chroma row is as long as a luma
    // row, hence uv_stride is w.
    record.image_info.stride = bytes_per_pixel * w;
    record.image_info.uv_stride = w;
    record.image_info.color_space = cs;
    const size_t plane = size_t(bytes_per_pixel) * w * h;
    const bool chroma = cs == QVIVS_COLORSPACE_NV21 || cs == QVIVS_COLORSPACE_NV12;
    // Chroma at half height adds half a plane: 1920 x 1080 gives 2,073,600 luma bytes and
    // 3,110,400 in all.
    bytes.resize(chroma ? plane * 3 / 2 : plane);
    // The fixed seed gives every run the same picture, so timings and byte comparisons repeat.
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() >> 24);
    record.buffer_addr1.addr1 = bytes.data();
    // Taken after the resize, since resizing may move the buffer.
    if (chroma) record.buffer_addr1.addr2 = bytes.data() + plane;
  }
};

// The rotation's arithmetic as one plain loop, for comparison.
void RotatePlain(const BenchPicture& src, int32_t channels, float a, int32_t out_w, int32_t out_h,
                 uint8_t* out) {
  const int32_t w = src.record.image_info.width, h = src.record.image_info.height;
  const int32_t stride = src.record.image_info.stride;
  const float c = cosf(a), s = sinf(a);
  for (int32_t r = 0; r < out_h; ++r) {
    for (int32_t q = 0; q < out_w; ++q) {
      // Works backwards from each destination pixel, so none is left unwritten. Offsets are taken
      // from the integer centre of the output.
      const float u = float(q - out_w / 2), v = float(r - out_h / 2);
      // Turns the offset back into the source. At 30 degrees in a 300 x 300 source, u = 100 and v
      // = 0 give xs = 236.6 and ys = 100.
      const float xs = c * u + s * v + float(w / 2), ys = -s * u + c * v + float(h / 2);
      uint8_t* pixel = out + (size_t(r) * out_w + q) * channels;
      // Keeps the neighbours read below inside the picture: xs = 299 passes with x1 = 299, while
      // 299.2 would need column 300 and becomes grey 128.
      if (xs < 0 || xs > float(w - 1) || ys < 0 || ys > float(h - 1)) {
        memset(pixel, 128, size_t(channels));
        continue;
      }
      // On a whole coordinate floor and ceil agree and the fraction is 0, so the pixel is taken as
      // it is.
      const int x0 = int(floorf(xs)), x1 = int(ceilf(xs)), y0 = int(floorf(ys)),
                y1 = int(ceilf(ys));
      const float fx = xs - float(x0), fy = ys - float(y0);
      const uint8_t* p = src.bytes.data();
      for (int32_t ch = 0; ch < channels; ++ch) {
        // The four weights add up to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125.
        // Reordering these float operations can change the last bit, and the results are compared
        // byte for byte.
        const float sum = (1 - fx) * (1 - fy) * p[y0 * stride + x0 * channels + ch] +
                          fx * (1 - fy) * p[y0 * stride + x1 * channels + ch] +
                          (1 - fx) * fy * p[y1 * stride + x0 * channels + ch] +
                          fx * fy * p[y1 * stride + x1 * channels + ch];
        // Truncates instead of rounding: 99.9 is stored as 99.
        pixel[ch] = uint8_t(int(sum));
      }
    }
  }
}

void BM_RotateThirtyDegrees(benchmark::State& state, int32_t channels) {
  if (!SdkStarted()) return state.SkipWithError("SDK start failed");
  const BenchPicture src(channels == 3 ? QVIVS_COLORSPACE_RGB24 : QVIVS_COLORSPACE_GRAY, 300, 300,
                         channels);
  const float angle = 30.0f / 180.0f * 3.1415925f;
  BenchWork work;
  const auto rotate = [&] {
    return channels == 3 ? image_rotate_rgb(&src.record, &work.image, angle)
                         : image_rotate_gray(&src.record, &work.image, angle);
  };
  // The first rotation runs untimed because its result supplies the output size that the plain
  // loop's buffer needs.
  if (rotate() != 0) return state.SkipWithError("rotation failed");
  const int32_t w = work.image.image_info.width, h = work.image.image_info.height;
  std::vector<uint8_t> plain_out(size_t(w) * h * channels);
  TimeThreeWays(state, plain_out.size(), "prep", "plain", rotate,
                [&] { RotatePlain(src, channels, angle, w, h, plain_out.data()); });
  // Compares one contiguous block, so it relies on the rotated rows being packed without padding.
  if (memcmp(plain_out.data(), work.image.buffer_addr1.addr1, plain_out.size()) != 0)
    state.SkipWithError("rotation and plain loop differ");
}

void BM_PerspectiveWarp200(benchmark::State& state) {
  if (!SdkStarted()) return state.SkipWithError("SDK start failed");
  const BenchPicture src(QVIVS_COLORSPACE_RGB24, 300, 300, 3);
  // Corners run upper left, upper right, lower left, lower right, the same order as in the output
  // frame below.
  const CornerQuad quad{{{30.5f, 20.0f}, {260.0f, 35.0f}, {25.0f, 270.0f}, {280.0f, 255.5f}}};
  BenchWork work;
  const CornerQuad frame{{{0, 0}, {199, 0}, {0, 199}, {199, 199}}};
  // Maps output to source, so output corner (199, 0) looks up source point (260, 35).
  const QuadTransform t = quad_to_quad_transform(&frame, &quad);
  std::vector<uint8_t> plain_out(200 * 200 * 3);
  const auto plain = [&] {
    const uint8_t* p = src.bytes.data();
    for (int i = 0; i < 200; ++i) {
      for (int j = 0; j < 200; ++j) {
        // The perspective divisor changes from pixel to pixel, so both coordinates are divided by
        // it before the range test.
        const float d = t.a13 * float(j) + t.a23 * float(i) + t.a33;
        const float x = (t.a11 * float(j) + t.a21 * float(i) + t.a31) / d;
        const float y = (t.a12 * float(j) + t.a22 * float(i) + t.a32) / d;
        uint8_t* out = &plain_out[size_t(i * 200 + j) * 3];
        // 299 is the last row and column of the 300 x 300 source; beyond it the output is filled
        // with grey 128.
        if (x < 0 || x > 299 || y < 0 || y > 299) {
          memset(out, 128, 3);
          continue;
        }
        const int x0 = int(floorf(x)), x1 = int(ceilf(x)), y0 = int(floorf(y)), y1 = int(ceilf(y));
        const float fx = x - float(x0), fy = y - float(y0);
        for (int c = 0; c < 3; ++c) {
          // 900 is the source stride, 300 pixels of 3 bytes.
          const float sum = (1 - fx) * (1 - fy) * p[y0 * 900 + x0 * 3 + c] +
                            fx * (1 - fy) * p[y0 * 900 + x1 * 3 + c] +
                            (1 - fx) * fy * p[y1 * 900 + x0 * 3 + c] +
                            fx * fy * p[y1 * 900 + x1 * 3 + c];
          out[c] = uint8_t(int(sum));
        }
      }
    }
  };
  TimeThreeWays(
      state, plain_out.size(), "prep", "plain",
      [&] { image_perspective_warp(&src.record, &work.image, quad, 200, 200); }, plain);
  if (memcmp(plain_out.data(), work.image.buffer_addr1.addr1, plain_out.size()) != 0)
    state.SkipWithError("warp and plain loop differ");
}

void BM_CropCopy(benchmark::State& state) {
  if (!SdkStarted()) return state.SkipWithError("SDK start failed");
  const BenchPicture frame(QVIVS_COLORSPACE_NV21, 1920, 1080, 1);
  BenchWork work;
  qvivs_image_rect_t rect{{700, 400}, {1100, 600}};
  // Adjusts the rectangle in place, once and outside the timed body. The byte count must therefore
  // be computed after it.
  image_crop_rect(&rect, &frame.record, 0.1f, 20.0f, 20.0f);
  // Both corners are inclusive, hence the + 1: columns 700 to 1100 are 401 pixels. The factor 3 /
  // 2 adds the chroma.
  const size_t bytes = size_t(rect.lr.x - rect.ul.x + 1) * (rect.lr.y - rect.ul.y + 1) * 3 / 2;
  qv_bench::RunAgainstMemcpy(state, 2 * bytes, 0, bytes, [&] {
    qvivs_image_rect_t crop;
    image_copy_crop(&frame.record, &work.image, &rect, &crop);
  });
}

// One region from the frame to its rotated variant, as a cascade prepares it.
void BM_RegionChain(benchmark::State& state) {
  if (!SdkStarted()) return state.SkipWithError("SDK start failed");
  const BenchPicture frame(QVIVS_COLORSPACE_NV21, 1920, 1080, 1);
  BenchWork crop, rgb, resized, grey, smooth, cross;
  qvivs_image_rect_t rect{{700, 400}, {1100, 600}};
  image_crop_rect(&rect, &frame.record, 0.1f, 20.0f, 20.0f);
  const size_t bytes = size_t(rect.lr.x - rect.ul.x + 1) * (rect.lr.y - rect.ul.y + 1) * 3 / 2;
  qv_bench::RunAgainstMemcpy(state, 2 * bytes, 0, bytes, [&] {
    qvivs_image_rect_t own;
    // Each step reads the image the step before it wrote, so the order is fixed. The filters get a
    // channel count of 1 because they follow the grey conversion.
    image_copy_crop(&frame.record, &crop.image, &rect, &own);
    image_to_rgb24(&crop.image, &rgb.image);
    image_resize_long_side(&rgb.image, &resized.image, 300, 3);
    image_to_gray(&resized.image, &grey.image);
    image_gauss_filter(&grey.image, &smooth.image, 1);
    image_tencross_filter(&smooth.image, &cross.image, 1);
    float angle = 0.0f;
    image_gradient_angle(&cross.image, &angle, 4);
    // Writes into smooth again: its filtered picture was last read by the cross filter, and the
    // rotation reads cross.
    image_rotate(&cross.image, &smooth.image, 1, angle);
  });
}

// The turned-region steps' preparation on a 500 x 300 grey region: the
// edges' direction alone (argument 2 for bars, 4 for modules), and with the
// rotation that stands the region upright.
void BM_EdgeAngle(benchmark::State& state) {
  if (!SdkStarted()) return state.SkipWithError("SDK start failed");
  const BenchPicture src(QVIVS_COLORSPACE_GRAY, 500, 300, 1);
  // The benchmark argument goes straight through as the fold of the angle search.
  const auto fold = static_cast<int32_t>(state.range(0));
  const size_t bytes = 500 * 300;
  float angle = 0.0f;
  qv_bench::RunAgainstMemcpy(state, bytes, 0, bytes,
                             [&] { image_edge_angle(&src.record, &angle, fold); });
}

void BM_StraightenRegion(benchmark::State& state) {
  if (!SdkStarted()) return state.SkipWithError("SDK start failed");
  const BenchPicture src(QVIVS_COLORSPACE_GRAY, 500, 300, 1);
  const auto fold = static_cast<int32_t>(state.range(0));
  BenchWork work;
  const size_t bytes = 500 * 300;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    float angle = 0.0f;
    // The angle has to be found before the rotation uses it. The source never changes, so every
    // iteration repeats the same work.
    image_edge_angle(&src.record, &angle, fold);
    image_rotate(&src.record, &work.image, 1, angle);
  });
}

// A working image that takes rgb24 and grey in turn re-creates its backing
// picture at every change; allocations per iteration from its count.
void BM_AlternatingColourSpaces(benchmark::State& state) {
  if (!SdkStarted()) return state.SkipWithError("SDK start failed");
  const BenchPicture src(QVIVS_COLORSPACE_RGB24, 300, 226, 3);
  BenchWork work;
  // Read before the loop, so that only allocations made from here on are counted.
  const int32_t before = image_memory_malloc_count(&work.mem);
  const size_t bytes = 300 * 226 * 3;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes / 3, bytes, [&] {
    // Leaves the working image grey; the next call makes it rgb24 again, so the format changes
    // twice per iteration. Both calls read src, not each other's result.
    image_to_gray(&src.record, &work.image);
    image_gauss_filter(&src.record, &work.image, 3);
  });
  // A growth of 2000 over 1000 iterations is reported as 2; the casts keep fractions that integer
  // division would drop.
  state.counters["allocations/iteration"] =
      double(image_memory_malloc_count(&work.mem) - before) / double(state.iterations());
}

// The last argument is the channel count; 3 selects the RGB path and any other value the grey one.
BENCHMARK_CAPTURE(BM_RotateThirtyDegrees, grey_300, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RotateThirtyDegrees, rgb24_300, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerspectiveWarp200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CropCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlternatingColourSpaces)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EdgeAngle)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StraightenRegion)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
