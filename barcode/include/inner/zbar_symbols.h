// The symbols that the last zbar scan attached to a zbar image, and which of
// them a decoder may take. Kept apart from zbar.h, like the scan, for
// sources that also use zxing-cpp.
#pragma once

#include <string>
#include <vector>

#include "zbar_scan.h"

namespace barcode {

struct ZbarSymbol {
  int type;          // zbar's symbol type number
  std::string data;  // the decoded bytes
  int quality;       // zbar's confidence in it: for bars, the scan lines that read it
  float extent;      // the longest distance between its location points, pixels
  // A UPC-E or EAN-8 with light beyond both ends of its bars, or with more
  // bars beyond an end (bar_ends.h).
  bool quiet_ends = false;
  bool bars_beyond = false;
  bool off_bars = false;  // its line crossed fewer bars than the code has
};

// In the scanner's order; empty for a null image or one never scanned.
std::vector<ZbarSymbol> ZbarAttachedSymbols(const zbar::zbar_image_s* image);

// Whether a symbol may be taken at all (code_reads.h decides whether it is):
// an interleaved 2 of 5 of another length than ITF-14's 14 digits is not,
// nor a symbol without a check character (interleaved 2 of 5, Code 39,
// Codabar) that a single scan line read, even when another read agrees: a
// line across a turned code, or across the text printed under it, reads
// such a stretch of bars as one all too easily.
bool ZbarSymbolTaken(const ZbarSymbol& symbol);

}  // namespace barcode
