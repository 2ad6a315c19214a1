// Resizing of the NEON unit (see Resize_arm.h).
#include "algutils/Resize_arm.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/acc_picture_routines.h"
#include "algutils/algutils_kernels.h"
#include "qv_neon.h"
#include "qvivs_pic_img.h"
#include "qvop_buffer.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace algutils {

namespace resize_arm {

// Resizes 8-bit planes of one to three interleaved channels, bilinear or nearest. The matrix and
// image entry points at the end check each pair, split it into planes and send every plane whose
// size changes through ResizePlaneWith, over scratch kept by the unit; equal sizes are copied
// instead. For a plane, two coordinate maps are filled first, the column map becomes byte offsets
// and weights once, and these are then reused for every destination row. The plane functions with
// external names do the same work over their own vectors, so they need no unit. Limits on row
// length and minimum size are checked by the matrix and image paths, not by the plane code, which
// relies on them.
const char kResizeFile[] = "AlgBaseFunc/src/algutils/acc_unit/arm/Resize_arm";

// Byte offsets inside a source row are 16-bit: longer rows go to the plain
// unit.
constexpr int kMaxRowBytes = 65535;

// The formula of one output byte.
inline uint8_t BlendByte(uint32_t t0, uint32_t t1, uint32_t b0, uint32_t b1, uint32_t wx,
                         uint32_t wy) {
  // Weights run from 0 to 4096, so the four products add up to at most 4096 * 4096 * 255 =
  // 4278190080. Adding the rounding half of 8388608 still stays below 2^32; a weight above 4096
  // would break this bound and wrap the subtractions.
  const uint32_t s =
      (4096u - wy) * ((4096u - wx) * t0 + wx * t1) + wy * ((4096u - wx) * b0 + wx * b1);
  // Both weights carry 12 bits, hence the shift by 24. With t0 = 10, t1 = 20, wx = 2048 and wy = 0
  // the sum is 4096 * 61440, exactly 15.0 in this scale; the half makes it 15.5 and the shift
  // gives 15.
  return static_cast<uint8_t>((s + 8388608u) >> 24);
}

// Eight pixels of C bytes a step: the taps gathered into lanes, the
// horizontal pass in widening 16-bit multiplies, the vertical one in 32
// bits, then >> 16 and a rounding >> 8 (the same bytes as >> 24 rounded).
template <int C>
void BilinearRow(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, const uint16_t* offsets,
                 const uint16_t* weights, int width, uint16_t wy) {
  const uint32_t iwy = 4096u - wy;
  int i = 0;
  // Only whole groups of eight pixels are taken here, so dst is never written past width * C
  // bytes. A row narrower than 8 goes entirely through the scalar loop below.
  for (; i + 8 <= width; i += 8) {
    uint8_t t0[8 * C], t1[8 * C], b0[8 * C], b1[8 * C];
    uint16_t wx[8 * C];
    for (int p = 0; p < 8; ++p) {
      // The offset counts bytes, not pixels, and the right neighbour lies C bytes further on.
      // Offsets must therefore stop at the last pixel but one, which BilinearTap ensures.
      const int o = offsets[i + p];
      for (int k = 0; k < C; ++k) {
        t0[p * C + k] = top[o + k];
        t1[p * C + k] = top[o + C + k];
        b0[p * C + k] = bottom[o + k];
        b1[p * C + k] = bottom[o + C + k];
        // The weight is repeated for every channel because the vectors below cut the 8 * C bytes
        // into runs of eight without regard to pixel borders. With C = 3 the first vector holds
        // pixels 0 and 1 and two bytes of pixel 2.
        wx[p * C + k] = weights[i + p];
      }
    }
    for (int v = 0; v < C; ++v) {
      const uint16x8_t w = vld1q_u16(wx + 8 * v);
      const uint16x8_t iw = vsubq_u16(vdupq_n_u16(4096), w);
      const uint16x8_t a0 = vmovl_u8(vld1_u8(t0 + 8 * v));
      const uint16x8_t a1 = vmovl_u8(vld1_u8(t1 + 8 * v));
      const uint16x8_t c0 = vmovl_u8(vld1_u8(b0 + 8 * v));
      const uint16x8_t c1 = vmovl_u8(vld1_u8(b1 + 8 * v));
      // A horizontal sum reaches at most 255 * 4096 = 1044480, which needs 32-bit lanes. That is
      // why each vector of eight is worked in a low and a high half from here on.
      uint32x4_t tl = vmull_u16(vget_low_u16(a0), vget_low_u16(iw));
      tl = vmlal_u16(tl, vget_low_u16(a1), vget_low_u16(w));
      uint32x4_t th = vmull_u16(vget_high_u16(a0), vget_high_u16(iw));
      th = vmlal_u16(th, vget_high_u16(a1), vget_high_u16(w));
      uint32x4_t bl = vmull_u16(vget_low_u16(c0), vget_low_u16(iw));
      bl = vmlal_u16(bl, vget_low_u16(c1), vget_low_u16(w));
      uint32x4_t bh = vmull_u16(vget_high_u16(c0), vget_high_u16(iw));
      bh = vmlal_u16(bh, vget_high_u16(c1), vget_high_u16(w));
      const uint32x4_t sl = vmlaq_n_u32(vmulq_n_u32(tl, iwy), bl, wy);
      const uint32x4_t sh = vmlaq_n_u32(vmulq_n_u32(th, iwy), bh, wy);
      // The first shift must truncate and only the second may round: dropping the low 16 bits
      // cannot change the result of the later (x + 128) >> 8, whereas rounding twice could. The
      // narrowed value is at most 255 * 256 = 65280, so it fits 16 bits.
      const uint16x8_t s16 = vcombine_u16(vshrn_n_u32(sl, 16), vshrn_n_u32(sh, 16));
      vst1_u8(dst + i * C + 8 * v, vrshrn_n_u16(s16, 8));
    }
  }
  // The remaining zero to seven pixels use the scalar formula, which gives the same bytes, so a
  // pixel's value does not depend on which loop handles it.
  for (; i < width; ++i) {
    const int o = offsets[i];
    for (int k = 0; k < C; ++k)
      dst[i * C + k] =
          BlendByte(top[o + k], top[o + C + k], bottom[o + k], bottom[o + C + k], weights[i], wy);
  }
}

// Source index and 12-bit weight of the following one for map value g over
// `size` pixels (at least 2).
inline void BilinearTap(float g, int size, int* index, uint16_t* weight) {
  // Both ends are clamped so that index + 1 is still a valid pixel. At the far end the index stays
  // at size - 2 and the full weight of 4096 selects the last pixel: for size 4, g = 3.2 gives
  // index 2 and weight 4096.
  if (g <= 0.0f) {
    *index = 0;
    *weight = 0;
  } else if (g >= static_cast<float>(size - 1)) {
    *index = size - 2;
    *weight = 4096;
  } else {
    // Here 0 < g < size - 1, so the cast is a floor and i is at most size - 2. For g = 2.25 the
    // result is index 2 and weight 1024. A fraction just under 1 can round up to 4096, which the
    // blend accepts.
    const int i = static_cast<int>(g);
    *index = i;
    *weight =
        static_cast<uint16_t>(static_cast<int>(fmaf(g - static_cast<float>(i), 4096.0f, 0.5f)));
  }
}

// Rounds to the closest pixel, with halves going up: 0.5 gives 1 and 2.5 gives 3. The clamps come
// first, so the result stays within 0 to size - 1, and a size of 1 works, unlike in BilinearTap.
inline int NearestTap(float g, int size) {
  if (g <= 0.0f) return 0;
  if (g >= static_cast<float>(size - 1)) return size - 1;
  return static_cast<int>(g + 0.5f);
}

// Brings the first bytes of a source row into the cache.
inline void WarmRow(const uint8_t* row, int bytes) {
  // The span is the row length rounded down to 64 and capped at 384, so at most six prefetches are
  // issued. A row of 200 bytes gets them at 0, 64 and 128; the b == 0 test still gives one to a
  // row shorter than 64. This affects speed only, not the output.
  const int span = bytes / 64 * 64 < 384 ? bytes / 64 * 64 : 384;
  for (int b = 0; b < span || b == 0; b += 64) __builtin_prefetch(row + b);
}

// The coordinate map of `to` positions over `from` pixels.
void FillMap(float* map, int from, int to) {
  // Pixel centres are mapped onto pixel centres, hence the half added before scaling and taken off
  // after. Going from 4 to 2 gives 0.5 and 2.5; going from 2 to 4 gives -0.25, 0.25, 0.75 and
  // 1.25. Values can fall outside the source, and the tap functions clamp them.
  const float scale = static_cast<float>(from) / static_cast<float>(to);
  for (int i = 0; i < to; ++i) map[i] = fmaf(scale, static_cast<float>(i) + 0.5f, -0.5f);
}

// The working memory of one plane resized into dst_width x dst_height: the
// two coordinate maps, then the column offsets and weights.
uint64_t PlaneWorkBytes(int dst_width, int dst_height) {
  // Each column takes 4 bytes of map, 2 of offset and 2 of weight, and each row takes 4 bytes of
  // map. A 100 x 50 destination needs 800 + 200 = 1000 bytes. The total is always a multiple of 4,
  // which ResizePlane_arm relies on when it divides. Keep this in step with the layout in
  // ResizePlaneWith.
  return static_cast<uint64_t>(dst_width) * 8 + static_cast<uint64_t>(dst_height) * 4;
}

// Declared ahead because the definition needs the table BilinearRow_arm, which can only be built
// after the row functions further down in the outer namespace.
void BilinearPlaneWith(const uint8_t* src, int src_step, int src_width, int src_height,
                       uint8_t* dst, int dst_step, int dst_width, int dst_height, int channels,
                       const float* x_map, const float* y_map, uint16_t* offsets,
                       uint16_t* weights);
void NearestPlaneWith(const uint8_t* src, int src_step, int src_width, int src_height,
                      uint8_t* dst, int dst_step, int dst_width, int dst_height, int channels,
                      const float* x_map, const float* y_map, uint16_t* offsets);

// One plane over `work` (PlaneWorkBytes, 4-byte aligned); mode 0 bilinear,
// 1 nearest, any other writes nothing.
void ResizePlaneWith(void* work, const uint8_t* src, int src_step, int src_width, int src_height,
                     uint8_t* dst, int dst_step, int dst_width, int dst_height, int channels,
                     int mode) {
  // Tested before `work` is touched, so an unknown mode leaves both the working memory and the
  // destination as they were.
  if (mode != 0 && mode != 1) return;
  // The float maps come first and the 16-bit arrays last, so a 4-byte aligned `work` suits all
  // four without padding. Everything is refilled on each call, which lets planes of different
  // sizes share one block in turn.
  float* x_map = static_cast<float*>(work);
  float* y_map = x_map + dst_width;
  uint16_t* offsets = reinterpret_cast<uint16_t*>(y_map + dst_height);
  uint16_t* weights = offsets + dst_width;
  FillMap(x_map, src_width, dst_width);
  FillMap(y_map, src_height, dst_height);
  if (mode == 0)
    BilinearPlaneWith(src, src_step, src_width, src_height, dst, dst_step, dst_width, dst_height,
                      channels, x_map, y_map, offsets, weights);
  else
    NearestPlaneWith(src, src_step, src_width, src_height, dst, dst_step, dst_width, dst_height,
                     channels, x_map, y_map, offsets);
}

// The unit's scratch as the working memory of planes up to `bytes`; kept
// between calls. nullptr when it cannot be had.
void* PlaneWork(IAlgUtils& self, uint64_t bytes) {
  return bytes == 0 ? nullptr : scratch_work(UnitOf(self), bytes);
}

// Copies only the pixel bytes of each row and leaves row padding in the destination alone. The row
// offset is computed in ptrdiff_t so that large planes do not overflow int. Rows must not overlap,
// as memcpy requires.
void CopyRows(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int bytes, int rows) {
  for (int r = 0; r < rows; ++r)
    memcpy(dst + static_cast<ptrdiff_t>(r) * dst_step, src + static_cast<ptrdiff_t>(r) * src_step,
           static_cast<size_t>(bytes));
}

// ---- matrices ----------------------------------------------------------------

struct MatrixPlane {
  const uint8_t* src;
  int src_step;
  uint8_t* dst;
  int dst_step;
};

// Whether this unit serves the pair: the sizes of its planes, their count
// and the plane dimension (2-D: 0; 3-D: 1; 4-D: 2).
bool MatrixServable(void* src, void* dst, int method, int* planes, int* plane_dim) {
  const int type = QVOP_Matrix_Type(src);
  if (QVOP_MATRIX_TYPE_BASE(type) != QVOP_MATRIX_8U || QVOP_MATRIX_TYPE_CHANNEL(type) > 3)
    return false;
  if (QVOP_Matrix_Type(dst) != type) return false;
  if (method != 0 && method != 1) return false;
  const int ndims = QVOP_Matrix_Ndims(src);
  if (ndims < 2 || ndims > 4 || QVOP_Matrix_Ndims(dst) != ndims) return false;
  const int* ss = QVOP_Matrix_Sizes(src);
  const int* ds = QVOP_Matrix_Sizes(dst);
  if (ss == nullptr || ds == nullptr || QVOP_Matrix_Steps(src) == nullptr ||
      QVOP_Matrix_Steps(dst) == nullptr)
    return false;
  *plane_dim = ndims - 2;
  *planes = 1;
  // Outer dimensions are not resized: they must match, and their product is the number of planes.
  // A zero there gives zero planes, and ResizeMatrix then succeeds without doing any work. The
  // outputs may already be set when a later check fails, so they count only if the result is true.
  for (int d = 0; d < ndims - 2; ++d) {
    if (ss[d] != ds[d]) return false;
    *planes *= ss[d];
  }
  const int rows = ss[ndims - 2], cols = ss[ndims - 1];
  if (rows <= 0 || cols <= 0 || ds[ndims - 2] <= 0 || ds[ndims - 1] <= 0) return false;
  const int element = QVOP_MATRIX_TYPE_CHANNEL(type);
  // Pixels must lie side by side; rows within the 16-bit offsets.
  if (QVOP_Matrix_Stepi(src, ndims - 1) != element || QVOP_Matrix_Stepi(dst, ndims - 1) != element)
    return false;
  // Only the source row is limited, since the offsets point into the source. With three channels
  // the widest row is 21845 pixels, exactly 65535 bytes. The product is taken in 64 bits so that
  // it cannot overflow before the comparison.
  if (static_cast<int64_t>(cols) * element > kMaxRowBytes) return false;
  // The bilinear rows read a right neighbour and a lower row.
  if (method == 0 && (rows < 2 || cols < 2) && (rows != ds[ndims - 2] || cols != ds[ndims - 1]))
    return false;
  return true;
}

// Returns 0 on success and -1 if the pair is not served, scratch cannot be had or a plane has no
// address. All planes have the same size, so one block of scratch is fetched before the loop and
// reused.
int ResizeMatrix(IAlgUtils& self, void* src, void* dst, int method) {
  int planes = 0, plane_dim = 0;
  if (!MatrixServable(src, dst, method, &planes, &plane_dim)) return -1;
  const int ndims = QVOP_Matrix_Ndims(src);
  const int rows = QVOP_Matrix_Size(src, ndims - 2), cols = QVOP_Matrix_Size(src, ndims - 1);
  const int drows = QVOP_Matrix_Size(dst, ndims - 2), dcols = QVOP_Matrix_Size(dst, ndims - 1);
  const int channels = QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src));
  void* work = nullptr;
  // Equal sizes are copied row by row and need no scratch, so `work` stays null on that path.
  if (rows != drows || cols != dcols) {
    work = PlaneWork(self, PlaneWorkBytes(dcols, drows));
    if (work == nullptr) return -1;
  }
  // Access is declared only after the checks and the scratch have succeeded, and before plane
  // addresses are taken.
  QVOP_Matrix_Read(src);
  QVOP_Matrix_Write(dst);
  const int inner = ndims == 4 ? QVOP_Matrix_Size(src, 1) : 1;
  for (int p = 0; p < planes; ++p) {
    int index[4] = {0, 0, 0, 0};
    if (ndims == 3) index[0] = p;
    if (ndims == 4) {
      // The running plane number is split back into the two outer indices. With an inner size of
      // 3, plane 5 becomes index {1, 2, 0, 0}. The inner size cannot be zero here, because there
      // would be no planes to loop over.
      index[0] = p / inner;
      index[1] = p % inner;
    }
    const auto* s = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src, index));
    auto* d = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, index));
    // Planes handled before this point have already been written, so a failure can leave the
    // destination partly filled.
    if (s == nullptr || d == nullptr) return -1;
    // plane_dim is the row dimension of the plane, so its step is the distance in bytes between
    // rows.
    const int sstep = QVOP_Matrix_Stepi(src, plane_dim);
    const int dstep = QVOP_Matrix_Stepi(dst, plane_dim);
    if (rows == drows && cols == dcols)
      CopyRows(s, sstep, d, dstep, cols * channels, rows);
    else
      ResizePlaneWith(work, s, sstep, cols, rows, d, dstep, dcols, drows, channels, method);
  }
  return 0;
}

