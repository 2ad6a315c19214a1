// Ruling-line masks drawn in code for the table and pass layout steps: two
// 640 x 640 probability planes (0.9 on a line, 0.1 elsewhere) with lines 3
// pixels thick, batches of entries carrying them, and a fixture with the
// SDK and an engine shared resource whose handles run the real kernels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/shared_resource.h"
#include "engine/work_records.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"

namespace biz_line_test {

constexpr int32_t kSide = 640;

// Bytes in use over every memory handle's accounting.
inline uint64_t LineBytesInUse() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (const auto& row : rows) total += row.usingBytes;
  return total;
}

// Two planes: 0 horizontal lines, 1 vertical lines.
struct LinePage {
  std::vector<float> planes[2];

  LinePage() {
    for (auto& plane : planes) plane.assign(static_cast<size_t>(kSide) * kSide, 0.1f);
  }
  void Set(int plane, int x, int y) {
    if (x < 0 || y < 0 || x >= kSide || y >= kSide) return;
    planes[plane][static_cast<size_t>(y) * kSide + static_cast<size_t>(x)] = 0.9f;
  }
  // Rows y - 1 .. y + 1, columns x0 .. x1.
  LinePage& H(int y, int x0, int x1) {
    for (int r = y - 1; r <= y + 1; ++r)
      for (int x = x0; x <= x1; ++x) Set(0, x, r);
    return *this;
  }
  // Columns x - 1 .. x + 1, rows y0 .. y1.
  LinePage& V(int x, int y0, int y1) {
    for (int c = x - 1; c <= x + 1; ++c)
      for (int y = y0; y <= y1; ++y) Set(1, c, y);
    return *this;
  }
  // A map of `channels` planes (the line planes first, further planes 0).
  item_feat_t Map(int32_t channels = 2, int32_t height = kSide, int32_t width = kSide) const {
    item_feat_t map;
    map.c = channels;
    map.h = height;
    map.w = width;
    const size_t plane = static_cast<size_t>(height) * static_cast<size_t>(width);
    const size_t n = plane * static_cast<size_t>(channels > 2 ? channels : 2);
    map.data = std::shared_ptr<float>(new float[n], std::default_delete<float[]>());
    std::memset(map.data.get(), 0, n * sizeof(float));
    for (size_t p = 0; p < 2; ++p) {
      const size_t copy = plane < planes[p].size() ? plane : planes[p].size();
      std::memcpy(map.data.get() + p * plane, planes[p].data(), copy * sizeof(float));
    }
    return map;
  }
};

// `count` entries whose work records have region `rect`.
struct LineBatch {
  std::vector<item_in_t> items;
  std::vector<item_alg_t> entries;

  LineBatch(size_t count, qvivs_image_rect_t rect) : items(count), entries(count) {
    for (size_t i = 0; i < count; ++i) {
      items[i].rect = rect;
      entries[i].item = &items[i];
      entries[i].od_result = std::make_shared<item_od_out_t>();
    }
  }
  std::vector<item_od_obj_t>& Objs(size_t i) { return entries[i].od_result->objs; }
  std::vector<item_feat_t>& Feats(size_t i) { return entries[i].od_result->feats; }
};

inline qvivs_image_rect_t LineRect(int x0, int y0, int x1, int y1) {
  return qvivs_image_rect_t{{static_cast<int16_t>(x0), static_cast<int16_t>(y0)},
                            {static_cast<int16_t>(x1), static_cast<int16_t>(y1)}};
}

// The SDK up and an engine shared resource with its algorithm-utility and
// memory handles made.
class LineStepTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource_ = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource_->GetAlgUtilHandle(), nullptr);
    ASSERT_NE(resource_->GetMemHandle(), nullptr);
    TakeLines();
  }
  void TearDown() override {
    ReleaseSteps();
    matrices_.clear();
    pixels_.clear();
    resource_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // Steps of a derived fixture go here, before the resource.
  virtual void ReleaseSteps() {}

  // An 8-bit 640 x 640 matrix of the page's plane `plane` (255 on a line),
  // over test memory: no device block per mask.
  qvop_matrix_t PlaneMatrix(const LinePage& page, int plane) {
    pixels_.emplace_back(static_cast<size_t>(kSide) * kSide, 0);
    std::vector<uint8_t>& pixels = pixels_.back();
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = page.planes[plane][i] > 0.5f ? 255 : 0;
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create(&m, kSide, kSide, 0, QVOP_MATRIX_8U, pixels.data(), nullptr, 0),
              0);
    matrices_.emplace_back(m, &QVOP_Matrix_Destroy);
    return m;
  }

  std::shared_ptr<SharedResource> resource_;
  std::vector<std::unique_ptr<void, int (*)(qvop_matrix_t)>> matrices_;
  std::vector<std::vector<uint8_t>> pixels_;
};

}  // namespace biz_line_test
