// Working images and the barcode preparations: binding and growth, crop,
// conversions, resize, filter wrappers, gradient direction, rotation, QR
// corners and rectification.
#include "barcode_image_prep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "barcode_prefilter.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"

namespace {

// Runs the picture steps that precede reading a barcode on small synthetic pictures and compares
// results with exact sizes, log lines, stdout text and pixel values. Inputs are host records over
// vectors; outputs go to a working image that borrows its planes from a backing picture, reached
// through its private data. Binding comes first: a step sets colour space, width, height and
// stride, then has the planes bound, and the backing picture is re-created only if it no longer
// fits. A refused step must leave the destination empty, so that a chain of steps cannot read a
// freed or outdated picture. Expected pixels come from the filter kernels, from SDK conversions or
// from plain reference code kept here.
constexpr const char* kPrepModule = "OCR_barcode";

// A working image bound for life to its own backing picture.
struct WorkImage {
  // Owns the planes. The image below only borrows pointers into it, so the destructor destroys
  // this record and leaves the other alone.
  qvivs_pic_img_t mem{};
  qvivs_pic_img_t image{};
  WorkImage() { image.private_data = &mem; }
  ~WorkImage() { QVIVS_ImageDestroy(&mem); }
  // A copy would carry a private_data pointer to the first object's mem, and both destructors
  // would destroy the same planes, so copying is ruled out.
  WorkImage(const WorkImage&) = delete;
  WorkImage& operator=(const WorkImage&) = delete;
  // Takes 0 to 2 without a check. The pointer is read afresh on each call, because a later binding
  // may have replaced the backing planes.
  uint8_t* plane(int i) const {
    void* const planes[3] = {image.buffer_addr1.addr1, image.buffer_addr1.addr2,
                             image.buffer_addr1.addr3};
    return static_cast<uint8_t*>(planes[i]);
  }
  const qvivs_pic_img_info_t& info() const { return image.image_info; }
};

// A host picture over vectors, planes packed at the given strides.
struct HostPicture {
  qvivs_pic_img_t record{};
  std::vector<uint8_t> planes[3];
  // The record's plane pointers aim into the vectors' heap blocks. Moving the object keeps those
  // blocks and so the pointers, but a copy would leave the new record pointing at the old object's
  // planes; pass it by reference or build it in place. The channels field gets the number of
  // planes, so an rgb24 picture has 1 here. Planes not listed stay null.
  HostPicture(int32_t cs, int32_t w, int32_t h, int32_t stride, int32_t uv_stride,
              std::vector<size_t> plane_bytes) {
    record.image_info.width = w;
    record.image_info.height = h;
    record.image_info.stride = stride;
    record.image_info.uv_stride = uv_stride;
    record.image_info.color_space = cs;
    record.image_info.channels = static_cast<int32_t>(plane_bytes.size());
    void** slots[3] = {&record.buffer_addr1.addr1, &record.buffer_addr1.addr2,
                       &record.buffer_addr1.addr3};
    for (size_t p = 0; p < plane_bytes.size(); ++p) {
      planes[p].assign(plane_bytes[p], 0);
      *slots[p] = planes[p].data();
    }
  }
  static HostPicture Gray(int32_t w, int32_t h) {
    return HostPicture(QVIVS_COLORSPACE_GRAY, w, h, w, w, {size_t(w) * h});
  }
  // The row stride counts bytes, three to a pixel, while uv_stride is given in pixels. A 32 x 16
  // picture has rows of 96 bytes and a plane of 1536.
  static HostPicture Rgb(int32_t w, int32_t h) {
    return HostPicture(QVIVS_COLORSPACE_RGB24, w, h, 3 * w, w, {size_t(3 * w) * h});
  }
  // The interleaved chroma plane has full-width rows and half as many of them: 64 x 32 gives 2048
  // bytes of luma and 1024 of chroma. An even height is assumed.
  static HostPicture Nv(int32_t cs, int32_t w, int32_t h) {
    return HostPicture(cs, w, h, w, w, {size_t(w) * h, size_t(w) * h / 2});
  }
  static HostPicture I420(int32_t w, int32_t h) {
    return HostPicture(QVIVS_COLORSPACE_I420, w, h, w, w / 2,
                       {size_t(w) * h, size_t(w) * h / 4, size_t(w) * h / 4});
  }
  // Fills the planes in order from one generator, taking the top byte of each draw, so the same
  // seed and sizes give the same picture on each run.
  void Randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& plane : planes)
      for (auto& b : plane) b = static_cast<uint8_t>(rng() >> 24);
  }
  // Reaches plane 0 only, and does not check its arguments. The channel offset c has a meaning
  // only for rgb24, where pixels are 3 bytes apart; chroma has to be read through planes directly.
  uint8_t& at(int32_t x, int32_t y, int32_t c = 0) {
    const int32_t bpp = record.image_info.color_space == QVIVS_COLORSPACE_RGB24 ? 3 : 1;
    return planes[0][size_t(y) * record.image_info.stride + size_t(x) * bpp + c];
  }
};

// Starts and stops the SDK around each test. The assertion in SetUp keeps the body from running if
// the start fails, and the level is put at Info because several tests compare Info lines word for
// word.
class BarcodeImagePrep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, QVIVS_SDK_Init());
    AlgBaseFunc_SetLogLevel(kPrepModule, ALG_LOG_INFO);
  }
  void TearDown() override { EXPECT_EQ(0, QVIVS_SDK_DeInit()); }

  // Messages of the preparation module since the last call.
  std::vector<std::string> TakeMessages() {
    // Keeps only this module's lines, each as its level, a space and its text, including the
    // trailing newline the module writes. The capture is then cleared, so a test calls this once
    // before the step it cares about to drop earlier lines, and again after it.
    std::vector<std::string> messages;
    for (const auto& line : qv_test::ParseModuleLogLines(log_.Lines()))
      if (line.module == kPrepModule) messages.push_back(line.level + " " + line.message);
    log_.Clear();
    return messages;
  }

  qv_test::ModuleLogLevelGuard level_guard_{kPrepModule};
  qv_test::ModuleLogCapture log_;
};

using Messages = std::vector<std::string>;

// A working image whose binding failed: nothing points into the freed
// block and no size is left for a later step to read by.
void ExpectEmpty(const qvivs_pic_img_t& image) {
  // Looks at host and device planes alike, and at the sizes. The colour space is left unchecked,
  // so a test must not rely on it being reset.
  const void* const planes[6] = {image.buffer_addr1.addr1, image.buffer_addr1.addr2,
                                 image.buffer_addr1.addr3, image.buffer_addr2.addr1,
                                 image.buffer_addr2.addr2, image.buffer_addr2.addr3};
  for (const void* plane : planes) EXPECT_EQ(nullptr, plane);
  EXPECT_EQ(0, image.image_info.width);
  EXPECT_EQ(0, image.image_info.height);
  EXPECT_EQ(0, image.image_info.stride);
}

// The image has valid sizes but null private data, so there is nowhere to take planes from. This
// failure goes to the module log, not to stdout.
TEST_F(BarcodeImagePrep, BindingWithoutBackingPictureFails) {
  qvivs_pic_img_t image{};
  image.image_info.width = image.image_info.stride = image.image_info.height = 8;
  EXPECT_EQ(-1, set_image_memory(&image));
  EXPECT_EQ(Messages{"Error mem_image is NULL \n"}, TakeMessages());
  EXPECT_EQ(nullptr, image.buffer_addr1.addr1);
}

// Fit is judged by height times stride and by colour space, not side by side. The first binding
// makes 64 x 32 = 2048; 32 x 64 is again 2048 and 16 x 16 is less, so both reuse the block; 64 x
// 33 = 2112 outgrows it.
TEST_F(BarcodeImagePrep, BackingPictureGrowsOnlyWhenOutgrown) {
  WorkImage work;
  auto bind = [&](int32_t cs, int32_t w, int32_t h) {
    work.image.image_info.color_space = cs;
    work.image.image_info.width = work.image.image_info.stride = w;
    work.image.image_info.height = h;
    return set_image_memory(&work.image);
  };
  ASSERT_EQ(0, bind(QVIVS_COLORSPACE_GRAY, 64, 32));
  EXPECT_EQ(Messages{"Info set_image_memory malloc #1 \n"}, TakeMessages());
  // Remembered to show that a reused backing picture keeps its address, so the working image's
  // planes stay where they were.
  void* first = work.mem.buffer_addr1.addr1;
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, work.image.buffer_addr1.addr1);
  ASSERT_EQ(0, bind(QVIVS_COLORSPACE_GRAY, 32, 64));  // equal height x stride
  ASSERT_EQ(0, bind(QVIVS_COLORSPACE_GRAY, 16, 16));
  EXPECT_EQ(Messages{}, TakeMessages());
  EXPECT_EQ(first, work.mem.buffer_addr1.addr1);
  ASSERT_EQ(0, bind(QVIVS_COLORSPACE_GRAY, 64, 33));
  EXPECT_EQ(Messages{"Info set_image_memory malloc #2 \n"}, TakeMessages());
  ASSERT_EQ(0, bind(QVIVS_COLORSPACE_NV21, 16, 16));  // smaller, other colour space
  EXPECT_EQ(Messages{"Info set_image_memory malloc #3 \n"}, TakeMessages());
  // The count is kept with the backing picture and goes on through growth and colour space changes
  // alike, matching the number in the last log line.
  EXPECT_EQ(3, image_memory_malloc_count(&work.mem));
  EXPECT_EQ(QVIVS_COLORSPACE_NV21, work.mem.image_info.color_space);
}

