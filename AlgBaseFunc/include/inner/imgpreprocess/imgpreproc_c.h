// Portable image operations on host memory (buffer_addr1 planes). They
// check nothing of their arguments: callers pass valid records (the checked
// calls do). Pictures and rectangles are parallel arrays of `num` elements;
// a null rectangle array stands for each picture's own region. Messages go
// to "alg_basefunc". Any thread; each call allocates at most one scratch
// buffer or temporary picture of its own.
#pragma once

#include <stdint.h>

#include "qvivs_imgpreproc.h"
#include "qvivs_pic_img.h"

// Single pictures.
// Resizes src's region into dst's region plane by plane; -1 for sizes below
// the destination layout's minimum or an unsupported layout.
int resize_image(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst);
// Keep-aspect resize of two sub-pictures by is_fixed_scale and fill_color.
int resize_image_ext(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                     const qvivs_image_ext_param_t* param);
// The keep-aspect resize of resize_image_ext with `resize` for the plane
// work (another path's picture resize), without the failure line.
typedef int (*image_resize_fn)(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst);
int resize_image_keep_aspect(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                             const qvivs_image_ext_param_t* param, image_resize_fn resize);
// Colour conversion of two sub-pictures: 0, -2 missing planes, -3 no kernel
// for the pair, or the kernel's failure.
int convert_image(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                  const qvivs_image_ext_param_t* param);
// Copies dst's height rows of the region by src's layout; -1 for an
// unsupported layout or a packed/planar RGB mismatch.
int copy_image(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst);
// Fills the picture's width x height from its plane addresses with
// c0 | c1 << 8 | c2 << 16 in its own components; -1 for other layouts.
int fill_image(const qvivs_pic_img_t* image, uint32_t color);

// Arrays. All return 0 for num <= 0 except ResizeAndConvert (-1).
int QVIVS_ImageResize_c(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num);
// One pair of QVIVS_ImageResize_c in the caller's working block (16-byte
// aligned, QVIVS_ImageResize_WorkWords 32-bit words): nothing allocated, so
// a caller that keeps the block allocates nothing per call. -1 as the
// resize, or for a null block.
uint64_t QVIVS_ImageResize_WorkWords(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst);
int QVIVS_ImageResize_in(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int32_t* work);
int QVIVS_ImageResizeExt_c(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                           const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                           qvivs_image_ext_param_t param);
// Every picture is processed; the first failure is returned. -5 for a
// rectangle outside its picture (nothing further done).
int QVIVS_ImageResizeAndConvertExt_c(const qvivs_pic_img_t* src,
                                     const qvivs_image_rect_t* src_rects,
                                     const qvivs_pic_img_t* dst,
                                     const qvivs_image_rect_t* dst_rects, int num,
                                     qvivs_image_ext_param_t param);
int QVIVS_ImageConvertExt_c(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                            const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                            int num, qvivs_image_ext_param_t param);
// Whole pictures in the mode IMAGE_DECODE_CSC_MODE names (read at each
// call; BT709 unless "JPEG" or "BT601"), other record words 0.
int QVIVS_ImageConvert_c(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num);
int QVIVS_ImageCopy_c(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num);
int QVIVS_ImageCopyExt_c(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                         const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num);
// Keeps the regions of every picture and fills the rest with `color` (in the
// pictures' own components). No region record: a warning and 0. Pictures
// unlike picture 0 in size or colour space are refused (-2) before any
// write.
int QVIVS_ImageReverseFill_c(const qvivs_pic_img_t* images, const qvivs_image_regions_t* regions,
                             uint32_t color, int num);
