// Test pictures of any colour layout over plain vectors, with guard bytes
// after each row, and readers and writers of their pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace imgpre_test {

namespace codes {
// These must equal the library's own colour-space codes, because the tests pass a picture's cs
// straight into the records they hand over.
constexpr int I420 = 0, I422 = 1, GRAY = 3, I444 = 7, RGB24 = 8, NV12 = 12, ARGB = 14, NV21 = 15,
              RGB24P = 16, BGR24 = 17, BGR24P = 18, YUYV = 20, RGBA = 21, ABGR = 22, BGRA = 23;
}  // namespace codes
using namespace codes;

// Fills destinations before a call, so a byte that still holds it was most likely not written.
constexpr uint8_t kGuard = 0xEE;
using Bytes = std::vector<uint8_t>;

// The planes own the bytes, while in and out merely point into them. Anything that replaces or
// resizes a plane has to call Refresh before those pointers are used again.
struct Pic {
  int cs = 0, w = 0, h = 0;
  std::vector<Bytes> planes;
  int32_t stride[3] = {0, 0, 0};
  const uint8_t* in[3] = {nullptr, nullptr, nullptr};
  uint8_t* out[3] = {nullptr, nullptr, nullptr};

  Pic() = default;
  // Odd sizes round chroma up: a 3x3 I420 picture with pad 5 has 2x2 chroma planes of stride 7.
  // The fill value covers the padding as well as the pixels.
  Pic(int cs_, int w_, int h_, int pad, uint8_t fill) : cs(cs_), w(w_), h(h_) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Takes the stride slot from the number of planes added so far, so planes must be added in
    // their order.
    auto plane = [&](int rows, int bytes) {
      planes.emplace_back(size_t(rows) * size_t(bytes + pad), fill);
      stride[planes.size() - 1] = bytes + pad;
    };
    switch (cs) {
      case I420:
        plane(h, w), plane(ch, cw), plane(ch, cw);
        break;
      case I422:
        plane(h, w), plane(h, cw), plane(h, cw);
        break;
      case I444:
      case RGB24P:
      case BGR24P:
        plane(h, w), plane(h, w), plane(h, w);
        break;
      case NV12:
      case NV21:
        plane(h, w), plane(ch, 2 * cw);
        break;
      case GRAY:
        plane(h, w);
        break;
      case YUYV:
        plane(h, 2 * w);
        break;
      case RGB24:
      case BGR24:
        plane(h, 3 * w);
        break;
      // Any code not listed gets one plane of 4 bytes per pixel, so a picture can be built even
      // for an unknown colour space.
      default:
        plane(h, 4 * w);
        break;
    }
    Refresh();
  }
  // A memberwise copy would leave in and out pointing into the other picture's planes, which
  // dangle once that picture is gone.
  Pic(const Pic& o) : cs(o.cs), w(o.w), h(o.h), planes(o.planes) {
    for (int i = 0; i < 3; ++i) stride[i] = o.stride[i];
    Refresh();
  }
  Pic& operator=(const Pic&) = delete;
  void Refresh() {
    for (size_t i = 0; i < planes.size(); ++i) {
      in[i] = planes[i].data();
      out[i] = planes[i].data();
    }
  }
  // x counts bytes within the row, not pixels, so packed layouts multiply by their pixel size
  // first. Nothing checks the range.
  uint8_t& at(int p, int x, int y) {
    // Planar RGB shares the stride of plane 0.
    const int s = (cs == RGB24P || cs == BGR24P) ? stride[0] : stride[p];
    return planes[size_t(p)][size_t(y * s + x)];
  }
  // Draws one number per byte, padding included. The same seed, layout, size and pad therefore
  // rebuild the same picture, which lets a test recreate a source it no longer holds.
  void Randomize(std::mt19937& rng) {
    for (int p = 0; p < int(planes.size()); ++p)
      for (auto& b : planes[size_t(p)]) b = uint8_t(rng());
  }
};

inline bool IsRgbSource(int cs) {
  return cs == RGB24 || cs == BGR24 || cs == RGB24P || cs == BGR24P || cs == ARGB || cs == RGBA ||
         cs == ABGR || cs == BGRA;
}