// Offsets come from stride times height of the working image: 48 x 10 puts the chroma at 480. For
// I420 the third plane follows the second after a quarter of the luma, so 32 x 8 gives 256 and 256
// + 64 = 320.
TEST_F(BarcodeImagePrep, PlanesFollowTheWorkingImagesRows) {
  struct PlaneCase {
    int32_t cs, w, h;
    ptrdiff_t plane1, plane2;  // offsets from plane 0; -1 none
  };
  const PlaneCase cases[] = {
      {QVIVS_COLORSPACE_GRAY, 32, 8, -1, -1},
      {QVIVS_COLORSPACE_NV21, 32, 8, 256, -1},
      {QVIVS_COLORSPACE_NV12, 48, 10, 480, -1},
      {QVIVS_COLORSPACE_I420, 32, 8, 256, 256 + 64},
  };
  for (const PlaneCase& c : cases) {
    WorkImage work;
    work.image.image_info.color_space = c.cs;
    work.image.image_info.width = work.image.image_info.stride = c.w;
    work.image.image_info.height = c.h;
    ASSERT_EQ(0, set_image_memory(&work.image)) << c.cs;
    uint8_t* base = work.plane(0);
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(c.plane1 < 0 ? nullptr : base + c.plane1, work.plane(1)) << c.cs;
    EXPECT_EQ(c.plane2 < 0 ? nullptr : base + c.plane2, work.plane(2)) << c.cs;
    // The hardware planes follow the same rule from the backing device plane.
    const uintptr_t hw = reinterpret_cast<uintptr_t>(work.mem.buffer_addr2.addr1);
    EXPECT_EQ(hw, reinterpret_cast<uintptr_t>(work.image.buffer_addr2.addr1));
    // A backing picture may have no device plane; then there is no offset to compare and only the
    // equal null addresses above count.
    if (hw != 0 && c.plane1 >= 0) {
      EXPECT_EQ(hw + uintptr_t(c.plane1),
                reinterpret_cast<uintptr_t>(work.image.buffer_addr2.addr2));
    }
  }
}

// A backing picture that already fits is not re-created: the planes come
// from its own, host and hardware alike, and a plane it lacks stays absent.
TEST_F(BarcodeImagePrep, PlanesBindFromTheBackingPicturesOwn) {
  // The planes belong to this vector and the device addresses are mere numbers to compare, so the
  // backing record is a plain local one that is not handed to the SDK to destroy.
  std::vector<uint8_t> buffer(4096);
  qvivs_pic_img_t mem{};
  mem.image_info.color_space = QVIVS_COLORSPACE_I420;
  mem.image_info.width = mem.image_info.stride = 64;
  mem.image_info.height = 32;
  mem.buffer_addr1.addr1 = buffer.data();
  mem.buffer_addr1.addr2 = nullptr;  // no host chroma
  // Set although the second plane is null. The third must still come out null, so a missing host
  // chroma plane drops both chroma pointers rather than leaving one.
  mem.buffer_addr1.addr3 = buffer.data() + 3000;
  mem.buffer_addr2.addr1 = reinterpret_cast<void*>(uintptr_t{0x10000000});
  mem.buffer_addr2.addr2 = reinterpret_cast<void*>(uintptr_t{0x10000800});
  mem.buffer_addr2.addr3 = reinterpret_cast<void*>(uintptr_t{0x10000A00});
  qvivs_pic_img_t image{};
  image.private_data = &mem;
  image.image_info.color_space = QVIVS_COLORSPACE_I420;
  image.image_info.width = image.image_info.stride = 32;
  image.image_info.height = 16;
  ASSERT_EQ(0, set_image_memory(&image));
  EXPECT_EQ(Messages{}, TakeMessages());
  EXPECT_EQ(buffer.data(), image.buffer_addr1.addr1);
  EXPECT_EQ(nullptr, image.buffer_addr1.addr2);
  EXPECT_EQ(nullptr, image.buffer_addr1.addr3);
  EXPECT_EQ(uintptr_t{0x10000000}, reinterpret_cast<uintptr_t>(image.buffer_addr2.addr1));
  // Starts from the backing picture's device planes but spaces them by the working image: 32 x 16
  // = 512 = 0x200 for the second plane, and 512 + 128 = 640 = 0x280 for the third. The backing
  // picture's own spacing, 0x800 and 0xA00, is not used.
  EXPECT_EQ(uintptr_t{0x10000200}, reinterpret_cast<uintptr_t>(image.buffer_addr2.addr2));
  EXPECT_EQ(uintptr_t{0x10000280}, reinterpret_cast<uintptr_t>(image.buffer_addr2.addr3));
}

// An NV21 picture of odd width 17 cannot be created. The colour space has changed, so the grey
// block is given up before the new one is refused, and the image must not keep pointers to it. The
// failed attempt does not raise the count: the next success is number 2.
TEST_F(BarcodeImagePrep, RefusedCreationIsPrintedAndKeepsTheCount) {
  WorkImage work;
  work.image.image_info.color_space = QVIVS_COLORSPACE_GRAY;
  work.image.image_info.width = work.image.image_info.stride = work.image.image_info.height = 16;
  ASSERT_EQ(0, set_image_memory(&work.image));
  TakeMessages();
  work.image.image_info.color_space = QVIVS_COLORSPACE_NV21;
  work.image.image_info.width = work.image.image_info.stride = 17;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(-1, set_image_memory(&work.image));
  EXPECT_EQ("QVIVS_ImageCreateEmpty Failed! iRet = 0xffffffff\n",
            ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, image_memory_malloc_count(&work.mem));
  ExpectEmpty(work.image);
  // The refusal cleared width, stride and height, so each has to be set again before the next
  // binding.
  work.image.image_info.width = work.image.image_info.stride = 18;
  work.image.image_info.height = 16;
  ASSERT_EQ(0, set_image_memory(&work.image));
  EXPECT_EQ(Messages{"Info set_image_memory malloc #2 \n"}, TakeMessages());
}

// A binding refused after the old block was freed, then each step a
// cascade takes next: each refuses the empty picture, empties its own
// destination and reads nothing (the freed block would show under asan).
TEST_F(BarcodeImagePrep, StepsAfterARefusedBindingRefuseTheEmptyPicture) {
  using Step = int32_t (*)(const qvivs_pic_img_t*, qvivs_pic_img_t*);
  struct StepCase {
    const char* what;
    Step step;
  };
  const StepCase steps[] = {
      {"resize", [](const qvivs_pic_img_t* s,
                    qvivs_pic_img_t* d) { return image_resize_long_side(s, d, 300, 3); }},
      {"to rgb", &image_to_rgb24},
      {"to grey", &image_to_gray},
      {"gauss",
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) { return image_gauss_filter(s, d, 1); }},
      {"ten-cross",
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) { return image_tencross_filter(s, d, 1); }},
      {"equalise", &image_equalizeHist},
      {"enhance", &image_enhance},
      {"rotate",
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) { return image_rotate(s, d, 1, 0.5f); }},
      {"rotate by 0",
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) { return image_rotate(s, d, 1, 0.0f); }},
      {"warp",
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) {
         // The corners go row by row, top-left, top-right, bottom-left, bottom-right, and not
         // round the outline. This order holds for the quadrilaterals in the other tests too.
         const CornerQuad quad{{{0, 0}, {15, 0}, {0, 15}, {15, 15}}};
         return image_perspective_warp(s, d, quad, 16, 16);
       }},
  };
  AlgBaseFunc_SetLogLevel(kPrepModule, ALG_LOG_WARNING);
  for (const StepCase& c : steps) {
    WorkImage w0, w1;
    w0.image.image_info.color_space = QVIVS_COLORSPACE_RGB24;
    w0.image.image_info.width = 64;
    // The stride is in bytes, so it is set apart from the width: 64 pixels take 192.
    w0.image.image_info.stride = 3 * 64;
    w0.image.image_info.height = 64;
    ASSERT_EQ(0, set_image_memory(&w0.image)) << c.what;
    // The destination holds an earlier variant that must not stay readable.
    w1.image.image_info = w0.image.image_info;
    ASSERT_EQ(0, set_image_memory(&w1.image)) << c.what;
    // Forces a new backing picture through the colour space, and its refusal through the odd
    // width. What is left is the state a cascade would hand to its next step.
    w0.image.image_info.color_space = QVIVS_COLORSPACE_NV21;
    w0.image.image_info.width = w0.image.image_info.stride = 17;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, set_image_memory(&w0.image)) << c.what;
    ::testing::internal::GetCapturedStdout();
    ExpectEmpty(w0.image);
    ::testing::internal::CaptureStdout();
    // The step must return -1 without a word on stdout. Output here would mean it had gone on to
    // an SDK call or a binding that reports its own failure.
    EXPECT_EQ(-1, c.step(&w0.image, &w1.image)) << c.what;
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout()) << c.what;
    ExpectEmpty(w1.image);
  }
  // Never bound, so its planes are null and its sizes 0. The angle routine has no destination to
  // empty; its rule is to leave the caller's angle as it was.
  WorkImage empty;
  float angle = 0.25f;
  EXPECT_EQ(-1, image_gradient_angle(&empty.image, &angle, 4));
  EXPECT_EQ(0.25f, angle);
}

