// The zxing scans against a bare library read of the same luminance (what
// the 4-byte buffer and its conversion cost), the finder search against a
// memcpy of its plane, the locator against a bare read.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "code_image_kit.h"
#include "qr_finder_search.h"
#include "quirc_scan.h"
#include "qv_bench/memcpy_ratio.h"
#include "zxing_scan.h"

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::Frame;

// The offsets come from the rendered size, which depends on format, text and scale, so the code
// sits in the middle whatever its size. Halving is integer division: with one spare pixel left
// over, the right or bottom margin is the wider one. The frame has to be larger than the code, or
// an offset turns negative.
Frame CodeFrame(int colour_space, int width, int height, CodeFormat format, const char* text,
                int scale = 3) {
  const barcode_kit::CodeImage code = barcode_kit::MakeCode(format, text, scale, 6);
  Frame frame(colour_space, width, height);
  barcode_kit::Paste(frame, code,
                     barcode_kit::Rect{(width - code.width) / 2, (height - code.height) / 2,
                                       code.width, code.height});
  return frame;
}

// Packs the rows without padding, so the sample at (x, y) is at y * width + x. The bare read
// depends on this, because it hands ZXing only a pointer, a width and a height, and ZXing then
// takes the row stride to be the width.
std::vector<uint8_t> Luma(const Frame& frame) {
  std::vector<uint8_t> luma(static_cast<size_t>(frame.width()) * frame.height());
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x)
      luma[static_cast<size_t>(y) * frame.width() + x] = frame.Luma(x, y);
  }
  return luma;
}

// Rotation, downscaling and the harder search would each add passes over the picture, so they are
// off. With a limit of one symbol the reader can stop at the first code.
ZXing::DecodeHints BareHints(ZXing::BarcodeFormats formats) {
  ZXing::DecodeHints hints;
  hints.setFormats(formats)
      .setTryHarder(false)
      .setTryRotate(false)
      .setTryDownscale(false)
      .setMaxNumberOfSymbols(1);
  return hints;
}

// Times `scan` and `bare` in the same loop; x_bare is their ratio, and the
// memcpy ratio is of the scan.
template <class Scan, class Bare>
void RunAgainstBare(benchmark::State& state, size_t bytes, Scan&& scan, Bare&& bare) {
  // Both sums live outside the lambda and grow over all its calls. One clock reading between the
  // two calls ends the first span and starts the second, so both see the same machine conditions.
  double scan_seconds = 0, bare_seconds = 0;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    const auto start = std::chrono::steady_clock::now();
    scan();
    const auto middle = std::chrono::steady_clock::now();
    bare();
    const auto end = std::chrono::steady_clock::now();
    scan_seconds += std::chrono::duration<double>(middle - start).count();
    bare_seconds += std::chrono::duration<double>(end - middle).count();
  });
  // The sum stays zero if the body never ran, and the ratio is then left out instead of dividing
  // by zero.
  if (bare_seconds > 0) state.counters["x_bare"] = scan_seconds / bare_seconds;
  // Seconds become microseconds before the division: 0.002 s over 100 iterations is 2000 / 100 =
  // 20 us a scan.
  state.counters["scan_us"] = benchmark::Counter(scan_seconds * 1e6 / state.iterations());
  state.counters["bare_us"] = benchmark::Counter(bare_seconds * 1e6 / state.iterations());
}

