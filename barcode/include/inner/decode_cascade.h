// The decoding cascades: one fixed sequence of image preparations and
// library scans per kind of code, stopping at the first scan that decodes.
// A cascade works on its decoder's three working images (the region cropped
// into W0 on entry) and counts its successes in the decoder's statistics.
// One thread per decoder; no locks.
#pragma once

#include <cstdint>

#include "code_reads.h"
#include "platform_sim/quirc.h"
#include "qr_finder_search.h"
#include "qvivs_pic_img.h"
#include "zbar_scan.h"
#include "zxing_scan.h"

namespace barcode {

// Successes per cascade step (steps 8a to 8f of the QR Code cascade share
// counter 8), failures and attempts of one kind of code. A region its
// kind's cascade missed and a retry read counts at the retrying cascade's
// step, so attempts are always successes plus failures.
constexpr int kDecodeStepCounters = 9;
struct DecodeStatsRow {
  double time_total = 0.0;  // milliseconds; no timing is taken
  int32_t step_success[kDecodeStepCounters] = {};
  int32_t success_total = 0;  // filled when the statistics are printed
  int32_t failures = 0;
  int32_t attempts = 0;
};

// The scans a cascade calls. The decoders use DefaultCascadeScans(); tests
// put scripted scans in their place. The cascade judges what a zbar scan
// attached to the run's zbar image and what a zxing scan appended (a zbar
// scan that attached nothing is taken at its word).
struct CascadeScans {
  int (*zbar)(zbar::zbar_image_s* image, zbar::zbar_image_scanner_s* scanner,
              const qvivs_pic_img_t* working, int mode, const char* log_tag);
  int (*zxing)(const qvivs_pic_img_t* image, ZxingBinarizer binarizer, ZxingResultList* results,
               QrFinderPatternInfo* finder, int reader_kind);
  int (*quirc)(quirc* locator, const qvivs_pic_img_t* image, quirc_data* data);
};
const CascadeScans& DefaultCascadeScans();

// The scans the decoders use from now on; null restores the default. Tests
// only; the table must outlive its use.
void SetCascadeScansForTesting(const CascadeScans* scans);
const CascadeScans& ActiveCascadeScans();

// What one cascade run reads and leaves behind.
struct CascadeRun {
  qvivs_pic_img_t* work = nullptr;  // W0, W1, W2
  DecodeStatsRow* row = nullptr;    // null: the run is counted nowhere
  zbar::zbar_image_s* zbar_image = nullptr;
  zbar::zbar_image_scanner_s* zbar_scanner = nullptr;
  quirc* locator = nullptr;
  quirc_data* quirc_payload = nullptr;  // the quirc step's text on success
  ZxingResultList* results = nullptr;   // a decoding zxing scan's result
  const char* log_tag = "";
  const CascadeScans* scans = nullptr;  // null: ActiveCascadeScans()
  // The region's reads, kept across the cascades run on it, and its taken
  // read; null: the run judges with reads of its own.
  RegionReads* reads = nullptr;
  // Which library decoded; at most one is set by a run.
  bool zbar_decoded = false;
  bool quirc_decoded = false;
  // Whether a QR scan of the run found three finder patterns.
  bool finder_found = false;
};

// Each returns the result of its last scan: above 0 when it read a code the
// region takes.
int DecodeOneDimensional(CascadeRun& run);
int DecodeQrCode(CascadeRun& run);
int DecodeDataMatrix(CascadeRun& run);
int DecodeGeneric(CascadeRun& run);

}  // namespace barcode
