/*
 * Reads at most one barcode per call from an RGB24 picture with ZXing. The picture is expanded to
 * four bytes a pixel and reduced to a luminance plane by ImageReaderSource; that one plane serves
 * the optional QR finder search, the ZXing read and the look past the bar ends. The reader kind
 * decides which formats are tried, and the first valid read is appended to the caller's list.
 * Exceptions from any of these steps stop in ZxingScan and count as nothing read.
 */
#include "zxing_scan.h"

#define ZX_USE_UTF8
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>

#include "bar_ends.h"
#include "image_reader_source.h"
#include "zxing_format.h"

namespace {

struct ZxingFormatRow {
  ZXing::BarcodeFormat format;
  int number;
};

// ZxingFormatNumber searches this from the top. A library format without a row is reported as
// kBarcodeFormatNone, so a format added to ReaderFormats needs a row here as well.
constexpr ZxingFormatRow kZxingFormatRows[] = {
    {ZXing::BarcodeFormat::None, kBarcodeFormatNone},
    {ZXing::BarcodeFormat::Aztec, kBarcodeFormatAztec},
    {ZXing::BarcodeFormat::Codabar, kBarcodeFormatCodabar},
    {ZXing::BarcodeFormat::Code39, kBarcodeFormatCode39},
    {ZXing::BarcodeFormat::Code93, kBarcodeFormatCode93},
    {ZXing::BarcodeFormat::Code128, kBarcodeFormatCode128},
    {ZXing::BarcodeFormat::DataMatrix, kBarcodeFormatDataMatrix},
    {ZXing::BarcodeFormat::EAN8, kBarcodeFormatEan8},
    {ZXing::BarcodeFormat::EAN13, kBarcodeFormatEan13},
    {ZXing::BarcodeFormat::ITF, kBarcodeFormatItf},
    {ZXing::BarcodeFormat::MaxiCode, kBarcodeFormatMaxiCode},
    {ZXing::BarcodeFormat::PDF417, kBarcodeFormatPdf417},
    {ZXing::BarcodeFormat::QRCode, kBarcodeFormatQrCode},
    {ZXing::BarcodeFormat::DataBar, kBarcodeFormatDataBar},
    {ZXing::BarcodeFormat::DataBarExpanded, kBarcodeFormatDataBarExpanded},
    {ZXing::BarcodeFormat::UPCA, kBarcodeFormatUpcA},
    {ZXing::BarcodeFormat::UPCE, kBarcodeFormatUpcE},
    {ZXing::BarcodeFormat::MicroQRCode, kBarcodeFormatMicroQrCode},
};

// Read by every scan, on any thread: atomic, though only tests set it.
std::atomic<void (*)()> g_scan_fault{nullptr};

// A kind not listed gives the empty set, which Scan must catch before reading.
ZXing::BarcodeFormats ReaderFormats(int reader_kind) {
  switch (reader_kind) {
    case kZxingReaderOneDimensional:
      return ZXing::BarcodeFormat::Code39 | ZXing::BarcodeFormat::Code93 |
             ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::EAN8 |
             ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA | ZXing::BarcodeFormat::UPCE;
    case kZxingReaderQrCode:
      return ZXing::BarcodeFormat::QRCode;
    case kZxingReaderDataMatrix:
      return ZXing::BarcodeFormat::DataMatrix;
    default:
      return ZXing::BarcodeFormat::None;
  }
}

// Any binarizer other than kGlobalHistogram becomes LocalAverage. One symbol is the limit because
// Scan keeps just the first valid read.
ZXing::DecodeHints ReaderHints(int reader_kind, ZxingBinarizer binarizer) {
  ZXing::DecodeHints hints;
  hints.setFormats(ReaderFormats(reader_kind))
      .setBinarizer(binarizer == ZxingBinarizer::kGlobalHistogram
                        ? ZXing::Binarizer::GlobalHistogram
                        : ZXing::Binarizer::LocalAverage)
      .setTryHarder(false)
      // The source cannot turn the picture, and the other library-only
      // searches would make results depend on more than the reader kind.
      // The Data Matrix reader alone needs the search to find a code in
      // every quarter turn: without it, it looks for the L one way only.
      .setTryRotate(reader_kind == kZxingReaderDataMatrix)
      .setTryDownscale(false)
      .setIsPure(false)
      .setReturnErrors(false)
      .setMaxNumberOfSymbols(1);
  return hints;
}

}  // namespace

// Copies the first plane into a tightly packed buffer of width * 4 bytes a row, dropping the
// padding at the end of each source row. It throws ZxingAdapterError on a picture it can't use, so
// a direct caller has to be ready to catch that.
ImageReaderSource::ByteArray ZxingFourBytePixels(const qvivs_pic_img_t& image) {
  const int width = image.image_info.width;
  const int height = image.image_info.height;
  const int stride = image.image_info.stride;
  const auto* plane = static_cast<const uint8_t*>(image.buffer_addr1.addr1);
  // The stride is in bytes, so stride / 3 is the number of whole pixels in a row: 1920 bytes serve
  // widths up to 640. Dividing avoids the overflow that width * 3 could cause, and a zero or
  // negative stride fails too because the width is at least 1 here.
  if (plane == nullptr || width <= 0 || height <= 0 || stride / 3 < width) {
    throw ZxingAdapterError("RGB24 image without a usable first plane");
  }
  // The 4-byte copy must be countable in an int (and a 32-bit size_t).
  if (static_cast<int64_t>(width) * height > INT_MAX / 4) {
    throw ZxingAdapterError("Image too large");
  }
  auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height * 4);
  uint8_t* out = pixels->data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = plane + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 255;
    }
  }
  return pixels;
}