void BM_ZxingScan(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  // Kind 1 is Code 128, 2 is QR Code and anything else, here 3, is Data Matrix.
  const CodeFormat format = kind == 1   ? CodeFormat::kCode128
                            : kind == 2 ? CodeFormat::kQrCode
                                        : CodeFormat::kDataMatrix;
  // For kind 1 seven linear formats are enabled although the picture holds a Code 128, so the bare
  // reader has to consider them all. The single formats are wrapped in BarcodeFormats to give the
  // branches of the conditional one type.
  const ZXing::BarcodeFormats formats =
      kind == 1 ? ZXing::BarcodeFormat::Code39 | ZXing::BarcodeFormat::Code93 |
                      ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::EAN8 |
                      ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA |
                      ZXing::BarcodeFormat::UPCE
      : kind == 2 ? ZXing::BarcodeFormats(ZXing::BarcodeFormat::QRCode)
                  : ZXing::BarcodeFormats(ZXing::BarcodeFormat::DataMatrix);
  Frame frame = kind == 1 ? CodeFrame(QVIVS_COLORSPACE_RGB24, 300, 226, format, "B12345", 2)
                          : CodeFrame(QVIVS_COLORSPACE_RGB24, 300, 226, format, "BENCH 12345");
  const qvivs_pic_img_t picture = frame.Picture();
  // Computed before the timed loop, so the bare read starts from finished luminance while the scan
  // starts from the RGB picture.
  const std::vector<uint8_t> luma = Luma(frame);
  const ZXing::DecodeHints hints = BareHints(formats);
  ZxingResultList results;
  QrFinderPatternInfo finder{};
  RunAgainstBare(
      state, frame.PlaneBytes(0),
      [&] {
        // Emptied before each scan, so the check after the loop speaks for the last call and not
        // for an earlier one.
        results.clear();
        benchmark::DoNotOptimize(
            ZxingScan(&picture, ZxingBinarizer::kHybrid, &results, &finder, kind));
      },
      [&] {
        benchmark::DoNotOptimize(ZXing::ReadBarcodes(
            ZXing::ImageView(luma.data(), 300, 226, ZXing::ImageFormat::Lum), hints));
      });
  if (results.empty()) state.SkipWithError("the scan read nothing");
}
BENCHMARK(BM_ZxingScan)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_QrFinderSearch(benchmark::State& state) {
  // The argument is cast straight to the enum, so the registered values 0 and 1 must remain valid
  // binarizer values.
  const auto binarizer = static_cast<ZxingBinarizer>(state.range(0));
  const Frame frame =
      CodeFrame(QVIVS_COLORSPACE_GRAY, 300, 300, CodeFormat::kQrCode, "finder search bench");
  QrFinderPatternInfo finder{};
  bool found = false;
  qv_bench::RunAgainstMemcpy(
      state, frame.PlaneBytes(0), frame.PlaneBytes(0), frame.PlaneBytes(0),
      [&] { found = FindQrFinderPatternsInLuma(frame.Plane(0), 300, 300, binarizer, &finder); });
  if (!found) state.SkipWithError("no finder patterns");
}
BENCHMARK(BM_QrFinderSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_QuircScan(benchmark::State& state) {
  Frame frame = CodeFrame(QVIVS_COLORSPACE_GRAY, 200, 200, CodeFormat::kQrCode, "locator bench");
  const qvivs_pic_img_t picture = frame.Picture();
  // One locator serves the whole run, so creating and freeing it stays out of the timings.
  quirc* locator = quirc_new();
  quirc_data data;
  int decoded = 0;
  const ZXing::DecodeHints hints = BareHints(ZXing::BarcodeFormat::QRCode);
  // The picture is already grey, so the bare read views its plane directly and needs no Luma copy.
  RunAgainstBare(
      state, frame.PlaneBytes(0), [&] { decoded = QuircScan(locator, &picture, &data); },
      [&] {
        benchmark::DoNotOptimize(ZXing::ReadBarcodes(
            ZXing::ImageView(frame.Plane(0), 200, 200, ZXing::ImageFormat::Lum), hints));
      });
  quirc_destroy(locator);
  // Exactly one code is drawn, so a count of zero and a count above one both mark the run as
  // failed.
  if (decoded != 1) state.SkipWithError("the locator read nothing");
}
BENCHMARK(BM_QuircScan)->Unit(benchmark::kMicrosecond);

}  // namespace