// ---- pictures ---------------------------------------------------------------

bool Is420(int cs) {
  return cs == QVIVS_COLORSPACE_I420 || cs == QVIVS_COLORSPACE_NV12 || cs == QVIVS_COLORSPACE_NV21;
}

// Plane p of a picture at its region origin: full size (`bytes` a pixel),
// or the 4:2:0 chroma planes.
uint8_t* FullPlane(const qvivs_pic_img_t& pic, void* addr, int bytes) {
  const qvivs_pic_img_info_t& info = pic.image_info;
  return static_cast<uint8_t*>(addr) + info.start_x * bytes +
         static_cast<ptrdiff_t>(info.start_y) * info.stride;
}
// A separate chroma plane has half the resolution both ways, so both origin coordinates are halved
// and an origin of (10, 6) becomes column 5 of row 3.
uint8_t* QuarterPlane(const qvivs_pic_img_t& pic, void* addr) {
  const qvivs_pic_img_info_t& info = pic.image_info;
  return static_cast<uint8_t*>(addr) + info.start_x / 2 +
         static_cast<ptrdiff_t>(info.start_y / 2) * info.uv_stride;
}
// In an interleaved chroma plane only the row is halved. Two bytes cover two luma columns, so
// start_x = 10 means the sixth pair, which begins at byte 10.
uint8_t* PairPlane(const qvivs_pic_img_t& pic, void* addr) {
  const qvivs_pic_img_info_t& info = pic.image_info;
  return static_cast<uint8_t*>(addr) + info.start_x +
         static_cast<ptrdiff_t>(info.start_y / 2) * info.uv_stride;
}

