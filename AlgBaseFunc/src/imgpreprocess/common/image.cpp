// Colour-space format table and layout rules of picture records.
#include "imgpreprocess/image.h"

#include <stdio.h>
#include <string.h>

#include "imgpreprocess/imgpre_log.h"
#include "qvivs_sdk_utils_mem.h"

namespace imgpre_image {

// Searched in order, first match wins: rows 15 and 25 repeat codes 14 and 7
// and are never reached.
const ImageBaseInfo kBaseInfo[] = {
    {0, "i420", 3, 3, kImageRuleA},      {1, "i422", 3, 3, kImageRuleB},
    {2, nullptr, 0, 0, kImageRuleNone},  {3, "gray", 1, 1, kImageRuleC},
    {4, nullptr, 0, 0, kImageRuleNone},  {5, nullptr, 0, 0, kImageRuleNone},
    {6, nullptr, 0, 0, kImageRuleNone},  {7, "i444", 3, 3, kImageRuleD},
    {8, "rgb24", 1, 3, kImageRuleE},     {9, nullptr, 0, 0, kImageRuleNone},
    {10, nullptr, 0, 0, kImageRuleNone}, {11, nullptr, 0, 0, kImageRuleNone},
    {12, "nv12", 2, 3, kImageRuleF},     {13, nullptr, 0, 0, kImageRuleNone},
    {14, "rgb32", 1, 4, kImageRuleG},    {14, "argb", 1, 4, kImageRuleG},
    {15, "nv21", 2, 3, kImageRuleF},     {16, "rgb24p", 3, 3, kImageRuleD},
    {17, "bgr24", 1, 3, kImageRuleE},    {18, "bgr24p", 3, 3, kImageRuleD},
    {19, nullptr, 0, 0, kImageRuleNone}, {20, "yuyv", 1, 2, kImageRuleH},
    {21, "rgba", 1, 4, kImageRuleI},     {22, "abgr", 1, 4, kImageRuleG},
    {23, "bgra", 1, 4, kImageRuleI},     {7, "i444", 3, 3, kImageRuleD},
};

// Rounds n up to a multiple of m (m > 0) in 64 bits.
int64_t RoundUp(int64_t n, int64_t m) { return (n + m - 1) / m * m; }
// A multiple of 4096 stays as it is, while 4097 becomes 8192.
int64_t Round4096(int64_t n) { return RoundUp(n, 4096); }

// Moves a plane address by `offset` bytes; a missing plane stays missing.
// Device addresses are physical numbers held in pointers, so the move is
// integer arithmetic.
void* Move(void* base, int64_t offset) {
  if (base == nullptr) return nullptr;
  // A negative offset works too, since unsigned arithmetic wraps; the packed layout below steps
  // back one byte this way.
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(base) +
                                 static_cast<uintptr_t>(offset));
}

