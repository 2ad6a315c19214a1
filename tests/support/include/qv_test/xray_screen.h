// A generated monitor picture of an X-ray machine, as a camera sees the
// screen: a bright X-ray image area, optional top and side UI bars, a dark
// bottom bar that can carry a logo strip and a text band with a cross mark,
// and a packed YUYV companion picture (colour space 20) with indicator
// patches. Pictures own their planes (and the main picture its companion).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv_test/bitmap_font.h"
#include "qv_test/loader_inputs.h"
#include "records/qvvis_pic_v2.h"

namespace qv_test {

struct XrayScreenLayout {
  int32_t width = 640;
  int32_t height = 480;
  int32_t top_bar = 0;    // rows of the top bar
  int32_t side_bar = 0;   // columns of each side bar
  int32_t bar_top = 418;  // first row of the bottom bar
  uint8_t image_grey = 230;
  uint8_t bar_grey = 30;
};

// A packed 4:2:2 picture, bytes Y0 U Y1 V; patches are pixel rectangles
// (x0, y0 included, x1, y1 excluded) of one colour.
struct XrayYuyvPatch {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  uint8_t y;
  uint8_t u;
  uint8_t v;
};

struct XrayPictureBytes {
  std::vector<uint8_t> plane;
  std::shared_ptr<qvvis_pic_v2_t> companion;
};

inline std::shared_ptr<qvvis_pic_v2_t> XrayYuyvPicture(int32_t width, int32_t height,
                                                       const std::vector<XrayYuyvPatch>& patches,
                                                       int32_t color_space = 20,
                                                       uint8_t background_y = 128) {
  auto owner = std::make_shared<OwningRecord<qvvis_pic_v2_t, XrayPictureBytes>>();
  const int32_t stride = 2 * width;
  std::vector<uint8_t>& plane = owner->arrays.plane;
  plane.assign(static_cast<size_t>(stride) * height, 128);
  for (size_t i = 0; i < plane.size(); i += 2) plane[i] = background_y;
  for (const XrayYuyvPatch& patch : patches) {
    for (int32_t y = std::max(0, patch.y0); y < std::min(height, patch.y1); ++y) {
      uint8_t* row = &plane[static_cast<size_t>(y) * stride];
      for (int32_t x = std::max(0, patch.x0); x < std::min(width, patch.x1); ++x) {
        row[2 * x] = patch.y;
        row[4 * (x / 2) + 1] = patch.u;
        row[4 * (x / 2) + 3] = patch.v;
      }
    }
  }
  owner->record.width = width;
  owner->record.height = height;
  owner->record.stride = stride;
  owner->record.color_space = color_space;
  owner->record.camera_id = 0;
  owner->record.size = QVVIS_PIC_V2_SIZE;
  owner->record.buffer_addr1.addr1 = plane.data();
  return ShareRecord(owner);
}

class XrayScreen {
 public:
  explicit XrayScreen(const XrayScreenLayout& layout = XrayScreenLayout())
      : layout_(layout),
        plane_(static_cast<size_t>(layout.width) * layout.height, layout.image_grey) {
    Fill(0, layout.bar_top, layout.width, layout.height, layout.bar_grey);
    Fill(0, 0, layout.width, layout.top_bar, layout.bar_grey);
    Fill(0, 0, layout.side_bar, layout.height, layout.bar_grey);
    Fill(layout.width - layout.side_bar, 0, layout.width, layout.height, layout.bar_grey);
  }

  // Fills [x0, x1) x [y0, y1), clipped to the picture.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t grey) {
    for (int32_t y = std::max(0, y0); y < std::min(layout_.height, y1); ++y) {
      for (int32_t x = std::max(0, x0); x < std::min(layout_.width, x1); ++x) at(x, y) = grey;
    }
  }

  // Draws a 64 x 640 logo strip over the bottom bar as the detector reads it
  // back: strip row k >= 1 lands on row t + floor(k (H - t + 1) / 64) with
  // t = bar_top - 1, strip column l on the columns that read it.
  void DrawLogo(const std::vector<uint8_t>& strip) {
    const int32_t t = layout_.bar_top - 1;
    const float row_scale = static_cast<float>(layout_.height - t + 1) / 64.0f;
    const float column_scale = static_cast<float>(layout_.width) / 640.0f;
    for (int k = 1; k < 64; ++k) {
      const int32_t y = std::min(layout_.height - 1, t + static_cast<int32_t>(k * row_scale));
      for (int32_t x = 0; x < layout_.width; ++x) {
        const int32_t l = std::min(639, static_cast<int32_t>(static_cast<float>(x) / column_scale));
        at(x, y) = strip[static_cast<size_t>(k) * 640 + static_cast<size_t>(l)];
      }
    }
  }

  // Digits of the font, `scale` pixels a font cell, one cell apart; returns
  // the column after the text.
  int32_t DrawText(int32_t x, int32_t y, const std::string& text, int scale, uint8_t grey) {
    for (const char c : text) {
      const int glyph = FontGlyphIndex(c);
      for (int row = 0; row < kFontGlyphHeight && glyph >= 0; ++row) {
        for (int column = 0; column < kFontGlyphWidth; ++column) {
          if (!FontInk(glyph, row, column)) continue;
          Fill(x + column * scale, y + row * scale, x + (column + 1) * scale, y + (row + 1) * scale,
               grey);
        }
      }
      x += (kFontGlyphWidth + 1) * scale;
    }
    return x;
  }

  // A plus sign `size` pixels square with arms `thickness` wide, centred in
  // the square, its top-left corner at (x, y).
  void DrawCross(int32_t x, int32_t y, int32_t size, int32_t thickness, uint8_t grey) {
    const int32_t arm = (size - thickness) / 2;
    Fill(x, y + arm, x + size, y + arm + thickness, grey);
    Fill(x + arm, y, x + arm + thickness, y + size, grey);
  }

  uint8_t& at(int32_t x, int32_t y) {
    return plane_[static_cast<size_t>(y) * static_cast<size_t>(layout_.width) +
                  static_cast<size_t>(x)];
  }
  const std::vector<uint8_t>& plane() const { return plane_; }
  const XrayScreenLayout& layout() const { return layout_; }

  // The grey picture (stride = width) with an optional companion.
  std::shared_ptr<qvvis_pic_v2_t> Picture(std::shared_ptr<qvvis_pic_v2_t> companion = nullptr,
                                          int32_t camera_id = 0) const {
    auto owner = std::make_shared<OwningRecord<qvvis_pic_v2_t, XrayPictureBytes>>();
    owner->arrays.plane = plane_;
    owner->arrays.companion = std::move(companion);
    owner->record.width = layout_.width;
    owner->record.height = layout_.height;
    owner->record.stride = layout_.width;
    owner->record.camera_id = camera_id;
    owner->record.size = QVVIS_PIC_V2_SIZE;
    owner->record.buffer_addr1.addr1 = owner->arrays.plane.data();
    owner->record.companion = owner->arrays.companion.get();
    return ShareRecord(owner);
  }

 private:
  XrayScreenLayout layout_;
  std::vector<uint8_t> plane_;
};

}  // namespace qv_test