// `work` holds the working memory of the largest plane (the full-size one).
int ResizePicture(void* work, const qvivs_pic_img_t& s, const qvivs_pic_img_t& d,
                  bool gray_only) {
  const qvivs_pic_img_info_t& si = s.image_info;
  const qvivs_pic_img_info_t& di = d.image_info;
  const int sw = si.width, sh = si.height, dw = di.width, dh = di.height;
  // The source format picks the planes to work on, except that gray_only reduces a 4:2:0 source to
  // its first plane, as wanted for a gray destination.
  const int cs = gray_only ? QVIVS_COLORSPACE_GRAY : si.color_space;
  const qvivs_pic_img_addr_t& sa = s.buffer_addr1;
  const qvivs_pic_img_addr_t& da = d.buffer_addr1;
  // Resizes one full-size plane with a byte per pixel. It serves the luma plane of the 4:2:0
  // formats and also each colour plane of planar RGB, always bilinear.
  const auto luma = [&](void* from, void* to) {
    ResizePlaneWith(work, FullPlane(s, from, 1), si.stride, sw, sh, FullPlane(d, to, 1),
                    di.stride, dw, dh, 1, 0);
  };
  switch (cs) {
    case QVIVS_COLORSPACE_GRAY:
      if (sw > kMaxRowBytes) return -1;
      ResizePlaneWith(work, FullPlane(s, sa.addr1, 1), si.stride, sw, sh,
                      FullPlane(d, da.addr1, 1), di.stride, dw, dh, 1, 0);
      return 0;
    // Channels are blended independently by position, so their order does not matter and RGB and
    // BGR share one path.
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24:
      if (sw * 3 > kMaxRowBytes) return -1;
      ResizePlaneWith(work, FullPlane(s, sa.addr1, 3), si.stride, sw, sh,
                      FullPlane(d, da.addr1, 3), di.stride, dw, dh, 3, 0);
      return 0;
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
      if (sw > kMaxRowBytes) return -1;
      luma(sa.addr1, da.addr1);
      luma(sa.addr2, da.addr2);
      luma(sa.addr3, da.addr3);
      return 0;
    case QVIVS_COLORSPACE_I420:
      if (sw > kMaxRowBytes) return -1;
      luma(sa.addr1, da.addr1);
      // Chroma sizes are halved rounding down, so a width of 5 has 2 chroma columns. These planes
      // are smaller than the first, so the scratch sized for the full plane is enough.
      for (int p = 0; p < 2; ++p) {
        void* from = p == 0 ? sa.addr2 : sa.addr3;
        void* to = p == 0 ? da.addr2 : da.addr3;
        ResizePlaneWith(work, QuarterPlane(s, from), si.uv_stride, sw / 2, sh / 2,
                        QuarterPlane(d, to), di.uv_stride, dw / 2, dh / 2, 1, 0);
      }
      return 0;
    // The interleaved chroma is resized as one plane of two-channel pixels, which keeps each pair
    // together and makes NV12 and NV21 alike here.
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      if (sw > kMaxRowBytes) return -1;
      luma(sa.addr1, da.addr1);
      // Chroma rows advance by the chroma stride, which may differ from luma's.
      ResizePlaneWith(work, PairPlane(s, sa.addr2), si.uv_stride, sw / 2, sh / 2,
                      PairPlane(d, da.addr2), di.uv_stride, dw / 2, dh / 2, 2, 0);
      return 0;
    default:
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kResizeFile, "AlgUtilsImageResize_arm",
                 "Not support color space:%d\n", di.color_space);
      return -1;
  }
}