// A source that holds a picture the step still refuses (wrong colour space,
// rows too short for its pixels, no size asked for), or no source at all:
// the destination's earlier variant is emptied as after any refusal.
TEST_F(BarcodeImagePrep, EveryRefusalEmptiesTheDestination) {
  using Step = int32_t (*)(const qvivs_pic_img_t*, qvivs_pic_img_t*);
  // Static so that the lambdas below can use it without a capture; with a capture they would no
  // longer convert to the Step pointer.
  static const CornerQuad kQuad{{{0, 0}, {15, 0}, {0, 15}, {15, 15}}};
  struct RefusalCase {
    const char* what;
    // A builder instead of a picture, so that each case gets a fresh source and the null pointer
    // can stand for the missing one.
    HostPicture (*source)();  // null: no source
    Step step;
  };
  const auto rgb = [] { return HostPicture::Rgb(32, 32); };
  const auto grey = [] { return HostPicture::Gray(32, 32); };
  // An rgb24 picture whose rows hold one byte a pixel.
  const auto short_rows = [] {
    // 32 rgb pixels need 96 bytes a row, and this stride gives 32. The plane is only that large,
    // so a step that trusted the width would read past its end.
    return HostPicture(QVIVS_COLORSPACE_RGB24, 32, 32, 32, 32, {size_t(32) * 32});
  };
  const RefusalCase cases[] = {
      {"warp of a grey picture", grey,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) {
         return image_perspective_warp(s, d, kQuad, 16, 16);
       }},
      {"warp to no width", rgb,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) {
         return image_perspective_warp(s, d, kQuad, 0, 16);
       }},
      {"warp to a negative height", rgb,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) {
         return image_perspective_warp(s, d, kQuad, 16, -1);
       }},
      {"warp of rows too short", short_rows,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) {
         return image_perspective_warp(s, d, kQuad, 16, 16);
       }},
      {"rgb rotation of rows too short", short_rows,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) { return image_rotate(s, d, 3, 0.5f); }},
      {"warp of nothing", nullptr,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) {
         return image_perspective_warp(s, d, kQuad, 16, 16);
       }},
      {"rotation of nothing", nullptr,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) { return image_rotate(s, d, 1, 0.5f); }},
      {"zero rotation of nothing", nullptr,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) { return image_rotate(s, d, 3, 0.0f); }},
      {"conversion of nothing", nullptr, &image_to_rgb24},
      {"resize of nothing", nullptr,
       [](const qvivs_pic_img_t* s, qvivs_pic_img_t* d) {
         return image_resize_long_side(s, d, 300, 3);
       }},
  };
  for (const RefusalCase& c : cases) {
    WorkImage earlier;
    // Bound to a real 64 x 64 picture first. With an unused working image the check for emptiness
    // would pass even if the step did nothing to its destination.
    earlier.image.image_info.color_space = QVIVS_COLORSPACE_RGB24;
    earlier.image.image_info.width = 64;
    earlier.image.image_info.stride = 3 * 64;
    earlier.image.image_info.height = 64;
    ASSERT_EQ(0, set_image_memory(&earlier.image)) << c.what;
    if (c.source == nullptr) {
      EXPECT_EQ(-1, c.step(nullptr, &earlier.image)) << c.what;
    } else {
      HostPicture source = c.source();
      EXPECT_EQ(-1, c.step(&source.record, &earlier.image)) << c.what;
    }
    // The checks in ExpectEmpty carry no case name of their own, so the trace supplies it when one
    // fails.
    SCOPED_TRACE(c.what);
    ExpectEmpty(earlier.image);
  }
  TakeMessages();
  // Without a destination nothing is written anywhere.
  HostPicture source = rgb();
  // With no destination there is nothing to empty, but the steps still have to return -1 instead
  // of writing through the null pointer.
  EXPECT_EQ(-1, image_perspective_warp(&source.record, nullptr, kQuad, 16, 16));
  EXPECT_EQ(-1, image_rotate(&source.record, nullptr, 3, 0.5f));
  EXPECT_EQ(-1, image_to_gray(&source.record, nullptr));
}

// The backing picture holds what the working picture holds: an rgb24 row of
// 3W bytes is W pixels, not 3W.
TEST_F(BarcodeImagePrep, BackingPictureIsSizedByThePixels) {
  struct SizeCase {
    int32_t cs, w, h, stride;
  };
  const SizeCase cases[] = {
      {QVIVS_COLORSPACE_RGB24, 1920, 1080, 3 * 1920},
      {QVIVS_COLORSPACE_RGB24, 300, 226, 3 * 300},
      {QVIVS_COLORSPACE_GRAY, 1920, 1080, 1920},
      {QVIVS_COLORSPACE_NV21, 640, 480, 640},
  };
  for (const SizeCase& c : cases) {
    WorkImage work;
    work.image.image_info.color_space = c.cs;
    work.image.image_info.width = c.w;
    work.image.image_info.stride = c.stride;
    work.image.image_info.height = c.h;
    ASSERT_EQ(0, set_image_memory(&work.image)) << c.cs << " " << c.w;
    const qvivs_pic_img_info_t& mem = work.mem.image_info;
    // Compares bytes, not sides, so the backing picture may differ in shape. For 1920 x 1080 in
    // rgb24 both are 6220800; taking the stride 5760 for a width would give three times as much.
    EXPECT_EQ(QVIVS_ImageCalSize(c.w, c.h, c.cs),
              QVIVS_ImageCalSize(mem.width, mem.height, mem.color_space))
        << c.cs << " " << c.w;
    // The other half of the rule: the backing rows must also have room for the working rows. The
    // product is taken in 64 bits to keep large sizes from overflowing.
    EXPECT_LE(int64_t{c.stride} * c.h, int64_t{mem.stride} * mem.height) << c.cs << " " << c.w;
  }
}

// Rectangles name their last column and row, so 200 to 299 is 100 wide. Ratio is the margin as a
// share of the side, and min_x and min_y are the least margins in pixels; the larger of the two
// applies on each axis.
struct CropCase {
  const char* what;
  int16_t x0, y0, x1, y1;
  float ratio, min_x, min_y;
  int16_t want_x0, want_y0, want_x1, want_y1;
};

