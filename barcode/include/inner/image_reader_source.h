// The zxing adapter's luminance source: a picture of 4-byte pixels turned
// into one luminance byte per pixel, a row or the whole matrix at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

// What the zxing adapter throws at its own failures; the scans catch it.
class ZxingAdapterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ImageReaderSource {
 public:
  // Shared bytes: a source and the rows it hands out may outlive the caller's
  // reference.
  using ByteArray = std::shared_ptr<std::vector<uint8_t>>;

  // pixels: width * height pixels of 4 bytes, rows one after another.
  // components: 1 or 2 take a pixel's first byte; 3 or 4 its weighted
  // red, green and blue; any other count is accepted here and refused by the
  // first request. Throws ZxingAdapterError for a null or too short buffer
  // or a negative size.
  ImageReaderSource(ByteArray pixels, int width, int height, int components);

  int Width() const { return width_; }
  int Height() const { return height_; }

  // The luminance of row y, written into `row` when the caller gives one
  // (grown to the width when shorter), else into a new array; returns the
  // array written. Throws ZxingAdapterError "Unexpected image depth" for an
  // unsupported component count and for a row outside the image.
  ByteArray Row(int y, ByteArray row = nullptr) const;
  // The whole picture's luminance, width * height bytes; throws as Row.
  ByteArray Matrix() const;

  // Cropping and rotation are not offered.
  bool IsCropSupported() const { return false; }
  bool IsRotateSupported() const { return false; }

 private:
  void CheckDepth() const;
  void FillRow(int y, uint8_t* out) const;

  ByteArray pixels_;
  int width_;
  int height_;
  int components_;
};