int ResizeImage(IAlgUtils& self, void* src, void* dst, int32_t src_roi, int32_t dst_roi) {
  DeclareImageAccess(src, dst);
  qvivs_pic_img_t s, d;
  memset(&s, 0, sizeof(s));
  memset(&d, 0, sizeof(d));
  if (QVOP_Image_Construct_QvivsPicImg(src, &s, QVOP_PICIMG_FLAG_VIR, src_roi) != 0 ||
      QVOP_Image_Construct_QvivsPicImg(dst, &d, QVOP_PICIMG_FLAG_VIR, dst_roi) != 0)
    return -1;
  const qvivs_pic_img_info_t& si = s.image_info;
  const qvivs_pic_img_info_t& di = d.image_info;
  // Equal sizes are copied before the minimum size checks, so those checks apply only when there
  // is real scaling to do.
  if (si.width == di.width && si.height == di.height)
    return PictureRoutines().portable_copy(&s, &d, 1) == 0 ? 0 : -1;
  const bool gray_only = Is420(si.color_space) && di.color_space == QVIVS_COLORSPACE_GRAY;
  // Four is the minimum when chroma is resized too: half of 4 leaves 2 samples, the fewest
  // BilinearTap can take. Other targets, including gray from a 4:2:0 source, need only 2.
  if (!gray_only && Is420(di.color_space)) {
    if (si.width < 4 || si.height < 4 || di.width < 4 || di.height < 4) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_INFO, kResizeFile, "AlgUtilsImageResize_arm",
                 "src_cs:%d dst_cs:%d src width:%d src height:%d dst width:%d dst height:%d, "
                 "must be greater than or equal to 4\n",
                 si.color_space, di.color_space, si.width, si.height, di.width, di.height);
      return -1;
    }
  } else if (si.width < 2 || si.height < 2 || di.width < 2 || di.height < 2) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_INFO, kResizeFile, "AlgUtilsImageResize_arm",
               "src_cs:%d dst_cs:%d src_width:%d src_height:%d dst_width:%d dst_height:%d, must "
               "be greater than or equal to 2\n",
               si.color_space, di.color_space, si.width, si.height, di.width, di.height);
    return -1;
  }
  // Sized for the full destination plane, the largest one ResizePicture handles.
  void* work = PlaneWork(self, PlaneWorkBytes(di.width, di.height));
  if (work == nullptr) return -1;
  return ResizePicture(work, s, d, gray_only);
}

}  // namespace resize_arm

