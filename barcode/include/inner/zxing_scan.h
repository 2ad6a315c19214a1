// The zxing adapter: decodes an RGB24 working image with the decoding
// library's readers. This header includes none of the library's headers, so
// sources that use the other decoding library (whose macros clash with them)
// may call the scans.
#pragma once

#include <string>
#include <vector>

#include "image_reader_source.h"
#include "qr_finder_search.h"
#include "qvivs_pic_img.h"

// Reader kinds of ZxingScan.
constexpr int kZxingReaderOneDimensional = 1;  // Code 39, 93, 128, EAN-8, EAN-13, UPC-A, UPC-E
constexpr int kZxingReaderQrCode = 2;
constexpr int kZxingReaderDataMatrix = 3;

struct ZxingResult {
  std::string text;     // UTF-8
  int format;           // a BarcodeFormatNumber
  int lines = 0;        // of a one-dimensional code, the rows that read it; 0: not counted
  float extent = 0.0f;  // the longest distance between its corners, pixels; 0: unknown
  // A UPC-E or EAN-8 with light picture beyond both ends of its bars, on
  // lines across their whole height, as a whole code has; or with more bars
  // beyond an end on one of those lines, as a piece of a longer code has
  // (bar_ends.h).
  bool quiet_ends = false;
  bool bars_beyond = false;
  bool off_bars = false;  // its line crossed fewer bars than the code has
};
using ZxingResultList = std::vector<ZxingResult>;

// Decodes the RGB24 image with the reader kind and appends what it reads to
// `results`. A QR scan (kind 2) with a non-null `finder` also writes the
// finder patterns it finds, decoded or not, and leaves `finder` as it was
// when it finds none. Any other colour space prints the console line
// "[scan with zxing : colorspace = RGB or Y or NV21]" and returns 0; a
// failure inside the scan appends nothing. Otherwise returns 1 when
// `results` is non-empty afterwards (a result from before counts), else 0. Runs on the caller's
// thread; shares nothing.
int ZxingScan(const qvivs_pic_img_t* image, ZxingBinarizer binarizer, ZxingResultList* results,
              QrFinderPatternInfo* finder, int reader_kind);

// ZxingScan with the QR Code reader.
int ZxingQrScan(const qvivs_pic_img_t* image, ZxingBinarizer binarizer, ZxingResultList* results,
                QrFinderPatternInfo* finder);

// The scan's buffer: the first plane's RGB24 rows, read at the image's
// stride, as 4-byte pixels ending in 255, width * height pixels packed.
// Throws ZxingAdapterError without a plane, for a size below 1 or a stride
// below 3 * width.
ImageReaderSource::ByteArray ZxingFourBytePixels(const qvivs_pic_img_t& image);

// Tests only: `fault` runs inside each following scan after the decoding,
// before the result is appended (null: none).
void SetZxingScanFaultForTesting(void (*fault)());
