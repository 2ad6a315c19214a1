/* Hardware scaler of the media-SDK stand-in: device open and close, and the
 * stretch of one buffer into another. */
#ifndef PLATFORM_SIM_MI_SCL_H
#define PLATFORM_SIM_MI_SCL_H

#include <stdint.h>

#include "platform_sim/mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_SCL_DEVICE_ID 3

typedef struct MI_SCL_DevAttr_s {
  uint32_t u32PortMask; /* recorded */
  uint32_t au32Reserved[3];
} MI_SCL_DevAttr_t;

/* Only device 3 exists; a second create without destroy fails. */
int32_t MI_SCL_CreateDevice(uint32_t dev, const MI_SCL_DevAttr_t* attr);
int32_t MI_SCL_DestroyDevice(uint32_t dev);

/* Pixel formats of a scaler buffer. 11: a Y plane and an interleaved U, V
 * plane at half resolution (4:2:0); a plane-1 address of 0 means luma only.
 * 1: 32-bit pixels, bytes A, R, G, B in memory order. */
#define MI_SCL_PIXEL_FORMAT_ARGB8888 1
#define MI_SCL_PIXEL_FORMAT_YUV420SP 11

/* One picture in device memory (48 bytes). */
typedef struct MI_SCL_Buffer_s {
  uint32_t u32PixelFormat; /* @0 */
  uint32_t u32Width;       /* @4 */
  uint32_t u32Height;      /* @8 */
  uint32_t u32Reserved;    /* @12 */
  uint64_t u64PhyAddr[2];  /* @16, @24: planes 0 and 1 */
  uint32_t u32Stride[2];   /* @32, @36: bytes per row */
  uint32_t u32BufSize;     /* @40 */
  uint32_t u32Reserved2;   /* @44 */
} MI_SCL_Buffer_t;

/* The source region of a stretch. */
typedef struct MI_SCL_Crop_s {
  uint16_t u16X;
  uint16_t u16Y;
  uint16_t u16Width;
  uint16_t u16Height;
} MI_SCL_Crop_t;

/* Scales the crop of `src` over the whole of `dst` (bilinear, pixel centres
 * aligned, chroma at half resolution) and converts between the two formats
 * (BT.601 video range; a luma-only source gives chroma 128). Reads and writes
 * the device view of the blocks. Needs the device open; the crop must lie
 * inside the source and every plane inside a live block; other formats are
 * not supported. */
int32_t MI_SCL_StretchBuf(const MI_SCL_Buffer_t* src, const MI_SCL_Crop_t* crop,
                          const MI_SCL_Buffer_t* dst, uint32_t reserved);

#if defined(__cplusplus)
static_assert(sizeof(MI_SCL_Buffer_t) == 48, "scaler buffer record");
static_assert(sizeof(MI_SCL_Crop_t) == 8, "scaler crop record");
#endif

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_SIM_MI_SCL_H */