// The three row functions give the template plain addresses for the table below. A caller passes
// byte offsets into the source rows, weights from 0 to 4096 and `width` in pixels; offsets and
// weights hold one entry per destination pixel.
void BilinearRowC1_arm(const uint8_t* top, const uint8_t* bottom, uint8_t* dst,
                       const uint16_t* offsets, const uint16_t* weights, int width, uint16_t wy) {
  resize_arm::BilinearRow<1>(top, bottom, dst, offsets, weights, width, wy);
}
void BilinearRowC2_arm(const uint8_t* top, const uint8_t* bottom, uint8_t* dst,
                       const uint16_t* offsets, const uint16_t* weights, int width, uint16_t wy) {
  resize_arm::BilinearRow<2>(top, bottom, dst, offsets, weights, width, wy);
}
void BilinearRowC3_arm(const uint8_t* top, const uint8_t* bottom, uint8_t* dst,
                       const uint16_t* offsets, const uint16_t* weights, int width, uint16_t wy) {
  resize_arm::BilinearRow<3>(top, bottom, dst, offsets, weights, width, wy);
}
// Indexed by channels - 1, so a bilinear channel count outside 1 to 3 would read beyond the table.
const BilinearRowFn BilinearRow_arm[3] = {&BilinearRowC1_arm, &BilinearRowC2_arm,
                                          &BilinearRowC3_arm};