TEST_F(BarcodeImagePrep, CropRectangles) {
  // After the margin the edges go outwards to blocks of 16 and are held inside the frame: 5 to 40
  // becomes 0 to 47. The axes are treated apart. For x from 700 to 720 nothing is left in a frame
  // 640 wide and x takes the full width, while y from 10 to 20 still becomes 0 to 31.
  const CropCase cases[] = {
      {"small region, no margin", 5, 7, 40, 30, 0.0f, 0.0f, 0.0f, 0, 0, 47, 31},
      // 100 wide: 10 < 20, margin 20 -> [180, 319] -> [176, 319].
      {"minimum margin wins", 200, 200, 299, 215, 0.1f, 20.0f, 0.0f, 176, 192, 319, 223},
      // 300 wide: 30 > 20 -> [70, 429] -> [64, 431].
      {"ratio wins", 100, 100, 399, 115, 0.1f, 20.0f, 0.0f, 64, 96, 431, 127},
      {"partly outside", -30, -5, 700, 500, 0.0f, 0.0f, 0.0f, 0, 0, 639, 479},
      {"inverted after clamp", 600, 300, 500, 100, 0.0f, 0.0f, 0.0f, 0, 0, 639, 479},
      // An edge on a block's first pixel extends to that block's end.
      {"edge on a block boundary", 20, 20, 64, 40, 0.0f, 0.0f, 0.0f, 16, 16, 79, 47},
      {"right of the frame", 700, 10, 720, 20, 0.0f, 0.0f, 0.0f, 0, 0, 639, 31},
  };
  // Only the sizes are filled in, which is enough for the rectangle; the null planes are not
  // needed.
  qvivs_pic_img_t frame{};
  frame.image_info.width = 640;
  frame.image_info.height = 480;
  for (const CropCase& c : cases) {
    qvivs_image_rect_t r{{c.x0, c.y0}, {c.x1, c.y1}};
    ASSERT_EQ(0, image_crop_rect(&r, &frame, c.ratio, c.min_x, c.min_y));
    EXPECT_EQ(c.want_x0, r.ul.x) << c.what;
    EXPECT_EQ(c.want_y0, r.ul.y) << c.what;
    EXPECT_EQ(c.want_x1, r.lr.x) << c.what;
    EXPECT_EQ(c.want_y1, r.lr.y) << c.what;
  }
  TakeMessages();
  qvivs_image_rect_t r{{5, 7}, {40, 30}};
  ASSERT_EQ(0, image_crop_rect(&r, &frame, 0.0f, 0.0f, 0.0f));
  // One line each for the rectangle as given, after the margins and after the rounding. The
  // margins are 0 here, so the first two lines agree.
  EXPECT_EQ((Messages{"Info src rect[5,7][40,30]\n", "Info src rect[5,7][40,30]\n",
                      "Info src rect[0,0][47,31]\n"}),
            TakeMessages());
}

// Corners at the ends of the 16-bit range with margins up to 39999 would wrap if summed in 16
// bits. Whatever comes in, the result must satisfy 0 <= first <= last < size on both axes, since
// the copy that follows relies on it. Frames of any size from 1 to 2000 are drawn, so the last
// block is often cut short.
TEST_F(BarcodeImagePrep, ExtremeCropRectanglesEndInsideTheFrame) {
  const uint32_t seed = 175;
  std::mt19937 rng(seed);
  const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  AlgBaseFunc_SetLogLevel(kPrepModule, ALG_LOG_WARNING);
  for (int i = 0; i < 4000; ++i) {
    qvivs_pic_img_t frame{};
    frame.image_info.width = 1 + int32_t(rng() % 2000);
    frame.image_info.height = 1 + int32_t(rng() % 2000);
    auto pick = [&] {
      // Half the corners are drawn from the extremes and half from the whole range. Braced
      // initialisers run left to right, so a seed and case number lead back to the same rectangle.
      return rng() % 2 ? extremes[rng() % 7] : static_cast<int16_t>(rng() & 0xFFFF);
    };
    qvivs_image_rect_t r{{pick(), pick()}, {pick(), pick()}};
    const float ratio = float(rng() % 100) / 50.0f, mx = float(rng() % 40000),
                my = float(rng() % 70);
    ASSERT_EQ(0, image_crop_rect(&r, &frame, ratio, mx, my));
    ASSERT_TRUE(r.ul.x >= 0 && r.ul.x <= r.lr.x && r.lr.x < frame.image_info.width && r.ul.y >= 0 &&
                r.ul.y <= r.lr.y && r.lr.y < frame.image_info.height)
        << "seed " << seed << " case " << i;
  }
}

// The rectangle from 16,8 to 31,23 includes its ends and so gives 16 x 16. Strides are packed to
// the crop: 48 bytes for rgb24, and 8 for each I420 chroma plane.
TEST_F(BarcodeImagePrep, CopyCropTakesTheRegion) {
  struct CopyCase {
    HostPicture source;
    int32_t stride, uv_stride, planes;
  };
  CopyCase cases[] = {
      {HostPicture::Gray(64, 32), 16, 16, 1},
      {HostPicture::Rgb(64, 32), 48, 16, 1},
      {HostPicture::Nv(QVIVS_COLORSPACE_NV12, 64, 32), 16, 16, 2},
      {HostPicture::I420(64, 32), 16, 8, 3},
  };
  for (CopyCase& c : cases) {
    c.source.Randomize(9);
    WorkImage work;
    const qvivs_image_rect_t rect{{16, 8}, {31, 23}};
    // Filled with 7 so that the result is seen to be written. It comes back in the destination's
    // own coordinates, 0,0 to 15,15, not in the source's.
    qvivs_image_rect_t crop{{7, 7}, {7, 7}};
    const int32_t cs = c.source.record.image_info.color_space;
    ASSERT_EQ(0, image_copy_crop(&c.source.record, &work.image, &rect, &crop)) << cs;
    EXPECT_EQ(0, crop.ul.x);
    EXPECT_EQ(0, crop.ul.y);
    EXPECT_EQ(15, crop.lr.x);
    EXPECT_EQ(15, crop.lr.y);
    EXPECT_EQ(16, work.info().width) << cs;
    EXPECT_EQ(16, work.info().height) << cs;
    EXPECT_EQ(cs, work.info().color_space);
    EXPECT_EQ(c.stride, work.info().stride) << cs;
    EXPECT_EQ(c.uv_stride, work.info().uv_stride) << cs;
    const int32_t bpp = cs == QVIVS_COLORSPACE_RGB24 ? 3 : 1;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16 * bpp; ++x)
        ASSERT_EQ(c.source.at(16 + x / bpp, 8 + y, x % bpp), work.plane(0)[y * c.stride + x])
            << cs << " " << x << "," << y;
    // Chroma has half the rows, so the crop's row 8 is chroma row 4. Its x stays 16 in bytes, as 8
    // interleaved pairs take as much room as 16 luma pixels.
    if (cs == QVIVS_COLORSPACE_NV12) {
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x)
          ASSERT_EQ(c.source.planes[1][size_t(4 + y) * 64 + 16 + x], work.plane(1)[y * 16 + x]);
    }
    // With separate chroma planes both coordinates are halved: rows start at 4 and columns at 8,
    // in source rows of 32 bytes.
    if (cs == QVIVS_COLORSPACE_I420) {
      for (int p = 1; p <= 2; ++p)
        for (int32_t y = 0; y < 8; ++y)
          for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(c.source.planes[p][size_t(4 + y) * 32 + 8 + x], work.plane(p)[y * 8 + x]);
    }
  }
}

TEST_F(BarcodeImagePrep, RefusedCropCopyIsPrinted) {
  HostPicture source = HostPicture::Gray(32, 32);
  WorkImage work;
  // The last column asked for is 40 and the picture ends at 31. The exact error code is left to
  // the SDK; the test only wants it negative and printed as it was returned.
  const qvivs_image_rect_t rect{{16, 8}, {40, 23}};  // right of the picture
  qvivs_image_rect_t crop{};
  ::testing::internal::CaptureStdout();
  const int32_t ret = image_copy_crop(&source.record, &work.image, &rect, &crop);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_LT(ret, 0);
  char want[64];
  snprintf(want, sizeof want, "QVIVS_ImageCopyExt Failed! iRet = %#x\n", unsigned(ret));
  EXPECT_EQ(want, printed);
}

TEST_F(BarcodeImagePrep, ConversionsToRgbAndGrey) {
  HostPicture sources[] = {
      HostPicture::Gray(32, 16), HostPicture::Nv(QVIVS_COLORSPACE_NV12, 32, 16),
      HostPicture::Nv(QVIVS_COLORSPACE_NV21, 32, 16), HostPicture::I420(32, 16)};
  for (HostPicture& source : sources) {
    source.Randomize(3);
    const int32_t cs = source.record.image_info.color_space;
    WorkImage work;
    ASSERT_EQ(0, image_to_rgb24(&source.record, &work.image)) << cs;
    EXPECT_EQ(QVIVS_COLORSPACE_RGB24, work.info().color_space);
    EXPECT_EQ(96, work.info().stride);
    // The same conversion into a picture of its own.
    HostPicture want = HostPicture::Rgb(32, 16);
    ASSERT_EQ(0, QVIVS_ImageConvert(&source.record, &want.record, 1, nullptr));
    EXPECT_EQ(0, memcmp(want.planes[0].data(), work.plane(0), want.planes[0].size())) << cs;

    // Grey is made from the rgb result, not from the source. The expected bytes are the luma plane
    // of an NV21 conversion of the same rgb picture, so grey has to match the SDK's luma to the
    // byte.
    WorkImage grey;
    ASSERT_EQ(0, image_to_gray(&work.image, &grey.image)) << cs;
    EXPECT_EQ(QVIVS_COLORSPACE_GRAY, grey.info().color_space);
    EXPECT_EQ(32, grey.info().stride);
    EXPECT_EQ(32, grey.info().uv_stride);
    HostPicture luma = HostPicture::Nv(QVIVS_COLORSPACE_NV21, 32, 16);
    ASSERT_EQ(0, QVIVS_ImageConvert(&want.record, &luma.record, 1, nullptr));
    EXPECT_EQ(0, memcmp(luma.planes[0].data(), grey.plane(0), luma.planes[0].size())) << cs;
  }
  // A source that is grey already must come through unchanged, without a detour over another
  // colour space that could round its values.
  HostPicture plain = HostPicture::Gray(32, 16);
  plain.Randomize(4);
  WorkImage grey;
  ASSERT_EQ(0, image_to_gray(&plain.record, &grey.image));
  EXPECT_EQ(0, memcmp(plain.planes[0].data(), grey.plane(0), plain.planes[0].size()));
}

