// Text rendered with the test font: glyphs at scale 2 (10 x 14 pixels, 12
// pixels apart), ink luma 0 on luma 255, chroma 128. A string of n glyphs
// placed at (x, y) has the ink box (x, y)-(x + 12n - 3, y + 13).
// RenderedPicture holds such a picture in device memory (NV12 or gray) as the
// pipeline hands pictures over; it needs the utility SDK's memory started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "qv_test/bitmap_font.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_pic_img.h"
#include "sgm33x_mem.h"

namespace qv_test {

constexpr int kTextScale = 2;
constexpr int kTextGlyphWidth = kFontGlyphWidth * kTextScale;    // 10
constexpr int kTextGlyphHeight = kFontGlyphHeight * kTextScale;  // 14
constexpr int kTextAdvance = kTextGlyphWidth + 2;                // 12
constexpr uint8_t kTextInkLuma = 0;
constexpr uint8_t kTextPaperLuma = 255;
constexpr uint8_t kTextChroma = 128;

// Inclusive corners.
struct TextBox {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TextBox& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// The ink box of `glyphs` glyphs placed at (x, y).
inline TextBox TextInkBox(size_t glyphs, int x, int y) {
  return {x, y, x + kTextAdvance * static_cast<int>(glyphs) - 3, y + kTextGlyphHeight - 1};
}

// Draws `text` into a luma plane (ink only; the paper is the caller's).
// False, nothing drawn, for an empty text, a character outside the font or
// an ink box leaving the width x height plane.
inline bool DrawText(uint8_t* luma, int stride, int width, int height, const std::string& text,
                     int x, int y) {
  if (luma == nullptr || text.empty()) return false;
  for (char c : text) {
    if (FontGlyphIndex(c) < 0) return false;
  }
  const TextBox box = TextInkBox(text.size(), x, y);
  if (box.left < 0 || box.top < 0 || box.right >= width || box.bottom >= height) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    const int glyph = FontGlyphIndex(text[k]);
    const int left = x + kTextAdvance * static_cast<int>(k);
    for (int r = 0; r < kTextGlyphHeight; ++r) {
      uint8_t* row = luma + static_cast<ptrdiff_t>(y + r) * stride + left;
      for (int c = 0; c < kTextGlyphWidth; ++c) {
        if (FontInk(glyph, r / kTextScale, c / kTextScale)) row[c] = kTextInkLuma;
      }
    }
  }
  return true;
}

// A white picture in device memory on which strings are drawn; each Draw
// writes the CPU's bytes back for the device.
class RenderedPicture {
 public:
  RenderedPicture(int width, int height, int32_t color_space = QVIVS_COLORSPACE_NV12) {
    std::memset(&image_, 0, sizeof(image_));
    if (color_space != QVIVS_COLORSPACE_NV12 && color_space != QVIVS_COLORSPACE_GRAY) return;
    if (QVIVS_ImageCreateEmpty(&image_, width, height, color_space, QVIVS_IMAGE_MEM_FLAG_DEVICE) !=
        0) {
      std::memset(&image_, 0, sizeof(image_));
      return;
    }
    ok_ = true;
    const qvivs_pic_img_info_t& info = image_.image_info;
    auto* y = static_cast<uint8_t*>(image_.buffer_addr1.addr1);
    for (int r = 0; r < height; ++r) std::memset(y + r * info.stride, kTextPaperLuma, width);
    if (color_space == QVIVS_COLORSPACE_NV12) {
      auto* uv = static_cast<uint8_t*>(image_.buffer_addr1.addr2);
      for (int r = 0; r < height / 2; ++r) std::memset(uv + r * info.uv_stride, kTextChroma, width);
    }
    ok_ = Flush();
  }
  ~RenderedPicture() {
    if (ok_) QVIVS_ImageDestroy(&image_);
  }
  RenderedPicture(const RenderedPicture&) = delete;
  RenderedPicture& operator=(const RenderedPicture&) = delete;

  bool ok() const { return ok_; }
  const qvivs_pic_img_t& record() const { return image_; }
  int width() const { return image_.image_info.width; }
  int height() const { return image_.image_info.height; }

  // Draws `text` at (x, y) (see DrawText) and flushes.
  bool Draw(const std::string& text, int x, int y) {
    if (!ok_) return false;
    const qvivs_pic_img_info_t& info = image_.image_info;
    return DrawText(static_cast<uint8_t*>(image_.buffer_addr1.addr1), info.stride, info.width,
                    info.height, text, x, y) &&
           Flush();
  }

  // Copies a whole luma plane of the picture's size (rows `stride` bytes
  // apart) over the picture's and flushes.
  bool PasteLuma(const uint8_t* luma, int stride) {
    if (!ok_ || luma == nullptr) return false;
    const qvivs_pic_img_info_t& info = image_.image_info;
    auto* y = static_cast<uint8_t*>(image_.buffer_addr1.addr1);
    for (int r = 0; r < info.height; ++r)
      std::memcpy(y + static_cast<ptrdiff_t>(r) * info.stride,
                  luma + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(info.width));
    return Flush();
  }

  uint8_t Luma(int x, int y) const {
    return static_cast<const uint8_t*>(image_.buffer_addr1.addr1)[y * image_.image_info.stride + x];
  }
  // Chroma byte `i` (U at even, V at odd) of chroma row `row`; NV12 only.
  uint8_t Chroma(int i, int row) const {
    return static_cast<const uint8_t*>(
        image_.buffer_addr1.addr2)[row * image_.image_info.uv_stride + i];
  }

 private:
  bool Flush() {
    const int64_t size = QVIVS_ImageCalSize(image_.image_info.width, image_.image_info.height,
                                            image_.image_info.color_space);
    const auto phys = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image_.buffer_addr2.addr1));
    return size > 0 &&
           Sgm33x_Mem_FlushCache(static_cast<uint32_t>(size), image_.buffer_addr1.addr1, phys) == 0;
  }

  qvivs_pic_img_t image_;
  bool ok_ = false;
};

}  // namespace qv_test
