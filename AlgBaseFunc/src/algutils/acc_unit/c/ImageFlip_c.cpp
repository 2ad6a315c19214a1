// Image flip of the plain unit (see ImageFlip_c.h).
#include "algutils/ImageFlip_c.h"

#include <stddef.h>
#include <string.h>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "qvivs_pic_img.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace algutils {

namespace flip_plain {

// Flips images vertically, horizontally or both while copying them from source to destination, one
// plane at a time. For each image pair, FlipPair builds two descriptors, chooses the planes and
// the byte unit from the source's colour space, and hands each plane to FlipPlane through this
// struct. FlipPlane picks the source row and either copies it whole or lets MirrorRow reverse it.
// Rows are written while others are still to be read, so source and destination must not overlap.
struct Plane {
  const uint8_t* src;
  ptrdiff_t src_stride;
  uint8_t* dst;
  ptrdiff_t dst_stride;
  int width;  // in units
  int height;
  int unit;  // bytes moved together
};

// One row mirrored unit by unit; the common unit sizes spelled out so that
// no call is made per byte.
void MirrorRow(const uint8_t* from, uint8_t* to, int width, int unit) {
  // Start of the last unit, not the last byte: with width 4 and unit 3 it is from + 9. Stepping
  // back a whole unit while copying its bytes forward reverses the pixels but keeps the channel
  // order inside each one.
  const uint8_t* last = from + static_cast<ptrdiff_t>(width - 1) * unit;
  switch (unit) {
    case 1:
      for (int x = 0; x < width; ++x) to[x] = last[-x];
      break;
    case 2:
      for (int x = 0; x < width; ++x) {
        to[2 * x] = last[-2 * x];
        to[2 * x + 1] = last[-2 * x + 1];
      }
      break;
    case 3:
      for (int x = 0; x < width; ++x) {
        to[3 * x] = last[-3 * x];
        to[3 * x + 1] = last[-3 * x + 1];
        to[3 * x + 2] = last[-3 * x + 2];
      }
      break;
    default:
      for (int x = 0; x < width; ++x)
        memcpy(to + x * unit, last - static_cast<ptrdiff_t>(x) * unit, static_cast<size_t>(unit));
      break;
  }
}

void FlipPlane(const Plane& p, bool vertical, bool horizontal) {
  const size_t row_bytes = static_cast<size_t>(p.width) * static_cast<size_t>(p.unit);
  for (int y = 0; y < p.height; ++y) {
    // A vertical flip only changes which source row is read: with height 4, output row 0 takes row
    // 3 and output row 3 takes row 0. Strides count bytes, not units.
    const uint8_t* from = p.src + (vertical ? p.height - 1 - y : y) * p.src_stride;
    uint8_t* to = p.dst + y * p.dst_stride;
    if (!horizontal) {
      // Only the pixels are copied, so padding past row_bytes in the destination keeps its
      // contents.
      memcpy(to, from, row_bytes);
      continue;
    }
    MirrorRow(from, to, p.width, p.unit);
  }
}

int FlipPair(void* src, void* dst, const qvivs_alg_utils_image_flip_param_tag& ctrl) {
  DeclareImageAccess(src, dst);
  qvivs_pic_img_t s{};
  qvivs_pic_img_t d{};
  int ret = QVOP_Image_Construct_QvivsPicImg(src, &s, 1, ctrl.src_roi);
  if (ret != 0) return ret;
  ret = QVOP_Image_Construct_QvivsPicImg(dst, &d, 1, ctrl.dst_roi);
  if (ret != 0) return ret;
  const int w = s.image_info.width;
  const int h = s.image_info.height;
  const bool vertical = ctrl.vertical_flip != 0;
  const bool horizontal = ctrl.horizontal_flip != 0;
  auto plane = [&](void* from, ptrdiff_t from_stride, void* to, ptrdiff_t to_stride, int width,
                   int height, int unit) {
    // A plane with no address on either side is skipped, and the pair still returns 0.
    if (from == nullptr || to == nullptr) return;
    FlipPlane({static_cast<const uint8_t*>(from), from_stride, static_cast<uint8_t*>(to), to_stride,
               width, height, unit},
              vertical, horizontal);
  };
  const qvivs_pic_img_addr_t& sa = s.buffer_addr1;
  const qvivs_pic_img_addr_t& da = d.buffer_addr1;
  const ptrdiff_t ss = s.image_info.stride, ds = d.image_info.stride;
  const ptrdiff_t suv = s.image_info.uv_stride, duv = d.image_info.uv_stride;
  switch (s.image_info.color_space) {
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24:
      plane(sa.addr1, ss, da.addr1, ds, w, h, 3);
      break;
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
      plane(sa.addr1, ss, da.addr1, ds, w, h, 1);
      plane(sa.addr2, ss, da.addr2, ds, w, h, 1);
      plane(sa.addr3, ss, da.addr3, ds, w, h, 1);
      break;
    case QVIVS_COLORSPACE_I420:
      plane(sa.addr1, ss, da.addr1, ds, w, h, 1);
      plane(sa.addr2, suv, da.addr2, duv, w / 2, h / 2, 1);
      plane(sa.addr3, suv, da.addr3, duv, w / 2, h / 2, 1);
      break;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      plane(sa.addr1, ss, da.addr1, ds, w, h, 1);
      // Chroma is halved both ways, so 640x480 gives 320 pairs by 240 rows. The unit of 2 keeps
      // the two bytes of each interleaved pair in order; mirroring single bytes would swap them.
      plane(sa.addr2, suv, da.addr2, duv, w / 2, h / 2, 2);
      break;
    default:  // grey
      plane(sa.addr1, ss, da.addr1, ds, w, h, 1);
      break;
  }
  return 0;
}

}  // namespace flip_plain

int32_t ImageFlip_c(IAlgUtils& /*self*/, void* const* src, uint32_t num, void** dst,
                    const qvivs_alg_utils_image_flip_param_tag* ctrl) {
  int32_t first_failure = 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int status = flip_plain::FlipPair(src[i], dst[i], *ctrl);
    // A failed pair does not stop the batch: statuses 0, -1, -2 run to the end and return -1.
    if (status != 0 && first_failure == 0) first_failure = status;
  }
  return first_failure;
}

}  // namespace algutils
