// The zbar scan of a 300 x 226 grey plane holding a Code 128 or a QR Code,
// through the adapter and through zbar's own scan of the same plane with the
// same settings: the difference is the adapter's cost.
#include <benchmark/benchmark.h>
#include <zbar.h>

#include "code_image_kit.h"
#include "qv_bench/memcpy_ratio.h"
#include "zbar_scan.h"

namespace {

// The frame, the centring and the sizes given to zbar all use these two constants, so they cannot
// drift apart.
constexpr int kWidth = 300;
constexpr int kHeight = 226;
constexpr char kBenchTag[] = "OCR_barcode";

// Argument 1: 0 a Code 128, 1 a QR Code.
barcode_kit::Frame BenchFrame(int code_kind) {
  barcode_kit::Frame frame(QVIVS_COLORSPACE_GRAY, kWidth, kHeight);
  const barcode_kit::CodeImage code =
      code_kind == 0 ? barcode_kit::MakeCode(barcode_kit::CodeFormat::kCode128, "QV-128", 2, 10, 80)
                     : barcode_kit::MakeCode(barcode_kit::CodeFormat::kQrCode, "qv bench qr", 4, 4);
  barcode_kit::Paste(frame, code,
                     barcode_kit::Rect{(kWidth - code.width) / 2, (kHeight - code.height) / 2,
                                       code.width, code.height});
  return frame;
}

// One byte a pixel: 300 * 226 = 67800.
const size_t kPlaneBytes = static_cast<size_t>(kWidth) * kHeight;

// Arguments: mode (1 or 2), code kind.
void BM_ZbarScanAdapter(benchmark::State& state) {
  barcode_kit::Frame frame = BenchFrame(static_cast<int>(state.range(1)));
  qvivs_pic_img_t working = frame.Picture();
  // Holds the image and the scanner for the whole run, so their creation is not timed, just as in
  // the bare benchmark.
  barcode::ZbarFrame zbar_frame;
  const int mode = static_cast<int>(state.range(0));
  int found = 0;
  qv_bench::RunAgainstMemcpy(state, kPlaneBytes, kPlaneBytes, kPlaneBytes, [&] {
    found = barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &working, mode, kBenchTag);
  });
  state.counters["symbols"] = found;
}
// Four runs, each mode with each code kind, matching the registration of the bare scan so that
// rows can be compared pairwise.
BENCHMARK(BM_ZbarScanAdapter)->ArgsProduct({{1, 2}, {0, 1}});

void BM_ZbarOwnScan(benchmark::State& state) {
  barcode_kit::Frame frame = BenchFrame(static_cast<int>(state.range(1)));
  zbar::zbar_image_t* image = zbar::zbar_image_create();
  zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
  // Mode 1 means density 1 with QR decoding off, and any other mode density 2 with QR decoding on.
  // A QR picture in mode 1 therefore times a scan that cannot decode it as a QR Code.
  const bool one_dimensional = state.range(0) == 1;
  const int density = one_dimensional ? 1 : 2;
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_X_DENSITY, density);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_Y_DENSITY, density);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE,
                                      one_dimensional ? 0 : 1);
  // zbar scans only 8-bit grey images, so the format must be set before the scan.
  zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image, kWidth, kHeight);
  // With a null cleanup handler zbar does not free the plane. The frame keeps ownership and has to
  // outlive the image, which is destroyed below while the frame is still in scope.
  zbar::zbar_image_set_data(image, frame.Plane(0), kPlaneBytes, nullptr);
  int found = 0;
  qv_bench::RunAgainstMemcpy(state, kPlaneBytes, kPlaneBytes, kPlaneBytes,
                             [&] { found = zbar::zbar_scan_image(scanner, image); });
  state.counters["symbols"] = found;
  zbar::zbar_image_destroy(image);
  zbar::zbar_image_scanner_destroy(scanner);
}
BENCHMARK(BM_ZbarOwnScan)->ArgsProduct({{1, 2}, {0, 1}});

}  // namespace
