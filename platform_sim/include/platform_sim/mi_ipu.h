/* Neural processor of the media-SDK stand-in: device, channels with a loaded
 * model, tensor descriptions and buffers, invoke. The stand-in runs models of its
 * own format (sim_model.h). All calls are thread-safe; invokes of different
 * channels run at the same time. Results follow mi_common.h. */
#ifndef PLATFORM_SIM_MI_IPU_H
#define PLATFORM_SIM_MI_IPU_H

#include <stdint.h>

#include "platform_sim/mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_IPU_MAX_DIMS 8
#define MI_IPU_MAX_TENSORS 61 /* per direction */
#define MI_IPU_MAX_NAME 256
#define MI_IPU_MAX_CHANNELS 48

/* Element formats: 0/1 u8 NHWC (width padded to 16, height to 2), 2 s16 NCHW with
 * rows of innerStride bytes, 3 s32 NCHW, 4 s8 NCHW, 5 f32 NCHW; others 1-byte. */
typedef struct MI_IPU_DevAttr_s {
  uint32_t u32MaxVariableBufSize; /* work size in bytes */
  uint32_t au32Param[3];          /* passed through, recorded */
} MI_IPU_DevAttr_t;

typedef struct MI_IPU_ChnAttr_s {
  uint32_t au32Param[3]; /* passed through, recorded */
} MI_IPU_ChnAttr_t;

typedef struct MI_IPU_StaticInfo_s {
  uint32_t u32VariableBufferSize;
  uint32_t u32OfflineModelSize;
} MI_IPU_StaticInfo_t;

typedef struct MI_IPU_TensorDesc_s {
  uint32_t u32TensorDim;
  uint32_t eElmFormat;
  uint32_t u32TensorShape[MI_IPU_MAX_DIMS]; /* outermost first */
  char name[MI_IPU_MAX_NAME];
  int32_t innerStride; /* bytes per row (format 2) */
  float fScale;
  int64_t s64ZeroPoint;
  uint32_t u32BufSize; /* aligned buffer size in bytes */
  uint32_t u32Reserved;
} MI_IPU_TensorDesc_t;

typedef struct MI_IPU_InOutDesc_s {
  uint32_t u32InputTensorCount;
  uint32_t u32OutputTensorCount;
  MI_IPU_TensorDesc_t astInputTensors[MI_IPU_MAX_TENSORS];
  MI_IPU_TensorDesc_t astOutputTensors[MI_IPU_MAX_TENSORS];
} MI_IPU_InOutDesc_t;

typedef struct MI_IPU_Tensor_s {
  void* ptTensorBuffer[2];   /* host addresses; [1] unused (null) */
  uint64_t phyTensorAddr[2]; /* physical addresses; [1] unused (0) */
} MI_IPU_Tensor_t;

typedef struct MI_IPU_TensorVector_s {
  uint32_t u32TensorCount;
  MI_IPU_Tensor_t astArrayTensors[MI_IPU_MAX_TENSORS];
} MI_IPU_TensorVector_t;

/* Reads size bytes of the model at offset into dst; 0 on success. */
typedef int (*MI_IPU_ReadFn)(void* dst, uint32_t offset, uint32_t size, void* ctx);

/* Opens the device with a work size (the largest variable buffer a channel may
 * need) and a firmware path (recorded). A second create without destroy fails. */
int32_t MI_IPU_CreateDevice(const MI_IPU_DevAttr_t* attr, void* reserved, const char* firmware,
                            uint32_t reserved_size);
/* Fails without a device or while channels are open. */
int32_t MI_IPU_DestroyDevice(void);

/* Reads and checks only the model header through read_fn. */
int32_t MI_IPU_GetOfflineModeStaticInfo(MI_IPU_ReadFn read_fn, void* ctx,
                                        MI_IPU_StaticInfo_t* info);

/* Loads a model into a new channel: through read_fn (never past the size in the
 * model's header), or, when read_fn is null, from the file named by ctx. Needs the
 * device; a variable buffer above the work size fails. The id is the lowest free
 * of 0..47. A header claiming more than read_fn can give fails (bad model)
 * without the claimed size being allocated; no exception leaves the call (an
 * allocation that fails: out of memory). */
int32_t MI_IPU_CreateCHN(uint32_t* chn, const MI_IPU_ChnAttr_t* attr, MI_IPU_ReadFn read_fn,
                         void* ctx);
/* Frees buffers not put back (counted as leaks) and closes the channel. */
int32_t MI_IPU_DestroyCHN(uint32_t chn);

int32_t MI_IPU_GetInOutTensorDesc(uint32_t chn, MI_IPU_InOutDesc_t* desc);

/* One device-memory block per tensor of its aligned size, in description order.
 * A second get before the put fails. */
int32_t MI_IPU_GetInputTensors(uint32_t chn, MI_IPU_TensorVector_t* list);
int32_t MI_IPU_GetOutputTensors(uint32_t chn, MI_IPU_TensorVector_t* list);
/* The list must carry exactly the buffers handed out. */
int32_t MI_IPU_PutInputTensors(uint32_t chn, const MI_IPU_TensorVector_t* list);
int32_t MI_IPU_PutOutputTensors(uint32_t chn, const MI_IPU_TensorVector_t* list);

/* Runs the model once on the device view of the buffers: every output buffer is
 * rewritten whole (padding 0), inputs are left alone. Synchronous. */
int32_t MI_IPU_Invoke(uint32_t chn, const MI_IPU_TensorVector_t* inputs,
                      const MI_IPU_TensorVector_t* outputs);

/* Stand-in only: the file where this implementation keeps the driver's status
 * text (on the target the driver's own status file takes its place). Rewritten
 * after every device or channel change:
 *   "MaxChnNum EnChnNum" / "48 <open channels>"
 *   "DevId current_buf_size work_size" / "0 <hex bytes in use> <hex work size>"
 *   then per channel "ChnId current_buf_size" / "<hex id> <hex bytes in use>".
 * The text is fixed at the first call and stays valid for the life of the
 * process; resets of the stand-in keep it. */
const char* MI_IPU_SimStatusFilePath(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(MI_IPU_TensorDesc_t) == 320, "tensor description layout");
static_assert(sizeof(MI_IPU_InOutDesc_t) == 39048, "in/out description layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MI_IPU_Tensor_t) == 24, "buffer layout");
static_assert(sizeof(MI_IPU_TensorVector_t) == 1472, "buffer list layout");
#endif
#endif

#endif /* PLATFORM_SIM_MI_IPU_H */
