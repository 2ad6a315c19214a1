/*
 * Reads one QR Code from an image's first plane with quirc: the plane is copied into the locator's
 * buffer, quirc_end searches it, and the first code found is decoded. Returns 1 on success and 0
 * otherwise.
 */
#include "quirc_scan.h"

#include <cstddef>
#include <cstring>

int QuircScan(quirc* locator, const qvivs_pic_img_t* image, quirc_data* data) {
  if (locator == nullptr || image == nullptr || data == nullptr) return 0;
  const int width = image->image_info.width;
  const int height = image->image_info.height;
  const int stride = image->image_info.stride;
  const auto* plane = static_cast<const uint8_t*>(image->buffer_addr1.addr1);
  if (plane == nullptr || width <= 0 || height <= 0 || stride < width) return 0;
  if (quirc_resize(locator, width, height) != 0) return 0;
  int buffer_width = 0, buffer_height = 0;
  uint8_t* buffer = quirc_begin(locator, &buffer_width, &buffer_height);
  if (buffer == nullptr || buffer_width != width || buffer_height != height) return 0;
  // Source rows may be padded, quirc's are not: with width 100 and stride 128, row 2 goes from
  // offset 256 to 200.
  for (int y = 0; y < height; ++y) {
    std::memcpy(buffer + static_cast<size_t>(y) * width, plane + static_cast<size_t>(y) * stride,
                static_cast<size_t>(width));
  }
  quirc_end(locator);
  if (quirc_count(locator) < 1) return 0;
  quirc_code code;
  quirc_extract(locator, 0, &code);
  return quirc_decode(&code, data) == QUIRC_SUCCESS ? 1 : 0;
}
