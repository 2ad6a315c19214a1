// Picture creation and destruction, record checks and sub-pictures.
#include "imgpreprocess/common.h"

#include <stdlib.h>
#include <string.h>

#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpre_log.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk_utils_mem.h"

namespace imgpre_common {

// Testing the low bit also works for negative values, where v % 2 would give -1.
bool IsOdd(int32_t v) { return (v & 1) != 0; }

// Bytes per pixel of plane 0, for the stride check.
int64_t Plane0BytesPerPixel(int32_t code) {
  switch (code) {
    case 2:
    case 13:
    case 20:
    case 180:
      return 2;
    case 8:
    case 17:
      return 3;
    case 14:
    case 21:
    case 22:
    case 23:
      return 4;
    // Codes with separate planes land here as well, because only plane 0 is measured and it holds
    // one byte per pixel.
    default:
      return 1;
  }
}

// Multi-plane layouts place their planes by the height rounded up to even.
bool PlanesFollowRoundedHeight(int32_t code) {
  // These are the codes for which Image_CalStride_Offset_align sets both offset1 and offset2, so a
  // block sized by the odd height could end before the last plane does.
  switch (code) {
    case 0:
    case 1:
    case 7:
    case 16:
    case 18:
    case 19:
      return true;
    default:
      return false;
  }
}

// QVIVS_ImageCreateEmpty lays rows of 16-pixel multiples and an even
// number of rows.
constexpr int32_t kEmptyWidthAlign = 16;
constexpr int32_t kEmptyHeightAlign = 2;

// nv12 and nv21 pictures are made only with an even width and height.
bool EmptyRefusesOddSize(int32_t width, int32_t height, int32_t color_space) {
  return (color_space == QVIVS_COLORSPACE_NV12 || color_space == QVIVS_COLORSPACE_NV21) &&
         (IsOdd(width) || IsOdd(height));
}

// The block QVIVS_ImageCreateEmpty allocates: planes are placed by the height
// rounded up to even, so the block is sized by it too (no plane may end
// outside it). 0 for values that make no picture or a block above the
// memory interface's limit.
int64_t EmptyBlockBytes(int32_t width, int32_t height, int32_t color_space) {
  int32_t sized_height = height;
  // Code 7 at 16x5 shows the need: planes start at 0, 96 and 192, so the third ends at byte 272,
  // while five rows would size the block at 240. Six rows give 288. The INT32_MAX test keeps
  // height + 1 from overflowing.
  if (PlanesFollowRoundedHeight(color_space) && IsOdd(height) && height < INT32_MAX) {
    sized_height = height + 1;
  }
  const int64_t size = Image_CalSize(color_space, width, sized_height);
  return size > 0 && size <= int64_t{QVIVS_SDK_MEMORY_MAX_SIZE} ? size : 0;
}

// Fills the record's layout and plane addresses over the given bases.
int Lay(qvivs_pic_img_t* image, int32_t width, int32_t height, int32_t color_space,
        int32_t width_align, int32_t height_align, void* host_base, void* device_base,
        void* marker) {
  int64_t stride, uv_stride, offset1, offset2;
  Image_CalStride_Offset_align(color_space, width, width_align, height, height_align, &stride,
                               &uv_stride, &offset1, &offset2);
  // The strides are computed in 64 bits and must fit the record's 32-bit fields. Four bytes per
  // pixel at width 536870912 give 2147483648, one too many. Returning here leaves the record
  // untouched.
  if (stride > INT32_MAX || uv_stride > INT32_MAX) return -1;
  // Clears the record from channels to its end, so a plane that is not placed below reads as null.
  // Fields declared before channels are not cleared here.
  memset(&image->image_info.channels, 0,
         sizeof(*image) - offsetof(qvivs_pic_img_t, image_info.channels));
  image->image_info.width = width;
  image->image_info.height = height;
  image->image_info.color_space = color_space;
  image->image_info.stride = static_cast<int32_t>(stride);
  image->image_info.uv_stride = static_cast<int32_t>(uv_stride);
  // Image_Channel looks up the colour space stored in the record, so this must come after
  // color_space is written. A code without a table row gives 0.
  image->image_info.channels = Image_Channel(image);
  // offset1 counts from the base, but offset2 counts from plane 1. With offsets 64 and 64 the
  // planes lie at base, base + 64 and base + 128. A zero offset means the layout has no such plane
  // and leaves its address null.
  auto place = [&](qvivs_pic_img_addr_t& planes, void* base) {
    if (base == nullptr) return;
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    const uintptr_t a2 = offset1 > 0 ? b + static_cast<uintptr_t>(offset1) : 0;
    const uintptr_t a3 = offset2 > 0 && a2 != 0 ? a2 + static_cast<uintptr_t>(offset2) : 0;
    planes.addr1 = base;
    planes.addr2 = reinterpret_cast<void*>(a2);
    planes.addr3 = reinterpret_cast<void*>(a3);
  };
  place(image->buffer_addr1, host_base);
  place(image->buffer_addr2, device_base);
  // A marker that points to a non-zero value tells QVIVS_ImageDestroy that the pixels belong to
  // the caller.
  image->private_data = marker;
  return 0;
}

bool PlanesPresent(const qvivs_pic_img_addr_t& a, int planes) {
  const void* p[3] = {a.addr1, a.addr2, a.addr3};
  // The second bound keeps the index inside p whatever plane count is passed.
  for (int i = 0; i < planes && i < 3; ++i) {
    if (p[i] == nullptr) return false;
  }
  return true;
}

// One complete set is enough, either host or device; planes present partly in one set and partly
// in the other do not count. A code with no planes in the table, or with no row at all
// (Image_Plane gives -1), passes without a look at the addresses.
bool BuffersPresent(const qvivs_pic_img_t* image) {
  const int planes = Image_Plane(image);
  return planes <= 0 || PlanesPresent(image->buffer_addr1, planes) ||
         PlanesPresent(image->buffer_addr2, planes);
}

// Which evenness a code below 20 needs: 2 width and height, 1 width, 0 none.
int EvennessRule(int32_t code) {
  switch (code) {
    case 0:
    case 12:
    case 15:
    case 19:
      return 2;
    case 1:
    case 2:
      return 1;
    default:
      return 0;
  }
}

bool Even(const qvivs_pic_img_info_t& info) {
  const int rule = EvennessRule(info.color_space);
  // The rules are ordered, so rule 2 includes the width test of rule 1.
  if (rule >= 1 && IsOdd(info.width)) return false;
  if (rule == 2 && IsOdd(info.height)) return false;
  return true;
}

bool StrideHolds(const qvivs_pic_img_info_t& info) {
  // Strides are in bytes and the row must reach past the start column: three-byte pixels with
  // width 100 and start_x 10 need 330. Widening before the addition keeps large values from
  // overflowing.
  const int64_t need = (int64_t{info.width} + info.start_x) * Plane0BytesPerPixel(info.color_space);
  return int64_t{info.stride} >= need;
}

bool ChromaStrideHolds(const qvivs_pic_img_info_t& info) {
  if (info.color_space != 0 && info.color_space != 19) return true;
  // Each chroma row holds half the luma columns, so width 1920 needs at least 960 bytes.
  return info.uv_stride >= info.width / 2;
}

}  // namespace imgpre_common

