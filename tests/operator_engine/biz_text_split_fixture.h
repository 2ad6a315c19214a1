// Pictures drawn in code for the long-line and table-cell steps (grey
// planes with filled rectangles, guard bytes around the plane), line and
// cell records over them, and a fixture that gives a step the engine's
// shared resource (the algorithm-utility handle runs the real kernels).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "container_test_doubles.h"
#include "engine/shared_resource.h"
#include "engine/work_records.h"
#include "qvivs_sdk.h"
#include "records/qvvis_pic_v2.h"

namespace text_split_test {

// Bytes around the plane that a crop must never read.
constexpr size_t kGuardBytes = 4096;
constexpr uint8_t kGuardValue = 200;

class DrawnPicture {
 public:
  // width x height of `background`; rows `stride` bytes apart (0: width),
  // the bytes past the width hold kGuardValue.
  DrawnPicture(int32_t width, int32_t height, uint8_t background, int32_t stride = 0)
      : stride_(stride > 0 ? stride : width) {
    const size_t plane = static_cast<size_t>(stride_) * static_cast<size_t>(height);
    bytes_.assign(plane + 2 * kGuardBytes, kGuardValue);
    frame_ = qvvis_pic_v2_t();
    frame_.width = width;
    frame_.height = height;
    frame_.stride = stride_;
    frame_.size = QVVIS_PIC_V2_SIZE;
    frame_.buffer_addr1.addr1 = bytes_.data() + kGuardBytes;
    Fill(0, 0, width - 1, height - 1, background);
  }
  DrawnPicture(const DrawnPicture&) = delete;
  DrawnPicture& operator=(const DrawnPicture&) = delete;

  // Fills the inclusive rectangle, clipped to the picture.
  void Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t value) {
    auto* plane = static_cast<uint8_t*>(frame_.buffer_addr1.addr1);
    for (int32_t y = std::max(t, 0); y <= std::min(b, frame_.height - 1); ++y)
      for (int32_t x = std::max(l, 0); x <= std::min(r, frame_.width - 1); ++x)
        plane[static_cast<size_t>(y) * stride_ + x] = value;
  }
  const qvvis_pic_v2_t& frame() const { return frame_; }

 private:
  int32_t stride_;
  std::vector<uint8_t> bytes_;
  qvvis_pic_v2_t frame_;
};

// A record of the box (inclusive corners) over `picture`.
inline item_in_t TextBoxRecord(const DrawnPicture& picture, int32_t l, int32_t t, int32_t r,
                               int32_t b) {
  item_in_t item;
  item.frame = picture.frame();
  item.image.image_info.width = picture.frame().width;
  item.image.image_info.height = picture.frame().height;
  item.rect = qvivs_image_rect_t{{static_cast<int16_t>(l), static_cast<int16_t>(t)},
                                 {static_cast<int16_t>(r), static_cast<int16_t>(b)}};
  return item;
}

using Box = std::tuple<int, int, int, int>;

inline std::vector<Box> BoxesOf(const std::vector<item_in_t>& items) {
  std::vector<Box> boxes;
  for (const item_in_t& item : items)
    boxes.emplace_back(item.rect.ul.x, item.rect.ul.y, item.rect.lr.x, item.rect.lr.y);
  return boxes;
}

class TextSplitTest : public ox_test::ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource_ = std::make_shared<SharedResource>(nullptr);
    // Made now: its set-up lines are not the test's.
    EXPECT_NE(resource_->GetAlgUtilHandle(), nullptr);
    TakeLines();
  }
  void TearDown() override {
    ContainerTest::TearDown();
    resource_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  std::shared_ptr<SharedResource> resource_;
};

}  // namespace text_split_test