namespace {

// Takes the longest of the six distances between the four corners, diagonals included: a 30 by 40
// rectangle gives 50.
float CornerExtent(const ZXing::Position& corners) {
  float longest = 0.0f;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const auto d = corners[i] - corners[j];
      longest = std::max(longest, std::hypot(static_cast<float>(d.x), static_cast<float>(d.y)));
    }
  return longest;
}

// Modules from the first bar's edge to the last one's, of the short
// symbols whose ends are looked past; 0: not looked past.
int ShortSymbolModules(ZXing::BarcodeFormat format) {
  if (format == ZXing::BarcodeFormat::UPCE) return barcode::kUpcEModules;
  if (format == ZXing::BarcodeFormat::EAN8) return barcode::kEan8Modules;
  return 0;
}

void Scan(const qvivs_pic_img_t& image, ZxingBinarizer binarizer, ZxingResultList* results,
          QrFinderPatternInfo* finder, int reader_kind) {
  const int width = image.image_info.width;
  const int height = image.image_info.height;
  const ImageReaderSource source(ZxingFourBytePixels(image), width, height, 4);
  const ImageReaderSource::ByteArray luma = source.Matrix();
  // The finder search runs before the read, so the caller's finder information does not depend on
  // whether ZXing can decode the code.
  if (reader_kind == kZxingReaderQrCode && finder != nullptr) {
    FindQrFinderPatternsInLuma(luma->data(), width, height, binarizer, finder);
  }
  // ZXing takes an empty format set to mean every format, so an unlisted kind has to end here
  // instead of reaching the reader.
  if (ReaderFormats(reader_kind) == ZXing::BarcodeFormats()) return;
  const ZXing::Results found =
      ZXing::ReadBarcodes(ZXing::ImageView(luma->data(), width, height, ZXing::ImageFormat::Lum),
                          ReaderHints(reader_kind, binarizer));
  // The hook runs before anything is appended, so one that throws leaves the result list as it
  // was.
  if (void (*fault)() = g_scan_fault.load(std::memory_order_relaxed)) fault();
  for (const ZXing::Result& result : found) {
    if (!result.isValid()) continue;
    // The read's line: from the middle of its start corners to that of its
    // end corners.
    const ZXing::Position& c = result.position();
    // Corners 0 and 3 bound the start, 1 and 2 the end. With c[0] at (10, 20) and c[3] at (10,
    // 60), the line starts at (10, 40). Formats other than UPC-E and EAN-8 pass 0 modules.
    const barcode::BarEnds ends = barcode::LookPastBarEnds(
        luma->data(), width, height, 0.5f * static_cast<float>(c[0].x + c[3].x),
        0.5f * static_cast<float>(c[0].y + c[3].y), 0.5f * static_cast<float>(c[1].x + c[2].x),
        0.5f * static_cast<float>(c[1].y + c[2].y), ShortSymbolModules(result.format()));
    results->push_back({result.text(), ZxingFormatNumber(result.format()), result.lineCount(),
                        CornerExtent(result.position()), ends.quiet, ends.bars_beyond,
                        ends.off_bars});
    // Later results are dropped even if valid: one call adds one entry at most.
    break;
  }
}

}  // namespace

int ZxingFormatNumber(ZXing::BarcodeFormat format) {
  for (const ZxingFormatRow& row : kZxingFormatRows) {
    if (row.format == format) return row.number;
  }
  return kBarcodeFormatNone;
}

int ZxingScan(const qvivs_pic_img_t* image, ZxingBinarizer binarizer, ZxingResultList* results,
              QrFinderPatternInfo* finder, int reader_kind) {
  if (image == nullptr || results == nullptr) return 0;
  // An unsupported colour space returns 0, the same value as a scan that read nothing, so the
  // caller can't tell them apart by the result.
  if (image->image_info.color_space != QVIVS_COLORSPACE_RGB24) {
    std::printf("[scan with zxing : colorspace = RGB or Y or NV21]");
    return 0;
  }
  try {
    Scan(*image, binarizer, results, finder, reader_kind);
  } catch (const std::exception&) {
    // The library's failures and our own count as nothing read.
  } catch (...) {
  }
  // Judged by the list as a whole, which is never cleared here: entries it already held on entry
  // also give 1.
  return results->empty() ? 0 : 1;
}

int ZxingQrScan(const qvivs_pic_img_t* image, ZxingBinarizer binarizer, ZxingResultList* results,
                QrFinderPatternInfo* finder) {
  return ZxingScan(image, binarizer, results, finder, kZxingReaderQrCode);
}

// The hook stays in place for later scans on every thread until another call replaces it; null
// switches it off.
void SetZxingScanFaultForTesting(void (*fault)()) { g_scan_fault.store(fault); }
