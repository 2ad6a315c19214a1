// Images: pictures of a given size and colour space whose pixels live in one
// to four plane matrices, either the caller's or allocated by the image; the
// region of interest; the colour-code maps; and the conversions between
// images (or picture tensors) and picture records.
//
// Results are int: 0 success, -2 for a refused argument (logged as
// "check parameter \"%s\" failed!\n" under "AlgBaseFunc"), -1 for other
// failures. An image belongs to one thread at a time.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"
#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque image handle, valid while its first word is the image magic.
typedef void* qvop_image_t;

// Image colour spaces: 0..7 and 101..199 are valid.
#define QVOP_IVS_COLORSPACE_YUV420 0
#define QVOP_IVS_COLORSPACE_Y 1
#define QVOP_IVS_COLORSPACE_YUV420SP 2
#define QVOP_IVS_COLORSPACE_YUV420SP_VU 3
#define QVOP_IVS_COLORSPACE_RGB 4
#define QVOP_IVS_COLORSPACE_RGBP 5
#define QVOP_IVS_COLORSPACE_BGR 6
#define QVOP_IVS_COLORSPACE_BGRP 7
#define QVOP_IVS_COLORSPACE_NR 8
#define QVOP_IVS_COLORSPACE_ARGB 101
#define QVOP_IVS_COLORSPACE_RGBA 102
#define QVOP_IVS_COLORSPACE_ABGR 103
#define QVOP_IVS_COLORSPACE_BGRA 104
#define QVOP_IVS_COLORSPACE_RGB565 105  // one plane of 16-bit elements
#define QVOP_IVS_COLORSPACE_RGB555 107  // 16-bit words: alpha bit, then 5 bits R, G, B
#define QVOP_IVS_COLORSPACE_YUYV 111    // packed Y0 U Y1 V per pixel pair
#define QVOP_IVS_COLORSPACE_YUV444 112
#define QVOP_IVS_COLORSPACE_YUV422 113
#define QVOP_IVS_COLORSPACE_YUV440 114
#define QVOP_IVS_COLORSPACE_YUV411 115
#define QVOP_IVS_COLORSPACE_GBRP 116    // planes G, B, R
#define QVOP_IVS_COLORSPACE_GBRAP 117   // planes G, B, R, alpha
#define QVOP_IVS_COLORSPACE_YUV9 118    // chroma a quarter of the width and of the height
#define QVOP_IVS_COLORSPACE_YUV410 119  // chroma a quarter of the width, half the height

// Address selection of the image-to-picture conversions.
#define QVOP_PICIMG_FLAG_VIR 0x01   // host addresses into buffer_addr1
#define QVOP_PICIMG_FLAG_PHY 0x02   // hardware addresses into buffer_addr2
#define QVOP_PICIMG_FLAG_AUTO 0x10  // whichever the first plane has; alone

// Colour-code maps. Unknown codes are logged ("invalid color space %d.\n")
// and give 190 (picture code) / QVOP_IVS_COLORSPACE_NR (image colour space).
int QVOP_Image_Colorspace_qvop2qvivs(int color_space);
int QVOP_Image_Colorspace_qvivs2qvop(int color_space);

// Creates an image over `num_matrix` caller planes (checked against the
// colour space's layout; `owned` 1 hands them to the image), or with planes
// the image allocates when `matrix` is null or `num_matrix` < 1 (1: one
// combined matrix where the layout has one). *image is null on failure.
int QVOP_Image_Create(qvop_image_t* image, int width, int height, int color_space, int type,
                      qvop_matrix_t* matrix, int num_matrix, int owned);
// Destroys the image and, when it owns them, its planes.
int QVOP_Image_Destroy(qvop_image_t image);
int QVOP_Image_Is_Valid(qvop_image_t image);
// Gives every plane `mem_handle`; -1 at the first plane that already has
// another one (earlier planes keep the new handle).
int QVOP_Image_AddMemHandle(qvop_image_t image, void* mem_handle);
// Queries: -2 for an invalid handle. ColorSpace answers the image colour
// space of the stored picture code.
int QVOP_Image_Width(qvop_image_t image);
int QVOP_Image_Height(qvop_image_t image);
int QVOP_Image_Type(qvop_image_t image);
int QVOP_Image_MatrixNumber(qvop_image_t image);
int QVOP_Image_ColorSpace(qvop_image_t image);
// The plane at `index`; null for an invalid handle or index.
qvop_matrix_t QVOP_Image_GetMatrix(qvop_image_t image, int index);
// Region of interest: null resets it to the whole image. The rectangle is
// shrunk to the layout's alignment; -1 (region kept) when it leaves the
// image, cannot be aligned or does not fit 16-bit corners.
int QVOP_Image_SetROI(qvop_image_t image, const qvivs_rect_t* rect);
int QVOP_Image_GetROI(qvop_image_t image, qvivs_rect_t* rect);
// 1 when the region is legal for the image's layout; 0 otherwise.
int QVOP_Image_HasValidROI(qvop_image_t image);

// Wraps a picture record's planes (no copy) in a new image; `flags` are the
// matrix creation flags of the planes. -1 for an unknown colour code.
// Records are untrusted: sizes, strides and plane addresses are checked.
int QVOP_Image_Create_FromQVivsPicImg(qvop_image_t* image, const qvivs_pic_img_t* ivs_img,
                                      int flags);
// Creates when *image is null, else re-points the image's planes at the
// picture in place (plane counts must match the colour code).
int QVOP_Image_SmartCreate_FromQVivsPicImg(qvop_image_t* image, const qvivs_pic_img_t* ivs_img,
                                           int flags);
// Describes the image (its region of interest with use_roi) as a record;
// `flag` is a QVOP_PICIMG_FLAG_* selection. The record refers into the
// image's buffers.
int QVOP_Image_Construct_QvivsPicImg_Local(qvop_image_t image, qvivs_pic_img_t* ivs_img, int flag,
                                           int use_roi);
int QVOP_Image_Construct_QvivsPicImg(qvop_image_t image, qvivs_pic_img_t* ivs_img, int flag,
                                     int use_roi);
// Sets the region to `pRect` (aligned; it stays set) and describes it.
int QVOP_Image_Construct_QvivsPicImg_Rect(qvop_image_t image, qvivs_pic_img_t* ivs_img, int flag,
                                          const qvivs_rect_t* pRect);
// Picture `index` of [number][channel][height][width] tensors (`color_space`
// an image colour space).
int QVOP_MatrixArray_Construct_QvivsPicImg_Index4d(const qvop_matrix_t* mat, int mat_num,
                                                   qvivs_pic_img_t* ivs_img, int flag, int index,
                                                   int color_space);
int QVOP_Matrix_Construct_QvivsPicImg_Index4d(qvop_matrix_t mat, qvivs_pic_img_t* ivs_img, int flag,
                                              int index, int color_space);
// Depth slice `d` of picture `num` of a [number][channel][depth][height]
// [width] tensor, in the plain or (RGB/BGR only) channel-last storage order.
int QVOP_Matrix_Construct_QvivsPicImg_Index5d(qvop_matrix_t mat, qvivs_pic_img_t* ivs_img, int flag,
                                              int num, int d, int color_space);

// Writes "<filename>.info" and one raw file "<filename>.m<i>" per plane.
// -2 for an invalid handle, -1 for a file error.
int QVOP_Image_SaveBinary(qvop_image_t image, const char* filename);

#ifdef __cplusplus
}
#endif
