// Pictures in the colour converter's formats for its tests: planes with
// padded rows and guard bytes, the records the converter takes, and
// independent readers of every layout.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imgpreprocess/color_convert.h"

namespace convert_test {

constexpr uint8_t kUntouched = 0xA5;
constexpr int kGuardBytes = 16;

inline bool IsYuv(int format) {
  return format == CONVERT_FMT_YUV420P || format == CONVERT_FMT_YUYV422 ||
         format == CONVERT_FMT_NV12 || format == CONVERT_FMT_NV21;
}

// Bytes per pixel of plane 0 (1 for the Y plane of the 4:2:0 formats).
inline int PixelBytes(int format) {
  switch (format) {
    case CONVERT_FMT_ARGB:
    case CONVERT_FMT_BGRA:
    case CONVERT_FMT_RGBA:
      return 4;
    case CONVERT_FMT_RGB:
    case CONVERT_FMT_BGR:
      return 3;
    case CONVERT_FMT_RGB565:
    case CONVERT_FMT_RGB555:
    case CONVERT_FMT_YUYV422:
      return 2;
    default:
      return 1;
  }
}

struct Rgb {
  int r, g, b;
};
struct Yuv {
  int y, u, v;
};

// The red-high 16-bit layouts, widened with each field's own top bits.
inline Rgb Unpack565(int w) {
  const int h = (w >> 11) & 31, m = (w >> 5) & 63, l = w & 31;
  return {(h << 3) | (h >> 3), (m << 2) | (m >> 4), (l << 3) | (l >> 2)};
}
inline Rgb Unpack555(int w) {
  const int h = (w >> 10) & 31, m = (w >> 5) & 31, l = w & 31;
  return {(h << 3) | (h >> 4), (m << 3) | (m >> 3), (l << 3) | (l >> 3)};
}

// The bytes of one pixel of an RGB-family format; alpha goes into the
// 4-byte formats' alpha byte. Red is in the high field of both 16-bit words.
inline std::vector<int> RgbBytes(int format, Rgb c, int alpha) {
  switch (format) {
    case CONVERT_FMT_ARGB:
      return {alpha, c.r, c.g, c.b};
    case CONVERT_FMT_BGRA:
      return {c.b, c.g, c.r, alpha};
    case CONVERT_FMT_RGBA:
      return {c.r, c.g, c.b, alpha};
    case CONVERT_FMT_RGB:
      return {c.r, c.g, c.b};
    case CONVERT_FMT_BGR:
      return {c.b, c.g, c.r};
    case CONVERT_FMT_RGB565: {
      const int w = ((c.r & 0xF8) << 8) | ((c.g & 0xFC) << 3) | (c.b >> 3);
      return {w & 0xFF, w >> 8};
    }
    default: {
      const int w = ((c.r & 0xF8) << 7) | ((c.g & 0xF8) << 2) | (c.b >> 3);
      return {w & 0xFF, w >> 8};
    }
  }
}

class Picture {
 public:
  // pad: extra pixels per row (even for the 4:2:0 formats). Every byte,
  // padding and guards included, starts as `fill`.
  // chroma_row: bytes between chroma rows when not the natural layout.
  Picture(int format, int width, int height, int pad = 0, uint8_t fill = kUntouched,
          int chroma_row = 0)
      : format_(format), width_(width), height_(height) {
    const int row = width + pad;
    stride_[0] = row;
    rows_[0] = height;
    row_bytes_[0] = row * PixelBytes(format);
    if (format == CONVERT_FMT_YUV420P) {
      for (int p = 1; p < 3; ++p) {
        stride_[p] = row / 2;
        rows_[p] = (height + 1) / 2;
        row_bytes_[p] = row / 2;
      }
    } else if (format == CONVERT_FMT_NV12 || format == CONVERT_FMT_NV21) {
      stride_[1] = row;
      rows_[1] = (height + 1) / 2;
      row_bytes_[1] = row;
    }
    if (chroma_row > 0)
      for (int p = 1; p < 3 && row_bytes_[p]; ++p) stride_[p] = row_bytes_[p] = chroma_row;
    for (int p = 0; p < 3; ++p) planes_[p].assign(row_bytes_[p] * rows_[p] + kGuardBytes, fill);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  int format() const { return format_; }
  int stride(int plane) const { return stride_[plane]; }
  uint8_t* Row(int plane, int row) { return planes_[plane].data() + row * row_bytes_[plane]; }
  const uint8_t* Row(int plane, int row) const {
    return planes_[plane].data() + row * row_bytes_[plane];
  }
  std::vector<uint8_t>& Plane(int plane) { return planes_[plane]; }
  int PlaneCount() const { return row_bytes_[2] ? 3 : row_bytes_[1] ? 2 : 1; }

  void FillRandom(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int p = 0; p < PlaneCount(); ++p)
      for (auto& b : planes_[p]) b = static_cast<uint8_t>(byte(rng));
  }