// Uses the height as given, so for an odd height the result can be smaller than the block
// QVIVS_ImageCreateEmpty allocates: code 7 at 16x5 gives 240 here and 288 there. The colour space
// comes last here but first in Image_CalSize.
int64_t QVIVS_ImageCalSize(int32_t width, int32_t height, int32_t color_space) {
  return Image_CalSize(color_space, width, height);
}

// Checks the size, obtains the base addresses (the caller's or newly allocated ones), then lets
// Lay write the record. Returns 0 on success and -1 on every failure.
int QVIVS_ImageCreateEmpty(qvivs_pic_img_t* image, int32_t width, int32_t height,
                           int32_t color_space, int32_t mem_flags) {
  if (image == nullptr) {
    IMGPRE_LOG_ERROR("image is null\n");
    return -1;
  }
  if (imgpre_common::EmptyRefusesOddSize(width, height, color_space)) {
    IMGPRE_LOG_ERROR(
        "for nv21,nv12 color space, width and height must be even. [width:%d height:%d]\n", width,
        height);
    return -1;
  }
  const int64_t size = imgpre_common::EmptyBlockBytes(width, height, color_space);
  if (size <= 0) {
    IMGPRE_LOG_ERROR("create image error. image size is 0\n");
    return -1;
  }
  void* host = nullptr;
  void* device = nullptr;
  int* marker = nullptr;
  // For external memory the caller must put the base addresses into addr1 of both buffer sets
  // before the call. They are copied to locals here because Lay resets and rewrites the record.
  if (mem_flags == QVIVS_IMAGE_MEM_EXTERNAL) {
    host = image->buffer_addr1.addr1;
    device = image->buffer_addr2.addr1;
    // The pixels are not allocated in this branch, so a small heap block records that fact;
    // QVIVS_ImageDestroy frees it.
    marker = static_cast<int*>(malloc(sizeof(int)));
    if (marker == nullptr) {
      IMGPRE_LOG_ERROR("alloc memory for private data failed\n");
      return -1;
    }
    *marker = 1;
  } else {
    const int ret = Image_MallocBuffer(&host, &device, static_cast<uint32_t>(size), mem_flags);
    // One address is enough, since a buffer may be known by its host or its device address alone.
    if (ret != 0 || (host == nullptr && device == nullptr)) return -1;
  }
  if (imgpre_common::Lay(image, width, height, color_space, imgpre_common::kEmptyWidthAlign,
                         imgpre_common::kEmptyHeightAlign, host, device, marker) != 0) {
    // Unreachable for sizes the memory interface accepts; kept for safety.
    if (marker != nullptr) {
      // The marker exists only for external memory, so the caller's pixels are left alone here;
      // the other branch gives back the block allocated above.
      free(marker);
    } else {
      Image_FreeBuffer(host, device, size);
    }
    return -1;
  }
  return 0;
}

