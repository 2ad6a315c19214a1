// A scanner belt for the X-ray bag cutter: a bright belt (grey 230 unless
// given) carrying dark, textured rectangles as bags, seen through a window
// that scrolls along the belt, for the main view and the side view; and the
// tracker's "oc_out" record that tells the cutter how far the belt moved.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qv_test/xray_inputs.h"
#include "records/qvpipe_output_records.h"

namespace qv_test {

// How a bag is painted. kBlocks: blocks of 6 x 6 pixels of `grey` or
// `grey` + 40, so every edge is as strong as the next and they repeat every
// 6 columns (a tracker reading 12 or more columns a picture cannot tell one
// from the next). kRuns: bands of 2 to 6 rows, each a row of runs 3 to 12
// columns long at greys from `grey` - 25 to `grey` + 45, so no stretch of a
// band repeats and its edges differ in strength.
enum class XrayBagTexture { kBlocks, kRuns };

// A bag in belt coordinates (both corners inside) with its mean grey,
// painted with a seeded texture.
struct XrayBeltBag {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  uint8_t grey;
};

class XrayBagBelt {
 public:
  XrayBagBelt(int32_t belt_width, int32_t height, uint8_t background = 230, uint32_t seed = 7,
              XrayBagTexture texture = XrayBagTexture::kBlocks)
      : width_(belt_width),
        height_(height),
        background_(background),
        seed_(seed),
        texture_(texture),
        plane_(static_cast<size_t>(belt_width) * height, background) {}

  // Paints a bag (clipped to the belt) in the belt's texture.
  void AddBag(const XrayBeltBag& bag) {
    std::mt19937 random(seed_ + static_cast<uint32_t>(bags_.size()));
    const int32_t x0 = std::max(0, bag.x0);
    const int32_t x1 = std::min(width_ - 1, bag.x1);
    const int32_t y0 = std::max(0, bag.y0);
    const int32_t y1 = std::min(height_ - 1, bag.y1);
    if (x0 <= x1 && y0 <= y1) {
      if (texture_ == XrayBagTexture::kRuns) {
        PaintRuns(random, bag.grey, x0, y0, x1, y1);
      } else {
        PaintBlocks(random, bag.grey, x0, y0, x1, y1);
      }
    }
    bags_.push_back(bag);
  }

  // The plane of a picture `width` wide showing belt columns from `offset`;
  // columns beyond the belt show the bare belt.
  std::vector<uint8_t> Window(int32_t offset, int32_t width) const {
    std::vector<uint8_t> plane(static_cast<size_t>(width) * height_, background_);
    const int32_t from = std::max(0, -offset);
    const int32_t to = std::min(width, width_ - offset);
    if (from >= to) return plane;
    for (int32_t y = 0; y < height_; ++y) {
      const auto row = plane_.begin() + static_cast<ptrdiff_t>(y) * width_ + offset;
      std::copy(row + from, row + to, plane.begin() + static_cast<ptrdiff_t>(y) * width + from);
    }
    return plane;
  }

  // A picture of camera `camera_id` showing belt columns from `offset`.
  std::shared_ptr<qvvis_pic_v2_t> Picture(int32_t offset, int32_t width,
                                          int32_t camera_id = 0) const {
    return XrayGreyPicture(width, height_, Window(offset, width), 0, camera_id);
  }

  const std::vector<XrayBeltBag>& bags() const { return bags_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  void PaintBlocks(std::mt19937& random, uint8_t grey, int32_t x0, int32_t y0, int32_t x1,
                   int32_t y1) {
    std::bernoulli_distribution light(0.5);
    const int32_t block_columns = (x1 - x0) / 6 + 1;
    std::vector<uint8_t> blocks;
    for (int32_t by = 0; by <= (y1 - y0) / 6; ++by) {
      for (int32_t bx = 0; bx < block_columns; ++bx) blocks.push_back(light(random) ? 40 : 0);
    }
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        const size_t block = static_cast<size_t>((y - y0) / 6) * block_columns + (x - x0) / 6;
        plane_[static_cast<size_t>(y) * width_ + x] =
            static_cast<uint8_t>(std::min(255, grey + blocks[block]));
      }
    }
  }

  void PaintRuns(std::mt19937& random, uint8_t grey, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1) {
    const auto pick = [&random](int32_t low, int32_t high) {
      return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    for (int32_t y = y0; y <= y1;) {
      uint8_t* row = &plane_[static_cast<size_t>(y) * width_];
      for (int32_t x = x0; x <= x1;) {
        const int32_t end = std::min(x1 + 1, x + pick(3, 12));
        // Kept above the tracker's floor of 30, where edges count.
        const auto level = static_cast<uint8_t>(std::min(255, std::max(35, grey + pick(-25, 45))));
        std::fill(row + x, row + end, level);
        x = end;
      }
      const int32_t band_end = std::min(y1 + 1, y + pick(2, 6));
      for (int32_t copy = y + 1; copy < band_end; ++copy) {
        std::copy(row + x0, row + x1 + 1, &plane_[static_cast<size_t>(copy) * width_ + x0]);
      }
      y = band_end;
    }
  }

  int32_t width_;
  int32_t height_;
  uint8_t background_;
  uint32_t seed_;
  XrayBagTexture texture_;
  std::vector<uint8_t> plane_;
  std::vector<XrayBeltBag> bags_;
};

// A belt `width` x `height` carrying seeded bags 100 to 420 columns long,
// 30 to 250 apart, of varied heights and greys, the first ending at column
// `first_end`, the others to its left.
inline XrayBagBelt XrayRandomBagBelt(int32_t width, int32_t height, uint32_t seed,
                                     int32_t first_end,
                                     XrayBagTexture texture = XrayBagTexture::kBlocks) {
  XrayBagBelt belt(width, height, 230, 7, texture);
  std::mt19937 random(seed);
  const auto pick = [&random](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  for (int32_t x1 = first_end; x1 > 100;) {
    const int32_t x0 = std::max(0, x1 - pick(100, 420));
    const int32_t y0 = pick(4, height / 3);
    belt.AddBag({x0, y0, x1, std::min(height - 5, y0 + pick(height / 3, height * 2 / 3)),
                 static_cast<uint8_t>(pick(50, 110))});
    x1 = x0 - pick(30, 250);
  }
  return belt;
}

// The tracker's "oc_out": unusual flag (152), offset (153), second offset
// (154) and scale (155) in the record's own list.
inline std::shared_ptr<qvpipe_output_oc_t> XrayTrackOutRecord(int32_t unusual, float offset,
                                                              float second_offset = 0.0f,
                                                              float scale = 1.0f) {
  return XrayOcRecord({}, {IntAttr(QVPIPE_ATTR_LABEL_UNUSUAL_FLAG, unusual),
                           FloatAttr(QVPIPE_ATTR_LABEL_BELT_OFFSET, offset),
                           FloatAttr(QVPIPE_ATTR_LABEL_SECOND_OFFSET, second_offset),
                           FloatAttr(QVPIPE_ATTR_LABEL_SCALE, scale)});
}

}  // namespace qv_test
