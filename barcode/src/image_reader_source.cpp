/*
 * Serves an image stored as four bytes per pixel as 8-bit luminance, one row at a time or as a
 * full matrix. The constructor checks the size against the buffer, so FillRow does no checks and
 * relies on its callers for a row number within the image.
 */
#include "image_reader_source.h"

#include <climits>
#include <cstddef>

ImageReaderSource::ImageReaderSource(ByteArray pixels, int width, int height, int components)
    : pixels_(std::move(pixels)), width_(width), height_(height), components_(components) {
  if (width < 0 || height < 0) throw ZxingAdapterError("Negative image size");
  // Dividing keeps the test itself from overflowing: at width 20000 the greatest height accepted
  // is 26843.
  if (width > 0 && height > INT_MAX / 4 / width) throw ZxingAdapterError("Image too large");
  if (!pixels_ || pixels_->size() < static_cast<size_t>(width) * height * 4) {
    throw ZxingAdapterError("Image buffer smaller than the image");
  }
}

void ImageReaderSource::CheckDepth() const {
  if (components_ < 1 || components_ > 4) throw ZxingAdapterError("Unexpected image depth");
}

void ImageReaderSource::FillRow(int y, uint8_t* out) const {
  const uint8_t* pixel = pixels_->data() + static_cast<size_t>(y) * width_ * 4;
  if (components_ <= 2) {
    for (int x = 0; x < width_; ++x, pixel += 4) out[x] = pixel[0];
    return;
  }
  for (int x = 0; x < width_; ++x, pixel += 4) {
    // The weights sum to 1024 and 512 rounds to nearest, so 255 in all three channels stays 255.
    out[x] = static_cast<uint8_t>((306 * pixel[0] + 601 * pixel[1] + 117 * pixel[2] + 512) >> 10);
  }
}

ImageReaderSource::ByteArray ImageReaderSource::Row(int y, ByteArray row) const {
  CheckDepth();
  if (y < 0 || y >= height_) throw ZxingAdapterError("Requested row is outside the image");
  if (!row) row = std::make_shared<std::vector<uint8_t>>();
  // A longer row is reused at its own size, and only its first width_ bytes are written.
  if (row->size() < static_cast<size_t>(width_)) row->resize(width_);
  FillRow(y, row->data());
  return row;
}

ImageReaderSource::ByteArray ImageReaderSource::Matrix() const {
  CheckDepth();
  auto matrix = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width_) * height_);
  for (int y = 0; y < height_; ++y) FillRow(y, matrix->data() + static_cast<size_t>(y) * width_);
  return matrix;
}
