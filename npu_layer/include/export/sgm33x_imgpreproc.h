// The chip's hardware scaler path for picture batches: which pictures the
// scaler can take, one scaler job per picture (with an optional letterbox
// into the destination rectangle), and the picture routines of a job. Runs
// on the caller's thread; the scaler device is shared and opened once.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"
#include "qvop_nnx_platform_config.h"

#ifdef __cplusplus
extern "C" {
#endif

// Operation codes of a batch: messages and dumps call 0 "Resize" and every
// other code "Copy".
#define SGM33X_IMG_OP_RESIZE 0
#define SGM33X_IMG_OP_COPY 1
#define SGM33X_IMG_OP_CONVERT 2
#define SGM33X_IMG_OP_RESIZE_CONVERT 3

// Flags of a batch, one per picture: 0 the scaler takes it, -1 not eligible
// or no scaler unit, -2 software forced (SGMNN_SOFT).
#define SGM33X_IMG_FLAG_HARDWARE 0
#define SGM33X_IMG_FLAG_NOT_ELIGIBLE (-1)
#define SGM33X_IMG_FLAG_SOFTWARE (-2)

// Marks the pictures the scaler cannot take (flags -1) or, without a scaler
// unit or with software forced, every picture (-1 or -2). The rectangles of
// the pairs the scaler takes are made even in place (origin down, size up);
// a pair whose even rectangles would leave their pictures is not eligible,
// and refused pairs keep their rectangles. 0, or -1 for missing arguments, a
// count of 0, or a batch the checks refuse as a whole (flags then
// unchanged).
int getImagePreprocessFlag(int32_t op, const qvivs_pic_img_t* src, qvivs_image_rect_t* src_rect,
                           const qvivs_pic_img_t* dst, qvivs_image_rect_t* dst_rect, int32_t num,
                           const qvop_nnx_platform_config_t* platform, int32_t* flags);

// One scaler job: the source rectangle scaled (and converted) into the
// destination rectangle, letterboxed by the extension record's fixed-scale
// mode with its fill value. The source is flushed first; on success the
// destination's CPU view holds the result (and its device view too). 0, -1
// when the job cannot run (a crop outside the source, an ineligible
// letterbox or one that leaves the destination, a destination the fill
// cannot serve, no temporary picture) or the scaler's error code; on
// failure the destination is not written.
int imageProcessByHardware(int32_t op, const qvivs_pic_img_t* src, qvivs_image_rect_t* src_rect,
                           const qvivs_pic_img_t* dst, qvivs_image_rect_t* dst_rect,
                           const qvivs_image_ext_param_t* ext);

// The cached SGMNN_SOFT and SGMNN_DUMP_IMAGE switches, for the layers above.
int32_t Sgm33x_GetImgPreprocSoftSwitch(void);
int32_t Sgm33x_GetDumpImageSwitch(void);

#ifdef __cplusplus
}
#endif
