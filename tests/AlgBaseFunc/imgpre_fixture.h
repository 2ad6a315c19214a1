// Fixtures of the picture-routine tests: the "alg_basefunc" log captured at
// a known level, picture records over test memory, and a started SDK for the
// routines that allocate picture buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "container_fixture.h"
#include "imgpreprocess/image.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_pic_img.h"

namespace imgpre_test {

constexpr const char* kModule = "alg_basefunc";

// One expected log line: the function of its header and its message.
struct Line {
  std::string function;
  std::string message;
  bool operator==(const Line& o) const { return function == o.function && message == o.message; }
};
inline void PrintTo(const Line& l, std::ostream* os) { *os << l.function << ": " << l.message; }

inline std::vector<Line> ToLines(const std::vector<qv_test::ModuleLogLine>& parsed) {
  std::vector<Line> lines;
  for (const auto& p : parsed) lines.push_back({p.function, p.message});
  return lines;
}

// Captures the module log with "alg_basefunc" at the warning level, so
// error and warning lines are written and nothing above.
class LogCapture {
 public:
  LogCapture() : guard_(kModule) { AlgBaseFunc_SetLogLevel(kModule, ALG_LOG_WARNING); }
  // Lines since the last call, then cleared.
  std::vector<Line> Take() {
    std::vector<Line> lines = ToLines(qv_test::ParseModuleLogLines(capture_.Lines()));
    capture_.Clear();
    return lines;
  }
  // Full parsed lines (with module and level word) since the last call.
  std::vector<qv_test::ModuleLogLine> TakeParsed() {
    auto lines = qv_test::ParseModuleLogLines(capture_.Lines());
    capture_.Clear();
    return lines;
  }

 private:
  qv_test::ModuleLogLevelGuard guard_;
  qv_test::ModuleLogCapture capture_;
};

// For routines that need no SDK.
class ImgpreTest : public ::testing::Test {
 protected:
  std::vector<Line> TakeLines() { return log_.Take(); }
  LogCapture log_;
};

// A started SDK (global memory handle) over a fresh stand-in.
class ImgpreSdkTest : public container_test::ContainerTest {
 protected:
  void SetUp() override {
    container_test::ContainerTest::SetUp();
    log_.reset();
    imgpre_log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    imgpre_log_.reset();
    container_test::ContainerTest::TearDown();
  }
  std::vector<Line> TakeLines() { return imgpre_log_->Take(); }
  std::unique_ptr<LogCapture> imgpre_log_;
};

// A record over fake plane addresses (never dereferenced).
inline qvivs_pic_img_t Record(int cs, int w, int h, int stride, int uv_stride,
                              std::vector<uintptr_t> host = {},
                              std::vector<uintptr_t> device = {}) {
  qvivs_pic_img_t r;
  std::memset(&r, 0, sizeof(r));
  r.image_info.width = w;
  r.image_info.height = h;
  r.image_info.stride = stride;
  r.image_info.uv_stride = uv_stride;
  r.image_info.color_space = cs;
  void** h_slots[] = {&r.buffer_addr1.addr1, &r.buffer_addr1.addr2, &r.buffer_addr1.addr3};
  void** d_slots[] = {&r.buffer_addr2.addr1, &r.buffer_addr2.addr2, &r.buffer_addr2.addr3};
  for (size_t i = 0; i < host.size() && i < 3; ++i) *h_slots[i] = reinterpret_cast<void*>(host[i]);
  for (size_t i = 0; i < device.size() && i < 3; ++i)
    *d_slots[i] = reinterpret_cast<void*>(device[i]);
  return r;
}

inline uintptr_t U(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A picture of the global handle (device memory unless `host`), released
// on scope exit.
class SdkPic {
 public:
  SdkPic(int cs, int w, int h, bool host = false) {
    std::memset(&r_, 0, sizeof(r_));
    EXPECT_EQ(QVIVS_ImageCreateEmpty(&r_, w, h, cs, host ? 0 : QVIVS_IMAGE_MEM_FLAG_DEVICE), 0);
    size_ = static_cast<size_t>(Image_CalSize(cs, w, h));
  }
  ~SdkPic() { QVIVS_ImageDestroy(&r_); }
  SdkPic(const SdkPic&) = delete;
  SdkPic& operator=(const SdkPic&) = delete;
  const qvivs_pic_img_t& r() const { return r_; }
  uint8_t* base() const { return static_cast<uint8_t*>(r_.buffer_addr1.addr1); }
  uint64_t phys() const { return uint32_t(reinterpret_cast<uintptr_t>(r_.buffer_addr2.addr1)); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(base(), base() + size_); }
  void Random(unsigned seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size_; ++i) base()[i] = uint8_t(rng());
  }
  void Fill(uint8_t v) { std::memset(base(), v, size_); }
  size_t size() const { return size_; }
  // The picture's own bytes, row by row (no padding): luma, then the
  // chroma rows of 4:2:0 layouts.
  std::vector<uint8_t> rows() const {
    const qvivs_pic_img_info_t& i = r_.image_info;
    const int bpp =
        i.color_space == QVIVS_COLORSPACE_RGB24 || i.color_space == QVIVS_COLORSPACE_BGR24 ? 3 : 1;
    std::vector<uint8_t> out;
    auto take = [&out](const void* plane, int stride, int bytes, int count) {
      for (int y = 0; y < count; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(plane) + size_t(y) * size_t(stride);
        out.insert(out.end(), row, row + bytes);
      }
    };
    take(r_.buffer_addr1.addr1, i.stride, i.width * bpp, i.height);
    if (i.color_space == QVIVS_COLORSPACE_NV12 || i.color_space == QVIVS_COLORSPACE_NV21) {
      take(r_.buffer_addr1.addr2, i.uv_stride, i.width, i.height / 2);
    }
    return out;
  }

 private:
  qvivs_pic_img_t r_;
  size_t size_ = 0;
};

}  // namespace imgpre_test
