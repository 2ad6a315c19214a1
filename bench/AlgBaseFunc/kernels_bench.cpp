// The per-pixel kernels at a glance: one list of rows (operation, unit,
// size), each timed beside a memcpy of the same bytes (read plus written,
// halved) in the same loop. Per row: the median kernel time, the median
// memcpy time and their ratio (counters "kernel_ms", "memcpy_ms",
// "x_memcpy"). The per-kernel benchmarks keep their special cases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algutils/DilateErode_arm.h"
#include "algutils/DilateErode_c.h"
#include "algutils/MedianBlur_arm.h"
#include "algutils/MedianBlur_c.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_context.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_loop.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_alg_utils_ops_thresh.h"
#include "qvivs_imgpreproc.h"
#include "qvop_image.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Some operations in Prepare ignore the unit and run the portable code: the plain conversions
// without a NEON branch, the resizes and the scaler. A kNeon row for one of those would only
// change the benchmark's name, not the code it times.
enum class Unit { kPlain, kNeon };

// Each value needs a case in Prepare; one without it yields an empty Prepared and its rows are
// skipped.
enum class Operation {
  kNv12ToRgb24,
  kNv12ToBgr24,
  kI420ToRgb24,
  kBgr24ToNv12,
  kBgr24ToGray,
  kConvertCsGray,
  kConvertCsNv12ToBgr,
  kConvertCsI420ToBgr,
  kCnnPreNv12ToBgr,
  kCnnPreI420ToBgr,
  kU8C3ToF32Scaled,
  kResizeBgr24,
  kResizeGray,
  kU8ToF32Scaled,
  kDilate3x3,
  kErode3x3,
  kMedian5x5,
  kMedian7x7,
  kCnnPreF32,
  kNv12ResizeToRgb24,
  kScaleBilinear,
  kScaleBicubic,
  kScaleLuma,
  kThreshBinary,
};

// The rows of kRows fill this by position, so a field moved or inserted here shifts the values of
// every row.
struct Row {
  const char* name;
  Operation operation;
  Unit unit;
  int width, height;          // source
  // Zero stands for "same size as the source": CnnPre falls back to the source size and the name
  // gets no "_to_" part. Resize, Scale and Nv12ResizeToRgb use the values as they are, so their
  // rows must give real sizes.
  int out_width, out_height;  // destination (resizes)
  // The exact number of timed rounds, and so the number of samples behind each median.
  int iterations;
};