// Grey of width 31 is refused because the binding fails. Two lines are printed, one from the
// binding and one from the conversion that called it.
TEST_F(BarcodeImagePrep, GreyOfOddWidthFailsWithoutTouchingPixels) {
  HostPicture source = HostPicture::Gray(31, 16);
  WorkImage work;
  work.image.image_info.color_space = QVIVS_COLORSPACE_GRAY;
  work.image.image_info.width = work.image.image_info.stride = work.image.image_info.height = 8;
  ASSERT_EQ(0, set_image_memory(&work.image));
  memset(work.mem.buffer_addr1.addr1, 0x3C, 64);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(-1, image_to_gray(&source.record, &work.image));
  EXPECT_EQ(
      "QVIVS_ImageCreateEmpty Failed! iRet = 0xffffffff\nset_image_memory Failed! iRet = "
      "0xffffffff\n",
      ::testing::internal::GetCapturedStdout());
  ExpectEmpty(work.image);
  // It has no backing picture, so the binding reports to the module log and only the conversion's
  // own line reaches stdout.
  qvivs_pic_img_t orphan{};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(-1, image_to_rgb24(&source.record, &orphan));
  EXPECT_EQ("set_image_memory Failed! iRet = 0xffffffff\n",
            ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(nullptr, orphan.buffer_addr1.addr1);
}

TEST_F(BarcodeImagePrep, ResizeByTheLongerSide) {
  struct ResizeCase {
    int32_t w, h, length, bpp, want_w, want_h;
  };
  // The longer side becomes the length and the other follows the ratio, rounded up to even: 480 *
  // 300 / 640 = 225 becomes 226. The scaled picture fills 225 rows, which leaves one over.
  const ResizeCase cases[] = {{640, 480, 300, 1, 300, 226},
                              {480, 640, 300, 1, 226, 300},
                              {640, 480, 300, 3, 300, 226},
                              {200, 200, 500, 1, 500, 500}};
  for (const ResizeCase& c : cases) {
    // New host pictures are all zero, so a white byte in the result can only come from the fill.
    HostPicture source = c.bpp == 3 ? HostPicture::Rgb(c.w, c.h) : HostPicture::Gray(c.w, c.h);
    WorkImage work;
    ASSERT_EQ(0, image_resize_long_side(&source.record, &work.image, c.length, c.bpp));
    EXPECT_EQ(c.want_w, work.info().width);
    EXPECT_EQ(c.want_h, work.info().height);
    EXPECT_EQ(c.bpp * c.want_w, work.info().stride);
    EXPECT_EQ(c.want_w, work.info().uv_stride);
    // A black source fitted by its aspect ratio: the row or column left over
    // by the rounding to even is white, the rest black.
    const int32_t row_bytes = c.bpp * c.want_w;
    int32_t white_rows = 0, white_columns = 0;
    for (int32_t y = 0; y < c.want_h; ++y) {
      const uint8_t* row = work.plane(0) + size_t(y) * work.info().stride;
      white_rows += std::all_of(row, row + row_bytes, [](uint8_t v) { return v == 255; });
    }
    // A column is judged by the first byte of each of its pixels; for rgb24 the other two channels
    // are not looked at here.
    for (int32_t x = 0; x < c.want_w; ++x) {
      bool white = true;
      for (int32_t y = 0; y < c.want_h; ++y)
        white = white && work.plane(0)[size_t(y) * work.info().stride + size_t(x) * c.bpp] == 255;
      white_columns += white;
    }
    // Only the pictures that are not square end on the odd 225. A wide one has its white line as a
    // row, a tall one as a column, and 200 x 200 to 500 x 500 has none.
    const bool rounded = c.w != c.h;
    EXPECT_EQ(rounded && c.w > c.h ? 1 : 0, white_rows) << c.w << "x" << c.h;
    EXPECT_EQ(rounded && c.w < c.h ? 1 : 0, white_columns) << c.w << "x" << c.h;
  }
}

TEST_F(BarcodeImagePrep, FilterWrappersTakeTheSourceHeader) {
  HostPicture grey = HostPicture::Gray(40, 12);
  grey.Randomize(5);
  // An odd value that none of these sizes would produce, so finding 77 in the result proves that
  // the field was taken from the source's header.
  grey.record.image_info.uv_stride = 77;
  // Runs each wrapper against a direct call of its kernel on the same bytes. For the ten-cross
  // filter the last argument picks the kernel: 1 the five-pixel minimum, 0 the three-pixel one.
  for (int which = 0; which < 4; ++which) {
    WorkImage work;
    int32_t ret = 0;
    std::vector<uint8_t> want(grey.planes[0].size());
    const uint8_t* in = grey.planes[0].data();
    switch (which) {
      case 0:
        ret = image_gauss_filter(&grey.record, &work.image, 1);
        gauss5x5_u8c1(in, 40, want.data(), 40, 40, 12);
        break;
      case 1:
        ret = image_tencross_filter(&grey.record, &work.image, 1);
        tencross_min5_u8(in, 40, want.data(), 40, 40, 12);
        break;
      case 2:
        ret = image_tencross_filter(&grey.record, &work.image, 0);
        tencross_min3_u8(in, 40, want.data(), 40, 40, 12);
        break;
      case 3:
        ret = image_equalizeHist(&grey.record, &work.image);
        equalize_hist_u8(in, 40, want.data(), 40, 40, 12);
        break;
    }
    ASSERT_EQ(0, ret) << which;
    EXPECT_EQ(40, work.info().width);
    EXPECT_EQ(12, work.info().height);
    EXPECT_EQ(40, work.info().stride);
    EXPECT_EQ(77, work.info().uv_stride);
    EXPECT_EQ(QVIVS_COLORSPACE_GRAY, work.info().color_space);
    EXPECT_EQ(0, memcmp(want.data(), work.plane(0), want.size())) << which;
  }
  HostPicture rgb = HostPicture::Rgb(20, 9);
  rgb.Randomize(6);
  WorkImage work;
  ASSERT_EQ(0, image_gauss_filter(&rgb.record, &work.image, 3));
  std::vector<uint8_t> want(rgb.planes[0].size());
  gauss5x5_u8c3(rgb.planes[0].data(), 60, want.data(), 60, 20, 9);
  EXPECT_EQ(0, memcmp(want.data(), work.plane(0), want.size()));
  WorkImage enhanced;
  ASSERT_EQ(0, image_enhance(&rgb.record, &enhanced.image));
  // The curve works byte by byte, so the row length is passed as 60 bytes and not as 20 pixels.
  enhance_curve_u8(rgb.planes[0].data(), want.data(), 60, 9);
  EXPECT_EQ(0, memcmp(want.data(), enhanced.plane(0), want.size()));
}

// An rgb picture makes both filters return 0 and leave the destination's pixels as they were, so
// the return value does not tell a caller that nothing was filtered. Only the ten-cross filter
// says so on stdout.
TEST_F(BarcodeImagePrep, GreyOnlyFiltersLeaveOtherPicturesAlone) {
  HostPicture rgb = HostPicture::Rgb(16, 8);
  rgb.Randomize(7);
  for (const bool tencross : {true, false}) {
    WorkImage work;
    work.image.image_info = rgb.record.image_info;
    ASSERT_EQ(0, set_image_memory(&work.image));
    memset(work.plane(0), 0x42, 16 * 8 * 3);
    ::testing::internal::CaptureStdout();
    const int32_t ret = tencross ? image_tencross_filter(&rgb.record, &work.image, 1)
                                 : image_equalizeHist(&rgb.record, &work.image);
    EXPECT_EQ(0, ret);
    EXPECT_EQ(tencross ? "Unsupport colorspace : [ten cross filter]\n" : "",
              ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::vector<uint8_t>(16 * 8 * 3, 0x42),
              std::vector<uint8_t>(work.plane(0), work.plane(0) + 16 * 8 * 3));
  }
  // A missing plane, unlike a colour space that does not suit, is an error and returns -1.
  HostPicture empty = HostPicture::Gray(16, 8);
  empty.record.buffer_addr1.addr1 = nullptr;
  WorkImage work;
  EXPECT_EQ(-1, image_enhance(&empty.record, &work.image));
}

// Bars of 4 pixels: vertical bars change along x only.
HostPicture Bars(int32_t w, int32_t h, bool vertical) {
  HostPicture p = HostPicture::Gray(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.at(x, y) = ((vertical ? x : y) / 4) % 2 ? 220 : 30;
  return p;
}

// Angles are the starts of bins counted from -180 degrees. Horizontal bars have their gradient at
// 90, which lies in the bin from 88 with a step of 4 and in the one from 84 with a step of 12.
// Vertical bars give 0, a bin start in both.
TEST_F(BarcodeImagePrep, GradientAngleOfBars) {
  struct AngleCase {
    bool vertical;
    int32_t step;
    double degrees;
  };
  const AngleCase cases[] = {{true, 4, 0.0}, {false, 4, 88.0}, {false, 12, 84.0}, {true, 12, 0.0}};
  for (const AngleCase& c : cases) {
    HostPicture bars = Bars(64, 48, c.vertical);
    float angle = 99.0f;
    ASSERT_EQ(0, image_gradient_angle(&bars.record, &angle, c.step));
    // Computed in double from the single-precision constant and narrowed last. The comparison is
    // exact, so another constant or order of operations could miss by the last bit.
    const float want = static_cast<float>(c.degrees / 180.0 * static_cast<double>(3.1415925f));
    EXPECT_EQ(want, angle) << c.vertical << " step " << c.step;
  }
  TakeMessages();
  HostPicture bars = Bars(64, 48, true);
  float angle = 0.0f;
  ASSERT_EQ(0, image_gradient_angle(&bars.record, &angle, 4));
  // The window is the middle half of each side: for 64 x 48 the centre is 32,24, the start a
  // quarter in at 16,12 and the end at 48,36.
  EXPECT_EQ(Messages{"Info c_x  c_y  s0  s1  e0  e1 = 32 24 16 12 48 36\n"}, TakeMessages());
}

// No gradient anywhere: every bin ties at 0 and the first one is chosen.
TEST_F(BarcodeImagePrep, GradientTiesKeepTheFirstBin) {
  HostPicture flat = HostPicture::Gray(32, 32);
  float angle = 0.0f;
  ASSERT_EQ(0, image_gradient_angle(&flat.record, &angle, 4));
  EXPECT_EQ(static_cast<float>(-180.0 / 180.0 * static_cast<double>(3.1415925f)), angle);
  // A step of 2 degrees is refused, while the 4 used just before is accepted.
  EXPECT_EQ(-1, image_gradient_angle(&flat.record, &angle, 2));
}

// Pictures of a side of 5 put the window's start on the picture's edge; the
// planes here are exactly as large as their pixels.
TEST_F(BarcodeImagePrep, GradientWindowStaysInsideSmallPictures) {
  for (int32_t w = 1; w <= 9; ++w) {
    for (int32_t h = 1; h <= 9; ++h) {
      HostPicture p = HostPicture::Gray(w, h);
      p.Randomize(uint32_t(w * 16 + h));
      float angle = 0.0f;
      ASSERT_EQ(0, image_gradient_angle(&p.record, &angle, 4)) << w << "x" << h;
    }
  }
  HostPicture five = Bars(5, 5, true);
  // Replaces the bars with a single upright edge between columns 1 and 2, so the only gradient
  // runs along x. The angle starts at 1 to show that the 0 comes from the call.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) five.at(x, y) = x < 2 ? 10 : 200;
  float angle = 1.0f;
  ASSERT_EQ(0, image_gradient_angle(&five.record, &angle, 4));
  EXPECT_EQ(0.0f, angle);
}

// The rotation as stated: single-precision bilinear sampling around the
// centres, 128 outside.
std::vector<uint8_t> RotateReference(HostPicture& src, float a, int32_t channels, int32_t out_w,
                                     int32_t out_h) {
  const int32_t w = src.record.image_info.width, h = src.record.image_info.height;
  const float c = cosf(a), s = sinf(a);
  std::vector<uint8_t> out(size_t(out_w) * out_h * channels);
  for (int32_t r = 0; r < out_h; ++r) {
    for (int32_t q = 0; q < out_w; ++q) {
      // Works backwards from each destination pixel to the source point it shows, so no
      // destination pixel is left unset. Both centres are integer halves, for odd sizes too, and
      // have to match the tested code for the bytes to agree.
      const float u = float(q - out_w / 2), v = float(r - out_h / 2);
      const float xs = c * u + s * v + float(w / 2), ys = -s * u + c * v + float(h / 2);
      for (int32_t ch = 0; ch < channels; ++ch) {
        uint8_t value = 128;
        // The last row and column still count as inside. There floor and ceil meet, so the
        // neighbour read is the same pixel and never one past the edge.
        if (!(xs < 0 || xs > float(w - 1) || ys < 0 || ys > float(h - 1))) {
          const int x0 = int(floorf(xs)), x1 = int(ceilf(xs)), y0 = int(floorf(ys)),
                    y1 = int(ceilf(ys));
          const float fx = xs - float(x0), fy = ys - float(y0);
          const float sum = (1 - fx) * (1 - fy) * src.at(x0, y0, ch) +
                            fx * (1 - fy) * src.at(x1, y0, ch) +
                            (1 - fx) * fy * src.at(x0, y1, ch) + fx * fy * src.at(x1, y1, ch);
          // The blend is cut down to an integer, not rounded: 99.9 gives 99.
          value = uint8_t(int(sum));
        }
        out[(size_t(r) * out_w + q) * channels + ch] = value;
      }
    }
  }
  return out;
}

// A quarter turn of 100 x 40 needs 40 x 100, and both sides go up to multiples of 16, giving 48 x
// 112. The turned picture takes columns 5 to 44, so columns 1 and 46 show the grey fill.
TEST_F(BarcodeImagePrep, RotationByAQuarterTurn) {
  HostPicture src = HostPicture::Gray(100, 40);
  src.Randomize(8);
  WorkImage work;
  ASSERT_EQ(0, image_rotate_gray(&src.record, &work.image, 1.5707964f));
  ASSERT_EQ(48, work.info().width);
  ASSERT_EQ(112, work.info().height);
  EXPECT_EQ(48, work.info().stride);
  const std::vector<uint8_t> got(work.plane(0), work.plane(0) + 48 * 112);
  EXPECT_EQ(RotateReference(src, 1.5707964f, 1, 48, 112), got);
  // The margin left and right of the 40 turned rows, and the source's
  // corner where a quarter turn puts it.
  EXPECT_EQ(128, got[50 * 48 + 1]);
  EXPECT_EQ(128, got[50 * 48 + 46]);
  // Source pixel 0,0 lies 50 left of and 20 above the centre and lands at row 56 - 50 = 6, column
  // 24 + 20 = 44. The angle is only nearly a quarter turn, so a trace of a neighbour may blend in
  // and the cut to an integer may take one off.
  const int32_t corner = got[(56 - 50 + 0) * 48 + 24 + 20 - 0];
  EXPECT_NEAR(src.at(0, 0), corner, 1);
}

// Odd sides and a negative angle, with the three channels compared byte for byte. The
// destination's stride must be exactly 3 times its rounded width for the packed reference to line
// up.
TEST_F(BarcodeImagePrep, RotationOfColourPicturesPerChannel) {
  HostPicture src = HostPicture::Rgb(37, 23);
  src.Randomize(10);
  WorkImage work;
  ASSERT_EQ(0, image_rotate_rgb(&src.record, &work.image, -0.5f));
  const int32_t w = work.info().width, h = work.info().height;
  EXPECT_EQ(0, w % 16);
  EXPECT_EQ(0, h % 16);
  EXPECT_EQ(3 * w, work.info().stride);
  const std::vector<uint8_t> got(work.plane(0), work.plane(0) + 3 * w * h);
  EXPECT_EQ(RotateReference(src, -0.5f, 3, w, h), got);
}

// The general entry takes the angle found in the picture and turns the other way to undo it, so
// 0.3 must equal a direct turn by -0.3. The log shows the angle as passed in, before the sign
// changes.
TEST_F(BarcodeImagePrep, RotateTurnsByMinusTheta) {
  HostPicture src = HostPicture::Gray(30, 20);
  src.Randomize(11);
  WorkImage via_rotate, direct;
  ASSERT_EQ(0, image_rotate(&src.record, &via_rotate.image, 1, 0.3f));
  EXPECT_EQ((Messages{"Info theta = 0.300000\n", "Info set_image_memory malloc #1 \n"}),
            TakeMessages());
  ASSERT_EQ(0, image_rotate_gray(&src.record, &direct.image, -0.3f));
  ASSERT_EQ(direct.info().width, via_rotate.info().width);
  ASSERT_EQ(direct.info().height, via_rotate.info().height);
  EXPECT_EQ(0, memcmp(direct.plane(0), via_rotate.plane(0),
                      size_t(direct.info().stride) * direct.info().height));
}

TEST_F(BarcodeImagePrep, ZeroAngleCopy) {
  HostPicture src = HostPicture::Rgb(16, 4);
  src.Randomize(12);
  src.record.image_info.camera_id = 5;
  src.record.image_info.reserved0 = 6;
  src.record.image_info.start_x = 2;
  WorkImage work;
  // Bound beforehand with rows of 48 bytes, which is what 16 rgb pixels need, because the copy at
  // angle 0 writes into the planes already there.
  work.image.image_info.color_space = QVIVS_COLORSPACE_GRAY;
  work.image.image_info.width = work.image.image_info.stride = 48;
  work.image.image_info.height = 4;
  ASSERT_EQ(0, set_image_memory(&work.image));
  memset(work.plane(0), 0x11, 48 * 4);
  ASSERT_EQ(0, image_rotate(&src.record, &work.image, 3, 0.0f));
  // The width reads 48 after the call, although the source is 16 pixels wide, while the colour
  // space and the other header fields checked here are the source's.
  EXPECT_EQ(48, work.info().width);
  EXPECT_EQ(QVIVS_COLORSPACE_RGB24, work.info().color_space);
  EXPECT_EQ(5, work.info().camera_id);
  EXPECT_EQ(6, work.info().reserved0);
  EXPECT_EQ(2, work.info().start_x);
  EXPECT_EQ(0, memcmp(src.planes[0].data(), work.plane(0), 48 * 4));

  HostPicture grey = HostPicture::Gray(48, 4);
  grey.Randomize(13);
  memset(work.plane(0), 0x11, 48 * 4);
  // The direct grey rotation at angle 0 takes over the header but writes no luma: the 0x11 bytes
  // are still there afterwards.
  ASSERT_EQ(0, image_rotate_gray(&grey.record, &work.image, 0.0f));
  EXPECT_EQ(QVIVS_COLORSPACE_GRAY, work.info().color_space);
  EXPECT_EQ(std::vector<uint8_t>(48 * 4, 0x11),
            std::vector<uint8_t>(work.plane(0), work.plane(0) + 48 * 4));
}

// An nv21 source gives its chroma plane, as many bytes as it has: the
// chroma stride times the destination's height would read past it.
TEST_F(BarcodeImagePrep, ZeroAngleCopyOfChromaStaysInsideThePlanes) {
  HostPicture src = HostPicture::Nv(QVIVS_COLORSPACE_NV21, 32, 8);
  src.Randomize(15);
  WorkImage work;
  work.image.image_info.color_space = QVIVS_COLORSPACE_NV21;
  // Twice the source's height, so that the two chroma planes differ: the source has 4 rows of 32
  // bytes and the destination 8.
  work.image.image_info.width = work.image.image_info.stride = 32;
  work.image.image_info.uv_stride = 32;
  work.image.image_info.height = 16;
  ASSERT_EQ(0, set_image_memory(&work.image));
  memset(work.plane(0), 0x11, 32 * 16);
  memset(work.plane(1), 0x22, 32 * 8);
  ASSERT_EQ(0, image_rotate_gray(&src.record, &work.image, 0.0f));
  EXPECT_EQ(16, work.info().height);
  // Exactly the source's 128 chroma bytes arrive. The second half of the destination's chroma
  // keeps 0x22 and its luma keeps 0x11.
  EXPECT_EQ(0, memcmp(src.planes[1].data(), work.plane(1), 32 * 4));
  EXPECT_EQ(std::vector<uint8_t>(32 * 4, 0x22),
            std::vector<uint8_t>(work.plane(1) + 32 * 4, work.plane(1) + 32 * 8));
  EXPECT_EQ(std::vector<uint8_t>(32 * 16, 0x11),
            std::vector<uint8_t>(work.plane(0), work.plane(0) + 32 * 16));
}

// Seeded odd sizes, one-pixel pictures, crops anywhere and random
// quadrilaterals (some degenerate or far outside): every call returns and
// stays inside its planes, which are exactly as large as their pixels.
TEST_F(BarcodeImagePrep, SeededPreparationsStayInsideTheirPlanes) {
  const uint32_t seed = 1751;
  std::mt19937 rng(seed);
  AlgBaseFunc_SetLogLevel(kPrepModule, ALG_LOG_WARNING);
  // Shared by all rounds, so that the backing pictures are also reused, outgrown and changed in
  // colour space in many orders.
  WorkImage a, b;
  for (int round = 0; round < 60; ++round) {
    const int32_t w = 1 + int32_t(rng() % 41), h = 1 + int32_t(rng() % 29);
    HostPicture grey = HostPicture::Gray(w, h);
    HostPicture rgb = HostPicture::Rgb(w, h);
    grey.Randomize(rng());
    rgb.Randomize(rng());
    qvivs_image_rect_t rect{{int16_t(int(rng() % 200) - 100), int16_t(int(rng() % 200) - 100)},
                            {int16_t(int(rng() % 200) - 100), int16_t(int(rng() % 200) - 100)}};
    // Must come before the copy: the raw corners run from -100 to 99 and may be reversed, and the
    // copy refuses a rectangle that leaves the picture.
    ASSERT_EQ(0, image_crop_rect(&rect, &grey.record, float(rng() % 3) / 10.0f, 20.0f, 20.0f));
    qvivs_image_rect_t crop;
    ASSERT_EQ(0, image_copy_crop(&grey.record, &a.image, &rect, &crop)) << "seed " << seed;
    float angle = 0.0f;
    // Steps from 4 to 13, as smaller ones may be refused and would fail the assertion.
    ASSERT_EQ(0, image_gradient_angle(&a.image, &angle, 4 + int32_t(rng() % 10)));
    ASSERT_EQ(0, image_rotate(&a.image, &b.image, 1, angle + 0.3f));
    ASSERT_EQ(0, image_rotate_rgb(&rgb.record, &b.image, float(rng() % 628) / 100.0f));
    ASSERT_EQ(0, image_gauss_filter(&rgb.record, &a.image, 3));
    ASSERT_EQ(0, image_tencross_filter(&grey.record, &a.image, int32_t(rng() % 2)));
    ASSERT_EQ(0, image_equalizeHist(&grey.record, &a.image));
    ASSERT_EQ(0, image_enhance(&rgb.record, &a.image));
    CornerQuad quad;
    for (auto& p : quad.p) {
      const bool far = rng() % 4 == 0;
      p.x = far ? float(int(rng() % 200000) - 100000) : float(rng() % 600) / 10.0f - 10.0f;
      p.y = far ? float(int(rng() % 200000) - 100000) : float(rng() % 600) / 10.0f - 10.0f;
    }
    // All four corners in one point leave the mapping without an area. The warp must still return
    // 0 and stay inside its planes.
    if (round % 7 == 0) quad.p[3] = quad.p[2] = quad.p[1] = quad.p[0];
    const int32_t out_w = 1 + int32_t(rng() % 40), out_h = 1 + int32_t(rng() % 40);
    ASSERT_EQ(0, image_perspective_warp(&rgb.record, &b.image, quad, out_w, out_h))
        << "seed " << seed << " round " << round;
  }
}

// The patterns are given as reported bottom-left, top-left and top-right, each with x, y and
// module size. The wanted values are x and y of P0 to P3, in the row-by-row order.
struct FinderCase {
  const char* what;
  QrFinderPatterns patterns;
  float want[8];
};

TEST(BarcodeQrCorners, CornersFromFinderPatterns) {
  // The right angle lies opposite the longest side, here about 113 against 80, whatever the labels
  // say. A pattern's centre is 3.5 modules from the code's edge, so with modules of 2 the corner
  // at 10,10 moves out by 7 to 3,3. The fourth corner, which has no pattern, comes out at 97,97.
  const FinderCase cases[] = {
      {"right angle at top-left",
       {{10, 90, 2}, {10, 10, 2}, {90, 10, 2}},
       {3, 3, 97, 3, 3, 97, 97, 97}},
      // Labels turned: the right angle sits at the reported bottom-left.
      {"right angle at bottom-left, top-top longest",
       {{10, 10, 2}, {90, 10, 2}, {10, 90, 2}},
       {3, 3, 3, 97, 97, 3, 97, 97}},
      {"right angle at top-right",
       {{10, 90, 2}, {90, 10, 2}, {10, 10, 2}},
       {3, 3, 97, 3, 3, 97, 97, 97}},
      {"right angle at bottom-left, bottom-left side longest",
       {{10, 10, 2}, {10, 90, 2}, {90, 10, 2}},
       {3, 3, 97, 3, 3, 97, 97, 97}},
  };
  for (const FinderCase& c : cases) {
    CornerQuad quad{};
    ASSERT_EQ(0, qr_corners_from_finder(&c.patterns, &quad)) << c.what;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(c.want[2 * k], quad.p[k].x, 1e-3) << c.what << " P" << k;
      EXPECT_NEAR(c.want[2 * k + 1], quad.p[k].y, 1e-3) << c.what << " P" << k;
    }
  }
}

TEST(BarcodeQrCorners, EachPatternKeepsItsModuleSize) {
  const QrFinderPatterns patterns{{10, 90, 4}, {10, 10, 2}, {90, 10, 1}};
  CornerQuad quad{};
  ASSERT_EQ(0, qr_corners_from_finder(&patterns, &quad));
  // The diagonal distance of 3.5 modules brought back to one axis, so k is 3.5. Module size 2 puts
  // P0 at 10 - 7 = 3, size 1 puts P1 at 93.5 and 6.5, and size 4 puts P2 at -4 and 104. Corners
  // outside the picture are thus allowed.
  const float k = 4.9497476f / std::sqrt(2.0f);
  EXPECT_NEAR(10 - 2 * k, quad.p[0].x, 1e-3);
  EXPECT_NEAR(90 + 1 * k, quad.p[1].x, 1e-3);
  EXPECT_NEAR(10 - 1 * k, quad.p[1].y, 1e-3);
  EXPECT_NEAR(10 - 4 * k, quad.p[2].x, 1e-3);
  EXPECT_NEAR(90 + 4 * k, quad.p[2].y, 1e-3);
  // Three patterns in one point give no sides to find a right angle from, and the call is refused.
  const QrFinderPatterns same{{5, 5, 1}, {5, 5, 1}, {5, 5, 1}};
  EXPECT_EQ(-1, qr_corners_from_finder(&same, &quad));
}

// The homography through four point pairs in double precision.
void HomographyReference(const double from[8], const double to[8], double h[9]) {
  // Eight unknowns, with the ninth fixed at 1. Each point pair gives two rows, from u = (h0 x + h1
  // y + h2) / (h6 x + h7 y + 1) multiplied out, and the same for v with h3 to h5.
  double a[8][9] = {};
  for (int k = 0; k < 4; ++k) {
    const double x = from[2 * k], y = from[2 * k + 1], u = to[2 * k], v = to[2 * k + 1];
    const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    std::copy(r0, r0 + 9, a[2 * k]);
    std::copy(r1, r1 + 9, a[2 * k + 1]);
  }
  for (int col = 0; col < 8; ++col) {
    int pivot = col;
    // The largest remaining entry becomes the pivot. This is needed and not just more exact:
    // corners at 0 put zeros on the diagonal. Three points on one line would still leave no pivot.
    for (int r = col + 1; r < 8; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    // Clears the column above the pivot as well as below it, so the matrix ends up diagonal and
    // each unknown is a single division.
    for (int r = 0; r < 8; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (int c = col; c < 9; ++c) a[r][c] -= f * a[col][c];
    }
  }
  for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
  h[8] = 1;
}

TEST_F(BarcodeImagePrep, PerspectiveWarpMapsCornersOntoTheQuad) {
  HostPicture src = HostPicture::Rgb(120, 100);
  src.Randomize(14);
  const CornerQuad quad{{{12.5f, 8.0f}, {101.0f, 15.0f}, {5.0f, 90.0f}, {110.0f, 80.5f}}};
  const CornerQuad frame{{{0, 0}, {199, 0}, {0, 199}, {199, 199}}};
  // Goes from the destination frame to the source quadrilateral, the direction in which the warp
  // samples. The frame ends at 199, the last pixel's position, and not at 200.
  const QuadTransform t = quad_to_quad_transform(&frame, &quad);
  const double from[8] = {0, 0, 199, 0, 0, 199, 199, 199};
  const double to[8] = {12.5, 8, 101, 15, 5, 90, 110, 80.5};
  double h[9];
  HomographyReference(from, to, h);
  for (const auto& p : {std::pair<int, int>{0, 0},
                        {199, 0},
                        {0, 199},
                        {199, 199},
                        {57, 13},
                        {100, 100},
                        {3, 180}}) {
    const float j = float(p.first), i = float(p.second);
    // The transform's coefficients are laid out transposed to h: a21 stands where h[1] does. The
    // two may also differ by a common factor, so only the quotients are compared.
    const float d = t.a13 * j + t.a23 * i + t.a33;
    const double dd = h[6] * p.first + h[7] * p.second + h[8];
    EXPECT_NEAR((h[0] * p.first + h[1] * p.second + h[2]) / dd, (t.a11 * j + t.a21 * i + t.a31) / d,
                1e-3);
    EXPECT_NEAR((h[3] * p.first + h[4] * p.second + h[5]) / dd, (t.a12 * j + t.a22 * i + t.a32) / d,
                1e-3);
  }
  // Channel 0 holds x, channel 1 y: each destination corner samples its P.
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 120; ++x) src.at(x, y, 0) = uint8_t(x), src.at(x, y, 1) = uint8_t(y);
  WorkImage work;
  ASSERT_EQ(0, image_perspective_warp(&src.record, &work.image, quad, 200, 200));
  EXPECT_EQ(200, work.info().width);
  EXPECT_EQ(200, work.info().height);
  EXPECT_EQ(600, work.info().stride);
  const uint8_t* out = work.plane(0);
  const int corners[4][2] = {{0, 0}, {199, 0}, {0, 199}, {199, 199}};
  for (int k = 0; k < 4; ++k) {
    const uint8_t* pixel = out + corners[k][1] * 600 + corners[k][0] * 3;
    // The corners lie between pixels, such as x = 12.5, and the stored byte is whole, so a
    // difference of up to 1 is allowed.
    EXPECT_NEAR(quad.p[k].x, pixel[0], 1.0) << "P" << k;
    EXPECT_NEAR(quad.p[k].y, pixel[1], 1.0) << "P" << k;
  }
}

TEST_F(BarcodeImagePrep, PerspectiveWarpFillsOutsideSamplesWithGrey) {
  HostPicture src = HostPicture::Rgb(40, 40);
  for (auto& b : src.planes[0]) b = 7;
  // The quadrilateral spans 79 pixels as the output does, so nothing is scaled and output x shows
  // source x - 20. Outputs 0 and 79 fall at -20 and 59, outside the 40 pixels, and output 40 falls
  // at 20, inside.
  const CornerQuad quad{{{-20, -20}, {59, -20}, {-20, 59}, {59, 59}}};
  WorkImage work;
  ASSERT_EQ(0, image_perspective_warp(&src.record, &work.image, quad, 80, 80));
  const uint8_t* out = work.plane(0);
  EXPECT_EQ(128, out[0]);
  EXPECT_EQ(128, out[79 * 240 + 79 * 3 + 2]);
  EXPECT_EQ(7, out[40 * 240 + 40 * 3]);
  HostPicture grey = HostPicture::Gray(40, 40);
  EXPECT_EQ(-1, image_perspective_warp(&grey.record, &work.image, quad, 80, 80));
}

// The code's corner at R lands top-left, E's top-right, F's bottom-left:
// three marked source pixels near the patterns reach those corners.
TEST_F(BarcodeImagePrep, RectifiedCodeKeepsItsOrientation) {
  HostPicture src = HostPicture::Rgb(100, 100);
  for (auto& b : src.planes[0]) b = 50;
  // Right angle at the reported bottom-left (labels turned), E top-right.
  const QrFinderPatterns patterns{{10, 10, 2}, {90, 10, 2}, {10, 90, 2}};
  CornerQuad quad{};
  ASSERT_EQ(0, qr_corners_from_finder(&patterns, &quad));
  // Paints 5 x 5 pixels, so that a sample that falls slightly off, or between two pixels, still
  // reads one value. The centre must stay at least 2 pixels from the border, as nothing is
  // clipped.
  auto mark = [&](float x, float y, uint8_t value) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        for (int c = 0; c < 3; ++c) src.at(int(x) + dx, int(y) + dy, c) = value;
  };
  mark(quad.p[0].x + 3, quad.p[0].y + 3, 200);  // near R
  mark(quad.p[1].x + 3, quad.p[1].y - 3, 150);  // near E
  mark(quad.p[2].x - 3, quad.p[2].y + 3, 100);  // near F
  WorkImage work;
  ASSERT_EQ(0, image_perspective_warp(&src.record, &work.image, quad, 200, 200));
  const uint8_t* out = work.plane(0);
  // The code's 94 pixels spread over 199, so output 5 lies at about 3 + 2.4 = 5.4 and output 194
  // at about 94.6, inside the painted blocks. If E and F were exchanged, the code would come out
  // mirrored and the next two values would change places.
  EXPECT_EQ(200, out[5 * 600 + 5 * 3]);
  EXPECT_EQ(150, out[5 * 600 + 194 * 3]);
  EXPECT_EQ(100, out[194 * 600 + 5 * 3]);
}

}  // namespace
