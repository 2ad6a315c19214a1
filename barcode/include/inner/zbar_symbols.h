// The symbols that the last zbar scan attached to a zbar image. Kept apart
// from zbar.h, like the scan, for sources that also use zxing-cpp.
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

}  // namespace barcode