// Splits the block that QVIVS_ImageCreateEmpty would allocate into bytes per plane, so the three
// entries add up to the returned total. Padding counts towards the plane before it: nv12 at 32x32
// has a block of 8192 with chroma starting at 1024, which gives 1024, 7168 and 0.
int64_t QVIVS_ImageCalPlaneSizes(int32_t width, int32_t height, int32_t color_space,
                                 int64_t plane_bytes[3]) {
  if (plane_bytes == nullptr) return 0;
  // Cleared before the refusals below, so a return of 0 comes with zero plane sizes.
  plane_bytes[0] = plane_bytes[1] = plane_bytes[2] = 0;
  if (imgpre_common::EmptyRefusesOddSize(width, height, color_space)) return 0;
  const int64_t block = imgpre_common::EmptyBlockBytes(width, height, color_space);
  if (block <= 0) return 0;
  int64_t stride, uv_stride, offset1, offset2;
  Image_CalStride_Offset_align(color_space, width, imgpre_common::kEmptyWidthAlign, height,
                               imgpre_common::kEmptyHeightAlign, &stride, &uv_stride, &offset1,
                               &offset2);
  // As Lay places them: plane 2 only behind a plane 1.
  const bool second = offset1 > 0;
  const bool third = second && offset2 > 0;
  // A missing plane is taken to start at the end of the block, which makes its size zero and gives
  // the remaining bytes to the plane before it.
  const int64_t start1 = second ? offset1 : block;
  const int64_t start2 = third ? offset1 + offset2 : block;
  if (start1 > start2 || start2 > block) return 0;  // no layout does
  plane_bytes[0] = start1;
  plane_bytes[1] = start2 - start1;
  plane_bytes[2] = block - start2;
  return block;
}

