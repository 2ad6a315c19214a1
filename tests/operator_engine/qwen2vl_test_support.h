// Test support of the vision-language algorithm: pictures made in code in
// host memory, work items around them, and a probe that opens the
// algorithm's state and can fail one cache-picture creation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_qwen2vl.h"
#include "engine/work_records.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_pic_img.h"
#include "rapidjson/document.h"

namespace qwen2vl_test {

// A picture of the global memory handle: NV12 filled with one colour, or
// another colour space with every byte `fill`.
class Picture {
 public:
  Picture(int32_t width, int32_t height, int32_t color_space = QVIVS_COLORSPACE_NV12) {
    made_ = QVIVS_ImageCreateEmpty(&picture_, width, height, color_space, 0) == 0;
    EXPECT_TRUE(made_) << width << "x" << height << " colour space " << color_space;
  }
  ~Picture() {
    if (made_) QVIVS_ImageDestroy(&picture_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // NV12 only: luma y everywhere, chroma pairs (u, v).
  Picture& Nv12(uint8_t y, uint8_t u = 128, uint8_t v = 128) {
    const qvivs_pic_img_info_t& info = picture_.image_info;
    auto* luma = static_cast<uint8_t*>(picture_.buffer_addr1.addr1);
    auto* chroma = static_cast<uint8_t*>(picture_.buffer_addr1.addr2);
    for (int32_t r = 0; r < info.height; ++r) std::memset(luma + r * info.stride, y, info.width);
    for (int32_t r = 0; r < info.height / 2; ++r) {
      uint8_t* row = chroma + r * info.uv_stride;
      for (int32_t c = 0; c + 1 < info.width; c += 2) row[c] = u, row[c + 1] = v;
    }
    return *this;
  }
  // Every byte of the first plane (other colour spaces).
  Picture& Fill(uint8_t value) {
    const qvivs_pic_img_info_t& info = picture_.image_info;
    auto* plane = static_cast<uint8_t*>(picture_.buffer_addr1.addr1);
    std::memset(plane, value, static_cast<size_t>(info.stride) * info.height);
    return *this;
  }

  const qvivs_pic_img_t& record() const { return picture_; }
  bool made() const { return made_; }

  // An item over the whole picture; fps word, first word of frame_info.
  item_in_t Item(int32_t fps = 2500, int32_t video = 0) const {
    item_in_t item;
    item.image = picture_;
    item.frame.fps = fps;
    item.rect = {{0, 0},
                 {static_cast<int16_t>(picture_.image_info.width - 1),
                  static_cast<int16_t>(picture_.image_info.height - 1)}};
    std::memcpy(item.frame_info.bytes, &video, sizeof(video));
    return item;
  }

 private:
  qvivs_pic_img_t picture_ = {};
  bool made_ = false;
};

// custom_data of the algorithm's items: the trigger word.
inline std::shared_ptr<int32_t> Trigger(int32_t word) { return std::make_shared<int32_t>(word); }

class Probe : public AlgQWEN2VL {
 public:
  using AlgQWEN2VL::armed;
  using AlgQWEN2VL::cached_count;
  using AlgQWEN2VL::CacheImgs;
  using AlgQWEN2VL::catch_frqence;
  using AlgQWEN2VL::catchQueue;
  using AlgQWEN2VL::frame_counter;
  using AlgQWEN2VL::ImagePreProcess;
  using AlgQWEN2VL::mode;
  using AlgQWEN2VL::net_maxlen;
  using AlgQWEN2VL::prompt;
  using AlgQWEN2VL::resized_height;
  using AlgQWEN2VL::resized_width;
  using AlgQWEN2VL::source_frame_rate;
  using AlgQWEN2VL::step;
  using AlgQWEN2VL::trigger;
  using AlgQWEN2VL::VideoPreProcess;

  int32_t Read(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return ReadParams(doc);
  }

  // Creation number `fail_creation_at` (from 0) fails with -1.
  int fail_creation_at = -1;
  int creations = 0;
  int32_t CreateCachePicture(qvivs_pic_img_t* record, int32_t width, int32_t height,
                             int32_t color_space) override {
    if (creations++ == fail_creation_at) return -1;
    return AlgQWEN2VL::CreateCachePicture(record, width, height, color_space);
  }

  // First luma byte of each queued cache picture, oldest first.
  std::vector<int> QueuedLumas() const {
    std::vector<int> lumas;
    for (const qvivs_pic_img_t* record : catchQueue) {
      lumas.push_back(*static_cast<const uint8_t*>(record->buffer_addr1.addr1));
    }
    return lumas;
  }
};

}  // namespace qwen2vl_test
