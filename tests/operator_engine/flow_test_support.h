// Test support of the flow algorithms: working pictures (colour space 15)
// with a luma pattern, a model-runner double with named inputs and a hook
// before each run, and work records over a picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "engine/work_records.h"
#include "fake_model_runner.h"
#include "qvivs_imgpreproc.h"
#include "qvop_matrix.h"

namespace flow_test {

constexpr int32_t kWorkColourSpace = 15;

// A device picture of QVIVS_ImageCreateEmpty (the system module started),
// freed on destruction.
class FlowPicture {
 public:
  FlowPicture(int32_t width, int32_t height, int32_t camera = 0) {
    std::memset(&picture_, 0, sizeof(picture_));
    EXPECT_EQ(QVIVS_ImageCreateEmpty(&picture_, width, height, kWorkColourSpace,
                                     QVIVS_IMAGE_MEM_FLAG_DEVICE),
              0);
    picture_.image_info.camera_id = camera;
    for (int r = 0; r < height; ++r) std::memset(LumaRow(r), 0, static_cast<size_t>(width));
    FillChroma();
  }
  ~FlowPicture() { QVIVS_ImageDestroy(&picture_); }
  FlowPicture(const FlowPicture&) = delete;
  FlowPicture& operator=(const FlowPicture&) = delete;

  // Luma from `value(x, y)`; chroma 128.
  void Fill(const std::function<uint8_t(int, int)>& value) {
    const qvivs_pic_img_info_t& info = picture_.image_info;
    auto* y = static_cast<uint8_t*>(picture_.buffer_addr1.addr1);
    for (int r = 0; r < info.height; ++r)
      for (int c = 0; c < info.width; ++c) y[r * info.stride + c] = value(c, r);
    FillChroma();
  }
  // Row `r` of luma, for fills that build whole rows.
  uint8_t* LumaRow(int r) {
    return static_cast<uint8_t*>(picture_.buffer_addr1.addr1) + r * picture_.image_info.stride;
  }
  // Chroma 128.
  void FillChroma() {
    const qvivs_pic_img_info_t& info = picture_.image_info;
    auto* uv = static_cast<uint8_t*>(picture_.buffer_addr1.addr2);
    for (int r = 0; r < info.height / 2; ++r) std::memset(uv + r * info.uv_stride, 128, info.width);
  }
  uint8_t Luma(int x, int y) const {
    return static_cast<const uint8_t*>(
        picture_.buffer_addr1.addr1)[y * picture_.image_info.stride + x];
  }
  const qvivs_pic_img_t& get() const { return picture_; }

 private:
  qvivs_pic_img_t picture_;
};

inline uint8_t LumaOf(const qvivs_pic_img_t& picture, int x, int y) {
  return static_cast<const uint8_t*>(picture.buffer_addr1.addr1)[y * picture.image_info.stride + x];
}

inline qvivs_image_rect_t Rect(int l, int t, int r, int b) {
  qvivs_image_rect_t rect;
  rect.ul.x = static_cast<int16_t>(l);
  rect.ul.y = static_cast<int16_t>(t);
  rect.lr.x = static_cast<int16_t>(r);
  rect.lr.y = static_cast<int16_t>(b);
  return rect;
}

inline item_in_t Item(const qvivs_pic_img_t& picture, const qvivs_image_rect_t& rect) {
  item_in_t item;
  item.image = picture;
  item.rect = rect;
  return item;
}

// The runner double with inputs by name; `before_run` sees the run number
// (from 0) before Run returns.
class FlowRunner : public engine_test::FakeModelRunner {
 public:
  std::map<std::string, qvop_matrix_t> inputs;
  std::function<void(int)> before_run;

  qvop_matrix_t GetInput(const std::string& name) override {
    auto found = inputs.find(name);
    return found == inputs.end() ? nullptr : found->second;
  }
  int32_t Run() override {
    if (before_run) before_run(runs);
    ++runs;
    return run_result;
  }
  void Expose(const std::string& name, qvop_matrix_t matrix, int32_t type = 0) {
    output_names.push_back(name);
    outputs[name] = ModelOutput{matrix, type};
  }
};

}  // namespace flow_test