namespace resize_arm {

void BilinearPlaneWith(const uint8_t* src, int src_step, int src_width, int src_height,
                       uint8_t* dst, int dst_step, int dst_width, int dst_height, int channels,
                       const float* x_map, const float* y_map, uint16_t* offsets,
                       uint16_t* weights) {
  // Column taps do not depend on the row, so they are worked out once for the whole plane. The
  // offset is stored in 16 bits, so src_width * channels must not exceed kMaxRowBytes, or it would
  // wrap.
  for (int i = 0; i < dst_width; ++i) {
    int index = 0;
    BilinearTap(x_map[i], src_width, &index, &weights[i]);
    offsets[i] = static_cast<uint16_t>(index * channels);
  }
  const BilinearRowFn row = BilinearRow_arm[channels - 1];
  const int row_bytes = src_width * channels;
  for (int j = 0; j < dst_height; ++j) {
    int top = 0;
    uint16_t wy = 0;
    BilinearTap(y_map[j], src_height, &top, &wy);
    const uint8_t* upper = src + static_cast<ptrdiff_t>(top) * src_step;
    // The lower row always exists when src_height is at least 2, because the tap index stops at
    // src_height - 2. Past the bottom edge wy is 4096, so the lower row alone decides the result.
    const uint8_t* lower = upper + src_step;
    WarmRow(upper, row_bytes);
    WarmRow(lower, row_bytes);
    row(upper, lower, dst + static_cast<ptrdiff_t>(j) * dst_step, offsets, weights, dst_width, wy);
  }
}

// Copies whole pixels from the closest source position without blending, so it needs no weights
// and accepts a source of a single row or column. The 16-bit limit on offsets holds here as well.
void NearestPlaneWith(const uint8_t* src, int src_step, int src_width, int src_height,
                      uint8_t* dst, int dst_step, int dst_width, int dst_height, int channels,
                      const float* x_map, const float* y_map, uint16_t* offsets) {
  for (int i = 0; i < dst_width; ++i)
    offsets[i] = static_cast<uint16_t>(NearestTap(x_map[i], src_width) * channels);
  for (int j = 0; j < dst_height; ++j) {
    const uint8_t* from = src + static_cast<ptrdiff_t>(NearestTap(y_map[j], src_height)) * src_step;
    uint8_t* to = dst + static_cast<ptrdiff_t>(j) * dst_step;
    for (int i = 0; i < dst_width; ++i)
      for (int k = 0; k < channels; ++k) to[i * channels + k] = from[offsets[i] + k];
  }
}

}  // namespace resize_arm

