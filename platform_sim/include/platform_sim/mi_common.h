/* Shared definitions of the media-SDK stand-in: result codes and module ids.
 * Every call returns 0 on success, otherwise (module << 16) | (level << 12) | errno,
 * so a caller can split a code into its parts when it logs one. */
#ifndef PLATFORM_SIM_MI_COMMON_H
#define PLATFORM_SIM_MI_COMMON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MI_SUCCESS 0

/* Module numbers of the three parts. */
#define MI_MODULE_ID_SYS 0x02
#define MI_MODULE_ID_IPU 0x20
#define MI_MODULE_ID_SCL 0x21

/* Level of every failure the stand-in reports. */
#define MI_ERR_LEVEL_ERROR 0x3

/* The errno part of a code. */
#define MI_ERRNO_INVALID_PARAM 0x01 /* a value out of range or not matching */
#define MI_ERRNO_NULL_PTR 0x02      /* a required pointer is null */
#define MI_ERRNO_NOT_READY 0x03     /* module or device not open */
#define MI_ERRNO_BUSY 0x04          /* still in use (open channels, live mappings) */
#define MI_ERRNO_NO_MEM 0x05        /* physical window or host memory exhausted */
#define MI_ERRNO_UNEXIST 0x06       /* no such block, mapping, channel or device */
#define MI_ERRNO_EXIST 0x07         /* already created */
#define MI_ERRNO_NOT_SUPPORT 0x08   /* format or feature not handled */
#define MI_ERRNO_BAD_MODEL 0x09     /* model data malformed or truncated */
#define MI_ERRNO_FAILED 0x0A        /* injected or otherwise unspecific failure */

#define MI_SIM_ERR(module, err_no)                                               \
  ((int32_t)(((uint32_t)(module) << 16) | ((uint32_t)MI_ERR_LEVEL_ERROR << 12) | \
             (uint32_t)(err_no)))

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_SIM_MI_COMMON_H */
