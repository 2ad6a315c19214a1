// The plain unit's resize with colour-space conversion: which engine serves
// a pair, the picture-routine engine's branches, the general scaler's
// parameters, descriptions, messages and per-call cache (counted through
// the scaler seam), regions, and a failing pair ending the call.
#include "algutils/ResizeWithCS_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algutils/ScaleConvert.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils_handle_fixture.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "imgpreprocess/scale_interface.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_buffer.h"
#include "scale_convert_image_fixture.h"

namespace resize_with_cs_test {

using namespace scale_convert_test;

// The numeric values of these codes show up in the expected log texts, 2 for kNv12 and 4 for kRgb.
// They are not the scaler's own format numbers, which are 25 and 2 for the same two.
constexpr int kNv12 = QVOP_IVS_COLORSPACE_YUV420SP;
constexpr int kRgb = QVOP_IVS_COLORSPACE_RGB;

// Counts the scaler's calls and can make them fail; the real scaler runs
// otherwise. Restores the entry points when it ends.
struct ScalerSeam {
  // Static because the entry points are plain function pointers with no context argument. All
  // seams therefore share one set of counters and switches.
  static inline int opens = 0;
  static inline int closes = 0;
  static inline int process_result = 0;
  static inline bool refuse_open = false;
  // One entry for each attempt to open, refused ones included, so an empty list means the scaler
  // was not even tried.
  static inline std::vector<scale_param_t> params;

