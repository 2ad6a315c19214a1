// Chip image path: per picture the hardware scaler when the SoC layer lets
// it take the picture, else (or when the scaler refuses) the NEON path,
// then the portable path. A software result is flushed to the device, and
// with SGMNN_DUMP_IMAGE set every result is dumped into the working
// directory. Messages go to "alg_basefunc". Runs on the caller's thread;
// no state between calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qvivs_pic_img.h"
#include "qvop_nnx_platform_config.h"

// Operation codes of the dispatcher.
#define SGM33X_DEBUG_OP_RESIZE 0
#define SGM33X_DEBUG_OP_COPY 1
#define SGM33X_DEBUG_OP_CONVERT 2
#define SGM33X_DEBUG_OP_RESIZE_CONVERT 3

// Every picture is processed, in batches of 32 with one scaler query each;
// the first failing picture's result is returned (0 when all succeed).
// Null rectangle arrays stand for whole pictures. -1 ("Invaild Image
// Params!!! \n") for num <= 0 or missing picture arrays. The caller's
// rectangles are not changed.
int ImageProcess_sgm33x(int32_t op, const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                        const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                        const qvivs_image_ext_param_t* param,
                        const qvop_nnx_platform_config_t* handle);

// The calls of the checked image calls with a platform handle. Those
// without an extension record use an all-zero one (csc_mode 0).
int QVIVS_ImageResize_sgm33x(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                             const qvop_nnx_platform_config_t* handle);
int QVIVS_ImageResizeExt_sgm33x(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                                const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                                int num, qvivs_image_ext_param_t param,
                                const qvop_nnx_platform_config_t* handle);
int QVIVS_ImageCopy_sgm33x(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                           const qvop_nnx_platform_config_t* handle);
int QVIVS_ImageCopyExt_sgm33x(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                              const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                              int num, const qvop_nnx_platform_config_t* handle);
int QVIVS_ImageConvert_sgm33x(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                              const qvop_nnx_platform_config_t* handle);
// Crop (source rectangles), resize and convert into whole destination
// pictures; -1 ("Invaild Image Params!!! \n" under getRectInfoFromImage)
// for num <= 0 or no destination pictures.
int QVIVS_ImageResizeAndConvertExt_sgm33x(const qvivs_pic_img_t* src,
                                          const qvivs_image_rect_t* src_rects,
                                          const qvivs_pic_img_t* dst, int num,
                                          qvivs_image_ext_param_t param,
                                          const qvop_nnx_platform_config_t* handle);

// The per-picture workers (one picture and its rectangles). Portable:
// operations 0..3 through the portable calls, any other code 0. NEON:
// resize, convert, and resize-and-convert when the pair needs only one of
// the two; -1 for a copy and other codes.
int ImageProcessSoft_sgm33x(int32_t op, const qvivs_pic_img_t* src,
                            const qvivs_image_rect_t* src_rect, const qvivs_pic_img_t* dst,
                            const qvivs_image_rect_t* dst_rect,
                            const qvivs_image_ext_param_t* param);
int ImageProcessArm_sgm33x(int32_t op, const qvivs_pic_img_t* src,
                           const qvivs_image_rect_t* src_rect, const qvivs_pic_img_t* dst,
                           const qvivs_image_rect_t* dst_rect,
                           const qvivs_image_ext_param_t* param);

namespace sgm33x_debug {
// Whole-picture rectangles {0, 0, width - 1, height - 1}; -1 ("Invaild
// Image Params!!! \n") for num <= 0 or no pictures.
int getRectInfoFromImage(const qvivs_pic_img_t* images, qvivs_image_rect_t* rects, int num);
// The dump file name of an operation's result (see DumpImage), or "" when
// both pictures are null.
std::string DumpName(int32_t op, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst);
// Writes Image_CalSize bytes of the destination (without one, the source)
// into the working directory under DumpName.
void DumpImage(int32_t op, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst);
// Creates or truncates `path` with `size` bytes of `data`; logs when the
// file cannot be opened.
void dumpBin(const char* path, const void* data, size_t size);
}  // namespace sgm33x_debug
