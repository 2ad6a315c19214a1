#include "decode_cascade.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "alg_module_log.h"
#include "barcode_image_prep.h"
#include "quirc_scan.h"
#include "zbar_symbols.h"

namespace barcode {
namespace {

constexpr CascadeScans kLibraryScans = {&ZbarScan, &ZxingScan, &QuircScan};

std::atomic<const CascadeScans*> g_test_scans{nullptr};

constexpr int32_t kRectifiedSide = 200;
// Radians (4 degrees) a second view of a doubtful read turns further.
constexpr float kSecondViewTurn = 0.07f;

enum class Library { kNone, kZbar, kZxing, kQuirc };

int32_t LongerSide(const qvivs_pic_img_t& image) {
  return std::max(image.image_info.width, image.image_info.height);
}

// One run of a cascade: the scans with their bookkeeping, the judging of
// what they read, and the finder patterns of the latest QR scan that
// reported three.
class Cascade {
 public:
  explicit Cascade(CascadeRun& run)
      : run_(run),
        scans_(run.scans != nullptr ? *run.scans : ActiveCascadeScans()),
        reads_(run.reads != nullptr ? run.reads : &own_reads_),
        crop_side_(LongerSide(run.work[0])) {}

  qvivs_pic_img_t* W(int index) const { return &run_.work[index]; }

  bool ConfirmableTurn(float* turn) const { return reads_->ConfirmableTurn(turn); }

  // The scans that follow read `image`'s scale of the crop.
  void ScaleOf(int image) {
    if (crop_side_ > 0)
      reads_->SetScale(static_cast<float>(LongerSide(*W(image))) / static_cast<float>(crop_side_));
  }

  // Each scan returns above 0 when it read a code the region takes, else
  // the library's result (0 or below).
  // `turn`: radians the scanned picture is turned by against the crop.
  int Zbar(int image, int mode, float turn = 0.0f) {
    last_ = Library::kZbar;
    reads_->SetTurn(turn);
    const int found = scans_.zbar(run_.zbar_image, run_.zbar_scanner, W(image), mode, run_.log_tag);
    if (found <= 0) return found;
    // A scan that attached nothing to judge (a scripted one) stands.
    const std::vector<ZbarSymbol> symbols = ZbarAttachedSymbols(run_.zbar_image);
    return symbols.empty() ? found : reads_->JudgeZbarSymbols(symbols);
  }

  int Zxing(int image, ZxingBinarizer binarizer, int reader_kind, float turn = 0.0f) {
    last_ = Library::kZxing;
    reads_->SetTurn(turn);
    ZxingResultList& results = *run_.results;
    const size_t before = results.size();
    if (reader_kind != kZxingReaderQrCode) {
      scans_.zxing(W(image), binarizer, &results, nullptr, reader_kind);
      return JudgeZxing(before);
    }
    // A scan that finds no three patterns leaves the record as it was; the
    // sentinel shows whether this one wrote it.
    QrFinderPatternInfo reported;
    std::memset(&reported, 0xFF, sizeof(reported));
    QrFinderPatternInfo untouched = reported;
    scans_.zxing(W(image), binarizer, &results, &reported, reader_kind);
    if (std::memcmp(&reported, &untouched, sizeof(reported)) != 0) {
      finder_ = reported;
      have_finder_ = true;
      run_.finder_found = true;
    }
    return JudgeZxing(before);
  }

