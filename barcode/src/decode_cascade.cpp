#include "decode_cascade.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "alg_module_log.h"
#include "barcode_image_prep.h"
#include "quirc_scan.h"
#include "zbar_symbols.h"

namespace barcode {
namespace {

// A zbar scan counts only the symbols a decoder takes, so a scan that reads
// none of those leaves the cascade going on.
constexpr CascadeScans kLibraryScans = {&ZbarTakenScan, &ZxingScan, &QuircScan};

std::atomic<const CascadeScans*> g_test_scans{nullptr};

constexpr int32_t kRectifiedSide = 200;

enum class Library { kNone, kZbar, kZxing, kQuirc };

// One run of a cascade: the scans with their bookkeeping, and the finder
// patterns of the latest QR scan that reported three.
class Cascade {
 public:
  explicit Cascade(CascadeRun& run)
      : run_(run), scans_(run.scans != nullptr ? *run.scans : ActiveCascadeScans()) {}

  qvivs_pic_img_t* W(int index) const { return &run_.work[index]; }

  int Zbar(int image, int mode) {
    last_ = Library::kZbar;
    return scans_.zbar(run_.zbar_image, run_.zbar_scanner, W(image), mode, run_.log_tag);
  }

  int Zxing(int image, ZxingBinarizer binarizer, int reader_kind) {
    last_ = Library::kZxing;
    if (reader_kind != kZxingReaderQrCode)
      return scans_.zxing(W(image), binarizer, run_.results, nullptr, reader_kind);
    // A scan that finds no three patterns leaves the record as it was; the
    // sentinel shows whether this one wrote it.
    QrFinderPatternInfo reported;
    std::memset(&reported, 0xFF, sizeof(reported));
    QrFinderPatternInfo untouched = reported;
    const int result = scans_.zxing(W(image), binarizer, run_.results, &reported, reader_kind);
    if (std::memcmp(&reported, &untouched, sizeof(reported)) != 0) {
      finder_ = reported;
      have_finder_ = true;
    }
    return result;
  }

  int Quirc(int image) {
    last_ = Library::kQuirc;
    return scans_.quirc(run_.locator, W(image), run_.quirc_payload);
  }

  // The rectified code: corners from the latest finder patterns, warp of
  // `from` into `warped`, its grey form into `grey`. False without patterns.
  bool Rectify(int from, int warped, int grey) {
    if (!have_finder_) return false;
    CornerQuad quad{};
    qr_corners_from_finder(&finder_, &quad);
    image_perspective_warp(W(from), W(warped), quad, kRectifiedSide, kRectifiedSide);
    image_to_gray(W(warped), W(grey));
    return true;
  }

  // Ends the cascade's next step (steps number themselves from 0 in the
  // order they end; a skipped step still ends, with the result before it):
  // a decoding result books the step, and the caller returns it. The last
  // counter takes every step from it on.
  bool Ended(int& result, const char* message) {
    const int counter = step_ < kDecodeStepCounters ? step_ : kDecodeStepCounters - 1;
    ++step_;
    if (result <= 0) return false;
    if (run_.row != nullptr) ++run_.row->step_success[counter];
    if (last_ == Library::kZbar) run_.zbar_decoded = true;
    if (last_ == Library::kQuirc) {
      run_.quirc_decoded = true;
      std::printf("quirc success : %s\n",
                  reinterpret_cast<const char*>(run_.quirc_payload->payload));
      result = 1;
    }
    ALG_LOG_AT(run_.log_tag, ALG_LOG_INFO, "File", "function", "%s", message);
    return true;
  }

