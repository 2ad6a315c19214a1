// The decoders' access to zbar: a frame's image and scanner, and the scan of
// a grey working image. The header leaves zbar.h out, so a source that also
// uses zxing-cpp can include it (the two libraries' headers clash).
#pragma once

#include "qvivs_pic_img.h"

namespace zbar {
struct zbar_image_s;
struct zbar_image_scanner_s;
}  // namespace zbar

namespace barcode {

// Scan modes of ZbarScan.
constexpr int kZbarScanOneDimensional = 1;  // every row and column, no QR Code pass
constexpr int kZbarScanFull = 2;            // every second row and column, QR Code pass
constexpr int kZbarScanSparse = 3;          // every eighth row and column, no QR Code pass

// One zbar image and one image scanner (zbar's defaults with QR Code
// enabled), made for a frame and destroyed with it. One thread at a time.
class ZbarFrame {
 public:
  ZbarFrame();
  ~ZbarFrame();
  ZbarFrame(const ZbarFrame&) = delete;
  ZbarFrame& operator=(const ZbarFrame&) = delete;

  // False when zbar could not make one of the two.
  bool IsValid() const { return image_ != nullptr && scanner_ != nullptr; }
  zbar::zbar_image_s* image() const { return image_; }
  zbar::zbar_image_scanner_s* scanner() const { return scanner_; }

 private:
  zbar::zbar_image_s* image_;
  zbar::zbar_image_scanner_s* scanner_;
};

// Scans plane 0 of `working` as a grey picture of stride x height pixels
// with `mode` (kZbarScanOneDimensional, kZbarScanSparse, anything else the
// full scan),
// logging the picture's size under `log_tag`. The zbar image refers to the
// plane without owning or writing it; the symbols found stay attached to
// the image until its next scan. Returns the number of symbols, 0 for none,
// -1 when zbar refuses the image or for a missing plane or a stride or
// height below 1.
int ZbarScan(zbar::zbar_image_s* image, zbar::zbar_image_scanner_s* scanner,
             const qvivs_pic_img_t* working, int mode, const char* log_tag);

}  // namespace barcode
