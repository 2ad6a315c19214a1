// The routines behind the hardware scaler path: batch checks, letterbox,
// fill, temporary picture, overlay copy, dumps and prints.
#pragma once

#include <cstdint>

#include "qvivs_pic_img.h"
#include "qvop_nnx_platform_config.h"

// Buffer bytes the scaler records carry: S = width rounded up to 16 (at
// least 16), H2 = height rounded up to even; gray, nv12, nv21 S x H2 x 3/2,
// rgb24 and bgr24 S x H2 x 3, argb S x H2 x 4; 0 (logged) otherwise.
uint32_t getImageAlignBufferSize(const qvivs_pic_img_t* image);

// Whole-batch checks (-1) and per-picture checks (flag -1, result 0).
int checkImageParamsByHardware(int32_t op, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                               int32_t num, const qvop_nnx_platform_config_t* platform,
                               int32_t* flags);
// Rectangle sizes and ratios of the pairs whose flags are still 0; passing
// pairs are made even in place, the others keep their rectangles.
int checkRectParamsByHardware(qvivs_image_rect_t* src_rect, qvivs_image_rect_t* dst_rect,
                              int32_t num, const qvop_nnx_platform_config_t* platform,
                              int32_t* flags);

// Letterbox: fits the source rectangle's aspect into the destination
// rectangle by the fixed-scale mode (1 centred, 2 bottom, 3 top-left).
int updateDstRectInfo(int32_t fix_scale, const qvivs_pic_img_t* dst,
                      const qvivs_image_rect_t* src_rect, qvivs_image_rect_t* dst_rect);
// Fills the whole picture with the fill value's bytes; -1 for layouts
// other than rgb24/bgr24 (packed or planar), i420, nv12, nv21 and gray.
int fill_image_local(const qvivs_pic_img_t* image, uint32_t fill);
// Lays a new device picture of the rectangle's size over `image` (a copy of
// the destination); -1 when the block cannot be had.
int createTempImage(const qvivs_image_rect_t* rect, qvivs_pic_img_t* image);
int getRectInfoFromImage(const qvivs_pic_img_t* images, qvivs_image_rect_t* rects, int32_t num);
// Overlay copy of the temporary picture into the destination rectangle,
// then the temporary block is released.
int ImageCopy(int32_t op, qvivs_pic_img_t* tmp, const qvivs_image_rect_t* tmp_rect,
              const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rect);
// Writes the destination (or the source) into the working directory.
void DumpImage(int32_t op, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst);
void printPictureParams(const qvivs_pic_img_t* image);
void printRectParams(const qvivs_image_rect_t* rect);

namespace sgm33x_imgpreproc {
// The copy part of ImageCopy: the source rectangle's luma rows (and, unless
// either picture is gray, its chroma rows) into the destination rectangle;
// sources other than gray, nv12 and nv21 copy nothing.
void ImageOverlying(const qvivs_pic_img_t* src, const qvivs_image_rect_t* sr,
                    const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dr);
}  // namespace sgm33x_imgpreproc