// R, G, B byte positions (packed) or planes (planar) of the RGB layouts.
struct RgbPos {
  // bytes is 0 for planar layouts, where r, g and b are plane numbers instead of byte positions.
  // alpha is -1 where there is none.
  int bytes, r, g, b, alpha;
};
// For ARGB, the red of pixel 2 is byte 4 * 2 + 1 = 9. Unlisted codes are read as BGRA.
inline RgbPos PosOf(int cs) {
  switch (cs) {
    case RGB24:
      return {3, 0, 1, 2, -1};
    case BGR24:
      return {3, 2, 1, 0, -1};
    case RGB24P:
      return {0, 0, 1, 2, -1};
    case BGR24P:
      return {0, 2, 1, 0, -1};
    case ARGB:
      return {4, 1, 2, 3, 0};
    case RGBA:
      return {4, 0, 1, 2, 3};
    case ABGR:
      return {4, 3, 2, 1, 0};
    default:  // BGRA
      return {4, 2, 1, 0, 3};
  }
}

inline void ReadRgb(Pic& p, int x, int y, int c[3]) {
  const RgbPos q = PosOf(p.cs);
  if (q.bytes == 0) {
    c[0] = p.at(q.r, x, y), c[1] = p.at(q.g, x, y), c[2] = p.at(q.b, x, y);
  } else {
    c[0] = p.at(0, q.bytes * x + q.r, y), c[1] = p.at(0, q.bytes * x + q.g, y);
    c[2] = p.at(0, q.bytes * x + q.b, y);
  }
}

inline void WriteRgb(Pic& p, int x, int y, const uint8_t c[3]) {
  const RgbPos q = PosOf(p.cs);
  if (q.bytes == 0) {
    p.at(q.r, x, y) = c[0], p.at(q.g, x, y) = c[1], p.at(q.b, x, y) = c[2];
  } else {
    p.at(0, q.bytes * x + q.r, y) = c[0], p.at(0, q.bytes * x + q.g, y) = c[1];
    p.at(0, q.bytes * x + q.b, y) = c[2];
    // Writers set alpha to 0 instead of leaving the fill value there.
    if (q.alpha >= 0) p.at(0, q.bytes * x + q.alpha, y) = 0;
  }
}

// Y, U, V of pixel (x, y) of a YUV source.
inline void ReadYuv(Pic& p, int x, int y, int c[3]) {
  switch (p.cs) {
    case I420:
      c[0] = p.at(0, x, y), c[1] = p.at(1, x / 2, y / 2), c[2] = p.at(2, x / 2, y / 2);
      return;
    case I422:
      c[0] = p.at(0, x, y), c[1] = p.at(1, x / 2, y), c[2] = p.at(2, x / 2, y);
      return;
    case I444:
      c[0] = p.at(0, x, y), c[1] = p.at(1, x, y), c[2] = p.at(2, x, y);
      return;
    case NV12:
    case NV21: {
      // Two pixels share one chroma pair that starts at an even byte: x = 4 and x = 5 both read
      // bytes 4 and 5.
      const int first = p.at(1, x & ~1, y / 2), second = p.at(1, (x & ~1) + 1, y / 2);
      c[0] = p.at(0, x, y);
      c[1] = p.cs == NV12 ? first : second;
      c[2] = p.cs == NV12 ? second : first;
      return;
    }
    default:  // YUYV
      // Four bytes hold two pixels. For x = 5, Y is byte 10, U is byte 9 and V is byte 11.
      c[0] = p.at(0, 2 * x, y), c[1] = p.at(0, 4 * (x / 2) + 1, y),
      c[2] = p.at(0, 4 * (x / 2) + 3, y);
      return;
  }
}

// Every byte within `tolerance`, guard bytes included.
inline ::testing::AssertionResult Near(const Pic& got, const Pic& want, int tolerance) {
  // Walks the planes of got, so want must have the same layout, size and pad.
  for (size_t p = 0; p < got.planes.size(); ++p)
    for (size_t i = 0; i < got.planes[p].size(); ++i) {
      const int d = std::abs(int(got.planes[p][i]) - int(want.planes[p][i]));
      if (d > tolerance)
        return ::testing::AssertionFailure()
               << "plane " << p << " byte " << i << ": " << int(got.planes[p][i]) << " vs "
               << int(want.planes[p][i]);
    }
  return ::testing::AssertionSuccess();
}

}  // namespace imgpre_test