// Takes the coordinate maps from the caller, with dst_width entries in x_map and dst_height in
// y_map, so positions other than those of FillMap can be used. Values outside the source are
// clamped. The source must be at least 2 x 2.
void ResizeBilinearPlane_arm(const uint8_t* src, int src_step, int src_width, int src_height,
                             uint8_t* dst, int dst_step, int dst_width, int dst_height,
                             int channels, const float* x_map, const float* y_map) {
  std::vector<uint16_t> offsets(static_cast<size_t>(dst_width));
  std::vector<uint16_t> weights(static_cast<size_t>(dst_width));
  resize_arm::BilinearPlaneWith(src, src_step, src_width, src_height, dst, dst_step, dst_width,
                                dst_height, channels, x_map, y_map, offsets.data(),
                                weights.data());
}

// The nearest counterpart with maps from the caller; only the column offsets need temporary
// memory.
void ResizeNearestPlane_arm(const uint8_t* src, int src_step, int src_width, int src_height,
                            uint8_t* dst, int dst_step, int dst_width, int dst_height, int channels,
                            const float* x_map, const float* y_map) {
  std::vector<uint16_t> offsets(static_cast<size_t>(dst_width));
  resize_arm::NearestPlaneWith(src, src_step, src_width, src_height, dst, dst_step, dst_width,
                               dst_height, channels, x_map, y_map, offsets.data());
}

