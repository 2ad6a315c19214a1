// The record of one model input or output, as the SoC layer hands it to the
// inference engine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Data type codes of the inference interface.
enum {
  SGM_DATA_TYPE_FP32 = 0,
  SGM_DATA_TYPE_FP16 = 1,
  SGM_DATA_TYPE_INT8 = 2,
  SGM_DATA_TYPE_INT32 = 3,
  SGM_DATA_TYPE_UINT8 = 4,
  SGM_DATA_TYPE_FIX32_12 = 5,
  SGM_DATA_TYPE_INT16 = 6,
  SGM_DATA_TYPE_UNSUPPORTED = 7,
};

// The 16 dimension words of a blob (pitches in elements).
typedef struct SgmBlobDims {
  int32_t batch;
  int32_t channels;
  int32_t height;
  int32_t width;
  int32_t width_pitch;
  int32_t height_pitch;
  int32_t data_type;
  int32_t channel_pitch;
  int32_t reserved[8];  // always 0
} SgmBlobDims;

typedef struct SgmBlobInfo {
  char name[128];  // at most 127 characters
  SgmBlobDims dims;
  void* vir_addr;     // host address of the buffer
  uint32_t phy_addr;  // low 32 bits of the buffer's physical address
} SgmBlobInfo;

#ifdef __cplusplus
}
static_assert(sizeof(SgmBlobDims) == 64, "16 dimension words");
static_assert(offsetof(SgmBlobInfo, dims) == 128, "blob record layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SgmBlobInfo, vir_addr) == 192, "blob record layout");
static_assert(offsetof(SgmBlobInfo, phy_addr) == 196, "blob record layout");
static_assert(sizeof(SgmBlobInfo) == 200, "blob record layout");
#endif
#endif
