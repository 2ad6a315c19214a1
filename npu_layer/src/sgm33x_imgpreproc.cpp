// The chip's hardware scaler path: batch eligibility, letterboxing, scaler
// jobs, fill, temporary pictures, overlay copies and dumps.
#include "sgm33x_imgpreproc.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "CHardwareSingleton.h"
#include "platform_sim/mi_scl.h"
#include "platform_sim/mi_sys.h"
#include "sgm33x_imgpreproc_inner.h"
#include "sgm33x_mem.h"
#include "sgmnn_dump.h"
#include "sgmnn_env.h"
#include "sgmnn_log.h"
#include "sgmnn_profile_clock.h"

namespace sgm33x_imgpreproc {

constexpr int32_t kGray = QVIVS_COLORSPACE_GRAY, kRgb24 = QVIVS_COLORSPACE_RGB24,
                  kNv12 = QVIVS_COLORSPACE_NV12, kArgb = QVIVS_COLORSPACE_ARGB,
                  kNv21 = QVIVS_COLORSPACE_NV21, kRgb24p = QVIVS_COLORSPACE_RGB24P,
                  kBgr24 = QVIVS_COLORSPACE_BGR24, kBgr24p = QVIVS_COLORSPACE_BGR24P,
                  kI420 = QVIVS_COLORSPACE_I420;
constexpr int32_t kMinWidth = 32, kMaxSide = 3840, kMinHeight = 4, kMaxBatch = 32;
// Required multiple, in bytes, for strides and plane 0 addresses.
constexpr int32_t kAlign = 16;
// Limits of destination size over source size: from a reduction to 1/32 up to a 16-fold
// enlargement.
constexpr float kMinRatio = 0.03125f, kMaxRatio = 16.0f;

// Decisions that went to software; every twentieth is announced.
std::atomic<int32_t> g_software_decisions{0};

// Labels log lines and dump names; each operation other than a resize is labelled Copy.
const char* OpName(int32_t op) { return op == SGM33X_IMG_OP_RESIZE ? "Resize" : "Copy"; }

// For v of at least 0 and positive m: 1080 to a multiple of 16 gives 1088, and 1088 stays as it
// is.
int32_t RoundUp(int32_t v, int32_t m) { return (v + m - 1) / m * m; }
// Clears the lowest bit, which rounds towards minus infinity: 7 becomes 6 and -3 becomes -4.
int32_t Even(int32_t v) { return v & ~1; }
// Both corners belong to the rectangle, hence the + 1: x from 0 to 1919 is 1920 wide.
int32_t RectWidth(const qvivs_image_rect_t& r) { return r.lr.x - r.ul.x + 1; }
int32_t RectHeight(const qvivs_image_rect_t& r) { return r.lr.y - r.ul.y + 1; }

// Drops const because the picture record is passed as const while its pixels are written.
uint8_t* Host(const void* p) { return static_cast<uint8_t*>(const_cast<void*>(p)); }
// A 32-bit physical address held in a pointer field.
uint32_t Phys(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

bool ScalerColour(int32_t cs) { return cs == kNv12 || cs == kArgb || cs == kGray; }

// Resize and copy do not change the format, so both sides must agree, and the destination test
// below then covers the source too. A conversion has its source tested on its own.
bool CheckColour(int32_t op, const qvivs_pic_img_info_t& s, const qvivs_pic_img_info_t& d) {
  if ((op == SGM33X_IMG_OP_RESIZE || op == SGM33X_IMG_OP_COPY) && s.color_space != d.color_space) {
    SGM_LOGV("Resize type, src color_space:%d must equal dst color_space:%d\n", s.color_space,
             d.color_space);
    return false;
  }
  if (op == SGM33X_IMG_OP_CONVERT && !ScalerColour(s.color_space)) {
    SGM_LOGV("Invailed Src color_space params!!! . Cur color_space:%d\n", s.color_space);
    return false;
  }
  if (!ScalerColour(d.color_space)) {
    SGM_LOGV(
        "Invailed Dst color_space params!!! color_space must be NV12(%d) or RGB32(%d) or "
        "gray(%d). Cur color_space:%d\n",
        kNv12, kArgb, kGray, d.color_space);
    return false;
  }
  return true;
}

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Widths 32..3840 and heights 4..3840, source first.
bool CheckSizes(int32_t sw, int32_t sh, int32_t dw, int32_t dh, const char* name) {
  if (!InRange(sw, kMinWidth, kMaxSide)) {
    SGM_LOG_AS('V', name,
               "Invailed input width params!!! input width must be range[%d, %d] cur:%d\n",
               kMinWidth, kMaxSide, sw);
    return false;
  }
  if (!InRange(sh, kMinHeight, kMaxSide)) {
    SGM_LOG_AS('V', name,
               "Invailed input height params!!! input height must be range[%d, %d], cur:%d\n",
               kMinHeight, kMaxSide, sh);
    return false;
  }
  if (!InRange(dw, kMinWidth, kMaxSide)) {
    SGM_LOG_AS('V', name,
               "Invailed output width params!!! output width must be range[%d, %d], cur:%d\n",
               kMinWidth, kMaxSide, dw);
    return false;
  }
  if (!InRange(dh, kMinHeight, kMaxSide)) {
    SGM_LOG_AS('V', name,
               "Invailed output height params!!! output height must be range[%d, %d], cur:%d\n",
               kMinHeight, kMaxSide, dh);
    return false;
  }
  return true;
}

// Zero and negative multiples of 16 pass the first test, so the second one is needed to refuse
// them.
bool CheckStride(const qvivs_pic_img_info_t& i) {
  if (i.stride % kAlign != 0) {
    SGM_LOGV(
        "Invailed src stride params!!! src stride must be align to:%d stride:%d uv_stride:%d\n",
        kAlign, i.stride, i.uv_stride);
    return false;
  }
  if (i.stride < kAlign) {
    SGM_LOGV(
        "Invailed src stride params!!! src stride must be greater than:%d stride:%d uv_stride:%d\n",
        kAlign, i.stride, i.uv_stride);
    return false;
  }
  return true;
}

// Plane 0 on a 16-byte boundary; a plane 1 right behind plane 0's rows.
bool CheckAddrs(const qvivs_pic_img_t& p, const qvivs_pic_img_addr_t& a) {
  const uintptr_t a1 = reinterpret_cast<uintptr_t>(a.addr1);
  if (a1 % kAlign != 0) {
    SGM_LOGV("Invailed Params!!! Addr1 must be align up %d! srcAddr:%p\n", kAlign, a.addr1);
    return false;
  }
  if (a.addr2 != nullptr) {
    // Plane 0 counts as an even number of rows: with stride 1920, heights 1079 and 1080 both put
    // plane 1 at offset 2073600. createTempImage lays out its block by the same rule.
    const uintptr_t offset =
        uintptr_t(p.image_info.stride) * uintptr_t(RoundUp(p.image_info.height, 2));
    if (reinterpret_cast<uintptr_t>(a.addr2) != a1 + offset) {
      SGM_LOGV("Invailed Params!!! Addr2 must be offset:%p! Addr1:%p Addr2:%p\n",
               reinterpret_cast<void*>(offset), a.addr1, a.addr2);
      return false;
    }
  }
  return true;
}

// The scaler addresses whole planes from their start: a picture whose region
// starts elsewhere would be read, or written, outside that region.
bool CheckOrigin(const qvivs_pic_img_info_t& i) {
  if (i.start_x == 0 && i.start_y == 0) return true;
  SGM_LOGV("Invailed start params!!! region must start at (0, 0), cur:(%d, %d)\n", i.start_x,
           i.start_y);
  return false;
}

bool CheckPair(int32_t op, const qvivs_pic_img_t& s, const qvivs_pic_img_t& d) {
  if (!CheckColour(op, s.image_info, d.image_info)) {
    SGM_LOGV("Invailed params!!! checkImageColorSpaceParams Failed!\n");
    return false;
  }
  if (!CheckSizes(s.image_info.width, s.image_info.height, d.image_info.width, d.image_info.height,
                  "checkImageWidthAndHeightParams")) {
    SGM_LOGV("Invailed params!!! checkImageWidthAndHeightParams Failed!\n");
    return false;
  }
  if (!CheckStride(s.image_info) || !CheckStride(d.image_info)) {
    SGM_LOGV("Invailed params!!! checkImageStrideParams Failed!\n");
    return false;
  }
  // Host and physical addresses must each keep the plane layout: the CPU code goes by the first
  // set and the scaler by the second.
  if (!CheckAddrs(s, s.buffer_addr1) || !CheckAddrs(s, s.buffer_addr2) ||
      !CheckAddrs(d, d.buffer_addr1) || !CheckAddrs(d, d.buffer_addr2)) {
    SGM_LOGV("Invailed params!!! checkImageAddrParams Failed!\n");
    return false;
  }
  if (!CheckOrigin(s.image_info) || !CheckOrigin(d.image_info)) {
    SGM_LOGV("Invailed params!!! checkImageStartParams Failed!\n");
    return false;
  }
  return true;
}

// The size is tested before platform_type is read, so a record of another size is refused without
// its type being judged.
bool CheckPlatform(const qvop_nnx_platform_config_t* p) {
  if (p->size != QVOP_NNX_PLATFORM_CONFIG_SIZE) {
    SGM_LOGD(
        "Invailed platform params!!! We need platform_type: %d size: %d! But passed size: %d\n",
        p->platform_type, QVOP_NNX_PLATFORM_CONFIG_SIZE, static_cast<int>(p->size));
    return false;
  }
  const int32_t t = p->platform_type;
  if (t != 24 && t != 36 && t != 38 && t != 39 && t != 40) {
    SGM_LOGD("Invailed platform params!!! We need platform_type: %d, But passed type: %d\n", 39, t);
    return false;
  }
  return true;
}

// The picture as a scaler buffer record; 32-bit physical addresses are
// zero-extended.
MI_SCL_Buffer_t ScalerBuffer(const qvivs_pic_img_t& p) {
  MI_SCL_Buffer_t b;
  memset(&b, 0, sizeof(b));
  const int32_t cs = p.image_info.color_space;
  // A grey picture is submitted in the same format as NV12, with whatever plane 1 address it
  // carries.
  b.u32PixelFormat = cs == kGray || cs == kNv12 ? MI_SCL_PIXEL_FORMAT_YUV420SP
                     : cs == kArgb              ? MI_SCL_PIXEL_FORMAT_ARGB8888
                                                : 0x51;
  b.u32Width = static_cast<uint32_t>(p.image_info.width);
  b.u32Height = static_cast<uint32_t>(p.image_info.height);
  b.u64PhyAddr[0] = Phys(p.buffer_addr2.addr1);
  b.u64PhyAddr[1] = Phys(p.buffer_addr2.addr2);
  b.u32Stride[0] = static_cast<uint32_t>(p.image_info.stride);
  // Interleaved chroma rows are as many bytes wide as luma rows, so both planes get the same
  // stride.
  b.u32Stride[1] = static_cast<uint32_t>(p.image_info.stride);
  b.u32BufSize = getImageAlignBufferSize(&p);
  return b;
}

// Bytes from host plane 0 that a scaler job reads or writes: plane 0's rows
// and, for a picture with an interleaved chroma plane (right behind plane 0's
// even row count), its rows too. The buffer size rule would overstate a grey
// picture by half and reach past a block that holds just its rows.
uint32_t ScalerSpan(const qvivs_pic_img_t& p) {
  const qvivs_pic_img_info_t& i = p.image_info;
  if (i.stride <= 0 || i.height <= 0) return 0;
  const int32_t cs = i.color_space;
  const bool plane1 = p.buffer_addr1.addr2 != nullptr || p.buffer_addr2.addr2 != nullptr;
  const bool chroma = plane1 && (cs == kNv12 || cs == kNv21 || cs == kGray);
  // For a height of 5 this is 6 luma rows and 3 chroma rows, 9 in all. An NV12 picture of
  // 1920x1080 with stride 1920 has 1080 + 540 = 1620 rows, a span of 3110400 bytes.
  const uint64_t rows =
      chroma ? uint64_t(RoundUp(i.height, 2)) + uint64_t(i.height + 1) / 2 : uint64_t(i.height);
  const uint64_t span = uint64_t(i.stride) * rows;
  return span > UINT32_MAX ? 0 : static_cast<uint32_t>(span);
}

// Writes back what the CPU wrote and drops stale lines over the picture's
// span: afterwards the device sees the CPU's bytes and the CPU the device's.
void Flush(const qvivs_pic_img_t& p) {
  const uint32_t size = ScalerSpan(p);
  // A span of 0 or a picture without a host address leaves nothing to flush.
  if (size != 0 && p.buffer_addr1.addr1 != nullptr)
    MI_SYS_FlushInvCache(p.buffer_addr1.addr1, size);
}

// A rectangle with its corners inside the picture.
bool RectInPicture(const qvivs_image_rect_t& r, const qvivs_pic_img_info_t& i) {
  return r.ul.x >= 0 && r.ul.y >= 0 && r.ul.x <= r.lr.x && r.ul.y <= r.lr.y && r.lr.x < i.width &&
         r.lr.y < i.height;
}

// The rectangle as the scaler takes it: origin rounded down to even, size
// rounded up to even.
qvivs_image_rect_t EvenRect(const qvivs_image_rect_t& r) {
  const int32_t w = RoundUp(RectWidth(r), 2), h = RoundUp(RectHeight(r), 2);
  qvivs_image_rect_t e;
  e.ul.x = static_cast<int16_t>(Even(r.ul.x));
  e.ul.y = static_cast<int16_t>(Even(r.ul.y));
  e.lr.x = static_cast<int16_t>(e.ul.x + w - 1);
  e.lr.y = static_cast<int16_t>(e.ul.y + h - 1);
  return e;
}

// A pair whose rectangles, once made even, leave their pictures is not for
// the scaler: its crop would read, or its overlay write, past the rows.
bool EvenRectsFit(const qvivs_pic_img_t& s, const qvivs_image_rect_t& sr, const qvivs_pic_img_t& d,
                  const qvivs_image_rect_t& dr) {
  // Both forms are tested because either can fail alone. In a picture 33 wide, x from 0 to 32 fits
  // but grows to 0 to 33. In one 10 wide, x from 1 to 10 is outside although its even form, 0 to
  // 9, fits.
  if (RectInPicture(sr, s.image_info) && RectInPicture(EvenRect(sr), s.image_info) &&
      RectInPicture(dr, d.image_info) && RectInPicture(EvenRect(dr), d.image_info)) {
    return true;
  }
  SGM_LOGV(
      "Invailed rect params!!! src rect (%d, %d)-(%d, %d) in %dx%d, dst rect (%d, %d)-(%d, "
      "%d) in %dx%d must stay inside when made even\n",
      sr.ul.x, sr.ul.y, sr.lr.x, sr.lr.y, s.image_info.width, s.image_info.height, dr.ul.x, dr.ul.y,
      dr.lr.x, dr.lr.y, d.image_info.width, d.image_info.height);
  return false;
}

double Ms(int64_t from_us, int64_t to_us) { return double(to_us - from_us) / 1000.0; }

// Rows of `pixels` pixels of a `bytes`-byte pattern from `plane`: the first
// row is built once and copied, which keeps multi-byte fills near memset.
void FillPlane(uint8_t* plane, int32_t stride, int32_t rows, int32_t pixels, const uint8_t* pattern,
               int bytes) {
  if (rows <= 0 || pixels <= 0) return;
  const size_t row_bytes = static_cast<size_t>(pixels) * static_cast<size_t>(bytes);
  bool same = true;
  // When all pattern bytes are equal, one memset builds the row; a one-byte pattern takes this way
  // too.
  for (int i = 1; i < bytes; ++i) same = same && pattern[i] == pattern[0];
  if (same) {
    memset(plane, pattern[0], row_bytes);
  } else {
    memcpy(plane, pattern, size_t(bytes));
    // Doubling copies of the bytes written so far.
    for (size_t done = size_t(bytes); done < row_bytes; done *= 2) {
      // The last copy is cut to what is missing: a 3-byte pattern over 5 pixels grows from 3 to 6
      // to 12 and then to 15 bytes. No copy is longer than the part already written, so source and
      // target do not overlap, as memcpy demands.
      memcpy(plane + done, plane, done < row_bytes - done ? done : row_bytes - done);
    }
  }
  // Each row is copied from the first one. Just row_bytes are written per row, so padding up to
  // the stride keeps its contents.
  for (int32_t r = 1; r < rows; ++r) {
    memcpy(plane + static_cast<ptrdiff_t>(r) * stride, plane, row_bytes);
  }
}

}  // namespace sgm33x_imgpreproc

using namespace sgm33x_imgpreproc;

// Size of a tightly aligned picture: width rounded up to 16, height to even, the picture's own
// stride not consulted. An NV12 picture of 100x50 takes 112 * 50 * 3 / 2 = 8400 bytes. The area is
// formed in 64 bits before the result is narrowed.
uint32_t getImageAlignBufferSize(const qvivs_pic_img_t* image) {
  const int32_t cs = image->image_info.color_space;
  int32_t s = RoundUp(image->image_info.width, 16);
  // Matters for a width of 0, which RoundUp leaves at 0.
  if (s < 16) s = 16;
  const uint64_t area = uint64_t(s) * uint64_t(RoundUp(image->image_info.height, 2));
  switch (cs) {
    case kGray:
    case kNv12:
    case kNv21:
      return static_cast<uint32_t>(area * 3 / 2);
    case kRgb24:
    case kBgr24:
      return static_cast<uint32_t>(area * 3);
    case kArgb:
      return static_cast<uint32_t>(area * 4);
    default:
      SGM_LOGD("not supoort this colorspace:%d\n\n", cs);
      // createTempImage takes 0 as a failure, so a colour space without a case here gets no
      // temporary picture.
      return 0;
  }
}

int32_t Sgm33x_GetImgPreprocSoftSwitch(void) { return get_imgpreproc_soft_switch(); }
int32_t Sgm33x_GetDumpImageSwitch(void) { return get_dump_image_switch(); }

void printPictureParams(const qvivs_pic_img_t* p) {
  const qvivs_pic_img_info_t& i = p->image_info;
  SGM_LOGD(
      "[pic] w:%d h:%d s:%d uv_s:%d color:%d start:(%d, %d) Vir:(%p, %p, %p) Phy:(%p, %p, %p)\n",
      i.width, i.height, i.stride, i.uv_stride, i.color_space, i.start_x, i.start_y,
      p->buffer_addr1.addr1, p->buffer_addr1.addr2, p->buffer_addr1.addr3, p->buffer_addr2.addr1,
      p->buffer_addr2.addr2, p->buffer_addr2.addr3);
}

void printRectParams(const qvivs_image_rect_t* r) {
  SGM_LOGD("[Rect] start:(%d, %d) end:(%d, %d)\n", r->ul.x, r->ul.y, r->lr.x, r->lr.y);
}

// Judges each pair on its own but writes just the refusals, so the flags must come in as
// SGM33X_IMG_FLAG_HARDWARE. The result -1 means that the batch as a whole could not be judged; a
// refused pair still gives 0.
int checkImageParamsByHardware(int32_t op, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                               int32_t num, const qvop_nnx_platform_config_t* platform,
                               int32_t* flags) {
  if (src == nullptr || dst == nullptr || platform == nullptr || num < 1 || num > kMaxBatch) {
    SGM_LOGD("Invailed params!!! imageSrc:%p imageDst:%p platform:%p imageNum:%d\n",
             static_cast<const void*>(src), static_cast<const void*>(dst),
             static_cast<const void*>(platform), num);
    return -1;
  }
  if (!CheckPlatform(platform)) {
    SGM_LOGD("Invailed params!!! checkPlatformParams Failed! \n");
    return -1;
  }
  for (int32_t i = 0; i < num; ++i) {
    if (!CheckPair(op, src[i], dst[i])) flags[i] = SGM33X_IMG_FLAG_NOT_ELIGIBLE;
  }
  return 0;
}

// Works in place: a pair that passes has both rectangles replaced by their even form, while a
// refused pair keeps them as they were. The platform is not used, which lets
// imageProcessByHardware pass null.
int checkRectParamsByHardware(qvivs_image_rect_t* src_rect, qvivs_image_rect_t* dst_rect,
                              int32_t num, const qvop_nnx_platform_config_t* platform,
                              int32_t* flags) {
  (void)platform;
  if (src_rect == nullptr || dst_rect == nullptr || num < 1 || num > kMaxBatch) {
    SGM_LOGD("Invailed params!!! srcRect:%p dstRect:%p imageNum:%d\n", static_cast<void*>(src_rect),
             static_cast<void*>(dst_rect), num);
    return -1;
  }
  for (int32_t i = 0; i < num; ++i) {
    // A pair already refused keeps its rectangles: rounding is for the
    // scaler only.
    if (flags[i] != SGM33X_IMG_FLAG_HARDWARE) continue;
    qvivs_image_rect_t& s = src_rect[i];
    qvivs_image_rect_t& d = dst_rect[i];
    // The limits apply to the rounded size, the one the scaler gets: a width of 31 counts as 32
    // and passes.
    const int32_t sw = RoundUp(RectWidth(s), 2), sh = RoundUp(RectHeight(s), 2);
    const int32_t dw = RoundUp(RectWidth(d), 2), dh = RoundUp(RectHeight(d), 2);
    if (!CheckSizes(sw, sh, dw, dh, "checkImageWidthAndHeightParams")) {
      flags[i] = SGM33X_IMG_FLAG_NOT_ELIGIBLE;
      continue;
    }
    // Destination over source, each axis on its own: 3840 down to 120 is exactly 0.03125 and
    // passes, down to 118 is about 0.0307 and is refused.
    const float w_ratio = float(dw) / float(sw), h_ratio = float(dh) / float(sh);
    if (w_ratio < kMinRatio || w_ratio > kMaxRatio || h_ratio < kMinRatio || h_ratio > kMaxRatio) {
      SGM_LOGV("Invailed scale!!! Ratio range in [%f, %f], but cur wRatio:%f hRatio:%f!\n",
               double(kMinRatio), double(kMaxRatio), double(w_ratio), double(h_ratio));
      flags[i] = SGM33X_IMG_FLAG_NOT_ELIGIBLE;
      continue;
    }
    s = EvenRect(s);
    d = EvenRect(d);
  }
  return 0;
}

// Decides for each pair who processes it. On the hardware path the rectangles of the pairs that
// pass come back made even; on the software path they are not touched.
int getImagePreprocessFlag(int32_t op, const qvivs_pic_img_t* src, qvivs_image_rect_t* src_rect,
                           const qvivs_pic_img_t* dst, qvivs_image_rect_t* dst_rect, int32_t num,
                           const qvop_nnx_platform_config_t* platform, int32_t* flags) {
  if (src == nullptr || dst == nullptr || src_rect == nullptr || dst_rect == nullptr ||
      flags == nullptr || platform == nullptr || num == 0) {
    SGM_LOGE("There are errors in the input parameters, please re-enter!!!\n");
    return -1;
  }
  for (int32_t i = 0; i < num; ++i) {
    if (get_debug_switch() != 0) {
      printPictureParams(&src[i]);
      printRectParams(&src_rect[i]);
      printPictureParams(&dst[i]);
      printRectParams(&dst_rect[i]);
    }
    // No destination is passed because it has not been produced yet, so the source is what gets
    // dumped.
    if (get_dump_image_switch() != 0) DumpImage(op, &src[i], nullptr);
  }
  const int32_t soft = get_imgpreproc_soft_switch();
  // The scaler is considered only with a non-negative divp_id and a soft switch of 0; anything
  // else sends the whole batch to software.
  if (platform->divp_id >= 0 && soft == 0) {
    const int ret = checkImageParamsByHardware(op, src, dst, num, platform, flags);
    if (ret != 0) return ret;
    // Has to run before checkRectParamsByHardware, which overwrites the rectangles: afterwards the
    // caller's original corners could no longer be tested. Refusing here also keeps that call from
    // rounding them.
    for (int32_t i = 0; i < num; ++i) {
      if (flags[i] == SGM33X_IMG_FLAG_HARDWARE &&
          !EvenRectsFit(src[i], src_rect[i], dst[i], dst_rect[i])) {
        flags[i] = SGM33X_IMG_FLAG_NOT_ELIGIBLE;
      }
    }
    return checkRectParamsByHardware(src_rect, dst_rect, num, platform, flags);
  }
  // A missing scaler or a switch of -1 marks the pairs as not eligible; any other non-zero switch
  // marks them as software by choice.
  const int32_t flag =
      platform->divp_id < 0 || soft == -1 ? SGM33X_IMG_FLAG_NOT_ELIGIBLE : SGM33X_IMG_FLAG_SOFTWARE;
  for (int32_t i = 0; i < num; ++i) flags[i] = flag;
  // fetch_add returns the old value, so the first decision is announced, then the 21st, the 41st
  // and so on. It counts calls, not pictures.
  if (g_software_decisions.fetch_add(1) % 20 == 0) {
    SGM_LOGW("We use software preprocess, Not sgm divp !!! divpId:%d, SoftFlag:%d\n",
             platform->divp_id, soft);
  }
  return 0;
}

// Shrinks the destination rectangle to the source's aspect ratio and places it inside the old one.
// A source of 1280x640 in a 640x640 rectangle at (0, 0) becomes 640x320: y from 160 to 479 for
// mode 1 (centred), 320 to 639 for mode 2 (bottom), and 0 to 319 for mode 3 (top). Mode 0 leaves
// the rectangle alone.
int updateDstRectInfo(int32_t fix_scale, const qvivs_pic_img_t* dst,
                      const qvivs_image_rect_t* src_rect, qvivs_image_rect_t* dst_rect) {
  if (dst == nullptr || dst_rect == nullptr || src_rect == nullptr) {
    SGM_LOGE("Invaild Params! Please check it\n");
    return -1;
  }
  if (fix_scale == 0) return 0;
  const int32_t ws = RectWidth(*src_rect), hs = RectHeight(*src_rect);
  const int32_t wd = RectWidth(*dst_rect), hd = RectHeight(*dst_rect);
  const float as = float(ws) / float(hs), ad = float(wd) / float(hd);
  int32_t nw = wd, nh = hd;
  // A source wider in proportion keeps the full width and loses height; a narrower one keeps the
  // height. Rounding down to even keeps the result within the old rectangle and on whole chroma
  // pairs.
  if (as > ad) {
    nh = Even(static_cast<int32_t>(float(wd) / as));
  } else if (as < ad) {
    nw = Even(static_cast<int32_t>(as * float(hd)));
  }
  SGM_LOGD("src(%d, %d) dst(%d, %d) scale(%f, %f)-->dst:(%d, %d)\n", ws, hs, wd, hd, double(as),
           double(ad), nw, nh);
  // The old corners are needed after r starts to change: each new corner is computed from them,
  // and the log prints both.
  const qvivs_image_rect_t old = *dst_rect;
  qvivs_image_rect_t& r = *dst_rect;
  switch (fix_scale) {
    case 1:
      // The sum of the inclusive corners plus one, halved, is the middle: (0 + 639 + 1) / 2 = 320,
      // less half of 320 gives 160. Even keeps the start on a chroma row.
      r.ul.y = static_cast<int16_t>(Even((old.ul.y + old.lr.y + 1) / 2 - nh / 2));
      r.lr.y = static_cast<int16_t>(r.ul.y + nh - 1);
      r.ul.x = static_cast<int16_t>(Even((old.ul.x + old.lr.x + 1) / 2 - nw / 2));
      r.lr.x = static_cast<int16_t>(r.ul.x + nw - 1);
      break;
    case 2:
      // lr.y stays as it is, so the picture sits on the old bottom edge.
      r.ul.y = static_cast<int16_t>(old.lr.y + 1 - nh);
      r.ul.x = static_cast<int16_t>(Even((old.ul.x + old.lr.x + 1) / 2 - nw / 2));
      r.lr.x = static_cast<int16_t>(r.ul.x + nw - 1);
      break;
    case 3:
      r.lr.x = static_cast<int16_t>(old.ul.x + nw - 1);
      r.lr.y = static_cast<int16_t>(old.ul.y + nh - 1);
      break;
    default:
      SGM_LOGW("not support this fixscale: %d\n", fix_scale);
      // The zeroed rectangle counts as 1x1, which rounds to 2x2 and is below the minimum size, so
      // imageProcessByHardware refuses the job although 0 is returned here.
      memset(&r, 0, sizeof(r));
      break;
  }
  SGM_LOGD("After Fix, s32FixScale:%d  Rect Start:(%d, %d)->(%d, %d) End:(%d, %d)->(%d, %d)\n",
           fix_scale, old.ul.x, old.ul.y, r.ul.x, r.ul.y, old.lr.x, old.lr.y, r.lr.x, r.lr.y);
  return 0;
}

// Fills the whole picture through its host addresses. The lowest byte of the fill value is red or
// luma, the next green or U, the third blue or V: 0x808010 gives a YUV picture Y 0x10 and U and V
// 0x80. No cache is flushed here; that is left to the caller.
int fill_image_local(const qvivs_pic_img_t* image, uint32_t fill) {
  const qvivs_pic_img_info_t& i = image->image_info;
  const uint8_t b0 = fill & 0xFF, b1 = (fill >> 8) & 0xFF, b2 = (fill >> 16) & 0xFF;
  uint8_t* p0 = Host(image->buffer_addr1.addr1);
  uint8_t* p1 = Host(image->buffer_addr1.addr2);
  uint8_t* p2 = Host(image->buffer_addr1.addr3);
  switch (i.color_space) {
    case kRgb24:
    case kBgr24: {
      // The fill value keeps one byte order for both formats, so for BGR the outer two bytes swap
      // places.
      const uint8_t rgb[3] = {b0, b1, b2}, bgr[3] = {b2, b1, b0};
      FillPlane(p0, i.stride, i.height, i.width, i.color_space == kRgb24 ? rgb : bgr, 3);
      return 0;
    }
    case kRgb24p:
    case kBgr24p: {
      const bool rgb = i.color_space == kRgb24p;
      const uint8_t c0 = rgb ? b0 : b2, c2 = rgb ? b2 : b0;
      FillPlane(p0, i.stride, i.height, i.width, &c0, 1);
      FillPlane(p1, i.stride, i.height, i.width, &b1, 1);
      FillPlane(p2, i.stride, i.height, i.width, &c2, 1);
      return 0;
    }
    case kI420:
      FillPlane(p0, i.stride, i.height, i.width, &b0, 1);
      // Chroma has half the rows, rounded up, so that the last row of an odd height is covered: 5
      // luma rows need 3 chroma rows.
      FillPlane(p1, i.uv_stride, (i.height + 1) / 2, i.width / 2, &b1, 1);
      FillPlane(p2, i.uv_stride, (i.height + 1) / 2, i.width / 2, &b2, 1);
      return 0;
    case kNv12:
    case kNv21: {
      // NV12 stores U before V, NV21 V before U.
      const uint8_t pair[2] = {i.color_space == kNv12 ? b1 : b2, i.color_space == kNv12 ? b2 : b1};
      FillPlane(p0, i.stride, i.height, i.width, &b0, 1);
      // Equal chroma bytes cover the whole row, an odd width's last byte too.
      if (b1 == b2) {
        FillPlane(p1, i.uv_stride, (i.height + 1) / 2, i.width, &b1, 1);
      } else {
        FillPlane(p1, i.uv_stride, (i.height + 1) / 2, i.width / 2, pair, 2);
      }
      return 0;
    }
    case kGray:
      FillPlane(p0, i.stride, i.height, i.width, &b0, 1);
      return 0;
    default:
      SGM_LOGD("Not support color space:%d\n", i.color_space);
      return -1;
  }
}

// Sets each rectangle to its whole picture, with inclusive corners: 1920x1080 gives (0, 0)-(1919,
// 1079).
int getRectInfoFromImage(const qvivs_pic_img_t* images, qvivs_image_rect_t* rects, int32_t num) {
  if (images == nullptr || rects == nullptr || num <= 0) {
    SGM_LOGE("Invaild Image Params!!! \n");
    return -1;
  }
  for (int32_t i = 0; i < num; ++i) {
    rects[i].ul.x = 0;
    rects[i].ul.y = 0;
    rects[i].lr.x = static_cast<int16_t>(images[i].image_info.width - 1);
    rects[i].lr.y = static_cast<int16_t>(images[i].image_info.height - 1);
  }
  return 0;
}

// Allocates a picture of the rectangle's size. The colour space must already be set in the record,
// since it decides the block's size. The block then belongs to the caller, who releases it through
// ImageCopy or, if the job fails, directly.
int createTempImage(const qvivs_image_rect_t* rect, qvivs_pic_img_t* image) {
  if (rect == nullptr || image == nullptr) {
    SGM_LOGE("Invaild Params! pstRect:%p pstImgInfo:%p\n", static_cast<const void*>(rect),
             static_cast<void*>(image));
    return -1;
  }
  qvivs_pic_img_info_t& i = image->image_info;
  i.width = RectWidth(*rect);
  i.height = RectHeight(*rect);
  // A width of 100 gets a stride of 112, so the picture meets the scaler's stride rule.
  i.stride = RoundUp(i.width, 16);
  i.uv_stride = i.stride;
  const uint32_t size = getImageAlignBufferSize(image);
  void* host = nullptr;
  uint32_t phys = 0;
  // Without a block the scaler would write to physical address 0.
  if (size == 0 || Sgm33x_Mem_Alloc(size, 64, 1, &host, &phys) != 0 || host == nullptr) {
    // The record may have started as a copy of the destination, so clearing both address sets
    // keeps a failed call from leaving the destination's addresses in it.
    memset(&image->buffer_addr1, 0, sizeof(image->buffer_addr1));
    memset(&image->buffer_addr2, 0, sizeof(image->buffer_addr2));
    return -1;
  }
  const uintptr_t plane1 = uintptr_t(i.stride) * uintptr_t(RoundUp(i.height, 2));
  // Both planes share one block, so plane 1 has the same offset in the host and in the physical
  // view.
  image->buffer_addr1.addr1 = host;
  image->buffer_addr1.addr2 = static_cast<uint8_t*>(host) + plane1;
  image->buffer_addr1.addr3 = nullptr;
  image->buffer_addr2.addr1 = reinterpret_cast<void*>(uintptr_t(phys));
  image->buffer_addr2.addr2 = reinterpret_cast<void*>(uintptr_t(phys) + plane1);
  image->buffer_addr2.addr3 = nullptr;
  return 0;
}

namespace sgm33x_imgpreproc {

// The overlay copy of the temporary picture's rectangle into the
// destination rectangle: luma rows, then the interleaved chroma rows.
void ImageOverlying(const qvivs_pic_img_t* src, const qvivs_image_rect_t* sr,
                    const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dr) {
  const qvivs_pic_img_info_t& s = src->image_info;
  const qvivs_pic_img_info_t& d = dst->image_info;
  if (s.color_space != kGray && s.color_space != kNv12 && s.color_space != kNv21) {
    SGM_LOGD("Not support!!! \n");
    return;
  }
  // The size comes from the destination rectangle alone and nothing is scaled, so the source
  // rectangle must be at least as large. Both pictures are expected to have the same plane layout.
  const int32_t w = RectWidth(*dr), h = RectHeight(*dr);
  for (int32_t r = 0; r < h; ++r) {
    memcpy(Host(dst->buffer_addr1.addr1) + (dr->ul.y + r) * ptrdiff_t(d.stride) + dr->ul.x,
           Host(src->buffer_addr1.addr1) + (sr->ul.y + r) * ptrdiff_t(s.stride) + sr->ul.x,
           size_t(w));
  }
  // Grey has no chroma to carry over, so the luma rows are the whole job.
  if (s.color_space == kGray || d.color_space == kGray) return;
  for (int32_t r = 0; r < h / 2; ++r) {
    // Chroma row ul.y / 2, then ul.x rounded down to a whole U/V pair: with uv_stride 640, the
    // point (11, 140) maps to 640 * 70 + 10 = 44810. The product is halved last, which needs an
    // even ul.y for a start on a row.
    const ptrdiff_t so =
        ptrdiff_t(s.uv_stride) * sr->ul.y / 2 + 2 * (sr->ul.x / 2) + ptrdiff_t(r) * s.uv_stride;
    const ptrdiff_t dof =
        ptrdiff_t(d.uv_stride) * dr->ul.y / 2 + 2 * (dr->ul.x / 2) + ptrdiff_t(r) * d.uv_stride;
    // w bytes again, not w / 2: each row has half as many samples, but a pair takes two bytes.
    memcpy(Host(dst->buffer_addr1.addr2) + dof, Host(src->buffer_addr1.addr2) + so, size_t(w));
  }
}

}  // namespace sgm33x_imgpreproc

// Copies and then releases the temporary picture, so tmp must not be used afterwards.
int ImageCopy(int32_t op, qvivs_pic_img_t* tmp, const qvivs_image_rect_t* tmp_rect,
              const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rect) {
  (void)op;
  if (tmp == nullptr || tmp_rect == nullptr || dst == nullptr || dst_rect == nullptr) {
    SGM_LOGE(
        "Invaild Params! Please check it. pstSrcImg:%p pstSrcRect:%p pstDstImg:%p "
        "pstDstRect:%p\n",
        static_cast<void*>(tmp), static_cast<const void*>(tmp_rect), static_cast<const void*>(dst),
        static_cast<const void*>(dst_rect));
    return -1;
  }
  ImageOverlying(tmp, tmp_rect, dst, dst_rect);
  // Plane 1 lies in the same block, so releasing plane 0's address releases both.
  Sgm33x_Mem_Free(tmp->buffer_addr1.addr1, Phys(tmp->buffer_addr2.addr1), 0);
  tmp->buffer_addr1.addr1 = nullptr;
  tmp->buffer_addr2.addr1 = nullptr;
  return 0;
}

// Writes the destination when there is one, otherwise the source. A resize from 1280x720 to
// 640x640 in NV12 gets the name
// SgmImgResize_input_src_1280x720_stride_1280x720_output_640x640.nv12. Nothing in the name counts
// the jobs, so equal operations and sizes share one name.
void DumpImage(int32_t op, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst) {
  if (src == nullptr && dst == nullptr) {
    SGM_LOGE("can't found tmp image addr, please check params!\n");
    return;
  }
  // Stride and height are derived from the picture's size as in getImageAlignBufferSize, not taken
  // from its stride field.
  auto aligned = [](const qvivs_pic_img_t* p, int32_t* s, int32_t* h2) {
    *s = RoundUp(p->image_info.width, 16);
    if (*s < 16) *s = 16;
    *h2 = RoundUp(p->image_info.height, 2);
  };
  std::string name = std::string("SgmImg") + OpName(op);
  // Long enough for the longer piece: 21 fixed characters and four numbers of at most 11 make 65.
  // snprintf would cut anything beyond the array.
  char part[96];
  if (src != nullptr) {
    int32_t s, h2;
    aligned(src, &s, &h2);
    snprintf(part, sizeof(part), "_input_src_%dx%d_stride_%dx%d", src->image_info.width,
             src->image_info.height, s, h2);
    name += part;
  }
  const qvivs_pic_img_t* written = dst != nullptr ? dst : src;
  int32_t s, h2;
  aligned(written, &s, &h2);
  if (dst != nullptr) {
    snprintf(part, sizeof(part), "_output_%dx%d", s, h2);
    name += part;
  }
  const int32_t cs = written->image_info.color_space;
  // Grey shares the nv12 ending, because the scaler also handles it in that layout.
  const char* colour = cs == kGray || cs == kNv12 ? "nv12"
                       : cs == kRgb24             ? "rgb"
                       : cs == kNv21              ? "nv21"
                       : cs == kBgr24             ? "bgr"
                                                  : "unkown";
  name = name + "." + colour;
  uint64_t bytes = uint64_t(s) * uint64_t(h2);
  switch (cs) {
    case 0:
    case 12:
    case 15:
    case 19:
      bytes = bytes * 3 / 2;
      break;
    case 1:
    case 20:
      bytes *= 2;
      break;
    case 3:
      break;
    case 7:
    case 8:
    case 16:
    case 17:
    case 18:
      bytes *= 3;
      break;
    case 14:
      bytes *= 4;
      break;
    default:
      SGM_LOG_AS('W', "Image_CalSize", "Not support color space:%d\n", cs);
      // An unknown colour space still reaches dumpBin, with a length of 0.
      bytes = 0;
      break;
  }
  dumpBin(name.c_str(), written->buffer_addr1.addr1, static_cast<uint32_t>(bytes));
}

// Runs one scaler job. Without a fixed scale the scaler writes straight into dst. With one, it
// writes into a temporary picture, and the CPU then fills dst and copies the result over the fill.
// Returns 0, -1 for a refusal before the job, or the scaler's own code. Both rectangles may come
// back changed when a fixed scale is asked for.
int imageProcessByHardware(int32_t op, const qvivs_pic_img_t* src, qvivs_image_rect_t* src_rect,
                           const qvivs_pic_img_t* dst, qvivs_image_rect_t* dst_rect,
                           const qvivs_image_ext_param_t* ext) {
  const bool profile = get_profile_switch() != 0;
  const int64_t start = profile ? sgmnn_wall_clock_us() : 0;
  int64_t mid = start;
  const bool letterbox = ext != nullptr && ext->is_fixed_scale != 0;
  // The crop must lie in the source: the scaler reads it from the rows.
  if (!RectInPicture(*src_rect, src->image_info)) return -1;
  // Starts as a copy of dst so that it takes over the colour space; createTempImage replaces the
  // size, strides and addresses.
  qvivs_pic_img_t tmp = *dst;
  qvivs_image_rect_t tmp_rect = *dst_rect;
  const qvivs_pic_img_t* target = dst;
  if (letterbox) {
    // The fill and the overlay copy serve gray, nv12 and nv21 only: any other
    // destination would be left without its picture.
    const int32_t dcs = dst->image_info.color_space;
    if (dcs != kGray && dcs != kNv12 && dcs != kNv21) return -1;
    updateDstRectInfo(ext->is_fixed_scale, dst, src_rect, dst_rect);
    int32_t flag = 0;
    // Checked again because the aspect ratio has changed the destination: a 64x2048 source in a
    // 640x640 rectangle becomes 20 wide, below the minimum of 32. It also makes the corners even,
    // so the picture bounds are tested afterwards.
    if (checkRectParamsByHardware(src_rect, dst_rect, 1, nullptr, &flag) != 0 || flag != 0 ||
        !RectInPicture(*src_rect, src->image_info) || !RectInPicture(*dst_rect, dst->image_info)) {
      SGM_LOGV("after fix scale, image can't user divp preproc!!!\n");
      return -1;
    }
    if (createTempImage(dst_rect, &tmp) != 0) return -1;
    // The temporary picture has exactly the size of dst_rect, so its full rectangle lets the
    // overlay copy pixel for pixel.
    getRectInfoFromImage(&tmp, &tmp_rect, 1);
    target = &tmp;
  }
  const MI_SCL_Buffer_t s = ScalerBuffer(*src);
  // Built after the temporary picture, since it takes over the target's addresses and stride.
  const MI_SCL_Buffer_t t = ScalerBuffer(*target);
  // The scaler takes an origin and a size, not two corners. The bounds test above has ruled out
  // negative corners, so the unsigned casts keep their values.
  const MI_SCL_Crop_t crop = {
      static_cast<uint16_t>(src_rect->ul.x), static_cast<uint16_t>(src_rect->ul.y),
      static_cast<uint16_t>(RectWidth(*src_rect)), static_cast<uint16_t>(RectHeight(*src_rect))};
  // The scaler reads by physical address, so rows the CPU has just written must be in memory
  // before the job starts.
  Sgm33x_Mem_FlushCache(ScalerSpan(*src), src->buffer_addr1.addr1, Phys(src->buffer_addr2.addr1));
  const char* name = OpName(op);
  SGM_LOGD("SGM Img Preprocess Type %s start, (%d, %d)->(%d, %d)\n", name, src->image_info.width,
           src->image_info.height, dst->image_info.width, dst->image_info.height);
  // The returned instance is not used; the call makes sure the singleton exists before the scaler
  // job.
  CHardwareSingleton::getInstance();
  const int32_t ret = MI_SCL_StretchBuf(&s, &crop, &t, 0);
  SGM_LOGD("SGM Img Preprocess Type %s end, (%d, %d)->(%d, %d)\n", name, src->image_info.width,
           src->image_info.height, dst->image_info.width, dst->image_info.height);
  if (ret != 0) {
    // ImageCopy, which otherwise releases the block, is not reached on this way out.
    if (letterbox) Sgm33x_Mem_Free(tmp.buffer_addr1.addr1, Phys(tmp.buffer_addr2.addr1), 0);
    // Splits the code into its low 12 bits, the next 4 and the upper 16: 0xA0072003 prints 3, 2
    // and 40967. The cast to unsigned keeps the last shift from dragging in the sign bit.
    SGM_LOGD("call sgm33x MI_DIVP_StretchBuf process faild! s32Ret:%d Level:%d Model:%d\n",
             ret & 0xFFF, (ret >> 12) & 0xF,
             static_cast<int32_t>(static_cast<uint32_t>(ret) >> 16));
    return ret;
  }
  // Separates scaler time from overlay time in the report; without a letterbox the whole span
  // counts as scaler time.
  if (letterbox && profile) mid = sgmnn_wall_clock_us();
  // What the scaler wrote reaches the CPU view before anyone reads it on the
  // CPU: the overlay copy below, or the caller once this returns.
  Flush(*target);
  if (letterbox) {
    // Filled only now, so that a failed job leaves the destination as it was.
    fill_image_local(dst, ext->fill_color);
    // Has to follow the fill, which covers all of dst and would wipe out the copied picture. It
    // also releases the temporary block.
    ImageCopy(op, &tmp, &tmp_rect, dst, dst_rect);
    // The fill and the copy were CPU writes; the device reads them next.
    Flush(*dst);
  }
  // Placed after the flushes, so the dump reads the finished picture. Its file writing falls
  // inside the reported total when profiling is on.
  if (get_dump_image_switch() != 0) DumpImage(op, src, dst);
  if (profile) {
    const int64_t end = sgmnn_wall_clock_us();
    if (letterbox) {
      SGM_LOGI(
          "SGM Img Preprocess Type %s, Total Cost Time:%.3f ms, DIVP:%.3f ms, Overlay:%.3f ms "
          "(%d, %d)->(%d, %d)\n",
          name, Ms(start, end), Ms(start, mid), Ms(mid, end), src->image_info.width,
          src->image_info.height, dst->image_info.width, dst->image_info.height);
    } else {
      SGM_LOGI(
          "SGM Img Preprocess Type %s, Total Cost Time:%.3f ms, DIVP:%.3f ms, No overlay!  (%d, "
          "%d)->(%d, %d)\n",
          name, Ms(start, end), Ms(start, end), src->image_info.width, src->image_info.height,
          dst->image_info.width, dst->image_info.height);
    }
  }
  return 0;
}