int QVIVS_ImageCreateWithBuffer(qvivs_pic_img_t* image, int32_t width, int32_t height,
                                int32_t color_space, void* host_base, void* device_base) {
  if (image == nullptr) {
    IMGPRE_LOG_ERROR("image is null\n");
    return -1;
  }
  // Alignments of 1 keep rows tight for buffers laid out by the caller: width 100 with three-byte
  // pixels gives a stride of 300, where QVIVS_ImageCreateEmpty would use 336. Rows still count as
  // at least 16 pixels wide.
  return imgpre_common::Lay(image, width, height, color_space, 1, 1, host_base, device_base,
                            nullptr);
}

int QVIVS_ImageDestroy(qvivs_pic_img_t* image) {
  if (image == nullptr) return 0;
  int* marker = static_cast<int*>(image->private_data);
  // With a non-zero marker the pixels are the caller's, so only the marker is released and the
  // buffer addresses stay in the record.
  if (marker != nullptr && *marker != 0) {
    free(marker);
    image->private_data = nullptr;
    return 0;
  }
  const qvivs_pic_img_info_t& info = image->image_info;
  // Plane 0 holds the base address of the allocation, so freeing through addr1 releases all planes
  // at once.
  const int ret = Image_FreeBuffer(image->buffer_addr1.addr1, image->buffer_addr2.addr1,
                                   Image_CalSize(info.color_space, info.width, info.height));
  // On failure the record keeps its addresses. After success it is zeroed, so destroying it again
  // finds null addresses and does nothing.
  if (ret != 0) return ret;
  memset(image, 0, sizeof(*image));
  return 0;
}

// Tests the three addresses passed in; the image only supplies the plane count. A count of zero or
// less passes.
bool check_buffer_addr(const qvivs_pic_img_t* image, const void* addr1, const void* addr2,
                       const void* addr3) {
  const int planes = Image_Plane(image);
  if (planes <= 0) return true;
  if (addr1 == nullptr) return false;
  if (planes == 1) return true;
  if (addr2 == nullptr) return false;
  if (planes == 3) return addr3 != nullptr;
  return true;
}