  int Quirc(int image) {
    last_ = Library::kQuirc;
    return scans_.quirc(run_.locator, W(image), run_.quirc_payload) > 0 ? 1 : 0;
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

  // Numbers the cascade's next step (from 0 in the order steps are booked;
  // a skipped step is booked too, with the result before it; the last
  // counter takes every step from it on) and, when its scan's `result`
  // read a code (above 0), books the success in the statistics row, marks
  // the library that read it and logs `message`. True then: the cascade
  // returns.
  bool BookStep(int result, const char* message) {
    const int counter = step_ < kDecodeStepCounters ? step_ : kDecodeStepCounters - 1;
    ++step_;
    if (result <= 0) return false;
    if (run_.row != nullptr) ++run_.row->step_success[counter];
    if (last_ == Library::kZbar) run_.zbar_decoded = true;
    if (last_ == Library::kQuirc) {
      run_.quirc_decoded = true;
      std::printf("quirc success : %s\n",
                  reinterpret_cast<const char*>(run_.quirc_payload->payload));
    }
    ALG_LOG_AT(run_.log_tag, ALG_LOG_INFO, "File", "function", "%s", message);
    return true;
  }

 private:
  // The results the latest zxing scan appended from `before` on: 1 when
  // the region takes one; the others leave the list.
  int JudgeZxing(size_t before) {
    ZxingResultList& results = *run_.results;
    for (size_t i = before; i < results.size();) {
      if (reads_->JudgeZxingResult(results[i])) return 1;
      results.erase(results.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return 0;
  }

  CascadeRun& run_;
  const CascadeScans& scans_;
  RegionReads own_reads_;
  RegionReads* reads_;
  int32_t crop_side_;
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
  c.ScaleOf(kW1);
  int r = c.Zxing(kW1, kHybrid, kZxingReaderOneDimensional);
  if (c.BookStep(r, "decode on zxing hybird\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_gauss_filter(c.W(kW2), c.W(kW0), 1);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  r = c.Zxing(kW2, kGlobal, kZxingReaderOneDimensional);
  if (c.BookStep(r, "decode on zxing gauss\n")) return r;

  r = c.Zbar(kW0, kZbarScanOneDimensional);
  if (c.BookStep(r, "decode on zbar\n")) return r;

  // The coarse gradient bins find a direction only where one dominates, so
  // a region without bars (noise) skips this pass.
  float angle = 0.0f;
  image_gradient_angle(c.W(kW0), &angle, 4);
  if (angle != 0.0f) {
    image_rotate(c.W(kW0), c.W(kW2), 1, angle);
    r = c.Zbar(kW2, kZbarScanOneDimensional, angle);
  }
  if (c.BookStep(r, "zbar decode on gradient\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_enhance(c.W(kW2), c.W(kW0));
  r = c.Zbar(kW0, kZbarScanOneDimensional);
  if (c.BookStep(r, "zbar decode on enhance\n")) return r;

  // A turned code: its bars' own direction, measured finer than the
  // gradient step's bins, stands them upright on the sharp resized region.
  image_to_gray(c.W(kW1), c.W(kW2));
  float bars = 0.0f;
  image_edge_angle(c.W(kW2), &bars, 2);
  if (bars != 0.0f) {
    image_rotate(c.W(kW2), c.W(kW0), 1, bars);
    r = c.Zbar(kW0, kZbarScanOneDimensional, bars);
  }
  if (c.BookStep(r, "zbar decode on straightened\n")) return r;
  if (bars != 0.0f) {
    image_to_rgb24(c.W(kW0), c.W(kW2));
    r = c.Zxing(kW2, kHybrid, kZxingReaderOneDimensional, bars);
  }
  if (c.BookStep(r, "decode on zxing straightened\n")) return r;

  // A doubtful read is confirmed by a view turned a little further: its
  // lines cross the bars along other paths, where a line that made a text
  // up over bars and print reads nothing or the code itself. Only regions
  // where a scan read something pay for it.
  float doubtful = 0.0f;
  if (!c.ConfirmableTurn(&doubtful)) return r;
  for (const float turn : {doubtful - kSecondViewTurn, doubtful + kSecondViewTurn}) {
    image_to_gray(c.W(kW1), c.W(kW2));
    image_rotate(c.W(kW2), c.W(kW0), 1, turn);
    r = c.Zbar(kW0, kZbarScanOneDimensional, turn);
    if (c.BookStep(r, "zbar decode on second view\n")) return r;
    image_to_rgb24(c.W(kW0), c.W(kW2));
    r = c.Zxing(kW2, kHybrid, kZxingReaderOneDimensional, turn);
    if (c.BookStep(r, "decode on zxing second view\n")) return r;
  }
  return r;
}

int DecodeDataMatrix(CascadeRun& run) {
  Cascade c(run);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  image_resize_long_side(c.W(kW2), c.W(kW1), 300, 3);
  c.ScaleOf(kW1);
  int r = c.Zxing(kW1, kGlobal, kZxingReaderDataMatrix);
  if (c.BookStep(r, "decode on zxing\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_tencross_filter(c.W(kW2), c.W(kW0), 1);
  image_gauss_filter(c.W(kW0), c.W(kW2), 1);
  image_to_rgb24(c.W(kW2), c.W(kW0));
  r = c.Zxing(kW0, kGlobal, kZxingReaderDataMatrix);
  if (c.BookStep(r, "decode on zxing gauss-global\n")) return r;

  // A turned code, stood upright by its modules' own direction, reads as
  // an upright one.
  image_to_gray(c.W(kW1), c.W(kW2));
  float modules = 0.0f;
  image_edge_angle(c.W(kW2), &modules, 4);
  if (modules == 0.0f) return r;
  image_rotate(c.W(kW2), c.W(kW0), 1, modules);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  r = c.Zxing(kW2, kHybrid, kZxingReaderDataMatrix);
  c.BookStep(r, "decode on zxing straightened\n");
  return r;
}

int DecodeGeneric(CascadeRun& run) {
  Cascade c(run);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  image_resize_long_side(c.W(kW2), c.W(kW1), 300, 3);
  c.ScaleOf(kW1);
  image_to_gray(c.W(kW1), c.W(kW2));
  int r = c.Zbar(kW2, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on resize\n")) return r;

  r = c.Zxing(kW1, kGlobal, kZxingReaderQrCode);
  if (c.BookStep(r, "decode on zxing\n")) return r;

  if (c.Rectify(kW1, kW2, kW0)) r = c.Zbar(kW0, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on perspective resize\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_gauss_filter(c.W(kW2), c.W(kW0), 1);
  r = c.Zbar(kW0, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on gauss\n")) return r;

  image_enhance(c.W(kW0), c.W(kW2));
  r = c.Zbar(kW2, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on enhance\n")) return r;

  float angle = 0.0f;
  image_gradient_angle(c.W(kW0), &angle, 12);
  image_rotate(c.W(kW0), c.W(kW2), 1, angle);
  r = c.Zbar(kW2, kZbarScanFull, angle);
  if (c.BookStep(r, "zbar decode on gradient\n")) return r;

  r = c.Quirc(kW2);
  c.BookStep(r, "decode on quirc\n");
  return r;
}

int DecodeQrCode(CascadeRun& run) {
  Cascade c(run);
  image_to_rgb24(c.W(kW0), c.W(kW2));
  image_resize_long_side(c.W(kW2), c.W(kW1), 300, 3);
  c.ScaleOf(kW1);
  image_to_gray(c.W(kW1), c.W(kW2));
  int r = c.Zbar(kW2, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on resize\n")) return r;

  image_gauss_filter(c.W(kW2), c.W(kW0), 1);
  r = c.Zbar(kW0, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on gauss\n")) return r;

  r = c.Zxing(kW1, kGlobal, kZxingReaderQrCode);
  if (c.BookStep(r, "decode on zxing\n")) return r;

  if (c.Rectify(kW1, kW0, kW2)) r = c.Zbar(kW2, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on perspective resize\n")) return r;

  r = c.Zxing(kW1, kHybrid, kZxingReaderQrCode);
  if (c.BookStep(r, "decode on zxing\n")) return r;

  if (c.Rectify(kW1, kW0, kW2)) r = c.Zbar(kW2, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on perspective resize\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_enhance(c.W(kW2), c.W(kW0));
  r = c.Zbar(kW0, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on enhance\n")) return r;

  r = c.Quirc(kW2);
  if (c.BookStep(r, "decode on quirc\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_tencross_filter(c.W(kW2), c.W(kW0), 1);
  image_gauss_filter(c.W(kW0), c.W(kW2), 1);
  r = c.Zbar(kW2, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on image_tencross_filter\n")) return r;

  image_to_rgb24(c.W(kW2), c.W(kW0));
  r = c.Zxing(kW0, kGlobal, kZxingReaderQrCode);
  if (c.BookStep(r, "decode on zxing\n")) return r;

  if (c.Rectify(kW0, kW2, kW0)) r = c.Zbar(kW0, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on perspective resize\n")) return r;

  image_to_gray(c.W(kW1), c.W(kW2));
  image_equalizeHist(c.W(kW2), c.W(kW0));
  image_gauss_filter(c.W(kW0), c.W(kW2), 1);
  r = c.Zbar(kW2, kZbarScanFull);
  if (c.BookStep(r, "zbar decode on image_equalizeHist\n")) return r;

  image_to_rgb24(c.W(kW2), c.W(kW0));
  r = c.Zxing(kW0, kHybrid, kZxingReaderQrCode);
  if (c.BookStep(r, "decode on zxing image_equalizeHist \n")) return r;

  if (c.Rectify(kW0, kW2, kW0)) r = c.Zbar(kW0, kZbarScanFull);
  c.BookStep(r, "zbar decode on perspective resize\n");
  return r;
}

}  // namespace barcode