// Takes the layout rule from the format table and the row strides from Image_Stride, then turns
// one pixel position into an address for each plane. Some rules write only part of out, and a
// return of -1 leaves it untouched, so callers should initialise it.
int PlaneAddr(const qvivs_pic_img_t* image, const qvivs_pic_img_addr_t& planes, int x, int y,
              void* out[3], const char* function) {
  if (x < 0 || y < 0) return -1;
  const int32_t code = image->image_info.color_space;
  const ImageBaseInfo* info = Image_GetBaseInfo(code);
  // A code can have a table row and still carry no rule, as code 19 does, so both cases are
  // refused.
  if (info == nullptr || info->rule == kImageRuleNone) {
    IMGPRE_LOG_ERROR_IN(function, "not support color space:%d\n", code);
    return -1;
  }
  int32_t s[3];
  Image_Stride(image, s);
  // Widened so that row times stride is computed in 64 bits.
  const int64_t X = x, Y = y;
  void* a1 = planes.addr1;
  void* a2 = planes.addr2;
  void* a3 = planes.addr3;
  switch (info->rule) {
    // Chroma is halved in both directions. For x 10, y 6 and strides 64 and 32, luma moves by 394
    // bytes and each chroma plane by 3 * 32 + 5 = 101.
    case kImageRuleA:
      out[0] = Move(a1, Y * s[0] + X);
      out[1] = Move(a2, (Y / 2) * s[1] + X / 2);
      out[2] = Move(a3, (Y / 2) * s[2] + X / 2);
      break;
    // Chroma is halved across the row only, so the row number is used unhalved.
    case kImageRuleB:
      out[0] = Move(a1, Y * s[0] + X);
      out[1] = Move(a2, Y * s[1] + X / 2);
      out[2] = Move(a3, Y * s[2] + X / 2);
      break;
    case kImageRuleC:
      out[0] = Move(a1, Y * s[0] + X);
      out[1] = nullptr;
      out[2] = nullptr;
      break;
    case kImageRuleD:
      out[0] = Move(a1, Y * s[0] + X);
      out[1] = Move(a2, Y * s[1] + X);
      out[2] = Move(a3, Y * s[2] + X);
      break;
    case kImageRuleE:
      out[0] = Move(a1, Y * s[0] + 3 * X);
      break;
    case kImageRuleF:
      out[0] = Move(a1, Y * s[0] + X);
      // Two chroma bytes serve two columns, so the byte offset is x rounded down to even: columns
      // 6 and 7 both use offset 6. The third entry is not written.
      out[1] = Move(a2, (Y / 2) * s[1] + (X & ~int64_t{1}));
      break;
    case kImageRuleG:
      out[0] = Move(a1, Y * s[0] + 4 * X);
      // The codes with this rule have one plane in the table, and Image_Stride leaves their second
      // and third strides at 0. Null addresses stay null.
      out[1] = Move(a2, Y * s[1] + 4 * X);
      out[2] = Move(a3, Y * s[2] + 4 * X);
      break;
    case kImageRuleH: {
      void* first = Move(a1, Y * s[0] + 2 * X);
      out[0] = first;
      // The U and V bytes of the pixel's pair.
      out[1] = Move(first, (x & 1) == 0 ? 1 : -1);
      out[2] = Move(first, (x & 1) == 0 ? 3 : 1);
      break;
    }
    case kImageRuleI:
      out[0] = Move(a1, Y * s[0] + 4 * X);
      out[1] = nullptr;
      out[2] = nullptr;
      break;
    case kImageRuleNone:
      break;
  }
  return 0;
}

}  // namespace imgpre_image

// The result points into the static table and must not be freed. A row may be a placeholder with a
// null name and no planes, so a non-null result does not mean the format is supported.
const ImageBaseInfo* Image_GetBaseInfo(int32_t color_space) {
  for (const ImageBaseInfo& row : imgpre_image::kBaseInfo) {
    if (row.color_space == color_space) return &row;
  }
  IMGPRE_LOG_ERROR("current color_space[%d] is not in s_cs_base_info \n", color_space);
  return nullptr;
}

int Image_Channel(const qvivs_pic_img_t* image) {
  const ImageBaseInfo* info = Image_GetBaseInfo(image->image_info.color_space);
  if (info == nullptr) {
    IMGPRE_LOG_ERROR("current color_space[%d] is not in s_cs_base_info \n",
                     image->image_info.color_space);
    // Placeholder rows also give 0, so the two cases look alike to the caller; Image_Plane tells
    // them apart with -1 and 0.
    return 0;
  }
  return info->channels;
}

int Image_Plane(const qvivs_pic_img_t* image) {
  const ImageBaseInfo* info = Image_GetBaseInfo(image->image_info.color_space);
  if (info == nullptr) {
    IMGPRE_LOG_ERROR("current color_space[%d] is not in s_cs_base_info \n",
                     image->image_info.color_space);
    return -1;
  }
  return info->planes;
}