// The one list: each row becomes one benchmark.
const Row kRows[] = {
    {"nv12_to_rgb24", Operation::kNv12ToRgb24, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"nv12_to_rgb24", Operation::kNv12ToRgb24, Unit::kNeon, 1920, 1080, 0, 0, 9},
    {"nv12_to_bgr24", Operation::kNv12ToBgr24, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"i420_to_rgb24", Operation::kI420ToRgb24, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"bgr24_to_nv12", Operation::kBgr24ToNv12, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"bgr24_to_gray", Operation::kBgr24ToGray, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"bgr24_to_gray", Operation::kBgr24ToGray, Unit::kNeon, 1920, 1080, 0, 0, 9},
    // Through the handle: the unit preferred for ConvertCS answers.
    {"convertcs_bgr24_to_gray", Operation::kConvertCsGray, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"convertcs_bgr24_to_gray", Operation::kConvertCsGray, Unit::kNeon, 1920, 1080, 0, 0, 9},
    // NV12 and I420 into BGR24 through the handle's two colour calls.
    {"convertcs_nv12_to_bgr24", Operation::kConvertCsNv12ToBgr, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"convertcs_i420_to_bgr24", Operation::kConvertCsI420ToBgr, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"cnnpre_nv12_to_bgr24", Operation::kCnnPreNv12ToBgr, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"cnnpre_nv12_to_bgr24", Operation::kCnnPreNv12ToBgr, Unit::kNeon, 1920, 1080, 0, 0, 9},
    {"cnnpre_i420_to_bgr24", Operation::kCnnPreI420ToBgr, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"nv12_resize_to_rgb24", Operation::kNv12ResizeToRgb24, Unit::kPlain, 1920, 1080, 640, 640, 9},
    {"scale_yuv420p_bilinear", Operation::kScaleBilinear, Unit::kPlain, 1920, 1080, 640, 360, 9},
    {"scale_yuv420p_bicubic", Operation::kScaleBicubic, Unit::kPlain, 1920, 1080, 640, 360, 9},
    {"resize_bgr24_416", Operation::kResizeBgr24, Unit::kPlain, 1920, 1080, 416, 416, 9},
    {"resize_bgr24_640", Operation::kResizeBgr24, Unit::kPlain, 1920, 1080, 640, 640, 9},
    {"resize_gray_960x540", Operation::kResizeGray, Unit::kPlain, 1920, 1080, 960, 540, 9},
    {"u8_to_f32_scaled", Operation::kU8ToF32Scaled, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"u8_to_f32_scaled", Operation::kU8ToF32Scaled, Unit::kNeon, 1920, 1080, 0, 0, 9},
    // A network input picture: 640 x 640 x 3 bytes into floats.
    {"u8c3_to_f32_scaled", Operation::kU8C3ToF32Scaled, Unit::kPlain, 640, 640, 0, 0, 60},
    {"u8c3_to_f32_scaled", Operation::kU8C3ToF32Scaled, Unit::kNeon, 640, 640, 0, 0, 60},
    {"dilate_3x3", Operation::kDilate3x3, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"dilate_3x3", Operation::kDilate3x3, Unit::kNeon, 1920, 1080, 0, 0, 9},
    {"erode_3x3", Operation::kErode3x3, Unit::kPlain, 1920, 1080, 0, 0, 9},
    {"erode_3x3", Operation::kErode3x3, Unit::kNeon, 1920, 1080, 0, 0, 9},
    // Calls of well under a millisecond: a few hundred, or a neighbour's
    // burst on the shared caches moves the median of nine by half.
    {"thresh_binary", Operation::kThreshBinary, Unit::kPlain, 1920, 1080, 0, 0, 300},
    {"thresh_binary", Operation::kThreshBinary, Unit::kNeon, 1920, 1080, 0, 0, 300},
    {"scale_gray_bilinear", Operation::kScaleLuma, Unit::kPlain, 1920, 1080, 960, 540, 9},
    {"median_5x5", Operation::kMedian5x5, Unit::kPlain, 1920, 1080, 0, 0, 3},
    {"median_5x5", Operation::kMedian5x5, Unit::kNeon, 1920, 1080, 0, 0, 5},
    {"median_7x7", Operation::kMedian7x7, Unit::kPlain, 1920, 1080, 0, 0, 3},
    // The NEON unit's 7 x 7 median.
    {"median_7x7", Operation::kMedian7x7, Unit::kNeon, 1920, 1080, 0, 0, 5},
    {"cnnpre_nv12_to_f32", Operation::kCnnPreF32, Unit::kPlain, 1920, 1080, 640, 640, 60},
    {"cnnpre_nv12_to_f32", Operation::kCnnPreF32, Unit::kNeon, 1920, 1080, 640, 640, 60},
    // Scaler halvings: every plane two to one (bytes), bicubic (words).
    {"scale_yuv420p_bilinear", Operation::kScaleBilinear, Unit::kPlain, 1920, 1080, 960, 540, 9},
    {"scale_yuv420p_bicubic", Operation::kScaleBicubic, Unit::kPlain, 1920, 1080, 960, 540, 9},
};

// A picture over a vector of its own, filled with a seeded pattern.
struct Picture {
  // The seed depends only on colour space and width, so the plain and NEON rows of one operation
  // convert the same bytes, in each run. The vector already has its final size when the record is
  // laid over it and must keep it.
  Picture(int cs, int w, int h) : bytes(static_cast<size_t>(Image_CalSize(cs, w, h))) {
    QVIVS_ImageCreateWithBuffer(&record, w, h, cs, bytes.data(), nullptr);
    std::mt19937 rng(static_cast<uint32_t>(cs * 7919 + w));
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() >> 11);
  }
  std::vector<uint8_t> bytes;
  qvivs_pic_img_t record;
};

// A prepared kernel call with its traffic; `run` returns the kernel's result.
struct Prepared {
  // Left empty when the preparation fails; RunRow tests for that before it calls anything.
  std::function<int()> run;
  size_t read_bytes = 0, written_bytes = 0;
  // Needed where `run` captures raw pointers, as the matrix kernels do. Helpers whose `run`
  // captures shared pointers may leave it empty, because the callable itself then keeps the
  // pictures alive.
  std::vector<std::shared_ptr<void>> keep;  // what the call's pointers point into
};