  // The record as the converter takes it; the chroma widths and heights of
  // yuv420p are the halves.
  convert_buffer_t Buffer() {
    convert_buffer_t b{};
    for (int p = 0; p < PlaneCount(); ++p) {
      b.data[p] = planes_[p].data();
      b.stride[p] = stride_[p];
    }
    b.width[0] = width_;
    b.height[0] = height_;
    if (format_ == CONVERT_FMT_YUV420P) {
      b.width[1] = b.width[2] = width_ / 2;
      b.height[1] = b.height[2] = height_ / 2;
    }
    return b;
  }

  uint8_t* PixelAt(int x, int y) { return Row(0, y) + x * PixelBytes(format_); }
  const uint8_t* PixelAt(int x, int y) const { return Row(0, y) + x * PixelBytes(format_); }

  // Y, U, V of pixel (x, y) of a YUV picture: the chroma of its 2x2 block
  // or of its horizontal pair.
  Yuv YuvAt(int x, int y) const {
    switch (format_) {
      case CONVERT_FMT_YUV420P:
        return {Row(0, y)[x], Row(1, y / 2)[x / 2], Row(2, y / 2)[x / 2]};
      case CONVERT_FMT_NV12:
        return {Row(0, y)[x], Row(1, y / 2)[x / 2 * 2], Row(1, y / 2)[x / 2 * 2 + 1]};
      case CONVERT_FMT_NV21:
        return {Row(0, y)[x], Row(1, y / 2)[x / 2 * 2 + 1], Row(1, y / 2)[x / 2 * 2]};
      default: {
        const uint8_t* pair = Row(0, y) + x / 2 * 4;
        return {pair[(x & 1) * 2], pair[1], pair[3]};
      }
    }
  }

  // R, G, B of an RGB-family pixel.
  Rgb RgbAt(int x, int y) const {
    const uint8_t* p = PixelAt(x, y);
    switch (format_) {
      case CONVERT_FMT_ARGB:
        return {p[1], p[2], p[3]};
      case CONVERT_FMT_BGRA:
      case CONVERT_FMT_BGR:
        return {p[2], p[1], p[0]};
      case CONVERT_FMT_RGB565:
        return Unpack565(p[0] | p[1] << 8);
      case CONVERT_FMT_RGB555:
        return Unpack555(p[0] | p[1] << 8);
      default:
        return {p[0], p[1], p[2]};
    }
  }

  std::vector<int> BytesAt(int x, int y) const {
    const uint8_t* q = PixelAt(x, y);
    return std::vector<int>(q, q + PixelBytes(format_));
  }

  void SetBytes(int x, int y, const std::vector<int>& bytes) {
    uint8_t* q = PixelAt(x, y);
    for (size_t i = 0; i < bytes.size(); ++i) q[i] = static_cast<uint8_t>(bytes[i]);
  }

  // True when every byte outside the picture's own samples (row padding,
  // rows beyond the chroma rows, guards) still holds `fill`.
  bool OnlyPictureWritten(uint8_t fill = kUntouched) const {
    for (int p = 0; p < PlaneCount(); ++p) {
      const int used = p == 0 ? width_ * PixelBytes(format_) : ChromaRowBytes();
      for (size_t i = 0; i < planes_[p].size(); ++i) {
        const size_t row = i / row_bytes_[p], column = i % row_bytes_[p];
        const int rows = p == 0 ? height_ : height_ / 2;
        if ((row >= static_cast<size_t>(rows) || column >= static_cast<size_t>(used)) &&
            planes_[p][i] != fill)
          return false;
      }
    }
    return true;
  }

  bool AllEqual(uint8_t fill) const {
    for (int p = 0; p < PlaneCount(); ++p)
      for (uint8_t b : planes_[p])
        if (b != fill) return false;
    return true;
  }

 private:
  int ChromaRowBytes() const {
    return format_ == CONVERT_FMT_YUV420P ? width_ / 2 : width_ / 2 * 2;
  }

  int format_, width_, height_;
  int stride_[3] = {0, 0, 0};
  int rows_[3] = {0, 0, 0};
  int row_bytes_[3] = {0, 0, 0};
  std::vector<uint8_t> planes_[3];
};

// Creates a handle for (format pair, size), runs it once and destroys it.
inline int Convert(Picture& src, Picture& dst) {
  convert_handle_t* handle = nullptr;
  const convert_param_t param{src.width(), src.height(), src.format(), dst.format()};
  int result = CONVERT_create(&handle, &param);
  if (result == 0) {
    const convert_buffer_t s = src.Buffer(), d = dst.Buffer();
    result = CONVERT_process(handle, &s, &d);
  }
  CONVERT_destroy(handle);
  return result;
}

inline std::string PairName(int src, int dst) {
  return std::string(CONVERT_format_name(src)) + " to " + CONVERT_format_name(dst);
}

}  // namespace convert_test