// Gives the bytes per row of each plane, with 0 for planes the layout lacks. The result is 0 even
// for an unknown code, which is only logged and leaves all strides at 0.
int Image_Stride(const qvivs_pic_img_t* image, int32_t strides[3]) {
  const qvivs_pic_img_info_t& info = image->image_info;
  strides[0] = strides[1] = strides[2] = 0;
  switch (info.color_space) {
    case 0:
    case 1:
    case 19:
      strides[0] = info.stride;
      strides[1] = strides[2] = info.uv_stride;
      break;
    // The three planes are equally wide, so the main stride serves them all and uv_stride is not
    // read.
    case 7:
    case 16:
    case 18:
      strides[0] = strides[1] = strides[2] = info.stride;
      break;
    case 12:
    case 15:
      strides[0] = info.stride;
      strides[1] = info.uv_stride;
      break;
    default:
      if (info.color_space == 180 ||
          (info.color_space >= 0 && info.color_space <= 23 && info.color_space != 6)) {
        strides[0] = info.stride;
      } else {
        IMGPRE_LOG_ERROR("error color_space[%d]\n", info.color_space);
      }
      break;
  }
  return 0;
}

// Works on the host addresses; Image_GetPlaneAddr_HW does the same on the device addresses.
int Image_GetPlaneAddr(const qvivs_pic_img_t* image, int x, int y, void* addresses[3]) {
  return imgpre_image::PlaneAddr(image, image->buffer_addr1, x, y, addresses, "Image_GetPlaneAddr");
}

int Image_GetPlaneAddr_HW(const qvivs_pic_img_t* image, int x, int y, void* addresses[3]) {
  return imgpre_image::PlaneAddr(image, image->buffer_addr2, x, y, addresses,
                                 "Image_GetPlaneAddr_HW");
}

// Strides are in bytes, offset1 counts from plane 0 and offset2 from plane 1. Offsets of 0 mean
// there is no further plane, which Lay and QVIVS_ImageCalPlaneSizes rely on. The alignments must
// be above zero because RoundUp divides by them.
void Image_CalStride_Offset_align(int32_t color_space, int32_t width, int32_t width_align,
                                  int32_t height, int32_t height_align, int64_t* stride,
                                  int64_t* uv_stride, int64_t* offset1, int64_t* offset2) {
  using imgpre_image::Round4096;
  using imgpre_image::RoundUp;
  *stride = *uv_stride = *offset1 = *offset2 = 0;
  int64_t W = RoundUp(width, width_align);
  if (W < 16) W = 16;
  const int64_t H = RoundUp(height, height_align);
  // The chroma width is aligned on its own, not taken as half of W: width 40 aligned to 16 gives W
  // 48 but Wc 32.
  const int64_t Wc = RoundUp(width / 2, width_align);
  switch (color_space) {
    // Plane sizes are rounded to 4096 separately. At 100x50 with alignments 16 and 2 the strides
    // are 112 and 64, 5600 luma bytes become 8192 and 1600 chroma bytes become 4096, so the third
    // plane starts at 12288.
    case 0:
    case 19:
      *stride = W;
      *uv_stride = Wc;
      *offset1 = Round4096(W * H);
      *offset2 = Round4096((H / 2) * Wc);
      break;
    case 1:
      *stride = W;
      *uv_stride = Wc;
      *offset1 = W * H;
      *offset2 = H * Wc;
      break;
    case 2:
    case 13:
    case 20:
      *stride = 2 * W;
      break;
    // uv_stride is set although both offsets stay 0, so no second plane is placed for these codes.
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 11:
      *stride = W;
      *uv_stride = W;
      break;
    case 7:
    case 16:
    case 18:
      *stride = W;
      *uv_stride = W;
      *offset1 = W * H;
      *offset2 = W * H;
      break;
    case 8:
    case 17:
      *stride = 3 * W;
      break;
    case 12:
    case 15:
      *stride = W;
      *uv_stride = W;
      *offset1 = W * H;  // the chroma plane sits right behind the luma bytes
      break;
    case 14:
    case 21:
    case 22:
    case 23:
      *stride = 4 * W;
      break;
    // The outputs keep the zeros set at the top.
    default:
      IMGPRE_LOG_ERROR("Not support color space:%d\n", color_space);
      break;
  }
}

