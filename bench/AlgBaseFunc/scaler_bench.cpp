// The general scaler on 1080p pictures: whole-picture slices down to and up
// from 640x360 with each filter kind (MB/s of destination, beside a memcpy
// of the same traffic), and the NEON vertical filter against the scalar one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_context.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_loop.h"
#include "imgpreprocess/color_convert.h"
#include "imgpreprocess/scale_interface.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

// Times the scaler at several depths: whole slices through a context, the vertical and horizontal
// filters on their own, the SCALE handle interface, and two routes from small YUV to large packed
// RGB. The benchmarks build synthetic pictures or sample rows first, create the context or handle,
// and time only the lambda given to RunAgainstMemcpy. Contexts and handles are freed after that
// call, since the lambda uses them throughout. Scaler slices take strides in bytes, while the
// SCALE and CONVERT pictures are filled with strides in pixels.
struct Planar420 {
  Planar420(int w, int h) : width(w), height(h) {
    for (int p = 0; p < 3; ++p) {
      // Chroma planes are halved both ways, so 1920x1080 gives two planes of 960x540 and Bytes()
      // returns 3110400. The division truncates, so an odd width or height would lose its last
      // chroma column or row.
      const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
      planes[p].resize(static_cast<size_t>(pw) * ph);
      for (size_t i = 0; i < planes[p].size(); ++i)
        planes[p][i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
      strides[p] = pw;
    }
  }
  size_t Bytes() const { return planes[0].size() + planes[1].size() + planes[2].size(); }
  int width, height;
  std::vector<uint8_t> planes[3];
  // Four entries to go with the four plane pointers the scaler is given; the fourth stays 0 beside
  // a null plane.
  int strides[4] = {0, 0, 0, 0};
};

void BM_Scale(benchmark::State& state, int sw, int sh, int dw, int dh, uint32_t flags) {
  Planar420 src(sw, sh), dst(dw, dh);
  scaler_context_t* c = scaler_create_context(sw, sh, PIX_FMT_YUV420P, dw, dh, PIX_FMT_YUV420P,
                                              flags, nullptr, nullptr, nullptr);
  // A refused combination of sizes, formats and flags is reported as an error instead of running
  // the loop on a null context.
  if (c == nullptr) {
    state.SkipWithError("context refused");
    return;
  }
  const uint8_t* s[4] = {src.planes[0].data(), src.planes[1].data(), src.planes[2].data(), nullptr};
  uint8_t* d[4] = {dst.planes[0].data(), dst.planes[1].data(), dst.planes[2].data(), nullptr};
  // The slice starts at row 0 and is sh rows high, so each call scales a complete picture and no
  // iteration depends on rows from an earlier one.
  qv_bench::RunAgainstMemcpy(state, src.Bytes(), dst.Bytes(), dst.Bytes(),
                             [&] { scaler_scale_slice(c, s, src.strides, 0, sh, d, dst.strides); });
  scaler_free_context(c);
}

// The flag and its name are separate parameters because the name is pasted into an identifier and
// turned into text, while the flag is passed on as a value. Each use registers two benchmarks, one
// down and one up.
#define QV_SCALE_BENCH(flag, name)                                     \
  BENCHMARK_CAPTURE(BM_Scale, down_##name, 1920, 1080, 640, 360, flag) \
      ->Name("scaling/yuv420p 1920x1080 to 640x360 " #name)            \
      ->Unit(benchmark::kMillisecond);                                 \
  BENCHMARK_CAPTURE(BM_Scale, up_##name, 640, 360, 1920, 1080, flag)   \
      ->Name("scaling/yuv420p 640x360 to 1920x1080 " #name)            \
      ->Unit(benchmark::kMillisecond);
QV_SCALE_BENCH(qv_fast_bilinear, fast_bilinear)
QV_SCALE_BENCH(qv_bilinear, bilinear)
QV_SCALE_BENCH(qv_bicubic, bicubic)
QV_SCALE_BENCH(qv_area, area)
#undef QV_SCALE_BENCH

// 1080 rows of 1920 samples through the vertical filter.
void BM_Vfilter(benchmark::State& state, scaler_vfilter_fn filter, int taps) {
  constexpr int kWidth = 1920, kRows = 1080;
  // The context is here only because the filter signature wants one. Its width matches the rows;
  // its heights do not limit the loop below, which produces kRows rows by itself.
  scaler_context_t* c =
      scaler_create_context(kWidth, 64, PIX_FMT_YUV420P, kWidth, 32, PIX_FMT_YUV420P, qv_bilinear,
                            nullptr, nullptr, nullptr);
  // One line of 16-bit samples per tap; the filter gets them as an array of row pointers.
  std::vector<std::vector<int16_t>> lines(taps, std::vector<int16_t>(kWidth));
  std::vector<int16_t*> pointers;
  for (int k = 0; k < taps; ++k) {
    // The modulo keeps samples from 0 to 31999, inside int16_t. Without it x = 1919 would give
    // 71003 for k = 0, which does not fit; with it the sample is 7003.
    for (int x = 0; x < kWidth; ++x) lines[k][x] = static_cast<int16_t>((x * 37 + k * 11) % 32000);
    pointers.push_back(lines[k].data());
  }
  // Equal weights with integer division: 4 taps get 1023 each, summing to 4092, and 8 taps get 511
  // each, summing to 4088.
  std::vector<int16_t> coeff(taps, static_cast<int16_t>(4092 / taps));
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kRows);
  // Each output sample reads one 16-bit sample per tap, so 4 taps count as 16588800 source bytes
  // against 2073600 written.
  qv_bench::RunAgainstMemcpy(state, static_cast<size_t>(kWidth) * kRows * 2 * taps, out.size(),
                             out.size(), [&] {
                               // Every output row filters the same lines, so only the destination
                               // moves on and the source set stays small: 15360 bytes for 4 taps.
                               for (int r = 0; r < kRows; ++r)
                                 filter(out.data() + static_cast<size_t>(r) * kWidth, c,
                                        pointers.data(), kWidth, coeff.data(), taps);
                             });
  scaler_free_context(c);
}
BENCHMARK_CAPTURE(BM_Vfilter, neon_4, scaler_vfilter_neon, 4)
    ->Name("scaling/vfilter neon 4 taps 1080x1920")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Vfilter, plain_4, scaler_vfilter_plain, 4)
    ->Name("scaling/vfilter plain 4 taps 1080x1920")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Vfilter, neon_8, scaler_vfilter_neon, 8)
    ->Name("scaling/vfilter neon 8 taps 1080x1920")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Vfilter, plain_8, scaler_vfilter_plain, 8)
    ->Name("scaling/vfilter plain 8 taps 1080x1920")
    ->Unit(benchmark::kMillisecond);

// 1080 rows of 1920 samples into 640 outputs through the horizontal filter:
// the general tap loop (the filter before unrolling), the unrolled plain
// filter and the NEON one, per tap count.
using HfilterFn = void (*)(int16_t*, int, const uint8_t*, const int16_t*, const int16_t*, int);
void BM_Hfilter(benchmark::State& state, HfilterFn filter, int taps) {
  constexpr int kSrcWidth = 1920, kDstWidth = 640, kRows = 1080;
  std::vector<uint8_t> src(static_cast<size_t>(kSrcWidth) * kRows);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
  // Each output sample has its own start position and its own run of taps coefficients, stored one
  // run after another.
  std::vector<int16_t> pos(kDstWidth), coeff(static_cast<size_t>(kDstWidth) * taps);
  // The step of 3 is 1920 / 640. The clamp keeps the last windows inside the row: with 4 taps,
  // output 639 would start at 1917 and need sample 1920, so it starts at 1916 and ends on 1919.
  for (int i = 0; i < kDstWidth; ++i)
    pos[i] = static_cast<int16_t>(std::min(3 * i, kSrcWidth - taps));
  // The small k % 5 term makes neighbouring runs differ. With 4 taps the first run is 4096, 4097,
  // 4098, 4099 and the second 4100, 4096, 4097, 4098.
  for (size_t k = 0; k < coeff.size(); ++k) coeff[k] = static_cast<int16_t>(16384 / taps + k % 5);
  std::vector<int16_t> out(static_cast<size_t>(kDstWidth) * kRows);
  // Output samples are 16 bits wide, so the byte count is twice the element count: 1382400.
  qv_bench::RunAgainstMemcpy(state, src.size(), out.size() * 2, out.size() * 2, [&] {
    for (int r = 0; r < kRows; ++r)
      filter(out.data() + static_cast<size_t>(r) * kDstWidth, kDstWidth,
             src.data() + static_cast<size_t>(r) * kSrcWidth, coeff.data(), pos.data(), taps);
  });
}
// The NEON filter as the scaler calls it without a halving.
void HfilterNeon(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                 const int16_t* pos, int taps) {
  // BM_HfilterHalving passes this function a seventh argument. A pointer to a function with that
  // parameter does not match HfilterFn, so this wrapper supplies the six-parameter form BM_Hfilter
  // needs.
  scaler_hfilter_neon(dst, dst_width, src, coeff, pos, taps);
}
// The tap count is pasted into the identifier and the reported name, so it must be a plain
// literal; an expression such as 2 * 4 would not form an identifier.
#define QV_HFILTER_BENCH(taps)                                                \
  BENCHMARK_CAPTURE(BM_Hfilter, general_##taps, scaler_hfilter_general, taps) \
      ->Name("scaling/hfilter general " #taps " taps 1080x1920 to 640")       \
      ->Unit(benchmark::kMillisecond);                                        \
  BENCHMARK_CAPTURE(BM_Hfilter, plain_##taps, scaler_hfilter, taps)           \
      ->Name("scaling/hfilter plain " #taps " taps 1080x1920 to 640")         \
      ->Unit(benchmark::kMillisecond);                                        \
  BENCHMARK_CAPTURE(BM_Hfilter, neon_##taps, HfilterNeon, taps)               \
      ->Name("scaling/hfilter neon " #taps " taps 1080x1920 to 640")          \
      ->Unit(benchmark::kMillisecond);
QV_HFILTER_BENCH(4)
QV_HFILTER_BENCH(8)
QV_HFILTER_BENCH(12)
#undef QV_HFILTER_BENCH

// 1080 luma rows of 1920 samples halved to 960 with the scaler's own filter
// (bilinear 4 taps, bicubic 8, lanczos 12), with and without its halving
// stretch.
void BM_HfilterHalving(benchmark::State& state, uint32_t flags, bool use_halving) {
  constexpr int kSrcWidth = 1920, kDstWidth = 960, kRows = 1080;
  // A tiny gray context, 2 rows to 1, is enough: just its horizontal tables are used, and those
  // depend on the 1920 to 960 widths and the filter flag. The kRows rows are driven by the loop
  // below.
  scaler_context_t* c = scaler_create_context(kSrcWidth, 2, PIX_FMT_GRAY8, kDstWidth, 1,
                                              PIX_FMT_GRAY8, flags, nullptr, nullptr, nullptr);
  std::vector<uint8_t> src(static_cast<size_t>(kSrcWidth) * kRows);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
  std::vector<int16_t> out(static_cast<size_t>(kDstWidth) * kRows);
  // Both variants use the same coefficients, positions and tap count, so the halving description
  // is the one difference between them. The pointer leads into the context, which must therefore
  // outlive the run.
  const scaler_halving_t* halving = use_halving ? &c->h_luma_halving : nullptr;
  qv_bench::RunAgainstMemcpy(state, src.size(), out.size() * 2, out.size() * 2, [&] {
    for (int r = 0; r < kRows; ++r)
      scaler_hfilter_neon(out.data() + static_cast<size_t>(r) * kDstWidth, kDstWidth,
                          src.data() + static_cast<size_t>(r) * kSrcWidth, c->h_luma_coeff,
                          c->h_luma_pos, c->h_luma_taps, halving);
  });
  // Reports the tap count the context actually holds; it has to be read before the context is
  // freed.
  state.counters["taps"] = c->h_luma_taps;
  scaler_free_context(c);
}
// Registers the same filter twice, with the halving and without, so the two reported times can be
// compared directly.
#define QV_HALVING_BENCH(kind, flags)                                                \
  BENCHMARK_CAPTURE(BM_HfilterHalving, kind##_halving, flags, true)                  \
      ->Name("scaling/hfilter halving " #kind " 1080x1920 to 960")                   \
      ->Unit(benchmark::kMillisecond);                                               \
  BENCHMARK_CAPTURE(BM_HfilterHalving, kind##_general, flags, false)                 \
      ->Name("scaling/hfilter halving " #kind " as general filter 1080x1920 to 960") \
      ->Unit(benchmark::kMillisecond);
QV_HALVING_BENCH(bilinear, qv_bilinear)
QV_HALVING_BENCH(bicubic, qv_bicubic)
QV_HALVING_BENCH(lanczos, qv_lanczos)
#undef QV_HALVING_BENCH

// Pictures for the interface: every plane of a format with pixel strides.
struct InterfacePicture {
  // Lays out one, two or three planes by format. A format not named here falls back to one plane
  // of one byte per pixel, so a wider packed format such as RGB565 needs its own case or its
  // buffer will be too small.
  InterfacePicture(int format, int w, int h) {
    record = {};
    const bool planar = format == PIX_FMT_YUV420P;
    const bool semi = format == PIX_FMT_NV12;
    const int bytes = format == PIX_FMT_RGB24 ? 3 : format == PIX_FMT_ARGB ? 4 : 1;
    // For 1920x1080, NV12 gets 2073600 and 1036800 bytes and an empty third plane, while RGB24
    // gets a single plane of 6220800.
    const size_t sizes[3] = {static_cast<size_t>(w) * h * bytes,
                             planar ? static_cast<size_t>(w / 2) * (h / 2)
                             : semi ? static_cast<size_t>(w) * (h / 2)
                                    : 0,
                             planar ? static_cast<size_t>(w / 2) * (h / 2) : 0};
    // These count pixels, so a 640-wide RGB24 row has stride 640 though it takes 1920 bytes. The
    // NV12 chroma row keeps the full w because its two components share the row.
    const int strides[3] = {w, planar ? w / 2 : semi ? w : 0, planar ? w / 2 : 0};
    for (int p = 0; p < 3; ++p) {
      // The resize must come before data() is stored below, as it may move the storage.
      planes[p].resize(sizes[p]);
      for (size_t i = 0; i < sizes[p]; ++i) planes[p][i] = static_cast<uint8_t>(i * 7 + p);
      // Planes the format lacks are passed as null with stride 0.
      record.data[p] = sizes[p] ? planes[p].data() : nullptr;
      record.stride[p] = strides[p];
      bytes_total += sizes[p];
    }
  }
  // The record points into these vectors, so a copied InterfacePicture would still address the
  // pixels of the original.
  std::vector<uint8_t> planes[3];
  scale_picture_t record;
  size_t bytes_total = 0;
};

void BM_Interface(benchmark::State& state, int sf, int sw, int sh, int df, int dw, int dh,
                  int flags) {
  InterfacePicture src(sf, sw, sh), dst(df, dw, dh);
  // The values are positional, so their order matters. The second sw and dw equal the first-plane
  // strides that InterfacePicture sets, and must change with them.
  const scale_param_t param{sw, sh, sw, dw, dh, dw, flags, sf, df, 0};
  scale_handle_t* h = SCALE_open(&param);
  if (h == nullptr) {
    state.SkipWithError("open refused");
    return;
  }
  // The byte totals cover all planes of each picture, so formats with different layouts are
  // counted alike: NV12 at 1920x1080 reads 3110400 bytes and RGB24 at 640x360 writes 691200.
  qv_bench::RunAgainstMemcpy(state, src.bytes_total, dst.bytes_total, dst.bytes_total,
                             [&] { SCALE_process(h, &src.record, &dst.record); });
  SCALE_close(h);
}
BENCHMARK_CAPTURE(BM_Interface, nv12_rgb_bilinear, PIX_FMT_NV12, 1920, 1080, PIX_FMT_RGB24, 640,
                  360, qv_bilinear)
    ->Name("scaling/SCALE nv12 1920x1080 to rgb24 640x360 bilinear")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Interface, nv12_rgb_bicubic, PIX_FMT_NV12, 1920, 1080, PIX_FMT_RGB24, 640, 360,
                  qv_bicubic)
    ->Name("scaling/SCALE nv12 1920x1080 to rgb24 640x360 bicubic")
    ->Unit(benchmark::kMillisecond);
// Size and format are equal on both sides here; the two cases after it keep the size and change
// only the format.
BENCHMARK_CAPTURE(BM_Interface, copy, PIX_FMT_YUV420P, 1920, 1080, PIX_FMT_YUV420P, 1920, 1080,
                  qv_bilinear)
    ->Name("scaling/SCALE yuv420p copy 1920x1080")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Interface, to_nv12, PIX_FMT_YUV420P, 1920, 1080, PIX_FMT_NV12, 1920, 1080,
                  qv_bilinear)
    ->Name("scaling/SCALE yuv420p to nv12 1920x1080 (convert mode)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Interface, argb_nv12, PIX_FMT_ARGB, 1920, 1080, PIX_FMT_NV12, 1920, 1080,
                  qv_bilinear)
    ->Name("scaling/SCALE argb to nv12 1920x1080 (convert mode)")
    ->Unit(benchmark::kMillisecond);

// 960x540 yuv420p up to 1080p packed RGB through the loop's table lookup,
// beside scaling to yuv420p and converting with the colour converter.
void BM_PackedLoop(benchmark::State& state, int format, int bytes) {
  Planar420 src(960, 540);
  // Sized by bytes per pixel: 6220800 for RGB24 and 4147200 for RGB565. The bytes argument must
  // match format, since the stride is derived from it too.
  std::vector<uint8_t> out(static_cast<size_t>(1920) * 1080 * bytes);
  scaler_context_t* c = scaler_create_context(960, 540, PIX_FMT_YUV420P, 1920, 1080, format,
                                              qv_bilinear, nullptr, nullptr, nullptr);
  const uint8_t* s[4] = {src.planes[0].data(), src.planes[1].data(), src.planes[2].data(), nullptr};
  uint8_t* d[4] = {out.data(), nullptr, nullptr, nullptr};
  // The scaler takes this stride in bytes, 5760 for RGB24, unlike the 1920 given to the converter
  // in BM_ScaleThenConvert for the same row.
  const int ds[4] = {1920 * bytes, 0, 0, 0};
  qv_bench::RunAgainstMemcpy(state, src.Bytes(), out.size(), out.size(),
                             [&] { scaler_scale_slice(c, s, src.strides, 0, 540, d, ds); });
  scaler_free_context(c);
}
BENCHMARK_CAPTURE(BM_PackedLoop, rgb24, PIX_FMT_RGB24, 3)
    ->Name("YUV to RGB/scaler loop yuv420p 960x540 to rgb24 1920x1080")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackedLoop, rgb565, PIX_FMT_RGB565, 2)
    ->Name("YUV to RGB/scaler loop yuv420p 960x540 to rgb565 1920x1080")
    ->Unit(benchmark::kMillisecond);

void BM_ScaleThenConvert(benchmark::State& state) {
  // The intermediate picture already has the final size, so the converter changes the format only.
  Planar420 src(960, 540), mid(1920, 1080);
  std::vector<uint8_t> out(static_cast<size_t>(1920) * 1080 * 3);
  scaler_context_t* c =
      scaler_create_context(960, 540, PIX_FMT_YUV420P, 1920, 1080, PIX_FMT_YUV420P, qv_bilinear,
                            nullptr, nullptr, nullptr);
  convert_handle_t* converter = nullptr;
  const convert_param_t param{1920, 1080, CONVERT_FMT_YUV420P, CONVERT_FMT_RGB};
  CONVERT_create(&converter, &param);
  const uint8_t* s[4] = {src.planes[0].data(), src.planes[1].data(), src.planes[2].data(), nullptr};
  uint8_t* m[4] = {mid.planes[0].data(), mid.planes[1].data(), mid.planes[2].data(), nullptr};
  convert_buffer_t from{}, to{};
  // The converter's source planes are the very buffers the scaler writes through m, so nothing is
  // copied between the two stages.
  for (int p = 0; p < 3; ++p) from.data[p] = m[p], from.stride[p] = mid.strides[p];
  from.width[0] = to.width[0] = 1920, from.height[0] = to.height[0] = 1080;
  // As in the rgb to nv12 converter benchmark, the packed RGB stride is given in pixels.
  to.data[0] = out.data(), to.stride[0] = 1920;
  // Only the first source and the final output are counted, 777600 and 6220800 bytes; the 3110400
  // bytes of the intermediate picture are left out of the figures though their cost is in the
  // time.
  qv_bench::RunAgainstMemcpy(state, src.Bytes(), out.size(), out.size(), [&] {
    // Scaling must come first, because the conversion reads the planes this call fills.
    scaler_scale_slice(c, s, src.strides, 0, 540, m, mid.strides);
    CONVERT_process(converter, &from, &to);
  });
  CONVERT_destroy(converter);
  scaler_free_context(c);
}
BENCHMARK(BM_ScaleThenConvert)
    ->Name("YUV to RGB/scale to yuv420p 1920x1080, then convert to rgb")
    ->Unit(benchmark::kMillisecond);

}  // namespace