// The traffic is the real size of both buffers: NV12 to RGB24 at 1920 x 1080 reads 3110400 bytes
// and writes 6220800.
Prepared Convert(int src_cs, int dst_cs, int w, int h) {
  auto src = std::make_shared<Picture>(src_cs, w, h);
  auto dst = std::make_shared<Picture>(dst_cs, w, h);
  Prepared p;
  p.read_bytes = src->bytes.size();
  p.written_bytes = dst->bytes.size();
  p.run = [src, dst] {
    qvivs_image_ext_param_t param{};
    param.size = sizeof(param);
    param.csc_mode = QVIVS_CSC_MODE_BT601;
    return QVIVS_ImageConvertExt_c(&src->record, nullptr, &dst->record, nullptr, 1, param);
  };
  return p;
}

// Calls the kernel directly on the plane addresses, without the handle, so this row does not
// depend on which units the handle has.
Prepared NeonNv12ToRgb(int w, int h) {
  auto src = std::make_shared<Picture>(QVIVS_COLORSPACE_NV12, w, h);
  auto dst = std::make_shared<Picture>(QVIVS_COLORSPACE_RGB24, w, h);
  Prepared p;
  p.read_bytes = src->bytes.size();
  p.written_bytes = dst->bytes.size();
  p.run = [src, dst, w, h] {
    const qvivs_pic_img_info_t& s = src->record.image_info;
    cvt_cs_nv12_to_rgb_armv7(
        static_cast<const uint8_t*>(src->record.buffer_addr1.addr1),
        static_cast<const uint8_t*>(src->record.buffer_addr1.addr2), s.stride, s.uv_stride, w, h,
        static_cast<uint8_t*>(dst->record.buffer_addr1.addr1), dst->record.image_info.stride);
    // RunRow takes a non-zero result as a refusal; no status is taken from this kernel, so each
    // round counts as done.
    return 0;
  };
  return p;
}

// Also calls its kernel directly, but passes the kernel's own result on, so a refusal stops the
// run.
Prepared NeonBgrToGray(int w, int h) {
  auto src = std::make_shared<Picture>(QVIVS_COLORSPACE_BGR24, w, h);
  auto dst = std::make_shared<Picture>(QVIVS_COLORSPACE_GRAY, w, h);
  Prepared p;
  p.read_bytes = src->bytes.size();
  p.written_bytes = dst->bytes.size();
  p.run = [src, dst, w, h] {
    return cvt_cs_bgr_to_gray_armv7(static_cast<const uint8_t*>(src->record.buffer_addr1.addr1),
                                    src->record.image_info.stride, w, h,
                                    static_cast<uint8_t*>(dst->record.buffer_addr1.addr1),
                                    dst->record.image_info.stride, QVIVS_CSC_MODE_BT601);
  };
  return p;
}

// The portable resize-and-convert kernel of NV12 into RGB24.
Prepared Nv12ResizeToRgb(const Row& row) {
  auto src = std::make_shared<Picture>(QVIVS_COLORSPACE_NV12, row.width, row.height);
  auto dst = std::make_shared<Picture>(QVIVS_COLORSPACE_RGB24, row.out_width, row.out_height);
  // The lookup is done once here, so its cost stays out of the timed call. A pair with no kernel
  // gives null and the row is skipped.
  const cvt_cs_resize_func f =
      find_cvt_cs_resize_func(QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24);
  if (f == nullptr) return Prepared{};
  Prepared p;
  p.read_bytes = src->bytes.size();
  p.written_bytes = dst->bytes.size();
  // The row is captured by value, so the callable does not depend on the caller's reference.
  p.run = [src, dst, f, row] {
    const qvivs_pic_img_t& s = src->record;
    const qvivs_pic_img_t& d = dst->record;
    // The kernel takes three plane slots on each side. NV12 fills two and RGB24 one; the others
    // are null with a stride of 0.
    const uint8_t* sp[3] = {static_cast<const uint8_t*>(s.buffer_addr1.addr1),
                            static_cast<const uint8_t*>(s.buffer_addr1.addr2), nullptr};
    uint8_t* dp[3] = {static_cast<uint8_t*>(d.buffer_addr1.addr1), nullptr, nullptr};
    const int32_t ss[3] = {s.image_info.stride, s.image_info.uv_stride, 0};
    const int32_t ds[3] = {d.image_info.stride, 0, 0};
    qvivs_image_ext_param_t param{};
    param.size = sizeof(param);
    param.csc_mode = QVIVS_CSC_MODE_BT601;
    return f(sp, ss, dp, ds, row.width, row.height, row.out_width, row.out_height, &param);
  };
  return p;
}

