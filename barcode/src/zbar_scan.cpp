/*
 * Runs one zbar scan over a grey plane that stays the caller's. ZbarFrame owns the zbar image and
 * scanner, while ZbarScan checks the plane, lends it to the image, configures the scanner for the
 * requested mode and returns zbar's own result. A scanner keeps its settings between calls, so
 * both densities and the QR switch are set again before each scan.
 */
#include "zbar_scan.h"

#include <zbar.h>

#include <climits>
#include <cstdint>

#include "alg_module_log.h"

namespace barcode {
namespace {

constexpr unsigned long kGreyFourcc = zbar_fourcc('Y', '8', '0', '0');

void ConfigureScan(zbar::zbar_image_scanner_t* scanner, int mode) {
  // Sparse counts as one-dimensional too, so both modes switch QR off. Scan lines lie 8 pixels
  // apart for sparse, 1 for one-dimensional and 2 for other modes.
  const bool sparse = mode == kZbarScanSparse;
  const bool one_dimensional = mode == kZbarScanOneDimensional || sparse;
  const int density = sparse ? 8 : one_dimensional ? 1 : 2;
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_X_DENSITY, density);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_Y_DENSITY, density);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE,
                                      one_dimensional ? 0 : 1);
}

}  // namespace

ZbarFrame::ZbarFrame()
    : image_(zbar::zbar_image_create()), scanner_(zbar::zbar_image_scanner_create()) {
  if (scanner_ != nullptr)
    zbar::zbar_image_scanner_set_config(scanner_, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
}

ZbarFrame::~ZbarFrame() {
  // Either create call may have returned null, so each pointer is tested on its own.
  if (image_ != nullptr) zbar::zbar_image_destroy(image_);
  if (scanner_ != nullptr) zbar::zbar_image_scanner_destroy(scanner_);
}

int ZbarScan(zbar::zbar_image_s* image, zbar::zbar_image_scanner_s* scanner,
             const qvivs_pic_img_t* working, int mode, const char* log_tag) {
  if (image == nullptr || scanner == nullptr || working == nullptr ||
      working->buffer_addr1.addr1 == nullptr)
    return -1;
  const int32_t stride = working->image_info.stride;
  const int32_t width = working->image_info.width;
  const int32_t height = working->image_info.height;
  if (stride < 1 || height < 1) return -1;
  // Widened before multiplying, so the product cannot overflow an int; the limit below matters
  // where unsigned long has 32 bits.
  const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  if (bytes > ULONG_MAX) return -1;

  // The stride is the width zbar sees; no cleanup handler, so zbar never
  // frees the plane.
  zbar::zbar_image_set_format(image, kGreyFourcc);
  zbar::zbar_image_set_size(image, static_cast<unsigned>(stride), static_cast<unsigned>(height));
  zbar::zbar_image_set_data(image, working->buffer_addr1.addr1, static_cast<unsigned long>(bytes),
                            nullptr);
  ALG_LOG_AT(log_tag, ALG_LOG_INFO, "File", "function", "image_set_data [s,w,h]=[%d,%d,%d]\n",
             stride, width, height);
  // One odd value among the three sets the low bit. This only warns: the scan still runs.
  if ((stride | width | height) & 1)
    ALG_LOG_AT(log_tag, ALG_LOG_WARNING, "File", "function",
               "warning image_set_data [s,w,h]=[%d,%d,%d]\n", stride, width, height);
  ConfigureScan(scanner, mode);
  return zbar::zbar_scan_image(scanner, image);
}

}  // namespace barcode