void ResizePlane_arm(const uint8_t* src, int src_step, int src_width, int src_height, uint8_t* dst,
                     int dst_step, int dst_width, int dst_height, int channels, int mode) {
  if (mode != 0 && mode != 1) return;
  // A vector of 32-bit elements gives the 4-byte alignment that ResizePlaneWith expects. The
  // division by 4 loses nothing, since the byte count is a multiple of 4.
  std::vector<uint32_t> work(
      static_cast<size_t>(resize_arm::PlaneWorkBytes(dst_width, dst_height) / 4));
  resize_arm::ResizePlaneWith(work.data(), src, src_step, src_width, src_height, dst, dst_step,
                              dst_width, dst_height, channels, mode);
}

// Fixes the channel count and bilinear mode, so the plane must be at least 2 x 2.
void ResizeBilinearPlaneC1_arm(const uint8_t* src, int src_step, int src_width, int src_height,
                               uint8_t* dst, int dst_step, int dst_width, int dst_height) {
  ResizePlane_arm(src, src_step, src_width, src_height, dst, dst_step, dst_width, dst_height, 1, 0);
}

void ResizeBilinearPlaneC2_arm(const uint8_t* src, int src_step, int src_width, int src_height,
                               uint8_t* dst, int dst_step, int dst_width, int dst_height) {
  ResizePlane_arm(src, src_step, src_width, src_height, dst, dst_step, dst_width, dst_height, 2, 0);
}

// Handles the pairs in order and stops at the first failure with -1; pairs before it stay resized.
// With num at 0 the result is 0. Method 0 is bilinear and 1 is nearest, and any other value fails.
int32_t AlgUtilsMatrixResize_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                                 int32_t method) {
  for (uint32_t i = 0; i < num; ++i)
    if (resize_arm::ResizeMatrix(self, src[i], dst[i], method) != 0) return -1;
  return 0;
}

// Works through the pairs as the matrix entry does, with the same two regions applied to every
// pair. There is no method argument, as pictures are always scaled bilinearly.
int32_t AlgUtilsImageResize_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                                int32_t src_roi, int32_t dst_roi) {
  for (uint32_t i = 0; i < num; ++i)
    if (resize_arm::ResizeImage(self, src[i], dst[i], src_roi, dst_roi) != 0) return -1;
  return 0;
}

}  // namespace algutils
