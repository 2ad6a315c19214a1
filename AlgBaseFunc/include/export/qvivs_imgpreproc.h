// Picture creation and destruction over the global memory handle, and the
// buffer size of a picture. Messages go to the "alg_basefunc" log. Any
// thread, as far as the utility SDK's memory handles allow.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"
#include "qvop_nnx_platform_config.h"

#ifdef __cplusplus
extern "C" {
#endif

// Regions of the fill call: a count, then up to 10 regions
// (qvivs_image_region_t, qvivs_pic_img.h).
#define QVIVS_IMAGE_MAX_REGION_NUM 10

typedef struct qvivs_image_regions_tag {
  int32_t region_num;
  qvivs_image_region_t regions[QVIVS_IMAGE_MAX_REGION_NUM];
} qvivs_image_regions_t;

#if defined(__cplusplus)
static_assert(sizeof(qvivs_image_regions_t) == 1244, "region record layout");
#endif

// Memory flags of QVIVS_ImageCreateEmpty: bit 0 device memory, bit 16 cached;
// -1 lays the picture over the caller's buffers already in the record.
#define QVIVS_IMAGE_MEM_FLAG_DEVICE 0x1
#define QVIVS_IMAGE_MEM_FLAG_CACHED 0x10000
#define QVIVS_IMAGE_MEM_EXTERNAL (-1)

// Buffer bytes of a width x height picture of `color_space` (16-pixel rows,
// 4096-byte rounded 4:2:0 planes); 0 for an unsupported code.
int64_t QVIVS_ImageCalSize(int32_t width, int32_t height, int32_t color_space);

// Fills `image` with a new picture whose buffer comes from the global memory
// handle (flags as above). -1 for a null record, odd nv12/nv21 sizes, a size
// of 0 or one above the memory interface's limit, or a failed allocation (the
// record is then left as it was). Release with QVIVS_ImageDestroy.
int QVIVS_ImageCreateEmpty(qvivs_pic_img_t* image, int32_t width, int32_t height,
                           int32_t color_space, int32_t mem_flags);

// The bytes each plane (addr1, addr2, addr3) of a picture that
// QVIVS_ImageCreateEmpty makes for these values owns: from its start to the
// next plane's start, the last plane to the end of the block; 0 for a plane
// the layout lacks. Returns the block's bytes (their sum), or 0 with every
// entry 0 for values that make no picture or a null array.
int64_t QVIVS_ImageCalPlaneSizes(int32_t width, int32_t height, int32_t color_space,
                                 int64_t plane_bytes[3]);

// Lays a picture over the caller's buffers (either may be null) with 16-pixel
// minimum rows and no other alignment. 0, or -1 for a null record or strides
// that do not fit the record. Never pass such a picture to QVIVS_ImageDestroy.
int QVIVS_ImageCreateWithBuffer(qvivs_pic_img_t* image, int32_t width, int32_t height,
                                int32_t color_space, void* host_base, void* device_base);

// Releases a picture of QVIVS_ImageCreateEmpty: an external picture loses
// only its marker; an owned one frees its buffer and is cleared. A null
// record gives 0; a failed free returns the failure and keeps the record.
int QVIVS_ImageDestroy(qvivs_pic_img_t* image);

// Checked image calls on arrays of `num` pictures (rectangle arrays may be
// null: whole regions). Each checks every pair first (null arrays or num <= 0:
// -2; rectangles outside their picture -5; invalid records their code;
// nv12/nv21/i422 chroma strides below their chroma rows -5; shared planes -2;
// host plane addresses missing -2 (device addresses do not serve: every path
// works on the host's); resize: colour spaces differ -3; convert and copy:
// sizes differ -2; copy: colour spaces differ -3 unless both are packed or
// planar rgb24/bgr24) and writes nothing when a check fails. Then a platform
// handle runs the chip path (scaler, NEON, portable; all pictures processed,
// the first failure returned), a null handle the portable path (stops at the
// first failure). Pixel values depend on the path that serves a picture: the
// scaler, the NEON worker and the portable worker round differently, and with a
// handle which one serves depends on the platform, the layouts and the sizes;
// compare results of one path only. Any thread.
//
// Resize: the values depend on the path (see above).
int QVIVS_ImageResize(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                      const qvop_nnx_platform_config_t* handle);
// Keep-aspect resize of rectangles by the record's is_fixed_scale and
// fill_color; the values depend on the path (see above).
int QVIVS_ImageResizeExt(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                         const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                         qvivs_image_ext_param_t param, const qvop_nnx_platform_config_t* handle);
// The colours depend on the path: without a handle in the mode that
// IMAGE_DECODE_CSC_MODE names (read at each call), with one in csc_mode 0
// whatever it names; and the scaler, NEON and portable workers differ in
// rounding and chroma siting. Callers that need exact colours pin the mode
// and the path.
int QVIVS_ImageConvert(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                       const qvop_nnx_platform_config_t* handle);
// Copies of whole pictures or rectangles; with a handle the scaler may serve
// them (see above).
int QVIVS_ImageCopy(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                    const qvop_nnx_platform_config_t* handle);
int QVIVS_ImageCopyExt(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                       const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                       const qvop_nnx_platform_config_t* handle);

// Fills the regions (upright rectangles, points 0..3) of every picture with
// `color` (c0 | c1 << 8 | c2 << 16 as RGB, converted for each picture's
// colour space), or with `reverse_fill` everything outside them (pictures
// unlike picture 0 refused). Without regions: the whole pictures, or with
// `reverse_fill` a warning and 0. -2 for null pictures, num <= 0, more than
// 10 regions, a region that is no rectangle or leaves any picture; -3 for a
// colour space without a fill value; record checks as the other calls.
// Nothing is written when a check fails. `reserved` is not read.
int QVIVS_ImageFill(const qvivs_pic_img_t* images, const qvivs_image_regions_t* regions,
                    uint32_t color, int32_t reverse_fill, int num, void* reserved);

#ifdef __cplusplus
}
#endif