// The general scaler on 4:2:0 planes (the horizontal filter is most of its
// time), bicubic or bilinear.
Prepared Scale(const Row& row, bool bicubic, bool luma_only) {
  // Planes without row padding. With one plane the two chroma vectors stay empty, so Bytes() needs
  // no case for luma only: 1920 x 1080 gives 3110400 bytes with three planes and 2073600 with one.
  struct Planes {
    Planes(int w, int h, int planes) {
      for (int p = 0; p < planes; ++p) {
        // Chroma is half the size each way and the halves round down, so the rows should have even
        // sides: 640 x 360 gives 320 x 180, and 960 x 540 gives 480 x 270.
        const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
        data[p].resize(static_cast<size_t>(pw) * ph);
        for (size_t i = 0; i < data[p].size(); ++i)
          data[p][i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
        strides[p] = pw;
      }
    }
    size_t Bytes() const { return data[0].size() + data[1].size() + data[2].size(); }
    std::vector<uint8_t> data[3];
    int strides[4] = {0, 0, 0, 0};
  };
  const int planes = luma_only ? 1 : 3;
  const int format = luma_only ? PIX_FMT_GRAY8 : PIX_FMT_YUV420P;
  auto src = std::make_shared<Planes>(row.width, row.height, planes);
  auto dst = std::make_shared<Planes>(row.out_width, row.out_height, planes);
  // The context is built once, outside the timing, and freed with the last copy of `run`. It is
  // shared and not uniquely owned because std::function needs a callable that can be copied.
  std::shared_ptr<scaler_context_t> c(
      scaler_create_context(row.width, row.height, format, row.out_width, row.out_height, format,
                            bicubic ? qv_bicubic : qv_bilinear, nullptr, nullptr, nullptr),
      [](scaler_context_t* ctx) { scaler_free_context(ctx); });
  if (c == nullptr) return Prepared{};
  Prepared p;
  p.read_bytes = src->Bytes();
  p.written_bytes = dst->Bytes();
  const int height = row.height, out_height = row.out_height;
  p.run = [src, dst, c, height, out_height] {
    const uint8_t* s[4] = {src->data[0].data(), src->data[1].data(), src->data[2].data(), nullptr};
    uint8_t* d[4] = {dst->data[0].data(), dst->data[1].data(), dst->data[2].data(), nullptr};
    // The whole picture goes in as one slice from row 0. The scaler's result is compared with the
    // output height, so a partly written picture becomes -1 and is reported as a refusal instead
    // of a fast time.
    return scaler_scale_slice(c.get(), s, src->strides, 0, height, d, dst->strides) == out_height
               ? 0
               : -1;
  };
  return p;
}

// Source and destination share one colour space; only the size changes. The kernel's result goes
// straight to RunRow.
Prepared Resize(int cs, const Row& row) {
  auto src = std::make_shared<Picture>(cs, row.width, row.height);
  auto dst = std::make_shared<Picture>(cs, row.out_width, row.out_height);
  Prepared p;
  p.read_bytes = src->bytes.size();
  p.written_bytes = dst->bytes.size();
  p.run = [src, dst] { return QVIVS_ImageResize_c(&src->record, &dst->record, 1); };
  return p;
}

// Matrices of the handle's kernels, filled with seeded bytes.
Prepared Matrices(int src_type, int dst_type, const Row& row) {
  // The sizes are rows, then columns. Channels are part of the element type, so a three-channel
  // matrix has the same two sizes as a single-channel one.
  auto src = std::make_shared<Tensor>(std::vector<int>{row.height, row.width}, src_type);
  auto dst = std::make_shared<Tensor>(std::vector<int>{row.height, row.width}, dst_type);
  // A fixed seed, so the plain and NEON rows work on equal input.
  std::mt19937 rng(31u);
  for (size_t i = 0; i < src->bytes(); ++i) src->data<uint8_t>()[i] = static_cast<uint8_t>(rng());
  Prepared p;
  p.read_bytes = src->bytes();
  p.written_bytes = dst->bytes();
  // The order is relied upon: callers cast keep[0] back to the source Tensor and keep[1] to the
  // destination. They must also set `run` themselves, or the row is skipped.
  p.keep = {src, dst};
  return p;
}

// A seeded source image of the handle's kernels in colour space `cs`,
// destroyed with its last holder.
std::shared_ptr<void> SourceImage(int w, int h, int cs = QVOP_IVS_COLORSPACE_YUV420SP) {
  void* image = nullptr;
  QVOP_Image_Create(&image, w, h, cs, QVOP_MATRIX_8U, nullptr, 0, 0);
  if (image == nullptr) return nullptr;
  std::mt19937 rng(17u + static_cast<uint32_t>(cs));
  // Each row's address is asked for separately and only its columns are written, so the fill holds
  // even if the library pads its rows. The width in bytes is the columns times the element size.
  for (int plane = 0; plane < QVOP_Image_MatrixNumber(image); ++plane) {
    void* matrix = QVOP_Image_GetMatrix(image, plane);
    const int rows = QVOP_Matrix_Rows(matrix);
    const int cols = QVOP_Matrix_Cols(matrix) * QVOP_Matrix_ElementSize(matrix);
    for (int r = 0; r < rows; ++r) {
      auto* row = static_cast<uint8_t*>(QVOP_Matrix_Ptr(matrix, r, 0));
      for (int c = 0; c < cols; ++c) row[c] = static_cast<uint8_t>(rng() >> 11);
    }
  }
  return std::shared_ptr<void>(image, [](void* i) { QVOP_Image_Destroy(i); });
}

// Bytes of a w x h picture of the handle's colour space `cs`.
size_t ImageBytes(int cs, int w, int h) {
  // The sizes of pictures without padding, whatever the library allocates: at 1920 x 1080, 2073600
  // for Y, 3110400 for both 4:2:0 layouts and 6220800 for the rest. Any colour space not named
  // counts as three bytes a pixel, so one of another depth needs its own case.
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  switch (cs) {
    case QVOP_IVS_COLORSPACE_Y:
      return pixels;
    case QVOP_IVS_COLORSPACE_YUV420:
    case QVOP_IVS_COLORSPACE_YUV420SP:
      return pixels * 3 / 2;
    default:
      return pixels * 3;
  }
}

// A picture through QVIVS_ALG_Utils_ConvertCS with the unit of the row
// preferred: a seeded source and a destination image of the handle.
Prepared ConvertCs(const Row& row, HandleScope& scope, bool neon, int src_cs, int dst_cs) {
  std::shared_ptr<void> src = SourceImage(row.width, row.height, src_cs);
  void* image = nullptr;
  QVOP_Image_Create(&image, row.width, row.height, dst_cs, QVOP_MATRIX_8U, nullptr, 0, 0);
  if (image == nullptr) return Prepared{};
  // Owned before the next check, so that the early return below also destroys the image.
  std::shared_ptr<void> dst(image, [](void* i) { QVOP_Image_Destroy(i); });
  if (src == nullptr || !scope.Prefer(algutils::Op::ConvertCS,
                                      neon ? algutils::kUnitTypeNeon : algutils::kUnitTypePlain))
    return Prepared{};
  Prepared p;
  p.read_bytes = ImageBytes(src_cs, row.width, row.height);
  p.written_bytes = ImageBytes(dst_cs, row.width, row.height);
  p.keep = {src, dst};
  void* handle = scope.handle();
  // The handle is captured as a bare pointer. It stays valid because RunRow declares its
  // HandleScope before the Prepared, which is therefore destroyed first.
  p.run = [handle, src, dst] {
    void* s[1] = {src.get()};
    void* d[1] = {dst.get()};
    return QVIVS_ALG_Utils_ConvertCS(handle, s, 1, d, 0, 0, QVIVS_CSC_MODE_BT601);
  };
  return p;
}

// A picture through QVIVS_ALG_Utils_CnnPreProcess into a tensor of the
// row's destination size (its source size when none is given): 32-bit RGB
// floats, mean subtracted and scaled, or BGR24 bytes (the colour
// conversion alone).
Prepared CnnPre(const Row& row, HandleScope& scope, bool neon, int src_cs, bool to_float) {
  std::shared_ptr<void> src = SourceImage(row.width, row.height, src_cs);
  if (src == nullptr) return Prepared{};
  // The byte rows give no destination size and so convert at 1920 x 1080; the float rows resize to
  // 640 x 640.
  const int out_width = row.out_width > 0 ? row.out_width : row.width;
  const int out_height = row.out_height > 0 ? row.out_height : row.height;
  // The three channels are in the element type, so the pixels are interleaved. The float tensor
  // holds 640 x 640 x 3 values of 4 bytes, 4915200 bytes.
  auto dst = std::make_shared<Tensor>(
      std::vector<int>{1, 1, out_height, out_width},
      to_float ? QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_32F, 3) : QVOP_MATRIX_8UC3);
  if (!scope.Prefer(algutils::Op::CnnPreProcess,
                    neon ? algutils::kUnitTypeNeon : algutils::kUnitTypePlain))
    return Prepared{};
  Prepared p;
  p.read_bytes = ImageBytes(src_cs, row.width, row.height);
  p.written_bytes = dst->bytes();
  p.keep = {src, dst};
  void* handle = scope.handle();
  p.run = [handle, src, dst, to_float] {
    // The parameter block stores only the address of these values, so they must outlive the call.
    static const float kMean[3] = {123.0f, 117.0f, 104.0f};
    CNNPreProcessParam param;
    // Cleared before any field is set: the byte output relies on the mean and norm fields staying
    // zero.
    std::memset(&param, 0, sizeof(param));
    param.size = sizeof(param);
    param.dest_data_type = to_float ? CNN_PREPROCESS_DEST_FLOAT32 : CNN_PREPROCESS_DEST_INT8;
    if (to_float) {
      param.mean_mode = 2;
      param.mean = kMean;
      param.norm_mode = 2;
    }
    qvivs_alg_utils_cnnpre_param_tag ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    // The channel order differs between the two outputs: RGB for floats, BGR for bytes.
    ctrl.dst_cs = to_float ? QVOP_IVS_COLORSPACE_RGB : QVOP_IVS_COLORSPACE_BGR;
    void* images[1] = {src.get()};
    return QVIVS_ALG_Utils_CnnPreProcess(handle, images, nullptr, 1, dst->matrix(), &param, &ctrl);
  };
  return p;
}