  // This initializer runs before the constructor's body, so it holds the entry points as they were
  // before the body replaces them.
  algutils::ResizeWithCSScalerCalls saved = algutils::ResizeWithCSScaler();
  ScalerSeam() {
    // Resetting here lets each seam start from zero, but it also means that refuse_open and
    // process_result must be set after the seam is constructed.
    opens = closes = process_result = 0;
    refuse_open = false;
    params.clear();
    algutils::ResizeWithCSScaler() = {&Open, &Process, &Close};
  }
  ~ScalerSeam() { algutils::ResizeWithCSScaler() = saved; }
  static scale_handle_t* Open(const scale_param_t* param) {
    // Copied, so that a test can look at the parameters after the call has ended.
    params.push_back(*param);
    if (refuse_open) return nullptr;
    scale_handle_t* handle = SCALE_open(param);
    // Counts handles really given out, so that opens and closes can be compared for leaks.
    if (handle != nullptr) ++opens;
    return handle;
  }
  static int Process(scale_handle_t* handle, const scale_picture_t* src, scale_picture_t* dst) {
    // A forced result skips the real scaler, so the destination is not written.
    return process_result != 0 ? process_result : SCALE_process(handle, src, dst);
  }
  static void Close(scale_handle_t* handle) {
    // Null is still passed on to the scaler but not counted, matching the way opens are counted.
    if (handle != nullptr) ++closes;
    SCALE_close(handle);
  }
};

class ResizeWithCSTest : public ScaleConvertImageTest {
 protected:
  void SetUp() override {
    ScaleConvertImageTest::SetUp();
    config_ = algutils_test::MakeConfig({0, 0, 0, 0, 0});
    qvivs_alg_utils_create_param_tag create{};
    create.platform_config = &config_;
    create.name = "resize_with_cs_test";
    ASSERT_EQ(QVIVS_ALG_Utils_Create(&handle_, &create), 0);
    // Drops what creation logged, so that tests which count lines start from an empty log.
    TakeLines();
  }
  void TearDown() override {
    // The handle stays null when an assertion in SetUp fails before or during creation. The check
    // on the result is an EXPECT, so the base teardown runs even if destruction fails.
    if (handle_ != nullptr) {
      EXPECT_EQ(QVIVS_ALG_Utils_Destroy(handle_), 0);
    }
    ScaleConvertImageTest::TearDown();
  }
  // Calls the plain kernel without the public entry in front of it. The helper takes sources first
  // while the kernel takes destinations first. The count comes from the sources, so both lists
  // must have the same length.
  int Kernel(std::vector<qvop_image_t> src, std::vector<qvop_image_t> dst, const char* scale,
             const char* csc) {
    std::vector<void*> s(src.begin(), src.end());
    std::vector<void*> d(dst.begin(), dst.end());
    return algutils::ResizeWithCS_c(Plain(), d.data(), s.data(), static_cast<uint32_t>(s.size()),
                                    scale, csc);
  }
  // The handle's plain unit: the kernel's temporary is its scratch.
  AlgUtilsACCUnit& Plain() {
    // The void* has to go back to IAlgUtils* before the downcast, because that is the type behind
    // the handle; casting straight to the platform could give a wrong address. The plain unit is
    // the last in the list.
    return *static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(handle_))->units().back();
  }
  // The same lists as in Kernel, but through the public call.
  int Public(std::vector<qvop_image_t> src, std::vector<qvop_image_t> dst, const char* scale,
             const char* csc) {
    std::vector<void*> s(src.begin(), src.end());
    std::vector<void*> d(dst.begin(), dst.end());
    return QVIVS_ALG_Utils_ResizeWithCS(handle_, d.data(), s.data(),
                                        static_cast<uint32_t>(s.size()), scale, csc);
  }
  // Equal code, size and seed give equal bytes. A destination and its twin made this way start out
  // the same, so bytes that an engine leaves alone compare equal as well.
  qvop_image_t Random(int code, int w, int h, unsigned seed) {
    qvop_image_t image = MakeImage(code, w, h);
    std::mt19937 rng(seed);
    Randomize(image, rng);
    return image;
  }
  // The picture refers to the image's own memory, so what a routine writes through it shows up
  // when the image is read back.
  static qvivs_pic_img_t Picture(qvop_image_t image) {
    qvivs_pic_img_t p{};
    EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg(image, &p, 1, 1), 0);
    return p;
  }
  // Inputs and outputs name the same planes; both forms exist because the conversion kernels take
  // pointers to const for the source and writable ones for the destination.
  struct Planes3 {
    const uint8_t* in[3];
    uint8_t* out[3];
    int32_t stride[3];
  };
  static Planes3 PlanesOf(const qvivs_pic_img_t& p) {
    Planes3 planes{};
    planes.out[0] = static_cast<uint8_t*>(p.buffer_addr1.addr1);
    planes.out[1] = static_cast<uint8_t*>(p.buffer_addr1.addr2);
    planes.out[2] = static_cast<uint8_t*>(p.buffer_addr1.addr3);
    for (int i = 0; i < 3; ++i) planes.in[i] = planes.out[i];
    Image_Stride(&p, planes.stride);
    return planes;
  }
  // Runs the conversion kernel of the pair on two whole images.
  static void ConvertDirectly(qvop_image_t src, qvop_image_t dst, int32_t csc_word) {
    // Width and height are taken from the destination, so both images must have the same size. An
    // assertion that fails here leaves this helper but not the test that called it.
    qvivs_pic_img_t s = Picture(src), d = Picture(dst);
    cvt_cs_func kernel = find_cvt_cs_func(s.image_info.color_space, d.image_info.color_space);
    ASSERT_NE(kernel, nullptr);
    qvivs_image_ext_param_t ext{};
    ext.csc_mode = csc_word;
    Planes3 sp = PlanesOf(s), dp = PlanesOf(d);
    ASSERT_EQ(
        kernel(sp.in, sp.stride, dp.out, dp.stride, d.image_info.width, d.image_info.height, &ext),
        0);
  }
  // The general scaler run by hand on whole images of the given formats.
  static void ScaleDirectly(qvop_image_t src, qvop_image_t dst, int src_format, int dst_format,
                            int src_bpp, int dst_bpp, int flag) {
    scale_param_t p{};
    p.src_width = QVOP_Image_Width(src);
    p.src_height = QVOP_Image_Height(src);
    // The scaler wants the first plane's stride in pixels while a matrix step is in bytes: an RGB
    // row of 24 bytes gives 24 / 3 = 8.
    p.src_stride = QVOP_Matrix_Step(QVOP_Image_GetMatrix(src, 0)) / src_bpp;
    p.dst_width = QVOP_Image_Width(dst);
    p.dst_height = QVOP_Image_Height(dst);
    p.dst_stride = QVOP_Matrix_Step(QVOP_Image_GetMatrix(dst, 0)) / dst_bpp;
    p.flags = flag;
    p.src_format = src_format;
    p.dst_format = dst_format;
    scale_handle_t* h = SCALE_open(&p);
    ASSERT_NE(h, nullptr);
    scale_picture_t in{}, out{};
    // Fills one scaler plane per matrix, so the images need a matrix for each plane. Regions are
    // ignored: the pointers are the starts of the planes.
    for (int i = 0; i < QVOP_Image_MatrixNumber(src); ++i) {
      in.data[i] = View(src, i).data;
      in.stride[i] = View(src, i).step;
    }
    // Only the first stride becomes pixels; the chroma strides stay in bytes.
    in.stride[0] /= src_bpp;
    for (int i = 0; i < QVOP_Image_MatrixNumber(dst); ++i) {
      out.data[i] = View(dst, i).data;
      out.stride[i] = View(dst, i).step;
    }
    out.stride[0] /= dst_bpp;
    // An EXPECT rather than an ASSERT, so the handle is closed even when scaling fails.
    EXPECT_EQ(SCALE_process(h, &in, &out), 0);
    SCALE_close(h);
  }

  qvop_nnx_platform_config_t config_{};
  void* handle_ = nullptr;
};

// ---- which engine serves --------------------------------------------------------

