// Fixtures of the picture-routine tests: the "alg_basefunc" log captured at
// a known level, picture records over test memory, and a started SDK for the
// routines that allocate picture buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "container_fixture.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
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

}  // namespace imgpre_test