// Builds the call for one row by one of three routes: a kernel called directly on pictures, an
// operation of the handle after Prefer has chosen the unit, or a unit's kernel called with the
// unit itself. Only the last uses `unit`, so only those cases check it for null.
Prepared Prepare(const Row& row, HandleScope& scope) {
  const bool neon = row.unit == Unit::kNeon;
  AlgUtilsACCUnit* unit =
      arm_bench::UnitOf(scope, neon ? algutils::kUnitTypeNeon : algutils::kUnitTypePlain);
  switch (row.operation) {
    case Operation::kNv12ToRgb24:
      return neon ? NeonNv12ToRgb(row.width, row.height)
                  : Convert(QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24, row.width, row.height);
    case Operation::kNv12ToBgr24:
      return Convert(QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_BGR24, row.width, row.height);
    case Operation::kI420ToRgb24:
      return Convert(QVIVS_COLORSPACE_I420, QVIVS_COLORSPACE_RGB24, row.width, row.height);
    case Operation::kBgr24ToNv12:
      return Convert(QVIVS_COLORSPACE_BGR24, QVIVS_COLORSPACE_NV12, row.width, row.height);
    case Operation::kBgr24ToGray:
      return neon ? NeonBgrToGray(row.width, row.height)
                  : Convert(QVIVS_COLORSPACE_BGR24, QVIVS_COLORSPACE_GRAY, row.width, row.height);
    case Operation::kConvertCsGray:
      return ConvertCs(row, scope, neon, QVOP_IVS_COLORSPACE_BGR, QVOP_IVS_COLORSPACE_Y);
    case Operation::kConvertCsNv12ToBgr:
      return ConvertCs(row, scope, neon, QVOP_IVS_COLORSPACE_YUV420SP, QVOP_IVS_COLORSPACE_BGR);
    case Operation::kConvertCsI420ToBgr:
      return ConvertCs(row, scope, neon, QVOP_IVS_COLORSPACE_YUV420, QVOP_IVS_COLORSPACE_BGR);
    case Operation::kCnnPreNv12ToBgr:
      return CnnPre(row, scope, neon, QVOP_IVS_COLORSPACE_YUV420SP, false);
    case Operation::kCnnPreI420ToBgr:
      return CnnPre(row, scope, neon, QVOP_IVS_COLORSPACE_YUV420, false);
    case Operation::kNv12ResizeToRgb24:
      return Nv12ResizeToRgb(row);
    case Operation::kScaleBilinear:
    case Operation::kScaleBicubic:
      return Scale(row, row.operation == Operation::kScaleBicubic, false);
    case Operation::kScaleLuma:
      return Scale(row, false, true);
    case Operation::kThreshBinary: {
      Prepared p = Matrices(QVOP_MATRIX_8U, QVOP_MATRIX_8U, row);
      // Raw pointers are enough for the callable, because keep travels in the same Prepared and
      // holds both tensors.
      auto* src = static_cast<Tensor*>(p.keep[0].get());
      auto* dst = static_cast<Tensor*>(p.keep[1].get());
      if (!scope.Prefer(algutils::Op::img_thresh_base,
                        neon ? algutils::kUnitTypeNeon : algutils::kUnitTypePlain))
        return Prepared{};
      void* handle = scope.handle();
      p.run = [handle, src, dst] {
        qvivs_alg_utils_thresh_param_tag ctrl{};
        ctrl.mode = QVIVS_ALG_UTILS_THRESH_MODE_BINARY;
        // The source bytes are spread over 0 to 255, so a threshold of 100 gives both outcomes
        // within one picture.
        ctrl.thresh_low = 100;
        ctrl.max_value = 255;
        void* s[1] = {src->matrix()};
        void* d[1] = {dst->matrix()};
        return QVIVS_ALG_Utils_Thresh(handle, s, 1, d, &ctrl);
      };
      return p;
    }
    case Operation::kResizeBgr24:
      return Resize(QVIVS_COLORSPACE_BGR24, row);
    case Operation::kResizeGray:
      return Resize(QVIVS_COLORSPACE_GRAY, row);
    case Operation::kU8ToF32Scaled:
    case Operation::kU8C3ToF32Scaled: {
      // Both operations share the code and differ in the element types. At 640 x 640 the
      // three-channel form reads 1228800 bytes and writes 4915200, so it is held against a memcpy
      // of 3072000.
      const bool c3 = row.operation == Operation::kU8C3ToF32Scaled;
      Prepared p = Matrices(c3 ? QVOP_MATRIX_8UC3 : QVOP_MATRIX_8U,
                            c3 ? QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_32F, 3) : QVOP_MATRIX_32F, row);
      auto* src = static_cast<Tensor*>(p.keep[0].get());
      auto* dst = static_cast<Tensor*>(p.keep[1].get());
      // Scale and bias belong to the destination matrix. They are set once before the first call,
      // so they are in force for each round without being timed.
      QVOP_Matrix_SetScaleAndBias(dst->matrix(), 255, 0);
      if (!scope.Prefer(algutils::Op::DataTypeConvert,
                        neon ? algutils::kUnitTypeNeon : algutils::kUnitTypePlain))
        return Prepared{};
      void* handle = scope.handle();
      p.run = [handle, src, dst] {
        void* s[1] = {src->matrix()};
        void* d[1] = {dst->matrix()};
        return QVIVS_ALG_Utils_DataTypeConvert(handle, s, 1, d);
      };
      return p;
    }
    case Operation::kDilate3x3:
    case Operation::kErode3x3: {
      // This route passes the unit to the kernel by reference, so a handle without it must stop
      // here.
      if (unit == nullptr) return Prepared{};
      Prepared p = Matrices(QVOP_MATRIX_8U, QVOP_MATRIX_8U, row);
      auto* src = static_cast<Tensor*>(p.keep[0].get());
      auto* dst = static_cast<Tensor*>(p.keep[1].get());
      // One kernel does both operations: 1 asks for dilation, 0 for erosion.
      const int dilate = row.operation == Operation::kDilate3x3;
      p.run = [unit, src, dst, dilate, neon] {
        qvivs_alg_utils_dilate_erode_param_tag ctrl{};
        ctrl.kernel_x = ctrl.kernel_y = 3;
        ctrl.point_x = ctrl.point_y = -1;
        void* s[1] = {src->matrix()};
        void* d[1] = {dst->matrix()};
        // Goes to the unit's kernel without the handle's dispatch, so no Prefer call is needed.
        return neon ? algutils::DilateErode_arm(*unit, s, 1, d, &ctrl, dilate)
                    : algutils::DilateErode_c(*unit, s, 1, d, &ctrl, dilate);
      };
      return p;
    }
    case Operation::kCnnPreF32:
      return CnnPre(row, scope, neon, QVOP_IVS_COLORSPACE_YUV420SP, true);
    case Operation::kMedian5x5:
    case Operation::kMedian7x7: {
      if (unit == nullptr) return Prepared{};
      Prepared p = Matrices(QVOP_MATRIX_8U, QVOP_MATRIX_8U, row);
      auto* src = static_cast<Tensor*>(p.keep[0].get());
      auto* dst = static_cast<Tensor*>(p.keep[1].get());
      // The window side is the only difference between the two median operations.
      const int k = row.operation == Operation::kMedian5x5 ? 5 : 7;
      p.run = [unit, src, dst, k, neon] {
        qvivs_alg_utils_medianblur_param_tag ctrl{};
        ctrl.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
        ctrl.kernel_x = ctrl.kernel_y = k;
        ctrl.point_x = ctrl.point_y = -1;
        void* s[1] = {src->matrix()};
        void* d[1] = {dst->matrix()};
        return neon ? algutils::MedianBlur_arm(*unit, s, 1, d, &ctrl)
                    : algutils::MedianBlur_c(*unit, s, 1, d, &ctrl);
      };
      return p;
    }
  }
  // Reached only by a value with no case above; the empty result makes RunRow skip the row.
  return Prepared{};
}