// The first failing check decides the result: -2 for a null record or missing buffers, -3 for the
// colour space, -4 for sizes, -5 for start points and strides. Size and start checks run before
// the stride checks, which therefore work on positive widths and non-negative starts.
int image_valid_check(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst) {
  using namespace imgpre_common;
  if (src == nullptr || dst == nullptr) {
    IMGPRE_LOG_ERROR("Null error. src_image:%p dst_image:%p\n", static_cast<const void*>(src),
                     static_cast<const void*>(dst));
    return -2;
  }
  const qvivs_pic_img_info_t& s = src->image_info;
  const qvivs_pic_img_info_t& d = dst->image_info;
  // Codes are unsigned words: a negative code is as unsupported as 190.
  if (static_cast<uint32_t>(s.color_space) >= 190 || static_cast<uint32_t>(d.color_space) >= 190) {
    IMGPRE_LOG_ERROR("not support color. src_color:%d dst_color:%d\n", s.color_space,
                     d.color_space);
    return -3;
  }
  if (s.width <= 0 || s.height <= 0 || d.width <= 0 || d.height <= 0) {
    IMGPRE_LOG_ERROR("invalid size. src:[%dx%d] dst:[%dx%d]\n", s.width, s.height, d.width,
                     d.height);
    return -4;
  }
  if (!Even(s)) {
    IMGPRE_LOG_ERROR("width/height must be even. src: [%dx%d] with color space: %d\n", s.width,
                     s.height, s.color_space);
    return -4;
  }
  if (!Even(d)) {
    IMGPRE_LOG_ERROR("width/height must be even. dst: [%dx%d] with color space: %d\n", d.width,
                     d.height, d.color_space);
    return -4;
  }
  if (s.start_x < 0 || s.start_y < 0 || d.start_x < 0 || d.start_y < 0) {
    IMGPRE_LOG_ERROR("invalid start point. src xy:[%d, %d] dst xy:[%d ,%d]\n", s.start_x, s.start_y,
                     d.start_x, d.start_y);
    return -5;
  }
  if (!StrideHolds(s) || !StrideHolds(d)) {
    IMGPRE_LOG_ERROR("invalid stride. width,stride,start_x src:[%d,%d,%d] dst:[%d,%d,%d]\n",
                     s.width, s.stride, s.start_x, d.width, d.stride, d.start_x);
    return -5;
  }
  if (!ChromaStrideHolds(s) || !ChromaStrideHolds(d)) {
    IMGPRE_LOG_ERROR("invalid uv_stride. src_uv_stride:%d dst_uv_stride:%d\n", s.uv_stride,
                     d.uv_stride);
    return -5;
  }
  if (!BuffersPresent(src)) {
    IMGPRE_LOG_ERROR("invalid src buffer. color:%d buffer:[%p %p %p]\n", s.color_space,
                     src->buffer_addr1.addr1, src->buffer_addr1.addr2, src->buffer_addr1.addr3);
    return -2;
  }
  if (!BuffersPresent(dst)) {
    IMGPRE_LOG_ERROR("invalid dst buffer. color:%d buffer1:[%p %p %p] buffer2:[%p %p %p]\n",
                     d.color_space, dst->buffer_addr1.addr1, dst->buffer_addr1.addr2,
                     dst->buffer_addr1.addr3, dst->buffer_addr2.addr1, dst->buffer_addr2.addr2,
                     dst->buffer_addr2.addr3);
    return -2;
  }
  return 0;
}

int convert_to_unified_image(const qvivs_pic_img_t* image, const qvivs_image_rect_t* rect,
                             qvivs_pic_img_t* out) {
  if (image == nullptr || out == nullptr) {
    IMGPRE_LOG_ERROR("image is null\n");
    return -1;
  }
  const qvivs_pic_img_info_t& info = image->image_info;
  int32_t x = info.start_x, y = info.start_y, w = info.width, h = info.height;
  // A rectangle replaces the record's own start point and size rather than adding to them. Its
  // lower right corner is inclusive, so x from 10 to 19 gives width 10.
  if (rect != nullptr) {
    x = rect->ul.x;
    y = rect->ul.y;
    w = rect->lr.x - rect->ul.x + 1;
    h = rect->lr.y - rect->ul.y + 1;
  }
  // Subsampled chroma cannot start or end inside a pair, so values are rounded down to even: x 5
  // and width 7 become 4 and 6. Code 1 halves chroma only across the row, so its y and height stay
  // as they are.
  switch (info.color_space) {
    case 0:
    case 12:
    case 15:
    case 19:
      x &= ~1;
      y &= ~1;
      w &= ~1;
      h &= ~1;
      break;
    case 1:
      x &= ~1;
      w &= ~1;
      break;
    default:
      break;
  }
  // Must start as null, because some layouts write only the entries they use and a refused call
  // writes none.
  void* host[3] = {nullptr, nullptr, nullptr};
  void* device[3] = {nullptr, nullptr, nullptr};
  Image_GetPlaneAddr(image, x, y, host);
  Image_GetPlaneAddr_HW(image, x, y, device);
  // The copy keeps the strides and shares the pixels of the source, which must outlive it.
  // Building it in a local lets out be the same record as image.
  qvivs_pic_img_t sub = *image;
  // The plane addresses already include the start point; keeping it would apply the offset twice.
  sub.image_info.start_x = 0;
  sub.image_info.start_y = 0;
  sub.image_info.width = w;
  sub.image_info.height = h;
  sub.buffer_addr1 = {host[0], host[1], host[2]};
  sub.buffer_addr2 = {device[0], device[1], device[2]};
  *out = sub;
  return 0;
}
