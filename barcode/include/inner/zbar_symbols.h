// The symbols that the last zbar scan attached to a zbar image, and which of
// them a decoder takes. Kept apart from zbar.h, like the scan, for sources
// that also use zxing-cpp.
#pragma once

#include <string>
#include <vector>

#include "zbar_scan.h"

namespace barcode {

struct ZbarSymbol {
  int type;          // zbar's symbol type number
  std::string data;  // the decoded bytes
  int quality;       // zbar's confidence in it: higher is surer
};

// In the scanner's order; empty for a null image or one never scanned.
std::vector<ZbarSymbol> ZbarAttachedSymbols(const zbar::zbar_image_s* image);

// Whether a symbol is taken as a code of the picture. A line across a turned
// code, or across the text printed under it, can cross bars that happen to
// form another valid code: an interleaved 2 of 5 of another length than
// ITF-14's 14 digits is not taken, nor a symbol without a check character
// (interleaved 2 of 5, Code 39, Codabar) that a single scan line read.
bool ZbarSymbolTaken(const ZbarSymbol& symbol);

// Of the taken symbols, the one most scan lines read (the last of equals);
// null when none is taken.
const ZbarSymbol* ZbarSurestTakenSymbol(const std::vector<ZbarSymbol>& symbols);

// ZbarScan that counts only the taken symbols it attached: 0 when it found
// none of those, -1 where ZbarScan returns -1.
int ZbarTakenScan(zbar::zbar_image_s* image, zbar::zbar_image_scanner_s* scanner,
                  const qvivs_pic_img_t* working, int mode, const char* log_tag);

}  // namespace barcode