// Aligns the width to 16 whatever stride a record uses and takes the height unrounded; callers
// that place planes by an even height must round it first, as EmptyBlockBytes does.
int64_t Image_CalSize(int32_t color_space, int32_t width, int32_t height) {
  using imgpre_image::Round4096;
  using imgpre_image::RoundUp;
  int64_t A = RoundUp(width, 16);
  if (A < 16) A = 16;
  const int64_t Ah = RoundUp(width / 2, 16);
  // Widened so the products below run in 64 bits: 40000x20000 at four bytes per pixel is
  // 3200000000, beyond a 32-bit int.
  const int64_t h = height;
  int64_t size = 0;
  switch (color_space) {
    case 0:
    case 19:
      size = Round4096(A * h) + 2 * Round4096((Ah * h) / 2);
      break;
    case 1:
      size = A * h + 2 * Ah * h;
      break;
    case 3:
      // Counts half-width rows on top of the single plane: 64x10 gives 640 + 320 = 960.
      size = A * h + Ah * h;
      break;
    case 7:
    case 8:
    case 16:
    case 17:
    case 18:
      size = 3 * A * h;
      break;
    case 12:
    case 15:
      // Both parts are rounded up, but Image_CalStride_Offset_align puts chroma directly behind
      // the unrounded luma, so the spare bytes gather at the end of the block.
      size = Round4096(A * h) + Round4096((A * h) / 2);
      break;
    case 13:
    case 20:
      size = 2 * A * h;
      break;
    case 14:
    case 21:
    case 22:
    case 23:
      size = 4 * A * h;
      break;
    // Codes 2, 4, 5, 9, 10 and 11 end here although they have a stride, so QVIVS_ImageCreateEmpty
    // refuses them.
    default:
      IMGPRE_LOG_ERROR("Not support color space:%d\n", color_space);
      return 0;
  }
  // A negative width or height describes no picture.
  return width > 0 && height > 0 ? size : 0;
}

int Image_MallocBuffer(void** host, void** device, uint32_t size, int32_t flags) {
  *host = nullptr;
  *device = nullptr;
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  int ret = QVIVS_SDK_Utils_Mem_GetGlobalHdl(&handle);
  if (ret != 0) {
    IMGPRE_LOG_ERROR("Get global mem handle failed\n");
    return ret;
  }
  qvivs_sdk_utils_mem_alloc_s request;
  memset(&request, 0, sizeof(request));
  request.size = size;
  request.align = 128;
  // The two flag bits are independent: 0x10000 asks for cached memory and bit 0 for hardware
  // memory, so 0x10001 asks for both.
  request.cache = (flags & 0x10000) != 0 ? 1 : 0;
  request.memType = (flags & 1) != 0 ? QVIVS_SDK_MEMORY_TYPE_HW_HOST : QVIVS_SDK_MEMORY_TYPE_CPU;
  ret = QVIVS_SDK_Utils_Mem_Alloc(handle, &request);
  // Both outputs are still null at this point, so a failed call hands out no address.
  if (ret != 0) return ret;
  *host = request.virAddr;
  *device = reinterpret_cast<void*>(static_cast<uintptr_t>(request.phyAddr));
  return 0;
}

int Image_FreeBuffer(void* host, void* device, int64_t /*size*/) {
  // Nothing to release counts as success, which lets a zeroed record be destroyed.
  if (host == nullptr && device == nullptr) return 0;
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  int ret = QVIVS_SDK_Utils_Mem_GetGlobalHdl(&handle);
  if (ret != 0) {
    IMGPRE_LOG_ERROR("Get global mem handle failed\n");
    return ret;
  }
  const uint32_t phys = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device));
  // The record does not store the memory type, so it is inferred: a device address means hardware
  // memory, none means CPU memory.
  ret = QVIVS_SDK_Utils_Mem_FreeExt(
      handle, host, phys,
      device != nullptr ? QVIVS_SDK_MEMORY_TYPE_HW_HOST : QVIVS_SDK_MEMORY_TYPE_CPU);
  // The failure is printed and also returned, and QVIVS_ImageDestroy then keeps the record as it
  // was.
  if (ret != 0) printf("Image_FreeBuffer SDK_Utils_Mem_Free failed");
  return ret;
}