// Takes a copy because it sorts. Nine samples give v[4], and 60 give the mean of v[29] and v[30].
// An empty list gives 0, which RunRow's check keeps from being used as a divisor.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void RunRow(benchmark::State& state, const Row& row) {
  using Clock = std::chrono::steady_clock;
  // Must be declared before the Prepared, so that the handle outlives the images, tensors and
  // callable made for it.
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Prepared p = Prepare(row, scope);
  // An empty callable stands for every failed preparation: a missing unit, but also a kernel that
  // was not found, or an image or scaler context that could not be made.
  if (!p.run) {
    state.SkipWithError("no such unit");
    return;
  }
  // A memcpy of n bytes reads n and writes n, so half the sum moves the same traffic as the
  // kernel: for NV12 to RGB24, (3110400 + 6220800) / 2 = 4665600 bytes.
  const size_t copy_bytes = (p.read_bytes + p.written_bytes) / 2;
  std::vector<uint8_t> from(copy_bytes, 1), to(copy_bytes, 0);
  // One untimed round: first touches of the data and code are not the kernel's.
  if (p.run() != 0) {
    state.SkipWithError("the kernel refused the request");
    return;
  }
  std::memcpy(to.data(), from.data(), copy_bytes);
  std::vector<double> kernel_times, copy_times;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int result = p.run();
    benchmark::ClobberMemory();
    // One clock reading ends the kernel's time and starts the memcpy's. The clobber before it
    // keeps the compiler from moving the kernel's stores past the reading.
    const auto middle = Clock::now();
    std::memcpy(to.data(), from.data(), copy_bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    // Checked after the last clock reading, so the test is in neither time. A refusal ends the run
    // without any counters.
    if (result != 0) {
      state.SkipWithError("the kernel refused the request");
      return;
    }
    kernel_times.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    copy_times.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
  }
  // The loop is not paused around the memcpy, so the framework's own time covers both. The
  // counters are the figures that separate them.
  const double kernel_ms = Median(kernel_times), copy_ms = Median(copy_times);
  state.counters["kernel_ms"] = kernel_ms;
  state.counters["memcpy_ms"] = copy_ms;
  if (copy_ms > 0.0) state.counters["x_memcpy"] = kernel_ms / copy_ms;
}

// The initialiser runs before main, so the rows are registered by the time the benchmarks are
// started.
const bool kRegistered = [] {
  for (const Row& row : kRows) {
    std::string name = std::string("BM_Kernels/") + row.name + "/" +
                       (row.unit == Unit::kNeon ? "neon" : "plain") + "/" +
                       std::to_string(row.width) + "x" + std::to_string(row.height);
    // The suffix tells apart rows that differ only in destination size, such as the two of
    // scale_yuv420p_bilinear. A full name reads
    // "BM_Kernels/resize_bgr24_416/plain/1920x1080_to_416x416".
    if (row.out_width > 0)
      name += "_to_" + std::to_string(row.out_width) + "x" + std::to_string(row.out_height);
    // The row is captured by reference, which holds because kRows lives as long as the program. A
    // table local to this function would leave the callbacks dangling.
    benchmark::RegisterBenchmark(name.c_str(), [&row](benchmark::State& s) { RunRow(s, row); })
        ->Iterations(row.iterations)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
