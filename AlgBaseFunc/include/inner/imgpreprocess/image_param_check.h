// Argument checks of the checked image calls, picture by picture, stopping
// at the first failing one; messages go to "alg_basefunc" under the check's
// name. Rectangle arrays may be null (whole pictures). Any thread.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"

// Resize: rectangles inside their pictures (-5), both records valid
// (image_valid_check's code), chroma strides that hold the chroma rows (-5),
// no shared plane address (-2), host plane addresses present (-2), equal
// colour spaces (-3). 0 when every pair passes (also for num <= 0).
int image_resize_param_check(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                             const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                             int num);
// Conversion: as the resize check, but equal sizes (-2) in place of equal
// colour spaces.
int image_convert_param_check(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                              const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                              int num);
// Copy: equal colour spaces unless both are packed or planar rgb24/bgr24
// (-3), then the conversion check's rules.
int image_copy_param_check(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                           const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                           int num);

// Whether the chroma rows of an nv12/nv21 (pairs up to the region's right
// edge) or i422 picture fit its chroma stride; the record check leaves those
// strides alone, and a smaller one makes the workers write each chroma row
// over the next and the last past its plane. Other layouts: true.
bool image_chroma_stride_fits(const qvivs_pic_img_info_t* info);

// The conversion mode of the portable conversion: IMAGE_DECODE_CSC_MODE
// "JPEG" 2, "BT601" 1, unset or anything else 3 (BT709); read at each call.
int32_t image_decode_csc_mode(void);