TEST_F(ResizeWithCSTest, ScaleConvertServesWhatItCanAlone) {
  ScalerSeam seam;
  qvop_image_t src = Random(kNv12, 16, 8, 1);
  qvop_image_t dst = Random(kNv12, 8, 4, 2);
  qvop_image_t twin = Random(kNv12, 8, 4, 2);
  ASSERT_EQ(algutils::ScaleConvert(src, twin, "bilinear", "from_jpeg"), 0);
  // The scaler and the picture routines would give other bytes.
  ASSERT_EQ(Public({src}, {dst}, "bilinear", "from_jpeg"), 0);
  EXPECT_EQ(Take(dst), Take(twin));
  // No attempt to open a scaler was made, so the matching bytes came without it.
  EXPECT_TRUE(seam.params.empty());
  // Called directly, an unknown conversion name is "default": the row
  // kernels still serve it, and its name is never checked again.
  qvop_image_t planar = Random(QVOP_IVS_COLORSPACE_YUV420, 16, 8, 1);
  qvop_image_t nv12 = Random(kNv12, 8, 4, 2);
  qvop_image_t plain = Random(kNv12, 8, 4, 2);
  ASSERT_EQ(algutils::ScaleConvert(planar, plain, "bilinear", "default"), 0);
  TakeLines();
  testing::internal::CaptureStdout();
  // The kernel is called directly so that the unknown name arrives there unchanged. Nothing may
  // appear on standard output or in the log.
  ASSERT_EQ(Kernel({planar}, {nv12}, "bilinear", "JPEG"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Take(nv12), Take(plain));
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_TRUE(seam.params.empty());
}

TEST_F(ResizeWithCSTest, BilinearAndNearestRefusalsGoToThePictureRoutines) {
  for (const char* mode : {"default", "bilinear", "nearest"}) {
    SCOPED_TRACE(mode);
    ScalerSeam seam;
    qvop_image_t src = Random(kNv12, 16, 8, 3);
    qvop_image_t dst = Random(kRgb, 8, 4, 4);
    qvop_image_t twin = Random(kRgb, 8, 4, 4);
    // Confirms that the scale-and-convert driver turns this pair down, so the public call has to
    // use another engine.
    ASSERT_EQ(algutils::ScaleConvert(src, twin, mode, nullptr), -1);
    // The fallback takes no scale mode, which is why all three modes expect the same bytes. The
    // twin is given "default" where the public call gets null: inside the fallback the two stand
    // for different mode words, 0 and 3.
    ASSERT_EQ(algutils::resizeConvertFallback(Plain(), src, twin, "default"), 0);
    ASSERT_EQ(Public({src}, {dst}, mode, nullptr), 0);
    EXPECT_EQ(Take(dst), Take(twin));
    EXPECT_TRUE(seam.params.empty());
  }
}

TEST_F(ResizeWithCSTest, BicubicAndAreaGoStraightToTheScaler) {
  const struct {
    const char* mode;
    int flag;
  } cases[] = {{"bicubic", 4}, {"area", 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScalerSeam seam;
    qvop_image_t src = Random(kNv12, 16, 8, 5);
    qvop_image_t dst = Random(kRgb, 8, 4, 6);
    qvop_image_t twin = Random(kRgb, 8, 4, 6);
    // 25 and 2 are the scaler's formats for the NV12 source and the RGB destination, with 1 and 3
    // bytes per pixel in the first plane.
    ScaleDirectly(src, twin, 25, 2, 1, 3, c.flag);
    ASSERT_EQ(Public({src}, {dst}, c.mode, nullptr), 0);
    EXPECT_EQ(Take(dst), Take(twin));
    ASSERT_EQ(seam.params.size(), 1u);
    const scale_param_t& p = seam.params[0];
    // Strides are in pixels: 16 / 1 for the source and 24 / 3 = 8 for the destination. The last
    // value shows that chroma is scaled too.
    EXPECT_EQ(std::vector<int>({p.src_width, p.src_height, p.src_stride, p.dst_width, p.dst_height,
                                p.dst_stride, p.flags, p.src_format, p.dst_format, p.scale_only_y}),
              std::vector<int>({16, 8, 16, 8, 4, 8, c.flag, 25, 2, 0}));
    EXPECT_EQ(seam.opens, 1);
    EXPECT_EQ(seam.closes, 1);
  }
}

// ---- the picture-routine engine ---------------------------------------------------

TEST_F(ResizeWithCSTest, FallbackWithinOneColourSpaceResizes) {
  qvop_image_t src = Random(kNv12, 16, 8, 7);
  qvop_image_t dst = Random(kNv12, 8, 4, 8);
  qvop_image_t twin = Random(kNv12, 8, 4, 8);
  qvivs_pic_img_t s = Picture(src), t = Picture(twin);
  // The twin is a resize with no conversion, so the "from_jpeg" given to the fallback must have no
  // effect when both colour spaces are equal.
  ASSERT_EQ(QVIVS_ImageResize_c(&s, &t, 1), 0);
  ASSERT_EQ(algutils::resizeConvertFallback(Plain(), src, dst, "from_jpeg"), 0);
  EXPECT_EQ(Take(dst), Take(twin));
}

TEST_F(ResizeWithCSTest, FallbackConvertsEqualSizesWithTheModeWordOfTheName) {
  // An unknown name gets the same word as "default", while a null name has a word of its own, 3.
  const struct {
    const char* name;
    int32_t word;
  } cases[] = {{"default", 0}, {"to_jpeg", 1}, {"from_jpeg", 2}, {nullptr, 3}, {"other", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "NULL");
    qvop_image_t src = Random(kNv12, 8, 4, 9);
    qvop_image_t dst = Random(kRgb, 8, 4, 10);
    qvop_image_t twin = Random(kRgb, 8, 4, 10);
    // The sizes are equal, so one conversion with no resize before it gives the reference.
    ConvertDirectly(src, twin, c.word);
    ASSERT_EQ(algutils::resizeConvertFallback(Plain(), src, dst, c.name), 0);
    EXPECT_EQ(Take(dst), Take(twin));
  }
  // The words give three different results on the same picture.
  qvop_image_t src = Random(kNv12, 8, 4, 9);
  qvop_image_t a = MakeImage(kRgb, 8, 4), b = MakeImage(kRgb, 8, 4), c = MakeImage(kRgb, 8, 4);
  ConvertDirectly(src, a, 0);
  ConvertDirectly(src, b, 2);
  ConvertDirectly(src, c, 3);
  EXPECT_NE(Take(a), Take(b));
  EXPECT_NE(Take(b), Take(c));
}

TEST_F(ResizeWithCSTest, FallbackResizesIntoATemporaryThenConverts) {
  qvop_image_t src = Random(kNv12, 16, 8, 11);
  qvop_image_t dst = Random(kRgb, 8, 4, 12);
  // The resize happens in the source's colour space at the destination's size, and the conversion
  // comes second. Word 2 is the one "from_jpeg" stands for.
  qvop_image_t resized = MakeImage(kNv12, 8, 4);
  qvop_image_t twin = Random(kRgb, 8, 4, 12);
  qvivs_pic_img_t s = Picture(src), r = Picture(resized);
  ASSERT_EQ(QVIVS_ImageResize_c(&s, &r, 1), 0);
  ConvertDirectly(resized, twin, 2);
  ASSERT_EQ(algutils::resizeConvertFallback(Plain(), src, dst, "from_jpeg"), 0);
  EXPECT_EQ(Take(dst), Take(twin));
}

// The temporary is the unit's scratch, kept between calls: after the first
// call a hundred more take no memory and repeat the first result.
TEST_F(ResizeWithCSTest, FallbackTemporaryIsTheUnitsScratchKeptBetweenCalls) {
  qvop_image_t src = Random(kNv12, 16, 8, 11);
  qvop_image_t dst = Random(kRgb, 8, 4, 12);
  qvop_image_t twin = Random(kRgb, 8, 4, 12);
  ASSERT_EQ(algutils::resizeConvertFallback(Plain(), src, twin, "from_jpeg"), 0);
  // The driver refuses NV12 to RGB, so this bilinear call ends in the fallback with the same unit
  // and scratch.
  ASSERT_EQ(Kernel({src}, {dst}, "bilinear", "from_jpeg"), 0);
  EXPECT_EQ(Take(dst), Take(twin));
  void* scratch = Plain().scratch_buffer();
  ASSERT_NE(scratch, nullptr);
  // An 8 x 4 NV12 temporary takes 8 * 4 * 3 / 2 = 48 bytes. The buffer may be larger, hence the
  // lower bound.
  EXPECT_GE(QVOP_Buffer_Size(scratch), static_cast<unsigned>(8 * 4 * 3 / 2));
  // Read after the first calls, which are allowed to allocate the scratch.
  const uint64_t before = ops_test::HandleAllocations();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Kernel({src}, {dst}, "bilinear", "from_jpeg"), 0) << i;
  EXPECT_EQ(ops_test::HandleAllocations() - before, 0u);
  // The same pointer as before: the buffer was neither replaced nor released between calls.
  EXPECT_EQ(Plain().scratch_buffer(), scratch);
  EXPECT_EQ(Take(dst), Take(twin));
}

// Requests of the scale-and-convert driver that need working memory (resize
// tables, and a temporary when a conversion comes too) take it from the
// unit's scratch: the bytes of the heap road, and after the first call a
// hundred more take no memory.
TEST_F(ResizeWithCSTest, ScaleConvertWorkingMemoryIsTheUnitsScratch) {
  const struct {
    int src_code, sw, sh, dst_code, dw, dh;
    const char* csc;
  } cases[] = {
      {kNv12, 64, 36, kNv12, 40, 20, "from_jpeg"},  // resize into the temporary, then range
      {kNv12, 64, 36, kNv12, 40, 20, "default"},    // resize alone: tables only
      {QVOP_IVS_COLORSPACE_YUV420, 48, 32, kNv12, 20, 30, "default"},
      {kRgb, 30, 20, kRgb, 64, 44, "default"},  // three channels, upscaled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_code) + " -> " + std::to_string(c.dst_code) + " " + c.csc);
    qvop_image_t src = Random(c.src_code, c.sw, c.sh, 21);
    qvop_image_t dst = Random(c.dst_code, c.dw, c.dh, 22);
    qvop_image_t twin = Random(c.dst_code, c.dw, c.dh, 22);
    // Without a unit argument the driver takes its working memory from the heap, which gives the
    // reference bytes.
    ASSERT_EQ(algutils::ScaleConvert(src, twin, "bilinear", c.csc), 0);
    ASSERT_EQ(algutils::ScaleConvert(src, dst, "bilinear", c.csc, Plain()), 0);
    EXPECT_EQ(Take(dst), Take(twin));
    // Taken anew in each case and after its first call, since a case may need a larger scratch
    // than the one before.
    const uint64_t before = ops_test::HandleAllocations();
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(algutils::ScaleConvert(src, dst, "bilinear", c.csc, Plain()), 0) << i;
    EXPECT_EQ(ops_test::HandleAllocations() - before, 0u);
    EXPECT_EQ(Take(dst), Take(twin));
  }
}

// Working memory a 16 KiB pool cannot hold (a 30 KB temporary; tables of a
// 3000-pixel row): -1 and the destination untouched.
TEST_F(ResizeWithCSTest, ScaleConvertWorkingMemoryThatCannotBeHadFails) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  // Static, so the pool outlives the handles that allocate from it.
  alignas(64) static uint8_t pool[16384];
  qvivs_sdk_utils_mem_hdl mem = algutils_test::PoolHandle("scale_convert_pool", pool, sizeof(pool));
  ASSERT_NE(mem, nullptr);
  qvivs_alg_utils_create_param_tag create{};
  create.platform_config = &config_;
  create.name = "scale_convert_pool_handle";
  create.mem_handle = mem;
  void* handle = nullptr;
  ASSERT_EQ(QVIVS_ALG_Utils_Create(&handle, &create), 0);
  AlgUtilsACCUnit& unit = *algutils_test::PlatformOf(handle)->units().back();
  // The first case needs 200 * 100 * 3 / 2 = 30000 bytes for its temporary, more than the 16384 of
  // the whole pool. The second has no conversion and so no temporary: its tables alone must be too
  // large.
  const struct {
    int sw, sh, dw, dh;
    const char* csc;
  } cases[] = {{400, 200, 200, 100, "from_jpeg"}, {16, 8, 3000, 4, "default"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dw) + " " + c.csc);
    qvop_image_t src = Random(kNv12, c.sw, c.sh, 23);
    qvop_image_t dst = Random(kNv12, c.dw, c.dh, 24);
    const Snapshot before = Take(dst);
    EXPECT_EQ(algutils::ScaleConvert(src, dst, "bilinear", c.csc, unit), -1);
    EXPECT_EQ(Take(dst), before);
  }
  // Teardown runs in reverse: the handle that uses the pool, then the pool's memory handle, then
  // the SDK.
  EXPECT_EQ(QVIVS_ALG_Utils_Destroy(handle), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

TEST_F(ResizeWithCSTest, FallbackTakesTheCombinedKernelWhenTheResizeFails) {
  // A 2x2 nv12 temporary is below the resize's minimum of 4.
  qvop_image_t src = Random(kNv12, 16, 8, 13);
  qvop_image_t dst = Random(kRgb, 2, 2, 14);
  qvop_image_t twin = Random(kRgb, 2, 2, 14);
  qvivs_pic_img_t s = Picture(src), t = Picture(twin);
  // The combined kernel resizes and converts in one pass, so it is given both sizes and needs no
  // temporary.
  cvt_cs_resize_func combined =
      find_cvt_cs_resize_func(QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24);
  ASSERT_NE(combined, nullptr);
  qvivs_image_ext_param_t ext{};
  // The word of "to_jpeg": the name still has to count on this road.
  ext.csc_mode = 1;
  Planes3 sp = PlanesOf(s), tp = PlanesOf(t);
  ASSERT_EQ(combined(sp.in, sp.stride, tp.out, tp.stride, 16, 8, 2, 2, &ext), 0);
  ASSERT_EQ(algutils::resizeConvertFallback(Plain(), src, dst, "to_jpeg"), 0);
  EXPECT_EQ(Take(dst), Take(twin));
}

TEST_F(ResizeWithCSTest, FallbackWithoutAConversionKernelAnswers1111Untouched) {
  // The precondition: this pair has no conversion kernel. If one is ever added, the test needs
  // another pair.
  ASSERT_EQ(find_cvt_cs_func(QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_YUYV), nullptr);
  qvop_image_t src = Random(kNv12, 16, 8, 15);
  qvop_image_t dst = Random(QVOP_IVS_COLORSPACE_YUYV, 8, 4, 16);
  const Snapshot before = Take(dst);
  EXPECT_EQ(algutils::resizeConvertFallback(Plain(), src, dst, "default"), -1111);
  EXPECT_EQ(Take(dst), before);
}

// ---- the general scaler -------------------------------------------------------------

TEST_F(ResizeWithCSTest, FormatsTheScalerCannotTakeAreRefusedWithTheirTexts) {
  // Lets the info lines through; they name the refused side, and the error line below does not.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_INFO + 1);
  const struct {
    const char* name;
    int src, dst;
    std::vector<std::string> info;
  } cases[] = {
      {"y destination", kNv12, QVOP_IVS_COLORSPACE_Y, {"Output Format is 8 y"}},
      {"rgba source", QVOP_IVS_COLORSPACE_RGBA, kRgb, {"Input Format is 91 unknown"}},
      {"both",
       QVOP_IVS_COLORSPACE_RGBP,
       QVOP_IVS_COLORSPACE_BGRP,
       {"Output Format is 91 bgrp", "Input Format is 91 unknown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScalerSeam seam;
    qvop_image_t src = Random(c.src, 16, 8, 17);
    qvop_image_t dst = Random(c.dst, 8, 4, 18);
    const Snapshot before = Take(dst);
    TakeLines();
    // Area goes straight to the scaler, so no other engine can serve the pair first.
    EXPECT_EQ(Kernel({src}, {dst}, "area", nullptr), -2);
    EXPECT_EQ(Take(dst), before);
    // The refusal comes before any attempt to open a scaler.
    EXPECT_TRUE(seam.params.empty());
    auto lines = TakeLines();
    // One info line per refused side, then the closing error.
    ASSERT_EQ(lines.size(), c.info.size() + 1);
    for (size_t i = 0; i < c.info.size(); ++i) {
      EXPECT_EQ(lines[i].level, "Info");
      EXPECT_EQ(lines[i].function, "ScaleParam");
      EXPECT_EQ(lines[i].message,
                "[ERROR] ResizeWithCS " + c.info[i] + " . This Format is not supported.\n");
    }
    EXPECT_EQ(lines.back().level, "Error");
    EXPECT_EQ(lines.back().function, "ResizeWithCS");
    EXPECT_EQ(lines.back().message, "scale_flag area's io format is not support! " +
                                        std::to_string(c.src) + "-" + std::to_string(c.dst) +
                                        " return -2\n");
  }
  // At the warning level only the error shows.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
  qvop_image_t src = Random(kNv12, 16, 8, 17);
  qvop_image_t dst = Random(QVOP_IVS_COLORSPACE_Y, 8, 4, 18);
  EXPECT_EQ(Kernel({src}, {dst}, "bicubic", nullptr), -2);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  // The numbers are the colour-space codes, 2 for NV12 and 1 for Y, not the scaler's format 8 that
  // the info line gives for Y.
  EXPECT_EQ(lines[0].message, "scale_flag bicubic's io format is not support! 2-1 return -2\n");
}

TEST_F(ResizeWithCSTest, AbgrDestinationHasNoDescription) {
  ScalerSeam seam;
  qvop_image_t src = Random(kNv12, 16, 8, 19);
  qvop_image_t dst = Random(QVOP_IVS_COLORSPACE_ABGR, 8, 4, 20);
  const Snapshot before = Take(dst);
  TakeLines();
  // The result is the same -2 as for a refused format, but here nothing is logged.
  EXPECT_EQ(Kernel({src}, {dst}, "bicubic", nullptr), -2);
  EXPECT_EQ(Take(dst), before);
  EXPECT_TRUE(TakeLines().empty());
  // Compares the two counts without fixing them, so the test holds whether or not a scaler was
  // opened before the description failed.
  EXPECT_EQ(seam.closes, seam.opens);
}

TEST_F(ResizeWithCSTest, ScalerFailuresEndTheCallWithTheirTexts) {
  {
    ScalerSeam seam;
    // Set after the seam is constructed, because its constructor clears the switch.
    ScalerSeam::refuse_open = true;
    qvop_image_t src = Random(kNv12, 16, 8, 21);
    qvop_image_t dst = Random(kRgb, 8, 4, 22);
    const Snapshot before = Take(dst);
    TakeLines();
    EXPECT_EQ(Kernel({src}, {dst}, "area", nullptr), -1);
    EXPECT_EQ(Take(dst), before);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "handle is NULL\n");
    EXPECT_EQ(lines[0].function, "ResizeWithCS");
  }
  {
    ScalerSeam seam;
    ScalerSeam::process_result = -7;
    qvop_image_t src = Random(kNv12, 16, 8, 21);
    qvop_image_t dst = Random(kRgb, 8, 4, 22);
    TakeLines();
    // The scaler's own result is returned unchanged.
    EXPECT_EQ(Kernel({src}, {dst}, "bicubic", nullptr), -7);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "scale failed, src_cs:2 dst_cs:4\n");
    EXPECT_EQ(seam.opens, 1);
    // The scaler is closed even though its processing failed.
    EXPECT_EQ(seam.closes, 1);
  }
}

TEST_F(ResizeWithCSTest, OneScalerPerParameterSetWithinACall) {
  ScalerSeam seam;
  std::vector<qvop_image_t> src, dst;
  // Pairs 0 and 2 share every parameter; pair 1 has the same sizes in
  // other colour spaces; pair 3 fails and ends the call, pair 4 is never
  // reached.
  src = {Random(kNv12, 16, 8, 23), Random(QVOP_IVS_COLORSPACE_YUV420SP_VU, 16, 8, 24),
         Random(kNv12, 16, 8, 25), Random(kNv12, 16, 8, 26), Random(kNv12, 16, 8, 27)};
  dst = {Random(kRgb, 8, 4, 28), Random(QVOP_IVS_COLORSPACE_BGR, 8, 4, 29), Random(kRgb, 8, 4, 30),
         Random(QVOP_IVS_COLORSPACE_Y, 8, 4, 31), Random(kRgb, 8, 4, 32)};
  const Snapshot first_before = Take(dst[0]);
  const Snapshot last_before = Take(dst[4]);
  // The -2 comes from pair 3, whose Y destination the scaler cannot take.
  EXPECT_EQ(Kernel(src, dst, "bicubic", nullptr), -2);
  // Pairs finished before the failure keep their output; nothing is rolled back.
  EXPECT_NE(Take(dst[0]), first_before);
  EXPECT_EQ(Take(dst[4]), last_before);
  // One scaler for pairs 0 and 2 and one for pair 1. Pair 3 is refused before it opens any. Both
  // are closed although the call failed.
  EXPECT_EQ(seam.opens, 2);
  EXPECT_EQ(seam.closes, 2);
  // Both of the first pair's outputs come from equal scalers.
  qvop_image_t twin = Random(kRgb, 8, 4, 0);
  // The twin starts from a different seed than the destination, so the two can match only if the
  // whole picture was written.
  ScaleDirectly(src[2], twin, 25, 2, 1, 3, 4);
  EXPECT_EQ(Take(dst[2]), Take(twin));
  // A whole successful call closes what it opened.
  ScalerSeam again;
  // The new seam has reset the shared counters, so they cover this call alone: three pairs, two
  // parameter sets.
  EXPECT_EQ(Kernel({src[0], src[1], src[2]}, {dst[0], dst[1], dst[2]}, "area", nullptr), 0);
  EXPECT_EQ(again.opens, 2);
  EXPECT_EQ(again.closes, 2);
}

TEST_F(ResizeWithCSTest, RegionIsScaledFromTheSourceRegionIntoTheDestinationRegion) {
  // The scaler path: bicubic nv12 to rgb.
  qvop_image_t src = Random(kNv12, 24, 16, 33);
  // Region corners are inclusive: 19 - 4 + 1 = 16 columns and 9 - 2 + 1 = 8 rows.
  ScaleConvertImageTest::SetRegion(src, 4, 2, 19, 9);  // 16 x 8 at (4, 2)
  qvop_image_t dst = Random(kRgb, 20, 12, 34);
  ScaleConvertImageTest::SetRegion(dst, 3, 5, 10, 8);  // 8 x 4 at (3, 5)
  const Snapshot before = Take(dst);
  // The same region content as whole pictures.
  qvop_image_t crop = MakeImage(kNv12, 16, 8);
  {
    PlaneView from = View(src, 0), to = View(crop, 0);
    // Luma starts at row 2, byte 4.
    for (int r = 0; r < 8; ++r) memcpy(to.Row(r), from.Row(2 + r) + 4, 16);
    PlaneView cfrom = View(src, 1), cto = View(crop, 1);
    // Chroma has half the rows, so it starts at row 2 / 2 = 1. Two columns share one pair of
    // bytes, so x = 4 is still byte 4 and a row is still 16 bytes.
    for (int r = 0; r < 4; ++r) memcpy(cto.Row(r), cfrom.Row(1 + r) + 4, 16);
  }
  qvop_image_t whole = MakeImage(kRgb, 8, 4);
  ScaleDirectly(crop, whole, 25, 2, 1, 3, 4);
  ASSERT_EQ(Public({src}, {dst}, "bicubic", nullptr), 0);
  const Snapshot after = Take(dst);
  const PlaneView out = View(dst, 0);
  const PlaneView want = View(whole, 0);
  for (int r = 0; r < 12; ++r)
    for (int x = 0; x < 20 * 3; ++x) {
      // Rows 5 to 8, and bytes 3 * 3 = 9 up to 9 + 8 * 3 = 33. Outside that box each byte must be
      // the one from before the call.
      const bool inside = r >= 5 && r < 9 && x >= 9 && x < 33;
      // The snapshot holds rows of 20 * 3 = 60 bytes.
      const uint8_t expected = inside ? want.Row(r - 5)[x - 9] : before[0][r * 60 + x];
      ASSERT_EQ(out.Row(r)[x], expected) << "row " << r << " byte " << x;
    }
}

TEST_F(ResizeWithCSTest, DescriptionsOfEveryFormat) {
  // Regions at (4, 2) of 8 x 4.
  const struct {
    int code, format, bpp;
  } packed[] = {{kRgb, 2, 3},
                {QVOP_IVS_COLORSPACE_BGR, 3, 3},
                {QVOP_IVS_COLORSPACE_ARGB, 27, 4},
                {QVOP_IVS_COLORSPACE_RGBA, 28, 4},
                {QVOP_IVS_COLORSPACE_BGRA, 30, 4},
                {QVOP_IVS_COLORSPACE_YUYV, 1, 2}};
  for (const auto& c : packed) {
    SCOPED_TRACE(c.code);
    qvop_image_t image = MakeImage(c.code, 16, 8, 4, 2, 11, 5);
    const PlaneView v = View(image, 0);
    // The stride in pixels, the unit in which the description takes and returns it for the first
    // plane.
    const int s = v.step / c.bpp;
    scale_picture_t p{};
    ASSERT_EQ(algutils::getOutputParam(image, c.format, s, &p), 0);
    // The offset is counted in pixels and then turned into bytes: with a stride of 16 pixels, RGB
    // starts at (2 * 16 + 4) * 3 = 108.
    EXPECT_EQ(p.data[0], v.data + (2 * s + 4) * c.bpp);
    EXPECT_EQ(p.stride[0], s);
    // Planes a packed format does not have must be left null with a stride of 0.
    EXPECT_EQ(p.data[1], nullptr);
    EXPECT_EQ(p.stride[1], 0);
  }
  // Planes in matrices of their own, or all in one matrix.
  for (bool one_matrix : {false, true}) {
    SCOPED_TRACE(one_matrix ? "one matrix" : "a matrix per plane");
    // The single matrix has 12 rows of 16: 8 of luma, then 4 that hold both chroma planes.
    qvop_image_t image = one_matrix
                             ? MakeImageOver(QVOP_IVS_COLORSPACE_YUV420, 16, 8, {{12, 16, 1}})
                             : MakeImage(QVOP_IVS_COLORSPACE_YUV420, 16, 8);
    SetRegion(image, 4, 2, 11, 5);
    ASSERT_EQ(Planes(image), one_matrix ? 1 : 3);
    scale_picture_t p{};
    const PlaneView y = View(image, 0);
    ASSERT_EQ(algutils::getInputParam(image, 0, y.step, &p), 0);
    EXPECT_EQ(p.data[0], y.data + 2 * y.step + 4);
    EXPECT_EQ(p.stride[0], y.step);
    for (int i = 1; i < 3; ++i) {
      // With a step of 16, U starts at 8 * 16 = 128. It takes 4 rows of 8 bytes, so V starts at
      // 160 = 128 * 5 / 4.
      const uint8_t* plane =
          one_matrix ? y.data + 8 * y.step * (i == 1 ? 4 : 5) / 4 : View(image, i).data;
      const int step = one_matrix ? y.step / 2 : View(image, i).step;
      // The region's corner (4, 2) is halved in both directions: one chroma row down and 2 bytes
      // along.
      EXPECT_EQ(p.data[i], plane + step + 2) << i;
      EXPECT_EQ(p.stride[i], step) << i;
    }
  }
  for (int code : {kNv12, QVOP_IVS_COLORSPACE_YUV420SP_VU}) {
    for (bool one_matrix : {false, true}) {
      SCOPED_TRACE(std::to_string(code) + (one_matrix ? " one matrix" : " two matrices"));
      qvop_image_t image =
          one_matrix ? MakeImageOver(code, 16, 8, {{12, 16, 1}}) : MakeImage(code, 16, 8);
      SetRegion(image, 4, 2, 11, 5);
      ASSERT_EQ(Planes(image), one_matrix ? 1 : 2);
      scale_picture_t p{};
      const PlaneView y = View(image, 0);
      // 25 and 26 are the scaler's numbers for the two chroma byte orders; the pointers are the
      // same for both.
      ASSERT_EQ(algutils::getInputParam(image, code == kNv12 ? 25 : 26, y.step, &p), 0);
      EXPECT_EQ(p.data[0], y.data + 2 * y.step + 4);
      const uint8_t* chroma = one_matrix ? y.data + 8 * y.step : View(image, 1).data;
      const int step = one_matrix ? y.step : View(image, 1).step;
      // Chroma rows are halved but the pairs are interleaved, so the corner is one row down and 2
      // pairs = 4 bytes along.
      EXPECT_EQ(p.data[1], chroma + step + 4);
      EXPECT_EQ(p.stride[1], step);
      EXPECT_EQ(p.data[2], nullptr);
    }
  }
  scale_picture_t p{};
  // A format number alone is not enough: the image's colour space must be one the description
  // knows, or the answer is -2.
  EXPECT_EQ(algutils::getOutputParam(MakeImage(QVOP_IVS_COLORSPACE_ABGR, 8, 4), 29, 8, &p), -2);
  EXPECT_EQ(algutils::getInputParam(MakeImage(QVOP_IVS_COLORSPACE_Y, 8, 4), 8, 8, &p), -2);
}

}  // namespace resize_with_cs_test