 private:
  CascadeRun& run_;
  const CascadeScans& scans_;
  Library last_ = Library::kNone;
  QrFinderPatternInfo finder_{};
  bool have_finder_ = false;
  int step_ = 0;
};

constexpr int kW0 = 0;
constexpr int kW1 = 1;
constexpr int kW2 = 2;
constexpr ZxingBinarizer kHybrid = ZxingBinarizer::kHybrid;
constexpr ZxingBinarizer kGlobal = ZxingBinarizer::kGlobalHistogram;

}  // namespace

const CascadeScans& DefaultCascadeScans() { return kLibraryScans; }

void SetCascadeScansForTesting(const CascadeScans* scans) { g_test_scans.store(scans); }

const CascadeScans& ActiveCascadeScans() {
  const CascadeScans* scans = g_test_scans.load();
  return scans != nullptr ? *scans : kLibraryScans;
}

int DecodeOneDimensional(CascadeRun& run) {
  Cascade c(run);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  image_resize_long_side(c.W(kW2), c.W(kW1), 500, 3);
  int r = c.Zxing(kW1, kHybrid, kZxingReaderOneDimensional);
  if (c.Ended(r, "decode on zxing hybird\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_gauss_filter(c.W(kW2), c.W(kW0), 1);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  r = c.Zxing(kW2, kGlobal, kZxingReaderOneDimensional);
  if (c.Ended(r, "decode on zxing gauss\n")) return r;

  r = c.Zbar(kW0, kZbarScanOneDimensional);
  if (c.Ended(r, "decode on zbar\n")) return r;

  // The coarse gradient bins find a direction only where one dominates, so
  // a region without bars (noise) skips this pass.
  float angle = 0.0f;
  image_gradient_angle(c.W(kW0), &angle, 4);
  if (angle != 0.0f) {
    image_rotate(c.W(kW0), c.W(kW2), 1, angle);
    r = c.Zbar(kW2, kZbarScanOneDimensional);
  }
  if (c.Ended(r, "zbar decode on gradient\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_enhance(c.W(kW2), c.W(kW0));
  r = c.Zbar(kW0, kZbarScanOneDimensional);
  if (c.Ended(r, "zbar decode on enhance\n")) return r;

  // A turned code: its bars' own direction, measured finer than the
  // gradient step's bins, stands them upright on the sharp resized region.
  image_to_gray(c.W(kW1), c.W(kW2));
  float bars = 0.0f;
  image_edge_angle(c.W(kW2), &bars, 2);
  if (bars == 0.0f) return r;
  image_rotate(c.W(kW2), c.W(kW0), 1, bars);
  r = c.Zbar(kW0, kZbarScanOneDimensional);
  if (c.Ended(r, "zbar decode on straightened\n")) return r;
  image_to_rgb24(c.W(kW0), c.W(kW2));
  r = c.Zxing(kW2, kHybrid, kZxingReaderOneDimensional);
  c.Ended(r, "decode on zxing straightened\n");
  return r;
}

int DecodeDataMatrix(CascadeRun& run) {
  Cascade c(run);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  image_resize_long_side(c.W(kW2), c.W(kW1), 300, 3);
  int r = c.Zxing(kW1, kGlobal, kZxingReaderDataMatrix);
  if (c.Ended(r, "decode on zxing\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_tencross_filter(c.W(kW2), c.W(kW0), 1);
  image_gauss_filter(c.W(kW0), c.W(kW2), 1);
  image_to_rgb24(c.W(kW2), c.W(kW0));
  r = c.Zxing(kW0, kGlobal, kZxingReaderDataMatrix);
  if (c.Ended(r, "decode on zxing gauss-global\n")) return r;

  // A turned code, stood upright by its modules' own direction, reads as
  // an upright one.
  image_to_gray(c.W(kW1), c.W(kW2));
  float modules = 0.0f;
  image_edge_angle(c.W(kW2), &modules, 4);
  if (modules == 0.0f) return r;
  image_rotate(c.W(kW2), c.W(kW0), 1, modules);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  r = c.Zxing(kW2, kHybrid, kZxingReaderDataMatrix);
  c.Ended(r, "decode on zxing straightened\n");
  return r;
}

int DecodeGeneric(CascadeRun& run) {
  Cascade c(run);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  image_resize_long_side(c.W(kW2), c.W(kW1), 300, 3);
  image_to_gray(c.W(kW1), c.W(kW2));
  int r = c.Zbar(kW2, kZbarScanFull);
  if (c.Ended(r, "zbar decode on resize\n")) return r;

  r = c.Zxing(kW1, kGlobal, kZxingReaderQrCode);
  if (c.Ended(r, "decode on zxing\n")) return r;

  if (c.Rectify(kW1, kW2, kW0)) r = c.Zbar(kW0, kZbarScanFull);
  if (c.Ended(r, "zbar decode on perspective resize\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_gauss_filter(c.W(kW2), c.W(kW0), 1);
  r = c.Zbar(kW0, kZbarScanFull);
  if (c.Ended(r, "zbar decode on gauss\n")) return r;

  image_enhance(c.W(kW0), c.W(kW2));
  r = c.Zbar(kW2, kZbarScanFull);
  if (c.Ended(r, "zbar decode on enhance\n")) return r;

  float angle = 0.0f;
  image_gradient_angle(c.W(kW0), &angle, 12);
  image_rotate(c.W(kW0), c.W(kW2), 1, angle);
  r = c.Zbar(kW2, kZbarScanFull);
  if (c.Ended(r, "zbar decode on gradient\n")) return r;

  r = c.Quirc(kW2);
  c.Ended(r, "decode on quirc\n");
  return r;
}

int DecodeQrCode(CascadeRun& run) {
  Cascade c(run);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  image_resize_long_side(c.W(kW2), c.W(kW1), 300, 3);
  image_to_gray(c.W(kW1), c.W(kW2));
  int r = c.Zbar(kW2, kZbarScanFull);
  if (c.Ended(r, "zbar decode on resize\n")) return r;

  image_gauss_filter(c.W(kW2), c.W(kW0), 1);
  r = c.Zbar(kW0, kZbarScanFull);
  if (c.Ended(r, "zbar decode on gauss\n")) return r;

  r = c.Zxing(kW1, kGlobal, kZxingReaderQrCode);
  if (c.Ended(r, "decode on zxing\n")) return r;

  if (c.Rectify(kW1, kW0, kW2)) r = c.Zbar(kW2, kZbarScanFull);
  if (c.Ended(r, "zbar decode on perspective resize\n")) return r;

  r = c.Zxing(kW1, kHybrid, kZxingReaderQrCode);
  if (c.Ended(r, "decode on zxing\n")) return r;

  if (c.Rectify(kW1, kW0, kW2)) r = c.Zbar(kW2, kZbarScanFull);
  if (c.Ended(r, "zbar decode on perspective resize\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_enhance(c.W(kW2), c.W(kW0));
  r = c.Zbar(kW0, kZbarScanFull);
  if (c.Ended(r, "zbar decode on enhance\n")) return r;

  r = c.Quirc(kW2);
  if (c.Ended(r, "decode on quirc\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_tencross_filter(c.W(kW2), c.W(kW0), 1);
  image_gauss_filter(c.W(kW0), c.W(kW2), 1);
  r = c.Zbar(kW2, kZbarScanFull);
  if (c.Ended(r, "zbar decode on image_tencross_filter\n")) return r;

  image_to_rgb24(c.W(kW2), c.W(kW0));
  r = c.Zxing(kW0, kGlobal, kZxingReaderQrCode);
  if (c.Ended(r, "decode on zxing\n")) return r;

  if (c.Rectify(kW0, kW2, kW0)) r = c.Zbar(kW0, kZbarScanFull);
  if (c.Ended(r, "zbar decode on perspective resize\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_equalizeHist(c.W(kW2), c.W(kW0));
  image_gauss_filter(c.W(kW0), c.W(kW2), 1);
  r = c.Zbar(kW2, kZbarScanFull);
  if (c.Ended(r, "zbar decode on image_equalizeHist\n")) return r;

  image_to_rgb24(c.W(kW2), c.W(kW0));
  r = c.Zxing(kW0, kHybrid, kZxingReaderQrCode);
  if (c.Ended(r, "decode on zxing image_equalizeHist \n")) return r;

  if (c.Rectify(kW0, kW2, kW0)) r = c.Zbar(kW0, kZbarScanFull);
  c.Ended(r, "zbar decode on perspective resize\n");
  return r;
}

}  // namespace barcode
